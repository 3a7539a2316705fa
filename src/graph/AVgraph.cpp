// The graph module's own operations: creation of the main graph's components and of the
// program's filter objects, running with the right reference clock, the recording audio
// format, and the removal of filters upstream of a pin or between two filters.
#include "graph/AVgraph.h"

#include "filters/sv_Controlunit.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_resizer.h"
#include "filters/sv_superposer.h"
#include "filters/sv_timestamper.h"
#include "filters/sv_wavedest.h"
#include "settings/Preferences.h"

#include <exception>

using namespace ds;

Tdm* dm = nullptr;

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

ComPtr<IBaseFilter> renduVideo;
ComPtr<IBaseFilter> renduAudio;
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
    if (!devEnum || devEnum->CreateClassEnumerator(category, &monikers, 0) != S_OK)
        return {};
    for (const ComPtr<IMoniker>& m : monikers)
        if (FriendlyNameOf(m.get()) == name)
            return m;
    return {};
}

template <class T>
ComPtr<IBaseFilter> garder(T* filter) {
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(filter));
}

} // namespace

Tdm::Tdm() {
    if (!dm)
        dm = this;
    DataModuleCreate();
}

Tdm::~Tdm() {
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
    audiorender.SetFilterGraph(&fg);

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
}

bool Tdm::lancerGraphe() {
    try {
        const TFormatCapture format = pCaptureFormat ? pCaptureFormat->Value.load() : fcDefaut;
        ComPtr<IReferenceClock> horloge = query<IReferenceClock>(renduAudio);
        ComPtr<IMediaFilter> mf = fg.query<IMediaFilter>();
        // Without a sound renderer that has a clock, the graph's own choice stands: a
        // graph told to run without any clock would not pace the preview.
        if ((sourcesSeparees || format == fcWav || format == fcMp3) && horloge && mf)
            mf->SetSyncSource(horloge.get());
        else if (IGraphBuilder* g = fg.Graph())
            g->SetDefaultSyncSource();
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
    if (FAILED(builder->FindPin(acmcap, PINDIR_INPUT, nullptr, nullptr, false, 0, entree)) ||
        !entree || entree->ConnectionMediaType(&mt) != S_OK)
        return 0;
    const WAVEFORMATEX* wf = mt.WaveFormat();
    return wf ? int32_t(wf->nSamplesPerSec) : 0;
}

} // namespace

bool Tdm::reglerFormatAudioAcm(int direction) {
    try {
        if (!sourceAudio || !capBuilder)
            return false;
        int32_t rate = 44100;
        const int32_t connecte = frequenceRecue(capBuilder.get(), acmcap.Filter());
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
        if (pin->ConnectionMediaType(&mt) != S_OK)
            return false;

        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        if (mt.format.size() < sizeof(WAVEFORMATEX))
            mt.format.resize(sizeof(WAVEFORMATEX));
        WAVEFORMATEX* wf = mt.WaveFormat();
        wf->wFormatTag = WAVE_FORMAT_PCM;
        wf->nChannels = 2;
        wf->nSamplesPerSec = uint32_t(rate);
        wf->nAvgBytesPerSec = 4 * uint32_t(rate);
        wf->nBlockAlign = 4;
        wf->wBitsPerSample = 16;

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

bool Tdm::supprimerAmont(ComPtr<IPin>& pin, IBaseFilter* stopFilter) {
    try {
        if (!pin)
            return true;
        ComPtr<IBaseFilter> filtre = OwnerOf(pin.get());
        if (!filtre || SameObject(filtre.get(), stopFilter))
            return true;
        for (const ComPtr<IPin>& entree : PinsOf(filtre.get(), PINDIR_INPUT)) {
            ComPtr<IPin> amont;
            if (entree->ConnectedTo(amont) != S_OK || !amont)
                return true; // an open input keeps this filter and what follows it
            supprimerAmont(amont, stopFilter);
        }
        if (IGraphBuilder* g = fg.Graph())
            g->RemoveFilter(filtre.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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
        if (!debut || !fin || SameObject(fin.get(), first) || SameObject(debut.get(), second))
            return true;
        ComPtr<IFilterChain> chaine = fg.query<IFilterChain>();
        return chaine && SUCCEEDED(chaine->RemoveChain(debut.get(), fin.get()));
    } catch (const std::exception&) {
        return false;
    }
}

bool Tdm::supprimerAval(IPin* pin, IBaseFilter* stopFilter) {
    try {
        ComPtr<IPin> suivant;
        if (!pin || pin->ConnectedTo(suivant) != S_OK || !suivant)
            return true;
        ComPtr<IBaseFilter> filtre = OwnerOf(suivant.get());
        if (!filtre || SameObject(filtre.get(), stopFilter))
            return true;
        bool ok = true;
        for (const ComPtr<IPin>& sortie : PinsOf(filtre.get(), PINDIR_OUTPUT))
            ok = supprimerAval(sortie.get(), stopFilter) && ok;
        IGraphBuilder* g = fg.Graph();
        return g && SUCCEEDED(g->RemoveFilter(filtre.get())) && ok;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- branch building

TBrancheEnCours::~TBrancheEnCours() {
    if (!m_valide)
        defaire();
}

bool TBrancheEnCours::sortie(const GUID& subtype, const std::string& fichier) {
    muxFiltre = nullptr;
    fichierSink = nullptr;
    if (!capBuilder ||
        capBuilder->SetOutputFileName(&subtype, fichier, muxFiltre, fichierSink) != S_OK ||
        !muxFiltre) {
        muxFiltre = nullptr;
        fichierSink = nullptr;
        return false;
    }
    m_sortie = true;
    return true;
}

bool TBrancheEnCours::composant(TFilter& c) {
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
    m_filtres.emplace_back(f);
    return true;
}

bool TBrancheEnCours::relier(IPin* sortie, IPin* entree) {
    return sortie && entree && sortie->Connect(entree, nullptr) == S_OK;
}

std::vector<ComPtr<IPin>> TBrancheEnCours::broches(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    if (f && f->EnumPins(&pins) != S_OK)
        pins.clear();
    return pins;
}

IPin* TBrancheEnCours::broche(const std::vector<ComPtr<IPin>>& pins, size_t n) {
    return n < pins.size() ? pins[n].get() : nullptr;
}

void TBrancheEnCours::defaire() {
    // Taking a filter out disconnects its pins, so the tees' outputs are free again.
    IGraphBuilder* g = m_dm.fg.Graph();
    for (auto it = m_filtres.rbegin(); it != m_filtres.rend(); ++it)
        if (g)
            g->RemoveFilter(it->get());
    for (auto it = m_composants.rbegin(); it != m_composants.rend(); ++it)
        (*it)->SetFilterGraph(nullptr);
    if (m_sortie) {
        if (g) {
            if (ComPtr<IBaseFilter> writer = query<IBaseFilter>(fichierSink))
                g->RemoveFilter(writer.get());
            if (muxFiltre)
                g->RemoveFilter(muxFiltre.get());
        }
        muxFiltre = nullptr;
        fichierSink = nullptr;
    }
}
