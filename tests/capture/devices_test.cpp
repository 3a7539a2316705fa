// The device lists: numbering of devices that share a friendly name across refreshes,
// classification by output pins, stream names and kinds.
#include "EngineFixture.h"

#include "capture/Audio_unit.h"
#include "capture/DV_unit.h"
#include "capture/Video_Unit.h"

using namespace ds;

namespace {

// Each entry reads "DisplayName/Number" in list order, so a comparison checks the order of the
// devices as well as their numbering.
std::vector<std::string> noms(const TCaptureDeviceList& l) {
    std::vector<std::string> n;
    for (int i = 0; i < l.Count(); ++i)
        n.push_back(l.GetDevice(i)->DisplayName + "/" + std::to_string(l.GetDevice(i)->Number));
    return n;
}

// A device that the list cannot compare with a moniker (no source component).
class Etrange : public TCaptureDevice {
public:
    Etrange() : TCaptureDevice("Etrange", 1, "Etrange") {}
    // Building a graph fails and tearing one down succeeds, so the entry can be dropped from a
    // list at any moment with nothing to undo.
    bool SetVideoGraph(int, ComPtr<IPin>&) override { return false; }
    bool SetAudioGraph(int, ComPtr<IPin>&) override { return false; }
    bool KillVideoGraph() override { return true; }
    bool KillAudioGraph() override { return true; }
    TFilter* SetSourceGraph() override { return nullptr; }
    bool KillSourceGraph() override { return true; }
};

} // namespace

TEST_F(EngineTest, DevicesSharingAFriendlyNameKeepTheirNumbersAcrossRefreshes) {
    // The two cards share a friendly name and differ only by id, which is what tells them apart
    // from one refresh to the next.
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte"));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("b", "Carte"));
    rafraichir();
    // Number 1 shows the bare friendly name; from 2 on, the number is appended to it, as in "Carte
    // #2".
    EXPECT_EQ(noms(*VideoDevices), (std::vector<std::string>{"Carte/1", "Carte #2/2"}));

    // The first one goes: the survivor keeps its number, a newcomer takes the free 1.
    fake::unplug("a");
    rafraichir();
    EXPECT_EQ(noms(*VideoDevices), (std::vector<std::string>{"Carte #2/2"}));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("c", "Carte"));
    rafraichir();
    // A newcomer goes to the end of the list whatever number it gets, so the list is not sorted by
    // number: 2 comes before 1 here.
    EXPECT_EQ(noms(*VideoDevices), (std::vector<std::string>{"Carte #2/2", "Carte/1"}));

    // One vanishes while another of that name turns up: the vanished one still holds
    // its number while the monikers are seen.
    fake::unplug("b");
    fake::plug(CLSID_VideoInputDeviceCategory, carte("d", "Carte"));
    rafraichir();
    // "c" holds 1 and the vanished "b" still holds 2 when "d" is numbered, so "d" gets 3. Only
    // then does the entry of "b" go, leaving a gap at 2.
    EXPECT_EQ(noms(*VideoDevices), (std::vector<std::string>{"Carte/1", "Carte #3/3"}));

    fake::unplugAll();
    rafraichir();
    EXPECT_EQ(VideoDevices->Count(), 0);
    // Indexes outside the list give a null pointer, and on an empty list that includes 0.
    EXPECT_EQ(VideoDevices->GetDevice(-1), nullptr);
    EXPECT_EQ(VideoDevices->GetDevice(0), nullptr);
}

TEST_F(EngineTest, AnEntryThatCannotBeComparedDoesNotDuplicateTheOthers) {
    // Added straight to the list, without a moniker behind it, so that the refresh meets an entry
    // it has to compare but cannot.
    VideoDevices->Add(std::make_shared<Etrange>());
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte"));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("b", "Autre"));
    // One refresh would not be enough: a card that was not matched with its own entry would be
    // added a second time only by the following ones.
    rafraichir();
    rafraichir();
    rafraichir();
    // The odd entry is dropped (it was not enumerated); the two cards stay single.
    EXPECT_EQ(noms(*VideoDevices), (std::vector<std::string>{"Carte/1", "Autre/1"}));
}

TEST_F(EngineTest, DevicesAreClassifiedByTheirOutputPins) {
    struct Cas {
        const char* nom;
        std::vector<fake::PinSpec> pins;
        TCaptureDeviceKind attendu;
    };
    fake::PinSpec apercu{fake::PinSpec::Video};
    apercu.category = PIN_CATEGORY_PREVIEW;
    // The second value of a pin is its category. In "dv et son" the sound pin comes first, so the
    // DV result cannot come from looking at the first pin alone; likewise a video capture pin
    // outweighs sound, while a pin of the preview category alone counts for nothing.
    const std::vector<Cas> cas = {
        {"dv", {{fake::PinSpec::DV}}, dkDV},
        {"dv et son", {{fake::PinSpec::Audio, GUID_NULL}, {fake::PinSpec::DV}}, dkDV},
        {"capture", {{fake::PinSpec::Video}, {fake::PinSpec::Audio, GUID_NULL}}, dkVideo},
        {"son", {{fake::PinSpec::Audio, GUID_NULL}}, dkAudio},
        {"apercu seul", {apercu}, dkNone},
    };
    for (const Cas& c : cas) {
        // Only the device of the current case may be plugged, since the moniker is taken as m[0]
        // after checking that there is exactly one.
        fake::unplugAll();
        fake::plug(CLSID_VideoInputDeviceCategory, {c.nom, c.nom, c.pins});
        std::vector<ComPtr<IMoniker>> m;
        CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &m, 0);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(TCaptureDeviceList::ClassifyDevice(m[0].get()), c.attendu) << c.nom;
        // The probe leaves nothing in the main graph.
        EXPECT_EQ(graphe(), (std::vector<std::string>{"Video Renderer", "audiorender"})) << c.nom;
    }
    EXPECT_EQ(TCaptureDeviceList::ClassifyDevice(nullptr), dkNone);
}

TEST_F(EngineTest, StreamsAreNamedAfterTheirDevice) {
    // The second argument shows up below as the number of audio streams: 2 for dv1.
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv1", 2));
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv2", 1));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("tv", "Carte TV", MEDIASUBTYPE_RGB24, true));
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    rafraichir();
    ASSERT_EQ(VideoDevices->Count(), 3);
    ASSERT_EQ(AudioDevices->Count(), 1);

    auto dv1 = VideoDevices->Device(0);
    EXPECT_TRUE(dv1->Valid);
    EXPECT_EQ(dv1->DeviceKind, dkDV);
    EXPECT_EQ(dv1->NbFluxVideo, 1);
    EXPECT_EQ(dv1->NbFluxAudio, 2);
    EXPECT_EQ(dv1->NativeFormat, fcDV2Natif);
    EXPECT_EQ(dv1->MuxFormat, fcDV1Natif);
    auto tv = VideoDevices->Device(2);
    EXPECT_EQ(tv->NativeFormat, fcAviNatif);
    EXPECT_EQ(tv->MuxFormat, fcAucun);

    struct Nom {
        std::string attendu, obtenu;
    };
    // Stream numbers start at 1. The "#2" of the second row belongs to the device, the second
    // camcorder of that name, not to a stream.
    const std::vector<Nom> video = {
        {"DV Source - Video", TVideoSource(dv1, 1).SourceName},
        {"DV Source #2 - Video", TVideoSource(VideoDevices->Device(1), 1).SourceName},
        {"Carte TV - Video", TVideoSource(tv, 1).SourceName},
        {"DV Source #2", TVideoSource(dv1, 2).SourceName}, // beyond the count: nothing set
    };
    EXPECT_EQ(video[0].obtenu, video[0].attendu);
    EXPECT_EQ(video[1].obtenu, video[1].attendu);
    EXPECT_EQ(video[2].obtenu, video[2].attendu);
    EXPECT_EQ(video[3].obtenu, "");
    EXPECT_EQ(TAudioSource(dv1, 1).SourceName, "DV Source - Audio");
    // A second sound stream is marked "#2" without a space, whereas the second device of a name
    // has one: "DV Source#2" against "DV Source #2".
    EXPECT_EQ(TAudioSource(dv1, 2).SourceName, "DV Source#2");
    EXPECT_EQ(TAudioSource(tv, 1).SourceName, "Carte TV - Audio");
    EXPECT_EQ(TAudioSource(AudioDevices->Device(0), 1).SourceName, "Micro");

    EXPECT_EQ(TVideoSource(dv1, 1).StreamKind, vskDV);
    EXPECT_NE(TVideoSource(dv1, 1).SceneDetect, nullptr);
    EXPECT_EQ(TAudioSource(dv1, 1).StreamKind, askDV);
    EXPECT_EQ(TVideoSource(tv, 1).StreamKind, vskGeneric);
    EXPECT_EQ(TVideoSource(tv, 1).SceneDetect, nullptr);
    // The kind of a sound stream follows the device that delivers it: the same sort of stream is
    // askVideoDevice from a capture card and askAudioDevice from a sound card.
    EXPECT_EQ(TAudioSource(tv, 1).StreamKind, askVideoDevice);
    EXPECT_EQ(TAudioSource(AudioDevices->Device(0), 1).StreamKind, askAudioDevice);
}

TEST_F(EngineTest, ADVDeviceThatCannotBeProbedIsKeptInvalidWithItsPrivateGraphEmpty) {
    // Without a DV splitter the streams cannot be counted.
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv"));
    // The registration is kept so that it can be put back as it was; the check comes first because
    // the pointer is dereferenced later.
    const auto splitter = FindRegisteredFilter(CLSID_DVSplitter);
    ASSERT_TRUE(splitter);
    UnregisterFilter(CLSID_DVSplitter);
    rafraichir();
    // Restored before the next ASSERT, which leaves the test when it fails: the registration would
    // otherwise stay missing for the tests that follow in the same process.
    RegisterFilter(*splitter);
    ASSERT_EQ(VideoDevices->Count(), 1);
    // The cast is unchecked and relies on the count just asserted, with the camcorder as the only
    // device plugged.
    auto* dv = static_cast<TDVCaptureDevice*>(VideoDevices->GetDevice(0));
    EXPECT_FALSE(dv->Valid);
    EXPECT_EQ(dv->NbFluxVideo, 0);
    EXPECT_EQ(dv->NbFluxAudio, 0);
    // A failed probe has to undo itself: the private graph is inactive, and neither the source nor
    // the splitter still belongs to a graph.
    EXPECT_FALSE(dv->DataModule->fg.Active());
    EXPECT_EQ(dv->DataModule->dv_source.FilterGraph(), nullptr);
    EXPECT_EQ(dv->DataModule->dv_splitter.FilterGraph(), nullptr);
    // The splitter is registered again by now, yet the connection fails: the entry keeps the
    // result of the probe made during the refresh.
    EXPECT_FALSE(std::make_shared<TVideoSource>(VideoDevices->Device(0), 1)->ConnectSource());
    EXPECT_EQ(graphe(), (std::vector<std::string>{"Video Renderer", "audiorender"}));
}
