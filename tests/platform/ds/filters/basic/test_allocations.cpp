// Once the graph runs, samples travel through a tee and transform filters without a
// single allocation on the streaming thread.
#include "BasicFilters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
// Opens and closes the count. Allocations outside the measured loop still pass through Counted but
// leave the tally alone. It is atomic, like the tally, because operator new can be entered from
// more than one thread.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

// Every replaceable form goes through malloc and free, so that a sanitizer sees
// matching pairs.
static void* Counted(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer null for zero bytes, which the throwing forms would take for a lack of
    // memory. Asking for one byte instead gives a zero-size new a real pointer to return.
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n) {
    if (void* p = Counted(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = Counted(n))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms hand malloc's null straight to the caller, where the throwing forms turn it
// into bad_alloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Counted(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

using namespace ds;
using namespace basictest;

namespace {
// A modifying in-place filter (it marks the first byte) on a tee output: it must copy.
class Marker : public TBCTransInPlaceFilter {
public:
    Marker() : TBCTransInPlaceFilter("marker", GUID_NULL, true) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Transform(IMediaSample* s) override {
        uint8_t* p;
        s->GetPointer(&p);
        // Flips the lowest bit, so the byte always differs from what came in.
        p[0] ^= 1;
        return S_OK;
    }
};
} // namespace

TEST(Allocations, NoneAcross1000SamplesThroughATeeAndTwoTransforms) {
    const int w = 720, h = 576;
    auto g = CreateFilterGraph();
    ComPtr<harness::SourceFilter> src(new harness::SourceFilter(Yuy2(w, h), 4));
    ComPtr<TInfiniteTee> tee(new TInfiniteTee());
    ComPtr<TColorConverter> toRgb24(new TColorConverter());
    ComPtr<Marker> marker(new Marker());
    ComPtr<TColorConverter> toRgb32(new TColorConverter());
    ComPtr<CountingRenderer> r1(new CountingRenderer()), r2(new CountingRenderer());
    // The refusal of other subtypes makes toRgb32 do real work: it receives the tee's YUY2 through
    // the marker and must convert it.
    r2->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->subtype == MEDIASUBTYPE_RGB32 ? S_OK : S_FALSE;
    };
    for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{src, "src"},
                        {tee, "tee"},
                        {toRgb24, "c24"},
                        {marker, "marker"},
                        {toRgb32, "c32"},
                        {r1, "r1"},
                        {r2, "r2"}})
        ASSERT_EQ(g->AddFilter(f, n), S_OK);
    // ASSERT_EQ contains a bare return, so the lambda has to return void.
    auto link = [&](IPin* a, IPin* b) { ASSERT_EQ(g->ConnectDirect(a, b, nullptr), S_OK); };
    link(src->Output(), PinsOf(tee)[0]);
    link(PinsOf(tee)[1], PinsOf(toRgb24)[0]);
    link(PinsOf(toRgb24)[1], PinsOf(r1)[0]);
    // An infinite tee offers a further output once its last one is taken, so index 2 is looked up
    // after index 1 has been linked.
    link(PinsOf(tee)[2], PinsOf(marker)[0]);
    link(PinsOf(marker)[1], PinsOf(toRgb32)[0]);
    link(PinsOf(toRgb32)[1], PinsOf(r2)[0]);
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    harness::SampleSpec frame;
    frame.data = Yuy2TopWhite(w, h);
    frame.start = 0;
    // Times count units of 100 ns: 400000 is 40 ms, one frame at 25 a second.
    frame.stop = 400000;
    for (int i = 0; i < 5; ++i) // warm-up: first-use paths
        ASSERT_EQ(src->Push(frame), S_OK);
    // The sample description is built; pushing it copies into pool samples only.
    g_allocations = 0;
    // Opened after the warm-up and after the reset to zero, so neither the graph's set-up nor its
    // first five frames count.
    g_counting = true;
    // The result of Push is not looked at here; a sample lost on the way shows in the renderers'
    // counts below.
    for (int i = 0; i < 1000; ++i)
        src->Push(frame);
    // Closed before the expectations, whose own allocations would otherwise be counted.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    // 5 warm-up frames and 1000 counted ones, on both branches of the tee.
    EXPECT_EQ(r1->count.load(), 1005);
    EXPECT_EQ(r2->count.load(), 1005);
    query<IMediaControl>(g)->Stop();
}
