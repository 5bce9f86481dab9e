// Tests of the isoline painter against the recording surface.

#include <algorithm>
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

const Color Green = Color::FromArgb(0, 255, 0);

// World (x, y) to panel (100 x + 50, 300 - 100 y).
const GeoTransformMatrix panel(100.0, 0.0, 0.0, -100.0, 50.0, 300.0);

// The example: node (1, 1) at world (0, 0). One all-Fluid triangle, A = (1, 1) with 0.5,
// B = (2, 1) with 1.5, C = (1, 2) with 0.5; the isolated Fluid nodes (0, 3) and (3, 0) hold
// 0 and 2 and make the range. Every other node is a wall.
GeoMatrix example(double vA = 0.5, double vB = 1.5, double vC = 0.5) {
    GeoMatrix geo = strelo_test::geometryFromAscii({".###",  //
                                                    "#.##",  //
                                                    "#..#",  //
                                                    "###."},
                                                   {.originX = -1.0, .originY = -1.0});
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.0, 0.0}; });
    setNode(geo, 0, 3, 1.0, 0.0, 0.0);
    setNode(geo, 3, 0, 1.0, 2.0, 0.0);
    setNode(geo, 1, 1, 1.0, vA, 0.0);
    setNode(geo, 2, 1, 1.0, vB, 0.0);
    setNode(geo, 1, 2, 1.0, vC, 0.0);
    return geo;
}

TEST(PaintIsolines, DrawsTheGreenSegmentOfTheExample) {
    Scene s(example());
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 2.0)});
    // World (0.5, 0.5) to (0.5, 0).
    EXPECT_EQ(s.g.Records(),
              (std::vector<Strelo::Platform::GraphicsRecord>{LineFloatRecord{Green, 100, 250, 100, 300}}));
}

TEST(PaintIsolines, JoinsTheTwoEdgesThatTheLevelCrossesInsideInTheirOrder) {
    // Level 1 in the example's triangle, A = world (0, 0), B = (1, 0), C = (0, 1). The ratios
    // are 0.25 and 0.75, so that a crossing point measured from the wrong end of its edge
    // shows: on BC at ratio s the point is (1 - s, s), on CA (0, 1 - s), on AB (s, 0).
    struct Case {
        const char* what;
        double vA, vB, vC;
        LineFloatRecord line;
    };
    const Case cases[] = {
        {"BC and AB: from BC to AB", 0.25, 1.25, 0.25, {Green, 125, 275, 125, 300}},  // sBC 0.25, sAB 0.75
        {"BC and CA: from BC to CA", 0.25, 0.25, 1.25, {Green, 75, 225, 50, 225}},    // sBC 0.75, sCA 0.25
        {"CA and AB: from CA to AB", 1.25, 0.25, 0.25, {Green, 50, 275, 75, 300}},    // sCA 0.75, sAB 0.25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(example(c.vA, c.vB, c.vC));
        s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
        EXPECT_EQ(s.g.Records(), (std::vector<Strelo::Platform::GraphicsRecord>{c.line}));
    }
}

TEST(PaintIsolines, TakesBothTrianglesOfACellInOrder) {
    GeoMatrix geo = example();
    geo.SetCode(2, 2, 0.0);
    setNode(geo, 2, 2, 1.0, 1.5, 0.0);
    Scene s(std::move(geo));
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    // Triangle 2: A = (2, 1), B = (1, 2), C = (2, 2); from world (0.5, 1) on BC to (0.5, 0.5) on AB.
    EXPECT_EQ(s.g.RecordsOf<LineFloatRecord>(),
              (std::vector<LineFloatRecord>{{Green, 100, 250, 100, 300}, {Green, 100, 200, 100, 250}}));
}

TEST(PaintIsolines, AnnouncesButDrawsNothingForFewerThanTwoLevelsOrAUniformField) {
    struct Case {
        const char* what;
        int numbIsos;
        bool uniform;
    };
    const Case cases[] = {{"no levels", 0, false}, {"one level", 1, false}, {"negative", -7, false},
                          {"uniform field", 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeoMatrix geo = c.uniform ? example(0.0, 0.0, 0.0) : example();
        if (c.uniform) setNode(geo, 3, 0, 1.0, 0.0, 0.0);
        Scene s(std::move(geo));
        strelo_test::RecordingMessageBox box;
        s.painter.PaintIsolines(0, 4, 0, 4, c.numbIsos, SimTypeFlags::VelocityX, s.geo, s.g, panel);
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{c.uniform ? texts(0.0, 0.0) : texts(0.0, 2.0)});
        EXPECT_EQ(s.g.Count(), 0u);
        EXPECT_EQ(box.CallCount(), 0u);
    }
}

TEST(PaintIsolines, DrawsNothingWhenTheLevelStepIsBelow1e10) {
    // The example scaled down to the range 0 to 2e-9, which passes the range test.
    GeoMatrix geo = example(0.5e-9, 1.5e-9, 0.5e-9);
    setNode(geo, 3, 0, 1.0, 2e-9, 0.0);
    struct Case {
        int numbIsos;
        bool draws;
    };
    for (const Case c : {Case{11, true}, Case{41, false}}) {  // steps 2e-10 and 5e-11
        SCOPED_TRACE(c.numbIsos);
        Scene s(geo);
        s.painter.PaintIsolines(0, 4, 0, 4, c.numbIsos, SimTypeFlags::VelocityX, s.geo, s.g, panel);
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 2e-9)});
        EXPECT_EQ(s.g.Count() > 0, c.draws) << s.g.Count() << " lines";
    }
}

TEST(PaintIsolines, DrawsNothingWhereALevelMeetsAVertexOrAValueIsNaN) {
    struct Case {
        const char* what;
        double vA, vB, vC;
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"level 1 equals vA", 1.0, 1.5, 0.5},
        {"values within 1e-10 around level 1", 1.0 - 2e-11, 1.0 + 2e-11, 1.0 - 2e-11},
        {"vA is NaN", NaN, 1.5, 0.5},
        {"vB is NaN", 0.5, NaN, 0.5},
        {"vC is NaN", 0.5, 1.5, NaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(example(c.vA, c.vB, c.vC));
        s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 2.0)});
        EXPECT_EQ(s.g.Count(), 0u);
    }
}

TEST(PaintIsolines, SkipsTrianglesWithAVertexThatIsNotFluid) {
    for (double code : {1.0, 2.0, 3.0, 4.0, 6.0}) {
        SCOPED_TRACE(code);
        GeoMatrix geo = example();
        geo.SetCode(1, 2, code);
        Scene s(std::move(geo));
        s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
        EXPECT_EQ(s.g.Count(), 0u);
    }
}

// 30 x 30 Fluid nodes at world (x, y) with a generic slope, so that every triangle crosses a level.
GeoMatrix slope() {
    GeoMatrix geo(30, 30);
    setAll(geo, [](int x, int y) { return std::tuple{1.0, x + 0.3 * y + 0.1, 0.0}; });
    return geo;
}

struct CellSpan {
    int minX, maxX, minY, maxY;
    friend bool operator==(const CellSpan&, const CellSpan&) = default;
    friend std::ostream& operator<<(std::ostream& os, const CellSpan& c) {
        return os << "cells x " << c.minX << ".." << c.maxX << ", y " << c.minY << ".." << c.maxY;
    }
};

// The cells that segments were drawn in: a segment's midpoint lies inside its triangle.
CellSpan cellsDrawn(const RecordingGraphics& g) {
    CellSpan span{1 << 30, -1, 1 << 30, -1};
    for (const auto& l : g.RecordsOf<LineFloatRecord>()) {
        const int cx = static_cast<int>(std::floor((l.x1 + l.x2) * 0.5));
        const int cy = static_cast<int>(std::floor((l.y1 + l.y2) * 0.5));
        span = CellSpan{std::min(span.minX, cx), std::max(span.maxX, cx), std::min(span.minY, cy),
                        std::max(span.maxY, cy)};
    }
    return span;
}

TEST(PaintIsolines, WidensTheWindowByOneNodeWithinTheGrid) {
    struct Case {
        const char* what;
        int minX, maxX, minY, maxY;
        CellSpan cells;
    };
    const Case cases[] = {
        {"whole grid: not widened past it, cells from 1", 0, 30, 0, 30, {1, 28, 1, 28}},
        {"inner window 10 to 20: cells 10 to 19", 10, 20, 10, 20, {10, 19, 10, 19}},
        {"reaching outside: clipped first", -40, 99, -2147483647 - 1, 2147483647, {1, 28, 1, 28}},
        {"at the low edge", 0, 5, 0, 5, {1, 4, 1, 4}},
        {"one short of the high edge: widened to it", 20, 29, 20, 29, {20, 28, 20, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(slope());
        strelo_test::RecordingMessageBox box;
        s.painter.PaintIsolines(c.minX, c.maxX, c.minY, c.maxY, 50, SimTypeFlags::VelocityX, s.geo, s.g,
                                GeoTransformMatrix());
        EXPECT_EQ(cellsDrawn(s.g), c.cells);
        EXPECT_EQ(box.CallCount(), 0u);
    }
}

// The example's geometry with the vorticity p - q at A, p at B and -q at C, from
// uy[2][1] - uy[1][1] = p and ux[1][2] - ux[1][1] = q (one-sided differences beside the walls).
GeoMatrix vortexExample(double p, double q) {
    GeoMatrix geo = example(0.0, 0.0, 0.0);
    setNode(geo, 3, 0, 1.0, 0.0, 0.0);
    setNode(geo, 2, 1, 1.0, 0.0, p);
    setNode(geo, 1, 2, 1.0, q, 0.0);
    return geo;
}

TEST(PaintIsolines, WithBits16And1ContoursTheScaledVorticityOnTheUnscaledLevels) {
    // Vertex values 4.5, 3, 1.5: the range 1.5 to 4.5 with levels 1.5, 2.5, 3.5, 4.5.
    const auto sel = [] {
        Scene s(vortexExample(3.0, -1.5));
        return PainterTestAccess::selectField(s.painter, SimTypeFlags::Vorticity, s.geo);
    }();
    ASSERT_EQ(sel.minimum, 1.5);
    ASSERT_EQ(sel.maximum, 4.5);

    Scene unscaled(vortexExample(3.0, -1.5));
    unscaled.painter.PaintIsolines(0, 4, 0, 4, 4, SimTypeFlags::Vorticity, unscaled.geo, unscaled.g, panel);
    EXPECT_EQ(unscaled.g.Count(), 2u) << "levels 2.5 and 3.5 cross the triangle";

    // Scaled by 0.333333333333333 the values lie near 1.5, 1 and 0.5: the lowest lies a whole
    // step below the base 1.5, so the triangle is skipped.
    Scene scaled(vortexExample(3.0, -1.5));
    scaled.painter.PaintIsolines(0, 4, 0, 4, 4, SimTypeFlags::Vorticity | SimTypeFlags::Pressure, scaled.geo,
                                 scaled.g, panel);
    EXPECT_EQ(scaled.recorder.ranges, std::vector<Range>{texts(1.5, 4.5)});
    EXPECT_EQ(scaled.g.Count(), 0u);
}

TEST(PaintIsolines, ATriangleLessThanAStepBelowTheBaseStartsAtLevelZero) {
    // Vorticity 3.5, 2.5, 1 at A, B, C: the range 1 to 3.5, two levels, step 2.5. Scaled by
    // 0.333333333333333 the values are about 1.1667, 0.8333 and 0.3333: first is
    // trunc((0.3333 - 1) * 0.4) = trunc(-0.27) = 0 (rounding down would give -1 and skip the
    // triangle), last is trunc(0.1667 * 0.4) = 0. Level 0 (1.0, blue) crosses CA at ratio 0.8
    // and AB at ratio 0.5.
    Scene s(vortexExample(2.5, -1.0));
    s.painter.PaintIsolines(0, 4, 0, 4, 2, SimTypeFlags::Vorticity | SimTypeFlags::Pressure, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(1.0, 3.5)});
    const auto lines = s.g.RecordsOf<LineFloatRecord>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].color, Color::FromArgb(0, 0, 255));
    // World (0, 0.2) to (0.5, 0).
    EXPECT_NEAR(lines[0].x1, 50.0f, 1e-3f);
    EXPECT_NEAR(lines[0].y1, 280.0f, 1e-3f);
    EXPECT_NEAR(lines[0].x2, 100.0f, 1e-3f);
    EXPECT_NEAR(lines[0].y2, 300.0f, 1e-3f);
}

TEST(PaintIsolines, ATriangleWhoseLastIndexPassesTheLevelCountIsSkippedWhole) {
    // Vorticity -30, -9, -21 at A, B, C: the range -30 to -9, eight levels, step 3. Scaled,
    // the values are about -10, -3 and -7: first = trunc(20 / 3 + 1) = 7, last =
    // trunc(27 / 3) = 9, above the 8 levels, so nothing is drawn. Cutting last down to the
    // table instead would draw level 7 (-9), which crosses CA and AB.
    Scene s(vortexExample(-9.0, 21.0));
    s.painter.PaintIsolines(0, 4, 0, 4, 8, SimTypeFlags::Vorticity | SimTypeFlags::Pressure, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(-30.0, -9.0)});
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintIsolines, DrawsUpToTheLastLevelWhenTheIndexReachesTheLevelCount) {
    // 4 x 3 Fluid nodes; vorticity -4 at (1, 1) and -1.5 at (2, 1), 0 on the border, which stays
    // out of the range: levels -4, -2.75, -1.5. Triangle (1, 1), (2, 1), (1, 2) with -4, -1.5, 0
    // gets first = 0 and last = trunc(4 / 1.25) = 3, the number of levels: the levels 0 to 2
    // are taken, and only -2.75 crosses two edges inside.
    GeoMatrix geo(4, 3);
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.0, 0.0}; });
    setNode(geo, 1, 2, 1.0, 8.0, 0.0);
    setNode(geo, 2, 2, 1.0, 3.0, 0.0);
    Scene s(std::move(geo));
    s.painter.PaintIsolines(0, 4, 0, 3, 3, SimTypeFlags::Vorticity, s.geo, s.g, GeoTransformMatrix());
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(-4.0, -1.5)});
    // From world (1, 1.3125) on CA to (1.5, 1) on AB; every colour of a range below 1e-08 is black.
    EXPECT_EQ(s.g.RecordsOf<LineFloatRecord>(),
              (std::vector<LineFloatRecord>{{Color::FromArgb(0, 0, 0), 1.0f, 1.3125f, 1.5f, 1.0f}}));
    EXPECT_EQ(s.g.Count(), 1u);
}

// --- Failure paths ------------------------------------------------------------------------

TEST(PaintIsolines, WithoutAFieldBitAnnouncesTheStartingRangeThenEndsInTheErrorBox) {
    Scene s(example());
    strelo_test::RecordingMessageBox box;
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::None, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(1.7e308, -1.7e308)});
    EXPECT_EQ(s.g.Count(), 0u);
    expectOneErrorBox(box, PaintIsolinesBox);
}

TEST(PaintIsolines, RefusesAGeometryOfAnotherSizeThroughTheErrorBox) {
    Scene s(example());
    strelo_test::RecordingMessageBox box;
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, GeoMatrix(4, 5), s.g, panel);
    expectOneErrorBox(box, PaintIsolinesBox);
    EXPECT_TRUE(s.recorder.ranges.empty());
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintIsolines, AHandlerFailureEndsInTheErrorBoxBeforeAnyLine) {
    Scene s(example());
    strelo_test::RecordingMessageBox box;
    s.painter.add_ValuesChanged(ValuesChangedEventHandler(
        [](ILBVisComputation&, const ValuesChangedEventArgs&) { throw std::runtime_error("handler failed"); }));
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    expectOneErrorBox(box, PaintIsolinesBox);
    EXPECT_EQ(s.g.Count(), 0u);
}

TEST(PaintIsolines, ReturnsNormallyAlsoWhenTheErrorBoxItselfFails) {
    Scene s(example());
    FailingMessageBox box;
    EXPECT_NO_THROW(s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::None, s.geo, s.g, panel));
    EXPECT_EQ(box.texts, std::vector<std::string>{PaintIsolinesBox});
}

TEST(PaintIsolines, ASurfaceFailureEndsInTheErrorBoxAndKeepsTheLinesDrawnBefore) {
    Scene s(slope());
    strelo_test::RecordingMessageBox box;
    s.g.FailAfter(5);
    s.painter.PaintIsolines(0, 30, 0, 30, 50, SimTypeFlags::VelocityX, s.geo, s.g, GeoTransformMatrix());
    expectOneErrorBox(box, PaintIsolinesBox);
    EXPECT_EQ(s.g.Count(), 5u);
}

// Under a fixed range of 0 to 4 with 5 levels, the level 1 crosses the example's triangle
// where 0.5 to 1.5 crosses 1: the same segment, coloured as 1 of 0 to 4.
TEST(PaintIsolines, SpreadsTheLevelsOverAFixedRange) {
    Scene s(example());
    s.painter.SetFieldRange(0.0, 4.0);
    s.painter.PaintIsolines(0, 4, 0, 4, 5, SimTypeFlags::VelocityX, s.geo, s.g, panel);
    EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 4.0)});
    EXPECT_EQ(s.g.Records(), (std::vector<Strelo::Platform::GraphicsRecord>{
                                 LineFloatRecord{PainterTestAccess::calcColor(0.0, 4.0, 1.0), 100, 250, 100, 300}}));
}

// A segment with an end beyond the float range, or NaN, is skipped; one within it is drawn.
TEST(PaintIsolines, SkipsASegmentWhosePixelsAreNotFiniteFloats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const GeoTransformMatrix& m : {GeoTransformMatrix(1e39, 0.0, 0.0, -100.0, 50.0, 300.0),
                                        GeoTransformMatrix(100.0, 0.0, 0.0, -100.0, nan, 300.0),
                                        GeoTransformMatrix(100.0, 0.0, 0.0, -100.0, 50.0, inf)}) {
        Scene s(example());
        s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g, m);
        EXPECT_EQ(s.g.Count(), 0u) << m.M11 << " " << m.OffsetX << " " << m.OffsetY;
        EXPECT_EQ(s.recorder.ranges, std::vector<Range>{texts(0.0, 2.0)});
    }
    // World (0.5, 0.5) to (0.5, 0) at 1e38 pixels per unit in x: 5e37, within the range.
    Scene s(example());
    s.painter.PaintIsolines(0, 4, 0, 4, 3, SimTypeFlags::VelocityX, s.geo, s.g,
                            GeoTransformMatrix(1e38, 0.0, 0.0, -100.0, 50.0, 300.0));
    EXPECT_EQ(s.g.Records(), (std::vector<Strelo::Platform::GraphicsRecord>{LineFloatRecord{
                                 Green, static_cast<float>(5e37 + 50.0), 250, static_cast<float>(5e37 + 50.0), 300}}));
}

}  // namespace
}  // namespace vis_test
