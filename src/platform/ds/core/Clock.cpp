// The system reference clock: the runtime's injectable monotonic clock, so that
// graphs run on a fake clock in tests as the rest of the program does.
#include "platform/ds/core/Clock.h"

#include "platform/rtl/Clock.h"

namespace ds {

REFERENCE_TIME SystemTime100ns() {
    return rtl::SystemTime100ns();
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
