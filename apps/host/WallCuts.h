#pragma once
// Where the walls of a geometry cut the links from its fluid nodes to its wall nodes: the cuts
// the engine's interpolated walls (Walls.h) place the wall by, from exact shapes and from the
// grey levels of a mask.
//
// Positions are in node units: node (x, y) lies at the point (x, y), whatever the geometry's
// world origin and spacing. A cut's q is the fraction of the link from the fluid node at which
// the wall lies; a wall link without a cut counts as cut halfway (q = 1/2), the staircase's
// wall. Only links inside the grid take cuts: a link across a periodic edge keeps q = 1/2.

#include <span>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Walls.h"

namespace strelo_sim {

using Strelo::LB::MC::WallCut;

// A disc in node units.
struct Disc {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
};

// The fraction t in (0, 1] of the link from (x, y) along the lattice direction `direction` at
// which it enters the circle of `disc`: the smaller root of |(x, y) + t c - centre| = radius.
// A start inside the circle (or on it) gives the smallest positive double, a link that misses
// it (which a rounding of the disc's nodes can make of a link that grazes it) gives 1.
double circleCut(const Disc& disc, int x, int y, int direction);

// The cuts of every link from a Fluid node of `geometry` outside the disc to a Wall node inside
// it (within the circle, the rim included, up to a rounding of 1e-12 of the squared radius),
// sorted by x, y and direction. A wall node outside the disc, a channel's wall, takes no cut.
std::vector<WallCut> discCuts(const Strelo::Geometries::GeoMatrix& geometry, const Disc& disc);

// A mask's sub-pixel walls. `coverage` holds, per node (index x * ny + y), the part of the
// node's cell the wall covers, from 0 to 1; a node is a wall node when its coverage is at least
// 1/2. Along a link from a Fluid node of coverage a (below 1/2) to a Wall node of coverage b
// (at least 1/2), the wall lies where the straight line from a to b crosses 1/2:
//   q = (1/2 - a) / (b - a),   in (0, 1].
// Links that give q = 1/2 (a pure black and white mask: a = 0, b = 1) take no cut; links
// between nodes of other codes, or whose coverages do not straddle 1/2, take none either.
// Sorted by x, y and direction. Throws std::invalid_argument for a coverage of another length.
std::vector<WallCut> coverageCuts(const Strelo::Geometries::GeoMatrix& geometry, std::span<const double> coverage);

// The cuts of `cuts` that lead from a Fluid node to a Wall node of `geometry` inside its grid:
// those the engine would use there. The others (a link a geometry edit changed, a node outside
// a smaller grid) are dropped. The order is kept.
std::vector<WallCut> cutsOnWallLinks(const Strelo::Geometries::GeoMatrix& geometry, std::vector<WallCut> cuts);

// `kept` with `added` laid over it, sorted by x, y and direction: a link of both takes the cut
// of `added`.
std::vector<WallCut> overlaidCuts(std::vector<WallCut> kept, const std::vector<WallCut>& added);

// The cuts of `cuts` whose link keeps the codes of both its nodes from `before` to `after`
// (two geometries of one size): what an edit leaves of the cuts of the shapes it did not touch.
std::vector<WallCut> cutsAfterEdit(const Strelo::Geometries::GeoMatrix& before,
                                   const Strelo::Geometries::GeoMatrix& after, std::vector<WallCut> cuts);

}  // namespace strelo_sim
