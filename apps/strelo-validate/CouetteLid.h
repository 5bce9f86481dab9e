#pragma once
// Where the no-slip plane of a row of Velocity nodes lies: plane Couette flow between a
// bounce-back wall and a moving row of Velocity nodes.

#include "EngineDriver.h"

namespace strelo_validate {

using Strelo::LB::MC::Openings;

struct LidPlaneSetup {
    int height = 8;  // fluid rows between the wall row and the lid row
    double tau = 1.0;
    Collision op = Collision::LBGK;
    double lidSpeed = 0.05;
    Openings openings = Openings::Equilibrium;  // the rule of the lid row and the channel's ends
};

struct LidPlaneResult {
    LidPlaneSetup setup;
    int length = 0;  // nodes along the channel
    long steps = 0;
    double wallPlane = 0.0;  // where the fitted profile is 0, in node rows (the wall row is 0)
    double lidPlane = 0.0;   // where it reaches the lid speed (the lid row is height + 1)
    double offset() const { return lidPlane - (setup.height + 1); }  // beyond the lid row
};

// A channel of `height` fluid rows, 16 heights long: a wall row below, a row of Velocity
// nodes moving at the lid speed above, Density nodes (density 1) closing both ends, so the
// middle column holds plane Couette flow. Run to steady state (no velocity changes by more
// than 1e-12 of the lid speed per step); the line through the middle column's velocities on
// the first and last fluid rows gives both planes. Throws std::runtime_error when the run fails.
LidPlaneResult measureLidPlane(const LidPlaneSetup& setup, const RunLimits& limits);

}  // namespace strelo_validate
