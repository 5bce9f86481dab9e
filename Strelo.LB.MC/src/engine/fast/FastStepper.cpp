// The worker's one-sweep time step, its ranges of columns and its pool of threads.

#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

namespace Strelo::LB::MC::fast {

namespace {

constexpr int Q = 9;

// Some tens of microseconds of polling: long enough to bridge the gap between two steps or
// two barriers, short enough not to steal much from other work on a busy machine.
constexpr int SpinsBeforeSleep = 2000;

// Populations and fields larger than this bypass the caches with their field rows.
constexpr std::size_t StreamFieldsAbove = std::size_t{64} << 20;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

void sizeSlot(std::vector<double>& values, std::vector<std::int64_t>& sends, double* (&rows)[Q], int ny) {
    const auto stride = static_cast<std::size_t>(ny) + 2;
    values.assign(Q * stride, 0.0);
    sends.assign(stride, SendsNothing);  // the padding (and a column beyond the grid) never sends
    for (int q = 0; q < Q; ++q) rows[q] = values.data() + static_cast<std::size_t>(q) * stride + 1;
}

}  // namespace

void StepBarrier::ArriveAndWait() {
    const std::uint32_t generation = mGeneration.load(std::memory_order_acquire);
    if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == mParticipants) {
        // The last to arrive opens the next generation; nobody arrives again before seeing it.
        mArrived.store(0, std::memory_order_relaxed);
        mGeneration.fetch_add(1, std::memory_order_release);
        mGeneration.notify_all();
        return;
    }
    for (int spin = 0; spin < SpinsBeforeSleep; ++spin) {
        if (mGeneration.load(std::memory_order_acquire) != generation) return;
        cpuRelax();
    }
    while (mGeneration.load(std::memory_order_acquire) == generation) {
        mGeneration.wait(generation, std::memory_order_acquire);
    }
}

FastStepper::FastStepper(int threads) : mKernels(KernelTables().front()) {
    if (threads < 1) {
        throw std::invalid_argument("FastStepper: " + std::to_string(threads) +
                                    " threads; expected at least 1");
    }
    mThreads = threads;  // the pool starts with the first step that can use it
}

FastStepper::~FastStepper() { stopPool(); }

void FastStepper::SetThreads(int threads) {
    if (threads < 1) {
        throw std::invalid_argument("SetThreads: " + std::to_string(threads) + " threads; expected at least 1");
    }
    if (threads == mThreads) return;
    stopPool();
    mThreads = threads;
}

void FastStepper::startPool(int threads) {
    mEdgesSaved = std::make_unique<StepBarrier>(threads);
    mStepDone = std::make_unique<StepBarrier>(threads);
    const std::uint32_t epoch = mEpoch.load(std::memory_order_acquire);
    try {
        for (int p = 1; p < threads; ++p) {
            auto thread = std::make_unique<Platform::WorkerThread>([this, p, epoch] { poolLoop(p, epoch); });
            thread->Start();
            thread->SetBelowNormalPriority();  // as the worker they serve
            mPool.push_back(std::move(thread));
        }
    } catch (...) {
        stopPool();
        throw;
    }
}

void FastStepper::stopPool() noexcept {
    if (!mPool.empty()) {
        mStopping.store(true, std::memory_order_release);
        mEpoch.fetch_add(1, std::memory_order_acq_rel);
        mEpoch.notify_all();
        for (auto& thread : mPool) {
            try {
                thread->Join();
            } catch (...) {
                // Join fails only on the pool thread itself, which never stops its own pool.
            }
        }
        mPool.clear();
        mStopping.store(false, std::memory_order_release);
    }
    mEdgesSaved.reset();
    mStepDone.reset();
}

void FastStepper::poolLoop(int participant, std::uint32_t seen) {
    for (;;) {
        // Steps follow each other closely while a run goes on: spin a little before sleeping,
        // so that a small grid does not pay a wake-up per step.
        for (int spin = 0; spin < SpinsBeforeSleep && mEpoch.load(std::memory_order_acquire) == seen; ++spin) {
            cpuRelax();
        }
        mEpoch.wait(seen, std::memory_order_acquire);
        seen = mEpoch.load(std::memory_order_acquire);
        if (mStopping.load(std::memory_order_acquire)) return;
        runParticipant(participant);
    }
}

void FastStepper::runParticipant(int participant) {
    const auto ranges = static_cast<int>(mRanges.size());
    if (participant < ranges) saveEdges(participant);
    mEdgesSaved->ArriveAndWait();
    if (participant < ranges) sweep(participant);
    mStepDone->ArriveAndWait();
}

void FastStepper::prepare(int nx, int ny) {
    const int ranges = std::min(mThreads, nx);
    if (nx != mNx || ny != mNy || static_cast<int>(mRanges.size()) != ranges) {
        mRanges.clear();
        mRanges.resize(static_cast<std::size_t>(ranges));
        const auto column = static_cast<std::size_t>(ny) * Q;
        for (int i = 0; i < ranges; ++i) {
            Range& r = mRanges[static_cast<std::size_t>(i)];
            // Equal shares of the columns, the remainder spread over the ranges.
            r.x0 = static_cast<int>(static_cast<long long>(nx) * i / ranges);
            r.x1 = static_cast<int>(static_cast<long long>(nx) * (i + 1) / ranges);
            for (Slot& s : r.ring) sizeSlot(s.values, s.sends, s.rows, ny);
            sizeSlot(r.beyond.values, r.beyond.sends, r.beyond.rows, ny);
            if (ranges > 1) {
                r.firstColumn.assign(column, 0.0);
                r.lastColumn.assign(column, 0.0);
            }
            r.scratch.assign(3 * static_cast<std::size_t>(ny), 0.0);
        }
        mNx = nx;
        mNy = ny;
    }
    if (ranges > 1 && mPool.empty()) startPool(mThreads);
}

void FastStepper::Step(const StepGrids& grids, Operator op, double tau) {
    if (grids.nx <= 0 || grids.ny <= 0) return;
    prepare(grids.nx, grids.ny);
    mGrids = grids;
    mOp = op;
    mRates = RatesFor(tau);
    if (mRanges.size() == 1) {
        sweep(0);
        return;
    }
    // The release publishes the step to the pool; the second barrier ends it for everyone.
    mEpoch.fetch_add(1, std::memory_order_acq_rel);
    mEpoch.notify_all();
    runParticipant(0);
}

void FastStepper::saveEdges(int index) {
    Range& r = mRanges[static_cast<std::size_t>(index)];
    const auto column = static_cast<std::size_t>(mGrids.ny) * Q;
    const double* const base = mGrids.f[0][0];
    // Only what a neighbour reads: the first column for the left one, the last for the right.
    if (index > 0) std::copy_n(base + static_cast<std::size_t>(r.x0) * column, column, r.firstColumn.data());
    if (index + 1 < static_cast<int>(mRanges.size())) {
        std::copy_n(base + static_cast<std::size_t>(r.x1 - 1) * column, column, r.lastColumn.data());
    }
}

void FastStepper::sweep(int index) {
    Range& r = mRanges[static_cast<std::size_t>(index)];
    const StepGrids& g = mGrids;
    const int nx = g.nx;
    const int ny = g.ny;
    const auto column = static_cast<std::size_t>(ny) * Q;
    const auto row = static_cast<std::size_t>(ny);
    // Every address from the base of its slab: the grids are contiguous, x-major.
    double* const fBase = g.f[0][0];
    double* const rhoBase = g.rho[0];
    double* const uxBase = g.ux[0];
    double* const uyBase = g.uy[0];
    auto* const collide = mOp == Operator::LBGK ? mKernels->collideLBGK : mKernels->collideMRT;
    auto* const stream = mKernels->stream;
    // Past the caches only when the state could not stay in them anyway.
    const bool streamFields = static_cast<std::size_t>(nx) * row * (Q + 3) * sizeof(double) > StreamFieldsAbove;
    double* const scratchRho = r.scratch.data();
    double* const scratchUx = scratchRho + row;
    double* const scratchUy = scratchUx + row;

    // Column c collided into the ring; a column of a neighbouring range is collided from its
    // saved copy into scratch fields, its owner writes the real ones.
    auto enter = [&](int c) -> const Slot& {
        if (c < 0 || c >= nx) return r.beyond;
        Slot& s = r.ring[static_cast<std::size_t>((c - r.x0 + 1) % 3)];
        const auto at = static_cast<std::size_t>(c) * row;
        CollideColumn cc{};
        cc.kinds = g.kinds + at;
        cc.rhoIn = rhoBase + at;
        cc.uxIn = uxBase + at;
        cc.uyIn = uyBase + at;
        if (c < r.x0 || c >= r.x1) {
            const Range& owner = mRanges[static_cast<std::size_t>(c < r.x0 ? index - 1 : index + 1)];
            cc.in = c < r.x0 ? owner.lastColumn.data() : owner.firstColumn.data();
            cc.rhoOut = scratchRho;
            cc.uxOut = scratchUx;
            cc.uyOut = scratchUy;
        } else {
            cc.in = fBase + static_cast<std::size_t>(c) * column;
            cc.rhoOut = rhoBase + at;
            cc.uxOut = uxBase + at;
            cc.uyOut = uyBase + at;
        }
        cc.slot = s.rows;
        cc.sends = s.sends.data();
        cc.ny = ny;
        cc.streamFields = streamFields;
        collide(cc, mRates);
        return s;
    };

    const Slot* west = &enter(r.x0 - 1);
    const Slot* here = &enter(r.x0);
    for (int x = r.x0; x < r.x1; ++x) {
        const Slot* east = &enter(x + 1);
        StreamColumn sc{};
        sc.out = fBase + static_cast<std::size_t>(x) * column;
        sc.west = west->rows;
        sc.here = here->rows;
        sc.east = east->rows;
        sc.westSends = west->sends.data();
        sc.eastSends = east->sends.data();
        sc.hereSends = here->sends.data();
        sc.ny = ny;
        stream(sc);
        west = here;
        here = east;
    }
    mKernels->fence();  // before the barrier or the return publish the fields
}

}  // namespace Strelo::LB::MC::fast
