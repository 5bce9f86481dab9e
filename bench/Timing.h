#pragma once
// Time-bounded rates, and the CPUs this process may run on.

#include <functional>

namespace strelo_bench {

struct RateOptions {
    double minSeconds = 0.3;     // each sample repeats the call at least this long
    int samples = 3;             // the median of these many samples
    double warmupSeconds = 0.05;  // and at least one call before the first sample
};

// Units per second of `call`, which returns the units (time steps) it did: the median of
// `samples` samples, each repeating the call until at least minSeconds have passed, so that a
// slow call (a 2048² reference step) is timed over few repetitions and a fast one over many.
double medianUnitsPerSecond(const std::function<int()>& call, const RateOptions& options);

// The CPUs in this process's affinity mask (what taskset allows), else hardware_concurrency;
// at least 1. Sizing thread counts by it keeps a restricted run from oversubscribing.
int availableCpus();

// Seconds on the monotonic clock, for progress notes.
double secondsSinceStart();

}  // namespace strelo_bench
