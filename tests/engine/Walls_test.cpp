// The rules of the walls and the cuts of the wall links: the row table, the settings and their
// refusals.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "Strelo.LB.MC/Walls.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::ParseWalls;
using Strelo::LB::MC::WallCut;
using Strelo::LB::MC::Walls;
using Strelo::LB::MC::WallsOfNumber;
using Strelo::LB::MC::WallsRows;
using Strelo::LB::MC::WallsSpelling;
using Strelo::LB::MC::WallsSpellings;

// Checks the wall rules at two levels: the conversions between rule, stored number and spelling,
// and an engine that holds one rule and one list of cuts. The refusal tests first store a good
// value, then pass a bad one and read the good one back, so a refusal has to leave the engine as
// it was. The map is 5 nodes wide and 4 high, which gives the ranges x in [0, 5) and y in [0, 4)
// that the refusal messages quote.
const std::vector<std::string> Box{
    "#####",
    "#...#",
    "#...#",
    "#####",
};

TEST(WallsTable, RowsRoundTripThroughNumberAndSpelling) {
    for (std::size_t i = 0; i < WallsRows.size(); ++i) {
        const Walls w = WallsRows[i].walls;
        // A row moved or inserted without renumbering the enum fails here, since the index serves
        // as the number.
        EXPECT_EQ(static_cast<std::size_t>(w), i) << "rows stand in the order of their stored numbers";
        EXPECT_EQ(WallsOfNumber(static_cast<unsigned>(i)), w);
        EXPECT_EQ(ParseWalls(WallsSpelling(w)), w);
    }
    EXPECT_STREQ(WallsSpelling(Walls::Staircase), "staircase");
    EXPECT_STREQ(WallsSpelling(Walls::Interpolated), "interpolated");
    EXPECT_STREQ(WallsSpelling(Walls::Quadratic), "quadratic");
    // Outside the table a rule still gets a printable spelling, while the lookups by number and by
    // text give no value. Case counts: the capital S alone makes "Staircase" a miss.
    EXPECT_STREQ(WallsSpelling(static_cast<Walls>(7)), "?");
    EXPECT_EQ(WallsOfNumber(3), std::nullopt);
    EXPECT_EQ(ParseWalls("Staircase"), std::nullopt);
    EXPECT_EQ(ParseWalls(""), std::nullopt);
    EXPECT_EQ(WallsSpellings("'"), "'staircase', 'interpolated' or 'quadratic'");
}

TEST(WallsSetting, StaircaseByDefaultAndRefusesAValueOutsideTheEnum) {
    auto e = makeEngine(Box);
    EXPECT_EQ(e->WallsRule(), Walls::Staircase);
    e->SetWalls(Walls::Quadratic);
    EXPECT_EQ(e->WallsRule(), Walls::Quadratic);
    try {
        // The rows use 0 to 2, so 3 is the first number past them.
        e->SetWalls(static_cast<Walls>(3));
        FAIL() << "rule 3 was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("staircase, interpolated or quadratic"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(e->WallsRule(), Walls::Quadratic);
}

TEST(WallCuts, AreKeptSortedByNodeAndDirection) {
    auto e = makeEngine(Box);
    EXPECT_TRUE(e->WallCuts().empty());
    // The order is x, then y, then direction: directions 4 and 3 at node 1, 1 come back as 3 and
    // 4, ahead of node 1, 2.
    const std::vector<WallCut> given{{3, 2, 2, 0.3}, {1, 1, 4, 1.0}, {1, 1, 3, 0.7}, {1, 2, 6, 0.25}};
    e->SetWallCuts(given);
    const std::vector<WallCut> sorted{{1, 1, 3, 0.7}, {1, 1, 4, 1.0}, {1, 2, 6, 0.25}, {3, 2, 2, 0.3}};
    EXPECT_EQ(e->WallCuts(), sorted);
    // A cut on a link that leads to no wall, or from a wall node, is kept.
    e->SetWallCuts({{2, 1, 2, 0.5}, {0, 0, 1, 0.5}});
    EXPECT_EQ(e->WallCuts(), (std::vector<WallCut>{{0, 0, 1, 0.5}, {2, 1, 2, 0.5}}));
    e->SetWallCuts({});
    EXPECT_TRUE(e->WallCuts().empty());
}

struct Refusal {
    std::vector<WallCut> cuts;
    const char* names;  // a part of the message
};

TEST(WallCuts, RefuseABadCutChangingNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds on q are 0 < q <= 1. The last two cases begin with a valid cut, so a setter that
    // stored cuts while checking them would be caught; the repeated link is split by another cut,
    // so comparing neighbours as given would miss it.
    const Refusal cases[] = {
        {{{-1, 1, 1, 0.5}}, "outside the grid"},
        {{{5, 1, 1, 0.5}}, "x in [0, 5)"},
        {{{1, 4, 1, 0.5}}, "y in [0, 4)"},
        {{{1, -1, 1, 0.5}}, "outside the grid"},
        {{{1, 1, 0, 0.5}}, "expected 1 to 8"},
        {{{1, 1, 9, 0.5}}, "expected 1 to 8"},
        {{{1, 1, -3, 0.5}}, "direction -3"},
        {{{1, 1, 3, 0.0}}, "q = 0 places"},
        {{{1, 1, 3, -0.25}}, "q = -0.25"},
        {{{1, 1, 3, 1.0000001}}, "at most 1"},
        {{{1, 1, 3, nan}}, "q = NaN"},
        {{{1, 1, 3, inf}}, "q = Infinity"},
        {{{1, 1, 3, 0.5}, {2, 1, 4, 0.5}, {1, 1, 3, 0.7}}, "two cuts of the link from node 1, 1 along direction 3"},
        {{{1, 1, 3, 0.5}, {2, 2, 0, 0.5}}, "cut 1 (node 2, 2, direction 0)"},
    };
    auto e = makeEngine(Box);
    const std::vector<WallCut> before{{1, 1, 4, 0.3}};
    e->SetWallCuts(before);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.names);
        try {
            e->SetWallCuts(c.cuts);
            // Unlike FAIL, this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "the cuts were taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.names), std::string::npos) << error.what();
        }
        EXPECT_EQ(e->WallCuts(), before);
    }
}

}  // namespace
