// ALSA capture filter: a 16-bit PCM capture pin with the rates and channel counts the PCM
// takes, times from the audio position, the card's capture inputs as mixer pins, and its
// hardware parameters as a page.
#include "platform/ds/devices/alsa/AlsaFilter.h"

#include "platform/ds/devices/CapturePin.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/alsa/AlsaCapture.h"

#include <algorithm>

namespace ds::alsa {
namespace {

// Makes a capture filter out of one PCM and, if it opens, the card's mixer, and lists such filters
// with the device enumerator. The filter owns both; its pins only borrow them. When the streaming
// pin becomes active it configures and begins the PCM, each FillBuffer call then reads one block
// on the streaming thread and stamps it from the frame position, and going inactive ends the
// capture. Because the pin reads by itself, the capture object's own thread isn't used here.
constexpr CLSID CLSID_AlsaCapture{
    0x5A1E0C30, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x20}};

class TAlsaFilter;

// One capture input of the card: its switch in the mixer.
class TAlsaInputPin final : public TAnalogPin, public IAMAudioInputMixer {
public:
    // index is the place in the mixer's inputs(), so the mixer must not be reopened while the pin
    // lives.
    TAlsaInputPin(TBCBaseFilter* filter, AlsaMixer* mixer, size_t index, const std::string& name)
        : TAnalogPin(filter, name, PINDIR_INPUT, MEDIATYPE_AnalogAudio, GUID_NULL), m_mixer(mixer),
          m_index(index) {}
    uint32_t AddRef() noexcept override { return TAnalogPin::AddRef(); }
    uint32_t Release() noexcept override { return TAnalogPin::Release(); }
    HRESULT put_Enable(bool enable) override {
        return m_mixer->setEnabled(m_index, enable) ? S_OK : E_FAIL;
    }
    HRESULT get_Enable(bool* enable) override {
        if (!enable)
            return E_POINTER;
        *enable = m_mixer->enabled(m_index);
        return S_OK;
    }
    HRESULT put_Mono(bool) override { return E_NOTIMPL; }
    HRESULT get_Mono(bool*) override { return E_NOTIMPL; }
    HRESULT put_MixLevel(double) override { return E_NOTIMPL; }
    HRESULT get_MixLevel(double*) override { return E_NOTIMPL; }
    HRESULT put_Pan(double) override { return E_NOTIMPL; }
    HRESULT get_Pan(double*) override { return E_NOTIMPL; }

private:
    // Borrowed from the filter. The pins sit in the filter's base class and are destroyed after
    // its m_mixer, so a destructor here must not use this pointer.
    AlsaMixer* m_mixer;
    size_t m_index;
};

std::vector<AM_MEDIA_TYPE> Formats(const HardwareCaps& caps) {
    std::vector<AM_MEDIA_TYPE> types;
    std::vector<unsigned> rates = caps.rates;
    // The usual capture rate first.
    std::stable_sort(rates.begin(), rates.end(),
                     [](unsigned a, unsigned b) { return a == 48000 && b != 48000; });
    // Stereo comes before mono, each with the rates in the order made above. Rates 44100, 48000
    // and 96000 with 1 to 2 channels give 48000, 44100 and 96000 in stereo, then the same in mono,
    // so 48000 stereo is the default. Caps that couldn't be read have a channel maximum of 0 and
    // yield no formats.
    for (unsigned channels : {2u, 1u})
        if (channels >= caps.channelsMin && channels <= caps.channelsMax)
            for (unsigned r : rates)
                types.push_back(MakePcmType(r, uint16_t(channels), 16));
    return types;
}

class TAlsaPin final : public TCaptureStream, public ISpecifyPropertyPages {
public:
    TAlsaPin(TBCSource* filter, TAlsaFilter* owner, std::vector<AM_MEDIA_TYPE> types)
        : TCaptureStream("ALSA capture", filter, "Capture", PIN_CATEGORY_CAPTURE, std::move(types)),
          m_owner(owner) {
        // With blocks of 20 ms, eight buffers hold 160 ms of sound while the filters downstream
        // are busy.
        m_buffers = 8;
    }
    uint32_t AddRef() noexcept override { return TCaptureStream::AddRef(); }
    uint32_t Release() noexcept override { return TCaptureStream::Release(); }
    HRESULT GetPages(CAUUID* pages) override {
        return MakePageArray({CLSID_VideoStreamConfigPropertyPage}, pages);
    }
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    TAlsaFilter* m_owner;
    // Stream time of frame position 0, in 100 ns units; negative means no block has fixed it yet.
    REFERENCE_TIME m_t0 = -1;
    bool m_discontinuity = false;
};

class TAlsaFilter final : public TCaptureFilter,
                          public ISpecifyPropertyPages,
                          public IDeviceSettings {
public:
    TAlsaFilter(std::unique_ptr<AlsaCapture> pcm, std::unique_ptr<AlsaMixer> mixer)
        : TCaptureFilter("ALSA capture", CLSID_AlsaCapture), m_pcm(std::move(pcm)),
          m_mixer(std::move(mixer)) {
        // Without a mixer the filter simply has no input pins.
        if (m_mixer)
            for (size_t i = 0; i < m_mixer->inputs().size(); ++i)
                m_inputs.push_back(
                    std::make_unique<TAlsaInputPin>(this, m_mixer.get(), i, m_mixer->inputs()[i]));
        // Read before the stream is added, since its formats are made from them, and kept for the
        // settings page, which then needn't query the PCM while it runs.
        m_caps = m_pcm->caps();
        AddStream(std::make_unique<TAlsaPin>(this, this, Formats(m_caps)));
    }

    AlsaCapture& Pcm() { return *m_pcm; }

    HRESULT GetPages(CAUUID* pages) override {
        std::vector<GUID> ids;
        // The mixer page is offered only when there are input pins for it to show.
        if (!m_inputs.empty())
            ids.push_back(CLSID_AudioInputMixerPropertyPage);
        ids.push_back(CLSID_AudioHardwarePropertyPage);
        return MakePageArray(ids, pages);
    }
    // The hardware parameters of the PCM, as it reports them.
    HRESULT GetSettings(std::vector<PropertyItem>* items) override {
        return ReadOnlyTextItems({"Fréquences", "Canaux", "Période (trames)", "Tampon (trames)"},
                                 items);
    }
    HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) override {
        if (!value)
            return E_POINTER;
        std::string t;
        // The cases follow the order of the names in GetSettings. An unknown index returns before
        // either output is written.
        switch (index) {
        case 0:
            // Rates 44100 and 48000 give "44100, 48000 Hz".
            for (unsigned r : m_caps.rates)
                t += (t.empty() ? "" : ", ") + std::to_string(r);
            t += " Hz";
            break;
        case 1:
            t = std::to_string(m_caps.channelsMin) + " - " + std::to_string(m_caps.channelsMax);
            break;
        case 2:
            t = std::to_string(m_caps.periodMin) + " - " + std::to_string(m_caps.periodMax);
            break;
        case 3:
            t = std::to_string(m_caps.bufferMin) + " - " + std::to_string(m_caps.bufferMax);
            break;
        default:
            return E_INVALIDARG;
        }
        *value = 0;
        // The text is optional; the number is 0 for every item, as these items have only text.
        if (text)
            *text = t;
        return S_OK;
    }
    HRESULT SetSetting(int32_t, int32_t) override { return E_ACCESSDENIED; }

private:
    std::unique_ptr<AlsaCapture> m_pcm;
    std::unique_ptr<AlsaMixer> m_mixer;
    HardwareCaps m_caps;
};

HRESULT TAlsaPin::Active() {
    if (!IsConnected())
        return TCaptureStream::Active(); // nothing to stream
    // The connection's format must carry a wave format, as rate and channels are taken from it.
    const WAVEFORMATEX* w = Format().WaveFormat();
    if (!w)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Blocks of 20 ms: short enough for the preview, long enough for the card.
    if (!m_owner->Pcm().configure(w->nSamplesPerSec, w->nChannels, w->nSamplesPerSec / 50) ||
        !m_owner->Pcm().begin())
        return E_FAIL;
    m_t0 = -1;
    m_discontinuity = false;
    // Comes last because it starts the streaming thread, whose first FillBuffer already needs a
    // configured, running PCM.
    return TCaptureStream::Active();
}

HRESULT TAlsaPin::Inactive() {
    // The streaming thread is stopped first, so the PCM isn't dropped in the middle of a read.
    HRESULT hr = TCaptureStream::Inactive();
    m_owner->Pcm().end();
    return hr;
}

HRESULT TAlsaPin::FillBuffer(IMediaSample* sample) {
    const WAVEFORMATEX* w = Format().WaveFormat();
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    // The smaller of the PCM's period and what the sample can hold, in frames, so a read can't run
    // past the buffer: 3840 bytes of 16-bit stereo at 4 bytes a frame hold 960 frames.
    unsigned long capacity =
        std::min<unsigned long>(m_owner->Pcm().periodFrames(),
                                static_cast<unsigned long>(sample->GetSize()) / w->nBlockAlign);
    // Each read waits at most 50 ms for data, so a stop request is noticed soon even when the card
    // is silent.
    while (!StopRequested()) {
        // Must be taken before the read, which moves the position past the new frames.
        int64_t position = m_owner->Pcm().position();
        unsigned long frames = 0;
        bool discontinuity = false;
        auto r = m_owner->Pcm().read(reinterpret_cast<int16_t*>(data), capacity, 50, frames,
                                     discontinuity);
        if (r == AlsaCapture::Read::Lost) {
            m_owner->NotifyLost();
            // S_FALSE ends the stream, so no further blocks are asked for after a loss.
            return S_FALSE;
        }
        if (r == AlsaCapture::Read::Timeout || frames == 0)
            continue;
        // The first block fixes where the audio position starts on the graph's clock; from
        // there every time follows from the frames counted.
        if (m_t0 < 0) {
            REFERENCE_TIME now = 0;
            // The block has just been completed, so its first frame lies one block length back:
            // 960 frames at 48000 Hz last 200000 units, and a stream time of 350000 gives 150000.
            // The floor of 0 also matters because a negative value would count as not yet fixed,
            // and the next block would set it anew.
            m_t0 = SUCCEEDED(m_filter->StreamTime(&now))
                       ? std::max<REFERENCE_TIME>(0, now - REFERENCE_TIME(frames) * UNITS /
                                                               w->nSamplesPerSec)
                       : 0;
        }
        // Both times come from the total frame count, so each block starts exactly where the one
        // before stopped and rounding doesn't add up. At 11025 Hz the third block of 220 frames
        // stops at 598639 after m_t0, where three rounded lengths of 199546 would reach only
        // 598638.
        REFERENCE_TIME start = m_t0 + position * UNITS / w->nSamplesPerSec;
        REFERENCE_TIME stop = m_t0 + (position + int64_t(frames)) * UNITS / w->nSamplesPerSec;
        sample->SetActualDataLength(int32_t(frames * w->nBlockAlign));
        sample->SetTime(&start, &stop);
        // Media times count frames, not 100 ns units.
        int64_t ms = position, me = position + int64_t(frames);
        sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(true);
        sample->SetDiscontinuity(discontinuity || m_discontinuity);
        m_discontinuity = false;
        CountDelivered(int32_t(frames * w->nBlockAlign));
        return S_OK;
    }
    return S_FALSE;
}

} // namespace

ComPtr<IBaseFilter> CreateAlsaFilter(const std::string& pcmName, const std::string& configText,
                                     const std::string& ctlName) {
    auto pcm = std::make_unique<AlsaCapture>();
    // Configuration text, when given, defines the PCM that pcmName refers to. A PCM that doesn't
    // open means no filter.
    if (!(configText.empty() ? pcm->open(pcmName) : pcm->openFromConfig(configText, pcmName)))
        return nullptr;
    std::unique_ptr<AlsaMixer> mixer;
    if (!ctlName.empty()) {
        mixer = std::make_unique<AlsaMixer>();
        // A mixer that fails to open is dropped and the filter is still made, as capture works
        // without input switches.
        if (!mixer->open(ctlName))
            mixer.reset();
    }
    return ComPtr<IBaseFilter>(make<TAlsaFilter>(std::move(pcm), std::move(mixer)).get());
}

} // namespace ds::alsa

namespace ds {

void RegisterAlsaDevices() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // The cards are looked up inside the provider, so each call lists the devices present at that
    // moment.
    RegisterDeviceProvider(CLSID_AudioInputDeviceCategory, [](std::vector<DeviceEntry>& entries) {
        for (const alsa::PcmInfo& p : alsa::enumerateCapture()) {
            DeviceEntry e;
            e.friendlyName = p.friendlyName();
            // The moniker tells the devices apart, as they all share one class id; card id "USB"
            // and device 0 give "@device:alsa:alsa:USB:0".
            e.displayName = "@device:alsa:" + p.moniker();
            e.clsid = alsa::CLSID_AlsaCapture;
            std::string pcm = p.pcmName, ctl = "hw:CARD=" + p.cardId;
            // The names are captured by value, because the PCM description is gone by the time a
            // filter is created. The device is opened only then, not while listing.
            e.create = [pcm, ctl] { return alsa::CreateAlsaFilter(pcm, {}, ctl); };
            entries.push_back(std::move(e));
        }
    });
}

} // namespace ds
