#pragma once
// Ctrl-C, SIGTERM and SIGHUP: the signal handler only raises a flag; the main thread looks at
// it and stops the run, so that every file written stays whole.

namespace strelo_sim {

// Installs the handler of SIGINT, SIGTERM and SIGHUP for the life of the object and restores
// the previous ones after. A second signal of the same kind, once the first has been seen,
// ends the program at once (default action), after removing the temporaries of the writes
// under way (Strelo::Platform::RemoveTemporariesInProgress).
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once one of the signals has arrived.
    static bool Requested();
    // The first signal that arrived, 0 while none has.
    static int Signal();
};

// "SIGINT (Ctrl-C)", "SIGTERM", "SIGHUP": for the message of an interrupted run.
const char* signalName(int signal);

}  // namespace strelo_sim
