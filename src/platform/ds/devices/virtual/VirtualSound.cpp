// The virtual sound input: a line input with one tone and a microphone with another, mixed
// as the card's input mixer enables them, in real time or as fast as the graph goes.
#include "platform/ds/devices/CapturePin.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace ds::virt {

void VirtualSoundScript::Reset() {
    present = true;
    realTime = true;
    blockLimit = -1;
}

VirtualSoundScript& SoundScript() {
    static VirtualSoundScript s;
    return s;
}

namespace {

constexpr CLSID CLSID_VirtualSound{
    0x5A1E0C11, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x02}};

// One input of the card: never connected, it only carries the mixer settings.
class TMixerInputPin final : public TAnalogPin, public IAMAudioInputMixer {
public:
    TMixerInputPin(TBCBaseFilter* filter, const std::string& name, bool enabled)
        : TAnalogPin(filter, name, PINDIR_INPUT, MEDIATYPE_AnalogAudio, GUID_NULL),
          m_enabled(enabled) {}
    uint32_t AddRef() noexcept override { return TAnalogPin::AddRef(); }
    uint32_t Release() noexcept override { return TAnalogPin::Release(); }

    HRESULT put_Enable(bool enable) override {
        m_enabled.store(enable);
        return S_OK;
    }
    HRESULT get_Enable(bool* enable) override {
        if (!enable)
            return E_POINTER;
        *enable = m_enabled.load();
        return S_OK;
    }
    HRESULT put_Mono(bool mono) override {
        m_mono.store(mono);
        return S_OK;
    }
    HRESULT get_Mono(bool* mono) override {
        if (!mono)
            return E_POINTER;
        *mono = m_mono.load();
        return S_OK;
    }
    HRESULT put_MixLevel(double level) override {
        if (level < 0 || level > 1)
            return E_INVALIDARG;
        m_level.store(level);
        return S_OK;
    }
    HRESULT get_MixLevel(double* level) override {
        if (!level)
            return E_POINTER;
        *level = m_level.load();
        return S_OK;
    }
    HRESULT put_Pan(double pan) override {
        if (pan < -1 || pan > 1)
            return E_INVALIDARG;
        m_pan.store(pan);
        return S_OK;
    }
    HRESULT get_Pan(double* pan) override {
        if (!pan)
            return E_POINTER;
        *pan = m_pan.load();
        return S_OK;
    }

    bool Enabled() const { return m_enabled.load(); }
    double Level() const { return m_level.load(); }
    double Pan() const { return m_pan.load(); }

private:
    std::atomic<bool> m_enabled;
    std::atomic<bool> m_mono{false};
    std::atomic<double> m_level{1.0};
    std::atomic<double> m_pan{0.0};
};

class TVirtualSoundFilter;

class TSoundCapturePin final : public TCaptureStream, public ISpecifyPropertyPages {
public:
    TSoundCapturePin(TBCSource* filter, TVirtualSoundFilter* owner)
        : TCaptureStream("Virtual sound capture", filter, "Capture", PIN_CATEGORY_CAPTURE,
                         {MakePcmType(48000, 2, 16), MakePcmType(44100, 2, 16),
                          MakePcmType(32000, 2, 16), MakePcmType(22050, 2, 16),
                          MakePcmType(48000, 1, 16), MakePcmType(44100, 1, 16)}),
          m_owner(owner) {}
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_VideoStreamConfigPropertyPage}, pages);
    }
    // Counts restart when the pin leaves the stopped state, not at each run after a pause.
    HRESULT Active() override {
        m_position = 0;
        m_blocks = 0;
        return TCaptureStream::Active();
    }
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    TVirtualSoundFilter* m_owner;
    int64_t m_position = 0;
    int64_t m_blocks = 0;
};

class TVirtualSoundFilter final : public TBCSource,
                                  public ISpecifyPropertyPages,
                                  public IDeviceSettings {
public:
    TVirtualSoundFilter() : TBCSource("Virtual sound", CLSID_VirtualSound) {
        m_inputs.push_back(std::make_unique<TMixerInputPin>(this, "Ligne", true));
        m_inputs.push_back(std::make_unique<TMixerInputPin>(this, "Micro", false));
        m_capture = static_cast<TSoundCapturePin*>(
            AddStream(std::make_unique<TSoundCapturePin>(this, this)));
    }

    int GetPinCount() override { return int(m_inputs.size() + m_streams.size()); }
    TBCBasePin* GetPin(int n) override {
        if (n < 0)
            return nullptr;
        if (size_t(n) < m_inputs.size())
            return m_inputs[size_t(n)].get();
        size_t s = size_t(n) - m_inputs.size();
        return s < m_streams.size() ? m_streams[s].get() : nullptr;
    }

    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_AudioInputMixerPropertyPage, CLSID_AudioHardwarePropertyPage},
                             pages);
    }

    // The hardware parameters as the card has them, read-only.
    HRESULT GetSettings(std::vector<PropertyItem>* items) override {
        if (!items)
            return E_POINTER;
        items->clear();
        for (const char* name : {"Fréquence", "Canaux", "Bits par échantillon", "Période"}) {
            PropertyItem it;
            it.name = name;
            it.kind = PropertyItem::Text;
            it.readOnly = true;
            items->push_back(it);
        }
        return S_OK;
    }
    HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) override {
        if (!value)
            return E_POINTER;
        AM_MEDIA_TYPE mt;
        m_capture->GetFormat(&mt);
        const WAVEFORMATEX* w = mt.WaveFormat();
        if (!w || index < 0 || index > 3)
            return E_INVALIDARG;
        const int32_t values[] = {int32_t(w->nSamplesPerSec), w->nChannels, w->wBitsPerSample, 40};
        const char* units[] = {" Hz", "", "", " ms"};
        *value = values[index];
        if (text)
            *text = std::to_string(values[index]) + units[index];
        return S_OK;
    }
    HRESULT SetSetting(int32_t, int32_t) override { return E_ACCESSDENIED; }

    // The sound of the enabled inputs at one sample, left and right.
    void Mix(double t, double& left, double& right) const {
        left = right = 0;
        const int tones[] = {SoundLineToneHz, SoundMicToneHz};
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            const TMixerInputPin& in = *m_inputs[i];
            if (!in.Enabled())
                continue;
            double v = 8000 * in.Level() * std::sin(2 * M_PI * tones[i] * t);
            left += v * std::min(1.0, 1 - in.Pan());
            right += v * std::min(1.0, 1 + in.Pan());
        }
    }
    void Lost() {
        if (!m_lostSent.exchange(true))
            NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(this)),
                        0);
    }
    HRESULT Pause() override {
        if (IsStopped())
            m_lostSent.store(false);
        return TBCSource::Pause();
    }

private:
    std::vector<std::unique_ptr<TMixerInputPin>> m_inputs;
    TSoundCapturePin* m_capture = nullptr;
    std::atomic<bool> m_lostSent{false};
};

HRESULT TSoundCapturePin::FillBuffer(IMediaSample* sample) {
    VirtualSoundScript& script = SoundScript();
    if (!script.present.load()) {
        m_owner->Lost();
        return S_FALSE;
    }
    int64_t limit = script.blockLimit.load();
    if (limit >= 0 && m_blocks >= limit)
        return S_FALSE;
    const WAVEFORMATEX* w = Format().WaveFormat();
    if (!w || w->nBlockAlign == 0)
        return E_UNEXPECTED;
    int64_t frames = std::min<int64_t>(w->nSamplesPerSec / 25, sample->GetSize() / w->nBlockAlign);
    REFERENCE_TIME start = m_position * UNITS / w->nSamplesPerSec;
    while (script.realTime.load() && !StopRequested()) {
        REFERENCE_TIME now = 0;
        if (FAILED(m_filter->StreamTime(&now)) || now >= start)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::min<REFERENCE_TIME>(start - now, 10 * MILLISECONDS) / 10));
    }
    if (StopRequested())
        return S_FALSE;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    auto* s = reinterpret_cast<int16_t*>(data);
    for (int64_t i = 0; i < frames; ++i) {
        double l, r;
        m_owner->Mix(double(m_position + i) / w->nSamplesPerSec, l, r);
        auto clip = [](double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); };
        if (w->nChannels == 1) {
            s[i] = clip((l + r) / 2);
        } else {
            s[2 * i] = clip(l);
            s[2 * i + 1] = clip(r);
        }
    }
    sample->SetActualDataLength(int32_t(frames * w->nBlockAlign));
    REFERENCE_TIME stop = (m_position + frames) * UNITS / w->nSamplesPerSec;
    sample->SetTime(&start, &stop);
    int64_t ms = m_position, me = m_position + frames;
    sample->SetMediaTime(&ms, &me);
    sample->SetSyncPoint(true);
    m_position += frames;
    ++m_blocks;
    CountDelivered(int32_t(frames * w->nBlockAlign));
    return S_OK;
}

} // namespace

void RegisterVirtualSoundDevice() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_AudioInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        if (!std::getenv("STROVIA_VIRTUAL_DEVICES") || !SoundScript().present.load())
            return;
        DeviceEntry e;
        e.friendlyName = VirtualSoundName;
        e.displayName = "@device:virtual:sound:0";
        e.clsid = CLSID_VirtualSound;
        e.create = [] {
            // An unplugged device cannot be opened from a moniker kept from before.
            if (!SoundScript().present.load())
                return ComPtr<IBaseFilter>();
            return ComPtr<IBaseFilter>(make<TVirtualSoundFilter>().get());
        };
        entries.push_back(std::move(e));
    });
}

} // namespace ds::virt
