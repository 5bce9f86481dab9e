// Tests of the equilibrium and moment kernels (equi, mak), bit for bit where the order of
// evaluation fixes the result.

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

// The kernels' results are fixed to the last bit; fast-math reassociates and would void them.
#if defined(__FAST_MATH__)
#error "the lattice kernels must not be compiled with -ffast-math"
#endif

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Directions;

TEST(Equi, RestEquilibriumIsExactlyTheWeights) {
    const Block f = equilibrium(1.0, 0.0, 0.0);
    EXPECT_BITEQ(f[0], Access::FourOverNine);
    for (std::size_t k = 1; k <= 4; ++k) EXPECT_BITEQ(f[k], Access::OneOverNine) << "direction " << k;
    for (std::size_t k = 5; k <= 8; ++k) EXPECT_BITEQ(f[k], Access::OneOver36) << "direction " << k;
}

TEST(Equi, AtZeroVelocityIsWeightTimesDensity) {
    for (double density : {1.0, 1.05, 0.7, 2.5, 1e-3, 0.0}) {
        SCOPED_TRACE("density " + std::to_string(density));
        const Block f = equilibrium(density, 0.0, 0.0);
        for (std::size_t k = 0; k < f.size(); ++k) {
            SCOPED_TRACE("direction " + std::to_string(k));
            EXPECT_BITEQ(f[k], density * Directions[k].weight);
        }
    }
}

// Evaluated step by step in double arithmetic, in the kernel's order, outside this build;
// each value lies within 1.6 ulp of the closed form w (rho + 3 e.u + 9/2 (e.u)^2 - 3/2 u.u).
// A compiler that contracts a*b + c into a fused multiply-add changes several of them.
TEST(Equi, HandCheckedValueIsBitExact) {
    const std::array<std::uint64_t, 9> expected{
        0x3fdc7631fd19e348, 0x3fc237e9a9e09cf1, 0x3fb90d252561c7a9, 0x3fb641218f8e6f8b, 0x3fc02b5e47dee6d6,
        0x3fa00f1d5b773bbd, 0x3f93c0a07cf0fab8, 0x3f9939205d17b325, 0x3fa49c74d5bfe588,
    };
    // Volatile inputs: the values cannot be folded at compile time under other rules.
    volatile double density = 1.0137;
    volatile double ux = 0.0831;
    volatile double uy = -0.0427;
    const Block f = equilibrium(density, ux, uy);
    for (std::size_t k = 0; k < f.size(); ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        EXPECT_BITEQ(f[k], std::bit_cast<double>(expected[k]));
    }
}

TEST(Equi, AxisSymmetricVelocityGivesEqualOppositeAxisPopulations) {
    struct Case {
        double density, ux, uy;
    };
    const Case cases[] = {{1.0, 0.1, 0.0}, {0.93, -0.173, 0.0}, {1.2, 0.0, 0.061}, {1.0, 0.0, -0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "equi(" << c.density << ", " << c.ux << ", " << c.uy << ")");
        const Block f = equilibrium(c.density, c.ux, c.uy);
        if (c.uy == 0.0) {
            EXPECT_BITEQ(f[2], f[4]);
        }
        if (c.ux == 0.0) {
            EXPECT_BITEQ(f[1], f[3]);
        }
    }
}

TEST(Mak, OfRestEquilibriumIsExactlyUnitDensityAtRest) {
    const Moments m = moments(equilibrium(1.0, 0.0, 0.0));
    EXPECT_BITEQ(m.density, 1.0);
    EXPECT_BITEQ(m.ux, 0.0);
    EXPECT_BITEQ(m.uy, 0.0);
}

TEST(Mak, SumsInItsFixedOrder) {
    // Populations chosen so that other summation orders round differently.
    const Block f{1.0, 1e-16, 3e-16, -1e-16, 0.5, 0.25, 1e-16, -0.75, 2e-16};
    const Moments m = moments(f);
    const double density = (((((((f[6] + f[5]) + f[4]) + f[3]) + f[2]) + f[1]) + f[0]) + f[7]) + f[8];
    const double naive = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7] + f[8];
    ASSERT_FALSE(sameBits(density, naive)) << "the case no longer tells the orders apart";
    EXPECT_BITEQ(m.density, density);
}

TEST(EquiMak, RoundTripReturnsDensityAndVelocity) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> density(0.5, 2.0);
    std::uniform_real_distribution<double> velocity(-0.3, 0.3);
    for (int i = 0; i < 2000; ++i) {
        const double d = density(rng);
        const double ux = velocity(rng);
        const double uy = velocity(rng);
        const Block f = equilibrium(d, ux, uy);
        const Moments m = moments(f);
        ASSERT_NEAR(m.density, d, 2e-15) << "sample " << i;
        ASSERT_NEAR(m.ux, ux, 2e-16) << "sample " << i;
        ASSERT_NEAR(m.uy, uy, 2e-16) << "sample " << i;
    }
}

TEST(EquiMak, NotANumberPropagates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Block f = equilibrium(nan, 0.0, 0.0);
    for (double v : f) EXPECT_TRUE(std::isnan(v));
    Block g = equilibrium(1.0, 0.0, 0.0);
    g[5] = nan;
    const Moments m = moments(g);
    EXPECT_TRUE(std::isnan(m.density));
    EXPECT_TRUE(std::isnan(m.ux));
    EXPECT_TRUE(std::isnan(m.uy));
}

}  // namespace
