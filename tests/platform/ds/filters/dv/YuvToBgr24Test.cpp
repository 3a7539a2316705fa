// The DV decoder's own 4:2:0 to B,G,R conversion against libswscale's: the same bytes for
// every luma and chroma triple, for row lengths that end inside a step, top-down and
// bottom-up, and not a byte written past a row (where libswscale writes a step's worth).
#include "platform/ds/filters/YuvToBgr24.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Sws = std::unique_ptr<SwsContext, SwsFree>;

Sws makeSws(int w, int h) {
    // As the decoder makes it.
    return Sws(sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                              nullptr, nullptr, nullptr));
}

// A 4:2:0 picture with padded rows, as libavcodec's frames have.
struct Picture {
    int w, h, linesize[3];
    std::vector<uint8_t> plane[3];
    Picture(int width, int height) : w(width), h(height) {
        linesize[0] = w + 32;
        linesize[1] = linesize[2] = w / 2 + 32;
        plane[0].assign(size_t(linesize[0]) * h, 0);
        plane[1].assign(size_t(linesize[1]) * h / 2, 0);
        plane[2].assign(size_t(linesize[2]) * h / 2, 0);
    }
    const uint8_t* data[3];
    const uint8_t* const* planes() {
        for (int i = 0; i < 3; ++i)
            data[i] = plane[i].data();
        return data;
    }
};

// Packed rows with guard bytes after each row's pixels; stride negative for bottom-up.
struct Bitmap {
    int rowBytes, stride;
    std::vector<uint8_t> bytes;
    Bitmap(int w, int h, bool bottomUp)
        : rowBytes(3 * w), stride(bottomUp ? -(3 * w + 40) : 3 * w + 40),
          bytes(size_t(3 * w + 40) * h, 0xA5) {}
    uint8_t* top() { return stride < 0 ? bytes.data() + bytes.size() + stride : bytes.data(); }
};

void convertWithSws(SwsContext* sws, Picture& p, Bitmap& out) {
    uint8_t* dst[4] = {out.top(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.stride, 0, 0, 0};
    ASSERT_EQ(sws_scale(sws, p.planes(), p.linesize, 0, p.h, dst, dstStride), p.h);
}

} // namespace

TEST(YuvToBgr24, EveryLumaAndChromaTripleGivesTheBytesOfLibswscale) {
    const int w = 720, h = 576;
    const Sws sws = makeSws(w, h);
    ds::YuvToBgr24 ours;
    if (!ours.configure(sws.get(), w, h))
        GTEST_SKIP() << "no AVX-512 VBMI here: the decoder converts with libswscale";
    // Each 2 × 2 block has one (Cb, Cr) pair and four lumas: 4,194,304 blocks hold all
    // 16,777,216 triples, 103,680 blocks a picture.
    const int64_t blocks = int64_t(1) << 22, perPicture = int64_t(w / 2) * (h / 2);
    int64_t next = 0;
    int pictures = 0;
    while (next < blocks) {
        Picture p(w, h);
        for (int by = 0; by < h / 2; ++by)
            for (int bx = 0; bx < w / 2; ++bx, ++next) {
                const int64_t b = next % blocks;
                p.plane[1][size_t(by * p.linesize[1] + bx)] = uint8_t(b >> 14);
                p.plane[2][size_t(by * p.linesize[2] + bx)] = uint8_t(b >> 6);
                for (int k = 0; k < 4; ++k)
                    p.plane[0][size_t((2 * by + k / 2) * p.linesize[0] + 2 * bx + k % 2)] =
                        uint8_t((b & 63) * 4 + k);
            }
        Bitmap expected(w, h, true), got(w, h, true);
        convertWithSws(sws.get(), p, expected);
        ours.convert(p.planes(), p.linesize, got.top(), got.stride);
        ASSERT_EQ(got.bytes, expected.bytes) << "picture " << pictures;
        ++pictures;
    }
    EXPECT_EQ(pictures, int((blocks + perPicture - 1) / perPicture));
}

TEST(YuvToBgr24, RowsThatEndInsideAStepTopDownOrBottomUpWriteOnlyTheirPixels) {
    struct Case {
        int w, h;
        bool bottomUp;
    };
    const Case cases[] = {{720, 480, true}, {712, 4, true}, {712, 4, false}, {8, 2, false},
                          {64, 2, true},    {72, 6, false}, {1000, 6, true}, {120, 2, false}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.bottomUp ? " bottom-up" : ""));
        const Sws sws = makeSws(c.w, c.h);
        ds::YuvToBgr24 ours;
        if (!ours.configure(sws.get(), c.w, c.h))
            GTEST_SKIP() << "no AVX-512 VBMI here";
        Picture p(c.w, c.h);
        for (auto& plane : p.plane)
            for (auto& byte : plane)
                byte = uint8_t(random());
        Bitmap expected(c.w, c.h, c.bottomUp), got(c.w, c.h, c.bottomUp);
        convertWithSws(sws.get(), p, expected);
        ours.convert(p.planes(), p.linesize, got.top(), got.stride);
        // libswscale writes whole steps of 16 pixels, into a row's padding when the row
        // ends inside one; this conversion leaves the padding alone.
        const size_t pitch = size_t(3 * c.w + 40);
        for (size_t i = 0; i < got.bytes.size(); ++i) {
            if (i % pitch < size_t(3 * c.w)) {
                ASSERT_EQ(got.bytes[i], expected.bytes[i]) << "byte " << i;
            } else {
                ASSERT_EQ(got.bytes[i], 0xA5) << "byte " << i << " past its row";
            }
        }
    }
}

TEST(YuvToBgr24, SizesItDoesNotTakeAreLeftToLibswscale) {
    const Sws sws = makeSws(720, 576);
    ds::YuvToBgr24 ours;
    EXPECT_FALSE(ours.configure(nullptr, 720, 576));
    for (const auto& [w, h] : {std::pair{722, 576}, {720, 575}, {0, 576}, {720, 0}, {4, 2}}) {
        const Sws other = makeSws(w > 0 ? w : 2, h > 0 ? h : 2);
        EXPECT_FALSE(ours.configure(other.get(), w, h)) << w << "x" << h;
        EXPECT_FALSE(ours.ready());
    }
}
