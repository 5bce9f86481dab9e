#pragma once
// Line and marker charts drawn on the project's Cairo raster surface and written as PNG.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace strelo_validate {

struct Series {
    std::string label;  // an empty label leaves the series out of the legend
    Strelo::Platform::Color color;
    std::vector<double> x;
    std::vector<double> y;
    bool line = true;      // joins the points in order
    bool markers = false;  // a small square at every point
};

enum class LegendCorner { TopLeft, TopCentre, TopRight, BottomLeft, BottomCentre, BottomRight };

struct Panel {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    // The axis ranges; each is widened to hold every point of every series.
    double xMin = 0.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    LegendCorner legend = LegendCorner::TopLeft;
    std::vector<Series> series;
};

// Distinct colours for the series of one panel, in order.
Strelo::Platform::Color seriesColor(std::size_t index);

// Draws the panels side by side, each panelWidth x panelHeight pixels, and writes the PNG.
// Throws std::invalid_argument for a series whose x and y differ in length, and what the
// surface throws when the file cannot be written.
void writeChart(const std::vector<Panel>& panels, const std::filesystem::path& file, int panelWidth = 560,
                int panelHeight = 440);

}  // namespace strelo_validate
