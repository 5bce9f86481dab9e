// The accurate rules' cost: the two rule sets stepped by the fast path on one geometry.
//
// The interpolated rule takes every link from a Fluid to a Wall node (a link without a cut is
// cut halfway), so its cost is that of the links, whatever their cuts: the bench gives none.

#include "AccurateSet.h"

#include <cmath>
#include <cstdio>

#include "EngineAccess.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/Walls.h"

namespace strelo_bench {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::LBComputationBenchAccess;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::NodeCode;

constexpr double InletPeak = 0.05;  // lattice units
constexpr double Reynolds = 100.0;  // of the mean inflow, 2/3 of the peak, over the diameter

// Schäfer and Turek's channel in diameters: 22 long, 4.1 high between its walls, the cylinder's
// centre 2 from the inlet and 2 above the lower wall; a parabolic Velocity inlet and a Density
// outlet.
GeoMatrix cylinderChannel(int d) {
    const int nx = 22 * d;
    const int ny = static_cast<int>(std::lround(4.1 * d)) + 2;
    GeoMatrix geo(nx, ny);
    for (int x = 0; x < nx; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, ny - 1, CodeValue(NodeCode::Wall));
    }
    for (int y = 1; y < ny - 1; ++y) {
        const double s = (y - 0.5) / (ny - 2);
        geo.SetCode(0, y, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(0, y, 4.0 * InletPeak * s * (1.0 - s), 0.0);
        geo.SetCode(nx - 1, y, CodeValue(NodeCode::Density));
        geo.SetDensity(nx - 1, y, 1.0);
    }
    const double cx = 2.0 * d;
    const double cy = 2.0 * d + 0.5;
    const double r = 0.5 * d;
    for (int x = 0; x < nx; ++x) {
        for (int y = 1; y < ny - 1; ++y) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) geo.SetCode(x, y, CodeValue(NodeCode::Wall));
        }
    }
    return geo;
}

std::string formatRate(double mlups) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mlups);
    return text;
}

}  // namespace

std::vector<AccurateSetRow> measureAccurateSet(const std::vector<int>& diameters, const std::vector<int>& threads,
                                               int depth, const RateOptions& options,
                                               const std::function<void(const std::string&)>& note) {
    std::vector<AccurateSetRow> rows;
    for (const int d : diameters) {
        const GeoMatrix geo = cylinderChannel(d);
        const double nue = (2.0 / 3.0) * InletPeak * d / Reynolds;
        LBComputationMCUnsafe engine(geo, nue, 1, -1, -1);
        const double nodes = static_cast<double>(geo.SizeX()) * static_cast<double>(geo.SizeY());
        const std::string label = "cylinder D " + std::to_string(d) + " ";
        for (const int t : threads) {
            AccurateSetRow row;
            row.diameter = d;
            row.nx = geo.SizeX();
            row.ny = geo.SizeY();
            row.threads = t;
            engine.SetThreads(t);
            // Each set from rest, so that both see the same flow.
            const auto measure = [&](Collision op) {
                LBComputationBenchAccess::initDistributions(engine);
                return 1e-6 * nodes * medianUnitsPerSecond([&] {
                    row.depth = LBComputationBenchAccess::stepFastOnce(engine, op, depth);
                    return row.depth;
                }, options);
            };
            engine.SetWalls(Strelo::LB::MC::Walls::Staircase);
            engine.SetOpenings(Strelo::LB::MC::Openings::Equilibrium);
            row.baselineMlups = measure(Collision::LBGK);
            row.trtMlups = measure(Collision::TRT);
            engine.SetWalls(Strelo::LB::MC::Walls::Interpolated);
            row.trtWallsMlups = measure(Collision::TRT);
            engine.SetOpenings(Strelo::LB::MC::Openings::Regularized);
            row.accurateMlups = measure(Collision::TRT);
            note(label + std::to_string(t) + " threads: LBGK staircase " + formatRate(row.baselineMlups) + ", TRT " +
                 formatRate(row.trtMlups) + ", with interpolated walls " + formatRate(row.trtWallsMlups) +
                 ", the accurate set " + formatRate(row.accurateMlups) + " MLUPS");
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace strelo_bench
