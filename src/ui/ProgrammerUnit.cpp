// The scheduling panel's fields.
#include "ui/ProgrammerUnit.h"

#include "ui/ChampsInstant.h"

#include <QGroupBox>

TProgrammerFrame::TProgrammerFrame(QWidget* parent) : TPanneauFrame(parent, "ProgrammerFrame1") {
    gbProgrammer = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "gbProgrammer");
    gbDebut = vcl::Placer<QGroupBox>(gbProgrammer, 6, 60, 262, 56, "gbDebut");
    const char* const debut[] = {"DateEdit1", "RxSpinEdit1", "RxSpinEdit2", "RxSpinEdit3"};
    const TChampsInstant d = placerChampsInstant(gbDebut, 8, 22, 100, debut);
    DateEdit1 = d.date;
    RxSpinEdit1 = d.heures;
    RxSpinEdit2 = d.minutes;
    RxSpinEdit3 = d.secondes;
    gbFin = vcl::Placer<QGroupBox>(gbProgrammer, 6, 124, 262, 56, "gbFin");
    const char* const fin[] = {"DateEdit2", "RxSpinEdit4", "RxSpinEdit5", "RxSpinEdit6"};
    const TChampsInstant f = placerChampsInstant(gbFin, 8, 22, 100, fin);
    DateEdit2 = f.date;
    RxSpinEdit4 = f.heures;
    RxSpinEdit5 = f.minutes;
    RxSpinEdit6 = f.secondes;
}
