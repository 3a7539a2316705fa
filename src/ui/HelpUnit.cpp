// The help panel's tabs, its shortcut tables and the lines of the system report.
#include "ui/HelpUnit.h"

#include "platform/vcl/ActnList.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/SourcesUnit.h"
#include "ui/restext.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace {

// Builds the help panel's four tabs and fills them with shortcut tables, the system report and the
// list of sources. listerRaccourcis filters and sorts the actions into the two tables. The report
// starts with viderRapport, then takes lines through ajouterLigneRapport in the style last set by
// styleRapport, and grows in two forms at once: formatted text on screen and an escaped mail body
// in rapportSysteme. afficherSources keeps a pointer to the caller's check list, and ticks travel
// back to that list through the itemChanged handler.
QWidget* page(QTabWidget* pages) {
    auto* w = new QWidget(pages);
    pages->addTab(w, QString());
    return w;
}

QTableWidget* table(QWidget* parent, int x, int y, int w, int h, const char* name) {
    auto* t = vcl::Placer<QTableWidget>(parent, x, y, w, h, name);
    t->setColumnCount(2);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
}

void titres(QTableWidget* t) {
    t->setHorizontalHeaderLabels({"Fonction", "Touches"});
}

struct Raccourci {
    std::string fonction;
    std::string touches;
};

// The row count comes first because a cell can only be set inside the table's range. The table
// owns the items it is given and deletes those that a later fill replaces or cuts off.
void remplir(QTableWidget* t, const std::vector<Raccourci>& lignes) {
    t->setRowCount(int(lignes.size()));
    for (int i = 0; i < int(lignes.size()); ++i) {
        t->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(lignes[size_t(i)].fonction)));
        t->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(lignes[size_t(i)].touches)));
    }
}

} // namespace

// Works byte by byte, which is sound for UTF-8 since no byte of a multi-byte character equals "%".
std::string echapperPourCorpsMail(const std::string& texte) {
    std::string out;
    out.reserve(texte.size());
    for (char c : texte) {
        if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

THelpFrame::THelpFrame(QWidget* parent) : TPanneauFrame(parent, "HelpFrame1", 272, 406) {
    PageControl1 = vcl::Placer<QTabWidget>(this, 0, 0, 272, 406, "PageControl1");
    // The four tabs side by side in the panel's width, as narrow as the platform's.
    PageControl1->tabBar()->setStyleSheet("QTabBar::tab { padding: 4px 3px; }");
    // The order of creation is the order of the tabs: TabSheet3 stands before TabSheet2. Code that
    // needs a tab's position asks indexOf instead of counting.
    TabSheet1 = page(PageControl1);
    TabSheet3 = page(PageControl1);
    TabSheet2 = page(PageControl1);
    TabSheet4 = page(PageControl1);
    TabSheet1->setObjectName("TabSheet1");
    TabSheet2->setObjectName("TabSheet2");
    TabSheet3->setObjectName("TabSheet3");
    TabSheet4->setObjectName("TabSheet4");

    ValueListEditor1 = table(TabSheet1, 2, 2, 262, 370, "ValueListEditor1");
    Label2 = vcl::Placer<QLabel>(TabSheet3, 8, 6, 250, 18, "Label2");
    ValueListEditor3 = table(TabSheet3, 2, 28, 262, 250, "ValueListEditor3");
    Memo2 = vcl::Placer<QLabel>(TabSheet3, 2, 284, 262, 80, "Memo2");
    Memo2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    RichEdit1 = vcl::Placer<QTextEdit>(TabSheet2, 2, 2, 262, 370, "RichEdit1");
    RichEdit1->setReadOnly(true);
    // Three lines: the text starts with a line break.
    Memo1 = vcl::Placer<QLabel>(TabSheet4, 2, 2, 262, 58, "Memo1");
    Memo1->setWordWrap(true);
    CheckListBox1 = vcl::Placer<QListWidget>(TabSheet4, 2, 64, 262, 308, "CheckListBox1");
    PageControl1->setCurrentWidget(TabSheet1);

    // itemChanged reports a change of any kind to an item, and it can come before afficherSources
    // has given a list. Row i of the widget is entry i of the check list, and the bounds test
    // covers a list that has since become shorter.
    QObject::connect(CheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        if (!sources_)
            return;
        const int i = CheckListBox1->row(it);
        if (i < 0 || i >= sources_->Count())
            return;
        sources_->SetChecked(i, it->checkState() == Qt::Checked);
        // The refresh that follows rebuilds this list: it runs once the click is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The pointer and the handler are tested again because this runs later, from the
                // event loop. With the frame as context object, the call is dropped if the frame
                // is destroyed first.
                if (sources_ && sources_->OnClick)
                    sources_->OnClick();
            },
            Qt::QueuedConnection);
    });
}

void THelpFrame::Afficher() {
    // The camcorder keys are written at each showing, replacing the text that initialiserTextes
    // leaves in Memo2.
    Memo2->setText(vcl::ToQText(restext::rsCommandesCamescope));
    TPanneauFrame::Afficher();
}

void THelpFrame::initialiserTextes() {
    PageControl1->setTabText(PageControl1->indexOf(TabSheet1), "Raccourcis");
    PageControl1->setTabText(PageControl1->indexOf(TabSheet3), "Camescope");
    PageControl1->setTabText(PageControl1->indexOf(TabSheet2), vcl::ToQText("Système"));
    PageControl1->setTabText(PageControl1->indexOf(TabSheet4), "Sources");
    for (QWidget* w :
         {static_cast<QWidget*>(ValueListEditor1), static_cast<QWidget*>(ValueListEditor3),
          static_cast<QWidget*>(RichEdit1), static_cast<QWidget*>(Label2)})
        vcl::SetFontFamily(w, "Arial");
    QFont gras = Label2->font();
    gras.setBold(true);
    Label2->setFont(gras);
    Label2->setText("Pilotage des camescopes DV");
    titres(ValueListEditor1);
    titres(ValueListEditor3);
    // Empties the general table only; listerRaccourcis sets the row counts of both tables when it
    // fills them.
    ValueListEditor1->setRowCount(0);
    Memo2->setText("memo2");
    Memo1->setText(vcl::ToQText("\r\nDécochez les sources audio ou vidéo\r\n"
                                "que vous ne voulez pas voir apparaître dans les listes."));
}

// The pointers in actions must not be null. An action is listed when it is visible, has a caption
// and has a main shortcut; one with secondary shortcuts alone is left out.
void THelpFrame::listerRaccourcis(const std::vector<vcl::TAction*>& actions) {
    // One pass per table part; each part sorted on its own.
    const auto passe = [&actions](auto garder, bool secondes) {
        std::vector<Raccourci> lignes;
        for (const vcl::TAction* a : actions) {
            if (!a->Visible() || !garder(a->Category()) || a->Caption().empty())
                continue;
            std::string touches = vcl::ShortCutToText(a->ShortCut());
            if (touches.empty())
                continue;
            // Only the first secondary shortcut is shown, in brackets after the main one, as in
            // "F5 (Ctrl+E)".
            if (secondes && !a->SecondaryShortCuts().empty())
                touches += " (" + a->SecondaryShortCuts().front() + ")";
            lignes.push_back({a->Caption(), touches});
        }
        // Sorted as the lines "caption=keys" they stand for, in the system's text order
        // without regard to case.
        const auto texte = [](const Raccourci& r) {
            return QString::fromStdString(r.fonction + "=" + r.touches).toLower();
        };
        // The sort is stable, so actions with the same text keep the order of the action list.
        std::stable_sort(lignes.begin(), lignes.end(),
                         [&texte](const Raccourci& x, const Raccourci& y) {
                             return texte(x).localeAwareCompare(texte(y)) < 0;
                         });
        return lignes;
    };
    std::vector<Raccourci> general =
        passe([](const std::string& c) { return c != "camera" && c != "frame"; }, true);
    const std::vector<Raccourci> panneaux =
        passe([](const std::string& c) { return c == "frame"; }, true);
    // The panel actions follow the general ones as a second sorted block; sorting the joined list
    // again would mix the two.
    general.insert(general.end(), panneaux.begin(), panneaux.end());
    remplir(ValueListEditor1, general);
    remplir(ValueListEditor3, passe([](const std::string& c) { return c == "camera"; }, false));
}

// Starts a new report. Resetting the line count matters as much as clearing the text: otherwise
// the next report would open with an empty paragraph. The style goes back to plain Arial 8.
void THelpFrame::viderRapport() {
    RichEdit1->clear();
    rapportSysteme.clear();
    lignes_ = 0;
    style_ = QTextCharFormat();
    QFont f("Arial");
    f.setPointSize(8);
    style_.setFont(f);
}

// Affects the lines added afterwards. Only weight and slant change, so the font and size set by
// viderRapport stay.
void THelpFrame::styleRapport(bool gras, bool italique) {
    style_.setFontWeight(gras ? QFont::Bold : QFont::Normal);
    style_.setFontItalic(italique);
}

void THelpFrame::ajouterLigneRapport(const std::string& ligne, vcl::TColor couleur) {
    style_.setForeground(vcl::ToQColor(couleur));
    QTextCursor c(RichEdit1->document());
    c.movePosition(QTextCursor::End);
    // The break goes before a line, not after it, so the first line opens the document and none is
    // left empty at the end.
    if (lignes_++ > 0)
        c.insertBlock();
    c.insertText(vcl::ToQText(ligne), style_);

    // The text's own "%" must be escaped before the line breaks are turned into escapes, or
    // "%0D%0A" would itself become "%250D%250A". A line "50%\r\nlibre" enters the mail body as
    // "50%25%0D%0Alibre%0D%0A".
    std::string piece = echapperPourCorpsMail(ligne);
    for (size_t p; (p = piece.find("\r\n")) != std::string::npos;)
        piece.replace(p, 2, "%0D%0A");
    rapportSysteme += piece + "%0D%0A";
}

void THelpFrame::afficherSources(TCheckListSources& liste) {
    // The list is borrowed, not copied: it must stay alive as long as ticks can be changed here.
    sources_ = &liste;
    // Filling the list would emit itemChanged for the new ticks; the handler would write them back
    // and queue a click, whose refresh could come back here again.
    const QSignalBlocker bloque(CheckListBox1);
    CheckListBox1->clear();
    for (int i = 0; i < liste.Count(); ++i) {
        auto* it = new QListWidgetItem(QString::fromStdString(liste.Item(i)), CheckListBox1);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(liste.Checked(i) ? Qt::Checked : Qt::Unchecked);
    }
}
