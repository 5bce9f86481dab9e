// Plane Poiseuille flow: the steady profile of both operators against the analytic parabola.

#include "Poiseuille.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Tolerances.h"

namespace strelo_validate {
namespace {

// Widths 8 and 16 (channels of 10 x 48 and 18 x 96 nodes): well under a second each.
constexpr int CoarseWidth = 8;
constexpr int FineWidth = 16;

PoiseuilleResult run(Collision op, double tau, int width) {
    PoiseuilleSetup setup;
    setup.op = op;
    setup.tau = tau;
    setup.width = width;
    RunLimits limits;
    limits.reportInterval = 100;
    limits.maxSteps = 400'000;  // the slowest case, tau 0.6 at width 16, is steady after ~21000
    return runPoiseuille(setup, limits);
}

std::string tauName(const testing::TestParamInfo<double>& info) {
    std::string name = "tau" + std::to_string(info.param).substr(0, 4);
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
}

// Across the accepted range of tau, avoiding the LBGK value 1/2 + sqrt(3/16) at which the
// slip vanishes.
const auto Taus = testing::Values(0.6, 0.8, 1.2, 1.5);

class PoiseuilleMrt : public testing::TestWithParam<double> {};

// Tolerance 1e-6 (tolerance::PoiseuilleMrt): the energy-flux rate places the wall exactly
// half-way, so the profile is the parabola up to the steady-state residual (~3e-9).
TEST_P(PoiseuilleMrt, ProfileIsTheParabolaAtEveryTau) {
    for (const int width : {CoarseWidth, FineWidth}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const PoiseuilleResult result = run(Collision::MRT, GetParam(), width);
        EXPECT_LE(result.relativeL2, tolerance::PoiseuilleMrt)
            << "after " << result.steps << " steps; LBGK would show " << bgkBounceBackError(width, result.tau);
    }
}

INSTANTIATE_TEST_SUITE_P(Taus, PoiseuilleMrt, Taus, tauName);

class PoiseuilleLbgk : public testing::TestWithParam<double> {};

// Tolerance: within 2 % of the error the known bounce-back slip predicts (measured to 0.1 %),
// and a ratio of 3.5 to 4.5 between the two widths (second order; the prediction gives 3.59 to
// 3.92 at these widths).
TEST_P(PoiseuilleLbgk, ErrorIsTheKnownWallSlipAndFallsFourfoldPerDoubling) {
    const PoiseuilleResult coarse = run(Collision::LBGK, GetParam(), CoarseWidth);
    const PoiseuilleResult fine = run(Collision::LBGK, GetParam(), FineWidth);
    for (const PoiseuilleResult* result : {&coarse, &fine}) {
        SCOPED_TRACE("width " + std::to_string(result->setup.width));
        const double predicted = bgkBounceBackError(result->setup.width, result->tau);
        EXPECT_NEAR(result->relativeL2, predicted, tolerance::PoiseuilleLbgkBand * predicted)
            << "after " << result->steps << " steps";
    }
    const double ratio = coarse.relativeL2 / fine.relativeL2;
    EXPECT_GE(ratio, tolerance::PoiseuilleLbgkRatioLow);
    EXPECT_LE(ratio, tolerance::PoiseuilleLbgkRatioHigh);
}

INSTANTIATE_TEST_SUITE_P(Taus, PoiseuilleLbgk, Taus, tauName);

// The prediction itself: it vanishes where 16 Lambda = 3, and for wide channels tends to the
// continuous value sqrt(6)/12 |16 Lambda - 3| / H^2 (a shift c of s (H - s) against the
// parabola of equal flux: |c| sqrt(1/5) / sqrt(1/30) / H^2).
TEST(BgkBounceBackError, VanishesAtTheMagicTauAndTendsToTheContinuousValue) {
    EXPECT_LT(bgkBounceBackError(16, 0.5 + std::sqrt(3.0 / 16.0)), 1e-15);
    for (const double tau : {0.6, 1.5}) {
        SCOPED_TRACE("tau " + std::to_string(tau));
        const double lambda = (tau - 0.5) * (tau - 0.5);
        const double continuous = std::sqrt(6.0) / 12.0 * std::fabs(16.0 * lambda - 3.0);
        EXPECT_NEAR(bgkBounceBackError(1024, tau) * 1024.0 * 1024.0, continuous, 1e-3 * continuous);
    }
}

}  // namespace
}  // namespace strelo_validate
