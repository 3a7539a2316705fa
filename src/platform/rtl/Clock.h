// One injectable clock behind the wall time (Now) and the 100 ns monotonic time, so the
// scheduler, file naming and overlay can run on a fake clock in tests.
//
// Threads: clock, Now and SystemTime100ns from any thread; setClock from a test, while
// nothing may still be reading the clock it replaces.
#pragma once

#include "platform/rtl/DateTime.h"

#include <cstdint>

namespace rtl {

class Clock {
public:
    virtual ~Clock();
    // Local wall time.
    virtual TDateTime now() const = 0;
    // Monotonic time in 100 ns units; only differences are meaningful.
    virtual int64_t monotonic100ns() const = 0;
};

// The clock in use: the one given to setClock, else the system clock. Safe from any
// thread.
Clock& clock();
// Installs c (not owned); nullptr returns to the system clock.
void setClock(Clock* c);
// The current clock's monotonic time in 100 ns units.
int64_t SystemTime100ns();

} // namespace rtl
