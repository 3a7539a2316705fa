// The DV Video Decoder (see DVVideoDecoder.h). The codec is opened at StartStreaming with
// the size the output was connected at (lowres 1 for half size); the colour conversion
// is set up on the first frame and kept while the frames keep their sampling.
#include "platform/ds/filters/DVVideoDecoder.h"

#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace ds {

TDVVideoDecoder::TDVVideoDecoder() : TBCTransformFilter("DV Video Decoder", CLSID_DVVideoCodec) {}

TDVVideoDecoder::~TDVVideoDecoder() {
    closeCodec();
}

HRESULT TDVVideoDecoder::get_IPDisplay(int32_t* displayPix) {
    if (!displayPix)
        return E_POINTER;
    *displayPix = m_resolution.load();
    return S_OK;
}

HRESULT TDVVideoDecoder::put_IPDisplay(int32_t displayPix) {
    // Quarter and DC sizes are not offered: libavcodec decodes DV at full or half size.
    if (displayPix != DVRESOLUTION_FULL && displayPix != DVRESOLUTION_HALF)
        return E_INVALIDARG;
    m_resolution = displayPix;
    return S_OK;
}

HRESULT TDVVideoDecoder::CheckInputType(const AM_MEDIA_TYPE* mt) {
    if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_dvsd)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

bool TDVVideoDecoder::inputIsPal() const {
    const AM_MEDIA_TYPE& in = m_pInput->CurrentMediaType();
    if (const VIDEOINFOHEADER* v = in.VideoInfo())
        return v->bmiHeader.biHeight != 480 && v->bmiHeader.biSizeImage != dv::FrameSize525;
    return in.lSampleSize != dv::FrameSize525;
}

HRESULT TDVVideoDecoder::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    const bool pal = inputIsPal();
    const bool half = m_resolution.load() == DVRESOLUTION_HALF;
    const int32_t h = (pal ? 576 : 480) / (half ? 2 : 1);
    const int32_t w = 720 / (half ? 2 : 1);
    *pmt = MakeVideoType(MEDIASUBTYPE_RGB24, w, h, pal ? 400000 : 333667);
    return S_OK;
}

HRESULT TDVVideoDecoder::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
    if (CheckInputType(in) != S_OK || out->majortype != MEDIATYPE_Video ||
        out->subtype != MEDIASUBTYPE_RGB24)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* v = out->VideoInfo();
    if (!v)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const bool pal = inputIsPal();
    const int32_t fullH = pal ? 576 : 480;
    const int32_t h = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
    const bool full = v->bmiHeader.biWidth == 720 && h == fullH;
    const bool half = v->bmiHeader.biWidth == 360 && h == fullH / 2;
    return full || half ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TDVVideoDecoder::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
    // The largest picture this decoder gives, whichever size the output settles on.
    const int32_t size = DibStride(720, 24) * 576;
    return RequestBuffers(alloc, *props, 4, size);
}

HRESULT TDVVideoDecoder::StartStreaming() {
    closeCodec();
    m_damagedFrames = 0;
    const VIDEOINFOHEADER* v = m_pOutput->CurrentMediaType().VideoInfo();
    if (!v)
        return E_UNEXPECTED;
    m_outWidth = v->bmiHeader.biWidth;
    m_outHeight = v->bmiHeader.biHeight;
    const int lowres = m_outWidth == 360 ? 1 : 0;
    return m_codec.open(false, [lowres](AVCodecContext* ctx) { ctx->lowres = lowres; });
}

HRESULT TDVVideoDecoder::StopStreaming() {
    closeCodec();
    return S_OK;
}

void TDVVideoDecoder::closeCodec() {
    m_codec.close();
    m_swsFormat = -1;
    m_toBgr = YuvToBgr24();
}

HRESULT TDVVideoDecoder::Transform(IMediaSample* in, IMediaSample* out) {
    if (!m_codec.ctx)
        return E_UNEXPECTED;
    AVPacket* packet = m_codec.packet;
    AVFrame* frame = m_codec.frame;
    uint8_t* src = nullptr;
    in->GetPointer(&src);
    const int32_t length = in->GetActualDataLength();
    if (!dv::looksLikeFrame(src, size_t(length)))
        return S_FALSE; // nothing to show for a damaged frame
    // The packet refers to the sample's own buffer: nothing is copied, and the reference
    // is the lasting one of that pool buffer, borrowed for the call.
    packet->buf = m_codec.refs.get(src, size_t(in->GetSize()));
    if (!packet->buf)
        return E_OUTOFMEMORY;
    packet->data = src;
    packet->size = length;
    int rc;
    {
        // What libavcodec says of a damaged frame is counted here, not printed.
        LibavReports reports;
        rc = avcodec_send_packet(m_codec.ctx, packet);
        packet->buf = nullptr;
        av_packet_unref(packet);
        if (rc >= 0)
            rc = avcodec_receive_frame(m_codec.ctx, frame);
        if (rc < 0 || reports.count() > 0)
            ++m_damagedFrames;
    }
    if (rc < 0)
        return S_FALSE;
    if (frame->width != m_outWidth || frame->height != m_outHeight) {
        av_frame_unref(frame);
        return S_FALSE; // a frame of the other system: the connection no longer fits
    }
    if (!m_codec.sws || m_swsFormat != frame->format) {
        sws_freeContext(m_codec.sws);
        m_codec.sws =
            sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), m_outWidth,
                           m_outHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_swsFormat = frame->format;
        m_toBgr = YuvToBgr24();
        if (frame->format == AV_PIX_FMT_YUV420P)
            m_toBgr.configure(m_codec.sws, m_outWidth, m_outHeight);
    }
    if (!m_codec.sws) {
        av_frame_unref(frame);
        return E_FAIL;
    }
    uint8_t* dst = nullptr;
    out->GetPointer(&dst);
    const int32_t needed = DibStride(m_outWidth, 24) * m_outHeight;
    if (out->GetSize() < needed) {
        av_frame_unref(frame);
        return E_FAIL;
    }
    // Bottom-up rows: start at the last row and step backwards.
    const int stride = DibStride(m_outWidth, 24);
    uint8_t* planes[4] = {dst + size_t(stride) * size_t(m_outHeight - 1), nullptr, nullptr,
                          nullptr};
    int strides[4] = {-stride, 0, 0, 0};
    if (m_toBgr.ready())
        m_toBgr.convert(frame->data, frame->linesize, planes[0], -stride);
    else
        sws_scale(m_codec.sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    av_frame_unref(frame);
    out->SetActualDataLength(stride * m_outHeight);
    out->SetSyncPoint(true);
    return S_OK;
}

void RegisterDVVideoDecoder() {
    FilterRegistration r;
    r.clsid = CLSID_DVVideoCodec;
    r.friendlyName = "DV Video Decoder";
    r.merit = MERIT_NORMAL;
    r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}};
    r.outputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
    r.create = [] { return ComPtr<IBaseFilter>(new TDVVideoDecoder); };
    RegisterFilter(std::move(r));
}

} // namespace ds
