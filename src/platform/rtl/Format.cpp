// The runtime's Format and a few conversions that go with it.
#include "platform/rtl/Format.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace rtl {

namespace {

// It never returns, and the callers rely on that: the code after a failed check assumes that the
// check held.
[[noreturn]] void badFormat(std::string_view fmt) {
    throw EConvertError("Le format '" + std::string(fmt) +
                        "' est incorrect ou incompatible avec l'argument");
}

// Number of UTF-8 characters, and the byte offset of the first `chars` characters,
// so that widths and precisions count characters, never cutting one in half.
size_t utf8Length(const std::string& s) {
    // Continuation bytes have the form 10xxxxxx and are left out, so "é", two bytes, counts as one
    // character.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

size_t utf8Prefix(const std::string& s, size_t chars) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of the character after the last one wanted: one
            // character of "été" ends at offset 2. A text with no more than that many characters
            // is kept whole.
            if (seen == chars)
                return i;
            ++seen;
        }
    }
    return s.size();
}

std::string withDecimalSeparator(std::string s, char sep) {
    // Like thousands, this looks for the '.' written by snprintf, so it depends on the process's
    // LC_NUMERIC locale having '.' as its radix character.
    for (char& c : s)
        if (c == '.')
            c = sep;
    return s;
}

std::string thousands(const std::string& fixed, const TFormatSettings& fs) {
    // fixed is "-1234567.89" with '.' as the point.
    size_t start = fixed[0] == '-' ? 1 : 0;
    size_t point = fixed.find('.');
    if (point == std::string::npos)
        point = fixed.size();
    std::string out = fixed.substr(0, start);
    for (size_t i = start; i < point; ++i) {
        out += fixed[i];
        // left is the number of integer digits still to come; a separator goes in wherever that is
        // a non-zero multiple of 3. In 1234567 this happens after the 1 (6 left) and after the 4
        // (3 left), never after the last digit.
        size_t left = point - i - 1;
        if (left > 0 && left % 3 == 0)
            out += fs.ThousandSeparator;
    }
    if (point < fixed.size()) {
        out += fs.DecimalSeparator;
        out += fixed.substr(point + 1);
    }
    return out;
}

// Scientific form of the runtime: one digit, the point, prec-1 digits, "E", a sign and
// at least three exponent digits.
std::string scientific(double v, int prec) {
    // prec counts the significant digits, including the one before the point, hence prec - 1
    // below. 1500 with prec 3 becomes "1.50E+03", then "1.50E+003".
    if (prec < 1)
        prec = 1;
    if (prec > 18)
        prec = 18;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", prec - 1, v);
    std::string s = buf;
    size_t e = s.find('E');
    // Infinities and NaN are written without an exponent and are returned as they are.
    if (e == std::string::npos)
        return s;
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() < 3)
        digits = "0" + digits;
    return mant + "E" + sign + digits;
}

} // namespace

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args,
                    const TFormatSettings& fs) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    const size_t n = fmt.size();
    auto number = [&](int& value) {
        // Reads a number at i, or takes it from the next argument for '*'. It returns false and
        // leaves value untouched when there is neither, so the caller's default stands.
        if (i < n && fmt[i] == '*') {
            ++i;
            if (next >= args.size() || args[next].kind != FormatArg::Kind::Integer)
                badFormat(fmt);
            value = static_cast<int>(args[next++].i);
            return true;
        }
        if (i >= n || !std::isdigit(static_cast<unsigned char>(fmt[i])))
            return false;
        value = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
            value = value * 10 + (fmt[i] - '0');
            // Testing after each digit keeps value far from int overflow, however long the run of
            // digits.
            if (value > 100000)
                badFormat(fmt);
            ++i;
        }
        return true;
    };
    while (i < n) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < n && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        int first = -1;
        // An index is a number followed by ':'.
        size_t save = i;
        // What is read here may prove to be the width, as in "%10d". Both positions are then
        // restored, next included, because a '*' would already have used up an argument.
        size_t saveNext = next;
        if (number(first) && i < n && fmt[i] == ':') {
            ++i;
            if (first < 0)
                badFormat(fmt);
            // An index also moves the sequence: after "%1:s", a plain "%s" takes argument 2.
            next = static_cast<size_t>(first);
        } else {
            i = save;
            next = saveNext;
        }
        bool left = false;
        if (i < n && fmt[i] == '-') {
            left = true;
            ++i;
        }
        // Width 0 means no padding and precision -1 means none given, which each type replaces
        // with its own default. A '.' without digits counts as precision 0.
        int width = 0, prec = -1;
        number(width);
        if (i < n && fmt[i] == '.') {
            ++i;
            prec = 0;
            number(prec);
        }
        if (i >= n)
            badFormat(fmt);
        char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
        ++i;
        // Checked before the reference is taken, so an index beyond the arguments raises the error
        // as well.
        if (next >= args.size())
            badFormat(fmt);
        const FormatArg& a = args[next++];
        std::string field;
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            if (a.kind != FormatArg::Kind::Integer)
                badFormat(fmt);
            bool negative = false;
            uint64_t mag;
            if (type == 'd') {
                negative = a.i < 0;
                // The smallest int64 has no positive counterpart; adding 1 before negating and
                // again afterwards gives its magnitude, 9223372036854775808, without signed
                // overflow.
                mag = negative ? static_cast<uint64_t>(-(a.i + 1)) + 1 : static_cast<uint64_t>(a.i);
            } else {
                // Arguments of 32 bits or less were sign-extended when stored. Cutting them back
                // makes -1 print as FFFFFFFF with "%x", whereas a 64-bit -1 gives sixteen F.
                mag = a.wide ? static_cast<uint64_t>(a.i)
                             : static_cast<uint64_t>(static_cast<uint32_t>(a.i));
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, type == 'x' ? "%" PRIX64 : "%" PRIu64, mag);
            std::string digits = buf;
            // The sign is added after the zeros and is not counted in the precision: "%.3d" of -5
            // gives "-005".
            if (prec > 0 && static_cast<int>(digits.size()) < prec)
                digits = std::string(prec - digits.size(), '0') + digits;
            field = (negative ? "-" : "") + digits;
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n': {
            double v;
            if (a.kind == FormatArg::Kind::Float)
                v = a.f;
            else
                badFormat(fmt);
            // The largest double has 309 integer digits; with a sign, the point and the 18
            // decimals allowed below, it still fits. Raising that limit means checking this size.
            char buf[512];
            if (type == 'f' || type == 'n') {
                int p = prec < 0 ? 2 : (prec > 18 ? 18 : prec);
                std::snprintf(buf, sizeof buf, "%.*f", p, v);
                field = type == 'f' ? withDecimalSeparator(buf, fs.DecimalSeparator)
                                    : thousands(buf, fs);
            } else if (type == 'e') {
                field =
                    withDecimalSeparator(scientific(v, prec < 0 ? 15 : prec), fs.DecimalSeparator);
            } else {
                // Precision is significant digits here, kept within 1..15, with 15 when none is
                // given.
                int p = prec < 0 || prec > 15 ? 15 : (prec == 0 ? 1 : prec);
                std::snprintf(buf, sizeof buf, "%.*G", p, v);
                field = withDecimalSeparator(buf, fs.DecimalSeparator);
            }
            break;
        }
        case 's': {
            if (a.kind != FormatArg::Kind::String)
                badFormat(fmt);
            field = a.s;
            // Precision cuts a text to that many characters; a negative one, possible through '*',
            // keeps it whole, as if none were given.
            if (prec >= 0)
                field.resize(utf8Prefix(field, static_cast<size_t>(prec)));
            break;
        }
        case 'p': {
            if (a.kind != FormatArg::Kind::Pointer)
                badFormat(fmt);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(a.p));
            field = buf;
            break;
        }
        default:
            badFormat(fmt);
        }
        size_t len = utf8Length(field);
        // Width only ever adds blanks. A longer field is written in full, and a negative width
        // from '*' has no effect.
        if (width > 0 && len < static_cast<size_t>(width)) {
            std::string blanks(static_cast<size_t>(width) - len, ' ');
            field = left ? field + blanks : blanks + field;
        }
        out += field;
    }
    return out;
}

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args) {
    return FormatV(fmt, args, FormatSettings());
}

std::string IntToStr(int64_t v) {
    return std::to_string(v);
}

int StrToInt(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    // strtoll would skip leading blanks by itself but stops at trailing ones, which the test on
    // *end would then refuse.
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    std::string t = s.substr(b, e - b);
    if (t.empty())
        throw EConvertError("'" + s + "' n'est pas une valeur entière correcte");
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise be
    // taken for one of this call.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    // errno catches what exceeds 64 bits, the comparisons what exceeds 32 bits, such as
    // 3000000000, and *end any leftover text, such as the "a" of "12a" or a text without digits.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + s + "' n'est pas une valeur entière correcte");
    return static_cast<int>(v);
}

int StrToIntDef(const std::string& s, int def) {
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        // Empty, malformed and out-of-range texts all lead here; other exceptions pass through.
        return def;
    }
}

bool SameText(std::string_view a, std::string_view b) {
    // Lengths are compared in bytes first, which also makes b[i] valid throughout the loop.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace rtl
