// The collision sweep of every operator: the reference definition.
//
// One sweep over the rule of the operator (NodeRules.h): it visits the nodes column by column,
// x then y, and applies to each the rule its row of the table of node codes names (NodeCodes.h,
// the stored double compared exactly); the operator's rule decides the fluid nodes and the
// moments stored, the boundary rules are every operator's. With the regularized openings, an
// opening on a straight edge (its side beside the kinds, FastStep.cpp) takes the rule of
// NodeRules.inc's last part instead of the reset. With a body force the operator's rule is
// taken with its forcing term (WithBodyForce), with the Smagorinsky model at each node's own
// relaxation time (WithSmagorinsky).

#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC {

namespace {

struct Grids {
    double*** f;
    double** rho;
    double** ux;
    double** uy;
    double** geomat;
    const std::uint8_t* sides;  // x-major, the openings' sides; null: every opening resets
    int nx;
    int ny;
};

template <class Rule>
void sweep(const Grids& g, const CollisionSettings& settings) {
    const rules::ScalarConstant k;
    const typename Rule::template Rates<double> rates = Rule::ratesFor(settings);

    for (int x = 0; x < g.nx; ++x) {
        for (int y = 0; y < g.ny; ++y) {
            double* const f = g.f[x][y];
            const int side = g.sides != nullptr ? g.sides[static_cast<std::size_t>(x) * g.ny + y] : 0;
            switch (NodeCodeRowOf(g.geomat[x][y]).rule) {
                case NodeRule::FluidCollision:
                    Rule::fluid(f, rates, g.rho[x][y], g.ux[x][y], g.uy[x][y], k);
                    break;
                case NodeRule::WallReversal:
                    rules::wall(f);
                    break;
                case NodeRule::VelocityReset: {
                    if (side != rules::NoOpeningSide) {
                        g.rho[x][y] = rules::regularizedVelocity<Rule>(f, side, g.ux[x][y], g.uy[x][y], rates, k);
                        break;
                    }
                    const double own = rules::velocity(f, g.ux[x][y], g.uy[x][y], k);
                    g.rho[x][y] = Rule::velocityDensity(f, own);
                    break;
                }
                case NodeRule::DensityReset:
                    if (side != rules::NoOpeningSide) {
                        rules::regularizedDensity<Rule>(f, side, g.rho[x][y], g.ux[x][y], g.uy[x][y], rates, k);
                    } else {
                        rules::density(f, g.rho[x][y], g.ux[x][y], g.uy[x][y], k);
                    }
                    break;
                case NodeRule::None:  // Outside, the output node, 5, NaN, ...: left untouched
                    break;
            }
        }
    }
}

}  // namespace

void LBComputationMCUnsafe::collide(Collision collision) {
    const std::string name = std::string("collide") + CollisionName(collision);
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error(name + ": the engine holds no population or field grids; expected a running engine");
    }
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    if (mOpenings == Openings::Regularized && (m_kinds.size() != nodes || m_sides.size() != nodes)) syncKinds();
    const std::uint8_t* const sides = mOpenings == Openings::Regularized ? m_sides.data() : nullptr;
    const Grids grids{m_f, m_rho, m_ux, m_uy, m_geomat, sides, m_nx, m_ny};
    const CollisionSettings settings{m_tau, mMrtFluxRate, mTrtMagic, mBodyForceX, mBodyForceY, mSmagorinsky};
    rules::withRule(
        collision,
        [&](auto rule) {
            // With the body force and the subgrid model only where they are set.
            rules::withSettings<decltype(rule)>(settings, [&](auto taken) { sweep<decltype(taken)>(grids, settings); });
        },
        rules::AllRules{});
    saveWallLinks();  // the interpolated walls' post-collision values, for the next propagate
}

void LBComputationMCUnsafe::collideLBGK() { collide(Collision::LBGK); }

void LBComputationMCUnsafe::collideMRT() { collide(Collision::MRT); }

}  // namespace Strelo::LB::MC
