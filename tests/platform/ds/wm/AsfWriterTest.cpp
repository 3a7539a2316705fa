// The Windows Media writer in a graph, as the WMV branch builds it: made by
// SetOutputFileName, pins connected, then configured from a profile; files read back
// by ffprobe with the profile's streams, sizes and rates.
#include "platform/ds/filters/AsfWriter.h"
#include "platform/ds/filters/GuardedPicture.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"
#include "platform/ds/wm/WmProfileManager.h"

#include "support/FilterHarness.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <optional>

using namespace ds;
using namespace ds::wm;
using enc::TPushSource;

namespace {

// Runs the WMV writer in a filter graph and checks the files it leaves. Branch owns the graph, two
// push sources and the writer; a test connects its pins, configures it from a profile and then
// plays, and since play stops the graph at its end, the file is finished before the probe opens
// it. WatchingSource replaces the sound source where locking during a disconnection is tested, and
// the last test leaves the graph out and writes through TAsfFile. Sources and test pictures share
// one size, so that each pushed picture fills the type its pin announced.
constexpr int kW = 720, kH = 576;

// The text has to be a well-formed identifier, because the parse result is dereferenced without a
// test. Callers pass literals or the ids of the fixed profiles.
GUID id(const char* text) {
    return *GuidFromString(text);
}

struct Branch {
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    // A row is 720 x 3 = 2160 bytes, with no padding, so one picture is 2160 x 576 = 1244160
    // bytes.
    ComPtr<TPushSource> video{
        new TPushSource(MakeVideoType(MEDIASUBTYPE_RGB24, kW, kH, 400000), DibStride(kW, 24) * kH)};
    // 1920 frames of two 16-bit channels are 7680 bytes. At 48000 Hz they last 40 ms, exactly as
    // long as one picture of 400000 units of 100 ns.
    ComPtr<TPushSource> audio{new TPushSource(MakePcmType(48000, 2, 16), 1920 * 4)};
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;

    explicit Branch(const std::string& path) {
        // Registration comes before SetOutputFileName, which is told only a subtype and a path and
        // fills in both mux and sink.
        RegisterAsfWriter();
        graph->AddFilter(video.get(), "video tee");
        graph->AddFilter(audio.get(), "audio tee");
        auto builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(graph);
        builder->SetOutputFileName(&MEDIASUBTYPE_Asf, path, mux, sink);
    }
    // Video to pin 1, sound (when wanted) to pin 0, as the WMV branch connects them.
    void connect(bool withAudio) {
        ASSERT_EQ(graph->ConnectDirect(video->Out(), enc::Pin(mux, 1), nullptr), S_OK);
        if (withAudio) {
            ASSERT_EQ(graph->ConnectDirect(audio->Out(), enc::Pin(mux, 0), nullptr), S_OK);
        }
    }
    // The profile, without its audio streams when there is no sound, into the writer.
    HRESULT configure(ComPtr<IWMProfile> profile, bool withAudio) {
        uint32_t count = 0;
        profile->GetStreamCount(&count);
        // With sound the condition is false at once and the profile stays whole. Otherwise the
        // numbers run from the count down to 1: with audio as stream 1 and video as stream 2,
        // number 2 is looked at and kept, then 1 is removed. An empty profile gives no pass at
        // all.
        for (uint16_t n = uint16_t(count); n >= 1 && !withAudio; --n) {
            ComPtr<IWMStreamConfig> s;
            GUID type;
            if (SUCCEEDED(profile->GetStreamByNumber(n, s)) && SUCCEEDED(s->GetStreamType(&type)) &&
                type == WMMEDIATYPE_Audio)
                profile->RemoveStreamByNumber(n);
        }
        return query<IConfigAsfWriter>(mux)->ConfigureFilterUsingProfile(profile);
    }
    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // therefore ends play, not the test that called it.
    void play(double seconds, bool withAudio) {
        ASSERT_EQ(enc::Run(graph), S_OK);
        // One second gives 25 rounds. The last picture starts at 24 x 400000 = 9600000 and ends at
        // 10000000, and the sound adds up to 25 x 1920 = 48000 frames, so both streams end
        // together.
        for (int i = 0; i < int(seconds * 25); ++i) {
            const REFERENCE_TIME t = REFERENCE_TIME(i) * 400000;
            const auto pic = probe::picture(kW, kH, i);
            ASSERT_EQ(video->Push(pic.data(), pic.size(), t, t + 400000), S_OK);
            if (withAudio) {
                const auto pcm = probe::tone(48000, 2, 1920, i * 1920);
                // The vector counts 16-bit samples while Push is given bytes, hence the factor of
                // two.
                ASSERT_EQ(audio->Push(pcm.data(), pcm.size() * 2, t, t + 400000), S_OK);
            }
        }
        ASSERT_EQ(enc::Stop(graph), S_OK);
    }
};

// The version of the system profiles is set through the second interface, so the manager is
// returned as that one.
ComPtr<IWMProfileManager2> manager() {
    ComPtr<IWMProfileManager> m;
    WMCreateProfileManager(m);
    return query<IWMProfileManager2>(m);
}

// Compares the file with the settings the writer took from its profile, not with what was pushed:
// pictures go in at 720 x 576 and 25 a second, but must come out at the profile's own size and
// rate.
void expectFileOf(const std::string& path, const TAsfSettings& s, double seconds) {
    const auto st = probe::streams(path);
    ASSERT_EQ(st.size(), size_t(s.audio.has_value()) + size_t(s.video.has_value()));
    for (const auto& one : st) {
        if (one.type == "video") {
            EXPECT_EQ(one.codec, "wmv2");
            EXPECT_EQ(one.width, s.video->width);
            EXPECT_EQ(one.height, s.video->height);
            // Multiplying by seconds first keeps the sum in floating point, so a rate such as
            // 30000/1001 is not cut to 29. One frame more or less is allowed at the ends.
            EXPECT_NEAR(one.frames, seconds * s.video->frameRateNum / s.video->frameRateDen, 1);
        } else {
            EXPECT_EQ(one.codec, "wmav2");
            EXPECT_EQ(one.sampleRate, s.audio->sampleRate);
            EXPECT_EQ(one.channels, s.audio->channels);
            EXPECT_NEAR(one.duration, seconds, 0.15);
        }
    }
    QString err;
    EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
}

// A sound source whose output pin, when asked to let go of its connection, looks from
// another thread whether the writer's filter lock is free: a filter never calls a peer
// pin while it holds its own lock, or two filters calling each other deadlock.
class WatchingSource final : public TBCBaseFilter {
public:
    class Pin final : public TBCBaseOutputPin {
    public:
        explicit Pin(WatchingSource* f) : TBCBaseOutputPin("Watching source", f, "Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // One type is offered, at position 0. The answer for later positions is a success code, so
        // a caller must compare with S_OK and not merely test for failure before it uses the type.
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
            if (position < 0)
                return E_INVALIDARG;
            if (position > 0)
                return VFW_S_NO_MORE_ITEMS;
            *pmt = MakePcmType(48000, 2, 16);
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
            // 7680 bytes hold the same 40 ms of stereo sound that Branch pushes at a time.
            return RequestBuffers(alloc, *props, 1, 7680, 1);
        }
        HRESULT Disconnect() override {
            if (watched) {
                // The lock has to be tried from another thread, since a recursive lock would let
                // its owner in again and a plain mutex may not be tried by its owner at all.
                // try_lock does not wait, so a held lock gives false instead of a hang, and get()
                // keeps the disconnection waiting until the answer is in.
                lockFree = std::async(std::launch::async, [w = watched] {
                               if (!w->FilterLock().try_lock())
                                   return false;
                               w->FilterLock().unlock();
                               return true;
                           }).get();
            }
            return TBCBaseOutputPin::Disconnect();
        }
        // Null means that nothing is observed. The pointer owns nothing, so whoever sets it must
        // keep the watched filter alive.
        TBCBaseFilter* watched = nullptr;
        // Empty until a disconnection has been observed, which tells "never asked to let go" apart
        // from "let go while the lock was held".
        std::optional<bool> lockFree;
    };
    WatchingSource() : TBCBaseFilter("Watching source", GUID_NULL), m_pin(this) {}
    int GetPinCount() override { return 1; }
    // The pin is a member of the filter, so pointers to it are good only as long as the filter
    // lives.
    TBCBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    Pin& Out() { return m_pin; }

private:
    Pin m_pin;
};

} // namespace

// No profile is given here: both pins exist as soon as the writer is made, which is what lets a
// branch connect before it configures. Sound is at index 0 and video at index 1, the indices
// Branch::connect relies on.
TEST(AsfWriter, SetOutputFileNameAddsTheWriterWithItsPins) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("a.wmv").toStdString();
    Branch b(path);
    ASSERT_TRUE(b.mux);
    ASSERT_TRUE(b.sink);
    EXPECT_TRUE(SameObject(b.mux.get(), b.sink.get())); // the writer is its own file sink
    EXPECT_TRUE(query<IConfigAsfWriter>(b.mux));
    std::string name;
    ASSERT_EQ(b.sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, path);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(b.graph->FindFilterByName(NameOf(b.mux), found), S_OK);
    const auto pins = PinsOf(b.mux);
    ASSERT_EQ(pins.size(), 2u);
    PIN_INFO audio, video;
    pins[0]->QueryPinInfo(&audio);
    pins[1]->QueryPinInfo(&video);
    EXPECT_EQ(audio.achName, "Audio Input 01");
    EXPECT_EQ(video.achName, "Video Input 01");
    EXPECT_EQ(audio.dir, PINDIR_INPUT);
}

TEST(AsfWriter, WritesEachFixedProfileAndASystemProfileWithAndWithoutSound) {
    QTemporaryDir dir;
    auto m = manager();
    // Holds loaders rather than profiles, because configure takes streams out of the profile it is
    // given. Each round loads a fresh one, so the round without sound cannot spoil another.
    std::vector<std::pair<std::string, std::function<ComPtr<IWMProfile>()>>> profiles;
    // The lambdas keep references to these entries and run after the loop, so they depend on a
    // table that outlives it.
    for (const TWmProfileEntry& e : FixedProfiles())
        profiles.push_back({e.name, [&m, &e] {
                                ComPtr<IWMProfile> p;
                                m->LoadProfileByID(id(e.id), p);
                                return p;
                            }});
    profiles.push_back({"system 4", [&m] {
                            ComPtr<IWMProfile> p;
                            // The version comes first, because a system profile's index counts
                            // within the version in force.
                            m->SetSystemProfileVersion(WMT_VER_8_0);
                            m->LoadSystemProfile(4, p);
                            return p;
                        }});
    for (const auto& [name, load] : profiles)
        for (const bool withAudio : {true, false}) {
            SCOPED_TRACE(name + (withAudio ? " with sound" : " without sound"));
            // All rounds use one path, so each file is checked before the next round writes over
            // it.
            const std::string path = dir.filePath("p.wmv").toStdString();
            Branch b(path);
            b.connect(withAudio);
            ASSERT_EQ(b.configure(load(), withAudio), S_OK);
            const TAsfSettings s = query<TAsfWriter>(b.mux)->Settings();
            EXPECT_EQ(s.audio.has_value(), withAudio);
            b.play(1.0, withAudio);
            expectFileOf(path, s, 1.0);
        }
}

// A pin whose stream is in the new profile keeps its peer; one whose stream is gone is
// disconnected, yet can still be asked for at index 0. Both pins are connected before the first
// profile arrives, and that profile must leave them so.
TEST(AsfWriter, ReconfiguringKeepsTheConnectionsOfStreamsThatStay) {
    QTemporaryDir dir;
    Branch b(dir.filePath("a.wmv").toStdString());
    b.connect(true);
    auto m = manager();
    ComPtr<IWMProfile> both, videoOnly;
    m->LoadProfileByID(id("{EC298949-639B-45E2-96FD-4AB32D5919C2}"), both);
    m->LoadSystemProfile(7, videoOnly); // version 8: picture only
    auto config = query<IConfigAsfWriter>(b.mux);
    ASSERT_EQ(config->ConfigureFilterUsingProfile(both), S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(enc::Pin(b.mux, 0)->ConnectedTo(peer), S_OK);
    EXPECT_EQ(enc::Pin(b.mux, 1)->ConnectedTo(peer), S_OK);

    ASSERT_EQ(config->ConfigureFilterUsingProfile(videoOnly), S_OK);
    EXPECT_EQ(enc::Pin(b.mux, 1)->ConnectedTo(peer), S_OK);
    EXPECT_EQ(enc::Pin(b.mux, 0)->ConnectedTo(peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(b.audio->Out()->ConnectedTo(peer), VFW_E_NOT_CONNECTED); // both sides let go
    // The refusal matters here, not its code: without an audio stream in the profile the sound pin
    // may not be connected again.
    EXPECT_NE(b.graph->ConnectDirect(b.audio->Out(), enc::Pin(b.mux, 0), nullptr), S_OK);
    ComPtr<IWMProfile> current;
    EXPECT_EQ(config->GetCurrentProfile(current), S_OK);
    EXPECT_TRUE(SameObject(current.get(), videoOnly.get()));

    // Not while running; and a profile is needed.
    ASSERT_EQ(enc::Run(b.graph), S_OK);
    EXPECT_EQ(config->ConfigureFilterUsingProfile(both), VFW_E_NOT_STOPPED);
    // Stopped before the null profile is tried, so that E_POINTER cannot be hidden by the answer
    // for a running graph.
    enc::Stop(b.graph);
    EXPECT_EQ(config->ConfigureFilterUsingProfile(nullptr), E_POINTER);
}

TEST(AsfWriter, ANewNameAtASplitGivesTwoWholeFiles) {
    QTemporaryDir dir;
    const std::string first = dir.filePath("a.wmv").toStdString();
    const std::string second = dir.filePath("b.wmv").toStdString();
    Branch b(first);
    b.connect(true);
    ComPtr<IWMProfile> low;
    manager()->LoadProfileByID(id("{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}"), low);
    ASSERT_EQ(b.configure(low, true), S_OK);
    const TAsfSettings s = query<TAsfWriter>(b.mux)->Settings();
    b.play(1.0, true);
    // The first play has stopped the graph, so its file is complete. The new name needs no new
    // connection or profile, and the second play starts its times at 0 again, so each file must
    // hold one second of its own.
    ASSERT_EQ(b.sink->SetFileName(second, nullptr), S_OK);
    b.play(1.0, true);
    expectFileOf(first, s, 1.0);
    expectFileOf(second, s, 1.0);
}

TEST(AsfWriter, AFileThatCannotBeCreatedStopsTheRun) {
    QTemporaryDir dir;
    // The folder "missing" is never made, so the file cannot be created in it.
    const std::string path = dir.filePath("missing/a.wmv").toStdString();
    Branch b(path);
    b.connect(false);
    EXPECT_TRUE(FAILED(enc::Run(b.graph)));
    // Stopped even though Run failed, since some filters may have started before the failure.
    enc::Stop(b.graph);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST(AsfWriter, APinItDropsIsLetGoWithoutTheWriterLockHeld) {
    QTemporaryDir dir;
    Branch b(dir.filePath("a.wmv").toStdString());
    ComPtr<WatchingSource> sound(new WatchingSource);
    ASSERT_EQ(b.graph->AddFilter(sound.get(), "sound"), S_OK);
    ASSERT_EQ(b.graph->ConnectDirect(&sound->Out(), enc::Pin(b.mux, 0), nullptr), S_OK);
    ComPtr<IWMProfile> videoOnly;
    manager()->LoadSystemProfile(7, videoOnly); // version 8: picture only
    // Set after the connection is made, so that only the drop caused by the new profile is
    // observed. The branch holds the writer, which keeps this plain pointer good.
    sound->Out().watched = query<TAsfWriter>(b.mux).get();
    ASSERT_EQ(query<IConfigAsfWriter>(b.mux)->ConfigureFilterUsingProfile(videoOnly), S_OK);
    // Asserted before the value is read: if the source was never asked to disconnect, there is no
    // result to look at.
    ASSERT_TRUE(sound->Out().lockFree.has_value()) << "the upstream pin was let go";
    EXPECT_TRUE(*sound->Out().lockFree);
    ComPtr<IPin> peer;
    EXPECT_EQ(sound->Out().ConnectedTo(peer), VFW_E_NOT_CONNECTED);
}

TEST(AsfWriter, AFullDiskEndsTheRunOnceWithItsError) {
    // On Linux this device can be opened like a file, but writes to it fail for lack of space. Run
    // therefore succeeds and the error appears while media is flowing.
    Branch b("/dev/full");
    b.connect(true);
    std::vector<std::pair<int32_t, intptr_t>> events;
    query<IMediaEventEx>(b.graph)->SetEventHandler([&events](int32_t code, intptr_t p1, intptr_t) {
        events.push_back({code, p1});
    });
    ComPtr<IWMProfile> low;
    manager()->LoadProfileByID(id("{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}"), low);
    ASSERT_EQ(b.configure(low, true), S_OK);
    ASSERT_EQ(enc::Run(b.graph), S_OK);
    // Within about a second of media, not at the stop hours later.
    HRESULT last = S_OK;
    int frames = 0;
    // Ends at the first failure, or after 100 pictures, which are 4 seconds of media.
    for (; frames < 100 && SUCCEEDED(last); ++frames) {
        const REFERENCE_TIME t = REFERENCE_TIME(frames) * 400000;
        const auto pic = probe::picture(kW, kH, frames);
        last = b.video->Push(pic.data(), pic.size(), t, t + 400000);
        // Sound follows only a picture that was taken, so the first error is the one kept in last.
        if (SUCCEEDED(last)) {
            const auto pcm = probe::tone(48000, 2, 1920, frames * 1920);
            last = b.audio->Push(pcm.data(), pcm.size() * 2, t, t + 400000);
        }
    }
    EXPECT_EQ(last, STG_E_MEDIUMFULL);
    // The failing round is counted too, as the increment runs before the condition is tested.
    // Fifty rounds are 2 seconds of media.
    EXPECT_LE(frames, 50);
    // The close fails too, and is not told a second time.
    EXPECT_EQ(enc::Stop(b.graph), S_OK);
    // Events still waiting are handled before the count, so a second report would show up in the
    // list.
    harness::ProcessEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, EC_ERRORABORT);
    // The error code travels in the first parameter as a pointer-sized integer; the cast brings it
    // back to 32 bits before the comparison.
    EXPECT_EQ(HRESULT(events[0].second), STG_E_MEDIUMFULL);
}

TEST(AsfWriter, APictureThatEndsItsBufferIsNotReadPastItsEnd) {
    const int stride = DibStride(kW, 24);
    // Exactly one picture long, 2160 x 576 = 1244160 bytes, with no spare bytes behind the last
    // row to hide a read that goes too far.
    guarded::Picture picture(size_t(stride) * kH);
    ASSERT_TRUE(picture.ok());
    QTemporaryDir dir;
    // Both directions are needed because the row at the very end of the buffer is the top of the
    // picture in one and the bottom in the other.
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        const auto pic = probe::picture(kW, kH, 0, bottomUp);
        std::memcpy(picture.data(), pic.data(), picture.size());
        const std::string path = dir.filePath(bottomUp ? "up.wmv" : "down.wmv").toStdString();
        TAsfSettings settings;
        // A size other than the input's 720 x 576, so the picture has to be scaled on its way into
        // the file.
        settings.video = TAsfVideoSettings{320, 240, 25, 1, 300000, 3000};
        TAsfVideoInput in;
        in.width = kW;
        in.height = kH;
        in.bottomUp = bottomUp;
        TAsfFile f;
        ASSERT_TRUE(f.open(path, settings, &in, nullptr)) << f.error();
        ASSERT_TRUE(f.writeVideo(picture.data(), 0));
        ASSERT_TRUE(f.close());
        // Red has to be on top in both rounds: the direction of the rows in memory must not turn
        // the picture over.
        EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path), 320, 240));
    }
}
