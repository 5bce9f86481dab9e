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
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "Geometry.h"
#include "Strelo.LB.Core/ILBComputation.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_python {

struct SessionOptions {
    double nu = 0.1;
    bool mrt = false;
    std::optional<int> threads;
    std::optional<NodeIndex> outputNode;
    std::optional<std::string> logPath;
    int interval = 1;
    std::optional<std::string> instructionSet;
};

struct PaintRequest {
    std::string field = "speed";
    int isolines = 0;
    std::string vectors;  // "", "grey" or "colour"
    std::optional<int> width;
    py::object range = py::none();  // None, "auto", "pNN", "MIN:MAX" or (min, max)
    std::optional<int> scaling;
    bool svg = false;
};

class Session {
public:
    // Throws std::invalid_argument (ValueError) with the engine's message for a viscosity out
    // of range, a thread count or instruction set it refuses, and py::value_error for
    // options of ours that do not fit.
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

    // Ends the worker without passing anything on: teardown and interpreter exit.
    void Shutdown() noexcept;

private:
    enum class RunState { Idle, Running, Paused, Ending, Ended };

    // The engine's TimeStepsCalculated handler, on the worker with the engine lock held.
    void onReport();
    // On the worker: takes the last fields and forces, then ends the run from inside.
    void finishOnWorker();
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
    void refuseEnded(const char* operation);
    void refuseOnWorker(const char* operation) const;
    bool onWorker() const;

    std::unique_ptr<Strelo::LB::MC::LBComputationMCUnsafe> mEngine;
    Strelo::LB::Core::TimeStepsCalculatedEventHandler mHandler;
    const bool mMrt;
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
    std::vector<long long> mEvery;     // under mMutex: the callbacks' intervals
    std::vector<long long> mProbeSteps;  // under mMutex
    std::vector<double> mProbeValues;    // under mMutex: ux, uy, rho per sample
    Strelo::LB::MC::LBFieldSnapshot mFinalFields;  // under mMutex, once the run has ended
    std::optional<Strelo::LB::MC::LBComputationMCUnsafe::WallForce> mFinalForce;

    std::vector<std::pair<long long, py::object>> mCallbacks;  // under the GIL

    std::mutex mGeometryMutex;
    std::shared_ptr<const Strelo::Geometries::GeoMatrix> mGeometry;  // under mGeometryMutex
};

// Stops the workers of every live session: registered with atexit, so that no worker asks
// for the GIL of an interpreter that is going away.
void ShutdownAllSessions();

}  // namespace strelo_python
