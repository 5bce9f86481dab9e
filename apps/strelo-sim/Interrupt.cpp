// The interrupt flag: a lock-free atomic store is all the handler does.

#include "Interrupt.h"

#include <array>
#include <atomic>
#include <csignal>

#include "platform/Files.h"

namespace strelo_sim {

namespace {

// What a terminal, a service manager and a closed session send: each ends the run cleanly.
constexpr std::array<int, 3> Signals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::array<struct sigaction, Signals.size()> previousActions{};

// The first signal only raises the flag. A second one of the same kind ends the program at
// once, as without the handler, after removing the temporaries of the writes under way, so
// that no hidden half-written file stays in the output folder.
void onInterrupt(int signal) {
    int first = 0;
    if (firstSignal.compare_exchange_strong(first, signal, std::memory_order_relaxed) || first != signal) return;
    Strelo::Platform::RemoveTemporariesInProgress();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs: delivered, with the default action, when it returns.
    raise(signal);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls (file writes); the handler itself ends the program at
    // a second signal.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Signals.size(); ++i) sigaction(Signals[i], &action, &previousActions[i]);
}

InterruptGuard::~InterruptGuard() {
    for (std::size_t i = 0; i < Signals.size(); ++i) sigaction(Signals[i], &previousActions[i], nullptr);
}

bool InterruptGuard::Requested() { return firstSignal.load(std::memory_order_relaxed) != 0; }

int InterruptGuard::Signal() { return firstSignal.load(std::memory_order_relaxed); }

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT (Ctrl-C)";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace strelo_sim
