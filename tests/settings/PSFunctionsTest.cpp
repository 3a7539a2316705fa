// Picture ratios, two-digit numbers, the system's name, the user's folders and the
// companion browser's path.
#include "settings/PSFunctions.h"
#include "platform/win/Notices.h"
#include "platform/win/Registry.h"
#include "platform/win/Shell.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>

using test::TempHome;

namespace {

// The password database's answer for this user while it lives.
struct SetPasswordHomeForTestGuard {
    // The address passed on is that of the member, not of the argument, so the text lasts as long
    // as the guard.
    explicit SetPasswordHomeForTestGuard(std::string home) : home_(std::move(home)) {
        win::SetPasswordHomeForTest(&home_);
    }
    // Clears the answer instead of putting back that of an earlier guard, so with two guards
    // nested the outer one no longer counts once the inner one has ended.
    ~SetPasswordHomeForTestGuard() { win::SetPasswordHomeForTest(nullptr); }
    std::string home_;
};

} // namespace

TEST(PSFunctions, AjusterRatio) {
    struct Case {
        int w, h, mode, ow, oh;
    } cases[] = {
        {0, 0, 1, 640, 480},         {720, 576, 1, 720, 540},     {720, 576, 2, 720, 405},
        {640, 480, 2, 640, 360},     {720, 576, 0, 720, 576},     {0, 0, 7, 640, 480},
        {1920, 1080, 1, 1440, 1080}, {1920, 1080, 2, 1920, 1080}, {-5, 300, 1, 400, 300},
    };
    // Mode 1 fits the size to 4:3 and mode 2 to 16:9 by shrinking one side. 720x576 is too tall
    // for 4:3, so its height becomes 720 * 3 / 4 = 540; 1920x1080 is too wide, so its width
    // becomes 1080 * 4 / 3 = 1440. Mode 0 leaves 720x576 alone. 0x0 becomes 640x480 even in mode
    // 7, and -5x300 takes its width from the height, 300 * 4 / 3 = 400.
    for (auto c : cases) {
        int w = c.w, h = c.h;
        // Both sizes are changed in place; the copies keep the original numbers for the failure
        // messages.
        ajusterRatio(w, h, static_cast<uint8_t>(c.mode));
        EXPECT_EQ(w, c.ow) << c.w << 'x' << c.h << " mode " << c.mode;
        EXPECT_EQ(h, c.oh) << c.w << 'x' << c.h << " mode " << c.mode;
    }
}

TEST(PSFunctions, DeuxChiffres) {
    struct Case {
        int n;
        const char* s;
    } cases[] = {{0, "00"},   {5, "05"},  {12, "12"}, {100, "00"},
                 {123, "23"}, {-5, "-5"}, {-12, "12"}};
    // The result is the last two characters of the number padded with a zero: 123 loses its 1 and
    // -12 its sign, while -5 already fills both places.
    for (auto c : cases)
        EXPECT_EQ(deuxChiffres(c.n), c.s) << c.n;
}

TEST(PSFunctions, NamesTheSystem) {
    using namespace win;
    struct Case {
        uint32_t platform, major, minor;
        const char* csd;
        uint32_t build;
        const char* text;
    } cases[] = {
        {VER_PLATFORM_WIN32_NT, 5, 1, "Service Pack 2", 2600,
         "Windows XP Service Pack 2 - build 2600"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, " B", 0x04000457, "Windows 95 OSR 2  B - build 1111"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, " b", 950, "Windows 95  b - build 950"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, " a", 2222,
         "Windows 98 Second Edition  a - build 2222"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, "", 3000, "Windows ME  - build 3000"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 3, "", 1, "Windows 9X  - build 1"},
        {VER_PLATFORM_WIN32_WINDOWS, 5, 0, "x", 7, "Inconnu x - build 7"},
        {VER_PLATFORM_WIN32_NT, 6, 0, "", 6000, "Windows NT ?  - build 6000"},
        {VER_PLATFORM_WIN32s, 3, 1, "", 0, "Windows 3.1  - build 0"},
        {VER_PLATFORM_LINUX, 6, 1, "Debian", 76, "Linux Debian - build 76"},
        {9, 1, 1, "", 0, "Inconnu  - build 0"},
    };
    // The service text goes in unchanged between two blanks, so an empty one leaves them side by
    // side, as in "Windows ME  - build 3000". For Windows 95 the build is the low 16 bits:
    // 0x04000457 gives 0x0457, which is 1111.
    for (auto c : cases) {
        OSVERSIONINFO info;
        info.dwPlatformId = c.platform;
        info.dwMajorVersion = c.major;
        info.dwMinorVersion = c.minor;
        info.szCSDVersion = c.csd;
        info.dwBuildNumber = c.build;
        EXPECT_EQ(nomSysteme(info), c.text);
    }
    // A search backwards from position 0 can match only at the very start, so the result 0 means
    // that the text begins with "Linux ".
    EXPECT_EQ(versionWindows().rfind("Linux ", 0), 0u);
}

TEST(PSFunctions, UserFoldersFallBackInTurn) {
    TempHome home;
    EXPECT_EQ(dossierVideos(), home.home()); // no user directories at all
    home.writeUserDirs({{"XDG_DOCUMENTS_DIR", "$HOME/Documents"}});
    EXPECT_EQ(dossierPersonnel(), home.home() + "/Documents");
    // No video folder is named yet, so the documents folder stands in for it; the home folder
    // comes after that.
    EXPECT_EQ(dossierVideos(), home.home() + "/Documents");
    home.writeUserDirs({{"XDG_DOCUMENTS_DIR", "$HOME/Documents"},
                        {"XDG_PICTURES_DIR", "/srv/Photos Été"},
                        {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}});
    // An absolute path is taken as it stands, while $HOME is replaced. The file was rewritten
    // since the last call, so an answer remembered from then would fail here.
    EXPECT_EQ(dossierImages(), "/srv/Photos Été");
    EXPECT_EQ(dossierVideos(), home.home() + "/Vidéos");
    EXPECT_FALSE(std::filesystem::exists(home.registryFile())); // and no key was created
}

TEST(PSFunctions, WithoutHomeTheUserFoldersAreTheAccountsAndNeverTheRoot) {
    TempHome home;
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    // With both variables unset, the account's home is what is left to find the folders and the
    // .config folder from.
    SetPasswordHomeForTestGuard account(home.home());
    EXPECT_EQ(dossierVideos(), home.home());
    EXPECT_EQ(dossierImages(), home.home());
    home.writeUserDirs({{"XDG_VIDEOS_DIR", "$HOME/Vidéos"}}); // in the account's .config
    EXPECT_EQ(dossierVideos(), home.home() + "/Vidéos");

    // This second guard replaces the first one's answer. An empty home must give an empty text,
    // not a path that starts at the root.
    SetPasswordHomeForTestGuard none("");
    EXPECT_EQ(dossierVideos(), "");
    EXPECT_EQ(dossierPersonnel(), "");
    // Empties the queue, so that no notice is left for a later test that counts them.
    win::TakeUserNotices(); // the settings cannot be stored either: told by the registry
}

TEST(PSFunctions, CheminKelvoReadsTheCompanionsKeyWithoutCreatingIt) {
    TempHome home;
    EXPECT_EQ(cheminKelvo(), "");
    // Asking for the path must leave the registry as it was, even when the key is absent.
    EXPECT_FALSE(win::TRegistry().KeyExists("\\Software\\Edrin Vorsand\\Kelvo"));
    {
        // The accessor ends with this block, so the value is stored before the path is asked for.
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        r.WriteString("Exename", "/opt/Kelvo/kelvo");
    }
    EXPECT_EQ(cheminKelvo(), "/opt/Kelvo/kelvo");
}
