// The folders panel: where the recordings and the still images go and how their names
// begin, the labels of the next names, the companion clip browser and the plug-in
// folder. Its handlers are the main window's. User-interface thread only.
#pragma once

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ToolEdit.h"
#include "ui/Panneau.h"

class QGroupBox;
class QToolButton;

class TDossiersFrame : public TPanneauFrame {
public:
    explicit TDossiersFrame(QWidget* parent = nullptr);

    void initialiserTextes() override;

    QGroupBox* GroupBox1;
    QGroupBox* gbFichier;
    vcl::TDirectoryEdit* VideoDirEdit;
    vcl::TEdit* VideoRacineEdit;
    vcl::TCheckBox* cbVideoDate;
    vcl::TLabel* LabelVideo;
    QToolButton* sbVideo;
    QGroupBox* gbFichierImages;
    vcl::TDirectoryEdit* ImageDirEdit;
    vcl::TEdit* ImageRacineEdit;
    vcl::TCheckBox* cbImageDate;
    vcl::TLabel* LabelImage;
    QToolButton* sbImage;
    vcl::TLabel* Label1;
    vcl::TFilenameEdit* feKelvo;
    vcl::TLabel* Label2;
    vcl::TDirectoryEdit* dePlugin;
};
