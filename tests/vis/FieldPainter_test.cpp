// Tests of the field selection and the field painter against the recording surface.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PainterFixture.h"
#include "support/AsciiGeometry.h"
#include "support/BitExact.h"
#include "support/PainterTestAccess.h"

namespace vis_test {
namespace {

using Strelo::LB::Core::ILBVisComputation;
using Strelo::LB::Core::ValuesChangedEventArgs;
using Strelo::LB::Core::ValuesChangedEventHandler;
using Strelo::LB::MC::PainterTestAccess;
using Source = PainterTestAccess::Source;

// Checks which field a set of flags selects, which range and node values come with it, and which
// squares are then drawn. A typical test builds a small grid, hands it to a Scene, paints onto a
// recording surface and compares the announced range and the fill records with expected ones.
// Selection tests look inside through PainterTestAccess, while most painting tests judge by the
// ranges, fills and error boxes that come out. Several tests pin the order of the steps: the cell
// is measured first, then a uniform field is dropped, then the range is announced, and only then
// are cells filled.
constexpr double PressureScale = 0.333333333333333;

// Asks the painter for the colour, so tests using it check which value and range reach the scale,
// not the scale itself. The tests that spell out red, green, blue or black pin the scale.
Color colorOf(double lo, double hi, double v) { return PainterTestAccess::calcColor(lo, hi, v); }

// Node (x, y) at panel (20 x + 10, 110 - 20 y): cells 21 pixels wide, half 10.5.
const GeoTransformMatrix panel(20.0, 0.0, 0.0, -20.0, 10.0, 110.0);

// The record expected for a node under the panel matrix above. The corner is worked out in double
// and converted once, as the painter does: node (1, 1) lies at (30, 90), so its square starts at
// (19.5, 79.5). Records are compared exactly, which makes this order matter.
FillRecord cellAt(int x, int y, Color c) {
    return FillRecord{c, static_cast<float>(20.0 * x + 10.0 - 10.5), static_cast<float>(110.0 - 20.0 * y - 10.5), 21.0f,
                      21.0f};
}

// 5 x 5 Fluid nodes with ux = 0.1 x + 0.02 y (0 to 0.48), uy = 0.03 y - 0.05 x, density 1 + 0.01 x y.
GeoMatrix gradient() {
    GeoMatrix geo = strelo_test::geometryFromAscii({".....", ".....", ".....", ".....", "....."});
    setAll(geo, [](int x, int y) { return std::tuple{1.0 + 0.01 * x * y, 0.1 * x + 0.02 * y, 0.03 * y - 0.05 * x}; });
    return geo;
}

// --- Field selection --------------------------------------------------------------------

TEST(FieldSelection, TakesTheFirstOfVorticityPressureSpeedVelocityXVelocityY) {
    struct Case {
        const char* what;
        SimTypeFlags flags;
        Source source;
        double scale;
        bool speed;  // for Temporary: speed rather than vorticity
    };
    // Where two field bits are set, the expected source is the one that comes first in the order
    // vorticity, pressure, speed, x velocity, y velocity. The scale is decided apart from the
    // source: the pressure bit brings its scale along even when vorticity wins.
    const Case cases[] = {
        {"vorticity alone", SimTypeFlags::Vorticity, Source::Temporary, 1.0, false},
        {"bits 16 and 1: vorticity at the pressure scale", SimTypeFlags::Vorticity | SimTypeFlags::Pressure,
         Source::Temporary, PressureScale, false},
        {"bits 1 and 2: pressure", SimTypeFlags::Pressure | SimTypeFlags::Speed, Source::Density, PressureScale,
         false},
        {"bits 1 and 8: pressure", SimTypeFlags::Pressure | SimTypeFlags::VelocityY, Source::Density, PressureScale,
         false},
        {"bits 2 and 4: speed", SimTypeFlags::Speed | SimTypeFlags::VelocityX, Source::Temporary, 1.0, true},
        {"bits 4 and 8: x velocity", SimTypeFlags::VelocityX | SimTypeFlags::VelocityY, Source::VelocityX, 1.0,
         false},
        {"bit 8: y velocity", SimTypeFlags::VelocityY, Source::VelocityY, 1.0, false},
        {"no field bit", SimTypeFlags::None, Source::None, 1.0, false},
        {"an unknown bit only", static_cast<SimTypeFlags>(32u), Source::None, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(gradient());
        const auto sel = PainterTestAccess::selectField(s.painter, c.flags, s.geo);
        EXPECT_EQ(sel.source, c.source);
        EXPECT_BITEQ(sel.scale, c.scale);
        if (c.source == Source::Temporary) {
            // Node (2, 2): speed sqrt(ux^2 + uy^2), or the central-difference vorticity.
            const double ux = 0.1 * 2 + 0.02 * 2;
            const double uy = 0.03 * 2 - 0.05 * 2;
            const double speed = std::sqrt(ux * ux + uy * uy);
            // The terms are written out like the stored velocities because the comparison is bit
            // for bit. Here a is the slope of uy along x, -0.05, and b the slope of ux along y,
            // 0.02, so the vorticity is -0.07; the speed at the same node is about 0.243.
            const double a = ((0.03 * 2 - 0.05 * 3) - (0.03 * 2 - 0.05 * 1)) * 0.5;
            const double b = ((0.1 * 2 + 0.02 * 3) - (0.1 * 2 + 0.02 * 1)) * 0.5;
            EXPECT_BITEQ(sel.values[2][2], c.speed ? speed : a - b);
        }
        if (c.source == Source::None) {
            // Without a source the bounds keep their starting values, a minimum far above the
            // maximum, because no node has narrowed them.
            EXPECT_TRUE(sel.values.empty());
            EXPECT_BITEQ(sel.minimum, 1.7e308);
            EXPECT_BITEQ(sel.maximum, -1.7e308);
        }
    }
}

TEST(FieldSelection, VorticityUsesOneSidedDifferencesBesideNonFluidNodes) {
    // y = 3 is the top row.
    GeoMatrix geo = strelo_test::geometryFromAscii({".....",   //
                                                    ".#.#.",   //
                                                    "...#.",   //
                                                    "....."});
    // The squares make the kinds of difference tell themselves apart; on a linear field they would
    // agree. At y = 1 the central difference of 0.2 y^2 is 0.4 and the backward one 0.2.
    auto ux = [](int x, int y) { return 0.2 * y * y + 0.05 * x; };
    auto uy = [](int x, int y) { return 0.1 * x * x + 0.3 * y; };
    setAll(geo, [&](int x, int y) { return std::tuple{1.0, ux(x, y), uy(x, y)}; });
    Scene s(std::move(geo));
    const auto sel = PainterTestAccess::selectField(s.painter, SimTypeFlags::Vorticity, s.geo);
    ASSERT_EQ(sel.source, Source::Temporary);

    // (1, 1): central along x; along y only (1, 0) is Fluid: backward.
    const double w11 = (uy(2, 1) - uy(0, 1)) * 0.5 - (ux(1, 1) - ux(1, 0));
    // (2, 1): its right neighbour is a wall, its left Fluid: backward along x; central along y.
    const double w21 = (uy(2, 1) - uy(1, 1)) - (ux(2, 2) - ux(2, 0)) * 0.5;
    // (2, 2): walls on both sides: no x difference.
    const double w22 = 0.0 - (ux(2, 3) - ux(2, 1)) * 0.5;
    EXPECT_BITEQ(sel.values[1][1], w11);
    EXPECT_BITEQ(sel.values[2][1], w21);
    EXPECT_BITEQ(sel.values[2][2], w22);
    // Walls inside and every border node hold 0 and stay out of the range.
    for (const auto& [x, y] : {std::pair{1, 2}, std::pair{3, 2}, std::pair{3, 1}, std::pair{0, 0}, std::pair{4, 3},
                               std::pair{0, 2}, std::pair{2, 0}})
        EXPECT_BITEQ(sel.values[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)], 0.0);
    // These are the only Fluid nodes inside the border. By hand the values are about 0, -0.1 and
    // -0.8, so the node between two walls sets the minimum.
    EXPECT_BITEQ(sel.minimum, std::min({w11, w21, w22}));
    EXPECT_BITEQ(sel.maximum, std::max({w11, w21, w22}));
}

TEST(FieldSelection, TheRangeComesFromFluidNodesOnly) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"V.o", ".D.", "#.x"});
    // The wall at (0, 0) gets ux 0 here, below the smallest Fluid value of 0.01. If walls counted,
    // the minimum would show it.
    setAll(geo, [](int x, int y) { return std::tuple{1.0, 0.1 * x + 0.01 * y, 0.0}; });
    // Fluid nodes: (1, 0), (0, 1), (2, 1), (1, 2); ux 0.1, 0.01, 0.21, 0.12.
    setNode(geo, 1, 1, 9.0, 9.0, 9.0);     // Density node: not in any range
    setNode(geo, 0, 2, 9.0, -9.0, 9.0);    // Velocity node
    setNode(geo, 2, 2, -9.0, 9.0, -9.0);   // OutputNode
    setNode(geo, 2, 1, 1.3, 0.21, 0.0);    // one Fluid node of density 1.3
    Scene s(std::move(geo));

    const auto vx = PainterTestAccess::selectField(s.painter, SimTypeFlags::VelocityX, s.geo);
    EXPECT_EQ(vx.source, Source::VelocityX);
    EXPECT_BITEQ(vx.minimum, 0.01);
    EXPECT_BITEQ(vx.maximum, 0.21);
    EXPECT_BITEQ(vx.values[1][1], 9.0) << "the grid keeps the boundary values";

    const auto p = PainterTestAccess::selectField(s.painter, SimTypeFlags::Pressure, s.geo);
    EXPECT_BITEQ(p.minimum, 1.0 * PressureScale);
    EXPECT_BITEQ(p.maximum, 1.3 * PressureScale);

    // The speed grid holds every node's speed; only Fluid nodes make its range.
    const auto sp = PainterTestAccess::selectField(s.painter, SimTypeFlags::Speed, s.geo);
    // The Velocity node at (0, 2) has a speed of about 12.7. It stays in the grid for colouring,
    // while the maximum remains the 0.21 of Fluid node (2, 1).
    EXPECT_BITEQ(sp.values[0][2], std::sqrt(81.0 + 81.0));
    EXPECT_BITEQ(sp.maximum, 0.21);
}

TEST(FieldSelection, ANaNValueEntersNeitherBound) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"..."});
    setNode(geo, 0, 0, 1.0, -0.5, 0.0);
    // The NaN sits between the two ordinary values, so whichever end the scan starts from, the
    // value met after it must still count.
    setNode(geo, 1, 0, 1.0, std::numeric_limits<double>::quiet_NaN(), 0.0);
    setNode(geo, 2, 0, 1.0, 0.5, 0.0);
    Scene s(std::move(geo));
    const auto sel = PainterTestAccess::selectField(s.painter, SimTypeFlags::VelocityX, s.geo);
    EXPECT_BITEQ(sel.minimum, -0.5);
    EXPECT_BITEQ(sel.maximum, 0.5);
}

// --- PaintField ---------------------------------------------------------------------------

TEST(PaintField, FillsTheWindowWithoutItsOuterRingAsSquaresCentredOnTheNodes) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    const double lo = 0.0;
    // Both ends of the range belong to corner nodes, (0, 0) and (4, 4), which are not filled
    // themselves. The range is that of the field, not of the painted cells.
    const double hi = 0.1 * 4 + 0.02 * 4;
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(lo, hi)});
    std::vector<FillRecord> expected;
    // Records are compared in sequence, so the column by column order is part of the expectation.
    // It decides which cell wins where neighbours overlap by a pixel.
    for (int x = 1; x <= 3; ++x)
        for (int y = 1; y <= 3; ++y) expected.push_back(cellAt(x, y, colorOf(lo, hi, 0.1 * x + 0.02 * y)));
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), expected);
    // The total equals the number of fills, so nothing but squares was drawn.
    EXPECT_EQ(s.g.Count(), expected.size());
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST(PaintField, AThreeByThreeWindowFillsOnlyItsCentre) {
    Scene s(gradient());
    // Upper bounds are exclusive: the window holds x from 1 to 3 and y from 2 to 4, and without
    // its ring only (2, 3) is left. Its colour still uses the range of the whole grid.
    s.painter.PaintField(1, 4, 2, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    const double hi = 0.1 * 4 + 0.02 * 4;
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), std::vector<FillRecord>{cellAt(2, 3, colorOf(0.0, hi, 0.1 * 2 + 0.02 * 3))});
}

TEST(PaintField, MeasuresTheCellFromTheXSpacingOnly) {
    Scene s(gradient());
    // y is stretched 7 times more than x; cells stay squares of |dx| + 1 = 4 pixels.
    s.painter.PaintField(1, 4, 1, 4, SimTypeFlags::VelocityX, s.geo, s.g,
                         GeoTransformMatrix(-3.0, 0.0, 0.0, 21.0, 100.0, 0.0));
    // Only node (2, 2) is left, at panel (94, 42). Half a cell is 2, so the corner is (92, 40).
    // The negative x spacing shows that its absolute value is taken; measured along y the cell
    // would be 22 pixels.
    const auto fills = s.g.RecordsOf<FillRecord>();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].width, 4.0f);
    EXPECT_EQ(fills[0].height, 4.0f);
    EXPECT_EQ(fills[0].x, static_cast<float>(100.0 - 6.0 - 2.0));
    EXPECT_EQ(fills[0].y, static_cast<float>(42.0 - 2.0));
}

TEST(PaintField, MeasuresTheCellBetweenTheWindowsFirstNodeAndItsRightNeighbour) {
    // World x of node (x, y) is x + 0.5 x y, so the spacing differs from row to row and from
    // column to column: 1.5 between (1, 1) and (2, 1), the window's first node and its right
    // neighbour; 1 in row 0, 2 between (1, 2) and (2, 2), 2.5 between (2, 3) and (3, 3).
    GeoMatrix geo = gradient();
    // Component 0 is the world x coordinate; the world y coordinate stays as it was.
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) geo.Set(x, y, 0, x + 0.5 * x * y);
    Scene s(std::move(geo));
    // At ten pixels per unit the other spacings would give cells of 11, 21 or 26 pixels, so a cell
    // measured at the wrong pair of nodes is noticed.
    s.painter.PaintField(1, 4, 1, 4, SimTypeFlags::VelocityX, s.geo, s.g, GeoTransformMatrix::Scaling(10.0, 10.0));
    // Cell |15 - 30| + 1 = 16; the one filled node (2, 2) lies at panel (40, 20).
    const FillRecord expected{colorOf(0.0, 0.1 * 4 + 0.02 * 4, 0.1 * 2 + 0.02 * 2), 32.0f, 12.0f, 16.0f, 16.0f};
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), std::vector<FillRecord>{expected});
}

TEST(PaintField, PositionsTheCellInDoubleAndConvertsTheDifferenceOnce) {
    // Node (1, 1) at panel (4 + 3e-7, 4 + 3e-7), nodes 3 pixels apart: cell 4, half 2. The
    // corner 2 + 3e-7 converted to float is 2 + 2^-22; converting the centre first and then
    // subtracting in float gives 2 + 2^-21.
    const double offset = 1.0 + 3e-7;
    const GeoTransformMatrix panel3(3.0, 0.0, 0.0, 3.0, offset, offset);
    Scene s(gradient());
    s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel3);
    // The zero products stay in the sums so that the expected values go through the same additions
    // and roundings as a full matrix transform.
    const double centre = (3.0 * 1 + 0.0 * 1) + offset;
    const double cell = std::abs(((3.0 * 1 + 0.0 * 0) + offset) - ((3.0 * 0 + 0.0 * 0) + offset)) + 1.0;
    const float corner = static_cast<float>(centre - cell * 0.5);
    // If both orders of conversion gave the same float, the comparison below would pass for either
    // and prove nothing.
    ASSERT_NE(corner, static_cast<float>(centre) - static_cast<float>(cell * 0.5))
        << "the case must tell the two orders of conversion apart";
    const auto fills = s.g.RecordsOf<FillRecord>();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].x, corner);
    EXPECT_EQ(fills[0].y, corner);
    EXPECT_EQ(fills[0].width, static_cast<float>(cell));
}

TEST(PaintField, ClipsAWindowReachingOutsideTheGrid) {
    Scene whole(gradient());
    whole.painter.PaintField(0, 5, 0, 5, SimTypeFlags::Speed, whole.geo, whole.g, panel);
    ASSERT_EQ(whole.g.Count(), 9u);
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // The window must be cut to the grid before its outer ring is taken off. The other way round
    // the ring would lie outside the grid and all 25 nodes would be filled, not 9. The y bounds
    // are the extreme int values, where adding or subtracting one in the wrong direction would
    // overflow.
    s.painter.PaintField(-3, 50, -2147483647 - 1, 2147483647, SimTypeFlags::Speed, s.geo, s.g, panel);
    EXPECT_EQ(s.g.Records(), whole.g.Records());
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST(PaintField, AnEmptyWindowAtTheGridsEndAnnouncesAndFillsNothing) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // The window starts just past the last column and holds no node at all. That is an ordinary
    // empty picture, so the range is announced and no error is raised.
    s.painter.PaintField(5, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 0.1 * 4 + 0.02 * 4)});
    EXPECT_EQ(s.g.Count(), 0u);
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST(PaintField, AOneColumnWindowAtTheLastColumnEndsInTheErrorBox) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // Column 4 exists but has no right neighbour to measure the cell against. The failure comes
    // before the announcement, so no range is heard, unlike with the empty window above.
    s.painter.PaintField(4, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    expectOneErrorBox(box, PaintFieldBox);
    EXPECT_TRUE(s.recorder.ranges.empty());
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintField, MeasuresTheCellBeforeItTestsForAUniformField) {
    // At rest the x velocity is uniform, but the one-column window at the last column fails
    // at the cell size first.
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.0, 0.0}; });
    Scene s(std::move(geo));
    strelo_test::RecordingMessageBox box;
    s.painter.PaintField(2, 3, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // A uniform field alone would end silently, without a box. The box therefore proves that the
    // measuring came first.
    expectOneErrorBox(box, PaintFieldBox);
    EXPECT_TRUE(s.recorder.ranges.empty());
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintField, AUniformFieldAnnouncesAndDrawsNothing) {
    struct Case {
        const char* what;
        double rho;
        SimTypeFlags flags;
    };
    // In each case the minimum equals the maximum: 0 for the two velocities, and the pressure
    // scale itself for the density of 1. There is no width to spread colours over, and this is
    // treated as a normal outcome without an error box.
    const Case cases[] = {
        {"x velocity at rest", 1.0, SimTypeFlags::VelocityX},
        {"pressure of density exactly 1", 1.0, SimTypeFlags::Pressure},
        {"speed at rest", 1.0, SimTypeFlags::Speed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeoMatrix geo = strelo_test::geometryFromAscii({"....", "....", "...."});
        setAll(geo, [&](int, int) { return std::tuple{c.rho, 0.0, 0.0}; });
        Scene s(std::move(geo));
        strelo_test::RecordingMessageBox box;
        s.painter.PaintField(0, 4, 0, 3, c.flags, s.geo, s.g, panel);
        EXPECT_TRUE(s.recorder.ranges.empty());
        EXPECT_EQ(s.g.Count(), 0u);
        EXPECT_EQ(box.CallCount(), 0u);
    }
}

TEST(PaintField, PressureSpansTheScaledDensities) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.0, 0.0}; });
    // The centre is the only node above density 1 and the only one filled, so it sits at the
    // maximum and must be red.
    setNode(geo, 1, 1, 1.3, 0.0, 0.0);
    Scene s(std::move(geo));
    s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::Pressure, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(PressureScale, 1.3 * PressureScale)});
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), std::vector<FillRecord>{cellAt(1, 1, Color::FromArgb(255, 0, 0))});
}

TEST(PaintField, FillsBoundaryNodesWithTheirOwnValuesButNeverWallsOrOutsideNodes) {
    // Row y = 1 from x = 1: Velocity, Density, OutputNode, Wall, Outside, Fluid.
    GeoMatrix geo = strelo_test::geometryFromAscii({"........", ".VDo#x..", "........"});
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.5, 0.0}; });
    setNode(geo, 0, 0, 1.0, 0.0, 0.0);   // range [0, 1] from Fluid nodes
    setNode(geo, 7, 0, 1.0, 1.0, 0.0);
    setNode(geo, 1, 1, 1.0, -2.0, 0.0);  // below the range: blue
    setNode(geo, 2, 1, 1.0, 5.0, 0.0);   // above: red
    setNode(geo, 3, 1, 1.0, 0.75, 0.0);  // yellow
    setNode(geo, 4, 1, 1.0, 0.25, 0.0);  // Wall, Outside: never filled
    setNode(geo, 5, 1, 1.0, 0.25, 0.0);
    Scene s(std::move(geo));
    s.painter.PaintField(0, 8, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 1.0)});
    // Columns 4 and 5 leave a gap, and column 7 is in the outer ring. The Fluid node (6, 1) keeps
    // 0.5, the middle of the range, and is green. The values -2 and 5 are held at the ends of the
    // scale and do not widen the announced range.
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), (std::vector<FillRecord>{cellAt(1, 1, Color::FromArgb(0, 0, 255)),
                                                                     cellAt(2, 1, Color::FromArgb(255, 0, 0)),
                                                                     cellAt(3, 1, Color::FromArgb(255, 255, 0)),
                                                                     cellAt(6, 1, Color::FromArgb(0, 255, 0))}));
}

TEST(PaintField, UnderVorticityBoundaryNodesShowTheColourOfZero) {
    GeoMatrix geo = strelo_test::geometryFromAscii({".....", ".V...", ".....", "....."});
    setAll(geo, [](int x, int y) { return std::tuple{1.0, 0.25 * y * y, 0.1 * x * x}; });
    Scene s(std::move(geo));
    const auto sel = PainterTestAccess::selectField(s.painter, SimTypeFlags::Vorticity, s.geo);
    // Zero has to lie strictly inside the range; otherwise its colour could be confused with that
    // of a value held at one end.
    ASSERT_LT(sel.minimum, 0.0);
    ASSERT_GT(sel.maximum, 0.0);
    s.painter.PaintField(0, 5, 0, 4, SimTypeFlags::Vorticity, s.geo, s.g, panel);
    const auto fills = s.g.RecordsOf<FillRecord>();
    ASSERT_EQ(fills.size(), 6u);
    // Filling goes through the columns with y innermost, so index 1 is node (1, 2), the Velocity
    // node. Its entry in the vorticity grid is 0, whatever velocity it carries.
    EXPECT_EQ(fills[1], cellAt(1, 2, colorOf(sel.minimum, sel.maximum, 0.0)));
}

TEST(PaintField, AFieldWhoseMaximumIsBelowTheScalesFloorIsAnnouncedAndBlack) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    setAll(geo, [](int x, int y) { return std::tuple{1.0, -0.1 - 0.01 * x - 0.001 * y, 0.0}; });
    Scene s(std::move(geo));
    s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // The lowest value, -0.122, is at (2, 2) and the highest, -0.1, at (0, 0). The centre holds
    // -0.111, inside the range, and is painted black all the same.
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(-0.1 - 0.02 - 0.002, -0.1)});
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), std::vector<FillRecord>{cellAt(1, 1, Color::FromArgb(0, 0, 0))});
}

TEST(PaintField, WithoutFluidNodesAnnouncesTheStartingRangeAndFillsBlack) {
    GeoMatrix geo = strelo_test::geometryFromAscii({"VVV", "VoV", "VVV"}, {.inletUx = 0.1});
    Scene s(std::move(geo));
    s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // No node is Fluid, so the range stays inverted as it started. Its two ends differ, so it does
    // not count as uniform and painting goes on. The centre is an OutputNode, which is filled like
    // other boundary nodes.
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(1.7e308, -1.7e308)});
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), std::vector<FillRecord>{cellAt(1, 1, Color::FromArgb(0, 0, 0))});
}

TEST(PaintField, ColoursVorticityAtThePressureScaleButAnnouncesItUnscaled) {
    GeoMatrix geo = gradient();
    setAll(geo, [](int x, int y) { return std::tuple{1.0, 0.05 * y * y, 0.03 * x * x}; });
    Scene v(std::move(geo));
    // The selection is read first to learn the unscaled range and values that the painted result
    // is compared with.
    const auto sel = PainterTestAccess::selectField(v.painter, SimTypeFlags::Vorticity, v.geo);
    v.painter.PaintField(0, 5, 0, 5, SimTypeFlags::Vorticity | SimTypeFlags::Pressure, v.geo, v.g, panel);
    EXPECT_EQ(v.recorder.ranges, std::vector<Range>{texts(sel.minimum, sel.maximum)});
    std::vector<FillRecord> expected;
    bool scaleMatters = false;
    for (int x = 1; x <= 3; ++x) {
        for (int y = 1; y <= 3; ++y) {
            const double w = sel.values[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
            // Only the value is scaled, not the bounds: node (3, 1) has a vorticity of 0.08 and is
            // coloured as about 0.027 within a range from -0.24 to 0.08.
            expected.push_back(cellAt(x, y, colorOf(sel.minimum, sel.maximum, w * PressureScale)));
            scaleMatters = scaleMatters || colorOf(sel.minimum, sel.maximum, w) != expected.back().color;
        }
    }
    ASSERT_TRUE(scaleMatters) << "the test field must tell the scaled from the unscaled colours";
    EXPECT_EQ(v.g.RecordsOf<FillRecord>(), expected);
}

// --- Failure paths ------------------------------------------------------------------------

TEST(PaintField, WithoutAFieldBitAnnouncesTheStartingRangeThenEndsInTheErrorBox) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::None, s.geo, s.g, panel);
    // The announcement is made before the missing source is noticed, so listeners hear the
    // inverted starting range even though the picture then fails.
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(1.7e308, -1.7e308)});
    EXPECT_EQ(s.g.Count(), 0u);
    expectOneErrorBox(box, PaintFieldBox);
}

TEST(PaintField, RefusesAGeometryOfAnotherSizeThroughTheErrorBox) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // One row more than the grid the painter was built for. The sizes are compared before the
    // announcement, so a refused geometry leaves no trace but the box.
    const GeoMatrix other(5, 6);
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, other, s.g, panel);
    expectOneErrorBox(box, PaintFieldBox);
    EXPECT_TRUE(s.recorder.ranges.empty());
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintField, AHandlerFailureEndsInTheErrorBoxBeforeAnyCell) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // An exception thrown by a listener passes through the announcement into PaintField, which
    // ends the picture there. It must not reach the caller.
    s.painter.add_ValuesChanged(ValuesChangedEventHandler(
        [](ILBVisComputation&, const ValuesChangedEventArgs&) { throw std::runtime_error("handler failed"); }));
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    expectOneErrorBox(box, PaintFieldBox);
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintField, ReturnsNormallyAlsoWhenTheErrorBoxItselfFails) {
    Scene s(gradient());
    FailingMessageBox box;
    EXPECT_NO_THROW(s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, GeoMatrix(5, 6), s.g, panel));
    // The recorded text shows that the box was really asked for, so the quiet return is not due to
    // a skipped report.
    EXPECT_EQ(box.texts, std::vector<std::string>{PaintFieldBox});
}

TEST(PaintField, ASurfaceFailureEndsInTheErrorBoxAndKeepsTheCellsFilledBefore) {
    Scene s(gradient());
    strelo_test::RecordingMessageBox box;
    // Four fills are accepted and the fifth fails. Cells already drawn are not taken back.
    s.g.FailAfter(4);
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    expectOneErrorBox(box, PaintFieldBox);
    EXPECT_EQ(s.g.Count(), 4u);
    // The painter is fine afterwards.
    s.g.FailAfter(1000);
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // The second picture adds its full nine cells to the four left from the first, and the box
    // count stays at one, so the failure left nothing behind in the painter.
    EXPECT_EQ(s.g.Count(), 4u + 9u);
    EXPECT_EQ(box.CallCount(), 1u);
}

// A fixed range replaces each picture's own: announced, coloured, values beyond it at the
// ends of the scale; cleared, the picture's own range is back.
TEST(FieldRange, AFixedRangeColoursAndIsAnnouncedInPlaceOfTheFieldsOwn) {
    Scene s(gradient());
    s.painter.SetFieldRange(0.1, 0.3);
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.1, 0.3)});
    std::vector<FillRecord> expected;
    for (int x = 1; x <= 3; ++x)
        for (int y = 1; y <= 3; ++y) expected.push_back(cellAt(x, y, colorOf(0.1, 0.3, 0.1 * x + 0.02 * y)));
    EXPECT_EQ(s.g.RecordsOf<FillRecord>(), expected);
    // Node (1, 1) holds 0.12, inside; (3, 3) holds 0.36, above the range: the highest colour.
    EXPECT_EQ(expected.back().color, Color::FromArgb(255, 0, 0));

    s.painter.ClearFieldRange();
    // Drops the first announcement so that the comparison below sees only the one made after
    // clearing.
    s.recorder.ranges.clear();
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 0.48)});
}

TEST(FieldRange, ValuesBelowTheRangeTakeTheLowestColour) {
    Scene s(gradient());
    s.painter.SetFieldRange(0.3, 0.5);
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // Node (1, 1) holds 0.12: blue, as the lowest end of the scale.
    EXPECT_EQ(s.g.RecordsOf<FillRecord>().front(), cellAt(1, 1, Color::FromArgb(0, 0, 255)));
}

TEST(FieldRange, RefusesWhatIsNotARangeAndKeepsTheOneSet) {
    Scene s(gradient());
    s.painter.SetFieldRange(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Equal and reversed bounds fail a plain comparison. NaN compares false with everything, so a
    // test for minimum >= maximum would let it pass, and an infinite bound can satisfy minimum <
    // maximum, so it needs a check of its own.
    const std::pair<double, double> bad[] = {{1.0, 1.0}, {2.0, 1.0}, {nan, 1.0}, {0.0, nan}, {-inf, 1.0}, {0.0, inf}};
    for (const auto& [lo, hi] : bad) {
        SCOPED_TRACE(std::to_string(lo) + " to " + std::to_string(hi));
        try {
            s.painter.SetFieldRange(lo, hi);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("minimum < maximum"), std::string::npos) << e.what();
        }
    }
    // Each refusal must leave the earlier range untouched; a bound stored before the check would
    // show up in this announcement.
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(-1.0, 1.0)});
}

// Pixels beyond the float range, or NaN, would reach the surface as infinities or NaN (and
// put a Cairo context out of action): such cells are skipped, the others drawn as always.
TEST(PaintField, SkipsCellsWhosePixelsAreNotFiniteFloats) {
    Scene s(gradient());
    // Node x at panel x 2e38 x: the cells are 2e38 wide, and the left edge of column 3, at
    // 5e38, lies beyond the float range.
    s.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, s.geo, s.g,
                         GeoTransformMatrix(2e38, 0.0, 0.0, -20.0, 0.0, 110.0));
    const auto fills = s.g.RecordsOf<FillRecord>();
    // The left edges are at 1e38, 3e38 and 5e38 for columns 1 to 3, and a float ends near 3.4e38.
    // Two columns of three rows remain.
    ASSERT_EQ(fills.size(), 6u);
    for (const FillRecord& f : fills) {
        EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y)) << f;
        EXPECT_EQ(f.width, static_cast<float>(2e38));
        EXPECT_LT(f.x, static_cast<float>(3.1e38));  // columns 1 and 2 only
    }

    Scene nan(gradient());
    nan.painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, nan.geo, nan.g,
                           GeoTransformMatrix(20.0, 0.0, 0.0, -20.0, std::numeric_limits<double>::quiet_NaN(), 110.0));
    // A NaN offset makes the x position of each node NaN, and with it the cell size, which is a
    // difference of two such positions. No cell can be drawn.
    EXPECT_EQ(nan.g.Count(), 0u);
    EXPECT_EQ(nan.recorder.ranges.size(), 1u);  // the range is announced all the same
}

}  // namespace
}  // namespace vis_test
