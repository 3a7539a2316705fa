// The system report of the help panel: the system and media-stack versions, the optional
// encoders found, the capture sources offered or excluded, and the plug-ins. Its text is
// also the body of the about panel's mail link.
#include "capture/Plugin.h"
#include "graph/AVgraph.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/HyperLink.h"
#include "platform/win/Registry.h"
#include "settings/DSFunctions.h"
#include "settings/PSFunctions.h"
#include "settings/Preferences.h"
#include "settings/Version.h"
#include "ui/HelpUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/aproposUnit.h"
#include "ui/mainStrovia.h"

#include <filesystem>

namespace {

constexpr const char* CleEncodeurMp3 =
    "\\CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}\\InprocServer32";

} // namespace

void TCaptureForm::remplirRapportSysteme() {
    THelpFrame& h = *HelpFrame1;
    const auto ligne = [&h](const std::string& texte, vcl::TColor couleur = vcl::clBlack) {
        h.ajouterLigneRapport(texte, couleur);
    };
    h.viderRapport();
    h.styleRapport(true, false);
    ligne(versionWindows() + ". ");
    ligne("DirectX version " + DirectXVersionText() + ".");
    h.styleRapport(false, false);
    ligne("");

    h.styleRapport(false, true);
    ligne("Filtres:", vcl::clBlue);
    if (wmDisponible)
        ligne("Windows Media Found.");
    else
        ligne("Windows Media not Found.", vcl::clRed);
    if (divxDisponible) {
        ligne("DivX encoders Found:");
        if (OptionsFrame)
            for (const std::string& nom : OptionsFrame->cboxdivx->Items())
                ligne("   " + nom, vcl::clOlive);
    } else {
        ligne("DivX encoder not Found.", vcl::clRed);
    }
    if (mp3Disponible) {
        ligne("Mp3 encoder Found:");
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY::HKEY_CLASSES_ROOT);
        if (reg.OpenKeyReadOnly(CleEncodeurMp3)) {
            const std::string chemin = reg.ReadString("");
            ligne("    " + chemin, vcl::clOlive);
            TInfosVersion infos;
            lireInfosVersion(chemin, infos);
            ligne(("    " + infos.Lignes[2]).substr(0, 104), vcl::clOlive);
        }
    } else {
        ligne("Mp3 encoder not Found.", vcl::clRed);
    }

    h.styleRapport(false, false);
    ligne("");
    h.styleRapport(false, true);
    ligne("Sources:", vcl::clBlue);
    for (int i = 0; i < CheckListBox1.Count(); ++i) {
        if (CheckListBox1.Checked(i))
            ligne(CheckListBox1.Item(i) + " +");
        else
            ligne(CheckListBox1.Item(i) + " -", vcl::clRed);
    }

    h.styleRapport(false, false);
    ligne("");
    h.styleRapport(false, true);
    // The files of the plug-in folder that were refused follow the plug-ins, in red with
    // their reason, so that the user sees why a device is not served.
    TpluginList* plugins = GetPluginList();
    if (plugins && (plugins->Count() > 0 || !plugins->Refuses().empty())) {
        ligne("Plug-ins:", vcl::clBlue);
        for (int i = 0; i < plugins->Count(); ++i) {
            const TpluginData& p = plugins->GetPlugin(i);
            if (p.Refuse)
                continue; // among the refused files below, with its reason
            ligne(p.DriverName + " in " + std::filesystem::path(p.FileName).filename().string(),
                  p.Enabled ? vcl::clBlack : vcl::clRed);
        }
        for (const TpluginRefuse& r : plugins->Refuses())
            ligne(std::filesystem::path(r.FileName).filename().string() + " : " + r.Raison,
                  vcl::clRed);
    }

    AproposFrame1->UrlLabel2->SetBody(rapportSysteme);
    h.afficherSources(CheckListBox1);
}
