// Tests of the TRT operator at one node: its two rates against LBGK and its moments, and the
// engine's setting of its magic parameter.

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;

// One Fluid node alone on a 1 x 1 grid, collided once by `collision`; returns its populations.
Block collideOnce(const Block& before, double nue, Collision collision, double magic, Moments* stored = nullptr) {
    GeoMatrix geo(1, 1);
    geo.SetCode(0, 0, 0.0);
    Engine engine(geo, nue, 1, -1, -1);
    Access::initDistributions(engine);
    engine.SetTrtMagic(magic);
    setPopulations(engine, 0, 0, before);
    Access::collide(engine, collision);
    if (stored != nullptr) *stored = {Access::rho(engine)[0][0], Access::ux(engine)[0][0], Access::uy(engine)[0][0]};
    return populations(engine, 0, 0);
}

// With Lambda = (tau - 1/2)^2 both rates are 1 / tau, and TRT is LBGK up to rounding; with
// Lambda = 3/16 at tau 1 the antisymmetric rate is 1 / (3/8 + 1/2) = 8/7, and the odd moments
// (the momentum flux q) relax by 1 - 8/7 instead of LBGK's 0, while density and momentum are kept.
TEST(CollideTRT, BothRatesEqualMakesItLbgkAndTheMagicParameterMovesOnlyTheOddHalves) {
    std::mt19937_64 rng(2008);
    for (const double tau : {0.55, 0.8, 1.0, 1.5}) {
        const double nue = (tau - 0.5) / 3.0;
        for (int sample = 0; sample < 10; ++sample) {
            SCOPED_TRACE("tau " + std::to_string(tau) + ", sample " + std::to_string(sample));
            const Block before = randomBlock(rng);
            const Block lbgk = collideOnce(before, nue, Collision::LBGK, Strelo::LB::MC::DefaultTrtMagic);
            Moments stored{};
            const Block trt = collideOnce(before, nue, Collision::TRT, (tau - 0.5) * (tau - 0.5), &stored);
            for (int q = 0; q < 9; ++q) EXPECT_NEAR(trt[q], lbgk[q], 1e-15) << "direction " << q;
            const Moments m = moments(before);
            EXPECT_BITEQ(stored.density, m.density) << "the moments stored are those before the relaxation";
            EXPECT_BITEQ(stored.ux, m.ux);
            EXPECT_BITEQ(stored.uy, m.uy);
        }
    }
    const Block before = randomBlock(rng);
    const Moments m = moments(before);
    const Block eq = equilibrium(m.density, m.ux, m.uy);
    const Block trt = collideOnce(before, 1.0 / 6.0, Collision::TRT, Strelo::LB::MC::DefaultTrtMagic);
    const int pairs[4][2] = {{1, 3}, {2, 4}, {5, 7}, {6, 8}};
    for (const auto& p : pairs) {
        SCOPED_TRACE("pair " + std::to_string(p[0]) + ", " + std::to_string(p[1]));
        const double oddBefore = (before[p[0]] - before[p[1]]) - (eq[p[0]] - eq[p[1]]);
        const double oddAfter = (trt[p[0]] - trt[p[1]]) - (eq[p[0]] - eq[p[1]]);
        EXPECT_NEAR(oddAfter, (1.0 - 8.0 / 7.0) * oddBefore, 1e-15);
        EXPECT_NEAR(trt[p[0]] + trt[p[1]], eq[p[0]] + eq[p[1]], 1e-15) << "the even half reaches equilibrium at tau 1";
    }
    EXPECT_NEAR(trt[0], eq[0], 1e-15);
}

// The magic parameter is a finite number above 0; anything else is refused and leaves the
// setting as it was.
TEST(CollideTRT, MagicParameterThatIsNotAFiniteNumberAboveZeroIsRefused) {
    auto engine = makeEngine({"."});
    EXPECT_EQ(engine->TrtMagic(), 3.0 / 16.0) << "by default walls lie halfway";
    engine->SetTrtMagic(0.25);
    EXPECT_EQ(engine->TrtMagic(), 0.25);
    for (const double bad : {0.0, -0.1875, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(testing::Message() << "magic " << bad);
        try {
            engine->SetTrtMagic(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("expected a finite number above 0"), std::string::npos) << e.what();
        }
        EXPECT_EQ(engine->TrtMagic(), 0.25);
    }
}

}  // namespace
