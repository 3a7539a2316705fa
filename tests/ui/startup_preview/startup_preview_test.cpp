// The deferred start-up on the virtual devices and the media stack's own filters: the
// saved camcorder plays in the video window within a second, its picture moves, the other
// virtual devices are offered, and an unplugged camcorder gives way to the next source.
#include "capture/CaptureSources.h"
#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/Preferences.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/DossiersUnit.h"
#include "ui/mainStrovia.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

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

    // Pictures of the window half a second apart differ, the camera's own picture having
    // moved on (a second apart they may meet again: the camera's motion repeats each
    // second).
    QTest::qWait(300);
    const QImage avant = form->vwEcran->grab().toImage();
    QTest::qWait(500);
    const QImage milieu = form->vwEcran->grab().toImage();
    QTest::qWait(500);
    const QImage apres = form->vwEcran->grab().toImage();
    EXPECT_FALSE(avant.isNull());
    EXPECT_NE(avant, milieu);
    EXPECT_NE(milieu, apres);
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

// The window as a user first sees it: three tool bars with their images, panel buttons
// that switch the panels, the pop-up menu on the video, and the overlay's date drawn in
// the font settings' white over a dark border, moving with the clock. With
// STROVIA_SCREENSHOT set, the screen is saved there (run under Xvfb to see it).
TEST_F(StartupPreview, TheWindowShowsItsBarsPanelsMenuAndAReadableOverlay) {
    test::TempHome::writeFile(
        home.registryFile(),
        std::string("REGEDIT4\r\n\r\n") + kKey +
            "\r\n\"Source video\"=\"DV Source - Video\"\r\n"
            "\"Source Audio\"=\"DV Source - Audio\"\r\n\"Capture Format\"=dword:00000007\r\n"
            "\"Want Incrust\"=dword:00000001\r\n\"What Incrust\"=dword:00000000\r\n"
            "\"Preview Locked\"=dword:00000000\r\n"
            // The camera's pilot window would open with the source and take the keys.
            "\"Show Video Pilot DV\"=dword:00000000\r\n");
    form = std::make_unique<TCaptureForm>();
    module = std::make_unique<Tdm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 5; }, 3000));

    for (vcl::TToolBar* barre : {form->tbActions, form->tbPanneaux, form->TbGeneral}) {
        EXPECT_TRUE(barre->isVisible());
        for (QAction* a : barre->actions())
            EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
    }
    // The desktop's theme gives the panel images.
    EXPECT_FALSE(form->Images.Icon(form->acSourcesFrame->ImageIndex()).isNull());

    QWidget* bouton = form->tbPanneaux->Button(form->acDossiersFrame);
    ASSERT_NE(bouton, nullptr);
    QTest::mouseClick(bouton, Qt::LeftButton);
    EXPECT_TRUE(form->DossiersFrame1->isVisible());
    EXPECT_FALSE(form->SourcesFrame->isVisible());
    EXPECT_EQ(pPanneauActif->Value, frDossiers);
    QTest::mouseClick(form->tbPanneaux->Button(form->acSourcesFrame), Qt::LeftButton);
    EXPECT_TRUE(form->SourcesFrame->isVisible());

    // The overlay: on, in the font settings' white, with its dark border, and moving.
    ASSERT_TRUE(pIncrustationOn->Value);
    EXPECT_EQ(superposeur->TextColor.load(), 0xFFFFFFu);
    EXPECT_GT(pBorderSize->Value.load(), 0);
    QTest::qWait(200);
    const Tsv_Superposer::TLineBox boite = superposeur->LastTimeBox();
    ASSERT_TRUE(boite.Drawn);
    const auto blancs = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                n += qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
            }
        return n;
    };
    const QImage avec = form->vwEcran->Frame().copy();
    form->acIncruster->Execute();
    QTest::qWait(200);
    const QImage sans = form->vwEcran->Frame().copy();
    EXPECT_GT(blancs(avec), blancs(sans) + 50) << "white text over the picture";
    form->acIncruster->Execute();

    // The view keys (the window active, as under the user's hands): F3 stretches the letter-boxed
    // picture over the video window, F4 and Shift+F4 flip it, Ctrl+D deinterlaces it.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QRect boite43 = form->vwEcran->PictureRect();
    EXPECT_LT(boite43.width(), form->vwEcran->width());
    QTest::keyClick(form.get(), Qt::Key_F3);
    QTest::qWait(50);
    EXPECT_EQ(form->vwEcran->PictureRect(), form->vwEcran->rect());
    QTest::keyClick(form.get(), Qt::Key_F3);
    QTest::qWait(50);
    EXPECT_EQ(form->vwEcran->PictureRect(), boite43);
    QTest::keyClick(form.get(), Qt::Key_F4);
    QTest::keyClick(form.get(), Qt::Key_F4, Qt::ShiftModifier);
    QTest::keyClick(form.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(superposeur->FlipVertical);
    EXPECT_TRUE(superposeur->Mirror);
    EXPECT_TRUE(pDeinterlacerOn->Value);
    const uint64_t vues = form->vwEcran->FramesShown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > vues + 3; }, 2000))
        << "the picture goes on with the effects";
    if (const char* chemin = std::getenv("STROVIA_SCREENSHOT"))
        form->vwEcran->Frame().save(QString(chemin) + ".effets.png");
    for (int k : {Qt::Key_F4, Qt::Key_D})
        QTest::keyClick(form.get(), Qt::Key(k),
                        k == Qt::Key_D ? Qt::ControlModifier : Qt::NoModifier);
    QTest::keyClick(form.get(), Qt::Key_F4, Qt::ShiftModifier);
    EXPECT_FALSE(superposeur->FlipVertical);

    // A right click on the video opens its menu, with the panels' sub-menu.
    QContextMenuEvent clic(QContextMenuEvent::Mouse, QPoint(100, 100),
                           form->vwEcran->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(form->vwEcran, &clic);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->PopupMenu1->isVisible(); }, 1000));
    EXPECT_EQ(form->PanneauSources1->title().toStdString(), "Panneaux d'options");
    EXPECT_EQ(form->PanneauSources1->actions().size(), 8);
    form->PopupMenu1->hide();

    if (const char* chemin = std::getenv("STROVIA_SCREENSHOT")) {
        QTest::qWait(1200);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString(chemin) + ".fenetre.png");
        form->PopupMenu1->popup(form->vwEcran->mapToGlobal(QPoint(200, 150)));
        form->PopupMenu1->setActiveAction(form->PanneauSources1->menuAction());
        QTest::qWait(400);
        QGuiApplication::primaryScreen()->grabWindow(0).save(chemin);
        form->vwEcran->Frame().save(QString(chemin) + ".image.png");
        form->PopupMenu1->hide();
    }
    EXPECT_TRUE(dialogs.asked().empty());
}
