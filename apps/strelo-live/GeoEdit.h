#pragma once
// Geometry changes a page asks for: strokes of the drawing tools, a new grid size, and the
// geometry as a mask picture in strelo-sim's colour legend.

#include <optional>
#include <string>
#include <vector>

#include "Messages.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_live {

// The nodes a stroke covers, each once, x ascending then y ascending. A line stamps a disc of
// `brush` nodes across at every point along its segments; a rectangle fills the box between
// its corners; a disc fills the nodes within the distance from its centre to its rim point.
std::vector<Point> strokeNodes(const StrokeCmd& stroke, int nx, int ny);

// `current` with the stroke applied. `base` (same size) is what the eraser restores: the run's
// starting geometry at this size.
Strelo::Geometries::GeoMatrix applyStroke(const Strelo::Geometries::GeoMatrix& current,
                                          const Strelo::Geometries::GeoMatrix& base, const StrokeCmd& stroke);

// The Fluid nodes of `geometry` (code 0 and the output-node code 6).
long long fluidNodes(const Strelo::Geometries::GeoMatrix& geometry);

// The first velocity inlet node (x ascending, then y) that pushes fluid into a region of Fluid
// nodes (joined along the lattice's eight links) that touches no density outlet: no fluid can
// leave that pocket, so its density grows every step, and the flow bursts out and diverges
// when the pocket is opened. Empty when every region an inlet feeds has an outlet.
std::optional<Point> inletIntoAPocket(const Strelo::Geometries::GeoMatrix& geometry);

// `geometry` on an nx x ny grid over the same world rectangle (the cells' outer edges stay
// where they are; the spacing follows from nx), each new node taking the code and boundary
// values of the old node nearest to its centre, the border rows and columns those of the
// old border, so that a channel keeps its walls, inlet and outlet.
Strelo::Geometries::GeoMatrix regrid(const Strelo::Geometries::GeoMatrix& geometry, int nx, int ny);

// The geometry as a PNG in the mask legend of strelo-sim (one pixel per node, the top row the
// largest y): an inlet takes the colour of the axis and sign of its larger velocity component,
// and `probe`, when on a fluid node, is the green output node. The densities and velocities
// of the nodes ride along in the PNG's node-values text chunk (strelo_sim::withNodeValues), so
// that the file loads back, here and in strelo-sim's --geometry, as the same geometry.
std::string geometryPng(const Strelo::Geometries::GeoMatrix& geometry, std::optional<Point> probe);

}  // namespace strelo_live
