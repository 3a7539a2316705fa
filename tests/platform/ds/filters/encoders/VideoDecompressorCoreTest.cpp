// The decompression core: MJPEG pictures as webcams send them come out as RGB24 the right
// way up; damaged data is refused without touching the output.
#include "platform/ds/filters/VideoDecompressorCore.h"
#include "platform/ds/core/Guid.h"
#include "platform/ds/filters/encoders/MediaProbe.h"

#include <algorithm>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using ds::TVideoDecompressorCore;

namespace {

// One JPEG picture of the test pattern, made with libavcodec's MJPEG encoder.
std::vector<uint8_t> mjpegPicture(int w, int h) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ422P;
    c->time_base = {1, 25};
    std::vector<uint8_t> result;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        const auto pic = probe::picture(w, h, 0, false);
        const uint8_t* src = pic.data();
        const int stride = (w * 3 + 3) & ~3;
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, c->pix_fmt, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        sws_scale(sws, &src, &stride, 0, h, f->data, f->linesize);
        sws_freeContext(sws);
        AVPacket* p = av_packet_alloc();
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0)
            result.assign(p->data, p->data + p->size);
        av_packet_free(&p);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return result;
}

// Colour of the picture at (x, y counted from the top) as B, G, R.
const uint8_t* at(const std::vector<uint8_t>& img, int w, int h, int x, int y, bool bottomUp) {
    const int stride = (w * 3 + 3) & ~3;
    const int row = bottomUp ? h - 1 - y : y;
    return img.data() + size_t(row) * stride + x * 3;
}

} // namespace

TEST(VideoDecompressorCore, MjpegComesOutAsRgb24TheRightWayUp) {
    const int w = 322, h = 240; // a row of 966 bytes, padded to 968
    const auto jpeg = mjpegPicture(w, h);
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

TEST(VideoDecompressorCore, KnowsTheCompressedFormatsOfCaptureDevices) {
    EXPECT_TRUE(TVideoDecompressorCore::supports(ds::MakeFourCC('M', 'J', 'P', 'G')));
    EXPECT_TRUE(TVideoDecompressorCore::supports(ds::MakeFourCC('H', '2', '6', '4')));
    EXPECT_FALSE(TVideoDecompressorCore::supports(ds::MakeFourCC('Y', 'U', 'Y', '2')));
    TVideoDecompressorCore dec;
    EXPECT_FALSE(dec.open(ds::MakeFourCC('Y', 'U', 'Y', '2'), 64, 48));
    EXPECT_FALSE(dec.open(ds::MakeFourCC('M', 'J', 'P', 'G'), 0, 48));
}
