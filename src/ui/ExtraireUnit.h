// The still-image panel: the last image grabbed in its thumbnail box, the interval timer
// (value, unit, switch, countdown and beeps) and the name of the next image, whose click
// goes to the folders panel. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "ui/Panneau.h"

#include <QRect>

class QGroupBox;
namespace deinter {
class TBitmap;
}

class TExtraireFrame : public TPanneauFrame {
public:
    // The thumbnail box inside GroupBox2: top-left corner and size.
    static constexpr int BoiteX = 32, BoiteY = 21, BoiteL = 192, BoiteH = 144;

    explicit TExtraireFrame(QWidget* parent = nullptr);

    void initialiserTextes() override;
    // Builds final from traite at the size of the aspect mode (0 as it is, 1 4:3, 2 16:9),
    // stretching it, and shows it fitted into the thumbnail box, Bevel3 around it.
    void afficherImageSaisie(int mode, const deinter::TBitmap& traite, deinter::TBitmap& final);
    // Where a picture of that size is shown inside GroupBox2.
    static QRect placeVignette(int largeur, int hauteur);
    // "Beeps" := the box's state.
    void cbBeepsClick();

    QGroupBox* GroupBox2;
    // The last image saved.
    vcl::TLabel* Image;
    QFrame* Bevel3;
    QGroupBox* gbIntervallo;
    // Seconds left before the next interval image.
    vcl::TLabel* chronoLab;
    vcl::TSpinEdit* RxSpinEdit7;
    vcl::TComboBox* cbUnites;
    // The interval timer's on/off switch.
    vcl::TCheckBox* RxSwitch1;
    vcl::TCheckBox* cbBeeps;
    QGroupBox* GroupBox1;
    // The file part of the next image's name; a click goes to the folders panel.
    vcl::TLabel* destlabel;
};
