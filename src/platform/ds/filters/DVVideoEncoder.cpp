// The DV Video Encoder (see DVVideoEncoder.h). Conversion and codec are set up at
// StartStreaming from the connected types; each frame is converted into one reusable
// picture and encoded straight into the output sample's buffer.
#include "platform/ds/filters/DVVideoEncoder.h"

#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {
// Turns uncompressed pictures into DV frames, with the output standard held in one atomic setting
// that pal() reads when types are offered, buffers are sized and the codec is opened.
// StartStreaming has to succeed before Transform: it records the input's layout, opens the codec
// and picks one of two converters, and a null m_codec.sws tells Transform to use m_toYuv. While a
// frame is encoded, m_target points at the output sample, so getEncodeBuffer can hand that memory
// to libavcodec. If the encoder used another buffer instead, Transform copies the result.
constexpr int32_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;
} // namespace

TDVVideoEncoder::TDVVideoEncoder() : TBCTransformFilter("DV Video Encoder", CLSID_DVVideoEnc) {}

TDVVideoEncoder::~TDVVideoEncoder() {
    closeCodec();
}

HRESULT TDVVideoEncoder::get_IFormatResolution(int32_t* videoFormat, int32_t* dvFormat,
                                               int32_t* resolution, bool fDVInfo, DVINFO* dvInfo) {
    // These three are filled before dvInfo is looked at, so a null dvInfo with fDVInfo set returns
    // E_POINTER with the numbers already written.
    if (!videoFormat || !dvFormat || !resolution)
        return E_POINTER;
    *videoFormat = m_videoFormat.load();
    *dvFormat = DVENCODERFORMAT_DVSD;
    *resolution = DVENCODERRESOLUTION_720x480;
    if (fDVInfo) {
        if (!dvInfo)
            return E_POINTER;
        // Built for the current standard with the declared defaults, 48000 Hz and one pair; dvInfo
        // stays untouched if the type carries no DVINFO.
        const AM_MEDIA_TYPE mt = MakeDvInterleavedType(pal());
        if (const DVINFO* i = mt.DvInfo())
            *dvInfo = *i;
    }
    return S_OK;
}

HRESULT TDVVideoEncoder::put_IFormatResolution(int32_t videoFormat, int32_t dvFormat,
                                               int32_t resolution, bool, const DVINFO*) {
    // Only standard-definition DV at full size is made; the other sizes and formats of
    // the interface are refused rather than silently encoded as something else.
    if (videoFormat != DVENCODERVIDEOFORMAT_NTSC && videoFormat != DVENCODERVIDEOFORMAT_PAL)
        return E_INVALIDARG;
    if (dvFormat != DVENCODERFORMAT_DVSD || resolution != DVENCODERRESOLUTION_720x480)
        return E_INVALIDARG;
    // Reached only after both checks, so a refused call leaves the earlier setting in place. The
    // DVINFO arguments are ignored.
    m_videoFormat = videoFormat;
    return S_OK;
}

HRESULT TDVVideoEncoder::CheckInputType(const AM_MEDIA_TYPE* mt) {
    if (mt->majortype != MEDIATYPE_Video ||
        (mt->subtype != MEDIASUBTYPE_RGB24 && mt->subtype != MEDIASUBTYPE_YUY2))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* v = mt->VideoInfo();
    // The limits keep later int arithmetic in range: 8192 x 8192 RGB24 takes 24576 bytes a row and
    // 201326592 in all, well inside 32 bits. A negative height is accepted down to -8192, so
    // StartStreaming can flip its sign without overflow.
    if (!v || v->bmiHeader.biWidth <= 0 || v->bmiHeader.biHeight == 0 ||
        v->bmiHeader.biWidth > 8192 || v->bmiHeader.biHeight > 8192 ||
        v->bmiHeader.biHeight < -8192)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// One type is offered, that of the current standard, whatever the position.
HRESULT TDVVideoEncoder::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    *pmt = MakeDvVideoType(pal());
    return S_OK;
}

HRESULT TDVVideoEncoder::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
    if (CheckInputType(in) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const AM_MEDIA_TYPE want = MakeDvVideoType(pal());
    if (out->majortype != want.majortype || out->subtype != want.subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* v = out->VideoInfo();
    // The height must be that of the chosen standard. An output type without a video header is
    // accepted on its major type and subtype alone.
    if (v && v->bmiHeader.biHeight != want.VideoInfo()->bmiHeader.biHeight)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TDVVideoEncoder::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
    // Room for the encoder's padding: it writes straight into these buffers.
    const int32_t size = int32_t(pal() ? dv::FrameSize625 : dv::FrameSize525) + kPadding;
    props->cBuffers = std::max(props->cBuffers, 4);
    props->cbBuffer = std::max(props->cbBuffer, size);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = alloc->SetProperties(props, &actual);
    if (FAILED(hr))
        return hr;
    // A buffer that holds the frame but not the padding is still accepted: getEncodeBuffer then
    // falls back to libavcodec's own buffer and Transform copies the frame.
    return actual.cbBuffer < size - kPadding ? E_FAIL : S_OK;
}

// Called by libavcodec when it needs room for a packet, which happens inside Transform's send and
// receive calls. The default allocator serves when no target is set or when the packet and its
// padding would not fit in the sample.
int TDVVideoEncoder::getEncodeBuffer(AVCodecContext* ctx, AVPacket* pkt, int flags) {
    auto* self = static_cast<TDVVideoEncoder*>(ctx->opaque);
    if (!self->m_target || pkt->size + kPadding > self->m_targetSize)
        return avcodec_default_get_encode_buffer(ctx, pkt, flags);
    AVBufferRef* lasting = self->m_codec.refs.get(self->m_target, size_t(self->m_targetSize));
    // The packet gets a reference of its own, so unreferencing it in Transform leaves the lasting
    // one in m_codec.refs alive for the next use of the same buffer.
    pkt->buf = lasting ? av_buffer_ref(lasting) : nullptr;
    if (!pkt->buf)
        return AVERROR(ENOMEM);
    pkt->data = self->m_target;
    return 0;
}

HRESULT TDVVideoEncoder::StartStreaming() {
    closeCodec();
    const AM_MEDIA_TYPE& in = m_pInput->CurrentMediaType();
    const VIDEOINFOHEADER* v = in.VideoInfo();
    if (!v)
        return E_UNEXPECTED;
    m_inputYuy2 = in.subtype == MEDIASUBTYPE_YUY2;
    m_inWidth = v->bmiHeader.biWidth;
    m_inHeight = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
    // RGB with a positive height is stored bottom-up; YUY2 is always top-down.
    m_inBottomUp = !m_inputYuy2 && v->bmiHeader.biHeight > 0;

    const bool isPal = pal();
    HRESULT hr = E_FAIL;
    // Tries first with the custom packet buffer, then without it if the open failed with E_FAIL.
    for (bool direct : {true, false}) {
        hr = m_codec.open(true, [this, isPal, direct](AVCodecContext* ctx) {
            ctx->width = 720;
            ctx->height = isPal ? 576 : 480;
            // DV stores chroma as 4:2:0 in the 625-line system and as 4:1:1 in the 525-line one.
            ctx->pix_fmt = isPal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
            ctx->time_base = isPal ? AVRational{1, 25} : AVRational{1001, 30000};
            // The frame rate is the time base inverted: 1001/30000 s per NTSC frame gives
            // 30000/1001, about 29.97 frames a second.
            ctx->framerate = AVRational{ctx->time_base.den, ctx->time_base.num};
            // getEncodeBuffer is static and finds the filter through this pointer.
            ctx->opaque = this;
            if (direct)
                ctx->get_encode_buffer = &TDVVideoEncoder::getEncodeBuffer;
        });
        if (SUCCEEDED(hr))
            m_direct = direct;
        if (hr != E_FAIL) // open, or out of memory: nothing left to try
            break;
    }
    if (FAILED(hr))
        return hr;
    const AVCodecContext* ctx = m_codec.ctx;
    AVFrame* picture = m_codec.frame;
    // Size and format must be set first: av_frame_get_buffer allocates the planes from them.
    picture->width = ctx->width;
    picture->height = ctx->height;
    picture->format = ctx->pix_fmt;
    if (av_frame_get_buffer(picture, 0) < 0)
        return E_OUTOFMEMORY;
    // RGB of the frame's own size needs the colour conversion alone.
    if (!m_inputYuy2 && m_inWidth == ctx->width && m_inHeight == ctx->height &&
        m_toYuv.configure(m_inWidth, m_inHeight, 3,
                          isPal ? ChromaLayout::Yuv420 : ChromaLayout::Yuv411))
        return S_OK;
    // Pictures that need scaling, YUY2, and RGB that configure refuses go through swscale. A
    // 640x480 RGB picture for NTSC, for example, is stretched to 720x480 here.
    m_rows.reserve(size_t(m_inputYuy2 ? m_inWidth * 2 : DibStride(m_inWidth, 24)));
    m_codec.sws = sws_getContext(
        m_inWidth, m_inHeight, m_inputYuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24, ctx->width,
        ctx->height, ctx->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    return m_codec.sws ? S_OK : E_FAIL;
}

HRESULT TDVVideoEncoder::StopStreaming() {
    closeCodec();
    return S_OK;
}

// Runs before each open as well as at stop and destruction, so it is also called on a session that
// is already closed.
void TDVVideoEncoder::closeCodec() {
    m_codec.close();
}

HRESULT TDVVideoEncoder::Transform(IMediaSample* in, IMediaSample* out) {
    if (!m_codec.ctx)
        return E_UNEXPECTED;
    AVFrame* picture = m_codec.frame;
    AVPacket* packet = m_codec.packet;
    uint8_t* src = nullptr;
    in->GetPointer(&src);
    const int stride = m_inputYuy2 ? m_inWidth * 2 : DibStride(m_inWidth, 24);
    if (in->GetActualDataLength() < stride * m_inHeight)
        return S_FALSE; // a short picture: nothing sensible to encode
    const uint8_t* planes[4] = {src, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (m_inBottomUp) {
        // Start at the last row in memory, which is the top of the picture, and step backwards.
        // For 720x576 RGB24 the stride is 2160, so the first row read lies at 2160 x 575 =
        // 1242000.
        planes[0] = src + size_t(stride) * size_t(m_inHeight - 1);
        strides[0] = -stride;
    }
    // The encoder holds no reference to the picture once it returned its packet.
    if (av_frame_make_writable(picture) < 0)
        return E_OUTOFMEMORY;
    if (!m_codec.sws)
        m_toYuv.convert(planes[0], strides[0], picture->data, picture->linesize);
    else if (!m_rows.scale(m_codec.sws, planes[0], strides[0], m_inHeight, picture->data,
                           picture->linesize))
        return E_FAIL;

    uint8_t* dst = nullptr;
    out->GetPointer(&dst);
    // The target is valid only for this sample, so it is set just before encoding and cleared
    // before the result is examined, on failure too.
    m_target = dst;
    m_targetSize = out->GetSize();
    int rc = avcodec_send_frame(m_codec.ctx, picture);
    // The packet is expected at once; an encoder that asks for more input also counts as a failure
    // here.
    if (rc == 0)
        rc = avcodec_receive_packet(m_codec.ctx, packet);
    m_target = nullptr;
    if (rc < 0)
        return E_FAIL;
    // Read before av_packet_unref, which resets the packet's fields.
    const int size = packet->size;
    // Equal pointers mean the encoder wrote straight into the sample and there is nothing to copy.
    if (packet->data != dst) {
        if (size > out->GetSize()) {
            av_packet_unref(packet);
            return E_FAIL;
        }
        std::memcpy(dst, packet->data, size_t(size));
    }
    av_packet_unref(packet);
    out->SetActualDataLength(size);
    // Each DV frame is coded on its own, so decoding can start at any of them.
    out->SetSyncPoint(true);
    return S_OK;
}

void RegisterDVVideoEncoder() {
    FilterRegistration r;
    r.clsid = CLSID_DVVideoEnc;
    r.friendlyName = "DV Video Encoder";
    // This merit keeps automatic graph building from choosing the encoder; it has to be added
    // explicitly.
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
    r.outputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}};
    // Listed among the video compressors, where the program looks it up by name.
    r.categories = {CLSID_LegacyAmFilterCategory, CLSID_VideoCompressorCategory};
    r.create = [] { return ComPtr<IBaseFilter>(new TDVVideoEncoder); };
    RegisterFilter(std::move(r));
}

} // namespace ds
