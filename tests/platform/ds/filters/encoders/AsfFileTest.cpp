// The Windows Media file core: the streams of the settings at their sizes and rates,
// video-only and audio-only files, a second file after the first, and failures reported.
#include "platform/ds/filters/AsfFile.h"
#include "platform/ds/filters/encoders/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using ds::TAsfAudioInput;
using ds::TAsfFile;
using ds::TAsfSettings;
using ds::TAsfVideoInput;

namespace {

constexpr int kW = 720, kH = 576;

// Feeds `seconds` of 25 fps PAL pictures and 48 kHz stereo sound, interleaved as a
// capture graph delivers them.
void feed(TAsfFile& f, const TAsfSettings& s, double seconds) {
    const int pictures = int(seconds * 25);
    const int block = 48000 / 25;
    for (int i = 0; i < pictures; ++i) {
        const int64_t t = int64_t(i) * 400000;
        if (s.video) {
            const auto pic = probe::picture(kW, kH, i);
            ASSERT_TRUE(f.writeVideo(pic.data(), t)) << f.error();
        }
        if (s.audio) {
            const auto pcm = probe::tone(48000, 2, block, i * block);
            ASSERT_TRUE(f.writeAudio(pcm.data(), block, t)) << f.error();
        }
    }
}

TAsfSettings settings(bool audio, bool video, int width = 320, int height = 240) {
    TAsfSettings s;
    if (video)
        s.video = ds::TAsfVideoSettings{width, height, 15, 1, 300000, 3000};
    if (audio)
        s.audio = ds::TAsfAudioSettings{44100, 1, 32000};
    return s;
}

} // namespace

TEST(AsfFile, WritesTheStreamsOfItsSettings) {
    QTemporaryDir dir;
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    struct Case {
        bool audio, video;
        int width, height; // the picture's own size: the colour conversion without scaling
    };
    for (const Case c :
         {Case{true, true, 320, 240}, Case{false, true, kW, kH}, Case{true, false, 320, 240}}) {
        SCOPED_TRACE(testing::Message() << "audio " << c.audio << " video " << c.video << " "
                                        << c.width << "x" << c.height);
        const TAsfSettings s = settings(c.audio, c.video, c.width, c.height);
        const std::string path = dir.filePath("t.wmv").toStdString();
        TAsfFile f;
        ASSERT_TRUE(f.open(path, s, &vin, &ain)) << f.error();
        feed(f, s, 2.0);
        ASSERT_TRUE(f.close()) << f.error();

        const auto st = probe::streams(path);
        ASSERT_EQ(st.size(), size_t(c.audio) + size_t(c.video));
        for (const auto& one : st) {
            if (one.type == "video") {
                EXPECT_EQ(one.codec, "wmv2");
                EXPECT_EQ(one.width, c.width);
                EXPECT_EQ(one.height, c.height);
                EXPECT_NEAR(one.frames, 30, 1); // 2 s kept at 15 fps out of 25
            } else {
                EXPECT_EQ(one.codec, "wmav2");
                EXPECT_EQ(one.sampleRate, 44100);
                EXPECT_EQ(one.channels, 1);
                EXPECT_EQ(one.bitRate, 32000);
            }
        }
        QString err;
        EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
        if (c.video) {
            EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path), c.width, c.height));
        }
    }
}

TEST(AsfFile, ASecondFileAfterTheFirstIsComplete) {
    QTemporaryDir dir;
    const TAsfSettings s = settings(true, true);
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    TAsfFile f;
    for (const char* name : {"a.wmv", "b.wmv"}) {
        ASSERT_TRUE(f.open(dir.filePath(name).toStdString(), s, &vin, &ain)) << f.error();
        feed(f, s, 1.0);
        ASSERT_TRUE(f.close());
    }
    for (const char* name : {"a.wmv", "b.wmv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(probe::streams(dir.filePath(name).toStdString()).size(), 2u);
        EXPECT_TRUE(probe::decodesCleanly(dir.filePath(name).toStdString()));
    }
}

TEST(AsfFile, FailuresAreReportedAndLeaveNoFile) {
    QTemporaryDir dir;
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    TAsfFile f;
    // A folder that does not exist.
    EXPECT_FALSE(
        f.open(dir.filePath("none/t.wmv").toStdString(), settings(true, true), &vin, &ain));
    EXPECT_FALSE(f.error().empty());
    // A stream of the settings without its input.
    const std::string path = dir.filePath("t.wmv").toStdString();
    EXPECT_FALSE(f.open(path, settings(true, true), &vin, nullptr));
    // Settings the encoder refuses: wmav2 needs 24 Kbit/s at least.
    TAsfSettings low = settings(true, false);
    low.audio->bitRate = 8000;
    EXPECT_FALSE(f.open(path, low, nullptr, &ain));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    EXPECT_FALSE(f.writeVideo(nullptr, 0));
    EXPECT_FALSE(f.close());
}

TEST(AsfFile, AFullDiskLeavesTheFramesWrittenBeforeItReadable) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("t.wmv").toStdString();
    const TAsfSettings s = settings(true, true);
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    TAsfFile f;
    ASSERT_TRUE(f.open(path, s, &vin, &ain)) << f.error();
    // The file may grow to 100 kB: the write past it fails with EFBIG.
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    limit.rlim_cur = 100 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool failed = false;
    for (int i = 0; i < 250 && !failed; ++i) {
        const auto pic = probe::picture(kW, kH, i);
        const auto pcm = probe::tone(48000, 2, 1920, i * 1920);
        failed = !f.writeVideo(pic.data(), int64_t(i) * 400000) ||
                 !f.writeAudio(pcm.data(), 1920, int64_t(i) * 400000);
    }
    const bool closed = f.close();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(f.writeErrno(), EFBIG);
    // A data packet cut short at the limit would spoil the frame it carries.
    QString err;
    EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
    const auto st = probe::streams(path);
    ASSERT_FALSE(st.empty());
    EXPECT_GT(st[0].frames, 5);
}

TEST(AsfFile, ADiskFullBeforeTheFirstPacketIsToldAtIt) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("t.wmv").toStdString();
    const TAsfSettings s = settings(true, true);
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    // Not even the header fits.
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    limit.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    TAsfFile f;
    const bool opened = f.open(path, s, &vin, &ain);
    bool failed = false;
    for (int i = 0; i < 50 && opened && !failed; ++i) {
        const auto pic = probe::picture(kW, kH, i);
        const auto pcm = probe::tone(48000, 2, 1920, i * 1920);
        failed = !f.writeVideo(pic.data(), int64_t(i) * 400000) ||
                 !f.writeAudio(pcm.data(), 1920, int64_t(i) * 400000);
    }
    const bool closed = f.close();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old);
    ASSERT_TRUE(opened) << f.error();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(f.writeErrno(), EFBIG);
}

TEST(AsfFile, AFileNameIsAlwaysALocalFile) {
    // A name that looks like a libavformat protocol still names a file in the folder.
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const TAsfAudioInput ain{48000, 2};
    TAsfFile f;
    const bool opened = f.open("pipe:1.wmv", settings(true, false), nullptr, &ain);
    if (opened) {
        feed(f, settings(true, false), 0.5);
        f.close();
    }
    QDir::setCurrent(old);
    ASSERT_TRUE(opened) << f.error();
    EXPECT_TRUE(probe::decodesCleanly(dir.filePath("pipe:1.wmv").toStdString()));
}

namespace {

// Where the last packet of a stream ends, in seconds from the stream's first packet, as
// ffprobe reads the file; -1 when it reads no packet.
double streamEnd(const std::string& path, const char* stream) {
    const QString out = probe::run("ffprobe", {"-v", "error", "-select_streams", stream,
                                               "-show_entries", "packet=pts_time,duration_time",
                                               "-of", "csv=p=0", QString::fromStdString(path)});
    double first = -1, end = -1;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        bool ok = false;
        const double pts = f.value(0).toDouble(&ok);
        if (!ok)
            continue;
        if (first < 0)
            first = pts;
        end = std::max(end, pts + f.value(1).toDouble());
    }
    return first < 0 ? -1 : end - first;
}

} // namespace

// A recording killed while it runs keeps what it had been given up to its last fifth of a
// second, and its header from the start: the file as it stands on disk, still open, is read
// by ffprobe. The lowest profile
// fills its data packets slowest.
TEST(AsfFile, AFileCutShortHoldsAllButItsLastFifthOfASecond) {
    QTemporaryDir dir;
    const TAsfVideoInput vin{kW, kH, 3, true, 0};
    const TAsfAudioInput ain{48000, 2};
    struct Case {
        const char* name;
        TAsfSettings settings;
    };
    TAsfSettings modem, lan;
    modem.video = ds::TAsfVideoSettings{176, 144, 15, 1, 32000, 3000};
    modem.audio = ds::TAsfAudioSettings{22050, 1, 24000};
    lan.video = ds::TAsfVideoSettings{320, 240, 25, 1, 224000, 3000};
    lan.audio = ds::TAsfAudioSettings{22050, 2, 32000};
    for (const Case& c : {Case{"56 Kbit/s", modem}, Case{"256 Kbit/s", lan}}) {
        for (double seconds : {2.5, 4.2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << seconds << " s");
            const std::string path = dir.filePath("t.wmv").toStdString();
            const std::string cut = dir.filePath("cut.wmv").toStdString();
            TAsfFile f;
            ASSERT_TRUE(f.open(path, c.settings, &vin, &ain)) << f.error();
            // Cut short before its first packet, the file already tells its streams.
            EXPECT_EQ(probe::streams(path).size(), 2u);
            feed(f, c.settings, seconds);
            // What a kill leaves: the bytes the kernel has, before close() writes anything.
            QFile::remove(QString::fromStdString(cut));
            ASSERT_TRUE(QFile::copy(QString::fromStdString(path), QString::fromStdString(cut)));
            // The sound given, and the pictures' slots at the profile's rate that the last
            // picture given reaches.
            const int pictures = int(seconds * 25);
            const double given = pictures / 25.0;
            const int fps = c.settings.video->frameRateNum;
            const double slots = (std::floor((pictures - 1) / 25.0 * fps + 1e-9) + 1) / fps;
            const double video = streamEnd(cut, "v:0"), audio = streamEnd(cut, "a:0");
            std::printf("%s: %.2f s of pictures on disk of %.2f s given, %.2f s of sound of %.2f\n",
                        c.name, video, slots, audio, given);
            EXPECT_GE(video, slots - 0.2 - 1e-3);
            EXPECT_GE(audio, given - 0.2 - 1e-3);
            EXPECT_TRUE(f.close());
        }
    }
}
