// Tests of bilinear interpolation on a unit cell.

#include "Strelo.LB.Core/LBInterpolation.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/BitExact.h"

namespace {

using Strelo::LB::Core::LBInterpolation;
using ::testing::HasSubstr;

// The cell with lower-left corner (x0, y0) and samples f[0..3] in the corner order
// (x0, y0), (x0 + 1, y0), (x0 + 1, y0 + 1), (x0, y0 + 1).
struct Cell {
    double x0;
    double y0;
    double f[4];

    double at(double x, double y) const {
        return LBInterpolation::BiLineareInterpolation(x, y, x0, y0, f[0], x0 + 1, y0, f[1], x0 + 1, y0 + 1, f[2],
                                                       x0, y0 + 1, f[3]);
    }
    double cornerX(int i) const { return (i == 1 || i == 2) ? x0 + 1 : x0; }
    double cornerY(int i) const { return i >= 2 ? y0 + 1 : y0; }
};

TEST(LBInterpolationTest, ReturnsTheCornerSampleExactlyAtEachCorner) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> population(0.0, 0.5);
    std::uniform_real_distribution<double> any(-1e3, 1e3);
    std::uniform_int_distribution<int> index(-5, 400);
    std::vector<Cell> cells = {
        {0, 0, {1.0 / 9, 1.0 / 36, 4.0 / 9, 0.1}},
        {3, 7, {-2.5e-17, 1e300, -1e-300, 0.0}},
        {-1, -4, {0.3, -0.7, 1.1, 5e-324}},
    };
    for (int i = 0; i < 200; ++i) {
        const double scale = i % 2 ? 1.0 : 1e-12;
        cells.push_back({static_cast<double>(index(rng)), static_cast<double>(index(rng)),
                         {population(rng) * scale, any(rng), population(rng), any(rng) * scale}});
    }
    for (const Cell& cell : cells) {
        for (int corner = 0; corner < 4; ++corner) {
            SCOPED_TRACE("cell at (" + std::to_string(cell.x0) + ", " + std::to_string(cell.y0) + "), corner " +
                         std::to_string(corner));
            ASSERT_BITEQ(cell.at(cell.cornerX(corner), cell.cornerY(corner)), cell.f[corner]);
        }
    }
}

TEST(LBInterpolationTest, HandCheckedPointsOfTheCell) {
    const Cell cell{2, 5, {1.0, 2.0, 4.0, 8.0}};
    struct Case {
        double tx, ty, expected;
    };
    const std::vector<Case> cases = {
        {0.5, 0.0, 1.5},       // along the lower edge
        {1.0, 0.5, 3.0},       // along the right edge
        {0.5, 1.0, 6.0},       // along the upper edge
        {0.0, 0.5, 4.5},       // along the left edge
        {0.5, 0.5, 3.75},      // the mean at the centre
        {0.25, 0.75, 5.5625},  // (1*3 + 2*1 + 4*3 + 8*9) / 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tx " + std::to_string(c.tx) + ", ty " + std::to_string(c.ty));
        EXPECT_BITEQ(cell.at(cell.x0 + c.tx, cell.y0 + c.ty), c.expected);
    }
}

TEST(LBInterpolationTest, ReproducesBilinearFunctionsInside) {
    // f = a + b*x + c*y + d*x*y is reproduced up to rounding; a mix-up of the corner order or
    // of the weights would miss it by far more.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        const double a = coefficient(rng), b = coefficient(rng), c = coefficient(rng), d = coefficient(rng);
        auto f = [&](double x, double y) { return a + b * x + c * y + d * x * y; };
        const double x0 = i % 7, y0 = i % 5;
        const Cell cell{x0, y0, {f(x0, y0), f(x0 + 1, y0), f(x0 + 1, y0 + 1), f(x0, y0 + 1)}};
        const double x = x0 + unit(rng), y = y0 + unit(rng);
        EXPECT_NEAR(cell.at(x, y), f(x, y), 1e-12) << "case " << i;
    }
}

TEST(LBInterpolationTest, CornersOutOfOrderAreRefused) {
    // Corners 2 and 3 swapped, a cell of width 2, and a shifted corner.
    const std::vector<std::vector<double>> corners = {
        {0, 0, 1, 0, 0, 1, 1, 1},
        {0, 0, 2, 0, 2, 1, 0, 1},
        {0, 0, 1, 0, 1, 1, 0, 2},
    };
    for (const auto& k : corners) {
        try {
            (void)LBInterpolation::BiLineareInterpolation(0.5, 0.5, k[0], k[1], 1.0, k[2], k[3], 2.0, k[4], k[5], 3.0,
                                                          k[6], k[7], 4.0);
            ADD_FAILURE() << "accepted corners (" << k[2] << ", " << k[3] << "), (" << k[4] << ", " << k[5]
                          << "), (" << k[6] << ", " << k[7] << ")";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr("not a unit cell"));
        }
    }
}

}  // namespace
