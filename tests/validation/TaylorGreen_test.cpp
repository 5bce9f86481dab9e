// The Taylor-Green vortex on a periodic box, and TRT's Poiseuille channel to round-off.

#include "TaylorGreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "Poiseuille.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Tolerances.h"

namespace strelo_validate {
namespace {

// Checks the vortex start node by node against its formulas, then runs the flow at two sizes to
// measure the order of the error, and finally compares two operators in a channel driven by a body
// force. The vortex runs share this time limit of 120 seconds; the channel test builds its own
// limits because it also needs a step cap and a report interval.
RunLimits limits() { return RunLimits{.timeout = std::chrono::seconds(120)}; }

TEST(TaylorGreen, TheStartHoldsTheVortexAndItsPressure) {
    const int n = 8;
    const double u0 = 0.01;
    const Strelo::LB::MC::LBState state = taylorGreenState(n, u0);
    ASSERT_EQ(state.populations.size(), static_cast<std::size_t>(n * n * 9));
    const double k = 2.0 * std::numbers::pi / n;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 3}, std::pair{5, 2}}) {
        // Nodes are stored column by column, nine populations each: (1, 3) with n = 8 is node 11,
        // and its populations start at index 99.
        const std::size_t node = static_cast<std::size_t>(x * n + y);
        double rho = 0.0, jx = 0.0, jy = 0.0;
        for (int q = 0; q < 9; ++q) {
            const double f = state.populations[node * 9 + static_cast<std::size_t>(q)];
            rho += f;
            jx += f * Strelo::LB::MC::Directions[static_cast<std::size_t>(q)].ex;
            jy += f * Strelo::LB::MC::Directions[static_cast<std::size_t>(q)].ey;
        }
        // The first moment is compared with the velocity directly, without a division by the
        // density.
        EXPECT_NEAR(jx, -u0 * std::cos(k * x) * std::sin(k * y), 1e-16) << x << ", " << y;
        EXPECT_NEAR(jy, u0 * std::sin(k * x) * std::cos(k * y), 1e-16) << x << ", " << y;
        // The pressure of the vortex appears as a density change, three times the pressure in
        // lattice units. At (0, 0) both cosines are 1, so the density is 1 - 0.75 * 1e-4 * 2 =
        // 0.99985.
        EXPECT_NEAR(rho, 1.0 - 0.75 * u0 * u0 * (std::cos(2 * k * x) + std::cos(2 * k * y)), 1e-15);
        EXPECT_NEAR(state.rho[node], rho, 1e-15);
    }
    EXPECT_THROW(taylorGreenState(3, u0), std::invalid_argument);
}

// 16 and 32 nodes a side: a few hundred steps of a few hundred nodes each.
TEST(TaylorGreen, EveryOperatorIsSecondOrderInSpace) {
    for (const Collision op : {Collision::LBGK, Collision::MRT, Collision::TRT}) {
        SCOPED_TRACE(CollisionName(op));
        TaylorGreenSetup setup;
        setup.op = op;
        setup.size = 16;
        const TaylorGreenResult coarse = runTaylorGreen(setup, limits());
        setup.size = 32;
        const TaylorGreenResult fine = runTaylorGreen(setup, limits());
        // At equal viscosity the decay time grows with the square of the size, so twice the nodes
        // need four times the steps. Rounding the coarse count by up to one step moves the product
        // by up to four.
        EXPECT_NEAR(static_cast<double>(fine.steps), 4.0 * static_cast<double>(coarse.steps), 4.0);
        EXPECT_LT(coarse.relativeL2, 0.03);
        const double order = observedOrder(coarse.relativeL2, fine.relativeL2);
        EXPECT_GE(order, tolerance::TaylorGreenOrderLow) << coarse.relativeL2 << " to " << fine.relativeL2;
        EXPECT_LE(order, tolerance::TaylorGreenOrderHigh) << coarse.relativeL2 << " to " << fine.relativeL2;
    }
    // At tau 0.5 the viscosity is zero and the vortex would not decay, so the setup is refused.
    EXPECT_THROW(runTaylorGreen(TaylorGreenSetup{.size = 16, .tau = 0.5}, limits()), std::invalid_argument);
}

// TRT at 3/16 puts the walls halfway: the body-force channel is the exact parabola to
// round-off, at every tau; LBGK's is off by its known wall slip.
TEST(PoiseuilleTrt, TheBodyForceChannelIsTheExactParabolaToRoundOff) {
    for (const double tau : {0.6, 0.8, 1.5}) {
        SCOPED_TRACE(tau);
        PoiseuilleSetup setup;
        setup.width = 8;
        setup.tau = tau;
        setup.op = Collision::TRT;
        setup.drive = PoiseuilleDrive::BodyForce;
        setup.steadyChangePerStep = 1e-16;
        const RunLimits runLimits{.reportInterval = 101, .maxSteps = 200'000, .timeout = std::chrono::seconds(120)};
        const PoiseuilleResult trt = runPoiseuille(setup, runLimits);
        EXPECT_LE(trt.relativeL2, tolerance::poiseuilleTrtForce(setup.width, trt.nue)) << "after " << trt.steps << " steps";
        setup.op = Collision::LBGK;
        const PoiseuilleResult lbgk = runPoiseuille(setup, runLimits);
        // The same channel with LBGK must miss the bound by more than a factor of 1000. This shows
        // that the bound can tell the operators apart; none of the three tau values is near 0.933,
        // where the LBGK slip vanishes.
        EXPECT_GT(lbgk.relativeL2, 1e3 * tolerance::poiseuilleTrtForce(setup.width, lbgk.nue));
    }
}

}  // namespace
}  // namespace strelo_validate
