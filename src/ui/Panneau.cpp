// The side panels' common routines.
#include "ui/Panneau.h"

#include "settings/Preferences.h"

TPanneauFrame::TPanneauFrame(QWidget* parent, const char* name, int width, int height)
    : QFrame(parent) {
    setObjectName(name);
    setGeometry(xPanneaux, 33, width, height);
    // Opaque, as the panels lie on top of each other; only the panel shown is visible.
    setAutoFillBackground(true);
    hide();
}

void TPanneauFrame::Afficher() {
    move(xPanneaux, y());
    raise();
    show();
}

void TPanneauFrame::Cacher() {
    hide();
}
