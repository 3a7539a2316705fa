// The system reference clock: a monotonic count of 100 ns units.
#include "platform/ds/core/Clock.h"

#include <chrono>

namespace ds {

REFERENCE_TIME SystemTime100ns() {
    using namespace std::chrono;
    return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

HRESULT TBCSystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime)
        return E_POINTER;
    *pTime = SystemTime100ns();
    return S_OK;
}

ComPtr<IReferenceClock> SystemClock() {
    // Never released: filters may read it from streaming threads until the end.
    static IReferenceClock* clock = [] {
        auto* c = new TBCSystemClock();
        c->AddRef();
        return c;
    }();
    return clock;
}

} // namespace ds
