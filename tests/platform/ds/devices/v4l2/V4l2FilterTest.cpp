// The V4L2 capture filter over the fake kernel, as the device enumerator gives it: entries and
// monikers, stream configuration reaching the node, frames with times on the graph's clock,
// the crossbar switching inputs, controls, and the node vanishing while streaming.
#include "FakeV4l2.h"
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/devices/CaptureSink.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/v4l2/V4l2Io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ds;
using namespace fakev4l2;
using devtest::CaptureSink;

namespace {

// The fixture puts the fake kernel under the real device registration, so tests reach the node as
// an application would: moniker, filter, graph, pin. Build() makes the graph but leaves pin and
// sink unconnected, so that a test can choose a format first. Frames come from a separate thread
// that plays the driver, and node lets a test look at what reached the driver's side.
class V4l2Filter : public ::testing::Test {
protected:
    // The fake is installed before the devices are registered, so nothing in the registration or
    // later enumeration has to touch the machine's own nodes.
    void SetUp() override {
        node = tvCard(kernel, "/dev/video0");
        v4l2::setIo(&kernel);
        RegisterV4l2Devices();
    }
    // Order matters: the pushing thread ends first, then the graph is stopped and released, and
    // only then is the fake taken away from the code that was using it. Tests that never call
    // Build() have no graph to stop.
    void TearDown() override {
        StopPushing();
        if (graph)
            query<IMediaControl>(graph)->Stop();
        graph = nullptr;
        v4l2::setIo(nullptr);
    }

    // Each call enumerates afresh, so nodes added or erased since the last call are seen. The
    // first entry with the name wins; null means there is none.
    ComPtr<IMoniker> Find(const std::string& name) {
        std::vector<ComPtr<IMoniker>> monikers;
        CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers,
                                                        0);
        for (auto& m : monikers)
            if (FriendlyNameOf(m) == name)
                return m;
        return nullptr;
    }

    void Build() {
        auto m = Find("Carte test");
        ASSERT_TRUE(m);
        ASSERT_EQ(m->BindToObject(filter), S_OK);
        graph = CreateFilterGraph();
        builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(filter, "Capture"), S_OK);
        ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                   false, 0, pin),
                  S_OK);
        sink = make<CaptureSink>(MEDIATYPE_Video);
        ASSERT_EQ(graph->AddFilter(sink, "Sink"), S_OK);
    }

    // The driver captures a frame every 10 ms while the node streams.
    void StartPushing() {
        // Set before the thread starts, or its loop could find false and end at once.
        pushing = true;
        pusher = std::thread([this] {
            uint32_t seq = 0;
            while (pushing) {
                // SystemTime100ns() counts in units of 100 ns; dividing by ten gives the
                // microseconds a driver stamps its frames with.
                int64_t us = SystemTime100ns() / 10;
                // The number moves on only when the push is accepted. Attempts made before the
                // node streams therefore leave no gap, and the first frame accepted is number 0.
                // The low byte of the number is passed along so that a test can recognise the
                // frame.
                if (kernel.push("/dev/video0", seq, us, uint8_t(seq)))
                    ++seq;
                // Zero means no skip. With skipAt at 3, frames 0, 1 and 2 go out, seq reaches 3
                // and jumps to 8. Clearing skipAt keeps the gap to a single one.
                if (skipAt && seq == skipAt) {
                    seq += 5; // the driver had no buffer for five frames
                    skipAt = 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // May be called twice, as a test and then TearDown() do: once joined, the thread is no longer
    // joinable.
    void StopPushing() {
        pushing = false;
        if (pusher.joinable())
            pusher.join();
    }

    // Declared first so that it is destroyed last, after the filter, graph and pins that may still
    // refer to it.
    Kernel kernel;
    std::shared_ptr<Node> node;
    ComPtr<IBaseFilter> filter;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IPin> pin;
    ComPtr<CaptureSink> sink;
    std::thread pusher;
    std::atomic<bool> pushing{false};
    std::atomic<uint32_t> skipAt{0};
};

TEST_F(V4l2Filter, EnumeratedByCardNameWithAMonikerThatSurvivesRenumbering) {
    auto m = Find("Carte test");
    ASSERT_TRUE(m);
    std::string name;
    m->GetDisplayName(&name);
    // The display name carries the bus position, which is what stays the same when the node number
    // changes.
    EXPECT_NE(name.find("usb-0000:00:14.0-3"), std::string::npos);
    // Replugged: another node number, the same device.
    kernel.nodes.erase("/dev/video0");
    tvCard(kernel, "/dev/video3");
    auto again = Find("Carte test");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->IsEqual(m), S_OK);
    kernel.nodes.erase("/dev/video3");
    EXPECT_FALSE(Find("Carte test"));
}

TEST_F(V4l2Filter, StreamConfigurationNegotiatesTheNodesFormatAndFramesCarryTimes) {
    Build();
    auto config = query<IAMStreamConfig>(pin);
    ASSERT_TRUE(config);
    int32_t count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    // YUYV: 320x240 at two rates, 640x480 at two; MJPEG: two sizes at one rate.
    EXPECT_EQ(count, 6);
    AM_MEDIA_TYPE mjpg;
    VIDEO_STREAM_CONFIG_CAPS caps;
    bool found = false;
    // The found test comes before the next GetStreamCaps(), so the loop leaves the matching type
    // in mjpg instead of overwriting it.
    for (int32_t i = 0; i < count && !found; ++i) {
        config->GetStreamCaps(i, &mjpg, reinterpret_cast<uint8_t*>(&caps));
        found = mjpg.subtype == MEDIASUBTYPE_MJPG && caps.MaxOutputSize.cx == 640;
    }
    ASSERT_TRUE(found);
    // Set before connecting: ConnectDirect() gets no media type of its own, and the connection
    // must still settle on the one chosen here.
    ASSERT_EQ(config->SetFormat(&mjpg), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
    AM_MEDIA_TYPE mt;
    pin->ConnectionMediaType(&mt);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MJPG);

    // Set before the thread starts, so that it cannot have passed frame 3 already. The frames
    // arriving are then numbered 0, 1, 2, 8, 9 and so on.
    skipAt = 3;
    StartPushing();
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    EXPECT_EQ(node->pix.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(node->pix.width, 640u);
    EXPECT_EQ(node->interval.denominator, 30u);
    // Six samples reach beyond the gap, which lies between the third and the fourth.
    ASSERT_TRUE(sink->WaitFor(6));
    query<IMediaControl>(graph)->Stop();
    StopPushing();
    auto got = sink->Samples();
    ASSERT_GE(got.size(), 6u);
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].hasTime);
        EXPECT_GT(got[i].start, got[i - 1].start); // in order, on the graph's clock
    }
    // UNITS is one second in units of 100 ns, so the first frame may be stamped at most 100 ms
    // before the graph's start.
    EXPECT_GE(got[0].start, -UNITS / 10);
    EXPECT_EQ(got[1].data[0], uint8_t(1)); // frames in the driver's order
    // The five frames the driver lost are counted and flagged.
    int32_t dropped = 0;
    query<IAMDroppedFrames>(pin)->GetNumDropped(&dropped);
    // From 2 to 8 there are 8 - 2 - 1 = 5 numbers missing, and the sample after them, got[3],
    // carries the flag.
    EXPECT_EQ(dropped, 5);
    EXPECT_TRUE(got[3].discontinuity);
    EXPECT_FALSE(node->streaming);
}

TEST_F(V4l2Filter, CrossbarSwitchesTheNodesInputsAndControlsReachTheDriver) {
    Build();
    ComPtr<IAMCrossbar> xbar;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, xbar), S_OK);
    int32_t outs = 0, ins = 0;
    xbar->get_PinCounts(&outs, &ins);
    EXPECT_EQ(outs, 2);
    EXPECT_EQ(ins, 5); // three pictures, two sounds
    // Input pins list the pictures first and the sounds after them, so pins 3 and 4 are the node's
    // audio inputs 0 and 1.
    const int32_t types[] = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo,
                             PhysConn_Audio_Tuner, PhysConn_Audio_Line};
    for (int32_t i = 0; i < ins; ++i) {
        int32_t related = 0, type = 0;
        xbar->get_CrossbarPinInfo(true, i, &related, &type);
        EXPECT_EQ(type, types[i]) << i;
    }
    int32_t related = 0, type = 0;
    xbar->get_CrossbarPinInfo(true, 2, &related, &type);
    EXPECT_EQ(related, 4); // S-Video's sound is the line input

    // Route() takes the output pin and then the input pin. Output 0 is the picture and output 1
    // the sound; input pin 4 becomes audio input 4 - 3 = 1 on the node.
    ASSERT_EQ(xbar->Route(0, 2), S_OK);
    EXPECT_EQ(node->input, 2);
    ASSERT_EQ(xbar->Route(1, 4), S_OK);
    EXPECT_EQ(node->audio, 1u);
    EXPECT_NE(xbar->Route(0, 3), S_OK); // sound to the picture output

    ComPtr<IAMTVTuner> tuner;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, tuner), S_OK);
    ASSERT_EQ(tuner->put_Channel(21, -1, -1), S_OK);
    // 471.25 MHz in steps of 62.5 kHz is 471.25 * 16 = 7540. The LL suffix is needed because the
    // product before the division, 7540000000, does not fit in 32 bits.
    EXPECT_EQ(node->frequency, uint32_t(471250000LL * 16 / 1000000));

    auto settings = query<IDeviceSettings>(filter);
    ASSERT_TRUE(settings);
    std::vector<PropertyItem> items;
    settings->GetSettings(&items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "Brightness");
    EXPECT_EQ(items[3].kind, PropertyItem::Choice);
    // The setting's index is also the index of the node's control here. The value 999 is refused
    // and must leave 99 in place.
    ASSERT_EQ(settings->SetSetting(0, 99), S_OK);
    EXPECT_EQ(node->ctrls[0].value, 99);
    EXPECT_NE(settings->SetSetting(0, 999), S_OK);
    int32_t v = 0;
    settings->GetSetting(0, &v, nullptr);
    EXPECT_EQ(v, 99);

    // The controls page writes through the same path.
    auto page = CreatePropertyPage(CLSID_VideoProcAmpPropertyPage);
    ASSERT_EQ(page->SetObjects({ComPtr<IUnknown>(filter.get())}), S_OK);
    ASSERT_EQ(page->SetValue(2, 0), S_OK);
    ASSERT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(node->ctrls[2].value, 0);
}

// This test uses its own filter, graph and builder, so the fixture's graph stays null and
// TearDown() has nothing to stop. The card from SetUp() is still present, which is why the webcam
// is looked up by name.
TEST_F(V4l2Filter, AWebcamWithOneInputHasNoCrossbar) {
    auto cam = kernel.add("/dev/video1");
    cam->card = "Webcam";
    cam->formats = {{V4L2_PIX_FMT_YUYV, "YUYV", 0, {{640, 480, {{1, 30}}}}}};
    cam->inputs = {input(0, "Camera 1", V4L2_INPUT_TYPE_CAMERA, 0)};
    cam->pix.pixelformat = V4L2_PIX_FMT_YUYV;
    auto m = Find("Webcam");
    ASSERT_TRUE(m);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(m->BindToObject(f), S_OK);
    auto g = CreateFilterGraph();
    auto b = CreateCaptureGraphBuilder();
    b->SetFiltergraph(g);
    g->AddFilter(f, "Webcam");
    ComPtr<IAMCrossbar> xbar;
    EXPECT_NE(b->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, f, xbar), S_OK);
    EXPECT_EQ(PinsOf(f, PINDIR_INPUT).size(), 0u);
    // A graph holding the filter with its pin unconnected runs; the node is left alone.
    EXPECT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    EXPECT_FALSE(cam->streaming);
    EXPECT_EQ(query<IMediaControl>(g)->Stop(), S_OK);
}

TEST_F(V4l2Filter, VanishingWhileStreamingRaisesDeviceLost) {
    Build();
    ASSERT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
    // The list has no lock, so the test relies on the handler being called on this thread, from
    // within processEvents() below.
    std::vector<int32_t> events;
    query<IMediaEventEx>(graph)->SetEventHandler(
        [&](int32_t code, intptr_t, intptr_t) { events.push_back(code); });
    StartPushing();
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFor(2));
    // The pushing thread ends before the node goes, so the loss is noticed by the filter itself
    // with no further frame arriving.
    StopPushing();
    kernel.unplug("/dev/video0");
    QElapsedTimer t;
    t.start();
    // The event loop has to turn for the event to be delivered. The limit of 3 s makes a missing
    // event fail the check below instead of hanging.
    while (std::find(events.begin(), events.end(), EC_DEVICE_LOST) == events.end() &&
           t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_NE(std::find(events.begin(), events.end(), EC_DEVICE_LOST), events.end());
    EXPECT_EQ(query<IMediaControl>(graph)->Stop(), S_OK);
    // The handler refers to the local events list, so it is removed before that list goes out of
    // scope.
    query<IMediaEventEx>(graph)->SetEventHandler(nullptr);
}

} // namespace
