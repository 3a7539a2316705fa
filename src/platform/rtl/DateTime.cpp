// Date arithmetic on the runtime's TDateTime and its FormatDateTime notation.
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Clock.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace rtl {

namespace {

// Days from 0001-01-01 (day 1) to 1899-12-30, the runtime's origin.
constexpr int64_t DateDelta = 693594;

// Years are counted from 1 in the Gregorian calendar carried back without a break. The leap days
// are those of the y-1 full years before, so year 1 gives 0 and year 1900 gives 1899*365 + 474 -
// 18 + 4 = 693595.
int64_t daysBeforeYear(int64_t y) {
    --y;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// First separator character of a locale's date or time pattern such as "%d/%m/%Y".
char separatorOf(const char* pattern, char fallback) {
    if (!pattern)
        return fallback;
    for (const char* p = pattern; *p; ++p) {
        // A conversion such as "%d" is skipped with its letter, so only literal text can supply
        // the separator; a lone '%' at the end of the pattern is passed over without reading
        // beyond it.
        if (*p == '%') {
            if (p[1])
                ++p;
            continue;
        }
        // Blanks and letters between fields do not count: "%d. %m. %Y" gives '.', and a pattern
        // without punctuation ends with the fallback.
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != ' ')
            return *p;
    }
    return fallback;
}

} // namespace

TFormatSettings TFormatSettings::French() {
    TFormatSettings fs;
    fs.ShortMonthNames = {"janv.", "févr.", "mars",  "avr.", "mai",  "juin",
                          "juil.", "août",  "sept.", "oct.", "nov.", "déc."};
    fs.LongMonthNames = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                         "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    fs.ShortDayNames = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
    fs.LongDayNames = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
    return fs;
}

TFormatSettings TFormatSettings::FromUserLocale() {
    // Starting from the French settings means that each early return or refused separator below
    // leaves a usable value in place.
    TFormatSettings fs = French();
    locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!loc)
        return fs;
    // The first variable that is set and not empty decides, in the order in which the C library
    // itself resolves LC_TIME. The name is needed because a C locale opens successfully too, and
    // its separators would otherwise replace the French ones.
    const char* name = nullptr;
    if (const char* v = std::getenv("LC_ALL"); v && *v)
        name = v;
    else if (const char* t = std::getenv("LC_TIME"); t && *t)
        name = t;
    else if (const char* l = std::getenv("LANG"); l && *l)
        name = l;
    bool neutral = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                   std::strncmp(name, "C.", 2) == 0;
    if (!neutral) {
        fs.DateSeparator = separatorOf(nl_langinfo_l(D_FMT, loc), fs.DateSeparator);
        fs.TimeSeparator = separatorOf(nl_langinfo_l(T_FMT, loc), fs.TimeSeparator);
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // A separator is a single char here, so a longer one, such as a UTF-8 no-break space, is
        // refused and the default stays. An empty one is refused as well.
        if (radix && radix[0] && !radix[1])
            fs.DecimalSeparator = radix[0];
        const char* thousands = nl_langinfo_l(THOUSEP, loc);
        if (thousands && thousands[0] && !thousands[1])
            fs.ThousandSeparator = thousands[0];
    }
    // The strings from nl_langinfo_l belong to the locale; only single characters were copied out
    // of them, so nothing refers to it after this call.
    freelocale(loc);
    return fs;
}

TFormatSettings& FormatSettings() {
    // Concurrent first calls still build the object once, as the language guarantees for a local
    // static. Later changes of the environment have no effect on it.
    static TFormatSettings settings = TFormatSettings::FromUserLocale();
    return settings;
}

bool IsLeapYear(int year) {
    // Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0 or 13 gives 0 days rather than reading outside the table.
    if (month < 1 || month > 12)
        return 0;
    return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // The month is tested before DaysInMonth uses it. On failure result keeps the value it had.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // The day number is built as full years, then full months, then the day, and finally moved to
    // the runtime's origin. For 1 March 1900: 693595 + 31 + 28 + 1 = 693655, less 693594 gives 61.
    int64_t n = daysBeforeYear(year);
    for (int m = 1; m < month; ++m)
        n += DaysInMonth(year, m);
    n += day;
    result = static_cast<TDateTime>(n - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    // The seconds of a day fit an int; the LL factor widens the product to milliseconds.
    // 12:30:00.000 gives 45000000, which is 0.5208333 of a day, and the result stays below 1
    // because 24:00 is refused above.
    int64_t ms = ((hour * 60 + min) * 60 + sec) * 1000LL + msec;
    result = static_cast<TDateTime>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError("Argument de codage de date incorrect");
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError("Argument de codage d'heure incorrect");
    return r;
}

namespace {

// The runtime rounds the whole value to the millisecond before splitting it, so
// 23:59:59.9996 becomes midnight of the next day rather than a 24th hour.
void split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
    long long total = std::llround(dt * static_cast<double>(MSecsPerDay));
    // Division truncates toward zero and the time is taken from the magnitude, so the fraction of
    // a negative value still counts forward from midnight: -1.25 gives day -1 and 21600000 ms,
    // 06:00 on 29 December 1899. A time must therefore be subtracted from a negative date, not
    // added.
    days = total / MSecsPerDay;
    msOfDay = std::llabs(total) % MSecsPerDay;
}

} // namespace

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day) {
    int64_t days, ms;
    split(dt, days, ms);
    int64_t n = days + DateDelta; // 1 = 0001-01-01
    // Values before 0001-01-01 have no calendar date and are reported as zeros, which
    // FormatDateTime has to allow for.
    if (n <= 0) {
        year = month = day = 0;
        return;
    }
    // Find the year by estimate, then correct.
    int64_t y = (n * 400) / 146097 + 1;
    // 146097 is the number of days in 400 years, so the estimate is close and these loops take few
    // steps. They end with daysBeforeYear(y) < n <= daysBeforeYear(y + 1). For n = 1461, 31
    // December of year 4, the estimate is 5, daysBeforeYear(5) is 1461, and y goes back to 4.
    while (daysBeforeYear(y) >= n)
        --y;
    while (daysBeforeYear(y + 1) < n)
        ++y;
    // rest is the day of the year counted from 1, at most 365 or 366, so the month loop stops at
    // December at the latest.
    int64_t rest = n - daysBeforeYear(y);
    int m = 1;
    while (rest > DaysInMonth(static_cast<int>(y), m)) {
        rest -= DaysInMonth(static_cast<int>(y), m);
        ++m;
    }
    year = static_cast<uint16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(rest);
}

void DecodeTime(TDateTime dt, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
    int64_t days, ms;
    split(dt, days, ms);
    // For 45296789 ms: 12 hours, 754 minutes of which 34 remain, 45296 seconds of which 56 remain,
    // and 789 ms.
    hour = static_cast<uint16_t>(ms / 3600000);
    min = static_cast<uint16_t>(ms / 60000 % 60);
    sec = static_cast<uint16_t>(ms / 1000 % 60);
    msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
    int64_t days, ms;
    split(dt, days, ms);
    // 1899-12-30 was a Saturday (7).
    int64_t d = (days + 6) % 7;
    // The remainder of a negative number is negative in C++: day -7 gives -1, raised to 6, again a
    // Saturday.
    if (d < 0)
        d += 7;
    return static_cast<int>(d) + 1;
}

TDateTime Now() {
    return clock().now();
}

TDateTime Date() {
    int64_t days, ms;
    // Going through split applies the same rounding as DecodeDate, so in the last half millisecond
    // of a day this already returns the next one.
    split(Now(), days, ms);
    return static_cast<TDateTime>(days);
}

TDateTime Time() {
    int64_t days, ms;
    // The clock is read anew here. Calling Date() and Time() in turn can straddle midnight and mix
    // two days; take one Now() when both parts are needed.
    split(Now(), days, ms);
    return static_cast<TDateTime>(ms) / MSecsPerDay;
}

namespace {

// The value is decoded once and shared by the nested formats. mo must be 1..12 and dow 1..7, since
// both index the name tables after subtracting 1.
struct DateParts {
    uint16_t y, mo, d, h, mi, s, ms;
    int dow;
};

void pad2(std::string& out, int v) {
    if (v < 10)
        out += '0';
    out += std::to_string(v);
}

void formatInto(std::string& out, const std::string& fmt, const DateParts& p,
                const TFormatSettings& fs, int depth) {
    const size_t n = fmt.size();
    size_t i = 0;
    // Remembers the last token so that 'm' after 'h' means minutes. Separators, literal text and
    // am/pm markers leave it alone, hence "hh:mm" works. Each nested call starts afresh, so the
    // 'm' of a nested date format is a month.
    char lastToken = ' ';
    // Whether an am/pm marker follows, which turns the hours into a 12-hour clock.
    auto twelveHour = [&](size_t from) {
        for (size_t k = from; k < n; ++k) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[k])));
            // compare shortens its range at the end of the string, so a marker cut off there
            // simply does not match.
            if (c == 'a' && (fmt.compare(k, 5, "am/pm") == 0 || fmt.compare(k, 5, "AM/PM") == 0 ||
                             fmt.compare(k, 3, "a/p") == 0 || fmt.compare(k, 3, "A/P") == 0 ||
                             fmt.compare(k, 4, "ampm") == 0 || fmt.compare(k, 4, "AMPM") == 0))
                return true;
        }
        return false;
    };
    // A one-letter token writes the number's digits, a longer one two digits at least.
    auto number = [&](int v, size_t k) {
        if (k == 1)
            out += std::to_string(v);
        else
            pad2(out, v);
    };
    // Measures the run of one letter, in either case, and moves i past it; what reads i afterwards
    // sees the text behind the token.
    auto count = [&](char lower) {
        size_t k = i;
        while (k < n && std::tolower(static_cast<unsigned char>(fmt[k])) == lower)
            ++k;
        size_t c = k - i;
        i = k;
        return c;
    };
    while (i < n) {
        char c = fmt[i];
        char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\'' || c == '"') {
            size_t end = fmt.find(c, i + 1);
            // An unclosed quote takes the rest of the format as literal text.
            if (end == std::string::npos)
                end = n;
            out.append(fmt, i + 1, end - i - 1);
            i = end < n ? end + 1 : n;
            continue;
        }
        switch (lc) {
        case 'y': {
            size_t k = count('y');
            // One or two letters give the last two digits (2005 gives "05"); three or more give
            // the whole year, filled with zeros to four digits.
            if (k <= 2)
                pad2(out, p.y % 100);
            else {
                std::string y = std::to_string(p.y);
                out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
            }
            lastToken = 'y';
            break;
        }
        case 'm': {
            size_t k = count('m');
            if (lastToken == 'h' && k <= 2)
                number(p.mi, k);
            else if (k <= 2)
                number(p.mo, k);
            else if (k == 3)
                out += fs.ShortMonthNames[p.mo - 1];
            else
                out += fs.LongMonthNames[p.mo - 1];
            lastToken = 'm';
            break;
        }
        case 'd': {
            size_t k = count('d');
            if (k <= 2)
                number(p.d, k);
            else if (k == 3)
                out += fs.ShortDayNames[p.dow - 1];
            else if (k == 4)
                out += fs.LongDayNames[p.dow - 1];
            else if (depth < 2)
                formatInto(out, k == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, fs, depth + 1);
            lastToken = 'd';
            break;
        }
        case 'h': {
            size_t k = count('h');
            int h = p.h;
            if (twelveHour(i)) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1. Only a marker in the same
                // format string counts, not one in the format that led here.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            number(h, k);
            lastToken = 'h';
            break;
        }
        case 'n':
            number(p.mi, count('n'));
            lastToken = 'n';
            break;
        case 's':
            number(p.s, count('s'));
            lastToken = 's';
            break;
        case 'z': {
            size_t k = count('z');
            std::string z = std::to_string(p.ms);
            // 7 ms gives "007" with "zzz" but "7" with "z" or "zz".
            if (k >= 3 && z.size() < 3)
                z = std::string(3 - z.size(), '0') + z;
            out += z;
            lastToken = 'z';
            break;
        }
        case 't': {
            size_t k = count('t');
            if (depth < 2)
                formatInto(out, k == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            lastToken = 't';
            break;
        }
        case 'c': {
            ++i;
            if (depth < 2) {
                formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
                // The fields are already rounded to the millisecond, so a value a hair away from
                // midnight counts as midnight and shows the date alone.
                if (p.h || p.mi || p.s || p.ms) {
                    out += ' ';
                    formatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
                }
            }
            lastToken = 'c';
            break;
        }
        case 'a': {
            bool pm = p.h >= 12;
            if (fmt.compare(i, 5, "am/pm") == 0 || fmt.compare(i, 5, "AM/PM") == 0) {
                // The case of the marker chooses the case of the output, whereas "ampm" takes the
                // settings' strings. Noon is already pm, midnight am.
                out += pm ? (fmt[i] == 'a' ? "pm" : "PM") : (fmt[i] == 'a' ? "am" : "AM");
                i += 5;
            } else if (fmt.compare(i, 3, "a/p") == 0 || fmt.compare(i, 3, "A/P") == 0) {
                out += pm ? (fmt[i] == 'a' ? "p" : "P") : (fmt[i] == 'a' ? "a" : "A");
                i += 3;
            } else if (fmt.compare(i, 4, "ampm") == 0 || fmt.compare(i, 4, "AMPM") == 0) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            break;
        }
        case '/':
            // The character stands for the configured separator; a literal slash or colon has to
            // be quoted in the format.
            out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
}

} // namespace

std::string FormatDateTime(const std::string& fmt, TDateTime dt, const TFormatSettings& fs) {
    DateParts p{};
    // The three decoders round the same value in the same way, so date, time and weekday agree
    // even just before midnight.
    DecodeDate(dt, p.y, p.mo, p.d);
    DecodeTime(dt, p.h, p.mi, p.s, p.ms);
    p.dow = DayOfWeek(dt);
    if (p.mo < 1 || p.mo > 12) // outside the calendar: nothing sensible to name
        p.mo = 1;
    std::string out;
    formatInto(out, fmt.empty() ? std::string("c") : fmt, p, fs, 0);
    return out;
}

std::string FormatDateTime(const std::string& fmt, TDateTime dt) {
    return FormatDateTime(fmt, dt, FormatSettings());
}

std::string DateTimeToStr(TDateTime dt) {
    return FormatDateTime("c", dt);
}

} // namespace rtl
