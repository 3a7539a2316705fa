// The help, about and error panels: the shortcut tables built from the actions, the system
// report with its colours and its mail body (read back through the link's opener, no
// mail program), and the error panel of a start-up that failed.
#include "FenetreDeTest.h"

#include "capture/Plugin.h"
#include "platform/vcl/HyperLink.h"
#include "settings/PSFunctions.h"
#include "ui/HelpUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/erreurUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QUrlQuery>

#include <map>

using namespace ds;

namespace {

using Lignes = std::vector<std::pair<std::string, std::string>>;

// Reads the first two columns as name and shortcut, in row order. Both cells of a row must hold an
// item, since item() gives null for a cell that was not filled.
Lignes lignes(const QTableWidget* t) {
    Lignes out;
    for (int i = 0; i < t->rowCount(); ++i)
        out.emplace_back(t->item(i, 0)->text().toStdString(), t->item(i, 1)->text().toStdString());
    return out;
}

// The first row with this name wins. A name not in the table gives "(absent)" rather than an empty
// string, so the tests can expect an absence the way they expect a shortcut.
std::string touches(const Lignes& l, const std::string& fonction) {
    for (const auto& [f, t] : l)
        if (f == fonction)
            return t;
    return "(absent)";
}

// Each line of the report and its colour.
std::vector<std::pair<std::string, QColor>> rapport(const QTextEdit* edit) {
    std::vector<std::pair<std::string, QColor>> out;
    // One text block is one line of the report, empty lines included, so positions counted from
    // the end of the result stay meaningful.
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
        QColor c;
        // An empty line has no fragment to take a format from, and its colour stays invalid.
        // Elsewhere the first fragment's colour stands for the whole line.
        if (b.begin() != b.end())
            c = b.begin().fragment().charFormat().foreground().color();
        out.emplace_back(b.text().toStdString(), c);
    }
    return out;
}

// The whole line must match. A line that is not found gives an invalid colour, which differs from
// the valid ones the tests compare with, so a colour check also proves that the line is there.
QColor couleurDe(const std::vector<std::pair<std::string, QColor>>& r, const std::string& ligne) {
    for (const auto& [t, c] : r)
        if (t == ligne)
            return c;
    return QColor();
}

// Mail links open here instead of in a mail program.
class Ouvertures {
public:
    Ouvertures() {
        // The lambda holds this object's address, so the object must stay where it is while the
        // opener is installed.
        precedent_ = vcl::THyperLink::SetOpener([this](const QUrl& u) {
            urls.push_back(u);
            return true;
        });
    }
    // Without this the opener would outlive the object and later push into a destroyed vector.
    ~Ouvertures() { vcl::THyperLink::SetOpener(precedent_); }
    std::vector<QUrl> urls;

private:
    vcl::THyperLink::Opener precedent_;
};

// Full decoding turns the escapes back into characters: %0D%0A comes out as CR LF and %25 as a
// percent sign. A field that is missing comes out empty.
std::string champ(const QUrl& url, const char* nom) {
    return QUrlQuery(url).queryItemValue(nom, QUrl::FullyDecoded).toStdString();
}

class Aide : public test::FenetreDeTest {
protected:
    THelpFrame& aide() { return *form->HelpFrame1; }
};

} // namespace

TEST_F(Aide, TheShortcutTablesComeFromTheActions) {
    demarrer();
    const Lignes general = lignes(aide().ValueListEditor1);
    const Lignes camera = lignes(aide().ValueListEditor3);
    struct Cas {
        const Lignes* table;
        const char* fonction;
        const char* touches;
    };
    const Cas cas[] = {
        {&general, "Grab!", "F5 (CTRL+G)"},
        {&general, "acExitFullScreen", "Echap"},
        {&general, "Quitter", "Alt+F4 (CTRL+Q)"},
        {&general, "Panneau Sources", "F2 (ALT+S)"},
        // The volume keys, given at the first idle moment, are in.
        {&general, "Augmenter le volume", "Num +"},
        {&camera, "Play", "Ctrl+Espace"},
        // Left out: no shortcut, no caption, or another table's.
        {&general, "Ouvrir le dossier des vidéos", "(absent)"},
        {&general, "Play", "(absent)"},
        {&camera, "Grab!", "(absent)"},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(touches(*c.table, c.fonction), c.touches) << c.fonction;
    for (const auto& [f, t] : general)
        EXPECT_FALSE(f.empty() || t.empty());
    EXPECT_EQ(camera.size(), 7u);

    // The general actions, sorted, then the panels' own, sorted.
    const auto estPanneau = [&](const std::string& f) {
        // The first action with this caption decides; a caption that no action bears counts as no
        // panel.
        for (vcl::TAction* a : form->al.Actions())
            if (a->Caption() == f)
                return a->Category() == "frame";
        return false;
    };
    // Starting from the size makes the assertion after the loop fail when the table holds no panel
    // action at all.
    size_t premierPanneau = general.size();
    for (size_t i = 0; i < general.size(); ++i)
        if (estPanneau(general[i].first)) {
            premierPanneau = i;
            break;
        }
    ASSERT_LT(premierPanneau, general.size());
    // From the first panel action to the end there are only panel actions, so the two groups do
    // not mix.
    for (size_t i = premierPanneau; i < general.size(); ++i)
        EXPECT_TRUE(estPanneau(general[i].first)) << general[i].first;
    for (size_t i = 1; i < general.size(); ++i) {
        // The order starts again at the first panel action, so it is not compared with the last
        // general one.
        if (i == premierPanneau)
            continue;
        // Case is ignored and accents follow the locale. Equal captions are accepted.
        const QString a = QString::fromStdString(general[i - 1].first).toLower();
        const QString b = QString::fromStdString(general[i].first).toLower();
        EXPECT_LE(a.localeAwareCompare(b), 0) << general[i - 1].first << " / " << general[i].first;
    }
}

TEST_F(Aide, TheReportColoursItsLinesAndKeepsNamesAsPlainText) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("a", "A&B #1"));
    // This name is a trap twice over: <b> would vanish if read as markup, and %41 would come back
    // from the link as the letter A if the percent sign were not escaped.
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("b", "<b>Carte</b> 50%41"));
    demarrer();
    // A machine without the optional encoders.
    wmDisponible = false;
    divxDisponible = false;
    mp3Disponible = false;
    // An unticked source is reported with a minus sign and in red, a ticked one with a plus sign
    // and in black.
    form->CheckListBox1.SetChecked(form->CheckListBox1.IndexOf("<b>Carte</b> 50%41"), false);
    // The report is filled again here, after the flags and the box have changed, so that it shows
    // their new values.
    form->remplirRapportSysteme();

    const auto r = rapport(aide().RichEdit1);
    const QColor rouge = vcl::ToQColor(vcl::clRed);
    const QColor noir = vcl::ToQColor(vcl::clBlack);
    for (const char* ligne :
         {"Windows Media not Found.", "DivX encoder not Found.", "Mp3 encoder not Found."})
        EXPECT_EQ(couleurDe(r, ligne), rouge) << ligne;
    EXPECT_EQ(couleurDe(r, "Filtres:"), vcl::ToQColor(vcl::clBlue));
    // Names are shown as they are, never read as markup.
    EXPECT_EQ(couleurDe(r, "A&B #1 +"), noir);
    EXPECT_EQ(couleurDe(r, "<b>Carte</b> 50%41 -"), rouge);
    // Without plug-ins the report ends with the sources and their empty line.
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2].first, "A&B #1 +");
    EXPECT_EQ(r.back().first, "");
    for (const auto& [t, c] : r)
        EXPECT_NE(t, "Plug-ins:");

    // The about panel's mail carries the report, each line ending in CR LF, names intact.
    Ouvertures ouvertures;
    form->acApropos->Execute();
    form->AproposFrame1->UrlLabel2->Open();
    ASSERT_EQ(ouvertures.urls.size(), 1u);
    const QUrl url = ouvertures.urls[0];
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(champ(url, "subject"), "A propos de Strovia 5.2.3 Fr");
    const std::string corps = champ(url, "body");
    EXPECT_NE(corps.find("\r\nSources:\r\n<b>Carte</b> 50%41 -\r\nA&B #1 +\r\n\r\n"),
              std::string::npos)
        << corps;
    // The first and the last occurrence are the same, so the line is not repeated: filling the
    // report again must not pile it onto the former text.
    EXPECT_EQ(corps.rfind("Windows Media not Found.\r\n"), corps.find("Windows Media not Found."));
}

TEST_F(Aide, PlugInsAreListedEnabledOrNotAndRefusedFilesWithTheirReason) {
    demarrer();
    TpluginList* plugins = GetPluginList();
    ASSERT_TRUE(plugins);
    plugins->Add(std::make_unique<TpluginData>("Carte <i>MPEG</i>", "/opt/p/mpeg&co.psv"));
    plugins->Add(std::make_unique<TpluginData>("Tuner", "/opt/p/tuner.psv"));
    // The plug-in just added is the last of the list. Disabled, it stays in the report but in red.
    plugins->GetPlugin(plugins->Count() - 1).Enabled = false;
    plugins->Refuser("/opt/p/vieux.psv", "version 0 au lieu de 1");
    // Refused once it had claimed a device: among the refused files only.
    plugins->Add(std::make_unique<TpluginData>("Carte MPEG", "/opt/p/faux.psv"));
    plugins->GetPlugin(plugins->Count() - 1).Refuse = true;
    plugins->Refuser("/opt/p/faux.psv", "nombres de flux hors limites");
    form->remplirRapportSysteme();
    const auto r = rapport(aide().RichEdit1);
    // An invalid colour means that the line is absent from the report.
    EXPECT_FALSE(couleurDe(r, "Carte MPEG in faux.psv").isValid());
    EXPECT_EQ(couleurDe(r, "faux.psv : nombres de flux hors limites"), vcl::ToQColor(vcl::clRed));
    EXPECT_EQ(couleurDe(r, "Plug-ins:"), vcl::ToQColor(vcl::clBlue));
    EXPECT_EQ(couleurDe(r, "Carte <i>MPEG</i> in mpeg&co.psv"), vcl::ToQColor(vcl::clBlack));
    EXPECT_EQ(couleurDe(r, "Tuner in tuner.psv"), vcl::ToQColor(vcl::clRed));
    EXPECT_EQ(couleurDe(r, "vieux.psv : version 0 au lieu de 1"), vcl::ToQColor(vcl::clRed));
}

TEST_F(Aide, AReportLineWithABreakIsOnePieceOfTheMailBody) {
    demarrer();
    // Empties what the start-up wrote, so the comparison below covers these two lines alone.
    aide().viderRapport();
    aide().ajouterLigneRapport("un\r\ndeux 100%", vcl::clBlack);
    aide().ajouterLigneRapport("trois", vcl::clRed);
    // The text is kept already escaped for the link: the inner CR LF becomes %0D%0A, "100%"
    // becomes "100%25", and an added line ends with its own %0D%0A. Spaces stay as they are.
    EXPECT_EQ(rapportSysteme, "un%0D%0Adeux 100%25%0D%0Atrois%0D%0A");
}

namespace {

class ErreurDemarrage : public test::FenetreDeTest {
protected:
    // The start-up with a problem already found when its first idle moment comes.
    void demarrerAvecErreur(const std::string& erreur) {
        // A registry file with its header alone: the window starts without any saved setting.
        test::TempHome::writeFile(home.registryFile(), "REGEDIT4\r\n\r\n");
        form = std::make_unique<TCaptureForm>();
        module = std::make_unique<Tdm>();
        decalage = std::make_unique<TDecalageForm>();
        DecalageForm = decalage.get();
        // The text has to be in place before the window is shown, because the first idle moment
        // looks at it.
        form->texteErreur = erreur;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Lets the event loop run so that the idle moment has passed when the test goes on.
        QTest::qWait(20);
    }
};

} // namespace

TEST_F(ErreurDemarrage, AFatalProblemCoversTheWindowAndClosingItEndsTheProgram) {
    // Outside text never reaches a format routine.
    const std::string erreur = "Impossible de charger les sources Vidéo. %s%d%n A&B #1\r\n";
    demarrerAvecErreur(erreur);
    EXPECT_TRUE(dialogs.asked().empty()) << "the panel, not a message box";
    TErreurFrame& e = *form->ErreurFrame1;
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(e.pos(), QPoint(0, 0));
    EXPECT_EQ(form->size(), QSize(TErreurFrame::Largeur, TErreurFrame::Hauteur));
    EXPECT_FALSE(form->labVolume->isVisible());
    EXPECT_EQ(e.RxLabel1->text().toStdString(), "Edrin Vorsand est désolé:");
    const std::string memo = e.Memo1->toPlainText().toStdString();
    // Searching backwards from position 0 is a test of the beginning: the result is 0 only if the
    // memo starts with this text. The error's own CR LF reads back as a single line feed, the
    // first of the three that follow it.
    EXPECT_EQ(memo.rfind("Strovia a rencontré une erreur fatale sur votre système:\n\n"
                         "Impossible de charger les sources Vidéo. %s%d%n A&B #1\n\n\n"
                         "Vous devriez m'envoyer",
                         0),
              0u)
        << memo;
    EXPECT_NE(memo.find("l'utilisation de Strovia, des informations"), std::string::npos);

    // The mail: the error, LF CR LF, then the report.
    Ouvertures ouvertures;
    e.UrlLabel2->Open();
    ASSERT_EQ(ouvertures.urls.size(), 1u);
    EXPECT_EQ(champ(ouvertures.urls[0], "subject"), "Rapport d'Erreur de Strovia 5.2.3");
    const std::string corps = champ(ouvertures.urls[0], "body");
    // The error already ends in CR LF; the separator comes after it, and the report opens with the
    // Windows version.
    EXPECT_EQ(corps.rfind(erreur + "\n\r\n" + versionWindows(), 0), 0u) << corps;

    QTest::mouseClick(e.FermerErreurBtn, Qt::LeftButton);
    EXPECT_FALSE(e.isVisible());
    // The panel hides at once, but the window is checked after the event loop has run, which
    // leaves time for a deferred close.
    QTest::qWait(20);
    EXPECT_FALSE(form->isVisible()) << "closing a fatal report ends the program";
}

TEST_F(ErreurDemarrage, ANonFatalReportGivesTheWindowBackItsSize) {
    // With an empty error text the start-up leaves the panel hidden, so the size read next is the
    // window's ordinary one.
    demarrerAvecErreur("");
    EXPECT_FALSE(form->ErreurFrame1->isVisible());
    const QSize taille = form->size();
    form->afficherErreur("Rien de grave.\r\n", false);
    EXPECT_NE(
        form->ErreurFrame1->Memo1->toPlainText().indexOf("a diagnostiqué des problèmes potentiels"),
        -1);
    // Calls the button's handler directly. The wait that follows would let a wrongly requested
    // close take effect before the window is checked.
    form->ErreurFrame1->FermerErreurBtnClick();
    QTest::qWait(20);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), taille);
}
