// Composition and inversion of affine transforms.

#include "Strelo.Geometries/GeoTransformMatrix.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Strelo::Geometries {

namespace {

bool isFinite(const GeoTransformMatrix& m) {
    return std::isfinite(m.M11) && std::isfinite(m.M12) && std::isfinite(m.M21) && std::isfinite(m.M22) &&
           std::isfinite(m.OffsetX) && std::isfinite(m.OffsetY);
}

std::string text(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string text(const GeoTransformMatrix& m) {
    return "(M11 " + text(m.M11) + ", M12 " + text(m.M12) + ", M21 " + text(m.M21) + ", M22 " + text(m.M22) +
           ", OffsetX " + text(m.OffsetX) + ", OffsetY " + text(m.OffsetY) + ")";
}

}  // namespace

// Points are row vectors [X Y 1] times [[M11 M12] [M21 M22] [OffsetX OffsetY]], so applying
// `first` and then `second` is the row-vector product first * second.
GeoTransformMatrix GeoTransformMatrix::Compose(const GeoTransformMatrix& first, const GeoTransformMatrix& second) {
    const GeoTransformMatrix& a = first;
    const GeoTransformMatrix& b = second;
    return GeoTransformMatrix(a.M11 * b.M11 + a.M12 * b.M21, a.M11 * b.M12 + a.M12 * b.M22,
                              a.M21 * b.M11 + a.M22 * b.M21, a.M21 * b.M12 + a.M22 * b.M22,
                              (a.OffsetX * b.M11 + a.OffsetY * b.M21) + b.OffsetX,
                              (a.OffsetX * b.M12 + a.OffsetY * b.M22) + b.OffsetY);
}

GeoTransformMatrix GeoTransformMatrix::Inverted() const {
    if (!isFinite(*this))
        throw std::domain_error("GeoTransformMatrix::Inverted: the transform " + text(*this) +
                                " is not finite; expected finite entries");
    // An axis-aligned transform (the usual world-to-panel or world-to-grid map) gets the
    // correctly rounded reciprocals, not quotients by a rounded (or underflowed) determinant.
    const bool axisAligned = M12 == 0.0 && M21 == 0.0;
    const double det = axisAligned ? 0.0 : M11 * M22 - M12 * M21;
    if (axisAligned ? (M11 == 0.0 || M22 == 0.0) : (det == 0.0 || !std::isfinite(det)))
        throw std::domain_error("GeoTransformMatrix::Inverted: the transform " + text(*this) + " is singular");
    const double i11 = axisAligned ? 1.0 / M11 : M22 / det;
    const double i12 = axisAligned ? 0.0 : -M12 / det;
    const double i21 = axisAligned ? 0.0 : -M21 / det;
    const double i22 = axisAligned ? 1.0 / M22 : M11 / det;
    const GeoTransformMatrix inverse(i11, i12, i21, i22, -(OffsetX * i11 + OffsetY * i21),
                                     -(OffsetX * i12 + OffsetY * i22));
    if (!isFinite(inverse))
        throw std::domain_error("GeoTransformMatrix::Inverted: the transform " + text(*this) +
                                " is too close to singular: its inverse is not finite");
    return inverse;
}

}  // namespace Strelo::Geometries
