// The graph module's own operations: creation of the main graph's components and of the
// program's filter objects, running with the right reference clock, the recording audio
// format, and the removal of filters upstream of a pin or between two filters.
#include "graph/AVgraph.h"

#include "filters/sv_Controlunit.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_resizer.h"
#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "filters/sv_timestamper.h"
#include "filters/sv_wavedest.h"
#include "graph/fpsunit.h"
#include "platform/ds/filters/AsfWriter.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/rtl/DateTime.h"
#include "settings/Preferences.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <exception>

using namespace ds;

// The first Tdm built puts itself here and a later one leaves the pointer alone. The destructor
// clears it only for the object it points to, so destroying a second module does not take the
// first one away.
Tdm* dm = nullptr;

// Each filter object is held twice: a typed plain pointer for its own setters and fields, and a
// counted IBaseFilter reference that keeps it alive and goes into graph calls. Both are set in
// DataModuleCreate and dropped together in DataModuleDestroy; the plain pointer alone keeps
// nothing alive.
Tsv_Superposer* superposeur = nullptr;
ComPtr<IBaseFilter> superposeurBF;
Tsv_TimeStamper* timestamperVideo = nullptr;
ComPtr<IBaseFilter> timestamperVideoBF;
Tsv_TimeStamper* timestamperAudio = nullptr;
ComPtr<IBaseFilter> timestamperAudioBF;
Tsv_DVheader* dvHeader = nullptr;
ComPtr<IBaseFilter> dvHeaderBF;
Tsv_ControlFilter* controlFiltre = nullptr;
ComPtr<IBaseFilter> controlFiltreBF;
TSV_Resizer* resizer = nullptr;
ComPtr<IBaseFilter> resizerBF;
Tsv_TimeStamper* autoTimestamper = nullptr;
ComPtr<IBaseFilter> autoTimestamperBF;
Tsv_WaveDest* waveDest = nullptr;
ComPtr<IBaseFilter> waveDestBF;

std::shared_ptr<TVideoSource> sourceVideo;
std::shared_ptr<TAudioSource> sourceAudio;
ComPtr<ICaptureGraphBuilder2> capBuilder;
// These are plain pointers that own nothing. The native branches take the recording stream from
// pin 2 of VideoFilter, and a null pointer there makes the link fail instead of crashing.
TFilter* VideoFilter = nullptr;
TFilter* AudioFilter = nullptr;

int32_t VideoWidth = 0;
int32_t VideoHeight = 0;
uint32_t FrameDuration = 0;
double VideoFrameRate = 0;
int32_t AudioSampleRate = 0;
int32_t AudioBitsPerSample = 0;
int32_t AudioChannels = 0;
bool DVHalfResolution = false;
bool VideoDV = false;

ComPtr<IBaseFilter> renduVideo;
ComPtr<IBaseFilter> renduAudio;
// Multiplexer and file sink of the recording branch, filled by TBrancheEnCours::sortie. Both go
// back to null when the output is refused or the branch is undone.
ComPtr<IBaseFilter> muxFiltre;
ComPtr<IFileSinkFilter> fichierSink;
bool sourcesSeparees = false;
bool modeImageParImage = false;
bool wmDisponible = false;
ComPtr<wm::IWMProfileManager> profileManager;
ComPtr<IBaseFilter> captureVideoBF;
ComPtr<IBaseFilter> captureAudioBF;
ComPtr<IAMVfwCaptureDialogs> vfwDialogues;
ComPtr<IAMDroppedFrames> framesPerdues;

namespace {

// The entry of a device category whose friendly name is name; none when no entry has
// it: a named component is never bound to another one.
ComPtr<IMoniker> monikerParNom(const GUID& category, const std::string& name) {
    ComPtr<ICreateDevEnum> devEnum = CreateSystemDeviceEnum();
    std::vector<ComPtr<IMoniker>> monikers;
    // An empty category answers S_FALSE, which is a success code, so the test is against S_OK and
    // not for mere failure.
    if (!devEnum || devEnum->CreateClassEnumerator(category, &monikers, 0) != S_OK)
        return {};
    // When several entries carry the same name, the first in enumeration order is taken.
    for (const ComPtr<IMoniker>& m : monikers)
        if (FriendlyNameOf(m.get()) == name)
            return m;
    return {};
}

template <class T>
ComPtr<IBaseFilter> garder(T* filter) {
    // The cast selects the IBaseFilter interface of the concrete class, and the result is the
    // reference that holds the new object.
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(filter));
}

} // namespace

Tdm::Tdm() {
    // Set before DataModuleCreate, so that dm already points to the module while its components
    // are being made.
    if (!dm)
        dm = this;
    DataModuleCreate();
}

Tdm::~Tdm() {
    // The teardown runs while dm still points to this module; only then is the pointer cleared.
    DataModuleDestroy();
    if (dm == this)
        dm = nullptr;
}

void Tdm::DataModuleCreate() {
    // The stored layout: the active main graph, its components' bindings, and the sound
    // renderer already in the graph.
    fg.Mode = gmCapture;
    fg.GraphEdit = false;
    fg.LinearVolume = true;
    fg.SetActive(true);
    // Binding only tells a component which filter it stands for. A device looked up by name that
    // this computer lacks leaves its component unbound, and the branches that need it then fail
    // when they try to use it.
    acm.BindClsid(CLSID_ACMWrapper);
    if (ComPtr<IMoniker> m =
            monikerParNom(CLSID_AudioRendererCategory, "Default DirectSound Device"))
        audiorender.BindMoniker(m);
    color1.BindClsid(CLSID_Colour);
    if (ComPtr<IMoniker> m = monikerParNom(CLSID_VideoCompressorCategory, "DV Video Encoder"))
        DVenc.BindMoniker(m);
    DVmux.BindClsid(CLSID_DVMux);
    DVsplitter.BindClsid(CLSID_DVSplitter);
    infdecvideo.BindClsid(CLSID_InfTee);
    color3.BindClsid(CLSID_Colour);
    acmcap.BindClsid(CLSID_ACMWrapper);
    infdecaudio.BindClsid(CLSID_InfTee);
    FileWriter.BindClsid(CLSID_FileWriter);
    // The only component attached to the graph here. Those that a recording needs, such as acmcap
    // or DVmux, join through TBrancheEnCours::composant when a branch is built.
    audiorender.SetFilterGraph(&fg);

    // The filter objects are created once and reused by successive recordings: a branch adds them
    // to the graph, and undoing it removes them from the graph without destroying them.
    superposeur = new Tsv_Superposer(nullptr);
    superposeurBF = garder(superposeur);
    timestamperVideo = new Tsv_TimeStamper();
    timestamperVideoBF = garder(timestamperVideo);
    timestamperAudio = new Tsv_TimeStamper();
    timestamperAudioBF = garder(timestamperAudio);
    dvHeader = new Tsv_DVheader(nullptr);
    dvHeaderBF = garder(dvHeader);
    controlFiltre = new Tsv_ControlFilter();
    controlFiltreBF = garder(controlFiltre);
    resizer = new TSV_Resizer();
    resizerBF = garder(resizer);
    // This stamper serves the recorded sound: sonVersMultiplexeur places it in front of the
    // multiplexer and sets its mode and offset for each branch.
    autoTimestamper = new Tsv_TimeStamper();
    autoTimestamperBF = garder(autoTimestamper);
    waveDest = new Tsv_WaveDest();
    waveDestBF = garder(waveDest);
}

void Tdm::DataModuleDestroy() {
    if (fg.Active()) {
        fg.Stop();
        fg.ClearGraph();
        fg.SetActive(false);
    }
    // The module's references are the objects' last ones once the graph is gone,
    // whether or not it was still active.
    superposeurBF = nullptr;
    superposeur = nullptr;
    timestamperVideoBF = nullptr;
    timestamperVideo = nullptr;
    timestamperAudioBF = nullptr;
    timestamperAudio = nullptr;
    dvHeaderBF = nullptr;
    dvHeader = nullptr;
    controlFiltreBF = nullptr;
    controlFiltre = nullptr;
    resizerBF = nullptr;
    resizer = nullptr;
    autoTimestamperBF = nullptr;
    autoTimestamper = nullptr;
    waveDestBF = nullptr;
    waveDest = nullptr;
    profileManager = nullptr;
    wmDisponible = false;
    // The references into the graph go with it; disconnecting the sources is the main
    // window's, at close, before.
    sourceVideo = nullptr;
    VideoDV = false;
    sourceAudio = nullptr;
    VideoFilter = nullptr;
    AudioFilter = nullptr;
    muxFiltre = nullptr;
    fichierSink = nullptr;
    captureVideoBF = nullptr;
    captureAudioBF = nullptr;
    vfwDialogues = nullptr;
    framesPerdues = nullptr;
}

bool Tdm::lancerGraphe() {
    try {
        const TFormatCapture format = pCaptureFormat ? pCaptureFormat->Value.load() : fcDefaut;
        // The sound renderer's clock is wanted when sound and picture come from separate devices,
        // and for WAV and MP3, which record sound alone. The query gives null when there is no
        // renderer or it offers no clock.
        ComPtr<IReferenceClock> horloge = query<IReferenceClock>(renduAudio);
        ComPtr<IMediaFilter> mf = fg.query<IMediaFilter>();
        // Without a sound renderer that has a clock, the graph's own choice stands: a
        // graph told to run without any clock would not pace the preview.
        if ((sourcesSeparees || format == fcWav || format == fcMp3) && horloge && mf)
            mf->SetSyncSource(horloge.get());
        else if (IGraphBuilder* g = fg.Graph())
            g->SetDefaultSyncSource();
        // The clock is chosen before this call, since a filter graph accepts a new reference clock
        // only while it is stopped.
        return fg.Play();
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The sample rate of what acmcap receives: the connected audio source's, as the main
// audio tee delivers it; 0 when its input is not connected.
int32_t frequenceRecue(ICaptureGraphBuilder2* builder, IBaseFilter* acmcap) {
    ComPtr<IPin> entree;
    AM_MEDIA_TYPE mt;
    // ConnectionMediaType succeeds only on a connected pin, so an open input ends here with 0,
    // which no caller can mistake for a rate.
    if (FAILED(builder->FindPin(acmcap, PINDIR_INPUT, nullptr, nullptr, false, 0, entree)) ||
        !entree || entree->ConnectionMediaType(&mt) != S_OK)
        return 0;
    const WAVEFORMATEX* wf = mt.WaveFormat();
    return wf ? int32_t(wf->nSamplesPerSec) : 0;
}

} // namespace

// Sets acmcap's output to 16-bit stereo PCM at the chosen rate. The direction only says which pin
// supplies the media type to start from: 0 the input, for use before the output is connected,
// anything else the output once it is. That pin must already be connected; the format itself is
// set on the output either way.
bool Tdm::reglerFormatAudioAcm(int direction) {
    try {
        if (!sourceAudio || !capBuilder)
            return false;
        int32_t rate = 44100;
        const int32_t connecte = frequenceRecue(capBuilder.get(), acmcap.Filter());
        // With the native setting on, the rate of the incoming sound is kept if it is one of the
        // three DV rates. An input at 22050 Hz, or one not connected (0), falls through to the
        // rate chosen in the settings.
        if (pFrequenceDVNative->Value &&
            (connecte == 32000 || connecte == 44100 || connecte == 48000))
            rate = connecte;
        else
            switch (pFrequenceDV->Value.load()) {
            case fdv32000:
                rate = 32000;
                break;
            case fdv48000:
                rate = 48000;
                break;
            default:
                rate = 44100;
            }

        ComPtr<IPin> pin;
        const PIN_DIRECTION dir = direction == 0 ? PINDIR_INPUT : PINDIR_OUTPUT;
        if (FAILED(capBuilder->FindPin(acmcap.Filter(), dir, nullptr, nullptr, false, 0, pin)) ||
            !pin)
            return false;
        AM_MEDIA_TYPE mt;
        // The type of the live connection is the starting point, and the lines below overwrite the
        // fields that make it plain PCM.
        if (pin->ConnectionMediaType(&mt) != S_OK)
            return false;

        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        // The block is enlarged before its fields are written, because a shorter one would put the
        // writes below past its end.
        if (mt.format.size() < sizeof(WAVEFORMATEX))
            mt.format.resize(sizeof(WAVEFORMATEX));
        WAVEFORMATEX* wf = mt.WaveFormat();
        wf->wFormatTag = WAVE_FORMAT_PCM;
        wf->nChannels = 2;
        wf->nSamplesPerSec = uint32_t(rate);
        // Two channels of 16 bits make 4 bytes per sample frame, so 48000 Hz gives 192000 bytes a
        // second. This and the block alignment must follow if channels or bits are ever changed.
        wf->nAvgBytesPerSec = 4 * uint32_t(rate);
        wf->nBlockAlign = 4;
        wf->wBitsPerSample = 16;

        // The type was read from the input, but the format has to be set on the output, so the pin
        // is looked up again on the other side.
        if (direction == 0) {
            pin = nullptr;
            if (FAILED(capBuilder->FindPin(acmcap.Filter(), PINDIR_OUTPUT, nullptr, nullptr, false,
                                           0, pin)) ||
                !pin)
                return false;
        }
        // A converter that refuses the format would record in another one: the branch
        // must know.
        ComPtr<IAMStreamConfig> config = query<IAMStreamConfig>(pin);
        return config && config->SetFormat(&mt) == S_OK;
    } catch (const std::exception&) {
        return false;
    }
}

// Removes the filter that owns pin and, before it, what feeds it, recursing from input to input
// until stopFilter, which stays. A null pin, or one that belongs to stopFilter, counts as done and
// gives true.
bool Tdm::supprimerAmont(ComPtr<IPin>& pin, IBaseFilter* stopFilter) {
    try {
        if (!pin)
            return true;
        ComPtr<IBaseFilter> filtre = OwnerOf(pin.get());
        if (!filtre || SameObject(filtre.get(), stopFilter))
            return true;
        // A source filter has no inputs, so the loop does nothing and the filter is removed
        // directly. Where there are several inputs they are walked in turn, and what an earlier
        // one led to is already gone if a later one proves open.
        for (const ComPtr<IPin>& entree : PinsOf(filtre.get(), PINDIR_INPUT)) {
            ComPtr<IPin> amont;
            if (entree->ConnectedTo(amont) != S_OK || !amont)
                return true; // an open input keeps this filter and what follows it
            supprimerAmont(amont, stopFilter);
        }
        // The filter goes after its suppliers: removing it first would disconnect its inputs and
        // lose the way upstream.
        if (IGraphBuilder* g = fg.Graph())
            g->RemoveFilter(filtre.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes out the filters strictly between first and second, which both stay. The ends of the chain
// are found from the first connected output of one and the first connected input of the other, so
// further connected pins are not looked at.
bool Tdm::supprimerChaineEntre(IBaseFilter* first, IBaseFilter* second) {
    try {
        if (!first || !second)
            return true;
        ComPtr<IBaseFilter> debut, fin;
        for (const ComPtr<IPin>& p : PinsOf(first, PINDIR_OUTPUT)) {
            ComPtr<IPin> autre;
            if (p->ConnectedTo(autre) == S_OK && autre) {
                debut = OwnerOf(autre.get());
                break;
            }
        }
        for (const ComPtr<IPin>& p : PinsOf(second, PINDIR_INPUT)) {
            ComPtr<IPin> autre;
            if (p->ConnectedTo(autre) == S_OK && autre) {
                fin = OwnerOf(autre.get());
                break;
            }
        }
        // When the two filters are joined directly, the neighbour of each is the other one. There
        // is nothing between them, and going on would remove the very filters that must stay.
        if (!debut || !fin || SameObject(fin.get(), first) || SameObject(debut.get(), second))
            return true;
        // RemoveChain takes out both ends it is given as well as what lies between, which is why
        // it gets the neighbours and not first and second.
        ComPtr<IFilterChain> chaine = fg.query<IFilterChain>();
        return chaine && SUCCEEDED(chaine->RemoveChain(debut.get(), fin.get()));
    } catch (const std::exception&) {
        return false;
    }
}

// The mirror of supprimerAmont: from an output pin it removes everything fed by it, the furthest
// filters first, down to stopFilter. An unconnected pin means there is nothing to remove and gives
// true.
bool Tdm::supprimerAval(IPin* pin, IBaseFilter* stopFilter) {
    try {
        ComPtr<IPin> suivant;
        if (!pin || pin->ConnectedTo(suivant) != S_OK || !suivant)
            return true;
        ComPtr<IBaseFilter> filtre = OwnerOf(suivant.get());
        if (!filtre || SameObject(filtre.get(), stopFilter))
            return true;
        // The recursive call stands before "&& ok", so a failure on one output is remembered but
        // the other outputs are still cleared.
        bool ok = true;
        for (const ComPtr<IPin>& sortie : PinsOf(filtre.get(), PINDIR_OUTPUT))
            ok = supprimerAval(sortie.get(), stopFilter) && ok;
        IGraphBuilder* g = fg.Graph();
        // The removal is also tried when something downstream failed; the result is true only if
        // every step succeeded.
        return g && SUCCEEDED(g->RemoveFilter(filtre.get())) && ok;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- branch building

TBrancheEnCours::~TBrancheEnCours() {
    // Runs on every early return and on an exception, so a builder can simply return false at any
    // step and the graph loses what the branch had added. Only valider prevents it.
    if (!m_valide)
        defaire();
}

bool TBrancheEnCours::sortie(const GUID& subtype, const std::string& fichier) {
    // Cleared first, so that a refused file never leaves the previous recording's multiplexer in
    // place.
    muxFiltre = nullptr;
    fichierSink = nullptr;
    if (!capBuilder ||
        capBuilder->SetOutputFileName(&subtype, fichier, muxFiltre, fichierSink) != S_OK ||
        !muxFiltre) {
        muxFiltre = nullptr;
        fichierSink = nullptr;
        return false;
    }
    // From here undoing the branch also removes the multiplexer and the file writer; before it,
    // those two belong to no one and are left out of the rollback.
    m_sortie = true;
    return true;
}

bool TBrancheEnCours::composant(TFilter& c) {
    // A component already in this graph is accepted but not recorded, so undoing the branch leaves
    // it where it was found.
    if (c.FilterGraph() == &m_dm.fg)
        return true;
    if (!c.SetFilterGraph(&m_dm.fg))
        return false;
    m_composants.push_back(&c);
    return true;
}

bool TBrancheEnCours::filtre(IBaseFilter* f, const std::string& nom) {
    IGraphBuilder* g = m_dm.fg.Graph();
    if (!f || !g || g->AddFilter(f, nom) != S_OK)
        return false;
    // Recorded only after the graph has accepted it; defaire walks this list backwards.
    m_filtres.emplace_back(f);
    return true;
}

bool TBrancheEnCours::relier(IPin* sortie, IPin* entree) {
    // The pins are joined directly, with no helper filter put between them, and the null type lets
    // them agree on one. A null pin gives false, so callers can pass the result of broche without
    // testing it.
    return sortie && entree && sortie->Connect(entree, nullptr) == S_OK;
}

std::vector<ComPtr<IPin>> TBrancheEnCours::broches(IBaseFilter* f) {
    // The list is a snapshot of the moment. Multiplexers, tees and splitters gain pins as they are
    // connected, so callers ask again after a connection, or keep an old list when they need its
    // numbering.
    std::vector<ComPtr<IPin>> pins;
    if (f && f->EnumPins(&pins) != S_OK)
        pins.clear();
    return pins;
}

IPin* TBrancheEnCours::broche(const std::vector<ComPtr<IPin>>& pins, size_t n) {
    // An index past the end gives null, which relier turns into a failure. The pointer is borrowed
    // from the list: in a call such as broche(broches(x), 2) the temporary list lives until the
    // whole expression is finished.
    return n < pins.size() ? pins[n].get() : nullptr;
}

void TBrancheEnCours::defaire() {
    // Taking a filter out disconnects its pins, so the tees' outputs are free again.
    IGraphBuilder* g = m_dm.fg.Graph();
    // Filters are taken out in the reverse order of their arrival, then the components, then the
    // output pair, so the branch comes apart from its latest additions back.
    for (auto it = m_filtres.rbegin(); it != m_filtres.rend(); ++it)
        if (g)
            g->RemoveFilter(it->get());
    for (auto it = m_composants.rbegin(); it != m_composants.rend(); ++it)
        (*it)->SetFilterGraph(nullptr);
    if (m_sortie) {
        if (g) {
            // The file writer is known only through its sink interface, so its filter interface is
            // asked for before it can be removed.
            if (ComPtr<IBaseFilter> writer = query<IBaseFilter>(fichierSink))
                g->RemoveFilter(writer.get());
            if (muxFiltre)
                g->RemoveFilter(muxFiltre.get());
        }
        muxFiltre = nullptr;
        fichierSink = nullptr;
    }
}

// ---------------------------------------------------------------- recording branches

namespace {

// The fixed Windows Media profiles, by the item of the options panel's "Profils par
// défaut": High, Medium, Low, Internet.
constexpr GUID ProfilsFixes[4] = {
    {0x0B89164A, 0x5490, 0x4686, {0x9E, 0x37, 0x5A, 0x80, 0x88, 0x4E, 0x51, 0x46}},
    {0xEC298949, 0x639B, 0x45E2, {0x96, 0xFD, 0x4A, 0xB3, 0x2D, 0x59, 0x19, 0xC2}},
    {0x29B00C2B, 0x09A9, 0x48BD, {0xAD, 0x09, 0xCD, 0xAE, 0x11, 0x7D, 0x1D, 0xA7}},
    {0xA2E300B4, 0xC2D4, 0x4FC0, {0xB5, 0xDD, 0xEC, 0xBD, 0x94, 0x8D, 0xC0, 0xDF}},
};

using Broches = std::vector<ComPtr<IPin>>;

IPin* broche(const Broches& pins, size_t n) {
    return TBrancheEnCours::broche(pins, n);
}
Broches broches(IBaseFilter* f) {
    return TBrancheEnCours::broches(f);
}
Broches broches(TFilter* c) {
    // A null component gives an empty list, hence a null pin and a failed link, which spares
    // callers such as the step-frame branch a test of their own.
    return c ? broches(c->Filter()) : Broches{};
}

// The current video source records a camcorder's DV stream.
bool sourceVideoDV() {
    return sourceVideo && VideoDV;
}

// The DV encoder's output: PAL for the standard code 0, NTSC for any other.
bool reglerEncodeurDV(TFilter& enc, int standard) {
    ComPtr<IDVEnc> dv = enc.query<IDVEnc>();
    // The 720x480 constant means full DV resolution in both systems; with PAL the encoder delivers
    // 576 lines.
    return dv && dv->put_IFormatResolution(
                     standard == 0 ? DVENCODERVIDEOFORMAT_PAL : DVENCODERVIDEOFORMAT_NTSC,
                     DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480, false, nullptr) == S_OK;
}

int32_t correctionSynchro() {
    return pCorrectionSync ? pCorrectionSync->Value.load() : 0;
}

} // namespace

int64_t decalageSynchro(int32_t images, uint32_t dureeImage) {
    // Widened before multiplying: 3 frames of 400000 give 1200000, that is 120 ms, while 10000
    // such frames would already overflow 32 bits. The stamper subtracts this offset, so a positive
    // correction makes the sound earlier and a negative one later.
    return int64_t(images) * int64_t(dureeImage);
}

std::string texteTailleVideo(int32_t largeur, int32_t hauteur, uint32_t duree, double fps) {
    std::string t = std::to_string(largeur) + "x" + std::to_string(hauteur);
    if (duree == 0)
        return t;
    // Rounded to hundredths: 29.97003 becomes 2997 and prints as 29.97. The %.15g format drops
    // trailing zeros, so 25 stays "25" and a PAL picture reads "720x576 - 25 fps".
    const double centiemes = std::nearbyint(fps * 100); // the default mode: halves to even
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", centiemes / 100);
    std::string nombre = buf;
    for (char& c : nombre)
        if (c == '.')
            c = rtl::FormatSettings().DecimalSeparator;
    return t + " - " + nombre + " fps";
}

// The recording sound path behind the multiplexer: acmcap, the time stamper, then
// sortieSon (acmcap's or the encoder's output) into the stamper, whose output goes to the
// multiplexer's last pin once re-read. horloge: restamp from the clock with the offset,
// else pass the times with none.
bool Tdm::sonVersMultiplexeur(TBrancheEnCours& b, IPin* sortieSon, bool horloge) {
    // The caller must have connected acmcap's output and linked the video to the multiplexer
    // beforehand: the format call at the end reads the first, and the choice of pin below relies
    // on the second.
    if (!b.filtre(autoTimestamperBF.get(), "Auto Timestamper"))
        return false;
    const Broches ts = broches(autoTimestamperBF.get());
    if (!b.relier(sortieSon, broche(ts, 0)))
        return false;
    // The AVI multiplexer adds a fresh input each time its last free one is connected. With the
    // video already in, the last pin of a newly read list is the free one for the sound.
    const Broches mux = broches(muxFiltre.get());
    if (mux.empty() || !b.relier(broche(ts, 1), mux.back().get()))
        return false;
    if (horloge) {
        autoTimestamper->SetOffset(decalageSynchro(correctionSynchro(), FrameDuration));
        autoTimestamper->SetClockMode();
    } else {
        autoTimestamper->SetOffset(0);
        autoTimestamper->SetPassMode();
    }
    // Direction 1, because acmcap's output is connected by now and its current type can be read. A
    // refusal here fails the whole branch.
    return reglerFormatAudioAcm(1);
}

// Formats 2 and 5: the device's own stream unchanged, the sound through the converter.
bool Tdm::construireNatif(const std::string& fichier, bool horlogeToujours) {
    if (!VideoFilter)
        return false;
    TBrancheEnCours b(*this);
    if (!b.sortie(MEDIASUBTYPE_Avi, fichier))
        return false;
    // Pin 0 of the multiplexer is its output and pin 1 its first input. The video takes that one
    // before the sound asks for the last pin.
    if (!b.relier(broche(broches(VideoFilter), 2), broche(broches(muxFiltre.get()), 1)))
        return false;
    // The conditions run from left to right and stop at the first failure: the converter must be
    // in the graph before it is linked, and linked before the rest of the sound path. Without an
    // audio source the file holds video only.
    if (sourceAudio &&
        (!b.composant(acmcap) ||
         !b.relier(broche(broches(&infdecaudio), 2), broche(broches(&acmcap), 0)) ||
         !sonVersMultiplexeur(b, broche(broches(&acmcap), 1), horlogeToujours || sourcesSeparees)))
        return false;
    b.valider();
    return true;
}

bool Tdm::construireGrapheDV2Natif(const std::string& fichier) {
    try {
        // Here the sound is restamped from the clock only when it comes from a separate device;
        // otherwise it keeps the times it arrives with.
        return construireNatif(fichier, false);
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::construireGrapheAviNatif(const std::string& fichier) {
    try {
        // In this format the sound is restamped from the clock even when picture and sound share
        // one device.
        return construireNatif(fichier, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::construireGrapheDV2Recomp(const std::string& fichier) {
    try {
        TBrancheEnCours b(*this);
        if (!b.sortie(MEDIASUBTYPE_Avi, fichier) || !b.composant(DVenc))
            return false;
        Tsv_SceneDetect* sd = sourceVideoDV() ? superposeur->SceneDetect.load() : nullptr;
        // The system of the frames seen so far; before the first one, the setting's.
        const TDVFrameInfo vu = sd ? sd->LastFrameInfo() : TDVFrameInfo{};
        const int standard = vu.Filled && vu.DVSystem < 2 ? int(vu.DVSystem)
                             : pStandardDV                ? int(pStandardDV->Value.load())
                                                          : 0;
        if (!reglerEncodeurDV(DVenc, standard) || !b.composant(DVmux) || !b.composant(DVsplitter) ||
            !b.filtre(dvHeaderBF.get(), "DV Header"))
            return false;
        const Broches entete = broches(dvHeaderBF.get());
        if (!b.relier(broche(broches(&infdecvideo), 2), broche(broches(&DVenc), 0)) ||
            !b.relier(broche(broches(&DVenc), 1), broche(entete, 0)) ||
            !b.relier(broche(entete, 1), broche(broches(&DVmux), 0)))
            return false;
        const Broches dvmux = broches(&DVmux); // the audio input shows once video is in
        dvHeader->SceneDetect = sd;
        if (sourceAudio &&
            (!b.composant(acmcap) ||
             !b.relier(broche(broches(&infdecaudio), 2), broche(broches(&acmcap), 0)) ||
             !b.relier(broche(broches(&acmcap), 1), broche(dvmux, 1))))
            return false;
        if (!b.relier(broche(dvmux, 2), broche(broches(&DVsplitter), 0)) ||
            !b.relier(broche(broches(&DVsplitter), 1), broche(broches(muxFiltre.get()), 1)))
            return false;
        if (sourceAudio &&
            !sonVersMultiplexeur(b, broche(broches(&DVsplitter), 2), sourcesSeparees))
            return false;
        b.valider();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::chargerProfilWmv(ComPtr<IWMProfile>& profil) {
    profil = nullptr;
    // "Default Profil" on: the fixed profile of the item chosen in "Profils par défaut";
    // off: the system profile chosen in the options panel's list.
    if (pDefaultProfil && !pDefaultProfil->Value) {
        // Without a handler, or when the handler succeeds but delivers no profile, the result is
        // false and nothing is built.
        return profilWmvChoisi && profilWmvChoisi(profil) == S_OK && profil;
    }
    const int32_t item = pProfileWmv ? pProfileWmv->Value.load() : 1;
    // The item indexes a table of four, so a value outside 0 to 3 is refused before the lookup.
    // When the setting does not exist, item 1 is used.
    if (!profileManager || item < 0 || item > 3)
        return false;
    return profileManager->LoadProfileByID(ProfilsFixes[item], profil) == S_OK && profil;
}

bool Tdm::construireGrapheWmv(const std::string& fichier) {
    try {
        // Cleared before the profile is loaded, because a failure there returns before sortie
        // could do it.
        muxFiltre = nullptr;
        fichierSink = nullptr;
        ComPtr<IWMProfile> profil;
        if (!chargerProfilWmv(profil))
            return false;
        TBrancheEnCours b(*this);
        if (!b.sortie(MEDIASUBTYPE_Asf, fichier))
            return false;
        const Broches writer = broches(muxFiltre.get());
        // For ASF the multiplexer returned is the writer itself, which also compresses, so the
        // tees feed it directly: pin 1 takes the picture and pin 0 the sound.
        if (!b.relier(broche(broches(&infdecvideo), 2), broche(writer, 1)))
            return false;
        if (sourceAudio) {
            if (!b.relier(broche(broches(&infdecaudio), 2), broche(writer, 0)))
                return false;
        } else {
            uint32_t n = 0;
            if (profil->GetStreamCount(&n) != S_OK)
                return false;
            // Stream numbers start at 1. Counting down keeps a removal from disturbing the numbers
            // still to visit, and the test for 1 ends the unsigned counter before it can wrap;
            // with n at 0 the loop does not run. A stream that cannot be read is passed over, but
            // an audio stream that cannot be removed fails the branch.
            for (uint32_t numero = n; numero >= 1; --numero) {
                ComPtr<IWMStreamConfig> flux;
                GUID type{};
                if (profil->GetStreamByNumber(uint16_t(numero), flux) == S_OK && flux &&
                    flux->GetStreamType(&type) == S_OK && type == WMMEDIATYPE_Audio &&
                    profil->RemoveStreamByNumber(uint16_t(numero)) != S_OK)
                    return false;
            }
        }
        // The profile is applied only now, after any audio streams have been taken out of it, so
        // the writer does not wait for sound that will never come.
        ComPtr<IConfigAsfWriter> config = query<IConfigAsfWriter>(muxFiltre);
        if (!config || config->ConfigureFilterUsingProfile(profil.get()) != S_OK)
            return false;
        b.valider();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::construireGrapheImageParImage(const std::string& fichier,
                                        std::function<void(const std::string&)> fin) {
    try {
        if (!sourceVideo)
            return false;
        TBrancheEnCours b(*this);
        if (!b.sortie(MEDIASUBTYPE_Avi, fichier) || !b.composant(DVmux))
            return false;
        // Its output is pin 1 of a muxer that never had its video connected, pin 2 once
        // the audio input has appeared: a muxer used before is taken by its output.
        const Broches dvmux = broches(&DVmux);
        const Broches sortiesDvmux = PinsOf(DVmux.Filter(), PINDIR_OUTPUT);
        // A DV source already delivers what the DV multiplexer takes and is linked as it is; any
        // other picture goes through the DV encoder first.
        if (sourceVideoDV()) {
            if (!b.relier(broche(broches(VideoFilter), 2), broche(dvmux, 0)))
                return false;
        } else {
            if (!b.composant(DVenc) ||
                !reglerEncodeurDV(DVenc, pStandardDV ? int(pStandardDV->Value.load()) : 0) ||
                !b.relier(broche(broches(&infdecvideo), 2), broche(broches(&DVenc), 0)) ||
                !b.relier(broche(broches(&DVenc), 1), broche(dvmux, 0)))
                return false;
        }
        if (!b.composant(DVsplitter) ||
            !b.relier(broche(sortiesDvmux, 0), broche(broches(&DVsplitter), 0)) ||
            !b.filtre(controlFiltreBF.get(), "Control Filter"))
            return false;
        const Broches porte = broches(controlFiltreBF.get());
        // The control filter sits between splitter and multiplexer, so each frame has to pass it
        // before it can reach the file.
        if (!b.relier(broche(broches(&DVsplitter), 1), broche(porte, 0)) ||
            !b.relier(broche(porte, 1), broche(broches(muxFiltre.get()), 1)))
            return false;
        ComPtr<IConfigInterleaving> entrelacement = query<IConfigInterleaving>(muxFiltre);
        if (!entrelacement || entrelacement->put_Mode(INTERLEAVE_NONE) != S_OK)
            return false;
        controlFiltre->MarkSyncPoint = true;
        controlFiltre->MarkDiscontinuity = true;
        controlFiltre->MediaStep = 1;
        controlFiltre->SetRestamp(true);
        // Stored before the stop handler is installed below, which reads this member when the
        // graph stops.
        m_finImages = std::move(fin);
        relancerImageParImage(fichier);
        b.valider();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Tdm::relancerImageParImage(const std::string& fichier) {
    // Each run starts unarmed and with a count of 0, so frames admitted for the previous file are
    // not counted for this one.
    controlFiltre->Armed = false;
    controlFiltre->Admitted = 0;
    // The name is the one of the file this run records, whatever the main window's
    // names have become by the time the graph stops.
    controlFiltre->OnStop = [this, fichier] {
        if (m_finImages)
            m_finImages(fichier);
    };
}

int32_t Tdm::imagesAdmises() const {
    return controlFiltre ? controlFiltre->Admitted.load() : 0;
}

void Tdm::terminerImageParImage(const std::string& fichier, int32_t images) {
    std::error_code ec;
    // A run that admitted no frame leaves nothing worth keeping and its file is deleted; the
    // error_code form makes a missing file no exception. Otherwise the file gets the chosen frame
    // rate, or 18 when that setting does not exist.
    if (images <= 0)
        std::filesystem::remove(fichier, ec);
    else
        fixerFramerateAvi(fichier, pFramerate ? pFramerate->Value.load() : 18.0);
}

bool Tdm::construireGrapheDivx(const std::string& fichier) {
    bool demiTaille = false;
    bool ok = false;
    try {
        ok = construireDivx(fichier, demiTaille);
    } catch (const std::exception&) {
        ok = false;
    }
    // What the branch added is out again: the source gets its full size back.
    if (!ok && demiTaille && reconnecterVideoDV) {
        reconnecterVideoDV(false);
        fg.Stop();
    }
    return ok;
}

bool Tdm::construireDivx(const std::string& fichier, bool& demiTaille) {
    TBrancheEnCours b(*this);
    if (!b.sortie(MEDIASUBTYPE_Avi, fichier))
        return false;
    if (sourceVideoDV()) {
        // The decoder's size is fixed at the video connection: the source connects
        // again, at half resolution; if it cannot, it comes back at full size.
        if (!reconnecterVideoDV || !reconnecterVideoDV(true))
            return false;
        demiTaille = true;
        fg.Stop();
    }
    if (!b.composant(divx) || !b.filtre(resizerBF.get(), "Resizer"))
        return false;
    resizer->SetAspectMode(pRatioDivx ? pRatioDivx->Value.load() : ar4x3);
    const Broches redim = broches(resizerBF.get());
    if (!b.relier(broche(broches(&infdecvideo), 2), broche(redim, 0)) ||
        !b.relier(broche(redim, 1), broche(broches(&divx), 0)) ||
        !b.relier(broche(broches(&divx), 1), broche(broches(muxFiltre.get()), 1)))
        return false;
    if (sourceAudio) {
        const bool enMp3 = mp3Disponible && pWantMp3 && pWantMp3->Value;
        if (!b.composant(acmcap) || (enMp3 && !b.composant(mp3)) ||
            !b.relier(broche(broches(&infdecaudio), 2), broche(broches(&acmcap), 0)))
            return false;
        IPin* son = broche(broches(&acmcap), 1);
        if (enMp3) {
            if (!b.relier(son, broche(broches(&mp3), 0)))
                return false;
            son = broche(broches(&mp3), 1);
        }
        if (!sonVersMultiplexeur(b, son, true))
            return false;
    }
    b.valider();
    return true;
}

namespace {

// Formats 11 and 12: the sound through the converter, the encoder for MP3, the WAV writer
// and the graph module's file writer.
bool sonSeul(Tdm& m, const std::string& fichier, bool enMp3) {
    if (!sourceAudio || (enMp3 && !mp3Disponible))
        return false;
    TBrancheEnCours b(m);
    ComPtr<IFileSinkFilter> sink;
    // This branch uses the module's own FileWriter instead of sortie, so muxFiltre and fichierSink
    // are not touched. The writer joins the graph before its sink interface is asked for, and it
    // has its file name before it is linked.
    if (!b.composant(m.acmcap) || !b.filtre(waveDestBF.get(), "Wave Dest") ||
        !b.composant(m.FileWriter) || (enMp3 && !b.composant(m.mp3)) ||
        !(sink = m.FileWriter.query<IFileSinkFilter>()) ||
        sink->SetFileName(fichier, nullptr) != S_OK)
        return false;
    // Direction 0 because only the converter's input is connected so far. Its output is set to PCM
    // before it is linked, so the next filter is offered that format.
    if (!b.relier(broche(broches(&m.infdecaudio), 2), broche(broches(&m.acmcap), 0)) ||
        !m.reglerFormatAudioAcm(0))
        return false;
    const Broches wav = broches(waveDestBF.get());
    IPin* son = broche(broches(&m.acmcap), 1);
    if (enMp3) {
        if (!b.relier(son, broche(broches(&m.mp3), 0)))
            return false;
        son = broche(broches(&m.mp3), 1);
    }
    // The WAV writer copies the format block of its input into the file's header, so PCM and MP3
    // sound both go through it to the same file writer.
    if (!b.relier(son, broche(wav, 0)) ||
        !b.relier(broche(wav, 1), broche(broches(&m.FileWriter), 0)))
        return false;
    // With MP3 the format is set a second time, now from the converter's connected output, and the
    // encoder's link must be able to keep it.
    if (enMp3 && !m.reglerFormatAudioAcm(1))
        return false;
    b.valider();
    return true;
}

} // namespace

bool Tdm::construireGrapheWav(const std::string& fichier) {
    try {
        return sonSeul(*this, fichier, false);
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::construireGrapheMp3(const std::string& fichier) {
    try {
        return sonSeul(*this, fichier, true);
    } catch (const std::exception&) {
        return false;
    }
}
