#pragma once
// The formulas of the node codes' rules outside the collision: the rest state a run and an
// update start from, and the density after a regridding. Which node takes which rule is the
// table of node codes (NodeCodes.h).

#include <array>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC::boundaries {

// The populations at rest: the equilibrium at density 1 and velocity 0.
inline std::array<double, Q> restPopulations() {
    std::array<double, Q> rest{};
    rules::equilibrium(1.0, 0.0, 0.0, rest.data(), rules::ScalarConstant{});
    return rest;
}

// The density after a regridding: summed from 0 in direction order, so that a node of -0.0
// populations gets +0.0. Not the order of the collision's densities.
inline double densityFromZero(const double* f) {
    double density = 0.0;
    for (int k = 0; k < Q; ++k) density += f[k];  // direction order fixed
    return density;
}

}  // namespace Strelo::LB::MC::boundaries
