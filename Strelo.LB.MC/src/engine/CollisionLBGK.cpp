// The collision sweep with the single-relaxation-time operator.
//
// LBGK (Bhatnagar, Gross and Krook, 1954; on the lattice Qian, d'Humieres and Lallemand,
// 1992): every population relaxes toward the equilibrium at the one rate 1 / tau. The rules of
// the boundary codes live here too; the MRT sweep shares them.

#include <array>
#include <stdexcept>
#include <utility>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

double LBComputationMCUnsafe::sumPopulations(const double* f) {
    return ((((((((f[8] + f[7]) + f[6]) + f[5]) + f[4]) + f[3]) + f[2]) + f[1]) + f[0]);  // summation order fixed
}

void LBComputationMCUnsafe::collideWall(double* f) {
    std::swap(f[1], f[3]);
    std::swap(f[2], f[4]);
    std::swap(f[5], f[7]);
    std::swap(f[6], f[8]);
}

// The node's own density with the prescribed velocity of its cells; `density` is its cell.
void LBComputationMCUnsafe::collideVelocity(double* f, double& density, const double& ux, const double& uy) {
    const double own = sumPopulations(f);
    // Straight into the block: the inputs are a local and grid cells, never the block itself.
    equi(own, ux, uy, f);
    density = own;
}

// The prescribed density of its cell with the node's own velocity; `ux`, `uy` are its cells.
void LBComputationMCUnsafe::collideDensity(double* f, const double& density, double& ux, double& uy) {
    double unusedDensity = 0.0;
    double jx = 0.0;
    double jy = 0.0;
    mak(f, unusedDensity, jx, jy);  // the momentum in the order of mak
    equi(density, jx, jy, f);
    ux = jx;
    uy = jy;
}

void LBComputationMCUnsafe::collideLBGK() {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("collideLBGK: the engine holds no population or field grids; expected a running engine");
    }
    std::array<double, Q> feq{};
    const double omega = 1.0 / m_tau;
    const double c = 1.0 - omega;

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
                double density = 0.0;
                double ux = 0.0;
                double uy = 0.0;
                mak(f, density, ux, uy);
                equi(density, ux, uy, feq.data());
                for (std::size_t k = 0; k < feq.size(); ++k) f[k] = (f[k] * c) + (feq[k] * omega);  // grouping fixed
                // The moments from before the relaxation.
                rhoRow[y] = density;
                uxRow[y] = ux;
                uyRow[y] = uy;
            } else if (code == WallCode) {
                collideWall(f);
            } else if (code == VelocityCode) {
                collideVelocity(f, rhoRow[y], uxRow[y], uyRow[y]);
            } else if (code == DensityCode) {
                collideDensity(f, rhoRow[y], uxRow[y], uyRow[y]);
            }
            // Any other code (Outside, OutputNode, 5, NaN, ...) is left untouched.
        }
    }
}

}  // namespace Strelo::LB::MC
