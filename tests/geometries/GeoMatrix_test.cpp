// Tests of the geometry matrix: layers, world coordinates, world-to-grid transform, checks.

#include "Strelo.Geometries/GeoMatrix.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/BitExact.h"

namespace {

using Strelo::Geometries::Geo2D;
using Strelo::Geometries::GeoMatrix;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Builds grids from a size, an origin and a spacing, then reads them back through Matrix().Get and
// maps points with the matrix from WorldGeoMatrixTransformer(). Layers 0 and 1 hold each node's
// world x and y, while layer 2 and those above start at zero and take what the setters write. Most
// comparisons are exact, which works because the inputs are chosen so that rounding is either
// absent or the same on both sides; one test allows a unit in the last place instead. The later
// tests cover refused access, copying, moving and a subclass that replaces the lookup.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Holds the five constructor arguments in constructor order. The tables below fill it by position,
// so reordering the fields would still compile while swapping, say, the two origins.
struct Frame {
    int sizeX;
    int sizeY;
    double originX;
    double originY;
    double spacing;
};

// Labels a frame in failure output only. std::to_string keeps six decimals, so a spacing of 1/1024
// shows as 0.000977.
std::string describe(const Frame& f) {
    return std::to_string(f.sizeX) + " x " + std::to_string(f.sizeY) + " at (" + std::to_string(f.originX) + ", " +
           std::to_string(f.originY) + ") spacing " + std::to_string(f.spacing);
}

// Power-of-two spacings with origins that are multiples of the spacing: every world coordinate
// is stored exactly, so every node must map back to exactly its indices.
const std::vector<Frame> exactFrames = {
    {1, 1, 0.0, 0.0, 1.0},
    {7, 3, 0.0, 0.0, 1.0},
    {3, 7, -2.0, 5.0, 1.0},
    {37, 23, 0.0, 0.0, 0.5},
    {23, 37, -3.25, 1.75, 0.25},
    {16, 9, 4096.0, -2048.0, 1024.0},
    {40, 40, 0.0, -1.0 / 1024.0, 1.0 / 1024.0},
    {5, 300, 1e6, 1e6, 0.125},
};

TEST(GeoMatrixTest, ConstructorFillsWorldLayersAndZeroesTheOthers) {
    // The sizes differ in x and y, and one column or one row is included, so a swap of the two
    // directions shows. Spacings such as 0.1 and 1/3 are not exact in binary.
    const std::vector<Frame> frames = {
        {4, 3, 0.0, 0.0, 1.0}, {3, 4, 0.1, -0.7, 0.1}, {1, 5, -2.5, 3.0, 1.0 / 3.0}, {6, 1, 1e5, 1e-5, 7.0}};
    for (const Frame& f : frames) {
        SCOPED_TRACE(describe(f));
        const GeoMatrix m(f.sizeX, f.sizeY, f.originX, f.originY, f.spacing);
        EXPECT_EQ(m.SizeX(), f.sizeX);
        EXPECT_EQ(m.SizeY(), f.sizeY);
        EXPECT_BITEQ(m.OriginX(), f.originX);
        EXPECT_BITEQ(m.OriginY(), f.originY);
        EXPECT_BITEQ(m.Spacing(), f.spacing);
        for (int x = 0; x < f.sizeX; ++x) {
            for (int y = 0; y < f.sizeY; ++y) {
                SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
                // The expected value uses one product and one sum, as the constructor must. Adding
                // the spacing up node by node could round differently and fail here for the
                // inexact spacings.
                EXPECT_BITEQ(m.Matrix().Get(x, y, 0), f.originX + x * f.spacing);
                EXPECT_BITEQ(m.Matrix().Get(x, y, 1), f.originY + y * f.spacing);
                for (int layer = 2; layer < GeoMatrix::LayerCount; ++layer)
                    EXPECT_BITEQ(m.Matrix().Get(x, y, layer), 0.0);
            }
        }
    }
}

// Node (2, 1) lies at world (2, 1) when origin and spacing are left out, so world and grid
// coordinates coincide and the transform has to be the identity.
TEST(GeoMatrixTest, DefaultFrameIsUnitSpacingAtTheOrigin) {
    const GeoMatrix m(3, 2);
    EXPECT_BITEQ(m.Matrix().Get(2, 1, 0), 2.0);
    EXPECT_BITEQ(m.Matrix().Get(2, 1, 1), 1.0);
    EXPECT_EQ(m.WorldGeoMatrixTransformer().Matrix(), Strelo::Geometries::GeoTransformMatrix::Identity());
}

// Sends each stored world point back through the transform. With origin (-3.25, 1.75) and spacing
// 0.25, node (2, 1) is stored as (-2.75, 2.0); a scale of 4 with offsets 13 and -7 returns (2, 1).
TEST(GeoMatrixTest, WorldToGridMapsEveryNodeToItsIndicesExactlyForPowerOfTwoSpacing) {
    for (const Frame& f : exactFrames) {
        SCOPED_TRACE(describe(f));
        const GeoMatrix m(f.sizeX, f.sizeY, f.originX, f.originY, f.spacing);
        const auto& toGrid = m.WorldGeoMatrixTransformer().Matrix();
        for (int x = 0; x < f.sizeX; ++x) {
            for (int y = 0; y < f.sizeY; ++y) {
                const Geo2D p = toGrid * Geo2D{m.Matrix().Get(x, y, 0), m.Matrix().Get(x, y, 1)};
                // ASSERT leaves the test at the first wrong node, so one bad transform does not
                // report every node of every frame.
                ASSERT_BITEQ(p.X, static_cast<double>(x)) << "node (" << x << ", " << y << ")";
                ASSERT_BITEQ(p.Y, static_cast<double>(y)) << "node (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(GeoMatrixTest, WorldToGridMapsPointsBetweenNodesToFractionalIndices) {
    for (const Frame& f : exactFrames) {
        SCOPED_TRACE(describe(f));
        const GeoMatrix m(f.sizeX, f.sizeY, f.originX, f.originY, f.spacing);
        const auto& toGrid = m.WorldGeoMatrixTransformer().Matrix();
        // A quarter of the spacing past the last node and a half before the first one.
        const Geo2D beyond = toGrid * Geo2D{f.originX + (f.sizeX - 0.75) * f.spacing, f.originY - 0.5 * f.spacing};
        // The transform neither rounds nor clamps to the grid. For seven columns at unit spacing
        // the last index is 6 and the point must come out at 6.25; the y half a spacing before the
        // first row gives -0.5.
        EXPECT_BITEQ(beyond.X, f.sizeX - 0.75);
        EXPECT_BITEQ(beyond.Y, -0.5);
    }
}

// Zero origins keep the offset out of the sum, so no cancellation can enlarge the error. What
// remains is the rounding of the node coordinate and of scaling it back.
TEST(GeoMatrixTest, WorldToGridMissesByAtMostAnUlpForOtherSpacingsAtTheOrigin) {
    const std::vector<Frame> frames = {{500, 3, 0.0, 0.0, 0.1},  {500, 3, 0.0, 0.0, 1.0 / 3.0},
                                       {500, 3, 0.0, 0.0, 0.3},  {500, 3, 0.0, 0.0, 3.0},
                                       {500, 3, 0.0, 0.0, 1e-3}, {3, 500, 0.0, 0.0, 0.7}};
    // Gives the gap from i to the next double above it: 2^-44 for 256 to 511, but only the
    // smallest subnormal for 0, so index 0 has practically no slack.
    auto ulp = [](int i) { return std::nextafter(static_cast<double>(i), inf) - i; };
    for (const Frame& f : frames) {
        SCOPED_TRACE(describe(f));
        const GeoMatrix m(f.sizeX, f.sizeY, f.originX, f.originY, f.spacing);
        const auto& toGrid = m.WorldGeoMatrixTransformer().Matrix();
        for (int x = 0; x < f.sizeX; ++x) {
            for (int y = 0; y < f.sizeY; ++y) {
                const Geo2D p = toGrid * Geo2D{m.Matrix().Get(x, y, 0), m.Matrix().Get(x, y, 1)};
                ASSERT_LE(std::abs(p.X - x), ulp(x)) << "node (" << x << ", " << y << ")";
                ASSERT_LE(std::abs(p.Y - y), ulp(y)) << "node (" << x << ", " << y << ")";
            }
        }
    }
}

// Each case spoils an otherwise usable frame and expects std::invalid_argument with a message that
// shows the offending value. Another exception type would escape the catch and fail the test.
TEST(GeoMatrixTest, RefusesBadFramesNamingTheValue) {
    struct Case {
        const char* what;
        Frame frame;
        const char* expected;  // part of the message
    };
    // NaN needs its own row because it compares false with everything, so a plain "spacing <= 0"
    // check would let it pass. The last three rows use finite arguments whose derived values
    // overflow: the last node at 2 * 1e308, the reciprocal 1 / 1e-310, and the offset 1e300 /
    // 1e-10, which is 1e310.
    const std::vector<Case> cases = {
        {"zero columns", {0, 3, 0.0, 0.0, 1.0}, "sizeX must be at least 1, got 0"},
        {"negative columns", {-4, 3, 0.0, 0.0, 1.0}, "sizeX must be at least 1, got -4"},
        {"zero rows", {3, 0, 0.0, 0.0, 1.0}, "sizeY must be at least 1, got 0"},
        {"most negative rows", {3, std::numeric_limits<int>::min(), 0.0, 0.0, 1.0}, "got -2147483648"},
        {"zero spacing", {3, 3, 0.0, 0.0, 0.0}, "spacing must be finite and positive, got 0"},
        {"negative zero spacing", {3, 3, 0.0, 0.0, -0.0}, "spacing must be finite and positive, got -0"},
        {"negative spacing", {3, 3, 0.0, 0.0, -0.5}, "spacing must be finite and positive, got -0.5"},
        {"NaN spacing", {3, 3, 0.0, 0.0, nan}, "spacing must be finite and positive, got nan"},
        {"infinite spacing", {3, 3, 0.0, 0.0, inf}, "spacing must be finite and positive, got inf"},
        {"NaN origin", {3, 3, nan, 0.0, 1.0}, "origin must be finite, got (nan, 0)"},
        {"infinite origin", {3, 3, 0.0, -inf, 1.0}, "origin must be finite, got (0, -inf)"},
        {"overflowing extent", {3, 3, 0.0, 0.0, 1e308}, "last node (inf, inf) are not finite"},
        {"reciprocal overflows", {3, 3, 0.0, 0.0, 1e-310}, "spacing 1e-310"},
        {"offset overflows", {3, 3, 1e300, 0.0, 1e-10}, "world-to-grid transform that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const GeoMatrix m(c.frame.sizeX, c.frame.sizeY, c.frame.originX, c.frame.originY, c.frame.spacing);
            // Reached only if the constructor did not throw. It records the failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
        }
    }
}

TEST(GeoMatrixTest, LayersAreStoredPerNodeWithoutOverlap) {
    // Distinct values everywhere on a non-square matrix catch any mix-up of the index order.
    GeoMatrix m(5, 3);
    // The digits spell out the indices: (4, 2) layer 5 gives 425.5. The added 0.5 makes even entry
    // (0, 0, 0) nonzero, so an entry that was never written cannot pass.
    auto value = [](int x, int y, int layer) { return 100.0 * x + 10.0 * y + layer + 0.5; };
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 3; ++y)
            for (int layer = 0; layer < GeoMatrix::LayerCount; ++layer) m.Set(x, y, layer, value(x, y, layer));
    // Reading starts only after all writes are done. Checking each value right after its write
    // would miss a later write landing on the same entry.
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 3; ++y)
            for (int layer = 0; layer < GeoMatrix::LayerCount; ++layer)
                ASSERT_BITEQ(m.Matrix().Get(x, y, layer), value(x, y, layer))
                    << "(" << x << ", " << y << ", " << layer << ")";
}

// Fixes the layer numbers behind the named setters: code 2, density 3, velocity 4 and 5. The world
// layers of node (1, 0) must stay at 1.0 + 0.5 = 1.5 and 2.0.
TEST(GeoMatrixTest, NamedSettersWriteTheirLayersOnly) {
    GeoMatrix m(2, 2, 1.0, 2.0, 0.5);
    m.SetCode(1, 0, 3.0);
    m.SetDensity(1, 0, 1.25);
    m.SetVelocity(1, 0, -0.125, 0.0625);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 0), 1.5);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 1), 2.0);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 2), 3.0);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 3), 1.25);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 4), -0.125);
    EXPECT_BITEQ(m.Matrix().Get(1, 0, 5), 0.0625);
    // Every other node must still hold zeros from layer 2 up, which catches a setter that writes
    // to the wrong node.
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            if (x == 1 && y == 0) continue;
            for (int layer = 2; layer < GeoMatrix::LayerCount; ++layer)
                EXPECT_BITEQ(m.Matrix().Get(x, y, layer), 0.0) << "(" << x << ", " << y << ", " << layer << ")";
        }
    }
}

TEST(GeoMatrixTest, AccessOutsideThrowsNamingIndicesAndRanges) {
    struct Case {
        int x, y, layer;
    };
    // Each index has to be checked on its own: in a flat array with x outermost, (0, 3, 0) would
    // land on the valid entry (1, 0, 0). The extreme int values would overflow an offset computed
    // before the check.
    const std::vector<Case> cases = {{-1, 0, 0}, {4, 0, 0}, {0, -1, 0}, {0, 3, 0},  {0, 0, -1},
                                     {0, 0, 6},  {4, 3, 6}, {std::numeric_limits<int>::min(), 0, 2},
                                     {0, std::numeric_limits<int>::max(), 2}};
    GeoMatrix m(4, 3);
    // Marks the last valid entry, so the end of the test can tell whether a refused write changed
    // it.
    m.Set(3, 2, 5, 7.0);
    for (const Case& c : cases) {
        const std::string indices =
            "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") layer " + std::to_string(c.layer);
        SCOPED_TRACE(indices);
        // The message must give all three indices and all three ranges, even when only one index
        // is outside.
        const auto message = AllOf(HasSubstr(indices), HasSubstr("0 <= x < 4"), HasSubstr("0 <= y < 3"),
                                   HasSubstr("0 <= layer < 6"));
        try {
            (void)m.Matrix().Get(c.x, c.y, c.layer);
            ADD_FAILURE() << "Get accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_THAT(e.what(), message);
        }
        try {
            m.Set(c.x, c.y, c.layer, 1.0);
            ADD_FAILURE() << "Set accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_THAT(e.what(), message);
        }
        // SetCode takes no layer, so the two cases where only the layer is outside do not apply to
        // it.
        const bool nodeOutside = c.x < 0 || c.x >= 4 || c.y < 0 || c.y >= 3;
        if (nodeOutside) {
            EXPECT_THROW(m.SetCode(c.x, c.y, 1.0), std::out_of_range);
        }
    }
    EXPECT_THROW(m.SetVelocity(4, 0, 1.0, 1.0), std::out_of_range);
    // After all the refused writes of 1.0, the marker and an untouched entry still hold their old
    // values.
    EXPECT_BITEQ(m.Matrix().Get(3, 2, 5), 7.0);
    EXPECT_BITEQ(m.Matrix().Get(0, 0, 2), 0.0);
}

// A write to the copy must not reach the original, so the layers cannot be shared. The copy also
// keeps the transform and world coordinates: column 2 at spacing 0.5 lies at 1.0.
TEST(GeoMatrixTest, CopiesAreIndependent) {
    GeoMatrix original(3, 3, 0.0, 0.0, 0.5);
    original.SetCode(1, 1, 1.0);
    GeoMatrix copy = original;
    copy.SetCode(1, 1, 4.0);
    EXPECT_BITEQ(original.Matrix().Get(1, 1, 2), 1.0);
    EXPECT_BITEQ(copy.Matrix().Get(1, 1, 2), 4.0);
    EXPECT_EQ(copy.WorldGeoMatrixTransformer().Matrix(), original.WorldGeoMatrixTransformer().Matrix());
    EXPECT_BITEQ(copy.Matrix().Get(2, 2, 0), 1.0);
}

TEST(GeoMatrixTest, MovedFromMatrixIsEmptyAndRefusesAccess) {
    GeoMatrix source(3, 2, 0.0, 0.0, 0.5);
    source.SetCode(2, 1, 3.0);
    GeoMatrix moved = std::move(source);
    EXPECT_EQ(moved.SizeX(), 3);
    EXPECT_BITEQ(moved.Matrix().Get(2, 1, 2), 3.0);
    // The sizes must drop to 0 with the storage, so that every index is outside and access throws.
    // A defaulted move would leave plain int sizes at their old values.
    EXPECT_EQ(source.SizeX(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
    EXPECT_EQ(source.SizeY(), 0);
    EXPECT_THROW((void)source.Matrix().Get(0, 0, 0), std::out_of_range);

    // Move assignment has to replace the 1 x 1 size as well as the data, since node (2, 1) lies
    // outside the old grid. Its world x is 2 * 0.5 = 1.0.
    GeoMatrix target(1, 1);
    target = std::move(moved);
    EXPECT_EQ(target.SizeY(), 2);
    EXPECT_BITEQ(target.Matrix().Get(2, 1, 0), 1.0);
    EXPECT_THROW(moved.Set(0, 0, 0, 1.0), std::out_of_range);  // NOLINT(bugprone-use-after-move)
}

// A matrix whose lookup fails at one node, as a host's generated geometry might: the reads
// of the library go through the protected lookup.
class FailingGeoMatrix : public GeoMatrix {
public:
    // Builds a unit-spaced grid at the origin and remembers the node whose reads fail.
    FailingGeoMatrix(int sizeX, int sizeY, int failX, int failY) : GeoMatrix(sizeX, sizeY), mFailX(failX), mFailY(failY) {}

protected:
    // Indices are checked first, so a bad index gives std::out_of_range and not the simulated
    // failure. The chosen node then fails for every layer, and other reads go on to the base
    // class.
    double get(int x, int y, int layer) const override {
        checkIndices(x, y, layer);
        if (x == mFailX && y == mFailY) throw std::runtime_error("geometry source failed");
        return GeoMatrix::get(x, y, layer);
    }

private:
    int mFailX;
    int mFailY;
};

TEST(GeoMatrixTest, ReadsGoThroughTheOverridableLookup) {
    const FailingGeoMatrix failing(3, 3, 2, 1);
    // Reading through a base reference shows that Matrix().Get reaches the override by virtual
    // dispatch. std::out_of_range does not derive from std::runtime_error, so the two expected
    // failures below cannot be mistaken for each other.
    const GeoMatrix& asBase = failing;
    EXPECT_BITEQ(asBase.Matrix().Get(1, 1, 0), 1.0);
    EXPECT_THROW((void)asBase.Matrix().Get(2, 1, 2), std::runtime_error);
    EXPECT_THROW((void)asBase.Matrix().Get(3, 1, 2), std::out_of_range);
}

}  // namespace
