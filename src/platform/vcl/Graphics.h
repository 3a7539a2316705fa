// Colours as the platform writes them: $00BBGGRR, blue in the high byte. The two
// system colours the program paints with have their usual light-theme values.
// Constants and a pure conversion: any thread.
#pragma once

#include <QColor>

#include <cstdint>

namespace vcl {

using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clAppWorkSpace = 0xABABAB;

inline QColor ToQColor(TColor c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

} // namespace vcl
