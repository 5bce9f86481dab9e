#pragma once
// Worker threads and the re-entrant lock with one condition that the engine uses.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Strelo::Platform {

// The CPUs this process may run on (its affinity mask, as taskset or a container sets it),
// else the hardware's thread count; at least 1.
int AvailableCpus();

// A worker thread created for a body and started explicitly.
// Not copyable; the owner joins it (the destructor joins a thread that is still joinable).
class WorkerThread {
public:
    // An empty body is refused with std::invalid_argument.
    explicit WorkerThread(std::function<void()> body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the body once; a second Start is a std::logic_error. An exception escaping
    // the body ends the thread quietly instead of terminating the process.
    void Start();
    // One level under normal priority, for this one thread. Best effort: a refusal is ignored.
    void SetBelowNormalPriority();
    // True from Start until the body has returned (or thrown).
    bool IsAlive() const;
    // Waits for the body to end. Harmless when not started or already joined.
    // Must not be called on the worker itself (std::logic_error).
    void Join();
    // True when called on this worker.
    bool IsCurrentThread() const;

private:
    struct State;
    std::shared_ptr<State> mState;  // shared with the running thread
    std::mutex mJoinMutex;          // serialises Start, Join and the destructor
    std::thread mThread;            // guarded by mJoinMutex
    bool mStarted = false;          // guarded by mJoinMutex
};

// Re-entrant lock with one condition variable (wait, wake all).
// Meets the standard Lockable requirements, so std::lock_guard / std::unique_lock work.
// Wait releases the lock fully, whatever the holder's depth, and restores the depth after.
// First-level acquisitions are served in arrival order: a release hands the lock straight to
// the longest-queued thread. The worker lets go at the end of every step and takes the lock
// back at once; without the handoff a host call waiting for it could lose that race for
// thousands of steps. Re-entrant acquisitions by the holder do not queue.
class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    void lock();
    // Succeeds for the holder, or when the lock is free and nobody is queued for it.
    bool try_lock();
    void unlock();

    // Caller must hold the lock. Releases it completely, blocks until NotifyAll (or a
    // spurious wake-up), then queues for it like any other thread and takes it back at
    // the same depth.
    void Wait();
    // Waits until pred() is true; pred runs with the lock held.
    template <class Pred>
    void Wait(Pred pred) {
        while (!pred()) Wait();
    }
    // Wakes all waiters. May be called with or without the lock.
    void NotifyAll();

    bool HeldByCurrentThread() const;
    // Depth of the current holder's ownership; 0 when the calling thread does not hold it.
    int DepthForCurrentThread() const;
    // Threads queued to take the lock (blocked in lock or in the re-acquisition after Wait),
    // not counting the holder. A snapshot, for diagnostics and tests.
    int QueuedThreads() const;

private:
    struct Waiter;
    // Owns the lock at `depth` at once when it is free, else queues and sleeps until the
    // releasing thread hands it over. The mutex is held.
    void acquireLocked(std::unique_lock<std::mutex>& lk, int depth);
    // Hands the lock to the first queued thread, or leaves it free. The mutex is held.
    void releaseLocked();

    mutable std::mutex mMutex;
    std::condition_variable mCondition;  // the user-visible condition
    std::atomic<std::thread::id> mOwner{};
    int mDepth = 0;                      // guarded by mMutex; never 0 while threads are queued
    // The queue, oldest first; its nodes live on the stacks of the blocked threads.
    Waiter* mFirst = nullptr;            // guarded by mMutex
    Waiter* mLast = nullptr;             // guarded by mMutex
    int mQueued = 0;                     // guarded by mMutex
    std::uint64_t mNotifyCount = 0;      // guarded by mMutex
};

}  // namespace Strelo::Platform
