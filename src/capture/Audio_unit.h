// An audio input device, typically a sound card: sound streams only, each behind a tee on
// the device's own sound.
//
// Threads: user-interface thread only, the main graph stopped.
#pragma once

#include "capture/CaptureSources.h"

#include <memory>

struct TdmAudio {
    TdmAudio();

    TNumeroModule numero;
    ds::TFilterGraph fg{"fg"};
    ds::TFilter aud_source{"aud_source"};
    ds::TFilter aud_nativeaudioinfinite{"aud_nativeaudioinfinite"};
};

class TAudioCaptureDevice : public TCaptureDevice {
public:
    TAudioCaptureDevice(ds::ComPtr<ds::IMoniker> Moniker, int Number,
                        const std::string& FriendlyName);
    ~TAudioCaptureDevice() override;

    bool SetVideoGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool SetAudioGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool KillVideoGraph() override;
    bool KillAudioGraph() override;
    ds::TFilter* SetSourceGraph() override;
    bool KillSourceGraph() override;

    std::unique_ptr<TdmAudio> DataModule;
};
