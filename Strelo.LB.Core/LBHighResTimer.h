#pragma once
// A high-resolution timer over a monotonic clock, in seconds.

#include <functional>

namespace Strelo::LB::Core {

class LBHighResTimer {
public:
    // A clock: seconds on a monotonic scale.
    using Clock = std::function<double()>;

    // The steady clock of the standard library, in seconds.
    static double MonotonicSeconds();

    LBHighResTimer();
    // A timer over another clock (tests supply a fake one). An empty clock means the default.
    explicit LBHighResTimer(Clock clock);

    // Starts timing from now.
    void Start();
    // Seconds since the last Start (the constructor starts the timer).
    double Stop();

private:
    Clock mClock;
    double mStart = 0.0;
};

}  // namespace Strelo::LB::Core
