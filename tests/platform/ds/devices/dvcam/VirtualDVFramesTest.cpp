// Frames of the virtual DV camcorder: real DV that ffmpeg reads (picture, sound, time
// code), with the packs at the places the DV readers look, and the tape script applied.
#include "platform/ds/devices/virtual/VirtualDVFrames.h"
#include "platform/ds/filters/DVAudio.h"
#include "platform/ds/filters/DVDif.h"

#include "DvcamTools.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using ds::virt::DVTapeScript;
using ds::virt::VirtualDVFrames;
using dvcamtest::capture;

// Renders frames from tape scripts and checks them in two ways: ffprobe and ffmpeg read a file
// written from them, and the tests read pack bytes at fixed places in the frame buffer. A
// generator is built from a script and prepared before it renders, and each render fills a buffer
// of frameSize() bytes for one tape position. Dates and time codes can also be asked for by
// position without rendering. The helper here turns a two-digit packed byte into a number, with a
// mask that drops flag bits above the tens: 0x59 with mask 0x70 gives 59.
int bcd(uint8_t b, uint8_t tensMask) {
    return (b & 0x0F) + ((b & tensMask) >> 4) * 10;
}

// Raw DV has no container, so frames written one after another from position 0 already form a
// readable file. The generator must be prepared first, and the caller removes the file.
std::string writeDv(VirtualDVFrames& gen, int frames, const std::string& name) {
    const std::string path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> f(gen.frameSize());
    for (int i = 0; i < frames; ++i) {
        gen.render(i, f.data());
        out.write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    }
    return path;
}

TEST(VirtualDVFrames, FfmpegReadsPictureSoundAndTimecodeOnBothSystems) {
    struct Case {
        bool pal;
        int rate;
        const char* expect;
    };
    for (const Case& c : {Case{true, 48000, "dvvideo,720,576\npcm_s16le,48000,2\n"},
                          Case{true, 32000, "dvvideo,720,576\npcm_s16le,32000,2\n"},
                          Case{false, 48000, "dvvideo,720,480\npcm_s16le,48000,2\n"},
                          Case{false, 44100, "dvvideo,720,480\npcm_s16le,44100,2\n"}}) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.pal ? " pal" : " ntsc"));
        DVTapeScript script;
        script.pal = c.pal;
        script.audioRate = c.rate;
        script.startTimecode = {10, 20, 30, 5};
        script.pictureLoop = 5;
        VirtualDVFrames gen(script);
        ASSERT_TRUE(gen.prepare());
        const std::string f =
            writeDv(gen, 10, "strovia-dvcam-case-" + std::to_string(getpid()) + ".dv");
        std::string streams =
            capture({"ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0", f});
        // csv keeps empty columns: drop them.
        std::string compact;
        // A comma is dropped when another comma, a line end or the end of the text follows it, so
        // "a,,b," becomes "a,b".
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i] == ',' &&
                (i + 1 == streams.size() || streams[i + 1] == ',' || streams[i + 1] == '\n'))
                continue;
            compact += streams[i];
        }
        EXPECT_EQ(compact, c.expect);
        // The semicolon before the frames is how ffprobe marks drop-frame time code, which NTSC
        // uses here.
        EXPECT_EQ(capture({"ffprobe", "-v", "error", "-show_entries", "format_tags=timecode", "-of",
                           "csv=p=0", f}),
                  c.pal ? "10:20:30:05\n" : "10:20:30;05\n");
        // Every sample of the ten frames comes back, and the picture decodes.
        int64_t samples = 0;
        // The count can differ from frame to frame on NTSC, so it is summed by frame index. PAL at
        // 48 kHz gives 1920 per frame: 19200 in ten frames, or 76800 bytes at four bytes per
        // stereo sample.
        for (int i = 0; i < 10; ++i)
            samples += ds::dv::samplesForFrame(c.pal, c.rate, i);
        EXPECT_EQ(
            int64_t(capture({"ffmpeg", "-v", "error", "-i", f, "-map", "0:a", "-f", "s16le", "-"})
                        .size()),
            samples * 4);
        // Gray output has one byte per pixel, so ten PAL frames must give 10 * 720 * 576 = 4147200
        // bytes.
        EXPECT_EQ(capture({"ffmpeg", "-v", "error", "-i", f, "-map", "0:v", "-f", "rawvideo",
                           "-pix_fmt", "gray", "-"})
                      .size(),
                  size_t(10 * 720 * (c.pal ? 576 : 480)));
        std::filesystem::remove(f);
    }
}

TEST(VirtualDVFrames, PacksSitWhereTheDvReadersLook) {
    DVTapeScript script;
    // The last frame of a day at 25 frames per second, so that position 1 has to carry into every
    // field.
    script.startTimecode = {23, 59, 59, 24};
    script.recordedAt = 1781431200; // 2026-06-14 10:00:00 UTC, a Sunday
    script.pictureLoop = 2;
    VirtualDVFrames gen(script);
    ASSERT_TRUE(gen.prepare());
    std::vector<uint8_t> f(gen.frameSize());
    gen.render(0, f.data());
    // A sequence is 150 blocks of 80 bytes, 12000 in all, and the packs are repeated in each. The
    // first ten sequences of the frame are checked.
    for (int s = 0; s < 10; ++s) {
        const uint8_t* q = &f[size_t(s) * 12000];
        ASSERT_EQ(q[110], 0x13);
        ASSERT_EQ(q[190], 0x13);
        // The digits run backwards from hours at byte 114 to frames at byte 111. The masks keep
        // only the tens bits, two for hours and frames and three for minutes and seconds.
        EXPECT_EQ(bcd(q[114], 0x30), 23);
        EXPECT_EQ(bcd(q[113], 0x70), 59);
        EXPECT_EQ(bcd(q[112], 0x70), 59);
        EXPECT_EQ(bcd(q[111], 0x30), 24);
        EXPECT_EQ(q[453], 0x61);
        EXPECT_EQ(q[455] & 7, 0) << "4:3";
        // The date pack starts here with day, month and year in its bytes 2 to 4. The time pack
        // follows at 463 with seconds, minutes and hours in the same places, and the expected
        // digits are in UTC.
        EXPECT_EQ(q[458], 0x62);
        EXPECT_EQ(q[463], 0x63);
        EXPECT_EQ(bcd(q[460], 0x30), 14);
        EXPECT_EQ(bcd(q[461], 0x10), 6);
        EXPECT_EQ(bcd(q[462], 0xF0), 26);
        EXPECT_EQ(bcd(q[467], 0x30), 10);
        EXPECT_EQ(bcd(q[466], 0x70), 0);
        EXPECT_EQ(bcd(q[465], 0x70), 0);
    }
    EXPECT_EQ(f[3], 0xBF);
    EXPECT_EQ(f[4323], 0x50);
    // The fifth byte of the audio source pack holds the sound rate in bits 3 to 5 and the sample
    // size in the lowest three.
    EXPECT_EQ((f[4327] >> 3) & 7, 0) << "48 kHz";
    EXPECT_EQ(f[4327] & 7, 0) << "16-bit";
    // The time code rolls over midnight on the next frame.
    gen.render(1, f.data());
    EXPECT_EQ(f[114], 0x00);
    EXPECT_EQ(f[111] & 0x3F, 0x00);
}

TEST(VirtualDVFrames, TheScriptDecidesDatesAspectAndUndatedStretches) {
    DVTapeScript script;
    script.recordedAt = 1000000000;
    // From position 50 on, the recording time counts from the new date, not from the start of the
    // tape.
    script.dateJumps = {{50, 2000000000}};
    script.aspectSwitches = {{20, true}, {40, false}};
    // The stretch includes its first position and excludes its last: 60 to 72 have no date, and 73
    // has one again.
    script.undated = {{60, 73}};
    script.pictureLoop = 2;
    VirtualDVFrames gen(script);
    ASSERT_TRUE(gen.prepare());
    EXPECT_EQ(gen.recordedAt(0), 1000000000);
    // Times are whole seconds at 25 frames each: position 49 is 1.96 seconds in and counts as 1,
    // while position 75 is 25 frames past the jump and so one second after the new date.
    EXPECT_EQ(gen.recordedAt(49), 1000000001);
    EXPECT_EQ(gen.recordedAt(50), 2000000000);
    EXPECT_EQ(gen.recordedAt(60), -1);
    EXPECT_EQ(gen.recordedAt(72), -1);
    EXPECT_EQ(gen.recordedAt(75), 2000000001);

    std::vector<uint8_t> f(gen.frameSize());
    struct Expect {
        int position;
        int disp;
        bool dated;
    };
    // The positions sit on both sides of each switch, so a change that comes one frame early or
    // late is caught. The value 2 stands for the wide picture and 0 for 4:3.
    for (const Expect& e : {Expect{19, 0, true}, Expect{20, 2, true}, Expect{39, 2, true},
                            Expect{40, 0, true}, Expect{60, 0, false}, Expect{73, 0, true}}) {
        SCOPED_TRACE(e.position);
        gen.render(e.position, f.data());
        EXPECT_EQ(f[455] & 7, e.disp);
        EXPECT_EQ(f[458] == 0x62, e.dated);
        EXPECT_EQ(f[463] == 0x63, e.dated);
        // An undated frame has neither pack type nor a zero in their place.
        if (!e.dated) {
            EXPECT_EQ(f[458], 0xFF);
            EXPECT_EQ(f[463], 0xFF);
        }
    }
}

TEST(VirtualDVFrames, NtscTimecodeDropsFrameNumbersAtTheMinute) {
    DVTapeScript script;
    script.pal = false;
    script.startTimecode = {0, 0, 59, 29};
    script.pictureLoop = 1;
    VirtualDVFrames gen(script);
    // Drop-frame counting skips numbers 00 and 01 at the start of a minute, so 00:00:59:29 is
    // followed by 00:01:00:02. Only numbers are skipped, not pictures.
    EXPECT_EQ(gen.timecodeAt(1), (ds::virt::DVTimecode{0, 1, 0, 2}));
    // Every tenth minute keeps its numbers, so here 00:10:00:00 follows. A second generator is
    // built for the changed script.
    script.startTimecode = {0, 9, 59, 29};
    VirtualDVFrames tenth(script);
    EXPECT_EQ(tenth.timecodeAt(1), (ds::virt::DVTimecode{0, 10, 0, 0}));
}

} // namespace
