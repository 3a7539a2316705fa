// Both MPEG-4 part 2 encoders: FFmpeg decodes what they write at the size given, the
// right way up, from bottom-up and top-down pictures alike.
#include "platform/ds/filters/Mpeg4Encoder.h"
#include "platform/ds/filters/GuardedPicture.h"
#include "platform/ds/filters/encoders/MediaProbe.h"

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using ds::TMpeg4Encoder;
using ds::TMpeg4Settings;

namespace {

// Feeds generated pictures straight to the encoders, without a filter graph, and judges the raw
// streams by decoding them from disk. Each test gets its encoder from a factory passed as the
// parameter, so both implementations meet the same checks. An encoder must be opened with its
// settings before a picture is encoded.
struct Maker {
    const char* name;
    std::function<std::unique_ptr<TMpeg4Encoder>()> make;
};

class Mpeg4Encoders : public ::testing::TestWithParam<Maker> {};

// Encodes `count` pictures into a raw MPEG-4 elementary stream file.
void encodeFile(TMpeg4Encoder& enc, const std::string& path, int count, bool bottomUp,
                int* keyFrames = nullptr, int noise = 0) {
    std::ofstream f(path, std::ios::binary);
    // The encoder must already be open: the buffer and the picture size both come from its current
    // settings.
    std::vector<uint8_t> out(enc.outputBound());
    const TMpeg4Settings& s = enc.settings();
    for (int i = 0; i < count; ++i) {
        const auto pic = probe::picture(s.width, s.height, i, bottomUp, noise);
        bool key = false;
        const int n = enc.encode(pic.data(), out.data(), out.size(), key);
        // Zero fails as well as -1: each call has to return the bytes of a picture at once, with
        // no delay.
        ASSERT_GT(n, 0) << "picture " << i;
        if (i == 0) {
            EXPECT_TRUE(key) << "the stream must open on a key frame";
        }
        // Adds to the caller's counter without clearing it, so the caller starts it at zero.
        if (key && keyFrames)
            ++*keyFrames;
        f.write(reinterpret_cast<const char*>(out.data()), n);
    }
}

} // namespace

TEST_P(Mpeg4Encoders, StreamDecodesAtItsSizeAndTheRightWayUp) {
    QTemporaryDir dir;
    // The flag sets both the row order of the test pictures and what the encoder is told, so both
    // passes must decode to the same upright picture.
    for (const bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        auto enc = GetParam().make();
        TMpeg4Settings s;
        s.width = 352;
        s.height = 288;
        s.bottomUp = bottomUp;
        s.keyFrameInterval = 25;
        ASSERT_TRUE(enc->open(s)) << enc->error();
        const std::string path = dir.filePath("t.m4v").toStdString();
        int keys = 0;
        encodeFile(*enc, path, 60, bottomUp, &keys);
        EXPECT_GE(keys, 3); // pictures 0, 25 and 50 at least
        const auto st = probe::streams(path, "m4v");
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].codec, "mpeg4");
        EXPECT_EQ(st[0].width, 352);
        EXPECT_EQ(st[0].height, 288);
        QString err;
        EXPECT_TRUE(probe::decodesCleanly(path, &err, "m4v")) << err.toStdString();
        EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path, "m4v"), 352, 288));
    }
}

TEST_P(Mpeg4Encoders, BitRateIsHeldOverASecond) {
    QTemporaryDir dir;
    auto enc = GetParam().make();
    TMpeg4Settings s;
    s.width = 320;
    s.height = 240;
    s.bitRate = 400000;
    ASSERT_TRUE(enc->open(s)) << enc->error();
    const std::string path = dir.filePath("t.m4v").toStdString();
    encodeFile(*enc, path, 100, true, nullptr, 12);
    // Opened at its end, the file gives its size through tellg. encodeFile has closed its stream
    // by now, so the size is complete.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const double kbps = double(f.tellg()) * 8 / 4.0 / 1000; // 100 pictures at 25 per second
    // 400 kbit/s over four seconds is 200000 bytes; the limits allow between 120000 and 280000.
    EXPECT_GT(kbps, 400 * 0.6);
    EXPECT_LT(kbps, 400 * 1.4);
}

TEST_P(Mpeg4Encoders, RefusesBadSettingsAndSmallBuffers) {
    auto enc = GetParam().make();
    TMpeg4Settings s;
    s.width = 321; // odd
    s.height = 240;
    EXPECT_FALSE(enc->open(s));
    EXPECT_FALSE(enc->error().empty());
    s.width = 320;
    // A row of 320 pixels at 3 bytes takes 960 bytes, so 100 cannot hold it.
    s.stride = 100; // shorter than a row
    EXPECT_FALSE(enc->open(s));
    // A stride of zero is accepted, and the encoder that refused twice must now open.
    s.stride = 0;
    ASSERT_TRUE(enc->open(s)) << enc->error();
    const auto pic = probe::picture(320, 240, 0);
    // A first picture must be a key frame, which does not fit in 100 bytes; encode has to answer
    // -1.
    std::vector<uint8_t> small(100);
    bool key = false;
    EXPECT_EQ(enc->encode(pic.data(), small.data(), small.size(), key), -1);
}

TEST_P(Mpeg4Encoders, APictureThatEndsItsBufferIsNotReadPastItsEnd) {
    QTemporaryDir dir;
    // Both pixel sizes are tried in both row orders, because the row that ends the buffer differs:
    // the bottom row of the picture when top-down, the top row when bottom-up. A conversion that
    // loads more bytes than its last pixels occupy would cross the end there.
    for (const int bpp : {3, 4})
        for (const bool bottomUp : {true, false}) {
            SCOPED_TRACE(std::to_string(bpp) + (bottomUp ? " bottom-up" : " top-down"));
            auto enc = GetParam().make();
            TMpeg4Settings s;
            s.width = 352;
            s.height = 288;
            s.bottomUp = bottomUp;
            s.bytesPerPixel = bpp;
            ASSERT_TRUE(enc->open(s)) << enc->error();
            // The test picture in B,G,R, widened to B,G,R,x when asked.
            const auto rgb = probe::picture(s.width, s.height, 0, bottomUp);
            std::vector<uint8_t> pixels = rgb;
            if (bpp == 4) {
                pixels.clear();
                // Walking in steps of three works because 352 * 3 = 1056 is a multiple of 4, so
                // the rows have no padding to be mistaken for pixels. The 304128 bytes become
                // 405504.
                for (size_t i = 0; i + 2 < rgb.size(); i += 3)
                    pixels.insert(pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0});
            }
            guarded::Picture picture(pixels);
            // Checked before data() is used, since the encoder reads through that pointer.
            ASSERT_TRUE(picture.ok());
            std::vector<uint8_t> out(enc->outputBound());
            bool key = false;
            const int n = enc->encode(picture.data(), out.data(), out.size(), key);
            ASSERT_GT(n, 0);
            const std::string path = dir.filePath("one.m4v").toStdString();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(out.data()), n);
            EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path, "m4v"), 352, 288));
        }
}

// The maker's name becomes the end of the test's name, so a failure shows which encoder it
// concerns.
INSTANTIATE_TEST_SUITE_P(, Mpeg4Encoders,
                         ::testing::Values(Maker{"xvid", ds::CreateXvidEncoder},
                                           Maker{"libavcodec", ds::CreateAvMpeg4Encoder}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both values are asked of encoders that were not opened, so they may not depend on open().
TEST(Mpeg4Encoder, FourccsAndVersionsSayWhatServesThem) {
    EXPECT_EQ(ds::CreateXvidEncoder()->fourcc(), ds::MakeFourCC('X', 'V', 'I', 'D'));
    EXPECT_EQ(ds::CreateAvMpeg4Encoder()->fourcc(), ds::MakeFourCC('F', 'M', 'P', '4'));
    EXPECT_NE(ds::CreateXvidEncoder()->version().find("libxvidcore 1."), std::string::npos);
    EXPECT_NE(ds::CreateAvMpeg4Encoder()->version().find("libavcodec"), std::string::npos);
}
