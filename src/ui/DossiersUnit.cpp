// The folders panel's controls and texts.
#include "ui/DossiersUnit.h"

#include "platform/vcl/Graphics.h"

#include <QGroupBox>
#include <QToolButton>

namespace {

// The two name labels: teal, bold, Arial, with a hand cursor, as links to other panels.
void styleLien(vcl::TLabel* l) {
    // palette() and font() give read-only access to the widget's own, so each is copied, changed
    // and set back. Only the text colour, family and bold flag are replaced; other palette roles
    // and the font size stay as they were.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, vcl::ToQColor(vcl::clTeal));
    l->setPalette(p);
    QFont f = l->font();
    f.setFamily("Arial");
    f.setBold(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
}

} // namespace

// Builds the controls but gives them no texts; initialiserTextes does that. A group box must exist
// before the controls placed in it, because its pointer is their first argument. Creation order
// also matters to the keyboard: Qt's default Tab order follows it.
TDossiersFrame::TDossiersFrame(QWidget* parent)
    : TPanneauFrame(parent, "DossiersFrame1", 274, 406) {
    // Above the status bar, as the help panel.
    GroupBox1 = vcl::Placer<QGroupBox>(this, 0, 0, 274, 406, "GroupBox1");

    gbFichier = vcl::Placer<QGroupBox>(GroupBox1, 6, 18, 262, 150, "gbFichier");
    VideoDirEdit = vcl::Placer<vcl::TDirectoryEdit>(gbFichier, 8, 20, 246, 22, "VideoDirEdit");
    VideoRacineEdit = vcl::Placer<vcl::TEdit>(gbFichier, 8, 48, 120, 22, "VideoRacineEdit");
    cbVideoDate = vcl::Placer<vcl::TCheckBox>(gbFichier, 140, 48, 114, 22, "cbVideoDate");
    // Spans x 8 to 222, six pixels short of the button at 228. Wrapping lets a long text use the
    // 36-pixel height instead of being cut at the right edge.
    LabelVideo = vcl::Placer<vcl::TLabel>(gbFichier, 8, 80, 214, 36, "LabelVideo");
    LabelVideo->setWordWrap(true);
    styleLien(LabelVideo);
    sbVideo = vcl::Placer<QToolButton>(gbFichier, 228, 84, 26, 26, "sbVideo");

    // Starts six pixels below the video group (18 + 150 + 6 = 174). Positions inside are relative
    // to the group, so they repeat the video group's numbers; a layout change in one needs the
    // same change in the other.
    gbFichierImages = vcl::Placer<QGroupBox>(GroupBox1, 6, 174, 262, 150, "gbFichierImages");
    ImageDirEdit =
        vcl::Placer<vcl::TDirectoryEdit>(gbFichierImages, 8, 20, 246, 22, "ImageDirEdit");
    ImageRacineEdit = vcl::Placer<vcl::TEdit>(gbFichierImages, 8, 48, 120, 22, "ImageRacineEdit");
    cbImageDate = vcl::Placer<vcl::TCheckBox>(gbFichierImages, 140, 48, 114, 22, "cbImageDate");
    LabelImage = vcl::Placer<vcl::TLabel>(gbFichierImages, 8, 80, 214, 36, "LabelImage");
    LabelImage->setWordWrap(true);
    styleLien(LabelImage);
    sbImage = vcl::Placer<QToolButton>(gbFichierImages, 228, 84, 26, 26, "sbImage");

    // The label sits two pixels lower than its field so that their centres line up: 332 + 18/2 and
    // 330 + 22/2 both give 341.
    Label1 = vcl::Placer<vcl::TLabel>(GroupBox1, 12, 332, 60, 18, "Label1");
    feKelvo = vcl::Placer<vcl::TFilenameEdit>(GroupBox1, 76, 330, 190, 22, "feKelvo");
    Label2 = vcl::Placer<vcl::TLabel>(GroupBox1, 12, 362, 60, 18, "Label2");
    dePlugin = vcl::Placer<vcl::TDirectoryEdit>(GroupBox1, 76, 360, 190, 22, "dePlugin");
    // "folder" serves when the icon theme has no "folder-open"; with neither, the icon is null and
    // the buttons show no picture.
    const QIcon dossier = QIcon::fromTheme("folder-open", QIcon::fromTheme("folder"));
    sbVideo->setIcon(dossier);
    sbImage->setIcon(dossier);
}

// Uses the controls the constructor made, so it must run after it. A later call would overwrite
// what the edit fields hold, putting "Video" and "Image" back.
void TDossiersFrame::initialiserTextes() {
    GroupBox1->setTitle(vcl::ToQText("Dossiers (Alt+D)"));
    gbFichier->setTitle(vcl::ToQText("Fichiers Vidéo"));
    gbFichier->setToolTip(vcl::ToQText("Définir le fichier avi pour l'enregistrement"));
    VideoDirEdit->SetHint("Choisir le dossier dans lequel seront capturées les vidéos et audios.");
    VideoRacineEdit->SetText("Video");
    VideoRacineEdit->setToolTip(vcl::ToQText("Racine utilisée pour le nom du fichier enregistré."));
    cbVideoDate->SetCaption("Inclure date");
    cbVideoDate->setToolTip(vcl::ToQText("Ajouter ou enlever la date au nom du fichier."));
    // The control's own name, shown until a file name is assigned.
    LabelVideo->SetCaption("LabelVideo");
    // Without markup, Qt shows this as plain text and keeps the line breaks; a tag could make them
    // collapse.
    LabelVideo->setToolTip(
        vcl::ToQText("Indique le nom du prochain fichier  enregistré,\r\n"
                     "ou le nom actuel si on est en train d'enregistrer.\r\n"
                     "Cliquer dessus pour aller au panneau de choix des sources Vidéo."));
    sbVideo->setToolTip(
        vcl::ToQText("Accéder au dossier dans lequel sont enregistrées les vidéos ou audios"));
    gbFichierImages->setTitle(vcl::ToQText("Fichiers images"));
    gbFichierImages->setToolTip(vcl::ToQText("Définir le nom et le dossier des images saisies"));
    ImageDirEdit->SetHint("Dossier dans lequel seront enregistrées les images");
    ImageRacineEdit->SetText("Image");
    ImageRacineEdit->setToolTip(
        vcl::ToQText("Racine utilisée pour former le nom de l'image enregistrée."));
    cbImageDate->SetCaption("Inclure date");
    cbImageDate->setToolTip(
        vcl::ToQText("Ajouter ou enlever la date au nom du fichier de l'image"));
    LabelImage->SetCaption("LabelImage");
    LabelImage->setToolTip(
        vcl::ToQText("Nom de la prochaine image qui sera saisie dans le flux.\r\n"
                     "Cliquer dessus pour aller au panneau d'extraction des images. "));
    sbImage->setToolTip(
        vcl::ToQText("Accéder au dossier dans lequel sont enregistrées les images."));
    Label1->SetCaption("Kelvo");
    feKelvo->SetText("feKelvo");
    feKelvo->SetHint(
        "Parcourez votre disque dur, pour indiquer ici l'emplacement de votre exécutable "
        "Kelvo.\r\n"
        "Vous pourrez alors charger automatiquement les clips AVI capturés en cliquant sur "
        "F8\r\n"
        "ou sur une icone en bas du panneau \"Sources\" (F2).");
    Label2->SetCaption("Plug-ins");
    dePlugin->SetHint("Dossier où rechercher d'éventuels plug-ins (fichiers *.psv)");
}
