// The trash, launching a program, and the system's own facts.
#include "platform/win/Shell.h"
#include "platform/win/System.h"
#include "support/TempHome.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using test::TempHome;
namespace fs = std::filesystem;

// Exercises the desktop services on real files and processes in a temporary home. A trashed file
// moves to Trash/files, and a matching entry in Trash/info records where it came from. In that
// entry the path is percent-encoded byte by byte with its slashes kept, so é becomes %C3%A9 and a
// space %20. Names that clash get a number, starting at 2. The remaining tests cover refusals,
// program launching and system queries.
TEST(Shell, MovesToTheTrashUnderTheExactPath) {
    TempHome home;
    const std::string dir = home.home() + "/Vidéos/Mes Captures";
    fs::create_directories(dir);
    const std::string file = dir + "/Video 01.SCN";
    TempHome::writeFile(file, "scenes");
    ASSERT_TRUE(win::MoveToTrash(file));
    EXPECT_FALSE(fs::exists(file));
    const std::string trash = home.data() + "/Trash";
    EXPECT_EQ(TempHome::readFile(trash + "/files/Video 01.SCN"), "scenes");
    std::string info = TempHome::readFile(trash + "/info/Video 01.SCN.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u);
    // The case of the path is kept: on this file system it names another file.
    std::string expected = "Path=" + home.home() + "/Vid%C3%A9os/Mes%20Captures/Video%2001.SCN\n";
    EXPECT_NE(info.find(expected), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);

    // A second file of the same name gets a name of its own in the trash.
    TempHome::writeFile(file, "encore");
    ASSERT_TRUE(win::MoveToTrash(file));
    EXPECT_EQ(TempHome::readFile(trash + "/files/Video 01.SCN.2"), "encore");
    EXPECT_TRUE(fs::exists(trash + "/info/Video 01.SCN.2.trashinfo"));

    EXPECT_FALSE(win::MoveToTrash(dir + "/absent"));
    EXPECT_FALSE(win::MoveToTrash(dir + "/video 01.scn")); // another case is another file
    EXPECT_FALSE(win::MoveToTrash(""));
}

TEST(Shell, NoTrashWithoutAnExistingDataFolder) {
    TempHome home;
    const std::string file = home.home() + "/a.avi";
    TempHome::writeFile(file, "x");
    setenv("XDG_DATA_HOME", (home.root() + "/nowhere").c_str(), 1);
    // The missing data folder must be neither created nor worked around: the call fails and the
    // file stays where it was.
    EXPECT_FALSE(win::MoveToTrash(file));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(home.root() + "/nowhere"));
}

TEST(Shell, LaunchesWithArgumentsThatNoShellReads) {
    TempHome home;
    // To a shell, the semicolon would start a second command and $(id) would be run. Here all of
    // it has to arrive as one file name.
    const std::string odd = home.home() + "/a b; touch injected $(id) 'q'";
    ASSERT_TRUE(win::LaunchProgram("/usr/bin/touch", {odd}));
    // The launch does not wait for the program to finish, so the file is polled for, up to 200 ×
    // 10 ms = 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(odd); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(home.home() + "/injected"));
    EXPECT_FALSE(win::LaunchProgram("", {}));
}

TEST(System, FactsOfThisSystem) {
    win::OSVERSIONINFO info;
    ASSERT_TRUE(win::GetVersionEx(info));
    EXPECT_EQ(info.dwPlatformId, win::VER_PLATFORM_LINUX);
    EXPECT_GE(info.dwMajorVersion, 2u);
    EXPECT_NE(info.szCSDVersion.find("noyau"), std::string::npos);

    uint64_t caller = 0, total = 0, free = 0;
    ASSERT_TRUE(win::GetDiskFreeSpaceEx("/tmp", &caller, &total, &free));
    // The space open to this caller can be smaller than the free space, as file systems may hold
    // some back.
    EXPECT_GE(free, caller);
    EXPECT_GE(total, free);

    bool active = false;
    ASSERT_TRUE(win::SystemParametersInfo(win::SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
    EXPECT_TRUE(active);

    EXPECT_EQ(win::SoundResource("beep0").size(), 649u);
    EXPECT_EQ(win::SoundResource("beep1").size(), 635u);
    EXPECT_FALSE(win::PlaySoundResource("inconnu"));
}
