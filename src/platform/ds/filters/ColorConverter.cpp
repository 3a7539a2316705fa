// Colour space converter on libswscale. RGB rows are bottom-up when biHeight is
// positive: the planes are then described from the last row with a negative stride,
// so swscale reads and writes them in picture order.
#include "platform/ds/filters/ColorConverter.h"

#include "platform/ds/filters/SystemFilters.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>

namespace ds {

namespace {

// Ties a media subtype to the swscale pixel format that reads it and to its bits per pixel.
// Usable() compares bits with the header's biBitCount, and LayoutOf() uses it for the row stride
// and to pick out packed YUV.
struct Format {
    const GUID* subtype;
    AVPixelFormat pix;
    int bits;
};

// DIB pixels lie in memory blue first, so the RGB subtypes map to BGR formats, and the fourth byte
// of RGB32 is ignored. YV12 shares YUV420P with I420 because LayoutOf() swaps the chroma offsets
// instead.
const Format kFormats[] = {
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24},
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16},
    {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12},
    {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12},
    {&MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16},
    {&MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16},
};

// The output types offered, in order of preference.
const GUID* const kOutputs[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2,
                                &MEDIASUBTYPE_I420};

// Returns null for an unknown subtype. LayoutOf() uses the result unchecked, so a type has to pass
// Usable() first.
const Format* Find(const GUID& subtype) {
    for (const Format& f : kFormats)
        if (*f.subtype == subtype)
            return &f;
    return nullptr;
}

bool IsRgb(const GUID& s) {
    return s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB565 ||
           s == MEDIASUBTYPE_RGB555;
}

// A usable uncompressed video type: known subtype, VIDEOINFOHEADER, sane size and a
// format block whose bit count agrees with the subtype.
const VIDEOINFOHEADER* Usable(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || !Find(mt->subtype))
        return nullptr;
    const VIDEOINFOHEADER* v = mt->VideoInfo();
    if (!v)
        return nullptr;
    const auto& b = v->bmiHeader;
    // A negative height is valid and means top-down rows. The 16384 limit keeps LayoutOf()'s int
    // offsets in range: 16384 x 16384 x 4 bytes is 2^30.
    if (b.biWidth <= 0 || b.biHeight == 0 || b.biWidth > 16384 || std::abs(b.biHeight) > 16384)
        return nullptr;
    if (b.biBitCount != Find(mt->subtype)->bits)
        return nullptr;
    // The YUV formats share chroma between neighbouring pixels, and the planar offsets use w / 2
    // and h / 2, so an odd size would not divide evenly.
    if (!IsRgb(mt->subtype) && (b.biWidth % 2 || b.biHeight % 2))
        return nullptr;
    return v;
}

} // namespace

TColorConverter::TColorConverter() : TBCTransformFilter("Color Space Converter", CLSID_Colour) {}

TColorConverter::~TColorConverter() {
    sws_freeContext(m_sws);
}

// Describes where each plane starts and how far apart its rows are, with planes in the order Y, U,
// V. The type must have passed Usable().
TColorConverter::Layout TColorConverter::LayoutOf(const AM_MEDIA_TYPE& mt) {
    Layout l;
    const Format* f = Find(mt.subtype);
    const auto& b = mt.VideoInfo()->bmiHeader;
    const int w = b.biWidth, h = std::abs(b.biHeight);
    l.format = f->pix;
    if (IsRgb(mt.subtype)) {
        // DIB rows are padded to four bytes: 5 pixels at 24 bits take 16 bytes, not 15. With a
        // height of 4, bottom-up rows then start at offset 48 with stride -16 and end at offset 0.
        const int stride = DibStride(w, f->bits);
        l.planes = 1;
        // Positive height: bottom-up rows. Negative: top-down.
        l.plane[0] = b.biHeight > 0 ? Plane{stride * (h - 1), -stride} : Plane{0, stride};
    } else if (f->bits == 16) {
        l.planes = 1;
        l.plane[0] = {0, w * 2};
    } else if (mt.subtype == MEDIASUBTYPE_NV12) {
        l.planes = 2;
        l.plane[0] = {0, w};
        // U and V are interleaved here, so half as many chroma samples of two bytes each give the
        // same stride as luma.
        l.plane[1] = {w * h, w};
    } else {
        // For 320 x 240, y is 76800 and c is 19200: I420 has U at 76800 and V at 96000, YV12 the
        // reverse.
        const int y = w * h, c = (w / 2) * (h / 2);
        l.planes = 3;
        l.plane[0] = {0, w};
        // YV12 stores V before U.
        const bool yv12 = mt.subtype == MEDIASUBTYPE_YV12;
        l.plane[1] = {yv12 ? y + c : y, w / 2};
        l.plane[2] = {yv12 ? y : y + c, w / 2};
    }
    return l;
}

HRESULT TColorConverter::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    return Usable(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TColorConverter::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    const VIDEOINFOHEADER* in = Usable(mtIn);
    const VIDEOINFOHEADER* out = Usable(mtOut);
    if (!in || !out)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsRgb(mtIn->subtype) && !IsRgb(mtOut->subtype))
        return VFW_E_TYPE_NOT_ACCEPTED; // between two YUV layouts is not this filter's job
    // Heights are compared by magnitude, so bottom-up to top-down is accepted; the stride signs
    // make the flip.
    if (in->bmiHeader.biWidth != out->bmiHeader.biWidth ||
        std::abs(in->bmiHeader.biHeight) != std::abs(out->bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

int TColorConverter::GetMediaTypeCount() {
    return int(std::size(kOutputs));
}

// position indexes kOutputs directly and must be below GetMediaTypeCount(). The list does not
// depend on the input: a YUV input is offered YUY2 and I420 too, which CheckTransform() then
// refuses.
HRESULT TColorConverter::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    const AM_MEDIA_TYPE& in = Input()->CurrentMediaType();
    const VIDEOINFOHEADER* v = in.VideoInfo();
    if (!v)
        return E_UNEXPECTED;
    *pmt = MakeVideoType(*kOutputs[position], v->bmiHeader.biWidth, std::abs(v->bmiHeader.biHeight),
                         v->AvgTimePerFrame);
    VIDEOINFOHEADER* o = pmt->VideoInfo();
    o->rcSource = v->rcSource;
    o->rcTarget = v->rcTarget;
    o->bmiHeader.biXPelsPerMeter = v->bmiHeader.biXPelsPerMeter;
    o->bmiHeader.biYPelsPerMeter = v->bmiHeader.biYPelsPerMeter;
    return S_OK;
}

HRESULT TColorConverter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) {
    const AM_MEDIA_TYPE& out = Output()->CurrentMediaType();
    const VIDEOINFOHEADER* v = out.VideoInfo();
    if (!v)
        return E_UNEXPECTED;
    // The same biSizeImage becomes m_outSize in StartStreaming(), and Transform() refuses an
    // output buffer smaller than that.
    return RequestBuffers(pAllocator, *pProps, 3, int32_t(v->bmiHeader.biSizeImage), 16);
}

HRESULT TColorConverter::StartStreaming() {
    if (!Output()->IsConnected())
        return S_OK; // nothing to convert for
    const AM_MEDIA_TYPE& in = Input()->CurrentMediaType();
    const AM_MEDIA_TYPE& out = Output()->CurrentMediaType();
    if (!Usable(&in) || !Usable(&out))
        return VFW_E_NOT_CONNECTED;
    m_in = LayoutOf(in);
    m_out = LayoutOf(out);
    m_width = in.VideoInfo()->bmiHeader.biWidth;
    m_height = std::abs(in.VideoInfo()->bmiHeader.biHeight);
    m_inSize = int32_t(in.VideoInfo()->bmiHeader.biSizeImage);
    m_outSize = int32_t(out.VideoInfo()->bmiHeader.biSizeImage);
    // Offsets and strides must match as well as the format: RGB24 bottom-up to top-down has equal
    // sizes but still needs converting to flip the rows.
    m_passThrough = m_in.format == m_out.format && m_in.planes == m_out.planes &&
                    m_inSize == m_outSize &&
                    std::equal(m_in.plane, m_in.plane + m_in.planes, m_out.plane,
                               [](const Plane& a, const Plane& b) {
                                   return a.offset == b.offset && a.stride == b.stride;
                               });
    if (m_in.planes == 1)
        m_rows.reserve(size_t(std::abs(m_in.plane[0].stride)));
    // Frees a context left by an earlier start; swscale accepts null here.
    sws_freeContext(m_sws);
    // Both sides have the same size, so the picture is not scaled; SWS_POINT only matters where
    // chroma is resampled.
    m_sws = sws_getContext(m_width, m_height, AVPixelFormat(m_in.format), m_width, m_height,
                           AVPixelFormat(m_out.format), SWS_POINT, nullptr, nullptr, nullptr);
    return m_sws ? S_OK : E_OUTOFMEMORY;
}

HRESULT TColorConverter::StopStreaming() {
    sws_freeContext(m_sws);
    // The destructor frees m_sws again, so it must be null by then. Transform() also takes null to
    // mean not started.
    m_sws = nullptr;
    m_passThrough = false;
    return S_OK;
}

HRESULT TColorConverter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    uint8_t *src = nullptr, *dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    if (!m_sws || !src || !dst || pOut->GetSize() < m_outSize)
        return E_UNEXPECTED;
    // A short input would make swscale read past its end.
    if (m_inSize > 0 && pIn->GetActualDataLength() < m_inSize)
        return S_FALSE;
    // swscale takes arrays of up to four planes; the unused entries stay null and zero.
    const uint8_t* srcPlanes[4] = {};
    int srcStrides[4] = {};
    uint8_t* dstPlanes[4] = {};
    int dstStrides[4] = {};
    for (int i = 0; i < m_in.planes; ++i) {
        // For bottom-up RGB this points at the last row in the buffer, and the negative stride
        // walks back to its start.
        srcPlanes[i] = src + m_in.plane[i].offset;
        srcStrides[i] = m_in.plane[i].stride;
    }
    for (int i = 0; i < m_out.planes; ++i) {
        dstPlanes[i] = dst + m_out.plane[i].offset;
        dstStrides[i] = m_out.plane[i].stride;
    }
    // One-plane input goes row by row through m_rows, planar input straight to sws_scale, which
    // reports failure as a negative value.
    const bool converted =
        m_in.planes == 1
            ? m_rows.scale(m_sws, srcPlanes[0], srcStrides[0], m_height, dstPlanes, dstStrides)
            : sws_scale(m_sws, srcPlanes, srcStrides, 0, m_height, dstPlanes, dstStrides) >= 0;
    if (!converted)
        return E_FAIL;
    pOut->SetActualDataLength(m_outSize);
    return S_OK;
}

// Bypasses Transform() when the layouts match. Dropped samples return S_OK, since S_FALSE would
// tell the upstream filter to stop sending.
HRESULT TColorConverter::Receive(IMediaSample* pSample) {
    if (!m_passThrough)
        return TBCTransformFilter::Receive(pSample);
    // Nothing to convert: the sample, its times and flags go on as they came (read-only
    // stays read-only), and a short one is dropped as the conversion would drop it.
    if (!Output()->IsConnected() || (m_inSize > 0 && pSample->GetActualDataLength() < m_inSize))
        return S_OK;
    return DeliverUnchanged(pSample);
}

void RegisterColorConverter() {
    FilterRegistration r;
    r.clsid = CLSID_Colour;
    r.friendlyName = "Color Space Converter";
    // Just above MERIT_UNLIKELY, so automatic graph building can use this filter but tries those
    // of higher merit first.
    r.merit = MERIT_UNLIKELY + 1;
    // The registered types are only a coarse list; CheckTransform() decides which input and output
    // pairs connect.
    for (const Format& f : kFormats)
        r.inputTypes.push_back({MEDIATYPE_Video, *f.subtype});
    for (const GUID* s : kOutputs)
        r.outputTypes.push_back({MEDIATYPE_Video, *s});
    r.create = [] { return ComPtr<IBaseFilter>(new TColorConverter()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
