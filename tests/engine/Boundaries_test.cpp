// Tests of the formulas of the node codes' rules: the rest state and the density after a
// regridding.

#include <array>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/Boundaries.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"

namespace {

using namespace Strelo::LB::MC;
using Access = LBComputationTestAccess;

TEST(RestPopulations, AreTheEnginesEquilibriumAtDensityOneAndVelocityZero) {
    std::array<double, Q> expected{};
    Access::equi(1.0, 0.0, 0.0, expected.data());
    const std::array<double, Q> rest = boundaries::restPopulations();
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE(k);
        EXPECT_BITEQ(rest[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]);
        EXPECT_BITEQ(rest[static_cast<std::size_t>(k)], Directions[static_cast<std::size_t>(k)].weight);
    }
}

TEST(DensityFromZero, SumsFromZeroInDirectionOrder) {
    // Cancellation makes every order of summation give its own result.
    const double f[Q] = {1e16, 1.0, -1e16, 1.0, 3.0, 0.5, 1e-3, -2.0, 7.0};
    double expected = 0.0;
    expected = expected + f[0];
    expected = expected + f[1];
    expected = expected + f[2];
    expected = expected + f[3];
    expected = expected + f[4];
    expected = expected + f[5];
    expected = expected + f[6];
    expected = expected + f[7];
    expected = expected + f[8];
    EXPECT_BITEQ(boundaries::densityFromZero(f), expected);
    // The other orders of the engine differ on these populations, so a switch to one of them shows.
    EXPECT_NE(rules::densityDownward(f), expected);
    EXPECT_NE(rules::densityOfMoments(f), expected);
}

TEST(DensityFromZero, ANodeOfNegativeZerosGetsPositiveZero) {
    const double f[Q] = {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
    EXPECT_BITEQ(boundaries::densityFromZero(f), 0.0);
    EXPECT_BITEQ(rules::densityDownward(f), -0.0) << "the sum without the start at 0 keeps -0";
}

}  // namespace
