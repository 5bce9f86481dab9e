#pragma once
// A point of the plane.

namespace Strelo::Geometries {

struct Geo2D {
    double X = 0.0;
    double Y = 0.0;

    friend constexpr bool operator==(const Geo2D&, const Geo2D&) = default;
};

}  // namespace Strelo::Geometries
