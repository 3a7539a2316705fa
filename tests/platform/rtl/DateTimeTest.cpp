// Date encoding, decoding and the runtime's FormatDateTime notation.
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Clock.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {

// Checks a date type that counts days from 30 December 1899 and keeps the time as a fraction of
// the day: encoding, decoding, formatting and the current time. The format settings are shared by
// the whole program, so this fixture copies them when a test object is made, switches to French
// and puts the copy back afterwards; tests that depend on names or separators use it. The clock is
// shared too, and its test confines the fake one to a block.
struct FrenchSettings : ::testing::Test {
    TFormatSettings saved = FormatSettings();
    void SetUp() override { FormatSettings() = TFormatSettings::French(); }
    void TearDown() override { FormatSettings() = saved; }
};

} // namespace

TEST(DateTime, EncodesDaysSinceTheOrigin) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 30 December is day 0 and 31 December day 1, which makes 1 January 1900 day 2. Earlier dates
    // are negative.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2007, 3, 4), 39145.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTime, RejectsFieldsOutOfRange) {
    struct Case {
        int y, m, d;
    } dates[] = {{2007, 2, 29}, {2007, 13, 1}, {2007, 0, 1}, {2007, 4, 31},
                 {0, 1, 1},     {10000, 1, 1}, {2007, 1, 0}};
    for (auto c : dates) {
        TDateTime r = 123;
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, r)) << c.y << '-' << c.m << '-' << c.d;
        // A refused date must leave the result as it was; 123 is there to show any write.
        EXPECT_EQ(r, 123);
        EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
    }
    EXPECT_NO_THROW(EncodeDate(2008, 2, 29));
    // A century is a leap year only if 400 divides it: 2000 has a 29 February, 1900 below does
    // not.
    EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
    EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DateTime, DecodeRoundTripsAcrossTheCalendar) {
    // Covers both ends of the range, 1 and 9999, dates on either side of day 0, and centuries with
    // and without a leap day.
    for (int y : {1, 1600, 1899, 1900, 2000, 2007, 2100, 9999})
        for (int m = 1; m <= 12; ++m)
            for (int d : {1, 15, DaysInMonth(y, m)}) {
                uint16_t yy, mm, dd;
                DecodeDate(EncodeDate(y, m, d), yy, mm, dd);
                ASSERT_EQ(yy, y);
                ASSERT_EQ(mm, m);
                ASSERT_EQ(dd, d);
            }
    uint16_t h, n, s, ms;
    // The date is added so that the milliseconds must survive next to a day number of 39145, where
    // fewer bits are left for the fraction.
    DecodeTime(EncodeDate(2007, 3, 4) + EncodeTime(23, 59, 58, 999), h, n, s, ms);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(n, 59);
    EXPECT_EQ(s, 58);
    EXPECT_EQ(ms, 999);
}

TEST(DateTime, RoundingCarriesIntoTheNextDay) {
    // Half a millisecond before midnight rounds to midnight of the next day, never to a
    // 24th hour.
    TDateTime t = EncodeDate(2007, 3, 4) + (MSecsPerDay - 0.4) / MSecsPerDay;
    uint16_t y, m, d, h, n, s, ms;
    // The time is 86399999.6 ms into 4 March and rounds to 86400000, a full day. Both functions
    // have to round alike: if only the time did, the result would be midnight at the start of 4
    // March, a day too early.
    DecodeDate(t, y, m, d);
    DecodeTime(t, h, n, s, ms);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(ms, 0);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
    EXPECT_EQ(DayOfWeek(EncodeDate(2007, 3, 4)), 1); // a Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2007, 3, 10)), 7);
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
    // Day -5, a Monday. The remainder of a negative number is negative in C++, so days before the
    // origin need their own care to stay within 1 to 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25)), 2);
}

TEST_F(FrenchSettings, FormatsTheRuntimeNotation) {
    // Every field but the year has a leading zero to show or drop: d gives 4 and dd 04, z gives 45
    // and zzz 045.
    TDateTime t = EncodeDate(2007, 3, 4) + EncodeTime(9, 5, 7, 45);
    struct Case {
        const char* fmt;
        const char* out;
    } cases[] = {
        {"ddddd", "04/03/2007"},
        {"dddd", "dimanche"},
        {"ddd", "dim."},
        {"d dd", "4 04"},
        {"m mm mmm mmmm", "3 03 mars mars"},
        {"yy yyyy", "07 2007"},
        {"tt", "09:05:07"},
        {"t", "09:05"},
        {"hh:nn:ss", "09:05:07"},
        {"h:n:s", "9:5:7"},
        {"hh:mm", "09:05"}, // m after an hour is the minute
        {"z zzz", "45 045"},
        {"dddd ddddd tt", "dimanche 04/03/2007 09:05:07"},
        {"dddddd", "dimanche 4 mars 2007"},
        {"'le' d \"de\" mmmm", "le 4 de mars"},
        {"HH:NN DD/MM/YYYY", "09:05 04/03/2007"},
        {"h am/pm", "9 am"},
        {"c", "04/03/2007 09:05:07"},
    };
    for (auto c : cases)
        EXPECT_EQ(FormatDateTime(c.fmt, t), c.out) << c.fmt;
    EXPECT_EQ(FormatDateTime("mmmm", EncodeDate(2007, 8, 1)), "août");
    EXPECT_EQ(FormatDateTime("mmmm ddd", EncodeDate(2007, 2, 1)), "février jeu.");
    // Hour 0 is written as 12 on the twelve-hour clock, and the marker keeps the capitals of the
    // format.
    EXPECT_EQ(FormatDateTime("h AM/PM", EncodeDate(2007, 2, 1) + EncodeTime(0, 0, 0, 0)), "12 AM");
    // With a time of exactly midnight "c" gives the date alone; the table above shows it with a
    // time.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2007, 2, 1)), "01/02/2007");
}

TEST_F(FrenchSettings, UsesTheUsersSeparators) {
    FormatSettings().DateSeparator = '-';
    FormatSettings().TimeSeparator = '.';
    TDateTime t = EncodeDate(2007, 3, 4) + EncodeTime(9, 5, 7, 0);
    EXPECT_EQ(FormatDateTime("ddddd tt", t), "04-03-2007 09.05.07");
    // The slash and colon in a format stand for the user's separators and are not copied as they
    // are.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", t), "04-03-2007 09.05.07");
}

TEST(DateTime, NowFollowsTheInstalledClock) {
    {
        // The fake clock is in force only while this object lives; the end of the block brings the
        // system clock back.
        test::FakeClock fake;
        EXPECT_EQ(Now(), test::FakeClock::defaultStart());
        EXPECT_EQ(SystemTime100ns(), 0);
        fake.advanceSeconds(90);
        EXPECT_EQ(FormatDateTime("hh:nn:ss", Now()), "14:31:30");
        // 90 seconds of ten million 100 ns units each.
        EXPECT_EQ(SystemTime100ns(), 900000000);
        EXPECT_EQ(Date(), EncodeDate(2007, 3, 4));
        // Compared with a tolerance, as taking the fraction from a large day number loses low
        // bits; 1e-9 of a day is under 0.1 ms.
        EXPECT_NEAR(Time(), EncodeTime(14, 31, 30, 0), 1e-9);
    }
    // Back on the system clock, which tells today's date.
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
    int64_t a = SystemTime100ns();
    int64_t b = SystemTime100ns();
    EXPECT_LE(a, b);
}
