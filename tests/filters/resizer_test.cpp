// The aspect resizer: the size rules, the connection it offers downstream, the area
// averaging, pass-through and the buffer negotiation.
#include "filters/sv_resizer.h"
#include "settings/Parameters.h"
#include "support/FilterHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace harness;

namespace {

// Grants at most cap bytes per buffer.
class CappedAllocator : public TBCMemAllocator {
public:
    explicit CappedAllocator(int32_t cap) : m_cap(cap) {}
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* got) override {
        ALLOCATOR_PROPERTIES r = *req;
        r.cbBuffer = std::min(r.cbBuffer, m_cap);
        return TBCMemAllocator::SetProperties(&r, got);
    }

private:
    int32_t m_cap;
};

std::vector<uint8_t> frameOf(int w, int h, uint8_t (*value)(int x, int row, int c)) {
    const int stride = DibStride(w, 24);
    std::vector<uint8_t> f(size_t(stride) * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                f[size_t(r) * stride + size_t(x) * 3 + c] = value(x, r, c);
    return f;
}

} // namespace

TEST(Resizer, TakesTheModeOfTheDivxRatioSetting) {
    // The setting and the filter share one aspect code, so a unit that knows both
    // passes the one to the other as it stands.
    TparameterList list{"\\Software\\Tests", "tests"};
    TAspectRatioParameter ratio{"Ratio Divx", &list, ar4x3};
    ComPtr<TSV_Resizer> r(new TSV_Resizer);
    r->SetAspectMode(ratio.Value);
    EXPECT_EQ(r->AspectMode, ar4x3);
    EXPECT_TRUE(r->ResizeEnabled);
}

TEST(Resizer, SizeRules) {
    struct Case {
        int w, h, mode, wantW, wantH;
    } cases[] = {
        {720, 576, 0, 360, 288}, {720, 576, 1, 384, 288}, {720, 576, 2, 384, 216},
        {360, 288, 0, 360, 288}, {360, 288, 1, 360, 270}, {360, 288, 2, 360, 202},
        {720, 480, 0, 360, 240}, {720, 480, 1, 384, 288}, {720, 480, 2, 384, 216},
        {352, 287, 0, 352, 286}, {100, 75, 1, 96, 72},    {320, 240, 0, 320, 240},
        {640, 480, 7, 320, 240},
    };
    for (const Case& c : cases) {
        int32_t w = c.w, h = c.h;
        TSV_Resizer::OutputSizeFor(TAspectRatio(c.mode), w, h);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

TEST(Resizer, HalvesByAveragingAndAnnouncesTheSize) {
    ComPtr<TSV_Resizer> r(new TSV_Resizer);
    r->SetAspectMode(arNatif);
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    const AM_MEDIA_TYPE out = h.sink->ConnectedType();
    const VIDEOINFOHEADER* vih = out.VideoInfo();
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, 360);
    EXPECT_EQ(vih->bmiHeader.biHeight, 288);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 360u * 3 * 288);
    EXPECT_EQ(vih->rcSource.right, 360);
    EXPECT_EQ(vih->rcTarget.bottom, 288);

    // Within each 2x2 block: column and row pairs give the level, and the four pixels
    // of the blue channel are 0, 0, 255, 255 (mean 127.5, rounded up).
    const auto in = frameOf(720, 576, [](int x, int row, int c) -> uint8_t {
        if (c == 0)
            return x % 2 ? 255 : 0;
        return uint8_t(c == 1 ? x / 2 : row / 2);
    });
    ASSERT_EQ(h.Run(), S_OK);
    h.source->PushData(in, 0, 400000);
    h.Stop();
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), 360u * 3 * 288);
    for (int row = 0; row < 288; ++row)
        for (int x = 0; x < 360; ++x) {
            const uint8_t* p = &got[0].data[size_t(row) * 1080 + size_t(x) * 3];
            ASSERT_EQ(p[0], 128) << x << "," << row;
            ASSERT_EQ(p[1], uint8_t(x)) << x << "," << row;
            ASSERT_EQ(p[2], uint8_t(row)) << x << "," << row;
        }
    EXPECT_EQ(got[0].start, 0);
}

TEST(Resizer, PassThroughAndDefaultSize) {
    // A 320 x 240 picture needs no change: frames are copied, length included.
    {
        ComPtr<TSV_Resizer> r(new TSV_Resizer);
        r->SetAspectMode(arNatif);
        FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 320, 240));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        EXPECT_FALSE(r->SizeChanged);
        ASSERT_EQ(h.Run(), S_OK);
        const auto in =
            frameOf(320, 240, [](int x, int row, int c) { return uint8_t(x + row + c); });
        h.source->PushData(in);
        h.Stop();
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, in);
    }
    // Without an aspect mode every frame is scaled to 320 x 240, odd widths included.
    {
        ComPtr<TSV_Resizer> r(new TSV_Resizer);
        FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 101, 75));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        EXPECT_EQ(h.sink->ConnectedType().VideoInfo()->bmiHeader.biWidth, 320);
        ASSERT_EQ(h.Run(), S_OK);
        h.source->PushData(frameOf(101, 75, [](int, int, int) -> uint8_t { return 77; }));
        h.source->PushBytes(100, 1); // too short to be a frame: dropped
        h.Stop();
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].data.size(), 320u * 3 * 240);
        for (uint8_t b : got[0].data)
            ASSERT_EQ(b, 77);
    }
    // An odd width on the output: rows padded to 4 bytes.
    {
        ComPtr<TSV_Resizer> r(new TSV_Resizer);
        r->SetAspectMode(arNatif);
        FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 101, 75));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        EXPECT_EQ(h.sink->ConnectedType().VideoInfo()->bmiHeader.biSizeImage, 304u * 74);
        ASSERT_EQ(h.Run(), S_OK);
        h.source->PushData(frameOf(101, 75, [](int, int, int) -> uint8_t { return 5; }));
        h.Stop();
        ASSERT_EQ(h.sink->Samples().size(), 1u);
        EXPECT_EQ(h.sink->Samples()[0].data.size(), 304u * 74);
    }
}

TEST(Resizer, RefusesWhatItCannotScale) {
    ComPtr<TSV_Resizer> r(new TSV_Resizer);
    r->SetAspectMode(ar16x9);
    // 10 x 10 at 16:9 would leave no picture at all.
    FilterHarness tiny(r, MakeVideoType(MEDIASUBTYPE_RGB24, 10, 10));
    EXPECT_NE(tiny.ConnectInput(), S_OK);
    AM_MEDIA_TYPE other = MakeVideoType(MEDIASUBTYPE_RGB24, 64, 48);
    other.formattype = FORMAT_VideoInfo2;
    EXPECT_EQ(r->CheckInputType(&other), VFW_E_TYPE_NOT_ACCEPTED);
    AM_MEDIA_TYPE yuv = MakeVideoType(MEDIASUBTYPE_YUY2, 64, 48);
    EXPECT_EQ(r->CheckInputType(&yuv), VFW_E_TYPE_NOT_ACCEPTED);

    // A downstream allocator that grants smaller buffers than the input's.
    ComPtr<TSV_Resizer> ok(new TSV_Resizer);
    ok->SetAspectMode(arNatif);
    FilterHarness h(ok, MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ComPtr<CappedAllocator> capped(new CappedAllocator(1000));
    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(ok->DecideBufferSize(capped, &props), E_FAIL);
}

TEST(Resizer, AreaWeightsForOtherRatios) {
    // 480 x 360 to the default 320 x 240: each output pixel covers one and a half
    // source pixels, weighted 2:1 or 1:2 along each axis.
    ComPtr<TSV_Resizer> r(new TSV_Resizer);
    const AM_MEDIA_TYPE type = MakeVideoType(MEDIASUBTYPE_RGB24, 480, 360);
    ASSERT_EQ(r->SetMediaType(PINDIR_INPUT, &type), S_OK);
    const auto in = frameOf(480, 360, [](int x, int row, int c) -> uint8_t {
        if (c == 0)
            return uint8_t(x % 3 * 90); // 0, 90, 180 across
        return 200;                     // uniform: must stay exact
    });
    ASSERT_TRUE(r->Stretch(in.data(), int32_t(in.size())));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = r->WorkBitmap.Row(y) + x * 3;
            ASSERT_EQ(p[0], x % 2 ? 150 : 30) << x;
            ASSERT_EQ(p[2], 200);
        }
    EXPECT_FALSE(r->Stretch(in.data(), int32_t(in.size()) - 1));
}
