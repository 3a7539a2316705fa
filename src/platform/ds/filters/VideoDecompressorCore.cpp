// libavcodec decoding with a single thread and no frame delay: a live picture goes out
// as soon as it comes in.
#include "platform/ds/filters/VideoDecompressorCore.h"

#include "platform/ds/core/Guid.h"
#include "platform/ds/filters/LibavLog.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return MakeFourCC(s[0], s[1], s[2], s[3]);
}

struct TCodecEntry {
    uint32_t fourcc;
    AVCodecID codec;
};

// The compressed formats capture devices offer; upper and lower case are both seen.
constexpr TCodecEntry kCodecs[] = {
    {fourcc("MJPG"), AV_CODEC_ID_MJPEG},      {fourcc("mjpg"), AV_CODEC_ID_MJPEG},
    {fourcc("JPEG"), AV_CODEC_ID_MJPEG},      {fourcc("jpeg"), AV_CODEC_ID_MJPEG},
    {fourcc("dmb1"), AV_CODEC_ID_MJPEG},      {fourcc("H264"), AV_CODEC_ID_H264},
    {fourcc("h264"), AV_CODEC_ID_H264},       {fourcc("avc1"), AV_CODEC_ID_H264},
    {fourcc("HEVC"), AV_CODEC_ID_HEVC},       {fourcc("H265"), AV_CODEC_ID_HEVC},
    {fourcc("MPG2"), AV_CODEC_ID_MPEG2VIDEO},
};

AVCodecID codecOf(uint32_t cc) {
    for (const TCodecEntry& e : kCodecs)
        if (e.fourcc == cc)
            return e.codec;
    return AV_CODEC_ID_NONE;
}

} // namespace

TVideoDecompressorCore::TVideoDecompressorCore() = default;
TVideoDecompressorCore::~TVideoDecompressorCore() {
    close();
}

bool TVideoDecompressorCore::supports(uint32_t cc) {
    const AVCodecID id = codecOf(cc);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

void TVideoDecompressorCore::close() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
}

bool TVideoDecompressorCore::open(uint32_t cc, int width, int height) {
    close();
    error_.clear();
    damaged_ = 0;
    QuietLibav();
    const AVCodec* codec = avcodec_find_decoder(codecOf(cc));
    if (!codec) {
        error_ = "format compressé non pris en charge";
        return false;
    }
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        error_ = "taille d'image invalide";
        return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) {
        error_ = "mémoire insuffisante";
        close();
        return false;
    }
    ctx_->width = width;
    ctx_->height = height;
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
        error_ = "le décodeur ne s'ouvre pas";
        close();
        return false;
    }
    width_ = width;
    height_ = height;
    // No compressed picture is larger than four bytes a pixel; the decoder reads a few
    // bytes past the end of its input, hence the zeroed padding.
    input_.assign(size_t(width) * size_t(height) * 4 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return true;
}

int TVideoDecompressorCore::decode(const uint8_t* data, size_t size, uint8_t* out, bool bottomUp) {
    if (!ctx_ || !data || size == 0 || size + AV_INPUT_BUFFER_PADDING_SIZE > input_.size())
        return -1;
    std::memcpy(input_.data(), data, size);
    std::memset(input_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = input_.data();
    packet_->size = int(size);
    int sent, r = AVERROR(EAGAIN);
    {
        // What libavcodec says of a damaged picture is counted here, not printed.
        LibavReports reports;
        sent = avcodec_send_packet(ctx_, packet_);
        if (sent >= 0 || sent == AVERROR(EAGAIN))
            r = avcodec_receive_frame(ctx_, frame_);
        if (reports.count() > 0 || (sent < 0 && sent != AVERROR(EAGAIN)) ||
            (r < 0 && r != AVERROR(EAGAIN)))
            ++damaged_;
    }
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return -1;
    if (r == AVERROR(EAGAIN))
        return 0;
    if (r < 0)
        return -1;
    // The same context serves every picture of a stream; it is rebuilt only if the
    // device changes its sampling or size midway.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                width_, height_, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) {
        av_frame_unref(frame_);
        return -1;
    }
    uint8_t* dst = out;
    int dstStride = stride();
    if (bottomUp) {
        dst += ptrdiff_t(height_ - 1) * dstStride;
        dstStride = -dstStride;
    }
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, &dst, &dstStride);
    av_frame_unref(frame_);
    return 1;
}

} // namespace ds
