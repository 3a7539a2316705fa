// The recording branches of every capture format, added to the preview of the virtual
// devices on the media stack's own filters: what ffprobe reads in each file, and each
// builder meeting a filter that refuses its connection.
#include "../output_files_tools.h"
#include "capture/CaptureSources.h"
#include "filters/sv_Controlunit.h"
#include "filters/sv_timestamper.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/AsfWriter.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ds;
using outfiles::probe;

namespace {

constexpr CLSID CLSID_Refus{0x5A1D0003, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// A filter whose input takes nothing: whatever a branch connects to it is refused.
class Refus : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(Refus* f) : TBCBaseInputPin("refus in", f, "In") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
    };
    class Out : public TBCBaseOutputPin {
    public:
        explicit Out(Refus* f) : TBCBaseOutputPin("refus out", f, "Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
        HRESULT GetMediaType(int, AM_MEDIA_TYPE*) override { return VFW_S_NO_MORE_ITEMS; }
        HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
    };
    Refus() : TBCBaseFilter("refus", CLSID_Refus), in_(this), out_(this), out2_(this) {}
    int GetPinCount() override { return 3; }
    TBCBasePin* GetPin(int n) override {
        TBCBasePin* pins[] = {&in_, &out_, &out2_};
        return n >= 0 && n < 3 ? pins[n] : nullptr;
    }
    In in_;
    Out out_, out2_;
};

std::string nomBroche(IPin* p) {
    PIN_INFO info;
    return p->QueryPinInfo(&info) == S_OK ? info.achName : std::string();
}

class Branches : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        RegisterSystemFilters();
        RegisterDevices();
    }
    void SetUp() override {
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
        VideoDevices = new TCaptureDeviceList();
        AudioDevices = new TCaptureDeviceList();
        VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        AudioDevices->UpdateDevices(CLSID_AudioInputDeviceCategory);
    }
    void TearDown() override {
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

    std::shared_ptr<TCaptureDevice> appareil(TCaptureDeviceList* l, const std::string& name) {
        for (int i = 0; i < l->Count(); ++i)
            if (l->GetDevice(i)->FriendlyName == name)
                return l->Device(i);
        return nullptr;
    }
    // The camcorder's picture, and its sound unless sound is false.
    void camescope(bool son = true) {
        auto dv = appareil(VideoDevices, virt::VirtualDVName);
        ASSERT_TRUE(dv);
        video = std::make_shared<TVideoSource>(dv, 1);
        ASSERT_TRUE(video->ConnectSource());
        if (son) {
            audio = std::make_shared<TAudioSource>(dv, 1);
            ASSERT_TRUE(audio->ConnectSource());
        }
    }
    // The virtual capture card's picture, and the virtual sound input.
    void carteEtMicro() {
        auto v = appareil(VideoDevices, virt::VirtualVideoName);
        auto a = appareil(AudioDevices, virt::VirtualSoundName);
        ASSERT_TRUE(v && a);
        video = std::make_shared<TVideoSource>(v, 1);
        ASSERT_TRUE(video->ConnectSource());
        audio = std::make_shared<TAudioSource>(a, 1);
        ASSERT_TRUE(audio->ConnectSource());
    }
    uint64_t images() {
        return query<IVideoPresenterSource>(renduVideo)->Presenter()->mailbox.Posted();
    }
    // Runs the graph for n preview frames (or ms of sound-only recording), then stops it.
    void enregistrer(uint64_t n, const std::function<void(uint64_t)>& chaqueImage = {}) {
        ASSERT_TRUE(dm->lancerGraphe());
        const uint64_t debut = images();
        const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint64_t vu = debut;
        while (images() < debut + n && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (chaqueImage && images() != vu) {
                vu = images();
                chaqueImage(vu - debut);
            }
        }
        EXPECT_GE(images(), debut + n);
        dm->fg.Stop();
    }
    // Every connection of the graph, "filter:pin -> filter:pin", sorted.
    std::vector<std::string> connexions() {
        std::vector<std::string> out;
        std::vector<ComPtr<IBaseFilter>> filtres;
        dm->fg.Graph()->EnumFilters(&filtres);
        for (const auto& f : filtres)
            for (const auto& p : PinsOf(f.get())) {
                ComPtr<IPin> autre;
                if (p->ConnectedTo(autre) != S_OK || !autre)
                    continue;
                out.push_back(NameOf(f.get()) + ":" + nomBroche(p.get()) + " -> " +
                              NameOf(OwnerOf(autre.get()).get()) + ":" + nomBroche(autre.get()));
            }
        for (const auto& f : filtres)
            out.push_back(NameOf(f.get()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // What the main window's stop does: every filter that the branch added leaves the
    // graph, the module's components through their graph property.
    void retirerBranche(const std::vector<std::string>& avant) {
        for (TFilter* c : {&dm->acmcap, &dm->DVenc, &dm->DVmux, &dm->DVsplitter, &dm->divx,
                           &dm->mp3, &dm->FileWriter})
            if (c->FilterGraph() && std::find(avant.begin(), avant.end(), c->Name) == avant.end())
                c->SetFilterGraph(nullptr);
        std::vector<ComPtr<IBaseFilter>> filtres;
        dm->fg.Graph()->EnumFilters(&filtres);
        for (const auto& f : filtres)
            if (std::find(avant.begin(), avant.end(), NameOf(f.get())) == avant.end())
                dm->fg.Graph()->RemoveFilter(f.get());
    }
    std::vector<std::string> noms() {
        std::vector<std::string> n;
        std::vector<ComPtr<IBaseFilter>> filtres;
        dm->fg.Graph()->EnumFilters(&filtres);
        for (const auto& f : filtres)
            n.push_back(NameOf(f.get()));
        return n;
    }
    std::string fichier(const char* nom) { return home.home() + "/" + nom; }

    test::TempHome home;
    std::unique_ptr<Tdm> module;
    std::shared_ptr<TVideoSource> video;
    std::shared_ptr<TAudioSource> audio;
};

} // namespace

TEST_F(Branches, NativeDVType2AndNativeAviRecordTheCamcordersOwnFrames) {
    camescope();
    struct Cas {
        bool (Tdm::*construire)(const std::string&);
        bool separees;
        bool horloge;
    } cas[] = {{&Tdm::construireGrapheDV2Natif, false, false},
               {&Tdm::construireGrapheDV2Natif, true, true},
               {&Tdm::construireGrapheAviNatif, false, true}};
    // -2 frames of 400000: a signed offset, not 4294167296.
    pCorrectionSync->Value = -2;
    int n = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(n);
        const std::string f = fichier(("natif" + std::to_string(n++) + ".avi").c_str());
        const auto avant = noms();
        sourcesSeparees = c.separees;
        ASSERT_TRUE((dm->*c.construire)(f));
        EXPECT_EQ(autoTimestamper->ClockMode.load(), c.horloge);
        EXPECT_EQ(autoTimestamper->Offset.load(), c.horloge ? -800000 : 0);
        enregistrer(25);
        retirerBranche(avant);
        EXPECT_EQ(probe(f, "v:0", "codec_name"), "dvvideo");
        EXPECT_EQ(probe(f, "v:0", "width"), "720");
        EXPECT_EQ(probe(f, "v:0", "height"), "576");
        EXPECT_EQ(probe(f, "v:0", "r_frame_rate"), "25/1");
        EXPECT_GE(std::atoi(probe(f, "v:0", "nb_frames").c_str()), 20);
        EXPECT_EQ(probe(f, "a:0", "codec_name"), "pcm_s16le");
        EXPECT_EQ(probe(f, "a:0", "channels"), "2");
        EXPECT_EQ(probe(f, "a:0", "sample_rate"), "48000");
    }
}
