// The worker's one-sweep time step, its ranges of columns and its pool of threads.

#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

namespace Strelo::LB::MC::fast {

namespace {

constexpr int Q = 9;

// How long a thread polls before it sleeps on the futex word: at a barrier, and in the pool
// between two passes. A wake-up from the futex costs tens to hundreds of microseconds (more in
// a virtual machine), as much as a whole pass of a small grid, and the threads of a pass
// arrive at its barriers that far apart whenever one of them is held up; so each polls for a
// millisecond, as long as every thread of the pool has a CPU of its own. With more threads
// than CPUs a polling thread would hold up the very thread it waits for, so it polls only
// briefly.
constexpr std::chrono::microseconds SpinOwnCpu{1000};
constexpr std::chrono::microseconds SpinShared{50};

// How much of a range's pace the next pass remembers (against what the last pass measured).
constexpr double PaceMemory = 0.5;

// Populations and fields larger than this bypass the caches with their field rows.
constexpr std::size_t StreamFieldsAbove = std::size_t{64} << 20;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `done` for about `budget`, reading the clock once every 64 polls and offering the CPU
// to any other thread that waits for one (several engines, or other programs, on the same
// CPUs: a yield returns at once when none does); true once it holds.
template <class Done>
bool spinFor(std::chrono::microseconds budget, Done done) {
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int poll = 0; poll < 64; ++poll) {
            if (done()) return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

std::chrono::microseconds spinBudget(int participants) {
    return participants <= Platform::AvailableCpus() ? SpinOwnCpu : SpinShared;
}

void sizeSlot(std::vector<double>& values, std::vector<std::int64_t>& sends, double* (&rows)[Q], int ny) {
    const auto stride = static_cast<std::size_t>(ny) + 2;
    values.assign(Q * stride, 0.0);
    sends.assign(stride, SendsNothing);  // the padding (and a column beyond the grid) never sends
    for (int q = 0; q < Q; ++q) rows[q] = values.data() + static_cast<std::size_t>(q) * stride + 1;
}

// A collided column's padding rows as its opposite rows: y = -1 holds row ny - 1, y = ny row 0.
void wrapRows(double* const (&rows)[Q], std::int64_t* sends, int ny) {
    for (int q = 0; q < Q; ++q) {
        rows[q][-1] = rows[q][ny - 1];
        rows[q][ny] = rows[q][0];
    }
    sends[0] = sends[ny];
    sends[ny + 1] = sends[1];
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
    if (spinFor(mSpin, [&] { return mGeneration.load(std::memory_order_acquire) != generation; })) return;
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
    mSpin = spinBudget(threads);
    mEdgesSaved = std::make_unique<StepBarrier>(threads, mSpin);
    mStepDone = std::make_unique<StepBarrier>(threads, mSpin);
    const std::uint32_t epoch = mEpoch.load(std::memory_order_acquire);
    try {
        // Every thread joins the pool before it starts, so that stopPool reaches each one
        // that runs; a started thread outside the pool would never be told to stop, and the
        // failure's unwinding would wait for it for ever.
        mPool.reserve(static_cast<std::size_t>(threads - 1));
        for (int p = 1; p < threads; ++p) {
            mPool.push_back(std::make_unique<Platform::WorkerThread>([this, p, epoch] { poolLoop(p, epoch); }));
            mPool.back()->Start();
            mPool.back()->SetBelowNormalPriority();  // as the worker they serve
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
        spinFor(mSpin, [&] { return mEpoch.load(std::memory_order_acquire) != seen; });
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
    if (participant < ranges) {
        const auto start = std::chrono::steady_clock::now();
        sweep(participant);
        mRanges[static_cast<std::size_t>(participant)].seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    mStepDone->ArriveAndWait();
}

int FastStepper::RangesFor(long long threads, int nx, int ny) {
    // At least a column and MinNodesPerRange nodes for every thread: below that the barriers of
    // a pass cost more than the work they share out.
    const long long nodes = static_cast<long long>(std::max(nx, 0)) * std::max(ny, 0);
    return static_cast<int>(std::max(1LL, std::min({threads, static_cast<long long>(nx), nodes / MinNodesPerRange})));
}

void FastStepper::Release() noexcept {
    stopPool();
    mRanges = {};
    mNx = -1;
    mNy = -1;
}

void FastStepper::prepare(int nx, int ny, PeriodicEdges periodic) {
    const int ranges = RangesFor(mThreads, nx, ny);
    if (nx != mNx || ny != mNy || static_cast<int>(mRanges.size()) != ranges || periodic != mPeriodic) {
        mNx = -1;  // a failure part-way leaves the ranges to be built again
        mRanges.clear();
        mRanges.resize(static_cast<std::size_t>(ranges));
        const auto column = static_cast<std::size_t>(ny) * Q;
        for (int i = 0; i < ranges; ++i) {
            Range& r = mRanges[static_cast<std::size_t>(i)];
            // Equal shares of the columns, the remainder spread over the ranges.
            r.x0 = static_cast<int>(static_cast<long long>(nx) * i / ranges);
            r.x1 = static_cast<int>(static_cast<long long>(nx) * (i + 1) / ranges);
            for (auto& ring : r.ring) {
                for (Slot& s : ring) sizeSlot(s.values, s.sends, s.rows, ny);
            }
            sizeSlot(r.beyond.values, r.beyond.sends, r.beyond.rows, ny);
            if (ranges > 1 || periodic.x) {
                r.firstColumns.assign(MaxDepth * column, 0.0);
                r.lastColumns.assign(MaxDepth * column, 0.0);
            }
            r.scratch.assign(3 * static_cast<std::size_t>(ny), 0.0);
        }
        mPaces.assign(static_cast<std::size_t>(ranges), 0.0);
        mEnds.assign(static_cast<std::size_t>(ranges), 0);
        mNx = nx;
        mNy = ny;
        mPeriodic = periodic;
    }
    // One helper for each range but the caller's: more would only pass the barriers. A pool of
    // another size (the grid has changed) is replaced; a single range needs none.
    const auto helpers = static_cast<std::size_t>(ranges - 1);
    if (mPool.size() != helpers) stopPool();
    if (ranges > 1 && mPool.empty()) {
        try {
            startPool(ranges);
        } catch (...) {
            // The helpers could not be started (no memory, no threads left): this step and
            // the following run on the caller alone, which gives the same bits, rather than
            // ending the run. The count says so until the host asks for threads again.
            mThreads = 1;
            prepare(nx, ny, periodic);
        }
    }
}

void FastStepper::Step(const StepGrids& grids, Collision collision, const CollisionSettings& settings, int steps) {
    // CollisionRowOf refuses a value outside the enum before it indexes the table.
    const std::size_t op = CollisionIndex(CollisionRowOf(collision).collision);
    const CollideKernel collide = KernelFor(*mKernels, op, settings);
    if (grids.nx <= 0 || grids.ny <= 0 || steps <= 0) return;
    prepare(grids.nx, grids.ny, grids.periodic);
    mGrids = grids;
    mCollide = collide;
    mSettings = settings;
    for (int done = 0; done < steps;) {
        // A pass may be no deeper than the narrowest range: a range's saved edges must lie
        // within its immediate neighbours.
        int narrowest = grids.nx;
        for (const Range& r : mRanges) narrowest = std::min(narrowest, r.x1 - r.x0);
        const int depth = std::min({MaxDepth, narrowest, steps - done});
        pass(depth);
        if (mRanges.size() > 1) rebalance();
        done += depth;
    }
}

void FastStepper::ShareColumns(std::span<const double> pace, int nx, std::span<int> ends) {
    const auto ranges = static_cast<int>(pace.size());
    if (ranges == 0 || static_cast<int>(ends.size()) != ranges || nx < ranges) return;
    double total = 0.0;
    for (const double p : pace) {
        if (!(p > 0.0) || !std::isfinite(p)) return;
        total += p;
    }
    if (!std::isfinite(total)) return;
    const int least = std::min(MaxDepth, nx / ranges);
    const int most = std::min(nx, 2 * ((nx + ranges - 1) / ranges));
    double before = 0.0;
    int x = 0;
    for (int i = 0; i < ranges; ++i) {
        before += pace[static_cast<std::size_t>(i)];
        const int after = ranges - 1 - i;  // ranges right of this one
        const int wanted = i + 1 == ranges ? nx : static_cast<int>(std::lround(nx * (before / total)));
        x = std::clamp(wanted, std::max(x + least, nx - after * most), std::min(x + most, nx - after * least));
        ends[static_cast<std::size_t>(i)] = x;
    }
}

void FastStepper::rebalance() {
    // Each range's pace in columns a second, smoothed over the passes, and its share of the
    // columns in proportion.
    for (std::size_t i = 0; i < mRanges.size(); ++i) {
        Range& r = mRanges[i];
        const double pace = (r.x1 - r.x0) / std::max(r.seconds, 1e-9);
        r.pace = r.pace > 0.0 ? PaceMemory * r.pace + (1.0 - PaceMemory) * pace : pace;
        mPaces[i] = r.pace;
        mEnds[i] = r.x1;
    }
    ShareColumns(mPaces, mNx, mEnds);
    int x = 0;
    for (std::size_t i = 0; i < mRanges.size(); ++i) {
        mRanges[i].x0 = x;
        mRanges[i].x1 = x = mEnds[i];
    }
}

void FastStepper::pass(int depth) {
    mDepth = depth;
    if (mRanges.size() == 1) {
        saveEdges(0);
        sweep(0);
        return;
    }
    // The release publishes the pass to the pool; the second barrier ends it for everyone.
    mEpoch.fetch_add(1, std::memory_order_acq_rel);
    mEpoch.notify_all();
    runParticipant(0);
}

int FastStepper::leftOf(int index) const {
    const auto ranges = static_cast<int>(mRanges.size());
    if (index > 0) return index - 1;
    return mGrids.periodic.x ? ranges - 1 : -1;
}

int FastStepper::rightOf(int index) const {
    const auto ranges = static_cast<int>(mRanges.size());
    if (index + 1 < ranges) return index + 1;
    return mGrids.periodic.x ? 0 : -1;
}

void FastStepper::saveEdges(int index) {
    Range& r = mRanges[static_cast<std::size_t>(index)];
    const auto column = static_cast<std::size_t>(mGrids.ny) * Q;
    const auto edge = static_cast<std::size_t>(mDepth) * column;
    const double* const base = mGrids.f[0][0];
    // Only what a neighbour reads: the first columns for the left one, the last for the right.
    if (leftOf(index) >= 0) std::copy_n(base + static_cast<std::size_t>(r.x0) * column, edge, r.firstColumns.data());
    if (rightOf(index) >= 0) {
        std::copy_n(base + static_cast<std::size_t>(r.x1 - mDepth) * column, edge, r.lastColumns.data());
    }
}

void FastStepper::sweep(int index) {
    Range& r = mRanges[static_cast<std::size_t>(index)];
    const StepGrids& g = mGrids;
    const int nx = g.nx;
    const int ny = g.ny;
    const int depth = mDepth;
    const auto column = static_cast<std::size_t>(ny) * Q;
    const auto row = static_cast<std::size_t>(ny);
    // Every address from the base of its slab: the grids are contiguous, x-major.
    double* const fBase = g.f[0][0];
    double* const rhoBase = g.rho[0];
    double* const uxBase = g.ux[0];
    double* const uyBase = g.uy[0];
    const CollideKernel collide = mCollide;
    auto* const stream = mKernels->stream;
    // Past the caches only when the state could not stay in them anyway, and only for the
    // last sweep of a pass: the others' fields are overwritten at once.
    const bool largeGrid = static_cast<std::size_t>(nx) * row * (Q + 3) * sizeof(double) > StreamFieldsAbove;
    double* const scratchRho = r.scratch.data();
    double* const scratchUx = scratchRho + row;
    double* const scratchUy = scratchUx + row;
    // The neighbours' saved edges, stepped here in place: no one else touches them in a pass.
    const int left = leftOf(index);
    const int right = rightOf(index);
    double* const leftEdge = left >= 0 ? mRanges[static_cast<std::size_t>(left)].lastColumns.data() : nullptr;
    double* const rightEdge = right >= 0 ? mRanges[static_cast<std::size_t>(right)].firstColumns.data() : nullptr;
    const bool periodicY = g.periodic.y;

    auto populations = [&](int c) -> double* {
        if (c < r.x0) return leftEdge + static_cast<std::size_t>(c - (r.x0 - depth)) * column;
        if (c >= r.x1) return rightEdge + static_cast<std::size_t>(c - r.x1) * column;
        return fBase + static_cast<std::size_t>(c) * column;
    };

    // Column c collided by sweep s into its ring; a neighbour's column is collided into scratch
    // fields, its owner writes the real ones.
    // Across a periodic x edge, c lies beyond the grid by less than a pass's depth and names the
    // column of the opposite edge; the ring's slot follows c itself.
    auto enter = [&](int s, int c) -> const Slot& {
        const bool beyond = c < 0 || c >= nx;
        if (beyond && !g.periodic.x) return r.beyond;
        Slot& slot = r.ring[s][static_cast<std::size_t>((c % 3 + 3) % 3)];
        const int wrapped = beyond ? (c + nx) % nx : c;
        const auto at = static_cast<std::size_t>(wrapped) * row;
        const bool own = c >= r.x0 && c < r.x1;
        CollideColumn cc{};
        cc.in = populations(c);
        cc.kinds = g.kinds + at;
        cc.sides = g.sides != nullptr ? g.sides + at : nullptr;
        cc.rhoIn = rhoBase + at;
        cc.uxIn = uxBase + at;
        cc.uyIn = uyBase + at;
        cc.rhoOut = own ? rhoBase + at : scratchRho;
        cc.uxOut = own ? uxBase + at : scratchUx;
        cc.uyOut = own ? uyBase + at : scratchUy;
        cc.slot = slot.rows;
        cc.sends = slot.sends.data();
        cc.ny = ny;
        cc.streamFields = largeGrid && s == depth - 1;
        collide(cc, mSettings);
        if (periodicY) wrapRows(slot.rows, slot.sends.data(), ny);
        return slot;
    };

    // Sweep s streams the columns [first[s], end[s]): the range itself, widened by the
    // neighbours' columns that later sweeps of this pass still need, clipped to the grid.
    int first[MaxDepth] = {};
    int end[MaxDepth] = {};
    const Slot* west[MaxDepth] = {};
    const Slot* here[MaxDepth] = {};
    for (int s = 0; s < depth; ++s) {
        const int reach = depth - 1 - s;
        first[s] = leftEdge != nullptr ? r.x0 - reach : r.x0;
        end[s] = rightEdge != nullptr ? r.x1 + reach : r.x1;
    }
    // The wavefront: at time t sweep s streams column t - s, after sweep s - 1 has streamed
    // column t - s + 1, whose populations sweep s collides next.
    const int lastTime = end[depth - 1] - 1 + (depth - 1);
    for (int t = first[0]; t <= lastTime; ++t) {
        for (int s = 0; s < depth; ++s) {
            const int c = t - s;
            if (c < first[s] || c >= end[s]) continue;
            if (c == first[s]) {
                west[s] = &enter(s, c - 1);
                here[s] = &enter(s, c);
            }
            const Slot* east = &enter(s, c + 1);
            StreamColumn sc{};
            sc.out = populations(c);
            sc.west = west[s]->rows;
            sc.here = here[s]->rows;
            sc.east = east->rows;
            sc.westSends = west[s]->sends.data();
            sc.eastSends = east->sends.data();
            sc.hereSends = here[s]->sends.data();
            sc.ny = ny;
            stream(sc);
            if (g.walls.start != nullptr) {
                walls::setColumn(g.walls, (c % nx + nx) % nx, sc.out, sc.west, sc.here, sc.east);
            }
            west[s] = here[s];
            here[s] = east;
        }
    }
    mKernels->fence();  // before the barrier or the return publish the fields
}

}  // namespace Strelo::LB::MC::fast
