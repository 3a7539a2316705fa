// The window's controls as a user meets them: the video's pop-up menu with the record,
// split and grab entries and French key names, the sources panel's buttons and images,
// the about panel's clip browser button and its hints, the view marks after a start
// without picture, and the keyboard back in the window after full screen.
#include "FenetreDeTest.h"

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Translations.h"
#include "platform/vcl/VideoWindow.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/aproposUnit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QToolButton>

#include <filesystem>

using namespace ds;

namespace {

class Commandes : public test::FenetreDeTest {
protected:
    // As the program does at its start.
    static void SetUpTestSuite() { vcl::InstallFrenchTranslations(); }

    void demarrerAvecVideo(const std::string& reglages = "") {
        fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
        demarrer("\"Source video\"=\"Carte TV\"\r\n" + reglages);
        ASSERT_TRUE(sourceVideo);
    }
    // The right click on the video, as the user gives it; the menu shown.
    QMenu* clicDroit() {
        QContextMenuEvent clic(QContextMenuEvent::Mouse, QPoint(20, 20),
                               form->vwEcran->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(form->vwEcran, &clic);
        EXPECT_TRUE(QTest::qWaitFor([this] { return form->PopupMenu1->isVisible(); }, 2000));
        return form->PopupMenu1;
    }
    static QImage image(const QToolButton* b) { return b->icon().pixmap(22, 22).toImage(); }
    static QImage image(const vcl::TAction* a) {
        return a->qaction()->icon().pixmap(22, 22).toImage();
    }
};

} // namespace

TEST_F(Commandes, TheVideoMenuRecordsSplitsAndGrabsAndNamesItsKeysAsTheHelpPanel) {
    demarrerAvecVideo();
    QMenu* menu = clicDroit();
    std::vector<std::string> entrees;
    for (QAction* a : menu->actions())
        entrees.push_back(a->objectName().toStdString());
    for (const char* voulue : {"acCapturerBascule", "acCouper", "acGrab"})
        EXPECT_NE(std::find(entrees.begin(), entrees.end(), voulue), entrees.end()) << voulue;

    // The key column: what the menu draws beside each entry, sub-menu included, is the
    // text the help panel lists.
    QList<QAction*> toutes = menu->actions();
    for (QAction* a : form->PanneauSources1->actions())
        toutes.push_back(a);
    int avecTouche = 0;
    for (QAction* a : toutes) {
        const vcl::TAction* action = form->al.Find(a->objectName().toStdString());
        if (!action || action->ShortCut().empty())
            continue;
        ++avecTouche;
        EXPECT_EQ(a->shortcut().toString(QKeySequence::NativeText).toStdString(),
                  vcl::ShortCutToText(action->ShortCut()))
            << action->Name();
    }
    EXPECT_GT(avecTouche, 10);
    EXPECT_EQ(form->acfullscreen->qaction()->shortcut().toString(QKeySequence::NativeText),
              QString::fromUtf8("Alt+Entrée"));

    // The grab entry, clicked: the still-image panel comes up for the picture.
    QAction* grab = form->acGrab->qaction();
    ASSERT_TRUE(grab->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(grab).center());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->PopupMenu1->isVisible(); }, 2000));
    EXPECT_EQ(pPanneauActif->Value, frExtraire);
    EXPECT_TRUE(form->ExtraireFrame1->isVisible());
}

TEST_F(Commandes, TheSourcesPanelShowsItsButtonsWithImagesAndReachesTheClipsFolder) {
    demarrerAvecVideo();
    TSourcesFrame& s = *form->SourcesFrame;
    form->acSourcesFrame->Execute();
    for (QToolButton* b : {s.sbVideoSettings, s.sbAudioSettings, s.sbFormatCapturesettings,
                           s.ActualiserVideoSpeedBtn, s.sbKelvo, s.sbDossierVideos}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->icon().isNull());
        const QImage i = image(b);
        ASSERT_FALSE(i.isNull());
        // Something is drawn: not one colour all over.
        bool dessine = false;
        for (int y = 0; y < i.height() && !dessine; ++y)
            for (int x = 0; x < i.width() && !dessine; ++x)
                dessine = i.pixel(x, y) != i.pixel(0, 0);
        EXPECT_TRUE(dessine);
    }
    // Each at the bottom of the panel, inside it and clear of the others.
    const QRect panneau = s.gbSources->rect();
    for (QToolButton* b : {s.sbKelvo, s.sbDossierVideos}) {
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(panneau.contains(b->geometry())) << b->objectName().toStdString();
        for (QWidget* autre :
             std::initializer_list<QWidget*>{s.ActualiserVideoSpeedBtn, s.LabelVideo, s.Memo1})
            EXPECT_FALSE(b->geometry().intersects(autre->geometry()))
                << b->objectName().toStdString() << " / " << autre->objectName().toStdString();
    }
    EXPECT_FALSE(s.sbKelvo->geometry().intersects(s.sbDossierVideos->geometry()));
    EXPECT_EQ(
        s.sbDossierVideos->toolTip(),
        QString::fromUtf8("Accéder au dossier où sont enregistrés les clips vidéos ou audio"));

    // A click reaches each button's action.
    std::vector<std::string> lancees;
    const auto garder = [&](vcl::TAction* a) {
        auto avant = a->OnExecute;
        a->OnExecute = [&lancees](vcl::TAction& x) { lancees.push_back(x.Name()); };
        return avant;
    };
    auto dossier = garder(form->acOuvrirDossierVideos);
    auto kelvo = garder(form->acKelvo);
    QTest::mouseClick(s.sbDossierVideos, Qt::LeftButton);
    QTest::mouseClick(s.sbKelvo, Qt::LeftButton);
    form->acOuvrirDossierVideos->OnExecute = dossier;
    form->acKelvo->OnExecute = kelvo;
    EXPECT_EQ(lancees, (std::vector<std::string>{"acOuvrirDossierVideos", "acKelvo"}));
}

TEST_F(Commandes, TheGrabButtonLooksOtherInImageByImageMode) {
    demarrerAvecVideo();
    const QImage grab = image(form->grabBtn);
    form->fixerModeImageParImage(true);
    const QImage imageParImage = image(form->grabBtn);
    EXPECT_NE(grab, imageParImage);
    form->fixerModeImageParImage(false);
    EXPECT_EQ(image(form->grabBtn), grab);
}

TEST_F(Commandes, TheAboutPanelsClipBrowserButtonKeepsItsHintAndTellsWhatItFound) {
    demarrer();
    QToolButton* b = form->AproposFrame1->sbKelvo;
    const QString propre =
        QString::fromUtf8("Cliquez pour ouvrir les fichiers capturés dans Kelvo.");
    EXPECT_EQ(b->toolTip(), propre);
    // Changes of its action (a disabling, a new caption) leave the button's own hint.
    form->acKelvo->SetEnabled(false);
    EXPECT_FALSE(b->isEnabled());
    form->acKelvo->SetEnabled(true);
    form->acKelvo->SetCaption("Kelvo");
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), propre);

    form->acApropos->Execute();
    ASSERT_TRUE(b->isVisible());
    form->DossiersFrame1->feKelvo->SetText(home.home() + "/absent");
    dialogs.answer(vcl::mrOk);
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].text,
              "Kelvo de Edrin Vorsand n'a pas été trouvé sur cet ordinateur\r\n"
              "S'il est présent, indiquez son nom dans le panneau des dossiers (ALT+D).");
    EXPECT_EQ(b->toolTip(), QString::fromUtf8("Kelvo de Edrin Vorsand n'a pas été trouvé."));

    // A program that is there: no box, the hint says what a click does.
    const std::string programme = home.home() + "/navigateur";
    test::TempHome::writeFile(programme, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(programme, std::filesystem::perms::owner_all);
    form->DossiersFrame1->feKelvo->SetText(programme);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(b->toolTip(), QString::fromUtf8("Cliquez sur l'icone pour ouvrir les clips "
                                              "capturés dans Kelvo de Edrin Vorsand"));
}

TEST_F(Commandes, TheOverlayAndAspectMarksShowTheWishesAfterAStartWithoutPicture) {
    for (const bool voeu : {false, true}) {
        SCOPED_TRACE(voeu);
        const std::string v = voeu ? "1" : "0";
        demarrer("\"Preview Locked\"=dword:00000000\r\n\"Want Incrust\"=dword:0000000" + v +
                 "\r\n\"Want Elargir\"=dword:0000000" + v + "\r\n");
        ASSERT_FALSE(sourceVideo);
        ASSERT_FALSE(form->acIncruster->Enabled());
        ASSERT_FALSE(form->acElargir->Enabled());
        EXPECT_EQ(form->acIncruster->Checked(), voeu);
        EXPECT_EQ(form->acElargir->Checked(), voeu);
        EXPECT_EQ(pWantIncrust->Value, voeu);
        EXPECT_EQ(pWantElargir->Value, voeu);

        // A camera plugged in and chosen: the first F12 switches the overlay.
        fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
        QTest::mouseClick(form->SourcesFrame->ActualiserVideoSpeedBtn, Qt::LeftButton);
        if (!sourceVideo) {
            form->SourcesFrame->cboxvideo->setCurrentText("Carte TV");
            form->cboxVideoChange();
        }
        ASSERT_TRUE(sourceVideo);
        ASSERT_TRUE(form->acIncruster->Enabled());
        EXPECT_EQ(form->acIncruster->Checked(), voeu);
        EXPECT_EQ(form->acElargir->Checked(), voeu);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_F12);
        EXPECT_EQ(form->acIncruster->Checked(), !voeu);
        EXPECT_EQ(pWantIncrust->Value, !voeu);
        TearDown();
        SetUp();
    }
}

TEST_F(Commandes, TheWindowHasTheKeysBackAtOnceWhenFullScreenEnds) {
    demarrerAvecVideo();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // What the renderer asks of the window when full screen starts and ends.
    form->vwEcran->OnFullScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->vwEcran->isWindow(); }, 2000));
    QApplication::processEvents();
    form->vwEcran->OnFullScreen(false);
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 2000));
    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_EQ(pPanneauActif->Value, frHelp);
}
