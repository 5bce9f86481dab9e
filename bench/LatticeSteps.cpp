// Million lattice node updates per second (MLUPS) of whole LBGK and MRT time steps.
//
// The engine steps on the benchmark's thread through the test access (collision, then
// streaming), with no worker, lock or handler in the way. The geometry is a lid-driven cavity:
// walls on three sides, a lid of Velocity nodes, fluid inside, so that nearly every node takes
// the fluid rule, as in most flows.

#include <benchmark/benchmark.h>

#include "MemoryBandwidth.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"
#include "support/EngineTestAccess.h"

namespace strelo_bench {

namespace {

using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBComputationTestAccess;
using Strelo::LB::MC::NodeCode;

Strelo::Geometries::GeoMatrix cavity(int n) {
    Strelo::Geometries::GeoMatrix geo(n, n);
    for (int i = 0; i < n; ++i) {
        geo.SetCode(0, i, CodeValue(NodeCode::Wall));
        geo.SetCode(n - 1, i, CodeValue(NodeCode::Wall));
        geo.SetCode(i, 0, CodeValue(NodeCode::Wall));
    }
    for (int x = 1; x < n - 1; ++x) {
        geo.SetCode(x, n - 1, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(x, n - 1, 0.1, 0.0);
    }
    return geo;
}

enum class Op { LBGK, MRT };

template <Op op>
void BM_TimeStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    LBComputationMCUnsafe engine(cavity(n), 0.1, 1, -1, -1);
    LBComputationTestAccess::initDistributions(engine);
    // A few steps first, so that the flow is no longer the uniform rest state.
    for (int i = 0; i < 10; ++i) {
        op == Op::LBGK ? LBComputationTestAccess::stepLBGK(engine, 1) : LBComputationTestAccess::stepMRT(engine, 1);
    }
    for (auto _ : state) {
        op == Op::LBGK ? LBComputationTestAccess::stepLBGK(engine, 1) : LBComputationTestAccess::stepMRT(engine, 1);
        benchmark::ClobberMemory();
    }
    // Node updates per second, shown with an SI prefix: "25.1M/s" is 25.1 MLUPS.
    const double updates = static_cast<double>(n) * n * static_cast<double>(state.iterations());
    state.counters["updates"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
    // What the measured memory bandwidth allows at the least traffic per update; a grid that
    // fits in the caches may pass it.
    state.counters["bandwidth_bound"] = benchmark::Counter(triadBytesPerSecond() / BytesPerNodeUpdate);
}

}  // namespace

}  // namespace strelo_bench

BENCHMARK(strelo_bench::BM_TimeStep<strelo_bench::Op::LBGK>)
    ->Name("LBGK")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(strelo_bench::BM_TimeStep<strelo_bench::Op::MRT>)
    ->Name("MRT")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
