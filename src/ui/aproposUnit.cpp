// The about panel's texts and links.
#include "ui/aproposUnit.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/HyperLink.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"

#include <QIcon>
#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Fills the about panel: a title, an icon, three links and a text of three styled paragraphs. The
// constructor places the controls, and initialiserTextes gives the links their captions and
// addresses. Afficher rebuilds the title, the paragraphs and the mail's subject and body at each
// showing, before the base class brings the panel up. The two style helpers stand outside the
// unnamed namespace, so other units can give their links and titles the same look.
constexpr const char* TexteAuteur =
    "%s %s %s\r\nUn programme de %s pour prévisualiser et enregistrer la vidéo et le son des "
    "camescopes DV, webcams et cartes son.\r\nBibliothèques utilisées : %s.\r\n"
    "Dernière mise à jour : %s.\r\n";
constexpr const char* Bibliotheques =
    "Qt, FFmpeg (libavcodec, libavformat, libswscale, libswresample), libjpeg-turbo, "
    "LAME, Xvid, ALSA, libraw1394, libiec61883, libavc1394, libudev";
constexpr const char* TexteConditions =
    "%s est gratuit pour un usage personnel. Il est fourni tel quel, sans aucune garantie : "
    "vous l'utilisez à vos propres risques.\r\n";
constexpr const char* TexteAide =
    "L'aide, les astuces et les mises à jour se trouvent sur la page d'information du site. "
    "Le panneau Aide (Alt+H) liste les raccourcis clavier et décrit votre système.";

// Uses a cursor of its own, so the memo's selection stays as it is, and the style covers only the
// inserted text. The memo being read-only stops the user, not this insertion. No line end is
// added: a text that another follows must bring its own.
void ajouterParagraphe(QTextEdit* memo, const std::string& texte, const QTextCharFormat& style) {
    QTextCursor c(memo->document());
    c.movePosition(QTextCursor::End);
    c.insertText(vcl::ToQText(texte), style);
}

} // namespace

// Without centre the link keeps the alignment it had. The palette is changed on a copy, so only
// the text colour differs.
void styleLien(vcl::THyperLink* lien, bool centre) {
    vcl::SetFontFamily(lien, "Verdana");
    QPalette p = lien->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    lien->setPalette(p);
    if (centre)
        lien->setAlignment(Qt::AlignHCenter);
}

void styleTitre(QLabel* titre) {
    // A shadowed label's look: maroon, bold, 19-pixel Arial.
    QFont f("Arial");
    // A size in pixels does not grow with the screen's resolution, so the title keeps fitting its
    // 26-pixel label.
    f.setPixelSize(19);
    f.setBold(true);
    titre->setFont(f);
    QPalette p = titre->palette();
    p.setColor(QPalette::WindowText, QColor(0x80, 0, 0));
    titre->setPalette(p);
}

TAproposFrame::TAproposFrame(QWidget* parent) : TPanneauFrame(parent, "AproposFrame1", 274, 400) {
    RxLabel1 = vcl::Placer<QLabel>(this, 8, 6, 258, 26, "RxLabel1");
    Image1 = vcl::Placer<QLabel>(this, 8, 36, 64, 64, "Image1");
    // An icon may yield a pixmap smaller than the size asked for; scaling makes it fill the 64 by
    // 64 label.
    Image1->setScaledContents(true);
    // The desktop theme's camera icon is used when there is one, else the icon drawn here with the
    // letters DV.
    Image1->setPixmap(QIcon::fromTheme("camera-video", vcl::DrawnIcon("DV")).pixmap(64, 64));
    sbKelvo = vcl::Placer<QToolButton>(this, 200, 50, 48, 40, "sbKelvo");
    memo1 = vcl::Placer<QTextEdit>(this, 8, 104, 258, 220, "memo1");
    memo1->setReadOnly(true);
    memo1->setFrameStyle(QFrame::NoFrame);
    QPalette p = memo1->palette();
    // With the panel's face colour as background and no frame, the memo looks like text printed on
    // the panel.
    p.setColor(QPalette::Base, vcl::ToQColor(vcl::clBtnFace));
    memo1->setPalette(p);
    UrlLabel1 = vcl::Placer<vcl::THyperLink>(this, 8, 330, 258, 18, "UrlLabel1");
    UrlLabel2 = vcl::Placer<vcl::THyperLink>(this, 8, 352, 258, 18, "UrlLabel2");
    UrlLabel3 = vcl::Placer<vcl::THyperLink>(this, 8, 374, 258, 18, "UrlLabel3");
    // Only this link is a mail link, the one for which Afficher sets a subject and a body.
    UrlLabel2->SetKind(vcl::THyperLinkKind::hkMail);
}

void TAproposFrame::initialiserTextes() {
    UrlLabel1->SetCaption("Homepage de " + std::string(NomProduit));
    UrlLabel1->SetAddress(adresses::PageProgramme);
    UrlLabel1->SetHint(adresses::PageProgramme);
    UrlLabel2->SetCaption("e-mail de " + std::string(NomAuteur));
    UrlLabel2->SetAddress(adresses::MailAuteur);
    UrlLabel2->SetHint(adresses::MailAuteur);
    UrlLabel3->SetCaption("Aide et nouvelles versions en ligne");
    UrlLabel3->SetAddress(adresses::PageInfos);
    UrlLabel3->SetHint(adresses::PageInfos);
    for (vcl::THyperLink* l : {UrlLabel1, UrlLabel2, UrlLabel3})
        styleLien(l);
    sbKelvo->setToolTip(vcl::ToQText("Cliquez pour ouvrir les fichiers capturés dans Kelvo."));
    Image1->setToolTip(QString::fromUtf8(NomProduit));
    styleTitre(RxLabel1);
    // A passing text: Afficher replaces it with the product's name, version and language.
    RxLabel1->setText("RXLabel1");
    vcl::SetFontFamily(memo1, "Arial");
}

void TAproposFrame::Afficher() {
    const std::string produit =
        std::string(NomProduit) + " " + VersionProduit + " " + LangueProduit;
    RxLabel1->setText(QString::fromStdString(produit));

    // Without this each showing would add the three paragraphs again below the old ones.
    memo1->clear();
    QTextCharFormat style;
    QFont f("Arial");
    f.setPointSize(8);
    style.setFont(f);
    style.setFontItalic(true);
    // The six arguments follow the order of the %s marks in TexteAuteur: product, version,
    // language, author, libraries and date. Changing that text means changing this list with it.
    ajouterParagraphe(memo1,
                      rtl::Format(TexteAuteur, NomProduit, VersionProduit, LangueProduit, NomAuteur,
                                  Bibliotheques, rtl::FormatDateTime("dddddd", derniereMiseAJour)),
                      style);
    // One format object serves all three paragraphs, so each must undo what the previous one set:
    // here the italics, and further down the bold weight and the colour.
    style.setFontItalic(false);
    style.setFontWeight(QFont::Bold);
    style.setForeground(vcl::ToQColor(0x000060));
    ajouterParagraphe(memo1, rtl::Format(TexteConditions, NomProduit), style);
    style.setFontWeight(QFont::Normal);
    style.setFontItalic(true);
    style.setForeground(QColor(Qt::black));
    ajouterParagraphe(memo1, TexteAide, style);

    UrlLabel2->SetSubject(rtl::Format("A propos de %s %s", NomProduit, VersionProduit) + " " +
                          LangueProduit);
    // Taken at each showing, so the mail carries the report as it stands when the panel opens.
    UrlLabel2->SetBody(rapportSysteme);
    // With this policy Qt leaves a right click to the parent widget.
    setContextMenuPolicy(Qt::NoContextMenu);
    TPanneauFrame::Afficher();
}
