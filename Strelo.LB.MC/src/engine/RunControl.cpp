// The worker thread, its time loop, pause, resume and stop.

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"
#include "platform/MessageBox.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

// The engine lock as the worker takes it: while it has to wait for another holder it counts
// as blocked, so that Paused reads true while the host holds the lock.
class WorkerLockGuard {
public:
    WorkerLockGuard(Platform::ReentrantLock& lock, std::atomic<bool>& blocked) : mLock(lock) {
        if (!mLock.try_lock()) {
            blocked.store(true);
            try {
                mLock.lock();
            } catch (...) {
                blocked.store(false);
                throw;
            }
            blocked.store(false);
        }
    }
    ~WorkerLockGuard() { mLock.unlock(); }
    WorkerLockGuard(const WorkerLockGuard&) = delete;
    WorkerLockGuard& operator=(const WorkerLockGuard&) = delete;

private:
    Platform::ReentrantLock& mLock;
};

// What a run that fails tells: the message box's text without its blank lines.
constexpr std::string_view RunFailureText = "Error in LBComputation.calculation()";

// Clears a flag when the scope ends, however it ends.
class ClearOnExit {
public:
    explicit ClearOnExit(std::atomic<bool>& flag) : mFlag(flag) {}
    ~ClearOnExit() { mFlag.store(false); }
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

private:
    std::atomic<bool>& mFlag;
};

// The interval test of one step. A zero interval fails here rather than reaching the
// remainder, which C++ leaves undefined for a zero divisor. The counter is positive and
// 64-bit, so the remainder itself cannot overflow.
bool isReportingStep(std::int64_t stepCounter, int timeSteps) {
    if (timeSteps == 0) {
        throw std::domain_error("calculation: the reporting interval is 0 time steps; expected a non-zero interval");
    }
    return stepCounter % static_cast<std::int64_t>(timeSteps) == 0;
}

// The steps from `stepCounter` to the next reporting step, at least 1 (a zero interval lets
// one step be done, then fails at the interval test).
int stepsToNextReport(std::int64_t stepCounter, int timeSteps) {
    if (timeSteps == 0) return 1;
    const std::int64_t interval = timeSteps < 0 ? -static_cast<std::int64_t>(timeSteps) : timeSteps;
    const std::int64_t left = interval - stepCounter % interval;
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

// "Ux:<ux> <uy> <rho>", no blank at the end and no line terminator.
std::string outputNodeLine(double ux, double uy, double rho, const Platform::NumberCulture& culture) {
    std::string line = "Ux:";
    line += Platform::FormatGeneral15(ux, culture);
    line += ' ';
    line += Platform::FormatGeneral15(uy, culture);
    line += ' ';
    line += Platform::FormatGeneral15(rho, culture);
    return line;
}

}  // namespace

void LBComputationMCUnsafe::RunLBGK() { startRun(Collision::LBGK); }

void LBComputationMCUnsafe::RunMRT() { startRun(Collision::MRT); }

void LBComputationMCUnsafe::Run(Collision collision) { startRun(collision); }

void LBComputationMCUnsafe::startRun(Collision collision) {
    const std::string name = std::string("Run") + CollisionName(collision);  // refuses an unknown value
    // mThread is written only here, on the host's thread, and only while no worker is alive;
    // the worker reads it only while it is alive.
    if (mWorkerAlive.load()) {
        throw std::logic_error(name +
                               ": a run is still active on this engine; expected Stop or the end of "
                               "the run before another start");
    }
    if (mThread != nullptr) {
        mThread->Join();  // the body has returned; reclaim the thread before replacing it
        mThread.reset();
    }
    {
        Guard guard(mLock);
        mStopRequested = false;
    }
    auto worker = std::make_unique<Platform::WorkerThread>([this, collision] { calculation(collision); });
    mThread = std::move(worker);
    mWorkerAlive.store(true);
    try {
        mThread->Start();
    } catch (...) {
        mWorkerAlive.store(false);
        throw;
    }
    mThread->SetBelowNormalPriority();
}

void LBComputationMCUnsafe::calculation(Collision collision) {
    ClearOnExit alive(mWorkerAlive);
    ClearOnExit blocked(mWorkerBlocked);
    std::string_view failure;  // empty unless a step fails
    try {
        double accumulatedSeconds = 0.0;
        int timeSteps = 0;
        {
            WorkerLockGuard guard(mLock, mWorkerBlocked);
            initDistributions();
            timeSteps = mTimeSteps;
            if (mNotices.started) mNotices.started();
        }
        Core::LBHighResTimer timer(mClock);
        timer.Start();
        // 64-bit: the same counts as a 32-bit counter up to 2^31, and no overflow on a run that
        // gathers more steps than that without a measurement.
        std::int64_t stepCounter = 0;
        for (;;) {
            {
                WorkerLockGuard guard(mLock, mWorkerBlocked);
                if (mStopRequested) break;
                if (mPause) {
                    mWorkerBlocked.store(true);
                    if (mNotices.parked) mNotices.parked();
                    mLock.Wait([this] { return !mPause || mStopRequested; });
                    mWorkerBlocked.store(false);
                    if (mStopRequested) break;
                }
                // Several steps in one pass while nobody can observe the ones in between: no
                // data line is due and the next report is further away.
                const int wanted = mDataOutputLogger != nullptr ? 1 : stepsToNextReport(stepCounter, timeSteps);
                stepCounter += stepFast(collision, wanted);
                // A resize may have left the output node outside the grid: read nothing then.
                if (mDataOutputLogger != nullptr && mOutX >= 0 && mOutY >= 0 && mOutX < m_nx && mOutY < m_ny) {
                    mDataOutputLogger->AddData(
                        outputNodeLine(m_ux[mOutX][mOutY], m_uy[mOutX][mOutY], m_rho[mOutX][mOutY], m_ci));
                }
            }
            if (!isReportingStep(stepCounter, timeSteps)) continue;

            accumulatedSeconds += timer.Stop();
            if (accumulatedSeconds > 3.0) {
                const double steps = static_cast<double>(stepCounter);
                mNups.store(mNumbNodes.load() * (steps / accumulatedSeconds));  // quotient first
                accumulatedSeconds = 0.0;
                stepCounter = 0;
            }
            OnTimeStepsCalculated(Core::EventArgs{});
            timer.Start();
        }
    } catch (...) {
        // Every lock of the step or the raise has been released by now.
        mWorkerBlocked.store(false);
        failure = RunFailureText;
        try {
            Platform::MessageBox::Show(std::string(failure) + "\n\n", "Fehler", Platform::MessageBoxButtons::OK,
                                       Platform::MessageBoxIcon::Error);
        } catch (...) {
            // A box that cannot be shown leaves nothing else to tell; the run still ends.
        }
    }
    // The end of the run: the grids and the stepper's helper threads and buffers go with it.
    try {
        WorkerLockGuard guard(mLock, mWorkerBlocked);
        if (mNotices.ended) {
            try {
                mNotices.ended(failure);
            } catch (...) {
                // The run ends all the same; the notice has nobody to tell.
            }
        }
        releaseGrids();
        mStepper->Release();
    } catch (...) {
        // Only the lock itself can fail here; there is nobody left to tell.
    }
}

void LBComputationMCUnsafe::Stop() {
    if (mThread == nullptr || !mWorkerAlive.load()) return;
    std::exception_ptr closeFailure;
    {
        Guard guard(mLock);
        mStopRequested = true;
        mLock.NotifyAll();
        if (mDataOutputLogger != nullptr) {
            const std::unique_ptr<Core::LBDataOutputLogger> logger = std::move(mDataOutputLogger);
            try {
                logger->Close();
            } catch (...) {
                closeFailure = std::current_exception();
            }
        }
    }
    // On the worker (a handler) the run ends when the worker next reaches the top of a step.
    if (!mThread->IsCurrentThread()) mThread->Join();
    // The run has ended either way; a log that could not be flushed is still the caller's news.
    if (closeFailure) std::rethrow_exception(closeFailure);
}

void LBComputationMCUnsafe::stopForTeardown() noexcept {
    try {
        Stop();
    } catch (...) {
        // Teardown passes nothing on.
    }
    // A worker that ended by itself has still to be reclaimed before the grids go.
    if (mThread != nullptr && !mThread->IsCurrentThread()) mThread->Join();
}

void LBComputationMCUnsafe::Pause() {
    Guard guard(mLock);
    mPause = true;
}

void LBComputationMCUnsafe::Resume() {
    Guard guard(mLock);
    mPause = false;
    mLock.NotifyAll();
}

int LBComputationMCUnsafe::ReportingInterval() const { return mTimeSteps; }

void LBComputationMCUnsafe::SetRunNotices(RunNotices notices) {
    Guard guard(mLock);
    mNotices = std::move(notices);
}

bool LBComputationMCUnsafe::Running() const { return mWorkerAlive.load(); }

bool LBComputationMCUnsafe::Paused() const { return mWorkerBlocked.load(); }

double LBComputationMCUnsafe::Nups() const { return mNups.load(); }

void LBComputationMCUnsafe::add_TimeStepsCalculated(const Core::TimeStepsCalculatedEventHandler& handler) {
    Guard guard(mLock);
    TimeStepsCalculated.Subscribe(handler);
}

void LBComputationMCUnsafe::remove_TimeStepsCalculated(const Core::TimeStepsCalculatedEventHandler& handler) {
    Guard guard(mLock);
    TimeStepsCalculated.Unsubscribe(handler);
}

void LBComputationMCUnsafe::OnTimeStepsCalculated(const Core::EventArgs& e) {
    if (!TimeStepsCalculated.Empty()) raise_TimeStepsCalculated(*this, e);
}

void LBComputationMCUnsafe::raise_TimeStepsCalculated(Core::ILBComputation& sender, const Core::EventArgs& e) {
    // Raised by the worker, so a wait for the lock here counts as blocked.
    WorkerLockGuard guard(mLock, mWorkerBlocked);
    TimeStepsCalculated.Raise(sender, e);
}

}  // namespace Strelo::LB::MC
