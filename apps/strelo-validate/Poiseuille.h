#pragma once
// Plane Poiseuille flow: a channel with a Velocity inlet, a Density outlet and bounce-back
// walls, compared at its middle section with the analytic parabola.

#include <vector>

#include "EngineDriver.h"
#include "Strelo.LB.MC/Openings.h"

namespace strelo_validate {

// What drives the flow: a Velocity inlet and a Density outlet, or a body force along a
// channel four columns long whose ends are periodic.
enum class PoiseuilleDrive { Inlet, BodyForce };

struct PoiseuilleSetup {
    int width = 16;  // fluid nodes across the channel
    double tau = 0.8;
    Collision op = Collision::LBGK;
    // Inlet speed U = reynolds * nue / width; 4 keeps the entrance length near one width.
    double reynolds = 4.0;
    int lengthInWidths = 6;  // the section lies three widths downstream, three upstream of the outlet
    Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium;  // the inlet's and outlet's rule
    PoiseuilleDrive drive = PoiseuilleDrive::Inlet;
    // Steady once the section's profile changes by less than this fraction of its peak per step.
    double steadyChangePerStep = 1e-12;
};

struct PoiseuilleResult {
    PoiseuilleSetup setup;
    int nx = 0;
    int ny = 0;
    int section = 0;  // grid column of the compared profile
    double nue = 0.0;
    double tau = 0.0;  // as the engine derived it
    double inletSpeed = 0.0;
    long steps = 0;
    std::vector<double> wallDistance;  // s = y - 1/2: the wall lies half-way to the wall node
    std::vector<double> velocity;      // ux at the section
    // The parabola with the same discrete flow rate; driven by a body force F the exact one,
    // F / (2 nue) s (H - s).
    std::vector<double> analytic;
    double relativeL2 = 0.0;           // |u - parabola| / |parabola| over the section's nodes
};

// Runs the channel to its steady state (the section's profile changes by less than
// steadyChangePerStep of its peak per step) and compares. Driven by a body force, the force
// gives the inlet's mean velocity U = reynolds nue / width, F = 12 nue U / width^2, or half
// the engine's largest force when that is less. Throws std::runtime_error when the run fails.
PoiseuilleResult runPoiseuille(const PoiseuilleSetup& setup, const RunLimits& limits);

// The relative L2 error that the single-relaxation-time operator is known to show: with
// bounce-back walls its steady profile is the parabola s (H - s) shifted by the constant
// (16 Lambda - 3) / 12, Lambda = (tau - 1/2)^2 (He, Zou, Luo and Dembo, J. Stat. Phys. 87,
// 1997), measured against the parabola of the same discrete flow rate.
double bgkBounceBackError(int width, double tau);

}  // namespace strelo_validate
