// System information and services: the operating system's version record, disk free
// space, the program's two short sounds and the screen saver.
//
// Threads: any thread, except SystemParametersInfo, which speaks to the desktop's session
// bus through Qt and is called on the user-interface thread. The sounds play on a thread
// of their own, one after the other.
#pragma once

#include <cstdint>
#include <string>

namespace win {

constexpr uint32_t VER_PLATFORM_WIN32s = 0;
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
// The platform this system reports: Linux, with the kernel's version numbers.
constexpr uint32_t VER_PLATFORM_LINUX = 3;

struct OSVERSIONINFO {
    uint32_t dwOSVersionInfoSize = 148;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    std::string szCSDVersion; // the distribution's name and the kernel release here
};

// Fills info with this system's version: VER_PLATFORM_LINUX, the kernel's major, minor
// and patch numbers, and in szCSDVersion the distribution's PRETTY_NAME with the kernel
// release ("Debian GNU/Linux 12 (bookworm), noyau 6.1.0-18-amd64").
bool GetVersionEx(OSVERSIONINFO& info);

// statvfs of the volume that holds path (or its nearest existing parent folder).
bool GetDiskFreeSpaceEx(const std::string& path, uint64_t* freeToCaller, uint64_t* total,
                        uint64_t* totalFree);

// Plays one of the program's sound resources ("beep0", "beep1": mono 8-bit PCM at
// 11025 Hz) on the default ALSA output without waiting; without a sound device it
// does nothing and returns at once. False for an unknown name.
bool PlaySoundResource(const std::string& name);

// The program's sound resources, as 8-bit unsigned samples.
const std::string& SoundResource(const std::string& name);

constexpr uint32_t SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr uint32_t SPI_SETSCREENSAVEACTIVE = 0x0011;

// SPI_GETSCREENSAVEACTIVE writes to *(bool*)pvParam whether the screen saver may start
// (false while this program holds it off); SPI_SETSCREENSAVEACTIVE with uiParam 0 holds
// it off through the desktop's screen-saver service, and with 1 lets it go again.
bool SystemParametersInfo(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t winIni);

} // namespace win
