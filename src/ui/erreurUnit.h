// The error panel: shown over the whole main window when the start-up finds a problem, it
// explains it, offers a mail to the maker with the report, and when the problem was fatal
// ends the program once it is closed. User-interface thread only.
#pragma once

#include "ui/Panneau.h"

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vcl {
class THyperLink;
}

class TErreurFrame : public TPanneauFrame {
public:
    static constexpr int Largeur = 320;
    static constexpr int Hauteur = 446;

    explicit TErreurFrame(QWidget* parent = nullptr);

    void initialiserTextes() override;
    // Shows the report over the window (texte is taken as it stands); fatal makes closing
    // the panel end the program.
    void afficherErreur(const std::string& texte, bool fatal);
    void FermerErreurBtnClick();

    // The memo's whole text for a report.
    static std::string texteRapport(const std::string& texte, bool fatal);

    QLabel* Image2;
    QLabel* RxLabel1;
    QPlainTextEdit* Memo1;
    vcl::THyperLink* UrlLabel2;
    vcl::THyperLink* UrlLabel1;
    QLabel* ImageVorsand;
    QPushButton* FermerErreurBtn;

private:
    bool fatal_ = false;
    QSize tailleFenetre_;
};
