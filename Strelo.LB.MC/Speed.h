#pragma once
// The speed of a node's velocity, as the arrow painters show it.

#include <cmath>

namespace Strelo::LB::MC {

// |(ux, uy)|, the square of uy added first.
inline double Speed(double ux, double uy) { return std::sqrt(uy * uy + ux * ux); }  // order fixed

}  // namespace Strelo::LB::MC
