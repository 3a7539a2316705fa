// Run states and capture control: the four state entries that set every control by the
// run state, the record, schedule and split keys with the scheduler's two alarms, and
// the start, stop, split and close of a capture file. A capture is a recording branch
// added behind the free outputs of the preview's tees; a start that does not get as far
// as a running graph takes out what it added, gives back the preview and its settings,
// and says why.
//
// Threads: user-interface thread only. The graph's Stop runs the one-frame gate's end
// routine and the scene detector's last scene on this thread, inside fermerFichierCapture.
#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "graph/ecrire_scnUnit.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ThreadedTimer.h"
#include "settings/PSFunctions.h"
#include "settings/Preferences.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/ProgrammerUnit.h"
#include "ui/mainStrovia.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <filesystem>

using namespace ds;

std::string nomFichierCapture;
bool desentrelaceurAvantCapture = false;

namespace {

// Indexes of the record and schedule images (the record image is the list's own).
enum ImageCommande : int {
    imEnregistrer = 16,
    imProgrammer = 20,
    imArreter = 28,
    imArreterProgrammation = 30,
    imEnregistrerSon = 43,
};

const char* const IndiceDemarrer = "Capturer le flux vidéo ou audio actuel sur le disque dur.\r\n"
                                   "La barre d'Espace permet aussi de lancer  la capture.";
const char* const IndiceArreter = "Stopper la capture.\r\n"
                                  "La barre d'Espace permer aussi de stopper la capture.";

// Holds the start, stop and split apart: one of them at a time.
class TCommande {
public:
    explicit TCommande(bool& enCours) : enCours_(enCours) { enCours_ = true; }
    ~TCommande() { enCours_ = false; }
    TCommande(const TCommande&) = delete;
    TCommande& operator=(const TCommande&) = delete;

private:
    bool& enCours_;
};

bool sonSeul(TFormatCapture f) {
    return f == fcWav || f == fcMp3;
}

void retirer(IBaseFilter* f) {
    if (f && dm)
        if (IGraphBuilder* g = dm->fg.Graph())
            g->RemoveFilter(f);
}

void liberer(TFilter& c) {
    if (c.FilterGraph())
        c.SetFilterGraph(nullptr);
}

// The folder part of a file name, with its closing "/".
std::string dossierDe(const std::string& nom) {
    const size_t p = nom.rfind('/');
    return p == std::string::npos ? std::string() : nom.substr(0, p + 1);
}

std::string nomScn(const std::string& nomVideo) {
    return std::filesystem::path(nomVideo).replace_extension(".scn").string();
}

bool existe(const std::string& chemin) {
    std::error_code ec;
    return !chemin.empty() && std::filesystem::exists(chemin, ec);
}

int32_t perdues() {
    int32_t n = 0;
    return framesPerdues && SUCCEEDED(framesPerdues->GetNumDropped(&n)) ? n : 0;
}

int32_t recues() {
    int32_t n = 0;
    return framesPerdues && SUCCEEDED(framesPerdues->GetNumNotDropped(&n)) ? n : 0;
}

} // namespace

void TCaptureForm::lierCommandes() {
    Images.Add(imProgrammer, "x-office-calendar", "Prog");
    Images.Add(imArreter, "media-playback-stop", "Stop");
    Images.Add(imArreterProgrammation, "appointment-missed", "Stop");
    Images.Add(imEnregistrerSon, "audio-input-microphone", "Rec");
    acCapturerBascule->OnExecute = [this](vcl::TAction&) { acCapturerBasculeExecute(); };
    acProgrammerBascule->OnExecute = [this](vcl::TAction&) { acProgrammerBasculeExecute(); };
    acCouper->OnExecute = [this](vcl::TAction&) { acCouperExecute(); };
    acKelvo->OnExecute = [this](vcl::TAction&) { acKelvoExecute(); };
    acOuvrirDossierVideos->OnExecute = [this](vcl::TAction&) { acOuvrirDossierVideosExecute(); };
    ProgrammerFrame1->ProgBtn->setDefaultAction(acProgrammerBascule->qaction());

    TDossiersFrame& d = *DossiersFrame1;
    d.VideoDirEdit->OnChange = [this] { DossiersFrame1VideoDirEditChange(); };
    QObject::connect(d.VideoRacineEdit, &QLineEdit::editingFinished, this,
                     [this] { DossiersFrame1VideoRacineEditExit(); });
    d.cbVideoDate->OnClick = [this] { DossiersFrame1VideoDateClick(); };
    d.ImageDirEdit->OnChange = [this] { OptionsframeImageDirEditChange(); };
    QObject::connect(d.ImageRacineEdit, &QLineEdit::editingFinished, this,
                     [this] { OptionsframeImageRacineEditExit(); });
    d.cbImageDate->OnClick = [this] { OptionsframeImageDateClick(); };
    QObject::connect(d.sbVideo, &QToolButton::clicked, this,
                     [this] { DossiersFrame1sbVideoClick(); });
    QObject::connect(d.sbImage, &QToolButton::clicked, this,
                     [this] { DossiersFrame1sbImageClick(); });
    d.feKelvo->OnChange = [this] { DossiersFrame1feKelvoChange(); };

    TProgrammerFrame& p = *ProgrammerFrame1;
    for (vcl::TSpinEdit* s : {p.RxSpinEdit1, p.RxSpinEdit2, p.RxSpinEdit3})
        s->OnChange = [this] { ProgrammerFrame1DebutChange(); };
    p.DateEdit1->OnChange = [this] { ProgrammerFrame1DebutChange(); };
    for (vcl::TSpinEdit* s : {p.RxSpinEdit4, p.RxSpinEdit5, p.RxSpinEdit6})
        s->OnChange = [this] { ProgrammerFrame1FinChange(); };
    p.DateEdit2->OnChange = [this] { ProgrammerFrame1FinChange(); };

    // The status bar's panels draw their texts centred; the first two in colours (the
    // intervallometer's warning, the mode's lost options in red), the others as plain
    // text, which a capture's statistics change ten times a second without a layout of
    // rich text each time.
    for (int i = 0; i < StatusBar1->PanelCount(); ++i) {
        StatusBar1->Panel(i)->setTextFormat(i < 2 ? Qt::RichText : Qt::PlainText);
        StatusBar1->Panel(i)->setAlignment(Qt::AlignCenter);
    }

    // The statistics of a running capture, every 100 ms, from the window's creation on.
    DroppedFramesTimer = std::make_unique<vcl::TThreadedTimer>();
    DroppedFramesTimer->SetInterval(100);
    DroppedFramesTimer->OnTimer = [this] { DroppedActionTimer(); };
    DroppedFramesTimer->SetEnabled(true);
}

// ---------------------------------------------------------------- the four triggers

void TCaptureForm::acCapturerBasculeExecute() {
    if (commandeEnCours_) {
        // The action checked itself: a press that is held back leaves it as it was.
        acCapturerBascule->SetChecked(!acCapturerBascule->Checked());
        return;
    }
    TCommande commande(commandeEnCours_);
    switch (etatCapture) {
    case ecPreview:
        if (demarrerCapture())
            passerEnCapture();
        break;
    case ecCapture:
        if (arreterCapture())
            passerEnPreview();
        else
            abandonnerCapture();
        break;
    case ecProgrammation:
        demarrerProgrammee();
        break;
    case ecCaptureProgrammee:
        if (arreterCapture()) {
            passerEnPreview();
            desarmerProgrammation();
        } else {
            abandonnerCapture();
        }
        break;
    }
}

void TCaptureForm::acProgrammerBasculeExecute() {
    if (commandeEnCours_)
        return;
    TCommande commande(commandeEnCours_);
    switch (etatCapture) {
    case ecPreview:
        if (armerDebutProgrammation())
            passerEnProgrammation();
        break;
    case ecCapture:
        if (armerFinProgrammation())
            passerEnCaptureProgrammee();
        else
            vcl::MessageDlg("On ne peut pas programmer la fin d'une capture pour une date déjà "
                            "dépassée",
                            vcl::mtError, vcl::mbOK, 0);
        break;
    case ecProgrammation:
        desarmerProgrammation();
        passerEnPreview();
        break;
    case ecCaptureProgrammee:
        desarmerProgrammation();
        passerEnCapture();
        break;
    }
}

bool TCaptureForm::lancerEnregistrement() {
    if (commandeEnCours_)
        return false;
    if (etatCapture != ecProgrammation)
        return true;
    TCommande commande(commandeEnCours_);
    demarrerProgrammee();
    return true;
}

// The start of a scheduled capture, by its alarm or by the record key: it runs to the end
// alarm, or, when that end cannot be armed any more, as a manual capture.
void TCaptureForm::demarrerProgrammee() {
    if (!demarrerCapture()) {
        // The failed start gave the preview back already.
        desarmerProgrammation();
        passerEnPreview();
        return;
    }
    if (armerFinProgrammation()) {
        passerEnCaptureProgrammee();
        return;
    }
    desarmerProgrammation();
    passerEnCapture();
    signalerErreur("La fin programmée est déjà passée : la capture continue jusqu'à ce que "
                   "vous l'arrêtiez.");
}

bool TCaptureForm::stopperEnregistrement() {
    if (commandeEnCours_)
        return false;
    if (etatCapture != ecCaptureProgrammee)
        return true;
    TCommande commande(commandeEnCours_);
    terminerCapture();
    return true;
}

// ---------------------------------------------------------------- start

bool TCaptureForm::demarrerCapture() {
    const TFormatCapture format = pCaptureFormat->Value;
    bool brancheAjoutee = false;
    try {
        if (!dm) {
            acCapturerBascule->SetChecked(false);
            return false;
        }
        const std::string dossier = dossierDe(nomFichierVideo);
        if (etatCapture == ecPreview) {
            if (pConfirmerVideo->Value && existe(nomFichierVideo)) {
                const int r = vcl::MessageDlg(
                    "Le fichier " + nomFichierVideo +
                        " existe déjà. Voulez-vous l'écraser?\r\nSi vous cliquez sur \"Tous\", "
                        "alors plus aucune confirmation ne sera demandée",
                    vcl::mtWarning, vcl::mbYes | vcl::mbNo | vcl::mbAll, 0);
                if (r != vcl::mrYes && r != vcl::mrAll) {
                    acCapturerBascule->SetChecked(false);
                    return false;
                }
                if (r == vcl::mrAll) {
                    // The box's handler turns the question off; the box is what is saved.
                    if (OptionsFrame)
                        OptionsFrame->cbConfirmerVideo->SetChecked(false);
                    pConfirmerVideo->Value = false;
                }
            }
            if (pConfirmerVideo->Value && !dossier.empty() && !existe(dossier) &&
                vcl::MessageDlg("Le dossier " + dossier + " n'existe pas.\r\nVoulez-vous le créer?",
                                vcl::mtWarning, vcl::mbYes | vcl::mbNo, 0) != vcl::mrYes) {
                acCapturerBascule->SetChecked(false);
                return false;
            }
        }
        // A scheduled start makes its folder too: the schedule may have been armed long
        // before, and the folder removed since.
        if (!dossier.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dossier, ec);
            if (!std::filesystem::is_directory(dossier, ec)) {
                echecDemarrage(format, false, "le dossier " + dossier + " ne peut pas être créé.");
                return false;
            }
        }
        nomFichierCapture = nomFichierVideo;
        fermerFichierCapture();

        // The deinterlacer is off during every capture; the wish comes back at the stop.
        desentrelaceurAvantCapture = pDeinterlacerOn->Value;
        voeuDesentrelaceurAvant_ = pWantDeinter->Value;
        notifierAvantCapture_ = pNotifier->Value;
        reglagesCaptureModifies_ = true;
        acDesentrelacer->SetChecked(true);
        acDesentrelacerExecute();

        sourcesSeparees = sourceVideo && sourceAudio &&
                          sourceVideo->Device != sourceAudio->Device && format != fcDV1Natif &&
                          format != fcMpegNatif && format != fcImageParImage && !sonSeul(format);
        formatCapture_ = format;
        std::string raison;
        if (!ajouterBranche(format, raison)) {
            echecDemarrage(format, false, raison);
            return false;
        }
        brancheAjoutee = true;
        brancheEnPlace_ = true;
        if (format == fcImageParImage)
            fixerModeImageParImage(true);
        ouvrirListeScenes(format);

        // A device without dropped-frame counts leaves the fourth panel empty.
        framesPerdues = nullptr;
        if (sourceVideo && capBuilder && sourceVideo->Device->SourceFilter &&
            FAILED(capBuilder->FindInterface(
                nullptr, nullptr, sourceVideo->Device->SourceFilter->Filter(), framesPerdues)))
            framesPerdues = nullptr;
        cumulPerdues_ = cumulRecues_ = 0;
        appliquerVolume();
        debutCapture = rtl::Now();
        debutCaptureMonotone_ = rtl::SystemTime100ns();

        surveillerPerteDevice(true);
        pNotifier->Value = false;
        if (!dm->lancerGraphe()) {
            echecDemarrage(format, true,
                           "le fichier " + nomFichierCapture +
                               " n'a pas pu être ouvert en écriture, ou la source ne démarre "
                               "pas.");
            return false;
        }
        fichierCaptureOuvert_ = true;
        return true;
    } catch (const std::exception& e) {
        echecDemarrage(format, brancheAjoutee, e.what());
        return false;
    }
}

bool TCaptureForm::ajouterBranche(TFormatCapture format, std::string& raison) {
    // The panel may still name a source that has left the preview.
    if (format != fcAucun && format != fcCode4 && format != fcDefaut) {
        const bool son = sonSeul(format);
        if (son ? !sourceAudio : !sourceVideo) {
            raison = std::string(son ? "la source audio" : "la source vidéo") +
                     " n'est pas reliée à la prévisualisation.\r\nChoisissez-la de nouveau "
                     "dans le panneau des sources, puis relancez la capture.";
            return false;
        }
    }
    raison = "la branche d'enregistrement n'a pas pu être construite.";
    TCaptureDevice* appareil = sourceVideo ? sourceVideo->Device.get() : nullptr;
    switch (format) {
    case fcDV1Natif:
    case fcMpegNatif:
        // A plug-in opens its file as it builds its branch.
        if (format == fcMpegNatif)
            raison = "le fichier " + nomFichierCapture +
                     " n'a pas pu être ouvert en écriture, ou la branche d'enregistrement n'a "
                     "pas pu être construite.";
        return appareil->BuildMuxGraph(nomFichierCapture);
    case fcDV2Natif:
        return dm->construireGrapheDV2Natif(nomFichierCapture);
    case fcAviNatif:
        return dm->construireGrapheAviNatif(nomFichierCapture);
    case fcDV2Recomp:
        return dm->construireGrapheDV2Recomp(nomFichierCapture);
    case fcWmv:
        return dm->construireGrapheWmv(nomFichierCapture);
    case fcImageParImage:
        return dm->construireGrapheImageParImage(
            nomFichierCapture, [this](const std::string& f) { finCaptureImageParImage(f); });
    case fcDivx:
        return dm->construireGrapheDivx(nomFichierCapture);
    case fcWav:
        return dm->construireGrapheWav(nomFichierCapture);
    case fcMp3:
        return dm->construireGrapheMp3(nomFichierCapture);
    default:
        // Nothing records: there is no capture to start.
        raison = "aucun format de capture n'est choisi.";
        return false;
    }
}

bool TCaptureForm::ouvrirListeScenes(TFormatCapture format) {
    if (!sourceVideo || sourceVideo->StreamKind != vskDV || !formatAvecListeScenes(format) ||
        !pScn->Value)
        return false;
    return creerFichierScn(nomScn(nomFichierVideo), sourceVideo->SceneDetect);
}

void TCaptureForm::echecDemarrage(TFormatCapture format, bool brancheAjoutee,
                                  const std::string& raison) {
    // Whatever the start added leaves again, and the preview takes up where it was.
    std::string suite;
    try {
        if (dm)
            dm->fg.Stop();
        if (fichierScnOuvert()) {
            fermerFichierScn();
            std::error_code ec;
            std::filesystem::remove(nomScn(nomFichierVideo), ec);
        }
        if (brancheAjoutee) {
            retirerBranche(format);
            // Its run failed: the filters' reports of it are the message below.
            oublierErreursDuLancement();
        } else {
            muxFiltre = nullptr, fichierSink = nullptr;
        }
        // A DivX start from a DV source that failed after the half-size reconnection.
        if (DVHalfResolution)
            connecterVideoDV(false);
        fixerModeImageParImage(false);
        framesPerdues = nullptr;
        fichierCaptureOuvert_ = false;
        restaurerReglagesCapture();
        appliquerVolume();
    } catch (const std::exception& e) {
        // What could not be undone is said too; the preview is tried again all the same.
        suite = std::string("\r\nCe qu'elle avait ajouté n'a pas pu être retiré : ") + e.what();
    }
    acCapturerBascule->SetChecked(false);
    lancerPreview();
    signalerErreur("La capture n'a pas pu démarrer : " + raison + suite);
}

void TCaptureForm::restaurerReglagesCapture() {
    if (!reglagesCaptureModifies_)
        return;
    reglagesCaptureModifies_ = false;
    pWantDeinter->Value = voeuDesentrelaceurAvant_;
    acDesentrelacer->SetChecked(voeuDesentrelaceurAvant_);
    appliquerDesentrelacement();
    // The options panel's rule: the device-lost handler is attached while "Notifier" is off.
    pNotifier->Value = notifierAvantCapture_;
    surveillerPerteDevice(!pNotifier->Value);
}

// ---------------------------------------------------------------- stop

bool TCaptureForm::arreterCapture() {
    try {
        fermerFichierCapture();
        retirerBranche(formatCapture_);
        const bool result =
            (!sourceVideo || sourceVideo->Connected) && (!sourceAudio || sourceAudio->Connected);
        fixerModeImageParImage(false);
        framesPerdues = nullptr;
        if (result) {
            restaurerReglagesCapture();
            appliquerVolume();
            lancerPreview();
        }
        return result;
    } catch (const std::exception&) {
        return false;
    }
}

void TCaptureForm::retirerBranche(TFormatCapture format) {
    const ComPtr<IBaseFilter> sink = query<IBaseFilter>(fichierSink);
    TCaptureDevice* appareil = sourceVideo ? sourceVideo->Device.get() : nullptr;
    switch (format) {
    case fcDV1Natif:
        retirer(sink.get());
        retirer(muxFiltre.get());
        liberer(dm->DVmux);
        liberer(dm->acmcap);
        break;
    case fcDV2Natif:
    case fcAviNatif:
        retirer(sink.get());
        retirer(muxFiltre.get());
        retirer(autoTimestamperBF.get());
        liberer(dm->acmcap);
        break;
    case fcMpegNatif:
        if (appareil)
            appareil->KillMuxGraph();
        break;
    case fcDV2Recomp:
        retirer(sink.get());
        retirer(muxFiltre.get());
        retirer(autoTimestamperBF.get());
        for (TFilter* c : {&dm->DVenc, &dm->DVmux, &dm->DVsplitter, &dm->acmcap})
            liberer(*c);
        retirer(dvHeaderBF.get());
        break;
    case fcWmv:
        retirer(muxFiltre.get());
        break;
    case fcImageParImage:
        retirer(sink.get());
        retirer(muxFiltre.get());
        for (TFilter* c : {&dm->DVenc, &dm->DVsplitter, &dm->DVmux})
            liberer(*c);
        retirer(controlFiltreBF.get());
        break;
    case fcDivx:
        retirer(sink.get());
        retirer(muxFiltre.get());
        liberer(dm->divx);
        retirer(resizerBF.get());
        retirer(autoTimestamperBF.get());
        liberer(dm->acmcap);
        liberer(dm->mp3);
        // The DV source comes back at full resolution.
        if (DVHalfResolution)
            connecterVideoDV(false);
        break;
    case fcWav:
    case fcMp3:
        retirer(waveDestBF.get());
        liberer(dm->acmcap);
        liberer(dm->FileWriter);
        if (format == fcMp3)
            liberer(dm->mp3);
        break;
    default:
        break;
    }
    muxFiltre = nullptr;
    fichierSink = nullptr;
    brancheEnPlace_ = false;
}

bool TCaptureForm::connecterVideoDV(bool demiTaille) {
    if (!dm || !sourceVideo || sourceVideo->StreamKind != vskDV) {
        // No camcorder to connect again: the next one connects at full size.
        DVHalfResolution = false;
        return false;
    }
    std::shared_ptr<TVideoSource> source = sourceVideo;
    const bool ok = source->ReconnectSource(demiTaille);
    // The disconnection hid the renderer's window; the preview shows the new size.
    if (source->Connected) {
        activerVideo();
        SourcesFrame->LabVideo->SetCaption(
            texteTailleVideo(VideoWidth, VideoHeight, FrameDuration, VideoFrameRate));
    }
    return ok;
}

void TCaptureForm::abandonnerCapture() {
    fermerCaptureProtege();
    desarmerProgrammation();
    desactiverVideo();
}

void TCaptureForm::interrompreCapture() {
    // A fault reported while a command (or its question) is under way is handled once
    // that command is over, if the capture still runs.
    apresCommande([this] {
        if (etatCapture != ecCapture && etatCapture != ecCaptureProgrammee)
            return;
        TCommande commande(commandeEnCours_);
        terminerCapture();
    });
}

void TCaptureForm::apresCommande(std::function<void()> f) {
    if (!commandeEnCours_) {
        f();
        return;
    }
    // A question's event loop runs meanwhile: looked at again a moment later.
    QTimer::singleShot(100, this,
                       [this, f = std::move(f)]() mutable { apresCommande(std::move(f)); });
}

void TCaptureForm::terminerCapture() {
    // A stop after which a source is gone still gives the preview its settings back:
    // no capture runs any more.
    if (!arreterCapture())
        restaurerReglagesCapture();
    desarmerProgrammation();
    passerEnPreview();
}

bool TCaptureForm::fermerCaptureProtege() {
    try {
        return fermerFichierCapture();
    } catch (const std::exception&) {
        return false;
    }
}

bool TCaptureForm::fermerFichierCapture() {
    try {
        // The counts of the file, read before the stop: the next run starts them again.
        const int32_t perduesFichier = fichierCaptureOuvert_ ? perdues() : 0;
        if (fichierCaptureOuvert_) {
            cumulPerdues_ += perduesFichier;
            cumulRecues_ += recues();
        }
        if (dm && dm->fg.State() != State_Stopped)
            dm->fg.Stop();
        if (!fichierCaptureOuvert_)
            return true;
        // The file is finished: the next name, then the scene list.
        fichierCaptureOuvert_ = false;
        const std::string ferme = nomFichierVideo;
        nomFichierVideo = nomVideoSuivant();
        if (fichierScnOuvert()) {
            fermerFichierScn();
            const int32_t n = perduesFichier;
            if (framesPerdues && n > 0 &&
                vcl::MessageDlg(
                    rtl::Format("%d frames ont été perdues pendant la capture.\r\n"
                                "Le fichier .scn créé en temps réel n'est probablement pas "
                                "correct.\r\n"
                                "Il est recommandé de le détruire et d'en recréer un avec "
                                "Kelvo\r\n\r\nVoulez-vous détruire le fichier %s?",
                                n, nomScn(ferme)),
                    vcl::mtWarning, vcl::mbYes | vcl::mbNo, 0) == vcl::mrYes)
                envoyerCorbeille(nomScn(ferme));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- split

void TCaptureForm::acCouperExecute() {
    if (commandeEnCours_ || (etatCapture != ecCapture && etatCapture != ecCaptureProgrammee))
        return;
    TCommande commande(commandeEnCours_);
    const TFormatCapture format = formatCapture_;
    bool ok = false;
    try {
        fermerFichierCapture();
        // Never over a recording: the next free number, with no question mid-capture.
        for (int i = 0; i < 100000 && existe(nomFichierVideo); ++i)
            nomFichierVideo = nomVideoSuivant();
        TCaptureDevice* appareil = sourceVideo ? sourceVideo->Device.get() : nullptr;
        switch (format) {
        case fcDV1Natif:
            ok = appareil && appareil->KillMuxGraph() && appareil->BuildMuxGraph(nomFichierVideo);
            break;
        case fcMpegNatif:
            ok = appareil && appareil->BuildMuxGraph(nomFichierVideo);
            break;
        case fcWmv:
            if (ComPtr<IFileSinkFilter> s = query<IFileSinkFilter>(muxFiltre))
                ok = s->SetFileName(nomFichierVideo, nullptr) == S_OK;
            break;
        case fcWav:
        case fcMp3:
            if (ComPtr<IFileSinkFilter> s = dm->FileWriter.query<IFileSinkFilter>())
                ok = s->SetFileName(nomFichierVideo, nullptr) == S_OK;
            break;
        default:
            ok = fichierSink && fichierSink->SetFileName(nomFichierVideo, nullptr) == S_OK;
            if (ok && format == fcImageParImage)
                dm->relancerImageParImage(nomFichierVideo);
            break;
        }
        if (ok) {
            ouvrirListeScenes(format);
            ok = dm->lancerGraphe();
        }
        if (ok) {
            fichierCaptureOuvert_ = true;
            appliquerVolume();
            return;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    // The file before the split is finished; the capture ends there, cleanly.
    const std::string suivant = nomFichierVideo;
    dm->fg.Stop();
    oublierErreursDuLancement();
    // The scene list of a file that was never recorded goes with it.
    if (fichierScnOuvert()) {
        fermerFichierScn();
        std::error_code ec;
        std::filesystem::remove(nomScn(suivant), ec);
    }
    fichierCaptureOuvert_ = false;
    terminerCapture();
    signalerErreur("La capture a été arrêtée : le fichier suivant " + suivant +
                   " n'a pas pu être ouvert.");
}

// ---------------------------------------------------------------- image by image

void TCaptureForm::fixerModeImageParImage(bool Actif) {
    modeImageParImage = Actif;
    // The grab button shows that a grab now admits a frame into the file.
    acGrab->SetImageIndex(Actif ? 3 : 15);
    if (Actif) {
        DossiersFrame1->LabelImage->SetCaption("Capture Image/Image dans Vidéo");
        ExtraireFrame1->destlabel->SetCaption("Capture Image/Image dans Vidéo");
    }
}

void TCaptureForm::finCaptureImageParImage(const std::string& fichier) {
    Tdm::terminerImageParImage(fichier, dm ? dm->imagesAdmises() : 0);
}

// ---------------------------------------------------------------- state entries

namespace {

std::string troisPremiers(const std::string& texte, bool majuscules) {
    QString t = QString::fromStdString(texte).left(3);
    return (majuscules ? t.toUpper() : t).toStdString();
}

} // namespace

// "Vid: DV  - Aud: DV =>DV1": the sources' first three letters and the format's short
// name; during a capture, only the streams the format records.
std::string texteFluxCourant(const std::string& video, const std::string& audio,
                             TFormatCapture format, bool enCapture) {
    std::string t;
    if (sourceVideo && (!enCapture || !sonSeul(format)))
        t = "Vid: " + troisPremiers(video, true);
    if (sourceAudio && (!enCapture || format != fcImageParImage)) {
        if (!t.empty())
            t += " - ";
        t += "Aud: " + troisPremiers(audio, false);
    }
    if (!t.empty())
        t += "=>" + formatCaptureVersTexteCourt(format);
    return t;
}

void TCaptureForm::fixerActionsEtat(TEtatCapture etat) {
    const bool capture = etat == ecCapture || etat == ecCaptureProgrammee;
    const bool programme = etat == ecProgrammation || etat == ecCaptureProgrammee;
    // The frame of the video and the position sliders take the state's colour.
    const QColor couleur = etat == ecCapture             ? QColor(Qt::red)
                           : etat == ecProgrammation     ? QColor(Qt::yellow)
                           : etat == ecCaptureProgrammee ? QColor(255, 0, 255)
                                                         : palette().color(QPalette::Button);
    for (QWidget* w : std::initializer_list<QWidget*>{Panel1, Xslider, Yslider}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, couleur);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
    // The sources, the format and the folders stay as they are while a capture runs and
    // while a schedule waits to start one.
    const bool libre = etat == ecPreview;
    for (QWidget* w : std::initializer_list<QWidget*>{
             SourcesFrame->gbVideo, SourcesFrame->gbAudio, SourcesFrame->gbFormatCapture,
             SourcesFrame->ActualiserVideoSpeedBtn, DossiersFrame1->gbFichier})
        w->setEnabled(libre);
    // The options panel's profiles, compressor and encoder, which its handlers would take
    // out of a running recording.
    if (OptionsFrame)
        OptionsFrame->fixerEtatCapture(etat);
    ProgrammerFrame1->gbDebut->setVisible(!capture);
    ProgrammerFrame1->NowBtn->setVisible(!capture);
    acCouper->SetEnabled(capture);
    // These follow the run state alone; the preview lock takes the effects out again
    // each time it is applied.
    acDesentrelacer->SetEnabled(!capture);
    acLockPreview->SetEnabled(!capture);
    if (etat == ecPreview || etat == ecCapture)
        acHorzFlip->SetEnabled(etat == ecPreview);

    const TFormatCapture format = pCaptureFormat ? pCaptureFormat->Value.load() : fcDefaut;
    acCapturerBascule->SetCaption(capture ? "Stop Capture" : "Capturer");
    acCapturerBascule->SetHint(capture ? IndiceArreter : IndiceDemarrer);
    int image = capture ? imArreter : imEnregistrer;
    if (etat == ecPreview && (!sourceVideo || sonSeul(format)))
        image = imEnregistrerSon;
    acCapturerBascule->SetImageIndex(image);
    acCapturerBascule->SetChecked(capture);
    if (etat == ecPreview)
        acCapturerBascule->SetEnabled(sourceVideo || sourceAudio);
    acProgrammerBascule->SetCaption(programme ? "Stop Prog" : "Prog");
    acProgrammerBascule->SetHint(programme ? "Interrompre la programmation"
                                           : "Lancer la programmation");
    acProgrammerBascule->SetImageIndex(programme ? imArreterProgrammation : imProgrammer);
}

bool TCaptureForm::passerEnPreview() {
    try {
        etatCapture = ecPreview;
        fixerActionsEtat(ecPreview);
        // The tape decks' pilot buttons and windows.
        afficherPilotesCamera();
        actualiserBarreEtat();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCaptureForm::passerEnCapture() {
    try {
        etatCapture = ecCapture;
        fixerActionsEtat(ecCapture);
        texteMode = texteFluxCourant(SourcesFrame->cboxvideo->Text(),
                                     SourcesFrame->cboxAudio->Text(), formatCapture_, true);
        texteModeRouge.clear();
        dessinerBarreEtat();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCaptureForm::passerEnProgrammation() {
    try {
        etatCapture = ecProgrammation;
        fixerActionsEtat(ecProgrammation);
        texteMode = "Programmation";
        if (pMuteOn->Value)
            texteMode += " MUTE";
        if (acIncruster->Checked())
            texteMode += " IN";
        if (acElargir->Checked())
            texteMode += pWideScreen->Value ? " 16x9" : " 4x3";
        if (pVerticalFlip->Value)
            texteMode += " V";
        texteModeRouge = pHorizontalFlip->Value ? " H" : "";
        if (acDesentrelacer->Checked())
            texteModeRouge += " DES";
        texteDisque = "Début à " + ProgrammerFrame1->TexteAlarme();
        dessinerBarreEtat();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCaptureForm::passerEnCaptureProgrammee() {
    try {
        etatCapture = ecCaptureProgrammee;
        fixerActionsEtat(ecCaptureProgrammee);
        texteMode = "Capture jusqu'à " + ProgrammerFrame1->TexteAlarme();
        texteModeRouge.clear();
        dessinerBarreEtat();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
