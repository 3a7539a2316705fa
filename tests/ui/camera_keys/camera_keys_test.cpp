// The main window's camera keys on the virtual DV camcorder used as a deck: the mode each
// Ctrl+ key sends from each tape state, the keys going to the other window on Ctrl+Insert,
// the pilot button showing and hiding the deck's window as its setting says, and the time
// code refreshed by the statistics timer.
#include "capture/CaptureSources.h"
#include "capture/camunit.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/DVTape.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/mainStrovia.h"

#include <QLabel>
#include <QProcess>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace ds;

namespace {

const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

class CameraKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        RegisterSystemFilters();
        RegisterDevices();
    }
    void SetUp() override {
        virt::DVScript().Reset();
        virt::DVScript().camera = false; // a deck
        virt::DVTapeScript tape;
        tape.startTimecode = {1, 23, 45, 12};
        virt::DVScript().SetTape(tape);
    }
    void TearDown() override {
        form.reset();
        module.reset();
        virt::DVScript().Reset();
    }
    // Starts the window on the deck's video and sound with these further settings.
    void demarrer(const std::string& reglages = "") {
        test::TempHome::writeFile(home.registryFile(),
                                  std::string("REGEDIT4\r\n\r\n") + kKey +
                                      "\r\n\"Source video\"=\"DV Source - Video\"\r\n"
                                      "\"Source Audio\"=\"DV Source - Audio\"\r\n"
                                      "\"Capture Format\"=dword:00000001\r\n" +
                                      reglages);
        form = std::make_unique<TCaptureForm>();
        module = std::make_unique<Tdm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sourceVideo && sourceVideo->Connected; }, 5000));
        ASSERT_TRUE(sourceVideo->HasTransport);
        ASSERT_TRUE(sourceVideo->IsVCR);
        un = camForm(CamForm1);
        deux = camForm(CamForm2);
        ASSERT_TRUE(un && deux);
        ASSERT_EQ(sourceVideo->CamForm, CamForm1);
        ASSERT_EQ(sourceAudio->CamForm, CamForm1);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    int32_t mode() {
        int32_t m = 0;
        un->nav_captureframe1->ExtTransport->get_Mode(&m);
        return m;
    }

    test::TempHome home;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
    std::unique_ptr<Tdm> module;
    TcamForm* un = nullptr;
    TcamForm* deux = nullptr;
};

} // namespace

TEST_F(CameraKeys, EachCtrlKeySendsItsModeToTheActiveDeckFromEachTapeState) {
    demarrer();
    struct Touche {
        const char* action;
        Qt::Key key;
        int32_t arrete, lecture, pause; // mode sent from a stopped, playing, frozen tape
    };
    const Touche touches[] = {
        {"camReculeRapide", Qt::Key_Down, ED_MODE_REW, ED_MODE_PLAY_FASTEST_REV,
         ED_MODE_PLAY_FASTEST_REV},
        {"camReculeLent", Qt::Key_Left, ED_MODE_PLAY_SLOWEST_REV, ED_MODE_PLAY_SLOWEST_REV,
         ED_MODE_PLAY_SLOWEST_REV},
        {"camStop", Qt::Key_End, ED_MODE_STOP, ED_MODE_STOP, ED_MODE_STOP},
        {"camAvanceLent", Qt::Key_Right, ED_MODE_PLAY_SLOWEST_FWD, ED_MODE_PLAY_SLOWEST_FWD,
         ED_MODE_PLAY_SLOWEST_FWD},
        {"camAvanceRapide", Qt::Key_Up, ED_MODE_FF, ED_MODE_PLAY_FASTEST_FWD,
         ED_MODE_PLAY_FASTEST_FWD},
        {"camPlayPause", Qt::Key_Space, ED_MODE_PLAY, ED_MODE_FREEZE, ED_MODE_PLAY},
    };
    Tnav_captureframe* f = un->nav_captureframe1;
    // From the main window, and from the deck's window when it has the focus.
    for (QWidget* fenetre : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(un)}) {
        fenetre->show();
        fenetre->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fenetre));
        for (const Touche& t : touches)
            for (auto [depart, attendu] :
                 {std::pair{ED_MODE_STOP, t.arrete}, std::pair{ED_MODE_PLAY, t.lecture},
                  std::pair{ED_MODE_FREEZE, t.pause}}) {
                SCOPED_TRACE(fenetre->objectName().toStdString() + ": " + t.action + " from " +
                             std::to_string(depart));
                ASSERT_TRUE(form->al.Find(t.action));
                f->ExtTransport->put_Mode(depart);
                QTest::keyClick(fenetre, t.key, Qt::ControlModifier);
                EXPECT_EQ(mode(), attendu);
            }
    }
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(CameraKeys, CtrlInsertMovesTheKeysToTheOtherWindowOnlyWhenItIsShown) {
    demarrer();
    un->nav_captureframe1->ExtTransport->put_Mode(ED_MODE_STOP);
    // The second window is hidden: the keys stay with the first.
    QTest::keyClick(form.get(), Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(ActiveCamForm, un);
    EXPECT_FALSE(un->image1->isHidden());

    // Shown (and bound to nothing), it takes the mark and the keys, which then do nothing.
    deux->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(ActiveCamForm, deux);
    EXPECT_TRUE(un->image1->isHidden());
    EXPECT_FALSE(deux->image1->isHidden());
    QTest::keyClick(form.get(), Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClick(form.get(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(mode(), ED_MODE_STOP);

    // And back.
    QTest::keyClick(form.get(), Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(ActiveCamForm, un);
    QTest::keyClick(form.get(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(mode(), ED_MODE_PLAY);
}

TEST_F(CameraKeys, ThePilotButtonShowsAndHidesTheDecksWindowAsItsSettingSays) {
    // The user had hidden the window: it stays hidden after the start.
    demarrer("\"Show Video Pilot DV\"=dword:00000000\r\n");
    QToolButton* bouton = form->SourcesFrame->sbVideoPilotVCR;
    EXPECT_FALSE(bouton->isHidden());
    EXPECT_FALSE(un->isVisible());
    EXPECT_FALSE(un->ShowPilot);

    bouton->click();
    EXPECT_TRUE(un->isVisible());
    EXPECT_TRUE(un->ShowPilot);
    // The choice survives a return to the preview state and is saved.
    form->passerEnPreview();
    EXPECT_TRUE(un->isVisible());
    form->sauverPreferences();
    EXPECT_TRUE(pShowVideoPilotDV->Value);

    form->acShowVideoPilotDV->Execute();
    EXPECT_FALSE(un->isVisible());
    EXPECT_FALSE(un->ShowPilot);
    form->passerEnPreview();
    EXPECT_FALSE(un->isVisible());

    // A camcorder in camera mode: the buttons do nothing.
    sourceVideo->IsVCR = false;
    form->acShowVideoPilotDV->Execute();
    EXPECT_FALSE(un->isVisible());
    EXPECT_FALSE(un->ShowPilot);
    sourceVideo->IsVCR = true;
}

TEST_F(CameraKeys, TheStatisticsTimerShowsTheTapesTimeCode) {
    demarrer();
    // The tape stopped at its start: the timer's next ticks show its time code.
    un->nav_captureframe1->ExtTransport->put_Mode(ED_MODE_STOP);
    un->TimecodePanel->setText("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return un->TimecodePanel->text() == "1:23:45:12"; }, 2000))
        << un->TimecodePanel->text().toStdString();
}

// A tape file makes the camcorder a deck: its window opens with the source, and the keys
// typed into it move the tape, whose own time code the window shows as it goes.
TEST_F(CameraKeys, TheKeysOfTheDecksWindowMoveATapeFileAndItsTimeCodeFollows) {
    const std::string bande = home.home() + "/bande.dv";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", support::ffmpegArguments({30, true, "01:00:00:00"}, bande));
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << "ffmpeg makes no tape";
    virt::DVScript().camera = true; // the tape makes it a deck
    setenv("STROVIA_VIRTUAL_DV_TAPE", bande.c_str(), 1);
    struct Oubli {
        ~Oubli() { unsetenv("STROVIA_VIRTUAL_DV_TAPE"); }
    } oubli;
    demarrer("\"Show Video Pilot DV\"=dword:00000001\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return un->isVisible(); }, 2000));
    EXPECT_EQ(mode(), ED_MODE_PLAY) << "the tape plays at once";
    un->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(un));

    // The time code shown, as frames from 0:00:00:00.
    const auto shown = [&] {
        int h = 0, m = 0, s = 0, f = 0;
        const std::string t = un->TimecodePanel->text().toStdString();
        return std::sscanf(t.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) == 4
                   ? ((h * 60 + m) * 60 + s) * 25 + f
                   : -1;
    };
    // How far the shown time code goes in a second after a key.
    const auto second = [&](Qt::Key key, int32_t sent) {
        QTest::keyClick(un, key);
        EXPECT_EQ(mode(), sent);
        QTest::qWait(300);
        const int from = shown();
        QTest::qWait(1000);
        return shown() - from;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() >= 90000; }, 2000))
        << "the tape's own time code, from 1:00:00:00: " << un->TimecodePanel->text().toStdString();
    const int pause = second(Qt::Key_Delete, ED_MODE_FREEZE);
    const int play = second(Qt::Key_Insert, ED_MODE_PLAY);
    const int fast = second(Qt::Key_Up, ED_MODE_PLAY_FASTEST_FWD);
    const int slow = second(Qt::Key_Right, ED_MODE_PLAY_SLOWEST_FWD);
    const int back = second(Qt::Key_Down, ED_MODE_PLAY_FASTEST_REV);
    EXPECT_EQ(pause, 0);
    EXPECT_GE(play, 15);
    EXPECT_LE(play, 35);
    EXPECT_GT(fast, play * 3 / 2);
    EXPECT_LT(slow, play / 2);
    EXPECT_GT(slow, 0);
    EXPECT_LT(back, -play);
    std::printf("the deck's window, time code frames in a second: pause %d, play %d, fast %d, "
                "slow %d, fast back %d\n",
                pause, play, fast, slow, back);
    EXPECT_TRUE(dialogs.asked().empty());
}
