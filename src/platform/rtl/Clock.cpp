// The system clock and the switch that lets tests put a fake one in its place.
#include "platform/rtl/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace rtl {

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock {
public:
    TDateTime now() const override {
        using namespace std::chrono;
        auto t = system_clock::now();
        std::time_t secs = system_clock::to_time_t(t);
        auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
        if (ms < 0)
            ms += 1000;
        std::tm local{};
        localtime_r(&secs, &local);
        TDateTime d = 0, tm = 0;
        TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d);
        // A leap second shows as the last second of its minute.
        TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(ms), tm);
        return d + tm;
    }
    int64_t monotonic100ns() const override {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    }
};

SystemClock systemClock;
std::atomic<Clock*> current{nullptr};

} // namespace

Clock& clock() {
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

void setClock(Clock* c) {
    current.store(c, std::memory_order_release);
}

int64_t SystemTime100ns() {
    return clock().monotonic100ns();
}

} // namespace rtl
