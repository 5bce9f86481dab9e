// The colour range of the pictures (--range), the legend's ticks, the arrows' ink and the colour maps.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/FieldRange.h"
#include "Options.h"
#include "apps/host/Pictures.h"
#include "RunPlan.h"
#include "Strelo.LB.MC/Lattice.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::NodeCode;
using Strelo::Platform::CairoRasterGraphics;
using Strelo::Platform::Color;
using strelo_sim::Field;
using strelo_sim::RangeChoice;
using strelo_sim::ValueRange;

// One accepted spelling and what it must parse to. The numbers that a kind does not use are
// expected to be 0, so "p99" has 0 for both ends and "0:1" has 0 for the percentile.
struct GoodRange {
    const char* text;
    RangeChoice::Kind kind;
    double minimum;
    double maximum;
    double percentile;
};

class RangeParsing : public ::testing::TestWithParam<GoodRange> {};

TEST_P(RangeParsing, ReadsEachForm) {
    const GoodRange& c = GetParam();
    const RangeChoice r = strelo_sim::parseRange(c.text);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.minimum, c.minimum);
    EXPECT_EQ(r.maximum, c.maximum);
    EXPECT_EQ(r.percentile, c.percentile);
    // The text is kept as typed, so "+1:2.5" keeps its plus sign although the parsed minimum is
    // plain 1.
    EXPECT_EQ(r.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, RangeParsing,
                         ::testing::Values(GoodRange{"auto", RangeChoice::Kind::Auto, 0, 0, 0},
                                           GoodRange{"0:1", RangeChoice::Kind::Fixed, 0, 1, 0},
                                           GoodRange{"-0.02:0.02", RangeChoice::Kind::Fixed, -0.02, 0.02, 0},
                                           GoodRange{"-3:-1e-3", RangeChoice::Kind::Fixed, -3, -1e-3, 0},
                                           GoodRange{"+1:2.5", RangeChoice::Kind::Fixed, 1, 2.5, 0},
                                           GoodRange{"p99", RangeChoice::Kind::Percentile, 0, 0, 99},
                                           GoodRange{"p99.5", RangeChoice::Kind::Percentile, 0, 0, 99.5},
                                           GoodRange{"p1", RangeChoice::Kind::Percentile, 0, 0, 1},
                                           GoodRange{"p100", RangeChoice::Kind::Percentile, 0, 0, 100}));

struct PercentileCase {
    // Becomes the last part of the test's name in the runner, so it must be unique in the table
    // and free of spaces and punctuation.
    const char* name;
    std::vector<double> values;
    Field field;
    double percentile;
    // Empty when the values leave no range to colour: a uniform field, a field at rest or no fluid
    // at all.
    std::optional<ValueRange> expected;
};

class PercentileRanges : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(PercentileRanges, FromTheNearestRankOfTheMagnitudes) {
    const PercentileCase& c = GetParam();
    const std::optional<ValueRange> r = strelo_sim::percentileRange(c.values, c.field, c.percentile);
    // An ASSERT, because the comparisons below read c.expected, which holds a value only if both
    // sides agree that there is one.
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) {
        EXPECT_EQ(r->minimum, c.expected->minimum);
        EXPECT_EQ(r->maximum, c.expected->maximum);
    }
}

// Ten magnitudes 1..10 with one outlier of 1000: p90 is the 9th smallest magnitude.
const std::vector<double> Signed{-1, 2, -3, 4, -5, 6, -7, 8, -9, 1000};

// Signed fields take plus and minus the ranked magnitude: p50 of ten values is the 5th smallest,
// so -5 to 5. Speed and pressure start at their own minimum: p80 of six speeds is rank 4.8,
// rounded up to the 5th, so 0.1 to 0.5. With p1 of three pressures the rank is the first, 0.33,
// which is also the minimum; that range would be empty, so the field's full 0.33 to 0.35 is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentileRanges,
    ::testing::Values(
        PercentileCase{"VorticityIsSymmetricAndIgnoresTheOutlier", Signed, Field::Vorticity, 90, ValueRange{-9, 9}},
        PercentileCase{"UxIsSymmetric", Signed, Field::Ux, 50, ValueRange{-5, 5}},
        PercentileCase{"NegativeMagnitudesCount", {-10, 1, 2, 3}, Field::Uy, 100, ValueRange{-10, 10}},
        PercentileCase{"P100IsTheLargestMagnitude", Signed, Field::Vorticity, 100, ValueRange{-1000, 1000}},
        PercentileCase{"SpeedFromItsMinimum", {0.5, 0.1, 0.2, 0.3, 0.4, 9}, Field::Speed, 80,
                       ValueRange{0.1, 0.5}},
        PercentileCase{"SpeedClippedAtItsMaximum", {0.1, 0.2}, Field::Speed, 100, ValueRange{0.1, 0.2}},
        PercentileCase{"PressureBelowItsMinimumTakesItsOwnRange", {0.33, 0.34, 0.35}, Field::Pressure, 1,
                       ValueRange{0.33, 0.35}},
        PercentileCase{"UniformFieldHasNoRange", {0.25, 0.25, 0.25}, Field::Speed, 99, std::nullopt},
        PercentileCase{"AtRestHasNoRange", {0, 0, 0}, Field::Vorticity, 99, std::nullopt},
        PercentileCase{"NoFluidHasNoRange", {}, Field::Vorticity, 99, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PictureRange, FixedIsAsGivenAndAutoIsTheFieldsOwn) {
    const std::vector<double> values{-0.5, 0.25, 2.0};
    EXPECT_EQ(strelo_sim::pictureRange(strelo_sim::parseRange("-1:1"), values, Field::Ux), (ValueRange{-1, 1}));
    // Auto takes the plain minimum and maximum even for Ux; only the percentile form makes a
    // signed field symmetric.
    EXPECT_EQ(strelo_sim::pictureRange(strelo_sim::parseRange("auto"), values, Field::Ux), (ValueRange{-0.5, 2.0}));
    EXPECT_FALSE(strelo_sim::pictureRange(strelo_sim::parseRange("auto"), {1.0, 1.0}, Field::Ux).has_value());
    // A fixed range colours even a uniform field.
    EXPECT_EQ(strelo_sim::pictureRange(strelo_sim::parseRange("0:2"), {1.0, 1.0}, Field::Ux), (ValueRange{0, 2}));
}

TEST(LegendTicks, EvenlySpacedWithDistinctShortTexts) {
    // Five ticks make four steps of 0.01 each, at fractions 0, 0.25, 0.5, 0.75 and 1. The middle
    // text must be a bare "0", without a sign or a rounding remainder.
    const std::vector<strelo_sim::LegendTick> t = strelo_sim::legendTicks(ValueRange{-0.02, 0.02}, 5);
    ASSERT_EQ(t.size(), 5u);
    const std::vector<std::string> texts{"-0.02", "-0.01", "0", "0.01", "0.02"};
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_DOUBLE_EQ(t[i].fraction, static_cast<double>(i) / 4.0);
        EXPECT_EQ(t[i].text, texts[i]);
    }
    // Compared exactly: the last tick must be the range's maximum itself, not a sum of steps that
    // comes close to it.
    EXPECT_EQ(t.back().value, 0.02);
    // Close values get the digits that tell them apart.
    const auto fine = strelo_sim::legendTicks(ValueRange{0.3333, 0.3334}, 5);
    EXPECT_EQ(fine.front().text, "0.3333");
    EXPECT_EQ(fine.back().text, "0.3334");
    for (std::size_t i = 0; i < fine.size(); ++i) {
        // The steps here are 0.0001 / 4 = 0.000025, so the tolerance of 0.0001 / 8 is half a step:
        // a text may be rounded, but not so far that it lies nearer to a neighbouring tick.
        EXPECT_NEAR(std::stod(fine[i].text), fine[i].value, 0.0001 / 8) << fine[i].text;
        if (i > 0) {
            EXPECT_NE(fine[i].text, fine[i - 1].text);
        }
    }
}

TEST(RunPlanRange, TheCylindersVorticityTakesAPercentileAndOthersTheirOwn) {
    // The options are changed step by step and planned again after each change, so every check
    // builds on the settings left by the ones before it.
    strelo_sim::Options o;
    o.resolution = 8;
    const strelo_sim::RunPlan cylinder = strelo_sim::planRun(o);
    EXPECT_EQ(cylinder.picture.range.kind, RangeChoice::Kind::Percentile);
    EXPECT_EQ(cylinder.picture.range.percentile, 95);
    EXPECT_FALSE(cylinder.options.noPictures);
    o.field = Field::Speed;
    EXPECT_EQ(strelo_sim::planRun(o).picture.range.kind, RangeChoice::Kind::Auto);
    // The field goes back to unset first, so that the automatic range expected next comes from the
    // scenario and not from the speed chosen above.
    o.field.reset();
    o.scenario = "cavity";
    EXPECT_EQ(strelo_sim::planRun(o).picture.range.kind, RangeChoice::Kind::Auto);
    // A range given in the options wins over the plan's own choice, here over the automatic one of
    // the same scenario.
    o.range = strelo_sim::parseRange("0:0.1");
    o.noPictures = true;
    const strelo_sim::RunPlan fixed = strelo_sim::planRun(o);
    EXPECT_EQ(fixed.picture.range.kind, RangeChoice::Kind::Fixed);
    EXPECT_EQ(fixed.picture.range.maximum, 0.1);
    EXPECT_TRUE(fixed.options.noPictures);
}

// A walled box whose fluid moves along x with ux = 0.01 * x: a speed ramp from left to right.
GeoMatrix rampBox(int nx, int ny, double slope) {
    // The outermost nodes are walls and the inner ones keep the code the constructor gave them.
    // The slope is the gain in ux per column: with 40 columns and 0.001 the fluid runs from 0.001
    // at x = 1 to 0.038 at x = 38, and a slope of 0 leaves it at rest.
    GeoMatrix g(nx, ny);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            if (x == 0 || y == 0 || x == nx - 1 || y == ny - 1)
                g.SetCode(x, y, CodeValue(NodeCode::Wall));
            else
                g.SetVelocity(x, y, slope * x, 0.0);
        }
    }
    return g;
}

// What drawAndRead finds in the pixels of one picture, so that the tests compare plain values
// rather than whole images.
struct Drawn {
    // True when the one sampled pixel between two ticks is not background, so a correct legend
    // leaves it false.
    bool anyTick = false;
    int tickColumns = 0;
    bool labelInk = false;
    bool captionInk = false;
    // Black pixels inside the ring of wall nodes; arrows and outlines are the ink expected there.
    int blackInField = 0;
    Color centre;
};

// Draws one picture and samples it. No step is computed between building the engine and copying
// its fields, so the picture shows the velocities that the geometry set.
Drawn drawAndRead(const GeoMatrix& geometry, strelo_sim::PictureStyle style) {
    Strelo::LB::MC::LBComputationMCUnsafe engine(geometry, 0.1, 1, -1, -1);
    // Pixels per node side, used both for drawing and for finding places in the result: 40 by 12
    // nodes fill 160 by 48 pixels, and the legend starts at row 48.
    constexpr int cell = 4;
    strelo_sim::PictureMaker maker(engine, style, cell);
    Strelo::LB::MC::LBFieldSnapshot fields;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(engine.CopyFields(fields));
    strelo_sim::Picture picture = maker.Draw(geometry, 10, fields);
    // The cast gives access to PixelAt; on a surface of another type it throws instead of giving a
    // null pointer.
    const auto& raster = dynamic_cast<const CairoRasterGraphics&>(picture.Surface());
    const int top = geometry.SizeY() * cell;
    // Two pixels below the bar, so the row crosses the ticks and not the coloured ramp.
    const int tickY = top + strelo_sim::LegendBarTop + strelo_sim::LegendBarHeight + 2;
    Drawn d;
    // Only the fractions are used, and they are the same for each range with even ticks, so 0 to 1
    // serves for whatever range the picture has. The factor is the width minus one: fraction 0
    // falls on the bar's first column and fraction 1 on its last.
    for (const auto& t : strelo_sim::legendTicks(ValueRange{0, 1}, strelo_sim::LegendTicks)) {
        const int x =
            strelo_sim::LegendBarLeft + static_cast<int>(std::lround(t.fraction * (strelo_sim::LegendBarWidth - 1)));
        if (raster.PixelAt(x, tickY) == Color::Black()) ++d.tickColumns;
    }
    // Between two ticks nothing is drawn on the tick row.
    d.anyTick = raster.PixelAt(strelo_sim::LegendBarLeft + 30, tickY) != strelo_sim::BackgroundColour;
    // Looks across the picture's full width from row y0 up to, but not including, y1.
    const auto inkIn = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < raster.Width(); ++x)
                if (raster.PixelAt(x, y) != strelo_sim::BackgroundColour) return true;
        return false;
    };
    // A whole tick length below the sampled row, so ticks that hang from the bar have ended and
    // cannot count as label ink.
    const int labelsTop = tickY + strelo_sim::LegendTickLength;
    d.labelInk = inkIn(labelsTop, labelsTop + 12);
    d.captionInk = inkIn(top + strelo_sim::LegendHeight - 20, top + strelo_sim::LegendHeight - 4);
    // One cell is left out on each side, because the outermost nodes are walls and not field.
    for (int y = cell; y < top - cell; ++y)
        for (int x = cell; x < geometry.SizeX() * cell - cell; ++x)
            if (raster.PixelAt(x, y) == Color::Black()) ++d.blackInField;
    d.centre = raster.PixelAt(geometry.SizeX() * cell / 2, top / 2);
    return d;
}

TEST(Legend, TicksTheRangeUnderTheBarWithLabelsAndCaption) {
    strelo_sim::PictureStyle style;
    style.field = Field::Speed;
    const Drawn ramp = drawAndRead(rampBox(40, 12, 0.001), style);
    EXPECT_EQ(ramp.tickColumns, strelo_sim::LegendTicks);
    EXPECT_FALSE(ramp.anyTick);
    EXPECT_TRUE(ramp.labelInk);
    EXPECT_TRUE(ramp.captionInk);

    // At rest the field is uniform: no ticks and no labels, only the caption.
    const Drawn rest = drawAndRead(rampBox(40, 12, 0.0), style);
    EXPECT_EQ(rest.tickColumns, 0);
    EXPECT_FALSE(rest.labelInk);
    EXPECT_TRUE(rest.captionInk);

    // A fixed range gives a uniform field its ticks, and its colour: 0 in 0:1 is the lowest.
    style.range = strelo_sim::parseRange("0:1");
    const Drawn fixed = drawAndRead(rampBox(40, 12, 0.0), style);
    EXPECT_EQ(fixed.tickColumns, strelo_sim::LegendTicks);
    EXPECT_TRUE(fixed.labelInk);
    EXPECT_NE(fixed.centre, rest.centre) << "the fixed range must reach the painter";
}

TEST(Arrows, GreyArrowsOverAFilledFieldAreDrawnInBlack) {
    strelo_sim::PictureStyle style;
    style.field = Field::Speed;
    // The baseline: without arrows the filled field holds no black, so black pixels found later
    // belong to the arrows.
    EXPECT_EQ(drawAndRead(rampBox(40, 12, 0.001), style).blackInField, 0);
    style.vectors = strelo_sim::VectorMode::Grey;
    EXPECT_GT(drawAndRead(rampBox(40, 12, 0.001), style).blackInField, 20);
    // Over isolines the painter's grey stays.
    style.isolines = 4;
    EXPECT_EQ(drawAndRead(rampBox(40, 12, 0.001), style).blackInField, 0);
}

TEST(Arrows, ColouredArrowsOverAFilledFieldHaveABlackOutline) {
    strelo_sim::PictureStyle style;
    style.field = Field::Speed;
    style.vectors = strelo_sim::VectorMode::Colour;
    const Drawn filled = drawAndRead(rampBox(40, 12, 0.001), style);
    EXPECT_GT(filled.blackInField, 20) << "the arrows take the field's colours: only an outline sets them apart";
    // Over isolines the fluid is white, and the coloured arrows show as they are.
    style.isolines = 4;
    EXPECT_EQ(drawAndRead(rampBox(40, 12, 0.001), style).blackInField, 0);
}

}  // namespace

namespace colour_maps {

// The painter's band ends and colours off its scale; the maps' ends.
TEST(ColourMaps, JetPlacesAndTheMapsEnds) {
    struct Case {
        Color colour;
        // Empty for a colour that is not on the scale.
        std::optional<double> place;
    };
    // The scale has four equal parts, each moving one channel through its 255 steps. In the first,
    // green rises from 0 to 255, so (0,51,255) lies at 51 / 255 / 4 = 0.05.
    for (const Case& c : {Case{Color::FromArgb(0, 0, 255), 0.0}, Case{Color::FromArgb(0, 255, 255), 0.25},
                          Case{Color::FromArgb(0, 255, 0), 0.5}, Case{Color::FromArgb(255, 255, 0), 0.75},
                          Case{Color::FromArgb(255, 0, 0), 1.0}, Case{Color::FromArgb(0, 51, 255), 0.05},
                          Case{strelo_sim::WallColour, std::nullopt}, Case{strelo_sim::OutsideColour, std::nullopt},
                          Case{strelo_sim::BackgroundColour, std::nullopt}, Case{Color::Black(), std::nullopt},
                          Case{Color::Gray(), std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.colour.R) + "," + std::to_string(c.colour.G) + "," + std::to_string(c.colour.B));
        EXPECT_EQ(strelo_sim::jetPlace(c.colour), c.place);
        // Colours on the scale must also survive the way back, from the place to the same three
        // channels.
        if (c.place) {
            EXPECT_EQ(strelo_sim::colormapColour(strelo_sim::Colormap::Jet, *c.place), c.colour);
        }
    }
    EXPECT_EQ(strelo_sim::colormapColour(strelo_sim::Colormap::Viridis, 0.0), Color::FromArgb(68, 1, 84));
    EXPECT_EQ(strelo_sim::colormapColour(strelo_sim::Colormap::Viridis, 1.0), Color::FromArgb(253, 231, 37));
    EXPECT_EQ(strelo_sim::colormapColour(strelo_sim::Colormap::Viridis, 7.0), Color::FromArgb(253, 231, 37)) << "clamped";
    EXPECT_EQ(strelo_sim::colormapNamed("jet"), strelo_sim::Colormap::Jet);
    // Names are matched with their case, and an unknown one gives an empty result.
    EXPECT_EQ(strelo_sim::colormapNamed("Jet"), std::nullopt);
    EXPECT_EQ(strelo_sim::colormapList(), "viridis or jet");
}

// The same picture in viridis is the jet one with every colour of the scale (the field and
// the legend's ramp) moved to viridis at its place, and every other colour as it was.
TEST(ColourMaps, AViridisPictureIsTheJetOneWithTheScalesColoursMoved) {
    const GeoMatrix geometry = rampBox(40, 12, 0.001);
    Strelo::LB::MC::LBComputationMCUnsafe engine(geometry, 0.1, 1, -1, -1);
    Strelo::LB::MC::LBFieldSnapshot fields;
    // Copied once and used for both pictures, so any difference between them comes from the colour
    // map.
    ASSERT_TRUE(engine.CopyFields(fields));
    // The maker ends with this call while its picture is read afterwards, so a Picture has to stay
    // usable without the maker that drew it.
    const auto draw = [&](strelo_sim::Colormap map) {
        strelo_sim::PictureStyle style;
        style.field = Field::Speed;
        style.colormap = map;
        strelo_sim::PictureMaker maker(engine, style, 4);
        return maker.Draw(geometry, 10, fields);
    };
    strelo_sim::Picture jet = draw(strelo_sim::Colormap::Jet);
    strelo_sim::Picture viridis = draw(strelo_sim::Colormap::Viridis);
    EXPECT_EQ(strelo_sim::PictureStyle{}.colormap, strelo_sim::Colormap::Viridis) << "the default";
    const auto& a = dynamic_cast<const CairoRasterGraphics&>(jet.Surface());
    const auto& b = dynamic_cast<const CairoRasterGraphics&>(viridis.Surface());
    ASSERT_EQ(a.Width(), b.Width());
    int moved = 0;
    int kept = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const Color was = a.PixelAt(x, y);
            const std::optional<double> place = strelo_sim::jetPlace(was);
            if (place) {
                const Color want = strelo_sim::colormapColour(strelo_sim::Colormap::Viridis, *place);
                const Color got = b.PixelAt(x, y);
                // The place is worked out from whole channel values and is therefore slightly
                // coarse; a summed difference of 6 over the three channels allows for that. ASSERT
                // stops at the first bad pixel instead of reporting thousands.
                ASSERT_LE(std::abs(got.R - want.R) + std::abs(got.G - want.G) + std::abs(got.B - want.B), 6)
                    << "at " << x << "," << y;
                ++moved;
            } else if (was == strelo_sim::WallColour || was == strelo_sim::BackgroundColour) {
                // Just walls and background are compared exactly. Other colours off the scale,
                // such as those of the text, are neither compared nor counted.
                EXPECT_EQ(b.PixelAt(x, y), was) << "at " << x << "," << y;
                ++kept;
            }
        }
    // The fluid is 38 by 10 nodes of 4 by 4 pixels, 6080 in all. The count must be greater, which
    // takes the legend's ramp as well.
    EXPECT_GT(moved, 38 * 10 * 16) << "the field's pixels and the ramp's";
    EXPECT_GT(kept, 0);
}

}  // namespace colour_maps
