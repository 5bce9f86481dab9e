#pragma once
// The D2Q9 lattice: directions, node codes and the layers of the geometry matrix.

#include <array>

namespace Strelo::LB::MC {

inline constexpr int Q = 9;

struct LatticeDirection {
    int ex;
    int ey;
    int opposite;
    double weight;
};

// k: (ex, ey), opposite, weight. Rest first, then E, N, W, S, then NE, NW, SW, SE: the
// counterclockwise D2Q9 order. Other codes number the directions differently; this order
// is the one every kernel, the streaming passes and the stored populations rely on.
inline constexpr std::array<LatticeDirection, Q> Directions{{
    {0, 0, 0, 4.0 / 9.0},
    {1, 0, 3, 1.0 / 9.0},
    {0, 1, 4, 1.0 / 9.0},
    {-1, 0, 1, 1.0 / 9.0},
    {0, -1, 2, 1.0 / 9.0},
    {1, 1, 7, 1.0 / 36.0},
    {-1, 1, 8, 1.0 / 36.0},
    {-1, -1, 5, 1.0 / 36.0},
    {1, -1, 6, 1.0 / 36.0},
}};

// Node codes, stored as doubles and tested by exact equality. Any other stored value
// (5, a fraction, NaN) matches none of them.
enum class NodeCode : int {
    Fluid = 0,
    Wall = 1,
    Velocity = 2,
    Density = 3,
    Outside = 4,
    OutputNode = 6,
};

constexpr double CodeValue(NodeCode code) { return static_cast<double>(static_cast<int>(code)); }

// Layers of the geometry matrix.
enum class GeoLayer : int {
    WorldX = 0,
    WorldY = 1,
    Code = 2,
    Density = 3,
    VelocityX = 4,
    VelocityY = 5,
};

constexpr int LayerIndex(GeoLayer layer) { return static_cast<int>(layer); }

}  // namespace Strelo::LB::MC
