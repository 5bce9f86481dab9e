// Tests of the force on the walls by momentum exchange: hand sums over known populations, the
// momentum the fluid loses in one step, a pressure-driven channel against its pressure drop, a
// symmetric obstacle without lift, the rectangle restriction and its errors, and an engine
// without populations.

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "support/Stepper.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::Directions;
using Strelo::LB::MC::FluidCode;
using Strelo::LB::MC::Q;
using Strelo::LB::MC::Walls;
using WallForce = Engine::WallForce;

WallForce totalForce(const Engine& e) {
    WallForce out{};
    EXPECT_TRUE(e.Force(out)) << "the engine holds populations";
    return out;
}

WallForce forceIn(const Engine& e, int x0, int x1, int y0, int y1) {
    WallForce out{};
    EXPECT_TRUE(e.Force(out, x0, x1, y0, y1)) << "the engine holds populations";
    return out;
}

// Every node of the grid gets its own random populations, so that no two terms agree by chance.
void randomizeAll(Engine& e, unsigned seed) {
    std::mt19937_64 rng(seed);
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) setPopulations(e, x, y, randomBlock(rng));
    }
}

// The momentum held by the Fluid nodes, as plain first moments.
WallForce fluidMomentum(const Engine& e) {
    double jx = 0.0;
    double jy = 0.0;
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) {
            if (Access::geomat(e)[x][y] != FluidCode) continue;
            const double* f = Access::f(e)[x][y];
            for (int k = 1; k < Q; ++k) {
                jx += Directions[static_cast<std::size_t>(k)].ex * f[k];
                jy += Directions[static_cast<std::size_t>(k)].ey * f[k];
            }
        }
    }
    return {jx, jy};
}

double f(const Engine& e, int x, int y, int k) { return Access::f(e)[x][y][k]; }

// --- hand sums ------------------------------------------------------------------------------

// One Fluid node in the middle, one Wall node in direction k, everything else Outside: the one
// link's term is the wall's f_k (which came from the fluid) plus the fluid's f_opp(k) (which
// came back from the wall), signed by e_k.
class OneLink : public testing::TestWithParam<int> {};

TEST_P(OneLink, IsTheWallsIncomingPlusTheFluidsReturningPopulation) {
    const int k = GetParam();
    const auto& d = Directions[static_cast<std::size_t>(k)];
    std::vector<std::string> rows{"xxx", "x.x", "xxx"};
    rows[static_cast<std::size_t>(1 - d.ey)][static_cast<std::size_t>(1 + d.ex)] = '#';
    auto engine = makeStartedEngine(rows);
    randomizeAll(*engine, 100U + static_cast<unsigned>(k));

    const double s = f(*engine, 1 + d.ex, 1 + d.ey, k) + f(*engine, 1, 1, d.opposite);
    const WallForce expected{d.ex * s, d.ey * s};
    const WallForce got = totalForce(*engine);
    EXPECT_BITEQ(got.fx, expected.fx);
    EXPECT_BITEQ(got.fy, expected.fy);
}

INSTANTIATE_TEST_SUITE_P(Directions, OneLink, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& info) { return "k" + std::to_string(info.param); });

// A Fluid node ringed by eight Wall nodes: the sum in the documented order, wall nodes x outer,
// y inner, each with its one link to the centre.
TEST(ForceHandSum, FluidNodeRingedByWallsSumsInTheDocumentedOrder) {
    auto engine = makeStartedEngine({"###", "#.#", "###"});
    randomizeAll(*engine, 7U);
    const Engine& e = *engine;
    // Term of the wall node at (x, y) reached from the centre along k.
    const auto s = [&](int x, int y, int k) {
        return f(e, x, y, k) + f(e, 1, 1, Directions[static_cast<std::size_t>(k)].opposite);
    };
    double fx = 0.0;
    fx = fx - s(0, 0, 7);
    fx = fx - s(0, 1, 3);
    fx = fx - s(0, 2, 6);
    fx = fx + s(2, 0, 8);
    fx = fx + s(2, 1, 1);
    fx = fx + s(2, 2, 5);
    double fy = 0.0;
    fy = fy - s(0, 0, 7);
    fy = fy + s(0, 2, 6);
    fy = fy - s(1, 0, 4);
    fy = fy + s(1, 2, 2);
    fy = fy - s(2, 0, 8);
    fy = fy + s(2, 2, 5);

    const WallForce got = totalForce(e);
    EXPECT_BITEQ(got.fx, fx);
    EXPECT_BITEQ(got.fy, fy);
}

// A Wall node whose neighbours carry every other code: only its link to the one Fluid node
// counts (Velocity, Density, Outside, OutputNode, code 5 and the other walls do not).
TEST(ForceHandSum, OnlyLinksToFluidNodesCount) {
    auto engine = makeStartedEngine({"VD#",  //
                                     "5#o",  //
                                     "x.x"});
    randomizeAll(*engine, 11U);
    const double s = f(*engine, 1, 1, 2) + f(*engine, 1, 0, 4);
    const WallForce got = totalForce(*engine);
    EXPECT_BITEQ(got.fx, 0.0);
    EXPECT_BITEQ(got.fy, s);
}

// --- the momentum of one step -----------------------------------------------------------------

// In a closed box the fluid's collision keeps its momentum and streaming between fluid nodes
// moves it, so all the fluid loses in a step is what crossed into the walls: the force read
// after the step. Far from equilibrium, so a formula of the wrong time level (2 e_k f_k of the
// wall alone) misses by the size of the populations' noise. With the interpolated walls the
// same sum is the momentum exchange over the cut links (Wen et al. 2014 for a wall at rest): what
// went into the wall from x_f, f*_i, and what the rule sent back, f_ibar(x_f).
struct StepCase {
    const char* name;
    Collision collision;
    bool fast;
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;
};

class MomentumBalance : public testing::TestWithParam<StepCase> {};

TEST_P(MomentumBalance, ForceIsTheMomentumTheFluidLostInTheLastStep) {
    const StepCase& c = GetParam();
    auto engine = makeStartedEngine({"##########",  //
                                     "#........#",  //
                                     "#..##....#",  //
                                     "#..#....##",  //
                                     "#........#",  //
                                     "##########"},
                                    0.1);
    randomizeAll(*engine, 2024U);
    engine->SetWalls(c.walls);
    std::vector<Strelo::LB::MC::WallCut> cuts;
    for (int x = 1; x < 9; ++x) {
        for (int y = 1; y < 5; ++y) {
            for (int k = 1; k < 9; ++k) cuts.push_back({x, y, k, 0.2 + 0.1 * ((x + 2 * y + k) % 9)});
        }
    }
    engine->SetWallCuts(cuts);
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const WallForce before = fluidMomentum(*engine);
        if (c.fast) {
            Access::stepFast(*engine, c.collision, 1);
        } else {
            Access::step(*engine, c.collision, 1);
        }
        const WallForce after = fluidMomentum(*engine);
        const WallForce force = totalForce(*engine);
        EXPECT_NEAR(force.fx, before.fx - after.fx, 1e-13);
        EXPECT_NEAR(force.fy, before.fy - after.fy, 1e-13);
        // Not trivially balanced: the fluid does lose momentum to the walls.
        EXPECT_GT(std::abs(force.fx) + std::abs(force.fy), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, MomentumBalance,
                         testing::Values(StepCase{"LBGK", Collision::LBGK, false},
                                         StepCase{"MRT", Collision::MRT, false},
                                         StepCase{"LBGK_fast", Collision::LBGK, true},
                                         StepCase{"MRT_fast", Collision::MRT, true},
                                         StepCase{"LBGK_interpolated", Collision::LBGK, false, Walls::Interpolated},
                                         StepCase{"TRT_quadratic", Collision::TRT, false, Walls::Quadratic},
                                         StepCase{"MRT_quadratic_fast", Collision::MRT, true, Walls::Quadratic}),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// --- flows with known forces --------------------------------------------------------------------

// Walls along the bottom and top rows, Density nodes in the first and last columns.
std::vector<std::string> channel(int nx, int fluidRows, char inlet, char outlet) {
    const std::string wall(static_cast<std::size_t>(nx), '#');
    const std::string inner = inlet + std::string(static_cast<std::size_t>(nx - 2), '.') + outlet;
    std::vector<std::string> rows{wall};
    for (int i = 0; i < fluidRows; ++i) rows.push_back(inner);
    rows.push_back(wall);
    return rows;
}

// Steps until the force changes by less than `tolerance` (relative) over 500 steps.
bool runToSteadyForce(Engine& e, Collision collision, double tolerance, int maxSteps) {
    WallForce previous{0.0, 0.0};
    for (int steps = 0; steps < maxSteps; steps += 500) {
        Access::stepFast(e, collision, 500);
        const WallForce now = totalForce(e);
        if (std::abs(now.fx - previous.fx) <= tolerance * std::abs(now.fx)) return true;
        previous = now;
    }
    return false;
}

double sectionDensity(const Engine& e, int x, int fluidRows) {
    double sum = 0.0;
    for (int y = 1; y <= fluidRows; ++y) sum += Access::rho(e)[x][y];
    return sum / fluidRows;
}

struct ChannelCase {
    const char* name;
    Collision collision;
    int fluidRows;
};

class PressureDrivenChannel : public testing::TestWithParam<ChannelCase> {};

// In steady plane channel flow the walls take up the pressure force on the fluid. Over a
// stretch of wall columns [a, b) in the developed part the balance is exact on the lattice:
// the fluid columns [a, b) take in H rows of rho / 3 at section a and give them off at b, less
// the four diagonal populations (rho / 36 each) per section that go into the walls instead;
// and the stretch's own links differ from those of the fluid columns by one diagonal link at
// each end of each wall (rho / 18 each). Together: (rho_a - rho_b) (H / 3 + 1 / 9).
TEST_P(PressureDrivenChannel, WallForceBalancesThePressureDrop) {
    const ChannelCase& c = GetParam();
    const int nx = 82;
    const int h = c.fluidRows;
    const double rhoIn = 1.003;
    const double rhoOut = 0.997;
    Strelo::Geometries::GeoMatrix geo = geometryFromAscii(channel(nx, h, 'D', 'D'), {0.0, 0.0, rhoOut});
    for (int y = 1; y <= h; ++y) geo.SetDensity(0, y, rhoIn);
    Engine engine(geo, 1.0 / 6.0, 1, -1, -1);
    Access::initDistributions(engine);
    ASSERT_TRUE(runToSteadyForce(engine, c.collision, 1e-8, 40000)) << "no steady force";

    const int a = 20;
    const int b = 60;
    const WallForce bottom = forceIn(engine, a, b, 0, 1);
    const WallForce top = forceIn(engine, a, b, h + 1, h + 2);
    const double drop = sectionDensity(engine, a, h) - sectionDensity(engine, b, h);
    const double expected = drop * (h / 3.0 + 1.0 / 9.0);
    EXPECT_NEAR(bottom.fx + top.fx, expected, 1e-3 * expected);
    EXPECT_NEAR(bottom.fx, top.fx, 1e-9 * expected) << "the two walls take equal shares";
    EXPECT_NEAR(bottom.fy, -top.fy, 1e-9 * std::abs(top.fy));
    EXPECT_LT(bottom.fy, 0.0) << "the pressure pushes the bottom wall down";

    // The whole channel against the prescribed drop: looser, since the first and last fluid
    // columns beside the Density nodes take up part of the drop.
    const WallForce total = totalForce(engine);
    const double pressureForce = (rhoIn - rhoOut) / 3.0 * h;
    EXPECT_NEAR(total.fx, pressureForce, 0.05 * pressureForce);
    EXPECT_NEAR(total.fy, 0.0, 1e-9 * pressureForce) << "top and bottom walls pull apart equally";
}

INSTANTIATE_TEST_SUITE_P(Operators, PressureDrivenChannel,
                         testing::Values(ChannelCase{"LBGK_H11", Collision::LBGK, 11},
                                         ChannelCase{"MRT_H11", Collision::MRT, 11},
                                         ChannelCase{"LBGK_H21", Collision::LBGK, 21}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// A channel with a uniform inflow and a square block whose centre lies `offset` rows above the
// channel's centre line; 21 fluid rows, so the centre line is a node row.
constexpr int ObstacleNx = 60;
constexpr int ObstacleRows = 21;
constexpr int BlockX0 = 15;
constexpr int BlockSide = 5;

std::unique_ptr<Engine> channelWithBlock(int offset) {
    std::vector<std::string> rows = channel(ObstacleNx, ObstacleRows, 'V', 'D');
    const int centre = (ObstacleRows + 1) / 2;  // y of the centre row
    for (int y = centre + offset - BlockSide / 2; y <= centre + offset + BlockSide / 2; ++y) {
        for (int x = BlockX0; x < BlockX0 + BlockSide; ++x) {
            rows[static_cast<std::size_t>(ObstacleRows + 1 - y)][static_cast<std::size_t>(x)] = '#';
        }
    }
    return makeStartedEngine(rows, 0.1, {0.02, 0.0, 1.0});
}

WallForce blockForce(const Engine& e, int offset) {
    const int centre = (ObstacleRows + 1) / 2;
    return forceIn(e, BlockX0, BlockX0 + BlockSide, centre + offset - BlockSide / 2,
                   centre + offset + BlockSide / 2 + 1);
}

TEST(ObstacleForce, SymmetricBlockInSymmetricFlowHasDragButNoLift) {
    auto engine = channelWithBlock(0);
    ASSERT_TRUE(runToSteadyForce(*engine, Collision::LBGK, 1e-7, 40000)) << "no steady force";
    const WallForce block = blockForce(*engine, 0);
    EXPECT_GT(block.fx, 0.0) << "the flow drags the block downstream";
    EXPECT_LE(std::abs(block.fy), 1e-9 * block.fx) << "lift " << block.fy << " against drag " << block.fx;
    // The channel walls take mirror-image forces.
    const WallForce bottom = forceIn(*engine, 0, ObstacleNx, 0, 1);
    const WallForce top = forceIn(*engine, 0, ObstacleNx, ObstacleRows + 1, ObstacleRows + 2);
    EXPECT_NEAR(bottom.fx, top.fx, 1e-9 * std::abs(top.fx));
    EXPECT_NEAR(bottom.fy, -top.fy, 1e-9 * std::abs(top.fy));
}

// Off the centre line the same block does get a lift, the mirror image of the other side's, so
// the check above can tell a lift when there is one.
TEST(ObstacleForce, MirroredOffsetsGiveOppositeLift) {
    auto above = channelWithBlock(3);
    auto below = channelWithBlock(-3);
    ASSERT_TRUE(runToSteadyForce(*above, Collision::LBGK, 1e-7, 40000)) << "no steady force above";
    ASSERT_TRUE(runToSteadyForce(*below, Collision::LBGK, 1e-7, 40000)) << "no steady force below";
    const WallForce up = blockForce(*above, 3);
    const WallForce down = blockForce(*below, -3);
    EXPECT_GT(std::abs(up.fy), 1e-3 * up.fx) << "an off-centre block feels a lift";
    EXPECT_NEAR(up.fy, -down.fy, 1e-6 * std::abs(up.fy));
    EXPECT_NEAR(up.fx, down.fx, 1e-6 * up.fx);
}

// --- the rectangle --------------------------------------------------------------------------------

TEST(ForceRectangle, SelectsWallNodesWhereverTheirFluidNeighbourLies) {
    auto engine = channelWithBlock(0);
    Access::stepFast(*engine, Collision::LBGK, 300);
    const Engine& e = *engine;
    const int nx = Access::nx(e);
    const int ny = Access::ny(e);

    // The whole grid is the total, to the bit: the same links in the same order.
    const WallForce total = totalForce(e);
    const WallForce whole = forceIn(e, 0, nx, 0, ny);
    EXPECT_BITEQ(whole.fx, total.fx);
    EXPECT_BITEQ(whole.fy, total.fy);

    // A margin of Fluid nodes around the block adds no wall node, so nothing changes; the
    // block's own rectangle already holds the links whose Fluid end lies outside it.
    const WallForce tight = blockForce(e, 0);
    const int centre = (ObstacleRows + 1) / 2;
    const WallForce wide = forceIn(e, BlockX0 - 2, BlockX0 + BlockSide + 2, centre - BlockSide / 2 - 2,
                                   centre + BlockSide / 2 + 3);
    EXPECT_BITEQ(wide.fx, tight.fx);
    EXPECT_BITEQ(wide.fy, tight.fy);
    EXPECT_GT(tight.fx, 0.0);

    // Only Fluid nodes inside: no link, exactly zero.
    const WallForce none = forceIn(e, 2, 10, 3, 8);
    EXPECT_BITEQ(none.fx, 0.0);
    EXPECT_BITEQ(none.fy, 0.0);

    // Bottom wall, top wall and block make up the total, up to the order of summation.
    const WallForce bottom = forceIn(e, 0, nx, 0, 1);
    const WallForce top = forceIn(e, 0, nx, ny - 1, ny);
    EXPECT_NEAR((bottom.fx + top.fx) + tight.fx, total.fx, 1e-14);
    EXPECT_NEAR((bottom.fy + top.fy) + tight.fy, total.fy, 1e-14);
}

struct BadRectangle {
    const char* name;
    int x0, x1, y0, y1;
    const char* expected;  // what the message says was expected
};

class ForceRectangleErrors : public testing::TestWithParam<BadRectangle> {};

TEST_P(ForceRectangleErrors, NameTheRectangleAndTheGrid) {
    const BadRectangle& c = GetParam();
    auto engine = makeStartedEngine({"#####", "#...#", "#####"});  // 5 x 3
    WallForce out{12.5, -3.25};
    try {
        (void)engine->Force(out, c.x0, c.x1, c.y0, c.y1);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        const std::string rect = "[" + std::to_string(c.x0) + ", " + std::to_string(c.x1) + ") x [" +
                                 std::to_string(c.y0) + ", " + std::to_string(c.y1) + ")";
        EXPECT_NE(message.find(rect), std::string::npos) << message;
        EXPECT_NE(message.find("5 x 3"), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
    EXPECT_EQ(out, (WallForce{12.5, -3.25})) << "left untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForceRectangleErrors,
    testing::Values(BadRectangle{"EmptyInX", 2, 2, 0, 3, "expected x0 < x1 and y0 < y1"},
                    BadRectangle{"ReversedInY", 0, 5, 2, 1, "expected x0 < x1 and y0 < y1"},
                    BadRectangle{"LeftOfGrid", -1, 3, 0, 3, "expected 0 <= x0 < x1 <= 5"},
                    BadRectangle{"RightOfGrid", 0, 6, 0, 3, "expected 0 <= x0 < x1 <= 5"},
                    BadRectangle{"BelowGrid", 0, 5, -2, 1, "and 0 <= y0 < y1 <= 3"},
                    BadRectangle{"AboveGrid", 0, 5, 1, 4, "and 0 <= y0 < y1 <= 3"}),
    [](const testing::TestParamInfo<BadRectangle>& info) { return std::string(info.param.name); });

// --- no populations -------------------------------------------------------------------------------

TEST(ForceWithoutPopulations, ReturnsFalseAndLeavesTheResultUntouched) {
    auto engine = makeEngine({"#####", "#...#", "#####"});  // built, never started
    const WallForce sentinel{1.5, -2.5};
    WallForce out = sentinel;
    EXPECT_FALSE(engine->Force(out));
    EXPECT_FALSE(engine->Force(out, 0, 5, 0, 3));
    EXPECT_EQ(out, sentinel);
    // A bad rectangle is refused all the same.
    EXPECT_THROW((void)engine->Force(out, 0, 6, 0, 3), std::invalid_argument);

    Access::initDistributions(*engine);
    EXPECT_TRUE(engine->Force(out));
    Access::releaseGrids(*engine);
    out = sentinel;
    EXPECT_FALSE(engine->Force(out));
    EXPECT_FALSE(engine->Force(out, 0, 5, 0, 3));
    EXPECT_EQ(out, sentinel);
}

// On the worker's run: none before it, one between two steps, none once it has ended.
TEST(ForceWithoutPopulations, OnlyWhileARunHoldsThem) {
    HangWatchdog watchdog;
    Engine engine(geometryFromAscii({"########", "#......#", "#.##...#", "#......#", "########"}), 0.1, 1, -1, -1);
    Stepper stepper(engine);
    WallForce out{};
    EXPECT_FALSE(engine.Force(out));
    ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
    EXPECT_TRUE(engine.Force(out));
    ASSERT_TRUE(stepper.step(3));
    EXPECT_TRUE(engine.Force(out, 0, 8, 0, 5));
    engine.Stop();
    ASSERT_TRUE(waitUntil([&] { return !engine.Running(); }));
    EXPECT_FALSE(engine.Force(out));
}

}  // namespace
