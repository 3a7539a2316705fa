// What a connecting source asks of its device for the settings menus (the capture filter,
// the driver dialogs, the crossbar routes), and the route search upstream of the capture
// filter's analog video input, depth first in input order.
#include "capture/CrossBar.h"

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"

#include <exception>

using namespace ds;

std::unique_ptr<TCrossbar> crossbarVideo;
int32_t nbEntreesCrossbarVideo = 0;

namespace {

constexpr int32_t PremierTypeAudio = PhysConn_Audio_Tuner; // 4096: sound connectors from here

// The analog video input through which the capture filter is fed by a crossbar: an input
// pin whose category reads back as analog video and that is connected upstream (an
// unconnected one would give no route to search).
ComPtr<IPin> entreeVideoAnalogique(IBaseFilter* filtre) {
    std::vector<ComPtr<IPin>> pins;
    if (!filtre || FAILED(filtre->EnumPins(&pins)))
        return {};
    for (const ComPtr<IPin>& pin : pins) {
        PIN_INFO info;
        if (FAILED(pin->QueryPinInfo(&info)) || info.dir != PINDIR_INPUT)
            continue;
        ComPtr<IKsPropertySet> proprietes = query<IKsPropertySet>(pin);
        GUID categorie = GUID_NULL;
        uint32_t lus = 0;
        if (!proprietes ||
            FAILED(proprietes->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &categorie,
                                   sizeof categorie, &lus)) ||
            lus != sizeof categorie || categorie != PIN_CATEGORY_ANALOGVIDEOIN)
            continue;
        ComPtr<IPin> amont;
        if (pin->ConnectedTo(amont) == S_OK && amont)
            return pin;
    }
    return {};
}

} // namespace

void libererInterfacesVideo() {
    captureVideoBF = nullptr;
    vfwDialogues = nullptr;
    framesPerdues = nullptr;
    crossbarVideo.reset();
    nbEntreesCrossbarVideo = 0;
}

void libererInterfacesAudio() {
    captureAudioBF = nullptr;
}

// A discovery that fails part way leaves the slots it filled: a missing interface only
// means fewer settings items, so the connection goes on whatever it returns.
bool TVideoSource::FindDeviceInterfaces() {
    try {
        libererInterfacesVideo();
        captureVideoBF = Device && Device->SourceFilter ? Device->SourceFilter->Filter() : nullptr;
        if (!captureVideoBF)
            return false;
        if (capBuilder)
            capBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, captureVideoBF.get(),
                                      vfwDialogues);
        if (ComPtr<IPin> depart = entreeVideoAnalogique(captureVideoBF.get())) {
            crossbarVideo = std::make_unique<TCrossbar>(depart.get());
            crossbarVideo->GetInputCount(&nbEntreesCrossbarVideo);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TAudioSource::FindDeviceInterfaces() {
    try {
        libererInterfacesAudio();
        captureAudioBF = Device && Device->SourceFilter ? Device->SourceFilter->Filter() : nullptr;
        return bool(captureAudioBF);
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- routes

TCrossbar::TCrossbar(IPin* StartPin) : root_(std::make_unique<TCrRouting>()) {
    if (StartPin)
        BuildRoutes(StartPin, root_.get(), 0);
}

TCrossbar::~TCrossbar() {
    ClearRoutes();
}

void TCrossbar::ClearRoutes() {
    routes_.clear();
}

HRESULT TCrossbar::GetInputCount(int32_t* Count) const {
    if (!Count)
        return E_POINTER;
    *Count = int32_t(routes_.size());
    return S_OK;
}

HRESULT TCrossbar::GetInputType(int32_t Index, int32_t* PhysicalType) const {
    if (!PhysicalType)
        return E_POINTER;
    if (Index < 0 || size_t(Index) >= routes_.size())
        return E_FAIL;
    *PhysicalType = routes_[size_t(Index)].front().InputPhysicalType;
    return S_OK;
}

HRESULT TCrossbar::GetInputName(int32_t Index, std::string& Name) const {
    int32_t type = 0;
    const HRESULT hr = GetInputType(Index, &type);
    if (hr == S_OK)
        PinTypeName(Name, type);
    return hr;
}

void TCrossbar::PinTypeName(std::string& Name, int32_t PhysicalType) {
    Name = PhysicalConnectorName(PhysicalType);
}

HRESULT TCrossbar::RouteInput(int32_t Index) const {
    if (Index < 0 || size_t(Index) >= routes_.size())
        return E_FAIL;
    for (const TCrRouting& e : routes_[size_t(Index)]) {
        const HRESULT hr = e.Crossbar->Route(e.VideoOutputIndex, e.VideoInputIndex);
        if (hr != S_OK)
            return FAILED(hr) ? hr : E_FAIL;
        // The connector's sound follows its picture where the crossbar pairs them; a sound
        // route it refuses leaves the picture routed, which is what the user chose.
        if (e.AudioOutputIndex != -1 && e.AudioInputIndex != -1)
            e.Crossbar->Route(e.AudioOutputIndex, e.AudioInputIndex);
    }
    return S_OK;
}

int32_t TCrossbar::CurrentRoute() const {
    for (size_t i = 0; i < routes_.size(); ++i) {
        bool suivie = true;
        for (const TCrRouting& e : routes_[i]) {
            int32_t entree = -1;
            if (e.Crossbar->get_IsRoutedTo(e.VideoOutputIndex, &entree) != S_OK ||
                entree != e.VideoInputIndex) {
                suivie = false;
                break;
            }
        }
        if (suivie)
            return int32_t(i);
    }
    return -1;
}

// S_FALSE: StartPin ends a route (nothing upstream, or a filter that is no crossbar);
// S_OK: searched, whatever was found; E_FAIL: no route can go this way.
HRESULT TCrossbar::BuildRoutes(IPin* StartPin, TCrRouting* Step, int32_t Depth) {
    if (!StartPin || !Step)
        return E_FAIL;
    ComPtr<IPin> amont;
    if (StartPin->ConnectedTo(amont) != S_OK || !amont)
        return Depth == 0 ? E_FAIL : S_FALSE;
    PIN_INFO info;
    if (FAILED(amont->QueryPinInfo(&info)) || info.dir != PINDIR_OUTPUT)
        return S_OK;
    ComPtr<IAMCrossbar> x = query<IAMCrossbar>(info.pFilter);
    if (!x)
        return Depth == 0 ? E_FAIL : S_FALSE;
    if (Depth >= MaxDepth)
        return E_FAIL;

    int32_t sorties = 0, entrees = 0, sortie = -1;
    if (FAILED(x->get_PinCounts(&sorties, &entrees)) ||
        FAILED(IndexOfPin(x.get(), &sortie, false, amont.get())))
        return S_OK;
    int32_t sortieLiee = -1, sortieType = 0;
    if (FAILED(x->get_CrossbarPinInfo(false, sortie, &sortieLiee, &sortieType)))
        return S_OK;

    for (int32_t i = 0; i < entrees; ++i) {
        int32_t liee = -1, type = 0;
        if (FAILED(x->get_CrossbarPinInfo(true, i, &liee, &type)) || type >= PremierTypeAudio ||
            x->CanRoute(sortie, i) != S_OK)
            continue;
        ComPtr<IPin> entree;
        if (FAILED(PinAtIndex(x.get(), i, true, entree)))
            continue;
        TCrRouting suivant;
        suivant.Downstream = Step;
        Step->Upstream = &suivant;
        Step->Crossbar = x;
        Step->VideoInputIndex = i;
        Step->VideoOutputIndex = sortie;
        Step->AudioInputIndex = liee;
        Step->AudioOutputIndex = sortieLiee;
        Step->InputPhysicalType = type;
        Step->OutputPhysicalType = sortieType;
        Step->Depth = Depth;
        const HRESULT hr = BuildRoutes(entree.get(), &suivant, Depth + 1);
        Step->Upstream = nullptr;
        if (hr == S_FALSE)
            StoreRoute(Step);
    }
    // The working step lets go of this crossbar: the stored routes hold their own.
    Step->Crossbar = nullptr;
    return S_OK;
}

HRESULT TCrossbar::StoreRoute(TCrRouting* Step) {
    if (!Step)
        return E_FAIL;
    TRouteArray route;
    route.reserve(size_t(Step->Depth) + 1);
    for (const TCrRouting* e = Step; e; e = e->Downstream) {
        TCrRouting copie = *e;
        copie.Upstream = copie.Downstream = nullptr;
        route.push_back(std::move(copie));
    }
    if (route.size() != size_t(Step->Depth) + 1)
        return E_FAIL;
    routes_.push_back(std::move(route));
    return S_OK;
}

HRESULT TCrossbar::IndexOfPin(IAMCrossbar* Crossbar, int32_t* Index, bool IsInput, IPin* Pin) {
    int32_t sorties = 0, entrees = 0;
    ComPtr<IBaseFilter> filtre = query<IBaseFilter>(Crossbar);
    std::vector<ComPtr<IPin>> pins;
    if (!Index || !Crossbar || FAILED(Crossbar->get_PinCounts(&sorties, &entrees)) || !filtre ||
        FAILED(filtre->EnumPins(&pins)))
        return E_FAIL;
    for (size_t n = 0; n < pins.size(); ++n)
        if (SameObject(pins[n].get(), Pin)) {
            const int32_t position = int32_t(n);
            if (IsInput ? position >= entrees : position < entrees)
                return E_FAIL;
            *Index = IsInput ? position : position - entrees;
            return S_OK;
        }
    return E_FAIL;
}

HRESULT TCrossbar::PinAtIndex(IAMCrossbar* Crossbar, int32_t Index, bool IsInput,
                              ComPtr<IPin>& Pin) {
    Pin = nullptr;
    int32_t sorties = 0, entrees = 0;
    ComPtr<IBaseFilter> filtre = query<IBaseFilter>(Crossbar);
    std::vector<ComPtr<IPin>> pins;
    if (!Crossbar || FAILED(Crossbar->get_PinCounts(&sorties, &entrees)) || !filtre ||
        FAILED(filtre->EnumPins(&pins)))
        return E_FAIL;
    const int32_t position = IsInput ? Index : Index + entrees;
    if (Index < 0 || position < 0 || size_t(position) >= pins.size())
        return E_FAIL;
    Pin = pins[size_t(position)];
    return S_OK;
}
