// The time stamper and the one-frame gate in a graph of their own, between a test
// source and a test sink, on the harness's manual clock.
#include "filters/sv_Controlunit.h"
#include "filters/sv_timestamper.h"
#include "support/FilterHarness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

AM_MEDIA_TYPE anyType() {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Text;
    mt.subtype = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    mt.formattype = FORMAT_None;
    return mt;
}

// A gate that tries a sample while its base Stop runs, as a streaming thread still
// delivering would.
class GateSeenStopping : public Tsv_ControlFilter {
public:
    HRESULT StopStreaming() override {
        ComPtr<IMediaSample> s;
        if (pool->GetBuffer(s, nullptr, nullptr, 0) == S_OK)
            duringStop = Transform(s.get());
        return Tsv_ControlFilter::StopStreaming();
    }
    ComPtr<TBCMemAllocator> pool{new TBCMemAllocator};
    HRESULT duringStop = E_FAIL;
};

} // namespace

TEST(TimeStamper, Modes) {
    ComPtr<Tsv_TimeStamper> ts(new Tsv_TimeStamper);
    FilterHarness h(ts, anyType(), 4, 64);
    ASSERT_EQ(h.ConnectInput(), S_OK); // any media type connects
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    const REFERENCE_TIME t0 = ts->TBCBaseFilter::StartTime();

    // Pass: times, and the absence of times, go through.
    ts->SetPassMode();
    h.source->PushBytes(8, 1, 1000, 2000);
    h.source->PushBytes(8, 2);
    // Clear: the times are removed.
    ts->SetClearMode();
    h.source->PushBytes(8, 3, 5000, 6000);
    // Clock: 10 s after the start, two frames of offset.
    ts->SetClockMode();
    ts->SetOffset(2 * 400000);
    h.clock->Set(t0 + 10 * UNITS);
    h.source->PushBytes(8, 4, 123, 456);
    h.Stop();

    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].timeResult, S_OK);
    EXPECT_EQ(got[0].start, 1000);
    EXPECT_EQ(got[0].stop, 2000);
    EXPECT_EQ(got[1].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(got[2].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(got[3].timeResult, S_OK);
    EXPECT_EQ(got[3].start, 10 * UNITS - 800000);
    EXPECT_EQ(got[3].stop, 10 * UNITS - 800000 + 400000);
    EXPECT_EQ(got[3].data, std::vector<uint8_t>(8, 4));
    EXPECT_FALSE(ts->ClearMode);
}

TEST(ControlFilter, AdmitsOneSamplePerArming) {
    ComPtr<Tsv_ControlFilter> gate(new Tsv_ControlFilter);
    int stops = 0;
    bool stoppedFirst = false;
    gate->OnStop = [&] {
        ++stops;
        stoppedFirst = gate->IsStopped();
    };
    gate->MarkSyncPoint = true;
    gate->MarkDiscontinuity = true;
    gate->SetRestamp(true);
    gate->Armed = false;

    FilterHarness h(gate, anyType(), 4, 64);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    auto capture = [&](int snapshots) {
        ASSERT_EQ(h.Run(), S_OK);
        gate->Armed = false; // the builder disarms it
        for (int i = 0; i < snapshots; ++i) {
            h.source->PushBytes(4, uint8_t(i)); // dropped: not armed
            gate->Armed = true;
            gate->Armed = true; // arming twice still admits one
            EXPECT_EQ(h.source->PushBytes(4, uint8_t(i)), S_OK);
            h.source->PushBytes(4, uint8_t(i));
        }
        h.Stop();
    };
    capture(3);
    auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].mediaTimeResult, S_OK);
        EXPECT_EQ(got[i].mediaStart, i);
        EXPECT_EQ(got[i].mediaStop, i + 1);
        EXPECT_TRUE(got[i].sync);
        EXPECT_TRUE(got[i].discontinuity);
        EXPECT_EQ(got[i].timeResult, VFW_E_SAMPLE_TIME_NOT_SET); // times untouched
    }
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stoppedFirst);
    EXPECT_TRUE(gate->Armed);
    EXPECT_EQ(gate->Admitted, 3);
    // Stopping it again, as its removal from the graph does, ends nothing more.
    gate->Stop();
    EXPECT_EQ(stops, 1);

    // A second capture goes on counting.
    capture(1);
    got = h.sink->Samples();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].mediaStart, 3);
    EXPECT_EQ(stops, 2);
}

TEST(ControlFilter, NoSampleSlipsThroughWhileItStops) {
    ComPtr<GateSeenStopping> gate(new GateSeenStopping);
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got;
    ASSERT_EQ(gate->pool->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(gate->pool->Commit(), S_OK);
    FilterHarness h(gate, anyType(), 4, 64);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    gate->Armed = false;
    h.Stop();
    EXPECT_EQ(gate->duringStop, S_FALSE);
    EXPECT_TRUE(gate->Armed); // armed again once stopped
    gate->pool->Decommit();
}
