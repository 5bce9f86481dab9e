#pragma once
// An engine run driven from Python: synchronous steps (the worker pauses itself at the
// target), a free run with pause, resume and stop, callbacks every N steps on the worker
// (under the GIL), field copies, forces, geometry updates and pictures.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "apps/host/Divergence.h"
#include "Geometry.h"
#include "Strelo.LB.Core/ILBComputation.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/LBRunDriver.h"

namespace strelo_python {

// A run that diverged (DivergenceError in Python): the message names the step, the node and
// the likely cause; the engine is kept paused at that step for inspection.
class DivergenceFault : public std::runtime_error {
public:
    DivergenceFault(const strelo_sim::FlowFault& fault, long long step);
    long long step = 0;
    std::optional<NodeIndex> node;  // none for a drift of the mean density
    std::string cause;              // "viscosity", "mach", "boundary", "border", "mass" or "unknown"
};

struct SessionOptions {
    double nu = 0.1;
    Strelo::LB::MC::Collision collision = Strelo::LB::MC::Collision::LBGK;
    std::optional<int> threads;
    std::optional<NodeIndex> outputNode;
    std::optional<std::string> logPath;
    int interval = 1;
    std::optional<std::string> instructionSet;
    std::optional<double> mrtFluxRate;  // MRT only; empty: the rate follows tau
    std::optional<double> trtMagic;     // TRT only; empty: 3/16
    Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium;
    Strelo::LB::MC::PeriodicEdges periodic;  // none by default
    std::optional<std::pair<double, double>> bodyForce;  // empty: none
    double smagorinsky = 0.0;  // the Smagorinsky constant; 0: no subgrid model
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;  // the rule of the Wall nodes
    std::optional<std::vector<strelo_sim::WallCut>> cuts;  // empty: the geometry's
};

struct PaintRequest {
    std::string field = "speed";
    int isolines = 0;
    std::string vectors;  // "", "grey" or "colour"
    std::optional<int> width;
    py::object range = py::none();  // None, "auto", "pNN", "MIN:MAX" or (min, max)
    std::optional<int> scaling;
    bool svg = false;
    std::string colormap = "viridis";  // "viridis" or "jet"
};

class Session {
public:
    // Throws py::value_error for a viscosity that is not finite, is negative or gives a tau
    // the engine does not run (with the engine's own words as a detail) and for options of
    // ours that do not fit, std::invalid_argument (ValueError) with the engine's message for
    // a thread count or instruction set it refuses. An MRT energy-flux rate outside (0, 2), or
    // one given for LBGK, is a py::value_error. A thread count above the CPUs the process
    // may use or the grid's work is lowered with a RuntimeWarning.
    Session(Geometry geometry, const SessionOptions& options);
    // Stops the worker and waits for it.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Step(long long steps);
    void Run();
    void Pause();
    void Resume();
    void Stop();
    void OnSteps(const py::object& callback, long long every);

    py::tuple Fields();
    py::tuple Force(const std::optional<std::tuple<int, int, int, int>>& rect);
    py::tuple Probe();
    void Update(const Geometry& geometry);
    py::object Paint(const PaintRequest& request);

    // The fields between two steps (the last ones once the run has ended), the geometry they
    // lie on and the steps done; `operation` names the call in its refusals.
    struct FieldsOnGeometry {
        Strelo::LB::MC::LBFieldSnapshot fields;
        std::shared_ptr<const Strelo::Geometries::GeoMatrix> geometry;
        long long steps = 0;
    };
    FieldsOnGeometry Snapshot(const char* operation);
    // The whole lattice state between two steps, the geometry it runs on and the steps done;
    // refused (RuntimeError) before the first step and after the end, when the engine holds
    // no populations.
    struct StateOnGeometry {
        Strelo::LB::MC::LBState state;
        std::shared_ptr<const Strelo::Geometries::GeoMatrix> geometry;
        long long steps = 0;
    };
    StateOnGeometry TakeState(const char* operation);
    Strelo::LB::MC::Collision CollisionOperator() const { return mCollision; }
    // Starts the run parked at `step` (a multiple of the interval, py::value_error otherwise)
    // from `state`, taken from an engine of this grid: the session is then paused there, as
    // after step(). Only before the first step (std::logic_error otherwise).
    void StartParkedFrom(const Strelo::LB::MC::LBState& state, long long step);

    long long Steps();
    int Interval() const { return mInterval; }
    double Tau();
    double Nu();
    std::pair<int, int> Size();
    int Threads();
    void SetThreads(int threads);
    std::string InstructionSet();
    void SetInstructionSet(const std::string& name);
    double Nups() const { return mEngine->Nups(); }
    std::string State();
    Geometry CurrentGeometry();
    std::optional<NodeIndex> OutputNode() const { return mOutputNode; }
    std::optional<double> MrtFluxRate() const { return mMrtFluxRate; }
    // The TRT magic parameter of a TRT run (3/16 unless given), None for the other operators.
    std::optional<double> TrtMagic() const { return mTrtMagic; }
    Strelo::LB::MC::Openings OpeningsRule() const { return mOpenings; }
    Strelo::LB::MC::PeriodicEdges Periodic() const { return mPeriodic; }
    std::optional<std::pair<double, double>> BodyForce() const { return mBodyForce; }
    double Smagorinsky() const { return mSmagorinsky; }
    Strelo::LB::MC::Walls WallsRule() const { return mWalls; }
    // The cuts the engine holds (sorted by x, y and direction).
    std::vector<strelo_sim::WallCut> WallCuts();

    // Ends the worker without passing anything on: teardown and interpreter exit.
    void Shutdown() noexcept;

    // The cycle collector's view: the Python objects this session holds (its callbacks),
    // visited and dropped under the GIL.
    int Traverse(visitproc visit, void* arg);
    void Clear();

private:
    enum class RunState { Idle, Running, Paused, Ending, Ended };

    // The run driver's callback at every interval, on the worker with the engine lock held:
    // Park where the run is to wait, Finish where it ends from inside.
    Strelo::LB::MC::LBRunDriver::Next onReport(long long steps);
    // On the worker: takes the last fields and forces, then ends the run from inside.
    void finishOnWorker();
    // Ends the run from the host's thread and waits for the worker; returns the failure of a
    // data log that could not be closed.
    std::exception_ptr joinRun();
    void takeFinal();
    void start();
    // Starts or resumes the worker once the state says Running; a failure restores `before`.
    void go(RunState before);
    // Waits, with the GIL released, until the worker is no longer running freely; Ctrl-C
    // pauses the run and raises KeyboardInterrupt.
    void waitWhileRunning();
    // Joins a run that ended from inside and raises a failure of the worker (a callback
    // that raised) once.
    void settle();
    // Pauses a free run for the duration of `action`, then lets it go on.
    template <class Action>
    auto whilePaused(Action action);
    // The steps done, the current geometry and what `copy` takes from the engine into a
    // `Taken`, all between the same two steps.
    template <class Taken, class Copy>
    Taken takeBetweenSteps(Copy copy);
    void refuseEnded(const char* operation);
    // Raises the divergence again for a call that would step on from it.
    void refuseDiverged();
    // On the worker at `steps`: true when the fields have diverged (the run is then to park).
    bool diverged(long long steps);
    // Sets the thread count, lowered to the CPUs and the grid's work; `warn` tells when.
    void setThreads(int threads, bool warn);
    void refuseOnWorker(const char* operation) const;
    bool onWorker() const;
    // The Python object that owns this session (a new reference, under the GIL), or a null one
    // while it is being freed.
    py::object selfObject() const;

    std::unique_ptr<Strelo::LB::MC::LBComputationMCUnsafe> mEngine;
    std::unique_ptr<Strelo::LB::MC::LBRunDriver> mDriver;  // after the engine: it goes first
    const Strelo::LB::MC::Collision mCollision;
    const std::optional<double> mMrtFluxRate;
    const std::optional<double> mTrtMagic;
    const Strelo::LB::MC::Openings mOpenings;
    const Strelo::LB::MC::PeriodicEdges mPeriodic;
    const std::optional<std::pair<double, double>> mBodyForce;
    const double mSmagorinsky;
    const Strelo::LB::MC::Walls mWalls;
    const int mInterval;
    std::optional<NodeIndex> mOutputNode;

    std::mutex mMutex;  // taken after the engine lock, never before it, and never held for the GIL
    std::condition_variable mChanged;
    RunState mState = RunState::Idle;  // under mMutex
    long long mSteps = 0;              // under mMutex
    long long mTarget = -1;            // under mMutex
    bool mPauseRequested = false;      // under mMutex
    bool mStopRequested = false;       // under mMutex: stop() from a callback
    std::exception_ptr mFailure;       // under mMutex
    std::exception_ptr mDiverged;      // under mMutex: the divergence, once found
    unsigned long long mMessagesAtStart = 0;  // the engine's error messages before the run
    std::vector<long long> mEvery;     // under mMutex: the callbacks' intervals
    std::vector<long long> mProbeSteps;  // under mMutex
    std::vector<double> mProbeValues;    // under mMutex: ux, uy, rho per sample
    Strelo::LB::MC::LBFieldSnapshot mFinalFields;  // under mMutex, once the run has ended
    std::optional<Strelo::LB::MC::LBComputationMCUnsafe::WallForce> mFinalForce;

    std::vector<std::pair<long long, py::object>> mCallbacks;  // under the GIL

    // The divergence check, on the worker: every mCheckEvery steps and at step()'s target.
    const double mNu;
    const long long mCheckEvery;
    Strelo::LB::MC::LBFieldSnapshot mCheckFields;

    std::mutex mGeometryMutex;
    std::shared_ptr<const Strelo::Geometries::GeoMatrix> mGeometry;  // under mGeometryMutex
    std::vector<strelo_sim::WallCut> mCuts;                          // under mGeometryMutex: the engine's
};

// Stops the workers of every live session: registered with atexit, so that no worker asks
// for the GIL of an interpreter that is going away.
void ShutdownAllSessions();

// The engine's error messages (its message boxes): one English line on standard error, and
// the text kept for the run that ended by itself. Installed when the module is imported.
void ShowEngineMessage(const std::string& text);

}  // namespace strelo_python
