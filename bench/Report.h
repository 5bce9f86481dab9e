#pragma once
// The bench's results, written as one Markdown table (plus the lock latency) and as JSON.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AccurateSet.h"
#include "LatticeSpeed.h"
#include "LockLatency.h"

namespace strelo_bench {

struct TriadFigure {
    int threads = 1;
    double bytesPerSecond = 0.0;
};

// The compute ceiling at a thread count: computeOpsPerSecond.
struct CeilingFigure {
    int threads = 1;
    double opsPerSecond = 0.0;
};

struct BenchReport {
    std::string utcTime;  // "YYYY-MM-DD HH:MM UTC"
    std::string cpuModel;
    int cpus = 1;  // in the affinity mask
    std::string loadAverage;  // the 1-minute load at the start: others' work on a shared machine
    std::string instructionSet;
    RateOptions rates;
    std::vector<TriadFigure> triad;
    std::vector<CeilingFigure> ceiling;
    std::vector<LatticeRow> lattice;
    std::vector<AccurateSetRow> accurate;
    std::optional<LatencyResult> latency;
    double totalSeconds = 0.0;
};

void writeMarkdown(std::ostream& out, const BenchReport& report);
void writeJson(std::ostream& out, const BenchReport& report);

}  // namespace strelo_bench
