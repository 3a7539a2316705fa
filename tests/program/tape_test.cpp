// A tape played by the virtual camcorder in the built program under Xvfb, as a user plays
// one: recorded, split with F7 and stopped, the second file goes on where the first ended;
// driven from the deck's camera window (pause, play, fast forward), the time code it shows
// and the picture follow the transport, and what is recorded meanwhile is the tape as the
// transport moved it. Every file is read back by ffmpeg, each frame's time code by ffprobe.
#include "Session.h"
#include "support/DVTape.h"

#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace program_test;

namespace {

const char* const kDVVideo = "DV Source - Video";
const char* const kDVAudio = "DV Source - Audio";
constexpr int kDV2Natif = 2;
constexpr size_t kFrameSize = 144000; // a PAL DV frame

// A PAL tape of that many seconds written by FFmpeg, starting at 01:00:00:00.
bool makeTape(const std::string& path, int seconds) {
    return run("ffmpeg", support::ffmpegArguments({seconds, true, "01:00:00:00"}, path))
        .has_value();
}

// A recording's DV frames as FFmpeg reads them out of the file, untouched.
std::vector<std::string> framesOf(const std::string& file) {
    const std::string raw = file + ".raw.dv";
    std::vector<std::string> frames;
    if (!run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", QString::fromStdString(file), "-map",
                        "0:v", "-c", "copy", "-f", "rawvideo", QString::fromStdString(raw)}))
        return frames;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = 0; at + kFrameSize <= bytes.size(); at += kFrameSize)
        frames.push_back(bytes.substr(at, kFrameSize));
    std::filesystem::remove(raw);
    return frames;
}

// The time code of one DV frame as ffprobe reads it, in frames from 00:00:00:00; -1 when
// it reads none.
int timecode(const std::string& frame, const std::string& scratch) {
    std::ofstream(scratch, std::ios::binary) << frame;
    const std::optional<std::string> tc =
        run("ffprobe", {"-v", "error", "-show_entries", "format_tags=timecode", "-of",
                        "default=nw=1:nk=1", QString::fromStdString(scratch)});
    int h = 0, m = 0, s = 0, f = 0;
    if (!tc || std::sscanf(tc->c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f) != 4)
        return -1;
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

class TapeRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Session::displayAvailable(&why))
            GTEST_SKIP() << why;
        tape = s.home().home() + "/bande.dv";
        scratch = s.home().home() + "/image.dv";
        ASSERT_TRUE(makeTape(tape, 30)) << "ffmpeg makes no tape";
        s.setEnvironment("STROVIA_VIRTUAL_DV_TAPE", tape);
    }
    void TearDown() override {
        if (!s.running())
            return;
        s.signal(SIGTERM);
        EXPECT_TRUE(s.waitForExit(60000));
        EXPECT_EQ(s.exitCode(), 0) << s.errors();
    }

    bool startOnTheDeck(const std::string& more = "") {
        s.writeSettings(kDVVideo, kDVAudio, kDV2Natif, more);
        return s.start() && s.waitForPreview();
    }
    // Waits until the file exists and then stops growing for half a second.
    static bool written(const std::string& file, int ms = 15000) {
        std::error_code ec;
        uintmax_t last = 0;
        Clock::time_point still = Clock::now();
        return waitFor(
            [&] {
                const uintmax_t size = std::filesystem::file_size(file, ec);
                if (ec || size != last) {
                    last = ec ? 0 : size;
                    still = Clock::now();
                    return false;
                }
                return size > 0 && Clock::now() - still > std::chrono::milliseconds(500);
            },
            ms);
    }
    static bool exists(const std::string& file) {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) > 0 && !ec;
    }
    // Records for that long from the main window's record key.
    bool record(int n, int ms) {
        if (!s.key("space") || !waitFor([&] { return exists(s.clip(n, ".avi")); }, 10000))
            return false;
        QThread::msleep(ms);
        return s.key("space") && written(s.clip(n, ".avi"));
    }
    // The time codes of a recording's frames at these places.
    std::vector<int> timecodes(const std::vector<std::string>& frames,
                               const std::vector<size_t>& at) {
        std::vector<int> out;
        for (size_t i : at)
            out.push_back(i < frames.size() ? timecode(frames[i], scratch) : -1);
        return out;
    }

    Session s;
    std::string tape, scratch;
};

} // namespace

TEST_F(TapeRun, SpaceF7SpaceGivesTwoFilesTheSecondGoingOnWhereTheFirstEnded) {
    ASSERT_TRUE(startOnTheDeck()) << s.describe();
    ASSERT_TRUE(s.key("space"));
    ASSERT_TRUE(waitFor([&] { return exists(s.clip(0, ".avi")); }, 10000)) << s.errors();
    QThread::msleep(1500);
    ASSERT_TRUE(s.key("F7"));
    ASSERT_TRUE(waitFor([&] { return exists(s.clip(1, ".avi")); }, 10000)) << s.errors();
    QThread::msleep(1500);
    ASSERT_TRUE(s.key("space"));
    ASSERT_TRUE(written(s.clip(1, ".avi")));

    const std::vector<std::string> first = framesOf(s.clip(0, ".avi"));
    const std::vector<std::string> second = framesOf(s.clip(1, ".avi"));
    ASSERT_GE(first.size(), 10u);
    ASSERT_GE(second.size(), 10u);
    EXPECT_TRUE(first.front() != second.front()) << "the second file repeats the first";
    const std::vector<int> a = timecodes(first, {0, first.size() - 1});
    const std::vector<int> b = timecodes(second, {0, second.size() - 1});
    ASSERT_GE(a[0], 90000) << "the tape's time code, from 01:00:00:00";
    // Each file is a stretch of the tape, frame after frame...
    EXPECT_EQ(a[1] - a[0], int(first.size()) - 1);
    EXPECT_EQ(b[1] - b[0], int(second.size()) - 1);
    // ...and the second starts where the first ended.
    EXPECT_GE(b[0] - a[1], 1);
    EXPECT_LE(b[0] - a[1], 4) << "frames of the tape lost at the split";
    std::printf("the built program: %zu + %zu frames, time codes %d-%d then %d-%d\n", first.size(),
                second.size(), a[0], a[1], b[0], b[1]);
}

TEST_F(TapeRun, TheDecksCameraWindowDrivesTheTapeItsTimeCodeAndTheRecording) {
    // The deck's window opens with its source, as the user left it.
    ASSERT_TRUE(startOnTheDeck("\"Show Video Pilot DV\"=dword:00000001\r\n")) << s.describe();
    std::string camera;
    ASSERT_TRUE(waitFor([&] { return !(camera = s.findWindow("DV Source")).empty(); }, 10000))
        << s.describe();
    // The time code panel: 139 x 27 at (218, 5) in the window.
    const auto panel = [&] { return s.checksum(camera, 218, 5, 139, 27); };
    const auto panelMoves = [&](int ms) {
        const std::optional<uint64_t> before = panel();
        return before && waitFor([&] { return panel() != before; }, ms);
    };
    EXPECT_TRUE(panelMoves(3000)) << "the tape plays at once";

    // Pause (Delete in the camera window): the time code and the picture stand still.
    ASSERT_TRUE(s.keyTo(camera, "Delete"));
    QThread::msleep(500);
    EXPECT_FALSE(panelMoves(1500));
    EXPECT_FALSE(s.videoMoves(1500));
    ASSERT_TRUE(record(0, 1000));

    // Play (Insert), then fast forward (Up, the fastest play from playing).
    ASSERT_TRUE(s.keyTo(camera, "Insert"));
    EXPECT_TRUE(panelMoves(3000));
    EXPECT_TRUE(s.videoMoves(3000));
    ASSERT_TRUE(s.keyTo(camera, "Up"));
    QThread::msleep(300);
    ASSERT_TRUE(record(1, 1000));

    const std::vector<std::string> paused = framesOf(s.clip(0, ".avi"));
    const std::vector<std::string> fast = framesOf(s.clip(1, ".avi"));
    ASSERT_GE(paused.size(), 10u);
    ASSERT_GE(fast.size(), 10u);
    for (size_t i = 1; i < paused.size(); ++i)
        ASSERT_TRUE(paused[i] == paused[0]) << "paused, frame " << i << " is the held picture";
    const std::vector<int> tc = timecodes(fast, {0, 1, 2, fast.size() - 1});
    ASSERT_GE(tc[0], 90000) << "the tape's time code, from 01:00:00:00";
    EXPECT_EQ(tc[1] - tc[0], 2) << "twice the speed of play";
    EXPECT_EQ(tc[2] - tc[1], 2);
    EXPECT_EQ(tc[3] - tc[0], 2 * (int(fast.size()) - 1));
    std::printf("the built program: paused, %zu frames of one picture; fast forward, %zu frames "
                "from time code %d to %d\n",
                paused.size(), fast.size(), tc[0], tc[3]);
}
