// Sample grabber, video renderer with its window, and the sound renderer with its
// clock, null output and volume.
#include "BasicFilters.h"
#include "platform/ds/filters/GuardedPicture.h"
#include "platform/vcl/VideoWindow.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <random>
#include <thread>

using namespace ds;
using namespace basictest;
using harness::FilterHarness;
using harness::SampleSpec;

TEST(SampleGrabber, AcceptsTheTypeItWantsAndKeepsTheLastSample) {
    ComPtr<TSampleGrabberFilter> g(new TSampleGrabberFilter());
    // Only the three GUIDs are filled in. Without a format block the grabber compares no picture
    // size, so any RGB24 video matches.
    AM_MEDIA_TYPE want;
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    want.formattype = FORMAT_VideoInfo;
    g->SetMediaType(&want);
    const AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 4, 2), yuy2 = Yuy2(4, 2);
    EXPECT_EQ(g->CheckInputType(&rgb), S_OK) << "no format block: any block";
    EXPECT_EQ(g->CheckInputType(&yuy2), VFW_E_TYPE_NOT_ACCEPTED);
    FilterHarness h(g, rgb);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    AM_MEDIA_TYPE connected;
    ASSERT_EQ(g->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(connected == rgb);
    g->SetBufferSamples(true);
    g->SetOneShot(true);
    ASSERT_EQ(h.Run(), S_OK);
    int32_t size = 0;
    // Distinguishes "no sample so far" from an empty buffer, even though the graph is running and
    // buffering is on.
    EXPECT_EQ(g->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE) << "nothing grabbed yet";
    // 4 pixels x 3 bytes is 12 bytes a row, and two rows make 24. The second argument is the value
    // of the bytes.
    h.source->PushBytes(24, 7);
    h.source->PushBytes(24, 8); // one shot: dropped
    // With a null buffer the call gives the size alone; the caller then provides that much memory
    // and asks again.
    ASSERT_EQ(g->GetCurrentBuffer(&size, nullptr), S_OK);
    ASSERT_EQ(size, 24);
    std::vector<uint8_t> buf(24);
    ASSERT_EQ(g->GetCurrentBuffer(&size, buf.data()), S_OK);
    // The first sample's value: the dropped one did not overwrite the buffer.
    EXPECT_EQ(buf[0], 7);
    const auto events = h.Events();
    ASSERT_EQ(events.size(), 1u);
    // The one shot ends the stream for the graph with a single completion event, although two
    // samples were pushed.
    EXPECT_EQ(events[0].code, EC_COMPLETE);
}

TEST(SampleGrabber, FlagsChangeWhileSamplesFlow) {
    // The program turns buffering and one-shot on and off from the user-interface thread
    // while the streaming thread grabs (a snapshot): under ThreadSanitizer this is clean.
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<harness::ThreadedSource> src(
        new harness::ThreadedSource(MakeVideoType(MEDIASUBTYPE_RGB24, 4, 2), 0, 24));
    ComPtr<TSampleGrabberFilter> g(new TSampleGrabberFilter());
    ComPtr<harness::SinkFilter> sink(new harness::SinkFilter());
    // The sink then counts the samples without keeping them, which is enough here as the source
    // runs freely.
    sink->recordSamples = false;
    graph->AddFilter(src, "src");
    graph->AddFilter(g, "grabber");
    graph->AddFilter(sink, "sink");
    ASSERT_EQ(graph->ConnectDirect(src->Output(), PinsOf(g)[0], nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinsOf(g)[1], sink->Input(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    for (int i = 0; i < 50; ++i) {
        g->SetBufferSamples(i % 2 == 0);
        g->SetOneShot(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop ends on i = 49, which leaves buffering off, so it is turned on again before a
    // grabbed sample is waited for.
    g->SetBufferSamples(true);
    int32_t size = 0;
    // Waits instead of asking once: the next sample comes from the streaming thread at its own
    // time.
    EXPECT_TRUE(harness::WaitFor([&] { return g->GetCurrentBuffer(&size, nullptr) == S_OK; }));
    EXPECT_EQ(size, 24);
    g->SetOneShot(true);
    // Read after the flag is set, so samples counted from here on can only be those that were
    // already on their way or the one shot itself.
    const int seen = sink->Count();
    // Lets the source go more than ten samples further, so that a grabber which still passed them
    // on would clearly exceed the limit below.
    ASSERT_TRUE(harness::WaitFor([&] { return src->produced > seen + 10; }));
    // The two extra samples leave room for one in flight when the flag changed and for the one
    // that the shot takes.
    EXPECT_LE(sink->Count(), seen + 2) << "one shot: the grabber lets no more through";
    ASSERT_EQ(query<IMediaControl>(graph)->Stop(), S_OK);
}

TEST(VideoRenderer, TheWindowShowsTheNewestFrameTopDown) {
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 2, 2));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    vcl::TVideoWindow window;
    // Twice as wide as high, so a square picture cannot fill it: letter-boxed it becomes 20x20,
    // with (40 - 20) / 2 = 10 pixels free on either side.
    window.resize(40, 20);
    window.Attach(r.get());
    r->put_Visible(true);
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(h.Run(), S_OK);
    // Three frames before the window looks: it shows only the last. Bottom-up rows:
    // the second row in memory is the picture's top.
    for (uint8_t v : {10, 20, 30}) {
        SampleSpec s;
        // Two pixels take 6 bytes, padded to 8, so v at index 8 is the blue byte of the first
        // pixel in the second memory row, at the top left of the picture.
        s.data = {0, 0, 0, 0, 0, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(h.source->Push(s), S_OK);
    }
    window.Poll();
    // One and not three: the frames that were replaced before the window looked do not count as
    // shown.
    EXPECT_EQ(window.FramesShown(), 1u);
    ASSERT_FALSE(window.Frame().isNull());
    EXPECT_EQ(window.Frame().pixelColor(0, 0).blue(), 30);
    EXPECT_EQ(window.Frame().pixelColor(0, 1).blue(), 0);
    window.Poll();
    EXPECT_EQ(window.FramesShown(), 1u) << "no new frame, nothing taken";
    // Letter-box keeps the 1:1 picture square; stretch fills the window.
    EXPECT_EQ(window.PictureRect(), QRect(10, 0, 20, 20));
    r->put_AspectMode(vamStretch);
    EXPECT_EQ(window.PictureRect(), window.rect());
    r->put_Visible(false);
    EXPECT_FALSE(window.isVisible());
    bool full = false;
    // The renderer does not change the window itself: the new mode arrives at this callback,
    // before put_FullScreenMode returns.
    window.OnFullScreen = [&](bool f) { full = f; };
    r->put_FullScreenMode(true);
    EXPECT_TRUE(full);
    h.Stop();
    window.Attach(nullptr);
}

// No test step calls Poll here. The frames have to reach the window through the descriptor that
// its event loop watches.
TEST(VideoRenderer, EachFrameTheWindowHasNotTakenWakesItOnce) {
    // The window wakes from its event loop when a frame comes, once however many came
    // before it looked, and never when nothing came.
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 2, 2));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    vcl::TVideoWindow window;
    window.Attach(r.get());
    ASSERT_GE(r->Presenter()->mailbox.WakeFd(), 0);
    ASSERT_EQ(h.Run(), S_OK);
    const auto push = [&](uint8_t v) {
        SampleSpec s;
        s.data = {0, 0, 0, 0, 0, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(h.source->Push(s), S_OK);
    };
    // poll with a timeout of zero looks at the descriptor without waiting and without reading it,
    // so asking does not use up the wake-up.
    const auto pending = [&] {
        pollfd p{r->Presenter()->mailbox.WakeFd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    for (uint8_t v : {10, 20, 30})
        push(v);
    EXPECT_TRUE(pending());
    // Runs the event loop once, in which the window sees the wake-up and takes the newest of the
    // three frames.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.FramesShown(), 1u);
    EXPECT_EQ(window.Frame().pixelColor(0, 0).blue(), 30);
    EXPECT_FALSE(pending()) << "the wake-up was taken with the frame";
    // With nothing pending, another turn of the event loop must not show the same frame again.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.FramesShown(), 1u);
    push(40);
    EXPECT_TRUE(pending());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.FramesShown(), 2u);
    EXPECT_EQ(window.Frame().pixelColor(0, 0).blue(), 40);

    // Detached, the window no longer wakes; attached again, it shows the waiting frame.
    window.Attach(nullptr);
    // With no window to take it, the frame stays in the mailbox.
    push(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.FramesShown(), 2u);
    // Attaching looks into the mailbox at once: the count goes up without a turn of the event
    // loop.
    window.Attach(r.get());
    EXPECT_EQ(window.FramesShown(), 3u);
    EXPECT_EQ(window.Frame().pixelColor(0, 0).blue(), 50);
    h.Stop();
    window.Attach(nullptr);
}

TEST(VideoRenderer, FramesReachTheWindowAsOpaqueTopDown32BitPixels) {
    // 3x2 pictures: 24-bit rows padded to 12 bytes. Each pixel's B byte tells where it
    // is shown: 10 × row + column, rows counted from the top.
    struct Case {
        const char* name;
        AM_MEDIA_TYPE type;
        std::vector<uint8_t> data;
    };
    // The first 12 bytes are the lower row, so they carry 10, 11 and 12. Green is 1 and red 2
    // throughout, so swapped channels would show as well as swapped rows. The three zeros fill up
    // each row of 9 bytes.
    const std::vector<uint8_t> bottomUp24 = {10, 1, 2, 11, 1, 2, 12, 1, 2, 0, 0, 0,
                                             0,  1, 2, 1,  1, 2, 2,  1, 2, 0, 0, 0};
    const std::vector<uint8_t> topDown24 = {0,  1, 2, 1,  1, 2, 2,  1, 2, 0, 0, 0,
                                            10, 1, 2, 11, 1, 2, 12, 1, 2, 0, 0, 0};
    // Four bytes a pixel need no padding, so these rows are 12 bytes long too, and the picture has
    // the same 24 bytes as the 24-bit ones.
    const std::vector<uint8_t> bottomUp32 = {10, 1, 2, 255, 11, 1, 2, 255, 12, 1, 2, 255,
                                             0,  1, 2, 255, 1,  1, 2, 255, 2,  1, 2, 255};
    for (const Case& k :
         {Case{"RGB24 bottom-up", MakeVideoType(MEDIASUBTYPE_RGB24, 3, 2), bottomUp24},
          Case{"RGB24 top-down", MakeVideoType(MEDIASUBTYPE_RGB24, 3, -2), topDown24},
          Case{"RGB32 bottom-up", MakeVideoType(MEDIASUBTYPE_RGB32, 3, 2), bottomUp32}}) {
        SCOPED_TRACE(k.name);
        ComPtr<TVideoRenderer> r(new TVideoRenderer());
        FilterHarness h(r, k.type);
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        SampleSpec s;
        s.data = k.data;
        ASSERT_EQ(h.source->Push(s), S_OK);
        // 23 bytes instead of 24. The push must still succeed, as a damaged frame is no reason to
        // end the stream.
        s.data.pop_back(); // a short frame is not shown
        ASSERT_EQ(h.source->Push(s), S_OK);
        const uint8_t* px = nullptr;
        VideoFrameFormat f;
        // No window is attached, so the test takes the frame from the mailbox itself and sees the
        // pixels just as a window would get them.
        ASSERT_TRUE(r->Presenter()->mailbox.Take(&px, &f));
        // Width 3, height 2, 3 x 4 = 12 bytes a row and 32 bits a pixel, the same for all three
        // inputs.
        EXPECT_EQ(f, (VideoFrameFormat{3, 2, 12, 32}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const uint8_t* p = px + y * 12 + x * 4;
                EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{10 * y + x, 1, 2, 255}))
                    << "row " << y << ", column " << x;
            }
        // The mailbox gives each frame once. A second success would mean that the short frame had
        // been put in after the good one.
        EXPECT_FALSE(r->Presenter()->mailbox.Take(&px, &f)) << "the short frame";
        h.Stop();
    }
}

TEST(VideoRenderer, MemoryTheWindowGivesForAFrameBecomesMemoryTheRendererWritesInto) {
    // 3x2 bottom-up 24-bit pictures, rows padded to 12 bytes; frame k's pixel (x, y) has
    // B = k, G = x, R = y. The window gives a buffer of the mailbox's size for each frame
    // it takes: the renderer soon writes frames there, whole. A buffer of another size is
    // not taken in: the window gets one of the right size for it.
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 3, 2));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    VideoFrameMailbox& mailbox = r->Presenter()->mailbox;
    ASSERT_EQ(mailbox.BufferSize(), 3u * 4u * 2u);
    const auto push = [&](uint8_t k) {
        SampleSpec s;
        s.data.assign(24, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint8_t* p = &s.data[size_t((1 - y) * 12 + x * 3)];
                p[0] = k;
                p[1] = uint8_t(x);
                p[2] = uint8_t(y);
            }
        ASSERT_EQ(h.source->Push(s), S_OK);
    };
    const auto whole = [](const FrameBuffer& b, uint8_t k) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const uint8_t* p = b.data() + y * 12 + x * 4;
                if (p[0] != k || p[1] != x || p[2] != y || p[3] != 255)
                    return false;
            }
        return true;
    };
    FrameBuffer given(mailbox.BufferSize());
    const uint8_t* const memory = given.data();
    FrameBuffer held = given;
    bool writtenThere = false;
    for (uint8_t k = 1; k <= 6; ++k) {
        push(k);
        VideoFrameFormat f;
        ASSERT_TRUE(mailbox.Take(&held, &f));
        EXPECT_EQ(f, (VideoFrameFormat{3, 2, 12, 32}));
        EXPECT_TRUE(whole(held, k)) << "frame " << int(k);
        writtenThere |= held.data() == memory;
    }
    EXPECT_TRUE(writtenThere);

    FrameBuffer small(5);
    push(7);
    VideoFrameFormat f;
    ASSERT_TRUE(mailbox.Take(&small, &f));
    ASSERT_EQ(small.size(), mailbox.BufferSize());
    EXPECT_TRUE(whole(small, 7));
    h.Stop();
}

TEST(VideoRenderer, AWideFrameThatEndsItsBufferIsConvertedWithoutReadingPastIt) {
    // Top-down, 40 pixels a row (120 bytes, no padding): the last row ends the buffer, and
    // the rows are wide enough for the processor's eight-pixel steps and a tail.
    constexpr int W = 40, H = 3;
    // 40 x 3 x 3 = 360 bytes. The values wrap around within a byte, but neighbours always differ
    // by 5, so a pixel taken from the wrong place shows.
    std::vector<uint8_t> content(size_t(W * 3 * H));
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 5 + 3);
    guarded::Picture picture(content);
    ASSERT_TRUE(picture.ok());
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, W, -H));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    ComPtr<guarded::Sample> in(new guarded::Sample(picture.data(), picture.size()));
    // A frame shorter than the picture is not shown, so the sample has to state its full 360
    // bytes.
    in->SetActualDataLength(int32_t(picture.size()));
    // Called directly instead of through a push, so that the renderer reads the test's own memory
    // and not a pool buffer with room after the picture.
    ASSERT_EQ(r->DoRenderSample(in.get()), S_OK);
    const uint8_t* px = nullptr;
    VideoFrameFormat f;
    ASSERT_TRUE(r->Presenter()->mailbox.Take(&px, &f));
    // Neither side pads its rows and both are top-down, so one index serves for the whole picture:
    // pixel 41, the second of row 1, is at byte 123 of the input and byte 164 of the output.
    for (int i = 0; i < W * H; ++i) {
        const uint8_t* want = &content[size_t(i * 3)];
        ASSERT_EQ(std::vector<int>(px + i * 4, px + i * 4 + 4),
                  (std::vector<int>{want[0], want[1], want[2], 255}))
            << "pixel " << i;
    }
    h.Stop();
}

TEST(VideoRenderer, TheProcessorsScaledRowsGiveThePlainOnesBytes) {
    // Rows of random pixels read through column tables as a window shown smaller picks
    // them (steps of one or more pixels, repeats when shown larger than a stretch), of
    // lengths around the eight-pixel steps. Each row is padded by the four bytes the
    // processor's reads may take beyond a pixel.
    std::mt19937 random(7);
    for (int bits : {24, 32}) {
        const ScaledRow plain = PlainScaledRow(bits), fast = FastScaledRow(bits);
        for (int from : {7, 8, 9, 31, 720}) {
            for (int to : {1, 3, 7, 8, 9, 17, 360, 719}) {
                if (to > from)
                    continue;
                SCOPED_TRACE(testing::Message() << bits << "-bit, " << from << " to " << to);
                std::vector<uint8_t> row(static_cast<size_t>(from * bits / 8 + 4));
                for (uint8_t& b : row)
                    b = uint8_t(random());
                std::vector<int32_t> columns(static_cast<size_t>(to));
                for (int i = 0; i < to; ++i)
                    columns[size_t(i)] = int32_t((int64_t(2 * i + 1) * from) / (2 * to)) * bits / 8;
                std::vector<uint32_t> want(size_t(to), 0x12345678u), got(want);
                plain(row.data(), columns.data(), to, want.data());
                fast(row.data(), columns.data(), to, got.data());
                ASSERT_EQ(got, want);
                if (bits == 24) {
                    for (uint32_t p : got)
                        ASSERT_EQ(p >> 24, 0xffu) << "opaque";
                }
            }
        }
    }
}

TEST(VideoRenderer, AFrameShownSmallerThatEndsItsBufferIsScaledWithoutReadingPastIt) {
    // Top-down, 64 pixels a row without padding, shown 61 x 2: the last shown column is
    // the last pixel of the row that ends the buffer.
    constexpr int W = 64, H = 3, w = 61, h = 2;
    std::vector<uint8_t> content(size_t(W * 3 * H));
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 7 + 1);
    guarded::Picture picture(content);
    ASSERT_TRUE(picture.ok());
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness hs(r, MakeVideoType(MEDIASUBTYPE_RGB24, W, -H));
    ASSERT_EQ(hs.ConnectInput(), S_OK);
    ASSERT_EQ(hs.Run(), S_OK);
    r->Presenter()->shownSize = uint32_t(w) << 16 | h;
    ComPtr<guarded::Sample> in(new guarded::Sample(picture.data(), picture.size()));
    in->SetActualDataLength(int32_t(picture.size()));
    ASSERT_EQ(r->DoRenderSample(in.get()), S_OK);
    const uint8_t* px = nullptr;
    VideoFrameFormat f;
    ASSERT_TRUE(r->Presenter()->mailbox.Take(&px, &f));
    ASSERT_EQ(f, (VideoFrameFormat{w, h, w * 4, 32}));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sy = (2 * y + 1) * H / (2 * h), sx = (2 * x + 1) * W / (2 * w);
            const uint8_t* want = &content[size_t((sy * W + sx) * 3)];
            const uint8_t* p = px + (y * w + x) * 4;
            ASSERT_EQ(std::vector<int>(p, p + 4),
                      (std::vector<int>{want[0], want[1], want[2], 255}))
                << x << ", " << y;
        }
    hs.Stop();
}

TEST(VideoRenderer, TheWindowKeepsItsPictureWhenTheRendererReconnectsOrGoes) {
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    vcl::TVideoWindow window;
    window.resize(40, 20);
    window.Attach(r.get());
    QImage kept;
    {
        FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 4, 2));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        ASSERT_EQ(h.source->PushBytes(24, 40), S_OK);
        window.Poll();
        ASSERT_EQ(window.Frame().size(), QSize(4, 2));
        // copy() duplicates the pixels, so the later comparison does not depend on what becomes of
        // the window's image.
        kept = window.Frame().copy();
        h.Stop();
    }
    // A new connection of another size: until its first frame, the window still shows
    // the last one, whose pixels are its own.
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 8, 4));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    // Polling with the new connection made but no frame sent must neither clear the picture nor
    // give it the new size.
    window.Poll();
    EXPECT_EQ(window.Frame(), kept);
    // Draws the kept picture, so that its pixels are really read after the connection they came
    // from has gone.
    window.repaint();
    ASSERT_EQ(h.Run(), S_OK);
    for (uint8_t v : {50, 60}) {
        // 8 x 3 = 24 bytes a row and four rows make 96. The bytes are all v, so even the last
        // pixel, at (7, 3), must be that grey.
        ASSERT_EQ(h.source->PushBytes(96, v), S_OK);
        window.Poll();
        ASSERT_EQ(window.Frame().size(), QSize(8, 4));
        EXPECT_EQ(window.Frame().pixel(7, 3), qRgb(v, v, v));
    }
    // One frame from the first connection and two from the second: the count goes on when the
    // renderer reconnects.
    EXPECT_EQ(window.FramesShown(), 3u);
    h.Stop();
    kept = window.Frame().copy();
    window.Attach(nullptr);
    r.reset();
    EXPECT_EQ(window.Frame(), kept) << "the renderer gone, its last frame stays";
    window.repaint();
}

TEST(VideoRenderer, AWindowShowingThePictureSmallerGetsFramesAtThatSize) {
    // 8x4, bottom-up: each pixel's B byte is 10 × its row from the top + its column.
    std::vector<uint8_t> frame(8 * 3 * 4);
    // A row is 24 bytes. The picture's top row goes to byte 72 and its bottom row to byte 0; the
    // largest value is 10 x 3 + 7 = 37.
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 8; ++x)
            frame[size_t((3 - row) * 24 + x * 3)] = uint8_t(10 * row + x);
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 8, 4));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    vcl::TVideoWindow window;
    window.resize(4, 2);
    window.Attach(r.get());
    r->put_Visible(true);
    // Draws the window into an image, which runs its painting without a screen. Painting is what
    // tells the renderer how large the picture is shown, so after each resize a paint has to come
    // before the next frame.
    const auto paint = [&] {
        QImage canvas(window.size(), QImage::Format_RGB32);
        window.render(&canvas);
    };
    // Sends a frame, lets the window take it and then paints. That last paint sets the size for
    // the frame after this one, not for the one just taken.
    const auto next = [&] {
        SampleSpec s;
        s.data = frame;
        ASSERT_EQ(h.source->Push(s), S_OK);
        window.Poll();
        paint();
    };
    next(); // the window has not painted yet: the whole frame
    EXPECT_EQ(window.Frame().size(), QSize(8, 4));
    next();
    ASSERT_EQ(window.Frame().size(), QSize(4, 2));
    // Of each 2x2 block the lower right pixel is kept, not an average. At (0, 0) that is row 1,
    // column 1, value 11; at (3, 1) it is row 3, column 7, value 37.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(qBlue(window.Frame().pixel(x, y)), 10 * (2 * y + 1) + 2 * x + 1)
                << x << ", " << y;
    EXPECT_EQ(window.PictureRect(), QRect(0, 0, 4, 2)) << "the stream's 2:1, letter-boxed";
    window.resize(6, 6);
    paint();
    // A 2:1 picture in a 6x6 window is 6x3, with (6 - 3) / 2 = 1 full row above it. The
    // proportions must not come from the reduced 4x2 frame that the window holds at this moment.
    EXPECT_EQ(window.PictureRect(), QRect(0, 1, 6, 3)) << "from the stream's size";
    next();
    EXPECT_EQ(window.Frame().size(), QSize(6, 3));
    window.resize(16, 8); // larger than the stream: whole frames again
    paint();
    next();
    EXPECT_EQ(window.Frame().size(), QSize(8, 4));
    EXPECT_EQ(qBlue(window.Frame().pixel(7, 3)), 37);
    // Painting at 4x2 makes the renderer reduce its frames again. The detach that follows must
    // undo this, or the frame taken below would be 4 pixels wide.
    window.resize(4, 2);
    paint();
    window.Attach(nullptr);
    // The window is detached, so its Poll leaves the new frame in the mailbox, from where the test
    // takes it.
    next();
    const uint8_t* px = nullptr;
    VideoFrameFormat f;
    ASSERT_TRUE(r->Presenter()->mailbox.Take(&px, &f));
    EXPECT_EQ(f.width, 8) << "no window: whole frames";
    h.Stop();
}

TEST(VideoRenderer, OnAnXDisplayFramesAtTheirShownSizeGoStraightToTheScreen) {
    // Under the offscreen platform the test runs itself again on a display of its own.
    if (QGuiApplication::platformName() != "xcb") {
#if defined(__SANITIZE_THREAD__)
        // Qt's X platform hands its events to a thread of its own through code that
        // ThreadSanitizer does not see.
        GTEST_SKIP() << "Qt's X event thread is not instrumented";
#endif
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
            GTEST_SKIP() << "no xvfb-run";
        QProcess again;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Under AddressSanitizer the X display's keyboard library meets the strict string
        // checks, as the program does under Xvfb (see that suppression file).
        if (const QString asan = env.value("ASAN_OPTIONS"); !asan.isEmpty())
            env.insert("ASAN_OPTIONS",
                       asan + ":suppressions=" STROVIA_SOURCE_DIR "/tests/program/asan.supp");
        again.setProcessEnvironment(env);
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start("xvfb-run",
                    {"-a", "-s", "-screen 0 640x480x24", QCoreApplication::applicationFilePath(),
                     "--gtest_filter=VideoRenderer."
                     "OnAnXDisplayFramesAtTheirShownSizeGoStraightToTheScreen"});
        ASSERT_TRUE(again.waitForFinished(60000));
        const QByteArray out = again.readAll();
        EXPECT_EQ(again.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
        return;
    }
    // 32x24 frames, each of one colour; the window shows them at their size, then larger.
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    FilterHarness h(r, MakeVideoType(MEDIASUBTYPE_RGB24, 32, 24));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    vcl::TVideoWindow window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 32, 24);
    window.Attach(r.get());
    r->put_Visible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto push = [&](uint8_t b, uint8_t g, uint8_t red) {
        std::vector<uint8_t> frame(32 * 24 * 3);
        for (size_t i = 0; i < frame.size(); i += 3) {
            frame[i] = b;
            frame[i + 1] = g;
            frame[i + 2] = red;
        }
        SampleSpec s;
        s.data = frame;
        ASSERT_EQ(h.source->Push(s), S_OK);
        window.Poll();
    };
    // What the screen shows at the picture's centre, waiting up to a second for the server
    // to show the colour expected.
    const auto shown = [&](QRgb want) {
        QRgb px = 0;
        for (int k = 0; k < 50 && (px & 0xffffff) != (want & 0xffffff); ++k) {
            QTest::qWait(20);
            const QPoint at = window.mapToGlobal(window.PictureRect().center());
            px = window.screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
        }
        return px & 0xffffff;
    };
    // Frames of a pattern of their own: the screen shows every pixel of each the same,
    // whether the renderer wrote it into the server's memory or into its own, which is then
    // copied there. The window's memory takes the place of the mailbox's within a few frames.
    const auto pattern = [](int k, int x, int y) {
        return qRgb((x * y + k) & 0xff, (y * 9 + k * 3) & 0xff, (x * 7 + k) & 0xff);
    };
    const auto mismatches = [&](int k) {
        int wrong = 0;
        for (int tries = 0; tries < 50; ++tries) {
            QTest::qWait(20);
            const QPoint at = window.mapToGlobal(window.PictureRect().topLeft());
            const QImage got = window.screen()->grabWindow(0, at.x(), at.y(), 32, 24).toImage();
            wrong = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x)
                    wrong += (got.pixel(x, y) & 0xffffff) != (pattern(k, x, y) & 0xffffff);
            if (!wrong)
                break;
        }
        return wrong;
    };
    bool copied = false, inPlace = false;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        std::vector<uint8_t> frame(32 * 24 * 3);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const QRgb c = pattern(k, x, y);
                uint8_t* p = &frame[size_t(((23 - y) * 32 + x) * 3)]; // bottom-up rows
                p[0] = uint8_t(qBlue(c));
                p[1] = uint8_t(qGreen(c));
                p[2] = uint8_t(qRed(c));
            }
        SampleSpec s;
        s.data = frame;
        ASSERT_EQ(h.source->Push(s), S_OK);
        const uint64_t putInPlace = window.FramesPutInPlace();
        window.Poll();
        ASSERT_TRUE(window.PutsFramesDirectly());
        (window.FramesPutInPlace() > putInPlace ? inPlace : copied) = true;
        EXPECT_EQ(mismatches(k), 0);
    }
    EXPECT_TRUE(copied);
    EXPECT_TRUE(inPlace) << "the mailbox's buffers became the server's memory";
    // Once they have, every frame goes from where the renderer wrote it.
    const uint64_t putInPlace = window.FramesPutInPlace();
    push(1, 2, 3);
    EXPECT_EQ(window.FramesPutInPlace(), putInPlace + 1);
    EXPECT_EQ(shown(qRgb(3, 2, 1)), qRgb(3, 2, 1) & 0xffffff);
    push(30, 200, 90);
    EXPECT_TRUE(window.PutsFramesDirectly());
    EXPECT_EQ(shown(qRgb(90, 200, 30)), qRgb(90, 200, 30) & 0xffffff);
    push(220, 10, 40);
    EXPECT_TRUE(window.PutsFramesDirectly());
    EXPECT_EQ(shown(qRgb(40, 10, 220)), qRgb(40, 10, 220) & 0xffffff);
    const uint64_t before = window.FramesShown();
    EXPECT_EQ(before, 11u);

    // Larger than the stream: the frames must be scaled, which painting does.
    window.resize(64, 48);
    QTest::qWait(50);
    push(5, 120, 250);
    EXPECT_FALSE(window.PutsFramesDirectly());
    EXPECT_EQ(shown(qRgb(250, 120, 5)), qRgb(250, 120, 5) & 0xffffff);
    // And back at the stream's size, straight to the screen again.
    window.resize(32, 24);
    QTest::qWait(50);
    push(60, 60, 200);
    EXPECT_TRUE(window.PutsFramesDirectly());
    EXPECT_EQ(shown(qRgb(200, 60, 60)), qRgb(200, 60, 60) & 0xffffff);

    h.Stop();
    // The window may go before the renderer, whose mailbox still holds its memory.
    window.Attach(nullptr);
}

TEST(VideoRenderer, TheWindowTakesWholeFramesWhileTheStreamRunsAndStops) {
    // Each frame one grey of its own, from the source's streaming thread at 25 a second,
    // while the window takes them as fast as it can: every frame it shows is whole, and
    // the graph stops under its feet. Under ThreadSanitizer this is clean.
    constexpr int W = 64, H = 16;
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<harness::ThreadedSource> src(
        new harness::ThreadedSource(MakeVideoType(MEDIASUBTYPE_RGB24, W, H), 0, W * H * 3));
    // Spreads the sample's first byte over the rest of it. A frame is then one single grey, and
    // two greys in one image can only come from two frames.
    src->fill = [](IMediaSample* s) {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memset(p + 1, p[0], size_t(s->GetActualDataLength() - 1));
        return S_OK;
    };
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    graph->AddFilter(src, "src");
    graph->AddFilter(r, "renderer");
    ASSERT_EQ(graph->ConnectDirect(src->Output(), PinsOf(r)[0], nullptr), S_OK);
    vcl::TVideoWindow window;
    window.Attach(r.get());
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    int torn = 0;
    // Takes what there is and counts the pixels that differ from the first one. Before the first
    // frame the image is null and has no pixels to compare.
    const auto look = [&] {
        window.Poll();
        const QImage& f = window.Frame();
        if (f.isNull())
            return;
        const QRgb first = f.pixel(0, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                torn += f.pixel(x, y) != first;
    };
    // Twelve frames at 25 a second keep this going for about half a second, with far more looks
    // than frames.
    while (src->produced.load() < 12)
        look();
    // Well below the twelve produced, since a frame that is replaced before the window looks is
    // not shown. It proves that the loop did compare real pictures.
    EXPECT_GT(window.FramesShown(), 5u);
    // The stop runs on a thread of its own, so that this one can go on taking frames while the
    // stream is being shut down.
    std::thread stopper([&] { query<IMediaControl>(graph)->Stop(); });
    for (int i = 0; i < 2000; ++i)
        look();
    // Joined before the last look, which therefore sees the renderer after the stop has finished.
    stopper.join();
    look();
    EXPECT_EQ(torn, 0);
    window.Attach(nullptr);
}

TEST(VideoRenderer, AcceptsUncompressedRgbOnly) {
    ComPtr<TVideoRenderer> r(new TVideoRenderer());
    const AM_MEDIA_TYPE rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8),
                        rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, 8, 8), yuy2 = Yuy2(8, 8);
    EXPECT_EQ(r->CheckMediaType(&rgb24), S_OK);
    EXPECT_EQ(r->CheckMediaType(&rgb32), S_OK);
    // This refusal is what makes intelligent connection put a converter in front of the renderer
    // for YUY2.
    EXPECT_EQ(r->CheckMediaType(&yuy2), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(AudioRenderer, ClockRunsWithoutAStreamAndTheGraphPrefersIt) {
    ComPtr<TAudioRenderer> a(new TAudioRenderer());
    REFERENCE_TIME t1 = 0, t2 = 0;
    a->GetTime(&t1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a->GetTime(&t2);
    // Allows 5 ms less than the sleep for clock granularity. There is no upper limit, as a busy
    // machine may sleep for longer.
    EXPECT_GE(t2 - t1, 15 * MILLISECONDS);
    auto g = CreateFilterGraph();
    // An unconnected filter that serves as a probe: its sync source shows which clock the graph
    // gave to its filters when it started.
    ComPtr<TColorConverter> other(new TColorConverter());
    g->AddFilter(other, "other");
    g->AddFilter(a, "audio");
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    ComPtr<IReferenceClock> c;
    other->GetSyncSource(c);
    // Compares the identity of the objects, since the same filter has different addresses when
    // seen through different interfaces.
    EXPECT_TRUE(SameObject(c, static_cast<IReferenceClock*>(a.get())));
    query<IMediaControl>(g)->Stop();
}

TEST(AudioRenderer, NullOutputTakesTheStreamAtItsOwnPace) {
    ComPtr<TAudioRenderer> a(new TAudioRenderer());
    a->SetNullOutput(true);
    // 8000 samples a second x 2 bytes = 16000 bytes a second, so the 400 bytes pushed below last
    // 25 ms.
    FilterHarness h(a, MakePcmType(8000, 1, 16));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    EXPECT_TRUE(a->UsingNullOutput());
    // Sixteen 25 ms samples, 400 ms of sound: the output holds 200 ms ahead of what it
    // plays, so the first eight go at once and the last is taken 175 ms after the first.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(h.source->PushBytes(400), S_OK);
    // Eight samples make up the 200 ms that the output holds ahead, so none of these pushes should
    // have had to wait.
    EXPECT_LT(elapsed(), 100);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(h.source->PushBytes(400), S_OK);
    // A little under the 175 ms worked out above, to allow for timer rounding; the upper limit
    // below is wide, for slow machines.
    EXPECT_GE(elapsed(), 160);
    EXPECT_LT(elapsed(), 1000);
    // Stopping releases a waiting stream at once.
    std::thread pusher([&] {
        // 40 x 25 ms is a second of sound, so this thread is still held in a push when the stop
        // comes 30 ms later.
        for (int i = 0; i < 40; ++i)
            h.source->PushBytes(400);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto stopAt = std::chrono::steady_clock::now();
    h.Stop();
    pusher.join();
    // The time includes the join, so the remaining pushes must return quickly as well. At the
    // output's own pace they would take around 800 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(300));
}

TEST(AudioRenderer, WithoutASoundDeviceItSaysSoOnceAndAlsaKeepsQuiet) {
    // In a process of its own, whose ALSA has an empty configuration: no "default" PCM.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the changed environment does not reach the other
    // tests; it is set before the first renderer exists. The second round makes a new renderer,
    // which must fall back to the null output without printing the message again.
    EXPECT_EXIT(
        {
            setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
            for (int run = 0; run < 2; ++run) {
                ComPtr<TAudioRenderer> a(new TAudioRenderer());
                FilterHarness h(a, MakePcmType(8000, 1, 16));
                // A failure here leaves with code 1, which the expected exit code of 0 turns into
                // a failed test in the parent.
                if (h.ConnectInput() != S_OK || h.Run() != S_OK || !a->UsingNullOutput())
                    std::exit(1);
                h.Stop();
            }
            std::exit(0);
        },
        // Qt's notices may come first; ALSA's and a second line may not.
        ::testing::ExitedWithCode(0),
        "^(Q[^\n]*\n)*strovia : pas de sortie son [^\n]*sortie nulle\n$");
}

TEST(AudioRenderer, VolumeFromTheGraphComponentFollowsTheLinearCurve) {
    TFilterGraph fg;
    fg.SetActive(true);
    ComPtr<TAudioRenderer> a(new TAudioRenderer());
    fg.Graph()->AddFilter(a, "audiorender");
    // The result is in hundredths of a decibel, 2000 x log10(linear / 10000): 5000 gives -602 and
    // 1 gives -8000. Zero has no logarithm and gets the floor of -10000. Inputs outside 0 to 10000
    // are held at the nearer end.
    struct Case {
        int linear;
        int32_t db;
    } cases[] = {{10000, 0},  {5000, -602}, {1000, -2000}, {1, -8000},
                 {0, -10000}, {-5, -10000}, {20000, 0}};
    for (const Case& c : cases) {
        fg.SetVolume(c.linear);
        // Starts at a value outside the valid range, so a call that stored nothing would not pass
        // for the 0 of full volume.
        int32_t v = 1;
        a->get_Volume(&v);
        EXPECT_EQ(v, c.db) << c.linear;
    }
    // The renderer itself refuses values above 0 or below -10000, whereas the graph component
    // above limits what it is given.
    EXPECT_EQ(a->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(a->put_Volume(-10001), E_INVALIDARG);
}
