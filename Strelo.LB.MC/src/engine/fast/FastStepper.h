#pragma once
// The worker's time step: collision and streaming in one sweep over the populations, split
// over a persistent pool of threads, with SIMD kernels for the instruction set of the CPU.
//
// Bit for bit the same as the reference collision sweep followed by propagate, for every thread
// count and instruction set: each node takes the same rules in the same order of operations,
// and streaming pulls post-collision values exactly as the reference pushes them.
//
// The sweep: ascending x, column x + 1 is collided into a ring of three cached columns, then
// column x is streamed out of the ring (x - 1, x, x + 1) back into the population grid. Each
// thread sweeps its own range of columns. The first and last column of every range are saved
// before the first barrier, so that a neighbour can collide them again into its own ring
// while their owner overwrites them; the second barrier ends the step.
//
// The ranges' bounds follow the threads' pace: after every pass each range gets a share of the
// columns in proportion to how many it swept a second (smoothed over the passes), so that a
// thread on a slower or busier CPU, or with costlier columns, holds the others up less. Any
// bounds give the same bits.
//
// Several steps in one pass (temporal blocking): with depth k, k sweeps follow each other
// down the range in a wavefront, sweep s one column behind sweep s - 1, each with a ring of
// its own, so that a column is read from memory and written back once for k steps. A range
// saves its first and last k columns; its neighbours step those copies along with their own
// columns (sweep s covering k - 1 - s columns of them), which is all that the last sweep
// needs at the range's edges. Every node still takes the same operations in the same order,
// and the fields are those of the last step.
//
// Periodic edges: along x the first and the last range are neighbours as any two ranges are
// (with one range, it is its own neighbour on both sides), so the columns beyond the grid are
// the saved columns of the opposite edge, stepped as every neighbour's are; along y the padding
// rows of a collided column, y = -1 and y = ny, hold its rows ny - 1 and 0.
//
// Interpolated walls: right after a column is streamed, in every sweep and for a neighbour's
// saved column as for an own one, its wall links are set from the same ring (WallLinks.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Strelo.LB.MC/PeriodicEdges.h"
#include "Strelo.LB.MC/src/engine/WallLinks.h"
#include "Strelo.LB.MC/src/engine/fast/StepKernels.h"
#include "platform/Threading.h"

namespace Strelo::LB::MC::fast {

// The grids of one step: the engine's, contiguous x-major (Grids.h), and the node kinds.
struct StepGrids {
    double*** f = nullptr;
    double** rho = nullptr;
    double** ux = nullptr;
    double** uy = nullptr;
    const std::uint8_t* kinds = nullptr;  // nx * ny, x-major
    const std::uint8_t* sides = nullptr;  // the openings' sides beside the kinds; null: every opening resets
    int nx = 0;
    int ny = 0;
    PeriodicEdges periodic;
    walls::LinkColumns walls;  // the links of the interpolated walls; start null: the staircase
};

// A barrier for the threads of one step: polls for `spin`, then sleeps on a futex word. The
// standard library's std::barrier of g++ 12 takes about 120 microseconds a pass with 15
// threads, more than a whole step of a 256 x 256 grid shared by them.
class StepBarrier {
public:
    StepBarrier(int participants, std::chrono::microseconds spin) : mParticipants(participants), mSpin(spin) {}
    void ArriveAndWait();

private:
    const int mParticipants;
    const std::chrono::microseconds mSpin;
    std::atomic<int> mArrived{0};
    std::atomic<std::uint32_t> mGeneration{0};
};

class FastStepper {
public:
    // `threads` >= 1 (std::invalid_argument otherwise); the best instruction set of the CPU.
    explicit FastStepper(int threads);
    ~FastStepper();
    FastStepper(const FastStepper&) = delete;
    FastStepper& operator=(const FastStepper&) = delete;

    // Replaces the pool; call between steps. Throws std::invalid_argument below 1. The new
    // pool starts with the next step that can use it; when its threads cannot be started,
    // that step and the following run on the caller alone and Threads() reads 1.
    void SetThreads(int threads);
    int Threads() const { return mThreads; }
    void SetKernels(const KernelTable& kernels) { mKernels = &kernels; }
    const KernelTable& Kernels() const { return *mKernels; }

    // `steps` time steps over `grids` with the operator `collision` at the rates it forms from
    // `settings`, on the calling thread and the pool, in passes of up to MaxDepth steps.
    // Allocates only when the grid size, the thread count or the periodic edges differ from the
    // last call's.
    void Step(const StepGrids& grids, Collision collision, const CollisionSettings& settings, int steps = 1);

    // The ranges of columns a pass of an nx x ny grid is shared out to with `threads`
    // threads: at least a column and MinNodesPerRange nodes each, and at least one.
    static int RangesFor(long long threads, int nx, int ny);
    // The bounds of ranges over nx columns, each range's share in proportion to its pace
    // (columns a second): ends[i] is where range i ends, ends.back() is nx. Every range gets at
    // least an equal share's width up to MaxDepth, so that passes stay as deep, and at most
    // twice an equal share, so that one pass timed while a thread was held up by the system
    // moves the bounds only so far. Leaves `ends` as they are for paces that are not all
    // positive finite numbers, or for more ranges than columns.
    static void ShareColumns(std::span<const double> pace, int nx, std::span<int> ends);

    // Stops the pool and frees the ranges: the end of a run. The next step builds them again.
    void Release() noexcept;

    static constexpr int MaxDepth = 4;
    static constexpr long long MinNodesPerRange = 64;

private:
    struct Slot {
        std::vector<double> values;      // nine rows of ny + 2
        std::vector<std::int64_t> sends;  // ny + 2
        double* rows[9] = {};            // rows[q][y], y in [-1, ny]
    };
    struct Range {
        int x0 = 0;
        int x1 = 0;
        Slot ring[MaxDepth][3];           // ring[s][c mod 3]: column c after sweep s's collision
        Slot beyond;                      // a column beyond a grid edge that is not periodic: sends nothing
        // The first and last `depth` columns before the pass, saved for the left and the
        // right neighbour, which then step them in place.
        std::vector<double> firstColumns;
        std::vector<double> lastColumns;
        std::vector<double> scratch;      // fields of a neighbour's column, discarded
        double seconds = 0.0;             // the last pass's sweep, written by its thread
        double pace = 0.0;                // columns a second, smoothed; 0 before the first pass
    };

    void prepare(int nx, int ny, PeriodicEdges periodic);
    void pass(int depth);
    // After a pass: the ranges' bounds in proportion to how fast each range's thread went.
    void rebalance();
    void startPool(int threads);
    void stopPool() noexcept;
    void poolLoop(int participant, std::uint32_t seen);
    void runParticipant(int participant);
    void saveEdges(int index);
    // The range whose last columns lie left of range `index`, and the one whose first columns
    // lie right of it: the next ranges, across the grid's edge when x is periodic; -1 for none.
    int leftOf(int index) const;
    int rightOf(int index) const;
    void sweep(int index);

    int mThreads = 1;
    const KernelTable* mKernels = nullptr;
    int mNx = -1;
    int mNy = -1;
    PeriodicEdges mPeriodic;  // of the ranges built: their saved edges and their slots' padding
    std::vector<Range> mRanges;
    std::vector<double> mPaces;  // the ranges' paces and ends for ShareColumns, sized with them
    std::vector<int> mEnds;

    // The step being run; written by the caller before the start signal.
    StepGrids mGrids;
    CollideKernel mCollide = nullptr;
    CollisionSettings mSettings{};
    int mDepth = 1;  // steps of the current pass

    std::vector<std::unique_ptr<Platform::WorkerThread>> mPool;
    std::unique_ptr<StepBarrier> mEdgesSaved;
    std::unique_ptr<StepBarrier> mStepDone;
    std::atomic<std::uint32_t> mEpoch{0};  // 32 bits: a futex word, no proxy
    std::atomic<bool> mStopping{false};
    std::chrono::microseconds mSpin{0};  // how long a pool thread polls before it sleeps
};

}  // namespace Strelo::LB::MC::fast
