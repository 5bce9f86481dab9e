#pragma once
// The one friend of the painter that tests use to reach its colour scale, its field selection
// and its reused storage.

#include <cstddef>
#include <vector>

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"

namespace Strelo::LB::MC {

class PainterTestAccess {
public:
    using Painter = LBVisComputationMCUnsafe;

    static Platform::Color calcColor(double minVal, double maxVal, double val) {
        return Painter::calcColor(minVal, maxVal, val);
    }

    // Where the selected field's values live.
    enum class Source { None, Density, VelocityX, VelocityY, Temporary };

    // The field selection's result, with the grid copied out of the painter's storage.
    struct Selection {
        Source source = Source::None;
        std::vector<std::vector<double>> values;  // [x][y]; empty when there is no field
        double minimum = 0.0;
        double maximum = 0.0;
        double scale = 0.0;
    };

    // Copies the engine's fields as a painting call does, then runs the field selection.
    static Selection selectField(Painter& painter, Core::SimTypeFlags typeFlags,
                                 const Geometries::GeoMatrix& geoMatrix) {
        Painter::WorkspaceLease lease(painter);
        Painter::Workspace& ws = lease.get();
        painter.takeFields(ws, geoMatrix, "selectField");
        const Painter::FieldSelection f = painter.selectField(ws, typeFlags, geoMatrix);
        Selection out;
        out.minimum = f.minimum;
        out.maximum = f.maximum;
        out.scale = f.scale;
        if (f.grid == nullptr) return out;
        if (f.grid == ws.snapshot.Rho())
            out.source = Source::Density;
        else if (f.grid == ws.snapshot.Ux())
            out.source = Source::VelocityX;
        else if (f.grid == ws.snapshot.Uy())
            out.source = Source::VelocityY;
        else if (f.grid == ws.scratch.Rows())
            out.source = Source::Temporary;
        const int nx = ws.snapshot.SizeX();
        const int ny = ws.snapshot.SizeY();
        out.values.assign(static_cast<std::size_t>(nx), std::vector<double>(static_cast<std::size_t>(ny)));
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y)
                out.values[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = f.grid[x][y];
        return out;
    }

    // The first value of the painter's own copy of the density (null before the first copy):
    // the same address from call to call shows that the copy reuses its storage.
    static const double* snapshotStorage(const Painter& painter) {
        const LBFieldSnapshot& s = painter.mWorkspace->snapshot;
        return s.Empty() ? nullptr : s.Rho()[0];
    }
};

}  // namespace Strelo::LB::MC
