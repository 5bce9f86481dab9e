#pragma once
// A copy of the engine's density and velocity grids taken between two time steps.
// Owned by the caller and reused from copy to copy: once its size has been reached, a
// new copy allocates nothing.

#include <vector>

namespace Strelo::LB::MC {

class LBFieldSnapshot {
public:
    int SizeX() const { return mNx; }
    int SizeY() const { return mNy; }
    // Row-pointer grids in the engine's layout: Rho()[x][y].
    double* const* Rho() const { return mRhoRows.data(); }
    double* const* Ux() const { return mUxRows.data(); }
    double* const* Uy() const { return mUyRows.data(); }
    bool Empty() const { return mNx == 0 || mNy == 0; }

    // Sizes the storage for nx x ny nodes, keeping the allocation when it is large enough.
    void Resize(int nx, int ny) {
        const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
        if (mValues.size() < 3 * n) mValues.resize(3 * n);
        mRhoRows.resize(static_cast<std::size_t>(nx));
        mUxRows.resize(static_cast<std::size_t>(nx));
        mUyRows.resize(static_cast<std::size_t>(nx));
        double* base = mValues.data();
        for (int x = 0; x < nx; ++x) {
            const std::size_t row = static_cast<std::size_t>(x) * static_cast<std::size_t>(ny);
            mRhoRows[static_cast<std::size_t>(x)] = base + row;
            mUxRows[static_cast<std::size_t>(x)] = base + n + row;
            mUyRows[static_cast<std::size_t>(x)] = base + 2 * n + row;
        }
        mNx = nx;
        mNy = ny;
    }

private:
    int mNx = 0;
    int mNy = 0;
    std::vector<double> mValues;
    std::vector<double*> mRhoRows;
    std::vector<double*> mUxRows;
    std::vector<double*> mUyRows;
};

}  // namespace Strelo::LB::MC
