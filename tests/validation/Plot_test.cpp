// Charts: data mapped onto the surface with y upward, series drawn in their colours.

#include "Plot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/CairoGraphics.h"

// Fontconfig, behind Cairo's text, keeps its caches for the life of the process; the leak
// checker would report them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace strelo_validate {
namespace {

using Strelo::Platform::CairoRasterGraphics;
using Strelo::Platform::Color;

const Color Red = Color::FromArgb(255, 0, 0);
const Color White = Color::FromArgb(255, 255, 255);

// Sets no axis ranges, so the tests see the panel's default ranges and how drawing widens them.
Panel panelWith(Series series) {
    Panel panel;
    panel.title = "t";
    panel.legend = LegendCorner::TopRight;
    panel.series.push_back(std::move(series));
    return panel;
}

TEST(Chart, MapsValuesWithYUpwardAndDrawsEachSeriesInItsColour) {
    // Panels are laid side by side, so the surface must be two panels wide for the second to be
    // visible.
    CairoRasterGraphics g(2 * PanelWidth, PanelHeight);
    // A marker at (0.25, 0.25) in the first panel; a line at y = 0.75 in the second.
    Series markers{"", Red, {0.25}, {0.25}, false, true};
    // The last two flags switch on the connecting line and the markers: the series above has
    // markers only, this one a line only.
    Series line{"", Red, {0.0, 1.0}, {0.75, 0.75}, true, false};
    const std::vector<Frame> frames = drawChart(g, {panelWith(markers), panelWith(line)});
    // Asserted because both frames are indexed below.
    ASSERT_EQ(frames.size(), 2u);

    // A frame maps data to pixels with px and py, so the test can look up where a value was drawn
    // without repeating the layout's margins.
    const Frame& left = frames[0];
    EXPECT_EQ(g.PixelAt(static_cast<int>(left.px(0.25)), static_cast<int>(left.py(0.25))), Red);
    // y grows upward: the marker lies in the lower half, nothing red at the mirrored point.
    EXPECT_GT(left.py(0.25), left.top + left.height / 2.0);
    // If y were not flipped, the marker would appear here, at the height that belongs to 0.75.
    EXPECT_NE(g.PixelAt(static_cast<int>(left.px(0.25)), static_cast<int>(left.py(0.75))), Red);

    const Frame& right = frames[1];
    EXPECT_GE(right.left, PanelWidth);
    EXPECT_EQ(g.PixelAt(static_cast<int>(right.px(0.5)), static_cast<int>(right.py(0.75)) + 1), Red);
    EXPECT_EQ(g.PixelAt(static_cast<int>(right.px(0.5)), static_cast<int>(right.py(0.25))), White);
}

TEST(Chart, WidensTheRangesToHoldEveryPoint) {
    CairoRasterGraphics g(PanelWidth, PanelHeight);
    Series outside{"", Red, {-1.0, 3.0}, {0.5, 2.0}, false, true};
    const std::vector<Frame> frames = drawChart(g, {panelWith(outside)});
    EXPECT_EQ(frames[0].xMin, -1.0);
    EXPECT_EQ(frames[0].xMax, 3.0);
    // The smallest y is 0.5, so this 0 comes from the default range: ranges grow to hold the data
    // but do not shrink to fit it.
    EXPECT_EQ(frames[0].yMin, 0.0);
    EXPECT_EQ(frames[0].yMax, 2.0);
}

TEST(Chart, RefusesASeriesWhoseCoordinatesDifferInCount) {
    CairoRasterGraphics g(PanelWidth, PanelHeight);
    try {
        // Two x values against one y value: the message must give the series' name and both
        // counts.
        drawChart(g, {panelWith(Series{"profile", Red, {0.0, 1.0}, {0.0}, true, false})});
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "drawChart: series 'profile' has 2 x values and 1 y values; expected equal counts");
    }
    EXPECT_THROW(writeChart({}, "unused.png"), std::invalid_argument);
}


// The band from 1.2 to 1.4 lies above the only point, at 0.5, so a top of exactly 1.4 can come
// only from the band.
TEST(Chart, ABandFillsItsRangeUnderTheSeriesAndWidensTheAxis) {
    CairoRasterGraphics g(PanelWidth, PanelHeight);
    const Color Grey = Color::FromArgb(200, 200, 200);
    Series marker{"", Red, {0.5}, {0.5}, false, true};
    const std::vector<Frame> frames =
        drawBandedChart(g, {BandedPanel{panelWith(marker), {Band{"", Grey, 1.2, 1.4}}}});
    const Frame& f = frames[0];
    EXPECT_EQ(f.yMax, 1.4) << "the band's top widens the axis";
    // Sampling at x = 0.9 stays clear of the marker at 0.5: 1.3 is inside the band and must be
    // grey, 1.1 is just below it and must still be background.
    const int x = static_cast<int>(f.px(0.9));
    EXPECT_EQ(g.PixelAt(x, static_cast<int>(f.py(1.3))), Grey);
    EXPECT_EQ(g.PixelAt(x, static_cast<int>(f.py(1.1))), White);
    EXPECT_EQ(g.PixelAt(static_cast<int>(f.px(0.5)), static_cast<int>(f.py(0.5))), Red);
    try {
        // This band runs from 2.0 down to 1.0. Such a reversed range is refused, and the message
        // names the band.
        drawBandedChart(g, {BandedPanel{panelWith(marker), {Band{"published", Grey, 2.0, 1.0}}}});
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("band 'published'"), std::string::npos) << e.what();
    }
}

TEST(Chart, WritesTheBandedPanelsAsOnePng) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "strelo-banded-chart.png";
    // A file left by an earlier run would satisfy the existence check below even if nothing were
    // written.
    std::filesystem::remove(file);
    Series values{"values", Red, {10.0, 20.0, 40.0}, {5.64, 5.62, 5.58}, true, true};
    // The first panel has a band and the second has none, so one image covers both kinds.
    writeBandedChart({BandedPanel{panelWith(values), {Band{"published", Red, 5.57, 5.59}}},
                      BandedPanel{panelWith(values), {}}},
                     file);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    // Zero-filled, so a file shorter than eight bytes fails the comparison instead of exposing
    // indeterminate bytes.
    char signature[8] = {};
    in.read(signature, 8);
    // A PNG file starts with a non-ASCII byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace strelo_validate
