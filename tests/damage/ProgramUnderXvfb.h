// The built program run as a user's session runs it, on a display of its own (Xvfb): its
// windows found by their titles with xdotool, its readiness for SIGTERM read from /proc.
#pragma once

#include <QProcess>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace damage {

inline std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return p.readAllStandardOutput().toStdString();
}

// The windows whose title matches the pattern on the display, by their X identifiers.
inline std::vector<std::string> windowsNamed(const QString& display, const std::string& pattern) {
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

inline bool catchesSigterm(qint64 pid) {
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

// The environment of a program run on the display with its own home: the virtual devices,
// and the settings in config.
inline QProcessEnvironment programEnvironment(const QString& display, const std::string& home,
                                              const std::string& config) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.insert("HOME", QString::fromStdString(home));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
    env.insert("STROVIA_VIRTUAL_DEVICES", "1");
    // The display's keyboard library reads strings past their length with strndup, which
    // strict string checks take for an overflow.
    if (env.contains("ASAN_OPTIONS"))
        env.insert(
            "ASAN_OPTIONS",
            env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
    return env;
}

// A key pressed in a window of the display.
inline void pressKey(const QString& display, const std::string& window, const char* key) {
    QProcess k;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    k.setProcessEnvironment(env);
    k.start("xdotool", {"windowfocus", "--sync", QString::fromStdString(window), "key",
                        "--clearmodifiers", key});
    k.waitForFinished(10000);
}

} // namespace damage
