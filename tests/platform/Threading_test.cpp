// Tests of the worker thread and the re-entrant lock with its condition.

#include "platform/Threading.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Strelo::Platform::ReentrantLock;
using Strelo::Platform::WorkerThread;

constexpr auto kTimeout = 10s;

// Polls a condition that nothing signals (such as IsAlive turning false), with a bound.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A plain thread whose join is bounded: a thread still blocked after the bound means a
// deadlock, and the test program stops loudly instead of hanging.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body)
        : mDone(std::make_shared<std::promise<void>>()), mEnded(mDone->get_future()),
          mThread([body = std::move(body), done = mDone] {
              body();
              done->set_value();
          }) {}
    ~BoundedThread() { Join(); }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    void Join() {
        if (!mThread.joinable()) return;
        if (mEnded.wait_for(kTimeout) != std::future_status::ready) {
            std::fprintf(stderr, "a test thread did not end within the bound: deadlock in %s\n",
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::abort();
        }
        mThread.join();
    }

private:
    std::shared_ptr<std::promise<void>> mDone;
    std::future<void> mEnded;
    std::thread mThread;
};

int niceOfCallingThread() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// ---- WorkerThread ----------------------------------------------------------------------

TEST(WorkerThread, RunsTheBodyOnceAfterStartAndIsAliveUntilItReturns) {
    std::atomic<int> runs{0};
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    WorkerThread worker([&] {
        ++runs;
        (void)goSignal.wait_for(kTimeout);
    });
    EXPECT_FALSE(worker.IsAlive());
    EXPECT_EQ(runs.load(), 0);

    worker.Start();
    EXPECT_TRUE(worker.IsAlive());  // from Start on, even before the body got going
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_TRUE(worker.IsAlive());

    go.set_value();
    ASSERT_TRUE(eventually([&] { return !worker.IsAlive(); }));  // without a Join
    worker.Join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(worker.IsAlive());
}

TEST(WorkerThread, JoinWaitsForTheBodyAndIsHarmlessTwiceOrUnstarted) {
    WorkerThread unstarted([] {});
    unstarted.Join();
    unstarted.Join();
    EXPECT_FALSE(unstarted.IsAlive());

    std::atomic<bool> finished{false};
    WorkerThread worker([&] {
        std::this_thread::yield();
        finished = true;
    });
    worker.Start();
    worker.Join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(worker.IsAlive());
    worker.Join();
}

TEST(WorkerThread, DestructorJoinsARunningBody) {
    std::atomic<bool> finished{false};
    std::promise<void> go;
    {
        WorkerThread worker([&, signal = go.get_future().share()] {
            (void)signal.wait_for(kTimeout);
            finished = true;
        });
        worker.Start();
        go.set_value();
    }
    EXPECT_TRUE(finished.load());
}

TEST(WorkerThread, AnEscapingExceptionEndsOnlyTheBody) {
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"std::runtime_error", [] { throw std::runtime_error("boom"); }},
        {"not a std::exception", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerThread worker(c.body);
        worker.Start();
        EXPECT_TRUE(eventually([&] { return !worker.IsAlive(); }));
        worker.Join();
    }
}

TEST(WorkerThread, KnowsItsOwnThreadAndRefusesToJoinItself) {
    std::atomic<bool> currentInside{false};
    std::atomic<bool> refused{false};
    std::string message;  // written by the worker, read after Join
    WorkerThread* self = nullptr;
    WorkerThread worker([&] {
        currentInside = self->IsCurrentThread();
        try {
            self->Join();
        } catch (const std::logic_error& e) {
            refused = true;
            message = e.what();
        }
    });
    self = &worker;
    EXPECT_FALSE(worker.IsCurrentThread());
    worker.Start();
    EXPECT_FALSE(worker.IsCurrentThread());
    worker.Join();
    EXPECT_TRUE(currentInside.load());
    EXPECT_TRUE(refused.load());
    EXPECT_NE(message.find("worker itself"), std::string::npos) << message;
    EXPECT_FALSE(worker.IsCurrentThread());
}

TEST(WorkerThread, RefusesAnEmptyBodyAndASecondStart) {
    EXPECT_THROW(WorkerThread(std::function<void()>{}), std::invalid_argument);
    WorkerThread worker([] {});
    worker.Start();
    EXPECT_THROW(worker.Start(), std::logic_error);
    worker.Join();
    EXPECT_THROW(worker.Start(), std::logic_error);
}

TEST(WorkerThread, MayBeDestroyedFromItsOwnBody) {
    std::promise<void> done;
    auto doneSignal = done.get_future();
    std::unique_ptr<WorkerThread> owner;
    owner = std::make_unique<WorkerThread>([&] {
        owner.reset();  // the engine's teardown may run on its worker
        done.set_value();
    });
    owner->Start();
    ASSERT_EQ(doneSignal.wait_for(kTimeout), std::future_status::ready);
}

// The worker reads its own nice value once the test lets it; the priority may be lowered
// before the worker has published its thread id or after.
TEST(WorkerThread, BelowNormalPriorityRaisesTheNiceValueOfThatThreadByOne) {
    enum class When { RightAfterStart, WhileRunning, Twice };
    for (When when : {When::RightAfterStart, When::WhileRunning, When::Twice}) {
        SCOPED_TRACE(static_cast<int>(when));
        const int base = niceOfCallingThread();
        ASSERT_EQ(errno, 0);
        std::promise<void> running;
        std::promise<void> look;
        std::atomic<int> seen{-100};
        WorkerThread worker([&, lookSignal = look.get_future().share()] {
            running.set_value();
            (void)lookSignal.wait_for(kTimeout);
            seen = niceOfCallingThread();
        });
        worker.Start();
        if (when != When::WhileRunning) worker.SetBelowNormalPriority();
        ASSERT_EQ(running.get_future().wait_for(kTimeout), std::future_status::ready);
        if (when != When::RightAfterStart) worker.SetBelowNormalPriority();
        look.set_value();
        worker.Join();
        EXPECT_EQ(seen.load(), base < 19 ? base + 1 : 19);
        EXPECT_EQ(niceOfCallingThread(), base);  // only that one thread
        worker.SetBelowNormalPriority();  // after the end: ignored
    }
}

// ---- ReentrantLock ---------------------------------------------------------------------

TEST(ReentrantLock, CountsTheDepthOfTheHolder) {
    ReentrantLock lock;
    EXPECT_FALSE(lock.HeldByCurrentThread());
    EXPECT_EQ(lock.DepthForCurrentThread(), 0);
    lock.lock();
    {
        std::lock_guard nested(lock);
        std::unique_lock deeper(lock);
        EXPECT_EQ(lock.DepthForCurrentThread(), 3);
        EXPECT_TRUE(lock.try_lock());
        EXPECT_EQ(lock.DepthForCurrentThread(), 4);
        lock.unlock();
    }
    EXPECT_EQ(lock.DepthForCurrentThread(), 1);
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    EXPECT_EQ(lock.DepthForCurrentThread(), 0);
}

TEST(ReentrantLock, UnlockAndWaitByANonHolderAreRefused) {
    ReentrantLock lock;
    EXPECT_THROW(lock.unlock(), std::logic_error);
    EXPECT_THROW(lock.Wait(), std::logic_error);

    std::lock_guard held(lock);
    std::atomic<bool> unlockRefused{false};
    std::atomic<bool> waitRefused{false};
    std::atomic<bool> tryFailed{false};
    std::atomic<int> depthThere{-1};
    BoundedThread other([&] {
        tryFailed = !lock.try_lock();
        depthThere = lock.DepthForCurrentThread();
        try {
            lock.unlock();
        } catch (const std::logic_error&) {
            unlockRefused = true;
        }
        try {
            lock.Wait();
        } catch (const std::logic_error&) {
            waitRefused = true;
        }
    });
    other.Join();
    EXPECT_TRUE(tryFailed.load());
    EXPECT_EQ(depthThere.load(), 0);
    EXPECT_TRUE(unlockRefused.load());
    EXPECT_TRUE(waitRefused.load());
    EXPECT_EQ(lock.DepthForCurrentThread(), 1);  // the refused unlock changed nothing
}

TEST(ReentrantLock, ExcludesOtherThreads) {
    ReentrantLock lock;
    long counter = 0;  // guarded by lock only: a broken lock is a race TSan reports
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    {
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.push_back(std::make_unique<BoundedThread>([&] {
                for (int i = 0; i < kRounds; ++i) {
                    std::lock_guard outer(lock);
                    std::lock_guard inner(lock);
                    const long seen = counter;
                    counter = seen + 1;
                }
            }));
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

// A holder at depth 3 that waits leaves the lock wholly free: another thread takes it,
// changes the shared state and wakes the holder, who returns only after that thread has
// let go, at depth 3 again.
TEST(ReentrantLock, WaitReleasesEveryLevelAndRestoresTheDepth) {
    ReentrantLock lock;
    int stage = 0;  // guarded by lock
    std::atomic<bool> holderWaiting{false};
    std::atomic<bool> otherGaveUp{false};
    std::atomic<bool> holderBack{false};

    BoundedThread other([&] {
        ASSERT_TRUE(eventually([&] { return holderWaiting.load(); }));
        if (!eventually([&] { return lock.try_lock(); })) {
            // Never free: wake the holder anyway, so that the test fails instead of hanging.
            otherGaveUp = true;
            if (!eventually([&] {
                    lock.NotifyAll();
                    return holderBack.load();
                })) {
                std::fprintf(stderr, "the waiting holder never woke up\n");
                std::abort();
            }
            return;
        }
        stage = 1;
        lock.NotifyAll();  // with the lock held: the holder must wait for the release
        stage = 2;
        lock.unlock();
    });

    lock.lock();
    lock.lock();
    lock.lock();
    holderWaiting = true;
    lock.Wait([&] { return otherGaveUp.load() || stage == 2; });
    holderBack = true;
    EXPECT_FALSE(otherGaveUp.load()) << "another thread could not take the lock while its holder waited";
    other.Join();
    if (otherGaveUp.load()) return;
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(lock.DepthForCurrentThread(), 3);
    lock.unlock();
    lock.unlock();
    lock.unlock();
    EXPECT_THROW(lock.unlock(), std::logic_error);  // exactly three levels came back
}

TEST(ReentrantLock, NotifyAllWakesEveryWaiter) {
    ReentrantLock lock;
    constexpr int kWaiters = 3;
    int waiting = 0;   // guarded by lock
    bool go = false;   // guarded by lock
    int woken = 0;     // guarded by lock
    {
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < kWaiters; ++t)
            threads.push_back(std::make_unique<BoundedThread>([&] {
                std::lock_guard held(lock);
                std::lock_guard again(lock);
                ++waiting;
                lock.Wait([&] { return go; });
                ++woken;
            }));
        // Seeing all of them counted under the lock means all of them sit in Wait.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard held(lock);
            return waiting == kWaiters;
        }));
        {
            std::lock_guard held(lock);
            go = true;
        }
        lock.NotifyAll();  // once, without the lock
    }
    std::lock_guard held(lock);
    EXPECT_EQ(woken, kWaiters);
}

// ---- ReentrantLock: the order of first-level acquisitions ------------------------------

// Like the engine's worker, the holder lets go and takes the lock back at once, over and
// over, once another thread is queued for it. The queued thread must come first: it sees no
// completed re-acquisition. Without the queue the holder wins nearly every such race.
TEST(ReentrantLock, AQueuedThreadGoesBeforeTheHolderRetakesTheLock) {
    enum class Retake { Lock, TryLockThenLock };
    for (Retake retake : {Retake::Lock, Retake::TryLockThenLock}) {
        SCOPED_TRACE(retake == Retake::Lock ? "lock" : "try_lock, then lock");
        ReentrantLock lock;
        constexpr int kRounds = 200;
        int retakes = 0;       // guarded by lock
        int retakesSeen = -1;  // guarded by lock
        lock.lock();
        BoundedThread waiter([&] {
            std::lock_guard held(lock);
            retakesSeen = retakes;
        });
        // EXPECT, not ASSERT: the rounds below still let the waiter through.
        EXPECT_TRUE(eventually([&] { return lock.QueuedThreads() == 1; }));
        for (int i = 0; i < kRounds; ++i) {
            lock.unlock();
            if (retake == Retake::Lock) {
                lock.lock();
            } else if (!lock.try_lock()) {  // the worker's way in: try_lock must not jump the queue
                lock.lock();
            }
            ++retakes;
        }
        lock.unlock();
        waiter.Join();
        std::lock_guard held(lock);
        EXPECT_EQ(retakesSeen, 0);
        EXPECT_EQ(retakes, kRounds);
    }
}

// Threads that queue one after another get the lock in that order; their own nested
// acquisitions, and the holder's while they queue, do not take a place in the queue.
TEST(ReentrantLock, QueuedThreadsAreServedInArrivalOrder) {
    ReentrantLock lock;
    constexpr int kWaiters = 5;
    std::vector<int> order;  // guarded by lock
    lock.lock();
    {
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < kWaiters; ++t) {
            threads.push_back(std::make_unique<BoundedThread>([&, t] {
                std::lock_guard held(lock);
                std::lock_guard nested(lock);
                order.push_back(t);
            }));
            // The next thread starts only once this one holds its place.
            EXPECT_TRUE(eventually([&] { return lock.QueuedThreads() == t + 1; }));
            lock.lock();  // the holder goes deeper without waiting behind the queue
            EXPECT_EQ(lock.DepthForCurrentThread(), 2);
            lock.unlock();
        }
        EXPECT_TRUE(lock.try_lock()) << "the holder's try_lock nests, queue or not";
        EXPECT_EQ(lock.DepthForCurrentThread(), 2);
        lock.unlock();
        lock.unlock();
    }
    std::lock_guard held(lock);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(lock.QueuedThreads(), 0);
}

// A woken Wait queues again: a thread that queued for the lock while the holder waited
// goes first, and the holder comes back at its old depth after it.
TEST(ReentrantLock, AWokenWaiterQueuesBehindThreadsThatCameBeforeTheWakeUp) {
    ReentrantLock lock;
    std::vector<std::string> order;  // guarded by lock
    bool go = false;                 // guarded by lock
    bool waiting = false;            // guarded by lock
    int depthAfterWait = 0;          // guarded by lock
    BoundedThread holder([&] {
        std::lock_guard outer(lock);
        std::lock_guard inner(lock);
        waiting = true;
        lock.Wait([&] { return go; });
        depthAfterWait = lock.DepthForCurrentThread();
        order.push_back("holder");
    });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard held(lock);
        return waiting;
    }));
    lock.lock();  // the holder sits in Wait: it let go of both levels
    BoundedThread queued([&] {
        std::lock_guard held(lock);
        order.push_back("queued");
    });
    EXPECT_TRUE(eventually([&] { return lock.QueuedThreads() == 1; }));
    go = true;
    lock.NotifyAll();
    lock.unlock();
    queued.Join();
    holder.Join();
    std::lock_guard held(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "holder"}));
    EXPECT_EQ(depthAfterWait, 2);
}

}  // namespace

namespace {

// The CPUs the process may use, as a restricted affinity mask says (taskset, a container),
// not the machine's: a mask of one CPU gives 1. The test restores its own mask after.
TEST(AvailableCpus, FollowsTheAffinityMask) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(Strelo::Platform::AvailableCpus(), CPU_COUNT(&before));
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int restricted = Strelo::Platform::AvailableCpus();
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(restricted, 1);
}

}  // namespace
