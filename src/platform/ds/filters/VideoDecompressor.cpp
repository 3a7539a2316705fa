// Compressed picture to RGB24, bottom-up as the platform lays it out. A damaged
// picture is dropped; the stream goes on with the next one.
#include "platform/ds/filters/VideoDecompressor.h"

#include <span>

namespace ds {

namespace {

// Negotiates a compressed video input against an RGB24 output of the same dimensions and decodes
// each sample through TVideoDecompressorCore. The type checks settle the connection, and
// DecideBufferSize then sizes the output buffers from the agreed type. StartStreaming must open
// the core before Transform can decode, and StopStreaming closes it. One class serves both
// registered filters, which differ in class id, name and the fourcc lists given here.
const uint32_t kMjpeg[] = {MakeFourCC('M', 'J', 'P', 'G'), MakeFourCC('J', 'P', 'E', 'G'),
                           MakeFourCC('d', 'm', 'b', '1')};
const uint32_t kOthers[] = {MakeFourCC('H', '2', '6', '4'), MakeFourCC('h', '2', '6', '4'),
                            MakeFourCC('a', 'v', 'c', '1'), MakeFourCC('H', 'E', 'V', 'C'),
                            MakeFourCC('H', '2', '6', '5'), MakeFourCC('M', 'P', 'G', '2')};

} // namespace

TVideoDecompressor::TVideoDecompressor(const std::string& name, const CLSID& clsid)
    : TBCTransformFilter(name, clsid) {}

HRESULT TVideoDecompressor::CheckInputType(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = mt->VideoInfo();
    // A negative height marks a top-down picture, so only zero is refused and the limit applies to
    // the absolute value. The 8192 bound matches the one in the core's open, which would otherwise
    // fail at start.
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
        vih->bmiHeader.biWidth > 8192 || std::abs(vih->bmiHeader.biHeight) > 8192)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The subtype carries the fourcc and the header's must agree; an MPEG-2 elementary
    // stream goes by its own subtype.
    const uint32_t cc = vih->bmiHeader.biCompression;
    const bool mpeg2 =
        mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO && cc == MakeFourCC('M', 'P', 'G', '2');
    if ((mt->subtype != FourCCGuid(cc) && !mpeg2) ||
        !TVideoDecompressorCore::supports(vih->bmiHeader.biCompression))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TVideoDecompressor::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    // The input must be connected, since its header is read without a check. A height of -480 is
    // offered as 480, and a missing frame time becomes 400000 units of 100 ns, or 25 pictures a
    // second.
    const VIDEOINFOHEADER* in = Input()->CurrentMediaType().VideoInfo();
    *pmt =
        MakeVideoType(MEDIASUBTYPE_RGB24, in->bmiHeader.biWidth, std::abs(in->bmiHeader.biHeight),
                      in->AvgTimePerFrame > 0 ? in->AvgTimePerFrame : 400000);
    return S_OK;
}

HRESULT TVideoDecompressor::CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) {
    const HRESULT hr = CheckInputType(mtIn);
    if (hr != S_OK)
        return hr;
    // CheckInputType has already proved that this header exists. The output header is tested first
    // below, so a null mtOut is refused before it is dereferenced.
    const VIDEOINFOHEADER* in = mtIn->VideoInfo();
    const VIDEOINFOHEADER* out = mtOut ? mtOut->VideoInfo() : nullptr;
    if (!out || mtOut->majortype != MEDIATYPE_Video || mtOut->subtype != MEDIASUBTYPE_RGB24 ||
        out->bmiHeader.biCompression != BI_RGB || out->bmiHeader.biBitCount != 24 ||
        out->bmiHeader.biWidth != in->bmiHeader.biWidth ||
        std::abs(out->bmiHeader.biHeight) != std::abs(in->bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TVideoDecompressor::DecideBufferSize(IMemAllocator* pAllocator,
                                             ALLOCATOR_PROPERTIES* pProps) {
    const VIDEOINFOHEADER* out = Output()->CurrentMediaType().VideoInfo();
    if (!out)
        return E_UNEXPECTED;
    // The size follows the agreed output header, so this can run only once the output type is set.
    return RequestBuffers(pAllocator, *pProps, 2, int32_t(DibSize(out->bmiHeader)));
}

HRESULT TVideoDecompressor::StartStreaming() {
    const VIDEOINFOHEADER* in = Input()->CurrentMediaType().VideoInfo();
    // The core refuses heights of zero or less, so the sign of a top-down input is dropped here.
    return m_core.open(in->bmiHeader.biCompression, in->bmiHeader.biWidth,
                       std::abs(in->bmiHeader.biHeight))
               ? S_OK
               : E_FAIL;
}

HRESULT TVideoDecompressor::StopStreaming() {
    // Frees the decoder with its reference pictures, so the next run starts from a fresh one.
    m_core.close();
    return S_OK;
}

HRESULT TVideoDecompressor::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    // decode is given no output length and writes the whole picture, so the room in the buffer has
    // to be checked beforehand.
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)) ||
        size_t(pOut->GetSize()) < m_core.imageSize())
        return E_POINTER;
    const VIDEOINFOHEADER* out = Output()->CurrentMediaType().VideoInfo();
    // A positive output height means bottom-up: the core then starts at the last row and steps
    // backwards. The sign comes from the output type, since CheckTransform accepts either
    // orientation.
    const int r =
        m_core.decode(src, size_t(pIn->GetActualDataLength()), dst, out->bmiHeader.biHeight > 0);
    // Zero means the decoder needs more input and a negative value that it failed; either way no
    // picture was written, so the output sample is not to be delivered.
    if (r <= 0)
        return S_FALSE;
    pOut->SetActualDataLength(int32_t(m_core.imageSize()));
    // A decoded picture stands on its own, whatever kind of compressed picture it came from.
    pOut->SetSyncPoint(true);
    return S_OK;
}

void RegisterVideoDecompressors() {
    struct Entry {
        CLSID clsid;
        const char* name;
        std::span<const uint32_t> fourccs;
    };
    const Entry entries[] = {
        {CLSID_MjpegDec, "MJPEG Decompressor", kMjpeg},
        {CLSID_AVIDec, "AVI Decompressor", kOthers},
    };
    for (const Entry& e : entries) {
        FilterRegistration r;
        r.clsid = e.clsid;
        r.friendlyName = e.name;
        r.merit = MERIT_NORMAL;
        // Only formats with a decoder in the libavcodec in use are advertised, so intelligent
        // connection is not offered an input that CheckInputType would refuse.
        for (uint32_t cc : e.fourccs)
            if (TVideoDecompressorCore::supports(cc))
                r.inputTypes.push_back({MEDIATYPE_Video, FourCCGuid(cc)});
        r.outputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
        // The creator outlives this loop and its local table, so it captures copies and not the
        // entry reference.
        const CLSID clsid = e.clsid;
        const std::string name = e.name;
        r.create = [clsid, name] {
            return ComPtr<IBaseFilter>(new TVideoDecompressor(name, clsid));
        };
        RegisterFilter(std::move(r));
    }
}

} // namespace ds
