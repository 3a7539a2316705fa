// The live preview on the media stack's own system filters and the virtual devices: the
// DV camcorder's picture and sound through the preview chain, the virtual capture card's
// picture through the colour converter, an unplugged camcorder; and what the preview
// costs at real time, with the time to its first frame.
#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace ds;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of the whole process, so work done on the filters' own threads counts as
// well as the test's. Only a difference between two calls means anything here.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Builds the engine's global objects by hand for each test: settings, graph module, renderers and
// device lists. The sources under test find these through globals, so a test only has to pick a
// device, connect a source and start the graph.
class Preview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        RegisterSystemFilters();
        RegisterDevices();
    }
    void SetUp() override {
        // The scripts outlive a test: one that sets present to false would leave the next without
        // a camcorder.
        virt::DVScript().Reset();
        virt::VideoScript().Reset();
        virt::SoundScript().Reset();
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
        // From here on dm is used to reach the graph, so the module has to come before the capture
        // builder and the renderers.
        module = std::make_unique<Tdm>();
        capBuilder = dm->fg.CaptureGraph();
        renduVideo = CreateFilter(CLSID_VideoRenderer);
        ASSERT_TRUE(renduVideo);
        dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran");
        renduAudio = dm->audiorender.Filter();
        ASSERT_TRUE(renduAudio);
        VideoDevices = new TCaptureDeviceList();
        AudioDevices = new TCaptureDeviceList();
        // The lists are filled once, here; a later change of a device script shows in them only
        // after another UpdateDevices.
        VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        AudioDevices->UpdateDevices(CLSID_AudioInputDeviceCategory);
    }
    // The module goes first, while the lists and the renderers the globals hold still exist; the
    // settings go last. The pointers are cleared so that nothing of this test is reachable from
    // the next one.
    void TearDown() override {
        module.reset();
        delete VideoDevices;
        delete AudioDevices;
        VideoDevices = AudioDevices = nullptr;
        capBuilder = nullptr;
        renduVideo = renduAudio = nullptr;
        delete listeParametres;
        listeParametres = nullptr;
    }
    // The first device of that friendly name, or null. The shared pointer keeps the device alive
    // even after a refresh drops it from the list.
    std::shared_ptr<TCaptureDevice> appareil(TCaptureDeviceList* l, const std::string& name) {
        for (int i = 0; i < l->Count(); ++i)
            if (l->GetDevice(i)->FriendlyName == name)
                return l->Device(i);
        return nullptr;
    }
    // A running total of the pictures posted to the renderer's mailbox, so a rate needs the
    // difference of two readings.
    uint64_t images() {
        return query<IVideoPresenterSource>(renduVideo)->Presenter()->mailbox.Posted();
    }
    // Here n is a total, not a number of further frames: attendre(10, …) after attendre(1, …)
    // waits for nine more at most. The count is read again after the loop, so a frame that lands
    // during the last sleep still counts.
    bool attendre(uint64_t n, int ms) {
        const auto fin = Clock::now() + std::chrono::milliseconds(ms);
        while (images() < n && Clock::now() < fin)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return images() >= n;
    }

    // Declared before the module, so destroyed after it: the temporary home outlasts whatever the
    // module does on its way out.
    test::TempHome home;
    std::unique_ptr<Tdm> module;
};

} // namespace

TEST_F(Preview, TheVirtualCamcordersPictureAndSoundPlayAtRealTime) {
    auto dv = appareil(VideoDevices, virt::VirtualDVName);
    ASSERT_TRUE(dv);
    ASSERT_EQ(dv->DeviceKind, dkDV);
    ASSERT_GE(dv->NbFluxAudio, 1);
    auto video = std::make_shared<TVideoSource>(dv, 1);
    auto audio = std::make_shared<TAudioSource>(dv, 1);
    EXPECT_EQ(video->SourceName, "DV Source - Video");

    // The clock starts before the connections, so the time to the first frame includes building
    // both chains and starting the graph.
    const auto t0 = Clock::now();
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(audio->ConnectSource());
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendre(1, 2000));
    const double premiere = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(VideoWidth, 720);
    EXPECT_EQ(VideoHeight, 576);

    // Settle, then measure the preview's cost over four seconds of real time.
    ASSERT_TRUE(attendre(10, 2000));
    const uint64_t n0 = images();
    const double c0 = cpuSeconds();
    const auto m0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The elapsed time is measured, since a sleep may last longer than asked; both rates divide by
    // it. With 0.4 s of processor time over 4 s, the cost is 10 %.
    const double mur = std::chrono::duration<double>(Clock::now() - m0).count();
    const double cpu = (cpuSeconds() - c0) / mur * 100.0;
    const double fps = double(images() - n0) / mur;
    std::printf("preview: first frame %.0f ms, %.1f fps, CPU %.1f %% of one core\n",
                premiere * 1000, fps, cpu);
    EXPECT_LT(premiere, 1.0);
    // Between 22.5 and 27.5 frames a second pass, around the 25 of a 576-line picture.
    EXPECT_NEAR(fps, 25.0, 2.5);
#ifdef NDEBUG
    // The cost is a pass criterion only where NDEBUG is defined; other builds just print it.
    EXPECT_LT(cpu, 15.0);
#endif
    dm->fg.Stop();
}

TEST_F(Preview, TheVirtualCardsPictureGoesThroughTheColourConverter) {
    auto carte = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(carte);
    ASSERT_EQ(carte->DeviceKind, dkVideo);
    auto video = std::make_shared<TVideoSource>(carte, 1);
    ASSERT_TRUE(video->ConnectSource());
    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendre(3, 3000));
    dm->fg.Stop();
    // After the disconnection the count below shows that the source's whole chain has left the
    // graph, the converter included.
    EXPECT_TRUE(video->DisconnectSource(true));
    std::vector<ComPtr<IBaseFilter>> filtres;
    dm->fg.Graph()->EnumFilters(&filtres);
    EXPECT_EQ(filtres.size(), 2u); // the two renderers
}

TEST_F(Preview, AnUnpluggedCamcorderIsReportedAndDroppedByTheNextRefresh) {
    auto dv = appareil(VideoDevices, virt::VirtualDVName);
    ASSERT_TRUE(dv);
    auto video = std::make_shared<TVideoSource>(dv, 1);
    ASSERT_TRUE(video->ConnectSource());
    bool perdu = false;
    // Set before the graph starts, so that no loss can come ahead of the handler.
    dm->fg.OnGraphDeviceLost = [&](IBaseFilter*, bool) { perdu = true; };
    ASSERT_TRUE(dm->lancerGraphe());
    ASSERT_TRUE(attendre(2, 2000));
    // The camcorder vanishes while the graph runs, after two frames have shown that it was
    // delivering.
    virt::DVScript().present = false;
    // The event arrives on this thread's event loop; the refresh drops the device.
    for (int i = 0; i < 200 && !perdu; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(perdu);
    // The test still holds both the device and its source, so the checks below are about the list
    // and the current source, not about their destruction.
    VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
    EXPECT_FALSE(appareil(VideoDevices, virt::VirtualDVName));
    EXPECT_EQ(sourceVideo, nullptr);
}

TEST_F(Preview, TheChosenInputIsRoutedOnTheCardsCrossbarAtEachConnection) {
    auto carte = appareil(VideoDevices, virt::VirtualVideoName);
    ASSERT_TRUE(carte);
    struct Cas {
        int32_t reglage;
        bool route;
    };
    // -1 (the default) and an input beyond the crossbar's count route nothing.
    for (const Cas c : {Cas{0, true}, Cas{2, true}, Cas{-1, false}, Cas{99, false}}) {
        // The setting is written before the source connects, because the routing takes place
        // during the connection.
        pVideoInputSelect->Value = c.reglage;
        auto video = std::make_shared<TVideoSource>(carte, 1);
        ASSERT_TRUE(video->ConnectSource());
        ComPtr<IAMCrossbar> crossbar;
        capBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, captureVideoBF.get(),
                                  crossbar);
        ASSERT_TRUE(crossbar);
        if (c.route) {
            // Starts at -1, which is neither routed setting, so a read that leaves it untouched
            // fails the check.
            int32_t entree = -1;
            crossbar->get_IsRoutedTo(0, &entree);
            EXPECT_EQ(entree, c.reglage);
        } else {
            // Put back where the previous case left it: nothing routed it anew.
            crossbar->Route(0, 1);
            // Reconnects under the same setting with input 1 in place. Had the connection routed
            // anything, the crossbar would no longer read 1, a value none of the settings uses.
            video->DisconnectSource(true);
            ASSERT_TRUE(video->ConnectSource());
            int32_t entree = -1;
            crossbar->get_IsRoutedTo(0, &entree);
            EXPECT_EQ(entree, 1) << c.reglage;
        }
        video->DisconnectSource(true);
    }
}
