// The deferred start-up on the virtual devices and the media stack's own filters: the
// saved camcorder plays in the video window within a second, its picture moves, the other
// virtual devices are offered, and an unplugged camcorder gives way to the next source.
#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/Preferences.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/mainStrovia.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ds;

namespace {

const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

class StartupPreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        RegisterSystemFilters();
        RegisterDevices();
    }
    void SetUp() override {
        virt::DVScript().Reset();
        // A camera shows what it films: the picture moves without a tape transport.
        virt::DVScript().camera = true;
        test::TempHome::writeFile(
            home.registryFile(),
            std::string("REGEDIT4\r\n\r\n") + kKey +
                "\r\n\"Source video\"=\"DV Source - Video\"\r\n"
                "\"Source Audio\"=\"DV Source - Audio\"\r\n\"Capture Format\"=dword:00000001\r\n");
    }
    void TearDown() override {
        form.reset();
        module.reset();
        virt::DVScript().Reset();
    }

    test::TempHome home;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
    std::unique_ptr<Tdm> module;
};

} // namespace

TEST_F(StartupPreview, TheSavedCamcorderPlaysInTheVideoWindowWithinASecond) {
    QElapsedTimer chrono;
    chrono.start();
    form = std::make_unique<TCaptureForm>();
    module = std::make_unique<Tdm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 0; }, 3000));
    const qint64 premiere = chrono.elapsed();
    std::printf("start-up: first frame on screen %lld ms after the window's creation\n",
                static_cast<long long>(premiere));
    EXPECT_LT(premiere, 1000);

    ASSERT_TRUE(sourceVideo);
    ASSERT_TRUE(sourceAudio);
    EXPECT_EQ(sourceVideo->SourceName, "DV Source - Video");
    EXPECT_EQ(sourceAudio->SourceName, "DV Source - Audio");
    EXPECT_EQ(form->SourcesFrame->cbFormatCapture->Text(), "DV type 1 natif");
    const auto video = form->SourcesFrame->cboxvideo->Items();
    const auto audio = form->SourcesFrame->cboxAudio->Items();
    EXPECT_NE(std::find(video.begin(), video.end(), "Strovia Virtual Video - Video"), video.end());
    EXPECT_NE(std::find(audio.begin(), audio.end(), "Strovia Virtual Sound"), audio.end());
    EXPECT_EQ(video.back(), "Aucun flux vidéo");
    EXPECT_TRUE(form->Panel2->isHidden());
    EXPECT_TRUE(form->vwEcran->isVisible());

    // Two pictures of the window a second apart differ; so do two half a second apart,
    // the camera's own picture having moved on.
    QTest::qWait(300);
    const QImage avant = form->vwEcran->grab().toImage();
    QTest::qWait(500);
    const QImage milieu = form->vwEcran->grab().toImage();
    QTest::qWait(500);
    const QImage apres = form->vwEcran->grab().toImage();
    EXPECT_FALSE(avant.isNull());
    EXPECT_NE(avant, apres);
    EXPECT_NE(avant, milieu);
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(StartupPreview, AnUnpluggedCamcorderGivesWayToTheNextSourceAndComesBack) {
    form = std::make_unique<TCaptureForm>();
    module = std::make_unique<Tdm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 0; }, 3000));

    virt::DVScript().present = false;
    form->ActualiserVideoBtnClick();
    ASSERT_TRUE(sourceVideo);
    EXPECT_NE(sourceVideo->SourceName, "DV Source - Video");
    const auto sans = form->SourcesFrame->cboxvideo->Items();
    EXPECT_EQ(std::find(sans.begin(), sans.end(), "DV Source - Video"), sans.end());
    const uint64_t vues = form->vwEcran->FramesShown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > vues + 2; }, 3000));

    virt::DVScript().present = true;
    form->ActualiserVideoBtnClick();
    const auto avec = form->SourcesFrame->cboxvideo->Items();
    ASSERT_GE(avec.size(), 2u);
    EXPECT_EQ(avec[avec.size() - 2], "DV Source - Video");
}

TEST_F(StartupPreview, TheSoundCardsInputsAreListedAndSwitched) {
    form = std::make_unique<TCaptureForm>();
    module = std::make_unique<Tdm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 0; }, 3000));
    form->choisirSourceAudio(virt::VirtualSoundName);
    ASSERT_TRUE(sourceAudio);
    vcl::TComboBox* entrees = form->SourcesFrame->cbEntries;
    ASSERT_GE(entrees->count(), 2);
    EXPECT_FALSE(entrees->isHidden());
    // The enabled input became the setting and is the one shown.
    EXPECT_EQ(entrees->Text(), pSoundCardEntry->Value.str());

    const int autre = entrees->ItemIndex() == 0 ? 1 : 0;
    entrees->SetItemIndex(autre);
    form->SourcesFramecbEntriesChange();
    const std::string choisie = entrees->itemText(autre).toStdString();
    EXPECT_EQ(pSoundCardEntry->Value.str(), choisie);
    for (const ComPtr<IPin>& p :
         PinsOf(sourceAudio->Device->SourceFilter->Filter(), PINDIR_INPUT)) {
        PIN_INFO info;
        p->QueryPinInfo(&info);
        bool actif = false;
        if (ComPtr<IAMAudioInputMixer> m = query<IAMAudioInputMixer>(p))
            m->get_Enable(&actif);
        EXPECT_EQ(actif, info.achName == choisie) << info.achName;
    }
    // Another source that is no sound card hides the list.
    form->choisirSourceAudio("DV Source - Audio");
    EXPECT_TRUE(entrees->isHidden());
}

TEST_F(StartupPreview, WithNoticesOffALostCamcorderGivesWayToTheNextSource) {
    test::TempHome::writeFile(
        home.registryFile(),
        std::string("REGEDIT4\r\n\r\n") + kKey +
            "\r\n\"Source video\"=\"DV Source - Video\"\r\n\"Notifier\"=dword:00000000\r\n");
    form = std::make_unique<TCaptureForm>();
    module = std::make_unique<Tdm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 0; }, 3000));
    ASSERT_EQ(sourceVideo->SourceName, "DV Source - Video");

    // The graph reports the loss; the handler lists the devices again and the first
    // remaining source takes over.
    virt::DVScript().present = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sourceVideo && sourceVideo->SourceName != "DV Source - Video"; }, 3000));
    const auto items = form->SourcesFrame->cboxvideo->Items();
    EXPECT_EQ(std::find(items.begin(), items.end(), "DV Source - Video"), items.end());
    const uint64_t vues = form->vwEcran->FramesShown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > vues + 2; }, 3000));
}
