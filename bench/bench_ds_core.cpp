// Micro-benchmarks of the filter-graph framework, one core, 720x576 RGB24 samples:
// the cost of passing a sample through a chain of in-place filters, and of a tee
// handing it to two branches (shared data, no copy). Each also reports the heap
// allocations per sample ("allocs"), which must stay at zero while streaming.
#include "AllocCounter.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/filters/InfiniteTee.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace ds;

// Media type, buffer size and data length all derive from these two, so they must change together.
// One RGB24 picture is 720 * 576 * 3 = 1244160 bytes.
constexpr int kWidth = 720, kHeight = 576;

// A source whose pin delivers pool samples as they are (no fill): only the framework
// is measured.
class PushSource : public TBCBaseFilter {
public:
    class Pin : public TBCBaseOutputPin {
    public:
        explicit Pin(PushSource* f) : TBCBaseOutputPin("bench out", f, "Out") {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
        }
        // Position 0 is the only type offered, and it matches what CheckMediaType accepts, so the
        // connection settles on RGB24.
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
            if (pos != 0)
                return VFW_S_NO_MORE_ITEMS;
            *mt = MakeVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight);
            return S_OK;
        }
        // Starts from the requested properties, so that only the buffer count and size are
        // overridden.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            ALLOCATOR_PROPERTIES r = *p, act;
            r.cBuffers = 4;
            r.cbBuffer = kWidth * kHeight * 3;
            return a->SetProperties(&r, &act);
        }
    };
    PushSource() : TBCBaseFilter("bench source", GUID_NULL), pin(this) {}
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Runs one whole pass on the calling thread: take a pool buffer, stamp it, deliver it. The
    // local reference to the sample ends on return. The picture bytes are left as they were, and a
    // failure to get a buffer is returned before the sample is touched.
    HRESULT Push() {
        ComPtr<IMediaSample> s;
        HRESULT hr = pin.GetDeliveryBuffer(s, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        // In units of 100 ns this is 40 ms, one frame at 25 per second. Every push carries the
        // same times.
        const REFERENCE_TIME start = 0, stop = 400000;
        s->SetTime(&start, &stop);
        s->SetActualDataLength(kWidth * kHeight * 3);
        return pin.Deliver(s);
    }
    Pin pin;
};

// Touches the picture's first byte: a data-modifying filter on a writable sample.
class Touch : public TBCTransInPlaceFilter {
public:
    Touch() : TBCTransInPlaceFilter("touch", GUID_NULL, true) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Transform(IMediaSample* s) override {
        uint8_t* p;
        s->GetPointer(&p);
        // Flipping one bit forces a real write while keeping the cost independent of the picture
        // size.
        p[0] ^= 1;
        return S_OK;
    }
};

// Keeps only the address of the last picture, which the tee benchmark compares between its two
// sinks.
class Null : public TBCBaseRenderer {
public:
    Null() : TBCBaseRenderer("null", GUID_NULL) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    // Samples are rendered without waiting for their time stamps, so the clock does not pace the
    // measurement.
    bool ScheduleSamples() override { return false; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        s->GetPointer(&last);
        return S_OK;
    }
    uint8_t* last = nullptr;
};

// Joins the first output of a to the first input of b, with no media type imposed. Any result but
// S_OK aborts, since timings of a partly connected graph would mean nothing.
void Link(IGraphBuilder* g, IBaseFilter* a, IBaseFilter* b) {
    if (g->ConnectDirect(PinsOf(a, PINDIR_OUTPUT)[0], PinsOf(b, PINDIR_INPUT)[0], nullptr) != S_OK)
        std::abort();
}

// Each filter joins the graph before it is linked to prev, the current end of the chain. With n =
// 0 the source feeds the sink directly, which gives the baseline.
void BM_InPlaceChain(benchmark::State& state) {
    const int n = int(state.range(0));
    auto g = CreateFilterGraph();
    ComPtr<PushSource> src(new PushSource());
    g->AddFilter(src, "src");
    IBaseFilter* prev = src;
    std::vector<ComPtr<Touch>> chain;
    for (int i = 0; i < n; ++i) {
        chain.push_back(new Touch());
        g->AddFilter(chain.back(), "touch" + std::to_string(i));
        Link(g, prev, chain.back());
        prev = chain.back();
    }
    ComPtr<Null> sink(new Null());
    g->AddFilter(sink, "sink");
    Link(g, prev, sink);
    query<IMediaControl>(g)->Run();
    // One push ahead of the counter keeps first-sample allocations out of the figure.
    src->Push();
    {
        // The inner scope ends the counting before the "filters" counter is stored and the graph
        // is stopped, as both may allocate.
        CountAllocs count;
        for (auto _ : state)
            benchmark::DoNotOptimize(src->Push());
        count.report(state);
    }
    state.counters["filters"] = n;
    query<IMediaControl>(g)->Stop();
}
BENCHMARK(BM_InPlaceChain)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

void BM_TeeTwoBranches(benchmark::State& state) {
    auto g = CreateFilterGraph();
    ComPtr<PushSource> src(new PushSource());
    ComPtr<TInfiniteTee> tee(new TInfiniteTee());
    ComPtr<Null> a(new Null()), b(new Null());
    g->AddFilter(src, "src");
    g->AddFilter(tee, "tee");
    g->AddFilter(a, "a");
    g->AddFilter(b, "b");
    Link(g, src, tee);
    g->ConnectDirect(PinsOf(tee)[1], PinsOf(a)[0], nullptr);
    // The pins are listed again because an infinite tee offers a new free output once the previous
    // one is connected. Index 0 is its input.
    g->ConnectDirect(PinsOf(tee)[2], PinsOf(b)[0], nullptr);
    query<IMediaControl>(g)->Run();
    src->Push();
    int64_t shared = 0, pushes = 0;
    {
        CountAllocs count;
        for (auto _ : state) {
            src->Push();
            // Adds 1 when both sinks hold the same address. A copy made for one branch would add
            // 0, so 900 matches in 1000 pushes would report 0.9.
            shared += a->last == b->last;
            ++pushes;
        }
        count.report(state);
    }
    state.counters["shared"] =
        double(shared) / double(pushes ? pushes : 1); // 1: both branches saw one buffer
    query<IMediaControl>(g)->Stop();
}
BENCHMARK(BM_TeeTwoBranches);

} // namespace

BENCHMARK_MAIN();
