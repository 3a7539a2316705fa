// The MP3 encoding core: the format block the WAV and AVI writers copy, and a stream that
// FFmpeg decodes at the rate and bit rate asked for.
#include "platform/ds/filters/Mp3Lame.h"
#include "platform/ds/filters/encoders/MediaProbe.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using ds::TMp3Lame;

namespace {

// Checks the encoder at two levels: the fields of its format block, read as little-endian numbers
// at fixed offsets, and whole streams made by encoding a tone in blocks and flushing. The streams
// are wrapped in a WAV file and probed from disk. An encoder has to be opened before its rate,
// format or output is used.
uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    // Starts at the highest byte: 0x80 0x3E gives 0x3E, then 0x3E80, which is 16000.
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

std::vector<uint8_t> encodeTone(TMp3Lame& enc, int seconds) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(TMp3Lame::outputBound(4096));
    int done = 0;
    const int total = enc.sampleRate() * seconds;
    while (done < total) {
        // The last block is shorter: two seconds at 44100 are 88200 frames, or 21 blocks of 4096
        // and one of 2184.
        const int n = std::min(4096, total - done);
        const auto pcm = probe::tone(enc.sampleRate(), enc.channels(), n, done);
        const int got = enc.encode(pcm.data(), n, buf.data(), buf.size());
        EXPECT_GE(got, 0);
        // EXPECT_GE does not stop the function, so a negative count is raised to zero here to keep
        // the range valid.
        out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
        done += n;
    }
    // The encoder holds back frames until it has enough input; without the flush the end of the
    // tone would be missing.
    const int got = enc.flush(buf.data(), buf.size());
    EXPECT_GE(got, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
    return out;
}

} // namespace

TEST(Mp3Lame, FormatBlockDescribesTheStream) {
    // avgBytes is kbps * 1000 / 8, and blockSize is frameSamples / 8 times the bits per second
    // over the rate, rounded down. For 128 kbps at 44100 that is 144 * 128000 / 44100 = 417.96, so
    // 417; the half-length frames use 72 in place of 144.
    struct Case {
        int rate, channels, kbps;
        uint32_t avgBytes;
        unsigned blockSize, frameSamples;
    };
    const Case cases[] = {
        {44100, 2, 128, 16000, 417, 1152}, // MPEG-1
        {48000, 2, 192, 24000, 576, 1152}, {32000, 1, 64, 8000, 288, 1152},
        {22050, 1, 64, 8000, 208, 576}, // MPEG-2: half-length frames
        {16000, 2, 32, 4000, 144, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TMp3Lame enc;
        ASSERT_TRUE(enc.open(c.rate, c.channels, c.kbps)) << enc.error();
        EXPECT_EQ(enc.bitRate(), c.kbps);
        EXPECT_EQ(unsigned(enc.samplesPerFrame()), c.frameSamples);
        const uint8_t* f = enc.format().data();
        EXPECT_EQ(le(f + 0, 2), 0x55u); // wFormatTag
        EXPECT_EQ(le(f + 2, 2), unsigned(c.channels));
        EXPECT_EQ(le(f + 4, 4), unsigned(c.rate));
        EXPECT_EQ(le(f + 8, 4), c.avgBytes);
        EXPECT_EQ(le(f + 12, 2), 1u);          // nBlockAlign
        // The 12 extra bytes begin at offset 18, so the whole block is 30 bytes long.
        EXPECT_EQ(le(f + 16, 2), 12u);         // cbSize
        EXPECT_EQ(le(f + 18, 2), 1u);          // wID
        EXPECT_EQ(le(f + 24, 2), c.blockSize); // nBlockSize
        EXPECT_EQ(le(f + 26, 2), 1u);          // nFramesPerBlock
    }
}

TEST(Mp3Lame, RiffWaveOfTheStreamDecodesAtTheBitRateAsked) {
    QTemporaryDir dir;
    for (const int kbps : {96, 160}) {
        SCOPED_TRACE(kbps);
        TMp3Lame enc;
        ASSERT_TRUE(enc.open(44100, 2, kbps)) << enc.error();
        const std::vector<uint8_t> data = encodeTone(enc, 2);
        const std::string path = dir.filePath("t.mp3").toStdString();
        probe::writeRiffWave(path, enc.format().data(), enc.format().size(), data);
        const auto st = probe::streams(path);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].codec, "mp3");
        EXPECT_EQ(st[0].sampleRate, 44100);
        EXPECT_EQ(st[0].channels, 2);
        // The encoder takes kilobits and the probe reports bits per second, so 96 becomes 96000.
        EXPECT_EQ(st[0].bitRate, kbps * 1000);
        EXPECT_NEAR(st[0].duration, 2.0, 0.1);
        QString err;
        EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
    }
}

TEST(Mp3Lame, RefusesWhatMp3CannotCarry) {
    TMp3Lame enc;
    // Close to 44100 but not an MPEG rate: it must be refused, not rounded.
    EXPECT_FALSE(enc.open(44000, 2, 128));
    EXPECT_FALSE(enc.error().empty());
    EXPECT_FALSE(enc.open(44100, 3, 128));
    EXPECT_FALSE(enc.open(44100, 0, 128));
    EXPECT_FALSE(enc.isOpen());

    // The object that refused three times must still open with valid settings.
    ASSERT_TRUE(enc.open(44100, 1, 128));
    const auto pcm = probe::tone(44100, 1, 1152);
    // A frame at this rate takes about 417 bytes, so 64 cannot hold one and encode must report -1.
    std::vector<uint8_t> small(64);
    EXPECT_EQ(enc.encode(pcm.data(), 1152, small.data(), small.size()), -1);
}
