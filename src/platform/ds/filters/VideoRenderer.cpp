// Video renderer: decided at connection time (stride, orientation, mailbox size) and when
// streaming starts (the row function), so each frame is written once, converted, into the
// mailbox.
#include "platform/ds/filters/VideoRenderer.h"

#include "platform/ds/filters/SystemFilters.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STROVIA_RENDERER_SIMD 1
#endif

namespace ds {

namespace {

// B, G, R pixels to B, G, R, 0xff, four pixels (three little-endian words) at a time.
void Bgr24ToBgr0(const uint8_t* src, uint8_t* dst, int pixels) {
    constexpr uint32_t opaque = 0xff000000u;
    int x = 0;
    for (; x + 4 <= pixels; x += 4, src += 12, dst += 16) {
        uint32_t w[3];
        std::memcpy(w, src, sizeof w);
        const uint32_t p[4] = {opaque | (w[0] & 0xffffffu),
                               opaque | w[0] >> 24 | (w[1] & 0xffffu) << 8,
                               opaque | w[1] >> 16 | (w[2] & 0xffu) << 16, opaque | w[2] >> 8};
        std::memcpy(dst, p, sizeof p);
    }
    for (; x < pixels; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0xff;
    }
}

#ifdef STROVIA_RENDERER_SIMD
// The same with SSSE3, eight pixels a step. Each load takes sixteen bytes for the twelve
// of four pixels: the step stops where that would read past the row, and the plain code
// does the last pixels.
__attribute__((target("ssse3"))) void Bgr24ToBgr0Ssse3(const uint8_t* src, uint8_t* dst,
                                                       int pixels) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; 3 * x + 28 <= 3 * pixels; x += 8, src += 24, dst += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                         _mm_or_si128(_mm_shuffle_epi8(b, spread), opaque));
    }
    Bgr24ToBgr0(src, dst, pixels - x);
}
#endif

void Copy32(const uint8_t* src, uint8_t* dst, int pixels) {
    std::memcpy(dst, src, size_t(pixels) * 4);
}

void Scaled24(const uint8_t* row, const int32_t* columns, int count, uint32_t* out) {
    for (int x = 0; x < count; ++x) {
        const uint8_t* p = row + columns[x];
        out[x] = 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
}

void Scaled32(const uint8_t* row, const int32_t* columns, int count, uint32_t* out) {
    for (int x = 0; x < count; ++x)
        std::memcpy(out + x, row + columns[x], 4);
}

#ifdef STROVIA_RENDERER_SIMD
// Eight shown pixels a step, each a four-byte gather at its column's offset: for 24-bit
// pixels the fourth byte (the next pixel's) is replaced by the opaque one.
template <bool Opaque>
__attribute__((target("avx2"))) void ScaledAvx2(const uint8_t* row, const int32_t* columns,
                                                int count, uint32_t* out) {
    const __m256i keep = _mm256_set1_epi32(Opaque ? 0x00ffffff : -1);
    const __m256i opaque = _mm256_set1_epi32(Opaque ? int(0xff000000u) : 0);
    const auto* base = reinterpret_cast<const int*>(row);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + x));
        const __m256i px = _mm256_i32gather_epi32(base, at, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_or_si256(_mm256_and_si256(px, keep), opaque));
    }
    (Opaque ? Scaled24 : Scaled32)(row, columns + x, count - x, out + x);
}

// Sixteen shown pixels a step from the 128 bytes of the row where their columns start: a
// byte permutation picks each pixel's four bytes, its indices made from the column table
// on the fly. Reads stop at the last byte the step needs, so nothing past the row is read.
// A step whose columns lie further apart (a picture shown much smaller) is gathered.
template <bool Opaque>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx2"))) void
ScaledVbmi(const uint8_t* row, const int32_t* columns, int count, uint32_t* out) {
    const __m512i spread = _mm512_set1_epi32(0x03020100);
    const __m512i keep = _mm512_set1_epi32(Opaque ? 0x00ffffff : -1);
    const __m512i opaque = _mm512_set1_epi32(Opaque ? int(0xff000000u) : 0);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const int32_t base = columns[x];
        const int32_t span = columns[x + 15] - base + 4; // bytes the step reads
        if (span > 128) {
            ScaledAvx2<Opaque>(row, columns + x, 16, out + x);
            continue;
        }
        const __m512i rel =
            _mm512_sub_epi32(_mm512_loadu_si512(columns + x), _mm512_set1_epi32(base));
        // Each pixel's four indices: rel, rel + 1, rel + 2, rel + 3.
        const __m512i at =
            _mm512_add_epi32(_mm512_mullo_epi32(rel, _mm512_set1_epi32(0x01010101)), spread);
        const uint8_t* p = row + base;
        const __mmask64 low = span >= 64 ? ~__mmask64(0) : (__mmask64(1) << span) - 1;
        const __mmask64 high = span <= 64    ? 0
                               : span >= 128 ? ~__mmask64(0)
                                             : (__mmask64(1) << (span - 64)) - 1;
        const __m512i a = _mm512_maskz_loadu_epi8(low, p);
        const __m512i b = _mm512_maskz_loadu_epi8(high, p + 64);
        const __m512i px = _mm512_permutex2var_epi8(a, at, b);
        _mm512_storeu_si512(out + x, _mm512_or_si512(_mm512_and_si512(px, keep), opaque));
    }
    ScaledAvx2<Opaque>(row, columns + x, count - x, out + x);
}
#endif

// The nearest source pixel of each shown one, as a painter scaling the whole frame picks
// it: the centre of shown pixel i falls in source pixel ((2i + 1) × from) / (2 × to).
int Nearest(int i, int from, int to) {
    return int((int64_t(2 * i + 1) * from) / (int64_t(2) * to));
}

} // namespace

ScaledRow PlainScaledRow(int bits) {
    return bits == 32 ? Scaled32 : Scaled24;
}

ScaledRow FastScaledRow(int bits) {
#ifdef STROVIA_RENDERER_SIMD
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"))
        return bits == 32 ? ScaledVbmi<false> : ScaledVbmi<true>;
    if (__builtin_cpu_supports("avx2"))
        return bits == 32 ? ScaledAvx2<false> : ScaledAvx2<true>;
#endif
    return PlainScaledRow(bits);
}

TVideoRenderer::TVideoRenderer() : TBCBaseRenderer("Video Renderer", CLSID_VideoRenderer) {}

HRESULT TVideoRenderer::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    if (!pmt || pmt->majortype != MEDIATYPE_Video)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int bits = pmt->subtype == MEDIASUBTYPE_RGB24   ? 24
                     : pmt->subtype == MEDIASUBTYPE_RGB32 ? 32
                                                          : 0;
    const VIDEOINFOHEADER* v = pmt->VideoInfo();
    if (!bits || !v || v->bmiHeader.biBitCount != bits || v->bmiHeader.biWidth <= 0 ||
        v->bmiHeader.biHeight == 0 || v->bmiHeader.biWidth > 16384 ||
        std::abs(v->bmiHeader.biHeight) > 16384)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TVideoRenderer::SetMediaType(const AM_MEDIA_TYPE* pmt) {
    const auto& b = pmt->VideoInfo()->bmiHeader;
    VideoFrameFormat f;
    f.width = b.biWidth;
    f.height = std::abs(b.biHeight);
    f.bitCount = 32;
    f.stride = f.width * 4;
    m_srcBits = b.biBitCount;
    m_srcStride = DibStride(b.biWidth, b.biBitCount);
    m_dstStride = f.stride;
    m_width = f.width;
    m_height = f.height;
    m_frameSize = m_srcStride * f.height;
    m_bottomUp = b.biHeight > 0;
    m_columns.assign(size_t(f.width), 0);
    m_columnsFor = 0;
    m_presenter.mailbox.Configure(f);
    return S_OK;
}

HRESULT TVideoRenderer::OnStartStreaming() {
    // 24-bit pixels gain an opaque fourth byte; 32-bit ones are copied as they are.
    m_row = m_srcBits == 32 ? Copy32 : Bgr24ToBgr0;
#ifdef STROVIA_RENDERER_SIMD
    if (m_srcBits == 24 && __builtin_cpu_supports("ssse3"))
        m_row = Bgr24ToBgr0Ssse3;
#endif
    m_plainScaled = PlainScaledRow(m_srcBits);
    m_fastScaled = FastScaledRow(m_srcBits);
    return S_OK;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* pSample) {
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    VideoFrameMailbox& mailbox = m_presenter.mailbox;
    uint8_t* dst = mailbox.WriteBuffer();
    if (!data || !dst || !m_row || pSample->GetActualDataLength() < m_frameSize)
        return S_OK; // a short frame is not shown
    // The mailbox's rows top first: a bottom-up frame is read from its last row.
    const uint8_t* top = m_bottomUp ? data + ptrdiff_t(m_height - 1) * m_srcStride : data;
    const ptrdiff_t step = m_bottomUp ? -ptrdiff_t(m_srcStride) : m_srcStride;
    // A window that shows the picture smaller than it is gets it at that size: the pixels
    // it would not show are neither converted nor handed over.
    const uint32_t shown = m_presenter.shownSize.load(std::memory_order_relaxed);
    const int w = int(shown >> 16), h = int(shown & 0xffff);
    if (w <= 0 || h <= 0 || w >= m_width || h >= m_height) {
        for (int y = 0; y < m_height; ++y, dst += m_dstStride)
            m_row(top + y * step, dst, m_width);
        mailbox.Publish();
        return S_OK;
    }
    if (m_columnsFor != w) {
        const int bytes = m_srcBits / 8;
        for (int x = 0; x < w; ++x)
            m_columns[size_t(x)] = Nearest(x, m_width, w) * bytes;
        m_columnsFor = w;
        // A four-byte read at the last columns of a 24-bit row would take a byte past it:
        // past the buffer on the row that ends it.
        m_fastColumns = w;
        while (m_fastColumns > 0 && m_columns[size_t(m_fastColumns - 1)] + 4 > m_srcStride)
            --m_fastColumns;
    }
    const int32_t* columns = m_columns.data();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = top + Nearest(y, m_height, h) * step;
        auto* out = reinterpret_cast<uint32_t*>(dst + ptrdiff_t(y) * w * 4);
        m_fastScaled(row, columns, m_fastColumns, out);
        m_plainScaled(row, columns + m_fastColumns, w - m_fastColumns, out + m_fastColumns);
    }
    mailbox.Publish(VideoFrameFormat{w, h, w * 4, 32});
    return S_OK;
}

void TVideoRenderer::Changed() {
    if (auto h = m_presenter.onChanged)
        h();
}

HRESULT TVideoRenderer::put_Visible(bool visible) {
    m_presenter.visible = visible;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_Visible(bool* pVisible) {
    if (!pVisible)
        return E_POINTER;
    *pVisible = m_presenter.visible;
    return S_OK;
}

HRESULT TVideoRenderer::put_FullScreenMode(bool fullScreen) {
    m_presenter.fullScreen = fullScreen;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_FullScreenMode(bool* pFullScreen) {
    if (!pFullScreen)
        return E_POINTER;
    *pFullScreen = m_presenter.fullScreen;
    return S_OK;
}

HRESULT TVideoRenderer::put_AspectMode(TVideoAspectMode mode) {
    if (mode != vamStretch && mode != vamLetterBox)
        return E_INVALIDARG;
    m_presenter.aspectMode = mode;
    Changed();
    return S_OK;
}

HRESULT TVideoRenderer::get_AspectMode(TVideoAspectMode* pMode) {
    if (!pMode)
        return E_POINTER;
    *pMode = TVideoAspectMode(m_presenter.aspectMode.load());
    return S_OK;
}

void RegisterVideoRenderer() {
    FilterRegistration r;
    r.clsid = CLSID_VideoRenderer;
    r.friendlyName = "Video Renderer";
    r.merit = MERIT_NORMAL;
    r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
    r.create = [] { return ComPtr<IBaseFilter>(new TVideoRenderer()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
