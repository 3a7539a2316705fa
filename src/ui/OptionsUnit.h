// The options panel (side panel 5): on five pages the confirmations, the saving of the
// settings, device-change notices and the picture effects; the Windows Media profile of
// WMV recordings; the DivX or Xvid compressor, its picture ratio and the MP3 sound; the
// still-image type and deinterlacing; the DV re-encoding standard, audio rate, scene file
// and the overlay's text for frames without a date. Its codec search decides whether the
// DivX, Xvid and MP3 recordings exist at all and binds the graph module's compressor and
// encoder; its list of the Windows Media system profiles gives the WMV recording its
// profile.
//
// Most controls change their setting at once through the panel's handlers below; the
// profile choices and the JPEG quality are taken only at a save, and the boxes whose
// handlers are the main window's are bound by it.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AsfProfile.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/Panneau.h"

#include <string>

class QGroupBox;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;

class TOptionsFrame : public TPanneauFrame {
public:
    explicit TOptionsFrame(QWidget* parent = nullptr);
    ~TOptionsFrame() override;

    // The captions, hints and items of every page; once, at the first showing.
    void initialiserTextes() override { initialiserTextesOptions(); }
    void initialiserTextesOptions();
    void montrerOptions() { Afficher(); }
    void cacherOptions() { Cacher(); }

    // Finds the DivX or Xvid compressors and the MP3 encoder: sets divxDisponible and
    // mp3Disponible, binds dm->divx to the favourite compressor ("Divx favori", else the
    // last Xvid found) and dm->mp3 to the encoder, and shows the encoder's "Bitrate".
    void initialiserCodecs();
    // Lists the system profiles of the Windows Media version chosen in rgversion (0 for
    // 4, 1 for 7, 2 and anything else for 8), one entry per profile in system order, and
    // selects the first; from then on the graph module's WMV branch asks this panel for
    // its profile.
    void listerProfilsWmv();
    // Loads the system profile of the selected entry: entry i is system profile i.
    ds::HRESULT profilWmvChoisi(ds::ComPtr<ds::IWMProfile>& profil);
    // Selects the entry of that index (the main window's profile menu).
    void profilWmvMenuClick(int index);

    // The run state: the profiles, the compressor and the encoder stay as they are while a
    // capture runs (their handlers would take the components out of the running graph)
    // and during a scheduled one; a schedule that waits leaves them as they were.
    void fixerEtatCapture(TEtatCapture etat);

    // The panel's own handlers.
    void cbDefaultProfileClick();
    void rgversionClick();
    void cboxdivxChange();
    void sbPropDivxClick();
    void sbVersionDivxClick();
    void sbPropMp3Click();
    void cboxmp3Change();
    void cbMp3Click();
    void rgRatioClick();
    void rgStandardClick();
    void rgFrequenceDVClick();
    void rgImageRatioClick();
    void cbfrequenceDVNativeClick();
    void leNoDatecodeChange();

    // The DivX page is on show (a compressor was found).
    bool pageDivxVisible() const;

    QTabWidget* PageControl1;
    QWidget* tsPref;
    QGroupBox* gbPrefs;
    vcl::TCheckBox* cbConfirmerVideo;
    vcl::TCheckBox* cbConfirmerImage;
    QToolButton* sbSaveprefs;
    vcl::TLabel* LabelSauverNow;
    QToolButton* sbDeleteprefs;
    vcl::TLabel* LabelEffacerPrefs;
    vcl::TCheckBox* cbPrefsQuittant;
    vcl::TCheckBox* cbNotifier;
    vcl::TCheckBox* cbActiverSuperposition;

    QWidget* tsWmv;
    vcl::TCheckBox* cbDefaultProfile;
    vcl::TRadioGroup* rgProfiles;
    QGroupBox* gbProfiles;
    vcl::TLabel* Label1;
    vcl::TRadioGroup* rgversion;
    vcl::TComboBox* cboxMedia;

    QWidget* tsDivx;
    QGroupBox* gbdivx;
    vcl::TComboBox* cboxdivx;
    QToolButton* sbPropDivx;
    QToolButton* sbVersionDivx;
    vcl::TRadioGroup* rgRatio;
    vcl::TCheckBox* cbMp3;
    QGroupBox* gbMp3;
    vcl::TLabel* Label3;
    vcl::TComboBox* cboxBitratemp3;
    QToolButton* sbPropMp3;
    QPlainTextEdit* MemoMp3;

    QWidget* tsJpeg;
    vcl::TRadioGroup* rgExtension;
    QGroupBox* gbQuality;
    vcl::TTrackBar* TrackBar1;
    vcl::TLabel* labQuality;
    vcl::TCheckBox* cbDeInterlacer;

    QWidget* TabSheet1;
    vcl::TRadioGroup* rgStandard;
    vcl::TRadioGroup* rgFrequenceDV;
    vcl::TCheckBox* cbfrequenceDVNative;
    vcl::TCheckBox* cbScn;
    vcl::TRadioGroup* rgImageRatio;
    vcl::TLabel* leNoDatecodeLabel;
    vcl::TEdit* leNoDatecode;

private:
    // The profile manager set to the version of rgversion; false without one.
    bool reglerVersionWmv();
    // Puts a component into the main graph for one of its dialogs, then back where it was.
    template <class F>
    void avecComposant(ds::TFilter& composant, F dialogue);
    // The encoder's stored bit rate, selected in the list when it offers it.
    void afficherBitrateStocke();
    void afficherGroupeMp3();
};

extern TOptionsFrame* OptionsFrame;
