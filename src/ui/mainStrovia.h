// The main window: its creation composes the settings key and creates the store, its
// first showing applies the texts and loads the settings, its close query saves them
// when asked, and its destruction frees what it created. Every handler and routine runs
// on the user-interface thread; streaming threads reach the window only by posted
// messages (win::PostMessage) and by the graph's events, delivered on that thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/vcl/ActnList.h"
#include "platform/win/Messages.h"
#include "settings/Codes.h"
#include "ui/SourcesUnit.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class TavFlux;

namespace vcl {
class TVideoWindow;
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
    // Lays the window out for the side held in "EcranGauche".
    void placerPanneaux();
    void chargerPreferences();
    void sauverPreferences();

    void acQuitterExecute();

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
    // Attaches or detaches the device-lost handler of the main graph.
    void surveillerPerteDevice(bool attacher);
    // Leaves a capture for the preview state (the capture control completes it).
    void arreterCapture();
    void passerEnPreview();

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
    // Runs the preview graph; a refusal is told to the user. False when it was refused.
    bool lancerPreview();

    vcl::TActionList al;
    vcl::TAction* acQuitter;

    // The video panel and, over the video window, the placeholder shown until a video
    // source connects.
    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* LabSlogan;
    // The video window: its renderer joins the main graph at the deferred start-up.
    vcl::TVideoWindow* vwEcran;
    TSourcesFrame* SourcesFrame;
    // The check list of offered and excluded sources (shown by the help panel).
    TCheckListSources CheckListBox1;
    // The error text of the deferred start-up, shown as fatal when not empty.
    std::string texteErreur;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void afficherAttente();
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

    bool shown_ = false;
    bool closed_ = false;
    bool preferencesChargees_ = false; // this window created and loaded the settings
};

// The application's main form, set while it exists.
extern TCaptureForm* CaptureForm;
