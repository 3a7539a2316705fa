// The main window's layout as the user sees it: every side panel, every page of the
// options and help panels and the status bar, in the normal, swapped and reduced views,
// with the longest texts the program shows and long real values (a deep video folder, the
// machine's free space). Each visible control lies inside its parent and the window, no two
// sibling controls overlap unless one is meant to lie on the other, and every caption,
// label, box, entry and status text fits its control by the font's own metrics.
#include "FenetreDeTest.h"

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "ui/ExtraireUnit.h"
#include "ui/HelpUnit.h"
#include "ui/OptionsUnit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>

#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

namespace {

QString chemin(const QWidget* w) {
    QStringList noms;
    for (; w; w = w->parentWidget())
        noms.prepend(w->objectName().isEmpty() ? QString(w->metaObject()->className())
                                               : w->objectName());
    return noms.join('/');
}

QString sansEsperluette(QString t) {
    return t.remove(QRegularExpression("&(?!&)"));
}

// Controls meant to lie on one another: the placeholder over the picture, and the still
// image's frame around the last still. Controls that take each other's place (the WMV
// profiles, the overlay's offset) are never shown together, so they are not listed.
const std::set<std::pair<QString, QString>> Empilements = {
    {"Panel2", "vwEcran"},
    {"Bevel3", "Image"},
};

bool empiles(const QWidget* a, const QWidget* b) {
    return Empilements.count({a->objectName(), b->objectName()}) ||
           Empilements.count({b->objectName(), a->objectName()});
}

// Lists whose entries come from outside (devices, compressors, profiles): the closed box
// may cut a long name, the open list shows it whole.
bool listeDeNomsExterieurs(const QComboBox* c) {
    static const std::set<QString> noms = {"cboxvideo", "cboxAudio", "cbEntries", "cboxMedia",
                                           "cboxdivx"};
    return noms.count(c->objectName()) > 0;
}

// Qt's composite controls are checked whole, not through their inner parts.
bool composite(const QWidget* w) {
    return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QToolBar*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           w->inherits("vcl::TVideoWindow") || w->inherits("vcl::TRxClock") ||
           w->inherits("vcl::TDateEdit") || w->inherits("vcl::TDirectoryEdit") ||
           w->inherits("vcl::TFilenameEdit");
}

class Verificateur {
public:
    explicit Verificateur(QWidget* fenetre) : fenetre_(fenetre) {}

    // What the user sees under root, which must itself lie inside the window.
    void verifier(QWidget* root) {
        dansLaFenetre(root);
        texte(root);
        parcourir(root);
    }
    const QStringList& fautes() const { return fautes_; }

private:
    void faute(const QWidget* w, const QString& quoi) {
        const QString f = chemin(w) + ": " + quoi;
        if (!fautes_.contains(f))
            fautes_ << f;
    }

    void dansLaFenetre(const QWidget* w) {
        const QRect r(w->mapTo(fenetre_, QPoint(0, 0)), w->size());
        if (!fenetre_->rect().contains(r))
            faute(w, QString("hors de la fenêtre (%1,%2 %3x%4 dans %5x%6)")
                         .arg(r.x())
                         .arg(r.y())
                         .arg(r.width())
                         .arg(r.height())
                         .arg(fenetre_->width())
                         .arg(fenetre_->height()));
    }

    QList<QWidget*> visibles(QWidget* parent) {
        QList<QWidget*> l;
        if (auto* tabs = qobject_cast<QTabWidget*>(parent)) {
            // The page in front, and the tab bar whose every tab must show.
            verifierOnglets(tabs);
            if (QWidget* page = tabs->currentWidget())
                l << page;
            return l;
        }
        for (QObject* o : parent->children())
            if (auto* w = qobject_cast<QWidget*>(o);
                w && !w->isWindow() && w->isVisibleTo(fenetre_))
                l << w;
        return l;
    }

    void parcourir(QWidget* parent) {
        if (composite(parent))
            return;
        const QList<QWidget*> enfants = visibles(parent);
        const bool page = qobject_cast<QTabWidget*>(parent) != nullptr;
        for (int i = 0; i < enfants.size(); ++i) {
            QWidget* w = enfants[i];
            if (!page && !parent->rect().contains(w->geometry()))
                faute(w, QString("déborde de %1").arg(parent->objectName()));
            dansLaFenetre(w);
            for (int j = i + 1; j < enfants.size(); ++j)
                if (!page && w->geometry().intersects(enfants[j]->geometry()) &&
                    !empiles(w, enfants[j]))
                    faute(w, "recouvre " + enfants[j]->objectName() + " " +
                                 enfants[j]->metaObject()->className());
            texte(w);
            parcourir(w);
        }
    }

    void verifierOnglets(QTabWidget* tabs) {
        const QTabBar* barre = tabs->tabBar();
        const QFontMetrics fm(barre->font());
        for (int i = 0; i < barre->count(); ++i) {
            if (!barre->isTabVisible(i))
                continue;
            const QRect r = barre->tabRect(i);
            if (!barre->rect().contains(r) ||
                r.width() < fm.horizontalAdvance(sansEsperluette(barre->tabText(i))))
                faute(tabs, "onglet coupé: " + barre->tabText(i));
        }
    }

    void texte(QWidget* w) {
        const QFontMetrics fm(w->font());
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            const QRect zone =
                l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            QSize besoin;
            if (Qt::mightBeRichText(l->text()) && l->textFormat() != Qt::PlainText) {
                QTextDocument d;
                d.setDefaultFont(l->font());
                d.setDocumentMargin(0);
                d.setHtml(l->text());
                if (l->wordWrap())
                    d.setTextWidth(zone.width());
                besoin = QSize(int(std::ceil(d.idealWidth())), int(std::ceil(d.size().height())));
            } else {
                const int drapeaux = l->wordWrap() ? Qt::TextWordWrap : 0;
                besoin = fm.boundingRect(QRect(0, 0, l->wordWrap() ? zone.width() : 100000, 100000),
                                         drapeaux, l->text())
                             .size();
            }
            if (besoin.width() > zone.width() || besoin.height() > zone.height())
                faute(w, QString("texte coupé (%1x%2 pour %3x%4): %5")
                             .arg(besoin.width())
                             .arg(besoin.height())
                             .arg(zone.width())
                             .arg(zone.height())
                             .arg(l->text()));
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            const auto* b = static_cast<QAbstractButton*>(w);
            // The box or circle and the text's line; the focus frame may go.
            const QStyle::PixelMetric indicateur = qobject_cast<QCheckBox*>(w)
                                                       ? QStyle::PM_IndicatorHeight
                                                       : QStyle::PM_ExclusiveIndicatorHeight;
            const int hauteur =
                std::max(fm.height(), b->style()->pixelMetric(indicateur, nullptr, b));
            if (b->sizeHint().width() > b->width() || hauteur > b->height())
                faute(w, QString("case coupée (%1x%2 pour %3x%4): %5")
                             .arg(b->sizeHint().width())
                             .arg(hauteur)
                             .arg(b->width())
                             .arg(b->height())
                             .arg(b->text()));
        } else if (auto* t = qobject_cast<QToolButton*>(w);
                   t && !t->text().isEmpty() && t->toolButtonStyle() != Qt::ToolButtonIconOnly &&
                   (t->icon().isNull() || t->toolButtonStyle() != Qt::ToolButtonFollowStyle)) {
            if (t->sizeHint().width() > t->width())
                faute(w, QString("bouton coupé (%1 pour %2): %3")
                             .arg(t->sizeHint().width())
                             .arg(t->width())
                             .arg(t->text()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w); g && !g->title().isEmpty()) {
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel;
            const QRect titre =
                g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            if (!g->rect().contains(titre) ||
                titre.width() < fm.horizontalAdvance(sansEsperluette(g->title())))
                faute(w, "titre coupé: " + g->title());
        } else if (auto* c = qobject_cast<QComboBox*>(w); c && !listeDeNomsExterieurs(c)) {
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            opt.editable = c->isEditable();
            // The entry is drawn one pixel inside each side of the field, and clipped there.
            const int place =
                c->style()
                    ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c)
                    .width() -
                2;
            for (int i = 0; i < c->count(); ++i)
                if (fm.horizontalAdvance(c->itemText(i)) > place)
                    faute(w, QString("entrée coupée (%1 pour %2): %3")
                                 .arg(fm.horizontalAdvance(c->itemText(i)))
                                 .arg(place)
                                 .arg(c->itemText(i)));
        }
    }

    QWidget* fenetre_;
    QStringList fautes_;
};

class Disposition : public test::FenetreDeTest {
protected:
    void SetUp() override {
        test::FenetreDeTest::SetUp();
        // A video folder as deep as real ones are.
        dossier_ = home.home() + "/Vidéos/Numérisation des cassettes de la famille/"
                                 "Bande 03 - Vacances en Bretagne, été 1994";
        std::filesystem::create_directories(dossier_);
        fake::plug(ds::CLSID_VideoInputDeviceCategory, test::camescope("dv"));
        fake::plug(ds::CLSID_AudioInputDeviceCategory, test::micro("mic", "Micro"));
        // Every flag the mode panel can show: muted, overlay, both flips, deinterlacer.
        demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"Micro\"\r\n"
                 "\"Preview Locked\"=dword:00000000\r\n"
                 "\"Show Video Pilot DV\"=dword:00000000\r\n"
                 "\"Mute On\"=dword:00000001\r\n\"Want Incrust\"=dword:00000001\r\n"
                 "\"Want vert Flip\"=dword:00000001\r\n\"Want Horz flip\"=dword:00000001\r\n"
                 "\"Want Deinter\"=dword:00000001\r\n\"Extension des images\"=dword:00000001\r\n"
                 "\"Video Directory\"=\"" +
                 dossier_ + "\"\r\n");
        form->actualiserBarreEtat();
    }

    // Every panel in turn, and every page of those that have pages.
    QStringList verifierPanneaux() {
        Verificateur v(form.get());
        for (int n = frSources; n <= frApropos; ++n) {
            form->actionPanneau(n)->Execute();
            QTabWidget* pages =
                n == frOptions ? static_cast<TOptionsFrame*>(form->PanneauOptions)->PageControl1
                : n == frHelp  ? form->HelpFrame1->PageControl1
                               : nullptr;
            for (int p = 0; p < (pages ? pages->count() : 1); ++p) {
                if (pages)
                    pages->setCurrentIndex(p);
                v.verifier(form.get());
            }
        }
        // The options' boxes that show other controls: each way, clicked as the user does.
        auto* options = static_cast<TOptionsFrame*>(form->PanneauOptions);
        form->acOptionsFrame->Execute();
        for (auto [page, boite] : {std::pair{options->tsWmv, options->cbDefaultProfile},
                                   std::pair{options->tsDivx, options->cbMp3}}) {
            options->PageControl1->setCurrentWidget(page);
            for (int fois = 0; fois < 2; ++fois) {
                if (boite->isEnabled())
                    QTest::mouseClick(boite, Qt::LeftButton, {}, QPoint(8, boite->height() / 2));
                v.verifier(form.get());
            }
        }
        return v.fautes();
    }

    std::string dossier_;
};

std::string liste(const QStringList& fautes) {
    return fautes.join("\n").toStdString();
}

} // namespace

TEST_F(Disposition, EveryPanelFitsTheNormalAndSwappedViews) {
    ASSERT_TRUE(pHorizontalFlip->Value && pDeinterlacerOn->Value && pVerticalFlip->Value);
    EXPECT_TRUE(verifierPanneaux().isEmpty()) << liste(verifierPanneaux());

    form->acBasculerPanneau->Execute();
    ASSERT_EQ(xPanneaux, 0);
    const QStringList inverse = verifierPanneaux();
    EXPECT_TRUE(inverse.isEmpty()) << liste(inverse);
}

TEST_F(Disposition, TheFreeSpaceShowsItsFigureWholeAndTheFolderShortened) {
    const QLabel* disque = form->StatusBar1->Panel(3);
    const QString montre = disque->text();
    EXPECT_TRUE(QRegularExpression("^\\d{5,} Mo libres sur /").match(montre).hasMatch())
        << montre.toStdString();
    // As much of the folder as the panel has room for, its last character included.
    EXPECT_TRUE(montre.endsWith("4")) << montre.toStdString();
    EXPECT_TRUE(montre.contains(QChar(0x2026))) << montre.toStdString();
    EXPECT_LE(disque->fontMetrics().horizontalAdvance(montre), disque->contentsRect().width());
    // The whole text stays the panel's, and its tip.
    EXPECT_EQ(form->StatusBar1->PanelText(3), texteDisque);
    EXPECT_EQ(disque->toolTip().toStdString(), texteDisque);
}

TEST_F(Disposition, TheStatusBarFitsTheTextsOfEveryRunState) {
    // The states' own texts with every flag on; the schedule's times are the longest.
    struct Etat {
        const char* nom;
        bool (TCaptureForm::*entrer)();
    };
    const Etat etats[] = {{"programmation", &TCaptureForm::passerEnProgrammation},
                          {"capture programmée", &TCaptureForm::passerEnCaptureProgrammee},
                          {"capture", &TCaptureForm::passerEnCapture},
                          {"prévisualisation", &TCaptureForm::passerEnPreview}};
    for (const Etat& e : etats) {
        SCOPED_TRACE(e.nom);
        ASSERT_TRUE((form.get()->*e.entrer)());
        Verificateur v(form.get());
        v.verifier(form->StatusBar1);
        EXPECT_TRUE(v.fautes().isEmpty()) << liste(v.fautes());
    }
}

TEST_F(Disposition, TheReducedViewShowsTheWholeVideoPanelInBothShapesOnBothSides) {
    for (bool inverse : {false, true}) {
        if (inverse)
            form->acBasculerPanneau->Execute();
        for (bool large : {false, true}) {
            SCOPED_TRACE(std::string(large ? "16x9" : "4x3") + (inverse ? ", inversé" : ""));
            if (form->acWideScreen->Checked() != large)
                form->acWideScreen->Execute();
            form->acReduire->Execute();
            ASSERT_TRUE(form->acReduire->Checked());
            Verificateur v(form.get());
            v.verifier(form->Panel1);
            EXPECT_TRUE(v.fautes().isEmpty()) << liste(v.fautes());
            EXPECT_EQ(form->size(), form->Panel1->size());
            form->acReduire->Execute();
        }
    }
}
