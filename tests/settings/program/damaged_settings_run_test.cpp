// The built program started on a damaged settings file, as a user's session starts it (a
// display, here Xvfb): it starts with the defaults where the file could not be read, keeps
// the damaged file aside, says so in one box, and saves a sound file at the end.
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

namespace {

std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return p.readAllStandardOutput().toStdString();
}

// The windows whose title matches the pattern on the display, by their X identifiers.
std::vector<std::string> windowsNamed(const QString& display, const std::string& pattern) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xdotool", {"search", "--onlyvisible", "--name", QString::fromStdString(pattern)});
    std::vector<std::string> ids;
    if (!p.waitForFinished(10000))
        return ids;
    for (const QString& l : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n'))
        if (!l.trimmed().isEmpty())
            ids.push_back(l.trimmed().toStdString());
    return ids;
}

bool catchesSigterm(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1));
    return false;
}

// An X server of its own for the test, on a display nobody uses.
class Xvfb {
public:
    Xvfb() {
        for (int n = 200 + getpid() % 500; n < 1000 && display_.isEmpty(); n += 7) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            server_.start("Xvfb", {":" + QString::number(n), "-nolisten", "tcp", "-screen", "0",
                                   "1280x1024x24"});
            if (!server_.waitForStarted(5000))
                return;
            for (int i = 0; i < 100 && server_.state() != QProcess::NotRunning; ++i) {
                if (std::filesystem::exists(socket)) {
                    display_ = ":" + QString::number(n);
                    break;
                }
                QThread::msleep(50);
            }
            if (display_.isEmpty()) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
    }
    ~Xvfb() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display());
    env.insert("HOME", QString::fromStdString(home.home()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.config()));
    env.insert("STROVIA_VIRTUAL_DEVICES", "1");
    // The display's keyboard library reads strings past their length with strndup, which
    // strict string checks take for an overflow.
    if (env.contains("ASAN_OPTIONS"))
        env.insert(
            "ASAN_OPTIONS",
            env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
    p.setProcessEnvironment(env);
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
    QProcess key;
    QProcessEnvironment keyEnv = QProcessEnvironment::systemEnvironment();
    keyEnv.insert("DISPLAY", x.display());
    key.setProcessEnvironment(keyEnv);
    key.start("xdotool", {"windowfocus", "--sync", QString::fromStdString(boxes[0]), "key",
                          "--clearmodifiers", "Return"});
    key.waitForFinished(10000);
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
