// The time-offset dialog: the origin instant (the DV frame's recording date and time) and
// a corrected one that the user enters; their difference becomes the overlay's offset
// "Décalage Horaire" when confirmed. Created once at start, shown modally by the overlay
// panel. User-interface thread only.
#pragma once

#include "platform/rtl/DateTime.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ToolEdit.h"

#include <QDialog>

#include <string>

class QGroupBox;
class QPushButton;
class QToolButton;

// Shared with the overlay panel, which sets the first two before showing the dialog and
// reads the result text after.
extern rtl::TDateTime dateOrigine;
extern rtl::TDateTime dateCorrigee;
extern double decalageJours; // corrected minus origin, in days

// An offset in days as "D jours Hh Mm Ss", to the nearest second, each field with the
// offset's sign ("0 jours -1h -30m 0s"); counted in 64 bits, so that any two dates of the
// calendar give their true difference. A value that is not a number reads as 0.
std::string texteDecalage(double jours);
// The whole hours of the offset's time of day (days dropped), with its sign.
int heuresDecalage(double jours);

class TDecalageForm : public QDialog {
public:
    explicit TDecalageForm(QWidget* parent = nullptr);

    void FormCreate();
    void initialiserTextes();
    // Fills both groups from dateOrigine and dateCorrigee; each time the dialog is shown
    // (coming back from another program keeps the user's edits).
    void FormActivate();
    void calculerDecalage();
    void NowBtnClick();
    void bbOKClick();
    void bbCancelClick();
    // Modal; the modal result (vcl::mrOk or vcl::mrCancel).
    int ShowModal();

    QGroupBox* gbDecalage;
    QGroupBox* gbDebut;
    vcl::TDateEdit* DateEdit1;
    vcl::TSpinEdit* RxSpinEdit1;
    vcl::TSpinEdit* RxSpinEdit2;
    vcl::TSpinEdit* RxSpinEdit3;
    QGroupBox* gbFin;
    vcl::TDateEdit* DateEdit2;
    vcl::TSpinEdit* RxSpinEdit4;
    vcl::TSpinEdit* RxSpinEdit5;
    vcl::TSpinEdit* RxSpinEdit6;
    QToolButton* NowBtn;
    vcl::TLabel* LabResultat;
    QPushButton* bbOK;
    QPushButton* bbCancel;

protected:
    void showEvent(QShowEvent* event) override;
};

// The single instance, between the graph module's creation and its release.
extern TDecalageForm* DecalageForm;
