// The 4:2:0 to B,G,R conversion of the DV decoder (see YuvToBgr24.h). libswscale's SIMD
// code works in 16-bit lanes: each sample is shifted up three bits and offset, multiplied
// by its coefficient keeping the high half, and the terms are added with signed saturation
// before the clamp to a byte:
//   Y' = ((Y << 3) - yOffset) × y >> 16,  U' = (U << 3) - 1024,  V' = (V << 3) - 1024
//   B = Y' + U' × ub >> 16,  G = Y' + (U' × ug >> 16 + V' × vg >> 16),  R = Y' + V' × vr >> 16
// Even and odd pixels of a row share their chroma sample, so each step takes the even ones
// from the low bytes of the luma's 16-bit lanes and the odd ones from the high bytes, as
// libswscale does; the three colours are then interleaved with byte permutes.
#include "platform/ds/filters/YuvToBgr24.h"

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__x86_64__)
#include <immintrin.h>
#define STROVIA_YUV_SIMD 1
#endif

namespace ds {

namespace {

// libswscale's rounding of a coefficient in units of 2^-16 to a 16-bit lane.
int16_t roundToLane(int64_t f) {
    const int64_t r = (f + (1 << 15)) >> 16;
    return int16_t(r < -0x7fff ? -0x8000 : r > 0x7fff ? 0x7fff : r);
}

#ifdef STROVIA_YUV_SIMD
// Where each output byte of a step comes from. The colours of a step are packed with
// their even pixels' bytes before their odd ones in each 16-byte lane: pixel p, of chroma
// sample c = p / 2, is byte 16 (c / 8) + c % 8 + 8 (p % 2). Output byte n of the step's
// 192 is colour n % 3 (B, G, R) of pixel n / 3.
struct Permutes {
    alignas(64) uint8_t blueGreen[3][64]; // B from the first source, G from the second
    alignas(64) uint8_t red[3][64];
    uint64_t redBytes[3] = {};
};

const Permutes& permutes() {
    static const Permutes p = [] {
        Permutes t{};
        for (int m = 0; m < 3; ++m)
            for (int j = 0; j < 64; ++j) {
                const int n = 64 * m + j, pixel = n / 3, colour = n % 3, c = pixel / 2;
                const int at = 16 * (c / 8) + c % 8 + 8 * (pixel % 2);
                t.blueGreen[m][j] = uint8_t(colour == 1 ? 64 + at : at);
                t.red[m][j] = uint8_t(at);
                if (colour == 2)
                    t.redBytes[m] |= uint64_t(1) << j;
            }
        return t;
    }();
    return p;
}

#define STROVIA_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2")))

struct Lanes {
    __m512i y, yOffset, vr, ub, vg, ug, chromaOffset, lowBytes;
    __m512i blueGreen[3], red[3];
    __mmask64 redBytes[3];
};

STROVIA_VBMI inline void sixtyFourPixels(const Lanes& k, __m512i luma, __m256i cb, __m256i cr,
                                         __m512i out[3]) {
    const __m512i u =
        _mm512_subs_epi16(_mm512_slli_epi16(_mm512_cvtepu8_epi16(cb), 3), k.chromaOffset);
    const __m512i v =
        _mm512_subs_epi16(_mm512_slli_epi16(_mm512_cvtepu8_epi16(cr), 3), k.chromaOffset);
    const auto lumaTerm = [&k](__m512i y) STROVIA_VBMI {
        return _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(y, 3), k.yOffset), k.y);
    };
    const __m512i even = lumaTerm(_mm512_and_si512(luma, k.lowBytes));
    const __m512i odd = lumaTerm(_mm512_srli_epi16(luma, 8));
    const __m512i ub = _mm512_mulhi_epi16(u, k.ub), vr = _mm512_mulhi_epi16(v, k.vr);
    const __m512i g = _mm512_adds_epi16(_mm512_mulhi_epi16(u, k.ug), _mm512_mulhi_epi16(v, k.vg));
    const __m512i b = _mm512_packus_epi16(_mm512_adds_epi16(even, ub), _mm512_adds_epi16(odd, ub));
    const __m512i gr = _mm512_packus_epi16(_mm512_adds_epi16(even, g), _mm512_adds_epi16(odd, g));
    const __m512i r = _mm512_packus_epi16(_mm512_adds_epi16(even, vr), _mm512_adds_epi16(odd, vr));
    for (int m = 0; m < 3; ++m)
        out[m] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, k.blueGreen[m], gr),
                                              k.redBytes[m], k.red[m], r);
}

STROVIA_VBMI void rowVbmi(const YuvToBgr24::Coefficients& c, const uint8_t* py, const uint8_t* pu,
                          const uint8_t* pv, uint8_t* out, int width) {
    const Permutes& p = permutes();
    Lanes k;
    k.y = _mm512_set1_epi16(c.y);
    k.yOffset = _mm512_set1_epi16(c.yOffset);
    k.vr = _mm512_set1_epi16(c.vr);
    k.ub = _mm512_set1_epi16(c.ub);
    k.vg = _mm512_set1_epi16(c.vg);
    k.ug = _mm512_set1_epi16(c.ug);
    k.chromaOffset = _mm512_set1_epi16(0x400);
    k.lowBytes = _mm512_set1_epi16(0x00ff);
    for (int m = 0; m < 3; ++m) {
        k.blueGreen[m] = _mm512_load_si512(p.blueGreen[m]);
        k.red[m] = _mm512_load_si512(p.red[m]);
        k.redBytes[m] = p.redBytes[m];
    }
    __m512i o[3];
    int x = 0;
    for (; x + 64 <= width; x += 64, out += 192) {
        sixtyFourPixels(k, _mm512_loadu_si512(py + x),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pu + x / 2)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pv + x / 2)), o);
        for (int m = 0; m < 3; ++m)
            _mm512_storeu_si512(out + 64 * m, o[m]);
    }
    // The last pixels, fewer than 64: what lies past the row is neither read nor written.
    if (const int left = width - x; left > 0) {
        const __mmask64 luma = (__mmask64(1) << left) - 1;
        const __mmask32 chroma = (__mmask32(1) << (left / 2)) - 1;
        sixtyFourPixels(k, _mm512_maskz_loadu_epi8(luma, py + x),
                        _mm256_maskz_loadu_epi8(chroma, pu + x / 2),
                        _mm256_maskz_loadu_epi8(chroma, pv + x / 2), o);
        for (int m = 0, bytes = 3 * left; m < 3 && bytes > 0; ++m, bytes -= 64) {
            const __mmask64 keep = bytes >= 64 ? ~__mmask64(0) : (__mmask64(1) << bytes) - 1;
            _mm512_mask_storeu_epi8(out + 64 * m, keep, o[m]);
        }
    }
}
#endif

} // namespace

bool YuvToBgr24::configure(SwsContext* sws, int width, int height) {
    ready_ = false;
#ifdef STROVIA_YUV_SIMD
    if (!sws || width <= 0 || width % 8 != 0 || height <= 0 || height % 2 != 0 ||
        !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512vbmi"))
        return false;
    int *inverse = nullptr, *table = nullptr;
    int fullRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws, &inverse, &fullRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) < 0 ||
        !inverse)
        return false;
    // libswscale's own derivation, from its colour space, range, brightness, contrast and
    // saturation.
    int64_t crv = inverse[0], cbu = inverse[1], cgu = -inverse[2], cgv = -inverse[3];
    int64_t cy = 1 << 16, oy = 0;
    if (!fullRange) {
        cy = (cy * 255) / 219;
        oy = 16 << 16;
    } else {
        crv = (crv * 224) / 255;
        cbu = (cbu * 224) / 255;
        cgu = (cgu * 224) / 255;
        cgv = (cgv * 224) / 255;
    }
    cy = (cy * contrast) >> 16;
    crv = (crv * contrast * saturation) >> 32;
    cbu = (cbu * contrast * saturation) >> 32;
    cgu = (cgu * contrast * saturation) >> 32;
    cgv = (cgv * contrast * saturation) >> 32;
    oy -= 256LL * brightness;
    k_.y = roundToLane(cy * (1 << 13));
    k_.vr = roundToLane(crv * (1 << 13));
    k_.ub = roundToLane(cbu * (1 << 13));
    k_.vg = roundToLane(cgv * (1 << 13));
    k_.ug = roundToLane(cgu * (1 << 13));
    k_.yOffset = roundToLane(oy * (1 << 3));
    permutes();
    width_ = width;
    height_ = height;
    ready_ = true;
#else
    (void)sws;
    (void)width;
    (void)height;
#endif
    return ready_;
}

void YuvToBgr24::convert(const uint8_t* const planes[3], const int linesize[3], uint8_t* top,
                         ptrdiff_t stride) const {
#ifdef STROVIA_YUV_SIMD
    if (!ready_)
        return;
    for (int y = 0; y < height_; ++y)
        rowVbmi(k_, planes[0] + ptrdiff_t(y) * linesize[0],
                planes[1] + ptrdiff_t(y / 2) * linesize[1],
                planes[2] + ptrdiff_t(y / 2) * linesize[2], top + ptrdiff_t(y) * stride, width_);
#else
    (void)planes;
    (void)linesize;
    (void)top;
    (void)stride;
#endif
}

} // namespace ds
