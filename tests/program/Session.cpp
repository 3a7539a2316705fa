// The program's session under Xvfb (see Session.h).
#include "Session.h"

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace program_test {

namespace {

// Drives one run of the program on a private X display and reads back what it shows and records. A
// Session makes its home, FIFO and file paths on construction; start() then brings up the display
// once and launches the program with the collected environment. Windows, keys and clipboard go
// through short-lived xdotool and xclip processes, while pictures are read straight from the
// server's screen file. These steps are polled through waitFor, since the program reacts in its
// own time. The exit status is recorded by waitForExit, so that call comes before exitedNormally()
// and exitCode().
const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

// ok stays false unless the tool ended normally with code 0, so a timeout needs no marking of its
// own.
struct Output {
    bool ok = false;
    std::string out, err;
};

// Keeps the two streams apart, because decode() judges a recording by the error stream too, while
// run() passes on the standard output alone.
Output capture(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    Output o;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits once more after the kill, so that the QProcess is not destroyed with its child
        // still running.
        p.waitForFinished();
        return o;
    }
    o.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    o.out = p.readAllStandardOutput().trimmed().toStdString();
    o.err = p.readAllStandardError().trimmed().toStdString();
    return o;
}

// Reads a count printed by ffprobe: "250" gives 250, while "N/A", an empty answer or a failed run
// gives `otherwise`. The first character decides, so a negative number is refused as well.
int number(const std::optional<std::string>& text, int otherwise) {
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>(text->front())))
        return otherwise;
    return std::atoi(text->c_str());
}

// XWD header fields are big-endian whatever the machine: bytes 00 00 04 00 give 1024. Each byte is
// widened to uint32_t before its shift, as a promoted int would overflow for a first byte of 0x80
// or more.
uint32_t bigEndian(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

std::optional<std::string> run(const QString& program, const QStringList& args, int timeoutMs) {
    Output o = capture(program, args, timeoutMs);
    if (!o.ok)
        return std::nullopt;
    return o.out;
}

// The condition is tested before the clock, so it gets at least one try even with ms at 0. A slow
// condition is not interrupted: a tool run inside it can carry the wait past ms by its own
// timeout.
bool waitFor(const std::function<bool()>& until, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (until())
            return true;
        if (Clock::now() >= end)
            return false;
        QThread::msleep(20);
    }
}

Decoded decode(const std::string& file) {
    Decoded d;
    const QString f = QString::fromStdString(file);
    const Output o =
        capture("ffmpeg", {"-nostdin", "-v", "error", "-i", f, "-f", "null", "-"}, 60000);
    // ffmpeg can exit with 0 after reporting damaged data, so a clean read also needs an empty
    // error stream.
    d.read = o.ok && o.err.empty();
    d.errors = o.err;
    // Asks ffprobe for one value of one stream, printed bare without key or section name. With
    // `count`, ffprobe goes through the whole stream to count; with nullptr it reports what it
    // knows without counting.
    const auto field = [&](const char* stream, const char* count, const char* key) {
        QStringList args = {"-v", "error", "-select_streams", stream};
        if (count)
            args << count;
        args << "-show_entries" << QString("stream=") + key << "-of"
             << "default=nw=1:nk=1" << f;
        return run("ffprobe", args);
    };
    d.videoFrames = number(field("v:0", "-count_frames", "nb_read_frames"), 0);
    d.audioPackets = number(field("a:0", "-count_packets", "nb_read_packets"), 0);
    // -1 keeps "the headers give no count" apart from a count of 0.
    d.headerFrames = number(field("v:0", nullptr, "nb_frames"), -1);
    d.videoCodec = field("v:0", nullptr, "codec_name").value_or("");
    const std::optional<std::string> packets =
        run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size",
                        "-of", "csv=p=0", f});
    std::istringstream lines(packets.value_or(""));
    // Each line is "pos,size": "48,1000" gives an end of 1048. A packet whose position is unknown
    // prints no number there, fails the scan and is left out.
    for (std::string l; std::getline(lines, l);) {
        long long pos = 0, size = 0;
        if (std::sscanf(l.c_str(), "%lld,%lld", &pos, &size) == 2)
            d.videoEnds.push_back(pos + size);
    }
    return d;
}

// A packet ending exactly at `bytes` counts as whole: with ends 500, 1048 and 1600,
// framesWithin(1048) is 2.
int Decoded::framesWithin(int64_t bytes) const {
    int n = 0;
    for (int64_t end : videoEnds)
        n += end <= bytes;
    return n;
}

// Takes the largest end, so the result does not depend on the order in which the packets were
// listed.
int64_t Decoded::videoEnd() const {
    int64_t last = 0;
    for (int64_t end : videoEnds)
        last = std::max(last, end);
    return last;
}

bool Session::displayAvailable(std::string* why) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        *why = "Xvfb is not installed (scripts/bootstrap installs it)";
        return false;
    }
    return true;
}

Session::Session() : home_(std::make_unique<test::TempHome>()) {
    std::filesystem::create_directories(videos());
    fifo_ = home_->root() + "/devices";
    errorsFile_ = home_->root() + "/program.log";
    screenFile_ = home_->root() + "/Xvfb_screen0";
    // If either call fails, fifoFd_ stays -1, and start() and command() then return false.
    // O_NONBLOCK makes a write to a full FIFO fail at once, and O_CLOEXEC keeps this descriptor
    // out of the programs launched.
    if (::mkfifo(fifo_.c_str(), 0600) == 0)
        // Read and write, so that a line written while the program has not opened it yet
        // waits in the FIFO instead of blocking the test.
        fifoFd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// The program goes before the display it is a client of. The server is first asked to end, which
// lets it remove its socket and lock file, and is killed only after 5 s. home_ is declared first
// and so is destroyed last, after both processes.
Session::~Session() {
    if (running()) {
        signal(SIGKILL);
        program_->waitForFinished(10000);
    }
    if (display_.state() != QProcess::NotRunning) {
        display_.terminate();
        if (!display_.waitForFinished(5000)) {
            display_.kill();
            display_.waitForFinished();
        }
    }
    if (fifoFd_ >= 0)
        ::close(fifoFd_);
}

std::string Session::clip(int n, const char* ext) const {
    return videos() + "/Video_" + std::to_string(n) + ext;
}

// Writes the file as registry text with CRLF line ends. `more` lands under the same key, so it
// must consist of whole lines, each with its own "\r\n".
void Session::writeSettings(const std::string& video, const std::string& audio, int format,
                            const std::string& more) {
    char code[16];
    // A dword is written as eight hex digits: format 3 becomes "dword:00000003".
    std::snprintf(code, sizeof code, "%08x", format);
    test::TempHome::writeFile(
        home_->registryFile(),
        std::string("REGEDIT4\r\n\r\n") + kKey + "\r\n\"Source video\"=\"" + video +
            "\"\r\n\"Source Audio\"=\"" + audio +
            "\"\r\n"
            // The camera's pilot window would open with the source and take the keys.
            "\"Show Video Pilot DV\"=dword:00000000\r\n\"Capture Format\"=dword:" +
            code + "\r\n\"Video Directory\"=\"" + videos() +
            "\"\r\n\"Video Date\"=dword:00000000\r\n" + more);
}

std::string Session::settings() const {
    return test::TempHome::readFile(home_->registryFile());
}

// displayName_ is set once a display has answered, so a later start() skips the loop and uses the
// same one. For process 5000 the first attempt is 400 + 35000 % 30000 = 5400, the second 5531.
bool Session::startDisplay() {
    // A number of its own for each test process: servers that look for a free number at the
    // same moment (-displayfd) remove each other's sockets. A number already taken is
    // refused by the server's lock file, and the next one is tried.
    for (int attempt = 0; attempt < 5 && displayName_.empty(); ++attempt)
        launchDisplay(400 + (int(::getpid()) * 7 + attempt * 131) % 30000);
    return !displayName_.empty();
}

void Session::launchDisplay(int number) {
    // An earlier attempt may have left a server that never answered, and a QProcess cannot be
    // started again while its process runs.
    if (display_.state() != QProcess::NotRunning) {
        display_.kill();
        display_.waitForFinished();
    }
    const std::string name = ":" + std::to_string(number);
    display_.setStandardOutputFile(QProcess::nullDevice());
    display_.setStandardErrorFile(QProcess::nullDevice());
    // -noreset: a server that resets when its last client leaves refuses connections
    // meanwhile, and the tools come and go between runs of the program.
    display_.start("Xvfb", {QString::fromStdString(name), "-noreset", "-screen", "0", "1024x768x24",
                            "-fbdir", QString::fromStdString(home_->root()), "-nolisten", "tcp"});
    if (!display_.waitForStarted(10000))
        return;
    // The tools (xdotool, xclip) find the display through the environment.
    setenv("DISPLAY", name.c_str(), 1);
    // A started process does not yet accept clients; an answered xdotool request shows that the
    // server does.
    const bool answers = waitFor(
        [&] {
            return display_.state() != QProcess::Running ||
                   run("xdotool", {"getdisplaygeometry"}, 5000).has_value();
        },
        10000);
    // The pointer, which the server draws into the screen's pixels and takes out around
    // each drawing beneath it, goes to the corner, away from the pictures compared.
    if (answers && display_.state() == QProcess::Running &&
        run("xdotool", {"mousemove", "1023", "767"}, 5000))
        displayName_ = name;
}

// Kept in order and inserted after the session's own variables: the last value given for a name
// wins, and it may replace one of those.
void Session::setEnvironment(const std::string& name, const std::string& value) {
    environment_.emplace_back(name, value);
}

bool Session::start(std::optional<uint64_t> fileSizeLimit) {
    // The display comes first, as its name goes into the program's environment below. A second
    // start is refused while the program runs.
    if (!startDisplay() || fifoFd_ < 0 || running())
        return false;
    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(displayName_));
    env.insert("STROVIA_VIRTUAL_DEVICES", "1");
    env.insert("STROVIA_VIRTUAL_CONTROL", QString::fromStdString(fifo_));
    for (const auto& [name, value] : environment_)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    // A sanitizer build of the program meets the X display's keyboard library, whose
    // strndup calls the strict string checks misread (see asan.supp).
    QString asan = env.value("ASAN_OPTIONS");
    // ASAN_OPTIONS is a colon-separated list, so options already set are kept and the suppressions
    // file is added behind them.
    if (!asan.isEmpty())
        asan += ':';
    env.insert("ASAN_OPTIONS",
               asan + "suppressions=" STROVIA_SOURCE_DIR "/tests/program/asan.supp");
    program_->setProcessEnvironment(env);
    // Both streams share one file, and appending keeps them from overwriting each other. The
    // messages of earlier runs in this session stay in it too.
    program_->setStandardOutputFile(QString::fromStdString(errorsFile_), QIODevice::Append);
    program_->setStandardErrorFile(QString::fromStdString(errorsFile_), QIODevice::Append);
    // The modifier runs in the child before the program is executed, so the test process keeps its
    // own limit. The limit holds for each regular file the program writes, its log included.
    if (fileSizeLimit) {
        const rlim_t limit = *fileSizeLimit;
        program_->setChildProcessModifier([limit] {
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
    }
    program_->start(STROVIA_EXECUTABLE, {});
    // Drops the result of an earlier run: until waitForExit() records a new one, exitedNormally()
    // is false.
    exitStatus_ = QProcess::CrashExit;
    exitCode_ = -1;
    return program_->waitForStarted(10000);
}

// -1 before the first start, and 0 when QProcess has no running process.
pid_t Session::pid() const {
    return program_ ? static_cast<pid_t>(program_->processId()) : -1;
}

// A process still starting counts as running.
bool Session::running() const {
    return program_ && program_->state() != QProcess::NotRunning;
}

std::string Session::mainWindow() const {
    if (!running())
        return {};
    // --all demands that process and title both match, where xdotool would otherwise accept
    // either. The title must begin with "Strovia" and a space, which leaves out dialogs titled
    // otherwise.
    const std::optional<std::string> ids = run("xdotool",
                                               {"search", "--all", "--onlyvisible", "--pid",
                                                QString::number(pid()), "--name", "^Strovia "},
                                               10000);
    if (!ids || ids->empty())
        return {};
    // xdotool prints one window id per line; the first is taken. With a single line, find() gives
    // npos and substr() keeps it whole.
    return ids->substr(0, ids->find('\n'));
}

std::string Session::waitForWindow(const std::string& title, int ms) const {
    std::string window;
    waitFor(
        [&] {
            // Each try overwrites `window`, so after a timeout it holds the last, empty answer.
            window = findWindow(title);
            return !window.empty() || !running();
        },
        ms);
    return window;
}

std::string Session::findWindow(const std::string& title) const {
    if (!running())
        return {};
    // The title is placed in a regular expression: "Erreur" is searched as "^Erreur$", and the
    // anchors keep out longer titles that contain it.
    const std::optional<std::string> ids =
        run("xdotool",
            {"search", "--all", "--onlyvisible", "--pid", QString::number(pid()), "--name",
             QString::fromStdString("^" + title + "$")},
            10000);
    if (!ids || ids->empty())
        return {};
    return ids->substr(0, ids->find('\n'));
}

std::optional<uint64_t> Session::videoChecksum() const {
    // The video panel (384x288 at 10,40 in the main window): the whole picture, so that a
    // slow preview whose motion is a thin moving line still shows it.
    return checksum(mainWindow(), 10, 40, 384, 288);
}

// Finds the window's place on the screen, then hashes that rectangle from the server's screen
// file. The pixels are those of the screen, so anything lying over the window is included. nullopt
// means it could not be read, which callers must not take for a change.
std::optional<uint64_t> Session::checksum(const std::string& window, int atX, int atY, int width,
                                          int height) const {
    if (window.empty())
        return std::nullopt;
    const std::optional<std::string> geometry =
        run("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(window)}, 10000);
    if (!geometry)
        return std::nullopt;
    int x = 0, y = 0;
    std::istringstream lines(*geometry);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("X=", 0) == 0)
            x = std::atoi(l.c_str() + 2);
        else if (l.rfind("Y=", 0) == 0)
            y = std::atoi(l.c_str() + 2);
    }
    // The screen as an XWD image: a header of big-endian 32-bit fields, a colour map,
    // then the rows.
    std::ifstream in(screenFile_, std::ios::binary);
    std::array<unsigned char, 100> h{};
    if (!in.read(reinterpret_cast<char*>(h.data()), h.size()))
        return std::nullopt;
    const uint32_t headerSize = bigEndian(&h[0]), screenWidth = bigEndian(&h[16]),
                   screenHeight = bigEndian(&h[20]), bitsPerPixel = bigEndian(&h[44]),
                   bytesPerLine = bigEndian(&h[48]), colours = bigEndian(&h[76]);
    if (bitsPerPixel != 32)
        return std::nullopt;
    // From window to screen coordinates: a window at X=100, Y=50 with the video panel's 10, 40,
    // 384, 288 gives columns 110 to 493 and rows 90 to 377, right and bottom being exclusive.
    const int left = x + atX, right = left + width, top = y + atY, bottom = top + height;
    // The negative cases are tested first, as the unsigned casts after them would turn a negative
    // number into a huge one.
    if (left < 0 || top < 0 || uint32_t(right) > screenWidth || uint32_t(bottom) > screenHeight)
        return std::nullopt;
    uint64_t sum = 1469598103934665603ull;
    std::vector<char> row(size_t(right - left) * 4);
    // Every second row is hashed, 144 of the video panel's 288, so a change confined to the rows
    // between does not alter the sum.
    for (int r = top; r < bottom; r += 2) {
        // The pixels follow the header and the colour map of 12 bytes an entry. Rows are
        // bytesPerLine apart, which may exceed the visible width, and a pixel takes 4 bytes.
        in.seekg(std::streamoff(headerSize) + std::streamoff(colours) * 12 +
                 std::streamoff(r) * bytesPerLine + std::streamoff(left) * 4);
        if (!in.read(row.data(), std::streamsize(row.size())))
            return std::nullopt;
        // Multiplying after each XOR makes the order of the bytes count, not just their values.
        // The unsigned product wraps, and the cast keeps a negative char from setting the upper
        // bits.
        for (char c : row)
            sum = (sum ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return sum;
}

// The first readable picture is the reference for all later ones, so slow changes add up. Failed
// readings are passed over, and at least two readable ones are needed for true.
bool Session::videoMoves(int ms) {
    std::optional<uint64_t> first;
    return waitFor(
        [&] {
            const std::optional<uint64_t> now = videoChecksum();
            if (!now)
                return false;
            if (!first)
                first = now;
            return *now != *first;
        },
        ms);
}

bool Session::waitForPreview(int ms) {
    // Each of the two waits gets the full ms, so the default of 20 s can take 40 s. running() is
    // asked again because the first wait also stops when the program is not running.
    return waitFor([&] { return !running() || !mainWindow().empty(); }, ms) && running() &&
           videoMoves(ms);
}

bool Session::keyTo(const std::string& window, const std::string& keys) {
    if (window.empty())
        return false;
    // One xdotool call does both: --sync waits for the focus to arrive before the keys are sent to
    // the focused window. True means that xdotool succeeded, not that the program has acted on the
    // keys.
    return run("xdotool",
               {"windowfocus", "--sync", QString::fromStdString(window), "key",
                QString::fromStdString(keys)},
               10000)
        .has_value();
}

bool Session::key(const std::string& keys) {
    return keyTo(mainWindow(), keys);
}

std::optional<std::string> Session::copyText(const std::string& window) {
    if (!keyTo(window, "ctrl+c"))
        return std::nullopt;
    std::optional<std::string> text;
    // The program handles the key press in its own time, so the clipboard is polled until it gives
    // some text. After 5 s the last answer is returned, which can be empty or nullopt.
    waitFor(
        [&] {
            text = run("xclip", {"-o", "-selection", "clipboard"}, 5000);
            return text && !text->empty();
        },
        5000);
    return text;
}

bool Session::command(const std::string& line) {
    const std::string l = line + "\n";
    // A partial or refused write counts as failure. True means the line is in the FIFO, not that
    // the program has read it.
    return fifoFd_ >= 0 && ::write(fifoFd_, l.data(), l.size()) == ssize_t(l.size());
}

void Session::signal(int sig) {
    // The guard matters: without a running process pid() is 0 or -1, and kill() would then signal
    // the test's whole process group or every process it may reach.
    if (running())
        ::kill(pid(), sig);
}

bool Session::waitForExit(int ms) {
    if (!program_)
        return false;
    // waitForFinished() returns false for a process that has already ended, so the state is looked
    // at first.
    if (program_->state() != QProcess::NotRunning && !program_->waitForFinished(ms))
        return false;
    exitStatus_ = program_->exitStatus();
    exitCode_ = program_->exitCode();
    return true;
}

// Queries the window and the screen afresh, so it shows the moment of the call, not that of the
// failed check.
std::string Session::describe() const {
    const std::string w = mainWindow();
    const std::optional<uint64_t> video = videoChecksum();
    const bool display = display_.state() == QProcess::Running;
    return std::string(running() ? "running" : "ended") + ", display " + displayName_ +
           (display ? " running" : " ended with " + std::to_string(display_.exitCode())) +
           ", main window " + (w.empty() ? "not shown" : w) + ", video area " +
           (video ? std::to_string(*video) : "unreadable") + "; error stream: " + errors();
}

std::string Session::errors() const {
    std::error_code ec;
    // The error_code form does not throw, and the file does not exist before the first start.
    if (!std::filesystem::exists(errorsFile_, ec))
        return {};
    return test::TempHome::readFile(errorsFile_);
}

} // namespace program_test
