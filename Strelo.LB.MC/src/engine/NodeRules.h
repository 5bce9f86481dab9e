#pragma once
// The rules of one node for the reference sweeps and the kernels of one node (equi, mak).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/CollisionSettings.h"

namespace Strelo::LB::MC::rules {
#include "Strelo.LB.MC/src/engine/NodeRules.inc"
}  // namespace Strelo::LB::MC::rules
