#pragma once
// The Taylor-Green vortex on a periodic box: its decay against the exact solution, and the
// order of the error over the resolution.

#include <vector>

#include "EngineDriver.h"
#include "Strelo.LB.MC/LBState.h"

namespace strelo_validate {

struct TaylorGreenSetup {
    int size = 32;  // nodes along each side of the box, one period of the vortex
    Collision op = Collision::LBGK;
    double tau = 0.8;
    // The peak velocity times the size: diffusive scaling, the same Reynolds number u0 n / nue
    // at every size, so that the error falls as 1/n^2 at a fixed tau.
    double velocityTimesSize = 0.32;
};

struct TaylorGreenResult {
    TaylorGreenSetup setup;
    double nue = 0.0;
    double tau = 0.0;
    double peak = 0.0;  // u0
    long steps = 0;     // to an amplitude of 1/e
    // |u - exact| / |exact| over every node, in the L2 norm, at the end.
    double relativeL2 = 0.0;
};

// The vortex u = -u0 cos(k x) sin(k y), v = u0 sin(k x) cos(k y), k = 2 pi / n, with its
// pressure p = -u0^2 / 4 (cos 2kx + cos 2ky), as the engine's equilibrium populations of every
// node of an n x n box (codes all Fluid).
Strelo::LB::MC::LBState taylorGreenState(int size, double peak);

// Runs the vortex from taylorGreenState on a box periodic in x and y until its amplitude has
// fallen to about 1/e (exp(-2 nue k^2 t) at t = 1 / (2 nue k^2), rounded to whole steps) and
// compares the velocity with the exact decay there. Throws std::invalid_argument for a size
// under 4 or a tau not above 1/2, std::runtime_error when the run fails.
TaylorGreenResult runTaylorGreen(const TaylorGreenSetup& setup, const RunLimits& limits);

// The order p of an error that falls from `coarse` to `fine` when the resolution doubles:
// log2(coarse / fine).
double observedOrder(double coarse, double fine);

}  // namespace strelo_validate
