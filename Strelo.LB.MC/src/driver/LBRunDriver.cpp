// The run driver: step counts and parks at the engine's events, the waits of the host's threads.
//
// Lock order: the engine lock, then the driver's mutex. The worker's notices and event come
// with the engine lock held and take the mutex (copying the fields and asking for a pause
// under both); a host thread never calls the engine while it holds the mutex.

#include "Strelo.LB.MC/LBRunDriver.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace Strelo::LB::MC {

namespace {

using Lock = std::unique_lock<std::mutex>;

// "a callback failed at step 40: <what>"
std::string callbackFailure(std::int64_t step, const char* what) {
    return "a callback failed at step " + std::to_string(step) + ": " + what;
}

}  // namespace

std::string_view LBRunDriver::StateName(State state) {
    switch (state) {
        case State::Idle: return "idle";
        case State::Starting: return "starting";
        case State::Running: return "running";
        case State::Parked: return "parked";
        case State::Ended: return "ended";
        case State::Failed: return "failed";
        case State::Diverged: return "diverged";
    }
    return "unknown";
}

LBRunDriver::LBRunDriver(Engine& engine)
    : mEngine(engine),
      mInterval(engine.ReportingInterval()),
      mHandler([this](Core::ILBComputation&, const Core::EventArgs&) { onEvent(); }) {
    if (mInterval < 1) {
        throw std::invalid_argument("LBRunDriver: the engine's reporting interval is " + std::to_string(mInterval) +
                                    " steps; expected at least 1");
    }
    Engine::RunNotices notices;
    notices.started = [this] { onStarted(); };
    notices.parked = [this] { onParked(); };
    notices.ended = [this](std::string_view failure) { onEnded(failure); };
    mEngine.add_TimeStepsCalculated(mHandler);
    try {
        mEngine.SetRunNotices(std::move(notices));
    } catch (...) {
        mEngine.remove_TimeStepsCalculated(mHandler);
        throw;
    }
}

LBRunDriver::~LBRunDriver() {
    // Both under the engine lock: the worker tells nothing more to this driver afterwards.
    try {
        mEngine.SetRunNotices({});
        mEngine.remove_TimeStepsCalculated(mHandler);
    } catch (...) {
        // Only the engine lock can fail; teardown passes nothing on.
    }
}

void LBRunDriver::Every(std::int64_t interval, Callback callback) {
    if (!callback) throw std::invalid_argument("LBRunDriver::Every: the callback is empty");
    if (interval < 1 || interval % mInterval != 0) {
        throw std::invalid_argument("LBRunDriver::Every: " + std::to_string(interval) +
                                    " steps; expected a positive multiple of the reporting interval " +
                                    std::to_string(mInterval));
    }
    const std::lock_guard<std::mutex> guard(mMutex);
    if (live() || mEngine.Running()) {
        throw std::logic_error("LBRunDriver::Every: a run is live; expected callbacks added before the start");
    }
    mCallbacks.push_back({interval, std::move(callback)});
}

bool LBRunDriver::Start(Collision collision, Begin begin, Timeout timeout) {
    return start(collision, begin, nullptr, 0, timeout);
}

bool LBRunDriver::StartFrom(Collision collision, const LBState& state, std::int64_t step, Timeout timeout) {
    const Engine::GridSize size = mEngine.Size();
    if (state.nx != size.nx || state.ny != size.ny) {
        throw std::invalid_argument("LBRunDriver::StartFrom: a state of " + std::to_string(state.nx) + " x " +
                                    std::to_string(state.ny) + " nodes; expected the engine's " +
                                    std::to_string(size.nx) + " x " + std::to_string(size.ny));
    }
    if (step < 0) {
        throw std::invalid_argument("LBRunDriver::StartFrom: step " + std::to_string(step) +
                                    "; expected 0 or more");
    }
    return start(collision, Begin::Parked, &state, step, timeout);
}

bool LBRunDriver::start(Collision collision, Begin begin, const LBState* state, std::int64_t step, Timeout timeout) {
    bool ended = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (live()) {
            throw std::logic_error(std::string("LBRunDriver: a run is ") + std::string(StateName(mState)) +
                                   "; expected Stop or its end before another start");
        }
        ended = terminal();
    }
    // The last run's worker may still be returning from its end: reclaim it first.
    if (ended && mEngine.Running()) mEngine.Stop();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        mState = State::Starting;
        mMessage.clear();
        mSteps = step;
        mTarget.reset();
        mPauseWanted = false;
        mStopWanted = false;
        mBeginParked = begin == Begin::Parked;
        mParking = mBeginParked;
        if (state != nullptr) mRestore = *state;
        mHasFields = false;
        mEnding.reset();
        mEndingMessage.clear();
    }
    // A pause left over from the last run would otherwise hold this one.
    if (begin == Begin::Parked) {
        mEngine.Pause();
    } else {
        mEngine.Resume();
    }
    try {
        mEngine.Run(collision);
    } catch (...) {
        const std::lock_guard<std::mutex> guard(mMutex);
        mState = State::Idle;
        mParking = false;
        mRestore.reset();
        throw;
    }
    if (begin == Begin::Running) return true;
    Lock lock(mMutex);
    return waitParked(lock, timeout);
}

bool LBRunDriver::Step(std::int64_t steps, Timeout timeout) {
    if (steps < 1 || steps % mInterval != 0) {
        throw std::invalid_argument("LBRunDriver::Step: " + std::to_string(steps) +
                                    " steps; expected a positive multiple of the reporting interval " +
                                    std::to_string(mInterval));
    }
    Lock lock(mMutex);
    if (mState != State::Parked) {
        throw std::logic_error(std::string("LBRunDriver::Step: the run is ") + std::string(StateName(mState)) +
                               "; expected it parked");
    }
    const std::int64_t target = mSteps + steps;
    mTarget = target;
    mState = State::Running;
    lock.unlock();
    mEngine.Resume();
    lock.lock();
    return waitParked(lock, timeout) && mSteps == target;
}

bool LBRunDriver::Pause(Timeout timeout) {
    Lock lock(mMutex);
    if (mState == State::Parked) return true;
    if (!live()) return false;
    mPauseWanted = true;
    return waitParked(lock, timeout);
}

bool LBRunDriver::WaitParked(Timeout timeout) {
    Lock lock(mMutex);
    return waitParked(lock, timeout);
}

void LBRunDriver::Resume() {
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState != State::Parked && mState != State::Running) return;
        mTarget.reset();
        mPauseWanted = false;
        // Running and not about to park: nothing pending is left to lift.
        if (mState == State::Running && !mParking) return;
        // A park the worker has been asked for: its parked notice is then ignored, and the
        // engine's pause lifted below, before or after the worker reaches it.
        mState = State::Running;
        mParking = false;
    }
    mEngine.Resume();
}

void LBRunDriver::Stop() {
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == State::Idle) return;
        if (live()) mStopWanted = true;  // a worker not started yet ends at its start
    }
    // From a host thread: waits for the worker, whose end notice comes first; after an end
    // it only reclaims a worker still returning.
    mEngine.Stop();
}

bool LBRunDriver::WaitForEnd(Timeout timeout) {
    Lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [this] { return !live(); }) && terminal();
}

LBRunDriver::State LBRunDriver::GetState() const {
    const std::lock_guard<std::mutex> guard(mMutex);
    return mState;
}

std::string LBRunDriver::Message() const {
    const std::lock_guard<std::mutex> guard(mMutex);
    return mMessage;
}

std::int64_t LBRunDriver::Steps() const {
    const std::lock_guard<std::mutex> guard(mMutex);
    return mSteps;
}

LBFieldSnapshot LBRunDriver::Fields() const {
    LBFieldSnapshot fields;
    Fields(fields);
    return fields;
}

bool LBRunDriver::Fields(LBFieldSnapshot& out) const {
    std::int64_t step = 0;
    return Fields(out, step);
}

bool LBRunDriver::Fields(LBFieldSnapshot& out, std::int64_t& step) const {
    const std::lock_guard<std::mutex> guard(mMutex);
    if (!mHasFields) return false;
    out = mFields;
    step = mFieldsStep;
    return true;
}

void LBRunDriver::onStarted() {
    bool stop = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState != State::Starting) return;  // a run the driver did not start
        if (mRestore) {
            try {
                mEngine.RestoreState(*mRestore);
            } catch (const std::exception& e) {
                endLocked(State::Failed, std::string("the restored state was refused: ") + e.what());
            }
            mRestore.reset();
        }
        if (mState == State::Starting && !mBeginParked) mState = State::Running;
        stop = mStopWanted || mEnding.has_value();
        mChanged.notify_all();
    }
    if (stop) stopFromWorker();
}

void LBRunDriver::onParked() {
    const std::lock_guard<std::mutex> guard(mMutex);
    if (!mParking || mEnding) return;
    mParking = false;
    // A pause asked for while this park was on its way is met by it. Left standing, it would
    // park the next Step at its first event, short of its target.
    mPauseWanted = false;
    copyFieldsLocked();
    mState = State::Parked;
    mChanged.notify_all();
}

void LBRunDriver::onEvent() {
    std::int64_t step = 0;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if ((mState != State::Running && mState != State::Parked) || mEnding) return;
        // An event while parked: the engine was resumed past the driver; the run goes on.
        mState = State::Running;
        mSteps += mInterval;
        step = mSteps;
    }
    // mCallbacks changes only while no worker is alive.
    Next next = Next::Continue;
    std::string failure;
    try {
        for (const Subscription& subscription : mCallbacks) {
            if (step % subscription.interval != 0) continue;
            const Next answer = subscription.callback(mEngine, step);
            if (static_cast<int>(answer) > static_cast<int>(next)) next = answer;
            if (next == Next::Finish || next == Next::Diverged) break;
        }
    } catch (const std::exception& e) {
        failure = callbackFailure(step, e.what());
    } catch (...) {
        failure = callbackFailure(step, "an exception that is no std::exception");
    }
    bool stop = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (!failure.empty()) {
            endLocked(State::Failed, std::move(failure));
        } else if (next == Next::Diverged) {
            endLocked(State::Diverged, "a callback found the flow diverged at step " + std::to_string(step));
        } else if (next == Next::Finish) {
            endLocked(State::Ended, {});
        } else if (next == Next::Park || mPauseWanted || (mTarget && step >= *mTarget)) {
            mPauseWanted = false;
            mTarget.reset();
            mParking = true;
            // Under the mutex, so that a Resume that lifts this park comes after it: the
            // worker waits at the top of its next step; onParked tells.
            mEngine.Pause();
        }
        stop = mEnding.has_value();
    }
    if (stop) stopFromWorker();
}

void LBRunDriver::onEnded(std::string_view failure) {
    const std::lock_guard<std::mutex> guard(mMutex);
    if (!live()) return;  // a run the driver did not start
    copyFieldsLocked();
    if (!failure.empty()) {
        endLocked(State::Failed, std::string(failure));
    } else {
        endLocked(State::Ended, {});
    }
    mState = *mEnding;
    mMessage = std::move(mEndingMessage);
    mEnding.reset();
    mParking = false;
    mTarget.reset();
    mRestore.reset();
    mChanged.notify_all();
}

void LBRunDriver::copyFieldsLocked() {
    try {
        mHasFields = mEngine.CopyFields(mFields);
        mFieldsStep = mSteps;
    } catch (...) {
        mHasFields = false;  // no memory for the copy: the park or the end goes without fields
    }
}

void LBRunDriver::endLocked(State state, std::string message) {
    if (mEnding) return;
    mEnding = state;
    mEndingMessage = std::move(message);
}

bool LBRunDriver::live() const {
    return mState == State::Starting || mState == State::Running || mState == State::Parked;
}

bool LBRunDriver::terminal() const {
    return mState == State::Ended || mState == State::Failed || mState == State::Diverged;
}

void LBRunDriver::stopFromWorker() {
    try {
        mEngine.Stop();  // from the worker: returns at once, no step follows
    } catch (...) {
        // The data log could not be closed; the run ends as it was told all the same.
    }
}

bool LBRunDriver::waitParked(Lock& lock, Timeout timeout) {
    mChanged.wait_for(lock, timeout, [this] { return mState == State::Parked || !live(); });
    return mState == State::Parked;
}

}  // namespace Strelo::LB::MC
