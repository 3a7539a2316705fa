// The runtime's Format: its own meaning of width and precision, and its errors.
#include "platform/rtl/Format.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace rtl;

// Checks formatted text against exact strings, then the conversions from text to numbers. The
// calls go through Format, or through FormatV where the settings are passed in, so the decimal
// separator doesn't depend on the machine. Bad input must raise EConvertError rather than give
// partial text.
TEST(Format, FormatsTheStringsTheProgramUses) {
    EXPECT_EQ(Format("%d Mo libres sur %s", 1234, "/home"), "1234 Mo libres sur /home");
    EXPECT_EQ(Format("Durée %d:%.2d :%.2d", 1, 5, 30), "Durée 1:05 :30");
    EXPECT_EQ(Format("%.2d:%.2d:%.2d", 0, 0, 7), "00:00:07");
    EXPECT_EQ(Format("%d:%.2d:%.2d:%.2d", 1, 2, 3, 4), "1:02:03:04");
    EXPECT_EQ(Format("%s %s de %s", "Strovia", "5.2.3", "Edrin Vorsand"),
              "Strovia 5.2.3 de Edrin Vorsand");
    EXPECT_EQ(Format("%d jours %dh %dm %ds", -1, -2, 0, 3), "-1 jours -2h 0m 3s");
    EXPECT_EQ(Format("100%%"), "100%");
}

TEST(Format, WidthPadsWithBlanksAndPrecisionWithZeros) {
    // The 0 in %010X belongs to the width and isn't a flag, so 0xABCD gets six blanks, while %.8X
    // gets four zeros. The sign isn't counted in the precision: -7 with %.3d is -007.
    struct Case {
        std::string got, want;
    } cases[] = {
        {Format("%010X", 0xABCD), "      ABCD"},
        {Format("%.8X", 0xABCD), "0000ABCD"},
        {Format("%x", 255), "FF"},
        {Format("%x", -1), "FFFFFFFF"},
        {Format("%x", int64_t(-1)), "FFFFFFFFFFFFFFFF"},
        {Format("%u", -1), "4294967295"},
        {Format("%5d|%-5d|", 42, 42), "   42|42   |"},
        {Format("%.3d", -7), "-007"},
        {Format("%.2d", 123), "123"},
        {Format("%*d", 4, 7), "   7"},
        {Format("%.3s", "abcdef"), "abc"},
        {Format("%.2s", "été"), "ét"}, // counts characters, not bytes
        {Format("%5s", "é"), "    é"},
        {Format("%1:s %0:s", "a", "b"), "b a"},
        {Format("%d", int64_t(5000000000)), "5000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, FloatsUseTheDecimalSeparator) {
    TFormatSettings fs = TFormatSettings::French();
    EXPECT_EQ(FormatV("%f", {3.14159}, fs), "3,14");
    EXPECT_EQ(FormatV("%.1f", {2.26}, fs), "2,3");
    // Precision counts all the digits of the mantissa here: 4 gives one before the separator and
    // three after.
    EXPECT_EQ(FormatV("%.4e", {12345.678}, fs), "1,235E+004");
    EXPECT_EQ(FormatV("%.0n", {1234567.0}, fs), "1 234 567");
    EXPECT_EQ(FormatV("%g", {0.5}, fs), "0,5");
    fs.DecimalSeparator = '.';
    // -0.125 is exact in binary, so this is a true tie, and it goes to the even digit: -0.12, not
    // -0.13.
    EXPECT_EQ(FormatV("%.2f", {-0.125}, fs), "-0.12");
}

TEST(Format, MismatchedOrMissingArgumentsRaise) {
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%s", 5), EConvertError);
    // An integer isn't widened to a float for %f.
    EXPECT_THROW(Format("%f", 5), EConvertError);
    EXPECT_THROW(Format("%d %d", 5), EConvertError);
    EXPECT_THROW(Format("%q", 5), EConvertError);
    EXPECT_THROW(Format("%", 5), EConvertError);
    EXPECT_THROW(Format("%s"), EConvertError);
}

TEST(Format, TakesAtomicsAndTextLikeValues) {
    std::atomic<int> n{12};
    std::string s = "x";
    // std::atomic can't be copied, so the value has to be read from n itself.
    EXPECT_EQ(Format("%d %s %s", n, s, std::string_view("y")), "12 x y");
}

TEST(Format, Conversions) {
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("-7"), -7);
    EXPECT_THROW(StrToInt("4x"), EConvertError);
    EXPECT_THROW(StrToInt(""), EConvertError);
    // Too large for 32 bits: it raises instead of wrapping.
    EXPECT_THROW(StrToInt("99999999999"), EConvertError);
    EXPECT_EQ(StrToIntDef("abc", 9), 9);
    EXPECT_TRUE(SameText("Capture Format", "CAPTURE format"));
    EXPECT_FALSE(SameText("abc", "abd"));
}
