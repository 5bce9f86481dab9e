// The equilibrium and the moments of one node (equi, mak).
//
// Incompressible D2Q9 model (He and Luo, 1997): the velocity terms of the equilibrium are not
// scaled by the density, and the velocity is the first moment itself. The formulas live in
// NodeRules.h, shared with the fast stepper.

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC {

namespace {

using C = rules::EquilibriumConstants;

}  // namespace

void LBComputationMCUnsafe::equi(const double& density, const double& ux, const double& uy, double* feq) {
    // LBCONSTANTS is what the engine's interface names; the rules read the same doubles.
    static_assert(LBCONSTANTS::OneOverNine == C::OneOverNine && LBCONSTANTS::OneOver36 == C::OneOver36 &&
                  LBCONSTANTS::OneOverFour == C::OneOverFour && LBCONSTANTS::OneOverSix == C::OneOverSix &&
                  LBCONSTANTS::OneOverThree == C::OneOverThree && LBCONSTANTS::OneOverTwelve == C::OneOverTwelve &&
                  LBCONSTANTS::FourOverNine == C::FourOverNine && LBCONSTANTS::TwoOverThree == C::TwoOverThree);
    // By value into the rule: the results are written while the inputs are still needed.
    rules::equilibrium(double{density}, double{ux}, double{uy}, feq, rules::ScalarConstant{});
}

void LBComputationMCUnsafe::mak(const double* f, double& density, double& ux, double& uy) {
    // The outputs may be grid cells; compute all three before writing any.
    const double rho = rules::densityOfMoments(f);
    const double jx = rules::momentumX(f);
    const double jy = rules::momentumY(f);
    density = rho;
    ux = jx;
    uy = jy;
}

}  // namespace Strelo::LB::MC
