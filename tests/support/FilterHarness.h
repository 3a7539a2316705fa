// Test harness for one filter: a source pin that pushes chosen samples into it on the
// calling thread, a source that pushes from a streaming thread of its own, a sink that
// records what comes out (samples, times, flags, end of stream) and the graph events, a
// manual reference clock, and a check that every pool of a graph is whole.
#pragma once

#include "platform/ds/core/ds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace ds;

// A reference clock that moves only when told to. Any thread.
class ManualClock : public IReferenceClock {
public:
    HRESULT GetTime(REFERENCE_TIME* pTime) override {
        *pTime = m_now.load();
        return S_OK;
    }
    void Set(REFERENCE_TIME t) { m_now = t; }
    void Advance(REFERENCE_TIME d) { m_now += d; }

private:
    std::atomic<REFERENCE_TIME> m_now{0};
};

// What one pushed sample carries.
struct SampleSpec {
    std::vector<uint8_t> data;
    std::optional<REFERENCE_TIME> start, stop;
    std::optional<int64_t> mediaStart, mediaStop;
    bool sync = false, discontinuity = false, preroll = false;
};

// A source filter with one output pin whose type is fixed; Push delivers on the
// calling thread, which plays the streaming thread.
class SourceFilter : public TBCBaseFilter {
public:
    explicit SourceFilter(AM_MEDIA_TYPE type, int buffers = 4, int bufferSize = 0);
    ~SourceFilter() override;
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override;
    IPin* Output();
    // The downstream result of the delivery.
    HRESULT Push(const SampleSpec& pushed);
    // A sample of these bytes with these times, and nothing else set.
    HRESULT PushData(std::vector<uint8_t> data, std::optional<REFERENCE_TIME> start = {},
                     std::optional<REFERENCE_TIME> stop = {});
    HRESULT PushBytes(size_t size, uint8_t fill = 0, std::optional<REFERENCE_TIME> start = {},
                      std::optional<REFERENCE_TIME> stop = {});
    HRESULT EndOfStream();
    AM_MEDIA_TYPE type;
    int buffers;
    int bufferSize;

private:
    class Pin;
    std::unique_ptr<Pin> m_pin;
};

// A source whose one stream pushes `count` samples (0: until stopped) of `size` bytes from
// its own streaming thread while the graph runs, as fast as downstream takes them (or one
// each `pace`). Sample n starts at n × 40 ms. The test thread may stop the graph, or
// disconnect and reconnect what is downstream, while it pushes.
class ThreadedSource : public TBCSource {
public:
    class Stream : public TBCSourceStream {
    public:
        explicit Stream(ThreadedSource* s);
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override;
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override;
        HRESULT FillBuffer(IMediaSample* s) override;

    private:
        ThreadedSource* m_source;
    };

    ThreadedSource(AM_MEDIA_TYPE type, int count, int32_t size = 16, int buffers = 3);
    IPin* Output();

    AM_MEDIA_TYPE type;
    int count;
    int32_t size;
    int buffers;
    std::atomic<int> produced{0};
    std::chrono::milliseconds pace{0};
    // Optional, on the streaming thread: the result of FillBuffer (an error ends the stream).
    std::function<HRESULT(IMediaSample*)> fill;
};

// Success when every pool of the graph's connections has all its samples back (after
// Stop: nothing holds a sample any more); else which pools are short, and by how many.
::testing::AssertionResult PoolsWhole(IFilterGraph* graph);

// Waits up to two seconds for pred, running the queued events of this thread meanwhile.
bool WaitFor(const std::function<bool()>& pred);

// One sample as the sink saw it.
struct Received {
    std::vector<uint8_t> data;
    HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT mediaTimeResult = VFW_E_MEDIA_TIME_NOT_SET;
    int64_t mediaStart = 0, mediaStop = 0;
    bool sync = false, discontinuity = false, preroll = false, readOnly = false;
    bool hasType = false;
    const uint8_t* buffer = nullptr; // address of the data, to tell copies from shares
};

// A sink filter with one input pin that accepts what `accept` says (default: all).
class SinkFilter : public TBCBaseFilter {
public:
    SinkFilter();
    ~SinkFilter() override;
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override;
    IPin* Input();

    std::function<HRESULT(const AM_MEDIA_TYPE*)> accept;
    std::vector<AM_MEDIA_TYPE> preferred; // offered by EnumMediaTypes
    bool holdSamples = false;             // keep references (to exhaust a pool)
    bool copyData = true;
    bool recordSamples = true;    // false: only count them (a long run from a threaded source)
    HRESULT receiveResult = S_OK; // returned to the upstream filter

    std::vector<Received> Samples();
    int Count() const { return m_count.load(); } // samples received, recorded or not
    int EndOfStreams() const { return m_eos; }
    void ReleaseHeld();
    AM_MEDIA_TYPE ConnectedType();

private:
    class Pin;
    friend class Pin;
    std::unique_ptr<Pin> m_pin;
    std::mutex m_mutex;
    std::vector<Received> m_samples;
    std::vector<ComPtr<IMediaSample>> m_held;
    std::atomic<int> m_eos{0};
    std::atomic<int> m_count{0};
};

// Source → filter under test → sink, in a graph of its own, with the events recorded.
class FilterHarness {
public:
    FilterHarness(ComPtr<IBaseFilter> filter, AM_MEDIA_TYPE inputType, int buffers = 4,
                  int bufferSize = 0);
    ~FilterHarness();

    // Connects source → filter input (pin inputPin) and, when the filter has one,
    // output pin outputPin → sink. The results of the two connections.
    HRESULT ConnectInput(int inputPin = 0);
    HRESULT ConnectOutput(int outputPin = -1); // -1: the first output
    HRESULT Run();
    HRESULT Stop();

    // Events delivered so far (runs the event loop first).
    struct Event {
        int32_t code;
        intptr_t p1, p2;
    };
    std::vector<Event> Events();

    ComPtr<IGraphBuilder> graph;
    ComPtr<ManualClock> clock;
    ComPtr<SourceFilter> source;
    ComPtr<IBaseFilter> filter;
    ComPtr<SinkFilter> sink;

private:
    std::vector<Event> m_events;
};

// Runs pending queued events of the user-interface thread.
void ProcessEvents();

} // namespace harness
