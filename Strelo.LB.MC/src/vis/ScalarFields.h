#pragma once
// The painter's reusable storage and the small helpers its painting files share.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Strelo.Geometries/Geo2D.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "platform/MessageBox.h"

namespace Strelo::LB::MC {

namespace vis {

// A field grid in the engine's layout (row pointers, [x][y]) over storage kept between calls.
class ScratchGrid {
public:
    // Sizes the grid for nx x ny nodes with every element 0, keeping the storage when it is
    // large enough.
    void Reset(int nx, int ny) {
        const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
        if (mValues.size() < n) mValues.resize(n);
        std::fill_n(mValues.begin(), n, 0.0);
        mRows.resize(static_cast<std::size_t>(nx));
        for (int x = 0; x < nx; ++x)
            mRows[static_cast<std::size_t>(x)] = mValues.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(ny);
    }
    double* const* Rows() const { return mRows.data(); }

private:
    std::vector<double> mValues;
    std::vector<double*> mRows;
};

// Which nodes the field's values are taken from (the Fluid ones), read once per call from the
// geometry matrix.
class FluidMask {
public:
    void Read(const Geometries::GeoMatrix& geoMatrix) {
        mNy = geoMatrix.SizeY();
        const int nx = geoMatrix.SizeX();
        mFluid.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(mNy));
        const auto layers = geoMatrix.Matrix();
        std::size_t i = 0;
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < mNy; ++y)
                mFluid[i++] = NodeCodeRowOf(layers.Get(x, y, LayerIndex(GeoLayer::Code))).painting.evaluated ? 1 : 0;
    }
    // (x, y) must lie in the grid.
    bool operator()(int x, int y) const {
        return mFluid[static_cast<std::size_t>(x) * static_cast<std::size_t>(mNy) + static_cast<std::size_t>(y)] != 0;
    }

private:
    int mNy = 0;
    std::vector<std::uint8_t> mFluid;
};

inline double nodeCode(const Geometries::GeoMatrix& geoMatrix, int x, int y) {
    return geoMatrix.Matrix().Get(x, y, LayerIndex(GeoLayer::Code));
}

inline Geometries::Geo2D worldPoint(const Geometries::GeoMatrix& geoMatrix, int x, int y) {
    const auto layers = geoMatrix.Matrix();
    return Geometries::Geo2D{layers.Get(x, y, LayerIndex(GeoLayer::WorldX)),
                             layers.Get(x, y, LayerIndex(GeoLayer::WorldY))};
}

// A node window, minX <= x < maxX and minY <= y < maxY.
struct Window {
    int minX;
    int maxX;
    int minY;
    int maxY;
};

// Each bound clamped to 0..size, so that a window reaching outside the grid keeps only its
// part inside and every bound +-1 stays far from int overflow.
inline Window clipWindow(int minX, int maxX, int minY, int maxY, int nx, int ny) {
    auto clamp = [](int v, int size) { return v < 0 ? 0 : (v > size ? size : v); };
    return Window{clamp(minX, nx), clamp(maxX, nx), clamp(minY, ny), clamp(maxY, ny)};
}

// v truncated toward zero, when the result fits a 32-bit int; false for NaN and for values
// outside that range, where a plain conversion would be undefined.
inline bool truncToInt(double v, int& out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int>(v);
    return true;
}

// v as a float for the surface, when it is finite and within the float range; false for NaN,
// the infinities and values beyond it, whose conversion would be undefined or not finite (a
// Cairo context given one stops drawing altogether).
inline bool toFloat(double v, float& out) {
    if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return false;
    out = static_cast<float>(v);
    return true;
}

// The error box at a painter's boundary, naming the place only. The call returns normally
// afterwards, also when the box itself cannot be shown.
inline void showFailureBox(const char* text) noexcept {
    try {
        Platform::MessageBox::Show(text, "Fehler", Platform::MessageBoxButtons::OK, Platform::MessageBoxIcon::Error);
    } catch (...) {
        // Nothing is left to tell the caller.
    }
}

}  // namespace vis

struct LBVisComputationMCUnsafe::Workspace {
    LBFieldSnapshot snapshot;  // the engine's density and velocity
    vis::ScratchGrid scratch;  // the speed or vorticity of the field selection
    vis::FluidMask fluid;      // the Fluid nodes of the field selection's geometry
};

// Holds the painter's workspace for one call. A call that finds it in use (another thread
// painting, or a ValuesChanged handler painting again from inside a call) gets storage of its
// own rather than waiting, so neither can overwrite the copy the other is drawing from.
class LBVisComputationMCUnsafe::WorkspaceLease {
public:
    explicit WorkspaceLease(LBVisComputationMCUnsafe& painter)
        : mGuard(painter.mWorkspaceMutex, std::try_to_lock) {
        if (mGuard.owns_lock()) {
            mWorkspace = painter.mWorkspace.get();
        } else {
            mOwn = std::make_unique<Workspace>();
            mWorkspace = mOwn.get();
        }
    }
    Workspace& get() const { return *mWorkspace; }

private:
    std::unique_lock<std::mutex> mGuard;
    std::unique_ptr<Workspace> mOwn;
    Workspace* mWorkspace = nullptr;
};

}  // namespace Strelo::LB::MC
