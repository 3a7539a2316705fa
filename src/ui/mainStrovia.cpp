// The main window's life: creation, first showing, close query and destruction. The
// capture engine joins these steps where each is marked: the camera windows and the
// panels' texts at the first showing, the graph and the sources at the close.
#include "ui/mainStrovia.h"

#include "capture/AVgraph_menus.h"
#include "capture/CaptureSources.h"
#include "capture/Plugin.h"
#include "capture/camunit.h"
#include "filters/deinter.h"
#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/ImageFiles.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ThreadedTimer.h"
#include "platform/vcl/VideoWindow.h"
#include "platform/win/DeviceNotify.h"
#include "platform/win/System.h"
#include "settings/Preferences.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/HelpUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/ProgrammerUnit.h"
#include "ui/decalage.h"
#include "ui/erreurUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

extern bool economiseurActif;

TCaptureForm* CaptureForm = nullptr;

TCaptureForm::TCaptureForm(QWidget* parent) : QWidget(parent), al(this) {
    // Single border, system menu and minimise box only, fixed client area.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setWindowTitle(QString::fromUtf8(NomProduit));

    Panel1 = vcl::Placer<QFrame>(this, 10, 40, 410, 321, "Panel1");
    // The video window, with the placeholder in front of it until a picture plays.
    vwEcran = vcl::Placer<vcl::TVideoWindow>(Panel1, 0, 0, 384, 288, "vwEcran");
    vwEcran->OnFullScreen = [this](bool plein) {
        pleinEcran(plein);
        // The keys are the window's again at once, with or without a window manager.
        if (!plein)
            vcl::TakeKeyboardBack(this);
    };
    Panel2 = vcl::Placer<QFrame>(Panel1, 0, 0, 384, 288, "Panel2");
    Panel2->hide();
    Image1 = vcl::Placer<QLabel>(Panel2, 160, 47, 64, 64, "Image1");
    Image1->setPixmap(QIcon::fromTheme("camera-video", vcl::DrawnIcon("DV")).pixmap(64, 64));
    LabSlogan = vcl::Placer<QLabel>(Panel2, 0, 151, 384, 40, "LabSlogan");
    LabSlogan->setAlignment(Qt::AlignCenter);
    // The overlay's position: thousandths of the picture, the vertical one from the top.
    Shape1 = vcl::Placer<vcl::TShape>(Panel1, 388, 298, 20, 20, "Shape1");
    Shape1->hide();
    Xslider = new vcl::TTrackBar(Panel1, Qt::Horizontal);
    Xslider->setObjectName("Xslider");
    Xslider->setGeometry(0, 298, 384, 20);
    Xslider->SetMax(970);
    Yslider = new vcl::TTrackBar(Panel1, Qt::Vertical);
    Yslider->setObjectName("Yslider");
    Yslider->setGeometry(388, 0, 20, 286);
    Yslider->SetMax(930);
    Yslider->setInvertedAppearance(true);
    Xslider->hide();
    Yslider->hide();

    sbCouper = vcl::Placer<QToolButton>(this, 24, 368, 34, 30, "sbCouper");
    CaptureBtn = vcl::Placer<QToolButton>(this, 64, 368, 100, 30, "CaptureBtn");
    grabBtn = vcl::Placer<QToolButton>(this, 304, 368, 90, 30, "grabBtn");
    // Ending where the slider starts, wide enough for its word.
    labVolume = vcl::Placer<QLabel>(this, 92, 410, 52, 18, "labVolume");
    labVolume->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tb = new vcl::TTrackBar(this, Qt::Horizontal);
    tb->setObjectName("tb");
    tb->setGeometry(144, 408, 146, 22);
    tb->SetMax(10000);
    tb->setSingleStep(100);
    tb->setPageStep(1000);
    gaugeVolume = vcl::Placer<vcl::TGauge>(this, 296, 402, 40, 30, "gaugeVolume");
    StatusBar1 =
        vcl::Placer<vcl::TStatusBar>(this, 0, ClientHeight - 19, ClientWidth, 19, "StatusBar1");
    // The run state with every flag needs more than the others; the last panel takes the rest.
    for (int w : {175, 225, 150, 150})
        StatusBar1->AddPanel(w);

    creerPanneaux();
    creerActions();
    creerBarres();
    lierIncrustation();
    lierActionsCamera();
    lierCommandes();
    lierImages();
    // The options panel's boxes whose handlers are the window's (settings and controls).
    lierOptions();
    for (QToolButton* b : {CaptureBtn, grabBtn})
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sbCouper->setDefaultAction(acCouper->qaction());
    CaptureBtn->setDefaultAction(acCapturerBascule->qaction());
    grabBtn->setDefaultAction(acGrab->qaction());
    tb->OnChange = [this] { tbChange(); };
    // The keys that leave the full-screen video work from the video window too.
    vwEcran->addAction(acExitFullScreen->qaction());
    vwEcran->addAction(acfullscreen->qaction());

    SourcesFrame->cboxvideo->OnChange = [this] { cboxVideoChange(); };
    SourcesFrame->cboxAudio->OnChange = [this] { cboxAudioChange(); };
    SourcesFrame->cbFormatCapture->OnChange = [this] { cbFormatCaptureClick(); };
    SourcesFrame->cbEntries->OnChange = [this] { SourcesFramecbEntriesChange(); };
    SourcesFrame->OnLeFramerateExit = [this] { SourcesFrameleFramerateExit(); };
    QObject::connect(SourcesFrame->ActualiserVideoSpeedBtn, &QToolButton::clicked, this,
                     [this] { ActualiserVideoBtnClick(); });
    CheckListBox1.OnClick = [this] { HelpFrame1CheckListBox1Click(); };
    // The name labels lead to the panels where the names are made.
    SourcesFrame->LabelVideo->OnClick = [this] { acDossiersFrame->Execute(); };
    DossiersFrame1->LabelVideo->OnClick = [this] { acSourcesFrame->Execute(); };
    DossiersFrame1->LabelImage->OnClick = [this] { acExtraireFrame->Execute(); };
    ExtraireFrame1->destlabel->OnClick = [this] { acDossiersFrame->Execute(); };

    // The sources panel's device settings menus, the format settings button and the
    // about panel's clip browser button.
    VideoSettingsMenu = new QMenu(this);
    VideoSettingsMenu->setObjectName("VideoSettingsMenu");
    AudioSettingsMenu = new QMenu(this);
    AudioSettingsMenu->setObjectName("AudioSettingsMenu");
    QObject::connect(VideoSettingsMenu, &QMenu::aboutToShow, this,
                     [this] { VideoSettingsMenuPopup(); });
    QObject::connect(VideoSettingsMenu, &QMenu::aboutToHide, this,
                     [this] { menuReglagesFerme(true); });
    QObject::connect(AudioSettingsMenu, &QMenu::aboutToHide, this,
                     [this] { menuReglagesFerme(false); });
    QObject::connect(AudioSettingsMenu, &QMenu::aboutToShow, this,
                     [this] { AudioSettingsMenuPopup(); });
    QObject::connect(SourcesFrame->sbVideoSettings, &QToolButton::clicked, this,
                     [this] { VideoPropBtnClick(); });
    QObject::connect(SourcesFrame->sbAudioSettings, &QToolButton::clicked, this,
                     [this] { AudiopropBtnClick(); });
    QObject::connect(SourcesFrame->sbFormatCapturesettings, &QToolButton::clicked, this,
                     [this] { SourcesFramesbFormatCapturesettingsClick(); });
    SourcesFrame->sbKelvo->setDefaultAction(acKelvo->qaction());
    SourcesFrame->sbDossierVideos->setDefaultAction(acOuvrirDossierVideos->qaction());
    // The about panel's button has a hint of its own, which its action would replace at
    // each of its changes: it follows the action for the rest.
    QToolButton* kelvo = AproposFrame1->sbKelvo;
    QObject::connect(kelvo, &QToolButton::clicked, acKelvo->qaction(), &QAction::trigger);
    const auto suivreKelvo = [kelvo, a = acKelvo->qaction()] {
        kelvo->setEnabled(a->isEnabled());
        kelvo->setIcon(a->icon());
    };
    QObject::connect(acKelvo->qaction(), &QAction::changed, kelvo, suivreKelvo);
    suivreKelvo();

    if (!CaptureForm)
        CaptureForm = this;
    FormCreate();
}

void TCaptureForm::creerPanneaux() {
    // All at one place; the one shown last is in front.
    SourcesFrame = new TSourcesFrame(this);
    DossiersFrame1 = new TDossiersFrame(this);
    ProgrammerFrame1 = new TProgrammerFrame(this);
    ExtraireFrame1 = new TExtraireFrame(this);
    IncrusterFrame1 = new TIncrusterFrame(this);
    PanneauOptions = new TOptionsFrame(this);
    HelpFrame1 = new THelpFrame(this);
    AproposFrame1 = new TAproposFrame(this);
    AproposFrame1->hide();
    ErreurFrame1 = new TErreurFrame(this);
}

void TCaptureForm::pleinEcran(bool plein) {
    // The video window leaves its panel for the whole screen, and comes back to it at the
    // place the video area's shape gives it then (kept up to date meanwhile).
    if (plein == vwEcran->isWindow())
        return;
    if (plein) {
        placeEcran_ = vwEcran->geometry();
        vwEcran->setParent(nullptr);
        vwEcran->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        vwEcran->showFullScreen();
        return;
    }
    vwEcran->setParent(Panel1);
    vwEcran->setGeometry(placeEcran_);
    vwEcran->show();
    vwEcran->lower();
}

TCaptureForm::~TCaptureForm() {
    FormDestroy();
    if (CaptureForm == this)
        CaptureForm = nullptr;
}

void TCaptureForm::FormCreate() {
    listeParametres = new TparameterList(clePreferences(), signaturePreferences());
    // The defaults of the window positions depend on the screen; the settings ask
    // their questions through the program's message boxes.
    definirGeometrieDefauts([] {
        TGeometrieDefauts g;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            g.largeurEcran = screen->geometry().width();
            g.hauteurEcran = screen->geometry().height();
        }
        g.largeurFenetre = ClientWidth;
        g.hauteurFenetre = ClientHeight;
        return g;
    });
    definirBoiteMessage([](const std::string& text, int type, unsigned buttons) {
        return vcl::MessageDlg(text, static_cast<vcl::TMsgDlgType>(type), buttons);
    });
    // Posted messages, device changes among them, arrive here.
    if (CaptureForm == this) {
        win::SetMainWindow(this, [this](win::UINT msg, win::WPARAM w, win::LPARAM l) {
            recevoirMessage(msg, w, l);
        });
        // What a device settings page leaves is taken up by selecting again.
        OnReglagesFermes = [this](bool video, bool audio) { reglagesFermes(video, audio); };
        notifications_ = std::make_unique<win::TDeviceNotify>();
        notifications_->start();
    }
}

void TCaptureForm::recevoirMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == win::WM_DEVICECHANGE)
        WMDeviceChange(wParam, lParam);
    else if (msg == WM_RATIO169)
        WMAspectChanged(wParam, lParam);
    // Still images: the snapshot ring and the interval timer's countdown.
    else if (msg == WM_IMAGEPRETE)
        WMFrameGrabbed(wParam, lParam);
    else if (msg == WM_DECOMPTE)
        WMIntervalCountdown(wParam, lParam);
}

void TCaptureForm::attacherEcran() {
    vwEcran->Attach(renduVideo.get());
}

void TCaptureForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TCaptureForm::FormShow() {
    afficherAttente();
    // The main window's texts, then the panels' own, which win where they differ.
    initialiserTextes();
    for (TPanneauFrame* p : std::initializer_list<TPanneauFrame*>{
             HelpFrame1, IncrusterFrame1, AproposFrame1, SourcesFrame, DossiersFrame1,
             ExtraireFrame1, PanneauOptions, ProgrammerFrame1, ErreurFrame1})
        p->initialiserTextes();
    // The two camera windows are created here, before the settings are loaded.
    CamForm1 = new TcamForm(this);
    CamForm2 = new TcamForm(this);
    SetActiveCamForm(camForm(CamForm1));
    lierFenetresCamera();
    chargerPreferences();
    // What the settings store had to say while loading (a damaged file set aside).
    QTimer::singleShot(0, this, [this] { montrerAvis(); });
    // After the settings: the first names, the schedule disarmed and the preview state.
    preparerNoms();
    desarmerProgrammation();
    passerEnPreview();
    // The rest of the start-up runs once the event loop has nothing left to do.
    QTimer::singleShot(0, this, [this] {
        bool done = false;
        AppEvents1Idle(done);
    });
}

void TCaptureForm::afficherAttente() {
    Panel2->setAutoFillBackground(true);
    QPalette p = Panel2->palette();
    p.setColor(QPalette::Window, vcl::ToQColor(vcl::clAppWorkSpace));
    Panel2->setPalette(p);
    Panel2->show();
    Panel2->raise();
}

void TCaptureForm::FormCloseQuery(bool& CanClose) {
    CanClose = true;
    // The graph is stopped, the sources disconnected, the graph emptied and the
    // camera windows closed before the settings are saved.
    if (dm) {
        // A capture ends first, its file finished and the settings it had switched off
        // given back before they are saved.
        if (etatCapture == ecCapture || etatCapture == ecCaptureProgrammee)
            terminerCapture();
        else
            fermerFichierCapture();
        desarmerProgrammation();
        dm->fg.Stop();
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);
        if (sourceAudio)
            sourceAudio->DisconnectSource(true);
        surveillerPerteDevice(false);
        surveillerErreurs(false);
        dm->reconnecterVideoDV = nullptr;
    }
    // A start-up that failed before the settings were loaded has nothing to save, and
    // saving defaults would overwrite the user's file.
    if (preferencesChargees_ && pSauverPreferencesEnQuittant->Value)
        sauverPreferences();
    // Unbound with the sources, the camera windows close before the device and plug-in
    // lists go, each stopping its tape when "Stop en quittant" is ticked.
    delete camForm(CamForm1);
    delete camForm(CamForm2);
    // Then the source lists are freed and the video window leaves the graph.
    vwEcran->Attach(nullptr);
    if (dm && renduVideo)
        if (ds::IGraphBuilder* g = dm->fg.Graph())
            g->RemoveFilter(renduVideo.get());
    renduVideo = nullptr;
}

void TCaptureForm::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    bool canClose = true;
    closing_ = true;
    FormCloseQuery(canClose);
    closing_ = false;
    closed_ = canClose;
    event->setAccepted(canClose);
}

void TCaptureForm::FormDestroy() {
    // The screen saver is restored first; the device lists, plug-ins and bitmaps are
    // freed after the settings store.
    if (economiseurActif) {
        win::SystemParametersInfo(win::SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
        economiseurActif = false;
    }
    delete listeParametres;
    listeParametres = nullptr;
    // No box once the window is going: what is still waiting goes to the error stream.
    closed_ = true;
    montrerAvis();
    if (CaptureForm == this) {
        // What the deferred start-up made goes with the window, even when it was never
        // closed the ordinary way.
        vwEcran->Attach(nullptr);
        renduVideo = nullptr;
        renduAudio = nullptr;
        capBuilder = nullptr;
        notifications_.reset();
        win::SetMainWindow(nullptr, nullptr);
        OnReglagesFermes = nullptr;
        delete listeSourcesVideo;
        delete listeSourcesAudio;
        listeSourcesVideo = nullptr;
        listeSourcesAudio = nullptr;
        delete VideoDevices;
        delete AudioDevices;
        VideoDevices = AudioDevices = nullptr;
        // Last: the plug-ins are unloaded once nothing holds their objects.
        delete PluginList;
        PluginList = nullptr;
    }
}

void TCaptureForm::acQuitterExecute() {
    close();
}
