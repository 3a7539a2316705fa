// The DV header restorer: the scene detector's blocks copied back into re-encoded
// frames, or the 16:9 mark for a source without scene detector.
#include "SampleHelpers.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_superposer.h"
#include "support/DVFrameBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

using ds::ComPtr;
using test::DVFrameBuilder;

namespace {

constexpr size_t Seq = 12000;

// A detector whose ring entries 1..n hold frames with distinct blocks.
ComPtr<Tsv_SceneDetect> detectorWith(int frames, fltest::SamplePool& pool) {
    ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    for (int i = 0; i < frames; ++i) {
        DVFrameBuilder f;
        f.timecode(0, 0, 0, i);
        for (int s = 0; s < 12; ++s)
            f.at(s, 470) = uint8_t(0x40 + i); // a VAUX byte unique to the frame
        sd->Transform(pool.Make(f.bytes(), i * 400000, (i + 1) * 400000));
    }
    return sd;
}

} // namespace

TEST(DVHeader, CopiesTheMatchedEntryIntoTheFirstTenSequences) {
    fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize));
    auto sd = detectorWith(8, pool);
    sd->RingReadIndex = 7;
    const TDVFrameHeaders& entry = sd->FrameHeadersRing[7];
    // An NTSC camcorder's entry, and one not filled yet: a PAL frame keeps its own blocks.
    ComPtr<Tsv_SceneDetect> ntsc(new Tsv_SceneDetect);
    ntsc->Transform(pool.Make(DVFrameBuilder(false).timecode(0, 0, 0, 1).bytes(), 0, 333667));
    ntsc->RingReadIndex = 1;
    ComPtr<Tsv_SceneDetect> vide(new Tsv_SceneDetect);
    vide->RingReadIndex = 5;

    DVFrameBuilder encoded;
    encoded.payload(3).sourceControl(0);
    const std::vector<uint8_t> before = encoded.bytes();
    for (Tsv_SceneDetect* detector : {sd.get(), ntsc.get(), vide.get()}) {
        ComPtr<Tsv_DVheader> f(new Tsv_DVheader(detector));
        auto s = pool.Make(before);
        ASSERT_EQ(f->Transform(s), ds::S_OK);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        if (detector != sd.get()) {
            EXPECT_EQ(std::memcmp(p, before.data(), before.size()), 0);
            continue;
        }
        for (size_t seq = 0; seq < 12; ++seq) {
            const uint8_t* q = p + seq * Seq;
            if (seq < 10)
                EXPECT_EQ(std::memcmp(q, entry.Sequences[seq].data(), 480), 0) << seq;
            else // sequences 10 and 11 keep the encoder's blocks
                EXPECT_EQ(std::memcmp(q, &before[seq * Seq], 480), 0) << seq;
            EXPECT_EQ(std::memcmp(q + 480, &before[seq * Seq + 480], Seq - 480), 0) << seq;
        }
        EXPECT_EQ(p[470], 0x40 + 6); // entry 7 holds the seventh frame
    }
}

TEST(DVHeader, WritesOnlyWholeSequencesInsideTheSample) {
    fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize));
    auto sd = detectorWith(2, pool);
    sd->RingReadIndex = 1;
    for (Tsv_SceneDetect* detector : {sd.get(), static_cast<Tsv_SceneDetect*>(nullptr)}) {
        ComPtr<Tsv_DVheader> f(new Tsv_DVheader(detector));
        fltest::settings().ratioDV.Value = 1;
        const std::vector<uint8_t> frame = DVFrameBuilder().payload(9).bytes();
        const size_t length = 3 * Seq + 479; // three whole sequences, then a part
        auto s = pool.Make(frame.data(), length);
        // Bytes past the actual length, still inside the buffer, must stay as they are.
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memset(p + length, 0x5A, frame.size() - length);
        ASSERT_EQ(f->Transform(s), ds::S_OK);
        EXPECT_NE(std::memcmp(p + 2 * Seq, &frame[2 * Seq], 480), 0);
        EXPECT_EQ(std::memcmp(p + 3 * Seq, &frame[3 * Seq], 479), 0);
        for (size_t i = length; i < frame.size(); ++i)
            ASSERT_EQ(p[i], 0x5A) << i;
    }
}

TEST(DVHeader, WidescreenMarkWithoutDetector) {
    fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize));
    for (int ratio : {0, 1}) {
        ComPtr<Tsv_DVheader> f(new Tsv_DVheader(nullptr));
        fltest::settings().ratioDV.Value = ratio;
        DVFrameBuilder b;
        b.sourceControl(0).ap3(1, 4); // AP3 1 in one sequence: DISP 2 there, 7 elsewhere
        const std::vector<uint8_t> before = b.bytes();
        auto s = pool.Make(before);
        ASSERT_EQ(f->Transform(s), ds::S_OK);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        if (ratio == 0) {
            EXPECT_EQ(std::memcmp(p, before.data(), before.size()), 0);
            continue;
        }
        for (size_t seq = 0; seq < 12; ++seq) {
            const uint8_t disp = p[seq * Seq + 455] & 7;
            if (seq < 10) {
                EXPECT_EQ(p[seq * Seq + 453], 0x61);
                EXPECT_EQ(disp, seq == 4 ? 2 : 7) << seq;
            } else {
                EXPECT_EQ(disp, 0) << seq;
            }
        }
        EXPECT_TRUE(dvcodes::IsDV16x9(p));
    }
}

TEST(DVHeader, RatioSettingShowsOnTheNextFrame) {
    fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize));
    fltest::FilterSettings& settings = fltest::settings();
    ComPtr<Tsv_DVheader> f(new Tsv_DVheader(nullptr));
    for (int ratio : {0, 1, 0}) {
        settings.ratioDV.Value = ratio;
        auto s = pool.Make(DVFrameBuilder().sourceControl(0).bytes());
        ASSERT_EQ(f->Transform(s), ds::S_OK);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(dvcodes::IsDV16x9(p), ratio == 1);
    }
}

TEST(DVHeader, EachFrameGetsItsOwnBlocksWithTheOverlayPathOff) {
    // Detector, overlay and restorer as the re-encoding branch chains them: the overlay
    // matches each decoded frame to its ring entry by start time even when it does not
    // work on the picture, so the restorer copies that frame's own blocks.
    fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize));
    auto sd = detectorWith(5, pool);
    ComPtr<Tsv_Superposer> overlay(new Tsv_Superposer(sd.get()));
    fltest::settings().overlay.Value = false;
    ASSERT_EQ(overlay->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 8, 8)), ds::S_OK);
    ComPtr<Tsv_DVheader> restorer(new Tsv_DVheader(sd.get()));
    std::vector<uint8_t> picture(8 * 3 * 8), out(picture.size());
    for (int frame : {1, 3, 2}) {
        overlay->ProcessFrame(picture.data(), int32_t(picture.size()), out.data(),
                              int32_t(out.size()), true, frame * 400000);
        auto s = pool.Make(DVFrameBuilder().bytes());
        ASSERT_EQ(restorer->Transform(s), ds::S_OK);
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(p[470], 0x40 + frame);
        EXPECT_EQ(dvcodes::GetDVTimecode(p, 0).Frames, frame);
    }
}
