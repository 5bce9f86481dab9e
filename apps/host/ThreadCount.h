#pragma once
// The threads a host asks the engine for: what was asked, lowered to the CPUs the process
// may use and to the threads the grid has work for. strelo-sim and the Python module both
// take their counts from here.

#include <string>

namespace strelo_sim {

// The most threads a host takes: more only costs, and a typo must not start millions.
inline constexpr int MaxThreads = 1024;

struct ThreadChoice {
    int threads = 1;
    std::string note;  // why the count was lowered, one line; empty when it stands
};

// `requested` >= 1 threads for an nx x ny grid. `setting` names the request in the note
// ("--threads 200", "threads=200").
ThreadChoice capThreads(const std::string& setting, int requested, int nx, int ny);

}  // namespace strelo_sim
