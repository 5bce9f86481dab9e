#pragma once
// The lid-driven square cavity at Reynolds number 10,000: stable with the Smagorinsky subgrid
// model, divergent without it.

#include "EngineDriver.h"

namespace strelo_validate {

struct HighReCavitySetup {
    int cells = 128;  // fluid nodes across
    Collision op = Collision::LBGK;
    double lidSpeed = 0.1;
    double reynolds = 10000.0;  // lidSpeed * cells / nue
    double smagorinsky = 0.17;  // the subgrid model's constant; 0: none
    long steps = 20000;         // the run's length, unless it diverges first
    int threads = 1;            // threads of the engine's time step
};

struct HighReCavityResult {
    HighReCavitySetup setup;
    int size = 0;  // grid nodes along each axis: the cells and one row of wall or lid nodes each side
    double nue = 0.0;
    double tau = 0.0;
    long steps = 0;          // steps run: setup.steps, or those up to the report that found it diverged
    bool diverged = false;   // a speed not finite or not below the lattice's 1 at a report
    double maxSpeed = 0.0;   // at the last report, in units of the lid speed (its end, if stable)
    double meanSpeed = 0.0;  // over the fluid nodes at the last report, in units of the lid speed
};

// Runs the cavity from rest for setup.steps steps, looking at the speeds every reporting
// interval, and stops at the first report that finds one not finite or at least 1 (the
// lattice's speed of information): diverged. Geometry as runCavity's (LidDrivenCavity.h).
// Throws std::runtime_error when the run fails otherwise.
HighReCavityResult runHighReCavity(const HighReCavitySetup& setup, const RunLimits& limits);

}  // namespace strelo_validate
