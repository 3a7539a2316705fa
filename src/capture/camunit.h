// The two camera transport windows: a device with tape transport gets one while one of its
// streams is connected, with its transport panel, the tape's time code and the recording
// date of the frame being shown. One of the two is the active one, marked in its corner,
// on which the main window's camera keys act. User-interface thread only.
#pragma once

#include "capture/CaptureSources.h"
#include "capture/nav_capture.h"

#include <QDialog>

class QLabel;
namespace vcl {
class TCheckBox;
}

class TcamForm : public QDialog, public TCamFormLink {
public:
    explicit TcamForm(QWidget* owner);
    // Stops the tape first when "Stop en quittant" is ticked.
    ~TcamForm() override;

    Tnav_captureframe* nav_captureframe1;
    QLabel* TimecodePanel;
    vcl::TCheckBox* cbStopQuittant;
    QLabel* Label1; // recording date
    QLabel* image1; // the active-window marker
    // The user wants the window shown while its device is in VCR mode.
    bool ShowPilot = false;

    void FormCreate();
    void FormDestroy();
    void initialiserTextes();

    // --- what the sources need of it
    bool Libre() override;
    void Lier(const std::string& Caption, ds::ComPtr<ds::IAMExtTransport> transport,
              ds::ComPtr<ds::IAMTimecodeReader> timecode) override;
    void Delier() override;

private:
    bool detruite_ = false;
};

// CamForm1 and CamForm2 (of the sources) are the two windows; the active one of them.
extern TcamForm* ActiveCamForm;
TcamForm* camForm(TCamFormLink* link);

void SetActiveCamForm(TcamForm* F);
// F's device left: the active mark moves to the other window.
void ReleaseCamForm(TcamForm* F);
// The other window becomes the active one, when it is shown.
void camToggleExecute();
// The main window's camera keys (camPlayPause, camStop, camAvanceLent...): that action of
// the active window's transport panel, for example &Tnav_captureframe::PlayPauseAction.
void executerActionCamera(vcl::TAction* Tnav_captureframe::*Action);
// The show and hide buttons of the sources panel, for a VCR: the window of the source.
void basculerFenetrePilote(TavFlux* Source);

// "1:23:45:12" from a time code of four BCD bytes, hours at the top.
std::string texteTimecode(uint32_t dwFrames);
// The time code and recording date of the source's window, at each tick of the main
// window's timer.
void afficherTimecodeDV(TavFlux* Source);
