// Charts on the Cairo raster surface: axes with ticks, lines, markers and a legend.

#include "Plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace strelo_validate {

namespace {

using Strelo::Platform::CairoGraphics;
using Strelo::Platform::CairoRasterGraphics;
using Strelo::Platform::Color;
using Strelo::Platform::Pen;
using Strelo::Platform::SolidBrush;

// The margins hold the title, labels and tick texts. They leave 560 - 90 = 470 by 440 - 100 = 340
// pixels for plotting in a panel of the default size.
constexpr double MarginLeft = 72.0;
constexpr double MarginRight = 18.0;
constexpr double MarginTop = 48.0;
constexpr double MarginBottom = 52.0;
constexpr double TextSize = 12.0;
constexpr double TitleSize = 14.0;
const Color Ink = Color::Black();
const Color GridColor = Color::FromArgb(225, 225, 225);

// A step of 1, 2 or 5 times a power of ten giving about `count` intervals over the span.
double niceStep(double span, int count) {
    // The step is rounded up from span / count, so it gives count intervals or fewer. A span of
    // 0.9 in 5 has raw 0.18 and power 0.1, and 2 * 0.1 is the first to reach it; a span of 30 has
    // raw 6, beyond 5 * 1, and falls through to 10. The span must be positive for the logarithm,
    // which widenToData sees to.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw) return factor * power;
    }
    return 10.0 * power;
}

std::string tickText(double value, double step) {
    // Ticks are reached by repeated addition, so the one at zero can come out as a tiny negative
    // number.
    if (std::fabs(value) < step * 1e-6) value = 0.0;  // no "-0"
    char text[32];
    if (step < 1e-3) {
        if (value == 0.0) return "0";
        std::snprintf(text, sizeof text, "%.1e", value);
    } else {
        // As many decimals as the step needs: 0.2 gives 1, 0.05 gives 2, and 10 gives -1, raised
        // to 0. The 1e-9 keeps a power of ten whose logarithm rounds to just below a whole number
        // from gaining a decimal.
        const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    }
    return text;
}

// Checks the input and stretches the ranges in place. The given limits are only moved outwards, so
// a caller's range is a minimum. Runs before the Frame is built, which copies the limits.
void widenToData(Panel& panel, const std::vector<Band>& bands) {
    for (const Series& s : panel.series) {
        if (s.x.size() != s.y.size()) {
            throw std::invalid_argument("drawChart: series '" + s.label + "' has " + std::to_string(s.x.size()) +
                                        " x values and " + std::to_string(s.y.size()) +
                                        " y values; expected equal counts");
        }
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            // An infinite coordinate would stretch the axis without bound, so a point with either
            // coordinate not finite has no say in the ranges.
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
            panel.xMin = std::min(panel.xMin, s.x[i]);
            panel.xMax = std::max(panel.xMax, s.x[i]);
            panel.yMin = std::min(panel.yMin, s.y[i]);
            panel.yMax = std::max(panel.yMax, s.y[i]);
        }
    }
    for (const Band& b : bands) {
        if (!std::isfinite(b.low) || !std::isfinite(b.high) || b.low > b.high) {
            throw std::invalid_argument("drawChart: band '" + b.label + "' from " + std::to_string(b.low) + " to " +
                                        std::to_string(b.high) + "; expected finite ends, the lower first");
        }
        panel.yMin = std::min(panel.yMin, b.low);
        panel.yMax = std::max(panel.yMax, b.high);
    }
    // A range without extent, such as 3 to 3, becomes 3 to 4: Frame::px and py divide by the
    // extent, and niceStep takes its logarithm.
    if (!(panel.xMax > panel.xMin)) panel.xMax = panel.xMin + 1.0;
    if (!(panel.yMax > panel.yMin)) panel.yMax = panel.yMin + 1.0;
}

void drawAxes(CairoGraphics& g, const Panel& panel, const Frame& f) {
    const Pen grid(GridColor);
    const Pen ink(Ink);
    const double xStep = niceStep(f.xMax - f.xMin, 5);
    // Starts at the first multiple of the step inside the range: for 0.13 to 1.07 the step is 0.2
    // and the ticks run from 0.2 to 1.0. The small allowance at the end keeps a last tick that the
    // additions have rounded to just past xMax.
    for (double x = std::ceil(f.xMin / xStep) * xStep; x <= f.xMax + 1e-9 * xStep; x += xStep) {
        g.DrawLine(grid, f.px(x), static_cast<float>(f.top), f.px(x), static_cast<float>(f.top + f.height));
        const std::string text = tickText(x, xStep);
        g.DrawString(text, f.px(x) - g.MeasureString(text, TextSize) / 2.0, f.top + f.height + 18.0, TextSize, Ink);
    }
    const double yStep = niceStep(f.yMax - f.yMin, 5);
    for (double y = std::ceil(f.yMin / yStep) * yStep; y <= f.yMax + 1e-9 * yStep; y += yStep) {
        g.DrawLine(grid, static_cast<float>(f.left), f.py(y), static_cast<float>(f.left + f.width), f.py(y));
        const std::string text = tickText(y, yStep);
        // Right-aligned: the full text width is subtracted, so that the numbers end 6 pixels left
        // of the plotting area whatever their length.
        g.DrawString(text, f.left - 6.0 - g.MeasureString(text, TextSize), f.py(y) + 4.0, TextSize, Ink);
    }
    const auto l = static_cast<float>(f.left);
    const auto t = static_cast<float>(f.top);
    const auto r = static_cast<float>(f.left + f.width);
    const auto b = static_cast<float>(f.top + f.height);
    // The border comes after the grid, so that it covers grid lines falling on the edges.
    g.DrawLine(ink, l, t, r, t);
    g.DrawLine(ink, r, t, r, b);
    g.DrawLine(ink, r, b, l, b);
    g.DrawLine(ink, l, b, l, t);

    // f.left - MarginLeft is the panel's own left edge, because drawBandedChart places the
    // plotting area MarginLeft into the panel. The two must change together.
    g.DrawString(panel.title, f.left - MarginLeft + 8.0, 20.0, TitleSize, Ink);
    g.DrawString(panel.xLabel, f.left + f.width / 2.0 - g.MeasureString(panel.xLabel, TextSize) / 2.0,
                 f.top + f.height + 40.0, TextSize, Ink);
    // The surface draws no rotated text: the y label stands above the tick labels.
    g.DrawString(panel.yLabel, f.left - MarginLeft + 8.0, f.top - 8.0, TextSize, Ink);
}

void drawBand(CairoGraphics& g, const Band& b, const Frame& f) {
    // At least a pixel high, so that a narrow interval still shows.
    const float top = f.py(b.high);
    // Pixel rows grow downwards, so the high end gives the top edge. On the default 340 pixels
    // with y from 0 to 1, a band from 0.4 to 0.6 runs from row 184 to row 252, 68 high.
    const float height = std::max(1.0f, f.py(b.low) - top);
    g.FillRectangle(SolidBrush(b.color), static_cast<float>(f.left), top, static_cast<float>(f.width), height);
}

void drawMarker(CairoGraphics& g, const SolidBrush& brush, float x, float y) {
    g.FillRectangle(brush, x - 3.0f, y - 3.0f, 6.0f, 6.0f);
}

void drawSeries(CairoGraphics& g, const Series& s, const Frame& f) {
    const Pen pen(s.color);
    const SolidBrush brush(s.color);
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        // A segment ends at point i, so the first point has none; a series of one point shows up
        // only with markers.
        if (s.line && i > 0) {
            // Each segment twice, a pixel apart, for a line that reads at this size.
            g.DrawLine(pen, f.px(s.x[i - 1]), f.py(s.y[i - 1]), f.px(s.x[i]), f.py(s.y[i]));
            g.DrawLine(pen, f.px(s.x[i - 1]), f.py(s.y[i - 1]) + 1.0f, f.px(s.x[i]), f.py(s.y[i]) + 1.0f);
        }
        if (s.markers) drawMarker(g, brush, f.px(s.x[i]), f.py(s.y[i]));
    }
}

void drawLegend(CairoGraphics& g, const Panel& panel, const std::vector<Band>& bandList, const Frame& f) {
    // Pointers into panel.series and bandList, which stay unchanged during the call. Entries
    // without a label are dropped here, so the box is sized for the rows really drawn.
    std::vector<const Series*> entries;
    std::vector<const Band*> bands;
    double textWidth = 0.0;
    for (const Band& b : bandList) {
        if (b.label.empty()) continue;
        bands.push_back(&b);
        textWidth = std::max(textWidth, g.MeasureString(b.label, TextSize));
    }
    for (const Series& s : panel.series) {
        if (s.label.empty()) continue;
        entries.push_back(&s);
        textWidth = std::max(textWidth, g.MeasureString(s.label, TextSize));
    }
    if (entries.empty() && bands.empty()) return;
    const double rowHeight = 17.0;
    // 38 pixels up to the label, which leaves room for the 26 pixel sample, and 8 after the widest
    // one. The height has 4 pixels above and below the rows: three rows make 59.
    const double boxWidth = textWidth + 46.0;
    const double boxHeight = rowHeight * static_cast<double>(entries.size() + bands.size()) + 8.0;
    double x = f.left + 8.0;
    if (panel.legend == LegendCorner::TopRight || panel.legend == LegendCorner::BottomRight) {
        x = f.left + f.width - boxWidth - 8.0;
    } else if (panel.legend == LegendCorner::TopCentre || panel.legend == LegendCorner::BottomCentre) {
        x = f.left + (f.width - boxWidth) / 2.0;
    }
    const bool bottom = panel.legend == LegendCorner::BottomLeft || panel.legend == LegendCorner::BottomCentre ||
                        panel.legend == LegendCorner::BottomRight;
    const double y = bottom ? f.top + f.height - boxHeight - 8.0 : f.top + 8.0;
    // The opaque box hides what lies under it, so the legend has to be drawn after the series.
    g.FillRectangle(SolidBrush(Color::FromArgb(255, 255, 255)), static_cast<float>(x), static_cast<float>(y),
                    static_cast<float>(boxWidth), static_cast<float>(boxHeight));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const double rowY = y + 4.0 + rowHeight * (static_cast<double>(i) + 0.5);
        g.FillRectangle(SolidBrush(bands[i]->color), static_cast<float>(x + 6.0), static_cast<float>(rowY - 5.0), 26.0f,
                        10.0f);
        g.DrawString(bands[i]->label, x + 38.0, rowY + 4.0, TextSize, Ink);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Series& s = *entries[i];
        // Series rows follow the band rows: after two bands the first series has its centre at y +
        // 4 + 17 * 2.5 = y + 46.5.
        const double rowY = y + 4.0 + rowHeight * (static_cast<double>(i + bands.size()) + 0.5);
        const auto x0 = static_cast<float>(x + 6.0);
        const auto x1 = static_cast<float>(x + 32.0);
        const auto yy = static_cast<float>(rowY);
        if (s.line) {
            g.DrawLine(Pen(s.color), x0, yy, x1, yy);
            g.DrawLine(Pen(s.color), x0, yy + 1.0f, x1, yy + 1.0f);
        }
        if (s.markers) drawMarker(g, SolidBrush(s.color), (x0 + x1) / 2.0f, yy);
        g.DrawString(s.label, x + 38.0, rowY + 4.0, TextSize, Ink);
    }
}

}  // namespace

Color seriesColor(std::size_t index) {
    static constexpr std::array<Color, 6> Palette{Color::FromArgb(0, 90, 181),   Color::FromArgb(220, 50, 32),
                                                  Color::FromArgb(0, 150, 80),   Color::FromArgb(230, 140, 0),
                                                  Color::FromArgb(120, 60, 170), Color::FromArgb(0, 170, 190)};
    // Colours repeat after six: index 6 gets the colour of index 0.
    return Palette[index % Palette.size()];
}

std::vector<Frame> drawBandedChart(CairoGraphics& g, const std::vector<BandedPanel>& panels, int panelWidth, int panelHeight) {
    std::vector<Frame> frames;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        // A copy, because widenToData changes the ranges and the caller's panels are const.
        Panel panel = panels[p].panel;
        const std::vector<Band>& bands = panels[p].bands;
        widenToData(panel, bands);
        // Panels stand side by side, each shifted by the panel width: by default the second
        // plotting area starts at 560 + 72 = 632.
        const Frame frame{static_cast<double>(p) * panelWidth + MarginLeft,
                          MarginTop,
                          panelWidth - MarginLeft - MarginRight,
                          panelHeight - MarginTop - MarginBottom,
                          panel.xMin,
                          panel.xMax,
                          panel.yMin,
                          panel.yMax};
        // Later layers cover earlier ones: grid lines stay visible across a band, series lie over
        // both, and the legend comes last.
        for (const Band& b : bands) drawBand(g, b, frame);
        drawAxes(g, panel, frame);
        for (const Series& s : panel.series) drawSeries(g, s, frame);
        drawLegend(g, panel, bands, frame);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<Frame> drawChart(CairoGraphics& g, const std::vector<Panel>& panels, int panelWidth, int panelHeight) {
    std::vector<BandedPanel> banded;
    for (const Panel& panel : panels) banded.push_back({panel, {}});
    return drawBandedChart(g, banded, panelWidth, panelHeight);
}

void writeBandedChart(const std::vector<BandedPanel>& panels, const std::filesystem::path& file, int panelWidth,
                int panelHeight) {
    if (panels.empty()) throw std::invalid_argument("writeChart: no panels; expected at least one");
    // As wide as the panels together, matching the offsets drawBandedChart gives them.
    CairoRasterGraphics g(panelWidth * static_cast<int>(panels.size()), panelHeight);
    drawBandedChart(g, panels, panelWidth, panelHeight);
    // Reached only when drawing has succeeded, so a rejected series or band throws before the file
    // is written.
    g.WritePng(file);
}

void writeChart(const std::vector<Panel>& panels, const std::filesystem::path& file, int panelWidth, int panelHeight) {
    std::vector<BandedPanel> banded;
    for (const Panel& panel : panels) banded.push_back({panel, {}});
    writeBandedChart(banded, file, panelWidth, panelHeight);
}

}  // namespace strelo_validate
