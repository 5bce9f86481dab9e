// Where a row of Velocity nodes holds a shear flow: measured in plane Couette flow against the
// offset that strelo-sim states and the cavity's comparison uses.

#include "CouetteLid.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/host/LidPlane.h"
#include "Tolerances.h"

namespace strelo_validate {
namespace {

struct Case {
    Collision op;
    double tau;
    Openings openings = Openings::Equilibrium;
};

class CouetteLid : public testing::TestWithParam<Case> {};

// Below, at and above tau = 1, where the plane is inside the flow, on the row and beyond it;
// a lid at its row, or half-way like the walls, would be 0.1 nodes or more off at every tau.
// With the regularized openings the plane is the row itself, at tau 0.6 and 1.5 alike.
TEST_P(CouetteLid, NoSlipPlaneLiesWhereLidPlaneOffsetStates) {
    LidPlaneSetup setup;
    setup.op = GetParam().op;
    setup.tau = GetParam().tau;
    setup.openings = GetParam().openings;
    RunLimits limits;
    limits.reportInterval = 200;
    limits.maxSteps = 100'000;
    const LidPlaneResult r = measureLidPlane(setup, limits);
    EXPECT_NEAR(r.offset(), strelo_apps::lidPlaneOffset(setup.tau, setup.openings), tolerance::LidPlaneNodes);
    // The bounce-back wall below sits half-way, so the fit itself is sound.
    EXPECT_NEAR(r.wallPlane, 0.5, tolerance::LidPlaneNodes);
}

INSTANTIATE_TEST_SUITE_P(Taus, CouetteLid,
                         testing::Values(Case{Collision::LBGK, 0.6}, Case{Collision::LBGK, 1.0},
                                         Case{Collision::LBGK, 1.5}, Case{Collision::MRT, 0.6},
                                         Case{Collision::MRT, 1.5},
                                         Case{Collision::LBGK, 0.6, Openings::Regularized},
                                         Case{Collision::LBGK, 1.5, Openings::Regularized},
                                         Case{Collision::MRT, 0.6, Openings::Regularized},
                                         Case{Collision::MRT, 1.5, Openings::Regularized}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(CollisionName(info.param.op)) + "_tau" +
                                    std::to_string(static_cast<int>(info.param.tau * 10)) + "_" +
                                    Strelo::LB::MC::OpeningsSpelling(info.param.openings);
                         });

TEST(CouetteLid, RefusesTooFewRowsAndTauAtOrBelowOneHalf) {
    RunLimits limits;
    LidPlaneSetup flat;
    flat.height = 1;
    EXPECT_THROW(measureLidPlane(flat, limits), std::invalid_argument);
    LidPlaneSetup inviscid;
    inviscid.tau = 0.5;
    EXPECT_THROW(measureLidPlane(inviscid, limits), std::invalid_argument);
}

}  // namespace
}  // namespace strelo_validate
