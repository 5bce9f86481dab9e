// Drawing a picture of the flow with the painter, the geometry overlay, arrows and legend.

#include "apps/host/Pictures.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <span>
#include <cmath>

#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using Strelo::LB::Core::SimTypeFlags;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;
using Strelo::Platform::CairoGraphics;
using Strelo::Platform::Color;
using Strelo::Platform::SolidBrush;

constexpr int TargetSide = 1200;
constexpr int MaxCell = 16;
constexpr double TextSize = 12.0;
constexpr Color TextColour = Color::FromArgb(0, 0, 0);
// Arrows stand at least this many pixels apart.
constexpr int ArrowSpacingPixels = 16;


double codeAt(const GeoMatrix& g, int x, int y) { return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)); }

// The palette table: each colour map's colours at evenly spaced places from 0 to 1, in the
// order of Colormap; the colours between are interpolated. Jet's are the painter's band ends.
using Rgb = std::array<int, 3>;
constexpr Rgb ViridisStops[] = {{68, 1, 84},    {71, 44, 122},  {59, 82, 139},  {44, 114, 142}, {33, 145, 140},
                                {40, 174, 128}, {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};
constexpr Rgb JetStops[] = {{0, 0, 255}, {0, 255, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};
struct PaletteRow {
    Colormap map;
    std::span<const Rgb> stops;
};
constexpr PaletteRow Palettes[] = {{Colormap::Viridis, ViridisStops}, {Colormap::Jet, JetStops}};
static_assert(std::size(Palettes) == std::size(AllColormaps));

// Every line drawn through it takes one colour: the arrows over a filled field.
class InkGraphics final : public Strelo::Platform::Graphics {
public:
    InkGraphics(Strelo::Platform::Graphics& target, Color ink) : mTarget(target), mPen(ink), mBrush(ink) {}
    void DrawLine(const Strelo::Platform::Pen&, int x1, int y1, int x2, int y2) override {
        mTarget.DrawLine(mPen, x1, y1, x2, y2);
    }
    void DrawLine(const Strelo::Platform::Pen&, float x1, float y1, float x2, float y2) override {
        mTarget.DrawLine(mPen, x1, y1, x2, y2);
    }
    void FillRectangle(const SolidBrush&, float x, float y, float width, float height) override {
        mTarget.FillRectangle(mBrush, x, y, width, height);
    }

private:
    Strelo::Platform::Graphics& mTarget;
    Strelo::Platform::Pen mPen;
    SolidBrush mBrush;
};

// Every line drawn through it becomes four lines of one colour, one pixel to each side: the
// outline under the coloured arrows over a filled field, whose colours are the field's own.
class OutlineGraphics final : public Strelo::Platform::Graphics {
public:
    OutlineGraphics(Strelo::Platform::Graphics& target, Color ink) : mTarget(target), mPen(ink), mBrush(ink) {}
    void DrawLine(const Strelo::Platform::Pen&, int x1, int y1, int x2, int y2) override {
        for (const auto& d : Offsets) mTarget.DrawLine(mPen, x1 + d[0], y1 + d[1], x2 + d[0], y2 + d[1]);
    }
    void DrawLine(const Strelo::Platform::Pen&, float x1, float y1, float x2, float y2) override {
        for (const auto& d : Offsets) {
            const float dx = static_cast<float>(d[0]);
            const float dy = static_cast<float>(d[1]);
            mTarget.DrawLine(mPen, x1 + dx, y1 + dy, x2 + dx, y2 + dy);
        }
    }
    void FillRectangle(const SolidBrush&, float x, float y, float width, float height) override {
        mTarget.FillRectangle(mBrush, x - 1.0f, y - 1.0f, width + 2.0f, height + 2.0f);
    }

private:
    static constexpr int Offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    Strelo::Platform::Graphics& mTarget;
    Strelo::Platform::Pen mPen;
    SolidBrush mBrush;
};

// The painter's fixed range for one picture; each picture chooses its own again.
class FixedRange {
public:
    FixedRange(Strelo::LB::MC::LBVisComputationMCUnsafe& painter, const std::optional<ValueRange>& range)
        : mPainter(painter) {
        if (range) mPainter.SetFieldRange(range->minimum, range->maximum);
    }
    ~FixedRange() { mPainter.ClearFieldRange(); }
    FixedRange(const FixedRange&) = delete;
    FixedRange& operator=(const FixedRange&) = delete;

private:
    Strelo::LB::MC::LBVisComputationMCUnsafe& mPainter;
};

// A ramp from 0 to 1 in the x velocity of RampNodes fluid nodes, RampRows high, in a wall frame.
constexpr int RampNodes = LegendBarWidth / 2;
constexpr int RampRows = LegendBarHeight / 2;
constexpr int RampCell = 2;

GeoMatrix rampGeometry() {
    GeoMatrix g(RampNodes + 2, RampRows + 2);
    for (int x = 0; x < g.SizeX(); ++x) {
        for (int y = 0; y < g.SizeY(); ++y) {
            const bool frame = x == 0 || y == 0 || x == g.SizeX() - 1 || y == g.SizeY() - 1;
            if (frame) {
                g.SetCode(x, y, CodeValue(NodeCode::Wall));
            } else {
                g.SetVelocity(x, y, static_cast<double>(x - 1) / (RampNodes - 1), 0.0);
            }
        }
    }
    return g;
}

}  // namespace

struct PictureMaker::Legend {
    GeoMatrix geometry;
    Strelo::LB::MC::LBComputationMCUnsafe engine;  // never run: its grids hold the ramp
    Strelo::LB::MC::LBVisComputationMCUnsafe painter;

    Legend() : geometry(rampGeometry()), engine(geometry, 0.1, 1, -1, -1), painter(engine) {}
};

FontCacheRelease::~FontCacheRelease() {
    cairo_debug_reset_static_data();
    FcFini();
}

int cellPixelsFor(int nx, int ny) { return std::clamp(TargetSide / std::max({nx, ny, 1}), 1, MaxCell); }

PictureSize pictureSize(int nx, int ny, int cell) {
    return {std::max(nx * cell, LegendMinWidth), ny * cell + LegendHeight};
}

GeoTransformMatrix worldToPanel(const GeoMatrix& geometry, int cell, double left, double top) {
    const double scale = cell / geometry.Spacing();
    // The field painter fills a square one pixel wider than the cell around each node. With
    // the node at these offsets into its cell, the square lies on pixel edges and its extra
    // pixel reaches into the neighbour painted after it (x ascending, y ascending = upward),
    // which covers it again.
    const double insetX = cell * 0.5;
    const double insetY = cell * 0.5 - 1.0;
    return GeoTransformMatrix(scale, 0.0, 0.0, -scale, left + insetX - geometry.OriginX() * scale,
                              top + insetY + (geometry.SizeY() - 1) * cell + geometry.OriginY() * scale);
}

Picture::Picture(int width, int height, bool svg) {
    if (svg)
        mSvg = std::make_unique<Strelo::Platform::CairoSvgGraphics>(width, height, BackgroundColour);
    else
        mRaster = std::make_unique<Strelo::Platform::CairoRasterGraphics>(width, height, BackgroundColour);
}

CairoGraphics& Picture::Surface() {
    if (mSvg) return *mSvg;
    return *mRaster;
}

void Picture::Write(const std::filesystem::path& file) {
    if (mSvg)
        mSvg->WriteSvg(file);
    else
        mRaster->WritePng(file);
}

std::string Picture::Encode() {
    const std::vector<unsigned char> bytes = mSvg ? mSvg->EncodeSvg() : mRaster->EncodePng();
    return std::string(bytes.begin(), bytes.end());
}

double ArrowSites::get(int x, int y, int layer) const {
    if (layer == LayerIndex(GeoLayer::Code) && (x % mEvery != mEvery / 2 || y % mEvery != mEvery / 2))
        return CodeValue(NodeCode::Outside);
    return GeoMatrix::get(x, y, layer);
}

PictureMaker::PictureMaker(Strelo::LB::MC::LBComputationMCUnsafe& engine, PictureStyle style, int cellPixels)
    : mStyle(style), mCell(cellPixels), mPainter(engine), mLegend(std::make_unique<Legend>()) {}

PictureMaker::~PictureMaker() = default;

Picture PictureMaker::Draw(const GeoMatrix& geometry, long long step,
                           const Strelo::LB::MC::LBFieldSnapshot& fields) {
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    const PictureSize size = pictureSize(nx, ny, mCell);
    Picture picture(size.width, size.height, mStyle.svg);
    CairoGraphics& g = picture.Surface();
    const GeoTransformMatrix transform = worldToPanel(geometry, mCell);
    // Jet is the painter's own scale: drawn straight onto the surface, the same bytes as ever.
    PaletteGraphics paletted(g, mStyle.colormap);
    Strelo::Platform::Graphics& fieldInk = mStyle.colormap == Colormap::Jet ? static_cast<Strelo::Platform::Graphics&>(g) : paletted;

    const std::optional<ValueRange> range =
        pictureRange(mStyle.range, fluidValues(fields, geometry, mStyle.field), mStyle.field);
    {
        // Auto leaves the painter its own range, the same as the one computed here.
        const FixedRange fixed(mPainter, mStyle.range.kind == RangeChoice::Kind::Auto ? std::nullopt : range);
        if (mStyle.isolines > 0)
            mPainter.PaintIsolines(0, nx, 0, ny, mStyle.isolines, fieldFlag(mStyle.field), geometry, fieldInk, transform);
        else
            mPainter.PaintField(0, nx, 0, ny, fieldFlag(mStyle.field), geometry, fieldInk, transform);
    }

    drawGeometry(g, geometry);
    if (mStyle.vectors != VectorMode::None) drawArrows(fieldInk, geometry, transform);
    drawLegend(g, ny * mCell, step, range);
    return picture;
}

void PictureMaker::drawGeometry(CairoGraphics& g, const GeoMatrix& geometry) const {
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    SolidBrush brush(BackgroundColour);
    const float side = static_cast<float>(mCell);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const Strelo::LB::MC::NodeCodeRow& row = Strelo::LB::MC::NodeCodeRowOf(codeAt(geometry, x, y));
            const bool border = x == 0 || y == 0 || x == nx - 1 || y == ny - 1;
            // A node the field painter never fills takes its colour always; one it fills takes
            // it where the field leaves it: on the border ring and under isolines.
            if (row.picture && (!row.painting.cell || border || mStyle.isolines > 0)) {
                brush.SetColor(colourOfRgb(*row.picture));
            } else if (border) {
                // The field painter leaves the outermost ring of nodes unfilled.
                brush.SetColor(BackgroundColour);
            } else {
                continue;
            }
            // Pixel k covers k - 0.5 to k + 0.5: the cell's square starts half a pixel before it.
            g.FillRectangle(brush, static_cast<float>(x * mCell - 0.5), static_cast<float>((ny - 1 - y) * mCell - 0.5),
                            side, side);
        }
    }
}

void paintArrows(Strelo::LB::MC::LBVisComputationMCUnsafe& painter, VectorMode mode, bool overFilledField,
                 const GeoMatrix& geometry, int every, int scaling, Strelo::Platform::Graphics& g,
                 const GeoTransformMatrix& transform) {
    if (mode == VectorMode::None) return;
    const ArrowSites sites(geometry, every);
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    if (mode == VectorMode::Colour) {
        // Over a filled field in the same colour scale an arrow shows only by its outline.
        if (overFilledField) {
            OutlineGraphics outline(g, ArrowOverFieldColour);
            painter.PaintColVectors(0, nx, 0, ny, scaling, sites, outline, transform);
        }
        painter.PaintColVectors(0, nx, 0, ny, scaling, sites, g, transform);
    } else if (overFilledField) {
        // The painter's mid grey vanishes in the middle of the colour scale.
        InkGraphics ink(g, ArrowOverFieldColour);
        painter.PaintVectors(0, nx, 0, ny, scaling, sites, ink, transform);
    } else {
        painter.PaintVectors(0, nx, 0, ny, scaling, sites, g, transform);
    }
}

Color colormapColour(Colormap map, double t) {
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    std::span<const Rgb> stops = Palettes[0].stops;
    for (const PaletteRow& row : Palettes)
        if (row.map == map) stops = row.stops;
    const double at = t * static_cast<double>(stops.size() - 1);
    const std::size_t below = std::min(static_cast<std::size_t>(at), stops.size() - 2);
    const double f = at - static_cast<double>(below);
    int rgb[3];
    for (std::size_t c = 0; c < 3; ++c)
        rgb[c] = static_cast<int>(std::lround(stops[below][c] + f * (stops[below + 1][c] - stops[below][c])));
    return Color::FromArgb(rgb[0], rgb[1], rgb[2]);
}

std::optional<double> jetPlace(Color colour) {
    // The painter's four bands, each moving one channel between 0 and 255 (1020 steps in all).
    const int r = colour.R, g = colour.G, b = colour.B;
    if (r == 0 && b == 255) return g / 1020.0;
    if (r == 0 && g == 255) return 0.25 + (255 - b) / 1020.0;
    if (b == 0 && g == 255) return 0.5 + r / 1020.0;
    if (r == 255 && b == 0) return 0.75 + (255 - g) / 1020.0;
    return std::nullopt;
}

Color PaletteGraphics::mapped(Color colour) const {
    const std::optional<double> t = jetPlace(colour);
    return t ? colormapColour(mMap, *t) : colour;
}

void PaletteGraphics::DrawLine(const Strelo::Platform::Pen& pen, int x1, int y1, int x2, int y2) {
    mTarget.DrawLine(Strelo::Platform::Pen(mapped(pen.GetColor())), x1, y1, x2, y2);
}

void PaletteGraphics::DrawLine(const Strelo::Platform::Pen& pen, float x1, float y1, float x2, float y2) {
    mTarget.DrawLine(Strelo::Platform::Pen(mapped(pen.GetColor())), x1, y1, x2, y2);
}

void PaletteGraphics::FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) {
    mTarget.FillRectangle(SolidBrush(mapped(brush.GetColor())), x, y, width, height);
}

void PictureMaker::drawArrows(Strelo::Platform::Graphics& g, const GeoMatrix& geometry, const GeoTransformMatrix& transform) {
    const int every = std::max(1, (ArrowSpacingPixels + mCell - 1) / mCell);
    const double reference = mStyle.referenceVelocity > 0.0 ? mStyle.referenceVelocity : 0.1;
    // The reference velocity's arrow spans 0.8 of the spacing: 0.4 on each side of the node.
    const int scaling =
        mStyle.scaling.value_or(std::max(1, static_cast<int>(std::lround(0.4 * every * mCell / reference))));
    paintArrows(mPainter, mStyle.vectors, mStyle.isolines == 0, geometry, every, scaling, g, transform);
}

void PictureMaker::drawLegend(CairoGraphics& g, int top, long long step, const std::optional<ValueRange>& range) {
    const double barTop = top + LegendBarTop;
    const GeoTransformMatrix rampToPanel =
        worldToPanel(mLegend->geometry, RampCell, LegendBarLeft - RampCell, barTop - RampCell);
    PaletteGraphics paletted(g, mStyle.colormap);
    Strelo::Platform::Graphics& rampInk = mStyle.colormap == Colormap::Jet ? static_cast<Strelo::Platform::Graphics&>(g) : paletted;
    mLegend->painter.PaintField(0, mLegend->geometry.SizeX(), 0, mLegend->geometry.SizeY(), SimTypeFlags::VelocityX,
                                mLegend->geometry, rampInk, rampToPanel);

    std::string caption = fieldTitle(mStyle.field) + ", step " + std::to_string(step);
    if (mStyle.isolines > 0) caption += ", " + std::to_string(mStyle.isolines) + " isolines";
    if (range) {
        const int tickTop = static_cast<int>(barTop) + LegendBarHeight;
        const double labelBaseline = tickTop + LegendTickLength + TextSize + 1;
        const Strelo::Platform::Pen pen(TextColour);
        for (const LegendTick& t : legendTicks(*range, LegendTicks)) {
            // The bar's pixels run from LegendBarLeft to LegendBarLeft + LegendBarWidth - 1.
            const int x = LegendBarLeft + static_cast<int>(std::lround(t.fraction * (LegendBarWidth - 1)));
            g.DrawLine(pen, x, tickTop, x, tickTop + LegendTickLength - 1);
            const double width = g.MeasureString(t.text, TextSize);
            g.DrawString(t.text, x - width / 2.0, labelBaseline, TextSize, TextColour);
        }
        if (mStyle.range.kind == RangeChoice::Kind::Percentile) caption += ", range " + mStyle.range.text;
    } else {
        caption += " (uniform field)";
    }
    g.DrawString(caption, 8, top + LegendHeight - 8, TextSize, TextColour);
}

}  // namespace strelo_sim
