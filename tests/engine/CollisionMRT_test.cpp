// Tests of the MRT collision sweep: its fluid rule in moment space, the stored moments, and
// the node-code rules it shares with the LBGK sweep.

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;

// The D2Q9 moment transform, one row per moment: rho, e, eps, jx, qx, jy, qy, pxx, pxy.
constexpr std::array<std::array<int, 9>, 9> MomentRows{{
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {-4, -1, -1, -1, -1, 2, 2, 2, 2},
    {4, -2, -2, -2, -2, 1, 1, 1, 1},
    {0, 1, 0, -1, 0, 1, -1, -1, 1},
    {0, -2, 0, 2, 0, 1, -1, -1, 1},
    {0, 0, 1, 0, -1, 1, 1, -1, -1},
    {0, 0, -2, 0, 2, 1, 1, -1, -1},
    {0, 1, -1, 1, -1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, -1, 1, -1},
}};
const char* const MomentNames[9] = {"rho", "e", "eps", "jx", "qx", "jy", "qy", "pxx", "pxy"};

std::array<long double, 9> momentsOf(const Block& f) {
    std::array<long double, 9> m{};
    for (std::size_t i = 0; i < 9; ++i) {
        for (std::size_t k = 0; k < 9; ++k) m[i] += MomentRows[i][k] * static_cast<long double>(f[k]);
    }
    return m;
}

std::unique_ptr<Engine> fluidNode(const Block& populations, double nue) {
    auto engine = makeStartedEngine({"."}, nue);
    setPopulations(*engine, 0, 0, populations);
    return engine;
}

double sumFromEightDown(const Block& f) {
    return ((((((((f[8] + f[7]) + f[6]) + f[5]) + f[4]) + f[3]) + f[2]) + f[1]) + f[0]);
}

TEST(CollideMRT, RestFluidNodeGainsTwoToTheMinus56OnTheDiagonalsForEveryTau) {
    const Block rest = equilibrium(1.0, 0.0, 0.0);
    const double diagonal = Access::OneOver36 + std::ldexp(1.0, -56);
    for (double nue : {-1.0 / 15.0, 0.0, 0.1, 1.0 / 6.0, 0.25, 1.0 / 3.0}) {
        SCOPED_TRACE("nue " + std::to_string(nue));
        auto engine = fluidNode(rest, nue);
        Access::collideMRT(*engine);
        const Block after = populations(*engine, 0, 0);
        for (std::size_t k = 0; k <= 4; ++k) {
            SCOPED_TRACE("direction " + std::to_string(k));
            EXPECT_BITEQ(after[k], rest[k]);
        }
        for (std::size_t k = 5; k <= 8; ++k) {
            SCOPED_TRACE("direction " + std::to_string(k));
            EXPECT_BITEQ(after[k], diagonal);
        }
        EXPECT_BITEQ(Access::rho(*engine)[0][0], 1.0);
        EXPECT_BITEQ(Access::ux(*engine)[0][0], 0.0);
        EXPECT_BITEQ(Access::uy(*engine)[0][0], 0.0);
    }
}

// Evaluated step by step in double arithmetic, in the order of the rule, outside this build.
// A compiler that contracts a*b + c into a fused multiply-add changes these bits (the rest
// case above does not notice: its products with zero moments fuse without a trace).
TEST(CollideMRT, HandCheckedFluidNodeIsBitExact) {
    const Block before{0.44, 0.115, 0.108, 0.103, 0.112, 0.029, 0.027, 0.026, 0.0285};
    const std::array<std::uint64_t, 9> after{
        0x3fdc184b87da7115, 0x3fbd9bd01958ae76, 0x3fbbd555fd5aa2ab, 0x3fbac3a2968080f2, 0x3fbc538daa386d1d,
        0x3f9d652cd1163439, 0x3f9a99378eaf9f39, 0x3f9aee1670c13ffb, 0x3f9da6cb64832c3b,
    };
    auto engine = fluidNode(before, 0.1);  // tau 0.8
    Access::collideMRT(*engine);
    Block expected{};
    for (std::size_t k = 0; k < 9; ++k) expected[k] = std::bit_cast<double>(after[k]);
    expectBlockBitEq(populations(*engine, 0, 0), expected);
    EXPECT_BITEQ(Access::rho(*engine)[0][0], std::bit_cast<double>(std::uint64_t{0x3fefa1cac083126e}));
    EXPECT_BITEQ(Access::ux(*engine)[0][0], std::bit_cast<double>(std::uint64_t{0x3f90e5604189374f}));
    EXPECT_BITEQ(Access::uy(*engine)[0][0], std::bit_cast<double>(std::uint64_t{0xbf647ae147ae1460}));
}

// Populations away from equilibrium at the ends and in the middle of the range of tau,
// evaluated step by step outside this build. Each case was chosen so that, together, they
// catch every regrouping of the moment sums, the relaxed moments (0.63 and 0.14 computed, or
// m - s (m - m_eq) written out) and the 18 reconstruction steps (a bracket moved, 1/9 or 1/6
// as a division), save the rewritings that are exact identities.
TEST(CollideMRT, HandCheckedFluidNodesTellEveryGroupingApart) {
    struct Case {
        double nue;  // tau 0.3, 0.8, 1.0, 1.5, 0.3
        Block before;
        std::array<std::uint64_t, 9> after;
        std::array<std::uint64_t, 3> stored;  // density, ux, uy
    };
    const Case cases[] = {
        {-1.0 / 15.0,
         {0.4258006124361638, 0.09553893070639248, 0.077070145671488, 0.12642940676930914, 0.14674337184940012,
          0.01513949584933397, 0.026504016034992854, 0.04291832932724106, 0.02518613295405942},
         {0x3fdb5ce81bab1f9e, 0x3fb9e6ab95d89487, 0x3fb27f4b5a4b95a6, 0x3fbc7bcfe20055d9, 0x3fc3ccea256cfca1,
          0x3f8c3ecc2617dd1b, 0x3fa2b7d34c2eac7c, 0x3fa75797bbb7d725, 0x3f92e6b8d36b1311},
         {0x3fef670f19277f3f, 0xbfaeb6a42cfa8576, 0xbfb89c3fd86ac211}},
        {0.1,
         {0.3708673009696871, 0.06767034965840354, 0.12838130140847076, 0.12147976001301801, 0.07014899059351305,
          0.027391775412711216, 0.04357825331130903, 0.01866358652052514, 0.01698942821665452},
         {0x3fd829d10b70012a, 0x3fb2af6df6e8b5c3, 0x3fc08b69bc1ff970, 0x3fbf16a5718187eb, 0x3fb13db22482d011,
          0x3f99aa74784fa8fd, 0x3fa3fe74f3bd7dc0, 0x3f955a85698d77d7, 0x3f87cbf2b5b211aa},
         {0x3febaf7a8f7f29d3, 0xbfb258f7da10c28a, 0x3fb7f2d93a962bc3}},
        {1.0 / 6.0,
         {0.3918536341708221, 0.05315210429178256, 0.11819994903929479, 0.14250033216238306, 0.07157275491436145,
          0.027633554964610528, 0.05642698678795121, 0.03131206635396769, 0.007051319750069908},
         {0x3fd847a4b1d84057, 0x3faddfea84964b26, 0x3fc0eb3c5ae13c4c, 0x3fc3b8f590c8a76b, 0x3fb1890d36dd2822,
          0x3f9377f3e973686c, 0x3fa90c1d967fb589, 0x3f9cb2b3e6bbad3a, 0x3f8711c5df629d1a},
         {0x3fecca5d5262a14a, 0xbfc23a3df6f5e0cb, 0x3fb7a2918ee6c663}},
        {1.0 / 3.0,
         {0.4392268347192129, 0.07983287935437235, 0.08155579700681455, 0.16590770798834822, 0.13258348641487427,
          0.021053366190323237, 0.024925129708250098, 0.05167421138694551, 0.026449932995619672},
         {0x3fdc5287c69e03c6, 0x3fb54482127375c6, 0x3fb54f68303d2bc0, 0x3fc3ebc4396872c7, 0x3fc202812c8617f2,
          0x3f902d61ce0a48d6, 0x3f9f15107f488d15, 0x3fa994bffe6d4e7a, 0x3f966dede5d12b59},
         {0x3ff05f10c35056da, 0xbfbd7bd6926f5d3e, 0xbfb54ad90e2540bc}},
        {-1.0 / 15.0,
         {0.4866507041395352, 0.1356909948824675, 0.11047982142503067, 0.1231776025442656, 0.1295720615919391,
          0.032651213533767, 0.03487769019809433, 0.03764611483957879, 0.03149121426138549},
         {0x3fe020b666feb952, 0x3fc0de5dcecde91f, 0x3fbf1576a84c35a9, 0x3fb8d2d543039c3d, 0x3fc388b158e9f1b6,
          0x3f95f79b1a007387, 0x3fa542510e7cdb3e, 0x3fa0279fb1d874ec, 0x3f956fdbd318b8a5},
         {0x3ff1f4af38e26454, 0x3f70ecbb5b3d8f74, 0xbf95328e25ee2f85}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto engine = fluidNode(c.before, c.nue);
        SCOPED_TRACE(testing::Message() << "case " << i << ", tau " << Access::tau(*engine));
        Access::collideMRT(*engine);
        Block expected{};
        for (std::size_t k = 0; k < 9; ++k) expected[k] = std::bit_cast<double>(c.after[k]);
        expectBlockBitEq(populations(*engine, 0, 0), expected);
        EXPECT_BITEQ(Access::rho(*engine)[0][0], std::bit_cast<double>(c.stored[0]));
        EXPECT_BITEQ(Access::ux(*engine)[0][0], std::bit_cast<double>(c.stored[1]));
        EXPECT_BITEQ(Access::uy(*engine)[0][0], std::bit_cast<double>(c.stored[2]));
    }
}

// Each moment after the collision is m - s (m - m_eq) with its own rate s; the energy-flux
// rate follows omega unless it is fixed, and a fixed one changes no other rate.
TEST(CollideMRT, RelaxesEachMomentAtItsRate) {
    struct Case {
        const char* name;
        double nue;
        double omega;
        double sq;
        std::optional<double> fixedSq;
    };
    const auto sqOf = [](double omega) { return 8.0 * (2.0 - omega) / (8.0 - omega); };
    const double nue0516 = 0.016 / 3.0;  // tau 0.516
    const Case cases[] = {
        {"tau 1: omega 1, s_q 8/7", 1.0 / 6.0, 1.0, 8.0 / 7.0, std::nullopt},
        {"tau 0.5: omega 2, s_q 0", 0.0, 2.0, 0.0, std::nullopt},
        {"tau 0.3", -1.0 / 15.0, 1.0 / 0.3, sqOf(1.0 / 0.3), std::nullopt},
        {"tau 0.8", 0.1, 1.25, sqOf(1.25), std::nullopt},
        {"tau 1.5", 1.0 / 3.0, 1.0 / 1.5, sqOf(1.0 / 1.5), std::nullopt},
        {"tau 0.516, s_q fixed at 1.92", nue0516, 1.0 / (3.0 * nue0516 + 0.5), 1.92, 1.92},
        {"tau 1, s_q fixed at 0.5", 1.0 / 6.0, 1.0, 0.5, 0.5},
        {"tau 0.5, s_q fixed at 1.2", 0.0, 2.0, 1.2, 1.2},
    };
    std::mt19937_64 rng(2000);
    for (const Case& c : cases) {
        for (int sample = 0; sample < 20; ++sample) {
            SCOPED_TRACE(testing::Message() << c.name << ", sample " << sample);
            const Block before = randomBlock(rng);
            auto engine = fluidNode(before, c.nue);
            engine->SetMrtFluxRate(c.fixedSq);
            Access::collideMRT(*engine);
            const auto m = momentsOf(before);
            const auto after = momentsOf(populations(*engine, 0, 0));
            const long double rho = m[0], jx = m[3], jy = m[5];
            const long double u2 = 3.0L * (jx * jx + jy * jy);
            const std::array<long double, 9> equilibria{rho, u2 - 2.0L * rho, rho - u2, jx, -jx, jy, -jy,
                                                        jx * jx - jy * jy, jx * jy};
            const std::array<long double, 9> rates{0.0L, 1.63L, 1.14L, 0.0L, c.sq, 0.0L, c.sq, c.omega, c.omega};
            for (std::size_t i = 0; i < 9; ++i) {
                const long double expected = m[i] - rates[i] * (m[i] - equilibria[i]);
                EXPECT_NEAR(static_cast<double>(after[i]), static_cast<double>(expected), 4e-15) << MomentNames[i];
            }
        }
    }
}

// A fixed energy-flux rate is a rate that damps, above 0 and below 2; anything else is refused
// and leaves the setting as it was.
TEST(CollideMRT, FixedFluxRateOutsideZeroToTwoIsRefused) {
    auto engine = makeEngine({"."});
    EXPECT_EQ(engine->MrtFluxRate(), std::nullopt) << "by default the rate follows omega";
    engine->SetMrtFluxRate(1.92);
    EXPECT_EQ(engine->MrtFluxRate(), 1.92);
    for (const double bad : {0.0, 2.0, -0.5, 2.5, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(testing::Message() << "rate " << bad);
        try {
            engine->SetMrtFluxRate(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("expected a number above 0 and below 2"), std::string::npos) << e.what();
        }
        EXPECT_EQ(engine->MrtFluxRate(), 1.92);
    }
    engine->SetMrtFluxRate(std::nullopt);
    EXPECT_EQ(engine->MrtFluxRate(), std::nullopt);
}

TEST(CollideMRT, StoresTheMomentsOfTheNewPopulations) {
    std::mt19937_64 rng(61);
    for (int sample = 0; sample < 20; ++sample) {
        SCOPED_TRACE("sample " + std::to_string(sample));
        auto engine = fluidNode(randomBlock(rng), 0.05);
        Access::collideMRT(*engine);
        const Moments m = moments(populations(*engine, 0, 0));
        EXPECT_BITEQ(Access::rho(*engine)[0][0], m.density);
        EXPECT_BITEQ(Access::ux(*engine)[0][0], m.ux);
        EXPECT_BITEQ(Access::uy(*engine)[0][0], m.uy);
    }
}

// At a Velocity node the stored density is the sum over the new equilibrium populations, not
// the sum the equilibrium was built from; find a node where the two differ in the last bit.
TEST(CollideMRT, VelocityNodeStoresTheSecondDensitySum) {
    std::mt19937_64 rng(6546);
    Block before{};
    double first = 0.0;
    double second = 0.0;
    const double ux = 0.083;
    const double uy = -0.021;
    bool found = false;
    for (int attempt = 0; attempt < 1000 && !found; ++attempt) {
        before = randomBlock(rng);
        first = sumFromEightDown(before);
        second = sumFromEightDown(equilibrium(first, ux, uy));
        found = !sameBits(first, second);
    }
    ASSERT_TRUE(found) << "no node among 1000 where the two sums differ";

    GeoMatrix geo(1, 1);
    geo.SetCode(0, 0, 2.0);
    geo.SetVelocity(0, 0, ux, uy);
    Engine mrt(geo, 0.1, 1, -1, -1);
    Engine lbgk(geo, 0.1, 1, -1, -1);
    for (Engine* e : {&mrt, &lbgk}) {
        Access::initDistributions(*e);
        setPopulations(*e, 0, 0, before);
    }
    Access::collideMRT(mrt);
    Access::collideLBGK(lbgk);
    EXPECT_BITEQ(Access::rho(mrt)[0][0], second);
    EXPECT_BITEQ(Access::rho(lbgk)[0][0], first);
    expectBlockBitEq(populations(mrt, 0, 0), equilibrium(first, ux, uy));
    expectBlockBitEq(populations(lbgk, 0, 0), populations(mrt, 0, 0));
    EXPECT_BITEQ(Access::ux(mrt)[0][0], ux);
    EXPECT_BITEQ(Access::uy(mrt)[0][0], uy);
}

// Wall, Density and every code without a rule give exactly what the LBGK sweep gives; Velocity
// nodes differ only in the stored density.
TEST(CollideMRT, OtherCodesMatchTheLBGKSweepBitForBit) {
    const std::array<double, 8> codes{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 2.5, std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(1404);
    std::uniform_int_distribution<std::size_t> pick(0, codes.size() - 1);
    std::uniform_real_distribution<double> value(-0.2, 0.2);
    const int nx = 7;
    const int ny = 5;
    GeoMatrix geo(nx, ny);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            geo.SetCode(x, y, codes[pick(rng)]);
            geo.SetDensity(x, y, 1.0 + value(rng));
            geo.SetVelocity(x, y, value(rng), value(rng));
        }
    }
    Engine mrt(geo, 0.07, 1, -1, -1);
    Engine lbgk(geo, 0.07, 1, -1, -1);
    Access::initDistributions(mrt);
    Access::initDistributions(lbgk);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const Block b = randomBlock(rng);
            setPopulations(mrt, x, y, b);
            setPopulations(lbgk, x, y, b);
        }
    }
    Access::collideMRT(mrt);
    Access::collideLBGK(lbgk);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            SCOPED_TRACE(testing::Message() << "node (" << x << ", " << y << ") code " << Access::geomat(mrt)[x][y]);
            expectBlockBitEq(populations(mrt, x, y), populations(lbgk, x, y));
            EXPECT_BITEQ(Access::ux(mrt)[x][y], Access::ux(lbgk)[x][y]);
            EXPECT_BITEQ(Access::uy(mrt)[x][y], Access::uy(lbgk)[x][y]);
            if (Access::geomat(mrt)[x][y] == 2.0) {
                EXPECT_BITEQ(Access::rho(mrt)[x][y], sumFromEightDown(populations(mrt, x, y)));
            } else {
                EXPECT_BITEQ(Access::rho(mrt)[x][y], Access::rho(lbgk)[x][y]);
            }
        }
    }
}

TEST(CollideMRT, WithoutPopulationGridFailsExplicitly) {
    auto engine = makeEngine({"..."});
    EXPECT_THROW(Access::collideMRT(*engine), std::logic_error);
}

}  // namespace
