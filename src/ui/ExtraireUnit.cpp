// The still-image panel's controls.
#include "ui/ExtraireUnit.h"

#include <QGroupBox>

TExtraireFrame::TExtraireFrame(QWidget* parent) : TPanneauFrame(parent, "ExtraireFrame1") {
    GroupBox1 = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "GroupBox1");
    Image = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 20, 258, 194, "Image");
    Image->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Image->setAlignment(Qt::AlignCenter);
    RxSwitch1 = vcl::Placer<vcl::TCheckBox>(GroupBox1, 8, 300, 120, 22, "RxSwitch1");
    destlabel = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 230, 258, 36, "destlabel");
    destlabel->setWordWrap(true);
    destlabel->setCursor(Qt::PointingHandCursor);
}
