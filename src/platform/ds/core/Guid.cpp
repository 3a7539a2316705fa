// Text form of GUIDs, as stored bindings and property bags carry them.
#include "platform/ds/core/Guid.h"

#include <cctype>
#include <cstdio>

namespace ds {

// Converts a GUID to braced upper-case text and parses such text back. Both directions treat the
// fields as numbers, highest digits first, so the text does not depend on the machine's byte
// order. Parsing gives up with nullopt at the first mismatch.
std::string GuidToString(const GUID& g) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::optional<GUID> GuidFromString(const std::string& text) {
    std::string s = text;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36)
        return std::nullopt;
    uint8_t bytes[16];
    int n = 0;
    // The groups hold 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash. The 36
    // characters less 4 dashes give 32 digits, which fill the 16 bytes exactly.
    for (size_t i = 0; i < s.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            c = char(std::tolower(static_cast<unsigned char>(c)));
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = hex(s[i]), lo = i + 1 < s.size() ? hex(s[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    // The first pair lands in the top byte: "12345678" becomes 0x12345678.
    g.Data1 =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

} // namespace ds
