// The lid-driven cavity at Re 100 against the centre-line table of Ghia, Ghia and Shin.

#include "LidDrivenCavity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "apps/host/LidPlane.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

// runCavity multiplies this by the lid speed and the report interval, as it compares fields a
// whole interval apart: at lid speed 0.1 and 1000 steps between reports the bound is 1e-8.
constexpr double SteadyChangePerStep = 1e-10;  // relative to the lid speed

GeoMatrix cavity(int size, double lidSpeed) {
    GeoMatrix geo(size, size);
    for (int y = 0; y < size - 1; ++y) {
        geo.SetCode(0, y, CodeValue(NodeCode::Wall));
        geo.SetCode(size - 1, y, CodeValue(NodeCode::Wall));
    }
    for (int x = 0; x < size; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, size - 1, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(x, size - 1, lidSpeed, 0.0);
    }
    return geo;
}

// Bilinear interpolation at fractional node indices, clamped to the grid.
double sample(double* const* field, int nx, int ny, double x, double y) {
    // Positions beyond the outermost nodes take the value at the edge, so a table point past the
    // lid row reads the lid row itself.
    x = std::clamp(x, 0.0, static_cast<double>(nx - 1));
    y = std::clamp(y, 0.0, static_cast<double>(ny - 1));
    // The lower corner stops at nx - 2 so that i + 1 stays inside the grid. At the far edge, x =
    // 65 of 66 nodes, i is 64 and fx is 1, which picks column 65 exactly.
    const int i = std::min(static_cast<int>(x), nx - 2);
    const int j = std::min(static_cast<int>(y), ny - 2);
    const double fx = x - i;
    const double fy = y - j;
    return (1.0 - fx) * ((1.0 - fy) * field[i][j] + fy * field[i][j + 1]) +
           fx * ((1.0 - fy) * field[i + 1][j] + fy * field[i + 1][j + 1]);
}

// The centre lines of the steady flow against the table, with the cavity `cells` across
// from x = 1/2 and `height` high from y = 1/2.
CavityLines compareLines(const LBFieldSnapshot& flow, int n, const CavitySetup& setup, const GhiaTable& table,
                         double height) {
    CavityLines lines;
    const double width = setup.cells;
    // Position 0 lies at 0.5, half-way between wall node 0 and fluid node 1. With 64 cells the
    // centre is at 0.5 + 32 = 32.5, between two columns, so even the centre line needs
    // interpolation.
    const auto gridX = [&](double position) { return 0.5 + position * width; };
    const auto gridY = [&](double position) { return 0.5 + position * height; };
    const double lid = setup.lidSpeed;

    for (const ReferencePoint& point : table.uOnVerticalCentreLine) {
        const double u = sample(flow.Ux(), n, n, gridX(0.5), gridY(point.position)) / lid;
        lines.u.push_back({point.position, point.velocity, u});
        lines.maxDeviationU = std::max(lines.maxDeviationU, std::fabs(u - point.velocity));
    }
    for (const ReferencePoint& point : table.vOnHorizontalCentreLine) {
        const double v = sample(flow.Uy(), n, n, gridX(point.position), gridY(0.5)) / lid;
        lines.v.push_back({point.position, point.velocity, v});
        lines.maxDeviationV = std::max(lines.maxDeviationV, std::fabs(v - point.velocity));
    }
    // The computed lines at every node row and column inside the cavity, lid row included.
    for (int y = 1; y < n; ++y) {
        // The inverse of gridY. With height cells + 1/2 the lid row lands on position 1: (65 -
        // 0.5) / 64.5 for 64 cells.
        lines.uProfile.push_back({(y - 0.5) / height, sample(flow.Ux(), n, n, gridX(0.5), y) / lid});
    }
    for (int x = 1; x < n - 1; ++x) {
        lines.vProfile.push_back({(x - 0.5) / width, sample(flow.Uy(), n, n, x, gridY(0.5)) / lid});
    }
    return lines;
}

}  // namespace

CavityResult runCavity(const CavitySetup& setup, const GhiaTable& table, const RunLimits& limits) {
    if (setup.cells < 4) {
        throw std::invalid_argument("runCavity: " + std::to_string(setup.cells) + " cells; expected at least 4");
    }
    CavityResult result;
    result.setup = setup;
    result.size = setup.cells + 2;
    result.nue = setup.lidSpeed * setup.cells / setup.reynolds;

    const GeoMatrix geo = cavity(result.size, setup.lidSpeed);
    LBComputationMCUnsafe engine(geo, result.nue, limits.reportInterval, -1, -1);
    result.tau = engine.Tau();
    engine.SetOpenings(setup.openings);

    const int n = result.size;
    LBFieldSnapshot snapshot;
    LBFieldSnapshot previous;
    // The bound for the change over one report interval, in lattice units like the fields it is
    // compared with.
    const double steadyChange = SteadyChangePerStep * setup.lidSpeed * limits.reportInterval;
    bool first = true;

    result.steps = driveRun(engine, setup.op, limits, [&](long, LBComputationMCUnsafe& running) {
        if (!running.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        // The first report has no earlier field to compare with. Starting above the bound skips
        // the loop, which would otherwise read previous before it was filled, and makes the run
        // continue.
        double change = first ? steadyChange + 1.0 : 0.0;
        first = false;
        // The scan ends after the first column that breaks the bound, so change is the true
        // maximum just when the flow is steady; it serves for the comparison with steadyChange and
        // nothing else.
        for (int x = 0; x < n && change <= steadyChange; ++x) {
            for (int y = 0; y < n; ++y) {
                change = std::max(change, std::fabs(snapshot.Ux()[x][y] - previous.Ux()[x][y]));
                change = std::max(change, std::fabs(snapshot.Uy()[x][y] - previous.Uy()[x][y]));
            }
        }
        // After the swap previous holds the newest fields, also when this report finishes the run,
        // which is why the comparisons below read previous. The older fields, now in snapshot, are
        // overwritten at the next report.
        std::swap(snapshot, previous);
        return change <= steadyChange ? Next::Finish : Next::Continue;
    });

    result.lidPlaneOffset = strelo_apps::lidPlaneOffset(result.tau, setup.openings);
    // Both comparisons read the same fields and differ in height alone. With the default setup nue
    // is 0.1 * 64 / 100 = 0.064; for tau = 3 nue + 1/2 = 0.692 and an offset of tau - 1 the cavity
    // is 64.192 high here, against 64.5 with the lid at its row.
    result.atPlane = compareLines(previous, n, setup, table, setup.cells + 0.5 + result.lidPlaneOffset);
    result.atRow = compareLines(previous, n, setup, table, setup.cells + 0.5);
    return result;
}

}  // namespace strelo_validate
