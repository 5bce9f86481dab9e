// The lid-driven cavity at Re 100 against Ghia, Ghia and Shin (1982), for both operators.

#include "LidDrivenCavity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "Tolerances.h"

namespace strelo_validate {
namespace {

GhiaTable table() { return loadGhiaTable(std::string(STRELO_VALIDATION_DATA) + "/ghia-re100.csv"); }

CavityResult run(Collision op, int cells) {
    CavitySetup setup;
    setup.op = op;
    setup.cells = cells;
    RunLimits limits;
    limits.reportInterval = 500;
    limits.maxSteps = 200'000;  // steady after ~10000 steps at 32 cells, ~20000 at 64
    return runCavity(setup, table(), limits);
}

// The worst point of each line, for the failure message.
std::string worst(const CavityResult& result) {
    std::ostringstream out;
    for (const auto* line : {&result.atPlane.u, &result.atPlane.v}) {
        const CavityComparison* max = &line->front();
        for (const CavityComparison& point : *line) {
            if (std::fabs(point.computed - point.reference) > std::fabs(max->computed - max->reference)) max = &point;
        }
        out << (line == &result.atPlane.u ? " u" : " v") << " at " << max->position << ": " << max->computed << " vs "
            << max->reference << ";";
    }
    return out.str();
}

class Cavity : public testing::TestWithParam<Collision> {};

// 34 x 34 and 66 x 66 nodes, about 0.5 s and 3.5 s. Tolerance 2.5 % x 128 / N of the lid
// speed (10 % and 5 %): the equilibrium lid is a first-order boundary, about 2 % at 128 cells
// for a correct code (measured 5.0 % and 2.2 %); and the deviation falls at least 1.7-fold from
// 32 to 64 cells (first order gives 2, measured 2.3).
TEST_P(Cavity, CentreLinesMatchGhiaAndConvergeAtFirstOrder) {
    const CavityResult coarse = run(GetParam(), 32);
    const CavityResult fine = run(GetParam(), 64);
    for (const CavityResult* result : {&coarse, &fine}) {
        SCOPED_TRACE(std::to_string(result->setup.cells) + " cells");
        EXPECT_LE(result->maxDeviation(), tolerance::cavity(result->setup.cells)) << worst(*result);
        ASSERT_EQ(result->atPlane.u.size(), 17u);
        ASSERT_EQ(result->atPlane.v.size(), 17u);
        EXPECT_DOUBLE_EQ(result->lidPlaneOffset, result->tau - 1.0);
    }
    // Taking the lid where the flow has it, tau - 1 nodes beyond its row, brings the lines
    // closer to the table than taking it at its row (measured at 64 cells: 2.2 % against 3.4 %).
    EXPECT_LT(fine.atPlane.maxDeviationU, fine.atRow.maxDeviationU);
    EXPECT_GE(coarse.maxDeviation() / fine.maxDeviation(), tolerance::CavityRatioLow)
        << coarse.maxDeviation() << " at 32 cells, " << fine.maxDeviation() << " at 64";
}

INSTANTIATE_TEST_SUITE_P(Operators, Cavity, testing::Values(Collision::LBGK, Collision::MRT),
                         [](const testing::TestParamInfo<Collision>& info) { return CollisionName(info.param); });

}  // namespace
}  // namespace strelo_validate
