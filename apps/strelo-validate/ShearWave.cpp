// The decay of a shear wave between walls, and the viscosity fitted to it.

#include "ShearWave.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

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

// In decay times 1 / (nue k^2).
constexpr double DriveTime = 0.5;
constexpr double FitStart = 0.25;  // the faster modes and the kinetic transients have died
constexpr double FitEnd = 1.5;
constexpr int SamplesPerDecayTime = 40;

// Lids at rows 0 and ny - 1, end walls at columns 0 and nx - 1; `lidsMove` false makes the
// lids walls too.
GeoMatrix channel(int nx, int ny, double lidSpeed, bool lidsMove) {
    GeoMatrix geo(nx, ny);
    for (int y = 0; y < ny; ++y) {
        geo.SetCode(0, y, CodeValue(NodeCode::Wall));
        geo.SetCode(nx - 1, y, CodeValue(NodeCode::Wall));
    }
    // Starts at 1 and ends before nx - 1, so the corners stay Wall nodes in both geometries.
    for (int x = 1; x < nx - 1; ++x) {
        for (const auto& [y, speed] : {std::pair{0, -lidSpeed}, std::pair{ny - 1, lidSpeed}}) {
            if (lidsMove) {
                geo.SetCode(x, y, CodeValue(NodeCode::Velocity));
                geo.SetVelocity(x, y, speed, 0.0);
            } else {
                geo.SetCode(x, y, CodeValue(NodeCode::Wall));
            }
        }
    }
    return geo;
}

}  // namespace

ShearWaveResult runShearWave(const ShearWaveSetup& setup, const RunLimits& limits) {
    // Written as a negation so that a NaN tau is refused too.
    if (setup.width < 4 || !(setup.tau > 0.5)) {
        throw std::invalid_argument("runShearWave: width " + std::to_string(setup.width) + ", tau " +
                                    std::to_string(setup.tau) +
                                    "; expected at least 4 nodes and tau above 1/2 (a positive viscosity)");
    }
    ShearWaveResult result;
    result.setup = setup;
    result.nue = (setup.tau - 0.5) / 3.0;
    result.wavenumber = 2.0 * std::numbers::pi / setup.width;
    result.decayTime = 1.0 / (result.nue * result.wavenumber * result.wavenumber);

    // Width 32 and tau 0.8 give nue 0.1 and a decay time of 259.4 steps, so a sample every 6
    // steps.
    const long interval = std::max(1L, std::lround(result.decayTime / SamplesPerDecayTime));
    // A whole number of intervals, since the callback compares for equality with it: 22 intervals,
    // 132 steps in that example.
    result.driveSteps = std::max(1L, std::lround(DriveTime * result.decayTime / interval)) * interval;
    const long fitStart = result.driveSteps + std::lround(FitStart * result.decayTime);
    const long fitSteps = std::lround(FitEnd * result.decayTime);
    // Rounded up to a reporting step, so the last sample covers the whole fit: 389 steps become
    // 390, lastStep 522.
    const long lastStep = result.driveSteps + (fitSteps + interval - 1) / interval * interval;
    // The middle column is further from either end wall than any population travels.
    const long halfLength = lastStep + 2;
    // Also keeps the cast of nx to int below in range.
    if (halfLength > 1'000'000) throw std::invalid_argument("runShearWave: the channel would be too long");
    result.nx = static_cast<int>(2 * halfLength + 1);
    result.ny = setup.width + 2;
    // Equals halfLength, so both end walls are lastStep + 2 columns away: 524 of 1049 columns in
    // the example.
    const int middle = result.nx / 2;

    const GeoMatrix driven = channel(result.nx, result.ny, setup.lidSpeed, true);
    const GeoMatrix stopped = channel(result.nx, result.ny, setup.lidSpeed, false);
    LBComputationMCUnsafe engine(driven, result.nue, static_cast<int>(interval), -1, -1);
    result.tau = engine.Tau();

    RunLimits runLimits = limits;
    // The caller's interval and step limit are replaced, as the sampling above depends on them;
    // its other limits stay.
    runLimits.reportInterval = static_cast<int>(interval);
    runLimits.maxSteps = lastStep;

    const int width = setup.width;
    const double k = result.wavenumber;
    LBFieldSnapshot snapshot;
    result.steps = driveRun(engine, setup.op, runLimits, [&](long step, LBComputationMCUnsafe& running) {
        // The lids stop exactly once, and time is counted from here.
        if (step == result.driveSteps) {
            running.UpdateMatrices(stopped, driven);  // same size: the lid nodes become walls at rest
            return Next::Continue;
        }
        if (step < fitStart) return Next::Continue;
        if (!running.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        double projection = 0.0;
        // Fluid row j + 1 lies at s = j + 1/2 from the wall; row 0 is the lid.
        for (int j = 0; j < width; ++j) projection += snapshot.Ux()[middle][j + 1] * std::sin(k * (j + 0.5));
        result.time.push_back(static_cast<double>(step - result.driveSteps));
        // The squared sine sums to width / 2 over one full wave, so this factor returns a for u =
        // a sin(k s).
        result.amplitude.push_back(projection * 2.0 / width);
        return step >= lastStep ? Next::Finish : Next::Continue;
    });

    // Least squares of ln|a| against t; the wave must keep its sign throughout.
    const std::size_t count = result.amplitude.size();
    if (count < 3) throw std::runtime_error("runShearWave: fewer than 3 samples to fit");
    double sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    // The sine is positive in the lower half, where a positive lidSpeed drives the flow backwards,
    // so the raw amplitude is then negative.
    const double sign = result.amplitude.front() < 0.0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = sign * result.amplitude[i];
        // Catches NaN as well, before the logarithm.
        if (!(a > 0.0)) {
            throw std::runtime_error("runShearWave: the amplitude changed sign or vanished at t = " +
                                     std::to_string(result.time[i]) + "; expected a decaying wave");
        }
        // Stored back without its sign, because the plots take logarithms of these values.
        result.amplitude[i] = a;
        const double t = result.time[i];
        const double l = std::log(a);
        sumT += t;
        sumL += l;
        sumTT += t * t;
        sumTL += t * l;
    }
    const double n = static_cast<double>(count);
    // The sample times all differ, so the denominator is positive.
    const double slope = (n * sumTL - sumT * sumL) / (n * sumTT - sumT * sumT);
    result.measuredNue = -slope / (k * k);
    result.relativeError = result.measuredNue / result.nue - 1.0;
    return result;
}

}  // namespace strelo_validate
