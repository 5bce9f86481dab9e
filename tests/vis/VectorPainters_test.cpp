// Tests of the arrow painters against the recording surface.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PainterFixture.h"
#include "support/AsciiGeometry.h"
#include "support/PainterTestAccess.h"

namespace vis_test {
namespace {

using Strelo::LB::Core::ILBVisComputation;
using Strelo::LB::Core::ValuesChangedEventArgs;
using Strelo::LB::Core::ValuesChangedEventHandler;
using Strelo::LB::MC::PainterTestAccess;

// The one colour expected of PaintVectors, whatever the speed of the node.
const Color Gray = Color::FromArgb(128, 128, 128);
// Top of the colour scale, which PaintColVectors gives to the fastest node of the grid.
const Color Red = Color::FromArgb(255, 0, 0);

// 3 x 3 Fluid nodes at world (x, y); only the centre node (1, 1) moves.
GeoMatrix centreMoving(double ux, double uy) {
    // The eight neighbours stay at rest and get no arrow, so whatever lines a test records belong
    // to the centre node.
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    setNode(geo, 1, 1, 1.0, ux, uy);
    return geo;
}

// Puts the centre node (world (1, 1)) at panel (100, 100).
const GeoTransformMatrix centreAt100 = GeoTransformMatrix::Translation(99.0, 99.0);

// Lists the lines of one arrow in drawing order: the shaft from tail to head, then two barbs that
// both start at the head. The tests compare the records exactly, so swapped ends or swapped barbs
// fail even where the picture would look the same.
std::vector<LineIntRecord> arrow(Color c, int tx, int ty, int hx, int hy, int b1x, int b1y, int b2x, int b2y) {
    return {{c, tx, ty, hx, hy}, {c, hx, hy, b1x, b1y}, {c, hx, hy, b2x, b2y}};
}

// One velocity of the centre node with the pixels it must give. The grey and the coloured test
// share these cases, which holds both painters to the same arrow geometry.
struct ArrowCase {
    const char* what;
    double ux;
    double uy;
    std::vector<int> pixels;  // tail, head, first barb, second barb
};

// The head lies at node + scaling * (ux, -uy) and the tail as far on the other side, because panel
// y grows downwards. With d a quarter of the shaft and M = head - d, the barbs end at M + (d.y,
// -d.x) and M - (d.y, -d.x). For velocity (1, 0) and scaling 10 the shaft runs from 90 to 110, d =
// (5, 0), M = (105, 100), and the barbs end at (105, 95) and (105, 105).
const ArrowCase arrowCases[] = {
    {"velocity (1, 0): shaft to the right", 1.0, 0.0, {90, 100, 110, 100, 105, 95, 105, 105}},
    {"velocity (0, 1): shaft up the panel", 0.0, 1.0, {100, 110, 100, 90, 95, 95, 105, 95}},
    // Tail (97.5, 92.5), head (102.5, 107.5), d = (1.25, 3.75), M = (101.25, 103.75): barbs at
    // (105, 102.5) and (97.5, 105). Both components non-zero, so x and y cannot be mixed up.
    {"velocity (0.25, -0.75): down the panel and to the right", 0.25, -0.75, {98, 93, 103, 108, 105, 103, 98, 105}},
};

TEST(PaintVectors, DrawsTheArrowOfTheExampleInGrey) {
    for (const ArrowCase& c : arrowCases) {
        SCOPED_TRACE(c.what);
        Scene s(centreMoving(c.ux, c.uy));
        s.painter.PaintVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100);
        const auto& p = c.pixels;
        EXPECT_EQ(s.g.RecordsOf<LineIntRecord>(), arrow(Gray, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
        // Counts records of every kind, so a stray drawing call that is not an integer line would
        // show up here as well.
        EXPECT_EQ(s.g.Count(), 3u);
        EXPECT_TRUE(s.recorder.ranges.empty()) << "PaintVectors announces nothing";
    }
}

TEST(PaintColVectors, DrawsTheArrowOfTheExampleColouredBySpeed) {
    for (const ArrowCase& c : arrowCases) {
        SCOPED_TRACE(c.what);
        Scene s(centreMoving(c.ux, c.uy));
        s.painter.PaintColVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100);
        const auto& p = c.pixels;
        // The only moving node is the fastest: red.
        EXPECT_EQ(s.g.RecordsOf<LineIntRecord>(), arrow(Red, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
        // The announced minimum is 0 and the maximum is the largest speed. For the third case that
        // is sqrt(0.5625 + 0.0625), about 0.7906.
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, std::sqrt(c.uy * c.uy + c.ux * c.ux))});
    }
}

// Pins the conversion from panel coordinates to pixels. Rounding by floor or to the nearest even
// number would agree on many positive values, so the cases use negative coordinates and exact
// halves, where the methods part.
TEST(PaintVectors, RoundsPanelCoordinatesByAddingAHalfAndTruncatingTowardZero) {
    struct Case {
        const char* what;
        double panelX;  // of the node; its panel y is 0
        double ux;
        std::vector<int> pixels;
    };
    // Scaling 10.
    const Case cases[] = {
        // tail -1.7 + 0.5 = -1.2 -> -1 (not -2 as floor would give); head 1.7 -> 2;
        // barbs at (0.85, -0.85) and (0.85, 0.85) -> (1, 0) and (1, 1).
        {"negative coordinates truncate toward zero", 0.0, 0.17, {-1, 0, 2, 0, 1, 0, 1, 1}},
        // tail -0.5 + 0.5 = 0; head 0.5 + 0.5 = 1; barbs at (0.25, +-0.25) -> (0, 0).
        {"halves", 0.0, 0.05, {0, 0, 1, 0, 0, 0, 0, 0}},
        // Tail -0.6 and head 1.4 round to 0 and 1. d is a quarter of the unrounded shaft, 0.5:
        // barbs at (0.9, -0.5) and (0.9, 0.5) -> (1, 0) and (1, 1). A quarter of the rounded
        // shaft (0.25) would put the second barb at (1, 0).
        {"the barbs use the unrounded shaft", 0.4, 0.1, {0, 0, 1, 0, 1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(centreMoving(c.ux, 0.0));
        // Moves the centre node from world (1, 1) to panel (panelX, 0). A panel y of 0 gives the
        // upper barb a negative y, so truncation toward zero is tested on that axis too: -0.85 +
        // 0.5 = -0.35 becomes 0.
        s.painter.PaintVectors(0, 3, 0, 3, 10, s.geo, s.g, GeoTransformMatrix::Translation(c.panelX - 1.0, -1.0));
        const auto& p = c.pixels;
        EXPECT_EQ(s.g.RecordsOf<LineIntRecord>(), arrow(Gray, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
    }
}

// Only a velocity of zero suppresses an arrow. A moving node whose shaft shrinks to nothing
// through the scaling still produces its three lines, each of zero length.
TEST(PaintVectors, ScalingZeroCollapsesEachArrowToItsNode) {
    Scene s(centreMoving(0.3, -0.7));
    s.painter.PaintVectors(0, 3, 0, 3, 0, s.geo, s.g, centreAt100);
    EXPECT_EQ(s.g.RecordsOf<LineIntRecord>(), arrow(Gray, 100, 100, 100, 100, 100, 100, 100, 100));
}

// The heads' panel x of the arrows drawn, in drawing order; the node at x has panel x 100 x
// and velocity (0.01, 0), so its head lies at 100 x + 1.
std::vector<int> headsX(const RecordingGraphics& g) {
    std::vector<int> heads;
    const auto lines = g.RecordsOf<LineIntRecord>();
    // Each arrow adds three lines with the shaft first, so every third record is a shaft and its
    // end point is the head. This holds only while no arrow is left half drawn.
    for (std::size_t i = 0; i < lines.size(); i += 3) heads.push_back(lines[i].x2);
    return heads;
}

TEST(PaintVectors, SkipsOutsideNodesAndNodesAtRestButNotWallsOrBoundaries) {
    //                                                 x = 0123456
    GeoMatrix geo = strelo_test::geometryFromAscii({"#xV.Do."});
    // The Outside node 1 gets a velocity too, so its missing arrow can only come from its code and
    // not from being at rest.
    for (int x = 0; x < 7; ++x) setNode(geo, x, 0, 1.0, x == 6 ? 0.0 : 0.01, 0.0);  // node 6 rests
    Scene s(std::move(geo));
    s.painter.PaintVectors(0, 7, 0, 1, 100, s.geo, s.g, GeoTransformMatrix::Scaling(100.0, 100.0));
    // The heads 101 (node 1, Outside) and 601 (node 6, at rest) are absent, while the wall at node
    // 0 keeps its arrow.
    EXPECT_EQ(headsX(s.g), (std::vector<int>{1, 201, 301, 401, 501}));
}

// The order matters where arrows overlap, since a later line covers an earlier one. With y in the
// outer loop the heads would come as 1, 101, 11, 111.
TEST(PaintVectors, VisitsXInTheOuterLoopAndYInTheInner) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"..", ".."});
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.01, 0.0}; });
    Scene s(std::move(geo));
    // Panel x of node (x, y) is 100 x + 10 y.
    s.painter.PaintVectors(0, 2, 0, 2, 100, s.geo, s.g, GeoTransformMatrix(100.0, 0.0, 10.0, 1.0, 0.0, 0.0));
    EXPECT_EQ(headsX(s.g), (std::vector<int>{1, 11, 101, 111}));
}

// Converting a double that is NaN, infinite or too large to an int is undefined in C++, so such an
// arrow has to be dropped before the conversion. The good node comes last, which shows that a
// dropped arrow does not end the loop.
TEST(PaintVectors, SkipsArrowsWhosePixelsAreNotFiniteOrDoNotFitAnInt) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    GeoMatrix geo = strelo_test::geometryFromAscii({"....."});
    setNode(geo, 0, 0, 1.0, NaN, 0.0);
    setNode(geo, 1, 0, 1.0, 0.0, Inf);
    setNode(geo, 2, 0, 1.0, 1e300, 0.0);
    setNode(geo, 3, 0, 1.0, 2.2e7, 0.0);  // 2.2e9 pixels: beyond the int range
    setNode(geo, 4, 0, 1.0, 0.01, 0.0);
    for (bool coloured : {false, true}) {
        SCOPED_TRACE(coloured ? "PaintColVectors" : "PaintVectors");
        Scene s(geo);
        if (coloured)
            s.painter.PaintColVectors(0, 5, 0, 1, 100, s.geo, s.g, GeoTransformMatrix::Scaling(100.0, 100.0));
        else
            s.painter.PaintVectors(0, 5, 0, 1, 100, s.geo, s.g, GeoTransformMatrix::Scaling(100.0, 100.0));
        // Node 4 sits at panel x 400 and its head lies 100 * 0.01 = 1 further on. Just the
        // positions are compared, because the infinite speed of node 1 distorts the colour scale
        // in the coloured round.
        EXPECT_EQ(headsX(s.g), std::vector<int>{401});
    }
}

TEST(PaintVectors, ClipsAWindowReachingOutsideTheGrid) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    // Every node moves, and each with its own velocity, so a missing, repeated or misplaced node
    // changes the records.
    setAll(geo, [](int x, int y) { return std::tuple{1.0, 0.01 * (x + 1), 0.02 * (y + 1)}; });
    Scene whole(geo);
    whole.painter.PaintColVectors(0, 3, 0, 3, 100, whole.geo, whole.g, centreAt100);
    // Nine nodes with three lines each. The check also keeps the comparisons below from passing on
    // two empty recordings.
    ASSERT_EQ(whole.g.Count(), 27u);
    // The second window spans the whole int range, where computing a width such as maxX - minX
    // would overflow. Its lower bound is written as a subtraction because 2147483648 does not fit
    // an int literal.
    const int windows[][4] = {{-5, 100, -5, 100}, {-2147483647 - 1, 2147483647, -2147483647 - 1, 2147483647}};
    for (const auto& w : windows) {
        Scene s(geo);
        s.painter.PaintColVectors(w[0], w[1], w[2], w[3], 100, s.geo, s.g, centreAt100);
        EXPECT_EQ(s.g.Records(), whole.g.Records());
    }
}

// Scaling to the window alone would make node 1 red and change the colours whenever the visible
// part moves. The upper bound of a window is exclusive, so maxX = 3 leaves out node 3.
TEST(PaintColVectors, ColoursRelativeToTheFastestNodeOfTheWholeGrid) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"...."});
    setNode(geo, 0, 0, 1.0, 0.0, 0.1);   // 0.1 of the maximum
    setNode(geo, 1, 0, 1.0, 0.3, -0.4);  // speed 0.5: a half
    setNode(geo, 3, 0, 1.0, -1.0, 0.0);  // the fastest, outside the window
    Scene s(std::move(geo));
    s.painter.PaintColVectors(0, 3, 0, 1, 100, s.geo, s.g, GeoTransformMatrix::Scaling(100.0, 100.0));
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 1.0)});
    const auto lines = s.g.RecordsOf<LineIntRecord>();
    // Two arrows: node 2 lies inside the window but is at rest.
    ASSERT_EQ(lines.size(), 6u);
    // Speed 0.1 of a maximum of 1 lies in the first band, where green is 0.1 * 1020 = 102 and blue
    // stays at 255.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].color, Color::FromArgb(0, 102, 255));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].color, Color::FromArgb(0, 255, 0));
}

TEST(PaintColVectors, TakesTheMaximumOverEveryCodeAndNeverFromANaNSpeed) {
    // x = 0 is Outside and the fastest; x = 3, visited last, has a NaN speed.
    GeoMatrix geo = strelo_test::geometryFromAscii({"x..."});
    // Gets no arrow, yet its speed of 2 still sets the top of the scale.
    setNode(geo, 0, 0, 1.0, 0.0, 2.0);
    setNode(geo, 1, 0, 1.0, 0.5, 0.0);
    setNode(geo, 2, 0, 1.0, 0.0, -1.0);
    // Being last, a NaN that replaced the running maximum would not be overwritten again and would
    // reach the announced text.
    setNode(geo, 3, 0, 1.0, std::numeric_limits<double>::quiet_NaN(), 0.0);
    Scene s(std::move(geo));
    s.painter.PaintColVectors(0, 4, 0, 1, 100, s.geo, s.g, GeoTransformMatrix::Scaling(100.0, 100.0));
    // The lower end is 0 although the slowest node has speed 0.5: the scale starts at zero and not
    // at the smallest speed found.
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 2.0)});
    // Only the nodes 1 and 2 get arrows: a quarter (cyan) and a half (green) of the maximum.
    const auto lines = s.g.RecordsOf<LineIntRecord>();
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].color, Color::FromArgb(0, 255, 255));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].color, Color::FromArgb(0, 255, 0));
}

TEST(PaintColVectors, IsBlackWhenEverySpeedIsBelowTheScalesFloor) {
    GeoMatrix geo = strelo_test::geometryFromAscii({".."});
    setNode(geo, 0, 0, 1.0, 5e-9, 0.0);
    Scene s(std::move(geo));
    // The huge scaling turns a speed of 5e-9 into a shaft of 5 pixels on each side of the node, so
    // there is an arrow to see. As the fastest node it would be red, but a maximum below 1e-08
    // makes the scale return black.
    s.painter.PaintColVectors(0, 2, 0, 1, 1000000000, s.geo, s.g, GeoTransformMatrix());
    const auto lines = s.g.RecordsOf<LineIntRecord>();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_EQ(l.color, Color::FromArgb(0, 0, 0));
}

// The range describes the grid and not the window, so it is announced before and regardless of any
// drawing. An empty or reversed window is no error and simply draws nothing.
TEST(PaintColVectors, AnnouncesTheWholeGridEvenForAnEmptyWindowOrAFluidAtRest) {
    struct Case {
        const char* what;
        double ux;
        int minX, maxX, minY, maxY;
        Range expected;
    };
    const Case cases[] = {
        {"minX = maxX", 0.25, 1, 1, 0, 3, texts(0.0, 0.25)},
        {"minY > maxY", 0.25, 0, 3, 2, 1, texts(0.0, 0.25)},
        {"at rest", 0.0, 0, 3, 0, 3, Range{"0.0000", "0.0000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(centreMoving(c.ux, 0.0));
        s.painter.PaintColVectors(c.minX, c.maxX, c.minY, c.maxY, 10, s.geo, s.g, centreAt100);
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{c.expected});
        EXPECT_EQ(s.g.Count(), 0u);
        s.painter.PaintVectors(c.minX, c.maxX, c.minY, c.maxY, 10, s.geo, s.g, centreAt100);
        EXPECT_EQ(s.g.Count(), 0u);
    }
}

// The size check has to come first: a painter that announced or drew before it would leave a host
// with a range or a partial picture for a call that failed.
TEST(ArrowPainters, RefuseAGeometryOfAnotherSizeBeforeDrawingOrAnnouncing) {
    Scene s(centreMoving(1.0, 0.0));
    const GeoMatrix other(4, 3);
    EXPECT_THROW(s.painter.PaintVectors(0, 3, 0, 3, 10, other, s.g, centreAt100), std::invalid_argument);
    EXPECT_THROW(s.painter.PaintColVectors(0, 3, 0, 3, 10, other, s.g, centreAt100), std::invalid_argument);
    EXPECT_EQ(s.g.Count(), 0u);
    EXPECT_TRUE(s.recorder.ranges.empty());
    try {
        // Only the height differs here, so comparing widths alone would let this geometry through.
        // The message must name both sizes, the one given and the one of the grid.
        s.painter.PaintVectors(0, 3, 0, 3, 10, GeoMatrix(3, 7), s.g, centreAt100);
        ADD_FAILURE() << "a 3 x 7 geometry was accepted";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("3 x 7"), std::string::npos) << message;
        EXPECT_NE(message.find("3 x 3"), std::string::npos) << message;
    }
}

// The arrow painters neither catch the exception nor undo their work. The surface fails on the
// third line, so the shaft and the first barb remain.
TEST(ArrowPainters, PassASurfaceFailureToTheCallerWithTheArrowsDrawnSoFar) {
    Scene s(centreMoving(1.0, 0.0));
    s.g.FailAfter(2);
    EXPECT_THROW(s.painter.PaintVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100), std::runtime_error);
    EXPECT_EQ(s.g.Count(), 2u);
}

// Handlers run inside the painting call and on its thread, so their exceptions reach the caller.
// The empty surface shows that the announcement comes before the first line.
TEST(PaintColVectors, PassesAHandlerFailureToTheCallerBeforeDrawing) {
    Scene s(centreMoving(1.0, 0.0));
    s.painter.add_ValuesChanged(ValuesChangedEventHandler(
        [](ILBVisComputation&, const ValuesChangedEventArgs&) { throw std::runtime_error("handler failed"); }));
    EXPECT_THROW(s.painter.PaintColVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100), std::runtime_error);
    EXPECT_EQ(s.g.Count(), 0u);
}

// Compares the address of the painter's stored fields after different painters have run. An
// unchanged address on a grid of the same size means the storage was reused instead of being
// allocated for each picture.
TEST(ArrowPainters, ReuseThePaintersCopyOfTheFieldsFromCallToCall) {
    Scene s(centreMoving(1.0, 0.0));
    s.painter.PaintVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100);
    const double* first = PainterTestAccess::snapshotStorage(s.painter);
    // Without this check, a painter that kept no storage would pass by comparing null with null.
    ASSERT_NE(first, nullptr);
    s.painter.PaintColVectors(0, 3, 0, 3, 10, s.geo, s.g, centreAt100);
    s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::Speed, s.geo, s.g, centreAt100);
    EXPECT_EQ(PainterTestAccess::snapshotStorage(s.painter), first);
}

}  // namespace
}  // namespace vis_test
