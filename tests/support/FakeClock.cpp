// The hand-driven clock of the tests.
#include "support/FakeClock.h"

namespace test {

// The current clock is saved in the initialiser list, before setClock() replaces it.
FakeClock::FakeClock(rtl::TDateTime start) : now_(start), previous_(&rtl::clock()) {
    rtl::setClock(this);
}

FakeClock::~FakeClock() {
    rtl::setClock(previous_);
}

// TDateTime counts days and the monotonic clock 100 ns units, so half a second adds 0.5 / 86400 to
// one and 5,000,000 to the other.
void FakeClock::advanceSeconds(double seconds) {
    now_.store(now_.load() + seconds / 86400.0);
    mono_.fetch_add(static_cast<int64_t>(seconds * 1e7));
}

void FakeClock::advance100ns(int64_t units) {
    now_.store(now_.load() + static_cast<double>(units) / 864e9);
    mono_.fetch_add(units);
}

rtl::TDateTime FakeClock::defaultStart() {
    return rtl::EncodeDate(2007, 3, 4) + rtl::EncodeTime(14, 30, 0, 0);
}

} // namespace test
