// DV sound in and out of frames: round trips at every rate on both systems, the blocks
// that are not sound left byte for byte, ffmpeg reading what we shuffle, four channels,
// damaged frames whose packs contradict their header.
#include "platform/ds/filters/DVAudio.h"
#include "DvTestTools.h"
#include "platform/ds/filters/DVDif.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace dvtest;
namespace dv = ds::dv;

namespace {

std::vector<int16_t> ramp(int samples, int seed) {
    std::vector<int16_t> pcm(size_t(samples) * 2);
    for (int i = 0; i < samples; ++i) {
        pcm[2 * size_t(i)] = int16_t(i * 7 + seed);
        pcm[2 * size_t(i) + 1] = int16_t(-i * 11 - seed);
    }
    return pcm;
}

// Every byte of the frame outside the audio blocks' packs and samples.
std::vector<uint8_t> notSound(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out;
    for (size_t b = 0; b < f.size() / dv::BlockSize; ++b) {
        const uint8_t* blk = &f[b * dv::BlockSize];
        if ((blk[0] >> 5) == 3)
            out.insert(out.end(), blk, blk + 3); // an audio block keeps its ID
        else
            out.insert(out.end(), blk, blk + dv::BlockSize);
    }
    return out;
}

using DVAudioTest = DvFramesTest<5, 5>;

TEST(DVAudioSamples, CountsPerFrameFollowTheSystemAndRate) {
    EXPECT_EQ(dv::samplesForFrame(true, 48000, 7), 1920);
    EXPECT_EQ(dv::samplesForFrame(true, 44100, 7), 1764);
    EXPECT_EQ(dv::samplesForFrame(true, 32000, 7), 1280);
    const int locked[5] = {1600, 1602, 1602, 1602, 1602};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(dv::samplesForFrame(false, 48000, i), locked[i % 5]);
    // Over 30000 frames (1001 s) the totals land exactly on the rate.
    for (int rate : {44100, 32000}) {
        int64_t total = 0;
        for (int i = 0; i < 30000; ++i)
            total += dv::samplesForFrame(false, rate, i);
        EXPECT_EQ(total, int64_t(rate) * 1001);
    }
}

TEST_F(DVAudioTest, RoundTripAtEveryRateKeepsSamplesAndEveryOtherBlock) {
    dv::AudioEncoder enc;
    dv::AudioDecoder dec;
    for (bool pal : {true, false}) {
        for (int rate : {48000, 44100, 32000}) {
            SCOPED_TRACE(std::to_string(rate) + (pal ? " 625" : " 525"));
            auto frame = (pal ? *pal_ : *ntsc_)[1];
            const auto before = notSound(frame);
            const int n = dv::samplesForFrame(pal, rate, 1);
            const auto pcm = ramp(n, rate / 1000);
            ASSERT_TRUE(enc.encode(frame.data(), pcm.data(), n, rate));
            EXPECT_EQ(notSound(frame), before);
            const auto info = dv::audioInfo(frame.data());
            EXPECT_EQ(info.rate, rate);
            EXPECT_EQ(info.samples, n);
            std::vector<int16_t> out(dv::MaxAudioSamples * 2);
            int16_t* outs[2] = {out.data(), nullptr};
            int pairs = 0;
            ASSERT_EQ(dec.decode(frame.data(), outs, &pairs), n);
            EXPECT_EQ(pairs, 1);
            // 0x8000 is the DV error code; the ramp never reaches it.
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin()));
        }
    }
}

TEST_F(DVAudioTest, FfmpegReadsTheSoundWeShuffle) {
    dv::AudioEncoder enc;
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625" : "525");
        const std::string f = dir_->file(pal ? "ours-pal.dv" : "ours-ntsc.dv");
        std::vector<int16_t> expected;
        {
            std::ofstream out(f, std::ios::binary);
            for (int i = 0; i < 5; ++i) {
                auto frame = (pal ? *pal_ : *ntsc_)[size_t(i)];
                const int n = dv::samplesForFrame(pal, 48000, i);
                const auto pcm = ramp(n, i * 100);
                ASSERT_TRUE(enc.encode(frame.data(), pcm.data(), n, 48000));
                expected.insert(expected.end(), pcm.begin(), pcm.end());
                out.write(reinterpret_cast<const char*>(frame.data()), long(frame.size()));
            }
        }
        const auto got = decodeAudio(f);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    }
}

TEST_F(DVAudioTest, TwelveBitThirtyTwoKilohertzTapesGiveTwoPairs) {
    dv::AudioEncoder enc;
    auto frame = (*pal_)[0];
    const auto pcm = ramp(1280, 3);
    ASSERT_TRUE(enc.encode(frame.data(), pcm.data(), 1280, 32000));
    // Mark the sound 12-bit in every sequence: the tape's four-channel mode.
    for (int s = 0; s < 12; ++s) {
        for (int j = 0; j < 9; ++j) {
            uint8_t* p = &frame[dv::audioBlockOffset(s, j) + 3];
            if (p[0] == 0x50)
                p[4] = uint8_t((p[4] & ~7) | 1);
        }
    }
    const auto info = dv::audioInfo(frame.data());
    EXPECT_EQ(info.bits, 12);
    EXPECT_EQ(info.pairs, 2);
    dv::AudioDecoder dec;
    std::vector<int16_t> a(dv::MaxAudioSamples * 2), b(dv::MaxAudioSamples * 2, 1);
    int16_t* outs[2] = {a.data(), b.data()};
    int pairs = 0;
    EXPECT_EQ(dec.decode(frame.data(), outs, &pairs), 1280);
    EXPECT_EQ(pairs, 2);
}

TEST_F(DVAudioTest, FramesWhosePacksContradictTheirHeaderAreNotDecoded) {
    dv::AudioDecoder dec;
    std::vector<int16_t> a(dv::MaxAudioSamples * 2), b(dv::MaxAudioSamples * 2);
    int16_t* outs[2] = {a.data(), b.data()};
    testing::internal::CaptureStderr();
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "625 frame, 525 sound" : "525 frame, 625 video pack");
        // On the heap and exactly sized, so that ASan sees any read past the frame.
        const auto frame = contradictoryFrame(pal);
        int pairs = -1;
        bool damaged = false;
        EXPECT_EQ(dec.decode(frame.data(), outs, &pairs, &damaged), 0);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(pairs, 0);
    }
    // Good frames of both systems after them still decode, and are not damaged.
    for (bool pal : {true, false}) {
        const auto& frame = (pal ? *pal_ : *ntsc_)[2];
        bool damaged = true;
        EXPECT_EQ(dec.decode(frame.data(), outs, nullptr, &damaged),
                  dv::samplesForFrame(pal, 48000, 2));
        EXPECT_FALSE(damaged);
    }
    // Nor does a frame with sound packs elsewhere than where libdv looks make it talk.
    std::vector<uint8_t> elsewhere(dv::FrameSize625, 0);
    elsewhere[3] = 0x80;
    const uint8_t pack[5] = {0x50, 0xC0, 0x00, 0xE0, 0xC0};
    std::copy(pack, pack + 5, elsewhere.begin() + long(dv::audioBlockOffset(0, 0) + 3));
    EXPECT_EQ(dec.decode(elsewhere.data(), outs), 0);
    // Nor 20-bit sound, nor a tape in search (speed 0x64 on an IEC frame), nor a
    // sampling rate code past 32 kHz.
    for (auto [at, value] : {std::pair{4323u + 4, 0x02}, std::pair{5603u + 3, 0xE4},
                             std::pair{4323u + 4, 0x18}, std::pair{4323u + 4, 0x38}}) {
        auto frame = (*pal_)[0];
        ASSERT_EQ(frame[4323], 0x50);
        ASSERT_EQ(frame[5603], 0x51);
        frame[at] = uint8_t(value);
        EXPECT_EQ(dec.decode(frame.data(), outs), 0);
    }
    // Nor sound samples that the tape marks as damaged (the 16-bit error code 0x8000):
    // libdv counts them, the splitter plays what it gets.
    auto bruit = (*pal_)[1];
    for (int seq = 0; seq < 12; ++seq)
        for (int bloc = 0; bloc < 9; ++bloc)
            for (size_t octet = 8; octet + 1 < dv::BlockSize; octet += 2) {
                bruit[dv::audioBlockOffset(seq, bloc) + octet] = 0x80;
                bruit[dv::audioBlockOffset(seq, bloc) + octet + 1] = 0x00;
            }
    EXPECT_GT(dec.decode(bruit.data(), outs), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libdv kept quiet";
}

TEST_F(DVAudioTest, CountsTheFrameCannotCarryAreRefusedAndLeaveItAlone) {
    dv::AudioEncoder enc;
    auto frame = (*pal_)[0];
    const auto before = frame;
    const auto pcm = ramp(dv::MaxAudioSamples, 0);
    EXPECT_FALSE(enc.encode(frame.data(), pcm.data(), 1000, 48000));
    EXPECT_FALSE(enc.encode(frame.data(), pcm.data(), 1920, 22050));
    EXPECT_EQ(frame, before);
    // A frame without an audio source pack has no sound.
    std::vector<uint8_t> silent(dv::FrameSize625, 0xFF);
    silent[3] = 0xBF;
    dv::AudioDecoder dec;
    std::vector<int16_t> out(dv::MaxAudioSamples * 2);
    int16_t* outs[2] = {out.data(), nullptr};
    EXPECT_EQ(dec.decode(silent.data(), outs), 0);
}

} // namespace
