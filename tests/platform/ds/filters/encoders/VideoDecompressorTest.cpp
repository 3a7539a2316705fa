// A device that only offers MJPEG previews: intelligent connection puts the decompressor
// between it and a sink that takes RGB24, and damaged pictures are dropped.
#include "platform/ds/filters/VideoDecompressor.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"

#include <gtest/gtest.h>

using namespace ds;
using enc::TCollectSink;
using enc::TPushSource;

namespace {

// A push source, playing an MJPEG camera, is connected through the graph to a sink that accepts
// RGB24, and the bytes that arrive are checked by colour, size and time; a second test asks a lone
// decompressor which media types it takes. Both start from mjpegType, which turns an RGB24 type
// into one whose subtype and header agree on MJPG. The decompressors are registered before the
// graph is asked to connect, and the samples are read after it has stopped.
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
    // This attempt has to fail first: it shows that the two pins share no type, so the success of
    // Connect below must come from a filter placed between them.
    ASSERT_EQ(graph->ConnectDirect(camera->Out(), renderer->In(), nullptr),
              VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(graph->Connect(camera->Out(), renderer->In()), S_OK);
    ComPtr<IBaseFilter> inserted;
    ASSERT_EQ(graph->FindFilterByName("MJPEG Decompressor", inserted), S_OK);
    const VIDEOINFOHEADER* out = renderer->Type().VideoInfo();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bmiHeader.biWidth, w);
    EXPECT_EQ(out->bmiHeader.biHeight, h);

    const auto picture = probe::mjpegPicture(w, h);
    ASSERT_FALSE(picture.empty());
    // Forty bytes keep the start of the JPEG and lose the picture. Push still returns S_OK for it
    // below, so a bad picture is no reason to end the stream.
    const std::vector<uint8_t> damaged(picture.begin(), picture.begin() + 40);
    ASSERT_EQ(enc::Run(graph), S_OK);
    EXPECT_EQ(camera->Push(picture.data(), picture.size(), 0), S_OK);
    EXPECT_EQ(camera->Push(damaged.data(), damaged.size(), 400000), S_OK);
    EXPECT_EQ(camera->Push(picture.data(), picture.size(), 800000), S_OK);
    enc::Stop(graph);

    const auto got = renderer->Samples();
    ASSERT_EQ(got.size(), 2u); // the damaged picture is dropped, the next one goes on
    EXPECT_EQ(got[1].start, 800000);
    // A row of 320 x 3 = 960 bytes is already a multiple of four, so nothing is padded and the
    // picture takes 960 x 240 = 230400 bytes.
    ASSERT_EQ(got[0].data.size(), size_t(DibStride(w, 24)) * h);
    // Bottom-up B,G,R: the first row in memory is the bottom of the picture (blue).
    const uint8_t* bottom = got[0].data.data() + (w / 2) * 3;
    // The last row in memory is the top of the picture: 239 x 960 + 160 x 3 = byte 229920.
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
    // The cast makes the first pointer const like the others; a braced list of mixed pointer types
    // would not compile here.
    for (const AM_MEDIA_TYPE* mt : {static_cast<const AM_MEDIA_TYPE*>(&mismatch), &rgb, &pcm})
        EXPECT_EQ(d->CheckInputType(mt), VFW_E_TYPE_NOT_ACCEPTED) << DescribeMediaType(*mt);
}
