// The clock's alarm on a fake clock: it rings once when the time of day reaches the
// alarm after having been before it, also after a jump, and again the next day.
#include "platform/vcl/RxClock.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

using namespace vcl;

namespace {

class ManualClock : public rtl::Clock {
public:
    rtl::TDateTime t = 0;
    rtl::TDateTime now() const override { return t; }
    int64_t monotonic100ns() const override { return static_cast<int64_t>(t * 864000000000.0); }
};

class RxClockAlarm : public ::testing::Test {
protected:
    void SetUp() override { rtl::setClock(&clock_); }
    void TearDown() override { rtl::setClock(nullptr); }
    void at(int day, int h, int m, int s) {
        clock_.t = rtl::EncodeDate(2026, 12, day) + rtl::EncodeTime(h, m, s, 0);
    }
    ManualClock clock_;
};

} // namespace

TEST_F(RxClockAlarm, RingsOncePerCrossingAndStaysArmed) {
    at(1, 9, 59, 58);
    TRxClock rx;
    rx.SetAlarmTime(10, 0, 0);
    rx.SetAlarmEnabled(true);
    int rings = 0;
    rx.OnAlarm = [&] { ++rings; };

    struct Step {
        int day, h, m, s, ringsAfter;
    };
    const Step steps[] = {
        {1, 9, 59, 59, 0}, {1, 10, 0, 0, 1},   {1, 10, 0, 0, 1},
        {1, 10, 0, 1, 1},  {1, 23, 59, 59, 1}, {2, 0, 0, 1, 1}, // midnight: before the alarm again
        {2, 11, 30, 0, 2},                                      // a jump over the alarm still rings
        {2, 12, 0, 0, 2},
    };
    for (const Step& st : steps) {
        at(st.day, st.h, st.m, st.s);
        rx.Refresh();
        EXPECT_EQ(rings, st.ringsAfter) << st.day << " " << st.h << ":" << st.m << ":" << st.s;
    }
    EXPECT_TRUE(rx.AlarmEnabled());
}

TEST_F(RxClockAlarm, ArmedAfterTheTimeOrDisabledItStaysSilent) {
    at(1, 10, 0, 5);
    TRxClock rx;
    int rings = 0;
    rx.OnAlarm = [&] { ++rings; };
    rx.SetAlarmTime(10, 0, 0);
    rx.SetAlarmEnabled(true);
    at(1, 10, 0, 6);
    rx.Refresh();
    EXPECT_EQ(rings, 0);

    rx.SetAlarmTime(10, 0, 10);
    rx.SetAlarmEnabled(false);
    at(1, 10, 0, 10);
    rx.Refresh();
    EXPECT_EQ(rings, 0);
    EXPECT_EQ(rx.AlarmHour() * 10000 + rx.AlarmMinute() * 100 + rx.AlarmSecond(), 100010);
}

TEST_F(RxClockAlarm, ShowsTheTimeOfDay) {
    at(1, 8, 5, 3);
    TRxClock rx;
    rx.Refresh();
    EXPECT_EQ(rx.text().toStdString(), "08:05:03");
}
