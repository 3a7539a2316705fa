// A capture engine on the media stack's own system filters and the virtual devices, as the
// deferred start-up leaves it: settings in a temporary home, the graph module with its
// builder and renderers, the device lists refreshed.
#pragma once

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

// Base fixture for tests that need a whole engine. A derived class calls this SetUp first, adjusts
// the device scripts, then calls rafraichir; its TearDown disconnects its sources before calling
// this one.
class VirtualEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        ds::RegisterSystemFilters();
        ds::RegisterDevices();
    }
    void SetUp() override {
        ds::virt::DVScript().Reset();
        ds::virt::VideoScript().Reset();
        ds::virt::SoundScript().Reset();
        ds::virt::MpegScript().Reset();
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
        module = std::make_unique<Tdm>();
        capBuilder = dm->fg.CaptureGraph();
        renduVideo = ds::CreateFilter(ds::CLSID_VideoRenderer);
        ASSERT_TRUE(renduVideo);
        dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran");
        renduAudio = dm->audiorender.Filter();
        ASSERT_TRUE(renduAudio);
        // The lists start empty and SetUp leaves them so: a test can first change a script, such
        // as turning the camcorder into a deck, and then have rafraichir list the device in that
        // state.
        VideoDevices = new TCaptureDeviceList();
        AudioDevices = new TCaptureDeviceList();
    }
    // The module is destroyed before the lists and the renderer references, and the settings after
    // everything else.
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

    void rafraichir() {
        VideoDevices->UpdateDevices(ds::CLSID_VideoInputDeviceCategory);
        AudioDevices->UpdateDevices(ds::CLSID_AudioInputDeviceCategory);
    }
    // Gives null when no name matches, as it does before the first rafraichir.
    static std::shared_ptr<TCaptureDevice> appareil(TCaptureDeviceList* l,
                                                    const std::string& name) {
        for (int i = 0; i < l->Count(); ++i)
            if (l->GetDevice(i)->FriendlyName == name)
                return l->Device(i);
        return nullptr;
    }
    // A plain pointer into the current renderer, to be used only while renduVideo holds it.
    ds::VideoPresenter* presentateur() {
        return ds::query<ds::IVideoPresenterSource>(renduVideo)->Presenter();
    }
    // Waits for n more frames at the video renderer than when called.
    bool attendreImages(uint64_t n, int ms = 3000) {
        // The goal is fixed once, at the call: with 40 frames posted and n at 5, the wait ends at
        // 45.
        const uint64_t fin = presentateur()->mailbox.Posted() + n;
        return attendre([&] { return presentateur()->mailbox.Posted() >= fin; }, ms);
    }
    // The condition is tested before the deadline, so it runs at least once even with ms at 0. It
    // runs on the calling thread, and no Qt events are processed between tries.
    static bool attendre(const std::function<bool()>& cond, int ms = 3000) {
        const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > fin)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Destroyed after the module, which is declared below it.
    test::TempHome home;
    std::unique_ptr<Tdm> module;
};
