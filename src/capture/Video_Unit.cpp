// The video capture device's part of the main graph.
#include "capture/Video_Unit.h"

#include "graph/AVgraph.h"

#include <exception>

using namespace ds;

// Counts a capture device's streams in a private graph, then wires the chosen ones into the main
// graph, each behind a tee. The constructor puts the source into its own fg, where compterSorties
// raises the index until FindPin fails: with two matching pins, 0 and 1 succeed and 2 ends the
// loop. SetSourceGraph then places the source in dm->fg, which must come before SetVideoGraph or
// SetAudioGraph connects its pins. Those record their tee in VideoFilter or AudioFilter, which the
// Kill methods clear.
int compterSorties(ICaptureGraphBuilder2* builder, IBaseFilter* filter, const GUID* category,
                   const GUID* type) {
    int n = 0;
    for (;; ++n) {
        ComPtr<IPin> pin;
        if (!builder ||
            FAILED(builder->FindPin(filter, PINDIR_OUTPUT, category, type, false, n, pin)) || !pin)
            return n;
    }
}

bool brancherTee(IPin* out, TFilter& tee, const GUID& type, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    if (!out || !capBuilder || !tee.SetFilterGraph(&dm->fg))
        return false;
    ComPtr<IPin> in;
    // The true asks for an unconnected pin. Only S_OK counts as connected, so any other success
    // code is refused as well.
    if (FAILED(capBuilder->FindPin(tee.Filter(), PINDIR_INPUT, nullptr, nullptr, true, 0, in)) ||
        out->Connect(in.get(), nullptr) != S_OK)
        return false;
    // Pin was cleared on entry, so a failed search leaves it null and the return value says so.
    capBuilder->FindPin(tee.Filter(), PINDIR_OUTPUT, nullptr, &type, true, 0, Pin);
    return bool(Pin);
}

bool brancherFluxAudio(IBaseFilter* from, int Index, TFilter& tee, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    try {
        ComPtr<IPin> audPin;
        // Streams count from 1 and FindPin from 0, so stream 2 is pin 1. The false keeps connected
        // pins in the count, so a stream's number does not shift when another is in use.
        if (Index < 1 || !capBuilder ||
            FAILED(capBuilder->FindPin(from, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, false,
                                       Index - 1, audPin)) ||
            !audPin)
            return false;
        AudioFilter = &tee;
        return brancherTee(audPin.get(), tee, MEDIATYPE_Audio, Pin);
    } catch (const std::exception&) {
        Pin = nullptr;
        return false;
    }
}

namespace {
// One set for all TdmVideo objects: each gives it to its numero, whose suffix goes onto that
// object's filter names.
std::set<int> modulesVideo;
} // namespace

TdmVideo::TdmVideo() : numero(modulesVideo) {
    for (TFilter* f : std::initializer_list<TFilter*>{
             &vid_source, &vid_sg, &vid_nativevideoinfinite, &vid_nativeaudioinfinite})
        f->Name += numero.Suffixe();
    fg.Mode = gmCapture;
    fg.LinearVolume = true;
    // SetVideoGraph relies on this type: a grabber open to other formats could connect without
    // conversion, and its feeding pin would not have to carry RGB24.
    vid_sg.MediaType.majortype = MEDIATYPE_Video;
    vid_sg.MediaType.subtype = MEDIASUBTYPE_RGB24;
    vid_sg.MediaType.bFixedSizeSamples = true;
    vid_sg.MediaType.bTemporalCompression = false;
    vid_sg.MediaType.lSampleSize = 1;
    vid_sg.MediaType.formattype = FORMAT_VideoInfo;
    vid_sg.BindClsid(CLSID_SampleGrabber);
    vid_nativevideoinfinite.BindClsid(CLSID_InfTee);
    vid_nativeaudioinfinite.BindClsid(CLSID_InfTee);
}

TVideoCaptureDevice::TVideoCaptureDevice(ComPtr<IMoniker> moniker, int number,
                                         const std::string& friendlyName)
    : TCaptureDevice(friendlyName, number, friendlyName) {
    MuxFormat = fcAucun;
    NativeFormat = fcAviNatif;
    try {
        DataModule = std::make_unique<TdmVideo>();
        TdmVideo& d = *DataModule;
        SourceFilter = &d.vid_source;
        d.vid_source.BindMoniker(moniker);
        d.fg.SetActive(true);
        if (d.vid_source.SetFilterGraph(&d.fg)) {
            ICaptureGraphBuilder2* b = d.fg.CaptureGraph();
            // Video counts only in the capture category, which leaves out a preview pin, while
            // sound counts in any category.
            NbFluxVideo =
                compterSorties(b, d.vid_source.Filter(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
            NbFluxAudio = compterSorties(b, d.vid_source.Filter(), nullptr, &MEDIATYPE_Audio);
            Valid = true;
            DeviceKind = dkVideo;
        }
        // The source must leave fg after the count, or SetSourceGraph would find it already in a
        // graph and not place it in the main one.
        d.vid_source.SetFilterGraph(nullptr);
        d.fg.ClearGraph();
        d.fg.SetActive(false);
    } catch (const std::exception&) {
        // A device whose data module or probe failed stays in the list, offering nothing.
        Valid = false;
    }
}

TVideoCaptureDevice::~TVideoCaptureDevice() = default;

bool TVideoCaptureDevice::SetVideoGraph(int Index, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    if (Index < 1 || Index > NbFluxVideo || !capBuilder || !DataModule)
        return false;
    TdmVideo& d = *DataModule;
    try {
        ComPtr<IPin> capPin;
        // The search uses the same criteria as the constructor's count, so 1 to NbFluxVideo name
        // the pins counted there.
        if (FAILED(capBuilder->FindPin(d.vid_source.Filter(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                                       &MEDIATYPE_Video, false, Index - 1, capPin)) ||
            !capPin || !d.vid_nativevideoinfinite.SetFilterGraph(&dm->fg))
            throw std::runtime_error("capture pin");
        IBaseFilter* tee = d.vid_nativevideoinfinite.Filter();
        std::vector<ComPtr<IPin>> teePins;
        if (FAILED(tee->EnumPins(&teePins)) || teePins.empty() ||
            capPin->Connect(teePins[0].get(), nullptr) != S_OK)
            throw std::runtime_error("tee");
        VideoFilter = &d.vid_nativevideoinfinite;
        // The grabber wants RGB24: the graph builder inserts what the device's format
        // needs, and the pin that fed the grabber is the stream's picture.
        teePins.clear();
        tee->EnumPins(&teePins);
        std::vector<ComPtr<IPin>> sgPins;
        IGraphBuilder* g = dm->fg.Graph();
        // The graph's Connect may insert filters between the two pins, whereas the pin's own
        // Connect above joins them directly.
        if (!d.vid_sg.SetFilterGraph(&dm->fg) || teePins.size() < 2 ||
            FAILED(d.vid_sg.Filter()->EnumPins(&sgPins)) || sgPins.empty() ||
            FAILED(g->Connect(teePins[1].get(), sgPins[0].get())) ||
            sgPins[0]->ConnectedTo(Pin) != S_OK || !Pin)
            throw std::runtime_error("no way to RGB24");
        // ConnectedTo had to be asked before this. Both ends are freed so that the caller can
        // connect Pin elsewhere. If nothing was inserted, Pin is the tee's own output.
        g->Disconnect(Pin.get());
        g->Disconnect(sgPins[0].get());
        d.vid_sg.SetFilterGraph(nullptr);
        return true;
    } catch (const std::exception&) {
        // Nothing of the branch stays: the tee goes, and with it what was inserted after it.
        Pin = nullptr;
        d.vid_sg.SetFilterGraph(nullptr);
        // The outputs are followed while the tee is still in the graph, since the inserted filters
        // are reached through its connections.
        if (IBaseFilter* tee = d.vid_nativevideoinfinite.Filter())
            for (const ComPtr<IPin>& p : PinsOf(tee, PINDIR_OUTPUT))
                dm->supprimerAval(p.get(), renduVideo.get());
        d.vid_nativevideoinfinite.SetFilterGraph(nullptr);
        VideoFilter = nullptr;
        return false;
    }
}

bool TVideoCaptureDevice::SetAudioGraph(int Index, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    // brancherFluxAudio refuses an Index below 1, so only the upper bound is tested here.
    if (Index > NbFluxAudio || !DataModule)
        return false;
    return brancherFluxAudio(DataModule->vid_source.Filter(), Index,
                             DataModule->vid_nativeaudioinfinite, Pin);
}

bool TVideoCaptureDevice::KillVideoGraph() {
    // DataModule is null when its construction threw. There is then nothing to remove, and the
    // call still reports success.
    if (DataModule)
        DataModule->vid_nativevideoinfinite.SetFilterGraph(nullptr);
    VideoFilter = nullptr;
    return true;
}

bool TVideoCaptureDevice::KillAudioGraph() {
    if (DataModule)
        DataModule->vid_nativeaudioinfinite.SetFilterGraph(nullptr);
    AudioFilter = nullptr;
    return true;
}

TFilter* TVideoCaptureDevice::SetSourceGraph() {
    if (!DataModule)
        return nullptr;
    if (!DataModule->vid_source.FilterGraph())
        DataModule->vid_source.SetFilterGraph(&dm->fg);
    return &DataModule->vid_source;
}

bool TVideoCaptureDevice::KillSourceGraph() {
    if (DataModule)
        DataModule->vid_source.SetFilterGraph(nullptr);
    return true;
}
