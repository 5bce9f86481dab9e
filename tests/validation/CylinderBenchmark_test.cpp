// The evaluation of the cylinder benchmark on made-up fields and signals, and its channel.

#include "CylinderBenchmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {
namespace {

// A line of nodes 0..n-1 with walls from `wallFrom` to `wallTo` (inclusive) and `f` elsewhere.
template <class F>
LineSample line(int n, int wallFrom, int wallTo, F f) {
    LineSample s;
    for (int i = 0; i < n; ++i) {
        const bool fluid = i < wallFrom || i > wallTo;
        s.position.push_back(i);
        s.value.push_back(fluid ? f(static_cast<double>(i)) : 99.0);
        s.fluid.push_back(fluid);
    }
    return s;
}

TEST(CylinderRecirculation, ZeroOfUxBehindTheRearPlacedLinearly) {
    // ux = x - 17.3 behind a wall up to node 10, the rear at 10.4: the bubble ends at 17.3.
    const LineSample ux = line(40, 6, 10, [](double x) { return x - 17.3; });
    const std::optional<double> length = recirculationLength(ux, 10.4);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 17.3 - 10.4, 1e-12);
}

TEST(CylinderRecirculation, IgnoresTheFlowUpstreamAndTheWallNodes) {
    // A sign change in front of the body (between nodes 2 and 3) and the positive values stored
    // in the wall nodes must not count: behind the body ux = (x - 30) / 10 turns at 30.
    const LineSample ux = line(40, 6, 10, [](double x) { return x < 3 ? -1.0 : (x < 6 ? 1.0 : (x - 30.0) / 10.0); });
    const std::optional<double> length = recirculationLength(ux, 10.5);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 30.0 - 10.5, 1e-12);
}

TEST(CylinderRecirculation, NoBubbleAndNoEnd) {
    EXPECT_EQ(recirculationLength(line(20, 3, 5, [](double) { return 0.2; }), 5.5), 0.0);
    EXPECT_FALSE(recirculationLength(line(20, 3, 5, [](double) { return -0.2; }), 5.5).has_value());
}

TEST(CylinderSurface, TakesTheNearestFluidNodeOnTheGivenSide) {
    // rho = 1 + x / 100 with the body's wall nodes 8..12 holding nonsense.
    const LineSample rho = line(30, 8, 12, [](double x) { return 1.0 + x / 100.0; });
    EXPECT_DOUBLE_EQ(surfaceValue(rho, 7.6, -1), 1.07);
    EXPECT_DOUBLE_EQ(surfaceValue(rho, 12.6, +1), 1.13);
    EXPECT_THROW(surfaceValue(rho, 29.5, +1), std::invalid_argument);
}

TEST(CylinderSignal, StrouhalAmplitudeAndMeanOfASine) {
    // Cl = 0.2 + 0.9 sin(2 pi f t) with f = 0.3, sampled 97 times per period over 12 periods.
    constexpr double f = 0.3;
    std::vector<double> t, cl;
    for (int i = 0; i < 12 * 97; ++i) {
        t.push_back(i / (97.0 * f) + 0.013);
        cl.push_back(0.2 + 0.9 * std::sin(2.0 * std::numbers::pi * f * t.back()));
    }
    const SignalSummary s = summarizeSignal(t, cl);
    ASSERT_TRUE(s.frequency.has_value());
    EXPECT_NEAR(*s.frequency, f, 1e-4 * f);
    EXPECT_EQ(s.periods, 10);  // the crossings at t = 1/f ... 11/f; the first sample lies after t = 0
    EXPECT_NEAR(s.mean, 0.2, 1e-3);
    EXPECT_NEAR(s.max, 1.1, 1e-3);
    EXPECT_NEAR(s.amplitude, 0.9, 1e-3);
}

TEST(CylinderSignal, NoFrequencyWithoutTwoPeriods) {
    std::vector<double> t, cl;
    for (int i = 0; i < 150; ++i) {
        t.push_back(i * 0.01);
        cl.push_back(std::sin(2.0 * std::numbers::pi * t.back()));
    }
    EXPECT_FALSE(summarizeSignal(t, cl).frequency.has_value());
    EXPECT_THROW(summarizeSignal({0.0, 1.0}, {0.0}), std::invalid_argument);
}

TEST(CylinderChannel, BenchmarkProportionsAtTenNodesAcross) {
    const CylinderGrid grid = cylinderGrid(10);
    EXPECT_EQ(grid.nx, 222);
    EXPECT_EQ(grid.ny, 43);  // 41 fluid rows: 4.1 diameters
    EXPECT_DOUBLE_EQ(grid.centreX, 20.5);
    EXPECT_DOUBLE_EQ(grid.centreY, 20.5);
    const auto geo = buildCylinderChannel(grid, 0.1);
    using Strelo::LB::MC::CodeValue;
    using Strelo::LB::MC::NodeCode;
    int solid = 0;
    for (int i = 0; i < grid.nx; ++i) {
        for (int j = 1; j < grid.ny - 1; ++j) {
            if (i == 0 || i == grid.nx - 1) continue;
            const bool wall = geo.Matrix().Get(i, j, Strelo::LB::MC::CodeLayer) == CodeValue(NodeCode::Wall);
            EXPECT_EQ(wall, grid.solid(i, j)) << i << ", " << j;
            if (!wall) continue;
            ++solid;
            // The force rectangle holds every wall node of the cylinder, with room to spare.
            EXPECT_TRUE(i > grid.x0 && i < grid.x1 - 1 && j > grid.y0 && j < grid.y1 - 1) << i << ", " << j;
        }
    }
    EXPECT_NEAR(solid, std::numbers::pi * 25.0, 8.0);  // the disc's area in nodes
    EXPECT_GT(grid.y0, 0);
    EXPECT_LT(grid.y1, grid.ny - 1);
    // The inlet's parabola has mean 0.1 over the fluid rows and vanishes at the walls' surfaces.
    double sum = 0.0;
    for (int j = 1; j < grid.ny - 1; ++j) sum += geo.Matrix().Get(0, j, Strelo::LB::MC::VelocityXLayer);
    EXPECT_NEAR(sum / (grid.ny - 2), 0.1, 2e-4);
    EXPECT_EQ(geo.Matrix().Get(grid.nx - 1, 5, Strelo::LB::MC::CodeLayer), CodeValue(NodeCode::Density));
}


TEST(CylinderSurface, ExtrapolatesFromTheNearestFluidSamplesToTheSurfacePoint) {
    // rho = 1 + x / 100 + x^2 / 1000 outside a body from node 8 to 12: the line through two
    // samples is exact for the linear part, the parabola through three for all of it.
    const auto f = [](double x) { return 1.0 + x / 100.0 + x * x / 1000.0; };
    const auto linear = [](double x) { return 1.0 + x / 100.0; };
    const LineSample quadratic = line(30, 8, 12, f);
    const LineSample straight = line(30, 8, 12, linear);
    const struct {
        double surface;
        int side;
    } points[] = {{7.6, -1}, {12.6, +1}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.surface);
        EXPECT_EQ(surfaceExtrapolated(straight, p.surface, p.side, 1), surfaceValue(straight, p.surface, p.side));
        EXPECT_NEAR(surfaceExtrapolated(straight, p.surface, p.side, 2), linear(p.surface), 1e-14);
        EXPECT_NEAR(surfaceExtrapolated(quadratic, p.surface, p.side, 3), f(p.surface), 1e-14);
        // The nearest node alone is off by the slope times its distance.
        EXPECT_GT(std::fabs(surfaceExtrapolated(straight, p.surface, p.side, 1) - linear(p.surface)), 3e-3);
    }
    EXPECT_THROW(surfaceExtrapolated(straight, 7.6, -1, 0), std::invalid_argument);
    EXPECT_THROW(surfaceExtrapolated(straight, 7.6, -1, 4), std::invalid_argument);
    EXPECT_THROW(surfaceExtrapolated(straight, 28.5, +1, 2), std::invalid_argument);  // one sample behind it
}

TEST(CylinderSignal, RefinedMaximumOfAParabolaIsItsVertex) {
    // y = 2 - (t - 0.537)^2 sampled every 0.1: the vertex lies between the samples.
    std::vector<double> t, y;
    for (int i = 0; i <= 10; ++i) {
        t.push_back(0.1 * i);
        y.push_back(2.0 - (t.back() - 0.537) * (t.back() - 0.537));
    }
    const auto [value, at] = refinedMaximum(t, y);
    EXPECT_NEAR(value, 2.0, 1e-12);
    EXPECT_NEAR(at, 0.537, 1e-12);
    // At an end of the samples the largest sample itself.
    const auto [end, endAt] = refinedMaximum({0.0, 1.0, 2.0}, {1.0, 2.0, 3.0});
    EXPECT_EQ(end, 3.0);
    EXPECT_EQ(endAt, 2.0);
    EXPECT_THROW(refinedMaximum({}, {}), std::invalid_argument);
    EXPECT_THROW(refinedMaximum({0.0, 1.0}, {1.0}), std::invalid_argument);
}

TEST(CylinderChannel, CutsLieOnTheCircleForEveryLinkIntoTheCylinder) {
    for (const int d : {5, 10, 20}) {
        SCOPED_TRACE(d);
        const CylinderGrid grid = cylinderGrid(d);
        const std::vector<Strelo::LB::MC::WallCut> cuts = cylinderCuts(grid);
        std::size_t links = 0;
        for (int i = grid.x0; i < grid.x1; ++i) {
            for (int j = grid.y0; j < grid.y1; ++j) {
                if (grid.solid(i, j)) continue;
                for (int k = 1; k < Strelo::LB::MC::Q; ++k) {
                    const auto& e = Strelo::LB::MC::Directions[static_cast<std::size_t>(k)];
                    if (grid.solid(i + e.ex, j + e.ey)) ++links;
                }
            }
        }
        EXPECT_EQ(cuts.size(), links) << "one cut per link from a fluid node into the cylinder";
        for (const auto& c : cuts) {
            ASSERT_GT(c.q, 0.0);
            ASSERT_LE(c.q, 1.0);
            const auto& e = Strelo::LB::MC::Directions[static_cast<std::size_t>(c.direction)];
            const double x = c.x + c.q * e.ex - grid.centreX;
            const double y = c.y + c.q * e.ey - grid.centreY;
            EXPECT_NEAR(std::hypot(x, y), grid.radius, 1e-9) << c.x << ", " << c.y << ", " << c.direction;
        }
    }
}

TEST(CylinderRamp, TheInflowFollowsTheSineOverEightSeconds) {
    const struct {
        double seconds;
        double fraction;
    } table[] = {{-1.0, 0.0}, {0.0, 0.0}, {2.0, std::sqrt(0.5)}, {4.0, 1.0}, {6.0, std::sqrt(0.5)}, {8.0, 0.0},
                 {9.0, 0.0}};
    for (const auto& row : table) EXPECT_NEAR(rampFraction(row.seconds), row.fraction, 1e-15) << row.seconds;
    // The inlet's mean follows the fraction; the rest of the channel stays as built.
    const CylinderGrid grid = cylinderGrid(10);
    Strelo::Geometries::GeoMatrix geo = buildCylinderChannel(grid, 0.1);
    const Strelo::Geometries::GeoMatrix before = geo;
    for (const double t : {1.0, 4.0, 7.5}) {
        setInletParabola(geo, grid, 0.1 * rampFraction(t));
        double sum = 0.0;
        for (int j = 1; j < grid.ny - 1; ++j) sum += geo.Matrix().Get(0, j, Strelo::LB::MC::VelocityXLayer);
        EXPECT_NEAR(sum / (grid.ny - 2), 0.1 * rampFraction(t), 2e-4 * rampFraction(t)) << t;
    }
    for (int i = 1; i < grid.nx; ++i) {
        for (int j = 0; j < grid.ny; ++j) {
            for (const auto layer : {Strelo::LB::MC::CodeLayer, Strelo::LB::MC::VelocityXLayer,
                                     Strelo::LB::MC::DensityLayer}) {
                ASSERT_EQ(geo.Matrix().Get(i, j, layer), before.Matrix().Get(i, j, layer)) << i << ", " << j;
            }
        }
    }
}

TEST(PublishedIntervals, DeviationIsRelativeToTheNearerEndsMagnitude) {
    const struct {
        PublishedInterval interval;
        double value;
        double deviation;
    } table[] = {
        {PublishedDrag20, 5.58, 0.0},
        {PublishedDrag20, 5.59 * 1.01, 0.01},
        {PublishedDrag20, 5.57 * 0.98, 0.02},
        {PublishedPressureDropRamp, -0.110, 0.0},
        {PublishedPressureDropRamp, -0.105 + 0.105 * 0.03, 0.03},  // above, towards 0
        {PublishedPressureDropRamp, -0.115 * 1.04, 0.04},         // below
    };
    for (const auto& row : table) {
        EXPECT_NEAR(row.interval.deviation(row.value), row.deviation, 1e-12) << row.value;
    }
}

}  // namespace
}  // namespace strelo_validate
