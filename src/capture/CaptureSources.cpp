// Devices, device lists and sources: the refresh that recognises known devices by their
// moniker and numbers those that share a friendly name, the probe that classifies a new
// device, and the connection of one stream through the preview chain to the renderers.
#include "capture/CaptureSources.h"

#include "capture/Audio_unit.h"
#include "capture/CrossBar.h"
#include "capture/DV_unit.h"
#include "capture/Video_Unit.h"
#include "filters/sv_superposer.h"
#include "filters/sv_timestamper.h"
#include "graph/AVgraph.h"
#include "settings/Preferences.h"

#include <cstdio>
#include <exception>

using namespace ds;

// These pointers start out null. UpdateDevices tests PluginList before asking for a plug-in, and
// lierTransport accepts a null CamForm1 or CamForm2, which leaves a stream with a transport but no
// window.
TPluginHost* PluginList = nullptr;
TCaptureDeviceList* VideoDevices = nullptr;
TCaptureDeviceList* AudioDevices = nullptr;
TCamFormLink* CamForm1 = nullptr;
TCamFormLink* CamForm2 = nullptr;
TvideoSourcesList* listeSourcesVideo = nullptr;
TAudioSourcesList* listeSourcesAudio = nullptr;

// ---------------------------------------------------------------- devices

TNumeroModule::TNumeroModule(std::set<int>& enUsage) : enUsage_(enUsage) {
    // Takes the first number, from the initial one upwards, that no living module holds. The
    // destructor gives the number back, so a gap is filled again before higher numbers are used.
    // The set is shared by the modules and must outlive them.
    while (enUsage_.count(numero_))
        ++numero_;
    enUsage_.insert(numero_);
}

TNumeroModule::~TNumeroModule() {
    enUsage_.erase(numero_);
}

// Number 0 adds nothing, so the first module keeps its plain name; number 3 gives " 0003". The
// buffer is wide enough for the longest int.
std::string TNumeroModule::Suffixe() const {
    if (numero_ == 0)
        return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, " %04d", numero_);
    return buf;
}

// Numbers 0 and 1 show the base name alone, number 2 shows "Base #2". FriendlyName stays without
// the number, because NextDeviceNumber compares it to find devices of the same name.
TCaptureDevice::TCaptureDevice(const std::string& friendlyName, int number,
                               const std::string& displayBase)
    : DisplayName(number < 2 ? displayBase : displayBase + " #" + std::to_string(number)),
      FriendlyName(friendlyName), Number(number) {}

TCaptureDevice::~TCaptureDevice() = default;

// True when the source part sits in the main graph itself, not merely in some graph. Without dm or
// a source filter the answer is false.
bool TCaptureDevice::SourceInMainGraph() const {
    return dm && SourceFilter && SourceFilter->FilterGraph() == &dm->fg;
}

IMoniker* TCaptureDevice::Moniker() const {
    return SourceFilter ? SourceFilter->Moniker() : nullptr;
}

// Two ways to test. A device whose source is in the main graph is asked for an output pin on the
// filter already there, which avoids opening a second instance. Otherwise a filter is made from
// the moniker and released on return. An exception counts as absent.
bool TCaptureDevice::IsDevicePresent() {
    try {
        if (SourceInMainGraph()) {
            ComPtr<IPin> pin;
            return capBuilder &&
                   SUCCEEDED(capBuilder->FindPin(SourceFilter->Filter(), PINDIR_OUTPUT, nullptr,
                                                 nullptr, false, 0, pin)) &&
                   pin;
        }
        IMoniker* moniker = Moniker();
        ComPtr<IBaseFilter> filtre;
        return moniker && SUCCEEDED(moniker->BindToObject(filtre)) && filtre;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- device list

TCaptureDeviceList::~TCaptureDeviceList() {
    // Drops the list's references. A device that a source still shares lives on until that source
    // lets go of it.
    items_.clear();
}

// The pointer is borrowed: it holds as long as the list or a source keeps the device. Device()
// below returns a shared reference for callers that must outlast a refresh. Both give null for an
// index out of range.
TCaptureDevice* TCaptureDeviceList::GetDevice(int I) const {
    return I < 0 || I >= Count() ? nullptr : items_[size_t(I)].get();
}

std::shared_ptr<TCaptureDevice> TCaptureDeviceList::Device(int I) const {
    return I < 0 || I >= Count() ? nullptr : items_[size_t(I)];
}

// Smallest number from 1 that no listed device of the same friendly name has: with 1 and 3 taken,
// the result is 2. The loop ends because the list is finite.
int TCaptureDeviceList::NextDeviceNumber(const std::string& name) const {
    for (int n = 1;; ++n) {
        bool pris = false;
        for (const auto& d : items_)
            if (d->FriendlyName == name && d->Number == n) {
                pris = true;
                break;
            }
        if (!pris)
            return n;
    }
}

int TCaptureDeviceList::IndexOfMoniker(IMoniker* moniker) const {
    if (!moniker)
        return -1;
    // A device that cannot be compared (no component, no moniker, a failing comparison)
    // is passed over: giving up on the whole list would make every known device look new.
    for (int i = 0; i < Count(); ++i) {
        try {
            IMoniker* m = items_[size_t(i)]->Moniker();
            if (m && moniker->IsEqual(m) == S_OK)
                return i;
        } catch (const std::exception&) {
        }
    }
    return -1;
}

// Puts the device in the main graph for a moment, through the one probe filter dm->test, and looks
// at its output pins. The order of the tests decides: interleaved output makes it DV before plain
// video is looked for, and a video device that also has sound is dkVideo because audio comes last.
// A device that matches none, or that throws, is dkNone.
TCaptureDeviceKind TCaptureDeviceList::ClassifyDevice(IMoniker* moniker) {
    TCaptureDeviceKind kind = dkNone;
    if (!dm || !moniker)
        return kind;
    try {
        dm->test.BindMoniker(moniker);
        if (dm->test.SetFilterGraph(&dm->fg) && capBuilder) {
            IBaseFilter* f = dm->test.Filter();
            ComPtr<IPin> pin;
            if (SUCCEEDED(capBuilder->FindPin(f, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Interleaved,
                                              false, 0, pin)) &&
                pin)
                kind = dkDV;
            else if (SUCCEEDED(capBuilder->FindPin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                                                   &MEDIATYPE_Video, false, 0, pin)) &&
                     pin)
                kind = dkVideo;
            else if (SUCCEEDED(capBuilder->FindPin(f, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio,
                                                   false, 0, pin)) &&
                     pin)
                kind = dkAudio;
        }
    } catch (const std::exception&) {
        kind = dkNone;
    }
    // Outside the try block, so that the probe leaves the graph after a match, a miss or an
    // exception caught above.
    dm->test.SetFilterGraph(nullptr);
    // The probe keeps no instance of the device open.
    dm->test.Unbind();
    return kind;
}

// Mark and sweep: the marks are cleared, each device found again or newly made is marked, and what
// stays unmarked is removed at the end. Known devices keep their object, so the sources that refer
// to them stay valid across a refresh.
bool TCaptureDeviceList::UpdateDevices(const GUID& category) {
    try {
        for (auto& d : items_)
            d->Present = 0;

        std::vector<ComPtr<IMoniker>> monikers;
        ComPtr<ICreateDevEnum> devEnum = CreateSystemDeviceEnum();
        if (!devEnum)
            return false;
        // A failed enumeration leaves before the removal pass, so it costs the list no device. An
        // enumeration that succeeds with no moniker does reach that pass and empties the list.
        if (FAILED(devEnum->CreateClassEnumerator(category, &monikers, 0)))
            return false;
        devEnum = nullptr;

        for (const ComPtr<IMoniker>& moniker : monikers) {
            const int k = IndexOfMoniker(moniker.get());
            if (k >= 0) {
                // Being enumerated is not enough for a known device: if it no longer answers, its
                // mark stays 0 and the removal pass takes it out.
                if (items_[size_t(k)]->IsDevicePresent())
                    items_[size_t(k)]->Present = 1;
                continue;
            }
            const std::string name = FriendlyNameOf(moniker.get());
            // Counted against the list as it stands now. Two new devices named "Cam" in one pass
            // get 1 and 2, since the first is already listed when the second is numbered. A device
            // about to be removed still holds its number here.
            const int n = NextDeviceNumber(name);
            const int p = PluginList ? PluginList->IndexOfDriverName(name) : -1;
            // A plug-in that claims the driver name comes before the general classification. If it
            // yields no valid device it is disabled, and the device is passed over for the rest of
            // this pass instead of being probed.
            if (p >= 0) {
                std::shared_ptr<TCaptureDevice> d =
                    PluginList->CreateDevice(p, moniker.get(), name, n);
                if (d && d->Valid) {
                    d->Present = 1;
                    items_.push_back(std::move(d));
                } else {
                    PluginList->DisablePlugin(p);
                }
                continue;
            }
            std::shared_ptr<TCaptureDevice> d;
            switch (ClassifyDevice(moniker.get())) {
            case dkDV:
                d = std::make_shared<TDVCaptureDevice>(moniker, n, name);
                break;
            case dkVideo:
                d = std::make_shared<TVideoCaptureDevice>(moniker, n, name);
                break;
            case dkAudio:
                d = std::make_shared<TAudioCaptureDevice>(moniker, n, name);
                break;
            // An unclassified device is not listed, so the next refresh sees it as new and probes
            // it again.
            default:
                break;
            }
            if (d) {
                d->Present = 1;
                items_.push_back(std::move(d));
            }
        }

        // Backwards, so that erasing an entry does not shift those still to be visited.
        for (int i = Count() - 1; i >= 0; --i) {
            // This copy keeps the device alive while its sources are disconnected and its entry
            // erased.
            std::shared_ptr<TCaptureDevice> d = items_[size_t(i)];
            if (d->Present)
                continue;
            // Disconnected before the entry goes. When picture and sound both come from this
            // device, the video call leaves the source part in place for the sound; the audio call
            // then finds no video source on it and takes the source part out.
            if (sourceVideo && sourceVideo->Device == d)
                sourceVideo->DisconnectSource(true);
            if (sourceAudio && sourceAudio->Device == d)
                sourceAudio->DisconnectSource(true);
            items_.erase(items_.begin() + i);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- sources

namespace {

// Stream indexes count from 1. The first stream of "Cam" is "Cam - Video" when the device has
// sound too, else "Cam"; the second is "Cam #2".
std::string nomVideo(const TCaptureDevice& d, int index) {
    if (index >= 2)
        return d.DisplayName + " #" + std::to_string(index);
    return d.NbFluxAudio > 0 ? d.DisplayName + " - Video" : d.DisplayName;
}

std::string nomAudio(const TCaptureDevice& d, int index) {
    if (index >= 2)
        return d.DisplayName + "#" + std::to_string(index);
    return d.NbFluxVideo > 0 ? d.DisplayName + " - Audio" : d.DisplayName;
}

// Null for a device that is not DV. The detector is borrowed from the device's data module, not
// owned by the caller.
Tsv_SceneDetect* detecteurDe(TCaptureDevice* d) {
    auto* dv = dynamic_cast<TDVCaptureDevice*>(d);
    return dv ? dv->DataModule->SceneDetect : nullptr;
}

IBaseFilter* filtreDe(TFilter* f) {
    return f ? f->Filter() : nullptr;
}

// The index runs over inputs and outputs together, in the filter's own order: the preview chain
// relies on pin 0 being the input and pin 1 the first output. A null filter or an index past the
// end gives an empty pin, which connecter turns into a plain failure.
ComPtr<IPin> pinNumero(IBaseFilter* f, size_t n) {
    std::vector<ComPtr<IPin>> pins;
    if (!f || FAILED(f->EnumPins(&pins)) || n >= pins.size())
        return {};
    return pins[n];
}

// Null pins fail, so calls can be chained without testing each pin. Success means exactly S_OK;
// another success code counts as a failure.
bool connecter(IPin* out, IPin* in) {
    return out && in && out->Connect(in, nullptr) == S_OK;
}

// The preview chains' own filters out of the main graph, whichever of them are in it: what
// a failed connection and a disconnection both take out behind the device's tee.
void retirerChaineVideo() {
    dm->color1.SetFilterGraph(nullptr);
    dm->color3.SetFilterGraph(nullptr);
    dm->infdecvideo.SetFilterGraph(nullptr);
    // These two are added with AddFilter, not through a TFilter, so they are taken out through the
    // graph. The results are ignored because after a partial connection either may not be there.
    if (IGraphBuilder* g = dm->fg.Graph()) {
        g->RemoveFilter(timestamperVideoBF.get());
        g->RemoveFilter(superposeurBF.get());
    }
}

void retirerChaineAudio() {
    dm->infdecaudio.SetFilterGraph(nullptr);
    if (IGraphBuilder* g = dm->fg.Graph())
        g->RemoveFilter(timestamperAudioBF.get());
    dm->acm.SetFilterGraph(nullptr);
}

} // namespace

TavFlux::TavFlux(std::shared_ptr<TCaptureDevice> device, int index)
    : Device(std::move(device)), Index(index) {}

// Picks the transport window. A stream of the same device that is already connected shares its
// window; otherwise the window still bound to this stream is kept; otherwise CamForm1 is taken if
// free, else CamForm2. A device without the transport interface gets none.
void TavFlux::lierTransport(TavFlux* other) {
    IBaseFilter* source = filtreDe(Device->SourceFilter);
    ComPtr<IAMExtTransport> transport = query<IAMExtTransport>(source);
    HasTransport = bool(transport);
    if (!HasTransport)
        return;
    if (other && other->Connected && other->Device == Device) {
        CamForm = other->CamForm;
        return;
    }
    // A disconnection that kept the source part kept the window bound to this stream.
    if (CamForm && !CamForm->Libre())
        return;
    CamForm = CamForm1 && CamForm1->Libre() ? CamForm1 : CamForm2;
    if (CamForm)
        CamForm->Lier(Device->DisplayName, transport, query<IAMTimecodeReader>(source));
}

void TavFlux::lireTypeAppareil() {
    // Cleared first, so that a device without the interface, or one that refuses the query, does
    // not keep the answer of an earlier connection.
    IsVCR = false;
    IsCamera = false;
    if (ComPtr<IAMExtDevice> ext = query<IAMExtDevice>(filtreDe(Device->SourceFilter))) {
        int32_t value = 0;
        double d = 0;
        if (SUCCEEDED(ext->GetCapability(ED_DEVTYPE, &value, &d))) {
            IsCamera = value == ED_DEVTYPE_CAMERA;
            IsVCR = value == ED_DEVTYPE_VCR;
        }
    }
}

// Unbinds the window for whoever shares it. The two DisconnectSource methods therefore call this
// when the other current source is on another device, and otherwise just clear their own CamForm.
void TavFlux::libererTransport() {
    if (CamForm)
        CamForm->Delier();
    CamForm = nullptr;
    HasTransport = false;
}

// ---------------------------------------------------------------- video

TVideoSource::TVideoSource(std::shared_ptr<TCaptureDevice> device, int index)
    : TavFlux(std::move(device), index) {
    // An index outside 1 to NbFluxVideo leaves the object without a name or stream kind.
    if (!Device || index < 1 || index > Device->NbFluxVideo)
        return;
    SourceName = nomVideo(*Device, index);
    // A first answer from the device's kind; ConnectSource replaces it when the connected type
    // turns out to be MPEG-1 or MPEG-2.
    if (Device->DeviceKind == dkDV) {
        StreamKind = vskDV;
        SceneDetect = detecteurDe(Device.get());
    }
}

// Steps of the preview chain behind Pin, each connection tested: colour converter (left
// out when the stream does not go through it), overlay, main video tee (its next output
// stays free), time stamper, second colour converter, renderer.
bool TVideoSource::connecterChaine(IPin* Pin) {
    IGraphBuilder* g = dm->fg.Graph();
    IBaseFilter* overlay = superposeurBF.get();
    IBaseFilter* c1 = dm->color1.Filter();
    // The converter's output is looked up once its input is connected. Either connection may fail,
    // and both lead to the direct route below.
    const bool viaColor1 =
        connecter(Pin, pinNumero(c1, 0)) && connecter(pinNumero(c1, 1), pinNumero(overlay, 0));
    if (!viaColor1) {
        // Must come before the direct attempt: if Pin did reach the converter but the converter
        // could not reach the overlay, taking the converter out of the graph frees Pin again.
        dm->color1.SetFilterGraph(nullptr);
        if (!connecter(Pin, pinNumero(overlay, 0)))
            return false;
    }
    IBaseFilter* tee = dm->infdecvideo.Filter();
    IBaseFilter* c3 = dm->color3.Filter();
    // From source to renderer, since each filter's output type depends on what its input accepted.
    // The first failure ends the sequence, and ConnectSource has defaireConnexion remove the links
    // already made.
    return g && connecter(pinNumero(overlay, 1), pinNumero(tee, 0)) &&
           connecter(pinNumero(tee, 1), pinNumero(timestamperVideoBF.get(), 0)) &&
           connecter(pinNumero(timestamperVideoBF.get(), 1), pinNumero(c3, 0)) &&
           connecter(pinNumero(c3, 1), pinNumero(renduVideo.get(), 0));
}

// A connection that failed takes out again what it added, so that no half-built chain
// stays in the graph.
void TVideoSource::defaireConnexion(IPin* Pin) {
    // Removal starts at the first output of the device's tee when there is one, else at the pin
    // the device delivered. The start is read before the interfaces are released and the device's
    // own part is dismantled.
    TFilter* vf = VideoFilter;
    ComPtr<IPin> debut = vf ? pinNumero(vf->Filter(), 1) : ComPtr<IPin>(Pin);
    dm->supprimerAval(debut.get(), renduVideo.get());
    retirerChaineVideo();
    libererInterfacesVideo();
    Device->KillVideoGraph();
    // The source part stays if a connected audio stream of the same device is using it.
    if (!(sourceAudio && sourceAudio->Connected && sourceAudio->Device == Device))
        Device->KillSourceGraph();
    if (superposeur)
        superposeur->SceneDetect = nullptr;
}

// Builds from the device outwards: old source out, source part in, the device's video part, then
// the preview chain. The stream becomes the current source once these steps have succeeded.
bool TVideoSource::ConnectSource() {
    try {
        if (!dm || !Device)
            return false;
        // Tells the caller which side failed. It stays true until the device has delivered its
        // pin, and turns false when the preview chain is what failed.
        FaultIsDevice = true;
        if (superposeur)
            superposeur->SourceFlipped = false;
        // Filters can be connected and disconnected reliably only while the graph is stopped.
        dm->fg.Stop();
        // After ReconnectSource this pointer is already null, so the full disconnection is skipped
        // and the source part it kept stays in the graph.
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);

        // Comes before SetVideoGraph, which draws the stream from this source part. Success is
        // then judged by the pin delivered, not by the return value.
        Device->SourceFilter = Device->SetSourceGraph();
        ComPtr<IPin> Pin;
        Device->SetVideoGraph(Index, Pin);
        if (!Pin) {
            defaireConnexion(nullptr);
            return false;
        }

        FindDeviceInterfaces();
        IBaseFilter* source = filtreDe(Device->SourceFilter);
        if (capBuilder) {
            ComPtr<IPin> cap;
            if (SUCCEEDED(capBuilder->FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr,
                                              false, 0, cap)))
                framesPerdues = query<IAMDroppedFrames>(cap);
        }

        IGraphBuilder* g = dm->fg.Graph();
        dm->color1.SetFilterGraph(&dm->fg);
        dm->infdecvideo.SetFilterGraph(&dm->fg);
        dm->color3.SetFilterGraph(&dm->fg);
        const bool ajoutes = g && SUCCEEDED(g->AddFilter(superposeurBF.get(), "Superposer")) &&
                             SUCCEEDED(g->AddFilter(timestamperVideoBF.get(), "Timestamper Video"));
        if (!ajoutes || !renduVideo || !connecterChaine(Pin.get())) {
            // The device delivered its stream: the preview chain behind its tee failed.
            FaultIsDevice = false;
            defaireConnexion(Pin.get());
            return false;
        }
        timestamperVideo->SetClearMode();
        // Borrowed from the device, so defaireConnexion and DisconnectSource both clear it before
        // the device can go away.
        superposeur->SceneDetect = SceneDetect;

        // The kind of payload the device's own video tee carries.
        ComPtr<IPin> sortie;
        AM_MEDIA_TYPE mt;
        if (!VideoFilter || !capBuilder ||
            FAILED(capBuilder->FindPin(VideoFilter->Filter(), PINDIR_OUTPUT, nullptr, nullptr,
                                       false, 0, sortie)) ||
            !sortie) {
            defaireConnexion(Pin.get());
            return false;
        }
        // Neither MPEG type leaves StreamKind as the constructor set it, for instance vskDV.
        if (sortie->ConnectionMediaType(&mt) == S_OK) {
            if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO)
                StreamKind = vskMpeg2;
            else if (mt.subtype == MEDIASUBTYPE_MPEG1Payload)
                StreamKind = vskMpeg1;
        }

        AM_MEDIA_TYPE format;
        if (Pin->ConnectionMediaType(&format) == S_OK)
            if (const VIDEOINFOHEADER* vih = format.VideoInfo()) {
                VideoHeight = vih->bmiHeader.biHeight;
                VideoWidth = vih->bmiHeader.biWidth;
                FrameDuration = uint32_t(uint64_t(vih->AvgTimePerFrame) & 0xFFFFFFFFu);
            }
        // In units of 100 ns. A missing or absurdly short duration, below 0.1 ms, becomes 400000,
        // that is 40 ms or 25 pictures a second. A valid 333667 gives about 29.97.
        if (FrameDuration < 1000)
            FrameDuration = 400000;
        VideoFrameRate = 10000000.0 / FrameDuration;

        lierTransport(sourceAudio.get());
        // shared_from_this requires that a shared_ptr already owns this object; a source must not
        // live on the stack.
        sourceVideo = std::static_pointer_cast<TVideoSource>(shared_from_this());
        VideoDV = StreamKind == vskDV;
        Connected = true;
        lireTypeAppareil();

        // The input chosen by the user, routed through every crossbar on its way. A route
        // the card refuses leaves it on its previous input, which the settings menu shows.
        if (crossbarVideo && pVideoInputSelect)
            crossbarVideo->RouteInput(pVideoInputSelect->Value.load());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TVideoSource::ReconnectSource(bool HalfResolution) {
    // DisconnectSource clears sourceVideo, which may hold the last reference; this one keeps the
    // object alive for the connection that follows.
    std::shared_ptr<TavFlux> garde = shared_from_this();
    DisconnectSource(false);
    DVHalfResolution = HalfResolution;
    bool ok = ConnectSource();
    // Falls back to full resolution so that the picture is not lost. The result still reports the
    // half-resolution attempt: false can therefore come back with the source connected. Either way
    // the graph is left stopped.
    if (!ok && HalfResolution) {
        DVHalfResolution = false;
        ConnectSource();
    }
    dm->fg.Stop();
    return ok;
}

// With KillSource false, the source part, the device interfaces and the transport window are kept
// for a quick reconnection. Returns false when nothing was connected.
bool TVideoSource::DisconnectSource(bool KillSource) {
    if (!Connected)
        return false;
    try {
        std::shared_ptr<TavFlux> garde = shared_from_this();
        // Cleared before the steps that can throw, so that a second call returns at once.
        Connected = false;
        dm->fg.Stop();
        if (ComPtr<IVideoWindow> fenetre = query<IVideoWindow>(renduVideo))
            fenetre->put_Visible(false);
        bool ok = dm->supprimerChaineEntre(filtreDe(VideoFilter), renduVideo.get());
        retirerChaineVideo();
        Device->KillVideoGraph();
        if (KillSource)
            libererInterfacesVideo();
        // The source part goes when the current sound does not come from the same device; the
        // window is unbound with it.
        if (KillSource && !(sourceAudio && sourceAudio->Device == Device)) {
            Device->KillSourceGraph();
            libererTransport();
        } else if (KillSource) {
            // The sound keeps the device and its window: this stream lets go of it.
            CamForm = nullptr;
        }
        if (superposeur)
            superposeur->SceneDetect = nullptr;
        sourceVideo = nullptr;
        VideoDV = false;
        return ok;
    } catch (const std::exception&) {
        // After an exception the stream is no longer current either, so the rest of the program
        // does not work on a half-removed chain.
        sourceVideo = nullptr;
        VideoDV = false;
        return false;
    }
}

// ---------------------------------------------------------------- audio

TAudioSource::TAudioSource(std::shared_ptr<TCaptureDevice> device, int index)
    : TavFlux(std::move(device), index) {
    if (!Device || index < 1 || index > Device->NbFluxAudio)
        return;
    SourceName = nomAudio(*Device, index);
    switch (Device->DeviceKind) {
    case dkPlugIn:
        StreamKind = askPlugIn;
        break;
    case dkVideo:
        StreamKind = askVideoDevice;
        break;
    case dkDV:
        StreamKind = askDV;
        SceneDetect = detecteurDe(Device.get());
        break;
    // Every kind not named above, dkAudio included, is treated as a plain audio device.
    default:
        StreamKind = askAudioDevice;
    }
}

void TAudioSource::defaireConnexion(IPin* Pin) {
    TFilter* af = AudioFilter;
    ComPtr<IPin> debut = af ? pinNumero(af->Filter(), 1) : ComPtr<IPin>(Pin);
    dm->supprimerAval(debut.get(), renduAudio.get());
    retirerChaineAudio();
    libererInterfacesAudio();
    Device->KillAudioGraph();
    // Mirrors the video side: a connected picture from the same device keeps the source part.
    if (!(sourceVideo && sourceVideo->Connected && sourceVideo->Device == Device))
        Device->KillSourceGraph();
}

bool TAudioSource::ConnectSource() {
    try {
        if (!dm || !Device)
            return false;
        FaultIsDevice = true;
        dm->fg.Stop();
        if (sourceAudio && sourceAudio->Connected)
            sourceAudio->DisconnectSource(true);
        // A source that did not connect is never the current one.
        sourceAudio = nullptr;

        Device->SourceFilter = Device->SetSourceGraph();
        ComPtr<IPin> Pin;
        Device->SetAudioGraph(Index, Pin);
        if (!Pin) {
            defaireConnexion(nullptr);
            return false;
        }
        FindDeviceInterfaces();

        IGraphBuilder* g = dm->fg.Graph();
        dm->acm.SetFilterGraph(&dm->fg);
        dm->infdecaudio.SetFilterGraph(&dm->fg);
        // Two stages: the device's pin through acm into the tee, then the tee through the time
        // stamper to the renderer. The second needs the tee's input connected by the first, and
        // the && chain stops at the first failure.
        const bool relie =
            g && capBuilder && renduAudio &&
            SUCCEEDED(g->AddFilter(timestamperAudioBF.get(), "Timestamper Audio")) &&
            SUCCEEDED(capBuilder->RenderStream(nullptr, &MEDIATYPE_Audio, Pin.get(),
                                               dm->acm.Filter(), dm->infdecaudio.Filter())) &&
            SUCCEEDED(capBuilder->RenderStream(nullptr, nullptr, dm->infdecaudio.Filter(),
                                               timestamperAudioBF.get(), renduAudio.get()));
        if (!relie) {
            // The device delivered its sound: the sound chain behind it failed.
            FaultIsDevice = false;
            defaireConnexion(Pin.get());
            return false;
        }
        sourceAudio = std::static_pointer_cast<TAudioSource>(shared_from_this());
        timestamperAudio->SetClearMode();

        AM_MEDIA_TYPE format;
        // The format agreed on the device's pin, ahead of any conversion in the chain. Without a
        // wave format the three fields keep their values.
        if (Pin->ConnectionMediaType(&format) == S_OK)
            if (const WAVEFORMATEX* wf = format.WaveFormat()) {
                AudioSampleRate = int32_t(wf->nSamplesPerSec);
                AudioBitsPerSample = wf->wBitsPerSample;
                AudioChannels = wf->nChannels;
            }

        // Given the current video source, so that sound and picture of one device share one
        // transport window.
        lierTransport(sourceVideo.get());
        lireTypeAppareil();
        Connected = true;
        return true;
    } catch (const std::exception&) {
        sourceAudio = nullptr;
        return false;
    }
}

bool TAudioSource::DisconnectSource(bool KillSource) {
    if (!Connected)
        return false;
    // Held outside the try block, because clearing sourceAudio at the end may drop the last other
    // reference to this object.
    std::shared_ptr<TavFlux> garde = shared_from_this();
    bool ok = true;
    try {
        Connected = false;
        dm->fg.Stop();
        ok = dm->supprimerChaineEntre(filtreDe(AudioFilter), renduAudio.get());
        retirerChaineAudio();
        Device->KillAudioGraph();
        if (KillSource)
            libererInterfacesAudio();
        // The last current stream of the device takes the source part and the window with it; if
        // the picture remains, this stream just forgets the window.
        if (KillSource && !(sourceVideo && sourceVideo->Device == Device)) {
            Device->KillSourceGraph();
            libererTransport();
        } else if (KillSource) {
            CamForm = nullptr;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    // Cleared even after a failure: no half-removed source stays current.
    sourceAudio = nullptr;
    return ok;
}
