// The graph module's own operations: the reference clock of a run, the recording audio
// converter's format, and the removal of filters upstream of a pin or between two filters.
#include "EngineFixture.h"

#include "filters/sv_Controlunit.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_resizer.h"
#include "filters/sv_superposer.h"
#include "filters/sv_timestamper.h"
#include "filters/sv_wavedest.h"
#include "platform/ds/filters/DVMuxer.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/rtl/DateTime.h"
#include "settings/Codes.h"

using namespace ds;

namespace {

constexpr CLSID CLSID_Deux{0x5A1D0002, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// A filter with two inputs and one output.
class Deux : public TBCBaseFilter {
public:
    // Takes whatever type is offered, so a connection to this pin can't fail over the format and
    // the removal tests depend on the topology alone.
    class In : public TBCBaseInputPin {
    public:
        In(Deux* f, const char* n) : TBCBaseInputPin("in", f, n) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    };
    class Out : public TBCBaseOutputPin {
    public:
        explicit Out(Deux* f) : TBCBaseOutputPin("out", f, "Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        // Offers a single type, 48 kHz 16-bit stereo PCM. Any position but 0 ends the enumeration.
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
            if (position != 0)
                return VFW_S_NO_MORE_ITEMS;
            *pmt = MakePcmType(48000, 2, 16);
            return S_OK;
        }
        // One buffer of 4 bytes is exactly one frame of the offered format: 2 channels of 2 bytes.
        // The allocator's answer is passed on, so its refusal fails the connection.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            p->cBuffers = 1;
            p->cbBuffer = 4;
            ALLOCATOR_PROPERTIES got;
            return a->SetProperties(p, &got);
        }
    };
    Deux() : TBCBaseFilter("deux", CLSID_Deux), a_(this, "A"), b_(this, "B"), out_(this) {}
    int GetPinCount() override { return 3; }
    // The array order fixes the pin numbers the tests use: 0 is input A, 1 is input B and 2 is the
    // output. Any other index, negative ones included, gives null.
    TBCBasePin* GetPin(int n) override {
        TBCBasePin* pins[] = {&a_, &b_, &out_};
        return n >= 0 && n < 3 ? pins[n] : nullptr;
    }
    In a_, b_;
    Out out_;
};

// Hands back the filter it was given, so that creating a filter and adding it to the graph fit in
// one expression.
ComPtr<IBaseFilter> ajouter(ComPtr<IBaseFilter> f, const std::string& name) {
    dm->fg.Graph()->AddFilter(f.get(), name);
    return f;
}

// Picks a pin by its position in the filter's list, not by name or direction, so the numbers in
// the tests depend on the order in which each filter lists its pins. n must be below the pin
// count.
ComPtr<IPin> pin(IBaseFilter* f, size_t n) {
    return PinsOf(f)[n];
}

// The null type leaves the two pins to agree on one themselves. A failed ASSERT_EQ returns from
// this helper only: the calling test is marked as failed but runs on.
void relier(IBaseFilter* a, size_t out, IBaseFilter* b, size_t in) {
    ASSERT_EQ(dm->fg.Graph()->ConnectDirect(pin(a, out).get(), pin(b, in).get(), nullptr), S_OK)
        << NameOf(a) << " -> " << NameOf(b);
}

ComPtr<IBaseFilter> tee() {
    return CreateFilter(CLSID_InfTee);
}

} // namespace

class GraphModuleTest : public EngineTest {};

TEST_F(GraphModuleTest, TheSoundRendererClocksTheGraphWhenTheFormatOrTheSourcesAskForIt) {
    // The sound renderer as the only clock a test can tell apart from the default one:
    // outside the graph, so the graph's own choice falls on the system clock.
    dm->audiorender.SetFilterGraph(nullptr);
    ComPtr<IReferenceClock> horloge = query<IReferenceClock>(renduAudio);
    ASSERT_TRUE(horloge);
    // sonore is the expected answer: true when the sound renderer must be the clock, false when it
    // must not.
    struct Cas {
        TFormatCapture format;
        bool separees;
        bool sonore;
    };
    // Wav and MP3 ask for the sound renderer by format alone, with separees false. DivX appears
    // twice to show that separees alone changes the outcome; the last two formats stay with
    // another clock.
    const std::vector<Cas> cas = {
        {fcWav, false, true},   {fcMp3, false, true},       {fcDivx, true, true},
        {fcDivx, false, false}, {fcDV2Natif, false, false}, {fcDefaut, false, false},
    };
    for (const Cas& c : cas) {
        // Both settings must be in place before the start, since the clock is read from the graph
        // that this start sets up.
        pCaptureFormat->Value = c.format;
        sourcesSeparees = c.separees;
        ASSERT_TRUE(dm->lancerGraphe());
        ComPtr<IReferenceClock> choisie;
        dm->fg.query<IMediaFilter>()->GetSyncSource(choisie);
        // Compares object identity rather than pointers, because two interfaces of one COM object
        // may have different addresses. Equality with sonore checks both directions: the renderer
        // chosen when it should be, and not otherwise.
        EXPECT_EQ(SameObject(choisie.get(), horloge.get()), c.sonore)
            << int(c.format) << " " << c.separees;
        // A graph without any clock would also satisfy the cases where sonore is false, so the
        // presence of one is checked apart.
        EXPECT_TRUE(choisie);
        dm->fg.Stop();
    }
}

TEST_F(GraphModuleTest, TheRecordingConverterDeliversSixteenBitStereoAtTheChosenRate) {
    // connecte is the rate the source is connected at, reglage the user's choice, and attendu the
    // rate the converter must be given.
    struct Cas {
        bool natif;
        int connecte;
        TFrequenceDV reglage;
        uint32_t attendu;
    };
    // With natif on, a connected rate of 32000 or 44100 wins over the setting. 22050 is not kept:
    // the setting decides, and fdvNatif then gives 44100. With natif off the setting decides, even
    // against a connected 48000.
    const std::vector<Cas> cas = {
        {true, 32000, fdv48000, 32000},  {true, 44100, fdv32000, 44100},
        {true, 22050, fdvNatif, 44100},  {true, 22050, fdv48000, 48000},
        {false, 48000, fdv32000, 32000}, {false, 48000, fdv44100, 44100},
    };
    for (const Cas& c : cas) {
        // Leaves the new microphone as the sole device, so that Device(0) below is the one with
        // this case's rate.
        fake::unplugAll();
        fake::DeviceSpec m = micro("m" + std::to_string(c.connecte), "Micro");
        m.pins[0].audioRate = c.connecte;
        fake::plug(CLSID_AudioInputDeviceCategory, m);
        rafraichir();
        auto s = std::make_shared<TAudioSource>(AudioDevices->Device(0), 1);
        ASSERT_TRUE(s->ConnectSource());
        // The expected rates rest on the source really running at the case's rate, so a mismatch
        // ends the test here instead of showing up as a wrong format.
        ASSERT_EQ(AudioSampleRate, c.connecte);
        pFrequenceDVNative->Value = c.natif;
        pFrequenceDV->Value = c.reglage;

        // Output 2 of the main audio tee into the recording converter.
        dm->acmcap.SetFilterGraph(&dm->fg);
        relier(dm->infdecaudio.Filter(), 2, dm->acmcap.Filter(), 0);
        // Emptied so that the count of one below covers this call alone, not the connection or an
        // earlier case.
        fake::acmFormats.clear();
        ASSERT_TRUE(dm->reglerFormatAudioAcm(0));
        ASSERT_EQ(fake::acmFormats.size(), 1u);
        const AM_MEDIA_TYPE& mt = fake::acmFormats[0];
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        const WAVEFORMATEX* wf = mt.WaveFormat();
        ASSERT_TRUE(wf);
        EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wf->nChannels, 2);
        EXPECT_EQ(wf->nSamplesPerSec, c.attendu) << c.connecte;
        // A frame is 2 channels of 2 bytes, hence 4 bytes: at 44100 Hz the byte rate must be
        // 176400. These derived fields have to agree with the rate and the sample size.
        EXPECT_EQ(wf->nAvgBytesPerSec, 4 * c.attendu);
        EXPECT_EQ(wf->nBlockAlign, 4);
        EXPECT_EQ(wf->wBitsPerSample, 16);
        // A converter that refuses the format is a failure, not a success.
        fake::acmRefuses = true;
        EXPECT_FALSE(dm->reglerFormatAudioAcm(0));
        // Lifted before the next call, whose failure must come from the unconnected output and not
        // from this refusal. Left set, it would also fail the following cases.
        fake::acmRefuses = false;
        // Its output is not connected: nothing to derive a format from.
        EXPECT_FALSE(dm->reglerFormatAudioAcm(1));
        // Takes the converter out again so that the next case can add it and connect it to the tee
        // afresh.
        dm->acmcap.SetFilterGraph(nullptr);
        s->DisconnectSource(true);
    }
    // Without an audio source nothing is asked of the converter.
    fake::acmFormats.clear();
    EXPECT_FALSE(dm->reglerFormatAudioAcm(0));
    EXPECT_TRUE(fake::acmFormats.empty());
}

TEST_F(GraphModuleTest, RemovingUpstreamStopsAtAnOpenInputAndAtTheStopFilter) {
    ComPtr<IBaseFilter> a = ajouter(tee(), "A");
    ComPtr<IBaseFilter> b = ajouter(tee(), "B");
    ComPtr<IBaseFilter> c = ajouter(tee(), "C");
    ComPtr<IBaseFilter> mix = ajouter(ComPtr<IBaseFilter>(new Deux()), "Deux");
    // Tees need a type on their input: feed the chain from a sound renderer-less source.
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    rafraichir();
    // From here on micro is the device's filter and hides the helper function of that name, so the
    // helper has to be called before this declaration.
    TFilter* micro = AudioDevices->GetDevice(0)->SourceFilter;
    micro->SetFilterGraph(&dm->fg);
    // The links are made from the source downwards, because each tee can offer a type on its
    // outputs only once its own input has one.
    relier(micro->Filter(), 0, a.get(), 0);
    relier(a.get(), 1, b.get(), 0);
    relier(b.get(), 1, c.get(), 0);

    // The second input of Deux is fed, its first is open: nothing goes.
    relier(c.get(), 1, mix.get(), 1);
    ComPtr<IPin> sortie = pin(mix.get(), 2);
    // The names in the graph before the call. The removal must report success even though it
    // changes nothing.
    const auto avant = graphe();
    EXPECT_TRUE(dm->supprimerAmont(sortie, micro->Filter()));
    EXPECT_EQ(graphe(), avant);

    // From C's output, stopping at A: C and B go, A and the device stay.
    ComPtr<IPin> deC = pin(c.get(), 1);
    // The walk starts at the filter that owns the pin, so C itself goes. The stop filter is
    // excluded, and Deux, which lies downstream of the pin, is left alone.
    EXPECT_TRUE(dm->supprimerAmont(deC, a.get()));
    const auto apres = graphe();
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "B"), 0);
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "C"), 0);
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "A"), 1);
    EXPECT_EQ(std::count(apres.begin(), apres.end(), "Deux"), 1);
    ComPtr<IPin> vide;
    // A null pin counts as nothing to remove, and that is a success.
    EXPECT_TRUE(dm->supprimerAmont(vide, a.get()));
    micro->SetFilterGraph(nullptr);
}

TEST_F(GraphModuleTest, RemovingBetweenTwoFiltersTakesExactlyWhatLiesBetween) {
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    rafraichir();
    TFilter* micro = AudioDevices->GetDevice(0)->SourceFilter;
    micro->SetFilterGraph(&dm->fg);
    ComPtr<IBaseFilter> t = ajouter(tee(), "Tee");
    ComPtr<IBaseFilter> x = ajouter(tee(), "X");
    ComPtr<IBaseFilter> y = ajouter(tee(), "Y");
    relier(micro->Filter(), 0, t.get(), 0);
    relier(t.get(), 1, renduAudio.get(), 0);
    // The tee feeds the renderer directly here, so there is nothing between them and the list of
    // names must stay as it is.
    const auto adjacents = graphe();
    EXPECT_TRUE(dm->supprimerChaineEntre(t.get(), renduAudio.get()));
    EXPECT_EQ(graphe(), adjacents);

    // Disconnect acts on the one pin it is given, so both ends of the link need a call before
    // either can be connected again.
    dm->fg.Graph()->Disconnect(pin(t.get(), 1).get());
    dm->fg.Graph()->Disconnect(pin(renduAudio.get(), 0).get());
    relier(t.get(), 1, x.get(), 0);
    relier(x.get(), 1, y.get(), 0);
    relier(y.get(), 1, renduAudio.get(), 0);
    EXPECT_TRUE(dm->supprimerChaineEntre(t.get(), renduAudio.get()));
    // X and Y are gone while both end filters remain. The expected names are in byte order,
    // capitals before small letters.
    EXPECT_EQ(graphe(),
              (std::vector<std::string>{"Tee", "Video Renderer", "aud_source", "audiorender"}));
    // Nothing connected on either side: nothing happens.
    dm->supprimerChaineEntre(t.get(), renduAudio.get());
    EXPECT_EQ(graphe().size(), 4u);
    micro->SetFilterGraph(nullptr);
}

TEST_F(GraphModuleTest, EveryComponentAndOwnObjectIsBoundByNameAndClass) {
    // The MPEG-4 compressors come first in the video compressors: the DV encoder must be
    // found by its name, not as the category's first entry.
    RegisterMpeg4Compressors();
    RegisterDVVideoEncoder();
    RegisterDVMuxer();
    RegisterFileWriter();
    // The old module must be gone before the new one is built: a plain assignment would construct
    // the second while the first still lives, and both work on the same globals.
    module.reset();
    // Components are bound while the module is constructed, so the registrations above have to
    // come first.
    module = std::make_unique<Tdm>();
    struct Liaison {
        TFilter& composant;
        const char* nom;
        std::optional<CLSID> classe; // none: no stored binding
    };
    const Liaison liaisons[] = {
        {dm->acm, "acm", CLSID_ACMWrapper},
        {dm->audiorender, "audiorender", CLSID_DSoundRender},
        {dm->color1, "color1", CLSID_Colour},
        {dm->divx, "divx", std::nullopt},
        {dm->mp3, "mp3", std::nullopt},
        {dm->DVenc, "DVenc", CLSID_DVVideoEnc},
        {dm->DVmux, "DVmux", CLSID_DVMux},
        {dm->DVsplitter, "DVsplitter", CLSID_DVSplitter},
        {dm->infdecvideo, "infdecvideo", CLSID_InfTee},
        {dm->color3, "color3", CLSID_Colour},
        {dm->acmcap, "acmcap", CLSID_ACMWrapper},
        {dm->infdecaudio, "infdecaudio", CLSID_InfTee},
        {dm->FileWriter, "FileWriter", CLSID_FileWriter},
        {dm->test, "test", std::nullopt},
    };
    for (const Liaison& l : liaisons) {
        EXPECT_EQ(l.composant.Name, l.nom);
        EXPECT_EQ(ClsidOf(l.composant.Moniker()), l.classe) << l.nom;
    }
    EXPECT_EQ(FriendlyNameOf(dm->DVenc.Moniker()), "DV Video Encoder");
    // The sound renderer belongs to the module's graph from construction on, before any start.
    EXPECT_EQ(dm->audiorender.FilterGraph(), &dm->fg);

    // The eight own objects, each with the interface the graph holds it by.
    struct Objet {
        void* objet;
        IBaseFilter* interface;
        CLSID classe;
    };
    const Objet objets[] = {
        {superposeur, superposeurBF.get(), Tsv_Superposer::CLSID_Superposer},
        {timestamperVideo, timestamperVideoBF.get(), Tsv_TimeStamper::CLSID_TimeStamper},
        {timestamperAudio, timestamperAudioBF.get(), Tsv_TimeStamper::CLSID_TimeStamper},
        {dvHeader, dvHeaderBF.get(), Tsv_DVheader::CLSID_DVheader},
        {controlFiltre, controlFiltreBF.get(), Tsv_ControlFilter::CLSID_ControlFilter},
        {resizer, resizerBF.get(), TSV_Resizer::CLSID_Resizer},
        {autoTimestamper, autoTimestamperBF.get(), Tsv_TimeStamper::CLSID_TimeStamper},
        {waveDest, waveDestBF.get(), Tsv_WaveDest::CLSID_WaveDest},
    };
    // The object pointer is only tested for null here, as its type is erased; the class is asked
    // of the interface.
    for (const Objet& o : objets) {
        ASSERT_TRUE(o.objet && o.interface);
        CLSID classe{};
        ASSERT_EQ(o.interface->GetClassID(&classe), S_OK);
        EXPECT_EQ(classe, o.classe);
    }
    // The three time stampers share one class, so the loop above would not notice one object
    // standing in for two of them.
    EXPECT_NE(timestamperVideo, timestamperAudio);
    EXPECT_NE(timestamperAudio, autoTimestamper);
    EXPECT_EQ(static_cast<IBaseFilter*>(dvHeader), dvHeaderBF.get());
    EXPECT_EQ(static_cast<IBaseFilter*>(waveDest), waveDestBF.get());

    // Without a component of that name the encoder stays unbound.
    UnregisterFilter(CLSID_DVVideoEnc);
    module.reset();
    module = std::make_unique<Tdm>();
    EXPECT_EQ(dm->DVenc.Moniker(), nullptr);
    EXPECT_EQ(dm->DVenc.Filter(), nullptr);
    // Puts back the registration removed above, which outlives the module.
    RegisterDVVideoEncoder();
}

TEST_F(GraphModuleTest, DestroyingTheModuleReleasesItsObjectsEvenWhenTheGraphIsInactive) {
    // A second reference, taken before the module goes, to show that the module drops its own
    // reference and does not destroy the object outright.
    ComPtr<IBaseFilter> tenu = waveDestBF;
    // Gives the destructor a profile manager and a set flag to clear; otherwise the checks on them
    // below could pass without it doing anything.
    ASSERT_TRUE(wm::WMCreateProfileManager(profileManager) == S_OK);
    wmDisponible = true;
    dm->fg.SetActive(false);
    module.reset();
    for (IBaseFilter* f :
         {superposeurBF.get(), timestamperVideoBF.get(), dvHeaderBF.get(), controlFiltreBF.get(),
          resizerBF.get(), autoTimestamperBF.get(), waveDestBF.get()})
        EXPECT_EQ(f, nullptr);
    EXPECT_EQ(superposeur, nullptr);
    EXPECT_EQ(waveDest, nullptr);
    EXPECT_FALSE(profileManager);
    EXPECT_FALSE(wmDisponible);
    // What someone else still holds stays alive.
    CLSID classe{};
    EXPECT_EQ(tenu->GetClassID(&classe), S_OK);
}

TEST_F(GraphModuleTest, DestroyingTheModuleReleasesItsReferencesWithoutCallingTheSources) {
    // The main window disconnects the sources at close; the module stops and empties its
    // graph and lets go of what pointed into it.
    fake::plug(CLSID_VideoInputDeviceCategory, carte("tv", "Carte TV", MEDIASUBTYPE_RGB24, true));
    rafraichir();
    auto v = std::make_shared<TVideoSource>(VideoDevices->Device(0), 1);
    ASSERT_TRUE(v->ConnectSource());
    ASSERT_TRUE(dm->lancerGraphe());
    // The graph is still running at this point, so the destructor has to cope with a started
    // graph. The test's own v keeps the source alive for the check that follows.
    module.reset();
    EXPECT_TRUE(v->Connected); // not the module's to disconnect
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(VideoFilter, nullptr);
    EXPECT_FALSE(captureVideoBF);
    EXPECT_EQ(dm, nullptr);
    EXPECT_EQ(superposeur, nullptr);
}

TEST(GraphModuleTexts, PictureSizeAndSyncOffset) {
    // The rates are written with the configured separator, so it is fixed here for the expected
    // texts to hold on any system.
    rtl::FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(texteTailleVideo(360, 288, 400000, 25.0), "360x288 - 25 fps");
    // 10000000 / 333667 is about 29.97, shown with two decimals, while a whole rate such as 25 is
    // shown with none. With duration and rate at zero the rate part is left out.
    EXPECT_EQ(texteTailleVideo(360, 240, 333667, 10000000.0 / 333667), "360x240 - 29,97 fps");
    EXPECT_EQ(texteTailleVideo(720, 576, 0, 0), "720x576");
    EXPECT_EQ(texteTailleVideo(100, 100, 1, 12.125), "100x100 - 12,12 fps"); // half to even
    // The offset is frames times frame duration: -2 x 400000. In unsigned 32-bit arithmetic the
    // negative count would wrap to a huge positive value.
    EXPECT_EQ(decalageSynchro(-2, 400000), -800000);
    // The duration fits 32 bits unsigned but not signed, and the product exceeds both, so the
    // multiplication must be done in 64 bits.
    EXPECT_EQ(decalageSynchro(3, 4000000000u), 12000000000);
}
