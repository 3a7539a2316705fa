// The sources panel: the video and audio source lists, the sound-card input, the capture
// format with its frame-rate and sync-correction edits, the refresh, clip browser and video
// folder buttons and the labels of the connected formats; and the check list of the sources the
// user lets the program offer, kept in the "Sources Exclues" setting. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "settings/Codes.h"
#include "ui/Panneau.h"

#include <functional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QToolButton;

namespace vcl {
class THyperLink;
}

class TSourcesFrame : public TPanneauFrame {
public:
    explicit TSourcesFrame(QWidget* parent = nullptr);

    void initialiserTextes() override;
    void Memo1Click();
    void rxCorrectionChange();

    QGroupBox* gbSources;
    QGroupBox* gbVideo;
    vcl::TComboBox* cboxvideo;
    QToolButton* sbVideoSettings;
    QToolButton* sbVideoPilotVCR;
    vcl::TLabel* LabVideo;
    QGroupBox* gbAudio;
    vcl::TComboBox* cboxAudio;
    vcl::TComboBox* cbEntries;
    QToolButton* sbAudioSettings;
    QToolButton* sbAudioPilotVCR;
    vcl::TLabel* LabAudio;
    QGroupBox* gbFormatCapture;
    vcl::TComboBox* cbFormatCapture;
    QToolButton* sbFormatCapturesettings;
    QLabel* leFramerateLabel;
    vcl::TEdit* leFramerate;
    vcl::TSpinEdit* rxCorrection;
    QToolButton* ActualiserVideoSpeedBtn;
    // The companion clip browser and the video folder, each bound to its action.
    QToolButton* sbKelvo;
    QToolButton* sbDossierVideos;
    vcl::TLabel* LabelVideo;
    QLabel* Memo1;
    vcl::THyperLink* lienInfos;

    // Handlers set by the main window.
    vcl::TNotifyEvent OnLeFramerateExit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The frame rate of image-by-image files: what "Framerate" takes when the text is refused.
constexpr double FramerateDefaut = 18.0;
// A frame rate the AVI header can carry: finite, above 0.001 and at most 1000.
bool framerateValide(double v);
// The edit's text read with the system's decimal separator or a comma; false when it is
// not a number or not a valid frame rate.
bool lireFramerate(const std::string& texte, double& valeur);
// A frame rate as the edit shows it: the system's separator, no group separator; the
// default with one decimal ("18,0").
std::string texteFramerate(double valeur);
std::string texteFramerateDefaut();

// The options panel's page for a capture format: Windows Media 1, DivX and MP3 2, every
// other format the DV page 4; while the DivX page is hidden its formats open the first
// page (0).
int pageOptionsFormat(TFormatCapture format, bool pageDivxVisible);

// The check list of sources: one entry per device friendly name ever listed, sorted
// without regard to case; a ticked entry is offered, an unticked one excluded.
class TCheckListSources {
public:
    int Count() const { return int(items_.size()); }
    const std::string& Item(int i) const { return items_.at(size_t(i)).name; }
    bool Checked(int i) const { return items_.at(size_t(i)).checked; }
    void SetChecked(int i, bool checked) { items_.at(size_t(i)).checked = checked; }
    // Found without regard to case; -1 when absent.
    int IndexOf(const std::string& name) const;
    // Inserted at its sorted place; its index.
    int Add(const std::string& name, bool checked);
    void Clear() { items_.clear(); }

    // The setting's lines become entries, all excluded.
    void Charger(const std::string& sourcesExclues);
    // The excluded entries, in list order, each followed by CR LF.
    std::string SourcesExclues() const;

    // A click in the list, which the main window answers with a refresh.
    std::function<void()> OnClick;

private:
    struct Entry {
        std::string name;
        bool checked = false;
    };
    std::vector<Entry> items_;
};
