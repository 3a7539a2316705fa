// Area averaging: each output pixel is the mean of the source area it covers, every
// source pixel weighted by the part of it inside that area. The spans and weights are
// computed once per connection; a frame is one vertical accumulation per output row and
// one horizontal reduction.
#include "filters/sv_resizer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

using namespace ds;

// At connection, CheckInputType screens the format. SetMediaType on the input pin then fixes the
// output size, sizes WorkBitmap and has PlanScaling build the spans, and GetMediaType and
// DecideBufferSize derive the output format and buffers from that size. The input type must
// therefore be set before either of them is asked. For each frame, Transform either copies the
// bytes as they are, when SizeChanged is false, or lets Stretch fill WorkBitmap and copies that
// out.
TSV_Resizer::TSV_Resizer() : TBCTransformFilter("Edrin Vorsand Resizer", CLSID_Resizer) {}

// Without this call ResizeEnabled stays false, and SetMediaType keeps the OutWidth, OutHeight and
// SizeChanged already in the fields, 320 x 240 and true by default.
void TSV_Resizer::SetAspectMode(TAspectRatio mode) {
    ResizeEnabled = true;
    AspectMode = mode;
}

namespace {

// The largest picture of aspect aw:ah inside w x h, its height capped at maxH; an odd
// height loses one aspect step, so that both sizes keep the aspect and the height is even.
void fitAspect(int32_t& w, int32_t& h, int32_t maxH, int32_t aw, int32_t ah) {
    if (h > maxH)
        h = maxH;
    // Cross-multiplied to compare the shapes without fractions. For 720 x 576 in 4:3, h is first
    // capped at 288; 288 * 4 is below 720 * 3, so the height limits and w becomes 384.
    if (h * aw < w * ah)
        w = h * aw / ah;
    else
        h = w * ah / aw;
    // Both callers pass an odd ah (3 or 9), so one step makes the height even. 100 x 80 in 4:3
    // gives 100 x 75, then 96 x 72. A tiny input can go below zero here, which the callers must
    // check.
    if (h % 2 != 0) {
        h -= ah;
        w -= aw;
    }
}

} // namespace

void TSV_Resizer::OutputSizeFor(TAspectRatio mode, int32_t& w, int32_t& h) {
    switch (mode) {
    case 1:
        fitAspect(w, h, 288, 4, 3);
        break;
    case 2:
        fitAspect(w, h, 216, 16, 9);
        break;
    default:
        // Halved once, not capped: 720 x 576 gives 360 x 288, but a height of 1080 gives 540.
        if (h > 288) {
            w /= 2;
            h /= 2;
        }
        if (h % 2 != 0)
            h -= 1;
        break;
    }
}

HRESULT TSV_Resizer::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    if (!mtIn || mtIn->majortype != MEDIATYPE_Video || mtIn->subtype != MEDIASUBTYPE_RGB24 ||
        mtIn->formattype != FORMAT_VideoInfo)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = mtIn->VideoInfo();
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (ResizeEnabled) {
        // Tiny pictures would leave no output at all.
        int32_t w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
        OutputSizeFor(AspectMode, w, h);
        // Tested as below 1 rather than equal to 0: 2 x 2 in 4:3 comes out of the odd-height step
        // as -2 x -2.
        if (w < 1 || h < 1)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

// Sizes are left out of the comparison, because input and output are meant to differ in them.
HRESULT TSV_Resizer::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    if (mtIn && mtOut && mtIn->majortype == mtOut->majortype && mtIn->subtype == mtOut->subtype)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TSV_Resizer::SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* pmt) {
    const VIDEOINFOHEADER* vih = pmt ? pmt->VideoInfo() : nullptr;
    if (!vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The output format is only recorded; the sizes and the scaling plan depend on the input side
    // alone.
    if (direction == PINDIR_OUTPUT) {
        OutputFormat = *vih;
        return S_OK;
    }
    InputFormat = *vih;
    const int32_t inW = vih->bmiHeader.biWidth, inH = std::abs(vih->bmiHeader.biHeight);
    if (ResizeEnabled) {
        int32_t w = inW, h = inH;
        OutputSizeFor(AspectMode, w, h);
        if (w < 1 || h < 1)
            return VFW_E_TYPE_NOT_ACCEPTED;
        OutWidth = w;
        OutHeight = h;
        SizeChanged = OutWidth != inW || OutHeight != inH;
    }
    // Stretch writes OutHeight rows of OutWidth pixels into this bitmap, so it must be resized
    // together with the spans.
    WorkBitmap.SetSize(OutWidth, OutHeight);
    PlanScaling();
    return S_OK;
}

HRESULT TSV_Resizer::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    *pmt = Input()->CurrentMediaType();
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = MEDIASUBTYPE_RGB24;
    VIDEOINFOHEADER* vih = pmt->VideoInfo();
    // When the size is unchanged the input's header stands, sign of the height included, since
    // Transform then copies the rows in their stored order.
    if (SizeChanged && vih) {
        BITMAPINFOHEADER& bih = vih->bmiHeader;
        if (OutWidth > 0) {
            vih->rcSource.right = vih->rcTarget.right = OutWidth;
            bih.biWidth = OutWidth;
        }
        if (OutHeight > 0) {
            vih->rcSource.bottom = vih->rcTarget.bottom = OutHeight;
            // A positive height declares a bottom-up picture, even when the input was top-down.
            bih.biHeight = OutHeight;
        }
        bih.biSizeImage = DibSize(bih);
        pmt->lSampleSize = bih.biSizeImage;
    }
    return S_OK;
}

HRESULT TSV_Resizer::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    if (!pAllocator || !pProps)
        return E_POINTER;
    ALLOCATOR_PROPERTIES in;
    if (IMemAllocator* inAlloc = Input()->Allocator()) {
        const HRESULT hr = inAlloc->GetProperties(&in);
        if (FAILED(hr))
            return hr;
    }
    ALLOCATOR_PROPERTIES want = *pProps;
    if (want.cbAlign == 0)
        want.cbAlign = 1;
    if (want.cBuffers == 0)
        want.cBuffers = 1;
    if (want.cbBuffer == 0)
        want.cbBuffer = 1;
    // An output larger than the input (no aspect mode set, a small source) still needs
    // room for a whole frame.
    const int32_t outImage = DibStride(OutWidth, 24) * OutHeight;
    // The input's buffer size counts too, because the unscaled path copies the whole input sample.
    want.cbBuffer = std::max({want.cbBuffer, in.cbBuffer, outImage});
    ALLOCATOR_PROPERTIES got;
    const HRESULT hr = pAllocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    // An allocator may grant less than was asked, so the result is checked against what a frame
    // needs.
    if (got.cbBuffer < in.cbBuffer || got.cbBuffer < outImage)
        return E_FAIL;
    return S_OK;
}

void TSV_Resizer::BuildSpans(int32_t src, int32_t dst, std::vector<Span>& spans, uint32_t& total) {
    // Source pixel i covers [i*dst, (i+1)*dst) and output pixel o covers
    // [o*src, (o+1)*src) on a common axis (both divided by their gcd).
    const int64_t g = std::gcd(src, dst);
    // For 720 to 384 the gcd is 48, so a source pixel is 8 units long and an output pixel 15.
    // Output 0 takes 8 and 7 units of sources 0 and 1; output 1 takes 1, 8 and 6 of sources 1 to
    // 3. Each span sums to 15, the total.
    const int64_t sUnit = dst / g, oUnit = src / g;
    total = uint32_t(oUnit);
    // Fresh spans also empty the overflow lists, which the loop below appends to.
    spans.assign(size_t(dst), Span{});
    for (int32_t o = 0; o < dst; ++o) {
        const int64_t lo = o * oUnit, hi = lo + oUnit;
        Span& sp = spans[size_t(o)];
        sp.first = int32_t(lo / sUnit);
        // hi is exclusive, so hi - 1 keeps out a source pixel that merely touches the end of the
        // area.
        const int32_t last = int32_t(std::min<int64_t>((hi - 1) / sUnit, src - 1));
        sp.count = last - sp.first + 1;
        for (int32_t i = sp.first; i <= last; ++i) {
            const int64_t a = std::max(lo, i * sUnit), b = std::min(hi, (i + 1) * sUnit);
            const uint32_t w = uint32_t(b - a);
            const int k = i - sp.first;
            if (k < 3)
                sp.weights[k] = w;
            else
                sp.more.push_back(w);
        }
    }
}

void TSV_Resizer::PlanScaling() {
    const int32_t inW = InputFormat.bmiHeader.biWidth;
    const int32_t inH = std::abs(InputFormat.bmiHeader.biHeight);
    if (inW <= 0 || inH <= 0 || OutWidth <= 0 || OutHeight <= 0)
        return;
    // A reconnection with the same sizes keeps the existing spans and reciprocal.
    if (m_planIn[0] == inW && m_planIn[1] == inH && m_planOut[0] == OutWidth &&
        m_planOut[1] == OutHeight)
        return;
    BuildSpans(inW, OutWidth, m_xSpans, m_xTotal);
    BuildSpans(inH, OutHeight, m_ySpans, m_yTotal);
    // Rounded up, so that exact means never fall one short.
    m_reciprocal = (uint64_t(1) << 52) / (uint64_t(m_xTotal) * m_yTotal) + 1;
    m_rowAcc.assign(size_t(inW) * 3, 0);
    m_halve = inW == 2 * OutWidth && inH == 2 * OutHeight;
    m_planIn[0] = inW;
    m_planIn[1] = inH;
    m_planOut[0] = OutWidth;
    m_planOut[1] = OutHeight;
}

bool TSV_Resizer::Stretch(const uint8_t* in, int32_t inLength) {
    FrameHeader = InputFormat.bmiHeader;
    const int32_t inW = FrameHeader.biWidth;
    const int32_t inH = std::abs(FrameHeader.biHeight);
    const int32_t stride = DibStride(inW, 24);
    // The spans must match the current output size and the input must hold every row, or the loops
    // below would read past their ends.
    if (inW <= 0 || inH <= 0 || m_xSpans.size() != size_t(OutWidth) ||
        m_ySpans.size() != size_t(OutHeight) || inLength < stride * inH)
        return false;
    const bool topDown = FrameHeader.biHeight < 0;
    // y counts from the top of the picture; in a bottom-up input, row 0 is the last one stored.
    auto srcRow = [&](int32_t y) {
        return in + size_t(topDown ? y : inH - 1 - y) * size_t(stride);
    };
    if (m_halve) {
        // Exactly half in both directions: the mean of each 2x2 block.
        for (int32_t oy = 0; oy < OutHeight; ++oy) {
            const uint8_t* a = srcRow(2 * oy);
            const uint8_t* b = srcRow(2 * oy + 1);
            uint8_t* d = WorkBitmap.Row(oy);
            // Adding 2 before the shift rounds to nearest: 1, 2, 2 and 2 sum to 7 and give 2, not
            // 1.
            for (int32_t ox = 0; ox < OutWidth; ++ox, a += 6, b += 6, d += 3)
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
        }
        return true;
    }
    const size_t rowBytes = size_t(inW) * 3;
    uint32_t* acc = m_rowAcc.data();
    const uint64_t recip = m_reciprocal;
    const uint64_t half = (uint64_t(m_xTotal) * m_yTotal) / 2;
    for (int32_t oy = 0; oy < OutHeight; ++oy) {
        const Span& vy = m_ySpans[size_t(oy)];
        {
            // The first source row assigns instead of adding, which clears the previous output
            // row's sums from the shared accumulator.
            const uint8_t* s = srcRow(vy.first);
            const uint32_t w = vy.weight(0);
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] = s[i] * w;
        }
        for (int k = 1; k < vy.count; ++k) {
            const uint8_t* s = srcRow(vy.first + k);
            const uint32_t w = vy.weight(k);
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] += s[i] * w;
        }
        uint8_t* d = WorkBitmap.Row(oy);
        for (int32_t ox = 0; ox < OutWidth; ++ox, d += 3) {
            const Span& hx = m_xSpans[size_t(ox)];
            // The accumulator already carries the vertical weights, so the horizontal weights
            // complete a sum whose total weight is m_xTotal * m_yTotal.
            const uint32_t* a = acc + size_t(hx.first) * 3;
            uint64_t b = 0, g = 0, r = 0;
            for (int k = 0; k < hx.count; ++k, a += 3) {
                const uint64_t w = hx.weight(k);
                b += a[0] * w;
                g += a[1] * w;
                r += a[2] * w;
            }
            // Multiplying and shifting replaces a division per colour. With a total weight of 30,
            // half is 15: a sum of 3014 gives 100 and 3015 gives 101. The sum is at most 255 times
            // the total, so the product stays near 2^60 and fits 64 bits.
            d[0] = uint8_t(((b + half) * recip) >> 52);
            d[1] = uint8_t(((g + half) * recip) >> 52);
            d[2] = uint8_t(((r + half) * recip) >> 52);
        }
    }
    return true;
}

HRESULT TSV_Resizer::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    const AM_MEDIA_TYPE* changed = nullptr;
    // A format change attached to the output sample is only recorded; the scaling keeps the sizes
    // fixed at connection.
    if (pOut->GetMediaType(&changed) == S_OK && changed)
        if (const VIDEOINFOHEADER* vih = changed->VideoInfo())
            OutputFormat = *vih;

    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    if (FAILED(pIn->GetPointer(&in)) || FAILED(pOut->GetPointer(&out)) || !in || !out)
        return S_FALSE;
    const int32_t inLength = pIn->GetActualDataLength();
    if (!SizeChanged) {
        if (inLength > pOut->GetSize())
            return S_FALSE;
        // A negative length would turn into a huge size_t, hence the floor at 0.
        std::memcpy(out, in, size_t(std::max(inLength, 0)));
        pOut->SetActualDataLength(inLength);
        return S_OK;
    }
    const int32_t outImage = int32_t(WorkBitmap.ImageSize());
    // Scaling goes to WorkBitmap first, so a short input or a small output buffer leaves the
    // output sample's bytes untouched.
    if (!Stretch(in, inLength) || pOut->GetSize() < outImage)
        return S_FALSE;
    std::memcpy(out, WorkBitmap.Bits(), size_t(outImage));
    pOut->SetActualDataLength(outImage);
    return S_OK;
}
