// The main window's life: creation, first showing, close query and destruction. The
// capture engine joins these steps where each is marked: the camera windows and the
// panels' texts at the first showing, the graph and the sources at the close.
#include "ui/mainStrovia.h"

#include "platform/rtl/Format.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"
#include "settings/Preferences.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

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

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(10, 40, 410, 321);
    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(0, 0, 384, 288);
    Panel2->hide();
    LabSlogan = new QLabel(Panel2);
    LabSlogan->setObjectName("LabSlogan");
    LabSlogan->setGeometry(0, 151, 384, 40);
    LabSlogan->setAlignment(Qt::AlignCenter);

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
    chargerPreferences();
    // After the settings: the schedule is disarmed and the preview state entered.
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

void TCaptureForm::chargerPreferences() {
    creerPreferences();
    preferencesChargees_ = true;
}

void TCaptureForm::sauverPreferences() {
    ecrirePreferences();
}

void TCaptureForm::FormCloseQuery(bool& CanClose) {
    CanClose = true;
    // The graph is stopped, the sources disconnected, the graph emptied and the
    // camera windows closed before the settings are saved.
    //
    // A start-up that failed before the settings were loaded has nothing to save, and
    // saving defaults would overwrite the user's file.
    if (preferencesChargees_ && pSauverPreferencesEnQuittant->Value)
        sauverPreferences();
    // Then the source lists and the profile manager are freed and the video window
    // leaves the graph.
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
    delete listeParametres;
    listeParametres = nullptr;
}

void TCaptureForm::acQuitterExecute() {
    close();
}
