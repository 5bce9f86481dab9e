// A loop of independent multiply-adds in registers on one or more threads: the compute
// ceiling of the lattice rows' parallel efficiency.

#include "ComputeCeiling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace strelo_bench {

namespace {

constexpr int Lanes = 16;          // independent chains: enough to fill the pipelines
constexpr int ChunkSteps = 4096;   // steps of every chain between two looks at the clock flag
constexpr double Seconds = 0.2;    // the run of every launch
constexpr int Launches = 3;

// One chunk of every chain: x = x * m + c, which stays finite (m < 1), and cannot be folded
// away, since the chains' values are read back at the end.
void chunk(double (&x)[Lanes]) {
    constexpr double m = 0.9999999;
    constexpr double c = 1e-7;
    for (int s = 0; s < ChunkSteps; ++s) {
        for (double& v : x) v = v * m + c;
    }
}

}  // namespace

double computeOpsPerSecond(int threads) {
    threads = std::max(1, threads);
    double best = 0.0;
    for (int launch = 0; launch < Launches; ++launch) {
        std::atomic<bool> start{false};
        std::atomic<bool> stop{false};
        std::vector<long long> chunks(static_cast<std::size_t>(threads), 0);
        std::vector<double> sinks(static_cast<std::size_t>(threads), 0.0);
        const auto run = [&](int t) {
            double x[Lanes];
            for (int i = 0; i < Lanes; ++i) x[i] = 1.0 + i * 1e-3;
            while (!start.load(std::memory_order_acquire)) std::this_thread::yield();
            long long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                chunk(x);
                ++done;
            }
            double sum = 0.0;
            for (const double v : x) sum += v;
            chunks[static_cast<std::size_t>(t)] = done;
            sinks[static_cast<std::size_t>(t)] = sum;
        };
        std::chrono::steady_clock::time_point begin;
        std::chrono::steady_clock::time_point end;
        {
            std::vector<std::jthread> pool;
            pool.reserve(static_cast<std::size_t>(threads));
            for (int t = 0; t < threads; ++t) pool.emplace_back(run, t);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every thread started
            begin = std::chrono::steady_clock::now();
            start.store(true, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
            stop.store(true, std::memory_order_relaxed);
            end = std::chrono::steady_clock::now();
        }  // joined: every count written
        long long total = 0;
        double sink = 0.0;
        for (int t = 0; t < threads; ++t) {
            total += chunks[static_cast<std::size_t>(t)];
            sink += sinks[static_cast<std::size_t>(t)];
        }
        volatile double keep = sink;  // the chains' values are used
        (void)keep;
        const double seconds = std::chrono::duration<double>(end - begin).count();
        best = std::max(best, static_cast<double>(total) * ChunkSteps * Lanes * 2.0 / seconds);
    }
    return best;
}

}  // namespace strelo_bench
