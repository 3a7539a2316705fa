// Opening and freeing the DV codec session of the DV video decoder and encoder.
#include "platform/ds/filters/DVCodec.h"

#include "platform/ds/filters/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ds::dv {

HRESULT CodecSession::open(bool encoder, const std::function<void(AVCodecContext*)>& configure) {
    // Frees whatever an earlier open left, so opening twice in a row leaks nothing.
    close();
    QuietLibav();
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVVIDEO)
                                   : avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return E_OUTOFMEMORY;
    ctx->thread_count = 1;
    if (configure)
        configure(ctx);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        // Only the context exists at this point; frame and packet are still null from the close()
        // above.
        avcodec_free_context(&ctx);
        return E_FAIL;
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) {
        // One of the two may have been allocated; close() accepts null for the other.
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
    // sws_freeContext takes the pointer by value, while the calls above null theirs; without this
    // reset a second close(), such as the destructor's, would free it twice.
    sws = nullptr;
    refs.clear();
}

} // namespace ds::dv
