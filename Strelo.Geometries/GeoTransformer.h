#pragma once
// Transformers hold a transform between two coordinate systems.

#include "Strelo.Geometries/GeoTransformMatrix.h"

namespace Strelo::Geometries {

class GeoTransformer {
public:
    GeoTransformer() = default;
    explicit GeoTransformer(const GeoTransformMatrix& matrix) : mMatrix(matrix) {}
    virtual ~GeoTransformer() = default;
    GeoTransformer(const GeoTransformer&) = default;
    GeoTransformer& operator=(const GeoTransformer&) = default;

    const GeoTransformMatrix& Matrix() const { return mMatrix; }
    void SetMatrix(const GeoTransformMatrix& matrix) { mMatrix = matrix; }

private:
    GeoTransformMatrix mMatrix;
};

// Maps world coordinates to fractional node indices of a geometry matrix.
class WorldToGeoMatrixTransformer : public GeoTransformer {
public:
    using GeoTransformer::GeoTransformer;
};

}  // namespace Strelo::Geometries
