// The still-image panel: the last image grabbed, the name of the next one and the switch
// of the interval timer. Grabbing and the timer come with the still images. User-interface
// thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "ui/Panneau.h"

class QGroupBox;

class TExtraireFrame : public TPanneauFrame {
public:
    explicit TExtraireFrame(QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    // The last image saved.
    vcl::TLabel* Image;
    // The interval timer's on/off switch.
    vcl::TCheckBox* RxSwitch1;
    // The file part of the next image's name; a click goes to the folders panel.
    vcl::TLabel* destlabel;
};
