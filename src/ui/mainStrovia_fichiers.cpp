// File naming of the main window: the next video and image names, made from the folders
// panel's controls, stepped when a settings load, a capture file's close or a still image
// gives them a new number and rebuilt without stepping otherwise; the labels that show
// them; the folder buttons and the launch of the companion clip browser on the AVI files
// of the current series. User-interface thread only.
#include "graph/AVgraph.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Shell.h"
#include "settings/Preferences.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"
#include "ui/OptionsUnit.h"
#include "ui/aproposUnit.h"
#include "ui/mainStrovia.h"

#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

std::string nomFichierVideo;
std::string nomFichierImage;
int32_t compteurVideo = 0;
int32_t compteurImage = 0;
rtl::TDateTime dateNoms = 0;

namespace {

void montrerNomVideo(TCaptureForm& f) {
    const std::string fichier = partieFichier(nomFichierVideo);
    f.DossiersFrame1->LabelVideo->SetCaption(fichier);
    f.SourcesFrame->LabelVideo->SetCaption(fichier);
}

} // namespace

void TCaptureForm::preparerNoms() {
    dateNoms = rtl::Now();
    nomFichierVideo = nomVideoSuivant();
    nomFichierImage = nomImageSuivant();
}

std::string TCaptureForm::nomVideoSuivant() {
    const TFormatCapture format = pCaptureFormat ? pCaptureFormat->Value.load() : fcDefaut;
    const TDossiersFrame& d = *DossiersFrame1;
    const std::string nom =
        composerNom(d.VideoDirEdit->Text(), d.VideoRacineEdit->Text(), d.cbVideoDate->Checked(),
                    dateNoms, std::to_string(compteurVideo), extensionFormat(format));
    ++compteurVideo;
    const std::string fichier = partieFichier(nom);
    DossiersFrame1->LabelVideo->SetCaption(fichier);
    SourcesFrame->LabelVideo->SetCaption(fichier);
    return nom;
}

std::string TCaptureForm::nomImageSuivant() {
    const TDossiersFrame& d = *DossiersFrame1;
    const std::string numero = "00000" + std::to_string(compteurImage);
    const int type = pExtensionDesImages ? pExtensionDesImages->Value.load() : 0;
    const std::string nom =
        composerNom(d.ImageDirEdit->Text(), d.ImageRacineEdit->Text(), d.cbImageDate->Checked(),
                    dateNoms, numero.substr(numero.size() - 5), extensionImage(type));
    ++compteurImage;
    if (!modeImageParImage) {
        const std::string fichier = partieFichier(nom);
        DossiersFrame1->LabelImage->SetCaption(fichier);
        ExtraireFrame1->destlabel->SetCaption(fichier);
    }
    return nom;
}

void TCaptureForm::changerExtensionVideo() {
    if (nomFichierVideo.empty())
        return;
    nomFichierVideo = remplacerExtension(nomFichierVideo, extensionFormat(pCaptureFormat->Value));
    montrerNomVideo(*this);
}

namespace {

// Each rebuild gives the name the number it already had. Before the first names are made
// (while the settings fill the panel) there is nothing to rebuild.
void refaireNomVideo(TCaptureForm& f) {
    if (compteurVideo == 0)
        return;
    --compteurVideo;
    nomFichierVideo = f.nomVideoSuivant();
}

void refaireNomImage(TCaptureForm& f) {
    if (compteurImage == 0)
        return;
    --compteurImage;
    nomFichierImage = f.nomImageSuivant();
}

// What cannot stand in a file name is shown replaced, as the names will carry it.
void nettoyerRacine(vcl::TEdit* racine) {
    if (const std::string sure = racineSure(racine->Text()); sure != racine->Text())
        racine->SetText(sure);
}

} // namespace

void TCaptureForm::DossiersFrame1VideoDirEditChange() {
    // The panel's texts are set before the settings exist.
    if (!preferencesChargees_)
        return;
    pVideoDirectory->Value = DossiersFrame1->VideoDirEdit->Text();
    refaireNomVideo(*this);
    actualiserBarreEtat();
}

void TCaptureForm::DossiersFrame1VideoRacineEditExit() {
    nettoyerRacine(DossiersFrame1->VideoRacineEdit);
    refaireNomVideo(*this);
}

void TCaptureForm::DossiersFrame1VideoDateClick() {
    refaireNomVideo(*this);
}

void TCaptureForm::OptionsframeImageDirEditChange() {
    if (!preferencesChargees_)
        return;
    pImageDirectory->Value = DossiersFrame1->ImageDirEdit->Text();
    refaireNomImage(*this);
}

void TCaptureForm::OptionsframeImageRacineEditExit() {
    nettoyerRacine(DossiersFrame1->ImageRacineEdit);
    refaireNomImage(*this);
}

void TCaptureForm::OptionsframeImageDateClick() {
    refaireNomImage(*this);
}

// Still images: the image type chosen on the options panel.
void TCaptureForm::OptionsframergExtensionClick() {
    pExtensionDesImages->Value = OptionsFrame->rgExtension->ItemIndex();
    OptionsFrame->gbQuality->setVisible(pExtensionDesImages->Value == 1);
    refaireNomImage(*this);
    actualiserBarreEtat();
}

void TCaptureForm::DossiersFrame1sbVideoClick() {
    win::ShellOpen(pVideoDirectory->Value.str());
}

void TCaptureForm::acOuvrirDossierVideosExecute() {
    win::ShellOpen(pVideoDirectory->Value.str());
}

void TCaptureForm::DossiersFrame1sbImageClick() {
    win::ShellOpen(pImageDirectory->Value.str());
}

void TCaptureForm::DossiersFrame1feKelvoChange() {
    // The panel's texts are set before the settings exist.
    if (!preferencesChargees_)
        return;
    pKelvo->Value = DossiersFrame1->feKelvo->Text();
}

void TCaptureForm::acKelvoExecute() {
    const std::string programme = pKelvo->Value.str();
    std::error_code ec;
    if (programme.empty() || !std::filesystem::is_regular_file(programme, ec)) {
        vcl::MessageDlg("Kelvo de Edrin Vorsand n'a pas été trouvé sur cet ordinateur\r\n"
                        "S'il est présent, indiquez son nom dans le panneau des dossiers "
                        "(ALT+D).",
                        vcl::mtInformation, vcl::mbOK, 0);
        AproposFrame1->sbKelvo->setToolTip(
            vcl::ToQText("Kelvo de Edrin Vorsand n'a pas été trouvé."));
        return;
    }
    AproposFrame1->sbKelvo->setToolTip(vcl::ToQText(
        "Cliquez sur l'icone pour ouvrir les clips capturés dans Kelvo de Edrin Vorsand"));
    // The AVI files of the current series, each its own argument: no shell reads them.
    const size_t p = nomFichierVideo.rfind('_');
    const std::string prefixe = p == std::string::npos ? "" : nomFichierVideo.substr(0, p + 1);
    std::vector<std::string> fichiers;
    for (int32_t i = 0; i + 1 < compteurVideo; ++i) {
        const std::string f = prefixe + std::to_string(i) + ".avi";
        if (std::filesystem::is_regular_file(f, ec))
            fichiers.push_back(f);
    }
    if (!win::LaunchProgram(programme, fichiers))
        signalerErreur("Kelvo n'a pas pu être lancé : " + programme);
}
