// The about panel: the program's name and version, the about text, the links to the home
// page, to a mail to the maker carrying the system report and to the information page,
// and the button that opens the captured files in the clip browser. The addresses of the
// maker's pages, shared with the error and sources panels, are here too.
// User-interface thread only.
#pragma once

#include "ui/Panneau.h"

class QLabel;
class QTextEdit;
class QToolButton;

namespace vcl {
class THyperLink;
}

// The maker's pages and mail address.
namespace adresses {
inline constexpr const char* PageProgramme = "https://strovia.vorsand.example/";
inline constexpr const char* PageAuteur = "https://vorsand.example/";
inline constexpr const char* PageInfos = "https://strovia.vorsand.example/infos/";
inline constexpr const char* MailAuteur = "edrin@vorsand.example";
} // namespace adresses

class TAproposFrame : public TPanneauFrame {
public:
    explicit TAproposFrame(QWidget* parent = nullptr);

    // Composes the label and the about text and sets the mail link's subject and body
    // from the system report as it stands; then shows the panel.
    void Afficher() override;
    void initialiserTextes() override;

    QLabel* RxLabel1;
    QTextEdit* memo1;
    vcl::THyperLink* UrlLabel1;
    vcl::THyperLink* UrlLabel2;
    vcl::THyperLink* UrlLabel3;
    // Bound to the clip browser's action by the main window.
    QToolButton* sbKelvo;
    QLabel* Image1;
};

// A link's font and colour, and the panel title's, as the about and error panels show them.
void styleLien(vcl::THyperLink* lien, bool centre = false);
void styleTitre(QLabel* titre);
