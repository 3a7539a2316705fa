// The preview of the virtual devices on the media stack's own filters, with what the main
// window's deferred start-up and the options panel's codec search give the graph module:
// the fixture of the tests that add recording branches to it and read back their files.
#pragma once

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace outfiles {

template <class Base = ::testing::Test>
class RecordingGraph : public Base {
protected:
    static void SetUpTestSuite() {
        using namespace ds;
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        RegisterSystemFilters();
        RegisterDevices();
    }
    void SetUp() override {
        using namespace ds;
        virt::DVScript().Reset();
        virt::SoundScript().Reset();
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
        module = std::make_unique<Tdm>();
        capBuilder = dm->fg.CaptureGraph();
        renduVideo = CreateFilter(CLSID_VideoRenderer);
        ASSERT_TRUE(renduVideo);
        dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran");
        renduAudio = dm->audiorender.Filter();
        ASSERT_EQ(wm::WMCreateProfileManager(profileManager), S_OK);
        wmDisponible = true;
        // What the options panel's codec search binds.
        ASSERT_TRUE(dm->divx.BindClsid(CLSID_AvMpeg4Compressor, CLSID_VideoCompressorCategory));
        ASSERT_TRUE(dm->mp3.BindClsid(CLSID_LAMEAudioEncoder));
        mp3Disponible = true;
        divxDisponible = true;
        sourcesSeparees = false;
        DVHalfResolution = false;
        // What the main window attaches, without its panel.
        dm->reconnecterVideoDV = [](bool demiTaille) {
            return sourceVideo && sourceVideo->ReconnectSource(demiTaille);
        };
        VideoDevices = new TCaptureDeviceList();
        AudioDevices = new TCaptureDeviceList();
        VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        AudioDevices->UpdateDevices(CLSID_AudioInputDeviceCategory);
    }
    void TearDown() override {
        using namespace ds;
        dm->fg.Stop();
        if (sourceVideo)
            sourceVideo->DisconnectSource(true);
        if (sourceAudio)
            sourceAudio->DisconnectSource(true);
        module.reset();
        delete VideoDevices;
        delete AudioDevices;
        VideoDevices = AudioDevices = nullptr;
        capBuilder = nullptr;
        renduVideo = renduAudio = nullptr;
        muxFiltre = nullptr;
        fichierSink = nullptr;
        delete listeParametres;
        listeParametres = nullptr;
    }

    // First exact match on the friendly name, or null when there is none, so callers assert on the
    // result.
    std::shared_ptr<TCaptureDevice> appareil(TCaptureDeviceList* l, const std::string& name) {
        for (int i = 0; i < l->Count(); ++i)
            if (l->GetDevice(i)->FriendlyName == name)
                return l->Device(i);
        return nullptr;
    }
    // What the main window's stop does: every filter that the branch added leaves the
    // graph, the module's components through their graph property.
    void retirerBranche(const std::vector<std::string>& avant) {
        using namespace ds;
        for (TFilter* c : {&dm->acmcap, &dm->DVenc, &dm->DVmux, &dm->DVsplitter, &dm->divx,
                           &dm->mp3, &dm->FileWriter})
            if (c->FilterGraph() && std::find(avant.begin(), avant.end(), c->Name) == avant.end())
                c->SetFilterGraph(nullptr);
        // Listed after the components have left, and collected in full before the first removal,
        // so the enumeration is not disturbed by its own loop.
        std::vector<ComPtr<IBaseFilter>> filtres;
        dm->fg.Graph()->EnumFilters(&filtres);
        for (const auto& f : filtres)
            if (std::find(avant.begin(), avant.end(), NameOf(f.get())) == avant.end())
                dm->fg.Graph()->RemoveFilter(f.get());
    }
    // Names come in the graph's enumeration order, unsorted, so comparing two results also
    // compares the order.
    std::vector<std::string> noms() {
        using namespace ds;
        std::vector<std::string> n;
        std::vector<ComPtr<IBaseFilter>> filtres;
        dm->fg.Graph()->EnumFilters(&filtres);
        for (const auto& f : filtres)
            n.push_back(NameOf(f.get()));
        return n;
    }

    // Declared first, so the directory exists before the other members and is destroyed after
    // them.
    test::TempHome home;
    std::unique_ptr<Tdm> module;
    std::shared_ptr<TVideoSource> video;
    std::shared_ptr<TAudioSource> audio;
};

} // namespace outfiles
