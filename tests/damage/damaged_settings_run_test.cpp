// The built program started on a damaged settings file, as a user's session starts it (a
// display, here Xvfb): it starts with the defaults where the file could not be read, keeps
// the damaged file aside, says so in one box, and saves a sound file at the end.
#include "ProgramUnderXvfb.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace damage;

namespace {

const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

struct DamagedSettingsRun : ::testing::Test {
    void SetUp() override {
        if (run("sh", {"-c", "command -v Xvfb xdotool"}).empty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        ASSERT_FALSE(x.display().isEmpty());
        p.setProcessEnvironment(programEnvironment(x.display(), home.home(), home.config()));
    }
    // Starts the program and waits for its main window: one box must have come with it.
    void startUntilOneBox() {
        p.start(STROVIA_EXECUTABLE, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        for (int i = 0; i < 400 && box.empty() && p.state() == QProcess::Running; ++i) {
            const auto boxes = windowsNamed(x.display(), "^Avertissement$");
            if (!boxes.empty())
                box = boxes[0];
            else
                QThread::msleep(50);
        }
        ASSERT_FALSE(box.empty()) << p.readAllStandardError().toStdString();
        bool ready = false;
        for (int i = 0; i < 400 && !ready && p.state() == QProcess::Running; ++i) {
            ready =
                catchesSigterm(p.processId()) && !windowsNamed(x.display(), "^Strovia ").empty();
            if (!ready)
                QThread::msleep(50);
        }
        ASSERT_TRUE(ready);
        QThread::msleep(500);
        EXPECT_EQ(windowsNamed(x.display(), "^Avertissement$").size(), 1u);
    }
    // Answered, the box goes and no other follows; the program ends as a session ends it.
    void answerAndEnd() {
        pressKey(x.display(), box, "Return");
        for (int i = 0; i < 100 && !windowsNamed(x.display(), "^Avertissement$").empty(); ++i)
            QThread::msleep(50);
        QThread::msleep(500);
        EXPECT_TRUE(windowsNamed(x.display(), "^Avertissement$").empty());
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        errors = p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 0) << errors;
    }

    Xvfb x;
    test::TempHome home;
    QProcess p;
    std::string box, errors;
};

} // namespace

TEST_F(DamagedSettingsRun, TheProgramStartsKeepsTheFileAsideAndSaysSoInOneBox) {
    // Values of the wrong kind, a line of noise, and a number cut short at the end.
    const std::string damaged = "REGEDIT4\r\n\r\n" + kKey +
                                "\r\n\"Volume\"=\"fort\"\r\n"
                                "\"Video Racine\"=\"Vacances\"\r\n"
                                "\x01\x02\xff bruit\r\n"
                                "\"Border Size\"=dword:0000";
    test::TempHome::writeFile(home.registryFile(), damaged);
    startUntilOneBox();
    EXPECT_EQ(test::TempHome::readFile(home.registryFile() + ".bad"), damaged);
    answerAndEnd();

    // Saved at the end: the readable value kept, the others their defaults, the damaged
    // copy untouched.
    const std::string saved = test::TempHome::readFile(home.registryFile());
    for (const char* line : {"\"Video Racine\"=\"Vacances\"", "\"Volume\"=dword:00001388",
                             "\"Border Size\"=dword:00000002"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    EXPECT_EQ(saved.find("bruit"), std::string::npos);
    EXPECT_EQ(test::TempHome::readFile(home.registryFile() + ".bad"), damaged);
}

TEST_F(DamagedSettingsRun, ASignalWhileTheBoxIsOpenEndsTheProgramAndSaves) {
    test::TempHome::writeFile(home.registryFile(), "REGEDIT4\r\n\r\n" + kKey +
                                                       "\r\n\"Volume\"=\"fort\"\r\n"
                                                       "\"Video Racine\"=\"Vacances\"\r\n");
    startUntilOneBox();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000)) << "the open box kept the program alive";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const std::string saved = test::TempHome::readFile(home.registryFile());
    EXPECT_NE(saved.find("\"Video Racine\"=\"Vacances\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"Volume\"=dword:00001388"), std::string::npos) << saved;
}

TEST_F(DamagedSettingsRun, AFolderThatTakesNoFileIsSaidInOneBoxAndTheProgramRuns) {
    const std::string sound = "REGEDIT4\r\n\r\n" + kKey + "\r\n\"Video Racine\"=\"Vacances\"\r\n";
    test::TempHome::writeFile(home.registryFile(), sound);
    const std::string folder = std::filesystem::path(home.registryFile()).parent_path();
    // As on a disk mounted read-only: for root, which writes through permission bits, the
    // folder is mounted read-only over itself in the program's own mount namespace.
    if (::geteuid() == 0) {
        p.setChildProcessModifier([folder] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) != 0)
                ::_exit(77);
        });
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    startUntilOneBox();
    if (p.state() != QProcess::Running && p.exitCode() == 77)
        GTEST_SKIP() << "no folder can be made read-only here";
    answerAndEnd();
    ::chmod(folder.c_str(), 0700);
    // The save at the end failed, and said so on the error stream, the window being gone;
    // the file is as it was and nothing was set aside.
    EXPECT_NE(errors.find("n'ont pas pu être enregistrés"), std::string::npos) << errors;
    EXPECT_EQ(test::TempHome::readFile(home.registryFile()), sound);
    EXPECT_FALSE(std::filesystem::exists(home.registryFile() + ".bad"));
}

TEST_F(DamagedSettingsRun, WhatIsNotAFileStartsTheProgramWithDefaultsAndOneBox) {
    const std::string file = home.registryFile();
    struct Case {
        const char* name;
        std::function<void()> make;
        bool (*kind)(const std::filesystem::file_status&);
    } cases[] = {
        // Opened as a file, a pipe that nobody writes would hold the start for good.
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [](const std::filesystem::file_status& s) { return std::filesystem::is_fifo(s); }},
        {"folder", [&] { std::filesystem::create_directories(file); },
         [](const std::filesystem::file_status& s) { return std::filesystem::is_directory(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(std::filesystem::path(file).parent_path());
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        c.make();
        box.clear();
        startUntilOneBox();
        answerAndEnd();
        // Kept aside as it was; the settings saved at the end in a file of their own.
        EXPECT_TRUE(c.kind(std::filesystem::symlink_status(file + ".bad")));
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_NE(test::TempHome::readFile(file).find("\"Volume\"=dword:00001388"),
                  std::string::npos);
    }
}
