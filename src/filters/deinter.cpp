// The deinterlacer finds combing on the odd rows: a pixel that is brighter (or darker)
// than both its vertical neighbours in the weighted channels, confirmed by a combed
// horizontal neighbour, is replaced by the mean of the rows above and below.
#include "filters/deinter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace deinter {

void TBitmap::SetSize(int width, int height, int bitCount) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    bitCount_ = bitCount;
    stride_ = StrideOf(width_, bitCount_);
    const size_t need = size_t(stride_) * size_t(height_);
    if (capacity_ < need) {
        bits_.reset(new uint8_t[need]);
        data_ = bits_.get();
        capacity_ = need;
    }
}

bool TBitmap::Wrap(uint8_t* bits, size_t size, int width, int height, int bitCount) {
    if (!bits || width < 0 || height < 0 ||
        size_t(StrideOf(width, bitCount)) * size_t(height) > size)
        return false;
    bits_.reset();
    data_ = bits;
    capacity_ = size;
    SetSize(width, height, bitCount);
    return true;
}

void TBitmap::Assign(const TBitmap& src) {
    if (this == &src)
        return;
    SetSize(src.width_, src.height_, src.bitCount_);
    if (src.ImageSize())
        std::memcpy(data_, src.data_, src.ImageSize());
}

void CopyUncached(void* dst, const void* src, size_t n) {
#if defined(__SSE2__)
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    // Up to the first 16-byte boundary of the destination, then whole 64-byte runs.
    const size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(d) & 15));
    std::memcpy(d, s, head);
    d += head;
    s += head;
    n -= head;
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    std::memcpy(d, s, n);
    // The streamed stores are ordered before whatever publishes the destination.
    _mm_sfence();
#else
    std::memcpy(dst, src, n);
#endif
}

void CopyPixels24(const TBitmap& src, TBitmap& dst) {
    const int w = std::min(src.Width(), dst.Width());
    const int h = std::min(src.Height(), dst.Height());
    for (int y = 0; y < h; ++y)
        std::memcpy(dst.Row(y), src.Row(y), size_t(w) * 3);
}

namespace {

inline uint32_t load24(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4); // one byte past the pixel: callers keep that inside the row
    return v & 0xFFFFFF;
}

// d[w - 1 - x] := s[x] for the w pixels of a row; four pixels per step, the last source
// pixel always by bytes so that no load reaches past the row.
void reverseRow(const uint8_t* s, uint8_t* d, int w) {
    uint8_t* de = d + size_t(w) * 3;
    int x = 0;
    for (; x + 4 <= w - 1; x += 4, s += 12) {
        const uint32_t p0 = load24(s), p1 = load24(s + 3), p2 = load24(s + 6), p3 = load24(s + 9);
        de -= 12;
        const uint64_t lo = p3 | uint64_t(p2) << 24 | uint64_t(p1) << 48;
        const uint32_t hi = (p1 >> 16) | (p0 << 8);
        std::memcpy(de, &lo, 8);
        std::memcpy(de + 8, &hi, 4);
    }
    for (; x < w; ++x, s += 3) {
        de -= 3;
        de[0] = s[0];
        de[1] = s[1];
        de[2] = s[2];
    }
}

std::vector<uint8_t>& rowScratch(size_t bytes) {
    thread_local std::vector<uint8_t> row;
    if (row.size() < bytes)
        row.resize(bytes);
    return row;
}

} // namespace

void MirrorCopy24(const TBitmap& src, TBitmap& dst) {
    const int w = std::min(src.Width(), dst.Width());
    const int wd = dst.Width();
    const int h = std::min(src.Height(), dst.Height());
    for (int y = 0; y < h; ++y)
        reverseRow(src.Row(y), dst.Row(y) + size_t(wd - w) * 3, w);
}

void Mirror24(TBitmap& bmp) {
    const int w = bmp.Width();
    const size_t bytes = size_t(w) * 3;
    uint8_t* tmp = rowScratch(bytes).data();
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* row = bmp.Row(y);
        reverseRow(row, tmp, w);
        std::memcpy(row, tmp, bytes);
    }
}

namespace {

// Comb mask of one odd row: 1 where the pixel stands out from both neighbours.
void combRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* mask, int w) {
    for (int x = 0; x < w; ++x, a += 3, b += 3, c += 3) {
        const int db = (int(a[0]) - b[0]) * (int(c[0]) - b[0]);
        const int dg = (int(a[1]) - b[1]) * (int(c[1]) - b[1]);
        const int dr = (int(a[2]) - b[2]) * (int(c[2]) - b[2]);
        mask[x] = (3 * dr + 6 * dg + db) > 2000;
    }
}

std::vector<uint8_t>& combScratch(int width) {
    thread_local std::vector<uint8_t> mask;
    if (mask.size() < size_t(width) + 1)
        mask.resize(size_t(width) + 1);
    return mask;
}

} // namespace

void DeinterlaceRows(TRows src, TRows dst, int w, int h) {
    if (w <= 0 || h <= 2)
        return;
    uint8_t* mask = combScratch(w).data();
    for (int y = 1; y < h - 1; y += 2) {
        const uint8_t* a = src(y - 1);
        const uint8_t* c = src(y + 1);
        combRow(a, src(y), c, mask, w);
        // Confirmation looks right, and left for the last column; one pixel wide
        // rows never confirm.
        mask[w] = w > 1 ? mask[w - 2] : 0;
        uint8_t* d = dst(y);
        for (int x = 0; x < w; ++x) {
            if (!(mask[x] & mask[x + 1]))
                continue;
            const size_t i = size_t(x) * 3;
            d[i] = uint8_t((a[i] + c[i]) >> 1);
            d[i + 1] = uint8_t((a[i + 1] + c[i + 1]) >> 1);
            d[i + 2] = uint8_t((a[i + 2] + c[i + 2]) >> 1);
        }
    }
}

void Deinterlace(const TBitmap& src, TBitmap& dst) {
    dst.Assign(src);
    if (src.BitCount() != 24 || src.Empty())
        return;
    const int h = src.Height();
    auto rows = [h](const uint8_t* bits, int stride) {
        // Storage is bottom-up: the top row is the last one in memory.
        return TRows{const_cast<uint8_t*>(bits) + size_t(h - 1) * stride, -ptrdiff_t(stride)};
    };
    DeinterlaceRows(rows(src.Bits(), src.Stride()), rows(dst.Bits(), dst.Stride()), src.Width(), h);
}

} // namespace deinter
