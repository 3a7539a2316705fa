// The DV device's part of the main graph and its own native DV type 1 recording.
#include "capture/DV_unit.h"

#include "capture/Video_Unit.h"
#include "filters/sv_scenedetect.h"
#include "graph/AVgraph.h"
#include "platform/ds/filters/DVVideoDecoder.h"

#include <exception>

using namespace ds;

namespace {
// The TdmDV constructor hands this one set to each module's numero, whose suffix then goes into
// the module's filter names.
std::set<int> modulesDV;
} // namespace

TdmDV::TdmDV() : numero(modulesDV) {
    // The scene detector is no TFilter, so its graph name is built apart below with the same
    // suffix. dv_source gets a name here but no class: TDVCaptureDevice binds it to the device's
    // moniker.
    for (TFilter* f : {&dv_source, &dv_splitter, &dv_dec, &dv_nativevideoinfinite, &dv_muxinfinite,
                       &dv_nativeaudioinfinite})
        f->Name += numero.Suffixe();
    SceneDetectName = "dv_Scenedetect" + numero.Suffixe();
    fg.Mode = gmCapture;
    fg.GraphEdit = false;
    fg.LinearVolume = true;
    dv_splitter.BindClsid(CLSID_DVSplitter);
    dv_dec.BindClsid(CLSID_DVVideoCodec);
    dv_nativevideoinfinite.BindClsid(CLSID_InfTee);
    dv_muxinfinite.BindClsid(CLSID_InfTee);
    dv_nativeaudioinfinite.BindClsid(CLSID_InfTee);
}

TdmDV::~TdmDV() {
    // SceneDetect is a bare pointer to the object SceneDetectFilter refers to, so both are cleared
    // together.
    SceneDetectFilter = nullptr;
    SceneDetect = nullptr;
}

// Valid and DeviceKind are set only once both stream counts are in; a refused filter or connection
// returns before that and leaves them as the base constructor set them.
TDVCaptureDevice::TDVCaptureDevice(ComPtr<IMoniker> moniker, int number,
                                   const std::string& friendlyName)
    : TCaptureDevice(friendlyName, number, "DV Source") {
    MuxFormat = fcDV1Natif;
    NativeFormat = fcDV2Natif;
    try {
        DataModule = std::make_unique<TdmDV>();
        TdmDV& d = *DataModule;
        // Points into DataModule, so it is good only as long as that module lives.
        SourceFilter = &d.dv_source;
        d.dv_source.BindMoniker(moniker);
        d.SceneDetect = new Tsv_SceneDetect();
        d.SceneDetectFilter = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(d.SceneDetect));

        // The splitter shows its outputs once the interleaved stream feeds it: counting
        // them needs a private graph, emptied again whatever happens.
        d.fg.SetActive(true);
        // Declared before the filters enter fg, so its destructor also undoes a half-built graph
        // on an early return or an exception.
        struct Vider {
            TdmDV& d;
            ~Vider() {
                // SetSourceGraph builds the chain only while dv_source has no graph: left in fg,
                // the source would never be set up in the main graph.
                d.dv_source.SetFilterGraph(nullptr);
                d.dv_splitter.SetFilterGraph(nullptr);
                d.fg.ClearGraph();
                d.fg.SetActive(false);
            }
        } vider{d};
        if (!d.dv_source.SetFilterGraph(&d.fg) || !d.dv_splitter.SetFilterGraph(&d.fg))
            return;
        ICaptureGraphBuilder2* b = d.fg.CaptureGraph();
        if (!b || FAILED(b->RenderStream(nullptr, &MEDIATYPE_Interleaved, d.dv_source.Filter(),
                                         nullptr, d.dv_splitter.Filter())))
            return;
        NbFluxVideo = compterSorties(b, d.dv_splitter.Filter(), nullptr, &MEDIATYPE_Video);
        NbFluxAudio = compterSorties(b, d.dv_splitter.Filter(), nullptr, &MEDIATYPE_Audio);
        Valid = true;
        DeviceKind = dkDV;
    } catch (const std::exception&) {
        Valid = false;
    }
}

TDVCaptureDevice::~TDVCaptureDevice() = default;

// Index counts from 1 and FindPin from 0, so stream 1 asks for pin 0. The splitter's outputs exist
// only after SetSourceGraph has fed it. A false return removes nothing here; KillVideoGraph takes
// out the decoder and the tee.
bool TDVCaptureDevice::SetVideoGraph(int Index, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    try {
        if (Index < 1 || !capBuilder || !DataModule)
            return false;
        TdmDV& d = *DataModule;
        ComPtr<IPin> splitOut;
        // The false accepts pins already connected, so a stream keeps its number whatever is in
        // use.
        if (FAILED(capBuilder->FindPin(d.dv_splitter.Filter(), PINDIR_OUTPUT, nullptr,
                                       &MEDIATYPE_Video, false, Index - 1, splitOut)) ||
            !splitOut)
            return false;
        if (!d.dv_dec.SetFilterGraph(&dm->fg))
            return false;
        // Chosen before the decoder is connected, because it changes the picture size its output
        // offers. A decoder without this interface keeps its own size.
        if (ComPtr<IIPDVDec> dec = d.dv_dec.query<IIPDVDec>())
            dec->put_IPDisplay(DVHalfResolution ? DVRESOLUTION_HALF : DVRESOLUTION_FULL);
        ComPtr<IPin> teeOut;
        if (!brancherTee(splitOut.get(), d.dv_nativevideoinfinite, MEDIATYPE_Video, teeOut))
            return false;
        // The tee carries the DV video before decoding, whereas Pin ends up as the decoder's
        // output.
        VideoFilter = &d.dv_nativevideoinfinite;
        ComPtr<IPin> decIn;
        // A direct pin connection puts no other filter between tee and decoder, and anything but
        // S_OK counts as refused.
        if (FAILED(capBuilder->FindPin(d.dv_dec.Filter(), PINDIR_INPUT, nullptr, nullptr, true, 0,
                                       decIn)) ||
            teeOut->Connect(decIn.get(), nullptr) != S_OK)
            return false;
        // The result code is not needed: Pin was emptied on entry, so it tells whether an output
        // was found.
        capBuilder->FindPin(d.dv_dec.Filter(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, true, 0,
                            Pin);
        return bool(Pin);
    } catch (const std::exception&) {
        Pin = nullptr;
        return false;
    }
}

bool TDVCaptureDevice::SetAudioGraph(int Index, ComPtr<IPin>& Pin) {
    Pin = nullptr;
    if (!DataModule)
        return false;
    return brancherFluxAudio(DataModule->dv_splitter.Filter(), Index,
                             DataModule->dv_nativeaudioinfinite, Pin);
}

bool TDVCaptureDevice::KillVideoGraph() {
    bool ok = true;
    try {
        if (DataModule) {
            // The splitter stays in place, since the sound branch may still hang from it;
            // KillSourceGraph removes it.
            DataModule->dv_dec.SetFilterGraph(nullptr);
            DataModule->dv_nativevideoinfinite.SetFilterGraph(nullptr);
        }
    } catch (const std::exception&) {
        ok = false;
    }
    VideoFilter = nullptr;
    return ok;
}

bool TDVCaptureDevice::KillAudioGraph() {
    bool ok = true;
    try {
        if (DataModule)
            DataModule->dv_nativeaudioinfinite.SetFilterGraph(nullptr);
    } catch (const std::exception&) {
        ok = false;
    }
    AudioFilter = nullptr;
    return ok;
}

TFilter* TDVCaptureDevice::SetSourceGraph() {
    if (!DataModule)
        return nullptr;
    TdmDV& d = *DataModule;
    // Video and sound share this part, so a second call finds the source already in a graph and
    // only returns it.
    if (!d.dv_source.FilterGraph()) {
        d.dv_source.SetFilterGraph(&dm->fg);
        if (IGraphBuilder* g = dm->fg.Graph())
            g->AddFilter(d.SceneDetectFilter.get(), d.SceneDetectName);
        d.dv_muxinfinite.SetFilterGraph(&dm->fg);
        d.dv_splitter.SetFilterGraph(&dm->fg);
        if (capBuilder) {
            // The stream runs from source through scene detector to tee, then from tee to
            // splitter. All four filters must be in the graph first. The results are not checked,
            // so a returned source does not prove the chain is connected.
            capBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                     d.dv_source.Filter(), d.SceneDetectFilter.get(),
                                     d.dv_muxinfinite.Filter());
            capBuilder->RenderStream(nullptr, nullptr, d.dv_muxinfinite.Filter(), nullptr,
                                     d.dv_splitter.Filter());
        }
    }
    // Set on each call, even when the chain was already there.
    if (d.SceneDetect)
        d.SceneDetect->StampMediaTimes = true;
    return &d.dv_source;
}

// Takes out exactly what SetSourceGraph put in, whatever state the chain is in.
bool TDVCaptureDevice::KillSourceGraph() {
    try {
        if (!DataModule)
            return false;
        TdmDV& d = *DataModule;
        // Goes from the splitter back up to the source. SceneDetectFilter keeps its reference, so
        // the same detector serves the next SetSourceGraph, which rebuilds because dv_source has
        // left its graph.
        d.dv_splitter.SetFilterGraph(nullptr);
        d.dv_muxinfinite.SetFilterGraph(nullptr);
        if (IGraphBuilder* g = dm->fg.Graph())
            g->RemoveFilter(d.SceneDetectFilter.get());
        d.dv_source.SetFilterGraph(nullptr);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDVCaptureDevice::BuildMuxGraph(const std::string& FileName) {
    try {
        if (!DataModule || !dm) {
            // Emptied so that a later KillMuxGraph finds no multiplexer or writer to remove.
            muxFiltre = nullptr;
            fichierSink = nullptr;
            return false;
        }
        // The interleaved tee's second output into the multiplexer's first input; a
        // refused connection takes the multiplexer and its writer out again.
        TBrancheEnCours branche(*dm);
        if (!branche.sortie(MEDIASUBTYPE_Avi, FileName))
            return false;
        // An infinite tee offers a new output once the last one is connected, so its pins are
        // listed only now, after SetSourceGraph has joined the first to the splitter.
        const auto teePins = TBrancheEnCours::broches(DataModule->dv_muxinfinite.Filter());
        const auto muxPins = TBrancheEnCours::broches(muxFiltre.get());
        if (!branche.relier(TBrancheEnCours::broche(teePins, 2),
                            TBrancheEnCours::broche(muxPins, 1)))
            return false;
        // Reached only with the connection made; every earlier exit leaves the branch unconfirmed
        // and so undone.
        branche.valider();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDVCaptureDevice::KillMuxGraph() {
    try {
        IGraphBuilder* g = dm->fg.Graph();
        if (!g)
            return false;
        // The writer is held by another interface, so its filter is queried first. With neither
        // filter present this still returns true; only a missing graph or an exception gives
        // false.
        if (ComPtr<IBaseFilter> sink = query<IBaseFilter>(fichierSink))
            g->RemoveFilter(sink.get());
        if (muxFiltre)
            g->RemoveFilter(muxFiltre.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
