#pragma once
// A 2D affine transform: (X, Y) -> ((M11*X + M21*Y) + OffsetX, (M12*X + M22*Y) + OffsetY).

#include "Strelo.Geometries/Geo2D.h"

namespace Strelo::Geometries {

class GeoTransformMatrix {
public:
    // The identity.
    constexpr GeoTransformMatrix() = default;
    constexpr GeoTransformMatrix(double m11, double m12, double m21, double m22, double offsetX, double offsetY)
        : M11(m11), M12(m12), M21(m21), M22(m22), OffsetX(offsetX), OffsetY(offsetY) {}

    static GeoTransformMatrix Identity() { return {}; }
    static GeoTransformMatrix Translation(double dx, double dy) { return {1.0, 0.0, 0.0, 1.0, dx, dy}; }
    static GeoTransformMatrix Scaling(double sx, double sy) { return {sx, 0.0, 0.0, sy, 0.0, 0.0}; }

    // The transform that applies `first`, then `second`.
    static GeoTransformMatrix Compose(const GeoTransformMatrix& first, const GeoTransformMatrix& second);
    // The inverse; throws std::domain_error when the transform is singular or not finite.
    GeoTransformMatrix Inverted() const;

    friend bool operator==(const GeoTransformMatrix&, const GeoTransformMatrix&) = default;

    double M11 = 1.0;
    double M12 = 0.0;
    double M21 = 0.0;
    double M22 = 1.0;
    double OffsetX = 0.0;
    double OffsetY = 0.0;
};

// The image of a point under the transform.
inline Geo2D operator*(const GeoTransformMatrix& m, const Geo2D& p) {
    return Geo2D{(m.M11 * p.X + m.M21 * p.Y) + m.OffsetX, (m.M12 * p.X + m.M22 * p.Y) + m.OffsetY};
}

}  // namespace Strelo::Geometries
