// The filter graph: membership, stop order and the wait for streaming threads, filters
// added while running, clock choice and stream times, events on the user-interface
// thread, chain removal and intelligent connection.
#include "TestFilters.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace ds;
using namespace coretest;
using harness::ManualClock;
using harness::SinkFilter;

namespace {

struct Graph {
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    // Returns a borrowed pointer: the ComPtr from query ends with this call, so it is g that keeps
    // the graph alive while the pointer is used.
    IMediaControl* control() { return query<IMediaControl>(g).get(); }
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on with the
    // failure recorded.
    void Add(IBaseFilter* f, const std::string& name) {
        ASSERT_EQ(g->AddFilter(f, name), S_OK) << name;
    }
    // Links the first output of a to the first input of b and lets them settle the type. Both pins
    // must exist, as the lists are indexed unchecked. ConnectDirect inserts no converter.
    HRESULT Link(IBaseFilter* a, IBaseFilter* b) {
        return g->ConnectDirect(PinsOf(a, PINDIR_OUTPUT)[0], PinsOf(b, PINDIR_INPUT)[0], nullptr);
    }
    std::vector<std::string> Names() {
        std::vector<ComPtr<IBaseFilter>> fs;
        g->EnumFilters(&fs);
        std::vector<std::string> n;
        for (auto& f : fs)
            n.push_back(NameOf(f));
        return n;
    }
};

} // namespace

TEST(Graph, NamesAreUniqueAndFiltersCanBeRemovedAndFound) {
    Graph gr;
    ComPtr<InPlace> a(new InPlace()), b(new InPlace());
    gr.Add(a, "Superposer");
    EXPECT_EQ(gr.g->AddFilter(b, "Superposer"), VFW_E_DUPLICATE_NAME);
    // a is already a member, so a second name for it is refused with a different error than the
    // name clash above.
    EXPECT_EQ(gr.g->AddFilter(a, "Other"), E_INVALIDARG);
    ASSERT_EQ(gr.g->AddFilter(b, ""), S_OK);
    // The two refused calls must leave no trace: a and b are each listed once. An empty name is
    // accepted and does not clash with "Superposer".
    EXPECT_EQ(gr.Names().size(), 2u);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(gr.g->FindFilterByName("Superposer", found), S_OK);
    EXPECT_TRUE(SameObject(found, a.get()));
    FILTER_INFO info;
    a->QueryFilterInfo(&info);
    EXPECT_EQ(info.achName, "Superposer");
    EXPECT_TRUE(SameObject(info.pGraph, gr.g));
    EXPECT_EQ(gr.g->RemoveFilter(a), S_OK);
    EXPECT_EQ(gr.g->RemoveFilter(a), VFW_E_NOT_FOUND);
    a->QueryFilterInfo(&info);
    // After removal the filter must forget its graph, or it would keep pointing at one it no
    // longer belongs to.
    EXPECT_FALSE(info.pGraph);
    EXPECT_EQ(gr.g->FindFilterByName("Superposer", found), VFW_E_NOT_FOUND);
}

TEST(Graph, StopRunsDownstreamFirstAndWaitsForTheStreamingThread) {
    OrderLog log;
    Graph gr;
    ComPtr<Source> src(new Source(Rgb24(), 0, 24));
    ComPtr<InPlace> slow(new InPlace("slow", false, &log));
    ComPtr<InPlace> probe(new InPlace("probe", false, &log));
    std::atomic<bool> inside{false}, leftSlow{false};
    // Signals that the streaming thread has arrived and then holds it for 30 ms, so that Stop is
    // called while a sample is being processed.
    slow->transform = [&](IMediaSample*) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return S_OK;
    };
    probe->transform = [&](IMediaSample*) { return S_OK; };
    ComPtr<SinkFilter> sink(new SinkFilter());
    gr.Add(src, "src");
    gr.Add(slow, "slow");
    gr.Add(probe, "probe");
    gr.Add(sink, "sink");
    ASSERT_EQ(gr.Link(src, slow), S_OK);
    ASSERT_EQ(gr.Link(slow, probe), S_OK);
    ASSERT_EQ(gr.Link(probe, sink), S_OK);
    ASSERT_EQ(gr.control()->Run(), S_OK);
    // Without this wait Stop could run before the first sample arrives, and there would be no
    // thread to wait for.
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    ASSERT_EQ(gr.control()->Stop(), S_OK);
    // Read after Stop has returned, when the count must be final. The 50 ms pause below outlasts
    // one 30 ms transform, which gives a thread still streaming time to show itself.
    const int calls = slow->calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slow->calls.load(), calls) << "a streaming thread was still inside after Stop";
    const auto e = log.Get();
    // Gives the index of the first entry with that text, or the size of the log if there is none.
    // The assertion below uses this to make sure "probe.stop" was logged before its position is
    // compared.
    const auto pos = [&](const std::string& s) {
        return std::find(e.begin(), e.end(), s) - e.begin();
    };
    ASSERT_LT(pos("probe.stop"), long(e.size()));
    // probe lies downstream of slow, so it must stop first. Its streaming must have ended as well
    // before slow is told to stop.
    EXPECT_LT(pos("probe.stop"), pos("slow.stop"));
    EXPECT_LT(pos("probe.stopstreaming"), pos("slow.stop"));
    // Stopping a stopped graph does nothing.
    ASSERT_EQ(gr.control()->Stop(), S_OK);
    const auto after = log.Get();
    // The log is read again after the second Stop. A count of 1 shows that the repeated call did
    // not end streaming twice.
    EXPECT_EQ(std::count(after.begin(), after.end(), std::string("probe.stopstreaming")), 1);
    FILTER_STATE st;
    gr.control()->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
    EXPECT_GT(slow->calls.load(), 0);
}

TEST(Graph, SourceEndOfStreamCompletesThroughTheRenderers) {
    Graph gr;
    ComPtr<Source> src(new Source(Rgb24(), 3, 24));
    ComPtr<InPlace> f(new InPlace());
    ComPtr<SinkFilter> sink(new SinkFilter());
    gr.Add(src, "src");
    gr.Add(f, "f");
    gr.Add(sink, "sink");
    ASSERT_EQ(gr.Link(src, f), S_OK);
    ASSERT_EQ(gr.Link(f, sink), S_OK);
    ASSERT_EQ(gr.control()->Run(), S_OK);
    // The source runs on its own thread, so the test waits for the end of stream at the sink
    // before it looks at the samples.
    ASSERT_TRUE(WaitFor([&] { return sink->EndOfStreams() == 1; }));
    EXPECT_EQ(sink->Samples().size(), 3u);
    // Times are in units of 100 ns. The third sample starts after two frames of 400000 units, or
    // 40 ms each, at 25 frames a second.
    EXPECT_EQ(sink->Samples()[2].start, 800000);
    gr.control()->Stop();
}

TEST(Graph, StopWakesASourceWaitingForItsDevice) {
    // FillBuffer waits for a frame that never comes; OnStopRequested is the driver's
    // chance to wake it.
    struct Waiting : public Source {
        struct Stream : public Source::Stream {
            using Source::Stream::Stream;
            HRESULT FillBuffer(IMediaSample*) override {
                std::unique_lock lock(m);
                entered = true;
                // The condition is tested before sleeping and after each wake-up, so a stop
                // requested early returns at once and a spurious wake-up does no harm.
                cv.wait(lock, [&] { return StopRequested(); });
                return S_OK;
            }
            void OnStopRequested() override {
                // Taking the mutex closes the gap between the test of StopRequested and the start
                // of the wait. A notification falling into that gap would be lost and the thread
                // would sleep on.
                std::lock_guard lock(m);
                cv.notify_all();
            }
            std::mutex m;
            std::condition_variable cv;
            std::atomic<bool> entered{false};
        };
        Waiting() : Source(Rgb24(), 0, 24) {
            // The streams set up by the base constructor are dropped, so the waiting stream is the
            // one output that Link finds.
            m_streams.clear();
            // AddStream takes over ownership, and the plain pointer is kept only so the test can
            // read entered.
            stream = static_cast<Stream*>(AddStream(std::make_unique<Stream>(this)));
        }
        Stream* stream;
    };
    Graph gr;
    ComPtr<Waiting> src(new Waiting());
    ComPtr<SinkFilter> sink(new SinkFilter());
    gr.Add(src, "src");
    gr.Add(sink, "sink");
    ASSERT_EQ(gr.Link(src, sink), S_OK);
    ASSERT_EQ(gr.control()->Run(), S_OK);
    // Stop has to meet a thread that is already in FillBuffer, otherwise the wake-up would not be
    // exercised.
    ASSERT_TRUE(WaitFor([&] { return src->stream->entered.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(gr.control()->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    // FillBuffer returns S_OK after being woken, yet its buffer must not reach the sink, because
    // the stop was requested first.
    EXPECT_TRUE(sink->Samples().empty());
}

TEST(Graph, FilterAddedWhileRunningStaysStoppedUntilTheNextRun) {
    Graph gr;
    ComPtr<InPlace> a(new InPlace()), late(new InPlace());
    gr.Add(a, "a");
    ASSERT_EQ(gr.control()->Run(), S_OK);
    gr.Add(late, "late");
    FILTER_STATE st;
    late->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
    // Calling Run on a graph that already runs is what brings the late filter up to the state of
    // the others.
    ASSERT_EQ(gr.control()->Run(), S_OK);
    late->GetState(0, &st);
    EXPECT_EQ(st, State_Running);
    // Removing a running filter stops it.
    ASSERT_EQ(gr.g->RemoveFilter(late), S_OK);
    late->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
    gr.control()->Stop();
}

namespace {
class ClockRenderer : public SinkFilter, public IReferenceClock {
public:
    // The constant is never checked. The class only has to offer a clock, as the test compares
    // which object was chosen.
    HRESULT GetTime(REFERENCE_TIME* t) override {
        *t = 42;
        return S_OK;
    }
};
} // namespace

namespace {
// A filter with an output that offers a clock, as a capture device might.
class ClockTransform : public InPlace, public IReferenceClock {
public:
    HRESULT GetTime(REFERENCE_TIME* t) override {
        *t = 7;
        return S_OK;
    }
};
} // namespace

TEST(Graph, DefaultClockIsTheRenderersElseTheSystemClock) {
    Graph gr;
    ComPtr<ClockTransform> f(new ClockTransform());
    gr.Add(f, "f");
    ASSERT_EQ(gr.control()->Run(), S_OK);
    ComPtr<IReferenceClock> c;
    f->GetSyncSource(c);
    // f offers a clock, but it has an output and so is no renderer. With no other candidate the
    // graph falls back to the system clock.
    EXPECT_TRUE(SameObject(c, SystemClock()));
    gr.control()->Stop();

    ComPtr<ClockRenderer> audio(new ClockRenderer());
    gr.Add(audio, "audio");
    // The clock is chosen anew at this Run, so a renderer added after the first one takes the
    // place of the system clock.
    ASSERT_EQ(gr.control()->Run(), S_OK);
    f->GetSyncSource(c);
    EXPECT_TRUE(SameObject(c, static_cast<IReferenceClock*>(audio.get())));
    gr.control()->Stop();

    // A clock set explicitly stays until the default is asked for again.
    ComPtr<ManualClock> manual(new ManualClock());
    query<IMediaFilter>(gr.g)->SetSyncSource(manual);
    ASSERT_EQ(gr.control()->Run(), S_OK);
    f->GetSyncSource(c);
    // The renderer with its clock is still in the graph, so this shows that an explicit choice
    // outranks it.
    EXPECT_TRUE(SameObject(c, manual));
    gr.control()->Stop();
    gr.g->SetDefaultSyncSource();
    // No Run lies between the two calls: asking for the default gives the filters their new clock
    // at once.
    f->GetSyncSource(c);
    EXPECT_TRUE(SameObject(c, static_cast<IReferenceClock*>(audio.get())));
}

TEST(Graph, StreamTimeIsClockTimeMinusTheStreamStart) {
    Graph gr;
    ComPtr<ManualClock> clock(new ManualClock());
    // Starting at 5 s instead of zero makes clock time and stream time differ, so mixing them up
    // would show.
    clock->Set(5 * UNITS);
    query<IMediaFilter>(gr.g)->SetSyncSource(clock);
    ComPtr<InPlace> f(new InPlace());
    gr.Add(f, "f");
    ASSERT_EQ(gr.control()->Run(), S_OK);
    EXPECT_EQ(f->StartTime(), 5 * UNITS);
    clock->Advance(10 * UNITS);
    REFERENCE_TIME t;
    ASSERT_EQ(f->StreamTime(&t), S_OK);
    // The clock stands at 15 s and the stream began at 5 s, which leaves 10 s.
    EXPECT_EQ(t, 10 * UNITS);
    // Paused time does not count.
    gr.control()->Pause();
    clock->Advance(3 * UNITS);
    // The clock has reached 18 s, 3 s of it paused. Resuming must move the start from 5 s to 8 s,
    // so that 18 minus 8 is again 10 s.
    gr.control()->Run();
    f->StreamTime(&t);
    EXPECT_EQ(t, 10 * UNITS);
    gr.control()->Stop();
}

TEST(Graph, RendererShowsATimedSampleWhenTheClockReachesIt) {
    struct Renderer : public TBCBaseRenderer {
        Renderer() : TBCBaseRenderer("timed renderer", GUID_NULL) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        // Counts samples at the moment they are shown, not when they arrive, which makes the wait
        // for the clock visible. The counter is atomic because samples come from other threads.
        HRESULT DoRenderSample(IMediaSample*) override {
            ++shown;
            return S_OK;
        }
        std::atomic<int> shown{0};
    };
    Graph gr;
    ComPtr<ManualClock> clock(new ManualClock());
    query<IMediaFilter>(gr.g)->SetSyncSource(clock);
    ComPtr<harness::SourceFilter> src(new harness::SourceFilter(Rgb24()));
    ComPtr<Renderer> r(new Renderer());
    gr.Add(src, "src");
    gr.Add(r, "r");
    ASSERT_EQ(gr.Link(src, r), S_OK);
    ASSERT_EQ(gr.control()->Run(), S_OK); // stream start: clock time 0
    // Without times: shown at once. At 1 s: shown when the clock gets there.
    ASSERT_EQ(src->PushBytes(24), S_OK);
    // The sample is rendered on the pushing thread, so the count is already final when PushBytes
    // returns.
    EXPECT_EQ(r->shown.load(), 1);
    // Pushing blocks until the sample is due at 1 s, so it needs its own thread while the test
    // moves the clock. The sample lasts 400000 units, or 40 ms.
    std::thread pusher([&] { src->PushBytes(24, 0, UNITS, UNITS + 400000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(r->shown.load(), 1);
    // Time passes only when the test says so. The sample stays hidden through the pause above and
    // appears once the clock reads its start time.
    clock->Set(UNITS);
    ASSERT_TRUE(WaitFor([&] { return r->shown.load() == 2; }));
    pusher.join();
    // A sample due far later does not hold up Stop.
    std::thread late([&] { src->PushBytes(24, 0, 100 * UNITS, 101 * UNITS); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The clock stands at 1 s and the sample is due at 100 s, so only Stop can release the pushing
    // thread. If it did not, the join below would hang.
    gr.control()->Stop();
    late.join();
    // The waiting sample is discarded by Stop, not shown early, so the count stays at 2.
    EXPECT_EQ(r->shown.load(), 2);
}

TEST(Graph, EventsArriveOnTheUserInterfaceThreadAndStopWhenDetached) {
    Graph gr;
    ComPtr<InPlace> f(new InPlace());
    gr.Add(f, "f");
    std::vector<std::pair<int32_t, QThread*>> seen;
    auto events = query<IMediaEventEx>(gr.g);
    // The handler fills seen without a lock. This works because it runs on the user-interface
    // thread, the one on which the test reads the list.
    events->SetEventHandler([&](int32_t code, intptr_t, intptr_t) {
        seen.push_back({code, QThread::currentThread()});
    });
    // The thread is joined at once, so both events have been raised before the next check. An
    // empty list then shows that they were queued and not delivered directly.
    std::thread([&] {
        f->NotifyEvent(EC_DEVICE_LOST, 0, 0);
        f->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }).join();
    EXPECT_TRUE(seen.empty()) << "delivered synchronously on the streaming thread";
    harness::ProcessEvents();
    // Both queued events arrive in the order they were raised, and the first is checked to have
    // come in on the application's thread.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, EC_DEVICE_LOST);
    EXPECT_EQ(seen[1].first, EC_ERRORABORT);
    EXPECT_EQ(seen[0].second, QCoreApplication::instance()->thread());
    events->SetEventHandler(nullptr);
    // Raised with no handler set. The count must stay at 2 even after the queue has been
    // processed.
    f->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    harness::ProcessEvents();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Graph, RemoveChainTakesOutBothEndsAndWhatLiesBetween) {
    Graph gr;
    ComPtr<InPlace> tee(new InPlace()), a(new InPlace()), b(new InPlace()), c(new InPlace());
    ComPtr<SinkFilter> renderer(new SinkFilter());
    gr.Add(tee, "tee");
    gr.Add(a, "a");
    gr.Add(b, "b");
    gr.Add(c, "c");
    gr.Add(renderer, "renderer");
    ComPtr<harness::SourceFilter> src(new harness::SourceFilter(Rgb24()));
    gr.Add(src, "src");
    ASSERT_EQ(gr.Link(src, tee), S_OK);
    ASSERT_EQ(gr.Link(tee, a), S_OK);
    ASSERT_EQ(gr.Link(a, b), S_OK);
    ASSERT_EQ(gr.Link(b, c), S_OK);
    ASSERT_EQ(gr.Link(c, renderer), S_OK);
    auto chain = query<IFilterChain>(gr.g);
    // Only the two ends are named. b is found by following the links from a to c and is removed
    // with them.
    ASSERT_EQ(chain->RemoveChain(a, c), S_OK);
    auto names = gr.Names();
    // The check is about which filters remain, so sorting frees it from the order in which the
    // graph lists them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"renderer", "src", "tee"}));
    // The neighbours outside the chain stay in the graph, but their pins must be released: tee
    // loses its output link and renderer its input link.
    EXPECT_FALSE(tee->Output()->IsConnected());
    ComPtr<IPin> peer;
    EXPECT_EQ(renderer->Input()->ConnectedTo(peer), VFW_E_NOT_CONNECTED);
    // Not connected to each other: nothing is removed.
    EXPECT_EQ(chain->RemoveChain(tee, renderer), VFW_E_NOT_FOUND);
    // The refused call must remove neither end, so tee, renderer and src are still there.
    EXPECT_EQ(gr.Names().size(), 3u);
}

TEST(Graph, IntelligentConnectionInsertsARegisteredConverter) {
    const CLSID kConverter{0x7E570010, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x10}};
    FilterRegistration reg;
    reg.clsid = kConverter;
    reg.friendlyName = "Test YUY2 to RGB24";
    // A low merit is still enough for the filter to be considered when the graph looks for a
    // converter.
    reg.merit = MERIT_UNLIKELY;
    reg.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
    reg.outputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
    // The new filter takes YUY2 alone and puts out RGB24, matching the types registered above. The
    // graph can therefore choose it by registration and then really connect both sides.
    reg.create = [] {
        ComPtr<Copy> c(new Copy());
        c->accept = [](const AM_MEDIA_TYPE* mt) {
            return mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : S_FALSE;
        };
        c->outType = Rgb24();
        return ComPtr<IBaseFilter>(c.get());
    };
    RegisterFilter(reg);
    Graph gr;
    ComPtr<harness::SourceFilter> src(
        new harness::SourceFilter(MakeVideoType(MEDIASUBTYPE_YUY2, 4, 2)));
    ComPtr<SinkFilter> sink(new SinkFilter());
    sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    };
    gr.Add(src, "src");
    gr.Add(sink, "sink");
    // ConnectDirect never inserts a filter, so its failure proves that the two ends share no type
    // and that the converter is what makes Connect succeed.
    EXPECT_EQ(gr.g->ConnectDirect(src->Output(), sink->Input(), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(gr.g->Connect(src->Output(), sink->Input()), S_OK);
    // Source and sink plus the inserted converter. It is listed under the friendly name of its
    // registration, as the lookup below shows.
    EXPECT_EQ(gr.Names().size(), 3u);
    ComPtr<IBaseFilter> inserted;
    EXPECT_EQ(gr.g->FindFilterByName("Test YUY2 to RGB24", inserted), S_OK);
    EXPECT_EQ(sink->ConnectedType().subtype, MEDIASUBTYPE_RGB24);
    // Nothing converts audio to RGB24: the graph is left as it was.
    ComPtr<harness::SourceFilter> audio(new harness::SourceFilter(MakePcmType(8000, 1, 8)));
    ComPtr<SinkFilter> sink2(new SinkFilter());
    sink2->accept = sink->accept;
    gr.Add(audio, "audio");
    gr.Add(sink2, "sink2");
    EXPECT_EQ(gr.g->Connect(audio->Output(), sink2->Input()), VFW_E_CANNOT_CONNECT);
    // The three filters from before plus the two just added. Converters tried on the way must have
    // been taken out again.
    EXPECT_EQ(gr.Names().size(), 5u);
    // The registration outlives this graph, so it is withdrawn to keep the converter out of other
    // tests.
    UnregisterFilter(kConverter);
}

TEST(Graph, ReconnectExChangesTheConnectionType) {
    Graph gr;
    ComPtr<harness::SourceFilter> src(new harness::SourceFilter(Rgb24(4, 2)));
    ComPtr<SinkFilter> sink(new SinkFilter());
    gr.Add(src, "src");
    gr.Add(sink, "sink");
    ASSERT_EQ(gr.g->ConnectDirect(src->Output(), sink->Input(), nullptr), S_OK);
    const AM_MEDIA_TYPE bigger = Rgb24(8, 8);
    // The source was built for a 4 by 2 picture. The 8 by 8 type differs in size only, so the sink
    // must be told the new type over the same link.
    ASSERT_EQ(gr.g->ReconnectEx(src->Output(), &bigger), S_OK);
    EXPECT_TRUE(sink->ConnectedType() == bigger);
    // A type the pin refuses keeps the old connection.
    const AM_MEDIA_TYPE audio = MakePcmType(8000, 1, 8);
    // By the time a refusal is known the old link may already be broken, so the check below makes
    // sure it is back with its former type.
    EXPECT_TRUE(FAILED(gr.g->ReconnectEx(src->Output(), &audio)));
    EXPECT_TRUE(sink->ConnectedType() == bigger);
}
