// GUIDs in the platform's binary form: the class, category, media type and format
// identifiers that stored bindings, AVI headers and the program's tables carry.
// Threads: plain values, used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace ds {

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
    friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, 16) < 0; }
};
static_assert(sizeof(GUID) == 16, "GUID must keep the platform's 16-byte layout");

using CLSID = GUID;
using IID = GUID;

constexpr GUID GUID_NULL{};

// Media subtypes built on a FOURCC or wave format tag share this base.
constexpr GUID FourCCGuid(uint32_t fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& g);
// Accepts the form above with or without braces, any case; nullopt on anything else.
std::optional<GUID> GuidFromString(const std::string& text);

} // namespace ds

template <>
struct std::hash<ds::GUID> {
    size_t operator()(const ds::GUID& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};
