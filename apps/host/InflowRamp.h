#pragma once
// A time-dependent inflow: the prescribed velocity of every Velocity node scaled by
// sin(pi t / T) for 0 <= t <= T, as in test case 2D-3 of Schaefer and Turek (1996), where the
// inflow rises from rest to its top at t = T / 2 and falls back to rest at t = T.

#include <cmath>
#include <numbers>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_apps {

// sin(pi t / T) for 0 < t < T, 0 elsewhere (and for a T that is not positive).
inline double sineRampFraction(double time, double period) {
    if (!(period > 0.0) || !(time > 0.0) || time >= period) return 0.0;
    return std::sin(std::numbers::pi * time / period);
}

// Sets the velocity of every Velocity node of `geometry` to `fraction` times that of the same
// node of `base` (a geometry of the same size and codes), touching no other node or layer.
inline void scaleInflow(Strelo::Geometries::GeoMatrix& geometry, const Strelo::Geometries::GeoMatrix& base,
                        double fraction) {
    using Strelo::LB::MC::CodeLayer;
    using Strelo::LB::MC::CodeValue;
    using Strelo::LB::MC::NodeCode;
    const auto layers = base.Matrix();
    for (int x = 0; x < base.SizeX(); ++x) {
        for (int y = 0; y < base.SizeY(); ++y) {
            if (layers.Get(x, y, CodeLayer) != CodeValue(NodeCode::Velocity)) continue;
            geometry.SetVelocity(x, y, fraction * layers.Get(x, y, Strelo::LB::MC::VelocityXLayer),
                                 fraction * layers.Get(x, y, Strelo::LB::MC::VelocityYLayer));
        }
    }
}

}  // namespace strelo_apps
