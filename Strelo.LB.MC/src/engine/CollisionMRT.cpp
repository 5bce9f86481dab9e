// The collision sweep with the multiple-relaxation-time operator: the reference definition.
//
// D2Q9 MRT of Lallemand and Luo (Phys. Rev. E 61, 6546, 2000) in the incompressible form of
// the engine. The node rules are those of NodeRules.h; this sweep visits the nodes column by
// column, x then y.

#include <stdexcept>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC {

void LBComputationMCUnsafe::collideMRT() {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("collideMRT: the engine holds no population or field grids; expected a running engine");
    }
    const rules::ScalarConstant k;
    const rules::MrtRates<double> rates = mMrtFluxRate ? rules::mrtRates(m_tau, *mMrtFluxRate) : rules::mrtRates(m_tau);

    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            double* const f = m_f[x][y];
            const double code = m_geomat[x][y];
            if (code == FluidCode) {
                rules::fluidMRT(f, rates, k);
                // The stored moments are those of the new populations.
                mak(f, m_rho[x][y], m_ux[x][y], m_uy[x][y]);
            } else if (code == WallCode) {
                rules::wall(f);
            } else if (code == VelocityCode) {
                rules::velocity(f, m_ux[x][y], m_uy[x][y], k);
                // Unlike LBGK, the stored density is the same sum taken again over the new
                // populations; it can differ from the first in the last bit.
                m_rho[x][y] = rules::densityDownward(f);
            } else if (code == DensityCode) {
                rules::density(f, m_rho[x][y], m_ux[x][y], m_uy[x][y], k);
            }
            // Any other code (Outside, OutputNode, 5, NaN, ...) is left untouched.
        }
    }
}

}  // namespace Strelo::LB::MC
