#pragma once
// Node updates per second of the fast path and of the reference path, stepped synchronously.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Scenarios.h"
#include "Strelo.LB.MC/Collision.h"
#include "Timing.h"

namespace strelo_bench {

// Asks the fast path for passes as deep as it takes them, as the worker does between two
// reports far apart.
inline constexpr int DeepestPass = 1 << 20;

struct LatticeRow {
    Scenario scenario = Scenario::Cavity;
    int n = 0;  // n x n nodes
    Strelo::LB::MC::Collision op = Strelo::LB::MC::Collision::LBGK;
    int threads = 1;
    int depth = 1;                // steps per pass of the fast path
    double mlups = 0.0;           // the fast path on `threads` threads
    double referenceMlups = 0.0;  // the reference path, single-threaded, shared by the case's rows
};

// One engine over the scenario at n x n; for each operator the reference path once, then the
// fast path at every thread count, in passes of up to `depth` steps. `note` receives a line
// per measurement, for progress.
std::vector<LatticeRow> measureLattice(Scenario scenario, int n, const std::vector<int>& threads, int depth,
                                       const RateOptions& options, const std::function<void(const std::string&)>& note);

}  // namespace strelo_bench
