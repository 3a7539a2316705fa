// The ALSA capture filter over the file plug-in: its stream configuration, and the samples of
// the file arriving in order on the capture pin with times that follow the audio position.
#include "platform/ds/devices/alsa/AlsaFilter.h"
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/devices/CaptureSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace ds;

namespace {

// Writes a counting stereo ramp to a temporary file, names that file as the input of an ALSA file
// plug-in over the null device, and captures it through a filter graph into a sink. Left sample i
// is paired with right sample -i, so a lost, repeated or swapped sample shows up at a known frame.
// The capture pin is found by category and asked for its format before it is connected, and the
// samples are compared after the graph has stopped.
TEST(AlsaFilter, FileSamplesComeThroughInOrderWithTimesFromThePosition) {
    char name[] = "/tmp/strovia-alsaf-XXXXXX";
    int fd = mkstemp(name);
    std::vector<int16_t> s;
    for (int i = 0; i < 24000; ++i) {
        s.push_back(int16_t(i));
        s.push_back(int16_t(-i));
    }
    // 48000 samples of two bytes are 96000 bytes, or 24000 stereo frames: half a second at 48 kHz,
    // more than the 240 ms waited for below.
    ASSERT_EQ(write(fd, s.data(), s.size() * 2), ssize_t(s.size() * 2));
    ::close(fd);
    std::string config =
        std::string("pcm.strovia_f { type file slave.pcm { type null } file \"/dev/null\" "
                    "infile \"") +
        name + "\" format raw }";

    auto filter = alsa::CreateAlsaFilter("strovia_f", config);
    ASSERT_TRUE(filter);
    // A configuration whose plug-in type does not exist has to give a null filter.
    EXPECT_FALSE(alsa::CreateAlsaFilter("nosuch", "pcm.nosuch { type nosuchplugin }"));
    auto graph = CreateFilterGraph();
    auto builder = CreateCaptureGraphBuilder();
    builder->SetFiltergraph(graph);
    ASSERT_EQ(graph->AddFilter(filter, "Sound"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                               false, 0, pin),
              S_OK);

    auto config2 = query<IAMStreamConfig>(pin);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(config2->GetFormat(&mt), S_OK);
    ASSERT_TRUE(mt.WaveFormat());
    EXPECT_EQ(mt.WaveFormat()->nSamplesPerSec, 48000u);
    EXPECT_EQ(mt.WaveFormat()->nChannels, 2);
    EXPECT_EQ(mt.WaveFormat()->wBitsPerSample, 16);

    auto sink = make<devtest::CaptureSink>(MEDIATYPE_Audio, 1u << 20);
    ASSERT_EQ(graph->AddFilter(sink, "Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFor(12)); // 20 ms blocks: 240 ms, 11520 frames
    query<IMediaControl>(graph)->Stop();
    std::remove(name);

    auto got = sink->Samples();
    std::vector<int16_t> all;
    for (auto& r : got) {
        auto* p = reinterpret_cast<const int16_t*>(r.data.data());
        all.insert(all.end(), p, p + r.data.size() / 2);
    }
    ASSERT_GE(all.size(), 2u * 11520u);
    // The sink may hold more than twelve blocks by the time the graph stops, so just the first
    // 11520 frames are compared.
    for (int i = 0; i < 11520; ++i) {
        ASSERT_EQ(all[2 * i], int16_t(i)) << i;
        ASSERT_EQ(all[2 * i + 1], int16_t(-i)) << i;
    }
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        ASSERT_TRUE(got[i].hasTime);
        EXPECT_EQ(got[i].stop, got[i + 1].start);
        // Four bytes make one stereo frame: a block of 3840 bytes is 960 frames, and 960 *
        // 10000000 / 48000 is 200000 units, or 20 ms.
        EXPECT_EQ(got[i].stop - got[i].start, REFERENCE_TIME(got[i].length / 4) * UNITS / 48000);
    }
}

} // namespace
