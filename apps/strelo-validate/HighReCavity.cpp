// The lid-driven cavity at Re 10,000 with and without the Smagorinsky model.

#include "HighReCavity.h"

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

// Wall nodes on the left, right and bottom, a top row of Velocity nodes, corners included.
GeoMatrix cavity(int size, double lidSpeed) {
    GeoMatrix geo(size, size);
    // The sides stop at row size - 2, since the top row with both its corners belongs to the lid.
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

}  // namespace

HighReCavityResult runHighReCavity(const HighReCavitySetup& setup, const RunLimits& limits) {
    if (setup.cells < 4) {
        throw std::invalid_argument("runHighReCavity: " + std::to_string(setup.cells) + " cells; expected at least 4");
    }
    if (setup.steps < 1) {
        throw std::invalid_argument("runHighReCavity: " + std::to_string(setup.steps) + " steps; expected at least 1");
    }
    HighReCavityResult result;
    result.setup = setup;
    result.size = setup.cells + 2;
    // Solves Re = lidSpeed * cells / nue for the viscosity: the defaults give 0.1 * 128 / 10000 =
    // 0.00128.
    result.nue = setup.lidSpeed * setup.cells / setup.reynolds;

    LBComputationMCUnsafe engine(cavity(result.size, setup.lidSpeed), result.nue, limits.reportInterval, -1, -1);
    engine.SetThreads(setup.threads);
    engine.SetSmagorinsky(setup.smagorinsky);
    result.tau = engine.Tau();

    const int n = result.size;
    LBFieldSnapshot snapshot;
    // The lambda works on result by reference and overwrites the speeds and the verdict at a
    // report, so nothing accumulates from one report to the next.
    result.steps = driveRun(engine, setup.op, limits, [&](long step, LBComputationMCUnsafe& running) {
        if (!running.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        double maxSpeed = 0.0;
        double sum = 0.0;
        bool diverged = false;
        for (int x = 1; x < n - 1; ++x) {
            for (int y = 1; y < n - 1; ++y) {
                const double speed = std::hypot(snapshot.Ux()[x][y], snapshot.Uy()[x][y]);
                // Negated so that NaN counts as diverged too: comparisons with NaN are false, and
                // a test for speed >= 1.0 would let it pass.
                if (!(speed < 1.0)) diverged = true;
                // With maxSpeed as its first argument std::max keeps the old value when speed is
                // NaN, so the maximum passes over such nodes, while sum and the mean turn NaN.
                maxSpeed = std::max(maxSpeed, speed);
                sum += speed;
            }
        }
        result.diverged = diverged;
        result.maxSpeed = maxSpeed / setup.lidSpeed;
        // n - 2 equals cells, so the default mean is over 128 * 128 = 16384 nodes; the cast makes
        // the product a double, which cannot overflow as an int could.
        result.meanSpeed = sum / (static_cast<double>(n - 2) * (n - 2)) / setup.lidSpeed;
        return diverged || step >= setup.steps ? Next::Finish : Next::Continue;
    });
    return result;
}

}  // namespace strelo_validate
