// The recording branches of every capture format, added to the preview of the virtual
// devices on the media stack's own filters: what ffprobe reads in each file, and each
// builder meeting a filter that refuses its connection.
#include "../RecordingGraph.h"
#include "../output_files_tools.h"
#include "capture/CaptureSources.h"
#include "capture/DV_unit.h"
#include "filters/sv_Controlunit.h"
#include "filters/sv_timestamper.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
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

// Records short files through the module's branch builders, reads them back with external tools,
// and checks that a failed build leaves the preview as it was. A recording test connects its
// sources, saves noms(), calls a builder, runs the graph with enregistrer, removes the branch with
// retirerBranche and then probes the file. A failure test puts Refus in place of a filter that the
// builder needs and looks at what remains in the graph. Settings and flags such as pWantMp3 and
// DVHalfResolution are shared with the builders, so they are set before a build and put back where
// the next case depends on them.
constexpr CLSID CLSID_Refus{0x5A1D0003, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// A filter whose input takes nothing: whatever a branch connects to it is refused.
class Refus : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(Refus* f) : TBCBaseInputPin("refus in", f, "In") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
    };
    // Refuses from the other side as well: no type is offered and a proposed one is rejected, so
    // the connection fails whichever pin suggests the format.
    class Out : public TBCBaseOutputPin {
    public:
        explicit Out(Refus* f) : TBCBaseOutputPin("refus out", f, "Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
        HRESULT GetMediaType(int, AM_MEDIA_TYPE*) override { return VFW_S_NO_MORE_ITEMS; }
        HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
    };
    Refus() : TBCBaseFilter("refus", CLSID_Refus), in_(this), out_(this), out2_(this) {}
    int GetPinCount() override { return 3; }
    // Index 0 is the input, 1 and 2 are the outputs; outside that range the answer is null. With
    // two outputs the filter can also stand in for a component that splits a stream, such as
    // DVsplitter.
    TBCBasePin* GetPin(int n) override {
        TBCBasePin* pins[] = {&in_, &out_, &out2_};
        return n >= 0 && n < 3 ? pins[n] : nullptr;
    }
    In in_;
    Out out_, out2_;
};

// A failed query gives an empty name, so the pin still appears in a listing, as "filter:".
std::string nomBroche(IPin* p) {
    PIN_INFO info;
    return p->QueryPinInfo(&info) == S_OK ? info.achName : std::string();
}

class Branches : public outfiles::RecordingGraph<> {
protected:
    // The camcorder's picture, and its sound unless sound is false.
    void camescope(bool son = true) {
        auto dv = appareil(VideoDevices, virt::VirtualDVName);
        ASSERT_TRUE(dv);
        video = std::make_shared<TVideoSource>(dv, 1);
        ASSERT_TRUE(video->ConnectSource());
        // With son false, audio keeps whatever it held before, so a test that reuses the fixture
        // has to clear it itself.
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
    // A running total that is not reset per recording; callers compare two readings.
    uint64_t images() {
        return query<IVideoPresenterSource>(renduVideo)->Presenter()->mailbox.Posted();
    }
    // Runs the graph for n preview frames (or ms of sound-only recording), then stops it.
    void enregistrer(uint64_t n, const std::function<void(uint64_t)>& chaqueImage = {}) {
        ASSERT_TRUE(dm->lancerGraphe());
        const uint64_t debut = images();
        // A stalled preview ends the wait after 20 seconds and fails the count check below, where
        // an unbounded loop would hang the suite.
        const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint64_t vu = debut;
        while (images() < debut + n && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The callback runs on the test's own thread and gets the number of frames since the
            // start. Frames that arrive within one pause are reported together, so the number can
            // jump, for example from 4 to 6.
            if (chaqueImage && images() != vu) {
                vu = images();
                chaqueImage(vu - debut);
            }
        }
        // EXPECT and not ASSERT: a fatal failure would return here and leave the graph running.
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
        // Bare filter names are added too; otherwise a filter left in the graph without any
        // connection would go unnoticed.
        for (const auto& f : filtres)
            out.push_back(NameOf(f.get()));
        // Sorting makes the comparison independent of the order in which the graph lists its
        // filters.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string fichier(const char* nom) { return home.home() + "/" + nom; }
};

} // namespace

TEST_F(Branches, NativeDVType2AndNativeAviRecordTheCamcordersOwnFrames) {
    camescope();
    // For DV type 2 the expected clock mode follows sourcesSeparees; the native AVI builder is
    // expected to use the clock even though the sources are not separate.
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
        // The correction counts only in clock mode: -2 frames of 400000 units of 100 ns (40 ms,
        // one frame at 25 fps) make -800000. Without the clock the offset must stay 0, although
        // the setting is still -2.
        EXPECT_EQ(autoTimestamper->Offset.load(), c.horloge ? -800000 : 0);
        enregistrer(25);
        retirerBranche(avant);
        EXPECT_EQ(probe(f, "v:0", "codec_name"), "dvvideo");
        EXPECT_EQ(probe(f, "v:0", "width"), "720");
        EXPECT_EQ(probe(f, "v:0", "height"), "576");
        EXPECT_EQ(probe(f, "v:0", "r_frame_rate"), "25/1");
        // The run is measured in preview frames, which need not match the file's frame count
        // exactly, so 20 out of 25 is enough.
        EXPECT_GE(std::atoi(probe(f, "v:0", "nb_frames").c_str()), 20);
        EXPECT_EQ(probe(f, "a:0", "codec_name"), "pcm_s16le");
        EXPECT_EQ(probe(f, "a:0", "channels"), "2");
        EXPECT_EQ(probe(f, "a:0", "sample_rate"), "48000");
    }
}

// The picture as shown, encoded to DV again: in the camcorder's own system when the
// source is one, whatever "Standard DV" says; else, or before the camcorder's first
// frame, in the setting's, even against the camcorder's.
TEST_F(Branches, ReencodedDVType2FollowsTheSourcesSystemOrTheStandardSetting) {
    struct Cas {
        const char* nom;
        bool camescopeNtsc, carte;
        TTVstandard reglage;
        const char* hauteur;
        const char* cadence;
        bool avantImage = false;
    } cas[] = {{"recomp-625.avi", false, false, tvNtsc, "576", "25/1"},
               {"recomp-525.avi", true, false, tvPal, "480", "30000/1001"},
               {"recomp-525-premiere.avi", true, false, tvNtsc, "480", "30000/1001", true},
               // The setting against the camcorder: PAL frames, readable, not an empty file.
               {"recomp-525-en-625.avi", true, false, tvPal, "576", "25/1", true},
               {"recomp-carte.avi", false, true, tvNtsc, "480", ""}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        virt::DVTapeScript bande;
        bande.pal = !c.camescopeNtsc;
        virt::DVScript().SetTape(bande);
        delete VideoDevices; // the devices read their tape when they are made
        VideoDevices = new TCaptureDeviceList();
        VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        pStandardDV->Value = c.reglage;
        if (c.carte) {
            carteEtMicro();
        } else {
            camescope();
            // The encoder takes the system of the frames the camcorder has delivered.
            if (!c.avantImage) {
                ASSERT_TRUE(dm->lancerGraphe());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                dm->fg.Stop();
            }
        }
        const std::string f = fichier(c.nom);
        const auto avant = noms();
        ASSERT_TRUE(dm->construireGrapheDV2Recomp(f));
        enregistrer(15);
        retirerBranche(avant);
        EXPECT_EQ(noms(), avant);
        EXPECT_EQ(probe(f, "v:0", "codec_name"), "dvvideo");
        EXPECT_EQ(probe(f, "v:0", "width"), "720");
        EXPECT_EQ(probe(f, "v:0", "height"), c.hauteur);
        if (*c.cadence) {
            EXPECT_EQ(probe(f, "v:0", "r_frame_rate"), c.cadence);
        }
        EXPECT_GE(std::atoi(probe(f, "v:0", "nb_frames").c_str()), 10);
        EXPECT_EQ(probe(f, "a:0", "codec_name"), "pcm_s16le");
        audio->DisconnectSource(true);
        video->DisconnectSource(true);
    }
}

TEST_F(Branches, WmvWithAndWithoutSound) {
    // The sound pass comes first, so the silent one runs on a graph that has already carried an
    // audio branch.
    for (bool son : {true, false}) {
        SCOPED_TRACE(son);
        camescope(son);
        const std::string f = fichier(son ? "avec.wmv" : "sans.wmv");
        const auto avant = noms();
        pDefaultProfil->Value = true;
        pProfileWmv->Value = 2; // "Low"
        ASSERT_TRUE(dm->construireGrapheWmv(f));
        enregistrer(25);
        retirerBranche(avant);
        EXPECT_EQ(probe(f, "v:0", "codec_name"), "wmv2");
        // An empty answer from probe stands for a stream that the file does not have.
        EXPECT_EQ(probe(f, "a:0", "codec_name"), son ? "wmav2" : "");
        if (audio)
            audio->DisconnectSource(true);
        video->DisconnectSource(true);
        // camescope(false) does not touch audio, so without this the silent pass would still hold
        // the first pass's source and disconnect it a second time.
        audio = nullptr;
    }
}

TEST_F(Branches, WmvProfileChoice) {
    camescope();
    // "Default Profil" off: the options panel's system profile, by its own index.
    pDefaultProfil->Value = false;
    // Counts the calls, to show that one build asks for the profile exactly once.
    int demandes = 0;
    dm->profilWmvChoisi = [&](ComPtr<IWMProfile>& p) {
        ++demandes;
        return profileManager->LoadSystemProfile(0, p);
    };
    ASSERT_TRUE(dm->construireGrapheWmv(fichier("systeme.wmv")));
    EXPECT_EQ(demandes, 1);
    // Only the two renderers are kept, so the camcorder's own filters leave along with the branch.
    // That is why camescope() is called again before the failure cases.
    retirerBranche({"vwEcran", "audiorender"});
    // A profile that cannot be had: no branch, nothing added.
    camescope();
    const auto avant = connexions();
    // The callback fails and leaves the pointer null, so the builder has neither a usable result
    // nor a profile.
    dm->profilWmvChoisi = [](ComPtr<IWMProfile>& p) {
        p = nullptr;
        return E_FAIL;
    };
    EXPECT_FALSE(dm->construireGrapheWmv(fichier("aucun.wmv")));
    pDefaultProfil->Value = true;
    // The second way to have no profile: the default one is wanted, but there is no manager to
    // supply it. The manager is not put back, so builds that need it belong above this point;
    // SetUp makes a new one for the next test.
    profileManager = nullptr;
    EXPECT_FALSE(dm->construireGrapheWmv(fichier("aucun.wmv")));
    EXPECT_EQ(connexions(), avant);
    EXPECT_FALSE(muxFiltre);
}

TEST_F(Branches, ImageByImageRecordsTheRequestedFramesAndEndsOnce) {
    camescope();
    const std::string f = fichier("images.avi");
    const auto avant = noms();
    std::vector<std::string> fins;
    // The callback notes each file that ends, then passes its name and the number of admitted
    // frames to terminerImageParImage, which finishes the file or deletes it when no frame was
    // taken.
    ASSERT_TRUE(dm->construireGrapheImageParImage(f, [&](const std::string& nom) {
        fins.push_back(nom);
        Tdm::terminerImageParImage(nom, dm->imagesAdmises());
    }));
    // The gate is closed after the build, so preview frames pass without being recorded until the
    // test arms it.
    EXPECT_FALSE(controlFiltre->Armed);
    // Three snapshots, a few frames apart.
    enregistrer(30, [&](uint64_t i) {
        // One arming admits one frame, so three armings must give three admitted frames and three
        // in the file, out of at least thirty previewed.
        if (i == 5 || i == 12 || i == 20)
            controlFiltre->Armed = true;
    });
    EXPECT_EQ(dm->imagesAdmises(), 3);
    ASSERT_EQ(fins, std::vector<std::string>{f});
    retirerBranche(avant); // stops the gate again: no second end
    EXPECT_EQ(fins.size(), 1u);
    EXPECT_EQ(probe(f, "v:0", "codec_name"), "dvvideo");
    // The rate checked after this is 1000000/55556 with both terms divided by 4, which gives
    // 250000/13889, just under 18.
    EXPECT_EQ(probe(f, "v:0", "nb_frames"), "3");
    // "Framerate" 18 after the rewrite: dwScale 55556 for dwRate 1000000.
    EXPECT_EQ(probe(f, "v:0", "r_frame_rate"), "250000/13889");
    // The camcorder's sound is connected, yet this format writes no audio stream.
    EXPECT_EQ(probe(f, "a:0", "codec_name"), "");

    // A split: the next file starts closed, with its own count and its own end.
    const std::string f1 = fichier("images1.avi"), f2 = fichier("images2.avi");
    ASSERT_TRUE(dm->construireGrapheImageParImage(f1, [&](const std::string& nom) {
        fins.push_back(nom);
        Tdm::terminerImageParImage(nom, dm->imagesAdmises());
    }));
    enregistrer(8, [&](uint64_t i) {
        if (i == 2)
            controlFiltre->Armed = true;
    });
    ASSERT_EQ(fins.back(), f1);
    EXPECT_TRUE(controlFiltre->Armed); // the stop re-arms it
    // Has to come before the next run: the stop left the gate armed, so without this call the
    // second file would start open and take a frame nobody asked for. It also sets the count back
    // to 0, which is what gets an empty second file deleted.
    dm->relancerImageParImage(f2);
    EXPECT_FALSE(controlFiltre->Armed);
    EXPECT_EQ(dm->imagesAdmises(), 0);
    // The branch itself is kept; only the sink's file name changes between the two recordings.
    ASSERT_EQ(fichierSink->SetFileName(f2, nullptr), S_OK);
    // No snapshot in the second file: it is deleted, the first stays with its frame.
    enregistrer(8);
    EXPECT_EQ(fins.back(), f2);
    EXPECT_FALSE(std::filesystem::exists(f2));
    EXPECT_EQ(probe(f1, "v:0", "nb_frames"), "1");
    // One end per file over the whole test: images.avi, images1.avi and images2.avi.
    EXPECT_EQ(fins.size(), 3u);
}

TEST_F(Branches, DivxFromTheCamcorderRecordsAtHalfSizeWithMp3OrPcm) {
    for (bool enMp3 : {true, false}) {
        SCOPED_TRACE(enMp3);
        camescope();
        pWantMp3->Value = enMp3;
        pRatioDivx->Value = arNatif;
        const std::string f = fichier(enMp3 ? "divx-mp3.avi" : "divx-pcm.avi");
        const auto avant = noms();
        ASSERT_TRUE(dm->construireGrapheDivx(f));
        EXPECT_TRUE(DVHalfResolution);
        EXPECT_EQ(texteTailleVideo(VideoWidth, VideoHeight, FrameDuration, VideoFrameRate),
                  "360x288 - 25 fps");
        enregistrer(25);
        retirerBranche(avant);
        EXPECT_EQ(probe(f, "v:0", "codec_name"), "mpeg4");
        EXPECT_EQ(probe(f, "v:0", "width"), "360");
        EXPECT_EQ(probe(f, "v:0", "height"), "288");
        EXPECT_EQ(probe(f, "a:0", "codec_name"), enMp3 ? "mp3" : "pcm_s16le");
        // The stop gives the preview its full size back.
        ASSERT_TRUE(video->ReconnectSource(false));
        EXPECT_FALSE(DVHalfResolution);
        EXPECT_EQ(VideoWidth, 720);
        audio->DisconnectSource(true);
        video->DisconnectSource(true);
    }
}

TEST_F(Branches, WavAndMp3RecordTheSoundAlone) {
    camescope();
    struct Cas {
        bool (Tdm::*construire)(const std::string&);
        const char* nom;
        const char* codec;
    } cas[] = {{&Tdm::construireGrapheWav, "son.wav", "pcm_s16le"},
               {&Tdm::construireGrapheMp3, "son.mp3", "mp3"}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string f = fichier(c.nom);
        const auto avant = noms();
        ASSERT_TRUE((dm->*c.construire)(f));
        // Even for a sound-only file the length is counted in preview frames, so the picture must
        // be running; 25 frames are about one second.
        enregistrer(25);
        retirerBranche(avant);
        EXPECT_EQ(probe(f, "a:0", "codec_name"), c.codec);
        EXPECT_EQ(probe(f, "a:0", "channels"), "2");
        EXPECT_EQ(probe(f, "a:0", "sample_rate"), "48000");
        // Both files must be WAV containers, the one named .mp3 included: there the MP3 stream
        // sits inside a WAV file. The options print the bare value, followed by a newline.
        EXPECT_EQ(outfiles::run("ffprobe", {"-v", "error", "-show_entries", "format=format_name",
                                            "-of", "default=nw=1:nk=1", QString::fromStdString(f)}),
                  "wav\n");
    }
    // Without a sound source, nothing is built.
    audio->DisconnectSource(true);
    // Taken after the sound source is disconnected, so that the comparison shows only what the two
    // refused builds did.
    const auto avant = connexions();
    EXPECT_FALSE(dm->construireGrapheWav(fichier("rien.wav")));
    EXPECT_FALSE(dm->construireGrapheMp3(fichier("rien.mp3")));
    EXPECT_EQ(connexions(), avant);
}

// Each builder meeting a filter that refuses its connection: false, and the graph as it
// was, connections included, with no writer left behind.
TEST_F(Branches, ARefusedConnectionLeavesTheGraphAsItWas) {
    camescope();
    struct Cas {
        const char* nom;
        TFilter* composant;
        std::function<bool(const std::string&)> construire;
    } cas[] = {
        {"dv2", &dm->acmcap, [](const std::string& f) { return dm->construireGrapheDV2Natif(f); }},
        {"avi", &dm->acmcap, [](const std::string& f) { return dm->construireGrapheAviNatif(f); }},
        {"recomp", &dm->DVmux,
         [](const std::string& f) { return dm->construireGrapheDV2Recomp(f); }},
        {"recomp-son", &dm->DVsplitter,
         [](const std::string& f) { return dm->construireGrapheDV2Recomp(f); }},
        {"images", &dm->DVsplitter,
         [](const std::string& f) {
             return dm->construireGrapheImageParImage(f, [](const std::string&) {});
         }},
        {"divx", &dm->divx, [](const std::string& f) { return dm->construireGrapheDivx(f); }},
        {"divx-mp3", &dm->mp3, [](const std::string& f) { return dm->construireGrapheDivx(f); }},
        {"wav", &dm->FileWriter, [](const std::string& f) { return dm->construireGrapheWav(f); }},
        {"mp3", &dm->mp3, [](const std::string& f) { return dm->construireGrapheMp3(f); }},
    };
    pWantMp3->Value = true;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto avant = connexions();
        ComPtr<IMoniker> liaison = c.composant->Moniker();
        c.composant->BindFilter(ComPtr<IBaseFilter>(new Refus));
        const std::string f = fichier(c.nom);
        EXPECT_FALSE(c.construire(f));
        c.composant->BindMoniker(liaison);
        EXPECT_EQ(connexions(), avant);
        EXPECT_FALSE(muxFiltre);
        EXPECT_FALSE(fichierSink);
        EXPECT_EQ(c.composant->FilterGraph(), nullptr);
        // A DivX build that fails after halving the camcorder's picture gives it back.
        EXPECT_FALSE(DVHalfResolution);
        EXPECT_EQ(VideoWidth, 720);
    }
    // WMV: a writer that takes no stream.
    RegisterOutputWriter(MEDIASUBTYPE_Asf,
                         [](IGraphBuilder* g, const std::string&, ComPtr<IBaseFilter>& mux,
                            ComPtr<IFileSinkFilter>& sink) -> HRESULT {
                             mux = new Refus;
                             sink = nullptr;
                             return g->AddFilter(mux.get(), "WM ASF Writer");
                         });
    const auto avant = connexions();
    EXPECT_FALSE(dm->construireGrapheWmv(fichier("refus.wmv")));
    EXPECT_EQ(connexions(), avant);
    RegisterAsfWriter();
}

TEST_F(Branches, DivxWhoseHalfSizeReconnectionFailsBuildsNothingAndStaysAtFullSize) {
    camescope();
    const auto avant = noms();
    // A decoder that takes nothing: the video cannot connect again.
    TFilter& decodeur = static_cast<TDVCaptureDevice&>(*video->Device).DataModule->dv_dec;
    // Saved so that the real decoder can be bound again at the end of the test.
    ComPtr<IMoniker> liaison = decodeur.Moniker();
    decodeur.BindFilter(ComPtr<IBaseFilter>(new Refus));
    EXPECT_FALSE(dm->construireGrapheDivx(fichier("perdu.avi")));
    EXPECT_FALSE(DVHalfResolution);
    EXPECT_FALSE(muxFiltre);
    // The video has lost its connection by now, so the graph cannot equal the earlier one. The
    // check is limited to the branch's own filters, "AVI Mux" and "Resizer", which must be gone.
    const auto apres = noms();
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "AVI Mux"), 0);
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "Resizer"), 0);
    // The decoder must be back before the source reconnects, or that connection would be refused
    // as well. The width of 720 then shows that half size did not stick.
    decodeur.BindMoniker(liaison);
    ASSERT_TRUE(video->ConnectSource());
    EXPECT_EQ(VideoWidth, 720);
}

// A tape that FFmpeg wrote, played by the virtual camcorder: native DV type 2 records the
// tape's own frames byte for byte and the WAV branch its sound sample for sample.
TEST_F(Branches, ATapeMadeByFFmpegIsRecordedAsItIs) {
    const std::string bande = fichier("bande.dv");
    ASSERT_TRUE(outfiles::makeTape(bande, 2, "2024-05-06T07:08:09Z"));
    // Set before the device list is made again below, because the camcorder filter opens its tape
    // when it is created.
    setenv(virt::VirtualDVTapeVariable, bande.c_str(), 1);
    // The destructor clears the variable on every way out, including the early return of a failed
    // ASSERT, so later tests do not play this tape.
    struct Oubli {
        ~Oubli() { unsetenv(virt::VirtualDVTapeVariable); }
    } oubli;
    // A device list made anew, whose camcorder filter opens the tape.
    delete VideoDevices;
    VideoDevices = new TCaptureDeviceList();
    VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
    camescope();
    // Copies one stream to standard output without decoding it, so the bytes compared are the ones
    // stored in the file.
    const auto brut = [](const std::string& f, const char* flux, const char* format) {
        return outfiles::run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(f),
                                        "-map", flux, "-c", "copy", "-f", format, "-"});
    };
    const std::string images = brut(bande, "0:v", "rawvideo");
    const std::string sons =
        outfiles::run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(bande),
                                 "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    // Bytes in one 625-line DV frame: 12 sequences of 150 blocks of 80 bytes. The tape lasts two
    // seconds at 25 fps, hence the 50 frames checked next.
    constexpr size_t Image = 144000;
    ASSERT_EQ(images.size(), 50 * Image);

    const std::string avi = fichier("bande.avi");
    auto avant = noms();
    ASSERT_TRUE(dm->construireGrapheDV2Natif(avi));
    enregistrer(25);
    retirerBranche(avant);
    const std::string enregistrees = brut(avi, "0:v", "rawvideo");
    ASSERT_GE(enregistrees.size(), 20 * Image);
    // Only whole frames may be present; otherwise the steps of the loop below would cut across
    // frame borders.
    ASSERT_EQ(enregistrees.size() % Image, 0u);
    // A recorded frame may match anywhere on the tape, because the recording can begin at any
    // point of it. The loop proves that the contents are intact, not that the frames follow in
    // order.
    for (size_t i = 0; i < enregistrees.size(); i += Image)
        EXPECT_NE(images.find(enregistrees.substr(i, Image)), std::string::npos) << i / Image;

    const std::string wav = fichier("bande.wav");
    avant = noms();
    ASSERT_TRUE(dm->construireGrapheWav(wav));
    enregistrer(25);
    retirerBranche(avant);
    const std::string son =
        outfiles::run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(wav), "-f",
                                 "s16le", "-acodec", "pcm_s16le", "-"});
    // Half a second of stereo 16-bit sound at 48 kHz, found as it stands on the (looping) tape.
    ASSERT_GE(son.size(), 96000u);
    // 96000 bytes are 24000 samples of 4 bytes. The tape's sound is doubled so that a passage
    // running over its end and on from its beginning is still found in one search.
    EXPECT_NE((sons + sons).find(son.substr(0, 96000)), std::string::npos);
}
