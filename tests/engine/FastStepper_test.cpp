// The worker's fast time step against the reference (a collision sweep, then propagate), bit
// for bit, on random geometries with every node code, for every instruction set of this CPU
// and several thread counts, every operator, several relaxation times, both rules of the
// openings, periodic edges, the body force, the interpolated walls, the Smagorinsky model, and
// after same-size updates and resizes.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "support/Stepper.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionRow;
using Strelo::LB::MC::CollisionRows;
using Strelo::LB::MC::Openings;
using Strelo::LB::MC::PeriodicEdges;
using Strelo::LB::MC::PeriodicEdgesRow;
using Strelo::LB::MC::PeriodicEdgesRows;
using Strelo::LB::MC::PeriodicEdgesSpelling;
using Strelo::LB::MC::WallCut;
using Strelo::LB::MC::Walls;
using Strelo::LB::MC::WallsSpelling;

// Same bits, or NaN on both sides: where two NaNs meet, which payload survives depends on
// the operand order the compiler picked, which carries no information.
bool same(double a, double b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

std::string hexBits(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return buf;
}

// The first difference in populations or fields, or "" when the two engines agree everywhere.
std::string firstDifference(const Engine& fast, const Engine& ref) {
    if (Access::nx(fast) != Access::nx(ref) || Access::ny(fast) != Access::ny(ref)) return "grid sizes differ";
    for (int x = 0; x < Access::nx(ref); ++x) {
        for (int y = 0; y < Access::ny(ref); ++y) {
            const std::string at = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            for (int k = 0; k < 9; ++k) {
                const double a = Access::f(fast)[x][y][k];
                const double b = Access::f(ref)[x][y][k];
                if (!same(a, b)) {
                    return "population " + std::to_string(k) + at + ": fast " + hexBits(a) + ", reference " + hexBits(b);
                }
            }
            const struct {
                const char* name;
                double a, b;
            } fields[] = {{"rho", Access::rho(fast)[x][y], Access::rho(ref)[x][y]},
                          {"ux", Access::ux(fast)[x][y], Access::ux(ref)[x][y]},
                          {"uy", Access::uy(fast)[x][y], Access::uy(ref)[x][y]}};
            for (const auto& f : fields) {
                if (!same(f.a, f.b)) {
                    return std::string(f.name) + at + ": fast " + hexBits(f.a) + ", reference " + hexBits(f.b);
                }
            }
        }
    }
    return "";
}

// A random geometry with every kind of code: mostly Fluid, and Wall, Velocity, Density,
// Outside, the output node, 5, 2.5 and NaN.
GeoMatrix randomGeometry(int nx, int ny, std::mt19937_64& rng) {
    const double codes[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 5.0, 2.5,
                            std::numeric_limits<double>::quiet_NaN()};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(codes) - 1);
    std::uniform_real_distribution<double> velocity(-0.1, 0.1);
    std::uniform_real_distribution<double> density(0.95, 1.05);
    GeoMatrix geo(nx, ny);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            geo.SetCode(x, y, codes[pick(rng)]);
            geo.SetVelocity(x, y, velocity(rng), velocity(rng));
            geo.SetDensity(x, y, density(rng));
        }
    }
    return geo;
}

// Both engines get the same random populations at every node, Outside nodes included, so
// that every rule and every streaming path has something to move.
void scramble(Engine& a, Engine& b, std::mt19937_64& rng) {
    for (int x = 0; x < Access::nx(a); ++x) {
        for (int y = 0; y < Access::ny(a); ++y) {
            const Block block = randomBlock(rng);
            setPopulations(a, x, y, block);
            setPopulations(b, x, y, block);
        }
    }
}

struct Twins {
    std::unique_ptr<Engine> fast;
    std::unique_ptr<Engine> ref;
};

Twins makeTwins(const GeoMatrix& geo, double nue, std::mt19937_64& rng) {
    Twins t{std::make_unique<Engine>(geo, nue, 1, -1, -1), std::make_unique<Engine>(geo, nue, 1, -1, -1)};
    Access::initDistributions(*t.fast);
    Access::initDistributions(*t.ref);
    scramble(*t.fast, *t.ref, rng);
    return t;
}

void stepBoth(Twins& t, Collision collision, int steps) {
    Access::stepFast(*t.fast, collision, steps);
    Access::step(*t.ref, collision, steps);
}

struct Size {
    int nx, ny;
};

const Size Sizes[] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {3, 7}, {8, 8}, {17, 4}, {40, 36}, {41, 37}, {9, 33}};
const int ThreadCounts[] = {1, 2, 3, 5, 8};
const double Viscosities[] = {0.005, 0.05, 1.0 / 6.0, 0.31};  // tau 0.515, 0.65, 1.0, 1.43

// Every instruction set of this CPU, and for each one every size with a thread count and a
// relaxation time that vary with the size, every operator, compared after 1, 2 and 37 steps.
TEST(FastStepper, EqualsTheReferenceBitForBitOnRandomGeometries) {
    std::uint64_t seed = 1;
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (std::size_t s = 0; s < std::size(Sizes); ++s) {
                for (std::size_t t = 0; t < std::size(ThreadCounts); ++t) {
                    const Size size = Sizes[s];
                    const int threads = ThreadCounts[t];
                    const double nue = Viscosities[(s + t) % std::size(Viscosities)];
                    SCOPED_TRACE(isa + " " + std::string(op.name) + " " + std::to_string(size.nx) + "x" +
                                 std::to_string(size.ny) + ", " + std::to_string(threads) + " threads, nue " +
                                 std::to_string(nue));
                    std::mt19937_64 rng(seed++);
                    Twins twins = makeTwins(randomGeometry(size.nx, size.ny, rng), nue, rng);
                    twins.fast->SetInstructionSet(isa);
                    twins.fast->SetThreads(threads);
                    int done = 0;
                    for (const int after : {1, 2, 37}) {
                        stepBoth(twins, op.collision, after - done);
                        done = after;
                        const std::string diff = firstDifference(*twins.fast, *twins.ref);
                        ASSERT_EQ(diff, "") << "after " << after << " steps";
                    }
                }
            }
        }
    }
}

// MRT with its energy-flux rate fixed: every instruction set, a thread count and a relaxation
// time that vary with the size, two rates, and the rate changed back between steps.
TEST(FastStepper, FixedMrtFluxRateEqualsTheReferenceBitForBit) {
    std::uint64_t seed = 700;
    const double rates[] = {1.92, 0.55};
    for (const std::string& isa : Engine::InstructionSets()) {
        for (std::size_t s = 0; s < std::size(Sizes); ++s) {
            const Size size = Sizes[s];
            const int threads = ThreadCounts[s % std::size(ThreadCounts)];
            const double nue = Viscosities[s % std::size(Viscosities)];
            const double rate = rates[s % std::size(rates)];
            SCOPED_TRACE(isa + " " + std::to_string(size.nx) + "x" + std::to_string(size.ny) + ", " +
                         std::to_string(threads) + " threads, nue " + std::to_string(nue) + ", s_q " +
                         std::to_string(rate));
            std::mt19937_64 rng(seed++);
            Twins twins = makeTwins(randomGeometry(size.nx, size.ny, rng), nue, rng);
            twins.fast->SetInstructionSet(isa);
            twins.fast->SetThreads(threads);
            twins.fast->SetMrtFluxRate(rate);
            twins.ref->SetMrtFluxRate(rate);
            stepBoth(twins, Collision::MRT, 9);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after 9 steps";
            twins.fast->SetMrtFluxRate(std::nullopt);
            twins.ref->SetMrtFluxRate(std::nullopt);
            stepBoth(twins, Collision::MRT, 3);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after 3 more steps with the rate following omega";
        }
    }
}

// TRT with magic parameters other than 3/16: every instruction set, a thread count and a
// relaxation time that vary with the size, and the parameter changed between steps.
TEST(FastStepper, TrtMagicParameterEqualsTheReferenceBitForBit) {
    std::uint64_t seed = 800;
    const double magics[] = {0.25, 1.0 / 12.0, 2.5};
    for (const std::string& isa : Engine::InstructionSets()) {
        for (std::size_t s = 0; s < std::size(Sizes); ++s) {
            const Size size = Sizes[s];
            const int threads = ThreadCounts[(s + 1) % std::size(ThreadCounts)];
            const double nue = Viscosities[(s + 2) % std::size(Viscosities)];
            const double magic = magics[s % std::size(magics)];
            SCOPED_TRACE(isa + " " + std::to_string(size.nx) + "x" + std::to_string(size.ny) + ", " +
                         std::to_string(threads) + " threads, nue " + std::to_string(nue) + ", magic " +
                         std::to_string(magic));
            std::mt19937_64 rng(seed++);
            Twins twins = makeTwins(randomGeometry(size.nx, size.ny, rng), nue, rng);
            twins.fast->SetInstructionSet(isa);
            twins.fast->SetThreads(threads);
            for (Engine* e : {twins.fast.get(), twins.ref.get()}) e->SetTrtMagic(magic);
            stepBoth(twins, Collision::TRT, 9);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after 9 steps";
            for (Engine* e : {twins.fast.get(), twins.ref.get()}) e->SetTrtMagic(Strelo::LB::MC::DefaultTrtMagic);
            stepBoth(twins, Collision::TRT, 3);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after 3 more steps with the magic 3/16";
        }
    }
}

// Openings on every side: Velocity along the left edge and the top, Density along the right
// edge and half the bottom (walls under the other half), a Velocity row above a band of Outside
// nodes and a Density column beside a wall; the corners where they meet; Fluid, with a few
// walls, inside.
GeoMatrix openingsGeometry(int nx, int ny, std::mt19937_64& rng) {
    GeoMatrix geo = randomGeometry(nx, ny, rng);
    std::bernoulli_distribution wall(0.08);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            double code = wall(rng) ? 1.0 : 0.0;
            if (y == 0) code = x < nx / 2 ? 1.0 : 3.0;
            if (x == nx / 3 && y >= 2 && y < ny - 2) code = y < ny / 2 ? 4.0 : 2.0;
            if (x == nx / 3 + 1 && y >= 2 && y < ny - 2) code = 2.0;
            if (x == 2 * nx / 3 && y > 1 && y < ny - 1) code = 1.0;
            if (x == 2 * nx / 3 + 1 && y > 1 && y < ny - 1) code = 3.0;
            if (x == 0 || y == ny - 1) code = 2.0;
            if (x == nx - 1 && y < ny - 1) code = 3.0;
            geo.SetCode(x, y, code);
        }
    }
    return geo;
}

// The regularized openings: every instruction set, both operators, each size with a thread
// count and a relaxation time that vary with it, compared after 1, 2 and 37 steps; on the grids
// with straight edges the rule taken is not the reset, whose bits differ after one step (3 x 3
// is mostly corners).
TEST(FastStepper, RegularizedOpeningsEqualTheReferenceBitForBit) {
    std::uint64_t seed = 500;
    const Size sizes[] = {{3, 3}, {8, 8}, {17, 6}, {40, 36}, {9, 33}};
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (std::size_t s = 0; s < std::size(sizes); ++s) {
                const Size size = sizes[s];
                const int threads = ThreadCounts[s % std::size(ThreadCounts)];
                const double nue = Viscosities[s % std::size(Viscosities)];
                SCOPED_TRACE(isa + " " + std::string(op.name) + " " + std::to_string(size.nx) + "x" +
                             std::to_string(size.ny) + ", " + std::to_string(threads) + " threads, nue " +
                             std::to_string(nue));
                std::mt19937_64 rng(seed++);
                const GeoMatrix geo = openingsGeometry(size.nx, size.ny, rng);
                std::mt19937_64 twin = rng;
                Twins twins = makeTwins(geo, nue, rng);
                Twins reset = makeTwins(geo, nue, twin);
                twins.fast->SetInstructionSet(isa);
                twins.fast->SetThreads(threads);
                twins.fast->SetOpenings(Openings::Regularized);
                twins.ref->SetOpenings(Openings::Regularized);
                Access::step(*reset.ref, op.collision, 1);
                int done = 0;
                for (const int after : {1, 2, 37}) {
                    stepBoth(twins, op.collision, after - done);
                    if (after == 1 && size.nx >= 8) {
                        EXPECT_NE(firstDifference(*twins.ref, *reset.ref), "") << "the reset's bits after one step";
                    }
                    done = after;
                    ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after " << after << " steps";
                }
            }
        }
    }
}

// Periodic edges along x, y and both: every instruction set, every size with a thread count that
// varies with it (one range, several, and ranges a single column wide), compared after 1, 2, 5
// and 37 steps, so that passes of every depth cross the edges. Random geometries put every code
// on the edges, Fluid most often; a channel of fluid between two walls runs across them whole.
TEST(FastStepper, PeriodicEdgesEqualTheReferenceBitForBit) {
    std::uint64_t seed = 3000;
    const PeriodicEdges periodic[] = {{true, false}, {false, true}, {true, true}};
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (const PeriodicEdges edges : periodic) {
                for (std::size_t s = 0; s < std::size(Sizes); ++s) {
                    const Size size = Sizes[s];
                    const int threads = ThreadCounts[(s + seed) % std::size(ThreadCounts)];
                    const double nue = Viscosities[s % std::size(Viscosities)];
                    for (const bool channel : {false, true}) {
                        SCOPED_TRACE(isa + " " + std::string(op.name) + " periodic " + PeriodicEdgesSpelling(edges) +
                                     " " + std::to_string(size.nx) + "x" + std::to_string(size.ny) + ", " +
                                     std::to_string(threads) + " threads" + (channel ? ", channel" : ""));
                        std::mt19937_64 rng(seed++);
                        GeoMatrix geo = randomGeometry(size.nx, size.ny, rng);
                        if (channel) {
                            for (int x = 0; x < size.nx; ++x) {
                                for (int y = 0; y < size.ny; ++y) {
                                    geo.SetCode(x, y, y == 0 || y == size.ny - 1 ? 1.0 : 0.0);
                                }
                            }
                        }
                        Twins twins = makeTwins(geo, nue, rng);
                        twins.fast->SetInstructionSet(isa);
                        twins.fast->SetThreads(threads);
                        twins.fast->SetPeriodicEdges(edges);
                        twins.ref->SetPeriodicEdges(edges);
                        int done = 0;
                        for (const int after : {1, 2, 5, 37}) {
                            stepBoth(twins, op.collision, after - done);
                            done = after;
                            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after " << after << " steps";
                        }
                    }
                }
            }
        }
    }
}

// The body force, every operator: every instruction set, every size with a thread count that
// varies with it, closed and periodic edges, compared after 1, 5 and 37 steps; then the force
// taken off again between steps.
TEST(FastStepper, BodyForceEqualsTheReferenceBitForBit) {
    std::uint64_t seed = 4000;
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (std::size_t s = 0; s < std::size(Sizes); ++s) {
                const Size size = Sizes[s];
                const int threads = ThreadCounts[(s + seed) % std::size(ThreadCounts)];
                const double nue = Viscosities[s % std::size(Viscosities)];
                const PeriodicEdges edges{s % 2 == 0, s % 3 == 0};
                SCOPED_TRACE(isa + " " + std::string(op.name) + " periodic " + PeriodicEdgesSpelling(edges) + " " +
                             std::to_string(size.nx) + "x" + std::to_string(size.ny) + ", " +
                             std::to_string(threads) + " threads");
                std::mt19937_64 rng(seed++);
                Twins twins = makeTwins(randomGeometry(size.nx, size.ny, rng), nue, rng);
                twins.fast->SetInstructionSet(isa);
                twins.fast->SetThreads(threads);
                for (Engine* e : {twins.fast.get(), twins.ref.get()}) {
                    e->SetPeriodicEdges(edges);
                    e->SetBodyForce(3e-5, -7e-6);
                }
                int done = 0;
                for (const int after : {1, 5, 37}) {
                    stepBoth(twins, op.collision, after - done);
                    done = after;
                    ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after " << after << " steps";
                }
                twins.fast->SetBodyForce(0.0, 0.0);
                twins.ref->SetBodyForce(0.0, 0.0);
                stepBoth(twins, op.collision, 3);
                ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after the force was taken off";
            }
        }
    }
}

// Mostly fluid with walls scattered over it (single nodes, so that many links have a second node
// that is not fluid and fall back), a wall row along the bottom, and a few nodes of every other code.
GeoMatrix wallsGeometry(int nx, int ny, std::mt19937_64& rng) {
    GeoMatrix geo = randomGeometry(nx, ny, rng);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const int p = pick(rng);
            if (p < 75) geo.SetCode(x, y, y == 0 ? 1.0 : 0.0);
            else if (p < 92) geo.SetCode(x, y, 1.0);
        }
    }
    return geo;
}

// Cuts on half of all links, wall links or not: q below 1/2, above it, 1/2 and 1.
std::vector<WallCut> randomCuts(int nx, int ny, std::mt19937_64& rng) {
    std::bernoulli_distribution cut(0.5);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_real_distribution<double> near(0.02, 0.5);
    std::uniform_real_distribution<double> far(0.5, 1.0);
    std::vector<WallCut> cuts;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int k = 1; k < 9; ++k) {
                if (!cut(rng)) continue;
                const int which = kind(rng);
                const double q = which == 0 ? near(rng) : which == 1 ? far(rng) : which == 2 ? 0.5 : 1.0;
                cuts.push_back({x, y, k, q});
            }
        }
    }
    return cuts;
}

// The interpolated walls, linear and quadratic: every instruction set, every operator, every size
// with a thread count that varies with it (one range, several, ranges a column wide), closed and
// periodic edges, with the regularized openings and the body force on some rows, compared after
// 1, 2, 5 and 37 steps, so that passes of every depth set the links of the neighbours' saved
// columns; after one step the links differ from the staircase's bits (from 8 x 8 up).
TEST(FastStepper, InterpolatedWallsEqualTheReferenceBitForBit) {
    std::uint64_t seed = 6000;
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (const Walls rule : {Walls::Interpolated, Walls::Quadratic}) {
                for (std::size_t s = 0; s < std::size(Sizes); ++s) {
                    const Size size = Sizes[s];
                    const int threads = ThreadCounts[(s + seed) % std::size(ThreadCounts)];
                    const double nue = Viscosities[s % std::size(Viscosities)];
                    const PeriodicEdges edges{s % 2 == 1, s % 3 == 1};
                    const bool regularized = s % 4 == 2;
                    const bool forced = s % 3 == 0;
                    SCOPED_TRACE(isa + " " + std::string(op.name) + " " + WallsSpelling(rule) + " periodic " +
                                 PeriodicEdgesSpelling(edges) + " " + std::to_string(size.nx) + "x" +
                                 std::to_string(size.ny) + ", " + std::to_string(threads) + " threads" +
                                 (regularized ? ", regularized" : "") + (forced ? ", body force" : ""));
                    std::mt19937_64 rng(seed++);
                    const GeoMatrix geo = wallsGeometry(size.nx, size.ny, rng);
                    const std::vector<WallCut> cuts = randomCuts(size.nx, size.ny, rng);
                    std::mt19937_64 twin = rng;
                    Twins twins = makeTwins(geo, nue, rng);
                    Twins staircase = makeTwins(geo, nue, twin);
                    for (Engine* e : {twins.fast.get(), twins.ref.get(), staircase.ref.get()}) {
                        e->SetPeriodicEdges(edges);
                        if (regularized) e->SetOpenings(Openings::Regularized);
                        if (forced) e->SetBodyForce(2e-5, -1e-5);
                    }
                    twins.fast->SetInstructionSet(isa);
                    twins.fast->SetThreads(threads);
                    for (Engine* e : {twins.fast.get(), twins.ref.get()}) {
                        e->SetWalls(rule);
                        e->SetWallCuts(cuts);
                    }
                    Access::step(*staircase.ref, op.collision, 1);
                    int done = 0;
                    for (const int after : {1, 2, 5, 37}) {
                        stepBoth(twins, op.collision, after - done);
                        if (after == 1 && size.nx >= 8 && size.ny >= 8) {
                            EXPECT_NE(firstDifference(*twins.ref, *staircase.ref), "") << "the staircase's bits";
                        }
                        done = after;
                        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after " << after << " steps";
                    }
                }
            }
        }
    }
}

// Walls changed between steps: cuts replaced, the rule switched, a same-size edit that uncovers and
// covers wall nodes, and a resize, which drops the cuts; both engines alike, compared each time.
TEST(FastStepper, InterpolatedWallsFollowChangesBetweenSteps) {
    std::uint64_t seed = 6500;
    for (const std::string& isa : Engine::InstructionSets()) {
        SCOPED_TRACE(isa);
        std::mt19937_64 rng(seed++);
        const GeoMatrix geo = wallsGeometry(23, 19, rng);
        Twins twins = makeTwins(geo, 0.05, rng);
        twins.fast->SetInstructionSet(isa);
        twins.fast->SetThreads(3);
        const auto both = [&](auto&& change) {
            change(*twins.fast);
            change(*twins.ref);
        };
        both([](Engine& e) { e.SetWalls(Walls::Quadratic); });
        const std::vector<WallCut> cuts = randomCuts(23, 19, rng);
        both([&](Engine& e) { e.SetWallCuts(cuts); });
        stepBoth(twins, Collision::TRT, 5);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "with the first cuts";
        const std::vector<WallCut> other = randomCuts(23, 19, rng);
        both([&](Engine& e) { e.SetWallCuts(other); });
        stepBoth(twins, Collision::TRT, 6);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "with other cuts";
        both([](Engine& e) { e.SetWalls(Walls::Interpolated); });
        stepBoth(twins, Collision::MRT, 6);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "linear";
        const GeoMatrix edited = wallsGeometry(23, 19, rng);
        both([&](Engine& e) { e.UpdateMatrices(edited, geo); });
        stepBoth(twins, Collision::LBGK, 7);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after a same-size edit";
        both([](Engine& e) { e.SetPeriodicEdges({true, true}); });
        stepBoth(twins, Collision::LBGK, 7);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "periodic";
        const GeoMatrix larger = wallsGeometry(30, 21, rng);
        both([&](Engine& e) { e.UpdateMatrices(larger, edited); });
        EXPECT_TRUE(twins.fast->WallCuts().empty()) << "a resize drops the cuts";
        stepBoth(twins, Collision::LBGK, 7);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after a resize";
        both([](Engine& e) { e.SetWalls(Walls::Staircase); });
        stepBoth(twins, Collision::LBGK, 3);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "back to the staircase";
    }
}

// A body force that is not finite or too strong is refused, naming the part, and changes nothing.
TEST(FastStepper, RefusesABadBodyForceNamingThePart) {
    std::mt19937_64 rng(4500);
    Twins twins = makeTwins(randomGeometry(4, 4, rng), 0.05, rng);
    twins.fast->SetBodyForce(1e-4, 0.0);
    const struct {
        double fx, fy;
        const char* message;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0.0, "the force density's x component nan"},
                 {0.0, 0.02, "the force density's y component 0.020000 is not a finite number from -0.010000 to 0.010000"},
                 {0.0, -std::numeric_limits<double>::infinity(), "the force density's y component -inf"}};
    for (const auto& c : cases) {
        try {
            twins.fast->SetBodyForce(c.fx, c.fy);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(twins.fast->BodyForce(), (std::pair{1e-4, 0.0}));
    }
}

// --- the Smagorinsky subgrid model ---
// Every instruction set, every operator, each size with a thread count and a relaxation time
// that vary with it, alone and with the body force, the regularized openings and periodic
// edges, compared after 1, 5 and 37 steps; the model changes the reference's bits after one
// step (on the grids that hold Fluid nodes), and taken off between steps both paths go on alike.
TEST(FastStepper, SmagorinskyEqualsTheReferenceBitForBit) {
    std::uint64_t seed = 6000;
    const struct {
        const char* name;
        double cs;
        bool force;
        bool regularized;
        PeriodicEdges edges;
    } cases[] = {{"Cs 0.17", 0.17, false, false, {}},
                 {"Cs 0.1, body force", 0.1, true, false, {true, false}},
                 {"Cs 0.3, regularized openings", 0.3, false, true, {}},
                 {"Cs 0.5, body force, periodic xy", 0.5, true, false, {true, true}}};
    const Size sizes[] = {{1, 6}, {8, 8}, {17, 4}, {41, 37}, {9, 33}};
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            for (const auto& c : cases) {
                for (std::size_t s = 0; s < std::size(sizes); ++s) {
                    const Size size = sizes[s];
                    const int threads = ThreadCounts[(s + seed) % std::size(ThreadCounts)];
                    const double nue = Viscosities[(s + seed) % std::size(Viscosities)];
                    SCOPED_TRACE(isa + " " + std::string(op.name) + " " + c.name + " " + std::to_string(size.nx) +
                                 "x" + std::to_string(size.ny) + ", " + std::to_string(threads) + " threads, nue " +
                                 std::to_string(nue));
                    std::mt19937_64 rng(seed++);
                    const GeoMatrix geo = c.regularized ? openingsGeometry(size.nx, size.ny, rng)
                                                        : randomGeometry(size.nx, size.ny, rng);
                    std::mt19937_64 twin = rng;
                    Twins twins = makeTwins(geo, nue, rng);
                    Twins plain = makeTwins(geo, nue, twin);
                    twins.fast->SetInstructionSet(isa);
                    twins.fast->SetThreads(threads);
                    for (Engine* e : {twins.fast.get(), twins.ref.get(), plain.ref.get()}) {
                        e->SetPeriodicEdges(c.edges);
                        if (c.force) e->SetBodyForce(2e-5, -6e-6);
                        if (c.regularized) e->SetOpenings(Openings::Regularized);
                    }
                    twins.fast->SetSmagorinsky(c.cs);
                    twins.ref->SetSmagorinsky(c.cs);
                    Access::step(*plain.ref, op.collision, 1);
                    int done = 0;
                    for (const int after : {1, 5, 37}) {
                        stepBoth(twins, op.collision, after - done);
                        if (after == 1 && size.nx >= 8) {  // 1 x 6 may hold no Fluid node
                            EXPECT_NE(firstDifference(*twins.ref, *plain.ref), "") << "the bits without the model";
                        }
                        done = after;
                        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after " << after << " steps";
                    }
                    twins.fast->SetSmagorinsky(0.0);
                    twins.ref->SetSmagorinsky(0.0);
                    stepBoth(twins, op.collision, 3);
                    ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after the model was taken off";
                }
            }
        }
    }
}

// A constant that is not finite, negative or above the limit is refused, naming it, and changes nothing.
TEST(FastStepper, RefusesABadSmagorinskyConstant) {
    auto engine = makeEngine({"..", ".."});
    EXPECT_EQ(engine->Smagorinsky(), 0.0) << "no subgrid model by default";
    engine->SetSmagorinsky(0.17);
    for (const double bad : {-0.01, 0.51, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(testing::Message() << "Cs " << bad);
        try {
            engine->SetSmagorinsky(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("SetSmagorinsky: the constant " + std::to_string(bad) +
                                                 " is not a finite number from 0 to 0.5"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(engine->Smagorinsky(), 0.17);
    }
    engine->SetSmagorinsky(Engine::MaxSmagorinsky);
    EXPECT_EQ(engine->Smagorinsky(), 0.5);
}
// --- end of the Smagorinsky subgrid model ---

// The periodic edges switched on and off between the steps of one engine, with several threads.
TEST(FastStepper, PeriodicEdgesMayChangeBetweenSteps) {
    std::mt19937_64 rng(3500);
    Twins twins = makeTwins(randomGeometry(17, 9, rng), 0.05, rng);
    twins.fast->SetThreads(2);
    for (const PeriodicEdgesRow& row : {PeriodicEdgesRows[3], PeriodicEdgesRows[0], PeriodicEdgesRows[1],
                                        PeriodicEdgesRows[2], PeriodicEdgesRows[0]}) {
        SCOPED_TRACE(std::string("periodic ") + row.spelling);
        twins.fast->SetPeriodicEdges(row.edges);
        twins.ref->SetPeriodicEdges(row.edges);
        EXPECT_EQ(twins.fast->Periodic(), row.edges);
        stepBoth(twins, Collision::LBGK, 6);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "");
    }
}

// Geometry changes between steps: a same-size edit and a resize up and down, both engines
// updated alike, stepped on, compared.
TEST(FastStepper, EqualsTheReferenceAfterSameSizeUpdatesAndResizes) {
    std::uint64_t seed = 1000;
    for (const std::string& isa : Engine::InstructionSets()) {
        for (const CollisionRow& op : CollisionRows) {
            SCOPED_TRACE(isa + " " + std::string(op.name));
            std::mt19937_64 rng(seed++);
            GeoMatrix geo = randomGeometry(23, 19, rng);
            Twins twins = makeTwins(geo, 0.05, rng);
            twins.fast->SetInstructionSet(isa);
            twins.fast->SetThreads(3);
            stepBoth(twins, op.collision, 5);

            const GeoMatrix edited = randomGeometry(23, 19, rng);
            twins.fast->UpdateMatrices(edited, geo);
            twins.ref->UpdateMatrices(edited, geo);
            stepBoth(twins, op.collision, 7);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after a same-size update";

            const GeoMatrix larger = randomGeometry(31, 26, rng);
            twins.fast->UpdateMatrices(larger, edited);
            twins.ref->UpdateMatrices(larger, edited);
            stepBoth(twins, op.collision, 7);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after a resize to 31 x 26";

            const GeoMatrix smaller = randomGeometry(6, 11, rng);
            twins.fast->UpdateMatrices(smaller, larger);
            twins.ref->UpdateMatrices(smaller, larger);
            stepBoth(twins, op.collision, 7);
            ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "after a resize to 6 x 11";
        }
    }
}

// Thread counts and instruction sets changed between steps of one engine.
TEST(FastStepper, ThreadCountAndInstructionSetMayChangeBetweenSteps) {
    std::mt19937_64 rng(77);
    Twins twins = makeTwins(randomGeometry(29, 13, rng), 0.02, rng);
    const std::vector<std::string> isas = Engine::InstructionSets();
    for (int round = 0; round < 8; ++round) {
        twins.fast->SetThreads(1 + round % 5);
        twins.fast->SetInstructionSet(isas[static_cast<std::size_t>(round) % isas.size()]);
        stepBoth(twins, CollisionRows[static_cast<std::size_t>(round) % CollisionRows.size()].collision, 3);
        ASSERT_EQ(firstDifference(*twins.fast, *twins.ref), "") << "round " << round;
    }
}

TEST(FastStepper, RefusesBadSettingsWithAClearMessage) {
    auto engine = makeEngine({"..", ".."});
    for (const int bad : {0, -3}) {
        try {
            engine->SetThreads(bad);
            FAIL() << "SetThreads(" << bad << ") accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("expected at least 1"), std::string::npos) << e.what();
        }
    }
    try {
        engine->SetInstructionSet("AVX9000");
        FAIL() << "an unknown instruction set was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("\"AVX9000\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("scalar"), std::string::npos) << e.what();
    }
    // Nothing changed by the refused calls.
    EXPECT_GE(engine->Threads(), 1);
    EXPECT_EQ(engine->InstructionSet(), Engine::InstructionSets().front());
    EXPECT_EQ(Engine::InstructionSets().back(), "scalar");
}

}  // namespace

namespace {

// The worker itself, stepping with 1 to 8 threads on odd sizes, against the reference stepped
// by hand: the same bits after the same number of steps. With a reporting interval of 7 the
// worker takes several steps per pass. Runs under ThreadSanitizer in CI.
TEST(FastStepperOnTheWorker, EveryThreadCountGivesTheBitsOfTheReference) {
    HangWatchdog watchdog;
    const Size sizes[] = {{41, 37}, {37, 41}, {13, 9}};
    std::uint64_t seed = 5000;
    for (const Size size : sizes) {
        for (int threads = 1; threads <= 8; ++threads) {
            for (const CollisionRow& op : CollisionRows) {
                const int interval = threads % 2 == 0 ? 7 : 1;
                SCOPED_TRACE(std::to_string(size.nx) + "x" + std::to_string(size.ny) + ", " + std::to_string(threads) +
                             " threads, " + std::string(op.name) + ", interval " + std::to_string(interval));
                std::mt19937_64 rng(seed++);
                const GeoMatrix geo = randomGeometry(size.nx, size.ny, rng);
                Engine worker(geo, 0.03, interval, -1, -1);
                worker.SetThreads(threads);
                auto ref = std::make_unique<Engine>(geo, 0.03, 1, -1, -1);
                Access::initDistributions(*ref);
                Stepper stepper(worker);
                ASSERT_TRUE(stepper.start(op.collision));
                ASSERT_TRUE(stepper.step(2));  // two reports
                Access::step(*ref, op.collision, 2 * interval);
                // The worker is parked in its pause wait: its grids hold still.
                EXPECT_EQ(firstDifference(worker, *ref), "");
                worker.Stop();
            }
        }
    }
}

// The ranges' shares of the columns after a pass, from their paces: in proportion, no range
// below an equal share's width up to a pass's depth nor above twice an equal share, and the
// bounds kept as they were for paces that cannot be shared by.
TEST(FastStepperShares, FollowThePacesWithinTheirLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<double> pace;
        int nx;
        std::vector<int> ends;  // before
        std::vector<int> expected;
    } cases[] = {
        {"equal paces", {1, 1, 1, 1}, 40, {5, 10, 30, 40}, {10, 20, 30, 40}},
        {"one twice as fast", {1, 1, 2}, 40, {13, 26, 40}, {10, 20, 40}},
        {"a stalled range keeps a pass's depth", {1e-6, 1, 1}, 30, {10, 20, 30}, {4, 15, 30}},
        {"a fast range takes at most twice its share", {100, 1, 1}, 30, {10, 20, 30}, {20, 26, 30}},
        {"a narrow grid keeps an equal share's width", {1, 2}, 5, {2, 5}, {2, 5}},
        {"one column a range", {1, 5, 1}, 3, {1, 2, 3}, {1, 2, 3}},
        {"a range not timed", {1, 0}, 40, {20, 40}, {20, 40}},
        {"a pace that is not a number", {nan, 1}, 40, {20, 40}, {20, 40}},
        {"a negative pace", {1, -1}, 40, {20, 40}, {20, 40}},
    };
    for (const auto& c : cases) {
        std::vector<int> ends = c.ends;
        Strelo::LB::MC::fast::FastStepper::ShareColumns(c.pace, c.nx, ends);
        EXPECT_EQ(ends, c.expected) << c.what;
    }
}

}  // namespace
