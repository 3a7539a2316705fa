// Opening and freeing the DV codec session of the DV video decoder and encoder.
#include "platform/ds/filters/DVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ds::dv {

HRESULT CodecSession::open(bool encoder, const std::function<void(AVCodecContext*)>& configure) {
    close();
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVVIDEO)
                                   : avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return E_OUTOFMEMORY;
    ctx->thread_count = 1;
    if (configure)
        configure(ctx);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return E_FAIL;
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) {
        close();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CodecSession::close() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    sws = nullptr;
    refs.clear();
    m_rgbFormat = -1;
}

bool CodecSession::toBgr(const AVFrame* decoded, uint8_t* top, ptrdiff_t stride, int width,
                         int height) {
    if (m_rgbFormat != decoded->format) {
        sws_freeContext(sws);
        sws = nullptr;
        m_rgbFormat = -1;
        const bool sameSize = decoded->width == width && decoded->height == height;
        const bool is420 = decoded->format == AV_PIX_FMT_YUV420P;
        m_rgbExact =
            sameSize && (is420 || decoded->format == AV_PIX_FMT_YUV411P) &&
            m_toRgb.configure(width, height, is420 ? ChromaLayout::Yuv420 : ChromaLayout::Yuv411);
        if (!m_rgbExact)
            sws = sws_getContext(decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                 width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
        if (!m_rgbExact && !sws)
            return false;
        m_rgbFormat = decoded->format;
    }
    if (m_rgbExact) {
        m_toRgb.convert(decoded->data, decoded->linesize, top, stride);
        return true;
    }
    uint8_t* planes[4] = {top, nullptr, nullptr, nullptr};
    const int strides[4] = {int(stride), 0, 0, 0};
    sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
    return true;
}

} // namespace ds::dv
