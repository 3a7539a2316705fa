// The conversions between RGB and Y'CbCr: the values of the studio-range BT.601 matrix
// rounded to nearest, the chroma as the mean of the pixels it covers, bottom-up bitmaps,
// odd sizes, and the same bytes from the SSSE3 kernel as from the plain code.
#include "platform/ds/filters/RgbToYuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using ds::ChromaLayout;
using ds::RgbToYuv;
using ds::YuvToRgb;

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

namespace {

// Planes of random samples: luma in [lo, hi], chroma within `spread` of grey.
Planes randomPlanes(int w, int h, ChromaLayout l, int lo, int hi, int spread, unsigned seed) {
    Planes p(w, h, l);
    std::mt19937 rng(seed);
    for (auto& v : p.y)
        v = uint8_t(lo + int(rng() % unsigned(hi - lo + 1)));
    for (auto* plane : {&p.u, &p.v})
        for (auto& v : *plane)
            v = uint8_t(128 - spread + int(rng() % unsigned(2 * spread + 1)));
    return p;
}

} // namespace

// Back to RGB: the matrix's values rounded (near ties aside), each chroma sample over all
// the pixels it covers, both kernels alike; and a picture whose colours RGB holds comes
// back from RGB with its very samples.
TEST(YuvToRgb, MatchesTheMatrixAndRoundTripsColoursRgbHolds) {
    for (ChromaLayout l : {ChromaLayout::Yuv420, ChromaLayout::Yuv411}) {
        for (const auto& [w, h] : {std::pair{720, 576}, {720, 480}, {360, 288}, {37, 5}, {1, 1}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) +
                         (l == ChromaLayout::Yuv420 ? " 420" : " 411"));
            Planes in = randomPlanes(w, h, l, 0, 255, 128, unsigned(w + h));
            const int stride = (w * 3 + 3) & ~3;
            std::vector<uint8_t> plain(size_t(stride) * h), simd(plain.size());
            YuvToRgb a, b;
            ASSERT_TRUE(a.configure(w, h, l, false));
            ASSERT_TRUE(b.configure(w, h, l, true));
            // Bottom-up, as the decoder writes it.
            a.convert(in.data(), in.linesize, plain.data() + size_t(h - 1) * stride, -stride);
            b.convert(in.data(), in.linesize, simd.data() + size_t(h - 1) * stride, -stride);
            EXPECT_EQ(plain, simd);

            const int cw = l == ChromaLayout::Yuv420 ? 2 : 4,
                      chh = l == ChromaLayout::Yuv420 ? 2 : 1;
            int exact = 0, far = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const double Y = 1.164383 * (in.y[size_t(y) * in.linesize[0] + x] - 16);
                    const size_t c = size_t(y / chh) * in.linesize[1] + x / cw;
                    const double U = in.u[c] - 128, V = in.v[c] - 128;
                    const double want[3] = {Y + 2.017232 * U, Y - 0.391762 * U - 0.812968 * V,
                                            Y + 1.596027 * V};
                    const uint8_t* got = &plain[size_t(h - 1 - y) * stride + x * 3];
                    for (int k = 0; k < 3; ++k) {
                        const double d = got[k] - std::clamp(want[k], 0.0, 255.0);
                        exact += std::fabs(d) <= 0.5;
                        far += std::fabs(d) > 0.52; // the coefficients' steps of 2^-13
                    }
                }
            }
            EXPECT_EQ(far, 0);
            EXPECT_GE(exact, 3 * w * h * 99 / 100);

            // Colours RGB holds: luma 70..180, chroma within 28 of grey.
            Planes held = randomPlanes(w, h, l, 70, 180, 28, unsigned(7 * w + h));
            std::vector<uint8_t> rgb(size_t(stride) * h);
            a.convert(held.data(), held.linesize, rgb.data() + size_t(h - 1) * stride, -stride);
            RgbToYuv back;
            ASSERT_TRUE(back.configure(w, h, 3, l));
            Planes again(w, h, l);
            back.convert(rgb.data() + size_t(h - 1) * stride, -stride, again.data(),
                         again.linesize);
            // Whole rows of chroma only: a cut block at an odd edge has repeated pixels.
            for (int y = 0; y < h - (h % chh); ++y)
                for (int x = 0; x < w - (w % cw); ++x)
                    ASSERT_EQ(again.y[size_t(y) * again.linesize[0] + x],
                              held.y[size_t(y) * held.linesize[0] + x])
                        << x << "," << y;
            for (int y = 0; y < h / chh; ++y)
                for (int x = 0; x < w / cw; ++x) {
                    ASSERT_EQ(again.u[size_t(y) * again.linesize[1] + x],
                              held.u[size_t(y) * held.linesize[1] + x]);
                    ASSERT_EQ(again.v[size_t(y) * again.linesize[2] + x],
                              held.v[size_t(y) * held.linesize[2] + x]);
                }
        }
    }
}
