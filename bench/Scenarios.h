#pragma once
// The geometries the bench steps: square grids of n x n nodes.

#include <string_view>

#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_bench {

enum class Scenario {
    Channel,  // walls top and bottom, parabolic inlet at x = 0, outlet at x = n - 1, a disc
    Cavity,   // walls on three sides, a moving lid of Velocity nodes on top
    Box,      // every node Fluid: the kernels' plain fluid rule alone
};

inline constexpr Scenario AllScenarios[] = {Scenario::Channel, Scenario::Cavity, Scenario::Box};

std::string_view scenarioName(Scenario scenario);

Strelo::Geometries::GeoMatrix makeGeometry(Scenario scenario, int n);

// The cavity with a square block of Wall nodes in its middle: the other geometry of the
// same-size updates in the lock latency.
Strelo::Geometries::GeoMatrix cavityWithBlock(int n);

}  // namespace strelo_bench
