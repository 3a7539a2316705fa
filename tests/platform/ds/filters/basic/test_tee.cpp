// Infinite pin tee: synchronous delivery in output order, one free output kept, and a
// header of its own per output over the shared read-only data.
#include "BasicFilters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ds;
using namespace basictest;
using harness::SampleSpec;
using harness::SinkFilter;
using harness::SourceFilter;

namespace {

// Strips the times of every sample it sees (as a time stamper in clear mode).
class Stripper : public TBCTransInPlaceFilter {
public:
    Stripper() : TBCTransInPlaceFilter("stripper", GUID_NULL, false) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
    // Changes the received sample in place and makes no copy. If the tee handed one header to two
    // branches, these changes would show on the other branch.
    HRESULT Transform(IMediaSample* s) override {
        s->SetTime(nullptr, nullptr);
        s->SetMediaTime(nullptr, nullptr);
        s->SetSyncPoint(false);
        return S_OK;
    }
};

// The source takes the tee's pin 0, so outputs start at pin 1 and Out(1) is the first of them. The
// graph is declared first because the constructor adds the filters to it.
struct TeeGraph {
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<SourceFilter> src{new SourceFilter(MakeVideoType(MEDIASUBTYPE_RGB24, 4, 2))};
    ComPtr<TInfiniteTee> tee{new TInfiniteTee()};
    TeeGraph() {
        g->AddFilter(src, "src");
        g->AddFilter(tee, "tee");
        EXPECT_EQ(g->ConnectDirect(src->Output(), PinsOf(tee)[0], nullptr), S_OK);
    }
    // Pins are enumerated anew on each call, so n may name an output that appeared since the last
    // one; it must be below GetPinCount(). The returned pointer holds no reference, so a test that
    // keeps a pin stores it in a ComPtr.
    IPin* Out(int n) { return PinsOf(tee)[size_t(n)].get(); }
};

} // namespace

TEST(InfiniteTee, KeepsOneFreeOutputWithStableIndices) {
    TeeGraph t;
    // The input and one free output.
    EXPECT_EQ(t.tee->GetPinCount(), 2);
    ComPtr<SinkFilter> a(new SinkFilter()), b(new SinkFilter());
    t.g->AddFilter(a, "a");
    t.g->AddFilter(b, "b");
    ComPtr<IPin> out1 = t.Out(1);
    ASSERT_EQ(t.g->ConnectDirect(out1, a->Input(), nullptr), S_OK);
    ASSERT_EQ(t.tee->GetPinCount(), 3);
    // Pin 2 exists only because connecting pin 1 made the tee add a new free output, so it can't
    // be fetched earlier.
    ComPtr<IPin> out2 = t.Out(2);
    ASSERT_EQ(t.g->ConnectDirect(out2, b->Input(), nullptr), S_OK);
    EXPECT_EQ(t.tee->GetPinCount(), 4);
    // Disconnecting the first output leaves every pin where it was.
    t.g->Disconnect(out1);
    // Disconnect on the graph breaks one side of a connection, so both pins need the call.
    t.g->Disconnect(a->Input());
    // Pin 0 is the input, 1 is free again, 2 is connected and 3 is the spare. Removing pin 1 would
    // have moved the others down and broken indices that callers hold.
    EXPECT_EQ(t.tee->GetPinCount(), 4);
    EXPECT_TRUE(SameObject(t.Out(2), out2));
    std::string id;
    t.Out(3)->QueryId(&id);
    EXPECT_EQ(id, "Output3");
    // Outputs take the input's type only, and not before the input is connected.
    ComPtr<TInfiniteTee> lone(new TInfiniteTee());
    ComPtr<SinkFilter> c(new SinkFilter());
    EXPECT_TRUE(FAILED(PinsOf(lone)[1]->Connect(c->Input(), nullptr)));
}

// The stripper sits on the first output on purpose. That branch is served first, so its header is
// already changed when the second output delivers, and a shared header would arrive there without
// times.
TEST(InfiniteTee, EachOutputHasItsOwnHeaderOverSharedReadOnlyData) {
    TeeGraph t;
    ComPtr<Stripper> strip(new Stripper());
    ComPtr<SinkFilter> first(new SinkFilter()), second(new SinkFilter());
    t.g->AddFilter(strip, "strip");
    t.g->AddFilter(first, "first");
    t.g->AddFilter(second, "second");
    ASSERT_EQ(t.g->ConnectDirect(t.Out(1), PinsOf(strip)[0], nullptr), S_OK);
    ASSERT_EQ(t.g->ConnectDirect(PinsOf(strip)[1], first->Input(), nullptr), S_OK);
    ASSERT_EQ(t.g->ConnectDirect(t.Out(2), second->Input(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(t.g)->Run(), S_OK);
    SampleSpec pushed;
    pushed.data = {9, 8, 7};
    pushed.start = 400000;
    pushed.stop = 800000;
    pushed.mediaStart = 1;
    pushed.mediaStop = 2;
    pushed.sync = true;
    ASSERT_EQ(t.src->Push(pushed), S_OK);
    // No wait is needed before reading the sinks, because Push returns after both branches have
    // had the sample.
    const auto a = first->Samples(), b = second->Samples();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // This is what GetTime reports once SetTime(nullptr, nullptr) has cleared the times, so the
    // stripper did run on this branch.
    EXPECT_EQ(a[0].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_FALSE(a[0].sync);
    // The second branch still sees the times the first one stripped.
    EXPECT_EQ(b[0].timeResult, S_OK);
    EXPECT_EQ(b[0].start, 400000);
    EXPECT_EQ(b[0].mediaStart, 1);
    EXPECT_TRUE(b[0].sync);
    // Same bytes, no copy, read-only for both.
    EXPECT_EQ(a[0].buffer, b[0].buffer);
    EXPECT_TRUE(a[0].readOnly && b[0].readOnly);
    EXPECT_EQ(b[0].data, (std::vector<uint8_t>{9, 8, 7}));
    query<IMediaControl>(t.g)->Stop();
}

TEST(InfiniteTee, DeliversSynchronouslyInOutputOrderAndSkipsAStoppedBranch) {
    TeeGraph t;
    std::vector<int> order;
    // The recorders share one vector by reference and write to it without a lock, which works
    // because delivery runs on the pushing thread. The vector dies before the graph does, so the
    // test stops the graph before it returns.
    struct Recorder : public TBCBaseRenderer {
        Recorder(std::vector<int>& o, int id)
            : TBCBaseRenderer("rec", GUID_NULL), order(o), id(id) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        HRESULT DoRenderSample(IMediaSample*) override {
            order.push_back(id);
            return S_OK;
        }
        std::vector<int>& order;
        int id;
    };
    ComPtr<Recorder> r1(new Recorder(order, 1)), r2(new Recorder(order, 2)),
        r3(new Recorder(order, 3));
    t.g->AddFilter(r1, "r1");
    t.g->AddFilter(r2, "r2");
    t.g->AddFilter(r3, "r3");
    ASSERT_EQ(t.g->ConnectDirect(t.Out(1), r1->Input(), nullptr), S_OK);
    ASSERT_EQ(t.g->ConnectDirect(t.Out(2), r2->Input(), nullptr), S_OK);
    ASSERT_EQ(t.g->ConnectDirect(t.Out(3), r3->Input(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(t.g)->Run(), S_OK);
    ASSERT_EQ(t.src->PushBytes(3), S_OK);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "all delivered before Push returned";
    // Stops this one renderer while the graph keeps running. The refusal from its branch must
    // neither end the delivery loop before output 3 nor reach the source as an error.
    r2->Stop();
    order.clear();
    EXPECT_EQ(t.src->PushBytes(3), S_OK);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    query<IMediaControl>(t.g)->Stop();
}

// Recording branches come and go on the tees of a running graph: a branch disconnected and
// connected again while the source's thread pushes gets samples again, one connected for
// the first time while running gets them too, and Stop while samples flow leaves every
// pool whole.
TEST(InfiniteTee, BranchesComeAndGoWhileSamplesFlow) {
    // Unlike the tests above, samples come from the source's own thread, so checks have to wait
    // for counts to move and can't rely on a push having returned.
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<harness::ThreadedSource> src(
        new harness::ThreadedSource(MakeVideoType(MEDIASUBTYPE_RGB24, 4, 2), 0, 24));
    ComPtr<TInfiniteTee> tee(new TInfiniteTee());
    ComPtr<SinkFilter> preview(new SinkFilter()), branch(new SinkFilter()), late(new SinkFilter());
    for (auto* s : {preview.get(), branch.get(), late.get()})
        s->recordSamples = false;
    g->AddFilter(src, "src");
    g->AddFilter(tee, "tee");
    g->AddFilter(preview, "preview");
    g->AddFilter(branch, "branch");
    g->AddFilter(late, "late");
    // Looks the pins up at the time of the call, so out(3) can be used once the tee has grown that
    // far.
    auto out = [&](int n) { return PinsOf(tee)[size_t(n)]; };
    ASSERT_EQ(g->ConnectDirect(src->Output(), out(0), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(out(1), preview->Input(), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(out(2), branch->Input(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    ASSERT_TRUE(harness::WaitFor([&] { return branch->Count() > 0; }));

    // The same pin object is kept for all rounds, which shows that a once used output can be
    // connected again.
    ComPtr<IPin> branchOut = out(2);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(g->Disconnect(branchOut), S_OK);
        ASSERT_EQ(g->Disconnect(branch->Input()), S_OK);
        // Read after both sides are disconnected. Taken earlier, it could miss a sample still
        // being delivered during the disconnect, and the equality check below would fail by
        // chance.
        const int before = branch->Count();
        const int previewBefore = preview->Count();
        // Progress on the other branch proves that the source went on pushing. Without it, an
        // unchanged count on the disconnected branch would prove nothing.
        ASSERT_TRUE(harness::WaitFor([&] { return preview->Count() > previewBefore; }))
            << "the other branch keeps its samples";
        EXPECT_EQ(branch->Count(), before) << "nothing reaches a disconnected branch";
        ASSERT_EQ(g->ConnectDirect(branchOut, branch->Input(), nullptr), S_OK);
        ASSERT_TRUE(harness::WaitFor([&] { return branch->Count() > before; }))
            << "reconnected branch, round " << round;
    }
    // Input, preview, branch and one spare, the same as before the rounds: twenty reconnections
    // added no pin.
    EXPECT_EQ(tee->GetPinCount(), 4) << "the reconnected output took its old place";

    ASSERT_EQ(g->ConnectDirect(out(3), late->Input(), nullptr), S_OK);
    EXPECT_TRUE(harness::WaitFor([&] { return late->Count() > 0; }))
        << "an output connected for the first time while running";
    EXPECT_EQ(tee->GetPinCount(), 5);

    ASSERT_EQ(query<IMediaControl>(g)->Stop(), S_OK);
    EXPECT_TRUE(harness::PoolsWhole(g));
    // Counted after Stop has returned; a push still under way in the source's thread would raise
    // it during the sleep.
    const int stopped = preview->Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(preview->Count(), stopped) << "nothing after Stop returned";
}
