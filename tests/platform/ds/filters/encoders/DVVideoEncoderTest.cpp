// The DV video encoder on RGB pictures of each standard's own size, which it converts
// itself: FFmpeg decodes the frames the right way up and in the colours given.
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/ds/filters/GuardedPicture.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "support/FilterHarness.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

using namespace ds;

// Both tests push a picture from probe::picture through a TDVVideoEncoder, write the resulting DV
// frame to a temporary file and let ffmpeg decode it, so the judgement comes from an independent
// decoder. This one goes through the harness with RGB24 of exactly 720x576 or 720x480 and compares
// colours pixel by pixel. The other connects and runs the same harness but then calls Transform
// itself with its own samples, so that it decides where the picture's memory ends.
TEST(DVVideoEncoder, RgbOfTheStandardsSizeComesBackInItsColours) {
    QTemporaryDir dir;
    struct Case {
        int32_t standard;
        int height;
        size_t frameSize;
    };
    for (const Case c : {Case{DVENCODERVIDEOFORMAT_PAL, 576, 144000},
                         Case{DVENCODERVIDEOFORMAT_NTSC, 480, 120000}}) {
        SCOPED_TRACE(c.height);
        ComPtr<TDVVideoEncoder> enc(new TDVVideoEncoder);
        ASSERT_EQ(enc->put_IFormatResolution(c.standard, DVENCODERFORMAT_DVSD,
                                             DVENCODERRESOLUTION_720x480, false, nullptr),
                  S_OK);
        const AM_MEDIA_TYPE in = MakeVideoType(MEDIASUBTYPE_RGB24, 720, c.height);
        harness::FilterHarness h(ComPtr<IBaseFilter>(enc.get()), in, 4, int(in.lSampleSize));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        const auto pic = probe::picture(720, c.height, 0); // bottom-up
        ASSERT_EQ(h.source->PushData(pic, 0, 400000), S_OK);
        h.Stop();
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].data.size(), c.frameSize);

        // Both cases reuse this name. The ofstream is a temporary, so it is flushed and closed at
        // the end of its statement, before ffmpeg opens the file.
        const std::string f = dir.filePath("frame.dv").toStdString();
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(got[0].data.data()), long(c.frameSize));
        const auto rgb = probe::firstPicture(f, "dv"); // top-down R,G,B
        ASSERT_EQ(rgb.size(), size_t(720 * 3 * c.height));
        EXPECT_TRUE(probe::redOverBlue(rgb, 720, c.height));
        // Away from the edges of the colour areas, the colours as given.
        double diff = 0;
        int n = 0;
        // Rows within 8 lines of the top, the bottom or the red/blue border are left out, because
        // compression blurs edges. For PAL the border is at 288, so rows 281 to 295 are skipped.
        for (int y = 8; y < c.height - 8; y += 7) {
            if (std::abs(y - c.height / 2) < 8)
                continue;
            // The grey bar of picture 0 covers x below 720 / 8 = 90, so starting at 100 stays
            // clear of its edge.
            for (int x = 100; x < 712; x += 5) {
                // The source is bottom-up and the decoded picture top-down: for PAL, y = 8 is
                // source row 567. A row is 2160 bytes, already a multiple of 4, so there is no
                // padding to add.
                const uint8_t* want = pic.data() + size_t(c.height - 1 - y) * 720 * 3 + x * 3;
                const uint8_t* have = rgb.data() + (size_t(y) * 720 + x) * 3;
                for (int k = 0; k < 3; ++k)
                    diff += std::abs(int(want[2 - k]) - int(have[k]));
                n += 3;
            }
        }
        // n counts colour components, not pixels, so this is the mean error per component on the 0
        // to 255 scale.
        EXPECT_LT(diff / n, 6.0);
    }
}

TEST(DVVideoEncoder, APictureThatEndsItsBufferIsNotReadPastItsEnd) {
    // Pictures of another size or in YUY2 go through libswscale.
    QTemporaryDir dir;
    struct Case {
        const char* name;
        GUID subtype;
        int width, height;
    };
    for (const Case& c : {Case{"RGB24 bottom-up", MEDIASUBTYPE_RGB24, 640, 480},
                          Case{"RGB24 top-down", MEDIASUBTYPE_RGB24, 640, -480},
                          Case{"YUY2", MEDIASUBTYPE_YUY2, 720, 576}}) {
        SCOPED_TRACE(c.name);
        ComPtr<TDVVideoEncoder> enc(new TDVVideoEncoder);
        const AM_MEDIA_TYPE in = MakeVideoType(c.subtype, c.width, c.height);
        harness::FilterHarness h(ComPtr<IBaseFilter>(enc.get()), in, 4, int(in.lSampleSize));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        const bool yuy2 = c.subtype == MEDIASUBTYPE_YUY2;
        const int w = c.width, hgt = std::abs(c.height);
        // A negative height means top-down, so the size uses its absolute value and the sign picks
        // the row order. YUY2 takes 2 bytes a pixel, and 128 throughout gives a uniform picture.
        guarded::Picture picture(yuy2 ? std::vector<uint8_t>(size_t(w * hgt * 2), 128)
                                      : probe::picture(w, hgt, 0, c.height > 0));
        ASSERT_TRUE(picture.ok());
        // The buffer is larger than a frame, so the length check below tells the encoded 144000
        // bytes from the capacity of 148096.
        std::vector<uint8_t> frame(144000 + 4096);
        ComPtr<guarded::Sample> pin(new guarded::Sample(picture.data(), picture.size()));
        ComPtr<guarded::Sample> pout(new guarded::Sample(frame.data(), frame.size()));
        ASSERT_EQ(enc->Transform(pin.get(), pout.get()), S_OK);
        ASSERT_EQ(pout->GetActualDataLength(), 144000);
        h.Stop();
        // A uniform picture has no red and blue halves to look for.
        if (yuy2)
            continue;
        const std::string f = dir.filePath("frame.dv").toStdString();
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), 144000);
        EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(f, "dv"), 720, 576));
    }
}
