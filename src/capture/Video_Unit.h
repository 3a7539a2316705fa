// A video capture device that is not a DV camcorder: its capture-category video pins are
// its video streams, its audio pins its sound streams. Each branch ends in a tee on the
// device's own stream; the video branch hands on a pin that delivers RGB24, through
// whatever decoder or converter the graph builder inserts for the device's format.
//
// Threads: user-interface thread only, the main graph stopped; the device's filters
// stream on their own threads once the graph runs.
#pragma once

#include "capture/CaptureSources.h"

#include <memory>

struct TdmVideo {
    TdmVideo();

    TNumeroModule numero;
    ds::TFilter vid_source{"vid_source"};
    ds::TFilterGraph fg{"fg"};
    ds::TSampleGrabber vid_sg{"vid_sg"};
    ds::TFilter vid_nativevideoinfinite{"vid_nativevideoinfinite"};
    ds::TFilter vid_nativeaudioinfinite{"vid_nativeaudioinfinite"};
};

class TVideoCaptureDevice : public TCaptureDevice {
public:
    TVideoCaptureDevice(ds::ComPtr<ds::IMoniker> Moniker, int Number,
                        const std::string& FriendlyName);
    ~TVideoCaptureDevice() override;

    bool SetVideoGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool SetAudioGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool KillVideoGraph() override;
    bool KillAudioGraph() override;
    ds::TFilter* SetSourceGraph() override;
    bool KillSourceGraph() override;

    std::unique_ptr<TdmVideo> DataModule;
};

// Counts the output pins of filter with category and major type (either may be null).
int compterSorties(ds::ICaptureGraphBuilder2* builder, ds::IBaseFilter* filter,
                   const ds::GUID* category, const ds::GUID* type);
// The tee's first unconnected input fed by out, then its first unconnected output of type.
bool brancherTee(ds::IPin* out, ds::TFilter& tee, const ds::GUID& type, ds::ComPtr<ds::IPin>& Pin);
// Sound stream Index (from 1), the Index-th sound output of from, behind tee, which then
// serves as the connected device's sound filter; no output of that number, no tee. The
// SetAudioGraph of every device kind.
bool brancherFluxAudio(ds::IBaseFilter* from, int Index, ds::TFilter& tee,
                       ds::ComPtr<ds::IPin>& Pin);
