// Windows Media file writer on libavformat. Every buffer is made when the file opens:
// writing a picture or a block of sound only converts, encodes and hands packets over.
#include "platform/ds/filters/AsfFile.h"

#include "platform/ds/filters/FileWriter.h"
#include "platform/ds/filters/LibavLog.h"
#include "platform/ds/filters/PackedRows.h"
#include "platform/ds/filters/RgbToYuv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {

// A data packet, which the muxer writes only once it is full, holds about that much media
// at the profile's bit rate (seconds): what a recording cut short (a kill, a power loss)
// loses beyond what the encoders and the interleaving hold back. Smaller packets would lose
// less, but their headers weigh: at 56 Kbit/s a file grows by 9% at 0.06 s, by 20% at 0.04 s.
constexpr double kPacketSeconds = 0.06;
// The asf muxer's own packet size: the largest, for the higher bit rates.
constexpr int64_t kLargestPacket = 3200;
// Below that, the packet headers would take too large a share of the file.
constexpr int64_t kSmallestPacket = 200;

} // namespace

// Encodes pictures as WMV2 and sound as WMA2 and interleaves them in one ASF file. open builds the
// muxer, then an encoder, a converter and reusable frames for each stream of the profile, and
// writes the header last; fail undoes a partial open. writeVideo and writeAudio convert into their
// stream's frame, stamp it in encoder ticks and leave the output to writePackets, which locks the
// shared muxer. close drains the encoders before the trailer. The first I/O error, noted by
// written, makes close cut the file back to whole packets.
struct TAsfFile::Stream {
    AVCodecContext* ctx = nullptr;
    // Owned by the format context, which frees it; the destructor leaves it alone.
    AVStream* st = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Pictures for video, samples per channel for audio.
    int64_t written = 0;
    virtual ~Stream() {
        // These calls accept null pointers, so a stream abandoned halfway through open is released
        // the same way.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
};

struct TAsfFile::VideoStream : Stream {
    TAsfVideoInput in;
    RgbToYuv toYuv;            // at the picture's own size: the colour conversion alone
    SwsContext* sws = nullptr; // else the scaling with it
    TPackedRows rows;
    // Starts below any real time stamp, so that a first picture at 0 is not taken for a repeat.
    int64_t lastPts = INT64_MIN;
    ~VideoStream() override { sws_freeContext(sws); }
};

// Sound passes from swr into converted, then through fifo into frame. The fifo is needed because
// the encoder takes frames of a fixed size while input blocks come in any length.
struct TAsfFile::AudioStream : Stream {
    TAsfAudioInput in;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    uint8_t** converted = nullptr; // planar float, room for `chunk` input frames converted
    int convertedCapacity = 0;
    int chunk = 0;        // input frames converted at a time
    int64_t nextPts = -1; // in samples of the output rate
    ~AudioStream() override {
        if (converted) {
            // The channel pointers share one sample block that starts at converted[0], so the
            // block is freed before the array that points to it.
            av_freep(&converted[0]);
            av_freep(&converted);
        }
        av_audio_fifo_free(fifo);
        swr_free(&swr);
    }
};

TAsfFile::TAsfFile() = default;
TAsfFile::~TAsfFile() {
    if (isOpen())
        close();
}

bool TAsfFile::isOpen() const {
    return fmt_ != nullptr;
}

// Falls back to 0 after close, which drops the streams; read it while the file is open.
int64_t TAsfFile::videoFramesWritten() const {
    return video_ ? video_->written : 0;
}
int64_t TAsfFile::audioFramesWritten() const {
    return audio_ ? audio_->written : 0;
}

bool TAsfFile::fail(const std::string& what) {
    error_ = what;
    video_.reset();
    audio_.reset();
    if (fmt_) {
        if (fmt_->pb)
            avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
        fmt_ = nullptr;
        // The failure is what is told; a part file that stays is the lesser harm.
        RemoveRecordingFile(path_);
    }
    return false;
}

bool TAsfFile::open(const std::string& path, const TAsfSettings& settings,
                    const TAsfVideoInput* video, const TAsfAudioInput* audio) {
    if (isOpen())
        close();
    error_.clear();
    writeErrno_ = 0;
    path_ = path;
    QuietLibav();
    if (!settings.audio && !settings.video)
        return fail("le profil n'a aucun flux");
    if ((settings.video && !video) || (settings.audio && !audio))
        return fail("une entrée du profil n'est pas connectée");
    if (avformat_alloc_output_context2(&fmt_, nullptr, "asf", nullptr) < 0 || !fmt_)
        return fail("libavformat n'a pas de format asf");

    if (settings.video) {
        const TAsfVideoSettings& v = *settings.video;
        const TAsfVideoInput& in = *video;
        if (in.width <= 0 || in.height <= 0 || (in.bytesPerPixel != 3 && in.bytesPerPixel != 4))
            return fail("format d'image non pris en charge");
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
        if (!codec)
            return fail("libavcodec n'a pas d'encodeur wmv2");
        video_ = std::make_unique<VideoStream>();
        VideoStream& s = *video_;
        s.in = in;
        if (s.in.stride == 0)
            s.in.stride = (in.width * in.bytesPerPixel + 3) & ~3;
        s.rows.reserve(size_t(s.in.stride));
        s.ctx = avcodec_alloc_context3(codec);
        s.frame = av_frame_alloc();
        s.packet = av_packet_alloc();
        s.st = avformat_new_stream(fmt_, nullptr);
        if (!s.ctx || !s.frame || !s.packet || !s.st)
            return fail("mémoire insuffisante");
        s.ctx->width = v.width;
        s.ctx->height = v.height;
        s.ctx->time_base = AVRational{v.frameRateDen, v.frameRateNum};
        s.ctx->framerate = AVRational{v.frameRateNum, v.frameRateDen};
        s.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        s.ctx->bit_rate = v.bitRate;
        s.ctx->gop_size = int(int64_t(v.keyFrameMs) * v.frameRateNum / (1000 * v.frameRateDen));
        if (s.ctx->gop_size < 1)
            s.ctx->gop_size = 1;
        s.ctx->max_b_frames = 0;
        s.ctx->thread_count = 1;
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
            s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(s.ctx, codec, nullptr) < 0)
            return fail("wmv2 refuse la taille ou le débit du profil");
        s.frame->format = AV_PIX_FMT_YUV420P;
        s.frame->width = v.width;
        s.frame->height = v.height;
        if (av_frame_get_buffer(s.frame, 0) < 0)
            return fail("mémoire insuffisante");
        const AVPixelFormat src = in.bytesPerPixel == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
        const bool sameSize =
            in.width == v.width && in.height == v.height &&
            s.toYuv.configure(in.width, in.height, in.bytesPerPixel, ChromaLayout::Yuv420);
        if (!sameSize) {
            s.sws = sws_getContext(in.width, in.height, src, v.width, v.height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!s.sws)
                return fail("conversion d'image impossible");
        }
        avcodec_parameters_from_context(s.st->codecpar, s.ctx);
        s.st->time_base = s.ctx->time_base;
        s.st->avg_frame_rate = s.ctx->framerate;
    }

    if (settings.audio) {
        const TAsfAudioSettings& a = *settings.audio;
        const TAsfAudioInput& in = *audio;
        if (in.sampleRate <= 0 || in.channels < 1 || in.channels > 8)
            return fail("format de son non pris en charge");
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec)
            return fail("libavcodec n'a pas d'encodeur wmav2");
        audio_ = std::make_unique<AudioStream>();
        AudioStream& s = *audio_;
        s.in = in;
        s.ctx = avcodec_alloc_context3(codec);
        s.frame = av_frame_alloc();
        s.packet = av_packet_alloc();
        s.st = avformat_new_stream(fmt_, nullptr);
        if (!s.ctx || !s.frame || !s.packet || !s.st)
            return fail("mémoire insuffisante");
        s.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        s.ctx->sample_rate = a.sampleRate;
        av_channel_layout_default(&s.ctx->ch_layout, a.channels);
        s.ctx->bit_rate = a.bitRate;
        s.ctx->time_base = AVRational{1, a.sampleRate};
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
            s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(s.ctx, codec, nullptr) < 0)
            return fail("wmav2 refuse la fréquence ou le débit du profil");
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, in.channels);
        if (swr_alloc_set_opts2(&s.swr, &s.ctx->ch_layout, AV_SAMPLE_FMT_FLTP, a.sampleRate,
                                &inLayout, AV_SAMPLE_FMT_S16, in.sampleRate, 0, nullptr) < 0 ||
            swr_init(s.swr) < 0)
            return fail("conversion du son impossible");
        s.frame->format = AV_SAMPLE_FMT_FLTP;
        s.frame->sample_rate = a.sampleRate;
        av_channel_layout_copy(&s.frame->ch_layout, &s.ctx->ch_layout);
        s.frame->nb_samples = s.ctx->frame_size;
        // A tenth of a second of input per conversion; longer blocks go in pieces.
        s.chunk = in.sampleRate / 10 + 1;
        s.convertedCapacity =
            int(av_rescale_rnd(s.chunk, a.sampleRate, in.sampleRate, AV_ROUND_UP)) + 256;
        if (av_frame_get_buffer(s.frame, 0) < 0 ||
            av_samples_alloc_array_and_samples(&s.converted, nullptr, a.channels,
                                               s.convertedCapacity, AV_SAMPLE_FMT_FLTP, 0) < 0)
            return fail("mémoire insuffisante");
        s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channels,
                                     s.convertedCapacity + s.ctx->frame_size);
        if (!s.fifo)
            return fail("mémoire insuffisante");
        avcodec_parameters_from_context(s.st->codecpar, s.ctx);
        s.st->time_base = s.ctx->time_base;
    }

    const int64_t bitRate =
        (video_ ? video_->ctx->bit_rate : 0) + (audio_ ? audio_->ctx->bit_rate : 0);
    const int64_t packet = int64_t(double(bitRate) / 8 * kPacketSeconds);
    if (av_opt_set_int(fmt_->priv_data, "packet_size",
                       std::clamp(packet, kSmallestPacket, kLargestPacket), 0) < 0)
        return fail("libavformat refuse la taille des paquets");
    // "file:" keeps libavformat from reading a protocol out of the user's file name.
    const std::string url = "file:" + path;
    if (avio_open(&fmt_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0)
        return fail("impossible de créer le fichier " + path);
    if (!written(avformat_write_header(fmt_, nullptr)))
        return fail("impossible d'écrire l'en-tête du fichier");
    // On disk at once: a file cut short before its first packet is still one that readers
    // recognise. A write that fails here (a full disk) is told at the first packet, as any
    // failed write is, with its own error.
    avio_flush(fmt_->pb);
    // The data packets follow the header, all of one size.
    dataStart_ = avio_tell(fmt_->pb);
    if (av_opt_get_int(fmt_->priv_data, "packet_size", 0, &packetSize_) < 0)
        packetSize_ = 0;
    return true;
}

// Cuts a partly written packet off the end. With data from byte 1000, packets of 3200 and a file
// of 8000 bytes, 7000 / 3200 leaves 2 packets and a length of 7400. A file with nothing after the
// header returns false.
bool TAsfFile::keepWholePackets() {
    struct stat st {};
    if (packetSize_ <= 0 || ::stat(path_.c_str(), &st) != 0 || st.st_size <= dataStart_)
        return false;
    const off_t whole = off_t(dataStart_ + (st.st_size - dataStart_) / packetSize_ * packetSize_);
    return whole == st.st_size || ::truncate(path_.c_str(), whole) == 0;
}

// Passes on whether a libav call succeeded and keeps the errno of the first failure, the one that
// explains any later ones.
bool TAsfFile::written(int result) {
    if (result >= 0)
        return true;
    // The byte stream keeps the error of the write that failed; a muxer may answer with
    // another code.
    const int io = fmt_ && fmt_->pb && fmt_->pb->error < 0 ? fmt_->pb->error : result;
    // System errors are small negated errno values, while libav's own codes lie far below -4096
    // and are not stored as errno.
    if (io > -4096 && writeErrno_ == 0)
        writeErrno_ = -io;
    return false;
}

bool TAsfFile::writePackets(Stream& s) {
    for (;;) {
        const int r = avcodec_receive_packet(s.ctx, s.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        av_packet_rescale_ts(s.packet, s.ctx->time_base, s.st->time_base);
        s.packet->stream_index = s.st->index;
        std::lock_guard<std::mutex> lock(muxLock_);
        int w = av_interleaved_write_frame(fmt_, s.packet);
        // The byte stream holds what it writes until its buffer fills or it is flushed, and
        // a failed write shows only in its error: flush and look after each packet, so that
        // a kill finds the data packets on disk and a full disk ends the recording as it
        // happens. A flush that finds nothing new writes nothing.
        if (w >= 0) {
            avio_flush(fmt_->pb);
            if (fmt_->pb->error < 0)
                w = fmt_->pb->error;
        }
        if (!written(w))
            return false;
    }
}

// Time is in units of 100 ns, and negative times count as 0. The picture is read during the call
// only.
bool TAsfFile::writeVideo(const uint8_t* picture, int64_t time) {
    if (!fmt_ || !video_)
        return false;
    VideoStream& s = *video_;
    const AVRational tb = s.ctx->time_base;
    const int64_t pts = av_rescale_q(time < 0 ? 0 : time, AVRational{1, 10000000}, tb);
    // The encoder needs rising time stamps, so a picture that falls on a used tick is dropped and
    // still reported as success. At 25 pictures a second, 0.12 s and 0.13 s both give tick 3.
    if (pts <= s.lastPts)
        return true;
    // The encoder may still refer to the last picture's buffers; this supplies new ones if so.
    if (av_frame_make_writable(s.frame) < 0)
        return false;
    const int h = s.in.height;
    int stride = s.in.stride;
    if (s.in.bottomUp) {
        // Rows top first: the buffer's last row is the picture's first.
        picture += ptrdiff_t(h - 1) * stride;
        stride = -stride;
    }
    if (!s.sws)
        s.toYuv.convert(picture, stride, s.frame->data, s.frame->linesize);
    else if (!s.rows.scale(s.sws, picture, stride, h, s.frame->data, s.frame->linesize))
        return false;
    s.frame->pts = pts;
    s.lastPts = pts;
    if (avcodec_send_frame(s.ctx, s.frame) < 0)
        return false;
    ++s.written;
    return writePackets(s);
}

// Here frames are samples per channel. Only the first block's time counts; later stamps follow
// from the number of samples encoded, so a gap between blocks does not show in the file.
bool TAsfFile::writeAudio(const int16_t* pcm, int frames, int64_t time) {
    if (!fmt_ || !audio_)
        return false;
    AudioStream& s = *audio_;
    // Half a second, 5000000 units, becomes sample 22050 at 44100 Hz.
    if (s.nextPts < 0)
        s.nextPts = av_rescale(time < 0 ? 0 : time, s.ctx->sample_rate, 10000000);
    while (frames > 0) {
        const int n = frames < s.chunk ? frames : s.chunk;
        const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm);
        const int got = swr_convert(s.swr, s.converted, s.convertedCapacity, &in, n);
        if (got < 0 ||
            av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), got) < got)
            return false;
        // The pointer steps over single samples, so the frame count is multiplied by the channels.
        pcm += ptrdiff_t(n) * s.in.channels;
        frames -= n;
        // Leaves less than one encoder frame in the fifo for the next call or for close.
        while (av_audio_fifo_size(s.fifo) >= s.ctx->frame_size) {
            if (av_frame_make_writable(s.frame) < 0)
                return false;
            av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), s.ctx->frame_size);
            s.frame->pts = s.nextPts;
            s.nextPts += s.ctx->frame_size;
            s.written += s.ctx->frame_size;
            if (avcodec_send_frame(s.ctx, s.frame) < 0 || !writePackets(s))
                return false;
        }
    }
    return true;
}

// Finishes the file and returns false if any step failed or nothing was open. In each step the
// work stands before "&& ok", so an earlier failure does not skip the later ones.
bool TAsfFile::close() {
    if (!fmt_)
        return false;
    bool ok = true;
    if (audio_) {
        AudioStream& s = *audio_;
        // What the resampler holds back and the last partial frame, padded with silence.
        const int got = swr_convert(s.swr, s.converted, s.convertedCapacity, nullptr, 0);
        if (got > 0)
            av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), got);
        const int left = av_audio_fifo_size(s.fifo);
        // A negative nextPts means no sound ever came, so there is no time to give a last frame.
        if (left > 0 && s.nextPts >= 0 && av_frame_make_writable(s.frame) >= 0) {
            // Silence goes in first and the remaining samples over its start; the other order
            // would erase them.
            av_samples_set_silence(s.frame->data, 0, s.ctx->frame_size,
                                   s.ctx->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
            av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), left);
            s.frame->pts = s.nextPts;
            // The padding is not counted.
            s.written += left;
            ok = avcodec_send_frame(s.ctx, s.frame) >= 0 && writePackets(s) && ok;
        }
        // A null frame tells the encoder that input has ended, and writePackets then runs until
        // EOF.
        ok = avcodec_send_frame(s.ctx, nullptr) >= 0 && writePackets(s) && ok;
    }
    if (video_)
        ok = avcodec_send_frame(video_->ctx, nullptr) >= 0 && writePackets(*video_) && ok;
    ok = written(av_write_trailer(fmt_)) && ok;
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    ok = written(avio_closep(&fmt_->pb)) && ok;
    // Must follow the close, as a later flush could add bytes behind the cut.
    if (writeErrno_ != 0)
        ok = keepWholePackets() && ok;
    avformat_free_context(fmt_);
    fmt_ = nullptr;
    video_.reset();
    audio_.reset();
    if (!ok)
        error_ = "le fichier n'a pas pu être terminé";
    return ok;
}

} // namespace ds
