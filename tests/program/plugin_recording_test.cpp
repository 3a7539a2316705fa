// The sample plug-in's own recording in the built program under Xvfb, on the virtual MPEG
// card: killed in the middle of a capture, its program stream holds every picture and
// second of sound but the last second's; a file-size limit stops it with the disk-full
// message; a file it cannot open fails the start.
#include "Session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using namespace program_test;

namespace {

const char* const kMpegVideo = "MPEG virtuel - Video";
const char* const kMpegAudio = "MPEG virtuel - Audio";
constexpr int kNativeMpeg = 3;
constexpr double kRate = 25;
// The card's sound, as MPEG audio: 1152 samples a frame at 48 kHz.
constexpr double kSoundFrameSeconds = 1152.0 / 48000.0;

off_t sizeOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PluginRecording : public ::testing::Test {
protected:
    // SIGTERM, and the program's ordinary end.
    static void endNormally(Session& s) {
        s.signal(SIGTERM);
        ASSERT_TRUE(s.waitForExit(60000));
        EXPECT_TRUE(s.exitedNormally()) << s.errors();
        EXPECT_EQ(s.exitCode(), 0) << s.errors();
    }

    void SetUp() override {
        std::string why;
        if (!Session::displayAvailable(&why))
            GTEST_SKIP() << why;
    }

    // The program on the card's picture and sound in native MPEG, with the plug-in folder
    // where the build puts the sample plug-in; its preview running.
    bool startPreview(Session& s, std::optional<uint64_t> limit = std::nullopt,
                      const std::string& more = "") {
        const std::string plugins =
            std::filesystem::path(STROVIA_EXECUTABLE).parent_path().string() + "/";
        s.writeSettings(kMpegVideo, kMpegAudio, kNativeMpeg,
                        "\"Plugins Dir\"=\"" + plugins + "\"\r\n" + more);
        if (!s.start(limit)) {
            ADD_FAILURE() << "the program does not start";
            return false;
        }
        if (!s.waitForPreview()) {
            ADD_FAILURE() << "no preview: " << s.describe();
            return false;
        }
        return true;
    }
};

TEST_F(PluginRecording, AKillEightSecondsInLosesAtMostTheLastSecond) {
    Session s;
    ASSERT_TRUE(startPreview(s));
    const std::string file = s.clip(0, ".mpg");
    ASSERT_TRUE(s.key("space"));
    // The recording starts with its file.
    ASSERT_TRUE(waitFor([&] { return sizeOf(file) >= 0; }, 10000)) << s.errors();
    const Clock::time_point started = Clock::now();
    std::vector<std::pair<double, off_t>> growth;
    waitFor(
        [&] {
            growth.emplace_back(seconds(Clock::now() - started), sizeOf(file));
            return Clock::now() - started >= std::chrono::seconds(8);
        },
        9000);
    const double length = seconds(Clock::now() - started);
    s.signal(SIGKILL);
    ASSERT_TRUE(s.waitForExit(10000));

    const Decoded d = decode(file);
    const double video = d.videoFrames / kRate, sound = d.audioPackets * kSoundFrameSeconds;
    off_t atFive = 0;
    for (const auto& [when, bytes] : growth)
        if (when <= 5)
            atFive = bytes;
    std::printf("native MPEG killed %.2f s into the recording: %d pictures (%.2f s) and %.2f s "
                "of sound in the file, %lld bytes; %lld bytes on disk at 5 s\n",
                length, d.videoFrames, video, sound, static_cast<long long>(sizeOf(file)),
                static_cast<long long>(atFive));
    EXPECT_GT(atFive, 0) << "on disk from the first seconds on";
    // Read to its end; its last picture may be cut, a picture's packets spreading over
    // several packs of the stream.
    EXPECT_TRUE(run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(file), "-f",
                               "null", "-"}))
        << d.errors;
    EXPECT_EQ(d.videoCodec, "mpeg2video");
    EXPECT_GE(video, length - 1.0);
    EXPECT_GE(sound, length - 1.0);
}

TEST_F(PluginRecording, AFullDiskStopsTheRecordingWithTheDiskFullMessage) {
    Session s;
    ASSERT_TRUE(startPreview(s, 100u << 10));
    ASSERT_TRUE(s.key("space"));
    const std::string box = s.waitForWindow("Erreur", 30000);
    ASSERT_TRUE(s.running()) << s.errors();
    ASSERT_FALSE(box.empty());
    const std::optional<std::string> text = s.copyText(box);
    ASSERT_TRUE(text);
    EXPECT_TRUE(contains(*text, "Le disque est plein : l'enregistrement a été arrêté.")) << *text;
    ASSERT_TRUE(s.keyTo(box, "Return"));
    EXPECT_TRUE(waitFor([&] { return s.findWindow("Erreur").empty(); }, 5000));

    const Decoded d = decode(s.clip(0, ".mpg"));
    std::printf("native MPEG, files limited to 100 KiB: %d pictures in the file\n", d.videoFrames);
    EXPECT_GT(d.videoFrames, 0);
    EXPECT_TRUE(s.videoMoves()) << "the preview runs";
    endNormally(s);
}

} // namespace

TEST_F(PluginRecording, AFileThePluginCannotOpenFailsTheStart) {
    Session s;
    // A folder where the recording's file would go, which the start is not to ask about.
    const std::string file = s.clip(0, ".mpg");
    std::filesystem::create_directories(file);
    ASSERT_TRUE(startPreview(s, std::nullopt, "\"Confirmer Video\"=dword:00000000\r\n"));
    ASSERT_TRUE(s.key("space"));
    const std::string box = s.waitForWindow("Erreur", 15000);
    ASSERT_FALSE(box.empty()) << "reported as started";
    const std::optional<std::string> text = s.copyText(box);
    ASSERT_TRUE(text);
    EXPECT_TRUE(contains(*text, "La capture n'a pas pu démarrer : le fichier " + file +
                                    " n'a pas pu être ouvert en écriture"))
        << *text;
    ASSERT_TRUE(s.keyTo(box, "Return"));
    EXPECT_TRUE(waitFor([&] { return s.findWindow("Erreur").empty(); }, 5000));
    EXPECT_TRUE(s.videoMoves()) << "the preview runs";
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // Back in preview: the record key starts a capture again, and asks nothing first.
    EXPECT_TRUE(s.findWindow("Avertissement").empty());
    endNormally(s);
}
