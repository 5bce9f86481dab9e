// STREAM-like triad on one or more threads: the memory roofline of the lattice figures.

#include "MemoryBandwidth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace strelo_bench {

namespace {

// 2^24 doubles (128 MiB) per array, 384 MiB in all: many times the last-level cache.
constexpr std::size_t Elements = std::size_t{1} << 24;
// Passes of a millisecond or two are easily spoiled on a shared machine (one thread of a
// pass descheduled spoils it): many of them, over a fixed time, and the best one counts.
// Threads are not pinned, and where the scheduler puts them (one core complex or several)
// moves the figure by up to a factor of two: a few launches of fresh threads, and the best.
constexpr int MinPasses = 10;
constexpr double MinSeconds = 0.1;
constexpr int Launches = 3;
constexpr double Scalar = 3.0;

struct Share {
    std::size_t begin = 0;
    std::size_t end = 0;
};

void triad(double* a, const double* b, const double* c, Share s) {
    for (std::size_t i = s.begin; i < s.end; ++i) a[i] = b[i] + Scalar * c[i];
}

// A barrier that spins, as OpenMP's does before it sleeps: a pass lasts a millisecond or two,
// and waking a sleeping thread (an idle virtual CPU, too) can take a good part of that, which
// would count as time of the pass.
class SpinBarrier {
public:
    explicit SpinBarrier(int participants) : mParticipants(participants) {}

    void arriveAndWait() {
        const unsigned generation = mGeneration.load(std::memory_order_acquire);
        if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == mParticipants) {
            mArrived.store(0, std::memory_order_relaxed);
            mGeneration.fetch_add(1, std::memory_order_release);
            return;
        }
        while (mGeneration.load(std::memory_order_acquire) == generation) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

private:
    const int mParticipants;
    std::atomic<int> mArrived{0};
    std::atomic<unsigned> mGeneration{0};
};

}  // namespace

double triadBytesPerSecond(int threads) {
    threads = std::max(1, threads);
    // Left uninitialised here: each thread's first touch places its share's pages.
    const auto a = std::make_unique_for_overwrite<double[]>(Elements);
    const auto b = std::make_unique_for_overwrite<double[]>(Elements);
    const auto c = std::make_unique_for_overwrite<double[]>(Elements);

    std::vector<Share> shares(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        shares[static_cast<std::size_t>(t)] = {Elements * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads),
                                               Elements * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads)};
    }

    SpinBarrier sync(threads);
    std::atomic<bool> done{false};  // decided by participant 0 before the barrier that opens a pass
    // The first launch touches its share first; every launch makes one warm pass, then the
    // timed ones. The caller's thread is participant 0 and reads the clock between two barriers.
    const auto participate = [&](int t, bool firstTouch, std::vector<double>* seconds) {
        const Share s = shares[static_cast<std::size_t>(t)];
        if (firstTouch) {
            for (std::size_t i = s.begin; i < s.end; ++i) {
                a[i] = 1.0;
                b[i] = 2.0;
                c[i] = 0.5;
            }
        }
        triad(a.get(), b.get(), c.get(), s);
        const auto begin = std::chrono::steady_clock::now();
        for (int passes = 0;; ++passes) {
            if (seconds != nullptr) {
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                done.store(passes >= MinPasses && elapsed >= MinSeconds, std::memory_order_relaxed);
            }
            sync.arriveAndWait();
            if (done.load(std::memory_order_relaxed)) return;
            const auto start = std::chrono::steady_clock::now();
            triad(a.get(), b.get(), c.get(), s);
            sync.arriveAndWait();
            if (seconds != nullptr) {
                seconds->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        }
    };

    std::vector<double> seconds;
    for (int launch = 0; launch < Launches; ++launch) {
        done.store(false, std::memory_order_relaxed);
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) helpers.emplace_back(participate, t, launch == 0, nullptr);
        participate(0, launch == 0, &seconds);
    }  // each launch's helpers joined at the end of its iteration

    // Read the result back, so that no pass can be dropped as a dead store.
    volatile double sink = a[Elements / 2];
    static_cast<void>(sink);

    const double best = *std::min_element(seconds.begin(), seconds.end());
    return 3.0 * sizeof(double) * static_cast<double>(Elements) / best;
}

}  // namespace strelo_bench
