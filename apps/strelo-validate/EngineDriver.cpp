// Driving an engine run through the public API with a bounded wait.

#include "EngineDriver.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace strelo_validate {

namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;

// Shared between the test's thread and the engine's worker.
struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;             // under mutex
    std::string failure;           // under mutex; empty when the observer finished the run
    std::atomic<long> reports{0};  // written by the worker
};

}  // namespace

long driveRun(LBComputationMCUnsafe& engine, Collision op, const RunLimits& limits, const Observer& observer) {
    if (limits.reportInterval < 1) {
        throw std::invalid_argument("driveRun: report interval " + std::to_string(limits.reportInterval) +
                                    "; expected at least 1 step");
    }
    RunState state;
    const long interval = limits.reportInterval;

    const auto finish = [&state](std::string failure) {
        const std::lock_guard<std::mutex> guard(state.mutex);
        state.done = true;
        state.failure = std::move(failure);
        state.changed.notify_all();
    };

    const Strelo::LB::Core::TimeStepsCalculatedEventHandler handler(
        [&](Strelo::LB::Core::ILBComputation&, const Strelo::LB::Core::EventArgs&) {
            {
                const std::lock_guard<std::mutex> guard(state.mutex);
                if (state.done) return;  // Stop from here returns at once; the worker may raise once more
            }
            const long step = ++state.reports * interval;
            std::string failure;
            Next next = Next::Continue;
            try {
                next = observer(step, engine);
            } catch (const std::exception& e) {
                failure = std::string("the observer failed at step ") + std::to_string(step) + ": " + e.what();
            }
            if (failure.empty() && next == Next::Continue && step >= limits.maxSteps) {
                failure = "no result after " + std::to_string(step) + " steps (the limit)";
            }
            if (!failure.empty() || next == Next::Finish) {
                engine.Stop();  // on the worker: returns at once, no further step is computed
                finish(std::move(failure));
            }
        });

    // Whatever happens from here on, the worker has ended and the handler is gone before the
    // state it refers to.
    struct Subscription {
        LBComputationMCUnsafe& engine;
        const Strelo::LB::Core::TimeStepsCalculatedEventHandler& handler;
        Subscription(LBComputationMCUnsafe& e, const Strelo::LB::Core::TimeStepsCalculatedEventHandler& h)
            : engine(e), handler(h) {
            engine.add_TimeStepsCalculated(handler);
        }
        ~Subscription() {
            try {
                engine.Stop();  // from this thread Stop waits for the worker
            } catch (...) {
                // Only the data log can fail to close, and this engine keeps none.
            }
            engine.remove_TimeStepsCalculated(handler);
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
    };
    std::string failure;
    {
        const Subscription subscription(engine, handler);
        engine.Run(op);
        const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
        std::unique_lock<std::mutex> lock(state.mutex);
        for (;;) {
            // A short bounded wait, so that a run the engine ended by itself is noticed too.
            if (state.changed.wait_for(lock, std::chrono::milliseconds(100), [&state] { return state.done; })) {
                failure = state.failure;
                break;
            }
            if (!engine.Running()) {
                failure = "the engine ended the run by itself after " +
                          std::to_string(state.reports.load() * interval) + " steps (a failure in the run)";
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure = "no result within " + std::to_string(limits.timeout.count()) + " s";
                break;
            }
        }
    }
    if (!failure.empty()) throw std::runtime_error(std::string(CollisionName(op)) + " run: " + failure);
    return state.reports.load() * interval;
}

}  // namespace strelo_validate
