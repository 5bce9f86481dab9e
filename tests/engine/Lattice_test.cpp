// Tests of the D2Q9 direction table, the node codes and the engine's lattice constants.

#include <array>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/Lattice.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"

namespace {

using Strelo::LB::MC::Directions;
using Strelo::LB::MC::Q;
using Access = Strelo::LB::MC::LBComputationTestAccess;

TEST(DirectionTable, OppositesPairUpWithNegatedVectors) {
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        const auto& d = Directions[static_cast<std::size_t>(k)];
        // Asserted, because the value indexes the table just below: an entry out of range has to
        // end the test before it is used.
        ASSERT_GE(d.opposite, 0);
        ASSERT_LT(d.opposite, Q);
        const auto& o = Directions[static_cast<std::size_t>(d.opposite)];
        // The pairing must be its own inverse: 1 with 3, 2 with 4, 5 with 7, 6 with 8. Rest pairs
        // with itself, since only the zero vector equals its own negative.
        EXPECT_EQ(o.opposite, k);
        EXPECT_EQ(o.ex, -d.ex);
        EXPECT_EQ(o.ey, -d.ey);
        EXPECT_BITEQ(o.weight, d.weight);
    }
}

TEST(DirectionTable, IsTheCounterclockwiseOrderWithEveryVectorOnce) {
    // Rest, then E, N, W, S, then NE, NW, SW, SE: the kernels and streaming passes rely on it.
    const std::array<std::pair<int, int>, Q> expected{
        {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};
    std::set<std::pair<int, int>> seen;
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        const auto& d = Directions[static_cast<std::size_t>(k)];
        EXPECT_EQ(std::make_pair(d.ex, d.ey), expected[static_cast<std::size_t>(k)]);
        // The set drops a repeated vector, so a duplicate leaves its size below Q.
        seen.insert({d.ex, d.ey});
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Q));
}

// By hand: the mass is 4/9 + 4 * 1/9 + 4 * 1/36 = 1. For xx only E and W and the four diagonals
// count, 2 * 1/9 + 4 * 1/36 = 1/3, and yy is the same with N and S. The momenta and xy cancel in
// pairs of opposite sign.
TEST(DirectionTable, WeightsGiveUnitMassZeroMomentumAndSoundSpeedSquaredOneThird) {
    double mass = 0.0;
    double momentumX = 0.0;
    double momentumY = 0.0;
    double xx = 0.0;
    double yy = 0.0;
    double xy = 0.0;
    for (const auto& d : Directions) {
        mass += d.weight;
        momentumX += d.weight * d.ex;
        momentumY += d.weight * d.ey;
        xx += d.weight * d.ex * d.ex;
        yy += d.weight * d.ey * d.ey;
        xy += d.weight * d.ex * d.ey;
    }
    // Near, not bit for bit: the weights are rounded doubles and each addition may round again.
    EXPECT_NEAR(mass, 1.0, 1e-15);
    EXPECT_NEAR(momentumX, 0.0, 1e-16);
    EXPECT_NEAR(momentumY, 0.0, 1e-16);
    EXPECT_NEAR(xx, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(yy, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(xy, 0.0, 1e-16);
}

TEST(DirectionTable, WeightsAreTheEngineConstants) {
    // Compared by bits, because the kernel tests expect a population at zero velocity to be
    // exactly density times the table's weight.
    EXPECT_BITEQ(Directions[0].weight, Access::FourOverNine);
    for (int k = 1; k <= 4; ++k) EXPECT_BITEQ(Directions[static_cast<std::size_t>(k)].weight, Access::OneOverNine);
    for (int k = 5; k <= 8; ++k) EXPECT_BITEQ(Directions[static_cast<std::size_t>(k)].weight, Access::OneOver36);
}

TEST(LatticeConstants, AreTheDoublesNearestTheirFractions) {
    // The shortest decimal of each nearest double: reading it back gives the same double.
    struct Case {
        const char* name;
        double actual;
        double decimal;
        double numerator;
        double denominator;
    };
    volatile double one = 1.0;  // keeps the quotients at run time, rounded by the hardware
    const Case cases[] = {
        {"OneOverNine", Access::OneOverNine, 0.1111111111111111, 1.0, 9.0},
        {"OneOver36", Access::OneOver36, 0.027777777777777776, 1.0, 36.0},
        {"OneOverFour", Access::OneOverFour, 0.25, 1.0, 4.0},
        {"OneOverSix", Access::OneOverSix, 0.16666666666666666, 1.0, 6.0},
        {"OneOverThree", Access::OneOverThree, 0.3333333333333333, 1.0, 3.0},
        {"OneOverTwelve", Access::OneOverTwelve, 0.08333333333333333, 1.0, 12.0},
        {"FourOverNine", Access::FourOverNine, 0.4444444444444444, 4.0, 9.0},
        {"TwoOverThree", Access::TwoOverThree, 0.6666666666666666, 2.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BITEQ(c.actual, c.decimal);
        // The product with one is exact, so the quotient is rounded once, to the double nearest
        // the fraction. It checks the constant independently of the decimal literal above.
        EXPECT_BITEQ(c.actual, (c.numerator * one) / c.denominator);
    }
}

}  // namespace
