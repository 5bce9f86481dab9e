// Tests of the Smagorinsky subgrid model at one node: the relaxation time it gives a node of
// known stress against the formula worked by hand, for every operator, and the model with the
// constant 0 against the plain rules, bit for bit.

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionRow;
using Strelo::LB::MC::CollisionRows;
using Strelo::LB::MC::CollisionSettings;
namespace rules = Strelo::LB::MC::rules;

// One Fluid node alone on a 1 x 1 grid, collided once by `collision` with the constant `cs`.
Block collideOnce(const Block& before, double nue, Collision collision, double cs) {
    GeoMatrix geo(1, 1);
    geo.SetCode(0, 0, 0.0);
    Engine engine(geo, nue, 1, -1, -1);
    Access::initDistributions(engine);
    engine.SetSmagorinsky(cs);
    setPopulations(engine, 0, 0, before);
    Access::collide(engine, collision);
    return populations(engine, 0, 0);
}

// A node at rest of density rho with a non-equilibrium part of one stress mode and amplitude a:
// shear (+a on the diagonals 5 and 7, -a on 6 and 8: Pxy = 4a, |Pi| = 4 sqrt(2) a) or normal
// (+a on 1 and 3, -a on 2 and 4: Pxx = 2a, Pyy = -2a, |Pi| = 2 sqrt(2) a). Neither changes the
// density or the momentum, and each operator relaxes the mode at its shear rate 1 / tau_eff,
// so the part left after the collision is a (1 - 1 / tau_eff) on the mode's directions.
struct Mode {
    const char* name;
    int plus[2];
    int minus[2];
};
const Mode Shear{"shear", {5, 7}, {6, 8}};
const Mode Normal{"normal", {1, 3}, {2, 4}};

Block stressed(const Mode& mode, double rho, double a) {
    Block f = equilibrium(rho, 0.0, 0.0);
    for (const int q : mode.plus) f[q] += a;
    for (const int q : mode.minus) f[q] -= a;
    return f;
}

// At tau 0.6 and Cs 0.5, tau_eff = (0.6 + sqrt(0.36 + 18 sqrt(2) 0.25 |Pi| / rho)) / 2, which is
// (0.6 + sqrt(0.36 + 36 a / rho)) / 2 for the shear and (0.6 + sqrt(0.36 + 18 a / rho)) / 2 for
// the normal stress; the amplitudes below make the root 0.8, 0.9 and 1.0, so tau_eff 0.7, 0.75
// and 0.8: the viscosity (tau_eff - 1/2) / 3 rises from 1/30 to 1/15, 1/12 and 1/10.
TEST(Smagorinsky, RelaxationTimeRisesWithTheStrainAsTheFormulaGives) {
    const double tau = 0.6;
    const double nue = (tau - 0.5) / 3.0;
    const struct {
        const Mode* mode;
        double rho;
        double a;
        double tauEff;
    } cases[] = {
        {&Shear, 1.0, 0.28 / 36.0, 0.7},   {&Shear, 1.0, 0.45 / 36.0, 0.75},   {&Shear, 1.0, 0.64 / 36.0, 0.8},
        {&Shear, 1.25, 0.5625 / 36.0, 0.75},  // the stress per density: 0.45 / 36 again
        {&Normal, 1.0, 0.28 / 18.0, 0.7},  {&Normal, 1.0, 0.45 / 18.0, 0.75},  {&Normal, 0.8, 0.512 / 18.0, 0.8},
    };
    for (const CollisionRow& op : CollisionRows) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(op.name) + " " + c.mode->name + ", rho " + std::to_string(c.rho) + ", a " +
                         std::to_string(c.a));
            const Block before = stressed(*c.mode, c.rho, c.a);
            const Block after = collideOnce(before, nue, op.collision, 0.5);
            const Block eq = equilibrium(c.rho, 0.0, 0.0);
            const double left = 1.0 - 1.0 / c.tauEff;
            for (const int q : c.mode->plus) EXPECT_NEAR((after[q] - eq[q]) / c.a, left, 1e-12) << "direction " << q;
            for (const int q : c.mode->minus) EXPECT_NEAR((eq[q] - after[q]) / c.a, left, 1e-12) << "direction " << q;
            // Without the model the mode relaxes at 1 / tau: a third of it is left, not the above.
            const Block plain = collideOnce(before, nue, op.collision, 0.0);
            EXPECT_NEAR((plain[c.mode->plus[0]] - eq[c.mode->plus[0]]) / c.a, 1.0 - 1.0 / tau, 1e-12);
        }
    }
}

// Without strain tau_eff is tau to the bit (sqrt(tau * tau) is tau): a node at rest, whose
// non-equilibrium part is exactly 0, collides with the model as without it, for every operator.
// (A moving equilibrium's moments, summed again, differ from its own in the last bits, which
// is a strain of 1e-17.)
TEST(Smagorinsky, NodeWithoutStrainTakesThePlainBits) {
    const Block before = equilibrium(1.0, 0.0, 0.0);
    for (const CollisionRow& op : CollisionRows) {
        SCOPED_TRACE(op.name);
        expectBlockBitEq(collideOnce(before, 0.004, op.collision, 0.3), collideOnce(before, 0.004, op.collision, 0.0));
    }
}

// The wrapper with the constant 0, called directly (the sweeps never take it then): the plain
// rule's populations and stored moments bit for bit, for every operator, without and with the
// body force, at several tau, on nodes far from equilibrium.
template <class Rule>
void expectWrapperAtZeroIsPlain(const CollisionSettings& settings, const Block& before) {
    const rules::ScalarConstant k;
    Block plain = before;
    Block wrapped = before;
    double plainMoments[3] = {};
    double wrappedMoments[3] = {};
    Rule::fluid(plain.data(), Rule::ratesFor(settings), plainMoments[0], plainMoments[1], plainMoments[2], k);
    using Wrapped = rules::WithSmagorinsky<Rule>;
    Wrapped::fluid(wrapped.data(), Wrapped::ratesFor(settings), wrappedMoments[0], wrappedMoments[1],
                   wrappedMoments[2], k);
    expectBlockBitEq(wrapped, plain);
    for (int m = 0; m < 3; ++m) EXPECT_BITEQ(wrappedMoments[m], plainMoments[m]) << "stored moment " << m;
}

template <class... Rule>
void expectEachWrapperAtZeroIsPlain(const CollisionSettings& settings, const Block& before, rules::RuleList<Rule...>) {
    (expectWrapperAtZeroIsPlain<Rule>(settings, before), ...);
    (expectWrapperAtZeroIsPlain<rules::WithBodyForce<Rule>>(settings, before), ...);
}

TEST(Smagorinsky, ConstantZeroThroughTheWrapperIsThePlainRule) {
    std::mt19937_64 rng(1996);
    for (const double tau : {0.503, 0.6, 1.0, 1.45}) {
        for (int sample = 0; sample < 8; ++sample) {
            SCOPED_TRACE("tau " + std::to_string(tau) + ", sample " + std::to_string(sample));
            CollisionSettings settings{};
            settings.tau = tau;
            settings.forceX = 4e-4;
            settings.forceY = -1e-4;
            if (sample % 2 == 1) settings.mrtFluxRate = 1.92;
            settings.trtMagic = sample % 3 == 0 ? 0.25 : Strelo::LB::MC::DefaultTrtMagic;
            settings.smagorinsky = 0.0;
            expectEachWrapperAtZeroIsPlain(settings, randomBlock(rng), rules::AllRules{});
        }
    }
}

}  // namespace
