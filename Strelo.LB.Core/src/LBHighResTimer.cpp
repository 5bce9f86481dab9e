// The high-resolution timer.

#include "Strelo.LB.Core/LBHighResTimer.h"

#include <chrono>
#include <utility>

namespace Strelo::LB::Core {

double LBHighResTimer::MonotonicSeconds() {
    // Whole nanoseconds first: a double holds them exactly for over a hundred days of uptime.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) * 1e-9;
}

LBHighResTimer::LBHighResTimer() : LBHighResTimer(Clock()) {}

LBHighResTimer::LBHighResTimer(Clock clock) : mClock(clock ? std::move(clock) : Clock(&MonotonicSeconds)) {
    Start();
}

void LBHighResTimer::Start() { mStart = mClock(); }

double LBHighResTimer::Stop() { return mClock() - mStart; }

}  // namespace Strelo::LB::Core
