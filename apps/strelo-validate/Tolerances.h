#pragma once
// The tolerance of every validation case and the reason for its value. The tests and the
// report take them from here, so both judge by the same numbers.

#include "Poiseuille.h"

namespace strelo_validate::tolerance {

// Poiseuille, MRT: relative L2 error of the profile. The energy-flux rate s_q puts the
// bounce-back wall exactly half-way for every tau ((1/omega - 1/2)(1/s_q - 1/2) = 3/16), so the
// steady discrete profile is the parabola itself; what is measured (about 3e-9) is the
// steady-state residual and what is left of the entrance and outlet at the middle section.
// 1e-6 leaves a margin of more than two orders and still lies three orders under the LBGK error.
inline constexpr double PoiseuilleMrt = 1e-6;
inline constexpr const char* PoiseuilleMrtReason =
    "the energy-flux rate puts the bounce-back wall exactly half-way for every tau, so the steady profile is "
    "the parabola; measured about 3e-9 (steady-state residual), three orders under LBGK";

// Poiseuille, LBGK: the single-relaxation-time profile is the parabola shifted by the known
// bounce-back slip (16 Lambda - 3) / 12 (He et al. 1997), so its error is predicted exactly
// (bgkBounceBackError); the measured error must lie within 2 % of the prediction (it agrees to
// better than 0.1 %). A lower bound as well: an operator that misses the slip is not LBGK.
inline constexpr double PoiseuilleLbgkBand = 0.02;
inline double poiseuilleLbgk(int width, double tau) {
    return (1.0 + PoiseuilleLbgkBand) * bgkBounceBackError(width, tau);
}
inline constexpr const char* PoiseuilleLbgkReason =
    "within 2 % of the error that the known bounce-back slip (16 Lambda - 3)/12 predicts (He et al. 1997); "
    "measured agreement better than 0.1 %";
// The slip is a constant, so the error falls as 1/width^2, by four per doubling for wide
// channels; from width 8 to 16 the predicted ratio is 3.59 (tau 1.5) to 3.92 (tau 0.6), since
// the slip also changes the flow rate the parabola is scaled to. "About four": 3.5 to 4.5.
inline constexpr double PoiseuilleLbgkRatioLow = 3.5;
inline constexpr double PoiseuilleLbgkRatioHigh = 4.5;

// Cavity: the largest deviation from Ghia et al. on both centre lines, in units of the lid
// speed. The lid, a row of Velocity nodes reset to equilibrium each step, is a first-order
// boundary (its no-slip plane moves with tau, tau - 1 nodes beyond the row), so a correct code
// reaches about 2 % at 128 cells and falls roughly as 1/N: 2.5 % x 128 / N allows for "about".
// Measured with the lid at that plane: 5.0 %, 2.2 %, 0.53 %, 0.45 % at 32, 64, 128 and 256
// cells for both operators; with the lid taken at its row: 8.4 %, 3.4 %, 0.86 %, 0.49 %.
inline double cavity(int cells) { return 0.025 * 128.0 / cells; }
inline constexpr const char* CavityReason =
    "first-order lid (Velocity nodes reset to equilibrium): about 2 % at 128 cells, falling as 1/N; "
    "2.5 % x 128/N";
// The no-slip plane of a Velocity row in plane Couette flow against tau - 1: the channel's
// Density ends bend the middle profile slightly (measured within 0.006 nodes at 8 rows and
// 16 heights of length); 0.02 nodes still tells tau - 1 from tau - 1/2 or the row itself.
inline constexpr double LidPlaneNodes = 0.02;
// At least first order between N and 2N (1/N gives 2; measured 2.5 from 32 to 64 and 4.2
// from 64 to 128 cells), as long as 2N is no finer than the table's own grid: Ghia et al.
// computed on 129 x 129 nodes, and beyond it the deviation levels off (measured 0.53 % at 128
// and 0.45 % at 256 cells), so from 128 to 256 it only must not grow.
inline constexpr double CavityRatioLow = 1.7;
inline constexpr int GhiaGridCells = 128;

// Shear wave: the viscosity from the decay rate within 1 % of nue. The widths are chosen so
// that the lattice's own error, which falls as k^2, stays under half of that (measured at most
// 0.6 %); at tau = 1.5 the wave decays within ~300 steps and needs 64 nodes.
inline constexpr double ShearWave = 0.01;
inline constexpr const char* ShearWaveReason =
    "1 % of nue; the lattice error falls as k^2 and is at most 0.6 % at the widths used";

}  // namespace strelo_validate::tolerance

namespace strelo_validate::tolerance {

// Cylinder (Schaefer and Turek): how far outside the published interval a value may lie,
// relative to the interval's nearer end, at a diameter of D nodes. The cylinder is a staircase
// of bounce-back nodes, a first-order boundary, so the allowance falls as 1/D; each is about
// twice what is measured at the coarsest diameter run.
// Measured at D = 10 / 20 (Re 20): Cd 1.0 / 0.5 %, Cl 33 / 7 %, L_a 3.4 / 0 %, Delta p 5.7 / 2.6 %.
inline double cylinderDrag20(int d) { return 0.02 * 20.0 / d; }
inline double cylinderLift20(int d) { return 0.30 * 20.0 / d; }
inline double cylinderRecirculation20(int d) { return 0.04 * 20.0 / d; }
inline double cylinderPressureDrop20(int d) { return 0.05 * 20.0 / d; }
inline constexpr const char* CylinderReason20 =
    "the staircase cylinder is a first-order boundary: the allowance outside the published interval falls as "
    "1/D, about twice the deviation measured at the coarsest diameter";
// Re 100 runs at tau 0.56 for every D (U = 2 / D: Ma falls with D), so the compressibility error
// falls with the staircase's. Measured at D = 20 / 40: Cd max 4.1 / 1.1 %, Cl max 8.9 / 0 %, St 0.5 / 0 %.
inline double cylinderDragMax100(int d) { return 0.08 * 20.0 / d; }
inline double cylinderLiftMax100(int d) { return 0.16 * 20.0 / d; }
inline double cylinderStrouhal100(int d) { return 0.01 * 20.0 / d; }
inline constexpr const char* CylinderReason100 =
    "the allowance outside the published interval falls as 1/D from about twice the deviation measured at "
    "D = 20 (Cd max 8 %, Cl max 16 %, St 1 % there)";

}  // namespace strelo_validate::tolerance

namespace strelo_validate::tolerance {

// The accurate set (TRT, regularized openings, the cylinder's links cut at the exact circle):
// second order at the walls and the openings, so its distance to the published interval falls
// as 1/D^2. The allowance at D 20, relative to the interval's nearer end, is about twice the
// deviation measured there (or 0.5 % when it lies inside), four times that at D 10, a quarter
// at D 40. Measured at D 10 / 20 / 40, 2D-1: Cd 0.10 % below / 0.02 % below / inside,
// Cl 7.6 % above / inside / inside, L_a 6.2 / 1.1 / 0.11 % below, Delta p 4.6 / 1.3 / 0.35 %
// below; 2D-2 (U = 0.05; D 10 diverges at Re 100): Cd max 2.3 / 0.5 % above, Cl max and St
// inside.
inline double secondOrder(double atTwenty, int d) { return atTwenty * (20.0 / d) * (20.0 / d); }
inline double cylinderAccurateDrag20(int d) { return secondOrder(0.005, d); }
inline double cylinderAccurateLift20(int d) { return secondOrder(0.025, d); }
inline double cylinderAccurateRecirculation20(int d) { return secondOrder(0.025, d); }
inline double cylinderAccuratePressureDrop20(int d) { return secondOrder(0.025, d); }
inline double cylinderAccurateDragMax100(int d) { return secondOrder(0.05, d); }
inline double cylinderAccurateLiftMax100(int d) { return secondOrder(0.01, d); }
inline double cylinderAccurateStrouhal100(int d) { return secondOrder(0.005, d); }
inline constexpr const char* CylinderAccurateReason =
    "second-order walls and openings: the allowance outside the published interval falls as 1/D^2 from about "
    "twice the deviation measured at D 20";
// 2D-3 (U = 0.05 at D 20, 0.025 at D 40): cD max 1.3 % above / inside, cL max 11 % below /
// inside (at D 20 the Mach number's share: with U = 0.05 at D 40 it is still 7 % below),
// Delta p(8 s) 1.8 % above / 1.1 % below.
inline double cylinderRampDragMax(int d) { return secondOrder(0.03, d); }
inline double cylinderRampLiftMax(int d) { return secondOrder(0.2, d); }
inline double cylinderRampPressureDrop(int d) { return secondOrder(0.06, d); }
inline constexpr const char* CylinderRampReason =
    "as 2D-1 and 2D-2, the allowance falling as 1/D^2 from about twice the deviation measured at D 20 (cL max: "
    "11 % below there, most of it the Mach number's)";

}  // namespace strelo_validate::tolerance

namespace strelo_validate::tolerance {

// Taylor-Green vortex: the lattice Boltzmann method is second order in space on a periodic
// box, so in diffusive scaling the error falls fourfold per doubling: an observed order of
// 2 within 0.2 (the start from the equilibrium without its non-equilibrium part adds a small
// error of its own).
inline constexpr double TaylorGreenOrderLow = 1.8;
inline constexpr double TaylorGreenOrderHigh = 2.2;
inline constexpr const char* TaylorGreenReason =
    "second order in space: the observed order log2(e_n / e_2n) between 1.8 and 2.2";

}  // namespace strelo_validate::tolerance

namespace strelo_validate::tolerance {

// Poiseuille with TRT at Lambda = 3/16: the parabola is the discrete steady solution. Driven by
// a body force on a periodic channel nothing else enters, so the error is round-off: the
// rounding of each step (about 1e-16 of the populations, some 1e-15 of the velocity) summed
// over the W^2 / nue steps the profile takes to settle, 1e-15 W^2 / nue (measured 4e-14 at
// width 8 and 1.7e-11 at width 32, tau 0.6; 1e-13 at width 32, tau 0.8). With a uniform
// Velocity inlet the section also holds what is left of the entrance and the outlet three
// widths away.
inline double poiseuilleTrtForce(int width, double nue) { return 1e-15 * width * width / nue; }
inline constexpr double PoiseuilleTrtRegularized = 1e-6;
inline constexpr const char* PoiseuilleTrtReason =
    "the body-force channel to round-off against the exact parabola (1e-15 W^2 / nue: a step's rounding summed over "
    "the steps the profile takes to settle); the regularized inlet and outlet within 1e-6 (the entrance's and the "
    "outlet's remains at the section, as MRT's; measured 2e-9 to 5e-9)";

}  // namespace strelo_validate::tolerance

namespace strelo_validate::tolerance {

// Cavity with the regularized lid: the lid holds the flow at its row, so no first-order offset
// of the lid's plane remains; what is left at 128 cells is the grid's own error and the
// table's (Ghia et al. computed on 129 x 129 nodes): within 1 % at 128 cells, 2 % at 64.
inline double cavityRegularized(int cells) { return 0.01 * 128.0 / cells; }
inline constexpr const char* CavityRegularizedReason =
    "the lid on its row at every tau: within 1 % of the lid speed at 128 cells, 1 % x 128/N";

}  // namespace strelo_validate::tolerance
