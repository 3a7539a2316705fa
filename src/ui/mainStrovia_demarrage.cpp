// The second half of the start-up, run once at the first idle moment after the main window
// was shown: the lists, the builder and the renderers, the devices and the saved sources
// and format (which build and run the preview), a fatal problem reported, and the screen
// saver held off for the rest of the run.
#include "capture/CaptureSources.h"
#include "capture/Plugin.h"
#include "graph/AVgraph.h"
#include "platform/ds/wm/WmProfileManager.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/HyperLink.h"
#include "platform/win/System.h"
#include "settings/Preferences.h"
#include "ui/HelpUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/erreurUnit.h"
#include "ui/mainStrovia.h"
#include "ui/restext.h"

#include <QApplication>
#include <QLabel>

#include <exception>

using namespace ds;

bool economiseurActif = false;
bool effetsPermis = false;
bool ratioLibre = false;
bool enInitialisation = true;

void TCaptureForm::AppEvents1Idle(bool& Done) {
    if (idleFait_)
        return;
    // Still images: the bitmaps and the JPEG object exist before the graph first runs.
    creerImages();
    // Without the graph module (a window made on its own) there is nothing to start.
    try {
        if (dm)
            demarrerSources();
    } catch (const std::exception& e) {
        // A start-up that stops halfway says so with its reason; the window stays, with
        // what was made before the fault. Only devices that cannot be listed are fatal.
        signalerErreur("Le démarrage de " + std::string(NomProduit) +
                       " n'a pas pu aller à son terme :\r\n" + e.what());
    }
    // The report, the fatal problem in the error panel, and the help panel's keys, the
    // volume keys included.
    remplirRapportSysteme();
    if (!texteErreur.empty()) {
        labVolume->hide();
        gaugeVolume->hide();
        ErreurFrame1->UrlLabel2->SetBody(echapperPourCorpsMail(texteErreur) + "%0A%0D%0A" +
                                         rapportSysteme);
        afficherErreur(texteErreur + "\r\n", true);
    }
    HelpFrame1->listerRaccourcis(al.Actions());

    idleFait_ = true;
    Done = true;
    enInitialisation = false;
    bool actif = false;
    win::SystemParametersInfo(win::SPI_GETSCREENSAVEACTIVE, 0, &actif, 0);
    economiseurActif = actif;
    win::SystemParametersInfo(win::SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);
    modeImageParImage = false;
}

void TCaptureForm::demarrerSources() {
    listeSourcesVideo = new TvideoSourcesList();
    listeSourcesAudio = new TAudioSourcesList();
    VideoDevices = new TCaptureDeviceList();
    AudioDevices = new TCaptureDeviceList();
    // The plug-ins claim their devices from the first refresh on.
    PluginList = new TpluginList();
    ScanPlugins();
    capBuilder = dm->fg.CaptureGraph();
    // Streaming errors reach the window from the first run of the preview on.
    surveillerErreurs(true);
    // The DivX branch halves a DV source's picture through the window, which shows it.
    dm->reconnecterVideoDV = [this](bool demiTaille) { return connecterVideoDV(demiTaille); };

    // The video window's renderer and the module's sound renderer join the graph.
    if (!renduVideo) {
        renduVideo = CreateFilter(CLSID_VideoRenderer);
        if (renduVideo)
            dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran");
    }
    attacherEcran();
    dm->audiorender.SetFilterGraph(&dm->fg);
    renduAudio = dm->audiorender.Filter();

    profileManager = nullptr;
    wmDisponible = SUCCEEDED(wm::WMCreateProfileManager(profileManager));
    // The controls that need the graph module: the codecs, the sources the user excluded,
    // the Windows Media profiles.
    initialiserOptionsDifferees();

    if (!listerSources())
        texteErreur += std::string(restext::rsErreurSourcesVideo) + "\r\n";
    choisirSourceVideo(pSourceVideo->Value.str());
    choisirSourceAudio(pSourceAudio->Value.str());
    listerFormatsCapture(pCaptureFormat->Value);

    acIncVolume->SetShortCut(vcl::ShortCut(Qt::Key_Plus, Qt::KeypadModifier));
    acDecVolume->SetShortCut(vcl::ShortCut(Qt::Key_Minus, Qt::KeypadModifier));

    // The saved view wishes, each applied through its action. A wish whose action cannot
    // run (no picture yet) is kept for the next start.
    effetsPermis = true;
    ratioLibre = true;
    if (pWantVertFlip->Value && acVertFlip->Enabled()) {
        pWantVertFlip->Value = false;
        acVertFlip->Execute();
    }
    if (pWantHorzFlip->Value && acHorzFlip->Enabled()) {
        pWantHorzFlip->Value = false;
        acHorzFlip->Execute();
    }
    // The overlay and aspect handlers run even while their actions wait for a picture
    // (disabled, where Execute would do nothing): their marks show the wishes either way.
    acIncruster->SetChecked(!pWantIncrust->Value);
    acIncrusterExecute();
    acElargir->SetChecked(!pWantElargir->Value);
    acElargirExecute();
    acWideScreen->SetChecked(!pWantWidescreen->Value);
    acWideScreen->Execute();
    if (pWantDeinter->Value && acDesentrelacer->Enabled()) {
        pWantDeinter->Value = false;
        acDesentrelacer->Execute();
    }
    if (!pNotifier->Value)
        surveillerPerteDevice(true);
    // The lock last: it takes the wishes just applied as its own.
    if (pPreviewLocked->Value) {
        pPreviewLocked->Value = false;
        acLockPreview->Execute();
    }
}

void TCaptureForm::afficherErreur(const std::string& texte, bool fatal) {
    ErreurFrame1->afficherErreur(texte, fatal);
}
