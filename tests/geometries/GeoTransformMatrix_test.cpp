// Tests of affine transforms: the point product, composition and inversion.

#include "Strelo.Geometries/GeoTransformMatrix.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "support/BitExact.h"

namespace Strelo::Geometries {

// Readable failure output for points (found by argument-dependent lookup).
void PrintTo(const Geo2D& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }

}  // namespace Strelo::Geometries

namespace {

using Strelo::Geometries::Geo2D;
using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using ::testing::HasSubstr;

// Applies transforms to points and compares the results with hand-computed values or with another
// route to the same point. In the constructor's six entries the first and third weigh x and y for
// the new X, the second and fourth do so for the new Y, and the last two are the offset. Compose
// and Inverted are checked through that point product, first on small cases and then on random
// transforms from fixed seeds. Exact comparison is kept for inputs without rounding differences;
// the others get a tolerance.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A braced list evaluates its elements from left to right, so the draws fill the entries in a
// fixed order for a given seed. Ordinary function arguments would have no such guarantee.
GeoTransformMatrix randomTransform(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> entry(-3.0, 3.0);
    return {entry(rng), entry(rng), entry(rng), entry(rng), entry(rng), entry(rng)};
}

// Entries that are small multiples of 1/8, so every product and sum below is exact.
GeoTransformMatrix dyadicTransform(std::mt19937_64& rng) {
    // Yields -3 to 3 in steps of 0.125.
    std::uniform_int_distribution<int> eighths(-24, 24);
    auto e = [&] { return eighths(rng) / 8.0; };
    return {e(), e(), e(), e(), e(), e()};
}

// The tolerance is absolute, so callers must choose it for the size of their coordinates.
void expectNear(const Geo2D& actual, const Geo2D& expected, double tolerance) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
}

TEST(Geo2DTest, FreshPointIsTheOrigin) {
    // A const object without an initializer compiles only if the type sets its own members, so
    // this line already rules out a point with indeterminate coordinates.
    const Geo2D p;
    EXPECT_BITEQ(p.X, 0.0);
    EXPECT_BITEQ(p.Y, 0.0);
}

TEST(GeoTransformMatrixTest, ProductAppliesLinearPartThenOffset) {
    // Six different primes make a swapped entry visible. The result is (63, 86), whereas a
    // transposed linear part would give X = 2 + 30 + 11 = 43.
    const GeoTransformMatrix m(2.0, 3.0, 5.0, 7.0, 11.0, 13.0);
    const Geo2D p = m * Geo2D{1.0, 10.0};
    EXPECT_BITEQ(p.X, 2.0 * 1.0 + 5.0 * 10.0 + 11.0);
    EXPECT_BITEQ(p.Y, 3.0 * 1.0 + 7.0 * 10.0 + 13.0);
}

TEST(GeoTransformMatrixTest, ProductAddsTheOffsetLast) {
    // (1 + 2^-53) + -1 rounds the small term away first; 1 + (2^-53 + -1) would keep it.
    const double tiny = std::ldexp(1.0, -53);
    // The sum 1 + 2^-53 lies halfway between two doubles and rounds to the even one, 1, so adding
    // -1 gives exactly 0. The other grouping would give 2^-53.
    const GeoTransformMatrix m(1.0, 0.0, tiny, 1.0, -1.0, 0.0);
    EXPECT_BITEQ((m * Geo2D{1.0, 1.0}).X, 0.0);
    // Both products round before they are added: a*a - a*a is exactly 0, while a fused
    // multiply-add of either product would leave the rounding error 2^-104 of the other.
    const double a = 1.0 + std::ldexp(1.0, -52);
    // Building the product with contraction into fused multiply-adds would therefore make this
    // check fail.
    const GeoTransformMatrix n(a, 0.0, -a, 1.0, 0.0, 0.0);
    EXPECT_BITEQ((n * Geo2D{a, a}).X, 0.0);
}

TEST(GeoTransformMatrixTest, NamedTransforms) {
    const Geo2D p{3.0, -4.0};
    EXPECT_EQ(GeoTransformMatrix::Identity() * p, p);
    EXPECT_EQ(GeoTransformMatrix() * p, p);
    // The extra parentheses around the expected point keep the macro from splitting its arguments
    // at the comma inside the braces.
    EXPECT_EQ(GeoTransformMatrix::Translation(0.5, 2.0) * p, (Geo2D{3.5, -2.0}));
    EXPECT_EQ(GeoTransformMatrix::Scaling(2.0, -0.5) * p, (Geo2D{6.0, 2.0}));
}

TEST(GeoTransformMatrixTest, ComposeAppliesFirstThenSecond) {
    const auto translate = GeoTransformMatrix::Translation(1.0, 2.0);
    const auto scale = GeoTransformMatrix::Scaling(2.0, 3.0);
    // Translating first takes (1, 1) to (2, 3) and then (4, 9). In the other order it goes to (2,
    // 3) and then (3, 5).
    EXPECT_EQ((GeoTransformMatrix::Compose(translate, scale) * Geo2D{1.0, 1.0}), (Geo2D{4.0, 9.0}));
    EXPECT_EQ((GeoTransformMatrix::Compose(scale, translate) * Geo2D{1.0, 1.0}), (Geo2D{3.0, 5.0}));
    // A rotation by a quarter turn and a shear do not commute either.
    const GeoTransformMatrix rotate(0.0, 1.0, -1.0, 0.0, 0.0, 0.0);  // (x, y) -> (-y, x)
    const GeoTransformMatrix shear(1.0, 0.0, 1.0, 1.0, 0.0, 0.0);    // (x, y) -> (x + y, y)
    // The rotation takes (1, 2) to (-2, 1) and the shear takes that to (-1, 1). Shearing first
    // gives (3, 2), then (-2, 3).
    EXPECT_EQ((GeoTransformMatrix::Compose(rotate, shear) * Geo2D{1.0, 2.0}), (Geo2D{-1.0, 1.0}));
    EXPECT_EQ((GeoTransformMatrix::Compose(shear, rotate) * Geo2D{1.0, 2.0}), (Geo2D{-2.0, 3.0}));
}

TEST(GeoTransformMatrixTest, ComposeMatchesApplyingInTurn) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> coordinate(-40, 40);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const auto a = dyadicTransform(rng);
        const auto b = dyadicTransform(rng);
        // Quarter steps up to 10 in size keep every intermediate value a multiple of 1/256 below
        // 400, which needs far fewer than the 53 bits of a double.
        const Geo2D p{coordinate(rng) / 4.0, coordinate(rng) / 4.0};
        // Exact arithmetic throughout, so both ways agree to the bit.
        EXPECT_EQ(GeoTransformMatrix::Compose(a, b) * p, b * (a * p));
    }
    // With general entries the two routes round differently. Results stay below about 730, where
    // neighbouring doubles are about 1.1e-13 apart, so 1e-12 leaves room for a few roundings.
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const auto a = randomTransform(rng);
        const auto b = randomTransform(rng);
        const Geo2D p{coordinate(rng) * 0.37, coordinate(rng) * 0.61};
        expectNear(GeoTransformMatrix::Compose(a, b) * p, b * (a * p), 1e-12);
    }
}

TEST(GeoTransformMatrixTest, InvertedUndoesTheTransform) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    int tested = 0;
    // Counts accepted transforms, not draws, so skipping nearly singular ones does not reduce the
    // number tested.
    while (tested < 200) {
        const auto m = randomTransform(rng);
        const double det = m.M11 * m.M22 - m.M12 * m.M21;
        if (std::abs(det) < 0.1) continue;  // keep the conditioning modest for a fixed tolerance
        ++tested;
        SCOPED_TRACE(tested);
        const auto inverse = m.Inverted();
        const Geo2D p{coordinate(rng), coordinate(rng)};
        // The inverse is tried on both sides, before and after the transform, and the composed
        // matrix below must come out as the identity entry by entry.
        expectNear(inverse * (m * p), p, 1e-10);
        expectNear(m * (inverse * p), p, 1e-10);
        const auto identity = GeoTransformMatrix::Compose(m, inverse);
        EXPECT_NEAR(identity.M11, 1.0, 1e-12);
        EXPECT_NEAR(identity.M12, 0.0, 1e-12);
        EXPECT_NEAR(identity.M21, 0.0, 1e-12);
        EXPECT_NEAR(identity.M22, 1.0, 1e-12);
        EXPECT_NEAR(identity.OffsetX, 0.0, 1e-12);
        EXPECT_NEAR(identity.OffsetY, 0.0, 1e-12);
    }
}

TEST(GeoTransformMatrixTest, InvertedOfAnAxisAlignedTransformUsesExactReciprocals) {
    const GeoTransformMatrix m(0.1, 0.0, 0.0, 0.3, 0.7, -0.2);
    const auto inverse = m.Inverted();
    // Dividing 0.3 by the determinant 0.1 * 0.3 could round differently from 1 / 0.1, so the
    // axis-aligned case has to take plain reciprocals.
    EXPECT_BITEQ(inverse.M11, 1.0 / 0.1);
    EXPECT_BITEQ(inverse.M22, 1.0 / 0.3);
    EXPECT_BITEQ(inverse.M12, 0.0);
    EXPECT_BITEQ(inverse.M21, 0.0);
    // Invertible although the product of the diagonal underflows.
    const auto tiny = GeoTransformMatrix::Scaling(1e-200, 1e-200).Inverted();
    // The determinant 1e-200 * 1e-200 underflows to 0, so a test on it alone would call this
    // transform singular.
    EXPECT_BITEQ(tiny.M11, 1.0 / 1e-200);
    EXPECT_BITEQ(tiny.M22, 1.0 / 1e-200);
}

TEST(GeoTransformMatrixTest, InvertedWorldToGridGivesTheWorldPointsOfNodes) {
    // World-to-grid is here a scale of 4 with offsets 6 and -9, and its inverse a scale of 0.25
    // with the origin as offset, all exact. Node (8, 4) returns to (0.5, 3.25).
    const GeoMatrix m(9, 5, -1.5, 2.25, 0.25);
    const auto toWorld = m.WorldGeoMatrixTransformer().Matrix().Inverted();
    for (int x = 0; x < m.SizeX(); ++x) {
        for (int y = 0; y < m.SizeY(); ++y) {
            const Geo2D w = toWorld * Geo2D{static_cast<double>(x), static_cast<double>(y)};
            EXPECT_BITEQ(w.X, m.Matrix().Get(x, y, 0));
            EXPECT_BITEQ(w.Y, m.Matrix().Get(x, y, 1));
        }
    }
}

TEST(GeoTransformMatrixTest, InvertedRefusesSingularAndNonFiniteTransforms) {
    struct Case {
        const char* what;
        GeoTransformMatrix m;
        const char* expected;
    };
    // The rank-one case has determinant 1 * 4 - 2 * 2 = 0. Scaling by 1e-310 is not singular, but
    // its reciprocal 1e310 exceeds the double range. In the last case the determinant overflows to
    // infinity, and the expected message is the one for singular transforms.
    const std::vector<Case> cases = {
        {"zero", {0.0, 0.0, 0.0, 0.0, 1.0, 1.0}, "is singular"},
        {"rank one", {1.0, 2.0, 2.0, 4.0, 0.0, 0.0}, "is singular"},
        {"collapsed axis", GeoTransformMatrix::Scaling(0.0, 1.0), "is singular"},
        {"NaN entry", {1.0, 0.0, nan, 1.0, 0.0, 0.0}, "is not finite"},
        {"infinite offset", {1.0, 0.0, 0.0, 1.0, inf, 0.0}, "is not finite"},
        {"inverse overflows", GeoTransformMatrix::Scaling(1e-310, 1.0), "too close to singular"},
        {"determinant overflows", {1e200, 1e200, -1e200, 1e200, 0.0, 0.0}, "is singular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)c.m.Inverted();
            ADD_FAILURE() << "inverted";
        } catch (const std::domain_error& e) {
            // The message must give the reason and also name the entries, for which M11 stands
            // here.
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
            EXPECT_THAT(e.what(), HasSubstr("M11"));
        }
    }
}

}  // namespace
