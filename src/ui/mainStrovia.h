// The main window: its creation composes the settings key and creates the store, its
// first showing applies the texts and loads the settings, its close query saves them
// when asked, and its destruction frees what it created. Every handler and routine runs
// on the user-interface thread; streaming threads reach the window only by posted
// messages (win::PostMessage) and by the graph's events, delivered on that thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ImgList.h"
#include "platform/win/Messages.h"
#include "settings/Codes.h"
#include "settings/Preferences.h"
#include "ui/SourcesUnit.h"

#include <array>
#include <deque>

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QMenu;
class QToolButton;
class TavFlux;
class TIntegerParameter;
class TAproposFrame;
class TDossiersFrame;
class TErreurFrame;
class TExtraireFrame;
class THelpFrame;
class TIncrusterFrame;
class TProgrammerFrame;
class TPanneauFrame;

namespace vcl {
class TGauge;
class TRadioGroup;
class TShape;
class TStatusBar;
class TToolBar;
class TTrackBar;
class TVideoWindow;
} // namespace vcl
namespace vcl {
class TThreadedTimer;
class TJPEGImage;
} // namespace vcl
namespace deinter {
class TBitmap;
}
namespace win {
class TDeviceNotify;
}

class TCaptureForm : public QWidget {
public:
    static constexpr int ClientWidth = 700;
    static constexpr int ClientHeight = 459;

    explicit TCaptureForm(QWidget* parent = nullptr);
    ~TCaptureForm() override;

    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormDestroy();

    void initialiserTextes();
    void chargerPreferences();
    void sauverPreferences();

    void acQuitterExecute();
    void acAproposExecute();

    // --- side panels (mainStrovia_panneaux.cpp)
    // Shows side panel N (nothing above 7); "Panneau Actif" := N.
    void afficherPanneau(TframeNumber N);
    void cacherPanneau();
    // Lays the window out for the side held in "EcranGauche".
    void placerPanneaux();
    void acNextPanneauExecute();
    void acBasculerPanneauExecute();
    // The panel of a number, and the action that shows it.
    TPanneauFrame* panneau(int N) const;
    vcl::TAction* actionPanneau(int N) const;

    // --- preview lock and view (mainStrovia_vue.cpp)
    void acLockPreviewExecute();
    void appliquerBlocagePreview(bool Locked);
    void WMAspectChanged(win::WPARAM wParam, win::LPARAM lParam);
    void appliquerDesentrelacement();
    void appliquerMiroirVertical();
    void appliquerMiroirHorizontal();
    void appliquerRatio();
    void appliquerEcranLarge();
    void disposerEcran(bool Large);
    void appliquerVolume();
    void acVertFlipExecute();
    void acHorzFlipExecute();
    void acDesentrelacerExecute();
    void acElargirExecute();
    void acWideScreenExecute();
    void acfullscreenExecute();
    void acExitFullScreenExecute();
    void acReduireExecute();
    void acMuteExecute();
    void acIncVolumeExecute();
    void acDecVolumeExecute();
    void tbChange();
    // The status bar's flags and figures (its content comes with the statistics).
    void actualiserBarreEtat();

    // --- overlay controls (mainStrovia_incrustation.cpp)
    void appliquerIncrustation();
    void acIncrusterExecute();
    void acStartIncrusterExecute();
    void acStopIncrusterExecute();
    void acSlidersExecute();
    void Shape1MouseDown();
    void XsliderChanged();
    void YsliderChanged();
    void IncrusterFrame1rgModeClick();
    void IncrusterFrame1RxSpinEdit1Change();
    void IncrusterFrame1rgChoixClick();
    void IncrusterFrame1rgWhenClick();
    void IncrusterFrame1rgAlignClick();
    void IncrusterFrame1edFormatChange();
    void IncrusterFrame1cbAutoFontSizeClick();
    void IncrusterFrame1SpeedButton4Click();
    void IncrusterFrame1RxBordureChange();
    void IncrusterFrame1RxDecalageChange();
    void IncrusterFrame1sbDecalageAvanceClick();

    // --- deferred start-up, at the first idle moment (mainStrovia_demarrage.cpp)
    void AppEvents1Idle(bool& Done);
    // Shows a start-up problem over the window; a fatal one ends the program.
    void afficherErreur(const std::string& texte, bool fatal);

    // --- sources and capture format (mainStrovia_sources.cpp)
    bool listerSources();
    bool choisirSourceVideo(const std::string& Name);
    // False when the source could not be connected or the graph not run.
    bool choisirSourceAudio(const std::string& Name);
    void listerFormatsCapture(TFormatCapture Wanted);
    void activerVideo();
    bool desactiverVideo();
    void activerAudio();
    void desactiverAudio();
    // The labels of the connected video and audio formats.
    static std::string texteFormatVideo();
    static std::string texteFormatAudio();
    void WMDeviceChange(win::WPARAM wParam, win::LPARAM lParam);
    void GraphDeviceLost();
    void ActualiserVideoBtnClick();
    void HelpFrame1CheckListBox1Click();
    void cboxVideoChange();
    void cboxAudioChange();
    void cbFormatCaptureClick();
    void SourcesFramecbEntriesChange();
    void SourcesFrameleFramerateExit();
    // --- sources panel: device settings menus and format settings (mainStrovia_sources.cpp)
    void VideoPropBtnClick();
    void AudiopropBtnClick();
    void VideoSettingsMenuPopup();
    void AudioSettingsMenuPopup();
    void SourcesFramesbFormatCapturesettingsClick();
    // After a settings page or driver dialog: the sources of the menu used, then the
    // capture format, selected again by the names the panel shows.
    void reglagesFermes(bool video, bool audio);
    // A settings menu closed: the source it took out of the preview joins it again, also
    // when no page was opened (what a page leaves is taken up by reglagesFermes).
    void menuReglagesFerme(bool video);
    // The DV source connected again with its decoder at half or full size, as the DivX
    // branch needs it: the picture shows again and the sources panel gives its size. True
    // when it plays at that size; a half size that fails leaves it at full size.
    bool connecterVideoDV(bool demiTaille);
    // Attaches or detaches the device-lost handler of the main graph.
    void surveillerPerteDevice(bool attacher);

    // --- capture control (mainStrovia_capture.cpp): run states, start, stop, split. The
    // start, the stop and the split never run inside one another: a key or an alarm that
    // arrives meanwhile (from a question box's event loop) is held back.
    bool demarrerCapture();
    // True when both present sources are still connected after the stop.
    bool arreterCapture();
    void abandonnerCapture();
    // Ends a capture that a fault cut short (device lost, streaming error): stopped, the
    // settings of the preview restored, the schedule disarmed, the preview state.
    void interrompreCapture();
    // Runs f now, or once the start, stop or split under way (questions included) is over.
    void apresCommande(std::function<void()> f);
    bool fermerFichierCapture();
    bool fermerCaptureProtege();
    bool passerEnPreview();
    bool passerEnCapture();
    bool passerEnProgrammation();
    bool passerEnCaptureProgrammee();
    void acCapturerBasculeExecute();
    void acProgrammerBasculeExecute();
    void acCouperExecute();
    // The scheduler's alarms; false when a command is under way (asked again later).
    bool lancerEnregistrement();
    bool stopperEnregistrement();
    void fixerModeImageParImage(bool Actif);
    void finCaptureImageParImage(const std::string& fichier);
    // A start, stop or split is under way.
    bool commandeEnCours() const { return commandeEnCours_; }

    // --- file naming (mainStrovia_fichiers.cpp)
    // The names of the first showing, from the settings just loaded.
    void preparerNoms();
    std::string nomVideoSuivant();
    std::string nomImageSuivant();
    // The video name with the extension of the capture format, its number unchanged.
    void changerExtensionVideo();
    void DossiersFrame1VideoDirEditChange();
    void DossiersFrame1VideoRacineEditExit();
    void DossiersFrame1VideoDateClick();
    void OptionsframeImageDirEditChange();
    void OptionsframeImageRacineEditExit();
    void OptionsframeImageDateClick();
    void DossiersFrame1sbVideoClick();
    void DossiersFrame1sbImageClick();
    void DossiersFrame1feKelvoChange();
    void acOuvrirDossierVideosExecute();
    void acKelvoExecute();

    // --- recording scheduler (mainStrovia_programmation.cpp)
    bool armerDebutProgrammation();
    bool armerFinProgrammation();
    bool desarmerProgrammation();
    void ProgrammerFrame1DebutChange();
    void ProgrammerFrame1FinChange();

    // --- status bar and capture statistics (mainStrovia_statut.cpp)
    // The tick of DroppedFramesTimer: the duration and frame counts of a capture.
    void DroppedActionTimer();
    void dessinerBarreEtat();

    // --- help panel (mainStrovia_aide.cpp)
    // Rebuilds the system report, and the about panel's mail body with it.
    void remplirRapportSysteme();

    // --- settings in the controls, and the options panel's handlers that are the
    // window's (mainStrovia_preferences.cpp)
    // The controls that need the codecs, the profiles or the device list, at the first
    // idle moment.
    void initialiserOptionsDifferees();
    void acSauverPrefsExecute();
    void OptionsFramesbSaveprefsClick();
    void OptionsframeDeletePrefsClick();
    void OptionsFramecbConfirmerVideoClick();
    void OptionsFramecbConfirmerImageClick();
    void OptionsFramecbDeInterlacerClick();
    void OptionsFramecbPrefsQuittantClick();
    void OptionsFramecbScnClick();
    void OptionsFramecbNotifierClick();
    void OptionsFramecbActiverSuperpositionClick();
    void DossiersFrame1dePluginAfterDialog();

    // --- errors and notices (mainStrovia_erreurs.cpp)
    // A streaming error raised by the main graph: the capture it ends is stopped and the
    // user told once, in French, what failed.
    void GraphErrorAbort(ds::HRESULT hr);
    // The message for a streaming error's result.
    static std::string texteErreurFlux(ds::HRESULT hr);
    // Attaches or detaches the streaming-error handler of the main graph.
    void surveillerErreurs(bool attacher);
    // Queues an error for the user, shown from the event loop; a text already waiting or
    // on screen is not repeated.
    void signalerErreur(const std::string& texte);
    // Shows each notice that the windowless layers left waiting.
    void montrerAvis();
    // Runs the preview graph; a refusal is told to the user. False when it was refused, and
    // while a recording branch is in the graph, which only the capture's own commands run.
    bool lancerPreview();
    // A run that a command has just reported as failed: the streaming errors its filters
    // raised before the graph stopped are that same failure, and are not told again.
    void oublierErreursDuLancement();

    vcl::TActionList al;
    vcl::TImageList Images;
    // The actions, in the list's order.
    vcl::TAction *acGrab, *acfullscreen, *acMute, *acOptionsFrame, *acDossiersFrame,
        *acProgrammerFrame, *acExtraireFrame, *acIncrusterFrame, *acIncruster, *acQuitter,
        *acApropos, *acCouper, *acProgrammerBascule, *acJpgOption, *acBmpOption, *acDesentrelacer,
        *acElargir, *acBasculerPanneau, *acNextPanneau, *acHelp, *acSauverPrefs, *acReduire,
        *acSourcesFrame, *camPlayPause, *camStop, *camAvanceLent, *camAvanceRapide, *camReculeLent,
        *camReculeRapide, *acCapturerBascule, *acStopIncruster, *acStartIncruster,
        *acShowVideoPilotDV, *acVertFlip, *acKelvo, *acOuvrirDossierVideos, *acIncVolume,
        *acDecVolume, *acSliders, *acHorzFlip, *acShowAudioPilotDV, *camToggle, *acWideScreen,
        *acLockPreview, *acExitFullScreen;

    // The three tool bars and the video's pop-up menu with its panel sub-menu.
    vcl::TToolBar* tbPanneaux;
    vcl::TToolBar* TbGeneral;
    vcl::TToolBar* tbActions;
    QMenu* PopupMenu1;
    QMenu* PanneauSources1;
    // The device settings menus of the sources panel, filled at each opening.
    QMenu* VideoSettingsMenu;
    QMenu* AudioSettingsMenu;

    // The video panel and, over the video window, the placeholder shown until a video
    // source connects.
    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* Image1;
    QLabel* LabSlogan;
    // The video window: its renderer joins the main graph at the deferred start-up.
    vcl::TVideoWindow* vwEcran;
    // The corner that shows the overlay's position sliders, and the sliders.
    vcl::TShape* Shape1;
    vcl::TTrackBar* Xslider;
    vcl::TTrackBar* Yslider;
    // Under the video: record, split and grab buttons, the preview volume.
    QToolButton* CaptureBtn;
    QToolButton* sbCouper;
    QToolButton* grabBtn;
    QLabel* labVolume;
    vcl::TTrackBar* tb;
    vcl::TGauge* gaugeVolume;
    vcl::TStatusBar* StatusBar1;

    // The eight side panels, at one place.
    TSourcesFrame* SourcesFrame;
    TDossiersFrame* DossiersFrame1;
    TProgrammerFrame* ProgrammerFrame1;
    TExtraireFrame* ExtraireFrame1;
    TIncrusterFrame* IncrusterFrame1;
    // Panel 5's place; the options panel (the global OptionsFrame) fills it.
    TPanneauFrame* PanneauOptions;
    THelpFrame* HelpFrame1;
    TAproposFrame* AproposFrame1;
    // Over the whole window when the start-up finds a fatal problem.
    TErreurFrame* ErreurFrame1;
    // The check list of offered and excluded sources (shown by the help panel).
    TCheckListSources CheckListBox1;
    // The error text of the deferred start-up, shown as fatal when not empty.
    std::string texteErreur;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void creerActions();
    void creerBarres();
    void creerPanneaux();
    void lierIncrustation();
    void lierOptions();
    // The camera windows: the transport keys and the pilot buttons bound, each deck's
    // window shown as its user wants it, the time codes refreshed, the windows' settings.
    void lierActionsCamera();
    void lierFenetresCamera();
    void afficherPilotesCamera();
    void afficherTimecodesDV();
    void chargerReglagesCameras();
    void sauverReglagesCameras();
    // The setting of an overlay radio group follows it, or while the settings are being
    // loaded, the group shows the setting; the value in force.
    int suivreGroupe(vcl::TRadioGroup* groupe, TIntegerParameter* reglage);
    void afficherAttente();
    // The video window in full screen or back in its panel.
    void pleinEcran(bool plein);
    QRect placeEcran_;
    void sonsCarte(bool lire);
    // A source that would not connect: its device excluded when the fault is its own
    // (then every source is selected again without it), else the user told.
    bool refuserSource(const TavFlux& source, bool audio);
    void attacherEcran();
    void demarrerSources();
    void recevoirMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    void afficherErreursEnAttente();
    std::unique_ptr<win::TDeviceNotify> notifications_;
    std::vector<std::string> erreursEnAttente_;
    std::string erreurAffichee_;
    void selectionnerParNoms(bool testerListe, TFormatCapture format);
    bool idleFait_ = false;

    // Capture control.
    void lierCommandes();
    void terminerCapture();
    void demarrerProgrammee();
    void retirerBranche(TFormatCapture format);
    bool ajouterBranche(TFormatCapture format, std::string& raison);
    bool ouvrirListeScenes(TFormatCapture format);
    void restaurerReglagesCapture();
    void echecDemarrage(TFormatCapture format, bool brancheAjoutee, const std::string& raison);
    void fixerActionsEtat(TEtatCapture etat);
    bool commandeEnCours_ = false;
    bool fichierCaptureOuvert_ = false;      // a capture file is being written
    bool brancheEnPlace_ = false;            // the recording branch is in the graph
    bool lancementEchoue_ = false;           // errors of a failed run wait to be dropped
    bool notifierAvantCapture_ = true;       // "Notifier" before the capture
    bool voeuDesentrelaceurAvant_ = false;   // "Want Deinter" before the capture
    bool reglagesCaptureModifies_ = false;   // the two above wait to be restored
    TFormatCapture formatCapture_ = fcAucun; // the format the running capture records
    int64_t debutCaptureMonotone_ = 0;       // 100 ns, monotonic clock
    // The capture filter counts from each run of the graph: the counts of the files
    // already closed by splits.
    int32_t cumulPerdues_ = 0;
    int32_t cumulRecues_ = 0;
    std::unique_ptr<vcl::TThreadedTimer> DroppedFramesTimer;

    bool shown_ = false;
    bool closed_ = false;
    bool closing_ = false;             // FormCloseQuery runs: a box now could hold up a logout
    bool preferencesChargees_ = false; // this window created and loaded the settings

    // --- still images (mainStrovia_images.cpp)
public:
    void acGrabExecute();
    void vwEcranClick();
    void demanderImage();
    // WM_IMAGEPRETE: lParam the slot of the snapshot ring just filled.
    void WMFrameGrabbed(win::WPARAM wParam, win::LPARAM lParam);
    // WM_DECOMPTE: wParam the whole seconds before the next interval snapshot.
    void WMIntervalCountdown(win::WPARAM wParam, win::LPARAM lParam);
    // Saves bitmapFinal under nomFichierImage and steps the name; false when nothing was
    // written (declined, or failed and said so, the name kept).
    bool sauverImage();
    void ExtraireFrame1RxSwitch1Click();
    // The bitmaps and the JPEG object, made before the graph first runs.
    void creerImages();
    // The interval of value units (index of cbUnites) in 100 µs ticks; false at 0, for
    // no unit, or beyond the filter's 32 bits. A frame rate not above 0 counts as 25.
    static bool intervalleGrab(int64_t valeur, int unite, double fps, uint32_t& ticks);
    // The JPEG quality, 1 to 100: the options panel's track bar.
    int qualiteJpeg() const;
    void OptionsframeTrackBar1Change();
    // The image type of the options panel: stored, the quality shown for JPEG, the next
    // name given the type's extension (mainStrovia_fichiers.cpp).
    void OptionsframergExtensionClick();
    void acJpgOptionExecute();
    void acBmpOptionExecute();
    std::unique_ptr<deinter::TBitmap> bitmapBrut, bitmapTraite, bitmapFinal;
    std::unique_ptr<vcl::TJPEGImage> imageJpeg;

private:
    void lierImages();
    void traiterImage(int slot);
    std::deque<int> imagesEnAttente_; // snapshots received while one is being handled
    bool imageEnCours_ = false;
};

// Tests only: the step of that number in the copying of the settings (0: none) fails as
// a faulty control would; loading numbers its steps 1 to 13, the first idle moment 101 to
// 104, saving 201 to 209.
void SetPreferencesStepFailureForTest(int step);

// The application's main form, set while it exists.
extern TCaptureForm* CaptureForm;

// The preview lock's flags: the picture effects may be applied, the aspect is the user's,
// and the aspect the lock imposes (0 native, 1 following the DV 4:3/16:9 flag, 2 stretched
// to 4:3, 3 stretched to 16:9).
extern bool effetsPermis;
extern bool ratioLibre;
extern uint8_t modeAspect;
// On while the settings are copied into the controls at start: the overlay panel's radio
// groups then show their settings instead of writing them.
extern bool enInitialisation;

// Capture control and file naming: the next (or current) video file name, the next image
// name, the name handed to the recording branch, the counters of the next names and the
// instant every name of the run carries; the deinterlacer setting before the capture.
extern std::string nomFichierVideo;
extern std::string nomFichierImage;
extern std::string nomFichierCapture;
extern int32_t compteurVideo;
extern int32_t compteurImage;
extern rtl::TDateTime dateNoms;
extern bool desentrelaceurAvantCapture;
// The status bar's texts, composed by actualiserBarreEtat, the state entries and the
// capture statistics; the first panel's colour is red while the intervallometer runs.
extern std::string texteIntervallo, texteMode, texteModeRouge, texteFlux, texteDisque;
extern bool intervalloRouge;
