// Sources joining the main graph: the preview chain after each connection and
// disconnection, frames reaching the renderers, the connection format, transport windows,
// and connections that fail without leaving anything behind.
#include "EngineFixture.h"

#include "capture/DV_unit.h"
#include "filters/sv_superposer.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVVideoDecoder.h"
#include "platform/ds/filters/SystemFilters.h"
#include "support/TempHome.h"

#include <filesystem>

using namespace ds;

namespace {

const std::vector<std::string> kVide = {"Video Renderer", "audiorender"};

class Fenetre : public TCamFormLink {
public:
    bool Libre() override { return !transport; }
    void Lier(const std::string& c, ComPtr<IAMExtTransport> t, ComPtr<IAMTimecodeReader>) override {
        caption = c;
        transport = t;
    }
    void Delier() override {
        transport = nullptr;
        ++liberations;
    }
    std::string caption;
    ComPtr<IAMExtTransport> transport;
    int liberations = 0;
};

std::shared_ptr<TVideoSource> video(int device, int index = 1) {
    return std::make_shared<TVideoSource>(VideoDevices->Device(device), index);
}
std::shared_ptr<TAudioSource> audio(TCaptureDeviceList* l, int device, int index = 1) {
    return std::make_shared<TAudioSource>(l->Device(device), index);
}

} // namespace

class SourcesTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        CamForm1 = &cam1;
        CamForm2 = &cam2;
    }
    void TearDown() override {
        EngineTest::TearDown();
        CamForm1 = CamForm2 = nullptr;
    }
    TdmDV& dmDV(int device) {
        return *static_cast<TDVCaptureDevice*>(VideoDevices->GetDevice(device))->DataModule;
    }
    Fenetre cam1, cam2;
};

TEST_F(SourcesTest, DVVideoPlaysThroughThePreviewChainWithFreeTeeOutputs) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv"));
    rafraichir();
    auto s = video(0);
    DVHalfResolution = true;
    ASSERT_TRUE(s->ConnectSource());
    EXPECT_EQ(sourceVideo, s);
    EXPECT_TRUE(s->Connected);
    TdmDV& d = dmDV(0);
    EXPECT_EQ(VideoFilter, &d.dv_nativevideoinfinite);

    // Interleaved stream: detector, tee (output 2 free), splitter; then the native video
    // tee (output 2 free), the decoder and the preview chain to the renderer.
    EXPECT_EQ(
        fake::chainFrom(PinsOf(d.dv_source.Filter(), PINDIR_OUTPUT)[0].get()),
        (std::vector<std::string>{"dv_Scenedetect", "dv_muxinfinite", "dv_splitter",
                                  "dv_nativevideoinfinite", "dv_dec", "color1", "Superposer",
                                  "infdecvideo", "Timestamper Video", "color3", "Video Renderer"}));
    EXPECT_EQ(fake::freeOutputs(d.dv_muxinfinite.Filter()), 1);
    EXPECT_EQ(fake::freeOutputs(d.dv_nativevideoinfinite.Filter()), 1);
    EXPECT_EQ(fake::freeOutputs(dm->infdecvideo.Filter()), 1);
    EXPECT_EQ(superposeur->SceneDetect.load(), d.SceneDetect);
    EXPECT_TRUE(d.SceneDetect->StampMediaTimes);
    int32_t resolution = 0;
    d.dv_dec.query<IIPDVDec>()->get_IPDisplay(&resolution);
    EXPECT_EQ(resolution, DVRESOLUTION_HALF);

    EXPECT_EQ(VideoWidth, 360);
    EXPECT_EQ(VideoHeight, 288);
    EXPECT_EQ(FrameDuration, 400000u);
    EXPECT_DOUBLE_EQ(VideoFrameRate, 25.0);
    EXPECT_TRUE(s->HasTransport);
    EXPECT_TRUE(s->IsCamera);
    EXPECT_FALSE(s->IsVCR);
    EXPECT_EQ(s->CamForm, &cam1);
    EXPECT_EQ(cam1.caption, "DV Source");

    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendre([&] { return renderer->frames > 3; }));
    dm->fg.Stop();

    EXPECT_TRUE(s->DisconnectSource(true));
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(VideoFilter, nullptr);
    EXPECT_EQ(graphe(), kVide);
    EXPECT_EQ(cam1.liberations, 1);
    EXPECT_FALSE(renderer->visible);
    // The format of the last connection stays.
    EXPECT_EQ(VideoWidth, 360);
    EXPECT_FALSE(s->DisconnectSource(true));
}

TEST_F(SourcesTest, AShareDVDeviceKeepsItsSourcePartWhileOneStreamStays) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv"));
    rafraichir();
    auto v = video(0);
    auto a = audio(VideoDevices, 0);
    ASSERT_TRUE(v->ConnectSource());
    ASSERT_TRUE(a->ConnectSource());
    EXPECT_EQ(sourceAudio, a);
    TdmDV& d = dmDV(0);
    EXPECT_EQ(AudioFilter, &d.dv_nativeaudioinfinite);
    EXPECT_EQ(fake::chainFrom(PinsOf(d.dv_nativeaudioinfinite.Filter(), PINDIR_OUTPUT)[0].get()),
              (std::vector<std::string>{"acm", "infdecaudio", "Timestamper Audio", "audiorender"}));
    EXPECT_EQ(fake::freeOutputs(d.dv_nativeaudioinfinite.Filter()), 1);
    EXPECT_EQ(fake::freeOutputs(dm->infdecaudio.Filter()), 1);
    EXPECT_EQ(AudioSampleRate, 48000);
    EXPECT_EQ(AudioBitsPerSample, 16);
    EXPECT_EQ(AudioChannels, 2);
    // The second stream shares the camera window.
    EXPECT_EQ(a->CamForm, &cam1);
    EXPECT_TRUE(cam2.Libre());

    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendre([&] { return renderer->frames > 2 && fake::audioFrames() > 2; }));

    EXPECT_TRUE(v->DisconnectSource(true));
    EXPECT_EQ(graphe(), (std::vector<std::string>{"Timestamper Audio", "Video Renderer", "acm",
                                                  "audiorender", "dv_Scenedetect", "dv_muxinfinite",
                                                  "dv_nativeaudioinfinite", "dv_source",
                                                  "dv_splitter", "infdecaudio"}));
    EXPECT_EQ(cam1.liberations, 0);
    EXPECT_TRUE(a->DisconnectSource(true));
    EXPECT_EQ(sourceAudio, nullptr);
    EXPECT_EQ(graphe(), kVide);
    EXPECT_EQ(cam1.liberations, 1);
}

TEST_F(SourcesTest, ASecondAudioStreamComesFromTheSplittersSecondOutput) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv", 2));
    rafraichir();
    auto a = audio(VideoDevices, 0, 2);
    ASSERT_TRUE(a->ConnectSource());
    ComPtr<IPin> deuxieme;
    capBuilder->FindPin(dmDV(0).dv_splitter.Filter(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio,
                        false, 1, deuxieme);
    EXPECT_EQ(fake::chainFrom(deuxieme.get()).front(), "dv_nativeaudioinfinite");
    // No third pair on the tape: nothing is added for it.
    a->DisconnectSource(true);
    EXPECT_FALSE(audio(VideoDevices, 0, 3)->ConnectSource());
    EXPECT_EQ(graphe(), kVide);
}

TEST_F(SourcesTest, TwoTransportDevicesTakeBothCameraWindows) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv1"));
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv2"));
    rafraichir();
    auto v = video(0);
    auto a = audio(VideoDevices, 1);
    ASSERT_TRUE(v->ConnectSource());
    ASSERT_TRUE(a->ConnectSource());
    EXPECT_EQ(v->CamForm, &cam1);
    EXPECT_EQ(a->CamForm, &cam2);
    EXPECT_EQ(cam2.caption, "DV Source #2");
    // Both devices' parts sit in the graph side by side, under names of their own.
    const auto noms = graphe();
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "dv_source"), 1);
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "dv_source 0001"), 1);
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "dv_Scenedetect 0001"), 1);
    ASSERT_TRUE(dm->lancerGraphe());
    const int avant = fake::audioFrames();
    EXPECT_TRUE(attendre([&] { return renderer->frames > 2 && fake::audioFrames() > avant + 2; }));
    EXPECT_TRUE(a->DisconnectSource(true));
    EXPECT_TRUE(v->DisconnectSource(true));
    EXPECT_EQ(graphe(), kVide);
    EXPECT_EQ(cam1.liberations, 1);
    EXPECT_EQ(cam2.liberations, 1);
}

TEST_F(SourcesTest, ACaptureCardsPictureReachesRGB24ThroughWhatTheBuilderInserts) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("rgb", "Carte RGB"));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("yuv", "Carte YUV", MEDIASUBTYPE_YUY2));
    rafraichir();
    struct Cas {
        int device;
        std::vector<std::string> chaine;
    };
    const std::vector<Cas> cas = {
        {0,
         {"color1", "Superposer", "infdecvideo", "Timestamper Video", "color3", "Video Renderer"}},
        // The converter the builder inserted for YUY2 stands between the tee and the chain.
        {1,
         {"Color Space Converter", "color1", "Superposer", "infdecvideo", "Timestamper Video",
          "color3", "Video Renderer"}},
    };
    for (const Cas& c : cas) {
        auto s = video(c.device);
        ASSERT_TRUE(s->ConnectSource()) << c.device;
        EXPECT_EQ(s->StreamKind, vskGeneric);
        auto* dev = VideoDevices->GetDevice(c.device);
        EXPECT_EQ(VideoFilter, dev->SourceFilter == VideoFilter ? nullptr : VideoFilter);
        EXPECT_EQ(fake::chainFrom(PinsOf(VideoFilter->Filter(), PINDIR_OUTPUT)[0].get()), c.chaine);
        EXPECT_EQ(fake::freeOutputs(VideoFilter->Filter()), 1);
        ASSERT_TRUE(dm->lancerGraphe());
        renderer->frames = 0;
        EXPECT_TRUE(attendre([&] { return renderer->frames > 2; })) << c.device;
        EXPECT_TRUE(s->DisconnectSource(true));
        EXPECT_EQ(graphe(), kVide) << c.device;
    }
}

TEST_F(SourcesTest, AColourConverterThatRefusesTheStreamIsLeftOut) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("rgb", "Carte RGB"));
    rafraichir();
    fake::refusingColour = dm->color1.Filter();
    auto s = video(0);
    ASSERT_TRUE(s->ConnectSource());
    EXPECT_EQ(fake::chainFrom(PinsOf(VideoFilter->Filter(), PINDIR_OUTPUT)[0].get()),
              (std::vector<std::string>{"Superposer", "infdecvideo", "Timestamper Video", "color3",
                                        "Video Renderer"}));
    EXPECT_EQ(dm->color1.FilterGraph(), nullptr);
    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendre([&] { return renderer->frames > 2; }));
}

// A connection that fails leaves no source current and nothing of its chain in the graph.
TEST_F(SourcesTest, AFailedConnectionTakesOutWhatItAdded) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("mjpg", "Carte MJPG", MEDIASUBTYPE_MJPG));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("rgb", "Carte RGB", MEDIASUBTYPE_RGB24, true));
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    rafraichir();

    // No way to RGB24: the device's own part failed.
    auto mjpg = video(0);
    EXPECT_FALSE(mjpg->ConnectSource());
    EXPECT_TRUE(mjpg->FaultIsDevice);
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(graphe(), kVide);

    // The chain does not reach the renderer: not the device's fault.
    fake::refusingColour = dm->color3.Filter();
    auto rgb = video(1);
    EXPECT_FALSE(rgb->ConnectSource());
    EXPECT_FALSE(rgb->FaultIsDevice);
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(graphe(), kVide);
    fake::refusingColour = nullptr;
    // A later failure of the device's own part is its own again.
    mjpg->FaultIsDevice = false;
    EXPECT_FALSE(mjpg->ConnectSource());
    EXPECT_TRUE(mjpg->FaultIsDevice);

    // A failing sound chain: the audio source does not become current, and a video
    // stream of the same device keeps its part.
    auto v = video(1);
    ASSERT_TRUE(v->ConnectSource());
    const auto avant = graphe();
    ComPtr<IBaseFilter> rendu = renduAudio;
    renduAudio = nullptr;
    for (auto a : {audio(VideoDevices, 1), audio(AudioDevices, 0)}) {
        EXPECT_FALSE(a->ConnectSource());
        EXPECT_FALSE(a->FaultIsDevice); // the sound chain's, not the device's
    }
    EXPECT_EQ(sourceAudio, nullptr);
    EXPECT_EQ(graphe(), avant);
    renduAudio = rendu;
    EXPECT_TRUE(audio(AudioDevices, 0)->ConnectSource());
    // A stream the device does not have is the device's own failure.
    auto absent = audio(AudioDevices, 0, 2);
    EXPECT_FALSE(absent->ConnectSource());
    EXPECT_TRUE(absent->FaultIsDevice);
}

TEST_F(SourcesTest, TheConnectionFormatFollowsTheReportedFrameDuration) {
    struct Cas {
        REFERENCE_TIME duree;
        uint32_t attendue;
        double fps;
    };
    const std::vector<Cas> cas = {{0, 400000, 25.0},
                                  {999, 400000, 25.0},
                                  {333667, 333667, 10000000.0 / 333667},
                                  {400000, 400000, 25.0}};
    for (const Cas& c : cas) {
        fake::unplugAll();
        fake::DeviceSpec spec = carte("c" + std::to_string(c.duree), "Carte");
        spec.pins[0].frameDuration = c.duree;
        spec.pins[0].width = 80;
        spec.pins[0].height = 60;
        fake::plug(CLSID_VideoInputDeviceCategory, spec);
        rafraichir();
        ASSERT_TRUE(video(0)->ConnectSource());
        EXPECT_EQ(FrameDuration, c.attendue) << c.duree;
        EXPECT_NEAR(VideoFrameRate, c.fps, 1e-9) << c.duree;
        EXPECT_EQ(VideoWidth, 80);
        EXPECT_EQ(VideoHeight, 60);
    }
    EXPECT_NEAR(VideoFrameRate, 25.0, 1e-9);
    EXPECT_NEAR(10000000.0 / 333667, 29.97, 0.005);
}

TEST_F(SourcesTest, TheSourcesOfAVanishedDeviceAreDisconnectedFirst) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("tv", "Carte TV", MEDIASUBTYPE_RGB24, true));
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    rafraichir();
    auto v = video(0);
    auto a = audio(AudioDevices, 0);
    ASSERT_TRUE(v->ConnectSource());
    ASSERT_TRUE(a->ConnectSource());
    fake::unplug("tv");
    fake::unplug("mic");
    rafraichir();
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(sourceAudio, nullptr);
    EXPECT_FALSE(v->Connected);
    EXPECT_EQ(VideoDevices->Count(), 0);
    EXPECT_EQ(graphe(), kVide);
    // The dropped device stays valid for the sources made from it.
    EXPECT_EQ(v->Device->FriendlyName, "Carte TV");
}

// The device's own native DV type 1 recording: the interleaved tee's free output into an
// AVI multiplexer, taken out at the stop and built again at a split.
TEST_F(SourcesTest, NativeDVType1RecordingIsBuiltRemovedAndBuiltAgain) {
    RegisterAviMux();
    RegisterFileWriter();
    test::TempHome dossier;
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("cam"));
    rafraichir();
    auto v = video(0);
    ASSERT_TRUE(v->ConnectSource());
    TDVCaptureDevice& d = *static_cast<TDVCaptureDevice*>(VideoDevices->GetDevice(0));
    IBaseFilter* tee = dmDV(0).dv_muxinfinite.Filter();
    const auto preview = graphe();
    const std::string fichier1 = dossier.home() + "/un.avi";
    const std::string fichier2 = dossier.home() + "/deux.avi";

    ASSERT_TRUE(d.BuildMuxGraph(fichier1));
    ASSERT_TRUE(muxFiltre && fichierSink);
    ComPtr<IPin> relie;
    ASSERT_EQ(PinsOf(tee)[2]->ConnectedTo(relie), S_OK);
    EXPECT_TRUE(SameObject(OwnerOf(relie.get()).get(), muxFiltre.get()));
    EXPECT_EQ(graphe().size(), preview.size() + 2); // the multiplexer and its writer
    const auto enregistrement = graphe();

    // A second build without the removal finds the tee's output taken: refused, and the
    // second multiplexer and writer leave again.
    EXPECT_FALSE(d.BuildMuxGraph(fichier2));
    EXPECT_EQ(graphe(), enregistrement);
    EXPECT_FALSE(muxFiltre);
    EXPECT_FALSE(fichierSink);

    // The stop of that recording: its branch out, the tee's output free again.
    ASSERT_TRUE(dm->fg.Graph()->RemoveFilter(OwnerOf(relie.get()).get()) == S_OK);
    ComPtr<IBaseFilter> writer;
    ASSERT_EQ(dm->fg.Graph()->FindFilterByName("File Writer", writer), S_OK);
    dm->fg.Graph()->RemoveFilter(writer.get());
    EXPECT_EQ(graphe(), preview);

    // A split: kill, then build again on the next name.
    ASSERT_TRUE(d.BuildMuxGraph(fichier1));
    ComPtr<IBaseFilter> premier = muxFiltre;
    ASSERT_TRUE(d.KillMuxGraph());
    EXPECT_EQ(graphe(), preview);
    EXPECT_EQ(muxFiltre, premier); // kept until the next build
    ASSERT_TRUE(d.BuildMuxGraph(fichier2));
    EXPECT_FALSE(SameObject(muxFiltre.get(), premier.get()));
    ASSERT_EQ(PinsOf(tee)[2]->ConnectedTo(relie), S_OK);
    EXPECT_TRUE(SameObject(OwnerOf(relie.get()).get(), muxFiltre.get()));

    // Frames reach the file.
    ASSERT_TRUE(dm->lancerGraphe());
    EXPECT_TRUE(attendre([&] { return renderer->frames > 5; }));
    dm->fg.Stop();
    EXPECT_TRUE(d.KillMuxGraph());
    EXPECT_GT(std::filesystem::file_size(fichier2), 4096u);
}
