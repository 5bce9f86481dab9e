#pragma once
// The vorticity of a velocity field by finite differences, as the painters show it.

namespace Strelo::LB::MC {

// One difference along a line of three nodes whose centre is Fluid: central over both
// neighbours when both are Fluid, one-sided over the one Fluid neighbour, 0 over none.
inline double FluidDifference(bool belowFluid, bool aboveFluid, double below, double centre, double above) {
    if (belowFluid && aboveFluid) return (above - below) * 0.5;  // grouping fixed
    if (aboveFluid) return above - centre;
    if (belowFluid) return centre - below;
    return 0.0;
}

// duy/dx - dux/dy at an inner Fluid node (x, y) (1 <= x <= nx - 2, 1 <= y <= ny - 2) of the
// grids ux[x][y] and uy[x][y]; isFluid(x, y) tells whether a neighbour is Fluid.
template <class IsFluid>
double VorticityAt(const double* const* ux, const double* const* uy, int x, int y, const IsFluid& isFluid) {
    const double a = FluidDifference(isFluid(x - 1, y), isFluid(x + 1, y), uy[x - 1][y], uy[x][y], uy[x + 1][y]);
    const double b = FluidDifference(isFluid(x, y - 1), isFluid(x, y + 1), ux[x][y - 1], ux[x][y], ux[x][y + 1]);
    return a - b;
}

}  // namespace Strelo::LB::MC
