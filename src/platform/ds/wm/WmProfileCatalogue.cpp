// The profile tables. Bit rates add up to what each name promises; wmav2 needs at
// least 24 Kbit/s, so the smallest profiles give the sound that and the picture the rest.
#include "platform/ds/wm/WmProfileCatalogue.h"

#include <cctype>

namespace ds::wm {

namespace {

using ds::TAsfAudioSettings;
using ds::TAsfSettings;
using ds::TAsfVideoSettings;

// Builds four constant tables of encoding settings and finds entries in them. Three tables, one
// for each profile version, go out whole through SystemProfiles, where a position in the table is
// the profile's index; the fourth can be searched by identifier through FindFixedProfile. Small
// helpers fill the settings from plain numbers, taking rates in thousands of bits a second and
// storing them in bits, so 24 becomes 24000. Callers receive spans and pointers into the tables
// themselves, not copies, and these stay valid while the program runs.
constexpr TAsfSettings av(int w, int h, int fps, int vkbps, int rate, int ch, int akbps) {
    TAsfSettings s;
    s.video = TAsfVideoSettings{w, h, fps, 1, vkbps * 1000, 3000};
    s.audio = TAsfAudioSettings{rate, ch, akbps * 1000};
    return s;
}
// The sound settings are not assigned here. TWMProfile makes a stream only for settings it finds
// present, so the picture of such a profile is stream 1 instead of 2.
constexpr TAsfSettings videoOnly(int w, int h, int fps, int vkbps) {
    TAsfSettings s;
    s.video = TAsfVideoSettings{w, h, fps, 1, vkbps * 1000, 3000};
    return s;
}
constexpr TAsfSettings audioOnly(int rate, int ch, int akbps) {
    TAsfSettings s;
    s.audio = TAsfAudioSettings{rate, ch, akbps * 1000};
    return s;
}

// An entry's position is the index LoadSystemProfile takes, so a new entry anywhere but at the end
// renumbers those after it. The identifier is null because these entries are reached by position
// alone; they must not be passed to sameId, which reads through it. Picture and sound together
// make the rate in the name: 1872 + 128 = 2000 for 2 Mbit/s.
const TWmProfileEntry kVersion8[] = {
    {nullptr, "Vidéo pour modems 56 Kbit/s (176x144, 15 i/s, son mono)",
     "Diffusion sur ligne téléphonique", WMT_VER_8_0, av(176, 144, 15, 32, 22050, 1, 24)},
    {nullptr, "Vidéo pour RNIS 128 Kbit/s (240x176, 15 i/s, son mono)",
     "Diffusion sur RNIS double canal", WMT_VER_8_0, av(240, 176, 15, 96, 44100, 1, 32)},
    {nullptr, "Vidéo pour réseau local 256 Kbit/s (320x240, 25 i/s, son stéréo)",
     "Diffusion sur réseau local", WMT_VER_8_0, av(320, 240, 25, 224, 22050, 2, 32)},
    {nullptr, "Vidéo haut débit 512 Kbit/s (320x240, 25 i/s, son stéréo)",
     "Diffusion sur connexion haut débit", WMT_VER_8_0, av(320, 240, 25, 448, 44100, 2, 64)},
    {nullptr, "Vidéo qualité VHS 768 Kbit/s (352x288, 25 i/s, son stéréo)",
     "Archivage qualité magnétoscope", WMT_VER_8_0, av(352, 288, 25, 672, 44100, 2, 96)},
    {nullptr, "Vidéo haute qualité 1,5 Mbit/s (640x480, 25 i/s, son stéréo)",
     "Archivage haute qualité", WMT_VER_8_0, av(640, 480, 25, 1372, 44100, 2, 128)},
    {nullptr, "Vidéo pleine résolution 2 Mbit/s (720x576, 25 i/s, son stéréo)",
     "Archivage à la taille PAL", WMT_VER_8_0, av(720, 576, 25, 1872, 48000, 2, 128)},
    {nullptr, "Vidéo sans son 1 Mbit/s (640x480, 25 i/s)", "Image seule", WMT_VER_8_0,
     videoOnly(640, 480, 25, 1000)},
    {nullptr, "Son qualité FM 64 Kbit/s (stéréo, 44,1 kHz)", "Son seul", WMT_VER_8_0,
     audioOnly(44100, 2, 64)},
};

// Six entries against nine for version 8, so an index that is good there can be past the end here.
// The version field is what the profile's GetVersion reports, whatever encoder the name mentions.
const TWmProfileEntry kVersion7[] = {
    {nullptr, "Vidéo pour modems 56 Kbit/s (176x144, 15 i/s) - version 7 servie par WMV 8",
     "Diffusion sur ligne téléphonique", WMT_VER_7_0, av(176, 144, 15, 32, 22050, 1, 24)},
    {nullptr, "Vidéo pour RNIS 128 Kbit/s (240x176, 15 i/s) - version 7 servie par WMV 8",
     "Diffusion sur RNIS double canal", WMT_VER_7_0, av(240, 176, 15, 96, 44100, 1, 32)},
    {nullptr, "Vidéo pour réseau 300 Kbit/s (320x240, 25 i/s) - version 7 servie par WMV 8",
     "Diffusion sur réseau local", WMT_VER_7_0, av(320, 240, 25, 268, 22050, 2, 32)},
    {nullptr, "Vidéo haut débit 700 Kbit/s (352x288, 25 i/s) - version 7 servie par WMV 8",
     "Diffusion sur connexion haut débit", WMT_VER_7_0, av(352, 288, 25, 636, 44100, 2, 64)},
    {nullptr, "Vidéo haute qualité 1,5 Mbit/s (640x480, 25 i/s) - version 7 servie par WMV 8",
     "Archivage haute qualité", WMT_VER_7_0, av(640, 480, 25, 1372, 44100, 2, 128)},
    {nullptr, "Son qualité FM 64 Kbit/s (stéréo) - version 7 servie par WMA 2", "Son seul",
     WMT_VER_7_0, audioOnly(44100, 2, 64)},
};

// The sound's rate fixes the picture's share of the rate in the name: 250 - 32 = 218 and 750 - 64
// = 686. A change to one figure needs a change to the other or to the name.
const TWmProfileEntry kVersion4[] = {
    {nullptr, "Vidéo pour modems 56 Kbit/s (160x120, 15 i/s) - version 4 servie par WMV 8",
     "Diffusion sur ligne téléphonique", WMT_VER_4_0, av(160, 120, 15, 32, 22050, 1, 24)},
    {nullptr, "Vidéo pour RNIS 100 Kbit/s (176x144, 15 i/s) - version 4 servie par WMV 8",
     "Diffusion sur RNIS", WMT_VER_4_0, av(176, 144, 15, 76, 22050, 1, 24)},
    {nullptr, "Vidéo pour réseau 250 Kbit/s (320x240, 15 i/s) - version 4 servie par WMV 8",
     "Diffusion sur réseau local", WMT_VER_4_0, av(320, 240, 15, 218, 22050, 2, 32)},
    {nullptr, "Vidéo haute qualité 750 Kbit/s (320x240, 25 i/s) - version 4 servie par WMV 8",
     "Archivage", WMT_VER_4_0, av(320, 240, 25, 686, 44100, 2, 64)},
    {nullptr, "Son 32 Kbit/s (mono) - version 4 servie par WMA 2", "Son seul", WMT_VER_4_0,
     audioOnly(44100, 1, 32)},
};

// Here the name states the rates of picture and sound apart, so High takes 2000 + 128 = 2128
// Kbit/s in all. Each entry needs a non-null identifier with its braces, because FindFixedProfile
// hands it to sameId unchecked.
const TWmProfileEntry kFixed[] = {
    {"{0B89164A-5490-4686-9E37-5A80884E5146}",
     "High : 720x576, 25 i/s, 2 Mbit/s, son stéréo 128 Kbit/s (WMV 8, WMA 2)", "Haute qualité",
     WMT_VER_8_0, av(720, 576, 25, 2000, 48000, 2, 128)},
    {"{EC298949-639B-45E2-96FD-4AB32D5919C2}",
     "Medium : 640x480, 25 i/s, 1 Mbit/s, son stéréo 96 Kbit/s (WMV 8, WMA 2)", "Qualité moyenne",
     WMT_VER_8_0, av(640, 480, 25, 1000, 44100, 2, 96)},
    {"{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}",
     "Low : 320x240, 25 i/s, 384 Kbit/s, son stéréo 64 Kbit/s (WMV 8, WMA 2)", "Basse qualité",
     WMT_VER_8_0, av(320, 240, 25, 384, 44100, 2, 64)},
    {"{A2E300B4-C2D4-4FC0-B5DD-ECBD948DC0DF}",
     "Internet : 320x240, 15 i/s, 200 Kbit/s, son mono 32 Kbit/s (WMV 8, WMA 2)",
     "Diffusion sur Internet", WMT_VER_8_0, av(320, 240, 15, 200, 44100, 1, 32)},
};

// Compares character by character with case ignored, stopping at the first difference or where the
// shorter text ends. The casts to unsigned char are needed because toupper is undefined for
// negative values, which a plain char can hold.
bool sameId(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    // Both texts must end at the same place, so an identifier cut short or followed by more
    // characters does not match.
    return a[i] == 0 && i == b.size();
}

} // namespace

std::span<const TWmProfileEntry> SystemProfiles(uint32_t version) {
    switch (version) {
    case WMT_VER_4_0:
        return kVersion4;
    case WMT_VER_7_0:
        return kVersion7;
    case WMT_VER_8_0:
        return kVersion8;
    default:
        return {};
    }
}

std::span<const TWmProfileEntry> FixedProfiles() {
    return kFixed;
}

// Text without the opening brace already fails at the first character of each entry.
const TWmProfileEntry* FindFixedProfile(const std::string& id) {
    for (const TWmProfileEntry& e : kFixed)
        if (sameId(e.id, id))
            return &e;
    return nullptr;
}

} // namespace ds::wm
