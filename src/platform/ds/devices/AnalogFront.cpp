// Crossbar, TV tuner and TV audio filters over a driver's backend.
#include "platform/ds/devices/AnalogFront.h"

namespace ds {
namespace {
constexpr CLSID CLSID_CrossbarFilter{
    0x71F96460, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr CLSID CLSID_TVTunerFilter{
    0x266EEE40, 0x6C63, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
constexpr CLSID CLSID_TVAudioFilter{
    0x71F96463, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// The threshold is the one IsVideo uses in the header, and the two must stay alike: this one fixes
// the media type a pin offers, the other decides which inputs CanRoute allows for an output.
GUID MajorOf(int32_t physicalType) {
    return physicalType < PhysConn_Audio_Tuner ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio;
}
} // namespace

// m_routed takes its length from m_outputs after that has been filled, which works because the
// class declares m_outputs before m_routed. Each output starts at -1, meaning no input is routed
// to it.
TCrossbarFilter::TCrossbarFilter(std::vector<Connector> inputs, std::vector<Connector> outputs,
                                 RouteFn route)
    : TAnalogFilter("Crossbar", CLSID_CrossbarFilter), m_inputs(std::move(inputs)),
      m_outputs(std::move(outputs)), m_routed(m_outputs.size(), -1), m_route(std::move(route)) {
    // Inputs are added before outputs because OutputPin finds its pin by adding the number of
    // inputs. With 3 inputs, input 2 is pin 2 and output 0 is pin 3.
    for (auto& c : m_inputs)
        AddPin(c.name, PINDIR_INPUT, MajorOf(c.physicalType));
    for (auto& c : m_outputs)
        AddPin(c.name, PINDIR_OUTPUT, MajorOf(c.physicalType));
}

HRESULT TCrossbarFilter::get_PinCounts(int32_t* outputs, int32_t* inputs) {
    if (!outputs || !inputs)
        return E_POINTER;
    *outputs = int32_t(m_outputs.size());
    *inputs = int32_t(m_inputs.size());
    return S_OK;
}

HRESULT TCrossbarFilter::CanRoute(int32_t output, int32_t input) {
    // An input of -1 passes this check as the request to disconnect.
    if (output < 0 || size_t(output) >= m_outputs.size() || input < -1 ||
        input >= int32_t(m_inputs.size()))
        return E_INVALIDARG;
    // This has to come before the comparison below, which would otherwise index m_inputs with -1.
    if (input == -1)
        return S_OK; // disconnecting an output is always possible
    // Pictures go to the picture output, sound to the sound output.
    return IsVideo(m_inputs[input].physicalType) == IsVideo(m_outputs[output].physicalType)
               ? S_OK
               : S_FALSE;
}

// Switches the hardware first and records the route only when that succeeded, so get_IsRoutedTo
// keeps reporting the last route that took effect.
HRESULT TCrossbarFilter::Route(int32_t output, int32_t input) {
    HRESULT hr = CanRoute(output, input);
    // CanRoute answers S_FALSE for a picture input on a sound output. That is a success code, so
    // it is turned into E_FAIL here to make the refusal visible to callers that test with FAILED.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    // A disconnect reaches the driver too, with input -1. When no route function was given, the
    // route is only recorded.
    if (m_route && !m_route(output, input))
        return E_FAIL;
    m_routed[output] = input;
    return S_OK;
}

HRESULT TCrossbarFilter::get_IsRoutedTo(int32_t output, int32_t* input) {
    if (!input)
        return E_POINTER;
    if (output < 0 || size_t(output) >= m_outputs.size())
        return E_INVALIDARG;
    *input = m_routed[output];
    return S_OK;
}

// The index counts within one side and is not a pin number: the first output is index 0 here
// whatever the number of inputs.
HRESULT TCrossbarFilter::get_CrossbarPinInfo(bool isInput, int32_t index, int32_t* related,
                                             int32_t* physicalType) {
    if (!related || !physicalType)
        return E_POINTER;
    const auto& side = isInput ? m_inputs : m_outputs;
    if (index < 0 || size_t(index) >= side.size())
        return E_INVALIDARG;
    *related = side[index].related;
    *physicalType = side[index].physicalType;
    return S_OK;
}

HRESULT TCrossbarFilter::GetPages(CAUUID* pages) {
    return MakePageArray({CLSID_CrossbarPropertyPage}, pages);
}

// Only updates the record and does not call m_route, since the hardware is already in that state.
// An output out of range is ignored.
void TCrossbarFilter::SetRouted(int32_t output, int32_t input) {
    if (output >= 0 && size_t(output) < m_routed.size())
        m_routed[output] = input;
}

// Each band starts at a base picture carrier and rises in steps of 7 MHz (VHF) or 8 MHz (UHF).
// Channel 7 gives 175250000 + 2 * 7000000 = 189250000 Hz, and the highest, channel 69, gives
// 855250000 Hz, which fits in 32 bits.
int32_t ChannelVideoFrequency(int32_t ch) {
    if (ch >= 2 && ch <= 4)
        return 48250000 + (ch - 2) * 7000000;
    if (ch >= 5 && ch <= 12)
        return 175250000 + (ch - 5) * 7000000;
    if (ch >= 21 && ch <= 69)
        return 471250000 + (ch - 21) * 8000000;
    // Channels in the gaps, such as 13 to 20, end here. put_Channel takes the 0 as its sign to
    // refuse them.
    return 0;
}

// The start channel is only recorded. The backend is not asked to tune until put_Channel is
// called.
TTunerFilter::TTunerFilter(Backend backend, int32_t channel)
    : TAnalogFilter("TV Tuner", CLSID_TVTunerFilter), m_backend(std::move(backend)),
      m_channel(channel) {
    AddPin("Analog Video", PINDIR_OUTPUT, MEDIATYPE_AnalogVideo);
}

// The sub-channel arguments are ignored, and get_Channel reports the default for both. m_channel
// changes only after the backend has accepted the frequency, because get_VideoFrequency and
// get_AudioFrequency are computed from it.
HRESULT TTunerFilter::put_Channel(int32_t channel, int32_t, int32_t) {
    int32_t hz = ChannelVideoFrequency(channel);
    if (hz == 0)
        return E_INVALIDARG;
    if (m_backend.tune && !m_backend.tune(hz))
        return E_FAIL;
    m_channel = channel;
    return S_OK;
}

HRESULT TTunerFilter::get_Channel(int32_t* channel, int32_t* videoSub, int32_t* audioSub) {
    if (!channel || !videoSub || !audioSub)
        return E_POINTER;
    *channel = m_channel;
    *videoSub = *audioSub = AMTUNER_SUBCHAN_DEFAULT;
    return S_OK;
}

// These are the outer limits of the plan. Not every number between them is a channel, so a caller
// that steps through the range must expect E_INVALIDARG from put_Channel in the gaps.
HRESULT TTunerFilter::ChannelMinMax(int32_t* channelMin, int32_t* channelMax) {
    if (!channelMin || !channelMax)
        return E_POINTER;
    *channelMin = 2;
    *channelMax = 69;
    return S_OK;
}

HRESULT TTunerFilter::get_VideoFrequency(int32_t* frequency) {
    if (!frequency)
        return E_POINTER;
    *frequency = ChannelVideoFrequency(m_channel);
    return S_OK;
}

// The sound carrier lies a fixed 5.5 MHz above the picture: channel 21 gives 471250000 + 5500000 =
// 476750000 Hz.
HRESULT TTunerFilter::get_AudioFrequency(int32_t* frequency) {
    if (!frequency)
        return E_POINTER;
    *frequency = ChannelVideoFrequency(m_channel) + 5500000; // B/G sound carrier
    return S_OK;
}

// A driver that cannot measure the signal leaves the backend function empty, and the caller is
// then told that no strength is available.
HRESULT TTunerFilter::SignalPresent(int32_t* signalStrength) {
    if (!signalStrength)
        return E_POINTER;
    *signalStrength = m_backend.signal ? m_backend.signal() : AMTUNER_HASNOSIGNALSTRENGTH;
    return S_OK;
}

// Television is the single mode, so there is nothing to store and get_Mode can answer with a
// constant.
HRESULT TTunerFilter::put_Mode(int32_t mode) {
    return mode == AMTUNER_MODE_TV ? S_OK : E_INVALIDARG;
}

HRESULT TTunerFilter::get_Mode(int32_t* mode) {
    if (!mode)
        return E_POINTER;
    *mode = AMTUNER_MODE_TV;
    return S_OK;
}

// With one mode, the set of available modes equals the current mode, so get_Mode answers both and
// also checks the pointer.
HRESULT TTunerFilter::GetAvailableModes(int32_t* modes) {
    return get_Mode(modes);
}

HRESULT TTunerFilter::get_AvailableTVFormats(int32_t* standards) {
    if (!standards)
        return E_POINTER;
    *standards = AnalogVideo_PAL_B | AnalogVideo_PAL_G | AnalogVideo_SECAM_L;
    return S_OK;
}

HRESULT TTunerFilter::get_TVFormat(int32_t* standard) {
    if (!standard)
        return E_POINTER;
    *standard = AnalogVideo_PAL_B;
    return S_OK;
}

// The tuner has one input, index 0. The choice is kept for get_InputType and is not passed to the
// backend.
HRESULT TTunerFilter::put_InputType(int32_t index, TunerInputType type) {
    if (index != 0 || (type != TunerInputCable && type != TunerInputAntenna))
        return E_INVALIDARG;
    m_input = type;
    return S_OK;
}

HRESULT TTunerFilter::get_InputType(int32_t index, TunerInputType* type) {
    if (!type)
        return E_POINTER;
    if (index != 0)
        return E_INVALIDARG;
    *type = m_input;
    return S_OK;
}

HRESULT TTunerFilter::GetPages(CAUUID* pages) {
    return MakePageArray({CLSID_TVTunerPropertyPage}, pages);
}

// The given mode is recorded as the current one without calling setMode, so it should be the mode
// the hardware starts in.
TTVAudioFilter::TTVAudioFilter(Backend backend, int32_t mode)
    : TAnalogFilter("TV Audio", CLSID_TVAudioFilter), m_backend(std::move(backend)), m_mode(mode) {
    AddPin("Analog Audio", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
}

HRESULT TTVAudioFilter::GetHardwareSupportedTVAudioModes(int32_t* modes) {
    if (!modes)
        return E_POINTER;
    *modes = m_backend.supported;
    return S_OK;
}

// The available modes may depend on the broadcast being received. Without a backend function to
// ask, the full supported set is reported.
HRESULT TTVAudioFilter::GetAvailableTVAudioModes(int32_t* modes) {
    if (!modes)
        return E_POINTER;
    *modes = m_backend.available ? m_backend.available() : m_backend.supported;
    return S_OK;
}

HRESULT TTVAudioFilter::get_TVAudioMode(int32_t* mode) {
    if (!mode)
        return E_POINTER;
    *mode = m_mode;
    return S_OK;
}

HRESULT TTVAudioFilter::put_TVAudioMode(int32_t mode) {
    // The first test refuses 0 and unsupported bits. The second refuses combinations, since mode &
    // (mode - 1) clears the lowest set bit: 4 & 3 is 0 and passes, 3 & 2 is 2 and is refused.
    if (!(mode & m_backend.supported) || (mode & (mode - 1)))
        return E_INVALIDARG; // exactly one supported mode
    if (m_backend.setMode && !m_backend.setMode(mode))
        return E_FAIL;
    m_mode = mode;
    return S_OK;
}

HRESULT TTVAudioFilter::GetPages(CAUUID* pages) {
    return MakePageArray({CLSID_TVAudioPropertyPage}, pages);
}

// Links the chain by connecting each upstream output to the input below it, with no media type
// prescribed. An index of -1 or a missing part leaves that link out, and the result of one link
// does not stop the next.
void TAnalogFront::Connect(IPin* analogVideoIn, IPin* analogAudioIn) {
    if (!crossbar)
        return;
    if (tuner && tunerVideoInput >= 0)
        tuner->Pin(0)->Connect(crossbar->InputPin(tunerVideoInput), nullptr);
    if (tvAudio && tunerAudioInput >= 0)
        tvAudio->Pin(0)->Connect(crossbar->InputPin(tunerAudioInput), nullptr);
    if (analogVideoIn && videoOutput >= 0)
        crossbar->OutputPin(videoOutput)->Connect(analogVideoIn, nullptr);
    if (analogAudioIn && audioOutput >= 0)
        crossbar->OutputPin(audioOutput)->Connect(analogAudioIn, nullptr);
}

void TAnalogFront::Disconnect() {
    // Each end of a connection is disconnected by its own call. The peer is handled first because
    // it can no longer be found once p has let go of it, and the counted reference keeps it alive
    // during the call.
    auto cut = [](TBCBasePin* p) {
        if (!p)
            return;
        if (IPin* peer = p->GetConnected()) {
            ComPtr<IPin> hold(peer);
            hold->Disconnect();
        }
        p->Disconnect();
    };
    if (tuner)
        cut(tuner->Pin(0));
    if (tvAudio)
        cut(tvAudio->Pin(0));
    // Going over all the crossbar pins also cuts its outputs from the capture filter's analog
    // inputs, which the two steps above do not reach.
    if (crossbar)
        for (int i = 0; i < crossbar->GetPinCount(); ++i)
            cut(crossbar->GetPin(i));
}

} // namespace ds
