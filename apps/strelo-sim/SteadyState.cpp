// The steady-state residual over the fluid nodes.

#include "SteadyState.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

double steadyResidual(const LBFieldSnapshot& now, const LBFieldSnapshot& before,
                      const Strelo::Geometries::GeoMatrix& geometry, double referenceVelocity) {
    // Only the nodes that both snapshots and the geometry share are compared, so no index below
    // can run past the smallest of the three.
    const int nx = std::min({now.SizeX(), before.SizeX(), geometry.SizeX()});
    const int ny = std::min({now.SizeY(), before.SizeY(), geometry.SizeY()});
    double largest = 0.0;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            if (geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) != CodeValue(NodeCode::Fluid)) continue;
            // A velocity that turns from (0.1, 0) to (0, 0.1) counts as a change of about 0.141,
            // although its speed stays 0.1.
            const double change = std::hypot(now.Ux()[x][y] - before.Ux()[x][y], now.Uy()[x][y] - before.Uy()[x][y]);
            // A NaN must not pass for steady.
            if (std::isnan(change)) return std::numeric_limits<double>::infinity();
            // std::max keeps its first argument when the comparison fails, so a NaN that got this
            // far would be dropped silently.
            largest = std::max(largest, change);
        }
    return largest / referenceVelocity;
}

std::optional<double> SteadyCheck::Check(const LBFieldSnapshot& fields, const Strelo::Geometries::GeoMatrix& geometry) {
    std::optional<double> residual;
    // With nothing stored, or after a change of size, the residual stays empty, but the fields are
    // still stored as the base for the next check.
    if (mHavePrevious && mPrevious.SizeX() == fields.SizeX() && mPrevious.SizeY() == fields.SizeY())
        residual = steadyResidual(fields, mPrevious, geometry, mReference);
    // The stored velocities are overwritten only after the comparison above has used them.
    mPrevious.Resize(fields.SizeX(), fields.SizeY());
    const auto column = static_cast<std::size_t>(fields.SizeY());
    for (int x = 0; x < fields.SizeX(); ++x) {
        std::copy_n(fields.Ux()[x], column, mPrevious.Ux()[x]);
        std::copy_n(fields.Uy()[x], column, mPrevious.Uy()[x]);
    }
    mHavePrevious = true;
    return residual;
}

}  // namespace strelo_sim
