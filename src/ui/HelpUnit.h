// The help panel: the keyboard shortcuts built from the main window's actions, the DV
// camcorder keys, the system report, and the check list of the sources the user lets the
// program offer. User-interface thread only.
#pragma once

#include "platform/vcl/Graphics.h"
#include "ui/Panneau.h"
#include "ui/aproposUnit.h"

#include <QTextCharFormat>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QWidget;
class TCheckListSources;

namespace vcl {
class TAction;
}

class THelpFrame : public TPanneauFrame {
public:
    explicit THelpFrame(QWidget* parent = nullptr);

    void Afficher() override;
    void initialiserTextes() override;

    // Fills the two shortcut tables from the actions, in their list's order: the general
    // and panel actions, then the camcorder's.
    void listerRaccourcis(const std::vector<vcl::TAction*>& actions);

    // The system report: emptied, then one line at a time in the style in force. A line
    // is plain text (names from devices and files are never read as markup); it also goes
    // into rapportSysteme as a piece of a mail body.
    void viderRapport();
    void styleRapport(bool gras, bool italique);
    void ajouterLigneRapport(const std::string& ligne, vcl::TColor couleur);

    // The list shown on the "Sources" tab follows the check list; a tick changed by the
    // user goes back to it and runs its click handler.
    void afficherSources(TCheckListSources& liste);

    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;
    QTableWidget* ValueListEditor1;
    QLabel* Label2;
    QTableWidget* ValueListEditor3;
    QLabel* Memo2;
    QTextEdit* RichEdit1;
    QLabel* Memo1;
    QListWidget* CheckListBox1;

private:
    QTextCharFormat style_;
    int lignes_ = 0;
    TCheckListSources* sources_ = nullptr;
};

// Text for a mail body that already carries escapes of its own: every "%" of the text
// becomes "%25", so that the link's encoder keeps only the program's escapes.
std::string echapperPourCorpsMail(const std::string& texte);
