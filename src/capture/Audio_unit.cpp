// The sound input device's part of the main graph.
#include "capture/Audio_unit.h"

#include "capture/Video_Unit.h"
#include "graph/AVgraph.h"

#include <exception>

using namespace ds;

namespace {
// Numbers held by the live modules of this kind. TNumeroModule takes one when a TdmAudio is built
// and gives it back when it is destroyed.
std::set<int> modulesAudio;
} // namespace

// The first module keeps the plain name aud_source. A second one alive at the same time becomes
// "aud_source 0001", so their filters can share the main graph.
TdmAudio::TdmAudio() : numero(modulesAudio) {
    aud_source.Name += numero.Suffixe();
    aud_nativeaudioinfinite.Name += numero.Suffixe();
}

TAudioCaptureDevice::TAudioCaptureDevice(ComPtr<IMoniker> moniker, int number,
                                         const std::string& friendlyName)
    : TCaptureDevice(friendlyName, number, friendlyName) {
    try {
        DataModule = std::make_unique<TdmAudio>();
        TdmAudio& d = *DataModule;
        d.fg.Mode = gmCapture;
        d.fg.LinearVolume = true;
        d.aud_nativeaudioinfinite.BindClsid(CLSID_InfTee);
        SourceFilter = &d.aud_source;
        d.aud_source.BindMoniker(moniker);
        d.fg.SetActive(true);
        if (d.aud_source.SetFilterGraph(&d.fg)) {
            // The module's own graph serves to build the source filter and count its audio outputs
            // before the main graph is involved.
            NbFluxAudio = compterSorties(d.fg.CaptureGraph(), d.aud_source.Filter(), nullptr,
                                         &MEDIATYPE_Audio);
            Valid = true;
            DeviceKind = dkAudio;
        }
        // The source must leave the private graph here. SetSourceGraph leaves a source that
        // already has a graph where it is, so it would not reach the main graph.
        d.aud_source.SetFilterGraph(nullptr);
        d.fg.ClearGraph();
        d.fg.SetActive(false);
    } catch (const std::exception&) {
        // Marked invalid, offering no stream; the refresh goes on with the next device.
        Valid = false;
    }
}

TAudioCaptureDevice::~TAudioCaptureDevice() = default;

bool TAudioCaptureDevice::SetVideoGraph(int, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    VideoFilter = nullptr;
    return false;
}

// Index counts from 1: with NbFluxAudio at 1, index 2 is refused and Pin stays empty.
bool TAudioCaptureDevice::SetAudioGraph(int Index, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    if (Index > NbFluxAudio || !DataModule)
        return false;
    return brancherFluxAudio(DataModule->aud_source.Filter(), Index,
                             DataModule->aud_nativeaudioinfinite, Pin);
}

bool TAudioCaptureDevice::KillVideoGraph() {
    return true;
}

// AudioFilter is cleared here, so a caller that removes the chain behind the tee must read it
// first, as TAudioSource does.
bool TAudioCaptureDevice::KillAudioGraph() {
    if (DataModule)
        DataModule->aud_nativeaudioinfinite.SetFilterGraph(nullptr);
    AudioFilter = nullptr;
    return true;
}

TFilter* TAudioCaptureDevice::SetSourceGraph() {
    if (!DataModule)
        return nullptr;
    if (!DataModule->aud_source.FilterGraph())
        DataModule->aud_source.SetFilterGraph(&dm->fg);
    return &DataModule->aud_source;
}

// The component stays in the module. SourceFilter therefore remains valid and keeps its moniker,
// and SetSourceGraph can put the source back.
bool TAudioCaptureDevice::KillSourceGraph() {
    if (DataModule)
        DataModule->aud_source.SetFilterGraph(nullptr);
    return true;
}
