// Colour space converter: pixels and row order, refusals, and its insertion by
// intelligent connection.
#include "BasicFilters.h"
#include "platform/ds/filters/GuardedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ds;
using namespace basictest;
using harness::FilterHarness;
using harness::SampleSpec;
using harness::SinkFilter;

TEST(ColorConverter, Yuy2ToBottomUpRgb24) {
    ComPtr<TColorConverter> c(new TColorConverter());
    FilterHarness h(c, Yuy2(8, 4));
    // The sink steers the negotiation: by answering S_FALSE to other subtypes it leaves RGB24 as
    // the type on which ConnectOutput can settle.
    h.sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    };
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    const AM_MEDIA_TYPE out = h.sink->ConnectedType();
    ASSERT_NE(out.VideoInfo(), nullptr);
    // In a BITMAPINFOHEADER a positive height means that the bottom row comes first in memory, a
    // negative one that the top row does.
    EXPECT_EQ(out.VideoInfo()->bmiHeader.biHeight, 4) << "RGB24 out is bottom-up";
    ASSERT_EQ(h.Run(), S_OK);
    SampleSpec pushed;
    pushed.data = Yuy2TopWhite(8, 4);
    pushed.start = 0;
    pushed.stop = 400000;
    ASSERT_EQ(h.source->Push(pushed), S_OK);
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), 8u * 3 * 4);
    // Bottom-up: the first row in memory is the picture's last (black) row.
    for (int x = 0; x < 8 * 3; ++x) {
        EXPECT_LT(got[0].data[size_t(x)], 10) << x;
        // A row is 8 x 3 = 24 bytes, already a multiple of four. The picture's top row is memory
        // row 3, which starts at byte 72. The limits of 10 and 245 leave room for rounding in the
        // YUV arithmetic.
        EXPECT_GT(got[0].data[size_t(3 * 24 + x)], 245) << x;
    }
    EXPECT_EQ(got[0].start, 0);
}

TEST(ColorConverter, Rgb24ToRgb32KeepsPixelsAndOrientation) {
    ComPtr<TColorConverter> c(new TColorConverter());
    // Top-down RGB24 input (negative height), 2x2 with padding to 8 bytes a row.
    AM_MEDIA_TYPE in = MakeVideoType(MEDIASUBTYPE_RGB24, 2, -2);
    FilterHarness h(c, in);
    h.sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->subtype == MEDIASUBTYPE_RGB32 ? S_OK : S_FALSE;
    };
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    SampleSpec pushed;
    // Row 0 (top): blue, green; row 1: red, white. Bytes are B, G, R.
    pushed.data = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    ASSERT_EQ(h.source->Push(pushed), S_OK);
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), 16u);
    // Takes a memory row, not a picture row: two pixels of 4 bytes make 8 bytes a row. Index 0 of
    // the result is blue, 1 green, 2 red.
    const auto px = [&](int row, int x) { return &got[0].data[size_t(row * 8 + x * 4)]; };
    // Out is bottom-up: memory row 0 is the picture's bottom row (red, white).
    EXPECT_EQ(px(0, 0)[2], 255);
    EXPECT_EQ(px(0, 0)[0], 0);
    // The white pixel. Green is the channel that tells it from the red one beside it.
    EXPECT_EQ(px(0, 1)[1], 255);
    EXPECT_EQ(px(1, 0)[0], 255); // blue on top
    EXPECT_EQ(px(1, 1)[1], 255);
    // Green without red: had the rows kept their input order, white would stand here and this byte
    // would be 255.
    EXPECT_EQ(px(1, 1)[2], 0);
}

TEST(ColorConverter, TheSameLayoutOnBothSidesPassesTheSampleOnUntouched) {
    // 5x2 RGB24, rows padded to 16 bytes: the padding shows a copy that drops it.
    std::vector<uint8_t> picture(32);
    // The values run from 1 to 7 x 31 + 1 = 218 without wrapping, so no two bytes are equal. The
    // padding bytes 15 and 31 hold 106 and 218, which a converter writing rows of its own would
    // hardly reproduce.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(7 * i + 1);
    struct Case {
        const char* name;
        int inHeight, outHeight; // negative: top-down rows
        // True when the sink must receive the source's own buffer, false when the converter has to
        // fill one of its own.
        bool passes;
    };
    for (const Case& k :
         {Case{"bottom-up to bottom-up", 2, 2, true}, Case{"top-down to top-down", -2, -2, true},
          Case{"top-down to bottom-up", -2, 2, false}}) {
        SCOPED_TRACE(k.name);
        ComPtr<TColorConverter> c(new TColorConverter());
        FilterHarness h(c, MakeVideoType(MEDIASUBTYPE_RGB24, 5, k.inHeight));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        const AM_MEDIA_TYPE out = MakeVideoType(MEDIASUBTYPE_RGB24, 5, k.outHeight);
        // The type is given outright, since the case depends on the sign of the output height and
        // not on what the two pins would agree on by themselves.
        ASSERT_EQ(h.graph->ConnectDirect(PinsOf(c)[1], h.sink->Input(), &out), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        SampleSpec pushed;
        pushed.data = picture;
        pushed.start = 400000;
        pushed.stop = 800000;
        pushed.sync = pushed.discontinuity = true;
        ASSERT_EQ(h.source->Push(pushed), S_OK);
        // One byte less than the 32 that two padded rows need. The push still succeeds, and the
        // sink's count of one below shows that the picture went no further.
        pushed.data.resize(31);
        ASSERT_EQ(h.source->Push(pushed), S_OK) << "a short picture is dropped, not an error";
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].start, 400000);
        EXPECT_EQ(got[0].stop, 800000);
        EXPECT_TRUE(got[0].sync && got[0].discontinuity);
        // Which pool the buffer came from: the source's when passed on, the converter's
        // own when converted.
        std::vector<ComPtr<IMediaSample>> pool(4);
        // The buffers are known by address. All four samples are held in pool together, so the
        // allocator cannot hand out the same buffer twice and the list has four different
        // addresses.
        std::vector<const uint8_t*> sourceBuffers;
        for (auto& sample : pool) {
            ASSERT_EQ(c->Input()->Allocator()->GetBuffer(sample, nullptr, nullptr, 0), S_OK);
            uint8_t* p = nullptr;
            sample->GetPointer(&p);
            sourceBuffers.push_back(p);
        }
        // The recorded address is compared, not the content: a faithful copy would have the right
        // bytes and still fail the cases that must pass the sample on.
        const bool fromSource = std::find(sourceBuffers.begin(), sourceBuffers.end(),
                                          got[0].buffer) != sourceBuffers.end();
        EXPECT_EQ(fromSource, k.passes);
        if (k.passes) {
            EXPECT_EQ(got[0].data, picture);
        } else {
            // Flipped: the memory rows swap, each row's pixels as they were.
            ASSERT_EQ(got[0].data.size(), 32u);
            // 5 pixels x 3 bytes = 15 bytes of picture in a row of 16. The padding byte is left
            // out, as a converted row owes it no particular value.
            for (int x = 0; x < 15; ++x) {
                EXPECT_EQ(got[0].data[size_t(x)], picture[size_t(16 + x)]);
                EXPECT_EQ(got[0].data[size_t(16 + x)], picture[size_t(x)]);
            }
        }
        // Gives the borrowed buffers back to the source's pool before the graph stops.
        pool.clear();
        h.Stop();
    }
}

// Each input type has one thing wrong with it: a compressed subtype, an odd width, a bit count
// that contradicts the subtype, an empty format block, or audio instead of video.
TEST(ColorConverter, RefusesWhatItCannotConvert) {
    AM_MEDIA_TYPE mjpg = MakeVideoType(MEDIASUBTYPE_MJPG, 8, 8);
    // YUY2 stores one pair of chroma values for two pixels side by side, so a width of 7 would
    // leave half a pair.
    AM_MEDIA_TYPE odd = Yuy2(7, 4);
    AM_MEDIA_TYPE wrongBits = Yuy2(8, 4);
    // YUY2 takes 16 bits a pixel; the subtype alone must not be enough to be accepted.
    wrongBits.VideoInfo()->bmiHeader.biBitCount = 24;
    AM_MEDIA_TYPE noFormat = Yuy2(8, 4);
    noFormat.format.clear();
    AM_MEDIA_TYPE audio = MakePcmType(44100, 2, 16);
    ComPtr<TColorConverter> c(new TColorConverter());
    for (const AM_MEDIA_TYPE* mt : {&mjpg, &odd, &wrongBits, &noFormat, &audio})
        EXPECT_EQ(c->CheckInputType(mt), VFW_E_TYPE_NOT_ACCEPTED) << DescribeMediaType(*mt);
    // These go to CheckTransform in pairs, as the refusal lies in the combination: 8 pixels wide
    // against 16, then one YUV layout against another.
    const AM_MEDIA_TYPE yuy2 = Yuy2(8, 4), other = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 4),
                        i420 = MakeVideoType(MEDIASUBTYPE_I420, 8, 4);
    EXPECT_EQ(c->CheckTransform(&yuy2, &other), VFW_E_TYPE_NOT_ACCEPTED) << "no scaling";
    EXPECT_EQ(c->CheckTransform(&yuy2, &i420), VFW_E_TYPE_NOT_ACCEPTED) << "YUV to YUV";
}

TEST(ColorConverter, IntelligentConnectionInsertsIt) {
    // Has to come before Connect, which looks for a filter to put in between among the registered
    // ones.
    RegisterSystemFilters();
    auto g = CreateFilterGraph();
    ComPtr<harness::SourceFilter> src(new harness::SourceFilter(Yuy2(16, 8)));
    ComPtr<TVideoRenderer> renderer(new TVideoRenderer());
    g->AddFilter(src, "src");
    g->AddFilter(renderer, "renderer");
    // The renderer refuses YUY2, so the two pins cannot be joined directly and Connect must find a
    // filter that takes YUY2 and gives RGB.
    ASSERT_EQ(g->Connect(src->Output(), PinsOf(renderer)[0]), S_OK);
    ComPtr<IBaseFilter> inserted;
    ASSERT_EQ(g->FindFilterByName("Color Space Converter", inserted), S_OK);
    CLSID clsid;
    inserted->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_Colour);
    AM_MEDIA_TYPE mt;
    PinsOf(renderer)[0]->ConnectionMediaType(&mt);
    // The renderer would take RGB32 as well; this fixes which of the two the connection settles
    // on.
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
}

// The filter is connected and run as usual, so that it knows its types, but the picture is then
// given straight to Transform. A width of 720 needs no row padding even at 3 bytes a pixel (2160
// bytes), so the last pixel is also the last byte.
TEST(ColorConverter, APictureThatEndsItsBufferIsNotReadPastItsEnd) {
    constexpr int W = 720, H = 8;
    struct Case {
        const char* name;
        AM_MEDIA_TYPE in;
        GUID out;
    };
    for (const Case& k :
         {Case{"RGB24 bottom-up", MakeVideoType(MEDIASUBTYPE_RGB24, W, H), MEDIASUBTYPE_RGB32},
          Case{"RGB24 top-down", MakeVideoType(MEDIASUBTYPE_RGB24, W, -H), MEDIASUBTYPE_RGB32},
          Case{"RGB32", MakeVideoType(MEDIASUBTYPE_RGB32, W, H), MEDIASUBTYPE_RGB24},
          Case{"YUY2", Yuy2(W, H), MEDIASUBTYPE_RGB24}}) {
        SCOPED_TRACE(k.name);
        ComPtr<TColorConverter> c(new TColorConverter());
        FilterHarness h(c, k.in);
        const GUID want = k.out;
        h.sink->accept = [want](const AM_MEDIA_TYPE* mt) {
            return mt->subtype == want ? S_OK : S_FALSE;
        };
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        const bool yuy2 = k.in.subtype == MEDIASUBTYPE_YUY2;
        // Bytes a pixel on each side. They size the buffers and find the pixel to check in the
        // output.
        const int inBpp = yuy2 ? 2 : k.in.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
        const int outBpp = want == MEDIASUBTYPE_RGB24 ? 3 : 4;
        // Each memory row of RGB a grey of its own: the row order shows in the output.
        std::vector<uint8_t> content = yuy2 ? Yuy2TopWhite(W, H) : std::vector<uint8_t>();
        // The greys go from 20 for memory row 0 to 20 + 25 x 7 = 195 for row 7, so they fit a byte
        // and lie far enough apart for the tolerance below.
        if (!yuy2)
            for (int y = 0; y < H; ++y)
                content.insert(content.end(), size_t(W * inBpp), uint8_t(20 + 25 * y));
        guarded::Picture picture(content);
        ASSERT_TRUE(picture.ok());
        std::vector<uint8_t> converted(size_t(W * H * outBpp));
        ComPtr<guarded::Sample> in(new guarded::Sample(picture.data(), picture.size()));
        ComPtr<guarded::Sample> out(new guarded::Sample(converted.data(), converted.size()));
        // The samples wrap the test's own memory. Buffers from a connected allocator need not end
        // where the picture does.
        ASSERT_EQ(c->Transform(in.get(), out.get()), S_OK);
        // The output is bottom-up: its memory row r shows the picture's row H-1-r.
        const bool inTopDown = yuy2 || k.in.VideoInfo()->bmiHeader.biHeight < 0;
        for (int r = 0; r < H; ++r) {
            const int shown = H - 1 - r;
            // For r = 0 the picture row shown is 7. Top-down input keeps it in memory row 7, grey
            // 195; bottom-up input keeps it in memory row 0, grey 20.
            const int inRow = inTopDown ? shown : r;
            // In the YUY2 picture rows 0 to 3 are white and 4 to 7 black, so the output's memory
            // rows 4 to 7 must be the white ones.
            const uint8_t expected = yuy2 ? (shown < H / 2 ? 255 : 0) : uint8_t(20 + 25 * inRow);
            // Last pixel of the row: the one next to where a read past the end would start.
            const uint8_t got = converted[size_t((r * W + W - 1) * outBpp)];
            // The tolerance is for the YUV conversion, which may round; the RGB greys are copied.
            EXPECT_NEAR(got, expected, 2) << "row " << r;
        }
        h.Stop();
    }
}
