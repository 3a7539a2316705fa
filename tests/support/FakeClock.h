// A clock that tests set and advance by hand. Creating one installs it behind
// rtl::Now() and rtl::SystemTime100ns(); destroying it puts back the clock before it.
#pragma once

#include "platform/rtl/Clock.h"

#include <atomic>

namespace test {

class FakeClock : public rtl::Clock {
public:
    // Starts at the given local time (default 4 March 2007, 14:30:00) and at a
    // monotonic time of zero.
    explicit FakeClock(rtl::TDateTime start = defaultStart());
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    rtl::TDateTime now() const override { return now_.load(); }
    int64_t monotonic100ns() const override { return mono_.load(); }

    void set(rtl::TDateTime t) { now_.store(t); }
    // Moves both the wall time and the monotonic time forward.
    void advanceSeconds(double seconds);
    void advance100ns(int64_t units);

    static rtl::TDateTime defaultStart();

private:
    std::atomic<rtl::TDateTime> now_;
    std::atomic<int64_t> mono_{0};
    rtl::Clock* previous_;
};

} // namespace test
