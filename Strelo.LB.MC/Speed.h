#pragma once
// The speed of a node's velocity, as the painters show it.

#include <cmath>

namespace Strelo::LB::MC {

// |(ux, uy)|. Two rounded squares add to the same double in either order, so the speed field
// and the arrows share this one formula.
inline double Speed(double ux, double uy) { return std::sqrt(uy * uy + ux * ux); }

}  // namespace Strelo::LB::MC
