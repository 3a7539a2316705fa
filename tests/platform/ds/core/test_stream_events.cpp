// What reaches the graph's handler from streaming threads: a failing renderer and the
// source whose stream it ended report one EC_ERRORABORT a run, an event that carries a
// filter keeps it alive until delivered, and a handler that throws loses no later event.
#include "TestFilters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ds;
using namespace coretest;

namespace {

// Renders by calling `render` (S_OK when empty).
class Renderer : public TBCBaseRenderer {
public:
    Renderer() : TBCBaseRenderer("Test renderer", GUID_NULL) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        // The count rises before the callback runs, so a callback that fails on `rendered > 2`
        // lets two samples through and fails from the third on.
        ++rendered;
        return render ? render(s) : S_OK;
    }
    std::function<HRESULT(IMediaSample*)> render;
    std::atomic<int> rendered{0};
};

// Passes samples on and tells upstream nothing of what happened downstream (as a tee).
class Swallower : public InPlace {
public:
    Swallower() : InPlace("swallow", false) {}
    // The result from downstream is discarded, so the source keeps getting S_OK after the renderer
    // has failed.
    HRESULT Receive(IMediaSample* s) override {
        InPlace::Receive(s);
        return S_OK;
    }
};

// A filter that tells the test when it is gone.
class Mortal : public InPlace {
public:
    // Only a reference is kept and the destructor writes through it, so the flag must outlive the
    // filter.
    explicit Mortal(std::atomic<bool>& gone) : m_gone(gone) {}
    ~Mortal() override { m_gone = true; }

private:
    std::atomic<bool>& m_gone;
};

// Records the code and first parameter of every event the graph delivers while this object lives.
// The handler captures `this`, so the object must stay where it was built, and the destructor
// takes the handler away before `seen` is destroyed.
struct Events {
    explicit Events(IGraphBuilder* g) : ev(query<IMediaEventEx>(g)) {
        ev->SetEventHandler([this](int32_t c, intptr_t p1, intptr_t) { seen.push_back({c, p1}); });
    }
    ~Events() { ev->SetEventHandler(nullptr); }
    // Queued events are delivered first, because it is the handler that fills `seen`. Nothing
    // clears `seen`, so the count adds up over all runs since construction.
    int Count(int32_t code) {
        harness::ProcessEvents();
        return int(
            std::count_if(seen.begin(), seen.end(), [&](auto& e) { return e.first == code; }));
    }
    ComPtr<IMediaEventEx> ev;
    std::vector<std::pair<int32_t, intptr_t>> seen;
};

} // namespace

TEST(StreamEvents, AStreamingFailureReachesTheHandlerOnceEachRun) {
    const HRESULT kFull = HRESULT(0x80070070); // disk full
    enum Where { RendererAfterSource, RendererBehindASwallower, SourceItself };
    for (Where where : {RendererAfterSource, RendererBehindASwallower, SourceItself}) {
        // After the source, the source sees the renderer's failure too; behind a filter
        // that swallows it only the renderer can tell.
        SCOPED_TRACE(where);
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<Source> src(new Source(Rgb24(), 0, 24));
        ComPtr<Swallower> swallow(new Swallower());
        ComPtr<Renderer> r(new Renderer());
        // The callbacks capture the ComPtr variables by reference, so a filter holds no counted
        // reference to itself and can still be released at the end of the loop body.
        if (where == SourceItself)
            src->fill = [&](IMediaSample*) { return src->produced > 2 ? kFull : S_OK; };
        else
            r->render = [&](IMediaSample*) { return r->rendered > 2 ? kFull : S_OK; };
        g->AddFilter(src, "src");
        g->AddFilter(r, "renderer");
        if (where == RendererBehindASwallower) {
            g->AddFilter(swallow, "swallow");
            ASSERT_EQ(g->ConnectDirect(src->Output(), PinsOf(swallow)[0], nullptr), S_OK);
            ASSERT_EQ(g->ConnectDirect(PinsOf(swallow)[1], r->Input(), nullptr), S_OK);
        } else {
            ASSERT_EQ(g->ConnectDirect(src->Output(), r->Input(), nullptr), S_OK);
        }
        // Registered before Run, so that even a failure on the first samples finds the handler in
        // place.
        Events events(g);
        // No clock: the renderer shows each sample at once.
        query<IMediaFilter>(g)->SetSyncSource(nullptr);
        // The second run shows that the limit of one report is per run and not for the life of the
        // graph. Both counters restart at zero so the failure again comes at the third sample, and
        // the expected total equals the run number: 1, then 2.
        for (int run = 1; run <= 2; ++run) {
            r->rendered = 0;
            src->produced = 0;
            ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
            ASSERT_TRUE(WaitFor([&] { return events.Count(EC_ERRORABORT) == run; })) << run;
            // WaitFor returns as soon as the first report is in. The pause leaves time for a
            // second one, from the source after the renderer, to arrive and break the equality
            // below.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(events.Count(EC_ERRORABORT), run) << "one report of the failure, run " << run;
            EXPECT_EQ(events.seen.back().second, kFull);
            ASSERT_EQ(query<IMediaControl>(g)->Stop(), S_OK);
            EXPECT_TRUE(harness::PoolsWhole(g));
        }
    }
}

TEST(StreamEvents, ADeviceLostEventKeepsItsFilterUntilDelivered) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped: the queue is full" : "delivered");
        // Declared before the graph and the filters, because the Mortal filter writes to it when
        // it is destroyed.
        std::atomic<bool> gone{false};
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<InPlace> filler(new InPlace());
        g->AddFilter(filler, "filler");
        bool handlerSawItAlive = false;
        query<IMediaEventEx>(g)->SetEventHandler([&](int32_t code, intptr_t p1, intptr_t) {
            // The EC_USER events used to fill the queue are skipped here, as is a device event
            // without a filter.
            if (code != EC_DEVICE_LOST || !p1)
                return;
            CLSID clsid;
            // `gone` is tested first, so the filter is not called through a dangling pointer if it
            // was destroyed too early; the test then fails on the flag instead of crashing.
            handlerSawItAlive =
                !gone && reinterpret_cast<IBaseFilter*>(p1)->GetClassID(&clsid) == S_OK;
        });
        {
            // The block ends this reference and RemoveFilter ends the graph's, so after the block
            // only a queued event can keep the filter alive.
            ComPtr<Mortal> device(new Mortal(gone));
            g->AddFilter(device, "device");
            // Events are queued until one is refused, which leaves no room for the device event
            // that follows.
            if (dropped)
                while (filler->NotifyEvent(EC_USER, 0, 0) == S_OK) {
                }
            // Posting from another thread mimics a streaming thread, and the immediate join makes
            // sure the event is queued or dropped before the filter is removed.
            std::thread([&] {
                device->NotifyEvent(EC_DEVICE_LOST,
                                    reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(device)),
                                    0);
            }).join();
            g->RemoveFilter(device);
        }
        // A dropped event must not keep a reference, so that filter is already destroyed here,
        // while a queued one still holds its filter until ProcessEvents.
        EXPECT_EQ(gone.load(), dropped) << "held by the queued event only";
        harness::ProcessEvents();
        EXPECT_TRUE(gone.load()) << "released once delivered";
        EXPECT_EQ(handlerSawItAlive, !dropped);
        query<IMediaEventEx>(g)->SetEventHandler(nullptr);
    }
}

TEST(StreamEvents, AHandlerThatThrowsLosesNoLaterEventAndIsTold) {
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<InPlace> f(new InPlace());
    g->AddFilter(f, "f");
    auto ev = query<IMediaEventEx>(g);
    std::vector<int32_t> handled;
    std::vector<std::pair<int32_t, std::string>> failures;
    ev->SetEventHandler([&](int32_t code, intptr_t, intptr_t) {
        handled.push_back(code);
        if (code == EC_COMPLETE)
            throw std::runtime_error("cannot close the file");
        // An int has no message text, so for this failure only the event code is checked further
        // down.
        if (code == EC_PAUSED)
            throw 42;
    });
    ev->SetFailureHandler([&](int32_t code, const std::string& what) {
        failures.push_back({code, what});
    });
    // All three are posted before any delivery, so EC_USER is still waiting in the queue when the
    // two handlers before it throw.
    f->NotifyEvent(EC_COMPLETE, S_OK, 0);
    f->NotifyEvent(EC_PAUSED, S_OK, 0);
    f->NotifyEvent(EC_USER, 0, 0);
    harness::ProcessEvents();
    EXPECT_EQ(handled, (std::vector<int32_t>{EC_COMPLETE, EC_PAUSED, EC_USER}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], std::make_pair(EC_COMPLETE, std::string("cannot close the file")));
    EXPECT_EQ(failures[1].first, EC_PAUSED);
    // Both handlers refer to local vectors that are destroyed before the graph, so they are
    // removed first.
    ev->SetEventHandler(nullptr);
    ev->SetFailureHandler(nullptr);
}
