// The fast and reference paths stepped on this thread through the bench's access to the
// engine: no worker, lock or handler in the way, so the figures are the steps' own.
//
// Every node of the grid counts as updated, walls included, as in the engine's own Nups.

#include "LatticeSpeed.h"

#include <cstdio>

#include "EngineAccess.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace strelo_bench {

namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBComputationBenchAccess;

constexpr double Viscosity = 0.1;  // tau 0.8

std::string formatRate(double mlups) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mlups);
    return text;
}

}  // namespace

std::vector<LatticeRow> measureLattice(Scenario scenario, int n, const std::vector<int>& threads, int depth,
                                       const RateOptions& options, const std::function<void(const std::string&)>& note) {
    LBComputationMCUnsafe engine(makeGeometry(scenario, n), Viscosity, 1, -1, -1);
    const double nodes = static_cast<double>(n) * static_cast<double>(n);
    const std::string label = std::string(scenarioName(scenario)) + " " + std::to_string(n) + "² ";

    std::vector<LatticeRow> rows;
    for (const Strelo::LB::MC::CollisionRow& collision : Strelo::LB::MC::CollisionRows) {
        const Strelo::LB::MC::Collision op = collision.collision;
        const std::string name(collision.name);
        // From rest for each operator, so that every operator sees the same flow.
        LBComputationBenchAccess::initDistributions(engine);
        // No pool thread is left spinning beside the single-threaded reference.
        engine.SetThreads(1);
        const double reference = 1e-6 * nodes * medianUnitsPerSecond([&] {
            LBComputationBenchAccess::stepReference(engine, op);
            return 1;
        }, options);
        note(label + name + " reference: " + formatRate(reference) + " MLUPS");

        for (const int t : threads) {
            engine.SetThreads(t);
            LatticeRow row;
            row.scenario = scenario;
            row.n = n;
            row.op = op;
            row.threads = t;
            row.referenceMlups = reference;
            row.mlups = 1e-6 * nodes * medianUnitsPerSecond([&] {
                row.depth = LBComputationBenchAccess::stepFastOnce(engine, op, depth);
                return row.depth;
            }, options);
            note(label + name + " " + std::to_string(t) + " threads, passes of " +
                 std::to_string(row.depth) + ": " + formatRate(row.mlups) + " MLUPS");
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace strelo_bench
