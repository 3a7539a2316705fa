// The scheduling panel: the start and end of a scheduled recording, each a date and a
// time of day. What arms the schedule comes with the scheduler. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ToolEdit.h"
#include "ui/Panneau.h"

class QGroupBox;

class TProgrammerFrame : public TPanneauFrame {
public:
    explicit TProgrammerFrame(QWidget* parent = nullptr);

    QGroupBox* gbProgrammer;
    QGroupBox* gbDebut;
    vcl::TDateEdit* DateEdit1;
    vcl::TSpinEdit* RxSpinEdit1; // hour
    vcl::TSpinEdit* RxSpinEdit2; // minute
    vcl::TSpinEdit* RxSpinEdit3; // second
    QGroupBox* gbFin;
    vcl::TDateEdit* DateEdit2;
    vcl::TSpinEdit* RxSpinEdit4;
    vcl::TSpinEdit* RxSpinEdit5;
    vcl::TSpinEdit* RxSpinEdit6;
};
