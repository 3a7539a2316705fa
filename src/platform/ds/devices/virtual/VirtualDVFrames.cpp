// Frames of the virtual DV camcorder (see VirtualDVFrames.h). The pack layout follows
// what camcorders write: the time code in the third and sixth sync blocks of both
// subcode blocks with the recording date and time beside it, and in the third VAUX block
// the video source (0x60), source control (0x61, display mode), date (0x62), time (0x63).
#include "platform/ds/devices/virtual/VirtualDVFrames.h"

#include "platform/ds/filters/DVDif.h"

#include <cmath>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace ds::virt {

namespace {

uint8_t bcd(int v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

// The recording date and time packs of a moment (seconds since 1970, UTC), or packs with
// no data where the tape has none (at < 0).
void datePacks(int64_t at, uint8_t date[5], uint8_t time[5]) {
    if (at < 0) {
        std::memset(date, 0xFF, 5);
        std::memset(time, 0xFF, 5);
        return;
    }
    const time_t t = time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const uint8_t d[5] = {0x62, 0xFF, uint8_t(0xC0 | bcd(tm.tm_mday)),
                          uint8_t(bcd(tm.tm_mon + 1) | (tm.tm_wday << 5)), bcd(tm.tm_year % 100)};
    const uint8_t h[5] = {0x63, 0xFF, uint8_t(0x80 | bcd(tm.tm_sec)),
                          uint8_t(0x80 | bcd(tm.tm_min)), uint8_t(0xC0 | bcd(tm.tm_hour))};
    std::memcpy(date, d, 5);
    std::memcpy(time, h, 5);
}

// Draws picture n of the loop: a diagonal gradient drifting with n and a bright square
// crossing the frame, enough motion for the scene and overlay paths to show change.
void drawPicture(AVFrame* f, int n, int loop) {
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = uint8_t(32 + ((x + y + n * 8) & 0x7F));
    }
    const int side = h / 4;
    const int bx = (w - side) * n / (loop > 1 ? loop - 1 : 1);
    const int by = (h - side) / 2;
    for (int y = by; y < by + side; ++y)
        std::memset(f->data[0] + y * f->linesize[0] + bx, 235, size_t(side));
    const bool is411 = f->format == AV_PIX_FMT_YUV411P;
    const int cw = is411 ? w / 4 : w / 2, ch = is411 ? h : h / 2;
    for (int p = 1; p <= 2; ++p) {
        for (int y = 0; y < ch; ++y) {
            uint8_t* row = f->data[p] + y * f->linesize[p];
            for (int x = 0; x < cw; ++x)
                row[x] =
                    uint8_t(p == 1 ? 128 + ((x * 2 + n) & 0x3F) - 32 : 128 + ((y + n) & 0x3F) - 32);
        }
    }
}

// 525/60 time code drops frame numbers 0 and 1 at each minute but every tenth.
DVTimecode fromFrameCount(int64_t n, bool pal) {
    DVTimecode tc;
    if (pal) {
        tc.frames = int(n % 25);
        n /= 25;
    } else {
        const int64_t perTenMinutes = 17982, perMinute = 1798;
        const int64_t tens = n / perTenMinutes, rest = n % perTenMinutes;
        n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / perMinute) : 0);
        tc.frames = int(n % 30);
        n /= 30;
    }
    tc.seconds = int(n % 60);
    tc.minutes = int(n / 60 % 60);
    tc.hours = int(n / 3600 % 24);
    return tc;
}

int64_t toFrameCount(const DVTimecode& tc, bool pal) {
    const int64_t minutes = tc.hours * 60 + tc.minutes;
    if (pal)
        return (minutes * 60 + tc.seconds) * 25 + tc.frames;
    const int64_t nominal = (minutes * 60 + tc.seconds) * 30 + tc.frames;
    return nominal - 2 * (minutes - minutes / 10);
}

} // namespace

VirtualDVFrames::VirtualDVFrames(DVTapeScript script)
    : script_(std::move(script)), pcm_(size_t(dv::MaxAudioSamples) * 2) {}

VirtualDVFrames::~VirtualDVFrames() = default;

size_t VirtualDVFrames::frameSize() const {
    return script_.pal ? dv::FrameSize625 : dv::FrameSize525;
}

bool VirtualDVFrames::prepare() {
    if (prepared())
        return true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* pic = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = ctx && pic && pkt;
    if (ok) {
        ctx->width = 720;
        ctx->height = script_.pal ? 576 : 480;
        ctx->pix_fmt = script_.pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
        ctx->time_base = script_.pal ? AVRational{1, 25} : AVRational{1001, 30000};
        ctx->framerate = AVRational{ctx->time_base.den, ctx->time_base.num};
        ctx->thread_count = 1;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    if (ok) {
        pic->width = ctx->width;
        pic->height = ctx->height;
        pic->format = ctx->pix_fmt;
        ok = av_frame_get_buffer(pic, 0) == 0;
    }
    const int loop = std::max(1, script_.pictureLoop);
    for (int n = 0; ok && n < loop; ++n) {
        ok = av_frame_make_writable(pic) == 0;
        if (!ok)
            break;
        drawPicture(pic, n, loop);
        pic->pts = n;
        ok = avcodec_send_frame(ctx, pic) == 0 && avcodec_receive_packet(ctx, pkt) == 0 &&
             size_t(pkt->size) == frameSize();
        if (ok)
            pictures_.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&pic);
    avcodec_free_context(&ctx);
    if (!ok)
        pictures_.clear();
    return ok;
}

DVTimecode VirtualDVFrames::timecodeAt(int64_t position) const {
    return fromFrameCount(toFrameCount(script_.startTimecode, script_.pal) + position, script_.pal);
}

bool VirtualDVFrames::wideAt(int64_t position) const {
    bool wide = script_.wide;
    for (const auto& s : script_.aspectSwitches) {
        if (s.position <= position)
            wide = s.wide;
    }
    return wide;
}

int64_t VirtualDVFrames::recordedAt(int64_t position) const {
    for (const auto& u : script_.undated) {
        if (position >= u.from && position < u.to)
            return -1;
    }
    int64_t from = 0, at = script_.recordedAt;
    for (const auto& j : script_.dateJumps) {
        if (j.position <= position && j.position >= from) {
            from = j.position;
            at = j.recordedAt;
        }
    }
    const int64_t frames = position - from;
    return at + (script_.pal ? frames / 25 : frames * 1001 / 30000);
}

void VirtualDVFrames::render(int64_t position, uint8_t* out) {
    const auto& pic = pictures_[size_t(position % int64_t(pictures_.size()))];
    std::memcpy(out, pic.data(), pic.size());
    writeSubcode(out, position);
    writeVaux(out, position);
    writeAudio(out, position);
}

void VirtualDVFrames::writeSubcode(uint8_t* frame, int64_t position) const {
    const DVTimecode tc = timecodeAt(position);
    const uint8_t timecode[5] = {0x13, uint8_t(bcd(tc.frames) | (script_.pal ? 0 : 0x40)),
                                 bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours)};
    uint8_t date[5], time[5];
    datePacks(recordedAt(position), date, time);
    const int seqs = script_.pal ? 12 : 10;
    for (int s = 0; s < seqs; ++s) {
        for (int b = 1; b <= 2; ++b) {
            uint8_t* block = frame + dv::blockOffset(s, b);
            for (int k = 0; k < 6; ++k) {
                uint8_t* sync = block + 3 + 8 * k;
                const int number = (b - 1) * 6 + k;
                // Sync block ID: first/second half of the frame, APT, and the number.
                sync[0] = uint8_t((s < seqs / 2 ? 0x80 : 0) | (frame[4] & 7) << 4);
                sync[1] = uint8_t(number);
                sync[2] = 0xFF;
                const uint8_t* pack = (k % 3 == 0) ? timecode : (k % 3 == 1 ? date : time);
                std::memcpy(sync + 3, pack, 5);
            }
        }
    }
}

void VirtualDVFrames::writeVaux(uint8_t* frame, int64_t position) const {
    const bool wide = wideAt(position);
    // DISP 2 is 16:9 on both kinds of frame; 0 is 4:3.
    const uint8_t disp = wide ? 2 : 0;
    uint8_t date[5], time[5];
    datePacks(recordedAt(position), date, time);
    const int seqs = script_.pal ? 12 : 10;
    for (int s = 0; s < seqs; ++s) {
        uint8_t* packs = frame + dv::blockOffset(s, 5) + 3;
        uint8_t* source = packs + 5 * 9;
        if (source[0] != 0x60) {
            const uint8_t p[5] = {0x60, 0xFF, 0xFF, uint8_t(script_.pal ? 0xE0 : 0xC0), 0xFF};
            std::memcpy(source, p, 5);
        }
        uint8_t* control = packs + 5 * 10;
        const uint8_t c[5] = {0x61, 0x3F, uint8_t(0xC8 | disp), 0xFC, 0xFF};
        std::memcpy(control, c, 5);
        std::memcpy(packs + 5 * 11, date, 5);
        std::memcpy(packs + 5 * 12, time, 5);
        // Any other copy of the source control pack says the same.
        for (int b = 3; b <= 5; ++b) {
            uint8_t* blk = frame + dv::blockOffset(s, b) + 3;
            for (int k = 0; k < 15; ++k) {
                if (blk[5 * k] == 0x61)
                    blk[5 * k + 2] = uint8_t(0xC8 | disp);
            }
        }
    }
}

void VirtualDVFrames::writeAudio(uint8_t* frame, int64_t position) {
    const int rate = script_.audioRate;
    const int n = dv::samplesForFrame(script_.pal, rate, position);
    // Samples before this frame, so the tone is continuous along the tape.
    int64_t first;
    if (script_.pal)
        first = position * rate / 25;
    else if (rate == 48000)
        first = position / 5 * 8008 + (position % 5 ? 1600 + 1602 * (position % 5 - 1) : 0);
    else
        first = position * rate * 1001 / 30000;
    // A 1 kHz tone on the left, 500 Hz on the right.
    const double wl = 2 * M_PI * 1000.0 / rate, wr = wl / 2;
    for (int i = 0; i < n; ++i) {
        const double t = double(first + i);
        pcm_[2 * size_t(i)] = int16_t(std::lround(6000 * std::sin(wl * t)));
        pcm_[2 * size_t(i) + 1] = int16_t(std::lround(6000 * std::sin(wr * t)));
    }
    audio_.encode(frame, pcm_.data(), n, rate);
}

} // namespace ds::virt
