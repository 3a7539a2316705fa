// V4L2 capture filter: the node's formats, sizes and frame intervals as stream configuration,
// its inputs as a crossbar with the tuner and TV audio upstream, its controls as a page, and
// frames taken on the pin's streaming thread with the driver's times put on the graph's clock.
#include "platform/ds/devices/v4l2/V4l2Filter.h"

#include "platform/ds/devices/AnalogFront.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/v4l2/V4l2Device.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace ds::v4l2 {
namespace {

// Presents a V4L2 node to the graph as a capture filter. The constructor settles what is offered:
// BuildPin() turns the node's formats into media types, and BuildFront() builds crossbar, tuner
// and TV audio for nodes with several inputs or a tuner. Active() configures the device for the
// connected type and starts its stream before the streaming thread runs. FillBuffer() then takes,
// converts and stamps one frame per sample, and Inactive() lets that thread leave before it stops
// the device. The filter owns the V4l2Device, which the pin and the front's callbacks reach
// without owning it.
constexpr CLSID CLSID_V4l2Capture{
    0x5A1E0C20, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x10}};

// How a node's pixel format reaches the graph. Packed RGB from the driver is turned into the
// platform's layout (B, G, R, rows bottom-up) while copying.
enum class Copy { Plain, FlipRows, SwapAndFlipRows };

// What the graph is told (subtype) and what has to happen to the bytes for that to be true (copy).
struct FormatMap {
    GUID subtype;
    Copy copy;
};

// False means the graph has no use for the format, and BuildPin() leaves it out. BGR24 and RGB24
// both become RGB24, because the platform's RGB24 is stored as B, G, R: the first needs its rows
// flipped, the second its bytes swapped as well.
bool MapFormat(uint32_t fourcc, FormatMap& out) {
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        out = {MEDIASUBTYPE_YUY2, Copy::Plain};
        return true;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        out = {MEDIASUBTYPE_MJPG, Copy::Plain};
        return true;
    case V4L2_PIX_FMT_BGR24:
        out = {MEDIASUBTYPE_RGB24, Copy::FlipRows};
        return true;
    case V4L2_PIX_FMT_RGB24:
        out = {MEDIASUBTYPE_RGB24, Copy::SwapAndFlipRows};
        return true;
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_H264:
    case V4L2_PIX_FMT_DV:
        // Same FOURCC in both worlds, except the names.
        out = {FourCCGuid(fourcc == V4L2_PIX_FMT_YUV420   ? MakeFourCC('I', '4', '2', '0')
                          : fourcc == V4L2_PIX_FMT_YVU420 ? MakeFourCC('Y', 'V', '1', '2')
                          : fourcc == V4L2_PIX_FMT_DV     ? MakeFourCC('d', 'v', 's', 'd')
                                                          : fourcc),
               Copy::Plain};
        return true;
    default:
        return false;
    }
}

// V4L2 tells tuners from other inputs but not one plug from another, so the plug is read from the
// driver's name for the input, ignoring case: "S-Video 1" gives SVideo. A name that matches
// nothing counts as composite.
int32_t ConnectorType(const Input& in) {
    if (in.type == V4L2_INPUT_TYPE_TUNER)
        return PhysConn_Video_Tuner;
    std::string n = in.name;
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    if (n.find("s-video") != std::string::npos || n.find("svideo") != std::string::npos)
        return PhysConn_Video_SVideo;
    if (n.find("scart") != std::string::npos)
        return PhysConn_Video_SCART;
    if (n.find("component") != std::string::npos)
        return PhysConn_Video_YRYBY;
    return PhysConn_Video_Composite;
}

class TV4l2Filter;

class TV4l2Pin final : public TCaptureStream, public ISpecifyPropertyPages {
public:
    // types and sources run in parallel: entry i of sources says how to produce entry i of types.
    // Both must be filled and filtered together.
    TV4l2Pin(TBCSource* filter, TV4l2Filter* owner, std::vector<AM_MEDIA_TYPE> types,
             std::vector<std::pair<uint32_t, Copy>> sources)
        : TCaptureStream("V4L2 capture", filter, "Capture", PIN_CATEGORY_CAPTURE, std::move(types)),
          m_owner(owner), m_sources(std::move(sources)) {}
    // The pin inherits reference counting through two bases; these overrides send calls through
    // either to the one count in TCaptureStream.
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_VideoStreamConfigPropertyPage}, pages);
    }
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    TV4l2Filter* m_owner;
    std::vector<std::pair<uint32_t, Copy>> m_sources; // per offered type: node format, copy
    // Set by Active() before the streaming thread starts and then read by FillBuffer() alone, so
    // it needs no lock.
    Copy m_copy = Copy::Plain;
    bool m_discontinuity = false;
};

class TV4l2Filter final : public TCaptureFilter,
                          public ISpecifyPropertyPages,
                          public IDeviceSettings {
public:
    // The device must already be open: both builders read the lists it cached at opening, and the
    // filter does not look at them for changes later.
    explicit TV4l2Filter(std::unique_ptr<V4l2Device> device)
        : TCaptureFilter("V4L2 capture", CLSID_V4l2Capture), m_device(std::move(device)) {
        BuildPin();
        BuildFront();
    }
    ~TV4l2Filter() override { m_front.Disconnect(); }

    V4l2Device& Device() { return *m_device; }

    // On leaving, the front is taken down while this filter is still in the graph; on joining, it
    // is connected only once the base has accepted the graph. The first input pin carries video
    // and the second audio, the order in which BuildFront() adds them. Without a front both are
    // null.
    HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) override {
        if (!graph)
            m_front.Disconnect();
        HRESULT hr = TCaptureFilter::JoinFilterGraph(graph, name);
        if (graph && SUCCEEDED(hr))
            m_front.Connect(m_inputs.size() > 0 ? m_inputs[0].get() : nullptr,
                            m_inputs.size() > 1 ? m_inputs[1].get() : nullptr);
        return hr;
    }

    HRESULT GetPages(CAUUID* pages) override {
        if (m_device->controls().empty())
            return MakePageArray({}, pages);
        return MakePageArray({CLSID_VideoProcAmpPropertyPage}, pages);
    }
    // Items are listed in the order of controls(), and a position in that list is the index
    // GetSetting() and SetSetting() take.
    HRESULT GetSettings(std::vector<PropertyItem>* items) override {
        if (!items)
            return E_POINTER;
        items->clear();
        for (const Control& c : m_device->controls()) {
            PropertyItem it;
            it.name = c.name;
            it.kind = c.kind == Control::Boolean ? PropertyItem::Boolean
                      : c.kind == Control::Menu  ? PropertyItem::Choice
                                                 : PropertyItem::Integer;
            it.minimum = c.minimum;
            it.maximum = c.maximum;
            it.step = c.step;
            it.defaultValue = c.defaultValue;
            it.choices = c.items;
            items->push_back(std::move(it));
        }
        return S_OK;
    }
    // The value is read from the driver at each call, so changes made elsewhere show up. The text
    // is only cleared, as the choices from GetSettings() already name the menu values.
    HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) override {
        if (!value)
            return E_POINTER;
        if (index < 0 || size_t(index) >= m_device->controls().size())
            return E_INVALIDARG;
        if (text)
            text->clear();
        return m_device->getControl(m_device->controls()[size_t(index)].id, *value) ? S_OK : E_FAIL;
    }
    HRESULT SetSetting(int32_t index, int32_t value) override {
        if (index < 0 || size_t(index) >= m_device->controls().size())
            return E_INVALIDARG;
        return m_device->setControl(m_device->controls()[size_t(index)].id, value) ? S_OK : E_FAIL;
    }

private:
    // Each combination of format, size and interval becomes one media type. A size whose intervals
    // the driver does not list is offered at 25 frames per second, so that it is not lost.
    void BuildPin() {
        std::vector<AM_MEDIA_TYPE> types;
        std::vector<std::pair<uint32_t, Copy>> sources;
        for (const PixelFormat& f : m_device->formats()) {
            FormatMap map;
            if (!MapFormat(f.fourcc, map))
                continue;
            for (const FrameSize& s : f.sizes) {
                std::vector<Fraction> intervals = s.intervals;
                if (intervals.empty())
                    intervals.push_back({1, 25});
                for (const Fraction& i : intervals) {
                    // Skipped because the frame time is found by dividing by it.
                    if (i.denominator == 0)
                        continue;
                    // The frame time in 100 ns units: 1/25 s gives 400000. The product is formed
                    // in 64 bits before the division, and a fraction is cut off, so 1/30 s gives
                    // 333333.
                    REFERENCE_TIME t = REFERENCE_TIME(i.numerator) * UNITS / i.denominator;
                    types.push_back(
                        CaptureVideoType(map.subtype, int32_t(s.width), int32_t(s.height), t));
                    sources.push_back({f.fourcc, map.copy});
                }
            }
        }
        AddStream(std::make_unique<TV4l2Pin>(this, this, std::move(types), std::move(sources)));
    }

    // The crossbar numbers its inputs with the video inputs first and the audio inputs after them.
    // With two video and two audio inputs, 0 and 1 are video and 2 and 3 are audio.
    void BuildFront() {
        const auto& ins = m_device->inputs();
        const auto& auds = m_device->audioInputs();
        bool tuner = m_device->hasTuner();
        // A webcam with its one input has no crossbar.
        if (ins.size() < 2 && !tuner)
            return;
        m_inputs.push_back(std::make_unique<TAnalogPin>(this, "Analog Video In", PINDIR_INPUT,
                                                        MEDIATYPE_AnalogVideo,
                                                        PIN_CATEGORY_ANALOGVIDEOIN));
        if (!auds.empty())
            m_inputs.push_back(std::make_unique<TAnalogPin>(this, "Analog Audio In", PINDIR_INPUT,
                                                            MEDIATYPE_AnalogAudio, GUID_NULL));
        using C = TCrossbarFilter::Connector;
        std::vector<C> inputs, outputs;
        const int32_t nVideo = int32_t(ins.size());
        for (const Input& in : ins) {
            int32_t related = -1;
            // audioset is a 32-bit mask with bit j for audio input j, hence the limit. The lowest
            // set bit becomes the partner: with two video inputs, a mask of 2 gives j = 1 and
            // crossbar input 3. No bit set leaves -1, no partner.
            for (size_t j = 0; j < auds.size() && j < 32; ++j)
                if (in.audioset & (1u << j)) {
                    related = nVideo + int32_t(j);
                    break;
                }
            inputs.push_back({in.name, ConnectorType(in), related});
        }
        for (size_t j = 0; j < auds.size(); ++j) {
            // The reverse search: the first video input that can use this audio input. If that one
            // is a tuner, the audio is labelled as tuner sound, otherwise as a line input.
            int32_t related = -1;
            for (size_t i = 0; i < ins.size(); ++i)
                if (ins[i].audioset & (1u << j)) {
                    related = int32_t(i);
                    break;
                }
            bool tunerAudio = related >= 0 && ins[size_t(related)].type == V4L2_INPUT_TYPE_TUNER;
            inputs.push_back(
                {auds[j].name, tunerAudio ? PhysConn_Audio_Tuner : PhysConn_Audio_Line, related});
        }
        // The two outputs name each other as partners, 0 for video and 1 for audio. Without audio
        // inputs there is no second output, so the video output has none.
        outputs.push_back(
            {"Video Decoder Out", PhysConn_Video_VideoDecoder, auds.empty() ? -1 : 1});
        if (!auds.empty())
            outputs.push_back({"Audio Decoder Out", PhysConn_Audio_AudioDecoder, 0});
        // The callbacks below keep this bare pointer, not the filter, and so work only while the
        // filter and its device exist.
        V4l2Device* dev = m_device.get();
        m_front.crossbar = make<TCrossbarFilter>(
            std::move(inputs), std::move(outputs), [dev, nVideo](int32_t out, int32_t in) {
                // A negative input means the output is disconnected. V4L2 has no request for that,
                // so it is accepted without telling the driver.
                if (in < 0)
                    return true;
                // Crossbar numbers go back to V4L2 numbers here: video inputs are the same in
                // both, and audio inputs lose the offset. With two video inputs, crossbar input 3
                // selects audio input 1.
                return out == 0 ? dev->setInput(uint32_t(in))
                                : dev->setAudioInput(uint32_t(in - nVideo));
            });
        // The crossbar starts from what the driver has selected now, so its display agrees with
        // the device before anyone routes anything. A failed query gives -1, not routed.
        m_front.crossbar->SetRouted(0, m_device->currentInput());
        if (!auds.empty()) {
            int a = m_device->currentAudioInput();
            m_front.crossbar->SetRouted(1, a >= 0 ? nVideo + a : -1);
        }
        m_front.videoOutput = 0;
        m_front.audioOutput = auds.empty() ? -1 : 1;
        if (tuner) {
            for (size_t i = 0; i < ins.size(); ++i)
                if (ins[i].type == V4L2_INPUT_TYPE_TUNER) {
                    m_front.tunerVideoInput = int32_t(i);
                    if (inputs.size() > i && m_front.crossbar) {
                        int32_t rel = -1, type = 0;
                        m_front.crossbar->get_CrossbarPinInfo(true, int32_t(i), &rel, &type);
                        m_front.tunerAudioInput = rel;
                    }
                    break;
                }
            m_front.tuner = make<TTunerFilter>(
                TTunerFilter::Backend{[dev](int32_t hz) {
                                          TunerInfo t;
                                          // If the tuner cannot be asked, the coarse 62.5 kHz unit
                                          // is assumed.
                                          bool low = dev->tunerInfo(t) && t.lowUnits;
                                          // 62.5 kHz steps, or 62.5 Hz for a tuner with fine units.
                                          uint32_t units = low ? uint32_t(int64_t(hz) * 2 / 125)
                                                               : uint32_t(int64_t(hz) * 2 / 125000);
                                          // Dividing by 62.5 is written as times 2 over 125 to
                                          // stay in integers, in 64 bits because doubling a high
                                          // frequency would overflow 32. A carrier at 175250000 Hz
                                          // becomes 2804 coarse units or 2804000 fine ones.
                                          return dev->setFrequency(units);
                                      },
                                      [dev] {
                                          TunerInfo t;
                                          // A tuner that does not answer is reported as unable to
                                          // measure, which is different from a measured strength
                                          // of zero.
                                          if (!dev->tunerInfo(t))
                                              return AMTUNER_HASNOSIGNALSTRENGTH;
                                          return t.signal > 0 ? AMTUNER_SIGNALPRESENT
                                                              : AMTUNER_NOSIGNAL;
                                      }},
                21);
            m_front.tvAudio = make<TTVAudioFilter>(
                TTVAudioFilter::Backend{AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO |
                                            AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B,
                                        [dev] {
                                            // The modes of the current broadcast, asked anew each
                                            // time because they change with channel and programme.
                                            // Mono is always included, even when the tuner cannot
                                            // be read.
                                            TunerInfo t;
                                            int32_t m = AMTVAUDIO_MODE_MONO;
                                            if (dev->tunerInfo(t)) {
                                                if (t.rxsubchans & V4L2_TUNER_SUB_STEREO)
                                                    m |= AMTVAUDIO_MODE_STEREO;
                                                if (t.rxsubchans & V4L2_TUNER_SUB_LANG1)
                                                    m |= AMTVAUDIO_MODE_LANG_A;
                                                if (t.rxsubchans & V4L2_TUNER_SUB_LANG2)
                                                    m |= AMTVAUDIO_MODE_LANG_B;
                                            }
                                            return m;
                                        },
                                        [dev](int32_t mode) {
                                            // The mode is compared as a single value, not tested
                                            // for bits, so one mode is expected at a time.
                                            uint32_t v = mode == AMTVAUDIO_MODE_MONO
                                                             ? V4L2_TUNER_MODE_MONO
                                                         : mode == AMTVAUDIO_MODE_STEREO
                                                             ? V4L2_TUNER_MODE_STEREO
                                                         : mode == AMTVAUDIO_MODE_LANG_A
                                                             ? V4L2_TUNER_MODE_LANG1
                                                             : V4L2_TUNER_MODE_LANG2;
                                            return dev->setAudioMode(v);
                                        }},
                AMTVAUDIO_MODE_STEREO);
        }
    }

    // Declared before m_front and therefore destroyed after it, since the front's callbacks point
    // to this device.
    std::unique_ptr<V4l2Device> m_device;
    TAnalogFront m_front;

    friend class TV4l2Pin;
};

// The order matters: the device has to be streaming before the base starts the streaming thread.
// V4l2Device answers Lost when it is not streaming, and FillBuffer() would report a working device
// as gone.
HRESULT TV4l2Pin::Active() {
    if (!IsConnected())
        return TCaptureStream::Active(); // nothing to stream
    // The position among the offered types leads to the node format and copy mode in m_sources. A
    // type that was never offered has neither and is refused.
    int i = IndexOfOffered(Format());
    const VIDEOINFOHEADER* v = Format().VideoInfo();
    if (i < 0 || !v)
        return VFW_E_TYPE_NOT_ACCEPTED;
    V4l2Device& dev = m_owner->Device();
    // Without a match below, the time goes to the driver as 100 ns ticks over 10000000. The
    // table's integer division cuts off just as BuildPin() does, so an offered 1/30 s, held as
    // 333333, is found again as 1/30.
    Fraction interval{uint32_t(v->AvgTimePerFrame), uint32_t(UNITS)};
    // Reduce to what drivers expect: 1/25 rather than 400000/10000000.
    for (uint32_t d : {25u, 30u, 15u, 50u, 60u, 10u, 5u})
        if (UNITS / d == v->AvgTimePerFrame)
            interval = {1, d};
    if (v->AvgTimePerFrame == 333667)
        interval = {1001, 30000};
    if (!dev.setFormat(m_sources[size_t(i)].first, uint32_t(v->bmiHeader.biWidth),
                       uint32_t(std::abs(v->bmiHeader.biHeight)), interval) ||
        dev.width() != uint32_t(v->bmiHeader.biWidth))
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_copy = m_sources[size_t(i)].second;
    m_discontinuity = false;
    if (!dev.streamOn(4)) {
        // A start that fails because the device has gone is also told to the graph; any other
        // failure is only returned.
        if (dev.lost())
            m_owner->NotifyLost();
        return E_FAIL;
    }
    return TCaptureStream::Active();
}

// Stopping the device first would unmap a buffer that FillBuffer() may still be copying from.
HRESULT TV4l2Pin::Inactive() {
    HRESULT hr = TCaptureStream::Inactive(); // the streaming thread has left
    m_owner->Device().streamOff();
    return hr;
}

// Waits until there is one frame worth delivering. S_OK means the sample is filled; S_FALSE means
// there will be no more, because of a stop or because the device has gone.
HRESULT TV4l2Pin::FillBuffer(IMediaSample* sample) {
    V4l2Device& dev = m_owner->Device();
    const VIDEOINFOHEADER* v = Format().VideoInfo();
    uint8_t* out = nullptr;
    sample->GetPointer(&out);
    const int32_t capacity = sample->GetSize();
    while (!StopRequested()) {
        int32_t length = 0;
        Frame got;
        // The copy runs inside the handler because the driver takes the buffer back as soon as it
        // returns. got.data is no longer valid after that; only the numbers in got are used later.
        auto c = dev.captureOne(50, [&](const Frame& f) {
            got = f;
            if (m_copy == Copy::Plain) {
                // Compressed frames vary in size, so the length is the frame's own, cut to what
                // the sample can hold.
                length = int32_t(std::min<size_t>(f.length, size_t(capacity)));
                std::memcpy(out, f.data, size_t(length));
                return;
            }
            // Packed RGB, top-down from the driver: flipped (and swapped) into the platform's
            // bottom-up B, G, R rows padded to four bytes.
            int32_t w = v->bmiHeader.biWidth, h = std::abs(v->bmiHeader.biHeight);
            // The driver may pad its rows, so its own stride is used when it gives one. The two
            // strides can differ: at a width of 350 the pixels take 1050 bytes, and the platform's
            // row takes 1052.
            int32_t srcStride = dev.bytesPerLine() ? int32_t(dev.bytesPerLine()) : w * 3;
            int32_t dstStride = DibStride(w, 24);
            // A frame too short for the picture, or a sample too small for it, leaves length at 0,
            // and the loop below goes on to the next frame. Nothing has been written by then.
            if (size_t(srcStride) * size_t(h) > f.length || dstStride * h > capacity)
                return;
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* s = f.data + size_t(y) * size_t(srcStride);
                // Row 0 from the driver lands in the last row of the sample; with 480 rows, row 0
                // goes to 479 and row 479 to 0.
                uint8_t* d = out + size_t(h - 1 - y) * size_t(dstStride);
                if (m_copy == Copy::FlipRows) {
                    std::memcpy(d, s, size_t(w) * 3);
                } else {
                    // Red and blue change places and green stays. The bytes are written to another
                    // buffer, so no temporary is needed.
                    for (int32_t x = 0; x < w; ++x) {
                        d[3 * x] = s[3 * x + 2];
                        d[3 * x + 1] = s[3 * x + 1];
                        d[3 * x + 2] = s[3 * x];
                    }
                }
            }
            length = dstStride * h;
        });
        if (c == V4l2Device::Capture::Lost) {
            m_owner->NotifyLost();
            return S_FALSE;
        }
        // Each pass waits at most 50 ms, so a stop request is noticed even when the device sends
        // nothing.
        if (c != V4l2Device::Capture::Frame || length == 0)
            continue;
        // The flag marks the first sample after a gap and is cleared once that sample has carried
        // it, so one gap gives one discontinuity.
        if (got.droppedBefore) {
            CountDropped(got.droppedBefore);
            m_discontinuity = true;
        }
        sample->SetActualDataLength(length);
        REFERENCE_TIME start = StreamTimeOfMonotonic(got.timestamp100ns);
        // A frame taken before the stream's time zero has no valid place on the graph's clock and
        // gets no time stamp, but is still delivered.
        if (start >= 0) {
            // The stop time is at least one unit after the start, even if the format gives no
            // frame time.
            REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(v->AvgTimePerFrame, 1);
            sample->SetTime(&start, &stop);
        }
        // Media time counts the driver's frames, so losses stay visible downstream: frame 7 spans
        // 7 to 8, and if 8 and 9 were dropped the next spans 10 to 11.
        int64_t ms = got.sequence, me = int64_t(got.sequence) + 1;
        sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(true);
        sample->SetDiscontinuity(m_discontinuity);
        m_discontinuity = false;
        CountDelivered(length);
        return S_OK;
    }
    return S_FALSE;
}

} // namespace

// Null when the node cannot be opened or does not capture by streaming. The device is opened
// before the filter is made, because the filter's constructor reads its lists.
ComPtr<IBaseFilter> CreateV4l2Filter(const std::string& path) {
    auto dev = std::make_unique<V4l2Device>(io());
    if (!dev->open(path))
        return nullptr;
    return ComPtr<IBaseFilter>(make<TV4l2Filter>(std::move(dev)).get());
}

} // namespace ds::v4l2

namespace ds {

// Repeated calls register the provider once, so devices are not listed twice. The nodes are looked
// up each time the provider is called, not here, so devices plugged in later are found.
void RegisterV4l2Devices() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        for (const v4l2::NodeInfo& n : v4l2::V4l2Device::enumerate(v4l2::io())) {
            DeviceEntry e;
            e.friendlyName = n.card;
            // Built from the moniker rather than the node path, so that a saved name can find the
            // device again after the nodes are renumbered.
            e.displayName = "@device:v4l2:" + n.moniker();
            e.clsid = v4l2::CLSID_V4l2Capture;
            e.properties = {{"DevicePath", n.path}};
            // The callback outlives n, which belongs to this loop, so it keeps its own copy of the
            // path. The node is opened for capture only when the entry is created as a filter.
            std::string path = n.path;
            e.create = [path] { return v4l2::CreateV4l2Filter(path); };
            entries.push_back(std::move(e));
        }
    });
}

} // namespace ds
