// The waits of host calls on a running worker: the worker holds the engine lock for a whole
// pass (several time steps while no report is due), so a call waits for the rest of the pass
// at least, and longer when the worker takes the lock back before it (the lock's fairness).
//
// Each figure is the call's whole duration as the host sees it: the wait plus the call's own
// work under the lock (copying the fields, comparing the geometry). The same calls on a
// parked worker give that work alone.

#include "LockLatency.h"

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "EngineAccess.h"
#include "Scenarios.h"
#include "Strelo.LB.Core/ILBComputation.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_bench {

namespace {

using Clock = std::chrono::steady_clock;
using Strelo::LB::MC::LBComputationMCUnsafe;

constexpr int EventInterval = 1000;  // steps between two events: the handler costs nothing
constexpr int AloneCalls = 50;
constexpr auto FreeRun = std::chrono::milliseconds(500);
constexpr auto Timeout = std::chrono::seconds(60);

// The worker's step clock: the time and count of the latest event, written by the handler.
class EventClock {
public:
    void record() {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mMutex);
        ++mEvents;
        mLast = now;
    }
    std::pair<long, Clock::time_point> latest() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return {mEvents, mLast};
    }

private:
    mutable std::mutex mMutex;
    long mEvents = 0;
    Clock::time_point mLast{};
};

template <class Pred>
void waitFor(Pred pred, const char* what) {
    const auto deadline = Clock::now() + Timeout;
    while (!pred()) {
        if (Clock::now() > deadline) throw std::runtime_error(std::string("lock latency: timed out waiting for ") + what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

template <class F>
double timeMicroseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Stops the worker on every way out, before the clock and the handler it calls go.
class RunGuard {
public:
    explicit RunGuard(LBComputationMCUnsafe& engine) : mEngine(engine) {}
    ~RunGuard() {
        try {
            mEngine.Stop();
        } catch (...) {
            // Only the data log can fail to close, and this engine has none.
        }
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    LBComputationMCUnsafe& mEngine;
};

}  // namespace

LatencyResult measureLockLatency(int n, int threads, int calls) {
    const Strelo::Geometries::GeoMatrix plain = makeGeometry(Scenario::Cavity, n);
    const Strelo::Geometries::GeoMatrix blocked = cavityWithBlock(n);

    EventClock clock;  // outlives the run, which the guard ends before it
    LBComputationMCUnsafe engine(plain, 0.1, EventInterval, -1, -1);
    engine.SetThreads(threads);
    // The pass the worker takes at this interval, asked of the stepper before the run (which
    // starts again from rest).
    Strelo::LB::MC::LBComputationBenchAccess::initDistributions(engine);
    const int passSteps =
        Strelo::LB::MC::LBComputationBenchAccess::stepFastOnce(engine, Strelo::LB::MC::Collision::LBGK, EventInterval);
    const Strelo::LB::Core::TimeStepsCalculatedEventHandler handler(
        [&clock](Strelo::LB::Core::ILBComputation&, const Strelo::LB::Core::EventArgs&) { clock.record(); });
    engine.add_TimeStepsCalculated(handler);

    LatencyResult result;
    result.n = n;
    result.threads = threads;
    result.passSteps = passSteps;
    LatencySeries pause{"Pause()", {}, {}};
    LatencySeries resume{"Resume()", {}, {}};
    LatencySeries copy{"CopyFields()", {}, {}};
    LatencySeries update{"UpdateMatrices(), same size", {}, {}};
    Strelo::LB::MC::LBFieldSnapshot snapshot;
    bool withBlock = false;
    // Alternates the two geometries, so that every update changes the block's nodes.
    const auto updateOnce = [&] {
        if (withBlock) {
            engine.UpdateMatrices(plain, blocked);
        } else {
            engine.UpdateMatrices(blocked, plain);
        }
        withBlock = !withBlock;
    };

    {
        RunGuard run(engine);
        engine.RunLBGK();

        // The mean step time over a free run, from the first event on (the start is past).
        waitFor([&] { return clock.latest().first >= 1; }, "the first event");
        const auto [events0, time0] = clock.latest();
        const auto freeStart = Clock::now();
        waitFor([&] { return Clock::now() - freeStart >= FreeRun && clock.latest().first >= events0 + 3; },
                "the free run's events");
        const auto [events1, time1] = clock.latest();
        result.meanStepMicroseconds = std::chrono::duration<double, std::micro>(time1 - time0).count() /
                                      (static_cast<double>(events1 - events0) * EventInterval);

        // The calls' own work, on a parked worker.
        engine.Pause();
        waitFor([&] { return engine.Paused(); }, "the worker to park");
        for (int i = 0; i < AloneCalls; ++i) {
            pause.aloneMicroseconds.push_back(timeMicroseconds([&] { engine.Pause(); }));
            copy.aloneMicroseconds.push_back(timeMicroseconds([&] { engine.CopyFields(snapshot); }));
            update.aloneMicroseconds.push_back(timeMicroseconds(updateOnce));
        }
        engine.Resume();

        // Gaps of random length, so that the calls fall at every phase of a step.
        std::mt19937 random(20240607u);
        std::uniform_int_distribution<int> gapMicroseconds(500, 2000);
        const auto gap = [&] { std::this_thread::sleep_for(std::chrono::microseconds(gapMicroseconds(random))); };
        for (int i = 0; i < calls; ++i) {
            gap();
            pause.microseconds.push_back(timeMicroseconds([&] { engine.Pause(); }));
            waitFor([&] { return engine.Paused(); }, "the worker to park");
            resume.microseconds.push_back(timeMicroseconds([&] { engine.Resume(); }));
            gap();
            copy.microseconds.push_back(timeMicroseconds([&] { engine.CopyFields(snapshot); }));
            gap();
            update.microseconds.push_back(timeMicroseconds(updateOnce));
        }
    }
    engine.remove_TimeStepsCalculated(handler);

    result.series = {std::move(pause), std::move(resume), std::move(copy), std::move(update)};
    return result;
}

}  // namespace strelo_bench
