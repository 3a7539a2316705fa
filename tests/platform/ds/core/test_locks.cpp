// The lock rules of the base classes: Stop and Disconnect wait for the streaming threads
// without holding the filter lock, so a thread that needs the lock meanwhile (to
// enumerate pins, to connect elsewhere) is not held up by a delivery in progress.
#include "TestFilters.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace ds;
using namespace coretest;

namespace {

// Holds the first sample until released (or two seconds have passed).
class HoldingRenderer : public TBCBaseRenderer {
public:
    HoldingRenderer() : TBCBaseRenderer("Holding renderer", GUID_NULL) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override {
        std::unique_lock lock(m);
        if (held)
            return S_OK;
        held = true;
        cv.notify_all();
        timedOut = !cv.wait_for(lock, std::chrono::seconds(2), [&] { return released; });
        return S_OK;
    }
    void Let() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    bool WaitHeld() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(2), [&] { return held; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false, timedOut = false;
};

} // namespace

TEST(Locks, StopAndDisconnectWaitForTheDeliveryWithoutTheFilterLock) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "Stop" : "Disconnect");
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<Source> src(new Source(Rgb24(), 0, 24));
        ComPtr<InPlace> mid(new InPlace("mid", false));
        ComPtr<HoldingRenderer> r(new HoldingRenderer());
        g->AddFilter(src, "src");
        g->AddFilter(mid, "mid");
        g->AddFilter(r, "renderer");
        ASSERT_EQ(g->ConnectDirect(src->Output(), PinsOf(mid)[0], nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(PinsOf(mid)[1], r->Input(), nullptr), S_OK);
        query<IMediaFilter>(g)->SetSyncSource(nullptr);
        ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
        ASSERT_TRUE(r->WaitHeld());
        // The delivery through mid is held downstream until another thread has used
        // mid's lock.
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::vector<ComPtr<IPin>> pins;
            mid->EnumPins(&pins);
            r->Let();
        });
        if (stop)
            EXPECT_EQ(mid->Stop(), S_OK);
        else
            EXPECT_EQ(PinsOf(mid)[1]->Disconnect(), S_OK);
        other.join();
        EXPECT_FALSE(r->timedOut) << "the other thread waited for the lock";
        query<IMediaControl>(g)->Stop();
    }
}
