// Tests of the rules of each node code: the row of a stored value, the tables of a run's start,
// the same-size update, the regridding and the painters, and the rest state and the density
// after a regridding.

#include <array>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/Boundaries.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"

namespace {

using namespace Strelo::LB::MC;
using boundaries::RegridStart;
using boundaries::Row;
using boundaries::Source;
using Access = LBComputationTestAccess;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

struct RowCase {
    const char* name;
    double code;
    Row row;
};

// Every value a geometry matrix may hold in its code layer, with the row it belongs to.
constexpr RowCase RowCases[] = {
    {"0", 0.0, Row::Fluid},
    {"-0", -0.0, Row::Fluid},
    {"1", 1.0, Row::Wall},
    {"2", 2.0, Row::Velocity},
    {"3", 3.0, Row::Density},
    {"4", 4.0, Row::Outside},
    {"6", 6.0, Row::OutputNode},
    {"5", 5.0, Row::Other},
    {"-1", -1.0, Row::Other},
    {"0.5", 0.5, Row::Other},
    {"the double above 1", 1.0000000000000002, Row::Other},
    {"the double below 4", 3.9999999999999996, Row::Other},
    {"the smallest subnormal", 4.9e-324, Row::Other},
    {"infinity", Infinity, Row::Other},
    {"NaN", NaN, Row::Other},
    {"-NaN", -NaN, Row::Other},
};

// The codes in the order of the rows, and one value of the last row.
constexpr std::array<double, boundaries::RowCount> OneCodePerRow{0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 5.0};

TEST(NodeCodeRow, ComparesTheStoredDoubleExactly) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundaries::rowOf(c.code), c.row);
    }
}

TEST(NodeCodeRow, RowsFollowTheNodeCodesOfTheLattice) {
    static_assert(boundaries::rowOf(CodeValue(NodeCode::Fluid)) == Row::Fluid);
    static_assert(boundaries::rowOf(CodeValue(NodeCode::Wall)) == Row::Wall);
    static_assert(boundaries::rowOf(CodeValue(NodeCode::Velocity)) == Row::Velocity);
    static_assert(boundaries::rowOf(CodeValue(NodeCode::Density)) == Row::Density);
    static_assert(boundaries::rowOf(CodeValue(NodeCode::Outside)) == Row::Outside);
    static_assert(boundaries::rowOf(CodeValue(NodeCode::OutputNode)) == Row::OutputNode);
    for (std::size_t i = 0; i < boundaries::RowCount; ++i)
        EXPECT_EQ(boundaries::indexOf(boundaries::rowOf(OneCodePerRow[i])), i) << "code " << OneCodePerRow[i];
}

TEST(RunStart, OnlyOutsideNodesStartEmptyAndGoUncounted) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const boundaries::RunStart& start = boundaries::runStartOf(c.code);
        EXPECT_EQ(start.atRest, c.row != Row::Outside);
        EXPECT_EQ(start.counted, c.row != Row::Outside);
    }
}

// --- same-size update --------------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    double fresh;
    double stored;
    bool restart;
    Source density;
    Source velocity;
};

TEST(SameSizeUpdateRule, RestartsOnANewCodeOfZeroToFourAndTakesThePrescribedValues) {
    const UpdateCase cases[] = {
        {"Fluid over Fluid", 0.0, 0.0, false, Source::Keep, Source::Keep},
        {"-0 over Fluid", -0.0, 0.0, false, Source::Keep, Source::Keep},
        {"Fluid over -0", 0.0, -0.0, false, Source::Keep, Source::Keep},
        {"Wall over Wall", 1.0, 1.0, false, Source::Keep, Source::Keep},
        {"Outside over Outside", 4.0, 4.0, false, Source::Keep, Source::Keep},
        {"Fluid over Wall", 0.0, 1.0, true, Source::Zero, Source::Zero},
        {"-0 over Wall", -0.0, 1.0, true, Source::Zero, Source::Zero},
        {"Wall over Velocity", 1.0, 2.0, true, Source::Zero, Source::Zero},
        {"Outside over Density", 4.0, 3.0, true, Source::Zero, Source::Zero},
        {"Fluid over code 6", 0.0, 6.0, true, Source::Zero, Source::Zero},
        {"Wall over code 5", 1.0, 5.0, true, Source::Zero, Source::Zero},
        {"Fluid over NaN", 0.0, NaN, true, Source::Zero, Source::Zero},
        {"Velocity over Velocity", 2.0, 2.0, false, Source::Keep, Source::PrescribedWhenChanged},
        {"Velocity over Fluid", 2.0, 0.0, true, Source::Zero, Source::Prescribed},
        {"Velocity over NaN", 2.0, NaN, true, Source::Zero, Source::Prescribed},
        {"Density over Density", 3.0, 3.0, false, Source::Prescribed, Source::Keep},
        {"Density over Wall", 3.0, 1.0, true, Source::Prescribed, Source::Zero},
        {"Density over 3.5", 3.0, 3.5, true, Source::Prescribed, Source::Zero},
        {"code 6 over Fluid", 6.0, 0.0, false, Source::Keep, Source::Keep},
        {"code 6 over code 6", 6.0, 6.0, false, Source::Keep, Source::Keep},
        {"code 5 over Wall", 5.0, 1.0, false, Source::Keep, Source::Keep},
        {"code 5 over code 7", 5.0, 7.0, false, Source::Keep, Source::Keep},
        {"2.5 over Velocity", 2.5, 2.0, false, Source::Keep, Source::Keep},
        {"NaN over Fluid", NaN, 0.0, false, Source::Keep, Source::Keep},
        {"NaN over NaN", NaN, NaN, false, Source::Keep, Source::Keep},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const boundaries::Update& update = boundaries::sameSizeUpdateOf(c.fresh, c.stored);
        EXPECT_EQ(update.restart, c.restart);
        EXPECT_EQ(update.density, c.density);
        EXPECT_EQ(update.velocity, c.velocity);
    }
}

TEST(SameSizeUpdateRule, ARestartWritesBothFieldsAndOnlyPrescribedSourcesReadTheMatrix) {
    for (double fresh : OneCodePerRow) {
        for (double stored : OneCodePerRow) {
            SCOPED_TRACE("new " + std::to_string(fresh) + " over " + std::to_string(stored));
            const boundaries::Update& update = boundaries::sameSizeUpdateOf(fresh, stored);
            if (update.restart) {
                // A restarted node keeps nothing of what it held.
                EXPECT_NE(update.density, Source::Keep);
                EXPECT_NE(update.velocity, Source::Keep);
                EXPECT_NE(update.velocity, Source::PrescribedWhenChanged);
            }
            // The update reads the layers of its own code only.
            EXPECT_EQ(boundaries::fromLayer(update.density), fresh == DensityCode);
            EXPECT_EQ(boundaries::fromLayer(update.velocity), fresh == VelocityCode);
        }
    }
}

TEST(SourceOfAValue, OnlyThePrescribedSourcesComeFromTheLayers) {
    EXPECT_FALSE(boundaries::fromLayer(Source::Keep));
    EXPECT_FALSE(boundaries::fromLayer(Source::Zero));
    EXPECT_FALSE(boundaries::fromLayer(Source::Rest));
    EXPECT_TRUE(boundaries::fromLayer(Source::Prescribed));
    EXPECT_TRUE(boundaries::fromLayer(Source::PrescribedWhenChanged));
    EXPECT_FALSE(boundaries::fromLayer(Source::Moments));
}

// --- regridding --------------------------------------------------------------------------------

TEST(RegridRule, OutsideStaysEmptyAWallStartsAtRestAndOnlyFluidNodesAreSamples) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const boundaries::Regrid& rule = boundaries::regridOf(c.code);
        const RegridStart start = c.row == Row::Outside ? RegridStart::Untouched
                                  : c.row == Row::Wall  ? RegridStart::Equilibrium
                                                        : RegridStart::Interpolated;
        EXPECT_EQ(rule.start, start);
        EXPECT_EQ(rule.density, c.row == Row::Density ? Source::Prescribed : Source::Rest);
        EXPECT_EQ(rule.velocity, c.row == Row::Velocity ? Source::Prescribed : Source::Rest);
        EXPECT_EQ(rule.sample, c.row == Row::Fluid);
    }
}

TEST(FieldsAfterRegrid, BoundaryNodesShowWhatTheyPrescribeAndEveryOtherNodeItsMoments) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const boundaries::Fields& fields = boundaries::fieldsAfterRegridOf(c.code);
        const Source density = c.row == Row::Velocity  ? Source::Zero
                               : c.row == Row::Density ? Source::Prescribed
                                                       : Source::Moments;
        EXPECT_EQ(fields.density, density);
        EXPECT_EQ(fields.velocity, c.row == Row::Velocity ? Source::Prescribed : Source::Moments);
    }
}

// --- painters ----------------------------------------------------------------------------------

TEST(PaintingRule, ArrowsSkipOutsideCellsSkipOutsideAndWallAndOnlyFluidIsEvaluated) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const boundaries::Painting& painting = boundaries::paintingOf(c.code);
        EXPECT_EQ(painting.arrow, c.row != Row::Outside);
        EXPECT_EQ(painting.cell, c.row != Row::Outside && c.row != Row::Wall);
        EXPECT_EQ(painting.evaluated, c.row == Row::Fluid);
    }
}

// --- formulas ----------------------------------------------------------------------------------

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
