// The error panel's texts, its showing over the window and its closing.
#include "ui/erreurUnit.h"

#include "platform/vcl/HyperLink.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/aproposUnit.h"
#include "ui/restext.h"

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace {

// Builds a panel that takes over its parent window to report a problem, then gives the window back
// or closes it. The constructor parks the panel off screen, and initialiserTextes sets the links,
// fonts and placeholder texts. afficherErreur remembers the severity and the window's size, writes
// the report and shrinks or stretches the window to fit the panel. FermerErreurBtnClick relies on
// those two remembered values to undo the resizing and, after a fatal problem, to end the window.
constexpr const char* Conseil =
    "Vous devriez m'envoyer un e-mail sur ce problème, en n'oubliant pas de préciser quel est "
    "le programme utilisé, le système d'exploitation , le dispositif d'acquisition vidéo en "
    "cause, son format...\r\n\r\n"
    "Pour avoir une aide sur l'utilisation de ";
// Conseil stops where the product name belongs; texteRapport puts the name between the two halves.
constexpr const char* ConseilFin =
    ", des informations, des mises à jour éventuelles, vous pouvez aussi vous rendre sur mon "
    "site web.";

} // namespace

TErreurFrame::TErreurFrame(QWidget* parent)
    : TPanneauFrame(parent, "ErreurFrame1", Largeur, Hauteur) {
    // Out of sight until shown.
    move(-500, 0);
    Image2 = vcl::Placer<QLabel>(this, 8, 8, 32, 32, "Image2");
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    RxLabel1 = vcl::Placer<QLabel>(this, 48, 12, 264, 26, "RxLabel1");
    Memo1 = vcl::Placer<QPlainTextEdit>(this, 8, 48, 304, 250, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFrameStyle(QFrame::NoFrame);
    UrlLabel2 = vcl::Placer<vcl::THyperLink>(this, 8, 306, 304, 18, "UrlLabel2");
    UrlLabel2->SetKind(vcl::THyperLinkKind::hkMail);
    UrlLabel1 = vcl::Placer<vcl::THyperLink>(this, 8, 330, 304, 18, "UrlLabel1");
    ImageVorsand = vcl::Placer<QLabel>(this, 8, 354, 64, 64, "ImageVorsand");
    ImageVorsand->setScaledContents(true);
    // The drawn icon is the fallback when the desktop's icon theme has no such entry.
    ImageVorsand->setPixmap(QIcon::fromTheme("camera-video", vcl::DrawnIcon("DV")).pixmap(64, 64));
    FermerErreurBtn = vcl::Placer<QPushButton>(this, 212, 406, 100, 30, "FermerErreurBtn");
    FermerErreurBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(FermerErreurBtn, &QPushButton::clicked, this, [this] { FermerErreurBtnClick(); });
}

void TErreurFrame::initialiserTextes() {
    UrlLabel2->SetCaption("Envoyer un rapport d'erreur par e-mail");
    UrlLabel2->SetAddress(adresses::MailAuteur);
    UrlLabel2->SetHint(adresses::MailAuteur);
    UrlLabel1->SetCaption("Homepage de " + std::string(NomAuteur));
    UrlLabel1->SetAddress(adresses::PageAuteur);
    UrlLabel1->SetHint(adresses::PageAuteur);
    styleLien(UrlLabel2, true);
    styleLien(UrlLabel1, true);
    FermerErreurBtn->setText("Fermer");
    styleTitre(RxLabel1);
    RxLabel1->setText("RXLabel1");
    QFont m("Arial");
    m.setItalic(true);
    Memo1->setFont(m);
    // Only a placeholder, like the title above: calling this method after afficherErreur would
    // wipe out the report on screen.
    Memo1->setPlainText("Memo1");
}

std::string TErreurFrame::texteRapport(const std::string& texte, bool fatal) {
    // The error text is joined as it stands: it may hold anything a device or a file
    // said, and is never read as a format.
    return std::string(NomProduit) +
           (fatal ? restext::rsErreurFatale : restext::rsProblemesPotentiels) +
           restext::rsSurVotreSysteme + "\r\n\r\n" + texte + "\r\n" + Conseil + NomProduit +
           ConseilFin;
}

void TErreurFrame::afficherErreur(const std::string& texte, bool fatal) {
    fatal_ = fatal;
    move(0, 0);
    UrlLabel2->SetSubject("Rapport d'Erreur de " + std::string(NomProduit) + " " + VersionProduit);
    QWidget* fenetre = parentWidget();
    // Taken before the window is resized below, since this is the size restored on closing.
    if (fenetre)
        tailleFenetre_ = fenetre->size();
    RxLabel1->setText(QString::fromStdString(std::string(NomAuteur) + restext::rsEstDesole));
    Memo1->setPlainText(vcl::ToQText(texteRapport(texte, fatal)));
    // The panel covers the whole window, which has no scroll bars.
    if (fenetre)
        fenetre->setFixedSize(Largeur, Hauteur);
    // The other panels share the same parent, so without this one of them could stay in front.
    raise();
    show();
}

void TErreurFrame::FermerErreurBtnClick() {
    // The window is also the context object of the queued call, so Qt drops the call if the window
    // is destroyed first. Hiding the panel and restoring the size therefore happen before the
    // close.
    QWidget* fenetre = parentWidget();
    // The window closes once this handler has returned.
    if (fatal_ && fenetre)
        QMetaObject::invokeMethod(
            fenetre, [fenetre] { fenetre->close(); }, Qt::QueuedConnection);
    hide();
    // A default QSize is invalid, so the window is left alone if no size was ever saved. The size
    // must be fixed again because afficherErreur locked the window to the panel's dimensions.
    if (fenetre && tailleFenetre_.isValid())
        fenetre->setFixedSize(tailleFenetre_);
}
