// A capture engine as the deferred start-up leaves it, on the test devices: settings in a
// temporary home, the graph module, its builder and renderers, the device and source lists.
#pragma once

#include "FakeGraph.h"

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Builds a fresh engine around simulated devices for each test and takes it apart afterwards.
// SetUp installs the filters and empties the device registry first, then makes the settings, the
// graph module and the globals that point into it. A test then plugs devices, calls rafraichir to
// bring the lists up to date, and inspects the graph through graphe or waits on attendre. The
// fixture works on process-wide globals, so two of them cannot live at once.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The filters must be registered before the module starts building graphs; unplugAll then
        // drops devices left by an earlier test.
        fake::installer();
        fake::unplugAll();
        fake::refusingColour = nullptr;
        fake::acmFormats.clear();
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
        module = std::make_unique<Tdm>();
        capBuilder = dm->fg.CaptureGraph();
        renderer = new fake::VideoRenderer();
        // renduVideo holds the reference; renderer is a bare pointer to the same object and is
        // valid only as long as that object lives.
        renduVideo = renderer;
        dm->fg.Graph()->AddFilter(renduVideo.get(), "Video Renderer");
        dm->audiorender.SetFilterGraph(&dm->fg);
        renduAudio = dm->audiorender.Filter();
        VideoDevices = new TCaptureDeviceList();
        AudioDevices = new TCaptureDeviceList();
        sourcesSeparees = false;
        DVHalfResolution = false;
    }

    void TearDown() override {
        // The module goes first, while the device lists and the settings still exist, and the
        // remaining pointers are dropped after it.
        module.reset();
        delete VideoDevices;
        delete AudioDevices;
        VideoDevices = AudioDevices = nullptr;
        capBuilder = nullptr;
        renduVideo = nullptr;
        renduAudio = nullptr;
        renderer = nullptr;
        fake::unplugAll();
        delete listeParametres;
        listeParametres = nullptr;
    }

    static fake::DeviceSpec camescope(const std::string& id, int pairs = 1,
                                      const std::string& name = "Camescope DV") {
        fake::DeviceSpec d{name, id, {}, true, pairs};
        d.pins.push_back({fake::PinSpec::DV});
        return d;
    }
    // With YUY2 as subtype, the picture needs the colour converter before the test renderer, which
    // accepts RGB24 alone. The audio flag adds a sound pin to the same device.
    static fake::DeviceSpec carte(const std::string& id, const std::string& name,
                                  ds::GUID subtype = ds::MEDIASUBTYPE_RGB24, bool audio = false) {
        fake::DeviceSpec d{name, id, {}};
        fake::PinSpec v{fake::PinSpec::Video};
        v.subtype = subtype;
        d.pins.push_back(v);
        if (audio)
            d.pins.push_back({fake::PinSpec::Audio, ds::GUID_NULL});
        return d;
    }
    static fake::DeviceSpec micro(const std::string& id, const std::string& name) {
        return {name, id, {{fake::PinSpec::Audio, ds::GUID_NULL}}};
    }

    void rafraichir() {
        VideoDevices->UpdateDevices(ds::CLSID_VideoInputDeviceCategory);
        AudioDevices->UpdateDevices(ds::CLSID_AudioInputDeviceCategory);
    }

    std::vector<std::string> graphe() const { return fake::filterNames(dm->fg.Graph()); }

    // Polls every 10 ms: the default 3000 gives 300 tries, and a last test follows the final
    // sleep. Below 10 ms the condition is tested just once.
    static bool attendre(const std::function<bool()>& cond, int ms = 3000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    test::TempHome home;
    std::unique_ptr<Tdm> module;
    fake::VideoRenderer* renderer = nullptr;
};
