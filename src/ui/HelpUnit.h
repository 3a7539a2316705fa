// The help, about and options panels as places in the main window; their content comes
// with the help, about and options features. User-interface thread only.
#pragma once

#include "ui/Panneau.h"

class THelpFrame : public TPanneauFrame {
public:
    explicit THelpFrame(QWidget* parent = nullptr) : TPanneauFrame(parent, "HelpFrame1") {}
};

class TAproposFrame : public TPanneauFrame {
public:
    explicit TAproposFrame(QWidget* parent = nullptr) : TPanneauFrame(parent, "AproposFrame1") {}
};
