// The runtime's date and time: a TDateTime counts days since 30 December 1899, the
// fraction being the time of day. Encoding rejects fields out of range; formatting
// follows the runtime's notation with French names and the user's separators.
//
// Threads: every function may run on any thread. FormatSettings() is one object for the
// process, built at its first use; only tests change it, before other threads read it.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rtl {

using TDateTime = double;

// The runtime's conversion error (bad date fields, bad format strings, bad numbers).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Names and separators used by FormatDateTime and Format. The global instance starts
// with French names and formats and takes its separators from the user's locale.
struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = ',';
    char ThousandSeparator = ' ';
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string LongDateFormat = "dddd d mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames; // Sunday first, as DayOfWeek counts
    std::array<std::string, 7> LongDayNames;

    // French names and formats with '/', ':' and ',' as separators.
    static TFormatSettings French();
    // French names and formats with the separators of the user's locale (LC_TIME and
    // LC_NUMERIC of the environment); a C or POSIX locale keeps the French ones.
    static TFormatSettings FromUserLocale();
};

// The settings every formatting routine uses; tests may change them.
TFormatSettings& FormatSettings();

constexpr int64_t MSecsPerDay = 86400000;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Throws EConvertError when a field is out of range (year 1..9999, month 1..12, day
// within the month; hour 0..23, minute and second 0..59, millisecond 0..999).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime dt);

// The wall time of the current clock (see Clock.h), as local time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The runtime's notation: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes after
// an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, '/' and ':' for
// the separators, text in single or double quotes copied as it stands. Letters are
// case-insensitive; any other character is copied.
std::string FormatDateTime(const std::string& fmt, TDateTime dt);
std::string FormatDateTime(const std::string& fmt, TDateTime dt, const TFormatSettings& fs);
// "c" format: short date, then the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime dt);

} // namespace rtl
