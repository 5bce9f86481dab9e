// Tests of the equilibrium and moment kernels (equi, mak), bit for bit where the order of
// evaluation fixes the result.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>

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

// More values evaluated step by step outside this build, each chosen so that some regrouping
// of one line of the kernel (a bracket moved, a product distributed, a closing term split or
// 1/12 written as a division) changes at least one of its bits; together they catch every
// regrouping that is not an exact identity.
TEST(Equi, HandCheckedValuesTellEveryGroupingApart) {
    struct Case {
        double density, ux, uy;
        std::array<std::uint64_t, 9> expected;
    };
    const Case cases[] = {
        {1.1273382151076385, 0.056646522653789666, 0.08706478215302249,
         {0x3fdf9b2e39a76573, 0x3fc26ce5129894a7, 0x3fc400c3df2e8fb2, 0x3fbb2edd83b48c94, 0x3fb9259ca3b5c47f,
          0x3fa741adc064c98d, 0x3fa128ff98c3cb56, 0x3f95fc83c4a59b7a, 0x3f9d2100b85cd882}},
        {1.1550166758801392, -0.1464271101684246, -0.10426101049023409,
         {0x3fdf79a651146bfe, 0x3fb5b979dbbb3c36, 0x3fb7f83ba906f8f0, 0x3fc75b7cae56e419, 0x3fc4e1bba9480c80,
          0x3f922092e49fdc5b, 0x3fa1a68581d720f9, 0x3fae74a7078dc434, 0x3f9c1ac72c44d608}},
        {0.9855737844893138, -0.023787553337337286, 0.13697085140741277,
         {0x3fdb35a0dfa90049, 0x3fb94085e87383e6, 0x3fc4a64817eaf4a4, 0x3fbd4fd13035583b, 0x3fb1ec3725a2b120,
          0x3fa340f6d60351ea, 0x3fa61e24067e0527, 0x3f9330dfe9954002, 0x3f90cca3bb06fdd1}},
        {1.1213646012328287, -0.0783419400516042, 0.15394604509958837,
         {0x3fde9fa142ffbffb, 0x3fb8b9561eed0382, 0x3fc7659b65ac3e3a, 0x3fc30c12f19aee0e, 0x3fb485356d4fbc4c,
          0x3fa2e743977ad426, 0x3facad0ff1ef5822, 0x3f98e7559535c0be, 0x3f91b54ec18d1782}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "equi(" << c.density << ", " << c.ux << ", " << c.uy << ")");
        volatile double density = c.density;
        volatile double ux = c.ux;
        volatile double uy = c.uy;
        const Block f = equilibrium(density, ux, uy);
        for (std::size_t k = 0; k < f.size(); ++k) {
            SCOPED_TRACE("direction " + std::to_string(k));
            EXPECT_BITEQ(f[k], std::bit_cast<double>(c.expected[k]));
        }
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

// All three moments, against values evaluated outside this build, on populations where the
// likely misreadings give other bits: the density summed 0 to 8 or 8 down to 0 (the order of
// the Velocity rule), the momentum summed positive terms first, and jy with f5 before f6.
TEST(Mak, EveryMomentSumsInItsFixedOrder) {
    struct Case {
        Block f;
        std::uint64_t density, ux, uy;
    };
    const Case cases[] = {
        {{0.4884645540082216, 0.09987817402088249, 0.09181466733196719, 0.17361067511407907, 0.16191818192779492,
          0.018474190283317513, 0.029579677806841526, 0.05367638188556261, 0.03163810725456116},
         0x3ff26287161b158c, 0xbfbb5c3e275e1e81, 0xbfbb7c374b5cab25},
        {{0.4112634333376408, 0.08681866198725062, 0.08542210360677627, 0.11599207952061151, 0.11452302629648209,
          0.010898143970976293, 0.0275637459614405, 0.03945043200426781, 0.02222250043041034},
         0x3fed40c027eee9b6, 0xbfb02527dc6c4849, 0xbfaac8a24760c337},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Block& f = cases[i].f;
        const Moments m = moments(f);
        EXPECT_BITEQ(m.density, std::bit_cast<double>(cases[i].density));
        EXPECT_BITEQ(m.ux, std::bit_cast<double>(cases[i].ux));
        EXPECT_BITEQ(m.uy, std::bit_cast<double>(cases[i].uy));
    }
    // The cases still tell the orders apart.
    const Block& a = cases[0].f;
    const Block& b = cases[1].f;
    const double upward = a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7] + a[8];
    const double downward = a[8] + a[7] + a[6] + a[5] + a[4] + a[3] + a[2] + a[1] + a[0];
    EXPECT_FALSE(sameBits(upward, std::bit_cast<double>(cases[0].density)));
    EXPECT_FALSE(sameBits(downward, std::bit_cast<double>(cases[0].density)));
    EXPECT_FALSE(sameBits(a[1] + a[5] + a[8] - a[3] - a[6] - a[7], std::bit_cast<double>(cases[0].ux)));
    EXPECT_FALSE(sameBits(b[2] - b[4] + b[5] + b[6] - b[7] - b[8], std::bit_cast<double>(cases[1].uy)));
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
