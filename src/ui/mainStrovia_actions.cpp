// The main window's actions with their main keys, images and handlers, its three tool
// bars and the video's pop-up menu. Actions whose handlers come with their own features
// are here all the same, with their keys and texts, so that the help panel lists them.
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "ui/mainStrovia.h"

#include <QFrame>
#include <QMenu>
#include <QToolButton>

namespace {

// Indexes of the action images; the view actions' are those their handlers switch.
enum Image : int {
    // Counts from 0 up to imCouper = 17 by position, so an enumerator put in or removed here
    // shifts the ones below it. mainStrovia_capture.cpp uses some of these numbers directly and
    // would not follow the shift. New images are better given an explicit number that is free in
    // both files.
    imSources,
    imDossiers,
    // Value 2. The enum in mainStrovia_capture.cpp has its own imProgrammer with value 20; the two
    // share a name but index different images.
    imProgrammer,
    // Value 3, which fixerModeImageParImage passes as a plain number while the image-by-image mode
    // is on.
    imExtraire,
    imIncrusterPanneau,
    imOptions,
    imAide,
    imApropos,
    imQuitter,
    imBloquer,
    imPleinEcran,
    imElargir,
    imMiroirVertical,
    imMiroirHorizontal,
    imDesentrelacer,
    // Value 15, the plain number fixerModeImageParImage restores when the image-by-image mode
    // ends.
    imGrab,
    // Value 16, the same image as imEnregistrer in mainStrovia_capture.cpp, which fixerActionsEtat
    // selects when no capture runs.
    imCapturer,
    imCouper,
    // The numbers are explicit from here on, since the count would otherwise go on at 18. The gaps
    // are partly taken: lierCommandes adds images 20, 28, 30 and 43 to the same list.
    imMuet = 23,
    imSon = 24,
    imStopIncruster = 25,
    imIncruster = 26,
    imRatio4x3 = 44,
    imRatio16x9 = 45,
    // The sources panel's buttons.
    imReglagesVideo = 46,
    imReglagesAudio = 47,
    imReglagesFormat = 48,
    imActualiser = 49,
    imDossierVideos = 50,
    imKelvo = 51,
};

// One row for each Image value. Only the index tells two images apart: "Dos" and "Inc" each serve
// two rows.
struct ImageDef {
    int index;
    const char* theme; // freedesktop icon name
    const char* dessin;
};

constexpr ImageDef kImages[] = {
    {imSources, "camera-video", "Src"},
    {imDossiers, "folder", "Dos"},
    {imProgrammer, "x-office-calendar", "Prg"},
    // Also the grab button's in image-by-image mode, where it must not look like a grab.
    {imExtraire, "image-x-generic", "Img"},
    {imIncrusterPanneau, "format-text-rich", "Inc"},
    {imOptions, "preferences-system", "Opt"},
    {imAide, "help-browser", "?"},
    {imApropos, "help-about", "i"},
    {imQuitter, "application-exit", "X"},
    {imBloquer, "changes-prevent", "Lck"},
    {imPleinEcran, "view-fullscreen", "[ ]"},
    {imElargir, "zoom-fit-best", "<>"},
    {imMiroirVertical, "object-flip-vertical", "V"},
    {imMiroirHorizontal, "object-flip-horizontal", "H"},
    {imDesentrelacer, "view-dual", "Des"},
    {imGrab, "camera-photo", "Grab"},
    {imCapturer, "media-record", "Rec"},
    {imCouper, "edit-cut", "Cut"},
    {imMuet, "audio-volume-muted", "M"},
    {imSon, "audio-volume-high", "Vol"},
    {imStopIncruster, "media-playback-stop", "Stp"},
    {imIncruster, "insert-text", "Inc"},
    {imRatio4x3, "view-restore", "4:3"},
    {imRatio16x9, "video-display", "16:9"},
    {imReglagesVideo, "camera-web", "Vid"},
    {imReglagesAudio, "audio-input-microphone", "Aud"},
    {imReglagesFormat, "document-properties", "Fmt"},
    {imActualiser, "view-refresh", "Maj"},
    {imDossierVideos, "folder-videos", "Dos"},
    {imKelvo, "video-x-generic", "K"},
};

// One row for each action; creerActions turns it into a vcl::TAction and then finds that action
// again by its name.
struct ActionDef {
    // Must be spelt exactly as in the Find calls of creerActions, which are what fill the window's
    // members.
    const char* name;
    // A Qt::Key value, or 0 for an action without a main key; mods is then not read.
    int key;
    // Part of the key's identity: F4 alone, Shift+F4 and Alt+F4 are acVertFlip, acHorzFlip and
    // acQuitter. No key and modifier pair occurs twice in the table, and a new row should keep it
    // so.
    Qt::KeyboardModifiers mods;
    // When true, the action flips its own check mark before its handler runs. A handler that
    // refuses the command has to flip it back, as acCapturerBasculeExecute does while another
    // command is under way.
    bool autoCheck;
    // An Image value, or -1 for an action that starts without one.
    int image;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

// The action list in its order, with the main keys of the window's layout.
const ActionDef kActions[] = {
    {"acGrab", Qt::Key_F5, kNone, false, imGrab},
    {"acfullscreen", Qt::Key_Return, kAlt, false, imPleinEcran},
    {"acMute", Qt::Key_M, kCtrl, false, imSon},
    {"acOptionsFrame", Qt::Key_F10, kNone, false, imOptions},
    {"acDossiersFrame", Qt::Key_D, kAlt, false, imDossiers},
    {"acProgrammerFrame", Qt::Key_P, kAlt, false, imProgrammer},
    {"acExtraireFrame", Qt::Key_G, kAlt, false, imExtraire},
    {"acIncrusterFrame", Qt::Key_I, kAlt, false, imIncrusterPanneau},
    {"acIncruster", Qt::Key_F12, kNone, false, imIncruster},
    {"acQuitter", Qt::Key_F4, kAlt, false, imQuitter},
    {"acApropos", Qt::Key_A, kAlt, false, imApropos},
    {"acCouper", Qt::Key_F7, kNone, false, imCouper},
    {"acProgrammerBascule", Qt::Key_P, kCtrl, false, -1},
    {"acJpgOption", Qt::Key_J, kCtrl, false, -1},
    {"acBmpOption", Qt::Key_B, kCtrl, false, -1},
    {"acDesentrelacer", Qt::Key_D, kCtrl, false, imDesentrelacer},
    {"acElargir", Qt::Key_F3, kNone, false, imElargir},
    {"acBasculerPanneau", Qt::Key_W, kAlt, false, -1},
    {"acNextPanneau", Qt::Key_F6, kNone, false, -1},
    {"acHelp", Qt::Key_F1, kNone, false, imAide},
    {"acSauverPrefs", Qt::Key_S, kCtrl, false, -1},
    {"acReduire", Qt::Key_Backspace, kAlt, true, -1},
    {"acSourcesFrame", Qt::Key_F2, kNone, false, imSources},
    {"camPlayPause", Qt::Key_Space, kCtrl, false, -1},
    {"camStop", Qt::Key_End, kCtrl, false, -1},
    {"camAvanceLent", Qt::Key_Right, kCtrl, false, -1},
    {"camAvanceRapide", Qt::Key_Up, kCtrl, false, -1},
    {"camReculeLent", Qt::Key_Left, kCtrl, false, -1},
    {"camReculeRapide", Qt::Key_Down, kCtrl, false, -1},
    {"acCapturerBascule", Qt::Key_Space, kNone, true, imCapturer},
    {"acStopIncruster", 0, kNone, false, -1},
    {"acStartIncruster", 0, kNone, false, -1},
    {"acShowVideoPilotDV", 0, kNone, false, -1},
    {"acVertFlip", Qt::Key_F4, kNone, true, imMiroirVertical},
    {"acKelvo", Qt::Key_F8, kNone, false, imKelvo},
    {"acOuvrirDossierVideos", 0, kNone, false, imDossierVideos},
    {"acIncVolume", 0, kNone, false, -1},
    {"acDecVolume", 0, kNone, false, -1},
    {"acSliders", Qt::Key_Y, kAlt, false, -1},
    {"acHorzFlip", Qt::Key_F4, kShift, true, imMiroirHorizontal},
    {"acShowAudioPilotDV", 0, kNone, false, -1},
    {"camToggle", Qt::Key_Insert, kCtrl, false, -1},
    {"acWideScreen", Qt::Key_F3, kCtrl, false, imRatio16x9},
    {"acLockPreview", Qt::Key_F9, kNone, false, imBloquer},
    {"acExitFullScreen", Qt::Key_Escape, kNone, false, -1},
};

} // namespace

// Has to run before creerBarres, lierCommandes and lierActionsCamera, which all use the action
// members set here. SourcesFrame must exist already, because its buttons get their icons at the
// end.
void TCaptureForm::creerActions() {
    for (const ImageDef& i : kImages)
        Images.Add(i.index, i.theme, i.dessin);
    // Given by address: the images that lierCommandes adds later go into this same object.
    al.SetImages(&Images);
    for (const ActionDef& d : kActions) {
        vcl::TAction* a = al.Add(d.name);
        if (d.key)
            a->SetShortCut(vcl::ShortCut(d.key, d.mods));
        a->SetAutoCheck(d.autoCheck);
        a->SetImageIndex(d.image);
    }
    // The members are only pointers to actions held by the list, looked up once here so that the
    // rest of the window need not search by name.
    const auto trouver = [this](const char* name) { return al.Find(name); };
    acGrab = trouver("acGrab");
    acfullscreen = trouver("acfullscreen");
    acMute = trouver("acMute");
    acOptionsFrame = trouver("acOptionsFrame");
    acDossiersFrame = trouver("acDossiersFrame");
    acProgrammerFrame = trouver("acProgrammerFrame");
    acExtraireFrame = trouver("acExtraireFrame");
    acIncrusterFrame = trouver("acIncrusterFrame");
    acIncruster = trouver("acIncruster");
    acQuitter = trouver("acQuitter");
    acApropos = trouver("acApropos");
    acCouper = trouver("acCouper");
    // Starts with image -1; fixerActionsEtat gives it 20 or 30 according to whether a schedule is
    // armed.
    acProgrammerBascule = trouver("acProgrammerBascule");
    acJpgOption = trouver("acJpgOption");
    acBmpOption = trouver("acBmpOption");
    acDesentrelacer = trouver("acDesentrelacer");
    acElargir = trouver("acElargir");
    acBasculerPanneau = trouver("acBasculerPanneau");
    acNextPanneau = trouver("acNextPanneau");
    acHelp = trouver("acHelp");
    acSauverPrefs = trouver("acSauverPrefs");
    acReduire = trouver("acReduire");
    acSourcesFrame = trouver("acSourcesFrame");
    camPlayPause = trouver("camPlayPause");
    camStop = trouver("camStop");
    camAvanceLent = trouver("camAvanceLent");
    camAvanceRapide = trouver("camAvanceRapide");
    camReculeLent = trouver("camReculeLent");
    camReculeRapide = trouver("camReculeRapide");
    // Its first image is 16; fixerActionsEtat then changes it with the run state, to 28 during a
    // capture or 43 for a sound-only preview.
    acCapturerBascule = trouver("acCapturerBascule");
    acStopIncruster = trouver("acStopIncruster");
    acStartIncruster = trouver("acStartIncruster");
    acShowVideoPilotDV = trouver("acShowVideoPilotDV");
    acVertFlip = trouver("acVertFlip");
    acKelvo = trouver("acKelvo");
    acOuvrirDossierVideos = trouver("acOuvrirDossierVideos");
    acIncVolume = trouver("acIncVolume");
    acDecVolume = trouver("acDecVolume");
    acSliders = trouver("acSliders");
    acHorzFlip = trouver("acHorzFlip");
    acShowAudioPilotDV = trouver("acShowAudioPilotDV");
    camToggle = trouver("camToggle");
    acWideScreen = trouver("acWideScreen");
    acLockPreview = trouver("acLockPreview");
    acExitFullScreen = trouver("acExitFullScreen");
    // These two stay hidden and have no key, but they get handlers below, so code can still run
    // them through Execute.
    acStopIncruster->SetVisible(false);
    acStartIncruster->SetVisible(false);

    // Adapts a handler without arguments to OnExecute, which passes the action. The handlers bound
    // below capture the window by pointer, so they must not run after it is destroyed.
    const auto lier = [](vcl::TAction* a, std::function<void()> f) {
        a->OnExecute = [f = std::move(f)](vcl::TAction&) { f(); };
    };
    // Panel actions share one handler and differ only in the panel number. acHelp belongs here
    // although its button sits in the general bar.
    const std::pair<vcl::TAction*, TframeNumber> panneaux[] = {
        {acSourcesFrame, frSources},
        {acDossiersFrame, frDossiers},
        {acProgrammerFrame, frProgrammer},
        {acExtraireFrame, frExtraire},
        {acIncrusterFrame, frIncruster},
        {acOptionsFrame, frOptions},
        {acHelp, frHelp},
    };
    // The init-capture copies the number into the handler, since a structured binding cannot be
    // captured by plain name before C++20.
    for (const auto& [a, n] : panneaux)
        lier(a, [this, n = n] { afficherPanneau(n); });
    lier(acApropos, [this] { acAproposExecute(); });
    lier(acNextPanneau, [this] { acNextPanneauExecute(); });
    lier(acBasculerPanneau, [this] { acBasculerPanneauExecute(); });
    lier(acQuitter, [this] { acQuitterExecute(); });

    lier(acLockPreview, [this] { acLockPreviewExecute(); });
    lier(acVertFlip, [this] { acVertFlipExecute(); });
    lier(acHorzFlip, [this] { acHorzFlipExecute(); });
    lier(acDesentrelacer, [this] { acDesentrelacerExecute(); });
    lier(acElargir, [this] { acElargirExecute(); });
    lier(acWideScreen, [this] { acWideScreenExecute(); });
    lier(acfullscreen, [this] { acfullscreenExecute(); });
    lier(acExitFullScreen, [this] { acExitFullScreenExecute(); });
    lier(acReduire, [this] { acReduireExecute(); });
    lier(acMute, [this] { acMuteExecute(); });
    lier(acIncVolume, [this] { acIncVolumeExecute(); });
    lier(acDecVolume, [this] { acDecVolumeExecute(); });

    lier(acIncruster, [this] { acIncrusterExecute(); });
    lier(acStartIncruster, [this] { acStartIncrusterExecute(); });
    lier(acStopIncruster, [this] { acStopIncrusterExecute(); });
    lier(acSliders, [this] { acSlidersExecute(); });

    // The sources panel's tool buttons that no action carries.
    const std::pair<QToolButton*, int> boutons[] = {
        {SourcesFrame->sbVideoSettings, imReglagesVideo},
        {SourcesFrame->sbAudioSettings, imReglagesAudio},
        {SourcesFrame->sbFormatCapturesettings, imReglagesFormat},
        {SourcesFrame->ActualiserVideoSpeedBtn, imActualiser},
    };
    // Needs the images added at the top of this method. The button keeps its own copy of the icon,
    // so a later change to Images does not reach it.
    for (const auto& [b, image] : boutons)
        b->setIcon(Images.Icon(image));
}

// Needs the action members from creerActions, as the lists below copy the pointers at once, and
// also vwEcran and Panel2, which receive the pop-up menu.
void TCaptureForm::creerBarres() {
    // The buttons follow the order of the list. Positions are fixed, so a wider bar must be
    // checked against its neighbour: tbPanneaux runs from 434 to 434 + 172 = 606, two short of
    // TbGeneral at 608.
    const auto barre = [this](const char* name, int x, int w,
                              std::initializer_list<vcl::TAction*> actions) {
        auto* b = vcl::Placer<vcl::TToolBar>(this, x, 2, w, 30, name);
        for (vcl::TAction* a : actions)
            b->AddAction(a);
        return b;
    };
    TbGeneral = barre("TbGeneral", 608, 90, {acHelp, acApropos, acQuitter});
    tbPanneaux = barre("tbPanneaux", 434, 172,
                       {acSourcesFrame, acDossiersFrame, acProgrammerFrame, acExtraireFrame,
                        acIncrusterFrame, acOptionsFrame});
    tbActions = barre("tbActions", 80, 280,
                      {acLockPreview, acfullscreen, acMute, acIncruster, acElargir, acWideScreen,
                       acVertFlip, acHorzFlip, acDesentrelacer});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Owned by PopupMenu1, which is itself owned by the window; its title is empty at this point.
    PanneauSources1 = PopupMenu1->addMenu(QString());
    PanneauSources1->setObjectName("PanneauSources1");
    // The menu receives the action's own QAction and not a copy, so a change of its text, check
    // mark or enabled state shows here without further code. The menu does not take ownership of
    // it.
    for (vcl::TAction* a : {acSourcesFrame, acDossiersFrame, acProgrammerFrame, acExtraireFrame,
                            acIncrusterFrame, acOptionsFrame, acHelp, acApropos})
        PanneauSources1->addAction(a->qaction());
    PopupMenu1->addSeparator();
    // Record or stop, split and grab, where the right click already is.
    for (vcl::TAction* a : {acCapturerBascule, acCouper, acGrab})
        PopupMenu1->addAction(a->qaction());
    PopupMenu1->addSeparator();
    for (vcl::TAction* a : {acIncruster, acSliders, acElargir, acWideScreen, acVertFlip, acHorzFlip,
                            acDesentrelacer, acfullscreen, acReduire})
        PopupMenu1->addAction(a->qaction());
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(acQuitter->qaction());
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(vwEcran), static_cast<QWidget*>(Panel2)}) {
        // Qt emits customContextMenuRequested only under this policy; without it the connection
        // below would never fire.
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        // The point arrives in the coordinates of the widget clicked, hence the capture of w to
        // convert it to the screen's. popup returns at once instead of waiting for a choice. With
        // the window as context, the connection ends when the window is destroyed.
        QObject::connect(w, &QWidget::customContextMenuRequested, this,
                         [this, w](const QPoint& p) { PopupMenu1->popup(w->mapToGlobal(p)); });
    }
}
