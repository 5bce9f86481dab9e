// The SIGINT flag: a lock-free atomic store is all the handler does.

#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace strelo_sim {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct sigaction previousAction {};

void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls (file writes), and let a second Ctrl-C take the
    // default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, &previousAction);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previousAction, nullptr); }

bool InterruptGuard::Requested() { return interrupted.load(std::memory_order_relaxed); }

}  // namespace strelo_sim
