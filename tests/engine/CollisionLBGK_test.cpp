// Tests of the collision sweep's node-code rules and the LBGK operator.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;

// Serves both as input, copied into the geometry, and as expected output, compared bit for bit. ux
// and uy hold the momentum sums as they are, not divided by rho.
struct Cell {
    double rho, ux, uy;
};

// One node: its code, the values of its field cells (geometry layers 3 to 5), its
// populations before the sweep, and what the sweep must leave.
struct CodeCase {
    std::string name;
    // A double, because the cases also use codes that are no integer, such as 2.5 and NaN.
    double code;
    Cell cell;
    Block before;
    Block after;
    Cell cellAfter;
};

// The node alone on a 1 x 1 grid: no rule reads a neighbour.
std::unique_ptr<Engine> singleNode(double code, const Cell& cell, const Block& populations, double nue) {
    GeoMatrix geo(1, 1);
    geo.SetCode(0, 0, code);
    geo.SetDensity(0, 0, cell.rho);
    geo.SetVelocity(0, 0, cell.ux, cell.uy);
    auto engine = std::make_unique<Engine>(geo, nue, 1, -1, -1);
    // Must run before setPopulations: a sweep on an engine whose populations were not initialised
    // throws, and the block of the case has to replace the initial populations.
    Access::initDistributions(*engine);
    setPopulations(*engine, 0, 0, populations);
    return engine;
}

// Reads node (0, 0) only, so it covers the whole field just for the engines of singleNode. The
// comparison has no tolerance: a sum taken in another order can already fail here.
void expectCell(const Engine& e, const Cell& expected) {
    EXPECT_BITEQ(Access::rho(e)[0][0], expected.rho);
    EXPECT_BITEQ(Access::ux(e)[0][0], expected.ux);
    EXPECT_BITEQ(Access::uy(e)[0][0], expected.uy);
}

std::vector<CodeCase> codeCases() {
    // The fixed seed makes each run use the same blocks. They are drawn in sequence, so a new
    // randomBlock call in the middle changes the data of the cases after it.
    std::mt19937_64 rng(1954);
    const Block rest = equilibrium(1.0, 0.0, 0.0);
    std::vector<CodeCase> cases;

    const Block fluid = randomBlock(rng);
    const Moments m = moments(fluid);
    // The cell starts at 0.5 throughout, so the check fails if the sweep does not store the
    // moments. At tau 1 the factor 1 - 1/tau is 0 and nothing of the old populations remains,
    // which allows an exact comparison with the equilibrium.
    cases.push_back({"Fluid at tau 1 becomes its own equilibrium", 0.0, {0.5, 0.5, 0.5}, fluid,
                     equilibrium(m.density, m.ux, m.uy), {m.density, m.ux, m.uy}});

    const Block wall = randomBlock(rng);
    // Direction 0 stays; 1 and 3, 2 and 4, 5 and 7, 6 and 8 trade places. Slot 1, for example,
    // receives wall[3].
    const Block reversed{wall[0], wall[3], wall[4], wall[1], wall[2], wall[7], wall[8], wall[5], wall[6]};
    cases.push_back({"Wall exchanges opposite pairs", 1.0, {1.1, 0.2, -0.3}, wall, reversed, {1.1, 0.2, -0.3}});

    // The rest populations sum to 1.0, and this sum replaces the 0.7 in the cell, while the
    // velocity (0.1, 0.0) is kept.
    cases.push_back({"Velocity from rest takes the prescribed velocity", 2.0, {0.7, 0.1, 0.0}, rest,
                     equilibrium(1.0, 0.1, 0.0), {1.0, 0.1, 0.0}});

    // The reverse of the Velocity rule: the prescribed 1.05 is kept, and the velocity (0.3, -0.2)
    // gives way to the momentum of the rest populations, which is 0.
    cases.push_back({"Density from rest takes the prescribed density", 3.0, {1.05, 0.3, -0.2}, rest,
                     equilibrium(1.05, 0.0, 0.0), {1.05, 0.0, 0.0}});

    const Block density = randomBlock(rng);
    const Moments dm = moments(density);
    cases.push_back({"Density keeps its own velocity", 3.0, {0.98, 0.0, 0.0}, density,
                     equilibrium(0.98, dm.ux, dm.uy), {0.98, dm.ux, dm.uy}});

    // Codes are matched exactly: 2.5 must not be truncated to Velocity (2) or rounded up to
    // Density (3), and NaN equals no code at all.
    const std::pair<const char*, double> untouched[] = {
        {"Outside", 4.0}, {"OutputNode", 6.0}, {"code 5", 5.0}, {"code 2.5", 2.5},
        {"code NaN", std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& [name, code] : untouched) {
        const Block b = randomBlock(rng);
        cases.push_back({std::string(name) + " is untouched", code, {1.2, 0.04, 0.05}, b, b, {1.2, 0.04, 0.05}});
    }
    return cases;
}

TEST(CollideLBGK, EachCodeFollowsItsRule) {
    for (const CodeCase& c : codeCases()) {
        SCOPED_TRACE(c.name);
        // tau is 3 nue + 0.5, so a nue of 1/6 gives the tau 1 that the Fluid case relies on.
        auto engine = singleNode(c.code, c.cell, c.before, 1.0 / 6.0);
        Access::collideLBGK(*engine);
        expectBlockBitEq(populations(*engine, 0, 0), c.after);
        expectCell(*engine, c.cellAfter);
    }
}

// Evaluated step by step in double arithmetic, in the order of the rule, outside this build.
// A compiler that contracts a*b + c into a fused multiply-add changes these bits.
TEST(CollideLBGK, HandCheckedFluidNodeIsBitExact) {
    const Block before{0.44, 0.115, 0.108, 0.103, 0.112, 0.029, 0.027, 0.026, 0.0285};
    const std::array<std::uint64_t, 9> after{
        0x3fdc1379d82db0ba, 0x3fbd9b4b02ebfbf4, 0x3fbc065906208fe8, 0x3fbaedaf855d18c8, 0x3fbc213bfbfe023a,
        0x3f9d2023d38b7482, 0x3f99edb235a8e220, 0x3f9b1a92d6a49bd9, 0x3f9e1713840fb414,
    };
    // tau 0.65: 1 - 1/tau is no power of two, so a fused f*c + x would round differently.
    auto engine = singleNode(0.0, {0.0, 0.0, 0.0}, before, 0.05);
    Access::collideLBGK(*engine);
    Block expected{};
    for (std::size_t k = 0; k < 9; ++k) expected[k] = std::bit_cast<double>(after[k]);
    expectBlockBitEq(populations(*engine, 0, 0), expected);
    // Roughly 0.9885, 0.0165 and -0.0025. The ux value is 0.115 - 0.103 + 0.029 - 0.027 - 0.026 +
    // 0.0285, without a division by the density.
    expectCell(*engine, {std::bit_cast<double>(std::uint64_t{0x3fefa1cac083126e}),
                         std::bit_cast<double>(std::uint64_t{0x3f90e5604189374f}),
                         std::bit_cast<double>(std::uint64_t{0xbf647ae147ae1480})});
}

// The boundary rules on populations where the order of the sums shows: at this Velocity node
// the density summed from 8 down to 0, in the order of mak and from 0 up to 8 are three
// different doubles; at this Density node the momentum in the order of mak differs from the
// positive terms summed first. Values evaluated outside this build.
TEST(CollideLBGK, BoundaryRulesSumInTheirFixedOrder) {
    const auto bits = [](std::uint64_t b) { return std::bit_cast<double>(b); };
    {
        SCOPED_TRACE("Velocity");
        const Block before{0.4884645540082216,   0.09987817402088249,  0.09181466733196719,
                           0.17361067511407907,  0.16191818192779492,  0.018474190283317513,
                           0.029579677806841526, 0.05367638188556261,  0.03163810725456116};
        const double density = bits(0x3ff26287161b158d);  // 8 down to 0; mak's order gives ...158c
        // Guards the test itself: moments() sums in mak's order, and if it gave the same bits, a
        // sweep using the wrong order would pass unnoticed.
        ASSERT_FALSE(sameBits(moments(before).density, density)) << "the case no longer tells the orders apart";
        const Block after{bits(0x3fe02f8c703cc665), bits(0x3fc42affd1ec9d10), bits(0x3fbea2cbbdb10ae6),
                          bits(0x3fba2bac5acd9f29), bits(0x3fc11c2661eaf40b), bits(0x3fa313bbe888c0c8),
                          bits(0x3f98e199e80453f2), bits(0x3f9b92a58e2ac3c8), bits(0x3fa550b71b9a660c)};
        // The density 0.3 is a decoy that the sum of about 1.149 must replace. The result is the
        // equilibrium at that sum and the prescribed velocity, so tau has no part in it.
        auto engine = singleNode(2.0, {0.3, 0.083, -0.021}, before, 0.05);
        Access::collideLBGK(*engine);
        expectBlockBitEq(populations(*engine, 0, 0), after);
        expectCell(*engine, {density, 0.083, -0.021});
    }
    {
        SCOPED_TRACE("Density");
        const Block before{0.4112634333376408,  0.08681866198725062,  0.08542210360677627,
                           0.11599207952061151, 0.11452302629648209,  0.010898143970976293,
                           0.0275637459614405,  0.03945043200426781,  0.02222250043041034};
        const double ux = bits(0xbfb02527dc6c4849);
        const double uy = bits(0xbfaac8a24760c337);
        // As above, these two checks keep the case meaningful: the momentum, about (-0.0631,
        // -0.0523), must come out with different bits when its terms are grouped in another way.
        ASSERT_FALSE(sameBits(before[1] + before[5] + before[8] - before[3] - before[6] - before[7], ux));
        ASSERT_FALSE(sameBits(before[2] - before[4] + before[5] + before[6] - before[7] - before[8], uy));
        const Block after{bits(0x3fdcba1428ad7396), bits(0x3fb7dab16496161d), bits(0x3fb89cfa38ac14b6),
                          bits(0x3fc14f10a66f2327), bits(0x3fc0c542d2e62ae4), bits(0x3f9495ce1c5a2219),
                          bits(0x3f9da8d0b5177c8f), bits(0x3fa42364b8e149ae), bits(0x3f9bd2ec39ef8d71)};
        // Here the density 1.02 must survive, and the velocity (0.5, 0.5) is the decoy to be
        // overwritten.
        auto engine = singleNode(3.0, {1.02, 0.5, 0.5}, before, 0.05);
        Access::collideLBGK(*engine);
        expectBlockBitEq(populations(*engine, 0, 0), after);
        expectCell(*engine, {1.02, ux, uy});
    }
}

TEST(CollideLBGK, RestFluidNodeStaysAtRestAndStoresExactMoments) {
    // These values give tau 0.3, 0.5, 0.8, 1, 1.25 and 1.5.
    for (double nue : {-1.0 / 15.0, 0.0, 0.1, 1.0 / 6.0, 0.25, 1.0 / 3.0}) {
        SCOPED_TRACE("nue " + std::to_string(nue));
        const Block rest = equilibrium(1.0, 0.0, 0.0);
        auto engine = singleNode(0.0, {0.0, 0.3, 0.3}, rest, nue);
        Access::collideLBGK(*engine);
        const Block after = populations(*engine, 0, 0);
        // Mixing old populations and equilibrium may round. Near the rest weight 4/9 neighbouring
        // doubles lie about 5.6e-17 apart, so 1e-16 admits one step there but not two. The stored
        // moments get no such allowance.
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(after[k], rest[k], 1e-16) << "direction " << k;
        expectCell(*engine, {1.0, 0.0, 0.0});
    }
}

TEST(CollideLBGK, FluidConservesMassAndMomentumAndStoresThePreCollisionMoments) {
    std::mt19937_64 rng(1992);
    for (double nue : {-1.0 / 15.0, 0.02, 0.1, 0.3}) {
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(testing::Message() << "nue " << nue << ", sample " << i);
            const Block before = randomBlock(rng);
            auto engine = singleNode(0.0, {0.0, 0.0, 0.0}, before, nue);
            Access::collideLBGK(*engine);
            // The moments before and after agree only up to rounding, whereas the stored cell must
            // equal m0 exactly. This shows that the sweep stores what it computed before relaxing.
            const Moments m0 = moments(before);
            const Block after = populations(*engine, 0, 0);
            const Moments m1 = moments(after);
            EXPECT_NEAR(m1.density, m0.density, 2e-15);
            EXPECT_NEAR(m1.ux, m0.ux, 1e-15);
            EXPECT_NEAR(m1.uy, m0.uy, 1e-15);
            expectCell(*engine, {m0.density, m0.ux, m0.uy});
            // Each population moves toward equilibrium by the fraction 1 / tau.
            const double omega = 1.0 / Access::tau(*engine);
            const Block eq = equilibrium(m0.density, m0.ux, m0.uy);
            for (std::size_t k = 0; k < 9; ++k) {
                // At nue 0.1, tau is 0.8 and omega 1.25, so a deviation from equilibrium is
                // multiplied by -0.25: it shrinks to a quarter and changes sign. At tau 0.3 the
                // factor is about -2.33 and the deviation grows.
                EXPECT_NEAR(after[k] - eq[k], (1.0 - omega) * (before[k] - eq[k]), 1e-15) << "direction " << k;
            }
        }
    }
}

// Node 0 is Fluid and node 1 Wall. The Fluid rule computes with tau, so all nine populations turn
// into NaN; the Wall rule only swaps values and never uses tau. The sweep does not stream, so
// nothing passes from one node to the other.
TEST(CollideLBGK, NotANumberTauSpoilsFluidNodesOnly) {
    GeoMatrix geo = geometryFromAscii({".#"});
    Engine engine(geo, std::numeric_limits<double>::quiet_NaN(), 1, -1, -1);
    Access::initDistributions(engine);
    Access::collideLBGK(engine);
    for (double v : populations(engine, 0, 0)) EXPECT_TRUE(std::isnan(v));
    for (double v : populations(engine, 1, 0)) EXPECT_FALSE(std::isnan(v));
}

TEST(CollideLBGK, WithoutPopulationGridFailsExplicitly) {
    // makeEngine leaves out initDistributions, so no populations exist yet. The sweep must report
    // this with a logic_error even though the geometry is valid.
    auto engine = makeEngine({"..."});
    EXPECT_THROW(Access::collideLBGK(*engine), std::logic_error);
}

}  // namespace
