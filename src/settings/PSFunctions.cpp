// System functions of the settings layer.
#include "settings/PSFunctions.h"

#include "platform/win/Registry.h"
#include "platform/win/Shell.h"

// Collects small helpers that mostly stand alone: picture ratio, number formatting, trash, user
// folders and the system's name. The folder functions share lireDossier, whose empty result, for a
// missing value or a registry error alike, sends pictures and videos to dossierPersonnel and that
// one to the home folder. versionWindows fills a version record and leaves the wording to
// nomSysteme, which depends on nothing but that record.
void ajusterRatio(int& width, int& height, uint8_t mode) {
    if (height < 1)
        height = 480;
    if (width < 1)
        width = 640;
    // Products in 64 bits: the same results for every real picture size, and no
    // overflow for absurd ones.
    int64_t w = width, h = height;
    if (mode == 1) {
        // Cross products compare the ratios without fractions: 720x576 gives 2304 against 2160,
        // too tall, so the height becomes 2160 / 4 = 540. Equal products leave the picture alone.
        if (h * 4 > w * 3)
            height = static_cast<int>((w * 3) / 4);
        else if (h * 4 < w * 3)
            width = static_cast<int>((h * 4) / 3);
    } else if (mode == 2) {
        // For 1920x800 the products are 12800 and 17280, too wide, so the width becomes 12800 / 9
        // = 1422, rounded down.
        if (h * 16 > w * 9)
            height = static_cast<int>((w * 9) / 16);
        else if (h * 16 < w * 9)
            width = static_cast<int>((h * 16) / 9);
    }
}

std::string deuxChiffres(int n) {
    // The text has at least three characters, so the start of the last two is never negative.
    std::string s = "00" + std::to_string(n);
    return s.substr(s.size() - 2);
}

bool envoyerCorbeille(const std::string& fileName) {
    return win::MoveToTrash(fileName);
}

namespace {

const char* const CleDossiers =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string lireDossier(const char* valeur) {
    // A registry error must not reach the callers: the empty text is what makes them fall back to
    // the next folder.
    try {
        win::TRegistry reg;
        if (reg.OpenKey(CleDossiers, true))
            return reg.ReadString(valeur);
    } catch (const win::ERegistryException&) {
    }
    return std::string();
}

} // namespace

std::string dossierPersonnel() {
    std::string d = lireDossier("Personal");
    // The system drive's root has no meaning here: the user's home stands for it, and
    // without a home there is no folder to offer (never the file system's root).
    return d.empty() ? win::UserHomeFolder() : d;
}

std::string dossierImages() {
    std::string d = lireDossier("My Pictures");
    return d.empty() ? dossierPersonnel() : d;
}

std::string dossierVideos() {
    std::string d = lireDossier("My Video");
    return d.empty() ? dossierPersonnel() : d;
}

// Chooses the name by platform first, then by major and minor version: platform 2 with 5.1 gives
// "Windows XP". Combinations outside the lists get a general name instead of failing.
std::string nomSysteme(const win::OSVERSIONINFO& info) {
    // The second character tells the Windows 95 and 98 editions apart; a shorter text gives a
    // zero, which matches none of them.
    auto second = [&]() -> char {
        return info.szCSDVersion.size() > 1 ? info.szCSDVersion[1] : '\0';
    };
    std::string nom;
    switch (info.dwPlatformId) {
    case win::VER_PLATFORM_WIN32s:
        nom = "Windows 3.1";
        break;
    case win::VER_PLATFORM_WIN32_WINDOWS:
        if (info.dwMajorVersion != 4)
            nom = "Inconnu";
        else if (info.dwMinorVersion == 0)
            nom = second() == 'B' || second() == 'c' ? "Windows 95 OSR 2" : "Windows 95";
        else if (info.dwMinorVersion == 10)
            nom = second() == 'a' ? "Windows 98 Second Edition" : "Windows 98";
        else if (info.dwMinorVersion == 90)
            nom = "Windows ME";
        else
            nom = "Windows 9X";
        break;
    case win::VER_PLATFORM_WIN32_NT:
        if (info.dwMajorVersion == 3)
            nom = "Windows NT 3.5";
        else if (info.dwMajorVersion == 4)
            nom = "Windows NT 4";
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0)
            nom = "Windows 2000";
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1)
            nom = "Windows XP";
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 2)
            nom = "Windows Server 2003";
        else
            nom = "Windows NT ?";
        break;
    case win::VER_PLATFORM_LINUX:
        nom = "Linux";
        break;
    default:
        nom = "Inconnu";
    }
    // Cuts at the first zero character, if there is one; otherwise the whole text stays.
    std::string csd = info.szCSDVersion.substr(0, info.szCSDVersion.find('\0'));
    // Windows 95 and 98 keep the version in the upper half of the build number: 0x040A08AE gives
    // 0x08AE, build 2222.
    return nom + " " + csd + " - build " + std::to_string(info.dwBuildNumber & 0xFFFF);
}

std::string versionWindows() {
    win::OSVERSIONINFO info;
    win::GetVersionEx(info);
    return nomSysteme(info);
}

std::string cheminKelvo() {
    try {
        win::TRegistry reg;
        // Read only: another program's key is never created by looking at it.
        if (reg.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", false))
            return reg.ReadString("Exename");
    } catch (const win::ERegistryException&) {
    }
    return std::string();
}
