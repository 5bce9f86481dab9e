#pragma once
// A geometry matrix whose reads of one layer fail once armed, so that a test can make the
// geometry library throw in the middle of an engine operation.

#include <stdexcept>

#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_test {

class FaultyGeoMatrix : public Strelo::Geometries::GeoMatrix {
public:
    explicit FaultyGeoMatrix(const GeoMatrix& geo) : GeoMatrix(geo) {}
    // From now on, the read of `layer` after `readsBefore` successful ones throws (once).
    void failReadOfLayer(int layer, int readsBefore = 0) {
        mLayer = layer;
        mReadsBefore = readsBefore;
    }

protected:
    double get(int x, int y, int layer) const override {
        if (layer == mLayer && mReadsBefore-- == 0) {
            mLayer = -1;
            throw std::runtime_error("geometry read failed");
        }
        return GeoMatrix::get(x, y, layer);
    }

private:
    mutable int mLayer = -1;
    mutable int mReadsBefore = 0;
};

}  // namespace strelo_test
