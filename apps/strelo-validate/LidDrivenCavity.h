#pragma once
// The lid-driven square cavity at Reynolds number 100, compared with Ghia, Ghia and Shin
// (1982) along the two centre lines.

#include <vector>

#include "EngineDriver.h"
#include "GhiaTable.h"
#include "Strelo.LB.MC/Openings.h"

namespace strelo_validate {

struct CavitySetup {
    int cells = 64;  // fluid nodes across
    Collision op = Collision::LBGK;
    double lidSpeed = 0.1;
    double reynolds = 100.0;  // lidSpeed * cells / nue
    // The lid's rule: with the regularized openings its no-slip plane lies on its row.
    Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium;
};

struct CavityComparison {
    double position = 0.0;   // along the line, in units of the side
    double reference = 0.0;  // Ghia's velocity, in units of the lid speed
    double computed = 0.0;   // ours, interpolated to the position
};

// The two centre lines compared with the table, for one placement of the lid.
struct CavityLines {
    std::vector<CavityComparison> u;       // u on the vertical centre line at Ghia's y
    std::vector<CavityComparison> v;       // v on the horizontal centre line at Ghia's x
    std::vector<ReferencePoint> uProfile;  // the whole computed lines, for plotting
    std::vector<ReferencePoint> vProfile;
    double maxDeviationU = 0.0;  // largest |computed - reference|, in units of the lid speed
    double maxDeviationV = 0.0;
    double maxDeviation() const { return maxDeviationU > maxDeviationV ? maxDeviationU : maxDeviationV; }
};

struct CavityResult {
    CavitySetup setup;
    int size = 0;  // grid nodes along each axis: the cells and one row of wall or lid nodes each side
    double nue = 0.0;
    double tau = 0.0;
    long steps = 0;
    double lidPlaneOffset = 0.0;  // where the lid holds the flow, in nodes beyond its row: tau - 1, or 0 regularized
    CavityLines atPlane;  // the lid at that plane: the cavity the flow has, cells + tau - 1/2 high
    CavityLines atRow;    // the lid at its row of nodes, cells + 1/2 high
    double maxDeviation() const { return atPlane.maxDeviation(); }
};

// Runs the cavity to its steady state (no velocity changes by more than 1e-10 of the lid
// speed per step) and compares it with the table. Throws std::runtime_error when the run fails.
//
// Geometry: cells x cells fluid nodes inside wall nodes on the left, right and bottom, and a
// top row of Velocity nodes (corners included) moving at the lid speed. The bounce-back walls
// lie half-way between wall and fluid nodes, so the cavity is `cells` across. Its height
// depends on where the lid is taken to be: the flow's own no-slip plane lies tau - 1 nodes
// beyond the lid row (lidPlaneOffset), so it is cells + tau - 1/2 high, not the cells + 1/2 of
// a lid at its row. The centre lines are compared both ways, with positions scaled to each
// height.
CavityResult runCavity(const CavitySetup& setup, const GhiaTable& table, const RunLimits& limits);

}  // namespace strelo_validate
