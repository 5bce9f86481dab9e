#pragma once
// What a collision operator forms its rates from at the start of a sweep: the relaxation time
// and the engine's settings of the operators.

#include <optional>

#include "Strelo.LB.MC/Collision.h"

namespace Strelo::LB::MC {

struct CollisionSettings {
    double tau = 0.0;
    std::optional<double> mrtFluxRate;  // MRT's energy-flux rate when fixed; empty: it follows 1 / tau
    double trtMagic = DefaultTrtMagic;  // TRT's magic parameter (1 / omega+ - 1/2) (1 / omega- - 1/2)
    // The constant body force density at fluid nodes, lattice units; (0, 0) is no force, and
    // the sweeps then take the rules without a forcing term.
    double forceX = 0.0;
    double forceY = 0.0;
    bool forced() const { return forceX != 0.0 || forceY != 0.0; }
    // --- the Smagorinsky subgrid model ---
    // Its constant Cs; 0 is no model, and the sweeps then take the rules at the one tau.
    double smagorinsky = 0.0;
    bool subgrid() const { return smagorinsky != 0.0; }
    // --- end of the Smagorinsky subgrid model ---
};

}  // namespace Strelo::LB::MC
