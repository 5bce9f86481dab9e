// The host library's field checks: which node is bad, what the cause is judged to be from the
// state, the mass drift of a closed geometry fed by an inlet, and the check interval.

#include "apps/host/Divergence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/Lattice.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;
using strelo_sim::DivergenceCause;
using strelo_sim::FlowFault;

constexpr int Nx = 12, Ny = 7;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void setCode(GeoMatrix& g, int x, int y, NodeCode code) { g.SetCode(x, y, static_cast<int>(code)); }

// Walls at the top and bottom; an inlet at x = 0 and, if asked, an outlet at x = Nx - 1
// (else a wall).
GeoMatrix channel(bool outlet) {
    GeoMatrix g(Nx, Ny);
    for (int x = 0; x < Nx; ++x) {
        setCode(g, x, 0, NodeCode::Wall);
        setCode(g, x, Ny - 1, NodeCode::Wall);
    }
    for (int y = 1; y < Ny - 1; ++y) {
        setCode(g, 0, y, NodeCode::Velocity);
        g.SetVelocity(0, y, 0.05, 0.0);
        setCode(g, Nx - 1, y, outlet ? NodeCode::Density : NodeCode::Wall);
        if (outlet) g.SetDensity(Nx - 1, y, 1.0);
    }
    return g;
}

// Density 1 and velocity (0.05, 0) everywhere.
LBFieldSnapshot calmFlow() {
    LBFieldSnapshot f;
    f.Resize(Nx, Ny);
    for (int x = 0; x < Nx; ++x)
        for (int y = 0; y < Ny; ++y) {
            f.Rho()[x][y] = 1.0;
            f.Ux()[x][y] = 0.05;
            f.Uy()[x][y] = 0.0;
        }
    return f;
}

TEST(FlowCheck, ACalmFlowPasses) {
    EXPECT_FALSE(strelo_sim::checkFlow(calmFlow(), channel(true), {0.6, 0.0333, 0.05}, 100));
}

struct CauseCase {
    const char* name;
    strelo_sim::FlowParameters parameters;
    void (*spoil)(LBFieldSnapshot&);
    FlowFault::Kind kind;
    int x, y;
    DivergenceCause cause;
    const char* says;  // part of the message that names the cause with its numbers
};

class FlowCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FlowCause, NamesTheFirstBadNodeAndTheCauseTheStateShows) {
    const CauseCase& c = GetParam();
    LBFieldSnapshot f = calmFlow();
    c.spoil(f);
    const auto fault = strelo_sim::checkFlow(f, channel(true), c.parameters, 700);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->x, c.x);
    EXPECT_EQ(fault->y, c.y);
    EXPECT_EQ(fault->cause, c.cause) << fault->message;
    EXPECT_EQ(fault->message.rfind("the flow diverged by step 700: ", 0), 0u) << fault->message;
    EXPECT_NE(fault->message.find("node " + std::to_string(c.x) + "," + std::to_string(c.y)), std::string::npos)
        << fault->message;
    EXPECT_NE(fault->message.find(c.says), std::string::npos) << fault->message;
    EXPECT_EQ(fault->message.find('\n'), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlowCause,
    ::testing::Values(
        CauseCase{"NaNWithTauNearHalf", {0.5001, 0.00003, 0.05}, [](LBFieldSnapshot& f) { f.Rho()[5][3] = NaN; },
                  FlowFault::Kind::NotFinite, 5, 3, DivergenceCause::Viscosity,
                  "tau = 0.5001 too close to 0.5 (nu = 0.00003): the viscosity is too small for the resolution"},
        // Even a density jump beside the bad node does not excuse tau 0.5001.
        CauseCase{"TauNearHalfBeforeAnOutletJump", {0.5001, 0.00003, 0.05},
                  [](LBFieldSnapshot& f) {
                      for (int y = 1; y < Ny - 1; ++y) f.Rho()[Nx - 2][y] = 1.6;
                      f.Ux()[Nx - 2][3] = NaN;
                  },
                  FlowFault::Kind::NotFinite, Nx - 2, 3, DivergenceCause::Viscosity, "tau = 0.5001"},
        CauseCase{"HighVelocity", {0.8, 0.1, 0.35}, [](LBFieldSnapshot& f) { f.Ux()[6][2] = 0.7; },
                  FlowFault::Kind::TooFast, 6, 2, DivergenceCause::Mach,
                  "the fluid reached 0.700, Mach 1.21, and --velocity 0.350 is Mach 0.61"},
        // Too fast while --velocity is modest: the state shows it, tau is fine.
        CauseCase{"FastFluidAtModestVelocity", {0.9, 0.1333, 0.05}, [](LBFieldSnapshot& f) { f.Uy()[3][4] = -0.6; },
                  FlowFault::Kind::TooFast, 3, 4, DivergenceCause::Mach, "Mach 1.04"},
        // tau 0.52 would be a suspect, but the state shows the outlet's jump.
        CauseCase{"DensityJumpAtAnOutlet", {0.52, 0.00667, 0.05},
                  [](LBFieldSnapshot& f) {
                      for (int y = 1; y < Ny - 1; ++y) f.Rho()[Nx - 2][y] = 1.6;
                      f.Rho()[Nx - 2][3] = NaN;
                  },
                  FlowFault::Kind::NotFinite, Nx - 2, 3, DivergenceCause::Boundary,
                  "a density jump at the density outlet node 11,2: rho 1.000 there against 1.600"},
        // The fluid beside the outlet is gone; the rest of the fluid still shows the step.
        CauseCase{"OutletJumpWithTheFluidBesideItGone", {0.82, 0.10667, 0.1},
                  [](LBFieldSnapshot& f) {
                      for (int x = 6; x < Nx - 1; ++x)
                          for (int y = 1; y < Ny - 1; ++y) f.Rho()[x][y] = NaN;
                      for (int y = 0; y < Ny; ++y) f.Rho()[Nx - 1][y] = NaN;
                      for (int x = 0; x < 6; ++x)
                          for (int y = 0; y < Ny; ++y) f.Rho()[x][y] = 1.3;
                  },
                  FlowFault::Kind::NotFinite, 6, 1, DivergenceCause::Boundary,
                  "a density jump at the density outlet node 11,1: rho 1.000 there against 1.300"},
        CauseCase{"DensityJumpAtAnInlet", {0.6, 0.0333, 0.05},
                  [](LBFieldSnapshot& f) {
                      f.Rho()[0][4] = 1.9;
                      f.Uy()[1][4] = NaN;
                  },
                  FlowFault::Kind::NotFinite, 1, 4, DivergenceCause::Boundary,
                  "a density jump at the velocity inlet node 0,4: rho 1.900 there against 1.000"},
        // tau is the suspect: the advice asks for a tau above the run's and says by how much.
        CauseCase{"ViscosityAdviceAsksForMore", {0.518, 0.006, 0.1}, [](LBFieldSnapshot& f) { f.Ux()[4][2] = NaN; },
                  FlowFault::Kind::NotFinite, 4, 2, DivergenceCause::Viscosity,
                  "tau = 0.5180 too close to 0.5 (nu = 0.00600): the viscosity is too small for the resolution; "
                  "raise --nu to 0.01667 (tau 0.55), 2.78 times, or lower --re 2.78 times or refine --resolution "
                  "2.78 times"},
        // MRT whose energy-flux rate follows tau blows up in the bulk near tau 1/2, and then any
        // boundary shows a jump: the rate is named, and the option that fixes it.
        CauseCase{"MrtFluxRateFollowingTau", {0.535, 0.01167, 0.1, true},
                  [](LBFieldSnapshot& f) {
                      for (int y = 1; y < Ny - 1; ++y) f.Rho()[Nx - 2][y] = 1.6;
                      f.Rho()[Nx - 2][3] = NaN;
                  },
                  FlowFault::Kind::NotFinite, Nx - 2, 3, DivergenceCause::Viscosity,
                  "with --collision mrt at tau = 0.5350 the energy-flux rate follows tau and is only 0.171, which "
                  "leaves a flow faster than about 0.13 unstable (LBGK is not); add --mrt-flux-rate 1.92"},
        // With the rate fixed (or at a larger tau) the state is judged as for LBGK.
        CauseCase{"MrtFluxRateFixed", {0.53, 0.01, 0.1, false},
                  [](LBFieldSnapshot& f) {
                      for (int y = 1; y < Ny - 1; ++y) f.Rho()[Nx - 2][y] = 1.6;
                      f.Rho()[Nx - 2][3] = NaN;
                  },
                  FlowFault::Kind::NotFinite, Nx - 2, 3, DivergenceCause::Boundary, "a density jump at the density outlet"},
        CauseCase{"MrtFluxRateFollowingALargerTau", {0.6, 0.0333, 0.05, true}, [](LBFieldSnapshot& f) { f.Rho()[6][3] = NaN; },
                  FlowFault::Kind::NotFinite, 6, 3, DivergenceCause::Unknown, "likely cause: none that the state shows"},
        // A blown-up state: the message stays readable, with no thirty-digit speed or Mach number.
        CauseCase{"BlownUpSpeed", {0.9, 0.1333, 0.05}, [](LBFieldSnapshot& f) { f.Ux()[4][3] = 4.2e30; },
                  FlowFault::Kind::TooFast, 4, 3, DivergenceCause::Mach,
                  "the speed at node 4,3 is more than 1, above the lattice speed of sound 0.577; likely cause: the "
                  "lattice velocity is too high: the fluid reached speeds of more than 1, faster than any population "
                  "moves, and --velocity 0.050 is Mach 0.09"},
        CauseCase{"BlownUpInletDensity", {0.6, 0.0333, 0.05},
                  [](LBFieldSnapshot& f) {
                      f.Rho()[0][4] = 3e25;
                      f.Uy()[1][4] = NaN;
                  },
                  FlowFault::Kind::NotFinite, 1, 4, DivergenceCause::Boundary,
                  "a density jump at the velocity inlet node 0,4: rho above 1000 there against 1.000"},
        // Nothing in the state points anywhere: both suspects are named.
        CauseCase{"NothingToGoBy", {0.6, 0.0333, 0.05}, [](LBFieldSnapshot& f) { f.Rho()[6][3] = NaN; },
                  FlowFault::Kind::NotFinite, 6, 3, DivergenceCause::Unknown, "likely cause: none that the state shows (tau = 0.6000, --velocity 0.050 at Mach 0.09"}),
    [](const auto& info) { return std::string(info.param.name); });

// An outlet held far from the starting density drives the run apart even once the fluid beside
// it has followed it and no jump is left to see: the outlet is named, not a modest tau.
TEST(FlowCheck, AnOutletFarFromTheStartingDensityIsBlamedOverAModestTau) {
    GeoMatrix g = channel(true);
    for (int y = 1; y < Ny - 1; ++y) g.SetDensity(Nx - 1, y, 0.5);
    LBFieldSnapshot f = calmFlow();
    for (int x = 0; x < Nx; ++x)
        for (int y = 0; y < Ny; ++y) f.Rho()[x][y] = 0.5;
    f.Ux()[6][3] = NaN;
    const auto fault = strelo_sim::checkFlow(f, g, {0.532, 0.01067, 0.1}, 600);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->cause, DivergenceCause::Boundary) << fault->message;
    EXPECT_NE(fault->message.find("likely cause: the density outlet node 11,1 holds rho 0.500, far from the 1.000 "
                                  "the fluid starts at (check the outlet's --density)"),
              std::string::npos)
        << fault->message;
    // With the outlet at the starting density the same fault points nowhere but at tau.
    LBFieldSnapshot calm = calmFlow();
    calm.Ux()[6][3] = NaN;
    const auto plain = strelo_sim::checkFlow(calm, channel(true), {0.532, 0.01067, 0.1}, 600);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->cause, DivergenceCause::Viscosity) << plain->message;
}

// Another host's words: the flux-rate advice names that host's settings, none of strelo-sim's.
TEST(FlowCheck, TheMrtFluxRateAdviceIsInTheHostsWords) {
    LBFieldSnapshot f = calmFlow();
    f.Rho()[6][3] = NaN;
    strelo_sim::FlowAdvice advice;
    advice.viscositySetting = "nu";
    advice.mrtCollision = "collision=\"mrt\"";
    advice.mrtFluxRateSetting = "mrt_flux_rate=";
    const auto fault = strelo_sim::checkFlow(f, channel(true), {0.516, 0.016 / 3.0, 0.1, true}, 100, advice);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->cause, DivergenceCause::Viscosity) << fault->message;
    EXPECT_NE(fault->message.find("with collision=\"mrt\" at tau = 0.5160 the energy-flux rate follows tau"),
              std::string::npos)
        << fault->message;
    EXPECT_NE(fault->message.find("add mrt_flux_rate=1.92, or raise nu to 0.01667 (tau 0.55)"), std::string::npos)
        << fault->message;
    EXPECT_EQ(fault->message.find("--"), std::string::npos) << fault->message;
}

// Whatever tau the viscosity is blamed at, the tau the advice asks for lies above it.
TEST(FlowCheck, TheViscosityAdviceAsksForATauAboveTheRunsOwn) {
    for (const double tau : {0.3, 0.4999, 0.5, 0.5001, 0.504, 0.51, 0.516, 0.53, 0.5499}) {
        SCOPED_TRACE(testing::Message() << "tau " << tau);
        LBFieldSnapshot f = calmFlow();
        f.Rho()[6][3] = NaN;
        const auto fault = strelo_sim::checkFlow(f, channel(true), {tau, (tau - 0.5) / 3.0, 0.05}, 100);
        ASSERT_TRUE(fault);
        ASSERT_EQ(fault->cause, DivergenceCause::Viscosity) << fault->message;
        const std::string head = "raise --nu to ";
        const std::size_t at = fault->message.find(head);
        ASSERT_NE(at, std::string::npos) << fault->message;
        const std::size_t open = fault->message.find("(tau ", at);
        ASSERT_NE(open, std::string::npos) << fault->message;
        const double advisedNu = std::stod(fault->message.substr(at + head.size()));
        const double advisedTau = std::stod(fault->message.substr(open + 5));
        EXPECT_GT(advisedTau, tau) << fault->message;
        EXPECT_NEAR(advisedTau, 3.0 * advisedNu + 0.5, 1e-4) << "the viscosity gives the tau named";
    }
}

TEST(FlowCheck, FluidOnTheGridsBorderIsNamedAsTheCause) {
    GeoMatrix g = channel(true);
    EXPECT_FALSE(strelo_sim::borderFluidNode(g));
    setCode(g, 5, Ny - 1, NodeCode::Fluid);
    setCode(g, 7, 0, NodeCode::Fluid);
    const std::optional<strelo_sim::NodeIndex> border = strelo_sim::borderFluidNode(g);
    ASSERT_TRUE(border);
    EXPECT_EQ(border->x, 5);
    EXPECT_EQ(border->y, Ny - 1);
    LBFieldSnapshot f = calmFlow();
    f.Ux()[5][Ny - 1] = 3e33;
    const auto fault = strelo_sim::checkFlow(f, g, {0.6, 0.0333, 0.05}, 300);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->cause, DivergenceCause::BorderFluid) << fault->message;
    EXPECT_NE(fault->message.find("the speed at node 5,6 is more than 1"), std::string::npos) << fault->message;
    EXPECT_NE(fault->message.find("likely cause: fluid on the grid's border (node 5,6 is the first)"),
              std::string::npos)
        << fault->message;
    // Every scenario keeps its border free of fluid.
    for (const strelo_sim::Scenario& s : strelo_sim::scenarios())
        EXPECT_FALSE(strelo_sim::borderFluidNode(s.build(s.resolution, 0.1, 1.0))) << s.name;
}

TEST(FlowCheck, TheFirstBadNodeIsTheFirstInColumnOrder) {
    LBFieldSnapshot f = calmFlow();
    f.Rho()[8][1] = NaN;
    f.Ux()[4][5] = std::numeric_limits<double>::infinity();
    const auto fault = strelo_sim::checkFlow(f, channel(true), {0.6, 0.0333, 0.05}, 10);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->x, 4);
    EXPECT_EQ(fault->y, 5);
}

struct DriftCase {
    const char* name;
    bool outlet;
    double rho;
    bool stops;
};

class MassDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(MassDrift, StopsOnlyAClosedGeometryBeyondTheBound) {
    const DriftCase& c = GetParam();
    LBFieldSnapshot f = calmFlow();
    for (int x = 1; x < Nx - 1; ++x)
        for (int y = 1; y < Ny - 1; ++y) f.Rho()[x][y] = c.rho;
    const auto fault = strelo_sim::checkFlow(f, channel(c.outlet), {0.6, 0.0333, 0.05}, 4000);
    ASSERT_EQ(fault.has_value(), c.stops);
    if (!c.stops) return;
    EXPECT_EQ(fault->kind, FlowFault::Kind::MassDrift);
    EXPECT_NE(fault->message.find("the mean density over the fluid nodes is " + std::to_string(c.rho).substr(0, 6) +
                                  " by step 4000, beyond 1 +- 0.1"),
              std::string::npos)
        << fault->message;
    EXPECT_NE(fault->message.find(c.rho > 1.0 ? "the velocity inlets add mass and no density outlet lets it out"
                                               : "take mass out and no density outlet makes up for it"),
              std::string::npos)
        << fault->message;
}

INSTANTIATE_TEST_SUITE_P(Table, MassDrift,
                         ::testing::Values(DriftCase{"GrownInAClosedBox", false, 1.1500, true},
                                           DriftCase{"ShrunkInAClosedBox", false, 0.8500, true},
                                           DriftCase{"WithinTheBound", false, 1.0900, false},
                                           DriftCase{"AnOutletHoldsIt", true, 1.5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FeedsAClosedGeometry, AnInletIntoTheFluidWithoutAnOutlet) {
    EXPECT_TRUE(strelo_sim::feedsAClosedGeometry(channel(false)));
    EXPECT_FALSE(strelo_sim::feedsAClosedGeometry(channel(true))) << "the outlet lets the mass out";
    // A lid moving along the wall, as in the cavity, adds no mass.
    GeoMatrix lid(6, 6);
    for (int x = 0; x < 6; ++x) {
        setCode(lid, x, 0, NodeCode::Wall);
        setCode(lid, x, 5, NodeCode::Velocity);
        lid.SetVelocity(x, 5, 0.1, 0.0);
    }
    for (int y = 1; y < 5; ++y) {
        setCode(lid, 0, y, NodeCode::Wall);
        setCode(lid, 5, y, NodeCode::Wall);
    }
    EXPECT_FALSE(strelo_sim::feedsAClosedGeometry(lid));
    // The same lid pressed into the fluid does.
    for (int x = 0; x < 6; ++x) lid.SetVelocity(x, 5, 0.0, -0.01);
    EXPECT_TRUE(strelo_sim::feedsAClosedGeometry(lid));
}

TEST(CheckInterval, ADivisorOfTheStopPointsNearTheTarget) {
    struct {
        long long base, expected;
    } const cases[] = {{1, 1}, {50, 50}, {100, 100}, {1000, 100}, {2600, 100}, {130, 65}, {1200, 100},
                       {997, 997} /* no divisor worth the pauses */, {3 * 97, 97}};
    for (const auto& c : cases) EXPECT_EQ(strelo_sim::checkInterval(c.base), c.expected) << c.base;
}

}  // namespace
