// Camera windows on the virtual DV camcorder used as a deck: the mode each key sends from each
// tape state, the time code and date texts, the window a stream keeps across a disconnection
// that leaves its device's source part, the active-window mark and the stop at exit.
#include "VirtualEngine.h"

#include "capture/camunit.h"
#include "filters/sv_scenedetect.h"
#include "platform/rtl/DateTime.h"
#include "platform/vcl/StdCtrls.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <cstdlib>

using namespace ds;

namespace {

// A transport whose reads fail and that keeps what it was sent.
class TransportMuet : public IAMExtTransport, public IAMTimecodeReader {
public:
    HRESULT put_Mode(int32_t mode) override {
        envoyes.push_back(mode);
        return S_OK;
    }
    HRESULT get_Mode(int32_t*) override { return E_FAIL; }
    HRESULT GetTimecode(TIMECODE_SAMPLE* s) override {
        s->timecode.dwFrames = 0x01020304; // what a failing read must not show
        return E_FAIL;
    }
    std::vector<int32_t> envoyes;
};

} // namespace

class CamTest : public VirtualEngine {
protected:
    void SetUp() override {
        VirtualEngine::SetUp();
        virt::DVScript().camera = false; // a deck
        un = new TcamForm(nullptr);
        deux = new TcamForm(nullptr);
        CamForm1 = un;
        CamForm2 = deux;
        SetActiveCamForm(un);
        rafraichir();
        dv = appareil(VideoDevices, virt::VirtualDVName);
        ASSERT_TRUE(dv);
    }
    void TearDown() override {
        // The windows are unbound with the sources, before the device lists go.
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);
        if (sourceAudio)
            sourceAudio->DisconnectSource(true);
        dv.reset();
        delete un;
        delete deux;
        CamForm1 = CamForm2 = nullptr;
        ActiveCamForm = nullptr;
        VirtualEngine::TearDown();
    }
    int32_t mode() {
        int32_t m = 0;
        un->nav_captureframe1->ExtTransport->get_Mode(&m);
        return m;
    }

    TcamForm* un = nullptr;
    TcamForm* deux = nullptr;
    std::shared_ptr<TCaptureDevice> dv;
};

TEST_F(CamTest, EachKeySendsItsModeFromEachTapeState) {
    auto video = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(video->HasTransport);
    EXPECT_TRUE(video->IsVCR);
    EXPECT_EQ(video->CamForm, CamForm1);
    EXPECT_EQ(un->windowTitle(), "DV Source");
    Tnav_captureframe* f = un->nav_captureframe1;

    struct Touche {
        int key;
        Qt::KeyboardModifiers mod;
        int32_t arrete, lecture, pause; // mode sent from a stopped, playing, frozen tape
    };
    const Touche touches[] = {
        {Qt::Key_Down, Qt::NoModifier, ED_MODE_REW, ED_MODE_PLAY_FASTEST_REV,
         ED_MODE_PLAY_FASTEST_REV},
        {Qt::Key_Left, Qt::NoModifier, ED_MODE_PLAY_SLOWEST_REV, ED_MODE_PLAY_SLOWEST_REV,
         ED_MODE_PLAY_SLOWEST_REV},
        {Qt::Key_Insert, Qt::NoModifier, ED_MODE_PLAY, ED_MODE_PLAY, ED_MODE_PLAY},
        {Qt::Key_Space, Qt::ShiftModifier, ED_MODE_PLAY, ED_MODE_PLAY, ED_MODE_PLAY},
        {Qt::Key_Delete, Qt::NoModifier, ED_MODE_FREEZE, ED_MODE_FREEZE, ED_MODE_FREEZE},
        {Qt::Key_End, Qt::NoModifier, ED_MODE_STOP, ED_MODE_STOP, ED_MODE_STOP},
        {Qt::Key_Right, Qt::NoModifier, ED_MODE_PLAY_SLOWEST_FWD, ED_MODE_PLAY_SLOWEST_FWD,
         ED_MODE_PLAY_SLOWEST_FWD},
        {Qt::Key_Up, Qt::NoModifier, ED_MODE_FF, ED_MODE_PLAY_FASTEST_FWD,
         ED_MODE_PLAY_FASTEST_FWD},
    };
    un->show();
    un->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(un));
    for (const Touche& t : touches)
        for (auto [depart, attendu] :
             {std::pair{ED_MODE_STOP, t.arrete}, std::pair{ED_MODE_PLAY, t.lecture},
              std::pair{ED_MODE_FREEZE, t.pause}}) {
            SCOPED_TRACE(std::to_string(t.key) + " from " + std::to_string(depart));
            f->ExtTransport->put_Mode(depart);
            QTest::keyClick(un, Qt::Key(t.key), t.mod);
            EXPECT_EQ(mode(), attendu);
        }
    // The toggle of the main window's Ctrl+Space: pause only while playing.
    for (auto [depart, attendu] :
         {std::pair{ED_MODE_PLAY, ED_MODE_FREEZE}, std::pair{ED_MODE_FREEZE, ED_MODE_PLAY},
          std::pair{ED_MODE_STOP, ED_MODE_PLAY}}) {
        f->ExtTransport->put_Mode(depart);
        f->PlayPauseAction->Execute();
        EXPECT_EQ(mode(), attendu);
    }
    EXPECT_TRUE(video->DisconnectSource(true));
}

TEST_F(CamTest, WithoutATransportOrAModeTheCommandsDoWhatAStoppedTapeWants) {
    Tnav_captureframe* f = deux->nav_captureframe1;
    auto muet = make<TransportMuet>();
    // Nothing bound: nothing sent.
    f->ExtTransport = muet;
    for (vcl::TAction* a : f->ActionList1.Actions())
        a->Execute();
    EXPECT_TRUE(muet->envoyes.empty());
    f->ExtTransport = nullptr;

    // A mode that cannot be read: the fast keys wind, the toggle plays.
    deux->Lier("Magnétoscope", muet, muet);
    f->AvanceRapideAction->Execute();
    f->ReculeRapideAction->Execute();
    f->PlayPauseAction->Execute();
    EXPECT_EQ(muet->envoyes, (std::vector<int32_t>{ED_MODE_FF, ED_MODE_REW, ED_MODE_PLAY}));

    // A time code that cannot be read shows zero.
    auto source = std::make_shared<TVideoSource>(dv, 1);
    source->HasTransport = true;
    source->CamForm = deux;
    afficherTimecodeDV(source.get());
    EXPECT_EQ(deux->TimecodePanel->text(), "0:00:00:00");
    EXPECT_EQ(deux->Label1->text(), "");
}

TEST(CamTexts, TimecodesShowTheirFourBytes) {
    const std::pair<uint32_t, const char*> cas[] = {{0x01234512, "1:23:45:12"},
                                                    {0, "0:00:00:00"},
                                                    {0x10000000, "10:00:00:00"},
                                                    {0x23595924, "23:59:59:24"},
                                                    {0x00000005, "0:00:00:05"}};
    for (auto [bcd, texte] : cas)
        EXPECT_EQ(texteTimecode(bcd), texte);
}

namespace {

// Where a label's picture is dark inside its frame (its text): the box around it and how
// many pixels.
struct Encre {
    QRect boite;
    int pixels = 0;
};
Encre encre(QLabel& label) {
    const QImage image = label.grab().toImage();
    const QRect dedans = label.contentsRect();
    Encre e;
    for (int y = dedans.top(); y <= dedans.bottom(); ++y)
        for (int x = dedans.left(); x <= dedans.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                e.boite |= QRect(x, y, 1, 1);
                ++e.pixels;
            }
    return e;
}

} // namespace

TEST_F(CamTest, TheTimecodePanelDrawsItsTextWhereALabelDrawsIt) {
    // A plain label made as the panel is: the panel draws its characters one by one from
    // what it has laid out once for its font.
    QLabel modele;
    modele.setGeometry(un->TimecodePanel->geometry());
    modele.setFrameStyle(QFrame::Box | QFrame::Plain);
    modele.setLineWidth(2);
    modele.setAlignment(Qt::AlignCenter);
    QFont grande("Arial");
    grande.setPixelSize(24);
    for (const QFont& police : {un->TimecodePanel->font(), grande})
        for (const char* texte : {"1:23:45:12", "0:00:00:00", "10:00:00:00"}) {
            SCOPED_TRACE(std::string(texte) + " at " + std::to_string(police.pixelSize()) + " px");
            un->TimecodePanel->setFont(police);
            modele.setFont(police);
            un->TimecodePanel->setText(texte);
            modele.setText(texte);
            const Encre panneau = encre(*un->TimecodePanel);
            const Encre label = encre(modele);
            ASSERT_GT(label.pixels, 50);
            EXPECT_LE(std::abs(panneau.boite.left() - label.boite.left()), 1);
            EXPECT_LE(std::abs(panneau.boite.right() - label.boite.right()), 1);
            EXPECT_LE(std::abs(panneau.boite.top() - label.boite.top()), 1);
            EXPECT_LE(std::abs(panneau.boite.bottom() - label.boite.bottom()), 1);
            EXPECT_NEAR(panneau.pixels, label.pixels, label.pixels / 20);
        }
}

TEST_F(CamTest, TheTimecodeAndRecordingDateOfTheFrameShown) {
    auto video = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    un->nav_captureframe1->PlayAction->Execute();
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendreImages(5));
    dm->fg.Stop();
    afficherTimecodeDV(video.get());
    TIMECODE_SAMPLE tc;
    un->nav_captureframe1->TimecodeReader->GetTimecode(&tc);
    EXPECT_EQ(un->TimecodePanel->text().toStdString(), texteTimecode(tc.timecode.dwFrames));
    const TDVFrameInfo image = video->SceneDetect->LastFrameInfo();
    ASSERT_GT(image.RecDateTime, 0);
    EXPECT_EQ(un->Label1->text().toStdString(),
              rtl::FormatDateTime("dddd ddddd tt", image.RecDateTime));
    EXPECT_TRUE(video->DisconnectSource(true));
}

TEST_F(CamTest, AStreamKeepsItsWindowWhileItsDeviceKeepsItsSourcePart) {
    auto video = std::make_shared<TVideoSource>(dv, 1);
    auto son = std::make_shared<TAudioSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    // Out for the settings menu, back again: the same window, the other one still free.
    ASSERT_TRUE(video->DisconnectSource(false));
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(video->CamForm, CamForm1);
    EXPECT_TRUE(CamForm2->Libre());

    // The sound shares it; the picture goes and comes back while the sound holds the device.
    ASSERT_TRUE(son->ConnectSource());
    EXPECT_EQ(son->CamForm, CamForm1);
    ASSERT_TRUE(video->DisconnectSource(true));
    EXPECT_FALSE(CamForm1->Libre());
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(video->CamForm, CamForm1);
    EXPECT_TRUE(CamForm2->Libre());
    un->nav_captureframe1->PlayAction->Execute();
    EXPECT_EQ(mode(), ED_MODE_PLAY);

    // The last stream out releases the window and moves the mark away from it.
    ASSERT_TRUE(video->DisconnectSource(true));
    ASSERT_TRUE(son->DisconnectSource(true));
    EXPECT_TRUE(CamForm1->Libre());
    EXPECT_EQ(ActiveCamForm, deux);
}

TEST_F(CamTest, TheMainWindowsKeysDriveTheActiveWindowsTape) {
    auto video = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    // The active window is free: nothing happens.
    SetActiveCamForm(deux);
    executerActionCamera(&Tnav_captureframe::PlayPauseAction);
    EXPECT_EQ(mode(), ED_MODE_STOP);
    SetActiveCamForm(un);
    executerActionCamera(&Tnav_captureframe::PlayPauseAction);
    EXPECT_EQ(mode(), ED_MODE_PLAY);
    executerActionCamera(&Tnav_captureframe::AvanceRapideAction);
    EXPECT_EQ(mode(), ED_MODE_PLAY_FASTEST_FWD);
    executerActionCamera(&Tnav_captureframe::StopAction);
    EXPECT_EQ(mode(), ED_MODE_STOP);
}

TEST_F(CamTest, TheActiveMarkMovesOnlyToAShownWindow) {
    EXPECT_EQ(ActiveCamForm, un);
    EXPECT_FALSE(un->image1->isHidden());
    camToggleExecute(); // the other one is hidden
    EXPECT_EQ(ActiveCamForm, un);
    un->show();
    deux->show();
    camToggleExecute();
    EXPECT_EQ(ActiveCamForm, deux);
    EXPECT_TRUE(un->image1->isHidden());
    camToggleExecute();
    EXPECT_EQ(ActiveCamForm, un);
    // Releasing an inactive window keeps the mark; releasing the active one moves it, even
    // to a hidden window.
    ReleaseCamForm(deux);
    EXPECT_EQ(ActiveCamForm, un);
    SetActiveCamForm(deux);
    un->hide();
    ReleaseCamForm(deux);
    EXPECT_EQ(ActiveCamForm, un);
}

TEST_F(CamTest, ThePilotButtonShowsAVcrsWindowAndTheTapeStopsAtExit) {
    auto video = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_FALSE(un->isVisible());
    basculerFenetrePilote(video.get());
    EXPECT_TRUE(un->isVisible());
    EXPECT_TRUE(un->ShowPilot);
    basculerFenetrePilote(video.get());
    EXPECT_FALSE(un->ShowPilot);

    ComPtr<IAMExtTransport> transport = un->nav_captureframe1->ExtTransport;
    transport->put_Mode(ED_MODE_PLAY);
    un->cbStopQuittant->SetChecked(true);
    delete un; // the window goes at exit while the tape plays
    un = nullptr;
    CamForm1 = nullptr;
    int32_t m = 0;
    transport->get_Mode(&m);
    EXPECT_EQ(m, ED_MODE_STOP);
    video->CamForm = nullptr;
}
