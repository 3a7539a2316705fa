// Reference clocks: the system clock (monotonic, 100 ns) that a graph uses when no
// sound renderer offers its own, and a base for clocks driven by something else.
#pragma once

#include "platform/ds/core/Interfaces.h"

namespace ds {

// Monotonic time in 100 ns units, from the runtime's injectable clock. Any thread.
REFERENCE_TIME SystemTime100ns();

// The process-wide system reference clock.
ComPtr<IReferenceClock> SystemClock();

class TBCSystemClock : public IReferenceClock {
public:
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
};

} // namespace ds
