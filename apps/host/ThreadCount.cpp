// The thread count lowered to the CPUs and to the grid's work.

#include "apps/host/ThreadCount.h"

#include <algorithm>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/Threading.h"

namespace strelo_sim {

// Lowers a requested thread count to the smallest of three limits and explains the cut in one
// line. An unchanged count returns early with an empty note.
ThreadChoice capThreads(const std::string& setting, int requested, int nx, int ny) {
    const int cpus = Strelo::Platform::AvailableCpus();
    const int work = Strelo::LB::MC::LBComputationMCUnsafe::ThreadsWithWork(nx, ny);
    ThreadChoice choice;
    // The floor of 1 holds even if a limit comes back as zero. A request of 16 with 8 CPUs and
    // work for 4 gives 4.
    choice.threads = std::max(1, std::min({requested, cpus, work}));
    if (choice.threads == requested) return choice;
    std::string reason;
    if (cpus < requested) reason = "the process may use " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs");
    // Both limits can lie below the request, so the two reasons are joined.
    if (work < requested) {
        if (!reason.empty()) reason += " and ";
        reason += "the " + std::to_string(nx) + " x " + std::to_string(ny) + " grid has work for " +
                  std::to_string(work) + (work == 1 ? " thread" : " threads") + " (64 nodes or more a thread)";
    }
    choice.note = setting + ": " + std::to_string(choice.threads) + (choice.threads == 1 ? " thread" : " threads") +
                  " used instead, since " + reason;
    return choice;
}

}  // namespace strelo_sim
