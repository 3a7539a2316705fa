// The main window's life: creation, first showing, close query and destruction. The
// capture engine joins these steps where each is marked: the camera windows and the
// panels' texts at the first showing, the graph and the sources at the close.
#include "ui/mainStrovia.h"

#include "capture/CaptureSources.h"
#include "capture/Plugin.h"
#include "capture/camunit.h"
#include "graph/AVgraph.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "platform/win/DeviceNotify.h"
#include "platform/win/System.h"
#include "settings/Preferences.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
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

    acQuitter = al.Add("acQuitter");
    acQuitter->SetShortCut(vcl::ShortCut(Qt::Key_F4, Qt::AltModifier));
    acQuitter->OnExecute = [this](vcl::TAction&) { acQuitterExecute(); };

    Panel1 = vcl::Placer<QFrame>(this, 10, 40, 410, 321, "Panel1");
    // The video window, with the placeholder in front of it until a picture plays.
    vwEcran = vcl::Placer<vcl::TVideoWindow>(Panel1, 0, 0, 384, 288, "vwEcran");
    Panel2 = vcl::Placer<QFrame>(Panel1, 0, 0, 384, 288, "Panel2");
    Panel2->hide();
    LabSlogan = vcl::Placer<QLabel>(Panel2, 0, 151, 384, 40, "LabSlogan");
    LabSlogan->setAlignment(Qt::AlignCenter);

    SourcesFrame = new TSourcesFrame(this);
    SourcesFrame->move(427, 33);
    SourcesFrame->cboxvideo->OnChange = [this] { cboxVideoChange(); };
    SourcesFrame->cboxAudio->OnChange = [this] { cboxAudioChange(); };
    SourcesFrame->cbFormatCapture->OnChange = [this] { cbFormatCaptureClick(); };
    SourcesFrame->cbEntries->OnChange = [this] { SourcesFramecbEntriesChange(); };
    SourcesFrame->OnLeFramerateExit = [this] { SourcesFrameleFramerateExit(); };
    QObject::connect(SourcesFrame->ActualiserVideoSpeedBtn, &QToolButton::clicked, this,
                     [this] { ActualiserVideoBtnClick(); });
    CheckListBox1.OnClick = [this] { HelpFrame1CheckListBox1Click(); };

    if (!CaptureForm)
        CaptureForm = this;
    FormCreate();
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
        notifications_ = std::make_unique<win::TDeviceNotify>();
        notifications_->start();
    }
}

void TCaptureForm::recevoirMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == win::WM_DEVICECHANGE)
        WMDeviceChange(wParam, lParam);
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
    // The panels' own texts follow the main window's, then the two camera windows
    // are created, before the settings are loaded.
    initialiserTextes();
    SourcesFrame->initialiserTextes();
    CamForm1 = new TcamForm(this);
    CamForm2 = new TcamForm(this);
    SetActiveCamForm(camForm(CamForm1));
    chargerPreferences();
    placerPanneaux();
    SourcesFrame->Afficher();
    SourcesFrame->rxCorrection->SetValue(pCorrectionSync->Value);
    // After the settings: the schedule is disarmed and the preview state entered.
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

void TCaptureForm::initialiserTextes() {
    setWindowTitle(
        QString::fromStdString(rtl::Format("%s %s de %s", NomProduit, VersionProduit, NomAuteur)));
    QFont f = font();
    f.setFamily("Arial");
    setFont(f);

    acQuitter->SetCategory("general");
    acQuitter->SetCaption("Quitter");
    acQuitter->SetHint("Quitter");
    acQuitter->ClearSecondaryShortCuts();
    acQuitter->AddSecondaryShortCut("CTRL+Q");
}

void TCaptureForm::placerPanneaux() {
    if (pEcranGauche->Value) {
        xPanneaux = 427;
        xVideo = 0;
    } else {
        xPanneaux = 0;
        xVideo = 266;
    }
    Panel1->move(xVideo + 10, Panel1->y());
    SourcesFrame->move(xPanneaux, SourcesFrame->y());
}

void TCaptureForm::chargerPreferences() {
    creerPreferences();
    preferencesChargees_ = true;
}

void TCaptureForm::sauverPreferences() {
    // The settings kept in their controls until now.
    pSourcesExclues->Value = CheckListBox1.SourcesExclues();
    if (SourcesFrame->cboxAudio->count() > 0)
        pSourceAudio->Value = SourcesFrame->cboxAudio->Text();
    ecrirePreferences();
}

void TCaptureForm::FormCloseQuery(bool& CanClose) {
    CanClose = true;
    // The graph is stopped, the sources disconnected, the graph emptied and the
    // camera windows closed before the settings are saved.
    if (dm) {
        dm->fg.Stop();
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);
        if (sourceAudio)
            sourceAudio->DisconnectSource(true);
        surveillerPerteDevice(false);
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
    FormCloseQuery(canClose);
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
    if (CaptureForm == this) {
        // What the deferred start-up made goes with the window, even when it was never
        // closed the ordinary way.
        vwEcran->Attach(nullptr);
        renduVideo = nullptr;
        renduAudio = nullptr;
        capBuilder = nullptr;
        notifications_.reset();
        win::SetMainWindow(nullptr, nullptr);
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
