// Tests of the regridding of populations onto a grid of another size (interpolateMatrices,
// ShepardInterpolation).

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Core/LBInterpolation.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/Grids.h"
#include "support/AsciiGeometry.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::Core::LBInterpolation;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::Q;
using Access = Strelo::LB::MC::LBComputationTestAccess;
namespace grids = Strelo::LB::MC::grids;

constexpr double Fluid = 0.0;
constexpr double Wall = 1.0;
constexpr double Velocity = 2.0;
constexpr double Density = 3.0;
constexpr double Outside = 4.0;
constexpr double OutputNode = 6.0;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A population value that is neither linear in x and y nor the same in two directions, so
// that a wrong cell, corner or direction changes the result.
double pattern(int x, int y, int k) { return 0.05 + 0.01 * k + 0.003 * ((7 * x + 13 * y + 3 * k) % 17) + 0.0001 * x * y; }

// The old state: a geometry with spacing 1 at the origin (so world points are old indices)
// and its population grid filled with the pattern.
struct OldGrid {
    GeoMatrix geo;
    grids::PopulationGridOwner f;

    explicit OldGrid(GeoMatrix g) : geo(std::move(g)), f(grids::allocatePopulationGrid(geo.SizeX(), geo.SizeY())) {
        for (int x = 0; x < geo.SizeX(); ++x)
            for (int y = 0; y < geo.SizeY(); ++y)
                for (int k = 0; k < Q; ++k) f.get()[x][y][k] = pattern(x, y, k);
    }
    double value(int x, int y, int k) const { return f.get()[x][y][k]; }
};

OldGrid allFluid(int nx, int ny) { return OldGrid(GeoMatrix(nx, ny)); }

// New geometries of a row of probe nodes, each placed at a chosen point of the old index space.
struct Probe {
    double X;
    double Y;
    double code = Fluid;
    double density = 0.0;
    double ux = 0.0;
    double uy = 0.0;
};

GeoMatrix probeGeometry(const std::vector<Probe>& probes) {
    GeoMatrix geo(static_cast<int>(probes.size()), 1);
    for (int i = 0; i < static_cast<int>(probes.size()); ++i) {
        const Probe& p = probes[static_cast<std::size_t>(i)];
        geo.Set(i, 0, 0, p.X);
        geo.Set(i, 0, 1, p.Y);
        geo.SetCode(i, 0, p.code);
        geo.SetDensity(i, 0, p.density);
        geo.SetVelocity(i, 0, p.ux, p.uy);
    }
    return geo;
}

// An engine on the new geometry whose population grid is filled with `sentinel`, then regridded.
std::unique_ptr<LBComputationMCUnsafe> regrid(const GeoMatrix& newGeo, const OldGrid& old, double sentinel = 7.0) {
    auto engine = std::make_unique<LBComputationMCUnsafe>(newGeo, 0.1, 1, -1, -1);
    Access::initDistributions(*engine);
    double*** f = Access::f(*engine);
    for (int x = 0; x < newGeo.SizeX(); ++x)
        for (int y = 0; y < newGeo.SizeY(); ++y)
            for (int k = 0; k < Q; ++k) f[x][y][k] = sentinel;
    Access::interpolateMatrices(*engine, newGeo, old.geo, old.f.get());
    return engine;
}

std::array<double, Q> equilibrium(double density, double ux, double uy) {
    std::array<double, Q> feq{};
    Access::equi(density, ux, uy, feq.data());
    return feq;
}

void expectBlock(const double* actual, const std::array<double, Q>& expected) {
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        EXPECT_BITEQ(actual[k], expected[static_cast<std::size_t>(k)]);
    }
}

std::array<double, Q> oldBlock(const OldGrid& old, int x, int y) {
    std::array<double, Q> b{};
    for (int k = 0; k < Q; ++k) b[static_cast<std::size_t>(k)] = old.value(x, y, k);
    return b;
}

// The bilinear value over the cell whose first corner is (x0, y0).
std::array<double, Q> bilinear(const OldGrid& old, double X, double Y, int x0, int y0) {
    std::array<double, Q> b{};
    for (int k = 0; k < Q; ++k) {
        b[static_cast<std::size_t>(k)] = LBInterpolation::BiLineareInterpolation(
            X, Y, x0, y0, old.value(x0, y0, k), x0 + 1, y0, old.value(x0 + 1, y0, k), x0 + 1, y0 + 1,
            old.value(x0 + 1, y0 + 1, k), x0, y0 + 1, old.value(x0, y0 + 1, k));
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// ShepardInterpolation

TEST(ShepardInterpolation, OneSampleGivesItsValue) {
    const double xn[] = {2.0};
    const double yn[] = {1.0};
    const double fn[] = {0.37};
    EXPECT_DOUBLE_EQ(Access::ShepardInterpolation(2.4, 1.7, 1, xn, yn, fn, 1.0), 0.37);
}

TEST(ShepardInterpolation, TwoSamplesAtEqualDistanceGiveTheirMean) {
    const double xn[] = {0.0, 1.0};
    const double yn[] = {0.0, 1.0};
    const double fn[] = {0.2, 0.6};
    EXPECT_DOUBLE_EQ(Access::ShepardInterpolation(0.5, 0.5, 2, xn, yn, fn, 1.0), 0.4);
    EXPECT_DOUBLE_EQ(Access::ShepardInterpolation(1.0, 0.0, 2, xn, yn, fn, 1.0), 0.4);
}

TEST(ShepardInterpolation, WeightsAreInverseDistancesToThePowerGiven) {
    // Distances 1 and 3 from (1, 0): weights 3/4 and 1/4 with p = 1, 9/10 and 1/10 with p = 2.
    const double xn[] = {0.0, 4.0};
    const double yn[] = {0.0, 0.0};
    const double fn[] = {1.0, 5.0};
    EXPECT_NEAR(Access::ShepardInterpolation(1.0, 0.0, 2, xn, yn, fn, 1.0), 0.75 * 1.0 + 0.25 * 5.0, 1e-15);
    EXPECT_NEAR(Access::ShepardInterpolation(1.0, 0.0, 2, xn, yn, fn, 2.0), 0.9 * 1.0 + 0.1 * 5.0, 1e-15);
}

// Inverse-distance weighting with the power 1, step by step as the interpolation is defined:
// d_i = sqrt((xn_i - x)^2 + (yn_i - y)^2) with the squares as products, the sum of
// pow(d_i, -1) in sample order, inv = 1 / sum, w_i = pow(d_i, -1) * inv, and the result summed
// from 0 in sample order. The two other weightings are what a rewrite might do instead.
enum class Weighting { TimesInverseOfSum, DividedBySum, Reciprocal };

double shepardStepByStep(double x, double y, const std::vector<double>& xn, const std::vector<double>& yn,
                         const std::vector<double>& fn, Weighting weighting = Weighting::TimesInverseOfSum) {
    // Read at run time: given a constant exponent of -1 the compiler divides instead of pow.
    volatile double power = 1.0;
    const double exponent = -power;
    std::vector<double> weight;
    double sum = 0.0;
    for (std::size_t i = 0; i < xn.size(); ++i) {
        const double dx = xn[i] - x;
        const double dy = yn[i] - y;
        const double d = std::sqrt(dx * dx + dy * dy);
        weight.push_back(weighting == Weighting::Reciprocal ? 1.0 / d : std::pow(d, exponent));
        sum += weight.back();
    }
    const double inv = 1.0 / sum;
    double result = 0.0;
    for (std::size_t i = 0; i < xn.size(); ++i) {
        const double w = weighting == Weighting::DividedBySum ? weight[i] / sum : weight[i] * inv;
        result += w * fn[i];
    }
    return result;
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(ShepardInterpolation, WeightsAreFormedBitForBitAsDefined) {
    struct Case {
        const char* name;
        double x;
        double y;
        std::vector<double> xn;
        std::vector<double> yn;
        std::vector<double> fn;
    };
    const Case cases[] = {
        {"three corners of a cell", 2.1, 1.8, {3.0, 3.0, 2.0}, {1.0, 2.0, 2.0}, {0.493853, 0.164289, 0.194493}},
        // Here std::hypot would give other distances than the root of the sum of the products.
        {"the same corners, another point", 2.2, 1.8, {3.0, 3.0, 2.0}, {1.0, 2.0, 2.0}, {0.493853, 0.164289, 0.194493}},
        // (3, 1) lies just under 0.5 away, where pow(d, -1) is 2 and 1 / d is 2 + 2^-51.
        {"a sample just under 0.5 away", 2.6, 1.3, {2.0, 3.0, 3.0}, {1.0, 1.0, 2.0}, {0.430304, 0.492362, 0.122536}},
    };
    bool toldDivisionApart = false;
    bool toldReciprocalApart = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double expected = shepardStepByStep(c.x, c.y, c.xn, c.yn, c.fn);
        toldDivisionApart |= !sameBits(expected, shepardStepByStep(c.x, c.y, c.xn, c.yn, c.fn, Weighting::DividedBySum));
        toldReciprocalApart |= !sameBits(expected, shepardStepByStep(c.x, c.y, c.xn, c.yn, c.fn, Weighting::Reciprocal));
        const auto n = static_cast<int>(c.xn.size());
        EXPECT_BITEQ(Access::ShepardInterpolation(c.x, c.y, n, c.xn.data(), c.yn.data(), c.fn.data(), 1.0), expected);
    }
    EXPECT_TRUE(toldDivisionApart && toldReciprocalApart) << "the cases must tell every other weighting apart";
}

TEST(ShepardInterpolation, ExactHitReturnsTheSampleItself) {
    const double xn[] = {1.0, 2.0, 2.0};
    const double yn[] = {1.0, 1.0, 1.0};
    const double fn[] = {0.1, 0.123456789, 0.9};
    struct Case {
        const char* name;
        double x;
        double y;
        double expected;
    };
    const Case cases[] = {
        {"on the sample", 2.0, 1.0, 0.123456789},  // the first of two coincident samples wins
        {"within 1e-10 on both axes", 2.0 + 9e-11, 1.0 - 9e-11, 0.123456789},
        {"on the first sample", 1.0, 1.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BITEQ(Access::ShepardInterpolation(c.x, c.y, 3, xn, yn, fn, 1.0), c.expected);
    }
}

TEST(ShepardInterpolation, NearOnOneAxisOnlyIsNoHit) {
    // 1e-10 off on y, exactly on x: the distance is 1e-10, the weight of that sample huge, but the
    // result is a weighted mean and not the bare sample.
    const double xn[] = {0.0, 1.0};
    const double yn[] = {0.0, 0.0};
    const double fn[] = {0.25, 0.75};
    const double near = Access::ShepardInterpolation(0.0, 2e-10, 2, xn, yn, fn, 1.0);
    EXPECT_NE(near, 0.25);
    EXPECT_NEAR(near, 0.25, 1e-9);
}

TEST(ShepardInterpolation, NoSamplesGiveZero) {
    EXPECT_BITEQ(Access::ShepardInterpolation(0.5, 0.5, 0, nullptr, nullptr, nullptr, 1.0), 0.0);
}

// ---------------------------------------------------------------------------------------------
// interpolateMatrices

TEST(Regridding, NodeOnAnOldFluidNodeTakesItsPopulationsExactlyWhenAllCornersAreFluid) {
    const OldGrid old = allFluid(4, 4);
    struct Hit {
        int x;
        int y;
    };
    const std::vector<Hit> hits = {{0, 0}, {2, 1}, {1, 2}, {3, 3}, {3, 0}, {0, 3}, {2, 3}};
    std::vector<Probe> probes;
    for (const Hit& h : hits) probes.push_back({double(h.x), double(h.y)});
    const auto engine = regrid(probeGeometry(probes), old);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE("old node (" + std::to_string(hits[i].x) + ", " + std::to_string(hits[i].y) + ")");
        expectBlock(Access::f(*engine)[i][0], oldBlock(old, hits[i].x, hits[i].y));
    }
}

TEST(Regridding, NodeOnAnOldFluidNodeTakesItsPopulationsExactlyWhenSomeCornersAreNot) {
    // Old grid, top row y = 2:   . # .
    //                            # . #
    //                   y = 0:   . . .
    OldGrid old(strelo_test::geometryFromAscii({".#.", "#.#", "..."}));
    struct Hit {
        double X;
        double Y;
        int x;
        int y;
    };
    const std::vector<Hit> hits = {
        {1.0, 1.0, 1, 1},                  // centre, cells of 2 and 3 Fluid corners around it
        {0.0, 2.0, 0, 2},                  // a Fluid corner whose cell has two Fluid corners
        {2.0, 2.0, 2, 2},                  // last column and row
        {1.0 + 9e-11, 1.0 - 9e-11, 1, 1},  // within the exact-hit tolerance
        {2.0 - 5e-11, 0.0, 2, 0},
    };
    std::vector<Probe> probes;
    for (const Hit& h : hits) probes.push_back({h.X, h.Y});
    const auto engine = regrid(probeGeometry(probes), old);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE("point (" + std::to_string(hits[i].X) + ", " + std::to_string(hits[i].Y) + ")");
        expectBlock(Access::f(*engine)[i][0], oldBlock(old, hits[i].x, hits[i].y));
    }
}

TEST(Regridding, CellChoiceOnAFourColumnGrid) {
    const OldGrid old = allFluid(4, 4);
    const double justBelow3 = std::nextafter(3.0, 0.0);
    struct Case {
        const char* name;
        double X;
        double Y;
        int x0;
        int y0;
    };
    const std::vector<Case> cases = {
        {"X = 3", 3.0, 1.5, 2, 1},
        {"X just below 3", justBelow3, 1.5, 2, 1},
        {"X 5e-11 below 3", 3.0 - 5e-11, 1.5, 2, 1},
        {"X = 2.5", 2.5, 1.5, 2, 1},
        {"X = 1.5", 1.5, 1.5, 1, 1},
        {"X = 0", 0.0, 1.5, 0, 1},
        {"Y = 3", 1.5, 3.0, 1, 2},
        {"Y just below 3", 1.5, justBelow3, 1, 2},
        {"Y = 2.5", 1.5, 2.5, 1, 2},
        {"Y = 1.5", 2.5, 1.5, 2, 1},
        {"Y = 0", 2.5, 0.0, 2, 0},
        {"X = Y = 3", 3.0, 3.0, 2, 2},
        {"an interior point", 0.3, 2.7, 0, 2},
    };
    std::vector<Probe> probes;
    for (const Case& c : cases) probes.push_back({c.X, c.Y});
    const auto engine = regrid(probeGeometry(probes), old);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expectBlock(Access::f(*engine)[i][0], bilinear(old, cases[i].X, cases[i].Y, cases[i].x0, cases[i].y0));
    }
}

TEST(Regridding, PointsOutsideTheOldGridOrNotANumberStartFromEquilibrium) {
    const OldGrid old = allFluid(4, 3);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<Probe> probes = {
        {-tiny, 1.0},
        {1.0, -tiny},
        {std::nextafter(3.0, 4.0), 1.0},
        {1.0, std::nextafter(2.0, 3.0)},
        {NaN, 1.0},
        {1.0, NaN},
        {NaN, NaN},
        {-5.0, 7.0},
        {std::numeric_limits<double>::infinity(), 1.0},
    };
    const auto engine = regrid(probeGeometry(probes), old);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE("probe " + std::to_string(i));
        expectBlock(Access::f(*engine)[i][0], equilibrium(1.0, 0.0, 0.0));
    }
}

TEST(Regridding, BoundaryNodesStartFromTheEquilibriumOfTheirPrescribedValues) {
    const OldGrid old = allFluid(4, 3);
    const std::vector<Probe> probes = {
        {-1.0, 1.0, Velocity, 0.7, 0.05, -0.02},  // outside: equi(1, ux, uy)
        {5.0, 1.0, Density, 1.03, 0.4, 0.4},      // outside: equi(rho, 0, 0)
        {1.0, NaN, Velocity, 0.7, -0.01, 0.03},
        {1.0, 1.0, Wall, 1.5, 0.3, 0.3},          // on an old Fluid node: a Wall is at rest anyway
        {1.5, 0.5, Wall, 1.5, 0.3, 0.3},
        {-1.0, -1.0, OutputNode, 1.2, 0.1, 0.1},  // any other code: the rest equilibrium
    };
    const auto engine = regrid(probeGeometry(probes), old);
    const std::array<std::array<double, Q>, 6> expected = {
        equilibrium(1.0, 0.05, -0.02), equilibrium(1.03, 0.0, 0.0), equilibrium(1.0, -0.01, 0.03),
        equilibrium(1.0, 0.0, 0.0),    equilibrium(1.0, 0.0, 0.0),  equilibrium(1.0, 0.0, 0.0),
    };
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE("probe " + std::to_string(i));
        expectBlock(Access::f(*engine)[i][0], expected[i]);
    }
}

TEST(Regridding, EveryCodeButWallAndOutsideIsInterpolatedAlike) {
    const OldGrid old = allFluid(4, 4);
    const double codes[] = {Fluid, Velocity, Density, OutputNode, 5.0, 2.5, NaN};
    std::vector<Probe> probes;
    for (double code : codes) probes.push_back({1.25, 2.75, code, 1.1, 0.2, 0.3});
    const auto engine = regrid(probeGeometry(probes), old);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE("code " + std::to_string(codes[i]));
        expectBlock(Access::f(*engine)[i][0], bilinear(old, 1.25, 2.75, 1, 2));
    }
}

TEST(Regridding, OutsideNodesAreNotWritten) {
    const OldGrid old = allFluid(3, 3);
    const auto engine = regrid(probeGeometry({{1.0, 1.0, Outside}, {0.5, 0.5, Outside}, {9.0, 9.0, Outside}}), old, 7.0);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < Q; ++k) EXPECT_BITEQ(Access::f(*engine)[i][0][k], 7.0);
}

TEST(Regridding, CornersThatAreNotFluidNeverContribute) {
    // Old grid, top row y = 1:  . # V . D
    //                  y = 0:   x o # . .
    // Cells from the left: (0,0): corners x o # . -> Fluid only at (0, 1)
    //                      (1,0): o # V #        -> none
    //                      (2,0): # . . V        -> (3, 0), (3, 1)
    //                      (3,0): . . D .        -> (3, 0), (4, 0), (3, 1)
    OldGrid old(strelo_test::geometryFromAscii({".#V.D", "xo#.."}));
    const std::vector<Probe> probes = {
        {0.25, 0.5},                              // one Fluid corner
        {1.5, 0.5, Velocity, 0.0, 0.04, 0.01},    // no Fluid corner: equilibrium start
        {2.5, 0.25},                              // two Fluid corners
        {3.75, 0.6},                              // three Fluid corners
        {1.0, 1.0},                               // on an old Wall node
    };
    const auto engine = regrid(probeGeometry(probes), old);
    const auto shepard = [&](double X, double Y, const std::vector<std::array<int, 2>>& samples) {
        std::array<double, Q> b{};
        std::vector<double> xn, yn, fn;
        for (const auto& s : samples) {
            xn.push_back(s[0]);
            yn.push_back(s[1]);
        }
        for (int k = 0; k < Q; ++k) {
            fn.clear();
            for (const auto& s : samples) fn.push_back(old.value(s[0], s[1], k));
            b[static_cast<std::size_t>(k)] = Access::ShepardInterpolation(X, Y, static_cast<int>(samples.size()),
                                                                          xn.data(), yn.data(), fn.data(), 1.0);
        }
        return b;
    };
    {
        SCOPED_TRACE("one Fluid corner gives its populations, up to the rounding of the weight");
        expectBlock(Access::f(*engine)[0][0], shepard(0.25, 0.5, {{0, 1}}));
        for (int k = 0; k < Q; ++k) EXPECT_NEAR(Access::f(*engine)[0][0][k], old.value(0, 1, k), 1e-16);
    }
    {
        SCOPED_TRACE("no Fluid corner");
        expectBlock(Access::f(*engine)[1][0], equilibrium(1.0, 0.04, 0.01));
    }
    {
        SCOPED_TRACE("two Fluid corners, in corner order");
        expectBlock(Access::f(*engine)[2][0], shepard(2.5, 0.25, {{3, 0}, {3, 1}}));
    }
    {
        SCOPED_TRACE("three Fluid corners, in corner order");
        expectBlock(Access::f(*engine)[3][0], shepard(3.75, 0.6, {{3, 0}, {4, 0}, {3, 1}}));
    }
    {
        SCOPED_TRACE("on an old Wall node whose cell has no Fluid corner");
        // X = 1 lies in the cell from column 1; Y = 1 is the last row, so the cell from row 0:
        // o # V # has no Fluid corner.
        expectBlock(Access::f(*engine)[4][0], equilibrium(1.0, 0.0, 0.0));
    }
}

TEST(Regridding, AnInverseDistanceCellTakesTheGeneralPowerFunctionBitForBit) {
    // The cell of (2.6, 1.3) has corners (2, 1), (3, 1), (3, 2) and the Wall (2, 2); the first
    // three are the samples, in corner order, and (3, 1) lies just under 0.5 away.
    OldGrid old(strelo_test::geometryFromAscii({"..#.", "....", "...."}));
    const auto engine = regrid(probeGeometry({{2.6, 1.3}}), old);
    const std::vector<double> xn = {2.0, 3.0, 3.0};
    const std::vector<double> yn = {1.0, 1.0, 2.0};
    bool toldReciprocalApart = false;
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        const std::vector<double> fn = {old.value(2, 1, k), old.value(3, 1, k), old.value(3, 2, k)};
        const double expected = shepardStepByStep(2.6, 1.3, xn, yn, fn);
        toldReciprocalApart |= !sameBits(expected, shepardStepByStep(2.6, 1.3, xn, yn, fn, Weighting::Reciprocal));
        EXPECT_BITEQ(Access::f(*engine)[0][0][k], expected);
    }
    EXPECT_TRUE(toldReciprocalApart) << "the populations must tell pow(d, -1) from 1 / d";
}

TEST(Regridding, CornerCodesComeFromTheOldMatrixAlone) {
    // Old codes 5, 2.5 and NaN are no Fluid, whatever else they are: the cell of (0.5, 0.5) has a
    // single Fluid corner, (1, 1).
    GeoMatrix geo(2, 2);
    geo.SetCode(0, 0, 5.0);
    geo.SetCode(1, 0, 2.5);
    geo.SetCode(0, 1, NaN);
    OldGrid old(std::move(geo));
    const auto engine = regrid(probeGeometry({{0.5, 0.5}}), old);
    expectBlock(Access::f(*engine)[0][0], oldBlock(old, 1, 1));
}

TEST(Regridding, AnOldGridOfOneColumnOrOneRowGivesTheEquilibriumStart) {
    struct Case {
        const char* name;
        int nx;
        int ny;
        Probe probe;
    };
    const Case cases[] = {
        {"one column", 1, 4, {0.0, 1.5, Velocity, 0.0, 0.02, 0.0}},
        {"one row", 4, 1, {2.0, 0.0, Density, 1.01}},
        {"one node", 1, 1, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OldGrid old = allFluid(c.nx, c.ny);
        const auto engine = regrid(probeGeometry({c.probe}), old);
        const double density = c.probe.code == Density ? c.probe.density : 1.0;
        const double ux = c.probe.code == Velocity ? c.probe.ux : 0.0;
        const double uy = c.probe.code == Velocity ? c.probe.uy : 0.0;
        expectBlock(Access::f(*engine)[0][0], equilibrium(density, ux, uy));
    }
}

TEST(Regridding, RefiningBySpacingHalfCopiesCoincidentNodesAndAveragesBetweenThem) {
    // Old 3 x 3 at spacing 1, new 5 x 5 at spacing 0.5 over the same square.
    const OldGrid old = allFluid(3, 3);
    GeoMatrix fine(5, 5, 0.0, 0.0, 0.5);
    const auto engine = regrid(fine, old);
    double*** f = Access::f(*engine);
    for (int x = 0; x < 5; ++x) {
        for (int y = 0; y < 5; ++y) {
            SCOPED_TRACE("fine node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            if (x % 2 == 0 && y % 2 == 0) {
                expectBlock(f[x][y], oldBlock(old, x / 2, y / 2));
            } else {
                const int x0 = x / 2 == 2 ? 1 : x / 2;
                const int y0 = y / 2 == 2 ? 1 : y / 2;
                expectBlock(f[x][y], bilinear(old, 0.5 * x, 0.5 * y, x0, y0));
                for (int k = 0; k < Q; ++k) {
                    // The midpoint of an edge is the mean of its two ends, up to rounding.
                    if (x % 2 == 1 && y % 2 == 0) {
                        EXPECT_NEAR(f[x][y][k], 0.5 * (old.value(x / 2, y / 2, k) + old.value(x / 2 + 1, y / 2, k)),
                                    1e-15);
                    }
                }
            }
        }
    }
}

}  // namespace
