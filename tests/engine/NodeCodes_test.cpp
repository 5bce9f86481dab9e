// Tests of the table of node codes: the row of a stored value, the stepper kinds derived from
// it, the rules of a run's start, the same-size update, the regridding and the painters, and
// the hosts' columns.

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/fast/StepKernels.h"

namespace {

using namespace Strelo::LB::MC;
using Source = ValueSource;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// One stored value with the answers expected for it, written out by hand so that the table under
// test is not its own yardstick. The name labels a failure, as NaN or a neighbour of 1 is hard to
// tell from a printed number.
struct RowCase {
    const char* name;
    double code;
    std::optional<NodeCode> row;  // empty: the row of every other value
    NodeKind kind;
};

// Every value a geometry matrix may hold in its code layer, with the row it belongs to and the
// kind the fast stepper gives it.
constexpr RowCase RowCases[] = {
    {"0", 0.0, NodeCode::Fluid, KindFluid},
    {"-0", -0.0, NodeCode::Fluid, KindFluid},
    {"1", 1.0, NodeCode::Wall, KindWall},
    {"2", 2.0, NodeCode::Velocity, KindVelocity},
    {"3", 3.0, NodeCode::Density, KindDensity},
    {"4", 4.0, NodeCode::Outside, KindOutside},
    {"6", 6.0, NodeCode::OutputNode, KindOther},
    {"5", 5.0, std::nullopt, KindOther},
    {"-1", -1.0, std::nullopt, KindOther},
    {"0.5", 0.5, std::nullopt, KindOther},
    {"the double above 1", 1.0000000000000002, std::nullopt, KindOther},
    {"the double below 4", 3.9999999999999996, std::nullopt, KindOther},
    {"the smallest subnormal", 4.9e-324, std::nullopt, KindOther},
    {"infinity", Infinity, std::nullopt, KindOther},
    {"NaN", NaN, std::nullopt, KindOther},
    {"-NaN", -NaN, std::nullopt, KindOther},
};

// An empty row compares unequal to every code, so values without a code give false here and fall
// through to the last branch of the expectations below.
bool is(const RowCase& c, NodeCode code) { return c.row == code; }

// One value of each row, in the order of the rows.
constexpr std::array<double, NodeCodeRows.size()> OneCodePerRow = [] {
    std::array<double, NodeCodeRows.size()> codes{};
    // The loop stops before index CodeRowCount, the row of every other value. That row has no code
    // to convert, so 5, which no code uses, represents it.
    for (std::size_t i = 0; i < CodeRowCount; ++i) codes[i] = NodeCodeRows[i].value();
    codes[CodeRowCount] = 5.0;
    return codes;
}();

// Equality of doubles decides, without rounding or truncation: the neighbours of 1 and 4 belong to
// no code, -0 equals 0 and is Fluid, and NaN equals nothing and so lands in the row of other
// values.
TEST(NodeCodeRow, ComparesTheStoredDoubleExactly) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NodeCodeRowOf(c.code).code, c.row);
    }
}

TEST(NodeCodeRow, EveryCodeOfTheLatticeHasOneRowAndItsValueMapsBackToIt) {
    std::set<int> codes;
    for (std::size_t i = 0; i < CodeRowCount; ++i) {
        // Asserted, because the code is dereferenced in the lines that follow.
        ASSERT_TRUE(NodeCodeRows[i].code.has_value()) << "row " << i;
        codes.insert(static_cast<int>(*NodeCodeRows[i].code));
        EXPECT_EQ(NodeCodeRowIndex(NodeCodeRows[i].value()), i) << NodeCodeRows[i].name;
        // Compared by address: the lookup by code has to return a reference to the table's own
        // row, not to an equal copy.
        EXPECT_EQ(&NodeCodeRowOf(*NodeCodeRows[i].code), &NodeCodeRows[i]);
    }
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 4, 6})) << "one row per code of NodeCode, none twice";
    EXPECT_FALSE(OtherValueRow.code.has_value());
    EXPECT_EQ(NodeCodeRowIndex(5.0), CodeRowCount);
    // A row's index is not its code: Outside is code 4 but stands at index 2, so the two must not
    // be interchanged.
    static_assert(NodeCodeRowIndex(CodeValue(NodeCode::Outside)) == 2, "usable in constant expressions");
}

// --- the stepper's kinds -------------------------------------------------------------------------

TEST(StepperKind, KindOfGivesEachValueTheKindOfItsRow) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        // The kind is reached by two routes, the stepper's own function and the row of the table;
        // both must give the expected one, or the fast stepper and the table would treat the same
        // node differently.
        EXPECT_EQ(fast::KindOf(c.code), c.kind);
        EXPECT_EQ(NodeCodeRowOf(c.code).kind(), c.kind);
    }
    static_assert(fast::KindOf(-0.0) == KindFluid && fast::KindOf(4.0) == KindOutside && fast::KindOf(NaN) == KindOther);
}

// The second argument tells whether the node sends populations. It matters only for a node without
// a rule: a sending one, such as code 6, is KindOther, a silent one is KindOutside. The other four
// rules give the same kind either way.
TEST(StepperKind, FollowsTheRuleAndOnlyANodeOfNoRuleThatSendsNothingIsOutside) {
    struct Case {
        NodeRule rule;
        NodeKind sends;
        NodeKind silent;
    };
    const Case cases[] = {
        {NodeRule::FluidCollision, KindFluid, KindFluid},   {NodeRule::WallReversal, KindWall, KindWall},
        {NodeRule::VelocityReset, KindVelocity, KindVelocity}, {NodeRule::DensityReset, KindDensity, KindDensity},
        {NodeRule::None, KindOther, KindOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        EXPECT_EQ(StepperKind(c.rule, true), c.sends);
        EXPECT_EQ(StepperKind(c.rule, false), c.silent);
    }
    // The reference streaming tests the Outside code itself: the table must agree with it.
    for (const double code : OneCodePerRow) EXPECT_EQ(NodeCodeRowOf(code).sends, code != OutsideCode) << code;
}

TEST(NodeRuleOfARow, TheFourCodesOfTheSweepsTakeTheirRulesAndEveryOtherNone) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        // Code 6 has a row of its own but no rule, so it ends in None together with Outside and
        // the values without a code.
        const NodeRule rule = is(c, NodeCode::Fluid)      ? NodeRule::FluidCollision
                              : is(c, NodeCode::Wall)     ? NodeRule::WallReversal
                              : is(c, NodeCode::Velocity) ? NodeRule::VelocityReset
                              : is(c, NodeCode::Density)  ? NodeRule::DensityReset
                                                          : NodeRule::None;
        EXPECT_EQ(NodeCodeRowOf(c.code).rule, rule);
    }
}

// --- a run's start -------------------------------------------------------------------------------

TEST(RunStart, OnlyOutsideNodesStartEmptyAndGoUncounted) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const RunStart& start = NodeCodeRowOf(c.code).runStart;
        // Code 6, 5 and even NaN start at rest and are counted; lacking a rule or a known code
        // does not make a node empty.
        EXPECT_EQ(start.atRest, !is(c, NodeCode::Outside));
        EXPECT_EQ(start.counted, !is(c, NodeCode::Outside));
    }
}

// --- same-size update --------------------------------------------------------------------------

struct UpdateCase {
    // One pair of codes for the same node: fresh comes from the new matrix, stored is what the
    // node held before. The remaining fields are the expected decision.
    const char* name;
    double fresh;
    double stored;
    bool restart;
    Source density;
    Source velocity;
};

// A restart needs a fresh code from 0 to 4 that differs from the stored one. Velocity over NaN
// restarts, with density Zero and velocity Prescribed; -0 over 0 does not, as the two are equal.
// Code 6 or 5 over anything keeps all, and so does NaN over NaN, although NaN differs from itself.
// Without a restart, Velocity and Density nodes still take up their prescribed value.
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
        // The order of the arguments matters: Fluid over code 6 restarts, code 6 over Fluid does
        // not.
        const NodeUpdate& update = SameSizeUpdateOf(c.fresh, c.stored);
        EXPECT_EQ(update.restart, c.restart);
        EXPECT_EQ(update.density, c.density);
        EXPECT_EQ(update.velocity, c.velocity);
    }
}

// Runs through every ordered pair of rows, so it also covers the combinations that the
// hand-written cases above leave out.
TEST(SameSizeUpdateRule, ARestartWritesBothFieldsAndOnlyPrescribedSourcesReadTheMatrix) {
    for (double fresh : OneCodePerRow) {
        for (double stored : OneCodePerRow) {
            SCOPED_TRACE("new " + std::to_string(fresh) + " over " + std::to_string(stored));
            const NodeUpdate& update = SameSizeUpdateOf(fresh, stored);
            if (update.restart) {
                // A restarted node keeps nothing of what it held.
                EXPECT_NE(update.density, Source::Keep);
                EXPECT_NE(update.velocity, Source::Keep);
                // After a restart the velocity is taken outright: Velocity over Fluid is
                // Prescribed, and only Velocity over Velocity may make it depend on a change.
                EXPECT_NE(update.velocity, Source::PrescribedWhenChanged);
            }
            // The update reads the layers of its own code only.
            EXPECT_EQ(FromLayer(update.density), fresh == DensityCode);
            // Holds with and without a restart, since FromLayer counts PrescribedWhenChanged as
            // well. The stored code has no say: Fluid over Velocity must not read the velocity
            // layers.
            EXPECT_EQ(FromLayer(update.velocity), fresh == VelocityCode);
            EXPECT_EQ(PrescribesDensity(NodeCodeRowOf(fresh)), fresh == DensityCode);
            EXPECT_EQ(PrescribesVelocity(NodeCodeRowOf(fresh)), fresh == VelocityCode);
        }
    }
}

// Pins FromLayer for each source on its own, because the test above uses it as its yardstick.
TEST(SourceOfAValue, OnlyThePrescribedSourcesComeFromTheLayers) {
    EXPECT_FALSE(FromLayer(Source::Keep));
    EXPECT_FALSE(FromLayer(Source::Zero));
    EXPECT_FALSE(FromLayer(Source::Rest));
    EXPECT_TRUE(FromLayer(Source::Prescribed));
    EXPECT_TRUE(FromLayer(Source::PrescribedWhenChanged));
    EXPECT_FALSE(FromLayer(Source::Moments));
}

// --- regridding --------------------------------------------------------------------------------

TEST(RegridRule, OutsideStaysEmptyAWallStartsAtRestAndOnlyFluidNodesAreSamples) {
    // A Velocity node, traced: it starts Interpolated, with density Rest and velocity Prescribed,
    // and is no sample for others. Code 6 and unknown values are interpolated too, yet are not
    // samples either.
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const Regrid& rule = NodeCodeRowOf(c.code).regrid;
        const RegridStart start = is(c, NodeCode::Outside) ? RegridStart::Untouched
                                  : is(c, NodeCode::Wall)  ? RegridStart::Equilibrium
                                                           : RegridStart::Interpolated;
        EXPECT_EQ(rule.start, start);
        // The sources are fixed for every row, even for Outside, whose start leaves the node
        // untouched; there both are Rest.
        EXPECT_EQ(rule.density, is(c, NodeCode::Density) ? Source::Prescribed : Source::Rest);
        EXPECT_EQ(rule.velocity, is(c, NodeCode::Velocity) ? Source::Prescribed : Source::Rest);
        EXPECT_EQ(rule.sample, is(c, NodeCode::Fluid));
    }
}

TEST(FieldsAfterRegrid, BoundaryNodesShowWhatTheyPrescribeAndEveryOtherNodeItsMoments) {
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const FieldsAfterRegrid& fields = NodeCodeRowOf(c.code).fieldsAfterRegrid;
        // The two boundary kinds are not mirror images: a Velocity node shows density Zero beside
        // its prescribed velocity, while a Density node shows its prescribed density beside the
        // velocity of its moments. Wall and Outside fall under Moments for both fields.
        const Source density = is(c, NodeCode::Velocity)  ? Source::Zero
                               : is(c, NodeCode::Density) ? Source::Prescribed
                                                          : Source::Moments;
        EXPECT_EQ(fields.density, density);
        EXPECT_EQ(fields.velocity, is(c, NodeCode::Velocity) ? Source::Prescribed : Source::Moments);
    }
}

// --- painters ----------------------------------------------------------------------------------

TEST(PaintingRule, ArrowsSkipOutsideCellsSkipOutsideAndWallAndOnlyFluidIsEvaluated) {
    // Each flag is narrower than the one before: a Wall has an arrow but no cell, code 6 or NaN
    // has both but is not evaluated, and Fluid has all three.
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(c.name);
        const Painting& painting = NodeCodeRowOf(c.code).painting;
        EXPECT_EQ(painting.arrow, !is(c, NodeCode::Outside));
        EXPECT_EQ(painting.cell, !is(c, NodeCode::Outside) && !is(c, NodeCode::Wall));
        EXPECT_EQ(painting.evaluated, is(c, NodeCode::Fluid));
    }
}

// --- the hosts' columns ------------------------------------------------------------------------

TEST(HostColumns, NamesToolsAndMaskColoursAreDistinctAndTheLegendFollowsTheRows) {
    // The sets live outside the loop, so a name, tool or colour is compared across all rows and
    // not just within its own; insert reports false in second for one already present.
    std::set<std::string> names, tools, colourNames;
    std::set<std::uint32_t> colours;
    std::size_t entry = 0;
    for (const NodeCodeRow& row : NodeCodeRows) {
        // The row of other values has no code, so its name is not held to be distinct.
        if (row.code) {
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
        }
        if (row.tool != nullptr) {
            EXPECT_TRUE(tools.insert(row.tool).second) << row.tool;
        }
        for (const MaskColour& c : row.mask) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(colours.insert(c.rgb).second) << "a colour of two legend entries";
            EXPECT_TRUE(colourNames.insert(c.name).second);
            EXPECT_LE(c.rgb, 0xFFFFFFu);
            // A direction only where the row prescribes a velocity, and one axis at a time.
            const bool direction = c.inletX != 0 || c.inletY != 0;
            // Tested both ways: each mask colour of a row that prescribes a velocity needs a
            // direction, and a colour of any other row must have none.
            EXPECT_EQ(direction, PrescribesVelocity(row));
            // The squares keep the direction to one unit step along one axis: (0, -1) gives 1 and
            // passes, (1, 1) gives 2 and (2, 0) gives 4, and both fail.
            EXPECT_LE(c.inletX * c.inletX + c.inletY * c.inletY, 1);
            // Entry counts the mask colours over all rows and walks the legend in step with them.
            // Asserted, because a legend that is too short would be read past its end.
            ASSERT_LT(entry, MaskLegend.size());
            EXPECT_EQ(MaskLegend[entry].rgb, c.rgb);
            EXPECT_EQ(MaskLegend[entry].code, *row.code);
            ++entry;
        }
        // A node the field painter never fills has a colour of its own in a picture.
        if (row.code && !row.painting.cell) {
            EXPECT_TRUE(row.picture.has_value()) << row.name;
        }
    }
    // Catches a legend longer than the rows' colours, which the comparisons inside the loop would
    // not notice.
    EXPECT_EQ(entry, MaskLegend.size());
    // Strictly less, so the codes are ascending and none appears twice.
    for (std::size_t i = 1; i < CodesInOrder.size(); ++i) EXPECT_LT(CodesInOrder[i - 1], CodesInOrder[i]);
}

}  // namespace
