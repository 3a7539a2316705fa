// A device that only offers MJPEG previews: intelligent connection puts the decompressor
// between it and a sink that takes RGB24, and damaged pictures are dropped.
#include "platform/ds/filters/VideoDecompressor.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace ds;
using enc::TCollectSink;
using enc::TPushSource;

namespace {

// A JPEG picture of the test pattern from libavcodec's encoder, as a webcam sends it.
std::vector<uint8_t> jpeg(int w, int h) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = {1, 25};
    std::vector<uint8_t> out;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < h; ++y) // red above, blue below, in full-range YCbCr
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] = y < h / 2 ? 76 : 29;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = y < h / 4 ? 85 : 255;
                f->data[2][y * f->linesize[2] + x] = y < h / 4 ? 255 : 107;
            }
        AVPacket* p = av_packet_alloc();
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0)
            out.assign(p->data, p->data + p->size);
        av_packet_free(&p);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return out;
}

AM_MEDIA_TYPE mjpegType(int w, int h) {
    AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_RGB24, w, h, 400000);
    mt.subtype = MEDIASUBTYPE_MJPG;
    mt.bFixedSizeSamples = false;
    mt.bTemporalCompression = false;
    VIDEOINFOHEADER* vih = mt.VideoInfo();
    vih->bmiHeader.biCompression = MakeFourCC('M', 'J', 'P', 'G');
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biSizeImage = uint32_t(w * h * 2);
    return mt;
}

} // namespace

TEST(VideoDecompressor, IntelligentConnectionMakesAnMjpegDevicePreview) {
    RegisterVideoDecompressors();
    const int w = 320, h = 240;
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<TPushSource> camera(new TPushSource(mjpegType(w, h), w * h * 2));
    ComPtr<TCollectSink> renderer(new TCollectSink([](const AM_MEDIA_TYPE& mt) {
        return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_RGB24;
    }));
    graph->AddFilter(camera.get(), "camera");
    graph->AddFilter(renderer.get(), "renderer");
    ASSERT_EQ(graph->ConnectDirect(camera->Out(), renderer->In(), nullptr),
              VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(graph->Connect(camera->Out(), renderer->In()), S_OK);
    ComPtr<IBaseFilter> inserted;
    ASSERT_EQ(graph->FindFilterByName("MJPEG Decompressor", inserted), S_OK);
    const VIDEOINFOHEADER* out = renderer->Type().VideoInfo();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bmiHeader.biWidth, w);
    EXPECT_EQ(out->bmiHeader.biHeight, h);

    const auto picture = jpeg(w, h);
    ASSERT_FALSE(picture.empty());
    const std::vector<uint8_t> damaged(picture.begin(), picture.begin() + 40);
    ASSERT_EQ(enc::Run(graph), S_OK);
    EXPECT_EQ(camera->Push(picture.data(), picture.size(), 0), S_OK);
    EXPECT_EQ(camera->Push(damaged.data(), damaged.size(), 400000), S_OK);
    EXPECT_EQ(camera->Push(picture.data(), picture.size(), 800000), S_OK);
    enc::Stop(graph);

    const auto got = renderer->Samples();
    ASSERT_EQ(got.size(), 2u); // the damaged picture is dropped, the next one goes on
    EXPECT_EQ(got[1].start, 800000);
    ASSERT_EQ(got[0].data.size(), size_t(DibStride(w, 24)) * h);
    // Bottom-up B,G,R: the first row in memory is the bottom of the picture (blue).
    const uint8_t* bottom = got[0].data.data() + (w / 2) * 3;
    const uint8_t* top = got[0].data.data() + size_t(h - 1) * DibStride(w, 24) + (w / 2) * 3;
    EXPECT_GT(bottom[0], 180);
    EXPECT_LT(bottom[2], 80);
    EXPECT_GT(top[2], 180);
    EXPECT_LT(top[0], 80);
}

TEST(VideoDecompressor, TakesOnlyCompressedFormatsItKnows) {
    ComPtr<TVideoDecompressor> d(new TVideoDecompressor("MJPEG Decompressor", CLSID_MjpegDec));
    const AM_MEDIA_TYPE mjpg = mjpegType(320, 240);
    EXPECT_EQ(d->CheckInputType(&mjpg), S_OK);
    AM_MEDIA_TYPE mismatch = mjpg; // the subtype says MJPG, the header says otherwise
    mismatch.VideoInfo()->bmiHeader.biCompression = MakeFourCC('Y', 'U', 'Y', '2');
    const AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 320, 240);
    const AM_MEDIA_TYPE pcm = MakePcmType(48000, 2, 16);
    for (const AM_MEDIA_TYPE* mt : {static_cast<const AM_MEDIA_TYPE*>(&mismatch), &rgb, &pcm})
        EXPECT_EQ(d->CheckInputType(mt), VFW_E_TYPE_NOT_ACCEPTED) << DescribeMediaType(*mt);
}
