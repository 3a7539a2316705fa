// The analog parts in front of a capture filter, as the platform models them: a crossbar that
// routes physical connectors to the capture filter, a TV tuner and a TV audio decoder upstream
// of it. Each driver gives them a backend that switches its hardware; the capture filter
// connects them to its analog input pins while it is in a graph, so that searches upstream of
// its capture pin find them.
// Threads: routing, tuning and the TV-audio settings on the user-interface thread; the
// backends switch the hardware on that thread.
#pragma once

#include "platform/ds/devices/CapturePin.h"

#include <functional>

namespace ds {

class TCrossbarFilter : public TAnalogFilter, public IAMCrossbar, public ISpecifyPropertyPages {
public:
    struct Connector {
        std::string name;
        int32_t physicalType;
        int32_t related; // index of the related pin on the same side, -1 when none
    };
    // route(output, input) switches the hardware; false when it refused.
    using RouteFn = std::function<bool(int32_t output, int32_t input)>;

    TCrossbarFilter(std::vector<Connector> inputs, std::vector<Connector> outputs, RouteFn route);

    HRESULT get_PinCounts(int32_t* outputs, int32_t* inputs) override;
    HRESULT CanRoute(int32_t output, int32_t input) override;
    HRESULT Route(int32_t output, int32_t input) override;
    HRESULT get_IsRoutedTo(int32_t output, int32_t* input) override;
    HRESULT get_CrossbarPinInfo(bool isInput, int32_t index, int32_t* related,
                                int32_t* physicalType) override;
    HRESULT GetPages(CAUUID* pages) override;

    // The route the hardware is known to be in, for a driver that reads it back.
    void SetRouted(int32_t output, int32_t input);
    TAnalogPin* InputPin(int32_t i) { return Pin(i); }
    TAnalogPin* OutputPin(int32_t o) { return Pin(int(m_inputs.size()) + o); }

private:
    bool IsVideo(int32_t type) const { return type < PhysConn_Audio_Tuner; }

    std::vector<Connector> m_inputs, m_outputs;
    std::vector<int32_t> m_routed;
    RouteFn m_route;
};

// Channels of the European plan: E2 to E12 (VHF) and 21 to 69 (UHF).
int32_t ChannelVideoFrequency(int32_t channel); // hertz, 0 for a channel not in the plan

class TTunerFilter : public TAnalogFilter, public IAMTVTuner, public ISpecifyPropertyPages {
public:
    struct Backend {
        std::function<bool(int32_t hz)> tune;
        std::function<int32_t()> signal; // AMTUNER_SIGNALPRESENT, _NOSIGNAL or _HASNOSIGNALSTRENGTH
    };
    TTunerFilter(Backend backend, int32_t channel);

    HRESULT put_Channel(int32_t channel, int32_t videoSub, int32_t audioSub) override;
    HRESULT get_Channel(int32_t* channel, int32_t* videoSub, int32_t* audioSub) override;
    HRESULT ChannelMinMax(int32_t* channelMin, int32_t* channelMax) override;
    HRESULT get_VideoFrequency(int32_t* frequency) override;
    HRESULT get_AudioFrequency(int32_t* frequency) override;
    HRESULT SignalPresent(int32_t* signalStrength) override;
    HRESULT put_Mode(int32_t mode) override;
    HRESULT get_Mode(int32_t* mode) override;
    HRESULT GetAvailableModes(int32_t* modes) override;
    HRESULT get_AvailableTVFormats(int32_t* standards) override;
    HRESULT get_TVFormat(int32_t* standard) override;
    HRESULT put_InputType(int32_t index, TunerInputType type) override;
    HRESULT get_InputType(int32_t index, TunerInputType* type) override;
    HRESULT GetPages(CAUUID* pages) override;

private:
    Backend m_backend;
    int32_t m_channel;
    TunerInputType m_input = TunerInputCable;
};

class TTVAudioFilter : public TAnalogFilter, public IAMTVAudio, public ISpecifyPropertyPages {
public:
    struct Backend {
        int32_t supported; // AMTVAUDIO_MODE_* bits
        std::function<int32_t()> available;
        std::function<bool(int32_t mode)> setMode;
    };
    TTVAudioFilter(Backend backend, int32_t mode);

    HRESULT GetHardwareSupportedTVAudioModes(int32_t* modes) override;
    HRESULT GetAvailableTVAudioModes(int32_t* modes) override;
    HRESULT get_TVAudioMode(int32_t* mode) override;
    HRESULT put_TVAudioMode(int32_t mode) override;
    HRESULT GetPages(CAUUID* pages) override;

private:
    Backend m_backend;
    int32_t m_mode;
};

// The analog front of one capture filter: which parts exist and how they are wired to the
// filter's analog inputs. Connect while the filter is in a graph, Disconnect when it leaves.
struct TAnalogFront {
    ComPtr<TCrossbarFilter> crossbar;
    ComPtr<TTunerFilter> tuner;
    ComPtr<TTVAudioFilter> tvAudio;
    int32_t tunerVideoInput = -1; // crossbar inputs fed by the tuner and the TV audio
    int32_t tunerAudioInput = -1;
    int32_t videoOutput = 0, audioOutput = -1;

    void Connect(IPin* analogVideoIn, IPin* analogAudioIn);
    void Disconnect();
};

} // namespace ds
