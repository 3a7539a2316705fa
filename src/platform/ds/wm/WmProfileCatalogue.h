// The Windows Media profiles this system offers: the system profiles of each profile
// version and the fixed profiles loaded by identifier. Every one is written with FFmpeg's
// wmv2 (Windows Media Video 8) and wmav2 (Windows Media Audio 2), the only Windows Media
// encoders there are here; names of earlier versions say so.
//
// Threads: constant tables, read on any thread.
#pragma once

#include "platform/ds/filters/AsfSettings.h"

#include <cstdint>
#include <span>
#include <string>

namespace ds::wm {

// Profile versions, as the profile manager's version setting takes them.
constexpr uint32_t WMT_VER_4_0 = 0x00040000;
constexpr uint32_t WMT_VER_7_0 = 0x00070000;
constexpr uint32_t WMT_VER_8_0 = 0x00080000;

struct TWmProfileEntry {
    const char* id;          // "{...}" for a fixed profile, nullptr for a system profile
    const char* name;        // what the profile list shows
    const char* description; // what it is meant for
    uint32_t version;
    ds::TAsfSettings settings;
};

// The system profiles of one version, in system order; empty for an unknown version.
std::span<const TWmProfileEntry> SystemProfiles(uint32_t version);
// The fixed profiles ("High", "Medium", "Low", "Internet").
std::span<const TWmProfileEntry> FixedProfiles();
// The fixed profile with this identifier (braces, any case), or nullptr.
const TWmProfileEntry* FindFixedProfile(const std::string& id);

} // namespace ds::wm
