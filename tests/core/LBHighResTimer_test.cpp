// Tests of the high-resolution timer.

#include "Strelo.LB.Core/LBHighResTimer.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/BitExact.h"

namespace {

using Strelo::LB::Core::LBHighResTimer;

// A clock the test sets by hand.
struct ManualClock {
    double now = 0.0;
    // The lambda reads now through this pointer, so a later assignment shows at the next reading,
    // and the ManualClock must outlive the timer that uses it.
    LBHighResTimer::Clock clock() {
        return [this] { return now; };
    }
};

TEST(LBHighResTimerTest, StopReturnsSecondsSinceTheLastStart) {
    ManualClock manual;
    manual.now = 100.0;
    LBHighResTimer timer(manual.clock());
    manual.now = 100.25;
    EXPECT_BITEQ(timer.Stop(), 0.25);  // started by the constructor
    timer.Start();
    manual.now = 103.0;
    // Measured from the restart at 100.25: 103 gives 2.75 and, without a new start, 104.5 gives
    // 4.25. These values are exact in binary, which allows the bitwise comparison.
    EXPECT_BITEQ(timer.Stop(), 2.75);
    manual.now = 104.5;
    EXPECT_BITEQ(timer.Stop(), 4.25);  // Stop does not restart
    timer.Start();
    EXPECT_BITEQ(timer.Stop(), 0.0);
}

TEST(LBHighResTimerTest, EmptyClockMeansTheMonotonicClock) {
    LBHighResTimer timer{LBHighResTimer::Clock()};
    // The deadline is set after the timer starts, so the busy wait spans at least 20 ms of its
    // time; the bound of 0.019 leaves room for rounding.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    const double elapsed = timer.Stop();
    EXPECT_GE(elapsed, 0.019);
    EXPECT_LT(elapsed, 60.0);
}

TEST(LBHighResTimerTest, MonotonicSecondsFollowTheSteadyClockAtFineResolution) {
    const double before = LBHighResTimer::MonotonicSeconds();
    const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double after = LBHighResTimer::MonotonicSeconds();
    EXPECT_LE(before, after);
    EXPECT_NEAR(steady, before, 1.0);
    // Successive readings advance by well under a millisecond.
    double previous = LBHighResTimer::MonotonicSeconds();
    double next = previous;
    // Readings may repeat within one clock tick, so this spins until the value changes; the limit
    // ends the loop if the clock stands still.
    for (int i = 0; i < 10'000'000 && next == previous; ++i) next = LBHighResTimer::MonotonicSeconds();
    ASSERT_GT(next, previous);
    EXPECT_LT(next - previous, 1e-3);
}

TEST(LBHighResTimerTest, DefaultTimerMeasuresNonNegativeTime) {
    LBHighResTimer timer;
    const double first = timer.Stop();
    const double second = timer.Stop();
    EXPECT_GE(first, 0.0);
    // Both stops measure from the constructor's start, so the later one cannot be smaller.
    EXPECT_GE(second, first);
}

}  // namespace
