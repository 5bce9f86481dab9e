#pragma once
// The cost of the accurate rules on the cylinder benchmark's channel: TRT with interpolated
// walls and regularized openings against LBGK with staircase walls and the equilibrium reset,
// the fast path on the same geometry, threads and passes.

#include <functional>
#include <string>
#include <vector>

#include "Timing.h"

namespace strelo_bench {

struct AccurateSetRow {
    int diameter = 0;  // nodes across the cylinder
    int nx = 0;
    int ny = 0;
    int threads = 1;
    int depth = 1;                // steps per pass
    double baselineMlups = 0.0;   // LBGK, staircase walls, equilibrium openings
    double trtMlups = 0.0;        // TRT, staircase walls, equilibrium openings
    double trtWallsMlups = 0.0;   // TRT, interpolated walls, equilibrium openings
    double accurateMlups = 0.0;   // TRT, interpolated walls, regularized openings
};

// For each diameter, both rule sets at each thread count, in passes of up to `depth` steps.
std::vector<AccurateSetRow> measureAccurateSet(const std::vector<int>& diameters, const std::vector<int>& threads,
                                               int depth, const RateOptions& options,
                                               const std::function<void(const std::string&)>& note);

}  // namespace strelo_bench
