// The heap allocation counter of the micro-benchmarks: every operator new of the executable
// is counted while a CountAllocs is alive, and reported per iteration as "allocs", which
// must stay at zero on a streaming path.
#pragma once

#include <benchmark/benchmark.h>

class CountAllocs {
public:
    CountAllocs();
    ~CountAllocs();
    CountAllocs(const CountAllocs&) = delete;
    CountAllocs& operator=(const CountAllocs&) = delete;
    // The allocations counted so far, averaged over the iterations of state.
    void report(benchmark::State& state) const;
};
