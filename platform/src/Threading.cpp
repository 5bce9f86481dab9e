// Worker threads and the re-entrant lock on POSIX threads.

#include "platform/Threading.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace Strelo::Platform {

int AvailableCpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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

// One blocked acquisition. The releasing thread fills in the ownership and wakes exactly
// this thread, under the mutex, so the node outlives the wake-up.
struct ReentrantLock::Waiter {
    Waiter(std::thread::id id_, int depth_) : id(id_), depth(depth_) {}

    std::thread::id id;
    int depth;
    Waiter* next = nullptr;
    bool granted = false;
    std::condition_variable wake;
};

void ReentrantLock::acquireLocked(std::unique_lock<std::mutex>& lk, int depth) {
    if (mDepth == 0) {  // free, and so nobody is queued
        mOwner.store(std::this_thread::get_id());
        mDepth = depth;
        return;
    }
    Waiter me(std::this_thread::get_id(), depth);
    (mLast != nullptr ? mLast->next : mFirst) = &me;
    mLast = &me;
    ++mQueued;
    me.wake.wait(lk, [&] { return me.granted; });
}

void ReentrantLock::releaseLocked() {
    Waiter* const next = mFirst;
    if (next == nullptr) {
        mDepth = 0;
        mOwner.store(std::thread::id{});
        return;
    }
    mFirst = next->next;
    if (mFirst == nullptr) mLast = nullptr;
    --mQueued;
    mOwner.store(next->id);
    mDepth = next->depth;
    next->granted = true;
    next->wake.notify_one();
}

void ReentrantLock::lock() {
    std::unique_lock lk(mMutex);
    if (mOwner.load() == std::this_thread::get_id()) {
        ++mDepth;
        return;
    }
    acquireLocked(lk, 1);
}

bool ReentrantLock::try_lock() {
    std::unique_lock lk(mMutex);
    if (mOwner.load() == std::this_thread::get_id()) {
        ++mDepth;
        return true;
    }
    if (mDepth != 0) return false;  // held, maybe handed over to a thread not yet awake
    acquireLocked(lk, 1);            // free: taken at once
    return true;
}

void ReentrantLock::unlock() {
    std::lock_guard lk(mMutex);
    if (mOwner.load() != std::this_thread::get_id())
        throw std::logic_error("ReentrantLock::unlock: the calling thread does not hold the lock");
    if (--mDepth > 0) return;
    releaseLocked();
}

void ReentrantLock::Wait() {
    std::unique_lock lk(mMutex);
    if (mOwner.load() != std::this_thread::get_id())
        throw std::logic_error("ReentrantLock::Wait: the calling thread does not hold the lock");
    // Give the lock up completely, whatever the depth, so that the notifier can take it.
    const int depth = mDepth;
    const std::uint64_t seen = mNotifyCount;
    releaseLocked();
    mCondition.wait(lk, [&] { return mNotifyCount != seen; });
    // At the back of the queue: threads that queued while this one waited go first.
    acquireLocked(lk, depth);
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

int ReentrantLock::QueuedThreads() const {
    std::lock_guard lk(mMutex);
    return mQueued;
}

}  // namespace Strelo::Platform
