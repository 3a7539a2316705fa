// The virtual MPEG encoder card: an MPEG-2 elementary stream of a moving test pattern, a
// sequence header at the start of every group of pictures, and a tone. A capture plug-in
// serves it; the program never classifies it itself.
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/devices/virtual/VirtualStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ds::virt {

// Puts the defaults back with three separate atomic stores, so a streaming thread reading
// meanwhile can see some old values beside new ones. A limit of -1 stands for no end of stream.
void VirtualMpegScript::Reset() {
    present = true;
    realTime = true;
    frameLimit = -1;
}

// Built on first use and shared by the tests, both pins and the device provider, so a change made
// through it reaches a graph that is already running.
VirtualMpegScript& MpegScript() {
    static VirtualMpegScript s;
    return s;
}

namespace {

constexpr CLSID CLSID_VirtualMpeg{
    0x5A1E0C12, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x03}};

// The encoded pictures are made when the pin becomes active, one cycle of whole groups of
// pictures that loops seamlessly, so the streaming thread only copies them.
constexpr int Gop = MpegGopSize;
constexpr int Cycle = 2 * Gop;

AM_MEDIA_TYPE MpegType() {
    AM_MEDIA_TYPE mt =
        CaptureVideoType(MEDIASUBTYPE_MPEG2_VIDEO, MpegWidth, MpegHeight, UNITS / MpegFrameRate);
    // The compression code the decompressors know the stream by.
    VIDEOINFOHEADER vih = *mt.VideoInfo();
    // This edits a copy of the format block, which reaches the media type only through SetFormat
    // below.
    vih.bmiHeader.biCompression = MakeFourCC('M', 'P', 'G', '2');
    mt.SetFormat(vih);
    return mt;
}

// Returns the encoded pictures in stream order, one element each. Failures are not reported apart:
// the result is then empty or short, which Active detects by its size.
std::vector<std::vector<uint8_t>> EncodeCycle() {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    ctx->width = MpegWidth;
    ctx->height = MpegHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, MpegFrameRate};
    ctx->framerate = {MpegFrameRate, 1};
    ctx->gop_size = Gop;
    ctx->max_b_frames = 0; // a live picture leaves the decoder as soon as it comes in
    ctx->bit_rate = 2000000;
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        for (int n = 0; n < Cycle && int(out.size()) < Cycle; ++n) {
            // The encoder may still hold a reference to the previous picture's buffers; this gives
            // the frame its own before they are drawn over.
            av_frame_make_writable(frame);
            // Eight vertical bars and a white square that crosses the picture once a cycle.
            const int square = n * (MpegWidth - 32) / Cycle;
            for (int y = 0; y < MpegHeight; ++y)
                for (int x = 0; x < MpegWidth; ++x) {
                    // The square moves 12 pixels a picture, (320 - 32) / 24, from x = 0 to x = 276
                    // at picture 23. The bars are 40 pixels wide, falling in luma from 233 at the
                    // left to 16 at the right.
                    const bool inSquare = x >= square && x < square + 32 && y >= 104 && y < 136;
                    frame->data[0][y * frame->linesize[0] + x] =
                        uint8_t(inSquare ? 235 : 16 + (7 - x * 8 / MpegWidth) * 31);
                }
            // The chroma planes of 4:2:0 have half the width and height.
            for (int y = 0; y < MpegHeight / 2; ++y)
                for (int x = 0; x < MpegWidth / 2; ++x) {
                    frame->data[1][y * frame->linesize[1] + x] = uint8_t(64 + x * 128 / MpegWidth);
                    frame->data[2][y * frame->linesize[2] + x] = uint8_t(192 - x * 128 / MpegWidth);
                }
            frame->pts = n;
            frame->pict_type = n % Gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (avcodec_send_frame(ctx, frame) < 0)
                break;
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
        // A null frame starts draining: pictures the encoder still holds come out here, and
        // without them the cycle could fall short of 24.
        avcodec_send_frame(ctx, nullptr);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    out.resize(std::min<size_t>(out.size(), Cycle));
    return out;
}

class TMpegVideoPin final : public TCaptureStream {
public:
    TMpegVideoPin(TCaptureFilter* filter)
        : TCaptureStream("Virtual MPEG video", filter, "MPEG-2 Video", PIN_CATEGORY_CAPTURE,
                         {MpegType()}),
          m_owner(filter) {}

    // Each run restarts at picture 0 and time 0, while the cycle is encoded once and kept for
    // later runs. It must be complete before the base class is activated, since FillBuffer indexes
    // it without checking.
    HRESULT Active() override {
        m_frame = 0;
        if (m_cycle.empty())
            m_cycle = EncodeCycle();
        if (m_cycle.size() != size_t(Cycle))
            return E_FAIL;
        return TCaptureStream::Active();
    }

    // Gives one picture per call; S_FALSE ends the stream, whether the device is gone, the limit
    // is reached or the pacing wait gives up.
    HRESULT FillBuffer(IMediaSample* sample) override {
        VirtualMpegScript& script = MpegScript();
        if (!StillGiving(m_owner, script.present, script.frameLimit.load(), m_frame))
            return S_FALSE;
        const REFERENCE_TIME duration = UNITS / MpegFrameRate;
        if (!Pace(this, m_filter, m_frame * duration, script.realTime))
            return S_FALSE;
        const std::vector<uint8_t>& picture = m_cycle[size_t(m_frame % Cycle)];
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // Bounded by the sample's buffer, so a larger picture would be cut short rather than
        // overrun it.
        const int32_t length = int32_t(std::min<size_t>(picture.size(), size_t(sample->GetSize())));
        std::copy_n(picture.data(), length, data);
        sample->SetActualDataLength(length);
        // Times come from the picture counter, not a clock, so rounding never accumulates: picture
        // 25 starts at 10,000,000 (one second) and carries cycle picture 1.
        REFERENCE_TIME start = m_frame * duration, stop = start + duration;
        sample->SetTime(&start, &stop);
        int64_t ms = m_frame, me = m_frame + 1;
        sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(m_frame % Gop == 0);
        ++m_frame;
        CountDelivered(length);
        return S_OK;
    }

private:
    TCaptureFilter* m_owner;
    int64_t m_frame = 0;
    std::vector<std::vector<uint8_t>> m_cycle; // written at Active only
};

class TMpegSoundPin final : public TVirtualSoundPin {
public:
    // The sound follows the card's presence and pacing; frameLimit counts pictures and is not
    // passed on.
    TMpegSoundPin(TCaptureFilter* filter)
        : TVirtualSoundPin("Virtual MPEG sound", filter, "Audio", {MakePcmType(48000, 2, 16)},
                           {MpegScript().present, MpegScript().realTime}) {}

private:
    void Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                int64_t frames) override {
        // The phase is taken from the absolute position, so the tone continues unbroken from one
        // block to the next: at 48000 Hz a period is 48 sample frames.
        for (int64_t i = 0; i < frames; ++i) {
            const int16_t v =
                int16_t(8000 * std::sin(2 * M_PI * MpegToneHz * double(position + i) / rate));
            for (int c = 0; c < channels; ++c)
                out[i * channels + c] = v;
        }
    }
};

class TVirtualMpegFilter final : public TCaptureFilter {
public:
    TVirtualMpegFilter() : TCaptureFilter("Virtual MPEG", CLSID_VirtualMpeg) {
        AddStream(std::make_unique<TMpegVideoPin>(this));
        AddStream(std::make_unique<TMpegSoundPin>(this));
    }
};

} // namespace

// The guard keeps a second call from listing the card twice. It is a plain bool, so calls belong
// on one thread.
void RegisterVirtualMpegDevice() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // The conditions are tested whenever the provider is run, so plugging or unplugging needs no
    // new registration.
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        if (!VirtualDevicesWanted() || !MpegScript().present.load())
            return;
        DeviceEntry e;
        e.friendlyName = VirtualMpegName;
        e.displayName = "@device:virtual:mpeg:0";
        e.clsid = CLSID_VirtualMpeg;
        e.create = [] {
            // The card may have been unplugged since it was listed, in which case the caller gets
            // an empty pointer.
            if (!MpegScript().present.load())
                return ComPtr<IBaseFilter>();
            return ComPtr<IBaseFilter>(make<TVirtualMpegFilter>().get());
        };
        entries.push_back(std::move(e));
    });
}

} // namespace ds::virt
