// A physical smoke test: plane channel flow between two walls, driven by a prescribed inflow
// against a prescribed outlet density, settles to the parabolic (Poiseuille) profile.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Collision;

// Walls along the bottom and top rows, a Velocity inlet in the first column and a Density
// outlet in the last, between them. The walls lie half-way between the wall nodes and the
// first fluid nodes, so the channel is as wide as the number of fluid rows.
std::vector<std::string> channel(int nx, int fluidRows) {
    const std::string wall(static_cast<std::size_t>(nx), '#');
    const std::string inner = "V" + std::string(static_cast<std::size_t>(nx - 2), '.') + "D";
    std::vector<std::string> rows{wall};
    for (int i = 0; i < fluidRows; ++i) rows.push_back(inner);
    rows.push_back(wall);
    return rows;
}

struct Profile {
    double centre;
    double mean;
};

// Velocity across the channel at column x: the centre-line value and the mean over the
// fluid rows (the flux through the section divided by its width).
Profile profileAt(const Engine& e, int x, int fluidRows) {
    double sum = 0.0;
    for (int y = 1; y <= fluidRows; ++y) sum += Access::ux(e)[x][y];
    return {Access::ux(e)[x][(fluidRows + 1) / 2], sum / fluidRows};
}

struct ChannelCase {
    const char* name;
    Collision collision;
    double nue;
};

class ChannelFlow : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelFlow, ReachesTheParabolicProfile) {
    const ChannelCase& c = GetParam();
    const int nx = 80;
    const int fluidRows = 21;  // odd: a node row lies on the centre line
    const double inflow = 0.05;
    auto engine = makeStartedEngine(channel(nx, fluidRows), c.nue, {inflow, 0.0, 1.0});
    const int section = nx / 2;

    const auto step = [&](int n) { Access::step(*engine, c.collision, n); };
    // Steady when the centre-line speed changes by less than 1e-7 over 500 steps.
    double previous = 0.0;
    bool steady = false;
    int steps = 0;
    for (; steps < 40000 && !steady; steps += 500) {
        step(500);
        const double centre = profileAt(*engine, section, fluidRows).centre;
        steady = std::abs(centre - previous) < 1e-7 * inflow;
        previous = centre;
    }
    ASSERT_TRUE(steady) << "not steady after " << steps << " steps";

    const Profile p = profileAt(*engine, section, fluidRows);
    // The mean inflow, measured where the profile is measured: the flux the inlet delivers.
    EXPECT_NEAR(p.mean, inflow, 0.02 * inflow) << "mass is lost between inlet and section";
    // Averaged over the node rows, the parabola's mean is 1 / (2 H^2) above the continuous
    // one, so the exact discrete ratio is 0.1 % below 1.5.
    EXPECT_NEAR(p.centre, 1.5 * p.mean, 0.02 * 1.5 * p.mean)
        << "centre " << p.centre << ", mean " << p.mean << ", after " << steps << " steps";
    // The whole profile, with the walls half-way between wall and fluid nodes.
    const double width = fluidRows;
    for (int y = 1; y <= fluidRows; ++y) {
        const double s = y - 0.5;
        const double parabola = 4.0 * p.centre * s * (width - s) / (width * width);
        EXPECT_NEAR(Access::ux(*engine)[section][y], parabola, 0.02 * p.centre) << "row " << y;
        EXPECT_NEAR(Access::uy(*engine)[section][y], 0.0, 1e-3 * p.centre) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, ChannelFlow,
                         testing::Values(ChannelCase{"LBGK", Collision::LBGK, 1.0 / 6.0},
                                         ChannelCase{"MRT", Collision::MRT, 1.0 / 6.0},
                                         ChannelCase{"LBGK_lowViscosity", Collision::LBGK, 0.05},
                                         ChannelCase{"MRT_lowViscosity", Collision::MRT, 0.05},
                                         ChannelCase{"TRT", Collision::TRT, 1.0 / 6.0},
                                         ChannelCase{"TRT_lowViscosity", Collision::TRT, 0.05}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// The no-slip planes of the steady profile at column x: the roots of the parabola fitted to the
// fluid rows by least squares, as distances from the halfway planes (0 and the width).
struct WallPlanes {
    double bottom;
    double top;
};

WallPlanes wallPlanesAt(const Engine& e, int x, int fluidRows) {
    // Normal equations of u(s) = a s^2 + b s + c over s = y - 1/2, solved by Cramer's rule.
    double m[3][3] = {}, r[3] = {};
    for (int y = 1; y <= fluidRows; ++y) {
        const double s = y - 0.5;
        const double p[3] = {s * s, s, 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += p[i] * p[j];
            r[i] += p[i] * Access::ux(e)[x][y];
        }
    }
    const auto det = [](const double (&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det(mk) / det(m);
    }
    const double root = std::sqrt(coef[1] * coef[1] - 4.0 * coef[0] * coef[2]);
    const double s1 = (-coef[1] + root) / (2.0 * coef[0]);
    const double s2 = (-coef[1] - root) / (2.0 * coef[0]);
    return {std::min(s1, s2), std::max(s1, s2) - fluidRows};
}

// TRT with the magic parameter 3/16 puts the bounce-back walls of a pressure-driven channel
// halfway between wall and fluid nodes, whatever tau: within 1e-6 nodes (what is left comes
// from the density falling along the channel at inflow 0.02). At tau 1.5 LBGK moves them
// 0.12 nodes, TRT with the magic parameter 1/4 about 0.009.
struct HalfwayCase {
    const char* name;
    Collision collision;
    double tau;
    double magic;
    bool halfway;
};

class ChannelWalls : public testing::TestWithParam<HalfwayCase> {};

TEST_P(ChannelWalls, LieHalfwayOnlyWithTheMagicParameterThreeSixteenths) {
    const HalfwayCase& c = GetParam();
    const int nx = 40;
    const int fluidRows = 9;
    auto engine = makeStartedEngine(channel(nx, fluidRows), (c.tau - 0.5) / 3.0, {0.02, 0.0, 1.0});
    engine->SetTrtMagic(c.magic);
    const int section = nx / 2;
    double previous = 0.0;
    bool steady = false;
    for (int steps = 0; steps < 20000 && !steady; steps += 200) {
        Access::step(*engine, c.collision, 200);
        const double centre = Access::ux(*engine)[section][(fluidRows + 1) / 2];
        steady = std::abs(centre - previous) < 1e-13;
        previous = centre;
    }
    ASSERT_TRUE(steady);
    const WallPlanes planes = wallPlanesAt(*engine, section, fluidRows);
    if (c.halfway) {
        EXPECT_NEAR(planes.bottom, 0.0, 1e-6);
        EXPECT_NEAR(planes.top, 0.0, 1e-6);
    } else {
        EXPECT_GT(std::abs(planes.bottom), 1e-3);
        EXPECT_GT(std::abs(planes.top), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operators, ChannelWalls,
    testing::Values(HalfwayCase{"TRT_tau0_8", Collision::TRT, 0.8, 3.0 / 16.0, true},
                    HalfwayCase{"TRT_tau1", Collision::TRT, 1.0, 3.0 / 16.0, true},
                    HalfwayCase{"TRT_tau1_5", Collision::TRT, 1.5, 3.0 / 16.0, true},
                    HalfwayCase{"TRT_tau1_5_magicQuarter", Collision::TRT, 1.5, 0.25, false},
                    HalfwayCase{"LBGK_tau1_5", Collision::LBGK, 1.5, 3.0 / 16.0, false}),
    [](const testing::TestParamInfo<HalfwayCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Near tau 1/2 a flow of lattice velocity 0.1: MRT whose energy-flux rate follows omega
// (8 (2 - omega) / (8 - omega), 0.08 at tau 0.516) lets the energy fluxes grow until the run
// blows up, where LBGK and MRT with the rate fixed at 1.92 stay calm.
struct NearHalfCase {
    const char* name;
    Collision collision;
    std::optional<double> mrtFluxRate;
    bool staysBounded;
};

class ChannelNearTauHalf : public testing::TestWithParam<NearHalfCase> {};

TEST_P(ChannelNearTauHalf, StaysBoundedUnlessTheFluxRateFollowsOmega) {
    const NearHalfCase& c = GetParam();
    const int nx = 66;
    const int fluidRows = 16;
    auto engine = makeStartedEngine(channel(nx, fluidRows), 0.016 / 3.0, {0.1, 0.0, 1.0});  // tau 0.516
    engine->SetMrtFluxRate(c.mrtFluxRate);
    // The largest fluid speed, infinite once a node is not finite.
    const auto fastest = [&] {
        double v = 0.0;
        for (int x = 1; x < nx - 1; ++x)
            for (int y = 1; y <= fluidRows; ++y) {
                const double s = std::hypot(Access::ux(*engine)[x][y], Access::uy(*engine)[x][y]);
                v = std::isfinite(s) ? std::max(v, s) : INFINITY;
            }
        return v;
    };
    double worst = 0.0;
    for (int done = 0; done < 1500 && worst < 1.0; done += 100) {
        Access::step(*engine, c.collision, 100);
        worst = std::max(worst, fastest());
    }
    if (c.staysBounded) {
        EXPECT_LT(worst, 0.2) << "the inflow is 0.1";
    } else {
        EXPECT_GE(worst, 1.0) << "the fluxes grow without bound";
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, ChannelNearTauHalf,
                         testing::Values(NearHalfCase{"LBGK", Collision::LBGK, std::nullopt, true},
                                         NearHalfCase{"MRT_FluxRateFollowingOmega", Collision::MRT, std::nullopt, false},
                                         NearHalfCase{"MRT_FluxRateFixed", Collision::MRT, 1.92, true}),
                         [](const testing::TestParamInfo<NearHalfCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using Strelo::LB::MC::Openings;

// The parabola prescribed at the inlet, against a density outlet: with the regularized
// openings the channel holds it everywhere, the inlet's and outlet's columns included, where the
// equilibrium reset bends it near both ends (by 11 % to 17 % of the centre speed at the
// outlet). LBGK's bounce-back walls move with tau ((tau - 1/2)^2), so its case stays near
// tau 1 (0.4 % there, the walls' share); MRT's stay half-way, 0.2 % at tau 0.8 and 1.5.
struct PoiseuilleCase {
    const char* name;
    Collision collision;
    double tau;
};

class ChannelWithRegularizedOpenings : public testing::TestWithParam<PoiseuilleCase> {};

// The largest deviation from the parabola over every node of the channel but the walls, once
// the flow is steady, relative to the centre-line speed.
double deviationFromParabola(const PoiseuilleCase& c, Openings openings) {
    const int nx = 40;
    const int fluidRows = 11;
    const double centre = 0.05;
    auto engine = makeStartedEngine(channel(nx, fluidRows), (c.tau - 0.5) / 3.0, {centre, 0.0, 1.0});
    engine->SetOpenings(openings);
    const auto parabola = [&](int y) {
        const double s = y - 0.5;
        return 4.0 * centre * s * (fluidRows - s) / (fluidRows * fluidRows);
    };
    for (int y = 1; y <= fluidRows; ++y) Access::ux(*engine)[0][y] = parabola(y);
    double previous = 0.0;
    for (int steps = 0; steps < 20000; steps += 250) {
        Access::step(*engine, c.collision, 250);
        const double now = Access::ux(*engine)[nx / 2][(fluidRows + 1) / 2];
        if (std::abs(now - previous) < 1e-10) break;
        previous = now;
    }
    double worst = 0.0;
    for (int x = 0; x < nx; ++x) {
        for (int y = 1; y <= fluidRows; ++y) {
            worst = std::max(worst, std::abs(Access::ux(*engine)[x][y] - parabola(y)));
            worst = std::max(worst, std::abs(Access::uy(*engine)[x][y]));
        }
    }
    return worst / centre;
}

TEST_P(ChannelWithRegularizedOpenings, HoldsThePrescribedParabolaFarBetterThanTheReset) {
    const PoiseuilleCase& c = GetParam();
    const double regularized = deviationFromParabola(c, Openings::Regularized);
    const double reset = deviationFromParabola(c, Openings::Equilibrium);
    EXPECT_LT(regularized, 0.005) << "the reset's deviation " << reset;
    EXPECT_LT(regularized, 0.1 * reset);
}

INSTANTIATE_TEST_SUITE_P(Operators, ChannelWithRegularizedOpenings,
                         testing::Values(PoiseuilleCase{"LBGK_tau08", Collision::LBGK, 0.8},
                                         PoiseuilleCase{"MRT_tau08", Collision::MRT, 0.8},
                                         PoiseuilleCase{"MRT_tau15", Collision::MRT, 1.5}),
                         [](const testing::TestParamInfo<PoiseuilleCase>& info) { return std::string(info.param.name); });

}  // namespace
