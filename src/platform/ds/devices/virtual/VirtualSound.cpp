// The virtual sound input: a line input with one tone and a microphone with another, mixed
// as the card's input mixer enables them, in real time or as fast as the graph goes.
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/devices/virtual/VirtualStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ds::virt {

// Plugged in, real-time and endless: a negative blockLimit means no end of stream. Each switch is
// stored on its own, so a running pin may see some of them changed before the others.
void VirtualSoundScript::Reset() {
    present = true;
    realTime = true;
    blockLimit = -1;
}

// Built on first use and kept for the life of the process. Capture pins hold references to its
// switches, so it has to outlive them.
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
    // The enabled flag given here is only the starting state; put_Enable changes it later.
    TMixerInputPin(TBCBaseFilter* filter, const std::string& name, bool enabled)
        : TAnalogPin(filter, name, PINDIR_INPUT, MEDIATYPE_AnalogAudio, GUID_NULL),
          m_enabled(enabled) {}
    // Both base classes declare the reference counting, so these overrides send either path to the
    // pin's single count.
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
    // Accepts 0 to 1 inclusive; a value outside leaves the previous level in force.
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
    // -1 leaves only the left channel, 0 both at full, 1 only the right; a value outside is
    // refused and the old pan stays.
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

    // Read by Mix for each sample on the streaming thread, while the setters may run on another.
    bool Enabled() const { return m_enabled.load(); }
    double Level() const { return m_level.load(); }
    double Pan() const { return m_pan.load(); }

private:
    // Atomic so that a mixer change reaches a running stream without a lock.
    std::atomic<bool> m_enabled;
    std::atomic<bool> m_mono{false};
    std::atomic<double> m_level{1.0};
    std::atomic<double> m_pan{0.0};
};

class TVirtualSoundFilter;

class TSoundCapturePin final : public TVirtualSoundPin {
public:
    // The switches are passed by reference and blockLimit by address, so script changes made after
    // construction still reach the stream.
    TSoundCapturePin(TCaptureFilter* filter, TVirtualSoundFilter* owner)
        : TVirtualSoundPin(
              "Virtual sound capture", filter, "Capture",
              {MakePcmType(48000, 2, 16), MakePcmType(44100, 2, 16), MakePcmType(32000, 2, 16),
               MakePcmType(22050, 2, 16), MakePcmType(48000, 1, 16), MakePcmType(44100, 1, 16)},
              {SoundScript().present, SoundScript().realTime, &SoundScript().blockLimit}),
          m_owner(owner) {}

private:
    void Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                int64_t frames) override;

    TVirtualSoundFilter* m_owner;
};

class TVirtualSoundFilter final : public TCaptureFilter,
                                  public ISpecifyPropertyPages,
                                  public IDeviceSettings {
public:
    TVirtualSoundFilter() : TCaptureFilter("Virtual sound", CLSID_VirtualSound) {
        // The order matters: Mix pairs the inputs with its tones by index, so the first gets the
        // line tone and the second the microphone tone. Only the first starts enabled.
        for (auto [name, enabled] : {std::pair{"Ligne", true}, std::pair{"Micro", false}}) {
            auto pin = std::make_unique<TMixerInputPin>(this, name, enabled);
            // The raw pointer is taken before the move. m_inputs owns the pin, and m_mixer only
            // gives access to its mixer settings.
            m_mixer.push_back(pin.get());
            m_inputs.push_back(std::move(pin));
        }
        m_capture = static_cast<TSoundCapturePin*>(
            AddStream(std::make_unique<TSoundCapturePin>(this, this)));
    }

    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_AudioInputMixerPropertyPage, CLSID_AudioHardwarePropertyPage},
                             pages);
    }

    // The hardware parameters as the card has them, read-only.
    HRESULT GetSettings(std::vector<PropertyItem>* items) override {
        // The order of these names fixes the indexes that GetSetting answers, 0 to 3.
        return ReadOnlyTextItems({"Fréquence", "Canaux", "Bits par échantillon", "Période"}, items);
    }
    HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) override {
        if (!value)
            return E_POINTER;
        AM_MEDIA_TYPE mt;
        m_capture->GetFormat(&mt);
        const WAVEFORMATEX* w = mt.WaveFormat();
        // The index is checked before it reaches the arrays below, and a format without a wave
        // header is refused too.
        if (!w || index < 0 || index > 3)
            return E_INVALIDARG;
        // The last value is the block length in milliseconds: FillBuffer cuts the stream into 1/25
        // s, so 48000 Hz gives 1920 frames, or 40 ms.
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
        // Cleared first because the inputs are summed; with none enabled the result is silence.
        left = right = 0;
        const int tones[] = {SoundLineToneHz, SoundMicToneHz};
        for (size_t i = 0; i < m_mixer.size(); ++i) {
            const TMixerInputPin& in = *m_mixer[i];
            if (!in.Enabled())
                continue;
            // t is in seconds. One input peaks at 8000, so both at full level reach at most 16000,
            // inside the 16-bit range.
            double v = 8000 * in.Level() * std::sin(2 * M_PI * tones[i] * t);
            // Pan only lowers the opposite side and never boosts. At 0.5 the left gets 1 - 0.5 =
            // 0.5 and the right min(1, 1.5) = 1.
            left += v * std::min(1.0, 1 - in.Pan());
            right += v * std::min(1.0, 1 + in.Pan());
        }
    }

private:
    std::vector<TMixerInputPin*> m_mixer; // the inputs, as mixer pins
    TSoundCapturePin* m_capture = nullptr;
};

void TSoundCapturePin::Render(int16_t* out, int channels, uint32_t rate, int64_t position,
                              int64_t frames) {
    // Converting an out-of-range double to int16_t is undefined, so the value is limited first.
    auto clip = [](double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); };
    for (int64_t i = 0; i < frames; ++i) {
        double l, r;
        // Time comes from the absolute sample position, so the tones keep their phase from one
        // block to the next.
        m_owner->Mix(double(position + i) / rate, l, r);
        if (channels == 1) {
            // Averaging rather than adding keeps mono at the same peak as a centred stereo
            // channel.
            out[i] = clip((l + r) / 2);
        } else {
            out[2 * i] = clip(l);
            out[2 * i + 1] = clip(r);
        }
    }
}

} // namespace

void RegisterVirtualSoundDevice() {
    // Keeps a second call from registering the provider again, which would list the device twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceProvider(CLSID_AudioInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        // Tested when the provider runs, not at registration, so switching `present` shows or
        // hides the device in later listings.
        if (!VirtualDevicesWanted() || !SoundScript().present.load())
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
