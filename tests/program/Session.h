// The built program as a user's session runs it: a display of its own (Xvfb, its screen
// readable as a file), a temporary home holding the settings file, the virtual devices
// with their command FIFO, and the keyboard and clipboard through xdotool and xclip. What it
// records is read back by ffprobe and ffmpeg.
//
// Threads: the test's own thread only.
#pragma once

#include "support/TempHome.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace program_test {

using Clock = std::chrono::steady_clock;

// A tool's standard output, trimmed; nullopt when it cannot run or fails.
std::optional<std::string> run(const QString& program, const QStringList& args,
                               int timeoutMs = 60000);
// True when `until` holds within `ms`, tested every 20 ms.
bool waitFor(const std::function<bool()>& until, int ms);

// What ffmpeg and ffprobe make of a recording.
struct Decoded {
    bool read = false;  // ffmpeg decoded it to its end without one error
    std::string errors; // what ffmpeg said
    int videoFrames = 0;
    int audioPackets = 0;
    int headerFrames = -1; // the video frame count the file's headers give, -1 for none
    std::string videoCodec;
    std::vector<int64_t> videoEnds; // where each video packet the reader found ends
    // The video frames held whole in the first `bytes` of the file.
    int framesWithin(int64_t bytes) const;
    int64_t videoEnd() const; // the end of the last video packet, 0 for none
};
Decoded decode(const std::string& file);

class Session {
public:
    // False (with the reason) when the machine cannot give a display.
    static bool displayAvailable(std::string* why);

    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const test::TempHome& home() const { return *home_; }
    std::string videos() const { return home_->home() + "/Clips"; }
    std::string clip(int n, const char* ext) const;

    // The settings file of a first run: the given sources and capture format, recordings
    // named Video_N without the date under videos(), and any further lines.
    void writeSettings(const std::string& video, const std::string& audio, int format,
                       const std::string& more = "");
    std::string settings() const;

    // A variable of the program's environment from the next start on (the virtual
    // camcorder's tape, STROVIA_VIRTUAL_DV_TAPE).
    void setEnvironment(const std::string& name, const std::string& value);
    // Starts the program (once the display runs), with a file-size limit when given.
    bool start(std::optional<uint64_t> fileSizeLimit = std::nullopt);
    // The main window shown and its video painting: the picture changes on screen.
    bool waitForPreview(int ms = 20000);
    // Whether the video area's picture changes within `ms`.
    bool videoMoves(int ms = 10000);
    // A checksum of a window's pixels on screen, in the rectangle at (x, y) of that size.
    std::optional<uint64_t> checksum(const std::string& window, int x, int y, int width,
                                     int height) const;
    // Keys to the main window (xdotool's names: "space", "F5", "ctrl+s").
    bool key(const std::string& keys);
    // A visible window of the program with that exact title; empty when none.
    std::string findWindow(const std::string& title) const;
    // The same, once it comes within ms; empty when it does not, or the program ends first.
    std::string waitForWindow(const std::string& title, int ms) const;
    // Focuses that window and copies its text (a message box copies title and text).
    std::optional<std::string> copyText(const std::string& window);
    bool keyTo(const std::string& window, const std::string& keys);
    // A line to the virtual devices' command FIFO ("unplug dv").
    bool command(const std::string& line);

    void signal(int sig);
    // Waits for the end; false when it goes on past `ms`.
    bool waitForExit(int ms);
    bool running() const;
    bool exitedNormally() const { return exitStatus_ == QProcess::NormalExit; }
    int exitCode() const { return exitCode_; }
    std::string errors() const; // what the program said on its error stream
    // Where the program stands, for a failure's message: running, its window, its video.
    std::string describe() const;
    pid_t pid() const;

private:
    bool startDisplay();
    void launchDisplay(int number);
    std::string mainWindow() const;
    // A checksum of the video area's pixels on screen.
    std::optional<uint64_t> videoChecksum() const;

    std::unique_ptr<test::TempHome> home_;
    QProcess display_;
    std::string displayName_, screenFile_, fifo_, errorsFile_;
    std::vector<std::pair<std::string, std::string>> environment_;
    int fifoFd_ = -1;
    std::unique_ptr<QProcess> program_;
    QProcess::ExitStatus exitStatus_ = QProcess::CrashExit;
    int exitCode_ = -1;
};

} // namespace program_test
