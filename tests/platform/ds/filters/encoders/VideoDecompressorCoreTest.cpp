// The decompression core: MJPEG pictures as webcams send them come out as RGB24 the right
// way up; damaged data is refused without touching the output.
#include "platform/ds/filters/VideoDecompressorCore.h"
#include "platform/ds/core/Guid.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "support/ErrorStream.h"

#include <algorithm>
#include <gtest/gtest.h>

using ds::TVideoDecompressorCore;

namespace {

// Colour of the picture at (x, y counted from the top) as B, G, R.
const uint8_t* at(const std::vector<uint8_t>& img, int w, int h, int x, int y, bool bottomUp) {
    const int stride = (w * 3 + 3) & ~3;
    const int row = bottomUp ? h - 1 - y : y;
    return img.data() + size_t(row) * stride + x * 3;
}

} // namespace

TEST(VideoDecompressorCore, MjpegComesOutAsRgb24TheRightWayUp) {
    const int w = 322, h = 240; // a row of 966 bytes, padded to 968
    const auto jpeg = probe::mjpegPicture(w, h);
    ASSERT_FALSE(jpeg.empty());
    for (const bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp);
        TVideoDecompressorCore dec;
        ASSERT_TRUE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), w, h)) << dec.error();
        EXPECT_EQ(dec.imageSize(), size_t(968) * h);
        std::vector<uint8_t> out(dec.imageSize(), 0);
        ASSERT_EQ(dec.decode(jpeg.data(), jpeg.size(), out.data(), bottomUp), 1);
        const uint8_t* top = at(out, w, h, 3 * w / 4, h / 4, bottomUp);
        const uint8_t* bottom = at(out, w, h, 3 * w / 4, 3 * h / 4, bottomUp);
        EXPECT_GT(top[2], 150);
        EXPECT_LT(top[0], 80);
        EXPECT_GT(bottom[0], 150);
        EXPECT_LT(bottom[2], 80);
        // The same context serves the next picture.
        EXPECT_EQ(dec.decode(jpeg.data(), jpeg.size(), out.data(), bottomUp), 1);
    }
}

TEST(VideoDecompressorCore, DamagedOrMissingDataIsRefused) {
    TVideoDecompressorCore dec;
    ASSERT_TRUE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), 64, 48));
    std::vector<uint8_t> out(dec.imageSize(), 0x5A);
    std::vector<uint8_t> junk(500, 0x37);
    EXPECT_EQ(dec.decode(junk.data(), junk.size(), out.data()), -1);
    EXPECT_EQ(dec.decode(nullptr, 0, out.data()), -1);
    std::vector<uint8_t> huge(64 * 48 * 5, 0);
    EXPECT_EQ(dec.decode(huge.data(), huge.size(), out.data()), -1);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), long(out.size()));
}

// A damaged picture is counted, and libavcodec's lines on it do not reach the terminal; a
// whole picture after it is neither.
TEST(VideoDecompressorCore, DamagedPicturesAreCountedWithoutFfmpegsLines) {
    const int w = 320, h = 240;
    const auto jpeg = probe::mjpegPicture(w, h);
    // The headers whole, the coded picture behind the start of scan garbled.
    const uint8_t sos[] = {0xFF, 0xDA};
    const auto scan = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
    ASSERT_NE(scan, jpeg.end());
    auto garbled = jpeg;
    unsigned seed = 7;
    for (size_t i = size_t(scan - jpeg.begin()) + 16; i + 2 < garbled.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        garbled[i] = uint8_t(seed >> 16);
    }
    const std::vector<uint8_t> junk(500, 0x37);
    TVideoDecompressorCore dec;
    ASSERT_TRUE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), w, h)) << dec.error();
    std::vector<uint8_t> out(dec.imageSize(), 0);
    const std::string said = test::errorStreamDuring([&] {
        dec.decode(garbled.data(), garbled.size(), out.data());
        dec.decode(junk.data(), junk.size(), out.data());
        EXPECT_EQ(dec.decode(jpeg.data(), jpeg.size(), out.data()), 1);
    });
    EXPECT_TRUE(said.empty()) << said.substr(0, 400);
    EXPECT_EQ(dec.damagedFrames(), 2);
    ASSERT_TRUE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), w, h));
    EXPECT_EQ(dec.damagedFrames(), 0);
}

TEST(VideoDecompressorCore, KnowsTheCompressedFormatsOfCaptureDevices) {
    EXPECT_TRUE(TVideoDecompressorCore::supports(ds::MakeFourCC('M', 'J', 'P', 'G')));
    EXPECT_TRUE(TVideoDecompressorCore::supports(ds::MakeFourCC('H', '2', '6', '4')));
    EXPECT_FALSE(TVideoDecompressorCore::supports(ds::MakeFourCC('Y', 'U', 'Y', '2')));
    TVideoDecompressorCore dec;
    EXPECT_FALSE(dec.open(ds::MakeFourCC('Y', 'U', 'Y', '2'), 64, 48));
    EXPECT_FALSE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), 0, 48));
}
