// Tests of the in-place streaming step against the streaming rule applied to a copy.

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Directions;
using Strelo::LB::MC::PeriodicEdges;
using Strelo::LB::MC::PeriodicEdgesRow;
using Strelo::LB::MC::PeriodicEdgesRows;

// Lists the nodes with x outermost, so node (x, y) sits at index x * ny + y. streamedCopy indexes
// by the same rule and the failure message below inverts it with i / ny and i % ny, so the three
// must change together.
std::vector<Block> allPopulations(const Engine& e) {
    std::vector<Block> all;
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) all.push_back(populations(e, x, y));
    }
    return all;
}

// The rule, read from a copy taken before the step: population k of (x, y) comes from
// (x - ex, y - ey), wrapped along the periodic axes, when that node lies inside the grid and is
// not Outside.
std::vector<Block> streamedCopy(const Engine& e, PeriodicEdges periodic = {}) {
    const int nx = Access::nx(e);
    const int ny = Access::ny(e);
    const std::vector<Block> before = allPopulations(e);
    // Starting from a full copy means that each population skipped below, and the rest population
    // 0, which the loop never visits, keeps its old value.
    std::vector<Block> after = before;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (std::size_t k = 1; k < 9; ++k) {
                int sx = x - Directions[k].ex;
                int sy = y - Directions[k].ey;
                // Adding nx first keeps the left side of % from going negative: at x = 0 with ex =
                // 1 and nx = 5, sx is -1 and becomes 4. On an axis one node long the node becomes
                // its own source.
                if (periodic.x) sx = (sx + nx) % nx;
                if (periodic.y) sy = (sy + ny) % ny;
                // Must come before the code lookup, which would otherwise index outside the grid.
                // A wrapped axis can no longer fail it.
                if (sx < 0 || sx >= nx || sy < 0 || sy >= ny) continue;
                // Only the exact code 4.0 blocks a source. A NaN code compares unequal, so such a
                // node sends like the others, as does the unmatched 2.5.
                if (Access::geomat(e)[sx][sy] == 4.0) continue;
                after[static_cast<std::size_t>(x * ny + y)][k] = before[static_cast<std::size_t>(sx * ny + sy)][k];
            }
        }
    }
    return after;
}

// A distinct value per node and direction.
double tag(int x, int y, std::size_t k) { return 1000.0 * x + 10.0 * y + static_cast<double>(k) * 0.125 + 0.5; }

// Needs an engine that already has its populations. The tags are multiples of 0.125 and so exact
// in a double, which lets the tests compare bits: tag(1, 1, 3) is 1010.875.
void fillTags(Engine& e) {
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) {
            for (std::size_t k = 0; k < 9; ++k) Access::f(e)[x][y][k] = tag(x, y, k);
        }
    }
}

// Every choice of periodic edges (none, x, y, xy).
TEST(Propagate, InPlaceEqualsTheRuleOnACopyForEverySizeUpToSevenBySeven) {
    // Codes include Outside often, plus values that match no rule.
    const std::array<double, 10> codes{0.0, 1.0, 2.0, 3.0, 4.0, 4.0, 4.0, 5.0, 6.0, 2.5};
    std::mt19937_64 rng(7);
    // Both bounds are inclusive, so there are eleven outcomes, and the size itself must never be
    // used as an index into codes.
    std::uniform_int_distribution<std::size_t> pickCode(0, codes.size());  // the last index means NaN
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (const PeriodicEdgesRow& periodic : PeriodicEdgesRows) {
    for (int nx = 1; nx <= 7; ++nx) {
        for (int ny = 1; ny <= 7; ++ny) {
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(testing::Message() << nx << " x " << ny << ", round " << round << ", periodic "
                                                << periodic.spelling);
                GeoMatrix geo(nx, ny);
                for (int x = 0; x < nx; ++x) {
                    for (int y = 0; y < ny; ++y) {
                        const std::size_t c = pickCode(rng);
                        geo.SetCode(x, y, c < codes.size() ? codes[c] : std::numeric_limits<double>::quiet_NaN());
                    }
                }
                Engine engine(geo, 0.1, 1, -1, -1);
                engine.SetPeriodicEdges(periodic.edges);
                Access::initDistributions(engine);
                for (int x = 0; x < nx; ++x) {
                    for (int y = 0; y < ny; ++y) {
                        // Outside nodes and direction 0 get random values too, so a step that
                        // wrongly touches them shows in the comparison.
                        for (std::size_t k = 0; k < 9; ++k) Access::f(engine)[x][y][k] = value(rng);
                    }
                }
                // Has to be taken before propagate, which overwrites the populations this reads.
                const std::vector<Block> expected = streamedCopy(engine, periodic.edges);
                Access::propagate(engine);
                const std::vector<Block> actual = allPopulations(engine);
                for (std::size_t i = 0; i < actual.size(); ++i) {
                    for (std::size_t k = 0; k < 9; ++k) {
                        // Streaming moves values without arithmetic, so the bits must match and no
                        // tolerance is needed.
                        ASSERT_TRUE(sameBits(actual[i][k], expected[i][k]))
                            << "node (" << i / static_cast<std::size_t>(ny) << ", " << i % static_cast<std::size_t>(ny)
                            << ") direction " << k << ": " << hexBits(actual[i][k]) << " instead of "
                            << hexBits(expected[i][k]);
                    }
                }
            }
        }
    }
    }
}

// The source of population k is one step against its direction, so the edge x = 0 lacks sources
// for those with ex = 1. A corner joins two such sets: (0, 0) keeps 0, 1, 2, 5, 6 and 8 and
// receives only 3, 4 and 7.
TEST(Propagate, EdgeNodesKeepThePopulationsWhoseSourceLiesBeyondTheGrid) {
    const int nx = 5;
    const int ny = 4;
    auto engine = makeStartedEngine({".....", ".....", ".....", "....."});
    fillTags(*engine);
    Access::propagate(*engine);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            SCOPED_TRACE(testing::Message() << "node (" << x << ", " << y << ")");
            std::set<std::size_t> kept{0};
            if (x == 0) kept.insert({1, 5, 8});
            if (x == nx - 1) kept.insert({3, 6, 7});
            if (y == 0) kept.insert({2, 5, 6});
            if (y == ny - 1) kept.insert({4, 7, 8});
            for (std::size_t k = 0; k < 9; ++k) {
                SCOPED_TRACE("direction " + std::to_string(k));
                const double expected = kept.count(k) != 0
                                            ? tag(x, y, k)
                                            : tag(x - Directions[k].ex, y - Directions[k].ey, k);
                EXPECT_BITEQ(Access::f(*engine)[x][y][k], expected);
            }
        }
    }
}

// Starting from 0 to 5 along the row, two steps give 0, 0, 0, 1, 2, 3, because node 0 has no
// source and goes on handing out its 0. An in-place sweep in rising x would instead carry that 0
// through the whole row in one step.
TEST(Propagate, APopulationTravelsOneNodePerStepWhileTheEdgeKeepsItsOwn) {
    auto engine = makeStartedEngine({"......"});
    for (int x = 0; x < 6; ++x) Access::f(*engine)[x][0][1] = x;
    for (int n = 1; n <= 5; ++n) {
        Access::propagate(*engine);
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << "after " << n << " steps, node " << x);
            EXPECT_BITEQ(Access::f(*engine)[x][0][1], static_cast<double>(x >= n ? x - n : 0));
        }
    }
}

TEST(Propagate, OutsideNodesReceiveButNeverSend) {
    auto engine = makeStartedEngine({"xxx", "x.x", "xxx"});
    fillTags(*engine);
    Access::propagate(*engine);
    for (std::size_t k = 0; k < 9; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        // The fluid centre has only Outside sources: it keeps all nine.
        EXPECT_BITEQ(Access::f(*engine)[1][1][k], tag(1, 1, k));
    }
    // Starts at 1 because direction 0 leads back to the centre itself.
    for (std::size_t k = 1; k < 9; ++k) {
        // Here nx and ny are the neighbour's coordinates, not the grid size. For k = 1 the
        // neighbour is (2, 1), whose population 1 becomes tag(1, 1, 1) = 1010.625.
        const int nx = 1 + Directions[k].ex;
        const int ny = 1 + Directions[k].ey;
        for (std::size_t j = 0; j < 9; ++j) {
            SCOPED_TRACE(testing::Message() << "neighbour (" << nx << ", " << ny << ") direction " << j);
            // Each neighbour receives the centre's population that points at it, and keeps the rest.
            EXPECT_BITEQ(Access::f(*engine)[nx][ny][j], j == k ? tag(1, 1, k) : tag(nx, ny, j));
        }
    }
}

// makeEngine, unlike makeStartedEngine, leaves the engine without populations, and the step must
// then throw instead of reading a grid that does not exist.
TEST(Propagate, WithoutPopulationGridFailsExplicitly) {
    auto engine = makeEngine({"..."});
    EXPECT_THROW(Access::propagate(*engine), std::logic_error);
}

}  // namespace
