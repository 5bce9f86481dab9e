#pragma once
// Ctrl-C: the signal handler only raises a flag; the main thread looks at it and stops the run.

namespace strelo_sim {

// Installs the SIGINT handler for the life of the object and restores the previous one after.
// A second Ctrl-C, once the first has been seen, ends the program at once (default action).
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once SIGINT has arrived.
    static bool Requested();
};

}  // namespace strelo_sim
