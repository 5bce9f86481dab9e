// The built-in scenarios and their geometries.
//
// Every scenario is laid out in world units of its length scale with node spacing
// h = 1 / resolution. Node (i, j) stands for the cell [(i - 1) h, i h) x [(j - 1) h, j h), so
// its centre lies at ((i - 0.5) h, (j - 0.5) h): the walls of the bottom row and the inlet
// column lie just below and left of the origin, and with bounce-back halfway between nodes
// the flow domain starts at world 0 on both axes at every resolution. A resize therefore
// rebuilds the same shapes at the same world places.

#include "apps/host/Scenarios.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::NodeCode;

GeoMatrix makeGrid(GridSize size, int resolution) {
    const double h = 1.0 / resolution;
    return GeoMatrix(static_cast<int>(size.nx), static_cast<int>(size.ny), -0.5 * h, -0.5 * h, h);
}

// Nodes along a length in units of the length scale, plus the inlet and outlet columns.
long long nodesAlong(double length, int resolution) { return std::llround(length * resolution) + 2; }

double worldY(const GeoMatrix& g, int j) { return g.OriginY() + j * g.Spacing(); }
double worldX(const GeoMatrix& g, int i) { return g.OriginX() + i * g.Spacing(); }

// Peak `velocity` at the middle of [y0, y0 + height], zero at both ends.
double parabola(double y, double y0, double height, double velocity) {
    const double s = (y - y0) / height;
    return 4.0 * velocity * s * (1.0 - s);
}

// Walls along the bottom and top rows, a parabolic velocity inlet in the left column between
// the rows `inletFrom` and `inletTo` (inclusive), a density outlet in the right column.
void channelFrame(GeoMatrix& g, int inletFrom, int inletTo, double velocity, double density) {
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    for (int i = 0; i < nx; ++i) {
        g.SetCode(i, 0, CodeValue(NodeCode::Wall));
        g.SetCode(i, ny - 1, CodeValue(NodeCode::Wall));
    }
    const double h = g.Spacing();
    const double y0 = (inletFrom - 1) * h;  // the wall surface below the inlet's first row
    const double height = (inletTo - inletFrom + 1) * h;
    for (int j = 1; j < ny - 1; ++j) {
        if (j >= inletFrom && j <= inletTo) {
            g.SetCode(0, j, CodeValue(NodeCode::Velocity));
            g.SetVelocity(0, j, parabola(worldY(g, j), y0, height, velocity), 0.0);
        } else {
            g.SetCode(0, j, CodeValue(NodeCode::Wall));
        }
        g.SetCode(nx - 1, j, CodeValue(NodeCode::Density));
        g.SetDensity(nx - 1, j, density);
    }
}

// Schaefer and Turek's benchmark channel (1996): height 4.1 diameters, the cylinder's centre
// 2 diameters from the inlet and from the bottom wall, just below the midline, so that the
// symmetry breaks by itself and the vortex street starts. The cylinder scenario cuts the
// channel to 16 diameters; the benchmark keeps its 22.
constexpr double CylinderLength = 16.0;
constexpr double BenchmarkLength = 22.0;
constexpr double CylinderHeight = 4.1;
constexpr double CylinderCentreX = 2.0;
constexpr double CylinderCentreY = 2.0;

GridSize cylinderSize(int resolution) {
    return {nodesAlong(CylinderLength, resolution), nodesAlong(CylinderHeight, resolution)};
}

GridSize benchmarkSize(int resolution) {
    return {nodesAlong(BenchmarkLength, resolution), nodesAlong(CylinderHeight, resolution)};
}

GeoMatrix buildCylinderIn(GridSize size, int resolution, double peak, double density) {
    GeoMatrix g = makeGrid(size, resolution);
    channelFrame(g, 1, g.SizeY() - 2, peak, density);
    for (int i = 1; i < g.SizeX() - 1; ++i) {
        for (int j = 1; j < g.SizeY() - 1; ++j) {
            const double dx = worldX(g, i) - CylinderCentreX;
            const double dy = worldY(g, j) - CylinderCentreY;
            if (dx * dx + dy * dy <= 0.25) g.SetCode(i, j, CodeValue(NodeCode::Wall));
        }
    }
    return g;
}

GeoMatrix buildCylinder(int resolution, double velocity, double density) {
    return buildCylinderIn(cylinderSize(resolution), resolution, velocity, density);
}

// The benchmark's velocity is the mean inflow: the parabola peaks at 1.5 times it.
GeoMatrix buildBenchmark(int resolution, double velocity, double density) {
    return buildCylinderIn(benchmarkSize(resolution), resolution, velocity / ParabolaMeanOverPeak, density);
}

// Node i's centre lies at (i - 0.5) h, so the disc of radius 0.5 covers the indices from
// (centre - 0.5) / h + 0.5 to (centre + 0.5) / h + 0.5; one node more on each side absorbs the
// rounding, and the channel walls lie 1.5 diameters away.
NodeRect cylinderObstacle(int resolution) {
    const auto from = [resolution](double centre) {
        return static_cast<int>(std::floor((centre - 0.5) * resolution + 0.5)) - 1;
    };
    const auto to = [resolution](double centre) {
        return static_cast<int>(std::ceil((centre + 0.5) * resolution + 0.5)) + 2;
    };
    return {std::max(1, from(CylinderCentreX)), to(CylinderCentreX), std::max(1, from(CylinderCentreY)),
            to(CylinderCentreY)};
}

// The cylinder's circle in node units: node i lies at world (i - 0.5) h.
std::vector<WallCut> cylinderCuts(const GeoMatrix& geometry, int resolution) {
    return discCuts(geometry, Disc{CylinderCentreX * resolution + 0.5, CylinderCentreY * resolution + 0.5,
                                   0.5 * resolution});
}

// A square of resolution x resolution fluid nodes in a wall frame whose top row moves. The
// flow's lid lies tau - 1 nodes beyond that row (lidPlaneOffset), which no whole row can place
// for every tau: the run states it instead.
GridSize cavitySize(int resolution) { return {resolution + 2LL, resolution + 2LL}; }

GeoMatrix buildCavity(int resolution, double velocity, double /*density*/) {
    GeoMatrix g = makeGrid(cavitySize(resolution), resolution);
    const int n = g.SizeX();
    for (int k = 0; k < n; ++k) {
        g.SetCode(k, 0, CodeValue(NodeCode::Wall));
        g.SetCode(0, k, CodeValue(NodeCode::Wall));
        g.SetCode(n - 1, k, CodeValue(NodeCode::Wall));
        g.SetCode(k, n - 1, CodeValue(NodeCode::Wall));
    }
    for (int i = 1; i < n - 1; ++i) {
        g.SetCode(i, n - 1, CodeValue(NodeCode::Velocity));
        g.SetVelocity(i, n - 1, velocity, 0.0);
    }
    return g;
}

constexpr double ChannelLength = 4.0;

GridSize channelSize(int resolution) { return {nodesAlong(ChannelLength, resolution), resolution + 2LL}; }

GeoMatrix buildChannel(int resolution, double velocity, double density) {
    GeoMatrix g = makeGrid(channelSize(resolution), resolution);
    channelFrame(g, 1, resolution, velocity, density);
    return g;
}

// Channel of two step heights; the inlet feeds its upper half, and the step fills the lower
// half for the first StepLength step heights.
constexpr double StepDomainLength = 20.0;
constexpr double StepLength = 2.0;

GridSize stepSize(int resolution) { return {nodesAlong(StepDomainLength, resolution), 2LL * resolution + 2}; }

GeoMatrix buildStep(int resolution, double velocity, double density) {
    GeoMatrix g = makeGrid(stepSize(resolution), resolution);
    channelFrame(g, resolution + 1, 2 * resolution, velocity, density);
    for (int i = 1; i < g.SizeX() - 1; ++i) {
        if (worldX(g, i) >= StepLength) break;
        for (int j = 1; j <= resolution; ++j) g.SetCode(i, j, CodeValue(NodeCode::Wall));
    }
    return g;
}

// Defaults sized so that the default cylinder run finishes within seconds on two cores.
// Each row: name, summary (for --help); resolution, smallest resolution; velocity, velocity
// scale, Re; steps, interval; field; length and velocity scale texts; size, builder,
// obstacle; moving lid; cuts.
constexpr std::array<Scenario, 5> Table{{
    {"cylinder",
     "channel with a circular obstacle, parabolic velocity inlet, density outlet; vortex street at Re 100",
     16, 4, 0.1, ParabolaMeanOverPeak, 100.0, 10000, 500, Field::Vorticity,
     "cylinder diameter", "mean inflow velocity", cylinderSize, buildCylinder, cylinderObstacle, false, cylinderCuts},
    {"cylinder-benchmark",
     "Schaefer and Turek's channel, 22 x 4.1 diameters, the cylinder's centre 2 diameters from the inlet and the "
     "bottom wall; --velocity is the mean inflow (peak 1.5 times it); Re 20 steady, Re 100 periodic",
     20, 4, 0.1, 1.0, 20.0, 20000, 1000, Field::Vorticity,
     "cylinder diameter", "mean inflow velocity", benchmarkSize, buildBenchmark, cylinderObstacle, false, cylinderCuts},
    {"cavity",
     "lid-driven square cavity",
     64, 4, 0.1, 1.0, 100.0, 8000, 1000, Field::Speed,
     "cavity side", "lid velocity", cavitySize, buildCavity, nullptr, true, nullptr},
    {"channel",
     "plain channel with a parabolic inlet: the Poiseuille profile",
     32, 4, 0.1, ParabolaMeanOverPeak, 20.0, 6000, 1000, Field::Speed,
     "channel height", "mean inflow velocity", channelSize, buildChannel, nullptr, false, nullptr},
    {"step",
     "backward-facing step: the inlet over the upper half, the step below it",
     16, 4, 0.1, ParabolaMeanOverPeak, 100.0, 8000, 1000, Field::Speed,
     "step height", "mean inflow velocity", stepSize, buildStep, nullptr, false, nullptr},
}};

}  // namespace

std::span<const Scenario> scenarios() { return Table; }

const Scenario* findScenario(std::string_view name) {
    for (const Scenario& s : Table)
        if (name == s.name) return &s;
    return nullptr;
}

std::vector<WallCut> scenarioCuts(const Scenario& scenario, const GeoMatrix& geometry, int resolution) {
    return scenario.cuts != nullptr ? scenario.cuts(geometry, resolution) : std::vector<WallCut>{};
}

double viscosityForReynolds(const Scenario& scenario, int resolution, double velocity, double reynolds) {
    return scenario.velocityScale * velocity * resolution / reynolds;
}

std::string flowNumbersText(double reynolds, double meanVelocity, double tau, int diameter) {
    const double soundSpeed = 1.0 / std::sqrt(3.0);
    char text[200];
    std::snprintf(text, sizeof text,
                  "Re %.4g, Ma %.3g, tau %.4g, lattice velocity %.4g (mean inflow; peak %.4g), diameter %d nodes",
                  reynolds, meanVelocity / soundSpeed, tau, meanVelocity, meanVelocity / ParabolaMeanOverPeak,
                  diameter);
    return text;
}

double reynoldsForViscosity(const Scenario& scenario, int resolution, double velocity, double nu) {
    return scenario.velocityScale * velocity * resolution / nu;
}

}  // namespace strelo_sim
