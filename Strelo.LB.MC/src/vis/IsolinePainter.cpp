// The isoline painter: contour lines of the selected field, traced on two triangles per cell.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"

namespace Strelo::LB::MC {

namespace {

// A ratio along an edge lies inside it only strictly between its ends; NaN and infinities
// never do, and a level equal to a vertex value (0 or 1) does not either.
bool inside(double s) { return s > 0.0 && s < 1.0; }

// The point at ratio s from `from` towards `to`, each coordinate (to - from) * s + from.
Geometries::Geo2D along(const Geometries::Geo2D& from, const Geometries::Geo2D& to, double s) {
    return Geometries::Geo2D{(to.X - from.X) * s + from.X, (to.Y - from.Y) * s + from.Y};  // grouping fixed
}

struct Node {
    int x;
    int y;
};

// Everything one call needs per triangle.
struct Contour {
    const Geometries::GeoMatrix& geoMatrix;
    const Geometries::GeoTransformMatrix& worldToPanel;
    Platform::Graphics& g;
    Platform::Pen& pen;
    const vis::FluidMask& fluid;
    const double* const* grid;
    double scale;
    double minimum;
    double maximum;
    double step;
    double inv;  // 1 / step: the level indices use products, not divisions by step
    int numbIsos;
    Platform::Color (*colorScale)(double, double, double);  // the painter's calcColor

    // level[i] = i * step + minimum, the level table's entry, computed where it is used.
    double level(int i) const { return static_cast<double>(i) * step + minimum; }  // grouping fixed

    void triangle(Node a, Node b, Node c) const {
        if (!fluid(a.x, a.y) || !fluid(b.x, b.y) || !fluid(c.x, c.y)) return;
        const Geometries::Geo2D pa = vis::worldPoint(geoMatrix, a.x, a.y);
        const Geometries::Geo2D pb = vis::worldPoint(geoMatrix, b.x, b.y);
        const Geometries::Geo2D pc = vis::worldPoint(geoMatrix, c.x, c.y);
        if (grid == nullptr)
            throw std::logic_error("LBVisComputationMCUnsafe::PaintIsolines: none of the field bits is set");
        const double vA = grid[a.x][a.y] * scale;
        const double vB = grid[b.x][b.y] * scale;
        const double vC = grid[c.x][c.y] * scale;

        double tmin = vA < vB ? vA : vB;
        if (vC < tmin) tmin = vC;
        double tmax = vB > vA ? vB : vA;
        if (vC > tmax) tmax = vC;
        if (std::abs(tmin - tmax) < 1e-10) return;

        // The levels strictly above tmin up to the last not above tmax, by index arithmetic
        // from the base level[0]. A NaN or an index beyond the int range draws nothing.
        const double base = minimum;
        int first = 0;
        int last = 0;
        if (!vis::truncToInt(tmin > base ? (tmin - base) * inv + 1.0 : (tmin - base) * inv, first)) return;
        if (!vis::truncToInt(tmax < base ? (tmax - base) * inv - 1.0 : (tmax - base) * inv, last)) return;
        if (first < 0 || last > numbIsos) return;
        const int top = std::min(last, numbIsos - 1);

        for (int i = first; i <= top; ++i) {
            const double L = level(i);
            pen.SetColor(colorScale(minimum, maximum, L));  // the global range: lowest blue, highest red
            const double sBC = (L - vB) / (vC - vB);
            const double sCA = (L - vC) / (vA - vC);
            const double sAB = (L - vA) / (vB - vA);
            Geometries::Geo2D from;
            Geometries::Geo2D to;
            if (inside(sBC)) {
                from = along(pb, pc, sBC);
                if (inside(sCA))
                    to = along(pc, pa, sCA);
                else if (inside(sAB))
                    to = along(pa, pb, sAB);
                else
                    continue;
            } else if (inside(sCA) && inside(sAB)) {
                from = along(pc, pa, sCA);
                to = along(pa, pb, sAB);
            } else {
                continue;
            }
            const Geometries::Geo2D p1 = worldToPanel * from;
            const Geometries::Geo2D p2 = worldToPanel * to;
            // A segment with an end that is not a finite float is not drawn.
            float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
            if (!vis::toFloat(p1.X, x1) || !vis::toFloat(p1.Y, y1) || !vis::toFloat(p2.X, x2) || !vis::toFloat(p2.Y, y2))
                continue;
            g.DrawLine(pen, x1, y1, x2, y2);
        }
    }
};

}  // namespace

void LBVisComputationMCUnsafe::PaintIsolines(int minX, int maxX, int minY, int maxY, int numbIsos,
                                             Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                                             Platform::Graphics& g,
                                             const Geometries::GeoTransformMatrix& worldToPanel) {
    try {
        WorkspaceLease lease(*this);
        paintIsolines(lease.get(), minX, maxX, minY, maxY, numbIsos, typeFlags, geoMatrix, g, worldToPanel);
    } catch (...) {
        // The box names the place only, never the failure's own description.
        vis::showFailureBox("LBVisComputationMCUnsafe.PaintIsolines()\n\n");
    }
}

void LBVisComputationMCUnsafe::paintIsolines(Workspace& ws, int minX, int maxX, int minY, int maxY, int numbIsos,
                                             Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                                             Platform::Graphics& g,
                                             const Geometries::GeoTransformMatrix& worldToPanel) {
    takeFields(ws, geoMatrix, "PaintIsolines");
    const FieldSelection field = selectField(ws, typeFlags, geoMatrix);
    // Announced at once, also when nothing is drawn after.
    announceRange(field.minimum, field.maximum);
    if (numbIsos < 2) return;

    const double step = (field.maximum - field.minimum) / static_cast<double>(numbIsos - 1);
    // A NaN passes both tests.
    if (std::abs(field.maximum - field.minimum) < 1e-10 || std::abs(step) < 1e-10) return;

    Platform::Pen pen(Platform::Color::Gray());
    const int nx = ws.snapshot.SizeX();
    const int ny = ws.snapshot.SizeY();
    // Widened by one node on each side, within the grid.
    vis::Window w = vis::clipWindow(minX, maxX, minY, maxY, nx, ny);
    if (w.minX - 1 >= 0) w.minX -= 1;
    if (w.maxX + 1 <= nx) w.maxX += 1;
    if (w.minY - 1 >= 0) w.minY -= 1;
    if (w.maxY + 1 <= ny) w.maxY += 1;

    const Contour contour{geoMatrix,     worldToPanel,  g,    pen,        ws.fluid, field.grid, field.scale,
                          field.minimum, field.maximum, step, 1.0 / step, numbIsos, &calcColor};
    for (int x = w.minX + 1; x <= w.maxX - 2; ++x) {
        for (int y = w.minY + 1; y <= w.maxY - 2; ++y) {
            // The diagonal from (x + 1, y) to (x, y + 1) cuts the cell into two triangles.
            contour.triangle({x, y}, {x + 1, y}, {x, y + 1});
            contour.triangle({x + 1, y}, {x, y + 1}, {x + 1, y + 1});
        }
    }
}

}  // namespace Strelo::LB::MC
