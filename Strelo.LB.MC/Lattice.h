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
// (5, a fraction, NaN) matches none of them. What each code means to the engine, the painters
// and the hosts is its row in NodeCodes.h.
enum class NodeCode : int {
    Fluid = 0,
    Wall = 1,
    Velocity = 2,
    Density = 3,
    Outside = 4,
    OutputNode = 6,
};

constexpr double CodeValue(NodeCode code) { return static_cast<double>(static_cast<int>(code)); }

// The codes as the doubles they are stored as, for exact comparison.
inline constexpr double FluidCode = CodeValue(NodeCode::Fluid);
inline constexpr double WallCode = CodeValue(NodeCode::Wall);
inline constexpr double VelocityCode = CodeValue(NodeCode::Velocity);
inline constexpr double DensityCode = CodeValue(NodeCode::Density);
inline constexpr double OutsideCode = CodeValue(NodeCode::Outside);
inline constexpr double OutputNodeCode = CodeValue(NodeCode::OutputNode);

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

inline constexpr int WorldXLayer = LayerIndex(GeoLayer::WorldX);
inline constexpr int WorldYLayer = LayerIndex(GeoLayer::WorldY);
inline constexpr int CodeLayer = LayerIndex(GeoLayer::Code);
inline constexpr int DensityLayer = LayerIndex(GeoLayer::Density);
inline constexpr int VelocityXLayer = LayerIndex(GeoLayer::VelocityX);
inline constexpr int VelocityYLayer = LayerIndex(GeoLayer::VelocityY);

}  // namespace Strelo::LB::MC
