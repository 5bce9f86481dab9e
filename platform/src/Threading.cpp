// Worker threads and the re-entrant lock on POSIX threads.

#include "platform/Threading.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace Strelo::Platform {

// Shared between the owner and the running wrapper, so a worker that outlives its
// WorkerThread object (detached in the destructor when it destroys itself) stays valid.
struct WorkerThread::State {
    std::function<void()> body;
    std::atomic<bool> alive{false};
    std::atomic<std::thread::id> id{};

    // The kernel thread id is published by the worker itself; the priority request may
    // come before or after that, so both sides meet under this mutex.
    std::mutex priorityMutex;
    pid_t tid = 0;                // guarded by priorityMutex
    bool lowerRequested = false;  // guarded by priorityMutex
    bool lowered = false;         // guarded by priorityMutex
    bool finished = false;        // guarded by priorityMutex; the tid may be reused afterwards

    // Raises this one thread's nice value by one. Best effort: errors are ignored.
    void lowerPriorityLocked() {
        if (lowered || finished || tid == 0) return;
        lowered = true;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (nice == -1 && errno != 0) return;
        if (nice >= 19) return;
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
    }

    void run() {
        id.store(std::this_thread::get_id());
        {
            std::lock_guard lk(priorityMutex);
            tid = static_cast<pid_t>(gettid());
            if (lowerRequested) lowerPriorityLocked();
        }
        try {
            body();
        } catch (...) {
            // A body reports its own failures; an exception that still escapes must not
            // terminate the host process.
        }
        {
            std::lock_guard lk(priorityMutex);
            finished = true;
        }
        id.store(std::thread::id{});  // ids of ended threads are reused by new ones
        alive.store(false);
    }
};

WorkerThread::WorkerThread(std::function<void()> body) : mState(std::make_shared<State>()) {
    if (!body) throw std::invalid_argument("WorkerThread: the body is empty; expected a callable");
    mState->body = std::move(body);
}

WorkerThread::~WorkerThread() {
    std::lock_guard lk(mJoinMutex);
    if (!mThread.joinable()) return;
    if (IsCurrentThread())
        mThread.detach();  // destroyed from its own body: joining would wait for itself
    else
        mThread.join();
}

void WorkerThread::Start() {
    std::lock_guard lk(mJoinMutex);
    if (mStarted) throw std::logic_error("WorkerThread::Start: the thread was already started; expected one Start");
    mState->alive.store(true);
    try {
        mThread = std::thread([state = mState] { state->run(); });
    } catch (...) {
        mState->alive.store(false);
        throw;
    }
    mStarted = true;
}

void WorkerThread::SetBelowNormalPriority() {
    std::lock_guard lk(mState->priorityMutex);
    mState->lowerRequested = true;
    mState->lowerPriorityLocked();
}

bool WorkerThread::IsAlive() const { return mState->alive.load(); }

void WorkerThread::Join() {
    if (IsCurrentThread())
        throw std::logic_error("WorkerThread::Join: called on the worker itself; expected another thread");
    std::lock_guard lk(mJoinMutex);
    if (mThread.joinable()) mThread.join();
}

bool WorkerThread::IsCurrentThread() const { return mState->id.load() == std::this_thread::get_id(); }

// ---------------------------------------------------------------------------------------

void ReentrantLock::lock() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(mMutex);
    if (mOwner.load() == me) {
        ++mDepth;
        return;
    }
    mFree.wait(lk, [this] { return mDepth == 0; });
    mOwner.store(me);
    mDepth = 1;
}

bool ReentrantLock::try_lock() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(mMutex);
    if (mOwner.load() == me) {
        ++mDepth;
        return true;
    }
    if (mDepth != 0) return false;
    mOwner.store(me);
    mDepth = 1;
    return true;
}

void ReentrantLock::unlock() {
    std::unique_lock lk(mMutex);
    if (mOwner.load() != std::this_thread::get_id())
        throw std::logic_error("ReentrantLock::unlock: the calling thread does not hold the lock");
    if (--mDepth > 0) return;
    mOwner.store(std::thread::id{});
    lk.unlock();
    mFree.notify_one();
}

void ReentrantLock::Wait() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(mMutex);
    if (mOwner.load() != me)
        throw std::logic_error("ReentrantLock::Wait: the calling thread does not hold the lock");
    // Give the lock up completely, whatever the depth, so that the notifier can take it.
    const int depth = mDepth;
    const std::uint64_t seen = mNotifyCount;
    mDepth = 0;
    mOwner.store(std::thread::id{});
    mFree.notify_one();
    mCondition.wait(lk, [&] { return mNotifyCount != seen; });
    mFree.wait(lk, [this] { return mDepth == 0; });
    mOwner.store(me);
    mDepth = depth;
}

void ReentrantLock::NotifyAll() {
    {
        std::lock_guard lk(mMutex);
        ++mNotifyCount;
    }
    mCondition.notify_all();
}

bool ReentrantLock::HeldByCurrentThread() const { return mOwner.load() == std::this_thread::get_id(); }

int ReentrantLock::DepthForCurrentThread() const {
    std::lock_guard lk(mMutex);
    return mOwner.load() == std::this_thread::get_id() ? mDepth : 0;
}

}  // namespace Strelo::Platform
