// What every side panel of the main window offers it: shown at the side-panel place in
// front of the others, hidden, and its texts applied once at the first showing. The
// panels whose content comes with their own features start as plain frames of this kind.
// User-interface thread only.
#pragma once

#include <QFrame>

class TPanneauFrame : public QFrame {
public:
    // A panel of the usual size at the side-panel place, named as the window's layout
    // names it.
    TPanneauFrame(QWidget* parent, const char* name, int width = 274, int height = 400);

    // Left edge := xPanneaux, brought to the front, shown.
    virtual void Afficher();
    virtual void Cacher();
    // Captions, hints and fonts; once, when the main window is first shown.
    virtual void initialiserTextes() {}
};
