// Plane Poiseuille flow between bounce-back walls, driven by a Velocity inlet.

#include "Poiseuille.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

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

// Walls on the first and last rows only: the channel of a body force, periodic in x.
GeoMatrix periodicChannel(int nx, int ny) {
    GeoMatrix geo(nx, ny);
    // The end columns get no code of their own; runPoiseuille joins them with SetPeriodicEdges.
    for (int x = 0; x < nx; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, ny - 1, CodeValue(NodeCode::Wall));
    }
    return geo;
}

GeoMatrix channel(int nx, int ny, double inletSpeed) {
    GeoMatrix geo(nx, ny);
    for (int x = 0; x < nx; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, ny - 1, CodeValue(NodeCode::Wall));
    }
    // Leaves out the first and last rows, so the corners stay Wall. The inlet speed is uniform
    // over the height, and the parabola has to develop on the way to the section measured.
    for (int y = 1; y < ny - 1; ++y) {
        geo.SetCode(0, y, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(0, y, inletSpeed, 0.0);
        geo.SetCode(nx - 1, y, CodeValue(NodeCode::Density));
        geo.SetDensity(nx - 1, y, 1.0);
    }
    return geo;
}

// The profile's shape without its scale: zero at both walls, s = 0 and s = width, and largest
// half-way between them. For width 4 the nodes at 0.5 and 1.5 give 1.75 and 3.75.
double parabola(double s, int width) { return s * (static_cast<double>(width) - s); }

}  // namespace

// The relative L2 error of a parabola displaced by a constant against the parabola of equal flow
// rate, both summed over the nodes. The factor K cancels in the ratio, so neither force nor speed
// is needed. Width 4 and tau 1 give a shift of 1/12 and an error of about 0.01; the shift vanishes
// at lambda = 3/16, tau about 0.933.
double bgkBounceBackError(int width, double tau) {
    const double lambda = (tau - 0.5) * (tau - 0.5);
    const double shift = (16.0 * lambda - 3.0) / 12.0;
    double sum = 0.0;
    for (int j = 0; j < width; ++j) sum += parabola(j + 0.5, width);
    // u_j = K (p_j + shift); the parabola of the same flow rate is K (1 + H shift / sum) p_j.
    double deviation = 0.0;
    double reference = 0.0;
    for (int j = 0; j < width; ++j) {
        const double p = parabola(j + 0.5, width);
        // The displaced profile minus the fitted one, p + shift - r. These differences add up to
        // zero over the width, as the flow rates are equal.
        const double d = shift * (1.0 - width * p / sum);
        const double r = p * (1.0 + width * shift / sum);
        deviation += d * d;
        reference += r * r;
    }
    return std::sqrt(deviation / reference);
}

PoiseuilleResult runPoiseuille(const PoiseuilleSetup& setup, const RunLimits& limits) {
    if (setup.width < 2 || setup.lengthInWidths < 2) {
        throw std::invalid_argument("runPoiseuille: width " + std::to_string(setup.width) + " and length " +
                                    std::to_string(setup.lengthInWidths) +
                                    " widths; expected at least 2 nodes and 2 widths");
    }
    const bool forced = setup.drive == PoiseuilleDrive::BodyForce;
    PoiseuilleResult result;
    result.setup = setup;
    // The forced flow does not vary along x, so four periodic columns stand for a channel of
    // unlimited length; lengthInWidths then has no effect on the grid.
    result.nx = forced ? 4 : setup.lengthInWidths * setup.width;
    result.ny = setup.width + 2;
    result.section = result.nx / 2;
    result.nue = (setup.tau - 0.5) / 3.0;
    // Solves Re = inletSpeed * width / nue for the mean speed: tau 0.8 gives nue 0.1, and Re 10
    // over 10 nodes a speed of 0.1.
    result.inletSpeed = setup.reynolds * result.nue / setup.width;
    // Half the engine's largest force at most (a narrow channel at a large tau would ask more).
    const double force = std::min(12.0 * result.nue * result.inletSpeed / (static_cast<double>(setup.width) * setup.width),
                                  0.5 * LBComputationMCUnsafe::MaxBodyForce);

    const GeoMatrix geo = forced ? periodicChannel(result.nx, result.ny) : channel(result.nx, result.ny, result.inletSpeed);
    LBComputationMCUnsafe engine(geo, result.nue, limits.reportInterval, -1, -1);
    result.tau = engine.Tau();
    engine.SetOpenings(setup.openings);
    if (forced) {
        engine.SetPeriodicEdges({true, false});
        engine.SetBodyForce(force, 0.0);
        engine.SetThreads(1);  // a few dozen nodes
    }

    const int width = setup.width;
    const int section = result.section;
    LBFieldSnapshot snapshot;
    std::vector<double> previous(static_cast<std::size_t>(width), 0.0);
    std::vector<double> current(static_cast<std::size_t>(width), 0.0);
    const double steadyChange = setup.steadyChangePerStep * limits.reportInterval;

    result.steps = driveRun(engine, setup.op, limits, [&](long, LBComputationMCUnsafe& running) {
        if (!running.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        double change = 0.0;
        double peak = 0.0;
        for (int j = 0; j < width; ++j) {
            // Fluid node j is in row j + 1, as row 0 is the wall.
            const double u = snapshot.Ux()[section][j + 1];
            current[static_cast<std::size_t>(j)] = u;
            change = std::max(change, std::fabs(u - previous[static_cast<std::size_t>(j)]));
            peak = std::max(peak, std::fabs(u));
        }
        // Swapping hands the new profile to previous without a copy; current is overwritten in
        // full at the next report.
        previous.swap(current);
        // The bound is relative to the peak speed. A fluid still at rest shows no change either,
        // and the test for a positive peak keeps it from passing as steady.
        return peak > 0.0 && change <= steadyChange * peak ? Next::Finish : Next::Continue;
    });

    // `previous` holds the last profile now.
    double flowRate = 0.0;
    double parabolaSum = 0.0;
    for (int j = 0; j < width; ++j) {
        flowRate += previous[static_cast<std::size_t>(j)];
        parabolaSum += parabola(j + 0.5, width);
    }
    // The exact parabola of the force, or the one of the flow rate measured.
    const double scale = forced ? force / (2.0 * result.nue) : flowRate / parabolaSum;
    double deviation = 0.0;
    double reference = 0.0;
    for (int j = 0; j < width; ++j) {
        // The walls lie half-way between wall and fluid nodes, so the first fluid node is 0.5 from
        // the wall and the last width - 0.5.
        const double s = j + 0.5;
        const double u = previous[static_cast<std::size_t>(j)];
        const double exact = scale * parabola(s, width);
        result.wallDistance.push_back(s);
        result.velocity.push_back(u);
        result.analytic.push_back(exact);
        deviation += (u - exact) * (u - exact);
        reference += exact * exact;
    }
    result.relativeL2 = std::sqrt(deviation / reference);
    return result;
}

}  // namespace strelo_validate
