#pragma once
// Line and marker charts drawn on the project's Cairo raster surface and written as PNG.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/CairoGraphics.h"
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

// A horizontal band across the plotting area between two values of y, drawn under the series:
// an interval that a value should lie in.
struct Band {
    std::string label;  // an empty label leaves the band out of the legend
    Strelo::Platform::Color color;
    double low = 0.0;
    double high = 0.0;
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

// A panel with bands under its series; its y range is widened to hold them too.
struct BandedPanel {
    Panel panel;
    std::vector<Band> bands;
};

// Distinct colours for the series of one panel, in order.
Strelo::Platform::Color seriesColor(std::size_t index);

// Where a panel's plotting area lies on the surface and which values it spans.
struct Frame {
    double left, top, width, height;  // pixels
    double xMin, xMax, yMin, yMax;
    float px(double x) const { return static_cast<float>(left + (x - xMin) / (xMax - xMin) * width); }
    float py(double y) const { return static_cast<float>(top + height - (y - yMin) / (yMax - yMin) * height); }
};

inline constexpr int PanelWidth = 560;
inline constexpr int PanelHeight = 440;

// Draws the panels side by side on `g`, each panelWidth x panelHeight pixels from the left
// edge, and returns their frames. Throws std::invalid_argument for a series whose x and y
// differ in length or a band whose ends are not finite or not in order.
std::vector<Frame> drawChart(Strelo::Platform::CairoGraphics& g, const std::vector<Panel>& panels,
                             int panelWidth = PanelWidth, int panelHeight = PanelHeight);

std::vector<Frame> drawBandedChart(Strelo::Platform::CairoGraphics& g, const std::vector<BandedPanel>& panels,
                             int panelWidth = PanelWidth, int panelHeight = PanelHeight);

// Draws the panels on a surface of their size and writes it as PNG. Throws as drawChart does,
// std::invalid_argument for no panels, and what the surface throws when the file cannot be
// written.
void writeChart(const std::vector<Panel>& panels, const std::filesystem::path& file, int panelWidth = PanelWidth,
                int panelHeight = PanelHeight);
void writeBandedChart(const std::vector<BandedPanel>& panels, const std::filesystem::path& file,
                int panelWidth = PanelWidth, int panelHeight = PanelHeight);

}  // namespace strelo_validate
