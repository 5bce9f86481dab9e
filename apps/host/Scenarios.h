#pragma once
// The built-in scenarios: named geometries with documented defaults in lattice units.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/host/Forces.h"
#include "apps/host/Vocabulary.h"
#include "apps/host/WallCuts.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_sim {

// Inflow profile of the scenarios with an inlet: a parabola over the channel with peak
// `velocity`, whose mean is two thirds of the peak.
inline constexpr double ParabolaMeanOverPeak = 2.0 / 3.0;

struct GridSize {
    long long nx = 0;
    long long ny = 0;
};

struct Scenario {
    const char* name;
    const char* summary;
    // Nodes across the length scale; the world unit is the length scale, so the node spacing
    // is 1 / resolution.
    int resolution;
    int minResolution;
    double velocity;       // peak inflow or lid velocity, lattice units
    double velocityScale;  // reference velocity of the Reynolds number over `velocity`
    double reynolds;
    long long steps;
    long long every;
    Field field;
    const char* lengthScale;
    const char* velocityScaleText;
    // The grid at `resolution` nodes across the length scale, known before it is built.
    GridSize (*size)(int resolution);
    // Builds the geometry at `resolution` nodes across the length scale.
    Strelo::Geometries::GeoMatrix (*build)(int resolution, double velocity, double density);
    // The wall nodes of the obstacle at `resolution`, away from the channel walls, whose force
    // gives the drag and lift; null for a scenario without an obstacle.
    NodeRect (*obstacle)(int resolution);
    // The top row is a lid of Velocity nodes, whose no-slip plane lies tau - 1 nodes beyond it.
    bool movingLid;
    // The cuts of the wall links of `geometry`, the scenario built at `resolution`, where its
    // exact walls cross them (WallCuts.h); null for a scenario whose walls all lie halfway
    // between node rows, where no link needs a cut.
    std::vector<WallCut> (*cuts)(const Strelo::Geometries::GeoMatrix& geometry, int resolution);
};

std::span<const Scenario> scenarios();
// Null when there is no scenario of that name.
const Scenario* findScenario(std::string_view name);

// The cuts of `geometry`, the scenario built at `resolution`; none for a scenario without
// curved walls.
std::vector<WallCut> scenarioCuts(const Scenario& scenario, const Strelo::Geometries::GeoMatrix& geometry,
                                  int resolution);

// The lattice viscosity that gives `reynolds` at `resolution` nodes and peak velocity `velocity`.
double viscosityForReynolds(const Scenario& scenario, int resolution, double velocity, double reynolds);
double reynoldsForViscosity(const Scenario& scenario, int resolution, double velocity, double nu);

// "Re 100, Ma 0.173, tau 0.56, lattice velocity 0.1 (mean inflow; peak 0.15), diameter 20 nodes":
// the numbers of a flow past an obstacle, with Ma = U / c_s and c_s = 1 / sqrt(3).
std::string flowNumbersText(double reynolds, double meanVelocity, double tau, int diameter);

// Defaults of a run over a mask, which has no length scale of its own.
struct MaskDefaults {
    static constexpr double nu = 0.05;
    static constexpr double velocity = 0.05;
    static constexpr long long steps = 2000;
    static constexpr long long every = 200;
    static constexpr Field field = Field::Speed;
};

}  // namespace strelo_sim
