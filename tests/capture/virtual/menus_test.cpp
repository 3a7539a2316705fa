// The device settings menus on the virtual devices: what each menu offers for the capture
// card, the sound input and the camcorder; the crossbar page switching the card to S-Video,
// which the reconnection that follows keeps; the input items; a driver dialog from the sound
// menu; and device events that wait while a page is open.
#include "VirtualEngine.h"

#include "capture/AVgraph_menus.h"
#include "capture/CrossBar.h"
#include "platform/vcl/PropertyFrame.h"

#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>

using namespace ds;

namespace {

std::vector<std::string> titres(QMenu& m) {
    std::vector<std::string> t;
    for (QAction* a : m.actions()) {
        t.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        if (QMenu* sous = a->menu())
            for (QAction* b : sous->actions())
                t.push_back("  " + b->text().toStdString() + (b->isChecked() ? " *" : ""));
    }
    return t;
}

QAction* item(QMenu& m, const std::string& titre) {
    for (QAction* a : m.actions()) {
        if (a->text().toStdString() == titre)
            return a;
        if (QMenu* sous = a->menu())
            if (QAction* b = item(*sous, titre))
                return b;
    }
    return nullptr;
}

// Chooses the entry of input `entree` in the page's first list, then "OK".
void choisirEntree(QDialog* frame, int32_t entree) {
    auto* liste = frame->findChild<QComboBox*>("page0.item0");
    ASSERT_TRUE(liste);
    const int i = liste->findData(entree);
    ASSERT_GE(i, 0);
    liste->setCurrentIndex(i);
    Q_EMIT liste->activated(i);
    frame->findChild<QPushButton*>("ok")->click();
}

} // namespace

class MenusTest : public VirtualEngine {
protected:
    void SetUp() override {
        VirtualEngine::SetUp();
        vcl::InstallPropertyFrame();
        rafraichir();
        carte = appareil(VideoDevices, virt::VirtualVideoName);
        ASSERT_TRUE(carte);
    }
    void TearDown() override {
        vcl::SetPropertyFrameShownHook(nullptr);
        OnReglagesFermes = nullptr;
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);
        if (sourceAudio)
            sourceAudio->DisconnectSource(true);
        VirtualEngine::TearDown();
    }
    std::shared_ptr<TCaptureDevice> carte;
    QMenu menu;
};

TEST_F(MenusTest, EachDeviceOffersWhatItHas) {
    pVideoInputSelect->Value = 1;
    auto video = std::make_shared<TVideoSource>(carte, 1);
    auto sonCarte = std::make_shared<TAudioSource>(carte, 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(sonCarte->ConnectSource());
    // The card's driver has no display dialog: it answers S_FALSE for it. Opening the menu
    // ticks and routes the tuner, the setting's composite input notwithstanding.
    dm->construireMenuReglagesVideo(&menu);
    EXPECT_EQ(titres(menu),
              (std::vector<std::string>{"Format Vidéo...", "Source Vidéo...",
                                        "Filtre de Capture Vidéo...", "Broche de Capture Vidéo...",
                                        "Crossbar Vidéo...", "Tuner TV...", "-", "Entrées Vidéo",
                                        "  Video Tuner *", "  Video Composite", "  Video SVideo"}));
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 0);
    EXPECT_EQ(pVideoInputSelect->Value, 1);
    dm->construireMenuReglagesAudio(&menu);
    EXPECT_EQ(titres(menu), (std::vector<std::string>{
                                "Format Vidéo...", "Source Vidéo...", "Filtre de Capture Audio...",
                                "Broche de Capture Audio...", "TV Audio..."}));

    // The sound input, with a camcorder for the picture: no driver dialogs, no crossbar.
    auto son = std::make_shared<TAudioSource>(appareil(AudioDevices, virt::VirtualSoundName), 1);
    auto dv = std::make_shared<TVideoSource>(appareil(VideoDevices, virt::VirtualDVName), 1);
    ASSERT_TRUE(son->ConnectSource());
    ASSERT_TRUE(dv->ConnectSource());
    dm->construireMenuReglagesAudio(&menu);
    EXPECT_EQ(titres(menu), (std::vector<std::string>{"Filtre de Capture Audio...",
                                                      "Broche de Capture Audio..."}));
    // The camcorder offers no page (the panel then shows its single inactive item).
    dm->construireMenuReglagesVideo(&menu);
    EXPECT_TRUE(titres(menu).empty());
    EXPECT_TRUE(dv->DisconnectSource(true));
    EXPECT_TRUE(son->DisconnectSource(true));
}

TEST_F(MenusTest, TheCrossbarPageSwitchesTheCardToSVideoAndTheReconnectionKeepsIt) {
    pVideoInputSelect->Value = 1;
    auto video = std::make_shared<TVideoSource>(carte, 1);
    ASSERT_TRUE(video->ConnectSource());
    // Out of the preview for the menu, as the panel's button does.
    ASSERT_TRUE(video->DisconnectSource(false));
    dm->construireMenuReglagesVideo(&menu);
    QAction* page = item(menu, "Crossbar Vidéo...");
    ASSERT_TRUE(page);

    bool perdu = false, perduPageOuverte = false;
    dm->fg.OnGraphDeviceLost = [&](IBaseFilter*, bool) { perdu = true; };
    vcl::SetPropertyFrameShownHook([&](QDialog* frame) {
        EXPECT_TRUE(reglagesOuverts());
        // A device lost meanwhile waits for the page to close and the source to come back.
        dm->fg.OnGraphDeviceLost(nullptr, false);
        perduPageOuverte = perdu;
        choisirEntree(frame, 2);
    });
    std::vector<std::pair<bool, bool>> reselections;
    OnReglagesFermes = [&](bool v, bool a) {
        reselections.emplace_back(v, a);
        EXPECT_FALSE(perdu);
        if (v) {
            ASSERT_TRUE(video->ConnectSource());
        }
    };
    page->trigger();
    EXPECT_FALSE(perduPageOuverte);
    EXPECT_TRUE(perdu);
    EXPECT_EQ(reselections, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(pVideoInputSelect->Value, 2);
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 2);

    // Each later connection routes it again.
    crossbarVideo->RouteInput(0);
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 2);
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendreImages(3));
    dm->fg.Stop();
}

TEST_F(MenusTest, AnInputItemRoutesAndTicksWithoutReselecting) {
    pVideoInputSelect->Value = 0;
    auto video = std::make_shared<TVideoSource>(carte, 1);
    ASSERT_TRUE(video->ConnectSource());
    dm->construireMenuReglagesVideo(&menu);
    EXPECT_TRUE(item(menu, "Video Tuner")->isChecked());
    bool reselection = false;
    OnReglagesFermes = [&](bool, bool) { reselection = true; };
    item(menu, "Video SVideo")->trigger();
    EXPECT_TRUE(item(menu, "Video SVideo")->isChecked());
    EXPECT_EQ(pVideoInputSelect->Value, 2);
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 2);
    EXPECT_FALSE(reselection);
    // Each opening of the menu switches back to the tuner; the setting keeps the choice,
    // which the next connection routes again.
    dm->construireMenuReglagesVideo(&menu);
    EXPECT_TRUE(item(menu, "Video Tuner")->isChecked());
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 0);
    EXPECT_EQ(pVideoInputSelect->Value, 2);
    ASSERT_TRUE(video->DisconnectSource(false));
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(crossbarVideo->CurrentRoute(), 2);
}

TEST_F(MenusTest, ADriverDialogFromTheSoundMenuReselectsThePictureToo) {
    auto video = std::make_shared<TVideoSource>(carte, 1);
    auto son = std::make_shared<TAudioSource>(appareil(AudioDevices, virt::VirtualSoundName), 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(son->ConnectSource());
    ASSERT_TRUE(son->DisconnectSource(false));
    dm->construireMenuReglagesAudio(&menu);
    QAction* format = item(menu, "Format Vidéo...");
    ASSERT_TRUE(format);
    bool videoSortie = false;
    vcl::SetPropertyFrameShownHook([&](QDialog* frame) {
        videoSortie = !sourceVideo;
        frame->findChild<QPushButton*>("ok")->click();
    });
    std::vector<std::pair<bool, bool>> reselections;
    OnReglagesFermes = [&](bool v, bool a) {
        reselections.emplace_back(v, a);
        if (v) {
            ASSERT_TRUE(video->ConnectSource());
        }
        if (a) {
            ASSERT_TRUE(son->ConnectSource());
        }
    };
    format->trigger();
    EXPECT_TRUE(videoSortie);
    EXPECT_EQ(reselections, (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_EQ(sourceVideo, video);
    EXPECT_EQ(sourceAudio, son);
}
