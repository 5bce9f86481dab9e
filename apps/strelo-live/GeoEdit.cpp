// Strokes, regridding and the mask picture of a geometry.

#include "GeoEdit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "apps/host/MaskLoader.h"
#include "Strelo.LB.MC/Lattice.h"
#include "platform/CairoGraphics.h"

namespace strelo_live {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;

// Turns drawing strokes into node changes, resamples a geometry to another grid size, looks for
// inlets that feed closed regions, and paints a geometry as a PNG. A stroke is first rasterised to
// a list of nodes, which are then written into a copy of the geometry, so the inputs stay
// unchanged. Nodes are read through one layer accessor and copied whole, code and boundary values
// together. The picture takes its colours from the mask legend and carries the node values along
// in the same byte string.
double layer(const GeoMatrix& g, int x, int y, GeoLayer l) { return g.Matrix().Get(x, y, LayerIndex(l)); }

// Copies all four layers, so a node never keeps the density or velocity of what stood there
// before. Source and target positions are separate because regridding maps one to another.
void copyNode(GeoMatrix& to, int x, int y, const GeoMatrix& from, int fx, int fy) {
    for (GeoLayer l : {GeoLayer::Code, GeoLayer::Density, GeoLayer::VelocityX, GeoLayer::VelocityY})
        to.Set(x, y, LayerIndex(l), layer(from, fx, fy, l));
}

void setNode(GeoMatrix& g, int x, int y, NodeCode code, double density, double ux, double uy) {
    g.SetCode(x, y, CodeValue(code));
    g.SetDensity(x, y, density);
    g.SetVelocity(x, y, ux, uy);
}

// Splits a packed 0xRRGGBB value: 0x102030 becomes 16, 32, 48. The red part is not masked, so the
// bits above it must be zero.
Strelo::Platform::Color colourOf(std::uint32_t rgb) {
    return Strelo::Platform::Color::FromArgb(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                             static_cast<int>(rgb & 0xFF));
}

// The legend colour of a node of code `code` in a mask (strelo_sim::maskCodeOf) with the
// velocity (ux, uy): of the code's colours the first whose direction the velocity follows most.
const strelo_sim::MaskColour& maskColour(NodeCode code, double ux, double uy) {
    const strelo_sim::MaskColour* best = nullptr;
    double bestAlong = 0.0;
    for (const strelo_sim::MaskColour& c : strelo_sim::maskLegend()) {
        if (c.code != code) continue;
        const double along = ux * c.inletX + uy * c.inletY;
        // The comparison is strict, so the first legend entry wins a tie; at zero velocity that is
        // the first colour of the code. For velocity (0.1, -0.3), a colour pointing along (0, -1)
        // scores 0.3 and beats one along (1, 0) with 0.1.
        if (best == nullptr || along > bestAlong) {
            best = &c;
            bestAlong = along;
        }
    }
    return *best;  // maskCodeOf gives only codes of the legend
}

const strelo_sim::MaskColour& outputNodeColour() {
    for (const strelo_sim::MaskColour& c : strelo_sim::maskLegend())
        if (c.code == NodeCode::OutputNode) return c;
    // Without an output-node entry in the legend, its first colour stands in, so the reference
    // returned is still to an entry.
    return strelo_sim::maskLegend().front();
}

}  // namespace

// Marks nodes in a map of the grid and reads them out at the end, which removes duplicates from
// overlapping stamps and gives the sorted order. A line needs at least one point, a rectangle and
// a disc two.
std::vector<Point> strokeNodes(const StrokeCmd& stroke, int nx, int ny) {
    std::vector<char> hit(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
    const auto mark = [&](long long x, long long y) {
        // Shapes may reach past the grid; what falls outside is dropped here. The coordinates are
        // long long, so x * ny is computed in 64 bits.
        if (x >= 0 && y >= 0 && x < nx && y < ny) hit[static_cast<std::size_t>(x * ny + y)] = 1;
    };
    switch (stroke.shape) {
        case Shape::Line: {
            // A disc of `brush` nodes across: radius (brush - 1) / 2 around each sample point.
            const double r = (stroke.brush - 1) / 2.0;
            const int reach = static_cast<int>(std::ceil(r));
            const auto stamp = [&](double cx, double cy) {
                const long long x0 = std::llround(cx);
                const long long y0 = std::llround(cy);
                // The sample can lie up to half a node from the rounded centre on each axis, so
                // the box scanned is one node wider than the radius.
                for (int dx = -reach - 1; dx <= reach + 1; ++dx)
                    for (int dy = -reach - 1; dy <= reach + 1; ++dy) {
                        const double ex = static_cast<double>(x0 + dx) - cx;
                        const double ey = static_cast<double>(y0 + dy) - cy;
                        // The extra 0.25 lets a brush of 1, with r = 0, still hit the node it
                        // stands on. On a node, a brush of 3 has r = 1 and the limit 1.25: the
                        // four direct neighbours are in, the diagonal ones at 2 are out.
                        if (ex * ex + ey * ey <= r * r + 0.25) mark(x0 + dx, y0 + dy);
                    }
            };
            // Stamped apart from the segments, so a stroke of a single point leaves a dot.
            stamp(stroke.points.front().x, stroke.points.front().y);
            for (std::size_t i = 1; i < stroke.points.size(); ++i) {
                const Point a = stroke.points[i - 1];
                const Point b = stroke.points[i];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                // Samples lie at most half a node apart: a segment from (0, 0) to (3, 4) has
                // length 5 and takes 10. The minimum of 1 keeps the division below defined when
                // two points coincide.
                const int samples = std::max(1, static_cast<int>(std::ceil(length * 2.0)));
                // Starts at 1 because the segment's first point was stamped already, as the first
                // point or as the end of the segment before.
                for (int k = 1; k <= samples; ++k) {
                    const double t = static_cast<double>(k) / samples;
                    stamp(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
                }
            }
            break;
        }
        case Shape::Rectangle: {
            const Point a = stroke.points[0];
            const Point b = stroke.points[1];
            // The corners may come in any order, and both belong to the box.
            for (int x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x)
                for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y) mark(x, y);
            break;
        }
        case Shape::Disc: {
            const Point c = stroke.points[0];
            const Point rim = stroke.points[1];
            // The products are formed in double, where large distances do not overflow as they
            // could in int. Centre (5, 5) and rim (8, 9) give 25, so the offset (3, 4) is in and
            // (4, 4), at 32, is out.
            const double r2 = static_cast<double>(rim.x - c.x) * (rim.x - c.x) + static_cast<double>(rim.y - c.y) * (rim.y - c.y);
            const int reach = static_cast<int>(std::ceil(std::sqrt(r2)));
            for (int dx = -reach; dx <= reach; ++dx)
                for (int dy = -reach; dy <= reach; ++dy)
                    if (static_cast<double>(dx) * dx + static_cast<double>(dy) * dy <= r2) mark(c.x + dx, c.y + dy);
            break;
        }
    }
    std::vector<Point> nodes;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            if (hit[static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y)])
                nodes.push_back(Point{x, y});
    return nodes;
}

// `base` is read at the same coordinates as the stroke's nodes, which is why both grids must have
// one size.
GeoMatrix applyStroke(const GeoMatrix& current, const GeoMatrix& base, const StrokeCmd& stroke) {
    GeoMatrix next(current);
    // An empty code marks the tool that restores nodes from `base`.
    const std::optional<NodeCode> code = toolCode(stroke.tool);
    // A code's tool writes the values its code prescribes, 0 for the others.
    double density = 0.0, ux = 0.0, uy = 0.0;
    if (code && Strelo::LB::MC::PrescribesDensity(Strelo::LB::MC::NodeCodeRowOf(*code))) density = stroke.density;
    if (code && Strelo::LB::MC::PrescribesVelocity(Strelo::LB::MC::NodeCodeRowOf(*code))) {
        ux = stroke.ux;
        uy = stroke.uy;
    }
    for (const Point p : strokeNodes(stroke, current.SizeX(), current.SizeY())) {
        if (code)
            setNode(next, p.x, p.y, *code, density, ux, uy);
        else
            copyNode(next, p.x, p.y, base, p.x, p.y);
    }
    return next;
}

long long fluidNodes(const GeoMatrix& geometry) {
    long long n = 0;
    for (int x = 0; x < geometry.SizeX(); ++x)
        for (int y = 0; y < geometry.SizeY(); ++y) {
            const double c = layer(geometry, x, y, GeoLayer::Code);
            // The comparison adds 0 or 1. The codes are stored as doubles and compared exactly.
            n += c == CodeValue(NodeCode::Fluid) || c == CodeValue(NodeCode::OutputNode);
        }
    return n;
}

// Works in two passes: a flood fill numbers the fluid regions and records which of them touch a
// Density node, then each Velocity node is tested against the regions next to it.
std::optional<Point> inletIntoAPocket(const GeoMatrix& g) {
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    const auto is = [&](int x, int y, NodeCode code) { return layer(g, x, y, GeoLayer::Code) == CodeValue(code); };
    const auto fluid = [&](int x, int y) { return is(x, y, NodeCode::Fluid) || is(x, y, NodeCode::OutputNode); };
    const auto index = [ny](int x, int y) { return static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y); };
    // The diagonals count, so two areas that meet only at a corner are one region.
    constexpr int Links[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    // Each Fluid region's number, and whether it touches an outlet.
    std::vector<int> region(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), -1);
    std::vector<bool> drains;
    std::vector<Point> pending;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            if (!fluid(x, y) || region[index(x, y)] >= 0) continue;
            // The next number is the size of `drains`, whose entry is appended only once the
            // region is filled; number and index therefore agree.
            const int id = static_cast<int>(drains.size());
            bool drained = false;
            // A node is numbered when it is pushed, not when it is popped, so it enters the stack
            // only once.
            region[index(x, y)] = id;
            pending.push_back({x, y});
            while (!pending.empty()) {
                const Point p = pending.back();
                pending.pop_back();
                for (const auto& d : Links) {
                    const int qx = p.x + d[0], qy = p.y + d[1];
                    // Neighbours do not wrap around the grid's edges.
                    if (qx < 0 || qy < 0 || qx >= nx || qy >= ny) continue;
                    // A Density node marks the region as drained but is not entered, so an outlet
                    // does not join the regions on its two sides.
                    if (is(qx, qy, NodeCode::Density)) drained = true;
                    if (fluid(qx, qy) && region[index(qx, qy)] < 0) {
                        region[index(qx, qy)] = id;
                        pending.push_back({qx, qy});
                    }
                }
            }
            drains.push_back(drained);
        }
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            if (!is(x, y, NodeCode::Velocity)) continue;
            const double ux = layer(g, x, y, GeoLayer::VelocityX);
            const double uy = layer(g, x, y, GeoLayer::VelocityY);
            for (const auto& d : Links) {
                const int qx = x + d[0], qy = y + d[1];
                if (qx < 0 || qy < 0 || qx >= nx || qy >= ny || !fluid(qx, qy)) continue;
                // A positive product means the velocity points along the link into the fluid.
                // Velocity (0.1, 0) feeds the links (1, 0), (1, 1) and (1, -1); for (0, 1) the
                // product is 0 and the region beside it does not count.
                if (ux * d[0] + uy * d[1] > 0.0 && !drains[static_cast<std::size_t>(region[index(qx, qy)])])
                    return Point{x, y};
            }
        }
    return std::nullopt;
}

GeoMatrix regrid(const GeoMatrix& geometry, int nx, int ny) {
    const int ox = geometry.SizeX();
    const int oy = geometry.SizeY();
    const double h = geometry.Spacing();
    // The spacing comes from x alone and serves y too, so ny has to be chosen in proportion for
    // the height to stay the same. 100 nodes of spacing 1 on nx = 50 give 2, and an origin of 0
    // moves to 0.5.
    const double spacing = h * ox / nx;
    // The outer edge of the first cell stays at origin - h / 2.
    const double originX = geometry.OriginX() - 0.5 * h + 0.5 * spacing;
    const double originY = geometry.OriginY() - 0.5 * h + 0.5 * spacing;
    GeoMatrix out(nx, ny, originX, originY, spacing);
    // Gives the old index for new index k on one axis. In the example of 100 nodes on 50, k = 10
    // lies at 0.5 + 20 = 20.5 and rounds to old node 21.
    const auto source = [&](int k, int n, int oldN, double origin, double oldOrigin) {
        if (k == 0) return 0;
        if (k == n - 1) return oldN - 1;
        const double world = origin + k * spacing;
        const long long i = std::llround((world - oldOrigin) / h);
        // Inner nodes stay off the old border, or a refined grid would get walls and inlets
        // several nodes thick. The max keeps the upper bound from falling below the lower one,
        // which std::clamp requires.
        return static_cast<int>(std::clamp<long long>(i, 1, std::max(1, oldN - 2)));
    };
    for (int x = 0; x < nx; ++x) {
        const int sx = source(x, nx, ox, originX, geometry.OriginX());
        for (int y = 0; y < ny; ++y) copyNode(out, x, y, geometry, sx, source(y, ny, oy, originY, geometry.OriginY()));
    }
    return out;
}

std::string geometryPng(const GeoMatrix& geometry, std::optional<Point> probe) {
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    // The background is the fluid's colour: only the other nodes are drawn.
    const std::uint32_t background = maskColour(NodeCode::Fluid, 0.0, 0.0).rgb;
    Strelo::Platform::CairoRasterGraphics picture(nx, ny, colourOf(background));
    Strelo::Platform::SolidBrush brush(colourOf(background));
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const NodeCode code = strelo_sim::maskCodeOf(layer(geometry, x, y, GeoLayer::Code));
            // The probe recolours only a Fluid node; on any other node it is ignored and the node
            // keeps its own colour.
            const bool probed = code == NodeCode::Fluid && probe && probe->x == x && probe->y == y;
            const std::uint32_t rgb =
                probed ? outputNodeColour().rgb
                       : maskColour(code, layer(geometry, x, y, GeoLayer::VelocityX), layer(geometry, x, y, GeoLayer::VelocityY)).rgb;
            // Compares colours, not codes: whatever has the background's colour is already
            // painted.
            if (rgb == background) continue;
            // Rows count downwards in the picture, so y is flipped: with ny = 10, node row 0 fills
            // the strip from 8.5 to 9.5.
            brush.SetColor(colourOf(rgb));
            // Pixel k covers k - 0.5 to k + 0.5.
            picture.FillRectangle(brush, static_cast<float>(x) - 0.5f, static_cast<float>(ny - 1 - y) - 0.5f, 1.0f, 1.0f);
        }
    }
    const std::vector<unsigned char> bytes = picture.EncodePng();
    // The view points into `bytes`, which therefore has to live through this call. The node values
    // come from `geometry` itself, so the probe shows only in the pixels.
    return strelo_sim::withNodeValues(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                      geometry);
}

}  // namespace strelo_live
