#pragma once
// Geometry from a PNG mask drawn in a paint program: one pixel per node, colours by legend.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/host/UsageError.h"
#include "apps/host/Vocabulary.h"
#include "apps/host/WallCuts.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/NodeCodes.h"

namespace strelo_sim {

// A colour of the mask legend: a node code's colour in the table of node codes (NodeCodes.h),
// with the code of its row. An output-node pixel makes a fluid node, the run's output node.
using MaskColour = Strelo::LB::MC::MaskLegendColour;

// The colour legend, in the order of the table's rows; every other colour is refused.
std::span<const MaskColour> maskLegend();

// The code a node has in a mask picture: its own when the legend has a colour that loads as
// it, otherwise (the output node's code 6 and every value outside the table) the fluid code.
Strelo::LB::MC::NodeCode maskCodeOf(double code);

// Largest mask accepted: at most MaxMaskSide pixels on either side and MaxMaskNodes in all.
inline constexpr int MaxMaskSide = 4096;
inline constexpr long long MaxMaskNodes = 2048LL * 2048LL;

// The keyword of the PNG text chunk (tEXt) in which a geometry's picture carries the prescribed
// values of its nodes, so that it loads back as the same run; other PNG readers ignore it.
// Its text, after the keyword and its NUL:
//   strelo node values 1 NX NY
//   X Y N CODE DENSITY UX UY      (one line per run, each line ended by a newline)
// Each line gives the nodes (X, Y) to (X, Y + N - 1) (grid indices, y up) the density and
// velocity of the four numbers after N, the shortest texts that read back as the same doubles.
// CODE (0 fluid, 1 wall, 2 velocity, 3 density, 4 outside) is the code the node had: a pixel
// painted over since then has another colour, and that node takes the legend's values. Lines
// run x ascending, then y, and do not overlap.
inline constexpr std::string_view NodeValuesKeyword = "strelo node values";
// A node-values text longer than this is refused unread.
inline constexpr std::size_t MaxNodeValuesBytes = 128u << 20;

// `png`, a picture of `geometry` in the mask legend (one pixel per node, as encoded by Cairo),
// with the node-values chunk inserted before its IEND chunk. The chunk lists every Velocity
// and Density node and every other node whose density or velocity is not 0, in runs along y
// of equal values; nodes of other codes than the legend's count as fluid nodes. Throws
// std::invalid_argument for bytes that do not end in an IEND chunk, a geometry of another
// size, or a value that is not finite.
std::string withNodeValues(std::string_view png, const Strelo::Geometries::GeoMatrix& geometry);

struct Mask {
    Strelo::Geometries::GeoMatrix geometry;
    std::optional<NodeIndex> outputNode;  // the green pixel, if any
    // The cuts of the wall links where grey pixels place the wall between nodes (below); none
    // for a mask of the legend's colours alone.
    std::vector<WallCut> cuts;
};

// Sub-pixel walls. Besides the legend's colours a mask may hold greys (red, green and blue
// equal, from 1 to 254, other than the outside colour #808080), as a paint program's
// anti-aliasing draws the edge of a black wall on white fluid: a grey g is the wall's coverage
// 1 - g / 255 of the pixel. A pixel whose coverage is at least 1/2 (g at most 127) is a wall
// node, any other a fluid node; black is coverage 1, white and the output node 0. Each link from
// a fluid node to a wall node then takes the cut where the straight line between the two
// nodes' coverages crosses 1/2 (coverageCuts, WallCuts.h), when that is not halfway. A mask
// without greys loads as it always has, with no cut.

// Reads `file`. Node (x, y) is pixel column x of row height - 1 - y (the top row of the
// picture is the largest y); node centres lie at ((x + 0.5) spacing, (y + 0.5) spacing).
// Inlets get `velocity` along their direction, outlets `density`; the output node is a fluid
// node. Throws UsageError naming the file and, for a colour outside the legend, the pixel (as
// column, row from the top) and its colour; also for a file that cannot be read, is empty,
// is a directory, is no PNG, is smaller than 3 x 3 or larger than the limit, or marks two
// output nodes. A file that carries node values (NodeValuesKeyword) gives the nodes it lists
// their densities and velocities wherever the pixel still has the code of the list, whatever
// `velocity`, `density` and `profile` say; its other nodes take the legend's values. A damaged
// list (another size, a line out of order or outside the grid, a value that is not finite,
// a velocity component beyond 1 or a negative density) is refused naming the line. With
// InletProfile::Parabolic each run of inlet pixels of one colour along its
// edge (a column for inlets moving along x, a row for those moving along y) gets a parabola
// peaking at `velocity` and reaching 0 half a node beyond its end pixels, where the walls
// beside the run bounce back.
Mask loadMask(const std::filesystem::path& file, double spacing, double velocity, double density,
              InletProfile profile = InletProfile::Uniform);

// The geometry `current` with the node codes of the mask `file`, which must have the same
// size. Nodes whose code stays keep their prescribed values (an inlet profile survives an
// edit); nodes that change take the legend's values, or those the file carries for them (as
// loadMask). An output-node pixel is fluid here.
// Changed inlet nodes take `profile` over the runs of the edited mask.
Strelo::Geometries::GeoMatrix editWithMask(const Strelo::Geometries::GeoMatrix& current,
                                           const std::filesystem::path& file, double velocity, double density,
                                           InletProfile profile = InletProfile::Uniform);

// The edit of editWithMask with the cuts of the edit mask's greys over the edited geometry
// (only those: what the edit leaves of earlier cuts is the caller's, see cutsAfterEdit).
struct MaskEdit {
    Strelo::Geometries::GeoMatrix geometry;
    std::vector<WallCut> cuts;
};
MaskEdit editMask(const Strelo::Geometries::GeoMatrix& current, const std::filesystem::path& file, double velocity,
                  double density, InletProfile profile = InletProfile::Uniform);

// `geometry` (node centres at (k + 0.5) spacing) at `factor` times the nodes per side, each
// new node copying code and boundary values from the old node under its centre.
Strelo::Geometries::GeoMatrix resampleMask(const Strelo::Geometries::GeoMatrix& geometry, double factor);

}  // namespace strelo_sim
