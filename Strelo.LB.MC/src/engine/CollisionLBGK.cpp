// The collision sweep with the single-relaxation-time operator: the reference definition.
//
// LBGK (Bhatnagar, Gross and Krook, 1954; on the lattice Qian, d'Humieres and Lallemand,
// 1992): every population relaxes toward the equilibrium at the one rate 1 / tau. The node
// rules are those of NodeRules.h; this sweep visits the nodes column by column, x then y.

#include <stdexcept>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC {

void LBComputationMCUnsafe::collideLBGK() {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("collideLBGK: the engine holds no population or field grids; expected a running engine");
    }
    const rules::ScalarConstant k;
    const double omega = 1.0 / m_tau;
    const double c = 1.0 - omega;

    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            double* const f = m_f[x][y];
            const double code = m_geomat[x][y];
            if (code == FluidCode) {
                // The moments from before the relaxation.
                rules::fluidLBGK(f, omega, c, m_rho[x][y], m_ux[x][y], m_uy[x][y], k);
            } else if (code == WallCode) {
                rules::wall(f);
            } else if (code == VelocityCode) {
                m_rho[x][y] = rules::velocity(f, m_ux[x][y], m_uy[x][y], k);
            } else if (code == DensityCode) {
                rules::density(f, m_rho[x][y], m_ux[x][y], m_uy[x][y], k);
            }
            // Any other code (Outside, OutputNode, 5, NaN, ...) is left untouched.
        }
    }
}

}  // namespace Strelo::LB::MC
