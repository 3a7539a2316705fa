// Replaces operator new and delete for the benchmark executable it is linked into, so that
// CountAllocs sees the allocations of the framework and of the filters alike.
#include "AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocs{0};
} // namespace

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

CountAllocs::CountAllocs() {
    g_allocs = 0;
    g_counting = true;
}

CountAllocs::~CountAllocs() {
    g_counting = false;
}

void CountAllocs::report(benchmark::State& state) const {
    state.counters["allocs"] =
        benchmark::Counter(double(g_allocs.load()), benchmark::Counter::kAvgIterations);
}
