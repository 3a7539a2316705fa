// The virtual video device: pictures drawn per crossbar input, the tuner's sound, controls,
// stream configuration and driver dialogs, paced in real time or as fast as the graph goes.
#include "platform/ds/devices/AnalogFront.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/devices/virtual/VirtualStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ds::virt {

// Negative frameLimit means no end, and negative solidColour means the drawn patterns rather than
// one flat colour.
void VirtualVideoScript::Reset() {
    present = true;
    realTime = true;
    frameLimit = -1;
    solidColour = -1;
    dropNext = 0;
}

// One instance for the process, built on first use. The audio pin keeps references to its
// switches, so it must not go away before the pins.
VirtualVideoScript& VideoScript() {
    static VirtualVideoScript s;
    return s;
}

namespace {

constexpr CLSID CLSID_VirtualVideo{
    0x5A1E0C10, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x01}};

// Crossbar layout: three pictures, each with its sound.
enum : int32_t { InTuner, InComposite, InSVideo, InTunerAudio, InLine, InAux };
// Outputs are numbered from zero separately from the inputs, so a connector number means something
// only together with its side.
enum : int32_t { OutVideo, OutAudio };

// Atomic because the settings calls write them while the streaming thread draws. The starting
// values repeat the defaults listed in GetSettings.
struct Controls {
    std::atomic<int32_t> brightness{128};
    std::atomic<int32_t> contrast{64};
    std::atomic<int32_t> mono{0};
    std::atomic<int32_t> powerLine{1};
};

// Plain ints leave room for the signed intermediate results of the colour arithmetic; bytes are
// made only when a pixel is stored.
struct Rgb {
    int r, g, b;
};

// The picture of one input at one frame, before the controls.
Rgb Pattern(int input, int x, int y, int w, int h, int64_t frame) {
    // The marker advances 4 pixels a frame and wraps at the width: at 640 it is back at the left
    // edge after 160 frames. The max avoids a division by zero.
    int moving = int((frame * 4) % std::max(w, 1));
    switch (input) {
    case InTuner: {
        static const Rgb bars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
        // A distance below 2 gives a white line up to three pixels wide, drawn over the bars.
        if (std::abs(x - moving) < 2)
            return {255, 255, 255};
        // Eight equal bars: at width 640, x = 100 gives 800 / 640 = 1, the second one. The min
        // keeps the index inside the table.
        return bars[std::min(7, x * 8 / std::max(w, 1))];
    }
    case InComposite: {
        // A square up to 31 pixels wide, since distances 0 to 15 count on both sides of the
        // centre.
        if (std::abs(x - moving) < 16 && std::abs(y - h / 2) < 16)
            return {220, 30, 30};
        // A vertical grey ramp from 16 at the top: with h = 480 the last row gives 16 + 479 * 219
        // / 480 = 234.
        int v = 16 + y * 219 / std::max(h, 1);
        return {v, v, v};
    }
    // Takes InSVideo and also stands for numbers outside the list, so a picture always comes out.
    default: {
        if (std::abs(x - moving) < 16 && std::abs(y - h / 2) < 16)
            return {30, 200, 30};
        // Squares of 32 pixels: (0, 0) sums to 0 and is light, (32, 0) sums to 1 and is dark.
        bool light = ((x / 32) + (y / 32)) % 2 == 0;
        return light ? Rgb{200, 200, 200} : Rgb{60, 60, 60};
    }
    }
}

// A copy of the settings for one picture, so a control moved during drawing cannot change it
// halfway down.
struct PictureParams {
    int input;
    int64_t frame;
    int32_t brightness, contrast;
    bool mono;
    int32_t solid;
};

// A solid colour is 0xRRGGBB and skips brightness and contrast, so a known value comes out exact;
// 0xFF8000 gives 255, 128, 0. Black and white still applies to it.
Rgb PixelAt(const PictureParams& p, int x, int y, int w, int h) {
    Rgb c = p.solid >= 0 ? Rgb{(p.solid >> 16) & 255, (p.solid >> 8) & 255, p.solid & 255}
                         : Pattern(p.input, x, y, w, h, p.frame);
    if (p.solid < 0) {
        auto adjust = [&](int v) {
            // Contrast scales around mid-grey, then brightness shifts. 64 and 128 change nothing;
            // with contrast 32 and brightness 138, 235 becomes 128 + 53 + 10 = 191.
            v = 128 + (v - 128) * p.contrast / 64 + (p.brightness - 128);
            return std::clamp(v, 0, 255);
        };
        c = {adjust(c.r), adjust(c.g), adjust(c.b)};
    }
    if (p.mono) {
        // The weights add up to 256, so the shift by 8 keeps white at 255 and greys unchanged.
        int l = (c.r * 77 + c.g * 150 + c.b * 29) >> 8;
        c = {l, l, l};
    }
    return c;
}

// Integer BT.601 conversion to limited range: white gives 56228 / 256 + 16 = 235, black 16, and
// greys get 128 for both chroma values because their weights cancel. The added 128 rounds.
void ToYuv(const Rgb& c, int& y, int& u, int& v) {
    y = std::clamp((66 * c.r + 129 * c.g + 25 * c.b + 128) / 256 + 16, 0, 255);
    u = std::clamp((-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256 + 128, 0, 255);
    v = std::clamp((112 * c.r - 94 * c.g - 18 * c.b + 128) / 256 + 128, 0, 255);
}

void DrawRgb24(uint8_t* dst, int w, int h, const PictureParams& p) {
    // DIB rows are padded to a multiple of four bytes, so the pitch can exceed 3 * w.
    int stride = DibStride(w, 24);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = dst + size_t(h - 1 - y) * size_t(stride); // bottom-up
        for (int x = 0; x < w; ++x) {
            Rgb c = PixelAt(p, x, y, w, h);
            // RGB24 stores blue first in memory.
            row[3 * x] = uint8_t(c.b);
            row[3 * x + 1] = uint8_t(c.g);
            row[3 * x + 2] = uint8_t(c.r);
        }
    }
}

void DrawYuy2(uint8_t* dst, int w, int h, const PictureParams& p) {
    for (int y = 0; y < h; ++y) {
        // Rows are packed at two bytes a pixel and run top-down, in line with the length of w * h
        // * 2 that FillBuffer reports.
        uint8_t* row = dst + size_t(y) * size_t(w) * 2;
        for (int x = 0; x + 1 < w; x += 2) {
            int y0, u0, v0, y1, u1, v1;
            ToYuv(PixelAt(p, x, y, w, h), y0, u0, v0);
            ToYuv(PixelAt(p, x + 1, y, w, h), y1, u1, v1);
            row[2 * x] = uint8_t(y0);
            // The two pixels share one pair of chroma samples, so theirs are averaged; the byte
            // order is Y0 U Y1 V.
            row[2 * x + 1] = uint8_t((u0 + u1) / 2);
            row[2 * x + 2] = uint8_t(y1);
            row[2 * x + 3] = uint8_t((v0 + v1) / 2);
        }
    }
}

// MJPEG frames are encoded when the pin becomes active, a cycle per input, so the streaming
// thread only copies them.
constexpr int MjpegCycle = 25;

// Gives the coded pictures in frame order, replacing the frame number in `base`. The result is
// empty when the encoder is unavailable or cannot be opened, and FillBuffer then fails for that
// input.
std::vector<std::vector<uint8_t>> EncodeMjpeg(int w, int h, const PictureParams& base) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    ctx->width = w;
    ctx->height = h;
    // Full-range 4:2:2: chroma is halved across but not down, hence the column step of 2 and a
    // chroma row for each picture row.
    ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
    ctx->time_base = {1, 25};
    // Fixed quality rather than a bit rate: the flag makes the encoder use global_quality, which
    // is expressed in lambda units.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 4;
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    // Pixels can be written only once the frame has buffers, which av_frame_get_buffer sizes from
    // the format, width and height set above.
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        for (int n = 0; n < MjpegCycle; ++n) {
            PictureParams p = base;
            p.frame = n;
            // The encoder may still hold a reference to the previous picture's buffers; this gives
            // the frame its own copy in that case.
            av_frame_make_writable(frame);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) {
                    int y0, u0, v0, y1, u1, v1;
                    ToYuv(PixelAt(p, x, y, w, h), y0, u0, v0);
                    // With an odd width the last column is paired with itself, so its chroma stays
                    // its own.
                    ToYuv(PixelAt(p, std::min(x + 1, w - 1), y, w, h), y1, u1, v1);
                    // Full-range samples for the JPEG colour space.
                    auto full = [](int v) {
                        // Stretches 16..235 to 0..255: 235 gives 219 * 255 / 219 = 255.
                        return uint8_t(std::clamp((v - 16) * 255 / 219, 0, 255));
                    };
                    auto fullC = [](int v) {
                        // Chroma spans 224 steps around 128: 240 gives 112 * 255 / 224 = 127, plus
                        // 128 = 255, and neutral stays 128.
                        return uint8_t(std::clamp((v - 128) * 255 / 224 + 128, 0, 255));
                    };
                    frame->data[0][y * frame->linesize[0] + x] = full(y0);
                    // The repeated pixel of an odd width has no luma position of its own.
                    if (x + 1 < w)
                        frame->data[0][y * frame->linesize[0] + x + 1] = full(y1);
                    frame->data[1][y * frame->linesize[1] + x / 2] = fullC((u0 + u1) / 2);
                    frame->data[2][y * frame->linesize[2] + x / 2] = fullC((v0 + v1) / 2);
                }
            // Counted in time_base units of 1/25 s, rising by one a picture.
            frame->pts = n;
            if (avcodec_send_frame(ctx, frame) < 0)
                break;
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                // The bytes are copied out before the packet is released for reuse.
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
    }
    // Reached on success and failure alike, so the three objects are freed on both paths.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<AM_MEDIA_TYPE> VideoFormats() {
    std::vector<AM_MEDIA_TYPE> v;
    const struct { int w, h; } sizes[] = {{640, 480}, {320, 240}, {720, 576}};
    // Frame durations in 100 ns units: 400000 for 25 frames a second, 333667 for about 29.97 and
    // 666666 for 15.
    const REFERENCE_TIME rates[] = {UNITS / 25, 333667, UNITS / 15};
    // Three subtypes, three sizes and three rates make 27 types, with YUY2 640x480 at 25 frames a
    // second first.
    for (const GUID& s : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG, MEDIASUBTYPE_RGB24})
        for (auto sz : sizes)
            for (REFERENCE_TIME r : rates)
                v.push_back(CaptureVideoType(s, sz.w, sz.h, r));
    return v;
}

// Only 16-bit types may be listed, because Render writes int16_t samples, and only one or two
// channels.
std::vector<AM_MEDIA_TYPE> SoundFormats() {
    return {MakePcmType(48000, 2, 16), MakePcmType(44100, 2, 16), MakePcmType(32000, 2, 16),
            MakePcmType(48000, 1, 16)};
}

class TVirtualVideoFilter;

class TVideoCapturePin final : public TCaptureStream, public ISpecifyPropertyPages {
public:
    TVideoCapturePin(TBCSource* filter, TVirtualVideoFilter* owner)
        : TCaptureStream("Virtual video capture", filter, "Capture", PIN_CATEGORY_CAPTURE,
                         VideoFormats()),
          m_owner(owner) {}
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_VideoStreamConfigPropertyPage}, pages);
    }
    HRESULT Active() override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    // Goes through IAMStreamConfig because the pin inherits several interfaces, and a direct
    // conversion to IUnknown would be ambiguous.
    IUnknown* ConfigObject() { return static_cast<IAMStreamConfig*>(this); }

private:
    TVirtualVideoFilter* m_owner;
    // Counts lost frames as well as delivered ones: it gives the time stamps, the picture and the
    // count held against frameLimit.
    int64_t m_frame = 0;
    // Set when frames are lost and kept until the next delivered sample carries it.
    bool m_discontinuity = false;
    // MJPEG cycle per video input; written at Active (user-interface thread) only.
    std::vector<std::vector<uint8_t>> m_mjpeg[3];
};

class TAudioCapturePin final : public TVirtualSoundPin {
public:
    // No block limit is passed, so the sound goes on when the video reaches its frameLimit;
    // unplugging ends both.
    TAudioCapturePin(TCaptureFilter* filter, TVirtualVideoFilter* owner)
        : TVirtualSoundPin("Virtual video sound", filter, "Audio", SoundFormats(),
                           {VideoScript().present, VideoScript().realTime}),
          m_owner(owner) {}

private:
    void Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                int64_t frames) override;

    TVirtualVideoFilter* m_owner;
};

class TVirtualVideoFilter final : public TCaptureFilter,
                                  public IAMVfwCaptureDialogs,
                                  public ISpecifyPropertyPages,
                                  public IDeviceSettings {
public:
    TVirtualVideoFilter() : TCaptureFilter("Virtual video", CLSID_VirtualVideo) {
        // Video first, audio second: JoinFilterGraph hands them to the analog front by index.
        m_inputs.push_back(std::make_unique<TAnalogPin>(this, "Analog Video In", PINDIR_INPUT,
                                                        MEDIATYPE_AnalogVideo,
                                                        PIN_CATEGORY_ANALOGVIDEOIN));
        m_inputs.push_back(std::make_unique<TAnalogPin>(this, "Analog Audio In", PINDIR_INPUT,
                                                        MEDIATYPE_AnalogAudio, GUID_NULL));
        m_video = static_cast<TVideoCapturePin*>(
            AddStream(std::make_unique<TVideoCapturePin>(this, this)));
        // A plain pointer, without a reference of its own, to a pin that the filter keeps.
        m_videoConfig = m_video->ConfigObject();
        AddStream(std::make_unique<TAudioCapturePin>(this, this));

        using C = TCrossbarFilter::Connector;
        // The lists must follow the order of the connector enums, since positions serve as
        // numbers. The third field is the related connector, pairing each picture with its sound:
        // input 1 names 4 and input 4 names 1.
        m_front.crossbar = make<TCrossbarFilter>(
            std::vector<C>{{"Video Tuner In", PhysConn_Video_Tuner, InTunerAudio},
                           {"Video Composite In", PhysConn_Video_Composite, InLine},
                           {"Video SVideo In", PhysConn_Video_SVideo, InAux},
                           {"Audio Tuner In", PhysConn_Audio_Tuner, InTuner},
                           {"Audio Line In", PhysConn_Audio_Line, InComposite},
                           {"Audio AUX In", PhysConn_Audio_AUX, InSVideo}},
            std::vector<C>{{"Video Decoder Out", PhysConn_Video_VideoDecoder, OutAudio},
                           {"Audio Decoder Out", PhysConn_Audio_AudioDecoder, OutVideo}},
            [this](int32_t out, int32_t in) {
                (out == OutVideo ? m_videoInput : m_audioInput).store(in);
                return true;
            });
        // The same routes as the initial values of m_videoInput and m_audioInput, so the crossbar
        // and the picture agree from the start.
        m_front.crossbar->SetRouted(OutVideo, InComposite);
        m_front.crossbar->SetRouted(OutAudio, InLine);
        // The backend keeps the last tuned frequency in hertz, and the signal check reads it back;
        // the tuner starts on channel 21.
        m_front.tuner =
            make<TTunerFilter>(TTunerFilter::Backend{[this](int32_t hz) {
                                                         m_frequency.store(hz);
                                                         return true;
                                                     },
                                                     [this] {
                                                         // Something is on the air every 8 MHz from
                                                         // channel 21 up.
                                                         return m_frequency.load() >= 471250000
                                                                    ? AMTUNER_SIGNALPRESENT
                                                                    : AMTUNER_NOSIGNAL;
                                                     }},
                               21);
        m_front.tvAudio = make<TTVAudioFilter>(
            TTVAudioFilter::Backend{AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO |
                                        AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B,
                                    nullptr,
                                    [this](int32_t mode) {
                                        // Render reads this to choose between one tone on both
                                        // channels and the stereo pair.
                                        m_tvAudioMode.store(mode);
                                        return true;
                                    }},
            AMTVAUDIO_MODE_STEREO);
        m_front.tunerVideoInput = InTuner;
        m_front.tunerAudioInput = InTunerAudio;
        m_front.videoOutput = OutVideo;
        m_front.audioOutput = OutAudio;
    }
    ~TVirtualVideoFilter() override { m_front.Disconnect(); }

    HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) override {
        // When leaving, the links are undone before the base class drops the graph; when joining,
        // they are made only after it has accepted.
        if (!graph)
            m_front.Disconnect();
        HRESULT hr = TCaptureFilter::JoinFilterGraph(graph, name);
        // The analog parts hang on the filter only while it is in a graph: the links between
        // them count references both ways.
        if (graph && SUCCEEDED(hr))
            m_front.Connect(m_inputs[0].get(), m_inputs[1].get());
        return hr;
    }

    // --- driver dialogs: the source dialog picks the input, the format dialog the format.
    HRESULT HasDialog(int32_t dialog) override {
        return dialog == VfwCaptureDialog_Source || dialog == VfwCaptureDialog_Format ? S_OK
                                                                                      : S_FALSE;
    }
    HRESULT ShowDialog(int32_t dialog, HWND owner) override {
        if (dialog == VfwCaptureDialog_Source) {
            CLSID page = CLSID_CrossbarPropertyPage;
            // The crossbar itself is the object the page edits, so a choice made there comes back
            // through the routing callback above.
            return ShowPropertyFrame(owner, 30, 30, "Source Vidéo",
                                     static_cast<IAMCrossbar*>(m_front.crossbar.get()), 1, &page);
        }
        if (dialog == VfwCaptureDialog_Format) {
            CLSID page = CLSID_VideoStreamConfigPropertyPage;
            // The page works on the capture pin, the object that carries the stream format.
            return ShowPropertyFrame(owner, 30, 30, "Format Vidéo", m_videoConfig, 1, &page);
        }
        return VFW_E_NOT_FOUND;
    }
    HRESULT SendDriverMessage(int32_t, int32_t, int32_t, int32_t) override { return E_NOTIMPL; }

    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_VideoProcAmpPropertyPage}, pages);
    }

    // --- controls
    HRESULT GetSettings(std::vector<PropertyItem>* items) override {
        if (!items)
            return E_POINTER;
        items->clear();
        // The order of the items is the index order of Control; the two must change together.
        PropertyItem b{"Luminosité", PropertyItem::Integer, 0, 255, 1, 128, {}, false};
        PropertyItem c{"Contraste", PropertyItem::Integer, 0, 127, 1, 64, {}, false};
        PropertyItem m{"Noir et blanc", PropertyItem::Boolean, 0, 1, 1, 0, {}, false};
        PropertyItem p{"Fréquence secteur",
                       PropertyItem::Choice,
                       0,
                       2,
                       1,
                       1,
                       {{0, "Désactivée"}, {1, "50 Hz"}, {2, "60 Hz"}},
                       false};
        *items = {b, c, m, p};
        return S_OK;
    }
    HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) override {
        if (!value)
            return E_POINTER;
        std::atomic<int32_t>* v = Control(index);
        if (!v)
            return E_INVALIDARG;
        *value = v->load();
        // Cleared so that the caller does not keep an earlier setting's text.
        if (text)
            text->clear();
        return S_OK;
    }
    HRESULT SetSetting(int32_t index, int32_t value) override {
        // The limits come from GetSettings, so what a page is told and what is accepted here
        // cannot drift apart.
        std::vector<PropertyItem> items;
        GetSettings(&items);
        std::atomic<int32_t>* v = Control(index);
        // The null test comes first: Control knows only 0 to 3, so a bad index stops before it
        // reaches the list.
        if (!v || value < items[size_t(index)].minimum || value > items[size_t(index)].maximum)
            return E_INVALIDARG;
        v->store(value);
        return S_OK;
    }

    // Gathers the current settings for one picture. The input is held to 0..2 because FillBuffer
    // indexes the three MJPEG cycles with it.
    PictureParams Params(int64_t frame) const {
        return {std::clamp(int(m_videoInput.load()), 0, 2),
                frame,
                m_controls.brightness.load(),
                m_controls.contrast.load(),
                m_controls.mono.load() != 0,
                VideoScript().solidColour.load()};
    }
    int32_t VideoInput() const { return m_videoInput.load(); }
    int32_t AudioInput() const { return m_audioInput.load(); }
    int32_t TvAudioMode() const { return m_tvAudioMode.load(); }

private:
    // Returns null outside 0..3, which the callers turn into E_INVALIDARG.
    std::atomic<int32_t>* Control(int32_t i) {
        switch (i) {
        case 0:
            return &m_controls.brightness;
        case 1:
            return &m_controls.contrast;
        case 2:
            return &m_controls.mono;
        case 3:
            return &m_controls.powerLine;
        default:
            return nullptr;
        }
    }

    TVideoCapturePin* m_video = nullptr;
    IUnknown* m_videoConfig = nullptr; // the capture pin, as the format dialog shows it
    TAnalogFront m_front;
    Controls m_controls;
    // Written by the crossbar callback and read by the streaming threads of both pins.
    std::atomic<int32_t> m_videoInput{InComposite};
    std::atomic<int32_t> m_audioInput{InLine};
    std::atomic<int32_t> m_frequency{ChannelVideoFrequency(21)};
    std::atomic<int32_t> m_tvAudioMode{AMTVAUDIO_MODE_STEREO};
};

HRESULT TVideoCapturePin::Active() {
    m_frame = 0;
    m_discontinuity = false;
    const AM_MEDIA_TYPE& mt = Format();
    // Drops the cycles of the previous format, whose size may differ.
    for (auto& c : m_mjpeg)
        c.clear();
    if (mt.subtype == MEDIASUBTYPE_MJPG)
        if (const VIDEOINFOHEADER* v = mt.VideoInfo())
            for (int input = 0; input < 3; ++input) {
                // Controls and solid colour are fixed here for the MJPEG cycles: a later change
                // shows only after the pin goes active again. Switching the input still works
                // live, as each input has its own cycle.
                PictureParams p = m_owner->Params(0);
                p.input = input;
                m_mjpeg[input] =
                    EncodeMjpeg(v->bmiHeader.biWidth, std::abs(v->bmiHeader.biHeight), p);
            }
    // Called last, so the cycles are complete before streaming starts and the streaming thread can
    // read them without a lock.
    return TCaptureStream::Active();
}

HRESULT TVideoCapturePin::FillBuffer(IMediaSample* sample) {
    VirtualVideoScript& script = VideoScript();
    // m_frame includes lost frames: with a limit of 10 and 3 lost, 7 are delivered.
    if (!StillGiving(m_owner, script.present, script.frameLimit.load(), m_frame))
        return S_FALSE;
    const VIDEOINFOHEADER* v = Format().VideoInfo();
    if (!v)
        return E_UNEXPECTED;
    // A format without a frame duration is paced at 25 frames a second.
    REFERENCE_TIME duration = v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : UNITS / 25;
    // Frames the script makes the device lose: their times pass, nothing is delivered.
    int64_t lost = script.dropNext.exchange(0);
    // With 3 lost at frame 10, the next sample is frame 13, which at 25 frames a second starts at
    // 520 ms instead of 400.
    if (lost > 0) {
        CountDropped(lost);
        m_frame += lost;
        m_discontinuity = true;
    }
    // Waits before drawing, so the picture shows the settings in force when it is due.
    if (!Pace(this, m_filter, m_frame * duration, script.realTime))
        return S_FALSE;

    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    // biHeight is negative for top-down pictures; only its size matters here.
    int w = v->bmiHeader.biWidth, h = std::abs(v->bmiHeader.biHeight);
    PictureParams p = m_owner->Params(m_frame);
    int32_t length = 0;
    const GUID& subtype = Format().subtype;
    if (subtype == MEDIASUBTYPE_RGB24) {
        DrawRgb24(data, w, h, p);
        length = DibStride(w, 24) * h;
    } else if (subtype == MEDIASUBTYPE_YUY2) {
        DrawYuy2(data, w, h, p);
        length = w * h * 2;
    } else {
        const auto& cycle = m_mjpeg[p.input];
        // Empty when encoding failed at Active; it also guards the modulo below against zero.
        if (cycle.empty())
            return E_FAIL;
        // The cycle repeats after 25 pictures: frame 30 reuses picture 5, so the marker jumps
        // back.
        const auto& jpeg = cycle[size_t(m_frame % int64_t(cycle.size()))];
        length = int32_t(std::min<size_t>(jpeg.size(), size_t(sample->GetSize())));
        std::copy_n(jpeg.data(), length, data);
    }
    sample->SetActualDataLength(length);
    // Worked out from the frame number, so the times stay exact multiples of the duration however
    // late a frame was.
    REFERENCE_TIME start = m_frame * duration, stop = start + duration;
    sample->SetTime(&start, &stop);
    // Media time counts frames, so a loss leaves a visible gap: after frame 9, a sample may run
    // from 13 to 14.
    int64_t ms = m_frame, me = m_frame + 1;
    sample->SetMediaTime(&ms, &me);
    sample->SetSyncPoint(true);
    sample->SetDiscontinuity(m_discontinuity);
    m_discontinuity = false;
    ++m_frame;
    CountDelivered(length);
    return S_OK;
}

void TAudioCapturePin::Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                              int64_t frames) {
    // Read once a block, so a new route or sound mode is heard from the next block on.
    int32_t input = m_owner->AudioInput();
    // An input that is not one of the sound connectors gives 0 Hz, which means silence.
    int hz = input == InTunerAudio ? TunerToneHz
             : input == InLine     ? LineToneHz
             : input == InAux      ? AuxToneHz
                                   : 0;
    // Only the tuner has a stereo signal; the other inputs put the same samples on both channels.
    bool mono = m_owner->TvAudioMode() == AMTVAUDIO_MODE_MONO || input != InTunerAudio;
    for (int64_t i = 0; i < frames; ++i) {
        // Seconds from the absolute position, so the sine runs on smoothly across blocks.
        double t = double(position + i) / rate;
        int16_t left = hz ? int16_t(8000 * std::sin(2 * M_PI * hz * t)) : 0;
        // In stereo the tuner's right channel carries the tone an octave up.
        int16_t right = mono ? left : int16_t(8000 * std::sin(4 * M_PI * hz * t));
        if (channels == 1) {
            // A mono format carries the left channel alone, so the octave tone of the tuner's
            // stereo is not heard there.
            out[i] = left;
        } else {
            out[2 * i] = left;
            out[2 * i + 1] = right;
        }
    }
}

} // namespace

void RegisterVirtualVideoDevice() {
    // Stops a repeated call from adding a second provider and so a duplicate entry.
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        // Evaluated each time the provider runs, so the script can plug and unplug the device
        // between listings.
        if (!VirtualDevicesWanted() || !VideoScript().present.load())
            return;
        DeviceEntry e;
        e.friendlyName = VirtualVideoName;
        e.displayName = "@device:virtual:video:0";
        e.clsid = CLSID_VirtualVideo;
        e.create = [] {
            // An unplugged device cannot be opened from a moniker kept from before.
            if (!VideoScript().present.load())
                return ComPtr<IBaseFilter>();
            return ComPtr<IBaseFilter>(make<TVirtualVideoFilter>().get());
        };
        entries.push_back(std::move(e));
    });
}

} // namespace ds::virt
