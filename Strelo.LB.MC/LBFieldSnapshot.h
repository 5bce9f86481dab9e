#pragma once
// A copy of the engine's density and velocity grids taken between two time steps.
// Owned by the caller and reused from copy to copy: once its size has been reached, a
// new copy allocates nothing.

#include <cstddef>
#include <utility>
#include <vector>

namespace Strelo::LB::MC {

class LBFieldSnapshot {
public:
    LBFieldSnapshot() = default;
    // A copy has storage of its own: its rows point into its own values, not the original's.
    LBFieldSnapshot(const LBFieldSnapshot& other) : mValues(other.mValues) { pointRows(other.mNx, other.mNy); }
    LBFieldSnapshot& operator=(const LBFieldSnapshot& other) {
        if (this != &other) {
            LBFieldSnapshot copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    // A move takes the storage along, and with it the rows that point into it; the snapshot
    // moved from is left empty.
    LBFieldSnapshot(LBFieldSnapshot&& other) noexcept
        : mNx(std::exchange(other.mNx, 0)),
          mNy(std::exchange(other.mNy, 0)),
          mValues(std::move(other.mValues)),
          mRhoRows(std::move(other.mRhoRows)),
          mUxRows(std::move(other.mUxRows)),
          mUyRows(std::move(other.mUyRows)) {}
    LBFieldSnapshot& operator=(LBFieldSnapshot&& other) noexcept {
        mNx = std::exchange(other.mNx, 0);
        mNy = std::exchange(other.mNy, 0);
        mValues = std::move(other.mValues);
        mRhoRows = std::move(other.mRhoRows);
        mUxRows = std::move(other.mUxRows);
        mUyRows = std::move(other.mUyRows);
        return *this;
    }
    ~LBFieldSnapshot() = default;

    int SizeX() const { return mNx; }
    int SizeY() const { return mNy; }
    // Row-pointer grids in the engine's layout: Rho()[x][y].
    double* const* Rho() const { return mRhoRows.data(); }
    double* const* Ux() const { return mUxRows.data(); }
    double* const* Uy() const { return mUyRows.data(); }
    bool Empty() const { return mNx == 0 || mNy == 0; }

    // Sizes the storage for nx x ny nodes, keeping the allocation when it is large enough.
    // A failure to allocate (std::bad_alloc) leaves the snapshot as it was, rows and values.
    void Resize(int nx, int ny) {
        const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
        std::vector<double> grown;
        if (mValues.size() < 3 * n) grown.resize(3 * n);
        mRhoRows.reserve(static_cast<std::size_t>(nx));
        mUxRows.reserve(static_cast<std::size_t>(nx));
        mUyRows.reserve(static_cast<std::size_t>(nx));
        // Nothing below allocates.
        if (!grown.empty()) mValues.swap(grown);
        pointRows(nx, ny);
    }

private:
    // Points the rows into mValues for nx x ny nodes; allocates only when the row vectors
    // have to grow.
    void pointRows(int nx, int ny) {
        const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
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

    int mNx = 0;
    int mNy = 0;
    std::vector<double> mValues;
    std::vector<double*> mRhoRows;
    std::vector<double*> mUxRows;
    std::vector<double*> mUyRows;
};

}  // namespace Strelo::LB::MC
