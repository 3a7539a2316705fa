// The DV camcorder or deck: its source part (source filter, scene detector, a tee on the
// interleaved stream, the DV splitter) is shared by its video and sound streams; the video
// branch decodes the splitter's video behind a tee on the native DV video, the sound
// branch puts a tee on the native DV sound; native DV type 1 records the interleaved tee.
//
// Threads: user-interface thread only, the main graph stopped; the scene detector it owns
// runs on the DV stream's streaming thread once the graph runs.
#pragma once

#include "capture/CaptureSources.h"

#include <memory>

class Tsv_SceneDetect;

// The device's components and its own scene detector.
struct TdmDV {
    TdmDV();
    ~TdmDV();

    TNumeroModule numero;

    ds::TFilter dv_source{"dv_source"};
    ds::TFilter dv_splitter{"dv_splitter"};
    ds::TFilterGraph fg{"fg"};
    ds::TFilter dv_dec{"dv_dec"};
    ds::TFilter dv_nativevideoinfinite{"dv_nativevideoinfinite"};
    ds::TFilter dv_muxinfinite{"dv_muxinfinite"};
    ds::TFilter dv_nativeaudioinfinite{"dv_nativeaudioinfinite"};

    // Graph name of the scene detector.
    std::string SceneDetectName;
    Tsv_SceneDetect* SceneDetect = nullptr;
    ds::ComPtr<ds::IBaseFilter> SceneDetectFilter;
};

class TDVCaptureDevice : public TCaptureDevice {
public:
    TDVCaptureDevice(ds::ComPtr<ds::IMoniker> Moniker, int Number, const std::string& FriendlyName);
    ~TDVCaptureDevice() override;

    bool SetVideoGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool SetAudioGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool KillVideoGraph() override;
    bool KillAudioGraph() override;
    ds::TFilter* SetSourceGraph() override;
    bool KillSourceGraph() override;
    bool BuildMuxGraph(const std::string& FileName) override;
    bool KillMuxGraph() override;

    std::unique_ptr<TdmDV> DataModule;
};
