// The equilibrium and the moments of one node (equi, mak).
//
// Incompressible D2Q9 model (He and Luo, 1997): the velocity terms of the equilibrium are not
// scaled by the density, and the velocity is the first moment itself. Every bracket below is
// the order of evaluation; the build forbids contraction, so each operation rounds on its own.

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

void LBComputationMCUnsafe::equi(const double& density, const double& ux, const double& uy, double* feq) {
    using C = LBCONSTANTS;
    // Local copies: the results are written while the inputs are still needed, and the
    // compiler cannot know that feq never overlaps them.
    const double rho = density;
    const double u = ux;
    const double v = uy;

    const double uxx = u * u;
    const double uyy = v * v;
    const double uxy4 = (u * v) * C::OneOverFour;

    feq[0] = rho * C::FourOverNine - (uyy + uxx) * C::TwoOverThree;  // grouping fixed

    const double a = ((u + uxx) * C::OneOverThree + rho * C::OneOverNine) - C::OneOverSix * uyy;  // grouping fixed
    feq[1] = a;
    feq[3] = a - u * C::TwoOverThree;

    const double b = ((v + uyy) * C::OneOverThree + rho * C::OneOverNine) - C::OneOverSix * uxx;  // grouping fixed
    feq[2] = b;
    feq[4] = b - v * C::TwoOverThree;

    const double c = ((((u + v) + uyy) + uxx) * C::OneOverTwelve + rho * C::OneOver36) + uxy4;  // grouping fixed
    feq[5] = c;
    feq[7] = c - (u + v) * C::OneOverSix;

    const double d = (rho * C::OneOver36 - (((u - v) - uxx) - uyy) * C::OneOverTwelve) - uxy4;  // grouping fixed
    feq[6] = d;
    feq[8] = (u - v) * C::OneOverSix + d;
}

void LBComputationMCUnsafe::mak(const double* f, double& density, double& ux, double& uy) {
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8];
    // The outputs may be grid cells; compute all three before writing any.
    const double rho = (((((((f6 + f5) + f4) + f3) + f2) + f1) + f0) + f7) + f8;  // summation order fixed
    const double jx = ((((f1 - f3) + f5) - f6) - f7) + f8;                       // summation order fixed
    const double jy = ((((f2 - f4) + f6) + f5) - f7) - f8;                       // summation order fixed
    density = rho;
    ux = jx;
    uy = jy;
}

}  // namespace Strelo::LB::MC
