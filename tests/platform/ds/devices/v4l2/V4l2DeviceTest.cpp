// The V4L2 node against the fake kernel: enumeration, negotiation, streaming with times and
// sequence gaps, inputs, controls, tuner, and a node that vanishes.
#include "platform/ds/devices/v4l2/V4l2Device.h"
#include "FakeV4l2.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace ds::v4l2;
using namespace fakev4l2;

namespace {

// Both extra nodes carry the streaming flag, so what keeps them out of the list is that neither
// offers video capture. The moniker is then compared across separate fake kernels, each standing
// for a new plug-in of the card.
TEST(V4l2Node, EnumeratesOnlyStreamingCaptureNodesWithStableMonikers) {
    Kernel k;
    tvCard(k, "/dev/video0");
    auto meta = k.add("/dev/video1"); // a metadata node of the same camera
    meta->caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    auto out = k.add("/dev/video2");
    out->caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;

    auto nodes = V4l2Device::enumerate(k);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].path, "/dev/video0");
    EXPECT_EQ(nodes[0].card, "Carte test");

    // Replugged on the same port it comes back under another node number, same moniker.
    Kernel k2;
    tvCard(k2, "/dev/video4");
    auto again = V4l2Device::enumerate(k2);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].moniker(), nodes[0].moniker());
    // Another port is another device.
    Kernel k3;
    // Path and card name equal those of the first kernel, so only the bus string can make this
    // moniker differ.
    tvCard(k3, "/dev/video0")->bus = "usb-0000:00:14.0-4";
    EXPECT_NE(V4l2Device::enumerate(k3)[0].moniker(), nodes[0].moniker());
}

TEST(V4l2Node, ReadsFormatsSizesIntervalsInputsAndControls) {
    Kernel k;
    tvCard(k, "/dev/video0");
    V4l2Device d(k);
    ASSERT_TRUE(d.open("/dev/video0"));

    // The size checks are ASSERTs because the lines after them index into the lists; a short list
    // ends the test there instead of reading past its end.
    ASSERT_EQ(d.formats().size(), 2u);
    EXPECT_EQ(d.formats()[0].fourcc, V4L2_PIX_FMT_YUYV);
    EXPECT_FALSE(d.formats()[0].compressed);
    EXPECT_TRUE(d.formats()[1].compressed);
    ASSERT_EQ(d.formats()[0].sizes.size(), 2u);
    EXPECT_EQ(d.formats()[0].sizes[1].width, 640u);
    // An interval is the time per frame in seconds, so {1, 30} is 30 frames per second. The order
    // is compared too.
    EXPECT_EQ(d.formats()[0].sizes[1].intervals, (std::vector<Fraction>{{1, 30}, {1, 15}}));

    ASSERT_EQ(d.inputs().size(), 3u);
    EXPECT_EQ(d.inputs()[0].type, uint32_t(V4L2_INPUT_TYPE_TUNER));
    EXPECT_EQ(d.inputs()[2].name, "S-Video");
    EXPECT_TRUE(d.hasTuner());
    EXPECT_EQ(d.audioInputs().size(), 2u);

    ASSERT_EQ(d.controls().size(), 4u);
    EXPECT_EQ(d.controls()[2].kind, Control::Boolean);
    // The menu's items are pairs whose second member is the label.
    const Control& menu = d.controls()[3];
    EXPECT_EQ(menu.kind, Control::Menu);
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[1].second, "50 Hz");
}

TEST(V4l2Node, NegotiatesFormatAndIntervalAndReadsBackWhatWasGranted) {
    Kernel k;
    auto n = tvCard(k, "/dev/video0");
    V4l2Device d(k);
    ASSERT_TRUE(d.open("/dev/video0"));

    // The node returned by tvCard() shows what reached the driver, while the getters of d show
    // what the device reports; the two sides are checked separately.
    EXPECT_TRUE(d.setFormat(V4L2_PIX_FMT_MJPEG, 640, 480, {1, 30}));
    EXPECT_EQ(n->pix.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(d.width(), 640u);
    EXPECT_EQ(d.interval(), (Fraction{1, 30}));

    // The driver adjusts a size it lacks to the nearest it has; the granted one is reported.
    EXPECT_TRUE(d.setFormat(V4L2_PIX_FMT_YUYV, 700, 500, {1, 25}));
    EXPECT_EQ(d.width(), 640u);
    EXPECT_EQ(d.height(), 480u);
    // YUYV takes two bytes per pixel: 640 * 2 = 1280 bytes per line, and 1280 * 480 = 614400 for
    // the image. The figures follow the granted size, not the 700x500 asked for.
    EXPECT_EQ(d.bytesPerLine(), 1280u);
    EXPECT_EQ(d.imageSize(), 640u * 480u * 2u);

    // A format the node lacks is refused rather than silently replaced.
    EXPECT_FALSE(d.setFormat(V4L2_PIX_FMT_RGB24, 320, 240, {1, 25}));
}

TEST(V4l2Node, StreamsFramesWithDriverTimesAndCountsSequenceGaps) {
    Kernel k;
    tvCard(k, "/dev/video0");
    V4l2Device d(k);
    ASSERT_TRUE(d.open("/dev/video0"));
    ASSERT_TRUE(d.setFormat(V4L2_PIX_FMT_YUYV, 320, 240, {1, 25}));

    // The callback locks because frames may arrive on another thread. The reads after stop() take
    // no lock, so they rely on no callback running once stop() has returned.
    std::mutex m;
    std::vector<Frame> got;
    std::vector<uint8_t> firstBytes;
    ASSERT_TRUE(d.start(
        4,
        [&](const Frame& f) {
            std::lock_guard lock(m);
            got.push_back(f);
            // The byte is copied inside the callback because the buffer behind f.data goes back to
            // the driver afterwards and may be refilled.
            firstBytes.push_back(f.data[0]);
        },
        [] {}));
    ASSERT_TRUE(k.waitQueued("/dev/video0", 4));

    // Frames come 40 ms apart, and numbers 12 and 13 are left out, which matches the 120 ms
    // between the second and third times.
    const struct {
        uint32_t seq;
        int64_t us;
    } pushed[] = {{10, 1000000}, {11, 1040000}, {14, 1160000}, {15, 1200000}};
    for (auto& p : pushed) {
        ASSERT_TRUE(k.push("/dev/video0", p.seq, p.us, uint8_t(p.seq)));
        ASSERT_TRUE(k.waitQueued("/dev/video0", 4)); // handed back after the callback
    }
    d.stop();

    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].sequence, pushed[i].seq);
        // The driver's microseconds become units of 100 ns, so 1000000 turns into 10000000.
        EXPECT_EQ(got[i].timestamp100ns, pushed[i].us * 10);
        EXPECT_EQ(got[i].length, 320u * 240u * 2u);
        EXPECT_EQ(firstBytes[i], uint8_t(pushed[i].seq));
    }
    // The first frame has number 10 yet reports no loss: it only sets the starting point. The
    // third reports 14 - 11 - 1 = 2.
    EXPECT_EQ(got[0].droppedBefore, 0u);
    EXPECT_EQ(got[2].droppedBefore, 2u);
    EXPECT_EQ(d.framesDelivered(), 4u);
    EXPECT_EQ(d.framesDropped(), 2u);
}

TEST(V4l2Node, SwitchesInputsControlsAndTuner) {
    Kernel k;
    auto n = tvCard(k, "/dev/video0");
    V4l2Device d(k);
    ASSERT_TRUE(d.open("/dev/video0"));

    EXPECT_TRUE(d.setInput(2));
    EXPECT_EQ(n->input, 2);
    EXPECT_EQ(d.currentInput(), 2);
    // Only inputs 0 to 2 exist. A refused switch must leave the current input as it was.
    EXPECT_FALSE(d.setInput(7));
    EXPECT_EQ(d.currentInput(), 2);
    EXPECT_TRUE(d.setAudioInput(1));
    EXPECT_EQ(d.currentAudioInput(), 1);

    int32_t v = 0;
    EXPECT_TRUE(d.setControl(V4L2_CID_BRIGHTNESS, 200));
    EXPECT_TRUE(d.getControl(V4L2_CID_BRIGHTNESS, v));
    EXPECT_EQ(v, 200);
    EXPECT_FALSE(d.setControl(V4L2_CID_BRIGHTNESS, 900)); // out of range: driver refuses
    EXPECT_TRUE(d.getControl(V4L2_CID_BRIGHTNESS, v));
    EXPECT_EQ(v, 200);

    TunerInfo t;
    ASSERT_TRUE(d.tunerInfo(t));
    // V4L2 counts tuner frequencies in steps of 62.5 kHz, 16 to the MHz, so 44 MHz is 704 and the
    // 471 MHz set below is 7536.
    EXPECT_EQ(t.rangeLow, 44u * 16u);
    EXPECT_TRUE(d.setFrequency(471 * 16));
    uint32_t f = 0;
    EXPECT_TRUE(d.frequency(f));
    EXPECT_EQ(f, 471u * 16u);
    EXPECT_TRUE(d.setAudioMode(V4L2_TUNER_MODE_MONO));
    EXPECT_EQ(n->audmode, uint32_t(V4L2_TUNER_MODE_MONO));
}

TEST(V4l2Node, VanishingWhileStreamingReportsLossOnceAndStopsCleanly) {
    Kernel k;
    tvCard(k, "/dev/video0");
    V4l2Device d(k);
    ASSERT_TRUE(d.open("/dev/video0"));
    // The counters are atomic because the callbacks may run on another thread while the test polls
    // them.
    std::atomic<int> lostCalls{0};
    std::atomic<int> frames{0};
    ASSERT_TRUE(d.start(
        3, [&](const Frame&) { ++frames; }, [&] { ++lostCalls; }));
    ASSERT_TRUE(k.waitQueued("/dev/video0", 3));
    ASSERT_TRUE(k.push("/dev/video0", 0, 0, 1));
    ASSERT_TRUE(k.waitQueued("/dev/video0", 3));
    k.unplug("/dev/video0");
    // The loss is reported asynchronously, so the test polls for up to 200 * 5 ms = 1 s and then
    // lets the check fail instead of hanging.
    for (int i = 0; i < 200 && lostCalls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lostCalls.load(), 1);
    EXPECT_TRUE(d.lost());
    EXPECT_EQ(frames.load(), 1);
    d.stop();
    d.close();
    // Counted again after stop() and close(), since neither may report the loss a second time.
    EXPECT_EQ(lostCalls.load(), 1);
    // Gone from the next enumeration, and it cannot be opened again.
    EXPECT_TRUE(V4l2Device::enumerate(k).empty());
    EXPECT_FALSE(d.open("/dev/video0"));
}

} // namespace
