// The DV scene detector on streams of built DV frames: per-frame records, both rings,
// media times, 4:3/16:9 notices and the scene rules, Stop included.
#include "SampleHelpers.h"
#include "filters/sv_scenedetect.h"
#include "support/DVFrameBuilder.h"
#include "support/FilterHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using test::DVFrameBuilder;

namespace {

std::vector<std::pair<TDVFrameInfo, TDVFrameInfo>> g_scenes;
void recordScene(const TDVFrameInfo& start, const TDVFrameInfo& end) {
    g_scenes.push_back({start, end});
}

// A recording date some seconds after 4 March 2007 14:30:00, or none.
DVFrameBuilder frameAt(std::optional<int> seconds) {
    DVFrameBuilder f;
    if (seconds) {
        const int s = 14 * 3600 + 30 * 60 + *seconds;
        f.recDate(2007, 3, 4, s / 3600, s / 60 % 60, s % 60);
    }
    return f;
}

struct Detector {
    ds::ComPtr<Tsv_SceneDetect> sd{new Tsv_SceneDetect};
    fltest::SamplePool pool{int32_t(dvcodes::DV625FrameSize)};
    int64_t t = 0;

    Detector() {
        g_scenes.clear();
        sd->SetSceneProc(recordScene);
    }
    ds::ComPtr<ds::IMediaSample> push(const DVFrameBuilder& f) {
        auto s = pool.Make(f.bytes(), t, t + 400000);
        t += 400000;
        EXPECT_EQ(sd->Transform(s), ds::S_OK);
        return s;
    }
    void push(std::optional<int> seconds) { push(frameAt(seconds)); }
};

std::vector<std::pair<uint32_t, uint32_t>> scenes() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (auto& [a, b] : g_scenes)
        v.push_back({a.FrameNumber, b.FrameNumber});
    return v;
}

} // namespace

TEST(SceneDetect, RecordsRingsAndMediaTimes) {
    Detector d;
    DVFrameBuilder f;
    f.timecode(1, 2, 3, 4, 5).sourceControl(2).audioSource(1, 0).recDate(2007, 3, 4, 14, 30, 0);
    f.at(7, 100) = 0xAB; // inside the blocks the header ring keeps
    auto s = d.push(f);

    int64_t ms = -1, me = -1;
    ASSERT_EQ(s->GetMediaTime(&ms, &me), ds::S_OK);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(me, 1);
    EXPECT_TRUE(d.sd->StampMediaTimes);

    const TDVFrameInfo& cur = d.sd->CurrentFrame;
    EXPECT_TRUE(cur.HasRecDate);
    EXPECT_DOUBLE_EQ(cur.RecDateTime, rtl::EncodeDate(2007, 3, 4) + rtl::EncodeTime(14, 30, 0, 0));
    EXPECT_TRUE(cur.HasTimecode); // only sequence 5 carries it
    EXPECT_EQ(cur.Timecode, (dvcodes::TDVTimecode{1, 2, 3, 4}));
    EXPECT_TRUE(cur.Is16x9);
    EXPECT_EQ(cur.DVSystem, 0);
    EXPECT_EQ(cur.AudioRate, 44100);
    EXPECT_EQ(cur.AudioBits, 16);
    EXPECT_TRUE(cur.Complete);
    EXPECT_TRUE(cur.Filled);

    // The first frame lands in entry 1, carrying the advanced counter.
    EXPECT_EQ(d.sd->RingWriteIndex, 1);
    EXPECT_EQ(d.sd->FrameInfoRing[1].FrameNumber, 1u);
    EXPECT_EQ(d.sd->FrameInfoRing[1].FrameNumber64, 0);
    const TDVFrameHeaders& h = d.sd->FrameHeadersRing[1];
    EXPECT_EQ(h.SampleStart, 0);
    for (int seq = 0; seq < 10; ++seq)
        EXPECT_TRUE(std::equal(h.Sequences[seq].begin(), h.Sequences[seq].end(),
                               f.bytes().begin() + seq * 12000))
            << seq;

    // A frame without time code, source control and audio packs is not complete, and
    // keeps the last time code; a date that is not a calendar date counts as none.
    DVFrameBuilder bare;
    bare.vauxPack(DVFrameBuilder::AllSequences, 2, 11, {0x62, 0xFF, 0x32, 0x01, 0x07});
    bare.vauxPack(DVFrameBuilder::AllSequences, 2, 12, {0x63, 0xFF, 0, 0, 0});
    d.push(bare);
    EXPECT_FALSE(cur.HasRecDate);
    EXPECT_EQ(cur.RecDateTime, 0);
    EXPECT_FALSE(cur.HasTimecode);
    EXPECT_EQ(cur.Timecode, (dvcodes::TDVTimecode{1, 2, 3, 4}));
    EXPECT_FALSE(cur.Complete);
    EXPECT_EQ(cur.AudioRate, -1);
    EXPECT_EQ(d.sd->FrameHeadersRing[2].SampleStart, 400000);
    EXPECT_EQ(d.sd->LastFrameInfo().FrameNumber, 2u);
}

TEST(SceneDetect, RingWrapsAfterHundredFrames) {
    Detector d;
    for (int i = 0; i < 100; ++i)
        d.push(DVFrameBuilder().payload(uint8_t(i)));
    EXPECT_EQ(d.sd->RingWriteIndex, 0);
    EXPECT_EQ(d.sd->FrameInfoRing[0].FrameNumber64, 99);
    EXPECT_EQ(d.sd->FrameHeadersRing[0].SampleStart, 99 * 400000);
    d.push(DVFrameBuilder());
    EXPECT_EQ(d.sd->RingWriteIndex, 1);
    EXPECT_EQ(d.sd->FrameInfoRing[1].FrameNumber64, 100);
}

TEST(SceneDetect, ShortSamplesPassUnparsed) {
    Detector d;
    DVFrameBuilder f;
    auto s = d.pool.Make(f.bytes().data(), 10 * 12000 - 1, 0, 400000);
    EXPECT_EQ(d.sd->Transform(s), ds::S_OK);
    int64_t ms, me;
    EXPECT_EQ(s->GetMediaTime(&ms, &me), ds::VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(d.sd->RingWriteIndex, 0);
    EXPECT_TRUE(d.sd->FirstFrame);
    // A 525/60 frame is parsed.
    auto ntsc = d.pool.Make(DVFrameBuilder(false).bytes(), 0, 400000);
    EXPECT_EQ(d.sd->Transform(ntsc), ds::S_OK);
    EXPECT_EQ(d.sd->RingWriteIndex, 1);
    EXPECT_EQ(d.sd->CurrentFrame.DVSystem, 1);
}

TEST(SceneDetect, SceneRules) {
    using Frames = std::vector<std::optional<int>>;
    auto run = [](int n, std::optional<int> v) { return Frames(size_t(n), v); };
    auto cat = [](std::initializer_list<Frames> parts) {
        Frames all;
        for (const Frames& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::nullopt_t none = std::nullopt;
    struct Case {
        const char* name;
        Frames frames;
        std::vector<std::pair<uint32_t, uint32_t>> want; // breaks, then the last scene
    } cases[] = {
        {"still clock", run(10, 0), {{1, 10}}},
        {"jumps", cat({run(5, 0), {3, 4, 3, 0, 2}}), {{1, 5}, {5, 8}, {8, 10}}},
        {"3 s back", cat({run(3, 10), {7}}), {{1, 3}, {3, 4}}},
        {"lost, back after 10",
         cat({run(100, 0), run(10, none), run(5, 0)}),
         {{1, 100}, {100, 115}}},
        {"lost, back after 13",
         cat({run(100, 0), run(13, none), {0}}),
         {{1, 100}, {100, 113}, {113, 114}}},
        {"starts undated", cat({run(5, none), run(2, 0)}), {{1, 7}}},
        {"jump on the second frame", {0, 3}, {{1, 1}, {1, 2}}},
        {"first frame far from nothing", {5000, 5000}, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d;
        for (const auto& f : c.frames)
            d.push(f);
        d.sd->Stop();
        EXPECT_EQ(scenes(), c.want);
    }
}

TEST(SceneDetect, StopReportsTheLastSceneOnceAndResets) {
    Detector d;
    d.push(0);
    d.push(1);
    d.sd->RingReadIndex = 7;
    d.sd->Stop();
    ASSERT_EQ(g_scenes.size(), 1u);
    EXPECT_EQ(g_scenes[0].second.FrameNumber, 2u);
    EXPECT_EQ(d.sd->RingWriteIndex, 0);
    EXPECT_EQ(d.sd->RingReadIndex, 0);
    EXPECT_TRUE(d.sd->FirstFrame);
    EXPECT_TRUE(d.sd->CurrentFrame.HasRecDate);
    EXPECT_EQ(d.sd->CurrentFrame.FrameNumber, 0u);

    // A run without frames has no scene to report; nor has a second Stop.
    g_scenes.clear();
    d.sd->Stop();
    d.sd->Stop();
    EXPECT_TRUE(g_scenes.empty());

    // After the reset the next run starts over: its first frame goes to entry 1, and no
    // comparison is made with the dates of the previous run.
    d.push(500);
    d.push(500);
    EXPECT_TRUE(g_scenes.empty());
    EXPECT_EQ(d.sd->RingWriteIndex, 2);

    // Without a procedure scenes are tracked but not reported.
    d.sd->SetSceneProc(nullptr);
    d.push(900);
    d.sd->Stop();
    EXPECT_TRUE(g_scenes.empty());
}

TEST(SceneDetect, PostsAspectSwitches) {
    fltest::MessageRecorder rec;
    Detector d;
    auto frame = [](bool wide) {
        DVFrameBuilder f;
        f.sourceControl(wide ? 2 : 0);
        return f;
    };
    d.push(frame(true)); // the first frame of a run is compared with 4:3
    d.push(frame(true));
    d.push(frame(false));
    d.push(frame(false));
    d.push(frame(true));
    const std::vector<fltest::Posted> want = {
        {WM_RATIO169, 1, 1}, {WM_RATIO169, 1, 0}, {WM_RATIO169, 1, 1}};
    EXPECT_EQ(rec.Take(), want);
}

TEST(SceneDetect, LastSceneAtStopFollowsTheLastFrame) {
    // Frames stream from another thread while the graph is stopped: the report made at
    // Stop must end with the last frame that was processed, never with one in progress.
    g_scenes.clear();
    ds::ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    sd->SetSceneProc(recordScene);
    ds::AM_MEDIA_TYPE type;
    type.majortype = ds::MEDIATYPE_Interleaved;
    type.subtype = ds::MEDIASUBTYPE_dvsd;
    type.formattype = ds::FORMAT_DvInfo;
    type.SetFormat(ds::DVINFO{});
    type.lSampleSize = uint32_t(dvcodes::DV625FrameSize);
    harness::FilterHarness h(sd, type);
    ASSERT_EQ(h.ConnectInput(), ds::S_OK);
    ds::AM_MEDIA_TYPE video = type;
    video.majortype = ds::MEDIATYPE_Video;
    EXPECT_EQ(sd->CheckInputType(&video), ds::S_OK);
    video.subtype = ds::MEDIASUBTYPE_RGB24;
    EXPECT_EQ(sd->CheckInputType(&video), ds::VFW_E_TYPE_NOT_ACCEPTED);

    for (int round = 0; round < 3; ++round) {
        g_scenes.clear();
        ASSERT_EQ(h.Run(), ds::S_OK);
        std::atomic<uint32_t> processed{0};
        std::thread pusher([&] {
            harness::SampleSpec s;
            s.data = frameAt(0).bytes();
            for (int64_t t = 0;; t += 400000) {
                s.start = t;
                if (h.source->Push(s) != ds::S_OK)
                    break;
                ++processed;
            }
        });
        while (processed < 5)
            std::this_thread::yield();
        h.Stop();
        pusher.join();
        ASSERT_EQ(g_scenes.size(), 1u);
        EXPECT_EQ(g_scenes[0].first.FrameNumber, 1u);
        EXPECT_EQ(g_scenes[0].second.FrameNumber, processed.load());
    }
}
