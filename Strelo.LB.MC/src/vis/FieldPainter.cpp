// The field painter: one square per node, filled in the colour of the selected field.

#include <cmath>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"

namespace Strelo::LB::MC {

void LBVisComputationMCUnsafe::PaintField(int minX, int maxX, int minY, int maxY, Core::SimTypeFlags typeFlags,
                                          const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                                          const Geometries::GeoTransformMatrix& worldToPanel) {
    try {
        WorkspaceLease lease(*this);
        paintField(lease.get(), minX, maxX, minY, maxY, typeFlags, geoMatrix, g, worldToPanel);
    } catch (...) {
        // The box names the place only, never the failure's own description.
        vis::showFailureBox("LBVisComputationMCUnsafe.PaintField()\n\n");
    }
}

void LBVisComputationMCUnsafe::paintField(Workspace& ws, int minX, int maxX, int minY, int maxY,
                                          Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                                          Platform::Graphics& g, const Geometries::GeoTransformMatrix& worldToPanel) {
    takeFields(ws, geoMatrix, "PaintField");
    const FieldSelection field = selectField(ws, typeFlags, geoMatrix);
    const int nx = ws.snapshot.SizeX();
    const int ny = ws.snapshot.SizeY();
    const vis::Window w = vis::clipWindow(minX, maxX, minY, maxY, nx, ny);

    // Cells are squares as wide as the x spacing of the window's first two columns, plus one
    // pixel, so that neighbouring cells meet without a gap.
    double cellSize = 0.0;
    double halfCell = 0.0;
    if (w.maxX != w.minX) {
        if (w.minX + 1 >= nx || w.minY >= ny)
            throw std::out_of_range("LBVisComputationMCUnsafe::PaintField: the cell size needs the nodes (" +
                                    std::to_string(w.minX) + ", " + std::to_string(w.minY) + ") and (" +
                                    std::to_string(w.minX + 1) + ", " + std::to_string(w.minY) +
                                    "), which are not both inside the " + std::to_string(nx) + " x " +
                                    std::to_string(ny) + " grid");
        const Geometries::Geo2D p0 = worldToPanel * vis::worldPoint(geoMatrix, w.minX, w.minY);
        const Geometries::Geo2D p1 = worldToPanel * vis::worldPoint(geoMatrix, w.minX + 1, w.minY);
        cellSize = std::abs(p1.X - p0.X) + 1.0;
        halfCell = cellSize * 0.5;
    }

    // A NaN difference does not end the call.
    if (std::abs(field.maximum - field.minimum) < 1e-10) return;
    announceRange(field.minimum, field.maximum);

    Platform::SolidBrush brush(Platform::Color::Red());
    // A cell whose corner or size is not a finite float is not drawn.
    float cell = 0.0f;
    const bool cellFits = vis::toFloat(cellSize, cell);
    // The window without its first and last column and row.
    for (int x = w.minX + 1; x <= w.maxX - 2; ++x) {
        for (int y = w.minY + 1; y <= w.maxY - 2; ++y) {
            if (!NodeCodeRowOf(vis::nodeCode(geoMatrix, x, y)).painting.cell) continue;
            const Geometries::Geo2D p = worldToPanel * vis::worldPoint(geoMatrix, x, y);
            if (field.grid == nullptr)
                throw std::logic_error("LBVisComputationMCUnsafe::PaintField: none of the field bits is set");
            brush.SetColor(calcColor(field.minimum, field.maximum, field.grid[x][y] * field.scale));
            float left = 0.0f;
            float top = 0.0f;
            if (!cellFits || !vis::toFloat(p.X - halfCell, left) || !vis::toFloat(p.Y - halfCell, top)) continue;
            g.FillRectangle(brush, left, top, cell, cell);
        }
    }
}

}  // namespace Strelo::LB::MC
