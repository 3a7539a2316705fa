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
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace damage;

namespace {

const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

} // namespace

TEST(DamagedSettingsRun, TheProgramStartsKeepsTheFileAsideAndSaysSoInOneBox) {
    if (run("sh", {"-c", "command -v Xvfb xdotool"}).empty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    Xvfb x;
    ASSERT_FALSE(x.display().isEmpty());
    test::TempHome home;
    // Values of the wrong kind, a line of noise, and a number cut short at the end.
    const std::string damaged = "REGEDIT4\r\n\r\n" + kKey +
                                "\r\n\"Volume\"=\"fort\"\r\n"
                                "\"Video Racine\"=\"Vacances\"\r\n"
                                "\x01\x02\xff bruit\r\n"
                                "\"Border Size\"=dword:0000";
    test::TempHome::writeFile(home.registryFile(), damaged);

    QProcess p;
    p.setProcessEnvironment(programEnvironment(x.display(), home.home(), home.config()));
    p.start(STROVIA_EXECUTABLE, {});
    ASSERT_TRUE(p.waitForStarted(10000));

    // One box, while the program goes on starting behind it.
    std::vector<std::string> boxes;
    for (int i = 0; i < 400 && boxes.empty() && p.state() == QProcess::Running; ++i) {
        boxes = windowsNamed(x.display(), "^Avertissement$");
        if (boxes.empty())
            QThread::msleep(50);
    }
    ASSERT_EQ(boxes.size(), 1u) << p.readAllStandardError().toStdString();
    bool ready = false;
    for (int i = 0; i < 400 && !ready && p.state() == QProcess::Running; ++i) {
        ready = catchesSigterm(p.processId()) && !windowsNamed(x.display(), "^Strovia ").empty();
        if (!ready)
            QThread::msleep(50);
    }
    ASSERT_TRUE(ready);
    QThread::msleep(500);
    EXPECT_EQ(windowsNamed(x.display(), "^Avertissement$").size(), 1u);
    EXPECT_EQ(test::TempHome::readFile(home.registryFile() + ".bad"), damaged);

    // Answered, the box goes and no other follows; the program ends as a session ends it.
    pressKey(x.display(), boxes[0], "Return");
    for (int i = 0; i < 100 && !windowsNamed(x.display(), "^Avertissement$").empty(); ++i)
        QThread::msleep(50);
    QThread::msleep(500);
    EXPECT_TRUE(windowsNamed(x.display(), "^Avertissement$").empty());
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    // Saved at the end: the readable value kept, the others their defaults, the damaged
    // copy untouched.
    const std::string saved = test::TempHome::readFile(home.registryFile());
    for (const char* line : {"\"Video Racine\"=\"Vacances\"", "\"Volume\"=dword:00001388",
                             "\"Border Size\"=dword:00000002"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    EXPECT_EQ(saved.find("bruit"), std::string::npos);
    EXPECT_EQ(test::TempHome::readFile(home.registryFile() + ".bad"), damaged);
}
