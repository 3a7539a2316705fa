// The sources panel's own controls: the frame-rate edit and the values it refuses, the
// sync correction, the device settings buttons and menus with the selection again once a
// page has closed, the options page of each format, the notice's link, and the check list
// of the help panel that follows the sources.
#include "FenetreDeTest.h"

#include "capture/AVgraph_menus.h"
#include "platform/vcl/HyperLink.h"
#include "ui/HelpUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/aproposUnit.h"

#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

using namespace ds;

namespace {

// Fixture for the sources panel, run in a French locale so that the comma separates decimals. The
// tests act through the panel's fields and buttons and look at the variables, the current sources
// and the boxes shown.
class PanneauSources : public test::FenetreDeTest {
protected:
    void SetUp() override {
        FenetreDeTest::SetUp();
        // Set before a test starts the window, so that the fields format and read numbers in this
        // locale.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }
    void TearDown() override {
        FenetreDeTest::TearDown();
        // The default locale belongs to the whole process, so it is put back to C for the tests
        // that follow.
        QLocale::setDefault(QLocale::c());
    }
    // Starts with one video and one sound source selected. The names in the settings are those of
    // the devices plugged just before, which is how the start finds them.
    void demarrerAvecSources() {
        fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
        fake::plug(CLSID_AudioInputDeviceCategory, test::micro("mic", "Micro"));
        demarrer("\"Source video\"=\"Carte TV\"\r\n\"Source Audio\"=\"Micro\"\r\n");
        ASSERT_TRUE(sourceVideo);
        ASSERT_TRUE(sourceAudio);
    }
    TSourcesFrame& panneau() { return *form->SourcesFrame; }
    // Lists a menu's texts, with a suffix on disabled items, so one comparison covers both the
    // wording and the state.
    std::vector<std::string> items(const QMenu* m) {
        std::vector<std::string> out;
        for (const QAction* a : m->actions())
            out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (inactif)"));
        return out;
    }
};

} // namespace

TEST_F(PanneauSources, TheFrameRateTakesOnlyAFiniteRateInItsRange) {
    demarrer();
    struct Cas {
        const char* texte;
        double stocke; // 0: refused, "18,0" and 18.0
    };
    // The cases sit on both sides of each limit: 0,002 and 1000 are taken, 0,001 and 1000,5
    // refused. 25.5 is refused because the point is no decimal separator here, and 1e308 is finite
    // but far out of range.
    const Cas cas[] = {
        {"12,5", 12.5}, {"1000", 1000.0}, {"0,002", 0.002}, {" 25 ", 25.0}, {"25.5", 0},
        {"abc", 0},     {"", 0},          {"0", 0},         {"-3", 0},      {"0,001", 0},
        {"1000,5", 0},  {"inf", 0},       {"nan", 0},       {"1e308", 0},
    };
    for (const Cas& c : cas) {
        // 7.0 is neither an expected rate nor the replacement 18.0, so a variable left untouched
        // fails in both branches.
        pFramerate->Value = 7.0;
        if (!c.stocke)
            dialogs.answer(vcl::mrOk);
        // Counted before the field is left, so a box shown for an accepted value, or a second one
        // for a refused value, is noticed.
        const size_t avant = dialogs.asked().size();
        panneau().leFramerate->SetText(c.texte);
        form->SourcesFrameleFramerateExit();
        if (c.stocke) {
            EXPECT_DOUBLE_EQ(pFramerate->Value, c.stocke) << c.texte;
            EXPECT_EQ(dialogs.asked().size(), avant) << c.texte;
            continue;
        }
        ASSERT_EQ(dialogs.asked().size(), avant + 1) << c.texte;
        const vcl::MessageDlgRequest& box = dialogs.asked().back();
        EXPECT_EQ(box.buttons, unsigned(vcl::mbOK));
        EXPECT_EQ(box.text, "La valeur de \"images/seconde\" n'est pas correcte\r\n"
                            "Entrez une valeur décimale - avec virgule comme séparateur");
        // A refusal replaces the text and the variable together, so the field and the rate in use
        // agree.
        EXPECT_EQ(panneau().leFramerate->Text(), "18,0") << c.texte;
        EXPECT_DOUBLE_EQ(pFramerate->Value, 18.0) << c.texte;
    }
}

TEST_F(PanneauSources, WhereThePointSeparatesDecimalsTheCommaOfTheHintIsReadToo) {
    // Replaces the French locale of SetUp, and does so before the window is created.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    demarrer();
    struct Cas {
        const char* texte;
        double stocke; // 0: refused
    };
    // The replacement the program writes is read again, in either form.
    const Cas cas[] = {{"12.5", 12.5},   {"12,5", 12.5}, {"18,0", 18.0},
                       {"1000", 1000.0}, {"1,000", 1.0}, {"abc", 0}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.texte);
        pFramerate->Value = 7.0;
        if (!c.stocke)
            dialogs.answer(vcl::mrOk);
        const size_t avant = dialogs.asked().size();
        QLineEdit* champ = panneau().leFramerate;
        // The field is emptied and the text typed, then confirmed with Return, so the edit's own
        // key handling is exercised instead of the exit handler being called directly.
        champ->clear();
        champ->setFocus();
        QTest::keyClicks(champ, c.texte);
        QTest::keyClick(champ, Qt::Key_Return);
        if (c.stocke) {
            EXPECT_DOUBLE_EQ(pFramerate->Value, c.stocke);
            EXPECT_EQ(dialogs.asked().size(), avant);
            continue;
        }
        ASSERT_EQ(dialogs.asked().size(), avant + 1);
        // The replacement is written with the locale's separator, 18.0 here where the French test
        // has 18,0.
        EXPECT_EQ(panneau().leFramerate->Text(), "18.0");
        EXPECT_DOUBLE_EQ(pFramerate->Value, 18.0);
        // Confirmed as it stands: taken without a word.
        pFramerate->Value = 7.0;
        champ->setFocus();
        QTest::keyClick(champ, Qt::Key_End);
        // Return on the replacement must read it from the field again: the variable was moved to
        // 7.0, so 18.0 can come from nowhere else, and no second box appears.
        QTest::keyClick(champ, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(pFramerate->Value, 18.0);
        EXPECT_EQ(dialogs.asked().size(), avant + 1);
    }
}

TEST_F(PanneauSources, TheSyncCorrectionFollowsItsFieldWithinItsRange) {
    demarrer();
    // The first pair gives the list its type, which the braced pairs after it take. -1000 is kept
    // as it is, while 5000 is brought down to the upper limit of 1000.
    for (const auto& [entree, stocke] : {std::pair{12, 12}, {-1000, -1000}, {5000, 1000}}) {
        panneau().rxCorrection->SetValue(entree);
        EXPECT_EQ(pCorrectionSync->Value, stocke) << entree;
    }
}

TEST_F(PanneauSources, ASettingsButtonTakesItsSourceOutUntilThePageHasClosed) {
    demarrerAvecSources();
    QToolButton* bouton = panneau().sbVideoSettings;
    // The click takes the video out at once, before anything is chosen in the menu, and leaves the
    // sound alone.
    QTest::mouseClick(bouton, Qt::LeftButton);
    EXPECT_FALSE(sourceVideo) << "the video leaves the preview for its page";
    EXPECT_TRUE(sourceAudio);
    ASSERT_TRUE(form->VideoSettingsMenu->isVisible());
    // The test devices offer no page: one inactive item, under the button.
    EXPECT_EQ(items(form->VideoSettingsMenu),
              (std::vector<std::string>{"[Aucune page de réglages] (inactif)"}));
    // Both heights are in screen coordinates: the menu's top edge meets the bottom of the button.
    EXPECT_EQ(form->VideoSettingsMenu->pos().y(),
              bouton->mapToGlobal(QPoint(0, bouton->height())).y());
    // Closed without a choice: the source joins the preview again, as after a page.
    form->VideoSettingsMenu->hide();
    // The source does not rejoin during hide(), so the test runs the event loop until it is back,
    // for two seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([] { return sourceVideo != nullptr; }, 2000));
    EXPECT_EQ(sourceVideo->SourceName, "Carte TV");
    EXPECT_EQ(dm->fg.State(), State_Running);
    QTest::mouseClick(bouton, Qt::LeftButton);
    ASSERT_FALSE(sourceVideo);
    form->VideoSettingsMenu->hide();

    // A page that closes has the main window select again by the names shown.
    ASSERT_TRUE(OnReglagesFermes);
    // Here the selection is back as soon as the call returns, without a wait. It relies on the
    // names still shown in the boxes.
    OnReglagesFermes(true, false);
    ASSERT_TRUE(sourceVideo);
    EXPECT_EQ(sourceVideo->SourceName, "Carte TV");
    EXPECT_EQ(panneau().cboxvideo->Text(), "Carte TV");
    EXPECT_EQ(dm->fg.State(), State_Running);

    // The sound's button, with no sound source current, still opens its menu.
    panneau().cboxAudio->SetText("Aucun flux Audio");
    // The change handler is called by hand to apply the text just set, which drops the sound
    // source.
    form->cboxAudioChange();
    ASSERT_FALSE(sourceAudio);
    QTest::mouseClick(panneau().sbAudioSettings, Qt::LeftButton);
    EXPECT_TRUE(form->AudioSettingsMenu->isVisible());
    EXPECT_EQ(items(form->AudioSettingsMenu).size(), 1u);
    form->AudioSettingsMenu->hide();
    // Using the sound's button must not disturb the video source.
    EXPECT_TRUE(sourceVideo);
}

TEST_F(PanneauSources, TheFormatButtonOpensTheOptionsPageOfTheFormat) {
    demarrer();
    // The options panel's pages: Pref, Wmv, divx, Images, DV.
    QTabWidget* pages = OptionsFrame->PageControl1;
    // The cases name pages by index, so a page added or removed makes their numbers wrong; this
    // stops the test first.
    ASSERT_EQ(pages->count(), 5);
    struct Cas {
        TFormatCapture format;
        bool divx;
        int page;
    };
    // fcDivx and fcMp3 share page 2 and fall back to page 0 when it is hidden. fcWmv has page 1,
    // and the other formats tried here go to page 4.
    const Cas cas[] = {
        {fcWmv, true, 1},  {fcDivx, true, 2},      {fcMp3, true, 2},           {fcDivx, false, 0},
        {fcMp3, false, 0}, {fcDV2Recomp, true, 4}, {fcImageParImage, true, 4}, {fcWav, true, 4},
    };
    for (const Cas& c : cas) {
        // Hiding a tab keeps its index, so the pages after it do not move.
        pages->setTabVisible(2, c.divx);
        // No case expects page 3, so a click that changes nothing is caught.
        pages->setCurrentIndex(3);
        pCaptureFormat->Value = c.format;
        form->SourcesFramesbFormatCapturesettingsClick();
        EXPECT_EQ(pPanneauActif->Value, frOptions);
        EXPECT_EQ(pages->currentIndex(), c.page) << int(c.format) << " " << c.divx;
    }
}

TEST_F(PanneauSources, TheNoticeFollowsItsLinkAndTheHelpListTicksTheSources) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("a", "Carte A"));
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("b", "Carte B"));
    demarrer("\"Source video\"=\"Carte B\"\r\n");
    std::vector<QUrl> ouverts;
    // Links are recorded instead of being opened. The lambda refers to a local list, so the
    // previous opener is put back straight after the click, before any check can end the test.
    const auto precedent = vcl::THyperLink::SetOpener([&](const QUrl& u) {
        ouverts.push_back(u);
        return true;
    });
    QTest::mouseClick(panneau().Memo1, Qt::LeftButton);
    vcl::THyperLink::SetOpener(precedent);
    ASSERT_EQ(ouverts.size(), 1u);
    EXPECT_EQ(ouverts[0].toString().toStdString(), adresses::PageInfos);

    // Unticking a device in the help panel's list excludes it at once.
    QListWidget* liste = form->HelpFrame1->CheckListBox1;
    ASSERT_EQ(liste->count(), 2);
    EXPECT_EQ(liste->item(1)->text(), "Carte B");
    liste->item(1)->setCheckState(Qt::Unchecked);
    // Lets the event loop run, so that work put off by the change of the tick is finished before
    // the lists are compared.
    QTest::qWait(10);
    EXPECT_FALSE(form->CheckListBox1.Checked(form->CheckListBox1.IndexOf("Carte B")));
    EXPECT_EQ(panneau().cboxvideo->Items(),
              (std::vector<std::string>{"Carte A", "Aucun flux vidéo"}))
        << "the lists were refreshed without it";
    // Each excluded name ends with a line break, the same form as the stored "Sources Exclues"
    // setting.
    EXPECT_EQ(form->CheckListBox1.SourcesExclues(), "Carte B\r\n");
}
