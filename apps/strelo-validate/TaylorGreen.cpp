// The Taylor-Green vortex on a periodic box.

#include "TaylorGreen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBState;

// Measures how closely the engine follows the analytic decay of a periodic vortex. The initial
// state and the final comparison share one velocity formula and differ only in the amplitude
// passed in, so the error holds no mismatch between two definitions. A run derives viscosity, peak
// velocity and step count from its setup, starts the engine from the equilibrium state, copies the
// fields in the progress callback and reduces them to one relative error. Two such errors at
// doubled resolution give the order.
struct Velocity {
    double u;
    double v;
};

Velocity exactVelocity(int x, int y, double k, double amplitude) {
    return {-amplitude * std::cos(k * x) * std::sin(k * y), amplitude * std::sin(k * x) * std::cos(k * y)};
}

// The engine's equilibrium: the incompressible form, density in the weights' term only.
void equilibrium(double rho, double u, double v, double* f) {
    // Density multiplies only the weight, so at zero velocity each population is weight times rho.
    const double uu = 1.5 * (u * u + v * v);
    for (int q = 0; q < Strelo::LB::MC::Q; ++q) {
        const auto& d = Strelo::LB::MC::Directions[static_cast<std::size_t>(q)];
        const double eu = d.ex * u + d.ey * v;
        f[q] = d.weight * (rho + 3.0 * eu + 4.5 * eu * eu - uu);
    }
}

}  // namespace

LBState taylorGreenState(int size, double peak) {
    // Checked before size is divided by or cast to an unsigned count.
    if (size < 4) {
        throw std::invalid_argument("taylorGreenState: " + std::to_string(size) + " nodes; expected at least 4");
    }
    const double k = 2.0 * std::numbers::pi / size;
    LBState state;
    state.nx = size;
    state.ny = size;
    const auto nodes = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    state.populations.resize(nodes * Strelo::LB::MC::Q);
    state.codes.assign(nodes, 0.0);
    state.rho.resize(nodes);
    state.ux.resize(nodes);
    state.uy.resize(nodes);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            // y runs fastest: at size 32, node (2, 5) has index 2 * 32 + 5 = 69, and its Q
            // populations start at 69 * Q.
            const std::size_t n = static_cast<std::size_t>(x) * static_cast<std::size_t>(size) + static_cast<std::size_t>(y);
            const Velocity u = exactVelocity(x, y, k, peak);
            const double p = -0.25 * peak * peak * (std::cos(2.0 * k * x) + std::cos(2.0 * k * y));
            // Pressure is density over three about a mean of 1: with peak 0.01, node (0, 0) has p
            // = -0.00005 and rho = 0.99985.
            const double rho = 1.0 + 3.0 * p;
            equilibrium(rho, u.u, u.v, &state.populations[n * Strelo::LB::MC::Q]);
            state.rho[n] = rho;
            state.ux[n] = u.u;
            state.uy[n] = u.v;
        }
    }
    return state;
}

TaylorGreenResult runTaylorGreen(const TaylorGreenSetup& setup, const RunLimits& limits) {
    // The negated comparisons also reject NaN, which a plain <= would let through.
    if (setup.size < 4 || !(setup.tau > 0.5) || !(setup.velocityTimesSize > 0.0)) {
        throw std::invalid_argument("runTaylorGreen: " + std::to_string(setup.size) + " nodes, tau " +
                                    std::to_string(setup.tau) + ", u0 n " + std::to_string(setup.velocityTimesSize) +
                                    "; expected at least 4 nodes, tau above 1/2 and a positive velocity");
    }
    TaylorGreenResult result;
    result.setup = setup;
    result.nue = (setup.tau - 0.5) / 3.0;
    result.peak = setup.velocityTimesSize / setup.size;
    const int n = setup.size;
    const double k = 2.0 * std::numbers::pi / n;
    // Size 32 at tau 0.8 gives nue 0.1 and 129.7, rounded to 130 steps. A coarse box with a large
    // tau could round to 0, hence the minimum of 1.
    const long steps = std::max(1L, std::lround(1.0 / (2.0 * result.nue * k * k)));

    LBComputationMCUnsafe engine(GeoMatrix(n, n), result.nue, static_cast<int>(steps), -1, -1);
    engine.SetPeriodicEdges({true, true});
    engine.SetThreads(1);  // a few thousand nodes: more threads would only wait for each other
    result.tau = engine.Tau();

    RunLimits runLimits = limits;
    // The callback is the only place that fills flow, so the report interval spans the whole run.
    runLimits.reportInterval = static_cast<int>(steps);
    runLimits.maxSteps = steps;
    LBFieldSnapshot flow;
    result.steps = driveRunFrom(engine, setup.op, taylorGreenState(n, result.peak), runLimits,
                                [&](long, LBComputationMCUnsafe& running) {
                                    if (!running.CopyFields(flow)) throw std::runtime_error("the engine holds no fields");
                                    return Next::Finish;
                                });
    // Uses the steps actually run, so rounding the decay time to whole steps adds no error.
    const double amplitude = result.peak * std::exp(-2.0 * result.nue * k * k * static_cast<double>(result.steps));
    double error = 0.0;
    double norm = 0.0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            const Velocity e = exactVelocity(x, y, k, amplitude);
            const double du = flow.Ux()[x][y] - e.u;
            const double dv = flow.Uy()[x][y] - e.v;
            error += du * du + dv * dv;
            norm += e.u * e.u + e.v * e.v;
        }
    }
    // Both sums cover the same nodes, so their count cancels.
    result.relativeL2 = std::sqrt(error / norm);
    return result;
}

// Errors of 0.04 and 0.01 give log2(4) = 2; both must be positive.
double observedOrder(double coarse, double fine) { return std::log2(coarse / fine); }

}  // namespace strelo_validate
