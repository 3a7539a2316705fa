// The FireWire DV capture filter without a bus: the transport interfaces over a recorded AV/C
// exchange, the time code served from the frames, the unit type, and received frames coming
// out of the interleaved capture pin.
#include "platform/ds/devices/firewire/DvCamFilter.h"
#include "RecordedAvc.h"
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/devices/CaptureSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ds;
using namespace ds::firewire;

namespace {

// Builds PAL DV frames by hand and drives the capture filter with them, while a scripted or
// fixed-answer AV/C channel stands in for the camcorder. Control calls pass from the filter's
// interfaces to that channel, and frames enter through FeedDvCamFrame, leaving at the capture pin
// once the graph is connected and running. The time code has two sources: the pack inside a fed
// frame, and the unit itself when a streamed frame carries none. Scripted answers are used up in
// order, so the calls in a test must follow the order of its script.
std::vector<uint8_t> PalFrame(uint8_t h, uint8_t m, uint8_t s, uint8_t f) {
    std::vector<uint8_t> frame(144000, 0xFF);
    for (size_t seq = 0; seq < 12; ++seq)
        for (size_t b = 1; b <= 2; ++b)
            frame[seq * 12000 + b * 80] = 0x3F;
    // Block 1 of sequence 0: 80 bytes to the block, 3 for its ID and 3 more before the pack, so
    // the pack starts at byte 86.
    size_t at = 80 + 3 + 3;
    // The digits are BCD and stored frames first: PalFrame(0x01, 0x23, 0x45, 0x12) writes 12 45 23
    // 01, which must read back as 0x01234512.
    for (uint8_t v : {uint8_t(0x13), f, s, m, h})
        frame[at++] = v;
    return frame;
}

TEST(DvCamFilter, TransportTimecodeAndDeviceTypeThroughThePlatformInterfaces) {
    std::vector<std::vector<uint32_t>> sent;
    // Each transaction takes the front step and compares its request, so adding or moving a call
    // below means changing this list in the same place.
    auto channel = std::make_unique<RecordedExchange>(
        std::deque<RecordedExchange::Step>{
            {{0x0020C375}, std::vector<uint32_t>{0x0920C375}}, // play
            {{0x0120D07F}, std::vector<uint32_t>{0x0C20C375}}, // status: playing
            {{0x0020C37D}, std::vector<uint32_t>{0x0920C37D}}, // pause
            {{0x0120D07F}, std::nullopt},                      // status lost
            {{0x01FF3107, 0xFFFFFFFF}, std::vector<uint32_t>{0x0CFF3107, 0x3820FFFF}}, // VCR mode
            {{0x01FF3107, 0xFFFFFFFF}, std::vector<uint32_t>{0x0CFF3107, 0x38FFFFFF}}, // camera
        },
        &sent);
    DvUnitInfo unit; // port -1: no bus
    auto filter = CreateDvCamFilter(unit, std::move(channel));
    auto transport = query<IAMExtTransport>(filter);
    auto reader = query<IAMTimecodeReader>(filter);
    auto device = query<IAMExtDevice>(filter);
    ASSERT_TRUE(transport && reader && device);

    EXPECT_EQ(transport->put_Mode(ED_MODE_PLAY), S_OK);
    int32_t mode = 0;
    EXPECT_EQ(transport->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_PLAY);
    EXPECT_EQ(transport->put_Mode(ED_MODE_FREEZE), S_OK);
    // mode still holds ED_MODE_PLAY from the earlier read, so the next check also proves that a
    // failed read overwrites the caller's value.
    EXPECT_EQ(transport->get_Mode(&mode), E_FAIL);
    EXPECT_EQ(mode, ED_MODE_UNKNOWN); // not taken for a stopped tape

    int32_t type = 0;
    EXPECT_EQ(device->GetCapability(ED_DEVTYPE, &type, nullptr), S_OK);
    EXPECT_EQ(type, ED_DEVTYPE_VCR);
    // The same question gets a new answer after the camcorder's switch is moved: 0x3820FFFF lists
    // a tape subunit, 0x38FFFFFF does not. A filter that remembered the first type would fail
    // here.
    EXPECT_EQ(device->GetCapability(ED_DEVTYPE, &type, nullptr), S_OK);
    EXPECT_EQ(type, ED_DEVTYPE_CAMERA);
    EXPECT_EQ(sent.size(), 6u);

    // The time code comes from the frames, without a word on the bus.
    TIMECODE_SAMPLE tc;
    tc.dwFlags = ED_DEVCAP_TIMECODE_READ;
    EXPECT_EQ(reader->GetTimecode(&tc), E_FAIL);
    auto frame = PalFrame(0x01, 0x23, 0x45, 0x12);
    // The filter is in no graph and not running, yet the frame's time code must still be noted.
    FeedDvCamFrame(filter, frame.data(), frame.size());
    ASSERT_EQ(reader->GetTimecode(&tc), S_OK);
    EXPECT_EQ(tc.timecode.dwFrames, 0x01234512u);
    // The script is used up, but a further transaction would still be recorded before it failed,
    // so a count of 6 proves that neither GetTimecode call reached the channel.
    EXPECT_EQ(sent.size(), 6u);
}

TEST(DvCamFilter, ReceivedFramesLeaveTheInterleavedCapturePin) {
    std::vector<std::vector<uint32_t>> sent;
    auto filter = CreateDvCamFilter(DvUnitInfo{}, std::make_unique<RecordedExchange>(
                                                      std::deque<RecordedExchange::Step>{}, &sent));
    auto graph = CreateFilterGraph();
    auto builder = CreateCaptureGraphBuilder();
    builder->SetFiltergraph(graph);
    ASSERT_EQ(graph->AddFilter(filter, "DV"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                               false, 0, pin),
              S_OK);
    AM_MEDIA_TYPE mt;
    query<IAMStreamConfig>(pin)->GetFormat(&mt);
    ASSERT_TRUE(mt.DvInfo());
    // One PAL frame, 12 sequences of 12000 bytes. The pin offers this size before any frame has
    // arrived.
    EXPECT_EQ(mt.lSampleSize, 144000u);
    auto sink = make<devtest::CaptureSink>(MEDIATYPE_Interleaved, 144000);
    ASSERT_EQ(graph->AddFilter(sink, "Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    for (uint8_t f = 0; f < 3; ++f) {
        auto frame = PalFrame(0, 0, 1, f);
        FeedDvCamFrame(filter, frame.data(), frame.size());
        // Waiting for each frame before feeding the next keeps a backlog from adding to the drop
        // count checked at the end.
        ASSERT_TRUE(sink->WaitFor(f + 1u));
    }
    // Ten sequences instead of twelve. The pin is connected for 144000-byte samples, so this frame
    // must be dropped, and the PAL frame after it shows that the stream goes on.
    std::vector<uint8_t> ntsc(120000, 0);
    FeedDvCamFrame(filter, ntsc.data(), ntsc.size());
    auto last = PalFrame(0, 0, 1, 3);
    FeedDvCamFrame(filter, last.data(), last.size());
    ASSERT_TRUE(sink->WaitFor(4));
    query<IMediaControl>(graph)->Stop();
    auto got = sink->Samples();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].length, 144000);
        // Byte 87 follows the 0x13 pack header and holds the frame number. The samples must read
        // 0, 1, 2, 3, with no trace of the dropped frame between 2 and 3.
        EXPECT_EQ(got[i].data[80 + 6 + 1], uint8_t(i)) << i; // each frame's own frame number
    }
    int32_t dropped = 0;
    query<IAMDroppedFrames>(pin)->GetNumDropped(&dropped);
    EXPECT_EQ(dropped, 1); // the frame of the other system
}

} // namespace

namespace {

// A unit that answers every time-code status with the same time code.
class TimecodeUnit : public AvcChannel {
public:
    // Atomic because the filter may call transact on a thread of its own while the test reads the
    // count.
    std::atomic<int> asked{0};
    bool transact(const std::vector<uint32_t>& request, std::vector<uint32_t>& response) override {
        // Other requests are refused and not counted, so asked counts time-code questions alone.
        if (request.empty() || request[0] != 0x01205171)
            return false;
        ++asked;
        // The second quadlet runs frames, seconds, minutes, hours, so the filter has to reverse
        // its bytes to give 0x10213024.
        response = {0x0C205171, 0x24302110}; // 10:21:30:24
        return true;
    }
};

TEST(DvCamFilter, ATapeWithoutTimecodeInItsFramesIsAskedOffTheUserInterfaceThread) {
    auto unit = std::make_unique<TimecodeUnit>();
    // The filter takes ownership of the unit. This pointer is only for reading the count and must
    // not be used after the filter lets the unit go.
    TimecodeUnit* bus = unit.get();
    auto filter = CreateDvCamFilter(DvUnitInfo{}, std::move(unit));
    auto graph = CreateFilterGraph();
    auto builder = CreateCaptureGraphBuilder();
    builder->SetFiltergraph(graph);
    graph->AddFilter(filter, "DV");
    ComPtr<IPin> pin;
    builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, false, 0,
                     pin);
    auto sink = make<devtest::CaptureSink>(MEDIATYPE_Interleaved, 16);
    graph->AddFilter(sink, "Sink");
    ASSERT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
    auto reader = query<IAMTimecodeReader>(filter);
    TIMECODE_SAMPLE tc;
    EXPECT_EQ(reader->GetTimecode(&tc), E_FAIL); // not streaming: nothing known, nothing asked
    EXPECT_EQ(bus->asked.load(), 0);

    ASSERT_EQ(query<IMediaControl>(graph)->Run(), S_OK);
    // All 0xFF: there is neither a subcode block ID nor a time code pack to find.
    std::vector<uint8_t> blank(144000, 0xFF);
    FeedDvCamFrame(filter, blank.data(), blank.size());
    HRESULT hr = E_FAIL;
    // The answer arrives on another thread, so the first calls may still fail. The loop allows 100
    // tries of 10 ms, about a second, before the test gives up.
    for (int i = 0; i < 100 && hr != S_OK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hr = reader->GetTimecode(&tc);
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(tc.timecode.dwFrames, 0x10213024u);
    // Frames that carry one win over the transport's.
    auto frame = PalFrame(0x00, 0x00, 0x05, 0x01);
    // The transport's 10:21:30:24 is already known here, so reading 0x00000501 shows that the
    // frame's own time code replaces it.
    FeedDvCamFrame(filter, frame.data(), frame.size());
    ASSERT_EQ(reader->GetTimecode(&tc), S_OK);
    EXPECT_EQ(tc.timecode.dwFrames, 0x00000501u);
    query<IMediaControl>(graph)->Stop();
}

} // namespace
