// The virtual card's crossbar as the video connection finds and routes it: each input's own
// picture at the renderer with its own sound routed along, and the routes let go with the
// device when the video source leaves.
#include "VirtualEngine.h"

#include "capture/CrossBar.h"

using namespace ds;

namespace {

// Luminance of the pixel near the bottom right corner of the newest frame, -1 when none.
int lumiereEnBas(VideoPresenter* p) {
    const uint8_t* data = nullptr;
    VideoFrameFormat f;
    if (!p->mailbox.Take(&data, &f) || f.width < 8 || f.height < 8)
        return -1;
    const uint8_t* px = data + size_t(f.height - 4) * size_t(f.stride) +
                        size_t(f.width - 4) * size_t(f.bitCount / 8);
    return (px[0] + px[1] + px[2]) / 3;
}

} // namespace

TEST_F(VirtualEngine, EachInputOfTheCardShowsItsPictureWithItsSound) {
    rafraichir();
    auto carte = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(carte);
    auto video = std::make_shared<TVideoSource>(carte, 1);
    struct Cas {
        const char* nom;
        int lumiereMin, lumiereMax; // bottom right: the tuner's black bar, the composite
                                    // input's light end of its ramp, S-Video's dark square
        int32_t son;                // the sound input the crossbar routes with it
    };
    const Cas cas[] = {
        {"Video Tuner", 0, 40, 3}, {"Video Composite", 190, 255, 4}, {"Video SVideo", 40, 90, 5}};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cas[i].nom);
        pVideoInputSelect->Value = i;
        ASSERT_TRUE(video->ConnectSource());
        ASSERT_TRUE(crossbarVideo);
        ASSERT_EQ(nbEntreesCrossbarVideo, 3);
        std::string nom;
        EXPECT_EQ(crossbarVideo->GetInputName(i, nom), S_OK);
        EXPECT_EQ(nom, cas[i].nom);
        EXPECT_EQ(crossbarVideo->CurrentRoute(), i);
        IAMCrossbar* x = crossbarVideo->Routes()[size_t(i)].back().Crossbar.get();
        int32_t son = -1;
        x->get_IsRoutedTo(1, &son);
        EXPECT_EQ(son, cas[i].son);

        ASSERT_TRUE(dm->lancerGraphe());
        ASSERT_TRUE(attendreImages(3));
        const int l = lumiereEnBas(presentateur());
        EXPECT_GE(l, cas[i].lumiereMin);
        EXPECT_LE(l, cas[i].lumiereMax);
        dm->fg.Stop();
        EXPECT_TRUE(video->DisconnectSource(true));
    }
}

TEST_F(VirtualEngine, TheRoutesAndInterfacesGoWithTheDeviceAndComeBackWithTheNext) {
    rafraichir();
    auto carte = appareil(VideoDevices, virt::VirtualVideoName);
    auto dv = appareil(VideoDevices, virt::VirtualDVName);
    ASSERT_TRUE(carte && dv);
    auto video = std::make_shared<TVideoSource>(carte, 1);
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_TRUE(captureVideoBF);
    EXPECT_TRUE(vfwDialogues);
    EXPECT_EQ(nbEntreesCrossbarVideo, 3);

    // Out of the preview for the settings menu: the device's part and its slots stay.
    EXPECT_TRUE(video->DisconnectSource(false));
    EXPECT_TRUE(crossbarVideo);
    EXPECT_TRUE(captureVideoBF);
    ASSERT_TRUE(video->ConnectSource());

    // A sound source connecting leaves the video's routes alone.
    auto son = std::make_shared<TAudioSource>(appareil(AudioDevices, virt::VirtualSoundName), 1);
    ASSERT_TRUE(son->ConnectSource());
    EXPECT_EQ(nbEntreesCrossbarVideo, 3);
    EXPECT_TRUE(captureAudioBF);

    // The card leaves with its source part: nothing of it stays held.
    EXPECT_TRUE(video->DisconnectSource(true));
    EXPECT_FALSE(crossbarVideo);
    EXPECT_EQ(nbEntreesCrossbarVideo, 0);
    EXPECT_FALSE(captureVideoBF);
    EXPECT_FALSE(vfwDialogues);
    virt::VideoScript().present = false;
    rafraichir();
    EXPECT_FALSE(appareil(VideoDevices, virt::VirtualVideoName));
    carte.reset();
    video.reset();

    // The camcorder has no analog input: no routes, no driver dialogs.
    auto camescope = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(camescope->ConnectSource());
    EXPECT_FALSE(crossbarVideo);
    EXPECT_EQ(nbEntreesCrossbarVideo, 0);
    EXPECT_TRUE(captureVideoBF);
    EXPECT_TRUE(son->DisconnectSource(true));
    EXPECT_FALSE(captureAudioBF);
    EXPECT_TRUE(camescope->DisconnectSource(true));
}
