// The collision sweep with the multiple-relaxation-time operator.
//
// D2Q9 MRT of Lallemand and Luo (Phys. Rev. E 61, 6546, 2000) in the incompressible form of
// the engine: the momentum j stands where rho u stands elsewhere. Each group of moments relaxes
// at its own rate; the order of every sum and product below fixes the last bits.

#include <stdexcept>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

namespace {

// The doubles nearest to one ninth and one sixth; the operator writes its own coefficients.
constexpr double OneNinth = 1.0 / 9.0;
constexpr double OneSixth = 1.0 / 6.0;

// Rates that do not change within one sweep.
struct MrtRates {
    double omega;         // shear rate, sets the viscosity
    double oneMinusOmega;
    double sq;            // energy-flux rate
    double oneMinusSq;
};

// One fluid node: moments, relaxation, back to populations. Every moment is formed before any
// population is overwritten.
inline void collideFluidMRT(double* f, const MrtRates& r) {
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8];

    // Moments, each summed from left to right as written.
    const double rho = (((((((f8 + f7) + f6) + f5) + f4) + f3) + f2) + f1) + f0;            // order fixed
    const double e = (((f8 + f7) + f6) + f5) * 2.0 - ((((f0 * 4.0 + f4) + f3) + f2) + f1);  // order fixed
    const double eps = ((((f0 * 4.0 - (((f4 + f3) + f2) + f1) * 2.0) + f8) + f7) + f6) + f5;  // order fixed
    const double jx = ((((f1 - f3) + f5) - f6) - f7) + f8;                                 // order fixed
    const double qx = (((((f3 - f1) * 2.0) + f5) - f6) - f7) + f8;                         // order fixed
    const double jy = ((((f2 - f4) + f6) + f5) - f7) - f8;                                 // order fixed
    const double qy = (((((f4 - f2) * 2.0) + f6) + f5) - f7) - f8;                         // order fixed
    const double pxx = ((f1 - f2) + f3) - f4;                                              // order fixed
    const double pxy = ((f5 - f6) + f7) - f8;                                              // order fixed
    const double u2 = (jx * jx + jy * jy) * 3.0;                                           // order fixed

    // Relaxed moments; 0.63 and 0.14 are written out, not computed as 1.63 - 1 and 1.14 - 1.
    const double eStar = (u2 - rho * 2.0) * 1.63 - e * 0.63;                            // order fixed
    const double epsStar = (rho - u2) * 1.14 - eps * 0.14;                              // order fixed
    const double qxStar = qx * r.oneMinusSq - r.sq * jx;                                // order fixed
    const double qyStar = qy * r.oneMinusSq - r.sq * jy;                                // order fixed
    const double pxxStar = pxx * r.oneMinusOmega + (jx * jx - jy * jy) * r.omega;       // order fixed
    const double pxyStar = pxy * r.oneMinusOmega + (jy * jx) * r.omega;                 // order fixed

    // Back to populations: the inverse moment transform, term by term in its fixed order.
    f[0] = ((rho - eStar) + epsStar) * OneNinth;                      // order fixed
    const double p = pxxStar * 0.25;
    const double a = ((rho - eStar * 0.25) - epsStar * 0.5) * OneNinth;  // order fixed
    const double xTerm = (jx - qxStar) * OneSixth;
    f[1] = (xTerm + a) + p;                                           // order fixed
    const double yTerm = (jy - qyStar) * OneSixth;
    f[2] = (yTerm + a) - p;                                           // order fixed
    f[3] = (a - xTerm) + p;                                           // order fixed
    f[4] = (a - yTerm) - p;                                           // order fixed
    const double q = pxyStar * 0.25;
    const double d = ((epsStar * 0.25 + eStar * 0.5) + rho) * OneNinth;  // order fixed
    const double hx = qxStar * 0.5;
    const double hy = qyStar * 0.5;
    const double g = (((hy + jy) + hx) + jx) * OneSixth;              // order fixed
    f[5] = (g + d) + q;                                               // order fixed
    f[7] = (d - g) + q;                                               // order fixed
    const double h = (((hx + jx) - jy) - hy) * OneSixth;              // order fixed
    f[6] = (d - h) - q;                                               // order fixed
    f[8] = (h + d) - q;                                               // order fixed
}

}  // namespace

void LBComputationMCUnsafe::collideMRT() {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("collideMRT: the engine holds no population or field grids; expected a running engine");
    }
    MrtRates rates{};
    rates.omega = 1.0 / m_tau;
    rates.oneMinusOmega = 1.0 - rates.omega;
    rates.sq = ((2.0 - rates.omega) * 8.0) / (8.0 - rates.omega);  // grouping fixed
    rates.oneMinusSq = 1.0 - rates.sq;

    for (int x = 0; x < m_nx; ++x) {
        double* const* const fColumn = m_f[x];
        const double* const codeRow = m_geomat[x];
        double* const rhoRow = m_rho[x];
        double* const uxRow = m_ux[x];
        double* const uyRow = m_uy[x];
        for (int y = 0; y < m_ny; ++y) {
            double* const f = fColumn[y];
            const double code = codeRow[y];
            if (code == FluidCode) {
                collideFluidMRT(f, rates);
                // The stored moments are those of the new populations.
                mak(f, rhoRow[y], uxRow[y], uyRow[y]);
            } else if (code == WallCode) {
                collideWall(f);
            } else if (code == VelocityCode) {
                collideVelocity(f, rhoRow[y], uxRow[y], uyRow[y]);
                // Unlike LBGK, the stored density is the same sum taken again over the new
                // populations; it can differ from the first in the last bit.
                rhoRow[y] = sumPopulations(f);
            } else if (code == DensityCode) {
                collideDensity(f, rhoRow[y], uxRow[y], uyRow[y]);
            }
            // Any other code (Outside, OutputNode, 5, NaN, ...) is left untouched.
        }
    }
}

}  // namespace Strelo::LB::MC
