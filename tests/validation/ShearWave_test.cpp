// The viscosity that the flow shows, from the decay of a shear wave, for every operator.

#include "ShearWave.h"

#include <gtest/gtest.h>

#include <string>

#include "Tolerances.h"

namespace strelo_validate {
namespace {

struct WaveCase {
    Collision op;
    double tau;
    int width;  // the lattice error falls as (2 pi / width)^2; tau 1.5 needs the widest channel
};

class ShearWaveDecay : public testing::TestWithParam<WaveCase> {};

// Tolerance 1 % of nue (tolerance::ShearWave); the widths keep the lattice's own error under
// 0.6 %. Each case takes 0.3 to 3 s (tau 1.5 at width 64: 624 steps on 1253 x 66 nodes).
TEST_P(ShearWaveDecay, DecayRateGivesTheViscosity) {
    ShearWaveSetup setup;
    setup.op = GetParam().op;
    setup.tau = GetParam().tau;
    setup.width = GetParam().width;
    const ShearWaveResult result = runShearWave(setup, RunLimits{});
    EXPECT_NEAR(result.measuredNue, result.nue, tolerance::ShearWave * result.nue)
        << "relative error " << result.relativeError << " from " << result.time.size() << " samples";
    // The wave decays over more than three quarters of a decay time in the fit.
    EXPECT_LT(result.amplitude.back(), 0.4 * result.amplitude.front());
}

INSTANTIATE_TEST_SUITE_P(Taus, ShearWaveDecay,
                         testing::Values(WaveCase{Collision::LBGK, 0.6, 24}, WaveCase{Collision::LBGK, 0.8, 32},
                                         WaveCase{Collision::LBGK, 1.0, 32}, WaveCase{Collision::LBGK, 1.5, 64},
                                         WaveCase{Collision::MRT, 0.6, 24}, WaveCase{Collision::MRT, 0.8, 32},
                                         WaveCase{Collision::MRT, 1.0, 32}, WaveCase{Collision::MRT, 1.5, 64},
                                         WaveCase{Collision::TRT, 0.6, 24}, WaveCase{Collision::TRT, 1.0, 32}),
                         [](const testing::TestParamInfo<WaveCase>& info) {
                             std::string name = std::string(CollisionName(info.param.op)) + "_tau" +
                                                std::to_string(info.param.tau).substr(0, 3);
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace strelo_validate
