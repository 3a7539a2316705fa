// The runtime's Format: "%" [index ":"] ["-"] [width] ["." prec] type, with the types
// d u x (upper-case hex) e f g n p s and "%%". Unlike printf, the width always pads
// with blanks ("%010X" gives a 10-character field padded with blanks) and the
// precision of d, u and x is the minimum number of digits, padded with zeros ("%.2d").
// A missing or mistyped argument raises EConvertError.
//
// Threads: any thread; the separators come from FormatSettings() (see DateTime.h).
#pragma once

#include "platform/rtl/DateTime.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rtl {

// One argument of Format: an integer, a floating-point number, a text or a pointer.
struct FormatArg {
    enum class Kind { Integer, Float, String, Pointer };
    Kind kind;
    int64_t i = 0;
    bool wide = false; // a 64-bit integer: %u and %x of a negative 32-bit one wrap at 32 bits
    double f = 0;
    std::string s;
    const void* p = nullptr;

    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T v)
        : kind(Kind::Integer), i(static_cast<int64_t>(v)), wide(sizeof(T) > 4) {}
    FormatArg(bool v) : kind(Kind::Integer), i(v ? 1 : 0) {}
    FormatArg(float v) : kind(Kind::Float), f(v) {}
    FormatArg(double v) : kind(Kind::Float), f(v) {}
    FormatArg(long double v) : kind(Kind::Float), f(static_cast<double>(v)) {}
    FormatArg(const char* v) : kind(Kind::String), s(v ? v : "") {}
    FormatArg(std::string_view v) : kind(Kind::String), s(v) {}
    FormatArg(const std::string& v) : kind(Kind::String), s(v) {}
    FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
    template <class T>
    FormatArg(const std::atomic<T>& v) : FormatArg(v.load()) {}
    // Any other type that converts to a text (a setting's string value, for one).
    template <class T>
    requires(!std::is_arithmetic_v<T> && !std::is_pointer_v<T> &&
             std::is_convertible_v<const T&, std::string>) FormatArg(const T& v)
        : FormatArg(static_cast<std::string>(v)) {}
};

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args);
std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args,
                    const TFormatSettings& fs);

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
    return FormatV(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// Small conversions of the runtime that the program uses beside Format.
std::string IntToStr(int64_t v);
// Decimal text, optional sign, surrounding blanks ignored; EConvertError otherwise.
int StrToInt(const std::string& s);
int StrToIntDef(const std::string& s, int def);
// ASCII case-insensitive comparison, as the runtime's SameText.
bool SameText(std::string_view a, std::string_view b);

} // namespace rtl
