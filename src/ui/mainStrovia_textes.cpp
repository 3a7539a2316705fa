// The texts of the main window, applied once at its first showing: its caption and fonts,
// the hints of its controls, the sub-menu of the panels, and the category, caption, hint
// and second key of every action. The panels' own texts follow, and win where they differ.
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/Preferences.h"
#include "ui/ExtraireUnit.h"
#include "ui/ProgrammerUnit.h"
#include "ui/mainStrovia.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

// Writes the main window's wording in one pass, from a static table for the actions and from
// direct calls for the widgets. initialiserTextes walks the table row by row, finds the action in
// the list al by its name, and sets its category, caption, hint and second key. The widgets come
// before the table, and the programming, extraction and sources panels after it. The action list
// and these panels must therefore be built before the method runs, as it uses them without testing
// that they exist.
struct TexteAction {
    // Key passed to al.Find, so it has to match the name in the action list exactly; renaming an
    // action means changing its row too.
    const char* name;
    const char* category;
    // A null leaves the caption the action already holds, whereas an empty string would be passed
    // on to SetCaption.
    const char* caption; // null: none
    // A null leaves the action's secondary shortcuts alone; a text replaces them all.
    const char* secondKey;
    // Passed to SetHint without a test, so a row without a hint carries an empty string, not a
    // null.
    const char* hint;
};

// In the action list's order; line breaks are CR LF.
const TexteAction kTextes[] = {
    {"acGrab", "action", "Grab!", "CTRL+G", "Saisir une image"},
    {"acfullscreen", "action", "Basculer plein écran", "F11", "Plein écran"},
    {"acMute", "action", "Couper le son", nullptr,
     "Couper ou remettre le son.\r\nSans effet sur ce qui est enregistré."},
    {"acOptionsFrame", "frame", "Panneau Options", "ALT+O",
     "Panneau pour paramétrer des options et des préférences."},
    {"acDossiersFrame", "frame", "Panneau Dossiers", nullptr,
     "Panneau pour choisir les dossiers où enregistrer\r\nles vidéos, les audios et les images."},
    {"acProgrammerFrame", "frame", "Panneau Programmer", nullptr,
     "Panneau pour programmer une capture"},
    {"acExtraireFrame", "frame", "Panneau Extraire", nullptr,
     "Panneau pour saisir des images.\r\nComprend un intervallomètre."},
    {"acIncrusterFrame", "frame", "Panneau Incruster", nullptr,
     "Panneau pour incruster des dates dans la vidéo."},
    {"acIncruster", "action", "Incruster", "CTRL+I", "Lancer l'incrustation"},
    {"acQuitter", "general", "Quitter", "CTRL+Q", "Quitter"},
    {"acApropos", "frame", "Panneau A propos...", nullptr, "A propos de Strovia"},
    {"acCouper", "action", "Couper", "CTRL+X",
     "Couper la capture en cours et continuer dans un nouveau fichier."},
    {"acProgrammerBascule", "action", "Prog", nullptr, ""},
    {"acJpgOption", "Options", "Jpg", nullptr, ""},
    {"acBmpOption", "Options", "Bmp", nullptr, ""},
    {"acDesentrelacer", "action", "Désentrelacer", nullptr,
     "Ajouter ou enlever le filtre de désentrelacement interne\r\n"
     "Attention:Il ne sera actif que pour la preview et sera désactivé pendant la capture\r\n"
     "pour éviter de perdre des frames."},
    {"acElargir", "action", "Ratio natif", nullptr,
     "Corriger l'aspect ratio de la prévisualisation.\r\nNe modifie pas la vidéo capturée."},
    {"acBasculerPanneau", "frame", "Panneau Inverser", nullptr, ""},
    {"acNextPanneau", "frame", "Panneau Suivant", "ALT+N", ""},
    {"acHelp", "frame", "Panneau Aide", "ALT+H",
     "Panneau pour trouver de l'aide:\r\nRaccourcis clavier, système, sources de capture."},
    {"acSauverPrefs", "Options", nullptr, nullptr, ""},
    {"acReduire", "frame", "Réduire", nullptr, ""},
    {"acSourcesFrame", "frame", "Panneau Sources", "ALT+S",
     "Panneau de choix des sources vidéo et audio."},
    {"camPlayPause", "camera", "Play", nullptr, ""},
    {"camStop", "camera", "Stop", nullptr, ""},
    {"camAvanceLent", "camera", "Avance lent", nullptr, ""},
    {"camAvanceRapide", "camera", "Avance Rapide", nullptr, ""},
    {"camReculeLent", "camera", "Recule Lent", nullptr, ""},
    {"camReculeRapide", "camera", "Recule Rapide", nullptr, ""},
    {"acCapturerBascule", "action", "Capturer", nullptr,
     "Capturer le flux video actuel sur le disque dur.\r\n"
     "La barre d'Espace permet aussi de lancer la capture."},
    {"acStopIncruster", "action", "Stop", nullptr, ""},
    {"acStartIncruster", "action", "Incruster", nullptr, ""},
    {"acShowVideoPilotDV", "action", nullptr, nullptr, ""},
    {"acVertFlip", "action", "Miroir Vertical", nullptr, "Retourner l'image haut<=>bas "},
    {"acKelvo", "action", "Kelvo", nullptr, "Lancer Kelvo avec les fichiers avi capturés"},
    {"acOuvrirDossierVideos", "action", "Ouvrir le dossier des vidéos", nullptr,
     "Accéder au dossier où sont enregistrés les clips vidéos ou audio"},
    {"acIncVolume", "action", "Augmenter le volume", nullptr, ""},
    {"acDecVolume", "action", "Diminuer le volume", nullptr, ""},
    {"acSliders", "frame", "Afficher les curseurs", nullptr, ""},
    {"acHorzFlip", "action", "Miroir Horizontal", nullptr,
     "retourner l'image Gauche <=> Droite\r\n"
     "Attention: La fonction ne peut être activée que pour la preview et sera désactivée "
     "pendant la capture\r\n"
     "pour éviter de perdre des frames."},
    {"acShowAudioPilotDV", "action", nullptr, nullptr, ""},
    {"camToggle", "camera", "basculer VCR", nullptr, ""},
    {"acWideScreen", "action", "16x9", nullptr,
     "Mettre la fenêtre vidéo en 16x9\r\nSans effet sur ce qui est enregistré."},
    {"acLockPreview", "action", "Bloquer Preview", nullptr,
     "Si enfoncé, ce que vous prévisualisez est ce que vous capturez (Recommendé)"},
    {"acExitFullScreen", "action", "acExitFullScreen", nullptr, ""},
};

} // namespace

// Puts the starting wording in place, whatever the state of the window. Several of these texts
// change later with that state: acMuteExecute, for one, turns "Couper le son" into "Remettre le
// son". A second call while the sound is muted would bring the first caption back but leave the
// action checked, so the method belongs to start-up.
void TCaptureForm::initialiserTextes() {
    // acReduireExecute builds the same title when the reduced window is restored; a change of
    // format has to be made in both places.
    setWindowTitle(
        QString::fromStdString(rtl::Format("%s %s de %s", NomProduit, VersionProduit, NomAuteur)));
    vcl::SetFontFamily(this, "Arial");

    gaugeVolume->setToolTip(vcl::ToQText("Volume de la reproduction sonore.\r\n"
                                         "Tapez + ou - au clavier numérique pour le modifier."));
    labVolume->setText(vcl::ToQText("Volume"));
    vcl::SetFontFamily(labVolume, "Arial");
    // Emptied on purpose, so the button shows no text of its own; the wording for cutting a
    // capture is carried by the acCouper row.
    sbCouper->setText(QString());
    vcl::SetFontFamily(sbCouper, "Arial");
    tb->setToolTip(vcl::ToQText("Modifier le volume de l'écoute Audio.\r\n"
                                "N'a pas d'effet sur le volume enregistré."));
    // The position in this array is the index of the status bar panel: 0 takes the interval timer
    // text and 3 the lost frames.
    const char* const etat[] = {"Intervallomètre désactivé", "Capture", "Frames Capturées",
                                "Frames Perdues"};
    // The bound repeats the length of etat, so a fifth text needs both the array and this 4
    // changed.
    for (int i = 0; i < 4; ++i)
        StatusBar1->SetPanelText(i, etat[i]);
    CaptureBtn->setText(vcl::ToQText("Capturer"));
    vcl::SetFontFamily(CaptureBtn, "Arial");
    grabBtn->setText(vcl::ToQText("Grab!"));
    vcl::SetFontFamily(grabBtn, "Arial");
    Shape1->setToolTip(vcl::ToQText("Cliquez sur ce coin pour faire apparaître ou disparaitre\r\n"
                                    "les curseurs de position de l'incrustation."));
    vwEcran->setToolTip(
        vcl::ToQText("Ecran de prévisualisation du flux vidéo. \r\n"
                     "L'aspect ratio de la vidéo peut être changé avec F3.\r\n"
                     "Un clic gauche saisit une image. Un clic droit ouvre  un menu contextuel."));
    vcl::SetFontFamily(Panel2, "Times New Roman");
    LabSlogan->setText(QString());
    Yslider->setToolTip(vcl::ToQText(
        "Faire glisser le curseur pour modifier la position verticale des incrustations"));
    Xslider->setToolTip(vcl::ToQText(
        "Faire glisser le curseur pour modifier la position horizontale des incrustations"));
    PanneauSources1->setTitle(vcl::ToQText("Panneaux d'options"));
    PanneauSources1->setToolTip(vcl::ToQText("Panneau de choix des sources vidéo et audio."));
    // A Qt menu does not show the tooltips of its entries unless this is switched on, and it is
    // off by default.
    PanneauSources1->setToolTipsVisible(true);

    // Row order has no effect on the result, since each action is found by name; two rows with the
    // same name would leave the later one's texts.
    for (const TexteAction& t : kTextes) {
        // The result is used at once, so the name in each row must exist in al when the loop runs.
        vcl::TAction* a = al.Find(t.name);
        a->SetCategory(t.category);
        // Passes over acSauverPrefs, acShowVideoPilotDV and acShowAudioPilotDV, the rows with a
        // null caption.
        if (t.caption)
            a->SetCaption(t.caption);
        // Set for each row, so an empty hint also wipes one given earlier.
        a->SetHint(t.hint);
        if (t.secondKey) {
            // Cleared before the key is added, so that keys do not pile up: acGrab ends with
            // CTRL+G as its one secondary shortcut, even if it had another before.
            a->ClearSecondaryShortCuts();
            a->AddSecondaryShortCut(t.secondKey);
        }
    }

    // Texts of panels that have no routine of their own for them.
    const char* const debut[] = {
        "Saisir les heures dans l'heure de début de l'enregistrement programmé.",
        "Saisir les minutes dans l'heure de début de l'enregistrement programmé.",
        "Saisir les secondes dans l'heure de début de l'enregistrement programmé.",
        "date du début de la capture programmée."};
    // Same order as debut: hours, minutes, seconds, date. The loop below uses one index for both
    // arrays.
    const char* const fin[] = {
        "Saisir les heures dans l'heure de fin de l'enregistrement programmé.",
        "Saisir les minutes dans l'heure de fin de l'enregistrement programmé.",
        "Saisir les secondes dans l'heure de fin de l'enregistrement programmé.",
        "Saisir la date de fin de l'enregistrement programmé."};
    TProgrammerFrame& p = *ProgrammerFrame1;
    // Lined up with debut by index, as champsFin is with fin. For i = 3, DateEdit1 receives the
    // start date text and DateEdit2 the end date text; moving a field without its text would
    // mislabel it.
    QWidget* const champsDebut[] = {p.RxSpinEdit1, p.RxSpinEdit2, p.RxSpinEdit3, p.DateEdit1};
    QWidget* const champsFin[] = {p.RxSpinEdit4, p.RxSpinEdit5, p.RxSpinEdit6, p.DateEdit2};
    for (int i = 0; i < 4; ++i) {
        champsDebut[i]->setToolTip(vcl::ToQText(debut[i]));
        champsFin[i]->setToolTip(vcl::ToQText(fin[i]));
    }
    ExtraireFrame1->Image->setToolTip(
        vcl::ToQText("Dernière image saisie dans le flux et enregistrée sur le disque dur"));
    vcl::SetFontFamily(SourcesFrame, "Arial");
    // Memo1 serves as a clickable notice here, which is why both its text and its tooltip tell the
    // user to click.
    SourcesFrame->Memo1->setText(vcl::ToQText(
        "Nouvelles versions, aide et astuces :\r\ncliquez ici pour la page d'information."));
    SourcesFrame->Memo1->setToolTip(
        vcl::ToQText("Cliquez pour ouvrir la page d'information de Strovia sur son site."));
}
