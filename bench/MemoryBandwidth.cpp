// STREAM-like copy and triad: the memory bandwidth reported beside the lattice figures.

#include "MemoryBandwidth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace strelo_bench {

namespace {

// 2^23 doubles (64 MiB) per array: far beyond any cache, as STREAM asks.
constexpr std::size_t Elements = std::size_t{1} << 23;

struct Arrays {
    std::vector<double> a = std::vector<double>(Elements, 1.0);
    std::vector<double> b = std::vector<double>(Elements, 2.0);
    std::vector<double> c = std::vector<double>(Elements, 0.5);
};

Arrays& arrays() {
    static Arrays shared;
    return shared;
}

void triad(Arrays& m, double s) {
    double* a = m.a.data();
    const double* b = m.b.data();
    const double* c = m.c.data();
    for (std::size_t i = 0; i < Elements; ++i) a[i] = b[i] + s * c[i];
}

void copy(Arrays& m) {
    double* a = m.a.data();
    const double* b = m.b.data();
    for (std::size_t i = 0; i < Elements; ++i) a[i] = b[i];
}

void BM_StreamCopy(benchmark::State& state) {
    Arrays& m = arrays();
    for (auto _ : state) {
        copy(m);
        benchmark::DoNotOptimize(m.a.data());
        benchmark::ClobberMemory();
    }
    // Two arrays of doubles per element: one read, one write.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(2 * sizeof(double) * Elements));
}

void BM_StreamTriad(benchmark::State& state) {
    Arrays& m = arrays();
    for (auto _ : state) {
        triad(m, 3.0);
        benchmark::DoNotOptimize(m.a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(3 * sizeof(double) * Elements));
}

}  // namespace

double triadBytesPerSecond() {
    static const double measured = [] {
        Arrays& m = arrays();
        triad(m, 3.0);  // touch every page first
        double best = 0.0;
        for (int pass = 0; pass < 5; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            triad(m, 3.0);
            benchmark::DoNotOptimize(m.a.data());
            benchmark::ClobberMemory();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, 3.0 * sizeof(double) * Elements / seconds);
        }
        return best;
    }();
    return measured;
}

}  // namespace strelo_bench

BENCHMARK(strelo_bench::BM_StreamCopy)->Name("StreamCopy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(strelo_bench::BM_StreamTriad)->Name("StreamTriad")->Unit(benchmark::kMillisecond)->UseRealTime();
