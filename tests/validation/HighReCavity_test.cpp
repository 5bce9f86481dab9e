// The lid-driven cavity at Re 10,000, small: every operator diverges without the Smagorinsky
// model within the steps that it runs stably with it.

#include "HighReCavity.h"

#include <gtest/gtest.h>

#include <string>

#include "Strelo.LB.MC/Collision.h"

namespace strelo_validate {
namespace {

// 32 cells at lid speed 0.1: tau 0.50096, and 6000 steps are 19 passes of the lid. Without the
// model LBGK diverges after about 600 steps, TRT 800, MRT 3700.
TEST(HighReCavity, StaysStableWithTheSmagorinskyModelAndDivergesWithoutIt) {
    RunLimits limits;
    limits.reportInterval = 100;
    for (const Strelo::LB::MC::CollisionRow& op : Strelo::LB::MC::CollisionRows) {
        SCOPED_TRACE(op.name);
        HighReCavitySetup setup;
        setup.cells = 32;
        setup.op = op.collision;
        setup.steps = 6000;
        const HighReCavityResult modelled = runHighReCavity(setup, limits);
        EXPECT_FALSE(modelled.diverged);
        EXPECT_EQ(modelled.steps, 6000);
        EXPECT_LE(modelled.maxSpeed, 1.2) << "no node much faster than the lid";
        EXPECT_GT(modelled.meanSpeed, 0.05) << "the lid drives the whole cavity";
        setup.smagorinsky = 0.0;
        const HighReCavityResult plain = runHighReCavity(setup, limits);
        EXPECT_TRUE(plain.diverged);
        EXPECT_LT(plain.steps, 6000);
    }
}

TEST(HighReCavity, RefusesASetupItCannotRun) {
    HighReCavitySetup setup;
    setup.cells = 3;
    EXPECT_THROW((void)runHighReCavity(setup, RunLimits{}), std::invalid_argument);
    setup.cells = 8;
    setup.steps = 0;
    EXPECT_THROW((void)runHighReCavity(setup, RunLimits{}), std::invalid_argument);
}

}  // namespace
}  // namespace strelo_validate
