// The RGB to Y'CbCr conversion of the encoders (see RgbToYuv.h). Coefficients in units of
// 2^-15: Y' = 16 + (8414 R + 16520 G + 3208 B) / 32768, which maps white to 235 exactly;
// Cb and Cr are taken from the sum S of the four RGB pixels a chroma sample covers,
// 128 + (c · S) / 131072, with coefficient sets that sum to zero so grey stays at 128.
#include "platform/ds/filters/RgbToYuv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STROVIA_RGB_SIMD 1
#endif

namespace ds {

namespace {

constexpr int YR = 8414, YG = 16520, YB = 3208;
constexpr int UR = -4857, UG = -9535, UB = 14392;
constexpr int VR = 14392, VG = -12052, VB = -2340;
constexpr int YOffset = (16 << 15) + (1 << 14);  // 16 and the rounding half
constexpr int COffset = (128 << 17) + (1 << 16); // 128 and the rounding half

inline uint8_t lumaOf(int r, int g, int b) {
    return uint8_t((YR * r + YG * g + YB * b + YOffset) >> 15);
}
inline uint8_t cbOf(int r4, int g4, int b4) {
    return uint8_t((UR * r4 + UG * g4 + UB * b4 + COffset) >> 17);
}
inline uint8_t crOf(int r4, int g4, int b4) {
    return uint8_t((VR * r4 + VG * g4 + VB * b4 + COffset) >> 17);
}

// The luma of pixels [from, to) of a row.
void lumaRow(const uint8_t* row, int bpp, int from, int to, uint8_t* y) {
    for (int x = from; x < to; ++x) {
        const uint8_t* p = row + x * bpp;
        y[x] = lumaOf(p[2], p[1], p[0]);
    }
}

// Chroma samples [from, to) of a pair of rows (4:2:0; b may be a); a missing right
// neighbour at an odd width repeats the last pixel.
void chroma420(const uint8_t* a, const uint8_t* b, int bpp, int width, int from, int to, uint8_t* u,
               uint8_t* v) {
    for (int c = from; c < to; ++c) {
        const int x0 = 2 * c, x1 = x0 + 1 < width ? x0 + 1 : x0;
        const uint8_t* p[4] = {a + x0 * bpp, a + x1 * bpp, b + x0 * bpp, b + x1 * bpp};
        int r = 0, g = 0, bl = 0;
        for (const uint8_t* q : p) {
            bl += q[0];
            g += q[1];
            r += q[2];
        }
        u[c] = cbOf(r, g, bl);
        v[c] = crOf(r, g, bl);
    }
}

// Chroma samples [from, to) of one row (4:1:1).
void chroma411(const uint8_t* a, int bpp, int width, int from, int to, uint8_t* u, uint8_t* v) {
    for (int c = from; c < to; ++c) {
        int r = 0, g = 0, bl = 0;
        for (int k = 0; k < 4; ++k) {
            const int x = 4 * c + k < width ? 4 * c + k : width - 1;
            const uint8_t* q = a + x * bpp;
            bl += q[0];
            g += q[1];
            r += q[2];
        }
        u[c] = cbOf(r, g, bl);
        v[c] = crOf(r, g, bl);
    }
}

#ifdef STROVIA_RGB_SIMD
#ifdef __clang__ // which takes the target from an attribute on each function
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

// Eight pixels as three vectors of 16-bit B, G and R.
struct Pixels8 {
    __m128i b, g, r;
};

template <int Bpp>
inline Pixels8 load8(const uint8_t* p) {
    constexpr char Z = char(0x80);
    if constexpr (Bpp == 3) {
        // Bytes 0-15 and 8-23 of the 24 the eight pixels take.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const auto pick = [&](__m128i mlo, __m128i mhi) {
            return _mm_or_si128(_mm_shuffle_epi8(lo, mlo), _mm_shuffle_epi8(hi, mhi));
        };
        return {pick(_mm_setr_epi8(0, Z, 3, Z, 6, Z, 9, Z, 12, Z, 15, Z, Z, Z, Z, Z),
                     _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 10, Z, 13, Z)),
                pick(_mm_setr_epi8(1, Z, 4, Z, 7, Z, 10, Z, 13, Z, Z, Z, Z, Z, Z, Z),
                     _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 8, Z, 11, Z, 14, Z)),
                pick(_mm_setr_epi8(2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z),
                     _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 9, Z, 12, Z, 15, Z))};
    } else {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const auto pick = [&](int c) {
            const __m128i mlo = _mm_setr_epi8(char(c), Z, char(c + 4), Z, char(c + 8), Z,
                                              char(c + 12), Z, Z, Z, Z, Z, Z, Z, Z, Z);
            const __m128i mhi = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, char(c), Z, char(c + 4), Z,
                                              char(c + 8), Z, char(c + 12), Z);
            return _mm_or_si128(_mm_shuffle_epi8(lo, mlo), _mm_shuffle_epi8(hi, mhi));
        };
        return {pick(0), pick(1), pick(2)};
    }
}

// c0·x + c1·y + offset over 16-bit lanes, shifted down: the 32-bit results of lanes 0-3
// and 4-7 packed back to 16 bits. The offset rides as a lane of value k times cOff.
inline __m128i weigh(__m128i x, __m128i y, __m128i z, __m128i cxy, __m128i czk, __m128i k,
                     int shift) {
    const __m128i xy0 = _mm_madd_epi16(_mm_unpacklo_epi16(x, y), cxy);
    const __m128i xy1 = _mm_madd_epi16(_mm_unpackhi_epi16(x, y), cxy);
    const __m128i zk0 = _mm_madd_epi16(_mm_unpacklo_epi16(z, k), czk);
    const __m128i zk1 = _mm_madd_epi16(_mm_unpackhi_epi16(z, k), czk);
    const __m128i s0 = _mm_srai_epi32(_mm_add_epi32(xy0, zk0), shift);
    const __m128i s1 = _mm_srai_epi32(_mm_add_epi32(xy1, zk1), shift);
    return _mm_packs_epi32(s0, s1);
}

inline __m128i pair(int lo, int hi) {
    return _mm_set1_epi32(int(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

inline __m128i luma8(const Pixels8& p) {
    // YOffset = 32 × 16896.
    return weigh(p.r, p.g, p.b, pair(YR, YG), pair(YB, 16896), _mm_set1_epi16(32), 15);
}

// Cb and Cr of eight chroma samples from their 16-bit RGB sums; COffset = 1024 × 16448.
inline void chroma8(__m128i r, __m128i g, __m128i b, __m128i& u, __m128i& v) {
    const __m128i k = _mm_set1_epi16(1024);
    u = weigh(r, g, b, pair(UR, UG), pair(UB, 16448), k, 17);
    v = weigh(r, g, b, pair(VR, VG), pair(VB, 16448), k, 17);
}

// Sixteen pixels of one row (4:1:1) or of two rows (4:2:0) per step; what is left at the
// right edge goes through the plain code.
template <int Bpp>
void convertSimd(const uint8_t* top, ptrdiff_t stride, int width, int height, ChromaLayout layout,
                 uint8_t* const planes[3], const int linesize[3]) {
    const int blocks = width / 16;
    const int done = blocks * 16;
    const auto storeLuma = [](uint8_t* y, const Pixels8& lo, const Pixels8& hi) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_packus_epi16(luma8(lo), luma8(hi)));
    };
    if (layout == ChromaLayout::Yuv420) {
        for (int row = 0; row < height; row += 2) {
            const uint8_t* a = top + stride * row;
            const uint8_t* b = row + 1 < height ? a + stride : a;
            uint8_t* ya = planes[0] + ptrdiff_t(linesize[0]) * row;
            uint8_t* yb = row + 1 < height ? ya + linesize[0] : nullptr;
            uint8_t* u = planes[1] + ptrdiff_t(linesize[1]) * (row / 2);
            uint8_t* v = planes[2] + ptrdiff_t(linesize[2]) * (row / 2);
            for (int i = 0; i < blocks; ++i) {
                const int x = 16 * i;
                const Pixels8 a0 = load8<Bpp>(a + x * Bpp), a1 = load8<Bpp>(a + (x + 8) * Bpp);
                const Pixels8 b0 = load8<Bpp>(b + x * Bpp), b1 = load8<Bpp>(b + (x + 8) * Bpp);
                storeLuma(ya + x, a0, a1);
                if (yb)
                    storeLuma(yb + x, b0, b1);
                // Vertical sums, then the sums of neighbouring pixels: 2×2 sums.
                const __m128i r =
                    _mm_hadd_epi16(_mm_add_epi16(a0.r, b0.r), _mm_add_epi16(a1.r, b1.r));
                const __m128i g =
                    _mm_hadd_epi16(_mm_add_epi16(a0.g, b0.g), _mm_add_epi16(a1.g, b1.g));
                const __m128i bl =
                    _mm_hadd_epi16(_mm_add_epi16(a0.b, b0.b), _mm_add_epi16(a1.b, b1.b));
                __m128i cu, cv;
                chroma8(r, g, bl, cu, cv);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), _mm_packus_epi16(cu, cu));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_packus_epi16(cv, cv));
            }
            lumaRow(a, Bpp, done, width, ya);
            if (yb)
                lumaRow(b, Bpp, done, width, yb);
            chroma420(a, b, Bpp, width, done / 2, (width + 1) / 2, u, v);
        }
    } else {
        for (int row = 0; row < height; ++row) {
            const uint8_t* a = top + stride * row;
            uint8_t* y = planes[0] + ptrdiff_t(linesize[0]) * row;
            uint8_t* u = planes[1] + ptrdiff_t(linesize[1]) * row;
            uint8_t* v = planes[2] + ptrdiff_t(linesize[2]) * row;
            for (int i = 0; i < blocks; ++i) {
                const int x = 16 * i;
                const Pixels8 p0 = load8<Bpp>(a + x * Bpp), p1 = load8<Bpp>(a + (x + 8) * Bpp);
                storeLuma(y + x, p0, p1);
                // Pair sums, then sums of pairs: four sums of four in the low lanes.
                const auto quad = [](__m128i s0, __m128i s1) {
                    const __m128i h = _mm_hadd_epi16(s0, s1);
                    return _mm_hadd_epi16(h, h);
                };
                __m128i cu, cv;
                chroma8(quad(p0.r, p1.r), quad(p0.g, p1.g), quad(p0.b, p1.b), cu, cv);
                const int cb = _mm_cvtsi128_si32(_mm_packus_epi16(cu, cu));
                const int cr = _mm_cvtsi128_si32(_mm_packus_epi16(cv, cv));
                __builtin_memcpy(u + x / 4, &cb, 4);
                __builtin_memcpy(v + x / 4, &cr, 4);
            }
            lumaRow(a, Bpp, done, width, y);
            chroma411(a, Bpp, width, done / 4, (width + 3) / 4, u, v);
        }
    }
}

#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void convertPlain(const uint8_t* top, ptrdiff_t stride, int width, int height, int bpp,
                  ChromaLayout layout, uint8_t* const planes[3], const int linesize[3]) {
    if (layout == ChromaLayout::Yuv420) {
        for (int row = 0; row < height; row += 2) {
            const uint8_t* a = top + stride * row;
            const uint8_t* b = row + 1 < height ? a + stride : a;
            lumaRow(a, bpp, 0, width, planes[0] + ptrdiff_t(linesize[0]) * row);
            if (row + 1 < height)
                lumaRow(b, bpp, 0, width, planes[0] + ptrdiff_t(linesize[0]) * (row + 1));
            chroma420(a, b, bpp, width, 0, (width + 1) / 2,
                      planes[1] + ptrdiff_t(linesize[1]) * (row / 2),
                      planes[2] + ptrdiff_t(linesize[2]) * (row / 2));
        }
    } else {
        for (int row = 0; row < height; ++row) {
            const uint8_t* a = top + stride * row;
            lumaRow(a, bpp, 0, width, planes[0] + ptrdiff_t(linesize[0]) * row);
            chroma411(a, bpp, width, 0, (width + 3) / 4, planes[1] + ptrdiff_t(linesize[1]) * row,
                      planes[2] + ptrdiff_t(linesize[2]) * row);
        }
    }
}

} // namespace

bool RgbToYuv::configure(int width, int height, int bytesPerPixel, ChromaLayout layout,
                         bool allowSimd) {
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    width_ = width;
    height_ = height;
    bpp_ = bytesPerPixel;
    layout_ = layout;
#ifdef STROVIA_RGB_SIMD
    simd_ = allowSimd && __builtin_cpu_supports("ssse3");
#else
    simd_ = false;
#endif
    return true;
}

void RgbToYuv::convert(const uint8_t* top, ptrdiff_t stride, uint8_t* const planes[3],
                       const int linesize[3]) const {
#ifdef STROVIA_RGB_SIMD
    if (simd_) {
        if (bpp_ == 3)
            convertSimd<3>(top, stride, width_, height_, layout_, planes, linesize);
        else
            convertSimd<4>(top, stride, width_, height_, layout_, planes, linesize);
        return;
    }
#endif
    convertPlain(top, stride, width_, height_, bpp_, layout_, planes, linesize);
}

} // namespace ds
