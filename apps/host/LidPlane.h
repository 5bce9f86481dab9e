#pragma once
// Where a row of Velocity nodes holds a shear flow: the no-slip plane of a moving lid.

#include "Strelo.LB.MC/Openings.h"

namespace strelo_apps {

// A Velocity node resets its populations to the equilibrium of the prescribed velocity U at
// every step, so the populations it sends into the flow lack the non-equilibrium part that a
// fluid node at its place would send. In a steady shear flow u = a s (s across the rows) that
// part is (1 - 1/tau) f1 with f1 = -tau c_s d(f_eq)/ds, and the flow next to the row takes it
// from a velocity error instead: the flow's own linear profile reaches U not at the row but
// tau - 1 nodes beyond it, away from the fluid (inside the flow for tau < 1, on the row at
// tau = 1). Bounce-back walls sit half-way between their nodes and the fluid's, so a cavity
// of N fluid rows under such a lid is N + tau - 1/2 high, not N + 1/2.
//
// Exact for LBGK in plane Couette flow up to the O(U^2) terms of the equilibrium; MRT relaxes
// the shear moment at the same rate 1/tau and gives the same plane (strelo-validate measures
// both).
//
// With the regularized openings the row's populations keep the non-equilibrium part that the
// stress of the flow next to it gives, and the row is collided as a fluid node: the plane lies
// on the row at every tau.
inline double lidPlaneOffset(double tau, Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium) {
    return openings == Strelo::LB::MC::Openings::Regularized ? 0.0 : tau - 1.0;
}

}  // namespace strelo_apps
