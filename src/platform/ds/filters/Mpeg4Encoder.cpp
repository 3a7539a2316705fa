// The two MPEG-4 part 2 encoders. Neither uses B-frames: one picture in gives one
// picture out with no delay, which is what an AVI stream of a live recording needs.
#include "platform/ds/filters/Mpeg4Encoder.h"

#include "platform/ds/filters/LibavLog.h"

#include <cstring>
#include <mutex>
#include <xvid.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace ds {

// 640x480 at 25 pictures a second gives 1536000 bit/s; 160x120 would give 96000 and is raised to
// the floor of 100000. Starting the product with 0.2 keeps it in double, so large sizes do not
// overflow int.
int TMpeg4Encoder::defaultBitRate(const TMpeg4Settings& s) {
    const double fps = s.frameRateDen > 0 ? double(s.frameRateNum) / s.frameRateDen : 25.0;
    const double bits = 0.2 * s.width * s.height * fps;
    return bits < 100000 ? 100000 : int(bits);
}

// Both open() methods call this before touching their library, and afterwards read settings_
// rather than their argument, because the zero fields are filled in here.
bool TMpeg4Encoder::checkSettings(const TMpeg4Settings& s) {
    error_.clear();
    QuietLibav();
    if (s.width < 16 || s.height < 16 || s.width > 4096 || s.height > 4096 || (s.width & 1) ||
        (s.height & 1)) {
        error_ = "taille d'image non prise en charge";
        return false;
    }
    if ((s.bytesPerPixel != 3 && s.bytesPerPixel != 4) || s.frameRateNum <= 0 ||
        s.frameRateDen <= 0 || s.quantizer < 0 || s.quantizer > 31) {
        error_ = "paramètres de compression invalides";
        return false;
    }
    // From here on settings_ holds the new values even if a later check fails. encode() therefore
    // relies on the library handle, not on settings_, to know whether the encoder is open.
    settings_ = s;
    if (settings_.stride == 0)
        settings_.stride = defaultStride(s.width, s.bytesPerPixel);
    // A shorter stride would make rows overlap. Negative strides fail here too: row order is
    // expressed through bottomUp, never through the sign.
    if (settings_.stride < s.width * s.bytesPerPixel) {
        error_ = "pas de ligne trop petit";
        return false;
    }
    if (settings_.bitRate <= 0)
        settings_.bitRate = defaultBitRate(settings_);
    if (settings_.keyFrameInterval <= 0)
        settings_.keyFrameInterval = 250;
    if (!toYuv_.configure(s.width, s.height, s.bytesPerPixel, ChromaLayout::Yuv420)) {
        error_ = "conversion de couleurs impossible";
        return false;
    }
    return true;
}

void TMpeg4Encoder::toPlanes(const uint8_t* picture, uint8_t* const planes[3],
                             const int linesize[3]) const {
    ptrdiff_t stride = settings_.stride;
    // Starts at the last stored row and walks backwards, so the planes come out top row first.
    // With 240 rows of 960 bytes the first row read is at offset 229440.
    if (settings_.bottomUp) {
        picture += ptrdiff_t(settings_.height - 1) * stride;
        stride = -stride;
    }
    toYuv_.convert(picture, stride, planes, linesize);
}

namespace {

// ---------------------------------------------------------------- libxvidcore

class TXvidEncoder final : public TMpeg4Encoder {
public:
    // Closing has to happen in the derived destructor: by the time the base destructor runs, this
    // override is no longer reachable.
    ~TXvidEncoder() override { close(); }

    bool open(const TMpeg4Settings& s) override {
        // Reopening releases the previous handle and planes first; on an encoder that was never
        // opened this does nothing.
        close();
        if (!checkSettings(s))
            return false;
        // The library's initialisation is process-wide, so the flag is shared by all instances and
        // concurrent opens wait for the first.
        static std::once_flag once;
        std::call_once(once, [] {
            xvid_gbl_init_t init{};
            init.version = XVID_VERSION;
            xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
        });

        single_ = {};
        single_.version = XVID_VERSION;
        single_.bitrate = settings_.bitRate;
        // plugin_ holds a pointer to single_, so both are members rather than locals of open().
        plugin_ = {xvid_plugin_single, &single_};

        xvid_enc_create_t create{};
        create.version = XVID_VERSION;
        create.width = settings_.width;
        create.height = settings_.height;
        // The library takes the rate as fbase / fincr, so 29.97 is passed as 29970 over 1000.
        create.fincr = settings_.frameRateDen;
        create.fbase = settings_.frameRateNum;
        create.max_key_interval = settings_.keyFrameInterval;
        create.max_bframes = 0;
        create.num_threads = 1;
        // The rate control plugin is attached for bit rate mode alone; with a constant quantizer,
        // encode() passes the value with each picture.
        if (settings_.quantizer == 0) {
            create.num_plugins = 1;
            create.plugins = &plugin_;
        }
        for (int i = 0; i < 3; ++i) {
            create.min_quant[i] = 2;
            create.max_quant[i] = 31;
        }
        if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || !create.handle) {
            error_ = "libxvidcore refuse ces paramètres";
            return false;
        }
        // Stored before the planes are allocated, so that close() can destroy the encoder if the
        // allocation fails.
        handle_ = create.handle;
        // Our packed-RGB to 4:2:0 conversion is faster than the library's own.
        if (av_image_alloc(planes_, linesize_, settings_.width, settings_.height,
                           AV_PIX_FMT_YUV420P, 32) < 0) {
            error_ = "mémoire insuffisante pour l'image à compresser";
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (handle_) {
            xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr);
            handle_ = nullptr;
        }
        // av_image_alloc makes one block for the three planes and planes_[0] is its start, so a
        // single free releases them. av_freep also clears the pointer, which lets close() run
        // again.
        if (planes_[0])
            av_freep(&planes_[0]);
    }

    int encode(const uint8_t* picture, uint8_t* out, size_t outSize, bool& key) override {
        if (!handle_ || outSize < outputBound())
            return -1;
        toPlanes(picture, planes_, linesize_);
        xvid_enc_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.input.csp = XVID_CSP_PLANAR;
        for (int i = 0; i < 3; ++i) {
            frame.input.plane[i] = planes_[i];
            frame.input.stride[i] = linesize_[i];
        }
        // The library's usual one-pass quality: half-pel search with chroma.
        frame.vop_flags = XVID_VOP_HALFPEL;
        frame.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 |
                       XVID_ME_ADVANCEDDIAMOND8 | XVID_ME_HALFPELREFINE8 | XVID_ME_CHROMA_PVOP;
        frame.type = XVID_TYPE_AUTO;
        // Zero leaves the quantizer to the rate control plugin; a positive value fixes it for this
        // picture.
        frame.quant = settings_.quantizer;
        frame.bitstream = out;
        // The length field is an int, so a larger buffer size is clamped instead of wrapping
        // negative.
        frame.length = int(outSize > size_t(INT32_MAX) ? INT32_MAX : outSize);
        const int n = xvid_encore(handle_, XVID_ENC_ENCODE, &frame, nullptr);
        if (n < 0)
            return -1;
        key = (frame.out_flags & XVID_KEYFRAME) != 0;
        return n;
    }

    uint32_t fourcc() const override { return MakeFourCC('X', 'V', 'I', 'D'); }
    std::string version() const override {
        // Asks the loaded library for its version, which can differ from that of the headers.
        xvid_gbl_info_t info{};
        info.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr);
        const int v = info.actual_version;
        return "libxvidcore " + std::to_string(XVID_VERSION_MAJOR(v)) + "." +
               std::to_string(XVID_VERSION_MINOR(v)) + "." + std::to_string(XVID_VERSION_PATCH(v));
    }

private:
    void* handle_ = nullptr;
    uint8_t* planes_[4] = {};
    int linesize_[4] = {};
    xvid_plugin_single_t single_{};
    xvid_enc_plugin_t plugin_{};
};

// ---------------------------------------------------------------- libavcodec mpeg4

class TAvMpeg4Encoder final : public TMpeg4Encoder {
public:
    ~TAvMpeg4Encoder() override { close(); }

    bool open(const TMpeg4Settings& s) override {
        close();
        if (!checkSettings(s))
            return false;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx_) {
            error_ = "libavcodec n'a pas d'encodeur mpeg4";
            return false;
        }
        ctx_->width = settings_.width;
        ctx_->height = settings_.height;
        // The time base is the inverse of the frame rate, so one tick is one picture and pts_ can
        // simply count pictures.
        ctx_->time_base = AVRational{settings_.frameRateDen, settings_.frameRateNum};
        ctx_->framerate = AVRational{settings_.frameRateNum, settings_.frameRateDen};
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->gop_size = settings_.keyFrameInterval;
        ctx_->max_b_frames = 0;
        ctx_->thread_count = 1;
        ctx_->codec_tag = fourcc();
        // libavcodec expects quality in lambda units, hence the FF_QP2LAMBDA factor. The flag
        // selects constant quantizer mode; without it the bit rate governs.
        if (settings_.quantizer > 0) {
            ctx_->flags |= AV_CODEC_FLAG_QSCALE;
            ctx_->global_quality = FF_QP2LAMBDA * settings_.quantizer;
        } else {
            ctx_->bit_rate = settings_.bitRate;
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        // One test covers both allocations and the open; close() copes with whichever of them
        // succeeded.
        if (!frame_ || !packet_ || avcodec_open2(ctx_, codec, nullptr) < 0) {
            error_ = "libavcodec refuse ces paramètres";
            close();
            return false;
        }
        // av_frame_get_buffer sizes its planes from these three fields, so they must be set first.
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = settings_.width;
        frame_->height = settings_.height;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            error_ = "mémoire insuffisante pour l'image à compresser";
            close();
            return false;
        }
        pts_ = 0;
        return true;
    }

    // These calls accept null pointers and reset them to null, so close() can follow a partial
    // open or another close().
    void close() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }

    int encode(const uint8_t* picture, uint8_t* out, size_t outSize, bool& key) override {
        if (!ctx_ || outSize < outputBound())
            return -1;
        // The encoder may still hold a reference to the last picture.
        if (av_frame_make_writable(frame_) < 0)
            return -1;
        toPlanes(picture, frame_->data, frame_->linesize);
        frame_->pts = pts_++;
        frame_->quality = ctx_->global_quality; // a constant quantizer is taken per picture
        if (avcodec_send_frame(ctx_, frame_) < 0)
            return -1;
        // One packet is fetched per picture sent. EAGAIN means that none is ready, which is
        // reported as 0 bytes rather than a failure.
        const int r = avcodec_receive_packet(ctx_, packet_);
        if (r == AVERROR(EAGAIN))
            return 0;
        if (r < 0 || size_t(packet_->size) > outSize) {
            av_packet_unref(packet_);
            return -1;
        }
        const int n = packet_->size;
        // The packet's memory belongs to libavcodec, so the bytes and the key flag are taken
        // before the unref.
        std::memcpy(out, packet_->data, size_t(n));
        key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet_);
        return n;
    }

    uint32_t fourcc() const override { return MakeFourCC('F', 'M', 'P', '4'); }
    std::string version() const override {
        return std::string("libavcodec ") + AV_STRINGIFY(LIBAVCODEC_VERSION);
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
};

} // namespace

std::unique_ptr<TMpeg4Encoder> CreateXvidEncoder() {
    return std::make_unique<TXvidEncoder>();
}
std::unique_ptr<TMpeg4Encoder> CreateAvMpeg4Encoder() {
    return std::make_unique<TAvMpeg4Encoder>();
}

} // namespace ds
