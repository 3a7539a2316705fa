// The overlay panel: what the overlay writes into the picture (the computer's clock, the
// DV recording date or time code), when (always, once, at a new day or scene), with which
// formats, font, border, alignment and hour offset. Its change handlers are the main
// window's, which write the settings and tell the overlay filter; the panel itself only
// switches between the whole-hour and the advanced offset and rebuilds its choices for a
// DV or another source. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "ui/Panneau.h"

class QGroupBox;
class QToolButton;

class TIncrusterFrame : public TPanneauFrame {
public:
    explicit TIncrusterFrame(QWidget* parent = nullptr);

    void initialiserTextes() override;
    // Whole hours (spin edit) or any offset (label and the advanced dialog's button).
    void cbAvanceClick();
    // The "what" and "when" choices for a DV video source or another one; a choice the
    // new items no longer hold falls back to the last one, which the settings follow.
    void adapterModeDV(bool DV);

    QGroupBox* GroupBox1;
    vcl::TRadioGroup* rgMode;
    QGroupBox* gbDuree;
    vcl::TLabel* Label2;
    vcl::TSpinEdit* RxSpinEdit1;
    vcl::TRadioGroup* rgWhat;
    QGroupBox* gbDecalage;
    vcl::TSpinEdit* RxDecalage;
    vcl::TCheckBox* cbAvance;
    QToolButton* sbDecalageAvance;
    vcl::TLabel* LabDecalage;
    vcl::TLabel* LabFormat1;
    vcl::TEdit* edFormat1;
    vcl::TLabel* LabFormat2;
    vcl::TEdit* edFormat2;
    vcl::TLabel* Label7;
    QToolButton* SpeedButton4;
    vcl::TCheckBox* cbAutoFontSize;
    vcl::TLabel* LabBordure;
    vcl::TSpinEdit* RxBordure;
    vcl::TRadioGroup* rgAlign;
    vcl::TRadioGroup* rgWhen;
    // Bound to the main window's overlay action.
    QToolButton* IncrusterBtn;
};
