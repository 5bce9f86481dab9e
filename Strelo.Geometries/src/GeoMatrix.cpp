// The geometry matrix and its world-to-grid transform.

#include "Strelo.Geometries/GeoMatrix.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace Strelo::Geometries {

namespace {

// The layers: world x and y, node code, density, x and y velocity.
constexpr int WorldXLayer = 0;
constexpr int WorldYLayer = 1;
constexpr int CodeLayer = 2;
constexpr int DensityLayer = 3;
constexpr int VelocityXLayer = 4;
constexpr int VelocityYLayer = 5;

// Shortest text that reads back as the same double ("0.1", "nan", "-inf", "1e-310").
std::string text(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

bool isFinite(const GeoTransformMatrix& m) {
    return std::isfinite(m.M11) && std::isfinite(m.M12) && std::isfinite(m.M21) && std::isfinite(m.M22) &&
           std::isfinite(m.OffsetX) && std::isfinite(m.OffsetY);
}

void requireSize(const char* name, int size) {
    if (size < 1)
        throw std::invalid_argument(std::string("GeoMatrix: ") + name + " must be at least 1, got " +
                                    std::to_string(size));
}

// Both sizes are at least 1.
std::size_t valueCount(int sizeX, int sizeY) {
    const auto perColumn = static_cast<std::size_t>(sizeY) * GeoMatrix::LayerCount;
    if (static_cast<std::size_t>(sizeX) > std::numeric_limits<std::size_t>::max() / perColumn)
        throw std::invalid_argument("GeoMatrix: " + std::to_string(sizeX) + " x " + std::to_string(sizeY) +
                                    " nodes do not fit in memory");
    return static_cast<std::size_t>(sizeX) * perColumn;
}

// Position of (x, y, layer) in the values, stored [x][y][layer] with the layer fastest.
std::size_t offset(int sizeY, int x, int y, int layer) {
    return (static_cast<std::size_t>(x) * static_cast<std::size_t>(sizeY) + static_cast<std::size_t>(y)) *
               GeoMatrix::LayerCount +
           static_cast<std::size_t>(layer);
}

// The map world -> index is index = world * (1 / spacing) + (-origin / spacing), evaluated as
// the transform's product does. For a spacing that is a power of two, 1 / spacing and
// origin / spacing are exact scalings, so a node's world point w = origin + i * spacing gives
// (w - origin) / spacing with a single rounding, of w - origin; that difference is exactly
// i * spacing whenever w itself was stored without rounding (always so for an origin that is
// a multiple of the spacing), and the node maps to exactly i. Any other spacing has an inexact
// reciprocal (0.1 is not a double, nor is 1 / 3), and each of the products rounds: the image
// of a node may then miss its integer index by an ulp (by more when an origin far from zero
// cancels), which the consumers of fractional indices absorb with their tolerances.
GeoTransformMatrix worldToGrid(double originX, double originY, double spacing) {
    const double inverse = 1.0 / spacing;
    return GeoTransformMatrix(inverse, 0.0, 0.0, inverse, -originX / spacing, -originY / spacing);
}

}  // namespace

GeoMatrix::GeoMatrix(int sizeX, int sizeY, double originX, double originY, double spacing)
    : mSizeX(sizeX), mSizeY(sizeY), mOriginX(originX), mOriginY(originY), mSpacing(spacing) {
    requireSize("sizeX", sizeX);
    requireSize("sizeY", sizeY);
    if (!(std::isfinite(spacing) && spacing > 0.0))
        throw std::invalid_argument("GeoMatrix: spacing must be finite and positive, got " + text(spacing));
    if (!std::isfinite(originX) || !std::isfinite(originY))
        throw std::invalid_argument("GeoMatrix: the origin must be finite, got (" + text(originX) + ", " +
                                    text(originY) + ")");
    const double lastX = originX + (sizeX - 1) * spacing;
    const double lastY = originY + (sizeY - 1) * spacing;
    if (!std::isfinite(lastX) || !std::isfinite(lastY))
        throw std::invalid_argument("GeoMatrix: the world coordinates of the last node (" + text(lastX) + ", " +
                                    text(lastY) + ") are not finite; expected a smaller spacing than " +
                                    text(spacing));
    const GeoTransformMatrix toGrid = worldToGrid(originX, originY, spacing);
    if (!isFinite(toGrid))
        throw std::invalid_argument("GeoMatrix: spacing " + text(spacing) + " with origin (" + text(originX) + ", " +
                                    text(originY) + ") gives a world-to-grid transform that is not finite");
    mWorldToGrid.SetMatrix(toGrid);

    mValues.assign(valueCount(sizeX, sizeY), 0.0);
    for (int x = 0; x < sizeX; ++x) {
        const double worldX = originX + x * spacing;
        for (int y = 0; y < sizeY; ++y) {
            mValues[offset(sizeY, x, y, WorldXLayer)] = worldX;
            mValues[offset(sizeY, x, y, WorldYLayer)] = originY + y * spacing;
        }
    }
}

GeoMatrix::GeoMatrix(GeoMatrix&& other) noexcept
    : mSizeX(std::exchange(other.mSizeX, 0)),
      mSizeY(std::exchange(other.mSizeY, 0)),
      mOriginX(other.mOriginX),
      mOriginY(other.mOriginY),
      mSpacing(other.mSpacing),
      mWorldToGrid(other.mWorldToGrid),
      mValues(std::move(other.mValues)) {
    other.mValues.clear();
}

GeoMatrix& GeoMatrix::operator=(GeoMatrix&& other) noexcept {
    if (this != &other) {
        mSizeX = std::exchange(other.mSizeX, 0);
        mSizeY = std::exchange(other.mSizeY, 0);
        mOriginX = other.mOriginX;
        mOriginY = other.mOriginY;
        mSpacing = other.mSpacing;
        mWorldToGrid = other.mWorldToGrid;
        mValues = std::move(other.mValues);
        other.mValues.clear();
    }
    return *this;
}

void GeoMatrix::checkIndices(int x, int y, int layer) const {
    if (x >= 0 && x < mSizeX && y >= 0 && y < mSizeY && layer >= 0 && layer < LayerCount) return;
    throw std::out_of_range("GeoMatrix: node (" + std::to_string(x) + ", " + std::to_string(y) + ") layer " +
                            std::to_string(layer) + " is outside the matrix; expected 0 <= x < " +
                            std::to_string(mSizeX) + ", 0 <= y < " + std::to_string(mSizeY) + ", 0 <= layer < " +
                            std::to_string(LayerCount));
}

double GeoMatrix::get(int x, int y, int layer) const {
    checkIndices(x, y, layer);
    return mValues[offset(mSizeY, x, y, layer)];
}

void GeoMatrix::Set(int x, int y, int layer, double value) {
    checkIndices(x, y, layer);
    mValues[offset(mSizeY, x, y, layer)] = value;
}

void GeoMatrix::SetCode(int x, int y, double code) { Set(x, y, CodeLayer, code); }

void GeoMatrix::SetDensity(int x, int y, double density) { Set(x, y, DensityLayer, density); }

void GeoMatrix::SetVelocity(int x, int y, double ux, double uy) {
    Set(x, y, VelocityXLayer, ux);  // throws before anything is written
    Set(x, y, VelocityYLayer, uy);
}

}  // namespace Strelo::Geometries
