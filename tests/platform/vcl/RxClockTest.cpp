// The clock's alarm on a fake clock: it rings once when a reading finds the time of
// day within the alarm's minute after the alarm time was ahead, and again the next day.
#include "platform/vcl/RxClock.h"
#include "platform/rtl/DateTime.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace vcl;

namespace {

class RxClockAlarm : public ::testing::Test {
protected:
    void at(int day, int h, int m, int s) {
        clock_.set(rtl::EncodeDate(2026, 12, day) + rtl::EncodeTime(h, m, s, 0));
    }
    test::FakeClock clock_;
};

struct Reading {
    int day, h, m, s, ringsAfter;
};

} // namespace

TEST_F(RxClockAlarm, RingsOncePerPassageWithinTheAlarmMinute) {
    at(1, 9, 59, 58);
    TRxClock rx;
    rx.SetAlarmTime(10, 0, 0);
    rx.SetAlarmEnabled(true);
    int rings = 0;
    rx.OnAlarm = [&] { ++rings; };

    const Reading readings[] = {
        {1, 9, 59, 59, 0},  {1, 10, 0, 0, 1},  {1, 10, 0, 0, 1}, {1, 10, 0, 1, 1},
        {1, 23, 59, 59, 1}, {2, 0, 0, 1, 1},   // after midnight the alarm is ahead again
        {2, 10, 0, 40, 2},                     // a late reading within the minute rings
        {3, 9, 0, 0, 2},    {3, 11, 30, 0, 2}, // a jump over the whole minute does not
        {4, 0, 0, 1, 2},    {4, 10, 0, 5, 3},
    };
    for (const Reading& r : readings) {
        at(r.day, r.h, r.m, r.s);
        rx.Refresh();
        EXPECT_EQ(rings, r.ringsAfter) << r.day << " " << r.h << ":" << r.m << ":" << r.s;
    }
    EXPECT_TRUE(rx.AlarmEnabled());
}

TEST_F(RxClockAlarm, SettingTheTimeDecidesWhetherItIsAhead) {
    at(1, 10, 0, 5);
    TRxClock rx;
    int rings = 0;
    rx.OnAlarm = [&] { ++rings; };
    rx.SetAlarmEnabled(true);
    rx.SetAlarmTime(10, 0, 0); // already passed
    at(1, 10, 0, 6);
    rx.Refresh();
    EXPECT_EQ(rings, 0);

    // A disabled alarm lets its time pass without using it up.
    rx.SetAlarmTime(10, 0, 10);
    rx.SetAlarmEnabled(false);
    at(1, 10, 0, 10);
    rx.Refresh();
    EXPECT_EQ(rings, 0);
    rx.SetAlarmEnabled(true);
    at(1, 10, 0, 20);
    rx.Refresh();
    EXPECT_EQ(rings, 1);
    EXPECT_EQ(rx.AlarmHour() * 10000 + rx.AlarmMinute() * 100 + rx.AlarmSecond(), 100010);
}

TEST_F(RxClockAlarm, MidnightIsAlwaysAhead) {
    at(1, 12, 0, 0);
    TRxClock rx;
    int rings = 0;
    rx.OnAlarm = [&] { ++rings; };
    rx.SetAlarmTime(0, 0, 0);
    rx.SetAlarmEnabled(true);
    const Reading readings[] = {
        {1, 23, 59, 59, 0}, {2, 0, 0, 0, 1}, {2, 0, 0, 30, 1}, {2, 0, 1, 0, 1}, {3, 0, 0, 2, 2},
    };
    for (const Reading& r : readings) {
        at(r.day, r.h, r.m, r.s);
        rx.Refresh();
        EXPECT_EQ(rings, r.ringsAfter) << r.day << " " << r.h << ":" << r.m << ":" << r.s;
    }
}

TEST_F(RxClockAlarm, ShowsTheTimeOfDay) {
    at(1, 8, 5, 3);
    TRxClock rx;
    rx.Refresh();
    EXPECT_EQ(rx.text().toStdString(), "08:05:03");
}
