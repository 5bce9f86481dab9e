#pragma once
// Probes: velocity and density of a few nodes, sampled every N steps into one CSV file.

#include <mutex>
#include <string>
#include <vector>

#include "Options.h"
#include "RunPlan.h"

namespace strelo_sim {

// The probe file inside the output folder.
inline constexpr const char* ProbeFileName = "probes.csv";

// "step,time,ux_1(3;4),uy_1(3;4),rho_1(3;4),...": one column triple per probe, numbered from 1
// and named by its node indices.
std::string probeHeader(const std::vector<NodeIndex>& probes);

// The time after `step` steps: world time when the plan has a time scale (a scenario: each
// step lasts spacing * worldVelocity, summed over the resizes), else the step itself, in
// lattice units. Known from the plan alone, so the worker can ask.
double runTime(const RunPlan& plan, long long step);

// One CSV line (with its newline) of the values at `step`; a probe outside the grid of
// nx x ny nodes (after a resize) leaves its three cells empty. The grids are [x][y].
std::string probeLine(long long step, double time, const std::vector<NodeIndex>& probes, int nx, int ny,
                      double* const* ux, double* const* uy, double* const* rho);

// The rows gathered so far. The worker adds a line from its handler while the main thread
// writes the file, hence the lock.
class ProbeTable {
public:
    explicit ProbeTable(const std::vector<NodeIndex>& probes) : mText(probeHeader(probes)) {}

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mMutex);
        mText += line;
        ++mRows;
    }
    // Header and every row so far, as the file holds them.
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }
    long long Rows() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRows;
    }

private:
    mutable std::mutex mMutex;
    std::string mText;
    long long mRows = 0;
};

}  // namespace strelo_sim
