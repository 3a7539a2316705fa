// The encoders' RGB to Y'CbCr conversion: the values of the studio-range BT.601 matrix
// rounded to nearest, the chroma as the mean of the pixels it covers, bottom-up bitmaps,
// odd sizes, and the same bytes from the SSSE3 kernel as from the plain code.
#include "platform/ds/filters/RgbToYuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using ds::ChromaLayout;
using ds::RgbToYuv;

namespace {

struct Planes {
    std::vector<uint8_t> y, u, v;
    int linesize[3];
    int cw, ch;
    Planes(int w, int h, ChromaLayout l)
        : cw(l == ChromaLayout::Yuv420 ? (w + 1) / 2 : (w + 3) / 4),
          ch(l == ChromaLayout::Yuv420 ? (h + 1) / 2 : h) {
        // Padded rows, as libavcodec's frames have.
        linesize[0] = w + 32;
        linesize[1] = linesize[2] = cw + 32;
        y.assign(size_t(linesize[0]) * h, 0xEE);
        u.assign(size_t(linesize[1]) * ch, 0xEE);
        v.assign(size_t(linesize[2]) * ch, 0xEE);
    }
    uint8_t* const* data() {
        ptrs[0] = y.data();
        ptrs[1] = u.data();
        ptrs[2] = v.data();
        return ptrs;
    }
    uint8_t* ptrs[3];
};

// A bitmap of w × h pixels of bpp bytes, rows padded to 4 bytes, with random colours.
struct Bitmap {
    int w, h, bpp, stride;
    std::vector<uint8_t> bytes;
    Bitmap(int w_, int h_, int bpp_, unsigned seed) : w(w_), h(h_), bpp(bpp_) {
        stride = (w * bpp + 3) & ~3;
        bytes.resize(size_t(stride) * h);
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = uint8_t(rng());
    }
    // Pixel (x, y) of the picture as shown, stored bottom-up.
    const uint8_t* at(int x, int y) const { return &bytes[size_t(h - 1 - y) * stride + x * bpp]; }
};

double lumaRef(const uint8_t* p) {
    return 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255;
}

} // namespace

TEST(RgbToYuv, KnownColours) {
    struct Case {
        uint8_t b, g, r, y, cb, cr;
    };
    for (const Case c : {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128},
                         Case{128, 128, 128, 126, 128, 128}, Case{0, 0, 255, 81, 90, 240},
                         Case{0, 255, 0, 145, 54, 34}, Case{255, 0, 0, 41, 240, 110}}) {
        for (ChromaLayout l : {ChromaLayout::Yuv420, ChromaLayout::Yuv411}) {
            const std::vector<uint8_t> px = {c.b, c.g, c.r, c.b, c.g, c.r, c.b, c.g,
                                             c.r, c.b, c.g, c.r, c.b, c.g, c.r, c.b};
            std::vector<uint8_t> solid;
            for (int i = 0; i < 32 * 2; ++i)
                solid.insert(solid.end(), {c.b, c.g, c.r});
            RgbToYuv conv;
            ASSERT_TRUE(conv.configure(32, 2, 3, l));
            Planes out(32, 2, l);
            conv.convert(solid.data(), 32 * 3, out.data(), out.linesize);
            SCOPED_TRACE(int(c.r) * 65536 + c.g * 256 + c.b);
            EXPECT_EQ(out.y[0], c.y);
            EXPECT_EQ(out.y[size_t(out.linesize[0]) + 31], c.y);
            EXPECT_EQ(out.u[0], c.cb);
            EXPECT_EQ(out.v[0], c.cr);
        }
    }
}

// Random pictures of sizes that leave right-edge remainders, odd sizes included, read
// bottom-up: every value the exact matrix's rounded (near ties aside, within one), the
// chroma the mean of its pixels, nothing written past a plane's row, and the SSSE3 bytes
// equal to the plain ones.
TEST(RgbToYuv, MatchesTheMatrixOnEverySizeAndBothKernelsAgree) {
    struct Size {
        int w, h;
    };
    for (ChromaLayout l : {ChromaLayout::Yuv420, ChromaLayout::Yuv411}) {
        for (int bpp : {3, 4}) {
            for (const Size s : {Size{720, 576}, Size{720, 480}, Size{360, 288}, Size{37, 5},
                                 Size{16, 2}, Size{1, 1}}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " bpp " +
                             std::to_string(bpp) + (l == ChromaLayout::Yuv420 ? " 420" : " 411"));
                const Bitmap pic(s.w, s.h, bpp, unsigned(s.w * 31 + s.h));
                const uint8_t* top = pic.bytes.data() + size_t(pic.h - 1) * pic.stride;
                Planes plain(s.w, s.h, l), simd(s.w, s.h, l);
                RgbToYuv a, b;
                ASSERT_TRUE(a.configure(s.w, s.h, bpp, l, false));
                ASSERT_TRUE(b.configure(s.w, s.h, bpp, l, true));
                a.convert(top, -pic.stride, plain.data(), plain.linesize);
                b.convert(top, -pic.stride, simd.data(), simd.linesize);
                EXPECT_EQ(plain.y, simd.y);
                EXPECT_EQ(plain.u, simd.u);
                EXPECT_EQ(plain.v, simd.v);

                int exact = 0, far = 0;
                for (int y = 0; y < s.h; ++y) {
                    for (int x = 0; x < s.w; ++x) {
                        const double d =
                            plain.y[size_t(y) * plain.linesize[0] + x] - lumaRef(pic.at(x, y));
                        exact += std::fabs(d) <= 0.5;
                        far += std::fabs(d) > 0.51;
                    }
                    // The row padding is left alone.
                    EXPECT_EQ(plain.y[size_t(y) * plain.linesize[0] + s.w], 0xEE);
                }
                // Fixed point may round a value lying within 1/100 of a half the other way.
                EXPECT_EQ(far, 0);
                EXPECT_GE(exact, s.w * s.h * 995 / 1000);

                // Chroma: the mean of the covered pixels (the last one repeated at the edge).
                const int cw = l == ChromaLayout::Yuv420 ? 2 : 4;
                const int chh = l == ChromaLayout::Yuv420 ? 2 : 1;
                for (int cy = 0; cy < plain.ch; ++cy) {
                    for (int cx = 0; cx < plain.cw; ++cx) {
                        double r = 0, g = 0, bl = 0;
                        for (int k = 0; k < cw * chh; ++k) {
                            const uint8_t* p = pic.at(std::min(cx * cw + k % cw, s.w - 1),
                                                      std::min(cy * chh + k / cw, s.h - 1));
                            bl += p[0] / double(cw * chh);
                            g += p[1] / double(cw * chh);
                            r += p[2] / double(cw * chh);
                        }
                        const double cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255;
                        const double cr = 128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255;
                        ASSERT_NEAR(plain.u[size_t(cy) * plain.linesize[1] + cx], cb, 0.51);
                        ASSERT_NEAR(plain.v[size_t(cy) * plain.linesize[2] + cx], cr, 0.51);
                    }
                }
            }
        }
    }
}

TEST(RgbToYuv, RefusesWhatItCannotConvert) {
    RgbToYuv c;
    EXPECT_FALSE(c.configure(0, 10, 3, ChromaLayout::Yuv420));
    EXPECT_FALSE(c.configure(10, -1, 3, ChromaLayout::Yuv420));
    EXPECT_FALSE(c.configure(10, 10, 2, ChromaLayout::Yuv411));
}
