// The overlay filter on small marked frames: orientation, mirror and deinterlace, the
// text lines, their placement and timed display, the scene detector's ring, and the
// snapshot ring with its messages.
#include "SampleHelpers.h"
#include "filters/sv_superposer.h"
#include "support/DVFrameBuilder.h"
#include "support/FakeClock.h"
#include "support/FilterHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

using ds::ComPtr;

namespace {

constexpr int64_t Frame = 400000;

// Every memory row of a bottom-up frame marked: blue the column, green the memory row,
// red 7; padding bytes 0xEE.
std::vector<uint8_t> markedFrame(int w, int h) {
    const int stride = ds::DibStride(w, 24);
    std::vector<uint8_t> f(size_t(stride) * h, 0xEE);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[size_t(r) * stride + size_t(x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(r);
            p[2] = 7;
        }
    return f;
}

std::vector<uint8_t> greyFrame(int w, int h, uint8_t v = 128) {
    return std::vector<uint8_t>(size_t(ds::DibStride(w, 24)) * h, v);
}

struct Overlay {
    int w, h, stride;
    ComPtr<Tsv_Superposer> f;
    fltest::SamplePool in, out;
    int64_t t = 0;
    ds::HRESULT lastResult = ds::S_OK;

    fltest::FilterSettings& settings = fltest::settings();

    Overlay(int width, int height, Tsv_SceneDetect* sd = nullptr)
        : w(width), h(height), stride(ds::DibStride(width, 24)), f(new Tsv_Superposer(sd)),
          in(stride * height + 64), out(stride * height + 64) {
        f->SetTextEnabled(false);
        EXPECT_EQ(f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, w, h)), ds::S_OK);
    }
    // Output bytes of one frame, empty when the frame was dropped.
    std::vector<uint8_t> run(const std::vector<uint8_t>& frame, std::optional<int64_t> start = {}) {
        if (!start) {
            start = t;
            t += Frame;
        }
        auto s = in.Make(frame, *start, *start + Frame);
        auto o = out.Empty();
        lastResult = f->Transform(s, o);
        if (lastResult != ds::S_OK)
            return {};
        uint8_t* p = nullptr;
        o->GetPointer(&p);
        return std::vector<uint8_t>(p, p + o->GetActualDataLength());
    }
    const uint8_t* px(const std::vector<uint8_t>& f, int x, int memRow) const {
        return &f[size_t(memRow) * stride + size_t(x) * 3];
    }
};

bool rowsReversed(const Overlay& o, const std::vector<uint8_t>& in,
                  const std::vector<uint8_t>& out) {
    for (int r = 0; r < o.h; ++r)
        if (std::memcmp(&out[size_t(r) * o.stride], &in[size_t(o.h - 1 - r) * o.stride],
                        size_t(o.w) * 3) != 0)
            return false;
    return true;
}

// Pixels that differ from the grey background, as a bounding box in picture rows (0 at
// the top).
struct Ink {
    int left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    bool any() const { return right >= 0; }
};
Ink inkOf(const Overlay& o, const std::vector<uint8_t>& out, uint8_t bg = 128) {
    Ink ink;
    for (int r = 0; r < o.h; ++r)
        for (int x = 0; x < o.w; ++x) {
            const uint8_t* p = o.px(out, x, r);
            if (p[0] == bg && p[1] == bg && p[2] == bg)
                continue;
            const int y = o.h - 1 - r;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    return ink;
}

} // namespace

TEST(Superposer, OrientationTruthTable) {
    struct Case {
        bool overlay, flip, sourceFlipped, reversed;
    } cases[] = {
        {true, false, false, false}, {true, true, false, true},    {true, false, true, true},
        {true, true, true, false},   {false, false, false, false}, {false, true, false, false},
        {false, false, true, true},  {false, true, true, true},
    };
    for (const Case& c : cases) {
        // Odd width: rows are padded, and only whole padded rows are moved.
        Overlay o(7, 5);
        o.settings.overlay.Value = c.overlay;
        o.f->SetFlipVertical(c.flip);
        o.f->SourceFlipped = c.sourceFlipped;
        o.f->SetMirror(!c.overlay); // ignored with the overlay path off
        o.settings.deinterlacer.Value = !c.overlay;
        const auto in = markedFrame(7, 5);
        const auto out = o.run(in);
        ASSERT_EQ(out.size(), in.size());
        SCOPED_TRACE(testing::Message() << c.overlay << c.flip << c.sourceFlipped);
        if (c.reversed)
            EXPECT_TRUE(rowsReversed(o, in, out));
        else
            EXPECT_EQ(out, in);
    }
}

TEST(Superposer, MirrorAndDeinterlace) {
    Overlay o(6, 5);
    const auto in = markedFrame(6, 5);
    o.f->SetMirror(true);
    auto out = o.run(in);
    for (int r = 0; r < 5; ++r)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(0, std::memcmp(o.px(out, x, r), o.px(in, 5 - x, r), 3)) << x << "," << r;

    // A white picture row 1 between black rows is combed; with the mirror on as well
    // the result is mirrored after the deinterlacing.
    std::vector<uint8_t> comb = greyFrame(6, 5, 0);
    const int row1 = 5 - 1 - 1; // picture row 1 in memory
    for (int x = 0; x < 4; ++x)
        std::memset(&comb[size_t(row1) * o.stride + size_t(x) * 3], 255, 3);
    o.settings.deinterlacer.Value = true;
    o.f->SetMirror(false);
    out = o.run(comb);
    // Columns 0..2 are confirmed by their right neighbour; column 3 is not.
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(o.px(out, x, row1)[0], x == 3 ? 255 : 0) << x;
    o.f->SetMirror(true);
    out = o.run(comb);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(o.px(out, 5 - x, row1)[0], x == 3 ? 255 : 0) << x;
}

TEST(Superposer, EachStepDrawsOnTheOutputSampleAndOnlyReadsTheInput) {
    // The input frame in pages that cannot be written, as a tee's sample shared with a
    // recording branch must be treated: any write into it faults. The picture is turned
    // upside down, mirrored, deinterlaced and written on; the output sample gets all of
    // it, and the snapshot shows what went on.
    constexpr int W = 96, H = 64;
    Overlay o(W, H);
    const auto content = markedFrame(W, H); // smooth rows: nothing is combed
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t room = (content.size() + page - 1) / page * page;
    void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::memcpy(map, content.data(), content.size());
    ASSERT_EQ(mprotect(map, room, PROT_READ), 0);
    struct ReadOnly : ds::TBCSampleProperties {
        explicit ReadOnly(uint8_t* d, int32_t n) : TBCSampleProperties(n), data(d) {}
        ds::HRESULT GetPointer(uint8_t** p) override {
            *p = data;
            return ds::S_OK;
        }
        ds::HRESULT GetMediaType(const ds::AM_MEDIA_TYPE** t) override {
            *t = nullptr;
            return ds::S_FALSE;
        }
        ds::HRESULT SetMediaType(const ds::AM_MEDIA_TYPE*) override { return ds::S_OK; }
        bool IsReadOnly() override { return true; }
        uint8_t* data;
    };
    ds::ComPtr<ds::IMediaSample> frame(
        new ReadOnly(static_cast<uint8_t*>(map), int32_t(content.size())));
    frame->SetActualDataLength(int32_t(content.size()));
    const auto transform = [&] {
        auto out = o.out.Empty();
        EXPECT_EQ(o.f->Transform(frame, out), ds::S_OK);
        uint8_t* p = nullptr;
        out->GetPointer(&p);
        return std::vector<uint8_t>(p, p + out->GetActualDataLength());
    };
    o.f->SetFlipVertical(true);
    o.f->SetMirror(true);
    o.settings.deinterlacer.Value = true;
    const auto turned = transform();
    ASSERT_EQ(turned.size(), content.size());
    for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(std::memcmp(o.px(turned, x, r), o.px(content, W - 1 - x, H - 1 - r), 3), 0)
                << x << ", " << r;

    fltest::MessageRecorder rec;
    o.f->SetTextEnabled(true);
    o.f->RequestGrab();
    const auto written = transform();
    ASSERT_EQ(written.size(), content.size());
    size_t differ = 0;
    for (size_t i = 0; i < written.size(); ++i)
        differ += written[i] != turned[i];
    EXPECT_GT(differ, 100u) << "the text is drawn";
    EXPECT_EQ(std::memcmp(map, content.data(), content.size()), 0);
    ASSERT_EQ(rec.Take().size(), 1u);
    EXPECT_EQ(std::memcmp(o.f->SnapshotBitmaps[1].Bits(), written.data(), written.size()), 0);
    munmap(map, room);
}

TEST(Superposer, FramesThatDoNotFitAreDropped) {
    fltest::MessageRecorder rec;
    Overlay o(7, 5);
    const auto in = markedFrame(7, 5);
    auto shortFrame = in;
    shortFrame.pop_back();
    for (bool overlay : {true, false}) {
        o.settings.overlay.Value = overlay;
        o.f->RequestGrab();
        EXPECT_TRUE(o.run(shortFrame).empty());
        EXPECT_EQ(o.lastResult, ds::S_FALSE);
    }
    // No snapshot was taken from a frame that could not be read; the next one is.
    EXPECT_FALSE(o.f->SnapshotFull[1]);
    EXPECT_EQ(o.run(in), in);
    EXPECT_TRUE(o.f->SnapshotFull[1]);

    // An output buffer too small for the frame.
    fltest::SamplePool small(o.stride * 5 - 1);
    auto s = o.in.Make(in, 0, Frame);
    auto tiny = small.Empty();
    EXPECT_EQ(o.f->Transform(s, tiny), ds::S_FALSE);
}

TEST(Superposer, StartStreamingNeedsAUsableFormat) {
    Overlay o(8, 4);
    ds::AM_MEDIA_TYPE none = ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 8, 4);
    none.format.clear();
    EXPECT_TRUE(ds::FAILED(o.f->PrepareStreaming(none)));
    ds::AM_MEDIA_TYPE rgb32 = ds::MakeVideoType(ds::MEDIASUBTYPE_RGB32, 8, 4);
    EXPECT_TRUE(ds::FAILED(o.f->PrepareStreaming(rgb32)));
    // Nothing streams on the sizes of the earlier connection.
    EXPECT_TRUE(o.run(markedFrame(8, 4)).empty());
    EXPECT_EQ(o.f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 8, 4)), ds::S_OK);
    EXPECT_EQ(o.run(markedFrame(8, 4)).size(), size_t(o.stride) * 4);
}

TEST(Superposer, Setters) {
    ComPtr<Tsv_Superposer> f(new Tsv_Superposer);
    f->SetPosition(-5, 1500, 1);
    EXPECT_EQ(f->PosX, 0);
    EXPECT_EQ(f->PosY, 1000);
    EXPECT_EQ(f->Anchor, 1);
    f->SetFontSize(21);
    EXPECT_EQ(f->FontSize, -21);
    f->SetFrameRate(29.97);
    f->SetDisplaySeconds(5);
    EXPECT_EQ(f->DisplayFrames, 150);
    EXPECT_EQ(f->DisplayCountdown, 149);
    f->SetFrameRate(25);
    f->SetDisplaySeconds(5);
    EXPECT_EQ(f->DisplayFrames, 125);
}

TEST(Superposer, TextPlacement) {
    test::FakeClock clock;
    struct Case {
        int w, h, posX, posY;
        uint8_t anchor;
        int cell;
        int timeLeftOrEnd; // left for anchor 0, centre for 1, right end for 2
    } cases[] = {
        {720, 576, 900, 900, 2, 28, 648},
        {720, 576, 100, 500, 0, 28, 72},
        {720, 576, 500, 500, 1, 28, 360},
        {320, 240, 900, 900, 2, 16, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " anchor " << int(c.anchor));
        Overlay o(c.w, c.h);
        o.f->SetTextEnabled(true);
        o.f->SetTextColor(0xFFFFFF);
        o.f->SetPosition(c.posX, c.posY, c.anchor);
        const auto out = o.run(greyFrame(c.w, c.h));
        const auto tb = o.f->LastTimeBox(), db = o.f->LastDateBox();
        ASSERT_TRUE(tb.Drawn);
        const int y = c.h * c.posY / 1000;
        EXPECT_EQ(tb.Height, c.cell);
        EXPECT_EQ(tb.Top, y);
        EXPECT_EQ(db.Top, y - c.cell);
        const int ref = c.anchor == 0   ? tb.Left
                        : c.anchor == 1 ? tb.Left + tb.Width / 2
                                        : tb.Left + tb.Width;
        EXPECT_NEAR(ref, c.timeLeftOrEnd, c.anchor == 1 ? 1 : 0);
        // The ink, outline included, stays within the boxes widened by the border.
        const Ink ink = inkOf(o, out);
        ASSERT_TRUE(ink.any());
        const int b = 2;
        EXPECT_GE(ink.left, std::min(tb.Left, db.Left) - b - 1);
        EXPECT_LE(ink.right, std::max(tb.Left + tb.Width, db.Left + db.Width) + b + 1);
        EXPECT_GE(ink.top, db.Top - b);
        EXPECT_LE(ink.bottom, tb.Top + c.cell + b);
        // Black outline and the white body are both there.
        bool black = false, white = false;
        for (int r = 0; r < o.h; ++r)
            for (int x = 0; x < o.w; ++x) {
                const uint8_t* p = o.px(out, x, r);
                black |= p[0] == 0 && p[1] == 0 && p[2] == 0;
                white |= p[0] == 255 && p[1] == 255 && p[2] == 255;
            }
        EXPECT_TRUE(black);
        EXPECT_TRUE(white);
    }

    // Another anchor value draws nothing; a border of 0 draws no outline.
    Overlay none(320, 240);
    none.f->SetTextEnabled(true);
    none.f->SetAnchor(3);
    EXPECT_FALSE(inkOf(none, none.run(greyFrame(320, 240))).any());
    Overlay plain(320, 240);
    plain.f->SetTextEnabled(true);
    plain.f->SetTextColor(0xFFFFFF);
    plain.settings.border.Value = 0;
    const auto out = plain.run(greyFrame(320, 240));
    for (size_t i = 0; i + 2 < out.size(); i += 3)
        ASSERT_FALSE(out[i] < 128 && out[i + 1] < 128 && out[i + 2] < 128) << i;

    // A fixed font size: 21 points make a cell of 28 pixels at 96 pixels per inch.
    Overlay fixed(320, 240);
    fixed.f->SetTextEnabled(true);
    fixed.f->SetAutoFontSize(false);
    fixed.f->SetFontSize(21);
    fixed.run(greyFrame(320, 240));
    EXPECT_EQ(fixed.f->LastTimeBox().Height, 28);

    // A new face applies from the next frame.
    const int width = fixed.f->LastTimeBox().Width;
    fixed.f->SetFontName("Liberation Mono");
    fixed.f->SetBold(false);
    fixed.run(greyFrame(320, 240));
    EXPECT_NE(fixed.f->LastTimeBox().Width, width);
}

TEST(Superposer, TextModes) {
    test::FakeClock clock;
    // Mode 0: the computer's clock in the two formats.
    Overlay o(320, 240);
    o.f->SetTextEnabled(true);
    o.f->SetFormats("dd/mm/yyyy", "hh:nn:ss");
    o.run(greyFrame(320, 240));
    EXPECT_EQ(o.f->DateLine, "04/03/2007");
    EXPECT_EQ(o.f->TimeLine, "14:30:00");
    clock.advanceSeconds(61);
    o.run(greyFrame(320, 240));
    EXPECT_EQ(o.f->TimeLine, "14:31:01");

    // Modes 1 and 2 read the DV frame the scene detector recorded at the same time.
    ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    fltest::SamplePool dv(int32_t(dvcodes::DV625FrameSize));
    test::DVFrameBuilder undated, dated;
    undated.timecode(1, 2, 3, 4);
    dated.recDate(2006, 12, 31, 23, 59, 30);
    sd->Transform(dv.Make(undated.bytes(), 0, Frame));
    sd->Transform(dv.Make(dated.bytes(), Frame, 2 * Frame));

    Overlay m(320, 240, sd.get());
    m.f->SetTextEnabled(true);
    m.f->SetTextMode(1);
    m.settings.noDatecode.Value = "Pas de date";
    m.run(greyFrame(320, 240), 0);
    EXPECT_EQ(m.f->DateLine, "");
    EXPECT_EQ(m.f->TimeLine, "Pas de date");
    m.f->SetDateOffset(1.0 / 24); // one hour
    m.f->SetFormats("yyyy-mm-dd", "hh:nn:ss");
    m.run(greyFrame(320, 240), Frame);
    EXPECT_EQ(m.f->DateLine, "2007-01-01");
    EXPECT_EQ(m.f->TimeLine, "00:59:30");

    m.f->SetTextMode(2);
    m.run(greyFrame(320, 240), 0);
    EXPECT_EQ(m.f->DateLine, "");
    EXPECT_EQ(m.f->TimeLine, "1:02:03:04");
}

TEST(Superposer, RingLookupByStartTime) {
    ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    fltest::SamplePool dv(int32_t(dvcodes::DV625FrameSize));
    for (int i = 0; i < 5; ++i) // entries 1..5 start at 10, 20, ... 50 ms
        sd->Transform(dv.Make(test::DVFrameBuilder().bytes(), (i + 1) * 100000, (i + 2) * 100000));
    Overlay o(16, 8, sd.get());
    struct Case {
        int64_t start;
        int32_t entry;
    } cases[] = {// entry 0 and 6..99 are still zero: 0 is found going back from 1
                 {500000, 5}, {999999, 5}, {250000, 2}, {100000, 1}, {99999, 0}, {-1, 6}};
    for (bool overlay : {true, false}) {
        // The match is made whether or not the picture is worked on.
        o.settings.overlay.Value = overlay;
        for (const Case& c : cases) {
            sd->RingReadIndex = 42;
            o.run(greyFrame(16, 8), c.start);
            EXPECT_EQ(sd->RingReadIndex, c.entry) << c.start;
        }
    }
}

TEST(Superposer, TimedDisplay) {
    ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    fltest::SamplePool dv(int32_t(dvcodes::DV625FrameSize));
    Overlay o(64, 48, sd.get());
    o.f->SetTextEnabled(true);
    o.f->SetTextMode(1);
    o.f->SetTimedDisplay(true);
    o.f->SetTrigger(2);
    ASSERT_EQ(o.f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 64, 48)), ds::S_OK);
    int64_t t = 0;
    int second = 0;
    // One DV frame through the detector and the overlay; whether text was drawn.
    bool dated = false;
    auto frame = [&](int jump) {
        second += jump;
        test::DVFrameBuilder f;
        if (dated)
            f.recDate(2007, 3, 4, 10, second / 60, second % 60);
        sd->Transform(dv.Make(f.bytes(), t, t + Frame));
        o.run(greyFrame(64, 48), t);
        t += Frame;
        return o.f->LastTimeBox().Drawn;
    };
    auto shown = [&](int frames) {
        int n = 0;
        for (int i = 0; i < frames; ++i)
            n += frame(0);
        return n;
    };
    // After StartStreaming: shown on DisplayFrames - 2 frames.
    EXPECT_EQ(shown(200), 123);
    // The first dated frame jumps from no date at all.
    dated = true;
    EXPECT_TRUE(frame(0));
    EXPECT_EQ(shown(200), 123);
    EXPECT_FALSE(frame(1)); // one second does not restart it
    EXPECT_FALSE(frame(2)); // nor do exactly two
    EXPECT_TRUE(frame(3));  // three seconds do, for DisplayFrames - 1 frames
    EXPECT_EQ(shown(200), 123);
    EXPECT_TRUE(frame(-1)); // any jump back does
    EXPECT_EQ(shown(130), 123);

    // Trigger 1: a new day on the computer's clock.
    test::FakeClock clock(rtl::EncodeDate(2007, 3, 4) + rtl::EncodeTime(23, 59, 59, 0));
    Overlay day(64, 48);
    day.f->SetTextEnabled(true);
    day.f->SetTimedDisplay(true);
    day.f->SetTrigger(1);
    day.f->SetFrameRate(25);
    day.f->SetDisplaySeconds(2); // 50 frames
    ASSERT_EQ(day.f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 64, 48)), ds::S_OK);
    int n = 0;
    for (int i = 0; i < 60; ++i) {
        day.run(greyFrame(64, 48));
        n += day.f->LastTimeBox().Drawn;
    }
    EXPECT_EQ(n, 49); // the first frame is a change of day from no date
    clock.advanceSeconds(2);
    day.run(greyFrame(64, 48));
    EXPECT_TRUE(day.f->LastTimeBox().Drawn);
}

TEST(Superposer, FollowsItsSettingsFromTheNextFrame) {
    // Whoever assigns the settings, the next frame shows it: nothing is copied into the
    // filter when it is made or when it starts streaming.
    Overlay o(320, 240);
    o.f->SetTextEnabled(true);
    o.f->SetTextMode(1); // no scene detector, no date: the "No Datecode" text
    const auto grey = greyFrame(320, 240);
    o.run(grey);
    EXPECT_EQ(o.f->TimeLine, "N/A");
    o.settings.noDatecode.Value = "Sans date";
    o.run(grey);
    EXPECT_EQ(o.f->TimeLine, "Sans date");

    auto blackPixels = [&](const std::vector<uint8_t>& out) {
        int n = 0;
        for (size_t i = 0; i + 2 < out.size(); i += 3)
            n += out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0;
        return n;
    };
    o.f->SetTextColor(0xFFFFFF);
    const int outlined = blackPixels(o.run(grey));
    EXPECT_GT(outlined, 0);
    o.settings.border.Value = 0;
    EXPECT_EQ(blackPixels(o.run(grey)), 0);
    // A border from a damaged settings file is kept to the widest outline drawn.
    o.settings.border.Value = 100000;
    EXPECT_GT(blackPixels(o.run(grey)), outlined);

    o.settings.overlay.Value = false;
    EXPECT_EQ(o.run(grey), grey);
    o.settings.overlay.Value = true;
    EXPECT_NE(o.run(grey), grey);

    Overlay d(4, 4);
    auto striped = greyFrame(4, 4, 0);
    for (int r = 0; r < 4; r += 2) // even memory rows white
        std::memset(&striped[size_t(r) * d.stride], 255, size_t(d.stride));
    EXPECT_EQ(d.run(striped), striped);
    d.settings.deinterlacer.Value = true;
    EXPECT_NE(d.run(striped), striped);
}

TEST(Superposer, SnapshotWithoutMainWindowFreesItsSlot) {
    // No window to tell: the message cannot be posted, and a slot left full would never
    // be emptied, so every later snapshot into it would be lost.
    Overlay o(8, 4);
    o.f->RequestGrab();
    o.run(markedFrame(8, 4));
    EXPECT_FALSE(o.f->SnapshotFull[1]);
    fltest::MessageRecorder rec;
    for (int i = 0; i < 20; ++i) {
        o.f->RequestGrab();
        o.run(markedFrame(8, 4));
    }
    EXPECT_EQ(rec.Take().size(), 20u);
}

TEST(Superposer, SnapshotSlotsAndMessages) {
    fltest::MessageRecorder rec;
    Overlay o(8, 4);
    const auto in = markedFrame(8, 4);
    std::vector<fltest::Posted> want;
    // Each snapshot is taken out by the main window before the next: 1, 2, ... 19, 0, 1.
    for (int i = 0; i < 21; ++i) {
        o.f->RequestGrab();
        o.f->RequestGrab();
        o.run(in);
        const int slot = (i + 1) % 20;
        want.push_back({WM_IMAGEPRETE, 0, slot});
        ASSERT_TRUE(o.f->SnapshotFull[slot]);
        EXPECT_EQ(std::memcmp(o.f->SnapshotBitmaps[slot].Bits(), in.data(), in.size()), 0);
        o.f->SnapshotFull[slot] = false;
    }
    EXPECT_EQ(rec.Take(), want);
    EXPECT_FALSE(o.f->SnapshotFull[20]);

    // A request that meets a full slot is dropped, without a message, and not kept.
    o.f->SnapshotFull[2] = true;
    o.f->RequestGrab();
    o.run(in);
    o.run(in);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_FALSE(o.f->GrabRequested);

    // With the overlay path off the snapshot still shows the frame that came in.
    o.settings.overlay.Value = false;
    auto other = markedFrame(8, 4);
    other[0] = 99;
    o.f->RequestGrab();
    o.run(other);
    ASSERT_EQ(rec.Take(), (std::vector<fltest::Posted>{{WM_IMAGEPRETE, 0, 3}}));
    EXPECT_EQ(o.f->SnapshotBitmaps[3].Bits()[0], 99);
}

TEST(Superposer, IntervalSnapshots) {
    fltest::MessageRecorder rec;
    Overlay o(8, 4);
    const auto in = markedFrame(8, 4);
    o.f->SetGrabInterval(50000); // 5 s
    std::vector<fltest::Posted> got;
    int64_t t = 0;
    auto step = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            o.run(in, t);
            t += Frame;
            for (const auto& p : rec.Take()) {
                got.push_back(p);
                if (p.msg == WM_IMAGEPRETE)
                    o.f->SnapshotFull[p.l] = false;
            }
        }
    };
    step(126); // 0 .. 5.0 s
    const std::vector<fltest::Posted> want = {
        {WM_IMAGEPRETE, 0, 1}, {WM_DECOMPTE, 4, 0}, {WM_DECOMPTE, 3, 0},  {WM_DECOMPTE, 2, 0},
        {WM_DECOMPTE, 1, 0},   {WM_DECOMPTE, 0, 0}, {WM_IMAGEPRETE, 0, 2}};
    EXPECT_EQ(got, want);

    // A grab requested on the frame of an interval snapshot is served by it.
    got.clear();
    t = 10 * 10000000LL;
    o.f->RequestGrab();
    step(1);
    EXPECT_EQ(got, (std::vector<fltest::Posted>{{WM_IMAGEPRETE, 0, 3}}));

    // The stream jumped ahead by far more than the interval: one snapshot, the next one
    // interval after the new time, no catching up.
    EXPECT_EQ(o.f->NextSnapshotTime, 15 * 10000);
    got.clear();
    t = 100 * 10000000LL;
    step(1);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(o.f->NextSnapshotTime, 105 * 10000);

    // A one-second interval never counts down from 0.
    Overlay one(8, 4);
    one.f->SetGrabInterval(10000);
    t = 0;
    for (int i = 0; i < 60; ++i) {
        one.run(in, t);
        t += Frame;
        for (const auto& p : rec.Take()) {
            EXPECT_EQ(p.msg, WM_IMAGEPRETE);
            one.f->SnapshotFull[p.l] = false;
        }
    }
    // Stopping the intervallometer.
    one.f->IntervalTimerOn = false;
    one.run(in, t);
    EXPECT_TRUE(rec.Take().empty());
}

TEST(Superposer, InAGraph) {
    // Odd width: the output type's image size counts padded rows.
    ComPtr<Tsv_Superposer> f(new Tsv_Superposer);
    f->SetTextEnabled(false);
    harness::FilterHarness h(f, ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 7, 5));
    ASSERT_EQ(h.ConnectInput(), ds::S_OK);
    ASSERT_EQ(h.ConnectOutput(), ds::S_OK);
    const ds::AM_MEDIA_TYPE out = h.sink->ConnectedType();
    ASSERT_NE(out.VideoInfo(), nullptr);
    EXPECT_EQ(out.VideoInfo()->bmiHeader.biSizeImage, 24u * 5);
    ds::AM_MEDIA_TYPE yuv = ds::MakeVideoType(ds::MEDIASUBTYPE_YUY2, 8, 4);
    EXPECT_EQ(f->CheckInputType(&yuv), ds::VFW_E_TYPE_NOT_ACCEPTED);

    ASSERT_EQ(h.Run(), ds::S_OK);
    const auto in = markedFrame(7, 5);
    harness::SampleSpec s;
    s.data = in;
    s.start = 0;
    s.stop = 400000;
    s.sync = true;
    EXPECT_EQ(h.source->Push(s), ds::S_OK);
    h.Stop();
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, in);
    EXPECT_EQ(got[0].start, 0);
    EXPECT_EQ(got[0].stop, 400000);
    EXPECT_TRUE(got[0].sync);
}

TEST(Superposer, APictureLeftAsItCameGoesOnInItsOwnSample) {
    // The input sample may be shared with other branches (a tee before the overlay): a
    // picture the settings leave alone is passed on uncopied, every other one is written
    // into the overlay's own sample and the input is never touched.
    const int stride = ds::DibStride(7, 24);
    // Combed rows (dark odd rows between light ones), each row and column its own.
    auto in = markedFrame(7, 5);
    for (int r = 0; r < 5; ++r)
        for (int x = 0; x < 7 * 3; ++x)
            in[size_t(r) * stride + size_t(x)] = uint8_t((r % 2 ? 10 : 200) + r + x);
    auto flippedRows = [&] {
        std::vector<uint8_t> f(in.size());
        for (int r = 0; r < 5; ++r)
            std::memcpy(&f[size_t(r) * stride], &in[size_t(4 - r) * stride], size_t(stride));
        return f;
    };
    enum Picture { AsItCame, RowsSwapped, Changed };
    struct Case {
        const char* name;
        std::function<void(Tsv_Superposer&, fltest::FilterSettings&)> set;
        Picture picture;
        bool passes; // the input sample itself goes on
        // The snapshot shows the frame that went on; with the overlay off it shows the
        // frame as it came, never flipped.
        bool snapshotAsItCame = false;
    };
    const Case cases[] = {
        {"the defaults, nothing drawn", [](Tsv_Superposer&, fltest::FilterSettings&) {}, AsItCame,
         true},
        {"overlay off", [](Tsv_Superposer&, fltest::FilterSettings& s) { s.overlay.Value = false; },
         AsItCame, true},
        {"overlay off, source upside down",
         [](Tsv_Superposer& f, fltest::FilterSettings& s) {
             s.overlay.Value = false;
             f.SourceFlipped = true;
         },
         RowsSwapped, false, true},
        {"upside down twice",
         [](Tsv_Superposer& f, fltest::FilterSettings&) {
             f.SourceFlipped = true;
             f.SetFlipVertical(true);
         },
         AsItCame, true},
        {"flipped", [](Tsv_Superposer& f, fltest::FilterSettings&) { f.SetFlipVertical(true); },
         RowsSwapped, false},
        {"mirrored", [](Tsv_Superposer& f, fltest::FilterSettings&) { f.SetMirror(true); }, Changed,
         false},
        {"deinterlaced",
         [](Tsv_Superposer&, fltest::FilterSettings& s) { s.deinterlacer.Value = true; }, Changed,
         false},
        {"text", [](Tsv_Superposer& f, fltest::FilterSettings&) { f.SetTextEnabled(true); },
         Changed, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fltest::MessageRecorder rec;
        fltest::FilterSettings& settings = fltest::settings();
        ComPtr<Tsv_Superposer> f(new Tsv_Superposer);
        f->SetTextEnabled(false);
        harness::FilterHarness h(f, ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, 7, 5));
        ASSERT_EQ(h.ConnectInput(), ds::S_OK);
        ASSERT_EQ(h.ConnectOutput(), ds::S_OK);
        ASSERT_EQ(h.Run(), ds::S_OK);
        k.set(*f, settings);
        f->RequestGrab();
        harness::SampleSpec s;
        s.data = in;
        s.start = 400000;
        s.stop = 800000;
        s.sync = true;
        ASSERT_EQ(h.source->Push(s), ds::S_OK);
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].start, 400000);
        EXPECT_EQ(got[0].stop, 800000);
        EXPECT_TRUE(got[0].sync);

        // The source's buffers: the one pushed is among them, as it was pushed.
        std::vector<ComPtr<ds::IMediaSample>> pool;
        std::vector<const uint8_t*> sourceBuffers;
        bool inputIntact = false;
        ComPtr<ds::IMediaSample> sample;
        while (f->Input()->Allocator()->GetBuffer(sample, nullptr, nullptr, ds::AM_GBF_NOWAIT) ==
               ds::S_OK) {
            uint8_t* p = nullptr;
            sample->GetPointer(&p);
            sourceBuffers.push_back(p);
            inputIntact = inputIntact || std::memcmp(p, in.data(), in.size()) == 0;
            pool.push_back(std::move(sample));
        }
        const bool fromSource = std::find(sourceBuffers.begin(), sourceBuffers.end(),
                                          got[0].buffer) != sourceBuffers.end();
        EXPECT_EQ(fromSource, k.passes);
        EXPECT_TRUE(inputIntact);
        if (k.picture == AsItCame)
            EXPECT_EQ(got[0].data, in);
        else if (k.picture == RowsSwapped)
            EXPECT_EQ(got[0].data, flippedRows());
        else
            EXPECT_NE(got[0].data, in);
        ASSERT_EQ(rec.Take(), (std::vector<fltest::Posted>{{WM_IMAGEPRETE, 0, 1}}));
        const uint8_t* shown = k.snapshotAsItCame ? in.data() : got[0].data.data();
        EXPECT_EQ(std::memcmp(f->SnapshotBitmaps[1].Bits(), shown, in.size()), 0);
        pool.clear();
        h.Stop();
    }
}
