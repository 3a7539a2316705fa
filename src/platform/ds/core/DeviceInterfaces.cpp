// The pin-category property, page arrays, and the property pages of device interfaces, each a
// list of items over one interface of the object it is shown for.
#include "platform/ds/core/DeviceInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace ds {

// Answers pin-category queries and turns device interfaces into lists of items that a property
// frame can show and edit. A page is created by class id and given its object through SetObjects;
// from then on TItemPage keeps what Read found beside the edits staged by SetValue. Edits wait
// until Apply, which hands them to the Write of the derived page and then reads the object again.
// An item is known by its position in the order of the Add calls, and several Write methods depend
// on that order. The pin category itself can only be read, so Set refuses it.
HRESULT TPinCategoryProperty::Set(const GUID& propSet, uint32_t, const void*, uint32_t, const void*,
                                  uint32_t) {
    return propSet == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

// The checks run from the set to the property to the buffer, so a caller can tell an unknown set
// from an unknown property of a known set. A buffer longer than a GUID is accepted, and returned,
// which may be null, then tells how much of it was filled.
HRESULT TPinCategoryProperty::Get(const GUID& propSet, uint32_t id, const void*, uint32_t,
                                  void* data, uint32_t length, uint32_t* returned) {
    if (propSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (!data)
        return E_POINTER;
    if (length < sizeof(GUID))
        return E_INVALIDARG;
    std::memcpy(data, &m_category, sizeof(GUID));
    if (returned)
        *returned = sizeof(GUID);
    return S_OK;
}

HRESULT TPinCategoryProperty::QuerySupported(const GUID& propSet, uint32_t id, uint32_t* support) {
    if (propSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // A null support pointer is allowed: the return value alone then says whether the property
    // exists.
    if (support)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

void* CoTaskMemAlloc(size_t size) {
    // malloc may return null for size 0, which callers would take for lack of memory, so at least
    // one byte is requested.
    return std::malloc(size ? size : 1);
}
void CoTaskMemFree(void* p) {
    std::free(p);
}

// The array comes from CoTaskMemAlloc, so whoever receives it releases it with CoTaskMemFree. An
// empty list still gives a non-null pElems, with cElems 0.
HRESULT MakePageArray(const std::vector<GUID>& ids, CAUUID* pages) {
    if (!pages)
        return E_POINTER;
    // The count stays 0 until the elements are written, so after a failed allocation the structure
    // describes an empty array.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(ids.size() * sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < ids.size(); ++i)
        pages->pElems[i] = ids[i];
    pages->cElems = static_cast<uint32_t>(ids.size());
    return S_OK;
}

// The strings are literals, so the returned pointer stays valid for the whole run and must not be
// freed. A type outside the table gives "Unknown", never null.
const char* PhysicalConnectorName(int32_t t) {
    static const std::map<int32_t, const char*> names = {
        {PhysConn_Video_Tuner, "Video Tuner"},
        {PhysConn_Video_Composite, "Video Composite"},
        {PhysConn_Video_SVideo, "Video SVideo"},
        {PhysConn_Video_RGB, "Video RGB"},
        {PhysConn_Video_YRYBY, "Video YRYBY"},
        {PhysConn_Video_SerialDigital, "Video SerialDigital"},
        {PhysConn_Video_ParallelDigital, "Video ParallelDigital"},
        {PhysConn_Video_SCSI, "Video SCSI"},
        {PhysConn_Video_AUX, "Video AUX"},
        {PhysConn_Video_1394, "Video 1394"},
        {PhysConn_Video_USB, "Video USB"},
        {PhysConn_Video_VideoDecoder, "Video Decoder"},
        {PhysConn_Video_VideoEncoder, "Video Encoder"},
        {PhysConn_Video_SCART, "Video Scart"},
        {PhysConn_Audio_Tuner, "Audio Tuner"},
        {PhysConn_Audio_Line, "Audio Line"},
        {PhysConn_Audio_Mic, "Audio Mic"},
        {PhysConn_Audio_AESDigital, "Audio AESDigital"},
        {PhysConn_Audio_SPDIFDigital, "Audio SPDIFDigital"},
        {PhysConn_Audio_SCSI, "Audio SCSI"},
        {PhysConn_Audio_AUX, "Audio AUX"},
        {PhysConn_Audio_1394, "Audio 1394"},
        {PhysConn_Audio_USB, "Audio USB"},
        {PhysConn_Audio_AudioDecoder, "Audio Decoder"},
    };
    auto it = names.find(t);
    return it == names.end() ? "Unknown" : it->second;
}

namespace {

// Common part of the pages: items, current values read from the object, staged values.
class TItemPage : public IPropertyPage {
public:
    explicit TItemPage(std::string title) : m_title(std::move(title)) {}

    // Only the first object is used. Edits staged for the previous object are dropped here, since
    // Reload leaves m_staged alone and they would otherwise be written to the new one.
    HRESULT SetObjects(const std::vector<ComPtr<IUnknown>>& objects) override {
        m_items.clear();
        m_values.clear();
        m_texts.clear();
        m_staged.clear();
        if (objects.empty())
            return S_OK; // the frame lets go of the object
        if (!Bind(objects.front().get()))
            return E_NOINTERFACE;
        Reload();
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        if (!info)
            return E_POINTER;
        info->pszTitle = m_title;
        return S_OK;
    }
    HRESULT GetItems(std::vector<PropertyItem>* items) override {
        if (!items)
            return E_POINTER;
        *items = m_items;
        return S_OK;
    }
    HRESULT GetValue(int32_t item, int32_t* value, std::string* text) override {
        if (item < 0 || size_t(item) >= m_items.size())
            return E_INVALIDARG;
        // A staged value hides the one read from the object, so the frame shows the edit before it
        // is applied. The text is the one from the last Read.
        auto st = m_staged.find(item);
        if (value)
            *value = st != m_staged.end() ? st->second : m_values[item];
        if (text)
            *text = m_texts[item];
        return S_OK;
    }
    // Only stages the value; the object is not touched until Apply. Read-only items are refused
    // here, so Write is not called for them.
    HRESULT SetValue(int32_t item, int32_t value) override {
        if (item < 0 || size_t(item) >= m_items.size() || m_items[item].readOnly)
            return E_INVALIDARG;
        const PropertyItem& it = m_items[item];
        if (it.kind == PropertyItem::Integer && (value < it.minimum || value > it.maximum))
            return E_INVALIDARG;
        // Reduced to 0 or 1 so that the comparison below works: 7 on a box already at 1 counts as
        // no change.
        if (it.kind == PropertyItem::Boolean)
            value = value ? 1 : 0;
        // Going back to the current value removes the edit. With 3 read from the object, setting 5
        // makes the page dirty, and setting 3 again makes it unmodified.
        if (value == m_values[item])
            m_staged.erase(item);
        else
            m_staged[item] = value;
        return S_OK;
    }
    HRESULT IsPageDirty() override { return m_staged.empty() ? S_FALSE : S_OK; }
    HRESULT Apply() override {
        HRESULT result = S_OK;
        // The map gives the items in ascending number, an order the crossbar page has to allow
        // for. A failed write does not stop the ones after it, and the last failure is the one
        // returned.
        for (auto [item, value] : m_staged) {
            HRESULT hr = Write(item, value);
            if (FAILED(hr))
                result = hr;
        }
        // Cleared only after the loop, because Write may look up other edits through Staged. The
        // reload then shows what the object really holds, so a refused value falls back to the one
        // in force.
        m_staged.clear();
        Reload();
        return result;
    }

protected:
    virtual bool Bind(IUnknown* object) = 0;
    // Fills m_items, m_values and m_texts from the object.
    virtual void Read() = 0;
    // Called from Apply while all staged edits are still in place. The item is its position in the
    // order of the Add calls made by Read.
    virtual HRESULT Write(int32_t item, int32_t value) = 0;
    // A staged value of another item, for writes that depend on each other.
    int32_t Staged(int32_t item) const {
        auto st = m_staged.find(item);
        return st != m_staged.end() ? st->second : m_values[item];
    }
    // The three lists grow together, so one index serves them all; pushing to only one of them
    // would shift every later item.
    void Add(PropertyItem item, int32_t value, std::string text = {}) {
        m_items.push_back(std::move(item));
        m_values.push_back(value);
        m_texts.push_back(std::move(text));
    }

private:
    // The lists are emptied first, so a Read that returns early leaves an empty page rather than
    // old items.
    void Reload() {
        m_items.clear();
        m_values.clear();
        m_texts.clear();
        Read();
    }

    std::string m_title;
    std::vector<PropertyItem> m_items;
    std::vector<int32_t> m_values;
    std::vector<std::string> m_texts;
    // Item number to edited value, holding only values that differ from m_values; an empty map
    // means the page is unmodified.
    std::map<int32_t, int32_t> m_staged;
};

PropertyItem ChoiceItem(std::string name, std::vector<std::pair<int32_t, std::string>> choices) {
    PropertyItem it;
    it.name = std::move(name);
    it.kind = PropertyItem::Choice;
    it.choices = std::move(choices);
    return it;
}

PropertyItem TextItem(std::string name) {
    PropertyItem it;
    it.name = std::move(name);
    it.kind = PropertyItem::Text;
    it.readOnly = true;
    return it;
}

// One choice per video output: which input feeds it; the sound of the chosen connector
// follows when the box is ticked.
class TCrossbarPage final : public TItemPage {
public:
    TCrossbarPage() : TItemPage("Crossbar") {}

private:
    // The interface found is kept for Read and Write; false makes SetObjects answer E_NOINTERFACE.
    bool Bind(IUnknown* o) override { return (m_xbar = query<IAMCrossbar>(o)) != nullptr; }
    void Read() override {
        m_outputs.clear();
        int32_t outs = 0, ins = 0;
        if (FAILED(m_xbar->get_PinCounts(&outs, &ins)))
            return;
        for (int32_t o = 0; o < outs; ++o) {
            int32_t related = -1, type = 0;
            m_xbar->get_CrossbarPinInfo(false, o, &related, &type);
            // Relies on the numbering of connector types, in which the audio ones start at the
            // audio tuner, above all the video ones.
            if (type >= PhysConn_Audio_Tuner)
                continue; // sound follows its picture
            std::vector<std::pair<int32_t, std::string>> choices;
            for (int32_t i = 0; i < ins; ++i) {
                int32_t r = -1, t = 0;
                m_xbar->get_CrossbarPinInfo(true, i, &r, &t);
                // Compared with S_OK because S_FALSE, the answer for an impossible route, is also
                // a success code and would pass SUCCEEDED. The choice carries the input pin
                // number, which Write can hand straight to Route.
                if (m_xbar->CanRoute(o, i) == S_OK)
                    choices.push_back({i, std::to_string(i) + ": " + PhysicalConnectorName(t)});
            }
            // Stays -1, which matches no choice, when the crossbar reports no input for this
            // output.
            int32_t routed = -1;
            m_xbar->get_IsRoutedTo(o, &routed);
            Add(ChoiceItem(std::to_string(o) + ": " + PhysicalConnectorName(type),
                           std::move(choices)),
                routed);
            // Maps item numbers to output pins, which differ once a sound output is skipped. With
            // outputs video, audio, video the list is 0, 2, so item 1 is pin 2.
            m_outputs.push_back(o);
        }
        PropertyItem link;
        link.name = "Lier l'audio";
        link.kind = PropertyItem::Boolean;
        link.maximum = 1;
        Add(link, m_link ? 1 : 0);
        // One item was added per entry of m_outputs, so the box that follows them has their count
        // as its number: 2 in the case of two video outputs.
        m_linkItem = static_cast<int32_t>(m_outputs.size());
    }
    HRESULT Write(int32_t item, int32_t value) override {
        if (item == m_linkItem) {
            // The choice is kept in the page because the crossbar has no such setting to read
            // back; the next Read takes it from here.
            m_link = value != 0;
            return S_OK;
        }
        int32_t out = m_outputs[item];
        HRESULT hr = m_xbar->Route(out, value);
        // The link box has the highest item number, so Apply writes it last and m_link may still
        // be out of date here. Staged gives the box as it was ticked in this same round.
        if (hr == S_OK && Staged(m_linkItem)) {
            int32_t outAudio = -1, inAudio = -1, t = 0;
            m_xbar->get_CrossbarPinInfo(false, out, &outAudio, &t);
            m_xbar->get_CrossbarPinInfo(true, value, &inAudio, &t);
            // Sound is routed only when both video pins have a related pin. Its result is not
            // reported: the returned value speaks for the picture alone.
            if (outAudio >= 0 && inAudio >= 0)
                m_xbar->Route(outAudio, inAudio);
        }
        return hr;
    }

    ComPtr<IAMCrossbar> m_xbar;
    std::vector<int32_t> m_outputs;
    int32_t m_linkItem = -1;
    bool m_link = true;
};

class TTunerPage final : public TItemPage {
public:
    TTunerPage() : TItemPage("Tuner TV") {}

private:
    bool Bind(IUnknown* o) override { return (m_tuner = query<IAMTVTuner>(o)) != nullptr; }
    void Read() override {
        // These starting values are what the page shows when the tuner does not fill one in; for
        // the signal that is "Inconnu".
        int32_t lo = 0, hi = 0, ch = 0, v = 0, a = 0, freq = 0,
                signal = AMTUNER_HASNOSIGNALSTRENGTH;
        m_tuner->ChannelMinMax(&lo, &hi);
        m_tuner->get_Channel(&ch, &v, &a);
        m_tuner->get_VideoFrequency(&freq);
        m_tuner->SignalPresent(&signal);
        TunerInputType input = TunerInputCable;
        m_tuner->get_InputType(0, &input);
        PropertyItem channel;
        channel.name = "Canal";
        channel.minimum = lo;
        channel.maximum = hi;
        // The order of the Add calls fixes the numbers used in Write: channel 0, frequency 1,
        // signal 2, input 3. A new item in between would shift them.
        Add(channel, ch);
        char mhz[32];
        // The frequency is in hertz, so 203250000 is shown as 203.25 MHz.
        std::snprintf(mhz, sizeof mhz, "%.2f MHz", freq / 1e6);
        Add(TextItem("Fréquence vidéo"), 0, mhz);
        Add(TextItem("Signal"), signal,
            signal == AMTUNER_SIGNALPRESENT ? "Présent"
                                            : (signal == AMTUNER_NOSIGNAL ? "Absent" : "Inconnu"));
        Add(ChoiceItem("Entrée", {{TunerInputCable, "Câble"}, {TunerInputAntenna, "Antenne"}}),
            input);
    }
    HRESULT Write(int32_t item, int32_t value) override {
        if (item == 0)
            return m_tuner->put_Channel(value, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
        if (item == 3)
            return m_tuner->put_InputType(0, static_cast<TunerInputType>(value));
        // Items 1 and 2 are read-only texts that SetValue already refuses, so staged edits do not
        // get this far.
        return E_INVALIDARG;
    }
    ComPtr<IAMTVTuner> m_tuner;
};

class TTVAudioPage final : public TItemPage {
public:
    TTVAudioPage() : TItemPage("Audio TV") {}

private:
    bool Bind(IUnknown* o) override { return (m_audio = query<IAMTVAudio>(o)) != nullptr; }
    void Read() override {
        int32_t supported = 0, mode = 0;
        m_audio->GetHardwareSupportedTVAudioModes(&supported);
        m_audio->get_TVAudioMode(&mode);
        static const std::pair<int32_t, const char*> modes[] = {
            {AMTVAUDIO_MODE_MONO, "Mono"},
            {AMTVAUDIO_MODE_STEREO, "Stéréo"},
            {AMTVAUDIO_MODE_LANG_A, "Langue A"},
            {AMTVAUDIO_MODE_LANG_B, "Langue B"},
            {AMTVAUDIO_MODE_LANG_C, "Langue C"}};
        std::vector<std::pair<int32_t, std::string>> choices;
        // The supported modes form a bit mask, and a choice carries the bit itself, so Write can
        // pass it on unchanged. A mask with only the mono and stereo bits gives two choices.
        for (auto [bit, name] : modes)
            if (supported & bit)
                choices.push_back({bit, name});
        Add(ChoiceItem("Mode audio", std::move(choices)), mode);
    }
    HRESULT Write(int32_t, int32_t value) override { return m_audio->put_TVAudioMode(value); }
    ComPtr<IAMTVAudio> m_audio;
};

// RGB24 and PCM are named by hand because their GUIDs do not begin with readable characters. For a
// FourCC subtype the characters lie in Data1 with the lowest byte first: 0x32595559 reads as YUY2.
std::string SubtypeName(const GUID& s) {
    if (s == MEDIASUBTYPE_RGB24)
        return "RGB24";
    if (s == MEDIASUBTYPE_PCM)
        return "PCM";
    char f[5] = {char(s.Data1), char(s.Data1 >> 8), char(s.Data1 >> 16), char(s.Data1 >> 24), 0};
    return f;
}

// The capabilities of a pin, one entry each; choosing one sets the pin's format.
class TStreamConfigPage final : public TItemPage {
public:
    TStreamConfigPage() : TItemPage("Format de capture") {}

private:
    bool Bind(IUnknown* o) override { return (m_config = query<IAMStreamConfig>(o)) != nullptr; }
    void Read() override {
        m_types.clear();
        int32_t count = 0, size = 0;
        AM_MEDIA_TYPE current;
        bool hasCurrent = SUCCEEDED(m_config->GetFormat(&current));
        if (FAILED(m_config->GetNumberOfCapabilities(&count, &size)))
            return;
        // At least one byte, so that data() is a usable pointer even when the reported size is
        // zero. The capability block is required by the call, but its contents are not used here.
        std::vector<uint8_t> caps(size_t(size > 0 ? size : 1));
        std::vector<std::pair<int32_t, std::string>> choices;
        int32_t selected = -1;
        for (int32_t i = 0; i < count; ++i) {
            AM_MEDIA_TYPE mt;
            if (FAILED(m_config->GetStreamCaps(i, &mt, caps.data())))
                continue;
            std::string caption = SubtypeName(mt.subtype);
            if (const VIDEOINFOHEADER* v = mt.VideoInfo()) {
                char b[64];
                // The frame time is in units of 100 ns: 400000 gives 25.00 and 333667 gives 29.97.
                // A zero or negative time is shown as 0.00 instead of being divided by.
                double fps = v->AvgTimePerFrame > 0 ? 1e7 / double(v->AvgTimePerFrame) : 0;
                // The height is negative for pictures stored top-down, so its absolute value is
                // shown.
                std::snprintf(b, sizeof b, " %dx%d %.2f i/s", v->bmiHeader.biWidth,
                              std::abs(v->bmiHeader.biHeight), fps);
                caption += b;
            } else if (const WAVEFORMATEX* w = mt.WaveFormat()) {
                caption += " " + std::to_string(w->nSamplesPerSec) + " Hz " +
                           std::to_string(w->wBitsPerSample) + " bits " +
                           std::to_string(w->nChannels) + " canaux";
            }
            // The first matching capability wins when several are equal. Without a current format
            // or a match the selection stays at -1.
            if (hasCurrent && selected < 0 && mt == current)
                selected = i;
            choices.push_back({i, caption});
            m_types.push_back(mt);
        }
        Add(ChoiceItem("Format", std::move(choices)), selected);
    }
    HRESULT Write(int32_t, int32_t value) override {
        if (value < 0 || size_t(value) >= m_types.size())
            return E_INVALIDARG;
        return m_config->SetFormat(&m_types[value]);
    }
    ComPtr<IAMStreamConfig> m_config;
    std::vector<AM_MEDIA_TYPE> m_types;
};

// The device's own settings, as it lists them.
class TSettingsPage final : public TItemPage {
public:
    explicit TSettingsPage(std::string title) : TItemPage(std::move(title)) {}

private:
    bool Bind(IUnknown* o) override { return (m_settings = query<IDeviceSettings>(o)) != nullptr; }
    void Read() override {
        std::vector<PropertyItem> items;
        if (FAILED(m_settings->GetSettings(&items)))
            return;
        for (size_t i = 0; i < items.size(); ++i) {
            // The default stands in when the device leaves the value unset.
            int32_t v = items[i].defaultValue;
            std::string text;
            m_settings->GetSetting(int32_t(i), &v, &text);
            // Each setting is added, even if reading its value failed, so the item number remains
            // the device's own index and Write can pass it straight on.
            Add(items[i], v, text);
        }
    }
    HRESULT Write(int32_t item, int32_t value) override {
        return m_settings->SetSetting(item, value);
    }
    ComPtr<IDeviceSettings> m_settings;
};

// The inputs of a sound card (the input pins of its filter): one box each, ticked when enabled.
class TMixerPage final : public TItemPage {
public:
    TMixerPage() : TItemPage("Entrées audio") {}

private:
    bool Bind(IUnknown* o) override { return (m_filter = query<IBaseFilter>(o)) != nullptr; }
    void Read() override {
        m_mixers.clear();
        std::vector<ComPtr<IPin>> pins;
        if (FAILED(m_filter->EnumPins(&pins)))
            return;
        for (auto& p : pins) {
            PIN_DIRECTION d;
            auto mixer = query<IAMAudioInputMixer>(p);
            // Output pins and inputs without a mixer interface get no box, so item numbers are not
            // pin numbers.
            if (FAILED(p->QueryDirection(&d)) || d != PINDIR_INPUT || !mixer)
                continue;
            PIN_INFO info;
            p->QueryPinInfo(&info);
            bool on = false;
            mixer->get_Enable(&on);
            PropertyItem box;
            box.name = info.achName;
            box.kind = PropertyItem::Boolean;
            box.maximum = 1;
            Add(box, on ? 1 : 0);
            // Pushed together with its box, so that Write finds the mixer by item number. With
            // pins output, line, microphone, item 0 is the line and item 1 the microphone.
            m_mixers.push_back(mixer);
        }
    }
    HRESULT Write(int32_t item, int32_t value) override {
        return m_mixers[item]->put_Enable(value != 0);
    }
    ComPtr<IBaseFilter> m_filter;
    std::vector<ComPtr<IAMAudioInputMixer>> m_mixers;
};

PropertyFrameHandler& FrameHandler() {
    // Built on the first call, so a handler can be set even while other static objects are still
    // being initialised.
    static PropertyFrameHandler handler;
    return handler;
}

} // namespace

// Each call gives a new page, which has no items until SetObjects binds it. The two settings pages
// share one class and differ only in title; an unknown class id gives null.
ComPtr<IPropertyPage> CreatePropertyPage(const CLSID& clsid) {
    if (clsid == CLSID_CrossbarPropertyPage)
        return make<TCrossbarPage>();
    if (clsid == CLSID_TVTunerPropertyPage)
        return make<TTunerPage>();
    if (clsid == CLSID_TVAudioPropertyPage)
        return make<TTVAudioPage>();
    if (clsid == CLSID_VideoStreamConfigPropertyPage)
        return make<TStreamConfigPage>();
    if (clsid == CLSID_VideoProcAmpPropertyPage)
        return make<TSettingsPage>("Réglages vidéo");
    if (clsid == CLSID_AudioHardwarePropertyPage)
        return make<TSettingsPage>("Paramètres matériels");
    if (clsid == CLSID_AudioInputMixerPropertyPage)
        return make<TMixerPage>();
    return nullptr;
}

// Replaces the previous handler; an empty one makes ShowPropertyFrame answer E_NOTIMPL again.
void SetPropertyFrameHandler(PropertyFrameHandler handler) {
    FrameHandler() = std::move(handler);
}

HRESULT ShowPropertyFrame(HWND owner, int32_t x, int32_t y, const std::string& caption,
                          IUnknown* object, uint32_t cPages, const CLSID* pages) {
    if (!FrameHandler())
        return E_NOTIMPL;
    return FrameHandler()(owner, x, y, caption, object, cPages, pages);
}

} // namespace ds
