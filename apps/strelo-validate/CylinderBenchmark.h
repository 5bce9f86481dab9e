#pragma once
// The cylinder in a channel of Schaefer and Turek (1996): the steady flow at Re 20 (drag, lift,
// recirculation length, pressure difference) and the vortex street at Re 100 (drag, lift,
// Strouhal number), against the published intervals.

#include <optional>
#include <vector>

#include "EngineDriver.h"
#include "apps/host/SignalSummary.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_validate {

// The benchmark's channel in diameters: 22 long, 4.1 high, the centre 2 from the inlet and 2
// from the bottom wall, so just below the midline. In its units D = 0.1 m, nu = 1e-3, rho = 1.
inline constexpr double BenchmarkDiameter = 0.1;  // m
inline constexpr double BenchmarkMeanVelocity20 = 0.2;
inline constexpr double BenchmarkMeanVelocity100 = 1.0;

// The intervals that Schaefer and Turek (1996, test cases 2D-1 and 2D-2) give for the exact values.
struct PublishedInterval {
    double low;
    double high;
    // 0 inside, else the distance to the nearer end relative to it.
    double deviation(double value) const {
        if (value < low) return (low - value) / low;
        if (value > high) return (value - high) / high;
        return 0.0;
    }
};
inline constexpr PublishedInterval PublishedDrag20{5.57, 5.59};
inline constexpr PublishedInterval PublishedLift20{0.0104, 0.0110};
inline constexpr PublishedInterval PublishedRecirculation20{0.0842, 0.0852};  // m behind the cylinder
inline constexpr PublishedInterval PublishedPressureDrop20{0.1172, 0.1176};
inline constexpr PublishedInterval PublishedDragMax100{3.22, 3.24};
inline constexpr PublishedInterval PublishedLiftMax100{0.99, 1.01};
inline constexpr PublishedInterval PublishedStrouhal100{0.295, 0.305};

struct CylinderSetup {
    int diameter = 20;          // nodes across the cylinder
    double reynolds = 20.0;     // mean inflow velocity x diameter / nue
    double meanVelocity = 0.1;  // of the parabolic inflow, lattice units (its peak is 1.5 times it)
    Collision op = Collision::MRT;
    int threads = 0;  // SetThreads; 0 keeps the engine's default (every hardware thread)
};

// The grid of a setup: node (i, j) has its centre at (i - 1/2, j - 1/2) nodes from the inlet
// and the bottom wall surface (bounce-back half-way between the wall rows and the fluid).
struct CylinderGrid {
    int nx = 0;
    int ny = 0;
    double centreX = 0.0;  // the cylinder's centre in node indices
    double centreY = 0.0;
    double radius = 0.0;  // nodes
    // The wall nodes of the cylinder with a node to spare on each side, away from the channel
    // walls: the rectangle whose force is the cylinder's.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool solid(int i, int j) const;
};

CylinderGrid cylinderGrid(int diameter);
// Walls along the bottom and top rows, a parabolic Velocity inlet in column 0, a Density
// outlet (density 1) in the last column, the cylinder's nodes as walls.
Strelo::Geometries::GeoMatrix buildCylinderChannel(const CylinderGrid& grid, double meanVelocity);

// Values along a line of nodes, positions ascending; `fluid` false where the line runs through
// a wall.
struct LineSample {
    std::vector<double> position;
    std::vector<double> value;
    std::vector<bool> fluid;
};

// From `rear` downstream: the distance to the first point where `line` (ux) turns from
// negative to non-negative, placed by linear interpolation between the two fluid samples
// around it; 0 when the first fluid sample behind `rear` is not negative (no recirculation);
// empty when ux never turns back.
std::optional<double> recirculationLength(const LineSample& line, double rear);

// The value at a surface point of the line: that of the fluid sample nearest to it on the
// side `side` (-1: the samples before it, +1: those after it). On the centre line the front
// and rear points are stagnation points where the pressure has no slope along the line, so the
// nearest fluid node, within a node of the surface, carries no first-order error. Throws
// std::invalid_argument when no fluid sample lies on that side.
double surfaceValue(const LineSample& line, double surface, int side);

using strelo_apps::SignalSummary;
using strelo_apps::summarizeSignal;

struct CylinderResult {
    CylinderSetup setup;
    int nx = 0;
    int ny = 0;
    double nue = 0.0;
    double tau = 0.0;
    long steps = 0;
    // History of the coefficients, time in convective units t U / D.
    std::vector<double> time;
    std::vector<double> cd;
    std::vector<double> cl;

    // Steady case: the final values.
    double dragCoefficient = 0.0;
    double liftCoefficient = 0.0;
    double recirculation = 0.0;         // diameters behind the rear point
    double pressureDropLattice = 0.0;   // (rho_front - rho_rear) / 3
    double pressureDrop = 0.0;          // in the benchmark's units at its mean velocity 0.2
    std::vector<double> wakePosition;   // (x - rear) / D on the centre line, up to 1.5 behind the cylinder
    std::vector<double> wakeVelocity;   // ux / U_mean there

    // Unsteady case, over the final window.
    double windowStart = 0.0;  // t U / D
    SignalSummary drag;
    SignalSummary lift;
    double strouhal = 0.0;    // f D / U_mean
    double liftDrift = 0.0;   // relative change of the lift amplitude between the window's halves
};

// Runs the Re 20 (or any steady) case from rest until the drag and lift change by less than
// 1e-6 of the drag per convective time D / U, then evaluates the centre line. Throws
// std::runtime_error when the run fails or no steady state is reached within the limits.
CylinderResult runCylinderSteady(const CylinderSetup& setup, const RunLimits& limits);

// Runs the Re 100 case from rest until the lift's amplitude is the same within 0.5 % on both
// halves of a window of 40 convective times (at least 100 of them after the start), and
// summarizes that window. Throws std::runtime_error when the run fails or the flow does not
// settle within the limits.
CylinderResult runCylinderShedding(const CylinderSetup& setup, const RunLimits& limits);

}  // namespace strelo_validate
