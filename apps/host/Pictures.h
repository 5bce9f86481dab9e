#pragma once
// Pictures of the flow: the chosen field filled or as isolines, optional arrows, the geometry,
// and a legend (colour bar, ticks with their values, the field's name and units), on a Cairo
// raster (PNG) or SVG surface.

#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "apps/host/FieldRange.h"
#include "apps/host/Vocabulary.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "platform/CairoGraphics.h"

namespace strelo_sim {

struct PictureStyle {
    Field field = Field::Speed;
    int isolines = 0;  // 0: filled field
    VectorMode vectors = VectorMode::None;
    std::optional<int> scaling;  // arrow pixels per unit velocity; empty: automatic
    bool svg = false;
    double referenceVelocity = 0.1;  // the velocity an automatic arrow scale is made for
    RangeChoice range;               // the colour range; default: each picture's own
    Colormap colormap = Colormap::Viridis;
};

// The colour of `map` at `t` along its scale (0 the lowest, 1 the highest; clamped). Jet's is
// the painter's ramp; viridis is interpolated in the palette table of Pictures.cpp.
Strelo::Platform::Color colormapColour(Colormap map, double t);
// The place along the painter's jet scale of `colour`, in 0..1; empty for a colour off that
// scale (the geometry's, the arrows' ink, the text).
std::optional<double> jetPlace(Strelo::Platform::Color colour);

// Draws on `target` with the painter's field colours turned into `map`'s: a colour on the jet
// scale becomes the map's colour at the same place, every other colour passes as it is. The
// painters draw a field, its isolines, the coloured arrows and the legend's ramp through it.
class PaletteGraphics final : public Strelo::Platform::Graphics {
public:
    PaletteGraphics(Strelo::Platform::Graphics& target, Colormap map) : mTarget(target), mMap(map) {}
    void DrawLine(const Strelo::Platform::Pen& pen, int x1, int y1, int x2, int y2) override;
    void DrawLine(const Strelo::Platform::Pen& pen, float x1, float y1, float x2, float y2) override;
    void FillRectangle(const Strelo::Platform::SolidBrush& brush, float x, float y, float width, float height) override;

private:
    Strelo::Platform::Color mapped(Strelo::Platform::Color colour) const;
    Strelo::Platform::Graphics& mTarget;
    Colormap mMap;
};

// Layout, in pixels.
inline constexpr int LegendHeight = 72;
inline constexpr int LegendMinWidth = 430;
inline constexpr int LegendBarWidth = 256;
inline constexpr int LegendBarHeight = 16;
inline constexpr int LegendBarLeft = 88;
inline constexpr int LegendBarTop = 8;  // below the field
inline constexpr int LegendTicks = 5;
inline constexpr int LegendTickLength = 5;  // below the bar
// Arrows over a filled field: dark, so that they read on every colour of the scale.
inline constexpr Strelo::Platform::Color ArrowOverFieldColour = Strelo::Platform::Color::FromArgb(0, 0, 0);

// A colour 0xRRGGBB of the table of node codes.
constexpr Strelo::Platform::Color colourOfRgb(std::uint32_t rgb) {
    return Strelo::Platform::Color::FromArgb(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                             static_cast<int>(rgb & 0xFF));
}

// The colour a picture gives the nodes of `code` where the field does not cover them (the
// picture column of the table of node codes; none for the codes the field shows everywhere).
constexpr std::optional<Strelo::Platform::Color> pictureColourOf(Strelo::LB::MC::NodeCode code) {
    const std::optional<std::uint32_t> rgb = Strelo::LB::MC::NodeCodeRowOf(code).picture;
    if (!rgb) return std::nullopt;
    return colourOfRgb(*rgb);
}

// Colours of the nodes the field does not cover.
inline constexpr Strelo::Platform::Color WallColour = *pictureColourOf(Strelo::LB::MC::NodeCode::Wall);
inline constexpr Strelo::Platform::Color OutsideColour = *pictureColourOf(Strelo::LB::MC::NodeCode::Outside);
inline constexpr Strelo::Platform::Color BackgroundColour = Strelo::Platform::Color::FromArgb(255, 255, 255);
// strelo-live's frames mark the inlets and outlets over the field in these.
inline constexpr Strelo::Platform::Color VelocityNodeColour = Strelo::Platform::Color::FromArgb(40, 80, 220);
inline constexpr Strelo::Platform::Color DensityNodeColour = Strelo::Platform::Color::FromArgb(220, 50, 50);

// Releases the font caches that Cairo and fontconfig keep for the whole process when the
// object goes, so that a leak checker sees the program end clean. Made first in main and
// gone last, after every surface.
class FontCacheRelease {
public:
    FontCacheRelease() = default;
    ~FontCacheRelease();
    FontCacheRelease(const FontCacheRelease&) = delete;
    FontCacheRelease& operator=(const FontCacheRelease&) = delete;
};

// Pixels per node, chosen once for a run from its first grid: about 1200 pixels along the
// longer side, from 1 to 16.
int cellPixelsFor(int nx, int ny);

struct PictureSize {
    int width = 0;
    int height = 0;
};
// The field takes nx * cell by ny * cell pixels at the top left, the legend the strip below.
PictureSize pictureSize(int nx, int ny, int cell);

// World to panel for `geometry` drawn at `cell` pixels per node with its top left node at
// (left, top): node (i, j) owns the pixels i * cell .. i * cell + cell - 1 across and, y
// pointing up, (ny - 1 - j) * cell .. + cell - 1 down; its point lies at
// (i * cell + cell / 2, (ny - 1 - j) * cell + cell / 2 - 1) within them.
Strelo::Geometries::GeoTransformMatrix worldToPanel(const Strelo::Geometries::GeoMatrix& geometry, int cell,
                                                    double left = 0.0, double top = 0.0);

// The geometry as the arrow painters see it: only every `every`-th node in both directions
// keeps its code, all others read as Outside and so get no arrow. One painter call then
// draws a readable arrow field instead of one arrow per node.
class ArrowSites final : public Strelo::Geometries::GeoMatrix {
public:
    ArrowSites(const Strelo::Geometries::GeoMatrix& geometry, int every) : GeoMatrix(geometry), mEvery(every) {}

protected:
    double get(int x, int y, int layer) const override;

private:
    int mEvery;
};

// The arrows at every `every`-th node of `geometry`, `scaling` pixels per unit velocity:
// coloured by speed (with a dark outline when over a filled field, whose colours are the
// arrows' own) or grey (dark over a filled field, where the painter's mid grey vanishes).
// strelo-sim's pictures and strelo-live's frames draw them so.
void paintArrows(Strelo::LB::MC::LBVisComputationMCUnsafe& painter, VectorMode mode, bool overFilledField,
                 const Strelo::Geometries::GeoMatrix& geometry, int every, int scaling, Strelo::Platform::Graphics& g,
                 const Strelo::Geometries::GeoTransformMatrix& transform);

// A picture drawn and not yet written.
class Picture {
public:
    Picture(int width, int height, bool svg);
    Strelo::Platform::CairoGraphics& Surface();
    const char* Extension() const { return mSvg ? "svg" : "png"; }
    // Writes the picture to `file`, whole or not at all.
    void Write(const std::filesystem::path& file);
    // The bytes Write would write (PNG or SVG), in memory.
    std::string Encode();

private:
    std::unique_ptr<Strelo::Platform::CairoRasterGraphics> mRaster;
    std::unique_ptr<Strelo::Platform::CairoSvgGraphics> mSvg;
};

class PictureMaker {
public:
    // `engine` must outlive the maker.
    PictureMaker(Strelo::LB::MC::LBComputationMCUnsafe& engine, PictureStyle style, int cellPixels);
    ~PictureMaker();
    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;

    // Draws the engine's fields over `geometry` (the engine's current grid), captioned with
    // `step`. Each layer takes its own copy of the fields, so the host pauses the engine for
    // the call to show one step throughout; `fields` is a copy of that same step, which the
    // colour range (PictureStyle::range) is taken from. The legend ticks that range, or says
    // "uniform field" when there is none to colour by.
    Picture Draw(const Strelo::Geometries::GeoMatrix& geometry, long long step,
                 const Strelo::LB::MC::LBFieldSnapshot& fields);

    int CellPixels() const { return mCell; }
    const PictureStyle& Style() const { return mStyle; }

private:
    void drawGeometry(Strelo::Platform::CairoGraphics& g, const Strelo::Geometries::GeoMatrix& geometry) const;
    void drawArrows(Strelo::Platform::Graphics& g, const Strelo::Geometries::GeoMatrix& geometry,
                    const Strelo::Geometries::GeoTransformMatrix& transform);
    void drawLegend(Strelo::Platform::CairoGraphics& g, int top, long long step,
                    const std::optional<ValueRange>& range);

    PictureStyle mStyle;
    int mCell;
    Strelo::LB::MC::LBVisComputationMCUnsafe mPainter;
    // The legend bar is a ramp painted by the painter itself, so that it always shows the
    // colour scale the field is drawn with.
    struct Legend;
    std::unique_ptr<Legend> mLegend;
};

}  // namespace strelo_sim
