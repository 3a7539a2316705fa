// The scheduling panel's fields.
#include "ui/ProgrammerUnit.h"

#include <QGroupBox>

namespace {

// Date, hours, minutes and seconds in a row of group g.
void champs(QGroupBox* g, vcl::TDateEdit*& date, vcl::TSpinEdit*& h, vcl::TSpinEdit*& m,
            vcl::TSpinEdit*& s, const char* names[4]) {
    date = vcl::Placer<vcl::TDateEdit>(g, 8, 22, 100, 22, names[0]);
    vcl::TSpinEdit** spins[] = {&h, &m, &s};
    const int max[] = {23, 59, 59};
    for (int i = 0; i < 3; ++i) {
        *spins[i] = vcl::Placer<vcl::TSpinEdit>(g, 114 + 46 * i, 22, 44, 22, names[i + 1]);
        (*spins[i])->SetMinValue(0);
        (*spins[i])->SetMaxValue(max[i]);
    }
}

} // namespace

TProgrammerFrame::TProgrammerFrame(QWidget* parent) : TPanneauFrame(parent, "ProgrammerFrame1") {
    gbProgrammer = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "gbProgrammer");
    gbDebut = vcl::Placer<QGroupBox>(gbProgrammer, 6, 60, 262, 56, "gbDebut");
    const char* debut[] = {"DateEdit1", "RxSpinEdit1", "RxSpinEdit2", "RxSpinEdit3"};
    champs(gbDebut, DateEdit1, RxSpinEdit1, RxSpinEdit2, RxSpinEdit3, debut);
    gbFin = vcl::Placer<QGroupBox>(gbProgrammer, 6, 124, 262, 56, "gbFin");
    const char* fin[] = {"DateEdit2", "RxSpinEdit4", "RxSpinEdit5", "RxSpinEdit6"};
    champs(gbFin, DateEdit2, RxSpinEdit4, RxSpinEdit5, RxSpinEdit6, fin);
}
