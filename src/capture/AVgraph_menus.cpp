// The device settings menus of the sources panel: what the connected devices offer for their
// configuration (driver dialogs, property pages of the capture filter, its pins, crossbars,
// tuner and TV audio, and the physical video inputs), each page shown modally, and the
// menu's source selected again once it has closed.
#include "capture/AVgraph_menus.h"
#include "graph/AVgraph.h"

#include "capture/CaptureSources.h"
#include "capture/CrossBar.h"
#include "platform/vcl/PropertyFrame.h"
#include "platform/win/Messages.h"
#include "settings/Preferences.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <array>
#include <deque>

using namespace ds;

// Probes the connected capture devices for settings pages, turns each one found into a menu
// action, and opens the matching page when the action is triggered. A build resets the position
// table and then numbers its actions; the click handler searches that table to turn an action's
// number back into a page kind. While a page is open, a counter is raised and the graph's
// device-lost and error handlers are swapped for ones that queue their calls. Once the page
// closes, the handlers go back first, then this callback is told which sources to select again,
// and last the queue is run.
std::function<void(bool video, bool audio)> OnReglagesFermes;

namespace {

// The kinds of page item; both menus share their positions, reset at each build.
enum TReglage {
    // The three driver dialogs come first and stay consecutive: the code computes rgVfwFormat + k
    // and kind - rgVfwFormat to pass between a kind and its place in Dialogues.
    rgVfwFormat,
    rgVfwAffichage,
    rgVfwSource,
    rgFiltreVideo,
    rgBrocheCapture,
    rgBrochePreview,
    rgCrossbar,
    rgSecondeCrossbar,
    rgTuner,
    rgFiltreAudio,
    rgBrocheAudio,
    rgTVAudio,
    // Not a page: it sizes the title and position tables, so it stays last.
    rgNombre
};

// Indexed by TReglage, so a new kind needs its title at the same rank.
constexpr const char* Titres[rgNombre] = {"Format Vidéo...",
                                          "Affichage Vidéo...",
                                          "Source Vidéo...",
                                          "Filtre de Capture Vidéo...",
                                          "Broche de Capture Vidéo...",
                                          "Broche de Visualisation Vidéo...",
                                          "Crossbar Vidéo...",
                                          "Seconde Crossbar...",
                                          "Tuner TV...",
                                          "Filtre de Capture Audio...",
                                          "Broche de Capture Audio...",
                                          "TV Audio..."};

// Same order as the first three kinds.
constexpr int32_t Dialogues[3] = {VfwCaptureDialog_Format, VfwCaptureDialog_Display,
                                  VfwCaptureDialog_Source};

// Action number of each kind in the latest build, or -1 when that build left the kind out. A click
// is therefore decoded correctly only while its own menu is the one built last.
std::array<int32_t, rgNombre> positions;
int32_t ajoutes = 0;

// A depth, not a flag: a second page can open before the first has closed, and the queue has to
// wait for both.
int ouverts = 0;
// Calls held back until no page is open, run in order of arrival.
std::deque<std::function<void()>> enAttente;

// True when the object lists at least one property page. The menu builders pass lookup results
// straight in, null included, so this leans on query giving an empty pointer for a null object.
bool aDesPages(IUnknown* objet) {
    ComPtr<ISpecifyPropertyPages> pages = query<ISpecifyPropertyPages>(objet);
    CAUUID ca;
    if (!pages || pages->GetPages(&ca) != S_OK)
        return false;
    const bool ok = ca.cElems > 0;
    // GetPages allocates the array and leaves it to the caller to free, even when only the count
    // is of interest.
    CoTaskMemFree(ca.pElems);
    return ok;
}

// Looks for T on the video pin of the given category. Interleaved is tried first because a DV
// device can deliver sound and picture on one such pin, which a search for plain video would miss.
// Empty when there is no builder, no video filter or no match.
template <class T>
ComPtr<T> interfaceBrocheVideo(const GUID& categorie) {
    ComPtr<T> x;
    if (!capBuilder || !captureVideoBF)
        return x;
    if (FAILED(capBuilder->FindInterface(&categorie, &MEDIATYPE_Interleaved, captureVideoBF.get(),
                                         x)) ||
        !x)
        capBuilder->FindInterface(&categorie, &MEDIATYPE_Video, captureVideoBF.get(), x);
    return x;
}

template <class T>
ComPtr<T> interfaceAudio() {
    ComPtr<T> x;
    if (capBuilder && captureAudioBF)
        capBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, captureAudioBF.get(), x);
    return x;
}

// The search starts at the first crossbar's own filter and goes upstream only, so it finds a
// crossbar chained before it and not the first one again.
ComPtr<IAMCrossbar> secondeCrossbar(IAMCrossbar* premiere) {
    ComPtr<IAMCrossbar> x;
    ComPtr<IBaseFilter> filtre = query<IBaseFilter>(premiere);
    if (capBuilder && filtre)
        capBuilder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, filtre.get(), x);
    return x;
}

// The driver says S_OK for a dialog it has; S_FALSE and failures mean none.
bool aDialogue(int32_t dialogue) {
    return vfwDialogues && vfwDialogues->HasDialog(dialogue) == S_OK;
}

// Numbers follow the order of adding, not the kind. If the driver has only the format and source
// dialogs, they get 0 and 1, the display dialog keeps -1, and the capture filter added next gets
// 2.
void ajouter(QMenu* menu, TReglage kind, bool video, Tdm* module) {
    QAction* a = menu->addAction(QString::fromUtf8(Titres[kind]));
    a->setData(ajoutes);
    // The driver dialogs appear in both menus, so the kind alone cannot tell the click handler
    // which menu was used.
    a->setProperty("menuVideo", video);
    QObject::connect(a, &QAction::triggered, menu, [module, a] { module->menuReglagesClick(a); });
    positions[kind] = ajoutes++;
}

// Has to run before the first ajouter of a build: numbers left from the previous menu would
// otherwise match the new actions.
void commencer(QMenu* menu) {
    menu->clear();
    positions.fill(-1);
    ajoutes = 0;
}

void ajouterDialoguesVfw(QMenu* menu, bool video, Tdm* module) {
    for (int k = 0; k < 3; ++k)
        if (aDialogue(Dialogues[k]))
            ajouter(menu, TReglage(rgVfwFormat + k), video, module);
}

// Returns the frame's result, or E_FAIL when the object has no page list; the crossbar case relies
// on S_OK to know that the page was really shown.
HRESULT montrerPages(IUnknown* objet) {
    ComPtr<ISpecifyPropertyPages> pages = query<ISpecifyPropertyPages>(objet);
    CAUUID ca;
    if (!pages || pages->GetPages(&ca) != S_OK)
        return E_FAIL;
    IUnknown* objets[1] = {objet};
    const HRESULT hr = vcl::OleCreatePropertyFrame(win::MainWindowHandle(), 30, 30, "", 1, objets,
                                                   ca.cElems, ca.pElems, 0);
    CoTaskMemFree(ca.pElems);
    return hr;
}

// While a page is open, the graph's device events wait with the others.
class TPageOuverte {
public:
    TPageOuverte() {
        ++ouverts;
        if (!dm)
            return;
        // The handlers in place are saved whatever they are. With nested pages they are the outer
        // page's queuing ones, so the objects must be destroyed in reverse order of creation, as
        // scopes do.
        perdu_ = dm->fg.OnGraphDeviceLost;
        abandon_ = dm->fg.OnGraphErrorAbort;
        dm->fg.OnGraphDeviceLost = [perdu = perdu_](IBaseFilter* f, bool retour) {
            // The call may run long after this handler has returned, so the queue holds the filter
            // through a ComPtr and not as a bare pointer.
            ComPtr<IBaseFilter> garde(f);
            apresReglages([perdu, garde, retour] {
                if (perdu)
                    perdu(garde.get(), retour);
            });
        };
        dm->fg.OnGraphErrorAbort = [abandon = abandon_](HRESULT hr) {
            apresReglages([abandon, hr] {
                if (abandon)
                    abandon(hr);
            });
        };
    }
    // Puts the handlers back; the events that waited run once the sources are back.
    ~TPageOuverte() {
        --ouverts;
        if (dm) {
            dm->fg.OnGraphDeviceLost = perdu_;
            dm->fg.OnGraphErrorAbort = abandon_;
        }
    }
    TPageOuverte(const TPageOuverte&) = delete;
    TPageOuverte& operator=(const TPageOuverte&) = delete;

private:
    std::function<void(IBaseFilter*, bool)> perdu_;
    std::function<void(HRESULT)> abandon_;
};

// Stops as soon as a queued call opens a page itself; the remaining calls then wait for that page
// to close.
void lancerAttente() {
    while (ouverts == 0 && !enAttente.empty()) {
        // Taken off the queue before it runs, because the call may queue more work or re-enter
        // this loop, and would otherwise be run twice.
        std::function<void()> f = std::move(enAttente.front());
        enAttente.pop_front();
        f();
    }
}

} // namespace

bool reglagesOuverts() {
    return ouverts > 0;
}

// Runs f before returning when no page is open, after whatever was already waiting. An empty
// function is dropped here, since calling one later would throw.
void apresReglages(std::function<void()> f) {
    if (!f)
        return;
    enAttente.push_back(std::move(f));
    lancerAttente();
}

void Tdm::construireMenuReglagesVideo(QMenu* menu) {
    if (!menu)
        return;
    commencer(menu);
    ajouterDialoguesVfw(menu, true, this);
    if (captureVideoBF && aDesPages(captureVideoBF.get()))
        ajouter(menu, rgFiltreVideo, true, this);
    if (aDesPages(interfaceBrocheVideo<IAMStreamConfig>(PIN_CATEGORY_CAPTURE).get()))
        ajouter(menu, rgBrocheCapture, true, this);
    if (aDesPages(interfaceBrocheVideo<IAMStreamConfig>(PIN_CATEGORY_PREVIEW).get()))
        ajouter(menu, rgBrochePreview, true, this);
    ComPtr<IAMCrossbar> premiere = interfaceBrocheVideo<IAMCrossbar>(PIN_CATEGORY_CAPTURE);
    // The crossbar's filter is needed as the starting point for finding the second one.
    if (premiere && query<IBaseFilter>(premiere)) {
        if (aDesPages(premiere.get()))
            ajouter(menu, rgCrossbar, true, this);
        if (aDesPages(secondeCrossbar(premiere.get()).get()))
            ajouter(menu, rgSecondeCrossbar, true, this);
    }
    if (aDesPages(interfaceBrocheVideo<IAMTVTuner>(PIN_CATEGORY_CAPTURE).get()))
        ajouter(menu, rgTuner, true, this);

    if (!crossbarVideo || nbEntreesCrossbarVideo <= 0)
        return;
    menu->addSeparator();
    QMenu* entrees = menu->addMenu("Entrées Vidéo");
    auto* groupe = new QActionGroup(entrees);
    groupe->setExclusive(true);
    // The default input, the tuner's route or else the first, is routed and, when that
    // succeeds, ticked: each opening of the menu switches the crossbars to it.
    int32_t cochee = -1;
    // Stops at the first tuner input. With types composite, tuner, S-Video, cochee becomes 1 and
    // the third input is not asked; with no tuner it stays -1 and falls back to 0 below.
    for (int32_t i = 0; i < nbEntreesCrossbarVideo && cochee < 0; ++i) {
        int32_t type = 0;
        if (crossbarVideo->GetInputType(i, &type) == S_OK && type == PhysConn_Video_Tuner)
            cochee = i;
    }
    if (cochee < 0)
        cochee = 0;
    QAction* defaut = nullptr;
    for (int32_t i = 0; i < nbEntreesCrossbarVideo; ++i) {
        std::string nom;
        // An input without a readable name gets no action. If it is the default one, defaut stays
        // null and nothing is routed.
        if (crossbarVideo->GetInputName(i, nom) != S_OK)
            continue;
        QAction* a = entrees->addAction(QString::fromStdString(nom));
        a->setCheckable(true);
        // The crossbar's input index, not the place in the menu: the two differ once an input has
        // been skipped.
        a->setData(i);
        groupe->addAction(a);
        QObject::connect(a, &QAction::triggered, entrees, [this, a] { entreeCrossbarClick(a); });
        if (i == cochee)
            defaut = a;
    }
    // setChecked does not emit triggered, so ticking the default does not pass through
    // entreeCrossbarClick or change the stored preference.
    if (defaut && crossbarVideo->RouteInput(cochee) == S_OK)
        defaut->setChecked(true);
}

void Tdm::construireMenuReglagesAudio(QMenu* menu) {
    if (!menu)
        return;
    commencer(menu);
    // Added before the sound filter is checked, so these dialogs are offered even without one.
    ajouterDialoguesVfw(menu, false, this);
    if (!captureAudioBF)
        return;
    if (aDesPages(captureAudioBF.get()))
        ajouter(menu, rgFiltreAudio, false, this);
    if (aDesPages(interfaceAudio<IAMStreamConfig>().get()))
        ajouter(menu, rgBrocheAudio, false, this);
    if (aDesPages(interfaceAudio<IAMTVAudio>().get()))
        ajouter(menu, rgTVAudio, false, this);
}

void Tdm::menuReglagesClick(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item)
        return;
    const int32_t tag = item->data().toInt();
    const bool menuVideo = item->property("menuVideo").toBool();
    int kind = -1;
    for (int k = 0; k < rgNombre; ++k)
        if (positions[size_t(k)] == tag)
            kind = k;
    // A driver dialog from the sound menu is the video device's: its picture leaves the
    // preview for the dialog and comes back with the sound.
    const bool dialogue = kind >= rgVfwFormat && kind <= rgVfwSource;
    // The sources to select again: a page of the video menu gives video only, a sound page gives
    // audio only, and a driver dialog opened from the sound menu gives both when there is a video
    // source.
    const bool video = menuVideo || (dialogue && sourceVideo);
    if (dialogue && !menuVideo && sourceVideo)
        sourceVideo->DisconnectSource(false);
    {
        // The inner block ends this object's life before OnReglagesFermes runs, so the sources are
        // selected again with the real event handlers in place.
        TPageOuverte ouverte;
        switch (kind) {
        case rgVfwFormat:
        case rgVfwAffichage:
        case rgVfwSource:
            if (vfwDialogues)
                vfwDialogues->ShowDialog(Dialogues[kind - rgVfwFormat], win::MainWindowHandle());
            break;
        case rgFiltreVideo:
            montrerPages(captureVideoBF.get());
            break;
        case rgBrocheCapture:
        case rgBrochePreview:
            // The interface is looked up again at each click, not kept from the build, so the page
            // acts on the device connected now.
            montrerPages(interfaceBrocheVideo<IAMStreamConfig>(
                             kind == rgBrocheCapture ? PIN_CATEGORY_CAPTURE : PIN_CATEGORY_PREVIEW)
                             .get());
            break;
        case rgCrossbar: {
            ComPtr<IAMCrossbar> x = interfaceBrocheVideo<IAMCrossbar>(PIN_CATEGORY_CAPTURE);
            if (x && montrerPages(x.get()) == S_OK) {
                // What the page left, as the route the connections apply.
                int32_t entree = -1;
                const int32_t route = crossbarVideo ? crossbarVideo->CurrentRoute() : -1;
                // The input read from the page's crossbar only confirms that output 0 is fed. The
                // value stored is crossbarVideo's own route, the numbering RouteInput takes; -1
                // leaves the preference alone.
                if (x->get_IsRoutedTo(0, &entree) == S_OK && entree >= 0 && route >= 0 &&
                    pVideoInputSelect)
                    pVideoInputSelect->Value = route;
            }
            break;
        }
        case rgSecondeCrossbar: {
            ComPtr<IAMCrossbar> x = interfaceBrocheVideo<IAMCrossbar>(PIN_CATEGORY_CAPTURE);
            if (ComPtr<IAMCrossbar> seconde = x ? secondeCrossbar(x.get()) : nullptr)
                montrerPages(seconde.get());
            break;
        }
        case rgTuner:
            montrerPages(interfaceBrocheVideo<IAMTVTuner>(PIN_CATEGORY_CAPTURE).get());
            break;
        case rgFiltreAudio:
            montrerPages(captureAudioBF.get());
            break;
        case rgBrocheAudio:
            montrerPages(interfaceAudio<IAMStreamConfig>().get());
            break;
        case rgTVAudio:
            montrerPages(interfaceAudio<IAMTVAudio>().get());
            break;
        default:
            break;
        }
    }
    if (OnReglagesFermes)
        OnReglagesFermes(video, !menuVideo);
    // Comes after the sources are selected again, so a waiting device-lost event acts on the
    // restored graph. When this page was nested in another, the count is still above zero and the
    // outer click runs the queue.
    lancerAttente();
}

void Tdm::entreeCrossbarClick(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item || !crossbarVideo)
        return;
    const int32_t route = item->data().toInt();
    // Stored before routing, so the choice is kept even if the crossbar refuses it now; the tick
    // below shows whether the routing succeeded.
    if (pVideoInputSelect)
        pVideoInputSelect->Value = route;
    item->setChecked(crossbarVideo->RouteInput(route) == S_OK);
}
