// The arrow painters: grey and speed-coloured velocity arrows.

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/Speed.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"

namespace Strelo::LB::MC {

namespace {

struct ArrowPixels {
    int tailX, tailY, headX, headY;
    int barb1X, barb1Y, barb2X, barb2Y;
};

// A panel coordinate to its pixel: add 0.5, then truncate toward zero (10.5 -> 11,
// -1.7 -> -1). False when the result is not finite or does not fit an int.
bool toPixel(double v, int& pixel) { return vis::truncToInt(v + 0.5, pixel); }

// The arrow of velocity (ux, uy) centred on panel point p, s pixels per unit of velocity on
// each side. The velocity is added in panel pixels; panel y grows downward, so a positive
// uy points up. False when a pixel does not fit an int: the arrow is not drawn.
bool arrowPixels(const Geometries::Geo2D& p, double ux, double uy, double s, ArrowPixels& a) {
    const double tailX = p.X - ux * s;
    const double tailY = p.Y + uy * s;
    const double headX = p.X + ux * s;
    const double headY = p.Y - uy * s;
    // A quarter of the unrounded shaft, and the point three quarters of the way to the head.
    const double dx = (headX - tailX) * 0.25;
    const double dy = (headY - tailY) * 0.25;
    const double mx = headX - dx;
    const double my = headY - dy;
    return toPixel(tailX, a.tailX) && toPixel(tailY, a.tailY) && toPixel(headX, a.headX) &&
           toPixel(headY, a.headY) && toPixel(mx + dy, a.barb1X) && toPixel(my - dx, a.barb1Y) &&
           toPixel(mx - dy, a.barb2X) && toPixel(my + dx, a.barb2Y);
}

}  // namespace

void LBVisComputationMCUnsafe::PaintVectors(int minX, int maxX, int minY, int maxY, int scaling,
                                            const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                                            const Geometries::GeoTransformMatrix& worldToPanel) {
    paintArrows(minX, maxX, minY, maxY, scaling, geoMatrix, g, worldToPanel, false, "PaintVectors");
}

void LBVisComputationMCUnsafe::PaintColVectors(int minX, int maxX, int minY, int maxY, int scaling,
                                               const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                                               const Geometries::GeoTransformMatrix& worldToPanel) {
    paintArrows(minX, maxX, minY, maxY, scaling, geoMatrix, g, worldToPanel, true, "PaintColVectors");
}

void LBVisComputationMCUnsafe::paintArrows(int minX, int maxX, int minY, int maxY, int scaling,
                                           const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                                           const Geometries::GeoTransformMatrix& worldToPanel, bool coloured,
                                           const char* operation) {
    WorkspaceLease lease(*this);
    Workspace& ws = lease.get();
    takeFields(ws, geoMatrix, operation);
    const int nx = ws.snapshot.SizeX();
    const int ny = ws.snapshot.SizeY();
    double* const* ux = ws.snapshot.Ux();
    double* const* uy = ws.snapshot.Uy();

    // The colours are relative to the fastest node of the whole grid, whatever the window.
    double maximum = 0.0;
    if (coloured) {
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) {
                const double speed = Speed(ux[x][y], uy[x][y]);
                if (speed > maximum) maximum = speed;
            }
        }
        announceRange(0.0, maximum);
    }

    Platform::Pen pen(Platform::Color::Gray());
    const vis::Window w = vis::clipWindow(minX, maxX, minY, maxY, nx, ny);
    const double s = static_cast<double>(scaling);
    for (int x = w.minX; x < w.maxX; ++x) {
        for (int y = w.minY; y < w.maxY; ++y) {
            if (!NodeCodeRowOf(vis::nodeCode(geoMatrix, x, y)).painting.arrow) continue;
            const Geometries::Geo2D p = worldToPanel * vis::worldPoint(geoMatrix, x, y);
            const double vx = ux[x][y];
            const double vy = uy[x][y];
            if (vx == 0.0 && vy == 0.0) continue;
            ArrowPixels a{};
            if (!arrowPixels(p, vx, vy, s, a)) continue;
            if (coloured) pen.SetColor(calcColor(0.0, maximum, Speed(vx, vy)));
            g.DrawLine(pen, a.tailX, a.tailY, a.headX, a.headY);
            g.DrawLine(pen, a.headX, a.headY, a.barb1X, a.barb1Y);
            g.DrawLine(pen, a.headX, a.headY, a.barb2X, a.barb2Y);
        }
    }
}

}  // namespace Strelo::LB::MC
