#pragma once
// Deterministic stepping of an engine's worker for tests, bounded waits, and a hang watchdog.
//
// The stepper drives the run through the library's run driver, which parks the worker at the
// top of the step after the count, until the test lets it go on. With a reporting interval of
// 1 each event is one time step; a test runs exactly N steps and reads the fields in between,
// while the worker waits and writes nothing.
//
//   LBComputationMCUnsafe engine(geo, nue, 1, -1, -1);
//   strelo_test::Stepper stepper(engine);   // declare after the engine: it stops the run
//   stepper.start(Strelo::LB::MC::Collision::LBGK);
//   ASSERT_TRUE(stepper.step(5));            // five time steps, worker parked again

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBRunDriver.h"

namespace strelo_test {

// Generous: sanitizer builds run the worker many times slower.
inline constexpr std::chrono::milliseconds WaitTimeout{30000};

// Waits until `pred` holds, for state that comes with no notification of its own (Running,
// Paused). Polls with short naps; returns the predicate's last value at the deadline.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = WaitTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Ends the process when a test has not finished in time, so that a deadlock (for instance a
// worker that never ends, which would block the engine's teardown) fails instead of hanging.
// `describe`, when given, says what the test's threads were doing; it runs on the watchdog's
// thread while they hang, so it may read only state that is safe to read from there (atomics).
class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::milliseconds limit = 4 * WaitTimeout, std::function<std::string()> describe = {})
        : mDescribe(std::move(describe)), mThread([this, limit] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mDone.wait_for(lock, limit, [this] { return mFinished; })) {
                  std::fprintf(stderr, "HangWatchdog: the test did not finish within %lld ms (deadlock?)\n",
                               static_cast<long long>(limit.count()));
                  if (mDescribe) std::fprintf(stderr, "HangWatchdog: %s\n", mDescribe().c_str());
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mFinished = true;
        }
        mDone.notify_all();
        mThread.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::function<std::string()> mDescribe;
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
    std::thread mThread;  // last: starts once the members above exist
};

class Stepper {
public:
    using Engine = Strelo::LB::MC::LBComputationMCUnsafe;
    using Driver = Strelo::LB::MC::LBRunDriver;
    // Runs in a callback on the worker, with the engine lock held, at every event before the
    // event is counted; `event` counts from 1.
    using Action = std::function<void(Engine& engine, int event)>;

    explicit Stepper(Engine& engine) : mDriver(engine), mInterval(engine.ReportingInterval()) {
        mDriver.Every(mInterval, [this](Engine& running, std::int64_t) { return onEvent(running); });
    }
    // Stops a live run; the engine must still exist (declare the stepper after it).
    ~Stepper() = default;
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;

    // Set before start, or while the worker is parked.
    void setAction(Action action) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAction = std::move(action);
    }

    // Starts a run that initialises its populations and parks before its first step.
    // Returns false when the worker did not reach the pause wait in time.
    [[nodiscard]] bool start(Strelo::LB::MC::Collision collision) {
        return mDriver.Start(collision, Driver::Begin::Parked, WaitTimeout);
    }

    // Lets the worker run `events` reporting intervals (time steps, at interval 1) and returns
    // once it is parked again. False on a timeout.
    [[nodiscard]] bool step(int events = 1) {
        if (events < 1) return waitParked();
        return mDriver.Step(static_cast<std::int64_t>(events) * mInterval, WaitTimeout);
    }

    // True once the worker waits in the pause wait (and so writes nothing until the next step).
    [[nodiscard]] bool waitParked() { return mDriver.Pause(WaitTimeout); }

    // Waits until `count` events have been recorded. False on a timeout.
    [[nodiscard]] bool waitForEvents(int count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCounted.wait_for(lock, WaitTimeout, [&] { return mEvents >= count; });
    }

    int events() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    Driver::Next onEvent(Engine& engine) {
        Action action;
        int event = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            action = mAction;
            event = mEvents + 1;
        }
        if (action) action(engine, event);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents = event;
        }
        mCounted.notify_all();
        return Driver::Next::Continue;
    }

    Driver mDriver;
    const int mInterval;
    mutable std::mutex mMutex;
    std::condition_variable mCounted;
    Action mAction;
    int mEvents = 0;
};

}  // namespace strelo_test
