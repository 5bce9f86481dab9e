#pragma once
// Allocation and release of the engine's grids.
//
// A field grid is nx row pointers, one per x, each to a row of ny doubles; a population grid
// is nx pointers to arrays of ny node pointers, each to a block of nine doubles. The pointer
// arrays stay exactly that, but each grid, pointers and values, is carved from one
// allocation with the values contiguous in x-major, y-minor order (and direction fastest for
// populations), aligned to a cache line, so a sweep over the grid walks memory in order.
// Every grid starts zero-filled. Release sets the member to null; a null grid is skipped.

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Strelo::LB::MC::grids {

inline constexpr std::size_t Alignment = 64;
inline constexpr int PopulationsPerNode = 9;

namespace detail {

inline std::size_t roundUp(std::size_t n) { return (n + Alignment - 1) / Alignment * Alignment; }

inline std::size_t checkedProduct(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_array_new_length();
    return a * b;
}

inline void checkSize(int nx, int ny) {
    if (nx < 0 || ny < 0) throw std::invalid_argument("grid size must not be negative");
}

inline void* allocateZeroed(std::size_t bytes) {
    void* block = ::operator new(bytes == 0 ? 1 : bytes, std::align_val_t{Alignment});
    std::memset(block, 0, bytes);
    return block;
}

inline void deallocate(void* block) noexcept { ::operator delete(block, std::align_val_t{Alignment}); }

}  // namespace detail

// A zero-filled nx x ny field grid. Throws std::bad_alloc (or std::invalid_argument for a
// negative size); nothing is allocated then.
inline double** allocateFieldGrid(int nx, int ny) {
    detail::checkSize(nx, ny);
    const auto ux = static_cast<std::size_t>(nx);
    const auto uy = static_cast<std::size_t>(ny);
    const std::size_t pointerBytes = detail::roundUp(detail::checkedProduct(ux, sizeof(double*)));
    const std::size_t valueBytes = detail::checkedProduct(detail::checkedProduct(ux, uy), sizeof(double));
    if (valueBytes > std::numeric_limits<std::size_t>::max() - pointerBytes) throw std::bad_array_new_length();
    auto* block = static_cast<unsigned char*>(detail::allocateZeroed(pointerBytes + valueBytes));
    auto** rows = reinterpret_cast<double**>(block);
    auto* values = reinterpret_cast<double*>(block + pointerBytes);
    for (std::size_t x = 0; x < ux; ++x) rows[x] = values + x * uy;
    return rows;
}

inline void releaseFieldGrid(double**& grid) noexcept {
    if (grid == nullptr) return;
    detail::deallocate(grid);
    grid = nullptr;
}

// A zero-filled nx x ny population grid, nine doubles per node.
inline double*** allocatePopulationGrid(int nx, int ny) {
    detail::checkSize(nx, ny);
    const auto ux = static_cast<std::size_t>(nx);
    const auto uy = static_cast<std::size_t>(ny);
    const std::size_t nodes = detail::checkedProduct(ux, uy);
    const std::size_t columnBytes = detail::checkedProduct(ux, sizeof(double**));
    const std::size_t nodePointerBytes = detail::checkedProduct(nodes, sizeof(double*));
    const std::size_t pointerBytes = detail::roundUp(columnBytes + nodePointerBytes);
    const std::size_t valueBytes =
        detail::checkedProduct(detail::checkedProduct(nodes, PopulationsPerNode), sizeof(double));
    if (valueBytes > std::numeric_limits<std::size_t>::max() - pointerBytes) throw std::bad_array_new_length();
    auto* block = static_cast<unsigned char*>(detail::allocateZeroed(pointerBytes + valueBytes));
    auto*** columns = reinterpret_cast<double***>(block);
    auto** nodePointers = reinterpret_cast<double**>(block + columnBytes);
    auto* values = reinterpret_cast<double*>(block + pointerBytes);
    for (std::size_t x = 0; x < ux; ++x) {
        columns[x] = nodePointers + x * uy;
        for (std::size_t y = 0; y < uy; ++y) columns[x][y] = values + (x * uy + y) * PopulationsPerNode;
    }
    return columns;
}

inline void releasePopulationGrid(double***& grid) noexcept {
    if (grid == nullptr) return;
    detail::deallocate(grid);
    grid = nullptr;
}

// Owners for grids under construction, so that a failure part-way leaks nothing.
class FieldGridOwner {
public:
    FieldGridOwner() = default;
    explicit FieldGridOwner(double** grid) : mGrid(grid) {}
    ~FieldGridOwner() { releaseFieldGrid(mGrid); }
    FieldGridOwner(const FieldGridOwner&) = delete;
    FieldGridOwner& operator=(const FieldGridOwner&) = delete;
    double** get() const { return mGrid; }
    double** release() noexcept {
        double** g = mGrid;
        mGrid = nullptr;
        return g;
    }

private:
    double** mGrid = nullptr;
};

class PopulationGridOwner {
public:
    PopulationGridOwner() = default;
    explicit PopulationGridOwner(double*** grid) : mGrid(grid) {}
    ~PopulationGridOwner() { releasePopulationGrid(mGrid); }
    PopulationGridOwner(const PopulationGridOwner&) = delete;
    PopulationGridOwner& operator=(const PopulationGridOwner&) = delete;
    double*** get() const { return mGrid; }
    double*** release() noexcept {
        double*** g = mGrid;
        mGrid = nullptr;
        return g;
    }

private:
    double*** mGrid = nullptr;
};

}  // namespace Strelo::LB::MC::grids
