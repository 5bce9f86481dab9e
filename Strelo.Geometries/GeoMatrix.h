#pragma once
// The geometry matrix: SizeX x SizeY nodes with six layers of doubles each
// (world x, world y, node code, density, x velocity, y velocity).

#include <vector>

#include "Strelo.Geometries/GeoTransformer.h"

namespace Strelo::Geometries {

class GeoMatrix {
public:
    static constexpr int LayerCount = 6;

    // Read access to the layers: Matrix().Get(x, y, layer).
    class Layers {
    public:
        // Throws std::out_of_range naming the indices when (x, y, layer) lies outside.
        double Get(int x, int y, int layer) const { return mOwner->get(x, y, layer); }

    private:
        friend class GeoMatrix;
        explicit Layers(const GeoMatrix* owner) : mOwner(owner) {}
        const GeoMatrix* mOwner;
    };

    // sizeX x sizeY nodes; node (i, j) lies at world (originX + i*spacing, originY + j*spacing),
    // which fills layers 0 and 1; the other layers start at 0 (Fluid, density 0, at rest).
    // The world-to-grid transform maps world points to fractional node indices.
    // Throws std::invalid_argument naming the value for a size below 1, a spacing that is not
    // finite and positive, an origin that is not finite, or a frame whose world coordinates or
    // world-to-grid transform would not be finite.
    GeoMatrix(int sizeX, int sizeY, double originX = 0.0, double originY = 0.0, double spacing = 1.0);
    virtual ~GeoMatrix() = default;
    GeoMatrix(const GeoMatrix&) = default;
    GeoMatrix& operator=(const GeoMatrix&) = default;
    // A moved-from matrix has size 0 x 0, so that every access to it throws.
    GeoMatrix(GeoMatrix&& other) noexcept;
    GeoMatrix& operator=(GeoMatrix&& other) noexcept;

    int SizeX() const { return mSizeX; }
    int SizeY() const { return mSizeY; }
    Layers Matrix() const { return Layers(this); }
    const WorldToGeoMatrixTransformer& WorldGeoMatrixTransformer() const { return mWorldToGrid; }

    double OriginX() const { return mOriginX; }
    double OriginY() const { return mOriginY; }
    double Spacing() const { return mSpacing; }

    // Writers; each throws std::out_of_range naming the indices for a node or layer outside.
    void Set(int x, int y, int layer, double value);
    void SetCode(int x, int y, double code);
    void SetDensity(int x, int y, double density);
    void SetVelocity(int x, int y, double ux, double uy);

protected:
    // The lookup behind Matrix().Get; a host may specialise it (generated or sparse geometry).
    virtual double get(int x, int y, int layer) const;
    void checkIndices(int x, int y, int layer) const;

private:
    int mSizeX;
    int mSizeY;
    double mOriginX;
    double mOriginY;
    double mSpacing;
    WorldToGeoMatrixTransformer mWorldToGrid;
    std::vector<double> mValues;  // [x][y][layer], layer fastest
};

}  // namespace Strelo::Geometries
