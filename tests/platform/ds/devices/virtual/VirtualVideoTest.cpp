// The device interfaces through the virtual video device: enumeration, stream configuration
// changing what is delivered, the crossbar and its routes, the tuner, TV audio, dropped
// frames and a device lost while streaming.
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/devices/CaptureSink.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using namespace ds;
using devtest::CaptureSink;

namespace {

// Returns the first listed moniker with this friendly name, or null when there is none. The tests
// read a null result as "the device is not listed".
ComPtr<IMoniker> FindDevice(const GUID& category, const std::string& name) {
    std::vector<ComPtr<IMoniker>> monikers;
    CreateSystemDeviceEnum()->CreateClassEnumerator(category, &monikers, 0);
    for (auto& m : monikers)
        if (FriendlyNameOf(m) == name)
            return m;
    return nullptr;
}

// Each test gets the virtual device's filter in a fresh graph, with its capture pin found but not
// connected. The script behind VideoScript() is shared by the whole process, so it is reset both
// before and after a test; otherwise an unplugged device or a frame limit would leak into the next
// one.
class VirtualVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the lookup below: without the variable the device is not enumerated
        // and SetUp stops at the moniker check.
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        virt::RegisterVirtualVideoDevice();
        virt::VideoScript().Reset();
        // Frames come as fast as the sink takes them. The one test about pacing turns this on
        // again.
        virt::VideoScript().realTime = false;
        moniker = FindDevice(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName);
        ASSERT_TRUE(moniker);
        ASSERT_EQ(moniker->BindToObject(filter), S_OK);
        graph = CreateFilterGraph();
        builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(filter, "Virtual"), S_OK);
        ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                   false, 0, capture),
                  S_OK);
    }
    // gtest calls this even when an ASSERT in SetUp failed, so the graph can still be null here.
    // Streaming stops before the script is reset, so a running stream does not see its settings
    // change.
    void TearDown() override {
        if (graph)
            query<IMediaControl>(graph)->Stop();
        virt::VideoScript().Reset();
    }

    // Connects the capture pin to a sink and runs until count frames arrived.
    std::vector<devtest::Received> Capture(size_t count, size_t keep = 64) {
        // keep bounds the bytes stored of each frame. With the default of 64 a test can look at
        // the first bytes but must take the frame size from length; one that reads pixels passes a
        // larger value.
        sink = make<CaptureSink>(MEDIATYPE_Video, keep);
        // The counter gives each sink of a test a name of its own, since Capture may run several
        // times on one graph.
        EXPECT_EQ(graph->AddFilter(sink, "Sink" + std::to_string(++sinks)), S_OK);
        EXPECT_EQ(graph->ConnectDirect(capture, sink->Pin(), nullptr), S_OK);
        auto control = query<IMediaControl>(graph);
        control->Run();
        EXPECT_TRUE(sink->WaitFor(count));
        control->Stop();
        // Taken after Stop, so the list no longer grows. It can hold more than count frames,
        // because the device goes on delivering until it is stopped.
        auto got = sink->Samples();
        // Frees the capture pin, so that the next Capture or a SetFormat finds it unconnected.
        graph->RemoveFilter(sink);
        return got;
    }

    ComPtr<IMoniker> moniker;
    ComPtr<IBaseFilter> filter;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IPin> capture;
    ComPtr<CaptureSink> sink;
    int sinks = 0;
};

TEST_F(VirtualVideo, ListedOnlyWithTheVariableAndWhilePresent) {
    // The device was registered in SetUp while the variable was set. That it vanishes now shows
    // the variable is consulted at each enumeration, not just at registration.
    unsetenv("STROVIA_VIRTUAL_DEVICES");
    EXPECT_FALSE(FindDevice(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName));
    setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
    auto again = FindDevice(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName);
    ASSERT_TRUE(again);
    // The two monikers come from separate enumerations, so they are compared by the device they
    // stand for, not by pointer.
    EXPECT_EQ(again->IsEqual(moniker), S_OK);
    virt::VideoScript().present = false;
    EXPECT_FALSE(FindDevice(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName));
    // A moniker kept from before no longer opens the device.
    ComPtr<IBaseFilter> f;
    EXPECT_NE(moniker->BindToObject(f), S_OK);
    EXPECT_FALSE(f);
}

TEST_F(VirtualVideo, CapturePinAndStreamsAsTheDeviceModelCountsThem) {
    GUID cat;
    EXPECT_EQ(capture->QueryCategory(&cat), S_OK);
    EXPECT_EQ(cat, PIN_CATEGORY_CAPTURE);
    // The same category through the property set.
    auto ks = query<IKsPropertySet>(capture);
    ASSERT_TRUE(ks);
    GUID read;
    uint32_t returned = 0;
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &read, sizeof read,
                      &returned),
              S_OK);
    EXPECT_EQ(read, PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(returned, sizeof(GUID));
    // A property number the pin does not know must fail rather than return a category.
    EXPECT_NE(ks->Get(AMPROPSETID_Pin, 7, nullptr, 0, &read, sizeof read, &returned), S_OK);
    // One video stream (capture category) and one sound stream.
    ComPtr<IPin> p;
    // The index counts matching pins from 0, so asking for number 1 asks for a second video
    // capture pin, which must not exist.
    EXPECT_NE(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                               false, 1, p),
              S_OK);
    // A null category matches whichever category the pin has. The sound pin found here stays in p
    // for the property page check below.
    EXPECT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, false, 0, p),
              S_OK);
    // Both pins have a format page, as the settings menus look for.
    EXPECT_TRUE(query<ISpecifyPropertyPages>(p));
    EXPECT_TRUE(query<ISpecifyPropertyPages>(capture));
    EXPECT_NE(builder->FindPin(filter, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Interleaved, false, 0, p),
              S_OK);
}

TEST_F(VirtualVideo, StreamConfigurationChangesTheDeliveredFormat) {
    auto config = query<IAMStreamConfig>(capture);
    ASSERT_TRUE(config);
    int32_t count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    // The caller supplies the caps buffer as raw bytes, so the reported size has to match the
    // structure passed to GetStreamCaps below.
    EXPECT_EQ(size, int32_t(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    bool yuy2 = false, mjpg = false, rgb = false;
    int rgb320 = -1;
    for (int32_t i = 0; i < count; ++i) {
        AM_MEDIA_TYPE mt;
        VIDEO_STREAM_CONFIG_CAPS caps;
        ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<uint8_t*>(&caps)), S_OK);
        yuy2 |= mt.subtype == MEDIASUBTYPE_YUY2;
        mjpg |= mt.subtype == MEDIASUBTYPE_MJPG;
        rgb |= mt.subtype == MEDIASUBTYPE_RGB24;
        // Remembers the first RGB24 entry 320 wide at 25 frames a second. UNITS is one second in
        // 100 ns steps, so the interval sought is 10000000 / 25 = 400000.
        if (mt.subtype == MEDIASUBTYPE_RGB24 && caps.MaxOutputSize.cx == 320 && rgb320 < 0 &&
            caps.MinFrameInterval == UNITS / 25)
            rgb320 = i;
    }
    EXPECT_TRUE(yuy2 && mjpg && rgb);
    ASSERT_GE(rgb320, 0);

    // Default: YUYV 640x480.
    auto first = Capture(2);
    ASSERT_GE(first.size(), 2u);
    // YUY2 takes two bytes a pixel: 640 * 480 * 2 = 614400. Length is compared, as just 64 bytes
    // of the content were kept.
    EXPECT_EQ(first[0].length, 640 * 480 * 2);
    EXPECT_EQ(first[0].start, 0);
    EXPECT_EQ(first[1].start, UNITS / 25);

    // RGB24 320x240 chosen while connected reconnects with it.
    AM_MEDIA_TYPE rgbType;
    VIDEO_STREAM_CONFIG_CAPS caps;
    config->GetStreamCaps(rgb320, &rgbType, reinterpret_cast<uint8_t*>(&caps));
    sink = make<CaptureSink>(MEDIATYPE_Video);
    ASSERT_EQ(graph->AddFilter(sink, "SinkR"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(capture, sink->Pin(), nullptr), S_OK);
    // The pin is connected at this point, so success means the connection was made again with the
    // new type. ConnectionMediaType below proves it, where GetFormat might just repeat the
    // request.
    ASSERT_EQ(config->SetFormat(&rgbType), S_OK);
    AM_MEDIA_TYPE now;
    ASSERT_EQ(capture->ConnectionMediaType(&now), S_OK);
    EXPECT_EQ(now.subtype, MEDIASUBTYPE_RGB24);
    query<IMediaControl>(graph)->Run();
    ASSERT_TRUE(sink->WaitFor(1));
    query<IMediaControl>(graph)->Stop();
    // A row of 320 pixels is 960 bytes, already a multiple of four, so no padding is added: 960 *
    // 240 = 230400.
    EXPECT_EQ(sink->Samples()[0].length, 320 * 240 * 3);
    graph->RemoveFilter(sink);

    // A format the device does not offer is refused; an MJPEG one delivers JPEG frames.
    AM_MEDIA_TYPE odd = MakeVideoType(MEDIASUBTYPE_RGB24, 123, 45);
    // The pin is unconnected here, so the refusal comes from the device's own list of formats and
    // not from a sink.
    EXPECT_NE(config->SetFormat(&odd), S_OK);
    for (int32_t i = 0; i < count; ++i) {
        AM_MEDIA_TYPE mt;
        config->GetStreamCaps(i, &mt, reinterpret_cast<uint8_t*>(&caps));
        // Takes the first MJPEG entry 320 wide. If none matched, RGB24 would stay set and the
        // length check at the end would fail, as such a frame is exactly 230400 bytes.
        if (mt.subtype == MEDIASUBTYPE_MJPG && caps.MaxOutputSize.cx == 320) {
            ASSERT_EQ(config->SetFormat(&mt), S_OK);
            break;
        }
    }
    auto jpeg = Capture(2);
    ASSERT_GE(jpeg.size(), 2u);
    ASSERT_GE(jpeg[0].data.size(), 2u);
    EXPECT_EQ(jpeg[0].data[0], 0xFF); // SOI
    EXPECT_EQ(jpeg[0].data[1], 0xD8);
    EXPECT_LT(jpeg[0].length, 320 * 240 * 3);
}

// The colour of pixel x of the top row of an RGB24 frame (rows bottom-up).
std::array<int, 3> TopRow(const devtest::Received& r, int x, int w, int h) {
    // The top row lies last in memory. For 320x240 and x = 100 the offset is 239 * 960 + 300 =
    // 229740, so the frame must have been kept whole.
    size_t at = size_t(h - 1) * size_t(DibStride(w, 24)) + size_t(x) * 3;
    // The bytes are stored blue, green, red; they are returned as red, green, blue.
    return {r.data[at + 2], r.data[at + 1], r.data[at]};
}

// Output 0 carries the picture and output 1 the sound. Inputs 0 to 2 are pictures and 3 to 5
// sounds, and each names its partner as the related pin: 0 with 3, 1 with 4, 2 with 5.
TEST_F(VirtualVideo, CrossbarRoutesEachInputWithItsOwnPictureAndSound) {
    ComPtr<IAMCrossbar> xbar;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, xbar), S_OK);
    int32_t outs = 0, ins = 0;
    ASSERT_EQ(xbar->get_PinCounts(&outs, &ins), S_OK);
    EXPECT_EQ(outs, 2);
    EXPECT_EQ(ins, 6);
    const struct {
        int32_t type, related;
    } expected[] = {{PhysConn_Video_Tuner, 3},  {PhysConn_Video_Composite, 4},
                    {PhysConn_Video_SVideo, 5}, {PhysConn_Audio_Tuner, 0},
                    {PhysConn_Audio_Line, 1},   {PhysConn_Audio_AUX, 2}};
    for (int32_t i = 0; i < ins; ++i) {
        // Both start at values that would not pass as an answer for the first input, so a call
        // that leaves them alone is noticed.
        int32_t related = -9, type = 0;
        ASSERT_EQ(xbar->get_CrossbarPinInfo(true, i, &related, &type), S_OK);
        EXPECT_EQ(type, expected[i].type);
        EXPECT_EQ(related, expected[i].related);
    }
    EXPECT_EQ(xbar->CanRoute(0, 2), S_OK);
    EXPECT_EQ(xbar->CanRoute(0, 4), S_FALSE); // sound never to the picture output
    EXPECT_NE(xbar->Route(0, 4), S_OK);
    // Input 9 is past the last one, 5, and must be refused like a route of the wrong kind.
    EXPECT_NE(xbar->Route(0, 9), S_OK);

    // The crossbar sits upstream of the capture filter's analog input, which says so by its
    // category; its tuner input is fed by the tuner, the others are connectors.
    ComPtr<IPin> analog;
    for (auto& p : PinsOf(filter, PINDIR_INPUT)) {
        GUID c;
        uint32_t n = 0;
        auto ks = query<IKsPropertySet>(p);
        if (ks &&
            ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &c, sizeof c, &n) ==
                S_OK &&
            c == PIN_CATEGORY_ANALOGVIDEOIN)
            analog = p;
    }
    ASSERT_TRUE(analog);
    ComPtr<IPin> up;
    ASSERT_EQ(analog->ConnectedTo(up), S_OK);
    // Two interfaces of one object may have different addresses, so identity is asked for instead
    // of comparing pointers.
    EXPECT_TRUE(SameObject(OwnerOf(up), query<IBaseFilter>(xbar)));
    // The input pins come in the same order as the crossbar's indexes, so pin 0 is the tuner input
    // and pin 1 the composite one.
    auto xbarPins = PinsOf(query<IBaseFilter>(xbar), PINDIR_INPUT);
    ASSERT_EQ(xbarPins.size(), 6u);
    ComPtr<IPin> tunerOut;
    EXPECT_EQ(xbarPins[0]->ConnectedTo(tunerOut), S_OK);
    EXPECT_TRUE(query<IAMTVTuner>(OwnerOf(tunerOut)));
    ComPtr<IPin> none;
    EXPECT_NE(xbarPins[1]->ConnectedTo(none), S_OK);

    // Each picture input gives its own picture.
    auto config = query<IAMStreamConfig>(capture);
    // RGB24 lets TopRow read a pixel directly, without colour conversion. The format is set once,
    // and the three captures below connect with it.
    AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 320, 240, UNITS / 25);
    ASSERT_EQ(config->SetFormat(&rgb), S_OK);
    size_t keep = size_t(DibStride(320, 24)) * 240;
    std::array<int, 3> colour[3];
    for (int32_t in = 0; in < 3; ++in) {
        // Switched while the graph is stopped, so the first frame of the next capture already
        // shows the new input.
        ASSERT_EQ(xbar->Route(0, in), S_OK);
        int32_t routed = -1;
        xbar->get_IsRoutedTo(0, &routed);
        EXPECT_EQ(routed, in);
        auto frames = Capture(1, keep);
        ASSERT_FALSE(frames.empty());
        colour[in] = TopRow(frames[0], 100, 320, 240);
    }
    EXPECT_EQ(colour[0], (std::array<int, 3>{16, 235, 235})); // third colour bar, cyan
    EXPECT_EQ(colour[1], (std::array<int, 3>{16, 16, 16}));   // ramp from black at the top
    EXPECT_EQ(colour[2], (std::array<int, 3>{60, 60, 60}));   // dark checker square

    // Each sound input gives its own tone on the device's sound pin.
    ComPtr<IPin> audio;
    ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, false, 0, audio),
              S_OK);
    // Returns the tone's frequency in Hz, despite the name: a full wave crosses zero twice, hence
    // the division by 2. For example, a 1000 Hz tone has about 80 crossings in 1920 frames, and 80
    // * 48000 / 1920 / 2 = 1000.
    auto zeroCrossingsPerSecond = [&](int32_t input) {
        xbar->Route(1, input);
        // Keeps up to 7680 bytes, which is 40 ms of 16-bit stereo at 48 kHz, or 1920 frames of 4
        // bytes.
        auto s = make<CaptureSink>(MEDIATYPE_Audio, 48000 * 4 / 25);
        graph->AddFilter(s, "Snd" + std::to_string(input));
        graph->ConnectDirect(audio, s->Pin(), nullptr);
        query<IMediaControl>(graph)->Run();
        s->WaitFor(1);
        query<IMediaControl>(graph)->Stop();
        auto r = s->Samples()[0];
        graph->RemoveFilter(s);
        auto* pcm = reinterpret_cast<const int16_t*>(r.data.data());
        size_t frames = r.data.size() / 4;
        int crossings = 0;
        // Looks at the left channel alone: samples alternate left and right, so frame i has its
        // left one at 2 * i.
        for (size_t i = 1; i < frames; ++i)
            crossings += (pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0);
        return crossings * 48000.0 / double(frames) / 2;
    };
    // Over 1920 frames one crossing more or less moves the result by 12.5 Hz, so a tolerance of 30
    // allows for two at the packet's edges.
    EXPECT_NEAR(zeroCrossingsPerSecond(3), virt::TunerToneHz, 30);
    EXPECT_NEAR(zeroCrossingsPerSecond(4), virt::LineToneHz, 30);
    EXPECT_NEAR(zeroCrossingsPerSecond(5), virt::AuxToneHz, 30);
}

TEST_F(VirtualVideo, TunerAndTvAudio) {
    ComPtr<IAMTVTuner> tuner;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, tuner), S_OK);
    int32_t lo = 0, hi = 0;
    tuner->ChannelMinMax(&lo, &hi);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 69);
    const struct {
        int32_t channel;
        int32_t hz;
    } plan[] = {{2, 48250000}, {5, 175250000}, {12, 224250000}, {21, 471250000}, {69, 855250000}};
    for (auto c : plan) {
        ASSERT_EQ(tuner->put_Channel(c.channel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT),
                  S_OK);
        int32_t hz = 0;
        tuner->get_VideoFrequency(&hz);
        EXPECT_EQ(hz, c.hz) << c.channel;
    }
    // Starts at a value that is none of the signal answers. The loop above left the tuner on
    // channel 69, which has a station.
    int32_t signal = -5;
    tuner->SignalPresent(&signal);
    EXPECT_EQ(signal, AMTUNER_SIGNALPRESENT);
    tuner->put_Channel(3, -1, -1);
    tuner->SignalPresent(&signal);
    EXPECT_EQ(signal, AMTUNER_NOSIGNAL);
    // 15 lies between the limits 2 and 69, so the range alone does not make a channel valid. The
    // refused call must leave the tuner on channel 3.
    EXPECT_EQ(tuner->put_Channel(15, -1, -1), E_INVALIDARG); // not in the plan
    int32_t ch = 0, v = 0, a = 0;
    tuner->get_Channel(&ch, &v, &a);
    EXPECT_EQ(ch, 3);

    ComPtr<IAMTVAudio> tv;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter, tv), S_OK);
    int32_t modes = 0;
    tv->GetHardwareSupportedTVAudioModes(&modes);
    EXPECT_TRUE(modes & AMTVAUDIO_MODE_MONO);
    EXPECT_EQ(tv->put_TVAudioMode(AMTVAUDIO_MODE_LANG_C), E_INVALIDARG);
    // The supported modes form a bit mask, but just one mode can be set at a time, so a
    // combination is refused.
    EXPECT_EQ(tv->put_TVAudioMode(AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO), E_INVALIDARG);
    ASSERT_EQ(tv->put_TVAudioMode(AMTVAUDIO_MODE_MONO), S_OK);
    int32_t mode = 0;
    tv->get_TVAudioMode(&mode);
    EXPECT_EQ(mode, AMTVAUDIO_MODE_MONO);
}

TEST_F(VirtualVideo, DroppedFramesAreCountedAndLeaveAGapInTimes) {
    auto dropped = query<IAMDroppedFrames>(capture);
    ASSERT_TRUE(dropped);
    // Set before Capture starts the graph, so the very first three frames are the ones lost.
    virt::VideoScript().dropNext = 3;
    auto frames = Capture(4);
    ASSERT_GE(frames.size(), 4u);
    // The three lost frames' times pass: the first delivered one comes after them.
    EXPECT_EQ(frames[0].start, 3 * (UNITS / 25));
    EXPECT_TRUE(frames[0].discontinuity);
    EXPECT_FALSE(frames[1].discontinuity);
    int32_t n = 0, ok = 0, copied = 0;
    dropped->GetNumDropped(&n);
    dropped->GetNumNotDropped(&ok);
    EXPECT_EQ(n, 3);
    // At least four, not exactly: more frames may be delivered before Stop takes effect.
    EXPECT_GE(ok, 4);
    int32_t which[8] = {};
    // There is room for eight numbers but three are filled in. They count from 0 and include lost
    // frames, so the entries run from 0 to 2.
    dropped->GetDroppedInfo(8, which, &copied);
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(which[0], 0);
    EXPECT_EQ(which[2], 2);
}

TEST_F(VirtualVideo, FrameLimitEndsTheStream) {
    virt::VideoScript().frameLimit = 3;
    sink = make<CaptureSink>(MEDIATYPE_Video);
    graph->AddFilter(sink, "SinkL");
    graph->ConnectDirect(capture, sink->Pin(), nullptr);
    query<IMediaControl>(graph)->Run();
    ASSERT_TRUE(sink->WaitFor(3));
    // Gives a fourth frame time to turn up. With real time off nothing paces the device, so a
    // stream that ignored the limit would overshoot well within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    query<IMediaControl>(graph)->Stop();
    EXPECT_EQ(sink->Samples().size(), 3u);
}

TEST_F(VirtualVideo, RealTimePaceFollowsTheClock) {
    virt::VideoScript().realTime = true;
    QElapsedTimer t;
    // Started before the sink is connected, so setup time counts too. That can only lengthen the
    // measurement, which is checked against a lower bound: five intervals of 40 ms are 200, with
    // 20 to spare.
    t.start();
    auto frames = Capture(6);
    // Five frame durations at 25 frames a second.
    EXPECT_GE(t.elapsed(), 180);
    EXPECT_EQ(frames[5].start, 5 * (UNITS / 25));
}

TEST_F(VirtualVideo, UnpluggedWhileStreamingRaisesDeviceLostOnTheUiThread) {
    std::vector<std::pair<int32_t, intptr_t>> events;
    std::thread::id where;
    auto ev = query<IMediaEventEx>(graph);
    ASSERT_TRUE(ev);
    // Records events without a lock. This holds because the handler runs on the thread that reads
    // the list, which the comparison of thread ids below confirms.
    ev->SetEventHandler([&](int32_t code, intptr_t p1, intptr_t) {
        events.push_back({code, p1});
        where = std::this_thread::get_id();
    });
    sink = make<CaptureSink>(MEDIATYPE_Video);
    graph->AddFilter(sink, "SinkU");
    graph->ConnectDirect(capture, sink->Pin(), nullptr);
    query<IMediaControl>(graph)->Run();
    ASSERT_TRUE(sink->WaitFor(2));
    virt::VideoScript().present = false;
    QElapsedTimer t;
    t.start();
    auto lost = [&] {
        for (auto& e : events)
            if (e.first == EC_DEVICE_LOST)
                return true;
        return false;
    };
    // The event reaches the handler through this thread's event loop, so waiting without
    // processing events would never see it. Gives up after three seconds.
    while (!lost() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(lost());
    EXPECT_EQ(where, std::this_thread::get_id());
    for (auto& e : events) {
        if (e.first == EC_DEVICE_LOST) {
            // The event's first parameter is the lost device's filter, which lets a handler tell
            // which device went away.
            EXPECT_TRUE(SameObject(reinterpret_cast<IBaseFilter*>(e.second), filter));
        }
    }
    query<IMediaControl>(graph)->Stop();
    // The handler refers to locals of this test, so it is removed before they go out of scope; the
    // graph itself lives on until after TearDown.
    ev->SetEventHandler(nullptr);
    // Gone from the enumeration too.
    EXPECT_FALSE(FindDevice(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName));
}

} // namespace

namespace {

TEST_F(VirtualVideo, TheAnalogPartsFollowTheFilterInAndOutOfGraphs) {
    // The device model probes a device in one graph, counts its pins in another and then
    // connects it in the main one: the crossbar must be found each time it is in a graph.
    ComPtr<IAMCrossbar> xbar;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, xbar), S_OK);
    ASSERT_EQ(graph->RemoveFilter(filter), S_OK);
    auto analog = PinsOf(filter, PINDIR_INPUT);
    ASSERT_FALSE(analog.empty());
    ComPtr<IPin> up;
    // The input pin stays on the filter, but leaving the graph must break its link to the
    // crossbar.
    EXPECT_NE(analog[0]->ConnectedTo(up), S_OK);

    auto other = CreateFilterGraph();
    auto otherBuilder = CreateCaptureGraphBuilder();
    otherBuilder->SetFiltergraph(other);
    ASSERT_EQ(other->AddFilter(filter, "Again"), S_OK);
    ComPtr<IAMCrossbar> again;
    EXPECT_EQ(otherBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, again),
              S_OK);
    // The same crossbar, with the route it had.
    EXPECT_TRUE(SameObject(again, xbar));
    otherBuilder = nullptr; // the builder holds its graph
    other = nullptr;        // a graph going away lets the filter go too
    EXPECT_NE(analog[0]->ConnectedTo(up), S_OK);
    // Puts the filter back into the fixture's graph, which is possible once the other graph has
    // let go of it.
    graph->AddFilter(filter, "Virtual");
}

} // namespace
