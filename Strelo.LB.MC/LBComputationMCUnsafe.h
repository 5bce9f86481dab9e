#pragma once
// The lattice Boltzmann engine: D2Q9 populations over a geometry matrix, LBGK or MRT time
// steps on a worker thread that the host can pause, resume, stop and feed geometry changes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Core/Event.h"
#include "Strelo.LB.Core/ILBComputation.h"
#include "Strelo.LB.Core/LBDataOutputLogger.h"
#include "Strelo.LB.Core/LBHighResTimer.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/PeriodicEdges.h"
#include "Strelo.LB.MC/Walls.h"
#include "platform/NumberFormat.h"
#include "platform/Threading.h"

namespace Strelo::LB::MC {

namespace fast {
class FastStepper;
}
namespace walls {
struct LinkTable;
}

class LBComputationMCUnsafe : public Core::ILBComputation {
public:
    // Builds an engine over `geoMatrix`: checks the viscosity `nue` (lattice units) and derives
    // the relaxation time, loads codes and boundary values into the field grids and counts the
    // active nodes. `timeSteps` is the reporting interval. An output node (outX, outY) inside
    // the grid gets a data log (LBDataOutputLogger's default file); one outside the grid, or
    // -1, gets none.
    // Throws std::invalid_argument ("tau zu klein -> grösseres nue waehlen" or
    // "tau zu groß  -> kleineres nue waehlen") for a viscosity out of range, and
    // std::invalid_argument for a geometry matrix smaller than the grid; nothing leaks.
    LBComputationMCUnsafe(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps, int outX, int outY);
    // The same, with the output-node log written to `dataLogPath`.
    LBComputationMCUnsafe(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps, int outX, int outY,
                          const std::filesystem::path& dataLogPath);
    // Stops a running worker and waits for it, then releases every grid still held.
    ~LBComputationMCUnsafe() override;
    LBComputationMCUnsafe(const LBComputationMCUnsafe&) = delete;
    LBComputationMCUnsafe& operator=(const LBComputationMCUnsafe&) = delete;

    // Run control. A second run while a worker is alive is refused with std::logic_error.
    // Stop ends the run first and then passes on a failure to close the data log.
    //
    // Between two points where the host can observe the flow (a data line, a report, a pause,
    // an update, the end of the run) the worker may compute up to four steps in one pass over
    // the grid, under one hold of the engine lock: a Pause, Stop, UpdateMatrices or field copy
    // requested during such a pass takes effect at its end. Without a data log, a pass ends at
    // every reporting step; with one, every pass is a single step.
    void RunLBGK() override;
    void RunMRT() override;
    // The run of any operator: RunLBGK is Run(Collision::LBGK). Throws std::invalid_argument for
    // a value that is no row of Collision.h, before anything starts.
    void Run(Collision collision);
    void Stop() override;
    void Pause() override;
    void Resume() override;
    bool Running() const override;
    bool Paused() const override;
    double Nups() const override;
    void add_TimeStepsCalculated(const Core::TimeStepsCalculatedEventHandler& handler) override;
    void remove_TimeStepsCalculated(const Core::TimeStepsCalculatedEventHandler& handler) override;

    // The reporting interval given at construction: the steps between two TimeStepsCalculated
    // events.
    int ReportingInterval() const;

    // What the worker tells of its run, on the worker with the engine lock held (so they may
    // read and change the engine, and must not wait for another thread): `started` once the
    // populations stand at their rest start, before the first step and before a pause
    // requested ahead of the run parks it; `parked` as the worker enters the pause wait
    // (Paused reads true from then on; the wait releases the lock); `ended` once the run is over,
    // before its grids are released (CopyFields and CopyState still read the last step),
    // with `failure` empty after a Stop and the text of the failure the message box shows
    // when a step failed. An exception from `started` or `parked` fails the run as a step's
    // would; one from `ended` is dropped. Any may be empty.
    struct RunNotices {
        std::function<void()> started;
        std::function<void()> parked;
        std::function<void(std::string_view failure)> ended;
    };
    // Under the engine lock, so at any time but from inside a notice: a notice being told
    // finishes first, and the next ones are the new.
    void SetRunNotices(RunNotices notices);

    // Live geometry change between two time steps; a new size regrids the populations.
    void UpdateMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld) override;

    // The first node of code 6 (smallest x, then smallest y) over the engine's grid size.
    bool getDataOutputNode(const Geometries::GeoMatrix& geoMatrix, int& outputX, int& outputY) const;

    // The live field grids, [x][y]; null once a run has ended. Not a consistent picture while a
    // run goes on: painters use CopyFields.
    double** Rho() const;
    double** Ux() const;
    double** Uy() const;

    // Copies density and velocity into `snapshot` between two time steps, under the engine
    // lock, reusing the snapshot's storage. Returns false, leaving it untouched, when the
    // engine holds no field grids.
    bool CopyFields(LBFieldSnapshot& snapshot) const;

    // The force the flow exerts on the walls, in lattice units (momentum per time step), by
    // momentum exchange over every link between a Fluid node and a Wall node; computed under
    // the engine lock, so from the state between two time steps (the one the fields show).
    // Summed over the wall nodes with x ascending outside, y ascending inside, and per wall
    // node over the directions 1 to 8 in ascending order. Returns false, leaving `out`
    // untouched, when the engine holds no populations (before a run or after it ended).
    struct WallForce {
        double fx;
        double fy;
        bool operator==(const WallForce&) const = default;
    };
    bool Force(WallForce& out) const;
    // The same over the wall nodes inside [x0, x1) x [y0, y1) only (grid indices; the Fluid
    // end of a link may lie outside). Throws std::invalid_argument for an empty rectangle or
    // one that does not lie inside the grid, before looking at the populations.
    bool Force(WallForce& out, int x0, int x1, int y0, int y1) const;

    // The threads that compute one time step: the worker and a pool of helpers, each sweeping
    // its own range of columns; a grid too small to share out (under 64 nodes a thread) uses
    // fewer. The default is the CPUs the process may use. Takes effect at
    // the next step; the results are the same bits for every count. Throws
    // std::invalid_argument below 1. The helpers start with the next step that shares out
    // work; when they cannot be started (no memory or threads left), the worker computes
    // alone from then on, the same bits, the run goes on, and Threads() reads 1.
    void SetThreads(int threads);
    int Threads() const;
    // The most threads a time step of an nx x ny grid shares its work out to (at least 1);
    // more would only wait at its barriers.
    static int ThreadsWithWork(int nx, int ny);

    // The instruction set of the time step's kernels: one of InstructionSets(), the best this
    // CPU runs by default ("AVX3", "AVX2", "SSE4", ...; "scalar" runs everywhere). The results
    // are the same bits for every set. Throws std::invalid_argument for a name not offered.
    void SetInstructionSet(std::string_view name);
    std::string InstructionSet() const;
    static std::vector<std::string> InstructionSets();

    // The energy-flux rate s_q of the MRT operator (the rate of its moments qx and qy). Empty by
    // default: it then follows the shear rate omega = 1 / tau as s_q = 8 (2 - omega) / (8 - omega),
    // which places a bounce-back wall halfway between two nodes at every tau but damps the
    // energy fluxes less and less as tau nears 1/2 (s_q 0.15 at tau 0.53, 0.08 at tau 0.516):
    // there a uniform flow of lattice velocity 0.1 to 0.15 is linearly unstable and the run
    // diverges where LBGK runs. A rate fixed in (0, 2), such as 1.92, keeps those modes damped
    // at every tau; the wall then lies a little off halfway (with 1.92 about 0.02 nodes inside a
    // channel of 12 rows, nearly the same at every tau). Takes effect at the next step; the same
    // bits on every thread count and instruction set. Empty sets the default back. Throws
    // std::invalid_argument for a rate that is not a number in (0, 2), changing nothing then.
    void SetMrtFluxRate(std::optional<double> rate);
    std::optional<double> MrtFluxRate() const;

    // The magic parameter Lambda = (1 / omega+ - 1/2) (1 / omega- - 1/2) of the TRT operator,
    // which fixes its antisymmetric rate omega- from omega+ = 1 / tau. 3/16 by default
    // (DefaultTrtMagic, Collision.h) puts a bounce-back wall halfway between two nodes at every
    // tau; 1/4 damps the most.
    // Takes effect at the next step; the same bits on every thread count and instruction set.
    // Throws std::invalid_argument for a value that is not a finite number above 0, changing
    // nothing then.
    void SetTrtMagic(double magic);
    double TrtMagic() const;
    // The rule of the Velocity and Density nodes (Openings.h): Equilibrium by default, the
    // reset of every opening to an equilibrium. Regularized rebuilds an opening on a straight
    // edge from its known populations and collides it with the operator, so that the velocity
    // or density prescribed holds at the node's own row for every tau. Its populations are
    // missing from beyond the grid or an Outside node (a wall's bounce-back counts as known);
    // an opening at a corner (two missing sides, or an Outside node also on a diagonal facing
    // inward) and one with no missing side keep the reset. Takes effect at the next step; the same bits on
    // every thread count and instruction set. Throws std::invalid_argument for a value outside
    // the enum, changing nothing then.
    void SetOpenings(Openings rule);
    Openings OpeningsRule() const;

    // The periodic edges: along a periodic axis a population that leaves the grid enters it at
    // the opposite edge, from the node there (when that node sends). None by default, where a
    // population whose source lies beyond the grid keeps its value. Takes effect at the next
    // step; the same bits on every thread count and instruction set.
    void SetPeriodicEdges(PeriodicEdges edges);
    PeriodicEdges Periodic() const;

    // A constant body force density (fx, fy) at every fluid node, in lattice units (Guo, Zheng
    // and Shi 2002: each operator's forcing term, and the stored velocity u = (sum f e + F/2) /
    // rho, with rho = 1 in the incompressible equilibrium). (0, 0) by default, where the steps
    // take no operation of it. Takes effect at the next step; the same bits on every thread
    // count and instruction set. Throws std::invalid_argument, changing nothing, for a part that
    // is not finite or exceeds MaxBodyForce.
    static constexpr double MaxBodyForce = 0.01;
    void SetBodyForce(double fx, double fy);
    std::pair<double, double> BodyForce() const;

    // The rule of the Wall nodes (Walls.h): Staircase by default, the full-way bounce-back that
    // puts a wall halfway along each link. Interpolated and Quadratic place the wall where
    // SetWallCuts says it cuts each link (q = 1/2 where no cut is given) by Bouzidi's linear or
    // quadratic interpolation. Takes effect at the next step; the same bits on every thread
    // count and instruction set. Throws std::invalid_argument for a value outside the enum,
    // changing nothing then.
    void SetWalls(Walls rule);
    Walls WallsRule() const;
    // The cuts of the wall links, for the interpolated rules. Throws std::invalid_argument,
    // changing nothing, for a node outside the grid, a direction outside 1 to 8, a q that is not
    // a finite number in (0, 1], or two cuts of one link (same node and direction). A cut whose
    // node is not a Fluid node, or whose link does not lead to a Wall node (across a periodic
    // edge when that edge is periodic; beyond any other edge it leads nowhere), is kept but not
    // used while so: a geometry edit of the same size can make it used, or unused, again. A
    // regridding to another size drops every cut. Takes effect at the next step. WallCuts gives
    // a copy, sorted by x, y and direction.
    void SetWallCuts(std::vector<WallCut> cuts);
    std::vector<WallCut> WallCuts() const;
    // --- the Smagorinsky subgrid model (Subgrid.cpp) ---
    // Its constant Cs: each fluid node relaxes at its own time tau_eff = (tau + sqrt(tau^2 +
    // 18 sqrt(2) Cs^2 |Pi| / rho)) / 2 from its non-equilibrium stress Pi (Hou et al. 1996), so
    // the viscosity rises where the flow is strained; LBGK, MRT (the shear rate) and TRT (omega+
    // and the omega- of the magic parameter) take their rates at tau_eff, with the body force
    // too. 0 by default, where the steps take no operation of it. Takes effect at the next step;
    // the same bits on every thread count and instruction set. Throws std::invalid_argument,
    // changing nothing, for a constant that is not a finite number from 0 to MaxSmagorinsky.
    static constexpr double MaxSmagorinsky = 0.5;
    void SetSmagorinsky(double cs);
    double Smagorinsky() const;
    // --- end of the Smagorinsky subgrid model ---

    // The whole lattice state between two time steps, under the engine lock: populations,
    // node codes, density and velocity. CopyState returns false, leaving `state` untouched,
    // when the engine holds no populations (before its run has started them, or after it
    // ended). RestoreState puts a state taken from an engine of the same grid size back, so
    // that the run goes on from it bit for bit; it throws std::logic_error without
    // populations and std::invalid_argument for a state of another size or inconsistent
    // lengths, changing nothing then.
    bool CopyState(LBState& state) const;
    void RestoreState(const LBState& state);

    // Grid size, relaxation time and viscosity, read under the engine lock.
    int SizeX() const;
    int SizeY() const;
    // Both sides from one acquisition: SizeX then SizeY may straddle a resize.
    struct GridSize {
        int nx;
        int ny;
        bool operator==(const GridSize&) const = default;
    };
    GridSize Size() const;
    double Tau() const;
    double Nue() const;

protected:
    void OnTimeStepsCalculated(const Core::EventArgs& e);
    void raise_TimeStepsCalculated(Core::ILBComputation& sender, const Core::EventArgs& e);

private:
    // The tests' access (tests/support) and the bench's (bench/EngineAccess.h) to the steps.
    friend class LBComputationTestAccess;
    friend class LBComputationBenchAccess;
    // >>> distributed run: the slab driver's access (Strelo.LB.Dist/src/SlabAccess.h)
    friend class LBComputationDistAccess;
    // <<< distributed run

    class LBCONSTANTS {
    public:
        static constexpr double OneOverNine = 1.0 / 9.0;
        static constexpr double OneOver36 = 1.0 / 36.0;
        static constexpr double OneOverFour = 1.0 / 4.0;
        static constexpr double OneOverSix = 1.0 / 6.0;
        static constexpr double OneOverThree = 1.0 / 3.0;
        static constexpr double OneOverTwelve = 1.0 / 12.0;
        static constexpr double FourOverNine = 4.0 / 9.0;
        static constexpr double TwoOverThree = 2.0 / 3.0;
    };

    // Kernels.cpp: equilibrium and moments of one node.
    static void equi(const double& density, const double& ux, const double& uy, double* feq);
    static void mak(const double* f, double& density, double& ux, double& uy);

    // Setup.cpp
    void construct(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps, int outX, int outY,
                   const std::filesystem::path* dataLogPath);
    void calcTau(double nue);
    void initMatrices(const Geometries::GeoMatrix& geoMatrix);
    void calcNumbNodes(const Geometries::GeoMatrix& geoMatrix);
    void initDistributions();
    // Releases m_f, m_rho, m_ux, m_uy, m_geomat in that order; absent grids are skipped.
    void releaseGrids() noexcept;

    // Streaming.cpp
    void propagate();

    // CollisionSweep.cpp: the reference sweep of an operator, and the sweeps by name.
    void collide(Collision collision);
    void collideLBGK();
    void collideMRT();

    // FastStep.cpp: the worker's time steps, bitwise equal to collision sweeps each followed
    // by propagate: up to `steps` of them in one pass (at least 1, at most the stepper's
    // depth), returning how many; and the one-byte node kinds they read, beside m_geomat.
    int stepFast(Collision collision, int steps = 1);
    void syncKinds();
    // The direction (1 to 4) of the outward normal of the opening at (x, y) on a straight edge,
    // 0 for any other node; from m_kinds.
    std::uint8_t openingSide(int x, int y) const;

    // Walls.cpp: the links of the interpolated walls (null under the staircase), rebuilt when
    // the kinds, the cuts, the rule or the periodic edges have changed; the reference path's
    // save of their post-collision values after its collision sweep, and their setting after
    // propagate.
    walls::LinkTable* wallLinks();
    void saveWallLinks();
    void setWallLinks();

    // RunControl.cpp
    void startRun(Collision collision);
    // The worker's body: the time loop of a run with the operator's steps.
    void calculation(Collision collision);
    // Teardown's part of run control: ends a live run as Stop does and waits for the worker.
    void stopForTeardown() noexcept;

    // GeometryUpdate.cpp: the two kinds of update, and density and velocity after a regridding.
    void updateSameSize(const Geometries::GeoMatrix& geoMatrix);
    void resizeMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld);
    void recomputeFields(const Geometries::GeoMatrix& geoMatrix);

    // Regridding.cpp
    void interpolateMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld,
                             double*** f_old);
    static double ShepardInterpolation(double x, double y, int n_stuetz, const double* xn, const double* yn,
                                       const double* fn, double nue);

    Core::Event<Core::ILBComputation, Core::EventArgs> TimeStepsCalculated;
    int m_nx = 0;
    int m_ny = 0;
    int mTimeSteps = 0;
    double m_tau = 0.0;
    double m_nue = 0.0;
    std::optional<double> mMrtFluxRate;  // under mLock; empty: s_q follows omega
    double mTrtMagic = DefaultTrtMagic;  // under mLock
    Openings mOpenings = Openings::Equilibrium;  // under mLock
    PeriodicEdges mPeriodic;             // under mLock
    double mBodyForceX = 0.0;            // under mLock
    double mBodyForceY = 0.0;            // under mLock
    Walls mWalls = Walls::Staircase;     // under mLock
    std::vector<WallCut> mWallCuts;      // under mLock; sorted by x, y, direction, no link twice
    std::unique_ptr<walls::LinkTable> mWallLinks;  // derived from the kinds and the above
    bool mWallLinksStale = true;         // the kinds or the cuts have changed since the build
    MC::Walls mWallLinksRule = MC::Walls::Staircase;
    PeriodicEdges mWallLinksPeriodic;
    double mSmagorinsky = 0.0;           // under mLock; 0: no subgrid model
    double*** m_f = nullptr;
    double** m_rho = nullptr;
    double** m_ux = nullptr;
    double** m_uy = nullptr;
    double** m_geomat = nullptr;
    std::vector<std::uint8_t> m_kinds;  // KindOf(m_geomat), x-major; rebuilt wherever m_geomat changes
    std::vector<std::uint8_t> m_sides;  // beside m_kinds: each opening's side (openingSide), else 0
    std::unique_ptr<fast::FastStepper> mStepper;
    std::unique_ptr<Platform::WorkerThread> mThread;
    RunNotices mNotices;  // under mLock
    bool mPause = false;           // under mLock
    bool mStopRequested = false;   // under mLock
    std::atomic<double> mNups{0.0};
    std::atomic<double> mNumbNodes{0.0};
    std::unique_ptr<Core::LBDataOutputLogger> mDataOutputLogger;
    int mOutX = -1;
    int mOutY = -1;
    Platform::NumberCulture m_ci;

    // The engine lock: re-entrant, with one condition.
    mutable Platform::ReentrantLock mLock;
    // True while the worker is blocked: in the pause wait or waiting for the engine lock.
    std::atomic<bool> mWorkerBlocked{false};
    // True from the start of a worker until its body has returned.
    std::atomic<bool> mWorkerAlive{false};
    // The clock the run's timer reads; tests replace it, production keeps the monotonic clock.
    Core::LBHighResTimer::Clock mClock;
};

}  // namespace Strelo::LB::MC
