#pragma once
// A run of the engine driven from the host's threads: exactly n steps and park, pause with a
// timeout, a start parked from a restored state, callbacks every N steps on the worker, the
// fields of the last park or of the run's end, and one clear end state.
//
// The driver counts steps at the engine's events, so every step count it takes is a multiple
// of the engine's reporting interval (1 steps one at a time). A park happens at an event: the
// worker then waits at the top of its next step, the engine's fields and state those of the
// step counted, until Step, Resume or Stop. Every member may be called from any host thread;
// the waits are on a condition variable.
//
//   LBComputationMCUnsafe engine(geo, nue, 1, -1, -1);
//   LBRunDriver driver(engine);                       // declare after the engine
//   driver.Start(Collision::LBGK, LBRunDriver::Begin::Parked);
//   driver.Step(100, std::chrono::seconds(10));       // 100 steps, parked again
//   LBFieldSnapshot fields = driver.Fields();

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Strelo.LB.Core/Event.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBState.h"

namespace Strelo::LB::MC {

class LBRunDriver {
public:
    using Engine = LBComputationMCUnsafe;
    using Timeout = std::chrono::milliseconds;

    enum class Begin { Running, Parked };

    enum class State {
        Idle,      // no run started yet
        Starting,  // started, the populations not yet at their start
        Running,
        Parked,    // waiting between two steps; Step, Resume or Stop go on
        Ended,     // stopped by Stop or by a callback's Finish
        Failed,    // the engine's step or a callback failed: Message() says what
        Diverged,  // a callback answered Diverged
    };
    static std::string_view StateName(State state);

    // A callback's answer.
    enum class Next { Continue, Park, Finish, Diverged };
    // Called on the worker between two steps, with the engine lock held, after every
    // `interval` steps of the run; `step` counts them (from the start step of the run). It may
    // read and change the engine (CopyFields, CopyState, UpdateMatrices); it must not wait for
    // another thread nor call the driver. An exception fails the run.
    using Callback = std::function<Next(Engine& engine, std::int64_t step)>;

    // Subscribes to the engine's events and notices (one driver an engine). Throws
    // std::invalid_argument when the engine's reporting interval is below 1. A run the engine
    // has already is none of the driver's: it is Idle until its own Start.
    explicit LBRunDriver(Engine& engine);
    // Unsubscribes, after a callback or notice being told has finished; the engine must still
    // exist. A run stays as it is, parked or running, until the engine's Stop or teardown.
    ~LBRunDriver();
    LBRunDriver(const LBRunDriver&) = delete;
    LBRunDriver& operator=(const LBRunDriver&) = delete;

    // Adds a callback every `interval` steps, a positive multiple of the engine's reporting
    // interval (std::invalid_argument otherwise). Callbacks of one step are called in the
    // order they were added. Only while no run is live (std::logic_error).
    void Every(std::int64_t interval, Callback callback);

    // Starts a run (std::logic_error while one is live, the driver's or another). Parked:
    // waits, at most `timeout`, until the populations stand at their rest start with the run
    // parked before its first step, and returns whether it did; Running returns true at once.
    bool Start(Collision collision, Begin begin, Timeout timeout = DefaultTimeout);
    // Starts parked from `state` (an LBState of this engine's size; std::invalid_argument
    // otherwise, before anything starts): the engine restores it before its first step, and
    // the step count begins at `step`. Returns whether the run parked within `timeout`.
    bool StartFrom(Collision collision, const LBState& state, std::int64_t step, Timeout timeout = DefaultTimeout);

    // From a park, exactly `steps` steps more (a positive multiple of the reporting interval;
    // std::invalid_argument otherwise), then parked again. Returns true once parked at the
    // new count within `timeout`; false when the run ended first or the time ran out (the
    // run then parks when it reaches the count). std::logic_error when not parked.
    bool Step(std::int64_t steps, Timeout timeout = DefaultTimeout);
    // Parks the run at its next event. Returns true when it is parked within `timeout`
    // (at once when parked already), false when the run ended or the time ran out.
    bool Pause(Timeout timeout = DefaultTimeout);
    // Waits, asking nothing, until the run parks (at a Step's count, a Pause or a callback's
    // Park) or is over. True when parked within `timeout`, at once when parked already.
    bool WaitParked(Timeout timeout = DefaultTimeout);
    // Lets the run go on without a step target: a parked run, or one about to park, resumes,
    // and a pause or step count asked for and not reached yet is dropped.
    void Resume();
    // Ends the driver's run and waits for its worker, also after an end, so that the engine
    // runs no longer when it returns; the fields are kept. Nothing happens before a start.
    void Stop();
    // Waits until the run has ended, failed or diverged. True when it has within `timeout`.
    bool WaitForEnd(Timeout timeout = DefaultTimeout);

    State GetState() const;
    // What ended the run: the engine's failure text, a callback's exception, the step a
    // callback saw divergence at; empty otherwise.
    std::string Message() const;
    // Steps counted so far in this run.
    std::int64_t Steps() const;
    // The fields copied as the run last parked, or as it ended: those of its last step (with an
    // interval above 1, a run stopped while running may have gone past Steps()). Empty before
    // either.
    LBFieldSnapshot Fields() const;
    // The same into `out`, reusing its storage. False, leaving it untouched, when none.
    bool Fields(LBFieldSnapshot& out) const;
    // The same, with the step count the copy was taken at.
    bool Fields(LBFieldSnapshot& out, std::int64_t& step) const;

    // Generous: sanitizer builds run the worker many times slower.
    static constexpr Timeout DefaultTimeout{30000};

private:
    struct Subscription {
        std::int64_t interval;
        Callback callback;
    };

    // On the worker, with the engine lock held.
    void onStarted();
    void onParked();
    void onEvent();
    void onEnded(std::string_view failure);
    // Under mMutex and the engine lock, on the worker.
    void copyFieldsLocked();
    // Under mMutex, on the worker: the run ends with `state` at its end notice, unless an end
    // is decided already.
    void endLocked(State state, std::string message);
    bool live() const;      // under mMutex
    bool terminal() const;  // under mMutex
    // On the worker: ends the run at the top of its next step.
    void stopFromWorker();
    bool start(Collision collision, Begin begin, const LBState* state, std::int64_t step, Timeout timeout);
    // Waits under `lock` until the run is parked or over; true when parked.
    bool waitParked(std::unique_lock<std::mutex>& lock, Timeout timeout);

    Engine& mEngine;
    const std::int64_t mInterval;
    std::vector<Subscription> mCallbacks;  // changed only while no run is live
    Core::TimeStepsCalculatedEventHandler mHandler;

    mutable std::mutex mMutex;  // taken after the engine lock, never before it
    std::condition_variable mChanged;
    State mState = State::Idle;
    std::string mMessage;
    std::int64_t mSteps = 0;
    std::optional<std::int64_t> mTarget;  // park at this count
    bool mPauseWanted = false;
    bool mParking = false;  // the engine has been asked to park; Parked once it waits
    bool mStopWanted = false;
    // An end decided on the worker (a callback's answer, a refused state), told at the end
    // notice once the fields are copied.
    std::optional<State> mEnding;
    std::string mEndingMessage;
    bool mBeginParked = false;
    std::optional<LBState> mRestore;  // the state a StartFrom restores, until the run starts
    LBFieldSnapshot mFields;          // copied at the last park or the end
    bool mHasFields = false;
    std::int64_t mFieldsStep = 0;
};

}  // namespace Strelo::LB::MC
