#pragma once
// The cylinder in a channel of Schaefer and Turek (1996): the steady flow at Re 20 (drag, lift,
// recirculation length, pressure difference) and the vortex street at Re 100 (drag, lift,
// Strouhal number), against the published intervals.

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EngineDriver.h"
#include "apps/host/SignalSummary.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/Walls.h"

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
    // 0 inside, else the distance to the nearer end relative to that end's magnitude.
    double deviation(double value) const {
        if (value < low) return (low - value) / std::fabs(low);
        if (value > high) return (value - high) / std::fabs(high);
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
// Test case 2D-3: the inflow's peak Um(t) = 1.5 sin(pi t / 8) m/s for 0 <= t <= 8 s, the
// coefficients scaled by the largest mean inflow, 1 m/s; Delta p at t = 8 s.
inline constexpr PublishedInterval PublishedDragMaxRamp{2.93, 2.97};
inline constexpr PublishedInterval PublishedLiftMaxRamp{0.47, 0.49};
inline constexpr PublishedInterval PublishedPressureDropRamp{-0.115, -0.105};
inline constexpr double RampDuration = 8.0;       // s
inline constexpr double RampMeanVelocity = 1.0;   // m/s, the mean inflow at the ramp's top

struct CylinderSetup {
    int diameter = 20;          // nodes across the cylinder
    double reynolds = 20.0;     // mean inflow velocity x diameter / nue
    double meanVelocity = 0.1;  // of the parabolic inflow, lattice units (its peak is 1.5 times it)
    Collision op = Collision::MRT;
    double trtMagic = Strelo::LB::MC::DefaultTrtMagic;  // TRT's magic parameter
    // The rules of the openings and of the walls. With the interpolated rules the cylinder's
    // wall links carry the cuts of the exact circle (cylinderCuts); the flat channel walls lie
    // halfway, where a link without a cut places them.
    Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium;
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;
    int threads = 0;  // SetThreads; 0 keeps the engine's default (every hardware thread)
};

// "MRT", "TRT, regularized openings, interpolated walls": the rules of a setup for the report.
std::string rulesText(const CylinderSetup& setup);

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
// Where the circle cuts every link from a fluid node to one of the cylinder's wall nodes: the
// fraction q in (0, 1] of the link, from the fluid node, at which it meets the circle.
std::vector<Strelo::LB::MC::WallCut> cylinderCuts(const CylinderGrid& grid);
// Walls along the bottom and top rows, a parabolic Velocity inlet in column 0, a Density
// outlet (density 1) in the last column, the cylinder's nodes as walls.
Strelo::Geometries::GeoMatrix buildCylinderChannel(const CylinderGrid& grid, double meanVelocity);
// Sets the inlet column of a channel built by buildCylinderChannel to the parabola of mean
// `meanVelocity`, changing nothing else.
void setInletParabola(Strelo::Geometries::GeoMatrix& geo, const CylinderGrid& grid, double meanVelocity);

// The 2D-3 inflow: the fraction sin(pi t / 8 s) of the ramp's top mean velocity at the time
// t in seconds, 0 outside [0, 8 s].
double rampFraction(double seconds);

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
// The value at a surface point extrapolated from the `points` fluid samples nearest to it on
// the side `side` (1: the nearest alone as surfaceValue; 2: the line through the two nearest;
// 3: the parabola through the three nearest). The pressure along the centre line has a slope
// at the stagnation points in a viscous flow, so the nearest node alone carries an error of
// that slope times its distance, up to a node; the line through two removes it. Throws
// std::invalid_argument for `points` outside 1 to 3 or fewer fluid samples on that side.
double surfaceExtrapolated(const LineSample& line, double surface, int side, int points);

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
    double pressureDropLattice = 0.0;   // (rho_front - rho_rear) / 3, extrapolated to both points
    double pressureDrop = 0.0;          // in the benchmark's units at its mean velocity 0.2
    double pressureDropNearest = 0.0;   // the same from the nearest fluid nodes, benchmark units
    std::vector<double> wakePosition;   // (x - rear) / D on the centre line, up to 1.5 behind the cylinder
    std::vector<double> wakeVelocity;   // ux / U_mean there

    // Unsteady case, over the final window.
    double windowStart = 0.0;  // t U / D
    SignalSummary drag;
    SignalSummary lift;
    double strouhal = 0.0;    // f D / U_mean
    double liftDrift = 0.0;   // relative change of the lift amplitude between the window's halves
};

// The 2D-3 run: the inflow ramp over 8 s, time in seconds, the coefficients scaled by the
// ramp's top mean velocity.
struct CylinderRampResult {
    CylinderSetup setup;  // meanVelocity: the lattice velocity of 1 m/s, the ramp's top
    int nx = 0;
    int ny = 0;
    double nue = 0.0;
    double tau = 0.0;
    long steps = 0;
    int updateEvery = 0;  // steps between two updates of the inlet
    std::vector<double> time;  // s
    std::vector<double> cd;
    std::vector<double> cl;
    std::vector<double> pressureDrop;  // benchmark units (m^2 / s^2 at rho = 1)
    std::vector<double> inflow;        // the inlet's mean velocity then, m/s
    double dragMax = 0.0;
    double dragMaxTime = 0.0;
    double liftMax = 0.0;
    double liftMaxTime = 0.0;
    double pressureDropEnd = 0.0;  // at t = 8 s
};

// The largest value of a sampled signal and its time, refined by the parabola through the
// largest sample and its two neighbours. Throws std::invalid_argument for no samples or
// lengths that differ.
std::pair<double, double> refinedMaximum(const std::vector<double>& time, const std::vector<double>& values);

// Runs test case 2D-3 from rest: Re = 100 at the ramp's top (nue = U D / 100 in lattice
// units), the inlet's parabola set to the ramp every `updateEvery` steps by a same-size
// geometry update (the Velocity nodes take the new values, every other node keeps its state),
// up to t = 8 s. Throws std::invalid_argument for a bad setup and std::runtime_error when the
// run fails.
CylinderRampResult runCylinderRamp(const CylinderSetup& setup, const RunLimits& limits);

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
