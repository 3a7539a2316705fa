// The main window's life: its first showing (title, size, settings loaded), its close
// query (settings saved only when asked, through every way of closing), and a close
// after a start-up that never loaded the settings.
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/mainStrovia.h"

#include <QFrame>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives the real main window through showing, closing and clearing its settings, and judges the
// result by the settings file in a temporary home. A test seeds or removes that file, creates the
// form, shows it so that the settings load, and then closes it. The settings are globals shared by
// successive windows, so what one window leaves in them can reach the next.
const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

class MainWindow : public ::testing::Test {
protected:
    // The file's mere existence stands for a save, so a test must remove any earlier file before
    // it relies on this.
    bool saved() const { return std::filesystem::exists(home.registryFile()); }
    std::string file() const { return test::TempHome::readFile(home.registryFile()); }

    test::TempHome home;
    test::ScriptedDialogs dialogs; // no box is expected
};

} // namespace

TEST_F(MainWindow, FirstShowingAppliesTheTitleAndLoadsTheSettings) {
    test::TempHome::writeFile(home.registryFile(), std::string("REGEDIT4\r\n\r\n") + kKey +
                                                       "\r\n\"Volume\"=dword:00000457\r\n");
    TCaptureForm form;
    EXPECT_EQ(CaptureForm, &form);
    EXPECT_EQ(listeParametres->Count(), 0) << "no setting exists before the first showing";
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.windowTitle().toStdString(), "Strovia 5.2.3 de Edrin Vorsand");
    EXPECT_EQ(form.size(), QSize(700, 459));
    // Equal minimum and maximum sizes mean the user can't resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.Panel2->isVisible());
    ASSERT_NE(pVolume, nullptr);
    // The value is hexadecimal in the file too: dword:00000457 is 1111.
    EXPECT_EQ(pVolume->Value, 0x457);
    EXPECT_EQ(listeParametres->Count(), NombreReglages);

    // A second showing loads nothing again.
    pVolume->Value = 12;
    // 12 differs from the 1111 in the file, so a second load would overwrite it and show up here.
    form.hide();
    form.show();
    EXPECT_EQ(pVolume->Value, 12);
}

TEST_F(MainWindow, EveryWayOfClosingSavesOnlyWhenAsked) {
    struct Case {
        const char* how;
        std::function<void(TCaptureForm&)> close;
    };
    const Case ways[] = {
        {"window", [](TCaptureForm& f) { f.close(); }},
        {"acQuitter", [](TCaptureForm& f) { f.acQuitter->Execute(); }},
        {"Ctrl+Q", [](TCaptureForm& f) { QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier); }},
        {"Alt+F4", [](TCaptureForm& f) { QTest::keyClick(&f, Qt::Key_F4, Qt::AltModifier); }},
    };
    for (const Case& way : ways) {
        for (bool save : {true, false}) {
            // Clears what the previous round saved; otherwise the rounds with save false would
            // find a file and fail.
            std::filesystem::remove(home.registryFile());
            TCaptureForm form;
            form.show();
            form.activateWindow();
            // Qt delivers shortcuts only to the active window, so the key rounds depend on this
            // wait.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
            // Set after the showing, because loading the settings would replace it.
            pSauverPreferencesEnQuittant->Value = save;
            // 777 is 0x309, the dword looked for in the file below. It is put on the slider and
            // not in the setting, so finding it proves the save read the slider.
            form.tb->SetPosition(777); // a save takes the volume from its slider
            way.close(form);
            EXPECT_FALSE(form.isVisible()) << way.how;
            ASSERT_EQ(saved(), save) << way.how;
            if (save) {
                EXPECT_NE(file().find(kKey), std::string::npos) << way.how;
                EXPECT_NE(file().find("\"Volume\"=dword:00000309"), std::string::npos);
                EXPECT_NE(file().find("\"Signature\"=\"Strovia 5.2.3 Fr de Edrin Vorsand\""),
                          std::string::npos);
            }
        }
    }
}

TEST_F(MainWindow, CloseAfterAStartThatNeverLoadedTheSettingsWritesNothing) {
    {
        // An earlier window's settings, asking for a save, are still in memory.
        TCaptureForm earlier;
        earlier.show();
        // Off while this window closes, so that its own close writes nothing, then on again to
        // leave the request behind for the next window.
        pSauverPreferencesEnQuittant->Value = false;
        earlier.close();
        pSauverPreferencesEnQuittant->Value = true;
    }
    std::filesystem::remove(home.registryFile());
    // Created but never shown, so its settings are not loaded although the list already exists.
    auto form = std::make_unique<TCaptureForm>();
    ASSERT_NE(listeParametres, nullptr);
    // Starts false, so the true expected below can only come from the query itself.
    bool canClose = false;
    form->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    // Destroying the form also clears the global list, and this step must not write the file
    // either.
    form.reset();
    EXPECT_EQ(listeParametres, nullptr);
    EXPECT_FALSE(saved());
}

TEST_F(MainWindow, TheSettingsAskThroughTheProgramsMessageBoxes) {
    TCaptureForm form;
    form.show();
    form.close(); // writes the key
    ASSERT_TRUE(saved());
    // Both answers are queued before the call, in the order the boxes appear: Yes to the warning,
    // then OK to the information that follows.
    dialogs.answer(vcl::mrYes);
    dialogs.answer(vcl::mrOk);
    effacerPreferences();
    ASSERT_EQ(dialogs.asked().size(), 2u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtWarning);
    EXPECT_EQ(dialogs.asked()[0].buttons, vcl::mbYes | vcl::mbNo);
    EXPECT_EQ(dialogs.asked()[1].type, vcl::mtInformation);
    EXPECT_EQ(dialogs.asked()[1].buttons, vcl::mbOK);
    // The file may remain, but the program's key must be gone from it.
    EXPECT_EQ(file().find(kKey), std::string::npos);
}
