#pragma once
// How long host calls wait for the engine lock while the worker runs.

#include <string>
#include <vector>

namespace strelo_bench {

struct LatencySeries {
    std::string call;
    std::vector<double> microseconds;       // each call with the worker stepping
    std::vector<double> aloneMicroseconds;  // the same call with the worker parked; empty for Resume
};

struct LatencyResult {
    int n = 0;        // n x n cavity
    int threads = 0;  // the worker's step threads
    int passSteps = 1;  // the most steps the worker takes under one hold of the lock
    double meanStepMicroseconds = 0.0;
    std::vector<LatencySeries> series;  // Pause, Resume, CopyFields, UpdateMatrices
};

// Runs an LBGK worker on an n x n cavity with `threads` step threads and a reporting interval
// of 1000 steps, measures its mean step time over a free run, then calls Pause() and Resume(),
// CopyFields() and a same-size UpdateMatrices() `calls` times each, interleaved, with gaps of
// 0.5 to 2 ms between them. Throws std::runtime_error when the worker does not keep up.
LatencyResult measureLockLatency(int n, int threads, int calls);

}  // namespace strelo_bench
