// Faults that a recording meets in the user's session, run through the built program under
// Xvfb on the virtual devices: a kill 8.5 s into a recording in each format loses at most its
// last moment (the figures say how much of the recording each keeps) and nothing of the
// settings; SIGTERM and SIGHUP close the file and the program the ordinary way; an
// unplugged camcorder closes the file and gives way to the next source, and is offered
// again once plugged back; a split that meets an unplugged camcorder leaves no file without
// a picture; a tape with drop-outs leaves the terminal quiet; a file-size limit stops the
// recording with a French message and leaves the preview running.
#include "Session.h"
#include "support/DVTape.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace program_test;

namespace {

const char* const kDVVideo = "DV Source - Video";
const char* const kDVAudio = "DV Source - Audio";
const char* const kVideo = "Strovia Virtual Video - Video";
const char* const kVideoAudio = "Strovia Virtual Video - Audio";

// Every source records 25 frames a second.
constexpr double kRate = 25;

struct Format {
    const char* name;
    int code;
    const char* video;
    const char* audio;
    const char* ext;
    const char* codec;  // of the picture; of the sound in a sound-only file
    bool grabs = false; // image by image: a frame for each press of the grab key
    bool soundOnly = false;
    const char* more = "";     // further settings lines
    const char* tag = nullptr; // the picture's four-character code, where it tells the encoder
};

// The compressor of the MPEG-4 branch, chosen by name (the options panel takes Xvid
// when none is chosen).
const char* const kDivx = "\"Divx favori\"=\"DivX compatible MPEG-4 (libavcodec mpeg4)\"\r\n";
const char* const kXvid = "\"Divx favori\"=\"Xvid MPEG-4 Codec (libxvidcore)\"\r\n";

const Format kFormats[] = {
    {"DV1Natif", 1, kDVVideo, kDVAudio, ".avi", "dvvideo"},
    {"DV2Natif", 2, kDVVideo, kDVAudio, ".avi", "dvvideo"},
    {"AviNatif", 5, kVideo, kVideoAudio, ".avi", "rawvideo"},
    {"DV2Recomp", 6, kDVVideo, kDVAudio, ".avi", "dvvideo"},
    {"ImageParImage", 8, kDVVideo, kDVAudio, ".avi", "dvvideo", true},
    {"Divx", 9, kDVVideo, kDVAudio, ".avi", "mpeg4", false, false, kDivx, "FMP4"},
    {"Xvid", 9, kDVVideo, kDVAudio, ".avi", "mpeg4", false, false, kXvid, "XVID"},
    {"Wmv", 7, kDVVideo, kDVAudio, ".wmv", "wmv2"},
    {"Wav", 11, kDVVideo, kDVAudio, ".wav", "pcm_s16le", false, true},
    {"Mp3", 12, kDVVideo, kDVAudio, ".mp3", "mp3", false, true},
};

// Test names say the case; gtest would print the bytes otherwise.
void PrintTo(const Format& f, std::ostream* out) {
    *out << f.name;
}

const Format& format(const char* name) {
    for (const Format& f : kFormats)
        if (std::string(f.name) == name)
            return f;
    throw std::invalid_argument(name);
}

std::string captureFormatLine(int code) {
    char line[64];
    std::snprintf(line, sizeof line, "\"Capture Format\"=dword:%08x", code);
    return line;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of a settings file, without their line ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!l.empty())
            out.push_back(l);
    }
    return out;
}

off_t sizeOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Where the last packet of a stream ends, in seconds from the stream's first packet, as
// ffprobe reads the file; 0 when it reads none.
double streamSeconds(const std::string& file, const char* stream) {
    const std::optional<std::string> packets =
        run("ffprobe",
            {"-v", "error", "-select_streams", stream, "-show_entries",
             "packet=pts_time,duration_time", "-of", "csv=p=0", QString::fromStdString(file)});
    std::istringstream lines(packets.value_or(""));
    double first = -1, end = 0;
    for (std::string l; std::getline(lines, l);) {
        double pts = 0, duration = 0;
        const int n = std::sscanf(l.c_str(), "%lf,%lf", &pts, &duration);
        if (n < 1)
            continue;
        if (first < 0)
            first = pts;
        end = std::max(end, pts + (n == 2 ? duration : 0) - first);
    }
    return end;
}

// A field of a stream as ffprobe gives it: "codec_name", "codec_tag_string".
std::string streamField(const std::string& file, const char* stream, const char* field) {
    return run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                           QString("stream=") + field, "-of", "default=nw=1:nk=1",
                           QString::fromStdString(file)})
        .value_or("");
}

// The sizes a RIFF WAVE file gives and holds: the sound bytes its "data" chunk declares,
// those on disk behind the chunk's head, and its format's bytes per second.
struct WaveSizes {
    int64_t declared = -1, onDisk = -1;
    uint32_t bytesPerSecond = 0;
};

WaveSizes waveSizes(const std::string& file) {
    WaveSizes w;
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    const auto le32 = [&head](size_t at) {
        return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 |
               uint32_t(head[at + 3]) << 24;
    };
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return w;
    for (size_t at = 12; at + 8 <= head.size();) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(head.data() + at, "fmt ", 4) == 0 && at + 20 <= head.size()) {
            w.bytesPerSecond = le32(at + 16);
        } else if (std::memcmp(head.data() + at, "data", 4) == 0) {
            w.declared = size;
            w.onDisk = sizeOf(file) - off_t(at + 8);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

class ProgramFault : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Session::displayAvailable(&why))
            GTEST_SKIP() << why;
    }

    // Writes the settings of a first run on the format's sources, starts the program and
    // presses the record key once its preview runs; true when the file appears.
    bool startCapture(Session& s, const Format& f, std::optional<uint64_t> limit = std::nullopt) {
        s.writeSettings(f.video, f.audio, f.code, f.more);
        settingsBefore = s.settings();
        begun = Clock::now();
        if (!s.start(limit)) {
            ADD_FAILURE() << "the program does not start";
            return false;
        }
        if (!s.waitForPreview()) {
            ADD_FAILURE() << "no preview: " << s.describe();
            return false;
        }
        if (!s.key("space")) {
            ADD_FAILURE() << "no keyboard";
            return false;
        }
        // Image by image, the file begins with the first frame grabbed.
        const std::string file = s.clip(0, f.ext);
        if (!f.grabs && !waitFor([&] { return sizeOf(file) > 0; }, 10000)) {
            ADD_FAILURE() << "no recording: " << s.errors();
            return false;
        }
        recordingSince = Clock::now();
        return true;
    }

    // Lets the recording go on for that long, noting how its file grows.
    void watch(const std::string& file, std::chrono::milliseconds length) {
        const Clock::time_point end = Clock::now() + length;
        waitFor(
            [&] {
                growth.emplace_back(Clock::now(), sizeOf(file));
                return Clock::now() >= end;
            },
            int(length.count()) + 1000);
    }
    // The size the file had at `t` (as last seen then).
    off_t sizeAt(Clock::time_point t) const {
        off_t size = 0;
        for (const auto& [when, bytes] : growth)
            if (when <= t)
                size = std::max<off_t>(size, bytes);
        return size;
    }
    // The frames a recording of that age holds at the sources' rate, for the figures: a
    // loaded machine records fewer.
    double framesAtRate() const { return seconds(Clock::now() - recordingSince) * kRate; }

    std::string settingsBefore;
    Clock::time_point begun, recordingSince;
    std::vector<std::pair<Clock::time_point, off_t>> growth;

    // Presses the save key until the settings file holds the line.
    static bool savedWith(Session& s, const std::string& line, int ms = 10000) {
        Clock::time_point pressed{};
        return waitFor(
            [&] {
                if (contains(s.settings(), line))
                    return true;
                if (Clock::now() - pressed > std::chrono::seconds(1)) {
                    s.key("ctrl+s");
                    pressed = Clock::now();
                }
                return false;
            },
            ms);
    }

    // SIGTERM, and the program's ordinary end.
    static void endNormally(Session& s) {
        s.signal(SIGTERM);
        ASSERT_TRUE(s.waitForExit(60000));
        EXPECT_TRUE(s.exitedNormally()) << s.errors();
        EXPECT_EQ(s.exitCode(), 0) << s.errors();
    }
};

// ---------------------------------------------------------------- SIGKILL

class KillDuringCapture : public ProgramFault, public ::testing::WithParamInterface<Format> {};

TEST_P(KillDuringCapture, TheFileKeepsAllButItsLastMomentAndTheNextStartWorks) {
    const Format& f = GetParam();
    Session s;
    ASSERT_TRUE(startCapture(s, f));
    const std::string file = s.clip(0, f.ext);

    constexpr int presses = 6;
    if (f.grabs) {
        // Each press admits the next frame; the last press is a second and a half old when
        // the program is killed.
        for (int i = 0; i < presses; ++i) {
            ASSERT_TRUE(s.key("F5"));
            watch(file, std::chrono::milliseconds(1000));
        }
        watch(file, std::chrono::milliseconds(500));
    } else {
        // Half-way between two whole seconds: a writer that brings its file up to date only
        // once a second of media has just done so at a whole second.
        watch(file, std::chrono::milliseconds(8500));
    }
    const double length = seconds(Clock::now() - recordingSince);
    const double atRate = framesAtRate();
    const Clock::time_point killed = Clock::now();
    s.signal(SIGKILL);
    ASSERT_TRUE(s.waitForExit(10000));

    // What the recording keeps, read back by FFmpeg against its own length: the seconds of
    // picture (of sound in a sound-only file), the frames grabbed image by image.
    const Decoded d = decode(file);
    const double picture = f.soundOnly ? 0 : streamSeconds(file, "v:0");
    const double sound = streamSeconds(file, "a:0");
    const double share = f.grabs       ? double(d.videoFrames) / presses
                         : f.soundOnly ? sound / length
                                       : picture / length;
    std::printf("%s: %.1f%% kept after a kill %.2f s into the recording: %.2f s of picture, "
                "%.2f s of sound; %.0f frames at the source's rate, %d in the file, %d in its "
                "headers; %.1f s for the case\n",
                f.name, 100 * share, length, picture, sound, f.grabs ? double(presses) : atRate,
                d.videoFrames, d.headerFrames, seconds(Clock::now() - begun));
    EXPECT_TRUE(d.read) << d.errors;
    if (f.soundOnly) {
        // The header declares the sound on disk but at most its last tenth of a second.
        EXPECT_EQ(streamField(file, "a:0", "codec_name"), f.codec);
        const WaveSizes w = waveSizes(file);
        ASSERT_GT(w.bytesPerSecond, 0u);
        EXPECT_LE(w.declared, w.onDisk);
        EXPECT_LE(w.onDisk - w.declared, int64_t(w.bytesPerSecond / 10))
            << w.declared << " bytes declared, " << w.onDisk << " on disk";
        EXPECT_GE(sound, length - 1);
    } else {
        // What was on disk a second before the kill is read back whole: the reader finds
        // its frames up to its end (give or take the last two frames and an index), and
        // decodes every one.
        const off_t lastSecond = sizeAt(killed - std::chrono::seconds(1));
        const int onDisk = d.framesWithin(lastSecond);
        EXPECT_EQ(d.videoCodec, f.codec);
        if (f.tag) {
            EXPECT_EQ(streamField(file, "v:0", "codec_tag_string"), f.tag);
        }
        ASSERT_GT(d.videoFrames, 0);
        const off_t frameBytes = sizeOf(file) / d.videoFrames;
        EXPECT_GE(d.videoEnd(), lastSecond - 2 * frameBytes - (64 << 10));
        EXPECT_GE(d.videoFrames, onDisk);
        if (f.grabs) {
            EXPECT_EQ(d.videoFrames, presses);
        } else if (std::string(f.ext) == ".wmv") {
            // A Windows Media file loses at most the last fifth of a second of each stream.
            EXPECT_GE(picture, length - 0.2);
            EXPECT_GE(sound, length - 0.2);
        } else {
            // A sanitizer build of the raw AVI path on a loaded machine records only a
            // frame or two a second.
            EXPECT_GE(onDisk, 1);
            EXPECT_GT(d.audioPackets, 0);
        }
    }

    // The settings file is whole: every value written before the run is still in it (the
    // start-up adds the MP3 encoder's own key), and it stands alone in its folder.
    const std::string kept = s.settings();
    EXPECT_EQ(kept.rfind("REGEDIT4", 0), 0u) << kept;
    for (const std::string& line : lines(settingsBefore))
        EXPECT_TRUE(contains(kept, line)) << line;
    const std::filesystem::path folder =
        std::filesystem::path(s.home().registryFile()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "hkcu.reg") << entry.path();

    // The next run starts on the same settings and keeps them.
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForPreview()) << s.errors();
    endNormally(s);
    // (A sound-only format leaves the video source aside while it is previewed.)
    const std::string after = s.settings();
    for (const std::string& line :
         {captureFormatLine(f.code),
          "\"Source video\"=\"" + std::string(f.soundOnly ? "Aucun flux vidéo" : f.video) + "\"",
          "\"Video Directory\"=\"" + s.videos() + "\""})
        EXPECT_TRUE(contains(after, line)) << line;
    EXPECT_EQ(decode(file).videoFrames, d.videoFrames) << "the recording is left as it was";
    EXPECT_EQ(streamSeconds(file, "a:0"), sound) << "the recording is left as it was";
}

INSTANTIATE_TEST_SUITE_P(EachFormat, KillDuringCapture, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return i.param.name; });

// ---------------------------------------------------------------- SIGTERM, SIGHUP

struct Ending {
    const char* name;
    int signal;
    const char* format;
};

void PrintTo(const Ending& e, std::ostream* out) {
    *out << e.name;
}

class EndDuringCapture : public ProgramFault, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndDuringCapture, TheFileIsCompleteTheSettingsSavedAndTheExitNormal) {
    const Ending& e = GetParam();
    const Format& f = format(e.format);
    Session s;
    ASSERT_TRUE(startCapture(s, f));
    const std::string file = s.clip(0, f.ext);
    watch(file, std::chrono::seconds(2));
    const double atRate = framesAtRate();

    s.signal(e.signal);
    ASSERT_TRUE(s.waitForExit(60000));
    EXPECT_TRUE(s.exitedNormally()) << s.errors();
    EXPECT_EQ(s.exitCode(), 0) << s.errors();

    const Decoded d = decode(file);
    std::printf("%s in %s: %.0f frames at the source's rate by the signal; %d in the file, %d "
                "in its headers; %.1f s for the case\n",
                e.name, f.name, atRate, d.videoFrames, d.headerFrames,
                seconds(Clock::now() - begun));
    EXPECT_TRUE(d.read) << d.errors;
    EXPECT_EQ(d.videoCodec, f.codec);
    EXPECT_GE(d.videoFrames, 10);
    EXPECT_GT(d.audioPackets, 0);
    // Closed: the headers count every frame (a Windows Media file gives no count).
    if (d.headerFrames >= 0) {
        EXPECT_EQ(d.headerFrames, d.videoFrames);
    }

    const std::string after = s.settings();
    EXPECT_NE(after, settingsBefore) << "the settings were saved at the end";
    for (const std::string& line :
         {captureFormatLine(f.code), std::string("\"Signature\"="),
          std::string("\"Derniere Sauvegarde\"="), std::string("\"Notifier\"=dword:00000001")})
        EXPECT_TRUE(contains(after, line)) << line;
}

const Ending kEndings[] = {
    {"SigtermDV2Natif", SIGTERM, "DV2Natif"},
    {"SigtermWmv", SIGTERM, "Wmv"},
    {"SighupDV1Natif", SIGHUP, "DV1Natif"},
    {"SighupWmv", SIGHUP, "Wmv"},
};

INSTANTIATE_TEST_SUITE_P(Signals, EndDuringCapture, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& i) { return i.param.name; });

// ---------------------------------------------------------------- unplugged

TEST_F(ProgramFault, AnUnpluggedCamcorderEndsTheCaptureAndIsOfferedAgainOncePluggedBack) {
    const Format& f = format("DV2Natif");
    Session s;
    ASSERT_TRUE(startCapture(s, f));
    const std::string file = s.clip(0, f.ext);
    watch(file, std::chrono::seconds(2));
    const double atRate = framesAtRate();
    ASSERT_TRUE(s.command("unplug dv"));
    // Closed: the file stops growing and its headers count every frame.
    Decoded d;
    ASSERT_TRUE(waitFor(
        [&] {
            const off_t size = sizeOf(file);
            QThread::msleep(300);
            if (sizeOf(file) != size)
                return false;
            d = decode(file);
            return d.read && d.videoFrames > 0 && d.headerFrames == d.videoFrames;
        },
        15000))
        << d.errors;
    std::printf("unplugged after %.0f frames at the source's rate: %d frames in the file\n", atRate,
                d.videoFrames);
    EXPECT_GE(d.videoFrames, 10);
    EXPECT_GT(d.audioPackets, 0);

    // The preview goes on with the next source.
    ASSERT_TRUE(savedWith(s, "\"Source video\"=\"" + std::string(kVideo) + "\""));
    EXPECT_TRUE(s.videoMoves());
    EXPECT_TRUE(s.running());
    if (const std::string box = s.findWindow("Erreur"); !box.empty())
        ADD_FAILURE() << s.copyText(box).value_or("?");

    // Plugged back, it is listed again: once the sources before it go, it is the one taken.
    ASSERT_TRUE(s.command("plug dv"));
    ASSERT_TRUE(s.command("unplug mpeg"));
    ASSERT_TRUE(s.command("unplug video"));
    ASSERT_TRUE(savedWith(s, "\"Source video\"=\"" + std::string(kDVVideo) + "\""));
    EXPECT_TRUE(s.videoMoves());
    EXPECT_EQ(sizeOf(s.clip(1, f.ext)), -1) << "no recording started by itself";
    endNormally(s);
}

// A split followed at once by a lost camcorder: the file the split opened would hold no
// picture, and goes; no file that readers refuse is left.
class SplitThenUnplug : public ProgramFault, public ::testing::WithParamInterface<Format> {};

TEST_P(SplitThenUnplug, NoFileThatReadersRefuseIsLeft) {
    const Format& f = GetParam();
    Session s;
    ASSERT_TRUE(startCapture(s, f));
    watch(s.clip(0, f.ext), std::chrono::seconds(1));
    // The camcorder stops giving frames at once; the program hears of its loss a moment
    // later, after the split.
    ASSERT_TRUE(s.command("unplug dv"));
    ASSERT_TRUE(s.key("F7"));
    // The preview goes on with the next source once the capture has ended.
    ASSERT_TRUE(savedWith(s, "\"Source video\"=\"" + std::string(kVideo) + "\""));
    for (int n : {0, 1}) {
        const std::string file = s.clip(n, f.ext);
        SCOPED_TRACE(file);
        if (sizeOf(file) < 0) {
            std::printf("%s, file %d: none\n", f.name, n);
            continue;
        }
        const Decoded d = decode(file);
        std::printf("%s, file %d: %lld bytes, %d frames, %s\n", f.name, n,
                    static_cast<long long>(sizeOf(file)), d.videoFrames,
                    d.read ? "read" : d.errors.c_str());
        EXPECT_TRUE(d.read) << d.errors;
        EXPECT_EQ(d.videoCodec, f.codec);
    }
    endNormally(s);
}

INSTANTIATE_TEST_SUITE_P(DVFormats, SplitThenUnplug,
                         ::testing::Values(format("DV1Natif"), format("DV2Natif")),
                         [](const ::testing::TestParamInfo<Format>& i) { return i.param.name; });

// ---------------------------------------------------------------- a damaged tape

// A tape with drop-outs: every fourth frame's picture blocks hold noise, its header and
// packs whole. The preview decodes every frame, and FFmpeg's lines on the damaged ones
// never reach the terminal.
TEST_F(ProgramFault, ADamagedTapeIsPreviewedWithoutFfmpegsLinesOnTheTerminal) {
    Session s;
    const std::string tape = s.home().root() + "/damaged.dv";
    ASSERT_TRUE(run("ffmpeg", {"-nostdin",
                               "-v",
                               "error",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=720x576:rate=25:duration=4",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=48000:duration=4",
                               "-c:v",
                               "dvvideo",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "pcm_s16le",
                               "-ac",
                               "2",
                               "-f",
                               "dv",
                               QString::fromStdString(tape)}));
    std::string bytes;
    {
        std::ifstream in(tape, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    constexpr size_t kFrame = 144000;
    ASSERT_GE(bytes.size(), 50 * kFrame);
    unsigned seed = 1;
    for (size_t frame = 1; (frame + 1) * kFrame <= bytes.size(); frame += 4) {
        for (size_t block = frame * kFrame; block < (frame + 1) * kFrame; block += 80) {
            if ((uint8_t(bytes[block]) & 0xE0) != 0x80) // the picture's blocks
                continue;
            for (size_t i = 3; i < 80; ++i) {
                seed = seed * 1103515245u + 12345u;
                bytes[block + i] = char(seed >> 16);
            }
        }
    }
    std::ofstream(tape, std::ios::binary | std::ios::trunc) << bytes;
    ::setenv("STROVIA_VIRTUAL_DV_TAPE", tape.c_str(), 1);
    s.writeSettings(kDVVideo, kDVAudio, format("DV2Natif").code);
    const bool started = s.start();
    ::unsetenv("STROVIA_VIRTUAL_DV_TAPE");
    ASSERT_TRUE(started);
    ASSERT_TRUE(s.waitForPreview()) << s.describe();
    QThread::msleep(3000); // the tape plays through its damaged frames
    EXPECT_TRUE(s.videoMoves());
    endNormally(s);
    const std::string said = s.errors();
    EXPECT_EQ(said.find("dvvideo"), std::string::npos) << said.substr(0, 600);
}

// ---------------------------------------------------------------- the disk fills

struct Limit {
    const char* format;
    uint64_t bytes; // the file-size limit: a second or so of recording
};

void PrintTo(const Limit& l, std::ostream* out) {
    *out << l.format << " " << l.bytes;
}

class DiskFills : public ProgramFault, public ::testing::WithParamInterface<Limit> {};

TEST_P(DiskFills, TheRecordingStopsWithAFrenchMessageAndThePreviewRuns) {
    const Format& f = format(GetParam().format);
    Session s;
    ASSERT_TRUE(startCapture(s, f, GetParam().bytes));

    const std::string box = s.waitForWindow("Erreur", 30000);
    ASSERT_TRUE(s.running()) << s.errors();
    ASSERT_FALSE(box.empty());
    const std::optional<std::string> text = s.copyText(box);
    ASSERT_TRUE(text);
    EXPECT_TRUE(contains(*text, "Le disque est plein : l'enregistrement a été arrêté.")) << *text;
    ASSERT_TRUE(s.keyTo(box, "Return"));
    EXPECT_TRUE(waitFor([&] { return s.findWindow("Erreur").empty(); }, 5000));

    const Decoded d = decode(s.clip(0, f.ext));
    std::printf("%s, files limited to %llu bytes: %d frames in the file, %.1f s for the case\n",
                f.name, static_cast<unsigned long long>(GetParam().bytes), d.videoFrames,
                seconds(Clock::now() - begun));
    EXPECT_TRUE(d.read) << d.errors;
    EXPECT_GE(d.videoFrames, 5);
    EXPECT_TRUE(s.videoMoves()) << "the preview runs";
    EXPECT_TRUE(s.findWindow("Erreur").empty()) << "said once";
    endNormally(s);
}

const Limit kLimits[] = {{"DV2Natif", 3u << 20}, {"Wmv", 300u << 10}};

INSTANTIATE_TEST_SUITE_P(EachWriter, DiskFills, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<Limit>& i) { return i.param.format; });

} // namespace

// ---------------------------------------------------------------- the preview after DivX

// A tape that FFmpeg wrote, played by the camcorder and recorded in DivX, which halves the
// camcorder's picture while it records: once stopped, the preview moves again on screen.
TEST_F(ProgramFault, TheCamcorderPreviewMovesAgainAfterADivxRecording) {
    Session s;
    const std::string bande = s.home().home() + "/bande.dv";
    ASSERT_TRUE(run("ffmpeg", support::ffmpegArguments({4}, bande)));
    setenv("STROVIA_VIRTUAL_DV_TAPE", bande.c_str(), 1);
    struct Oubli {
        ~Oubli() { unsetenv("STROVIA_VIRTUAL_DV_TAPE"); }
    } oubli;
    const Format& f = format("Divx");
    ASSERT_TRUE(startCapture(s, f));
    watch(s.clip(0, f.ext), std::chrono::seconds(2));
    ASSERT_TRUE(s.key("space"));
    EXPECT_TRUE(waitFor([&] { return s.videoMoves(1000); }, 10000))
        << "the preview stays still: " << s.describe();
    const Decoded divx = decode(s.clip(0, f.ext));
    EXPECT_EQ(divx.videoCodec, "mpeg4");
    EXPECT_EQ(
        run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width",
                        "-of", "default=nw=1:nk=1", QString::fromStdString(s.clip(0, f.ext))}),
        "360");
    std::printf("DivX from the camcorder: %d frames recorded, the preview moves after the stop\n",
                divx.videoFrames);
    if (const std::string box = s.findWindow("Erreur"); !box.empty())
        ADD_FAILURE() << s.copyText(box).value_or("?");
    endNormally(s);
}

// ---------------------------------------------------------------- the keyboard

// Keys typed as a user types them, to whichever window has the keyboard: no window is
// focused for them first, and the display has no window manager to give it back.
bool typed(const std::string& keys) {
    return run("xdotool", {"key", QString::fromStdString(keys)}, 10000).has_value();
}

TEST_F(ProgramFault, TheKeysReachTheWindowAtOnceAfterABoxAndAfterFullScreen) {
    Session s;
    s.writeSettings(kVideo, kVideoAudio, 5, "\"Kelvo\"=\"" + s.home().root() + "/absent\"\r\n");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.waitForPreview()) << s.describe();
    // F8 asks for the clip browser, which is not there: a box says so.
    const auto boite = [&] {
        std::string b;
        waitFor([&] { return !(b = s.findWindow("Information")).empty(); }, 5000);
        return b;
    };
    const auto fermer = [&](const std::string& b) {
        ASSERT_TRUE(s.keyTo(b, "Return"));
        ASSERT_TRUE(waitFor([&] { return s.findWindow("Information").empty(); }, 5000));
    };
    ASSERT_TRUE(s.key("F8"));
    std::string b = boite();
    ASSERT_FALSE(b.empty()) << s.describe();
    EXPECT_NE(s.copyText(b).value_or("").find("Kelvo de Edrin Vorsand n'a pas été trouvé"),
              std::string::npos);
    fermer(b);

    // The box gone, the next key is the window's.
    ASSERT_TRUE(typed("F8"));
    b = boite();
    ASSERT_FALSE(b.empty()) << "F8 after the box reached no window";
    fermer(b);

    // In and out of full screen with the keys alone, then the window's keys again.
    ASSERT_TRUE(typed("alt+Return"));
    QThread::msleep(1000);
    ASSERT_TRUE(typed("Escape"));
    QThread::msleep(1000);
    ASSERT_TRUE(typed("F8"));
    b = boite();
    ASSERT_FALSE(b.empty()) << "F8 after full screen reached no window";
    fermer(b);
    endNormally(s);
}
