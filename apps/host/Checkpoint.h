#pragma once
// Checkpoint files: everything a run needs to go on later exactly where it stopped.
//
// Layout, little-endian, version 4:
//   "STRELOCP"  u32 version  i32 nx  i32 ny  u8 operator (its Collision value: 0 LBGK, 1 MRT)  7 bytes 0
//   f64 nue  f64 originX  f64 originY  f64 spacing  i64 step
//   f64 MRT energy-flux rate: above 0 and below 2, or NaN when it follows tau (and for LBGK)
//   f64 TRT magic parameter: finite and above 0 for TRT, NaN for the other operators
//   u8 openings (its Openings value: 0 equilibrium, 1 regularized)  7 bytes 0
//   u8 periodic edges (bit 0: x, bit 1: y)  7 bytes 0
//   f64 body force x  f64 body force y (0 for none)
//   f64 Smagorinsky constant (0 to 0.5; 0 for no subgrid model)             [version 4]
//   -- the walls (version 4 on):
//   u8 walls (its Walls value: 0 staircase, 1 interpolated, 2 quadratic)  7 bytes 0
//   u64 cuts n, then n times: i32 x  i32 y  i32 direction  4 bytes 0  f64 q
//      (sorted by x, y and direction, no link twice, each inside the grid, direction 1 to 8,
//      q in (0, 1])
//   -- end of the walls
//   f64 geometry layers [nx * ny * 6] (x, then y, then layer)
//   f64 populations [nx * ny * 9]  f64 codes, rho, ux, uy [nx * ny each]
//   u32 CRC-32 of every byte before it
// Version 3 is the same without the Smagorinsky constant (no subgrid model) and the walls
// (staircase walls, no cut). Version 2 is the same without the magic parameter, the openings,
// the periodic edges and the body force (a TRT run of it has the magic parameter 3/16, its openings are the equilibrium
// reset, no edge is periodic and no force acts); version 1 also without the flux rate, its MRT
// rate following tau. All four are read.
// Written through a temporary sibling and a rename, so that a crash leaves the last whole file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/PeriodicEdges.h"
#include "Strelo.LB.MC/Walls.h"

namespace strelo_sim {

struct Checkpoint {
    static constexpr std::uint32_t Version = 4;
    static constexpr std::uint32_t OldestVersion = 1;

    Strelo::LB::MC::Collision collision = Strelo::LB::MC::Collision::LBGK;
    std::optional<double> mrtFluxRate;  // MRT only; empty: the energy-flux rate follows tau
    std::optional<double> trtMagic;     // TRT only (and then always given)
    Strelo::LB::MC::Openings openings = Strelo::LB::MC::Openings::Equilibrium;
    Strelo::LB::MC::PeriodicEdges periodic;  // none before version 3
    std::pair<double, double> bodyForce{0.0, 0.0};  // none before version 3
    double smagorinsky = 0.0;  // the subgrid model's constant; 0 (none) before version 4
    // The walls (version 4 on): the rule and the cuts of the wall links.
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;
    std::vector<Strelo::LB::MC::WallCut> cuts;  // written sorted by x, y and direction
    // (end of the walls)
    double nue = 0.0;
    std::int64_t step = 0;  // time steps done when it was taken
    double originX = 0.0;
    double originY = 0.0;
    double spacing = 1.0;
    std::vector<double> layers;  // the geometry: nx * ny * 6, as GeoMatrix holds them
    Strelo::LB::MC::LBState state;
};

// The geometry's layers in the checkpoint's order.
std::vector<double> LayersOf(const Strelo::Geometries::GeoMatrix& geo);
// The geometry of a checkpoint, every layer as it was saved.
Strelo::Geometries::GeoMatrix GeometryOf(const Checkpoint& checkpoint);
// The engine runs by the node codes of the state, not of the geometry: a state whose codes
// differ from its geometry's would compute another flow than the one the file names. The
// first node (in column order) whose state code differs from its geometry's, bit for bit, as
// "node X,Y the code A, its geometry the code B" ("a state of another size than its
// geometry" for one that does not fit it); empty when they all agree.
std::optional<std::string> StateCodeMismatch(const Checkpoint& checkpoint);

// Throws std::runtime_error naming the file and the cause; nothing is left half-written.
void WriteCheckpoint(const std::filesystem::path& file, const Checkpoint& checkpoint);
// Throws std::runtime_error naming the file and what is wrong: not a checkpoint, a version
// this program does not read, a size that does not fit its grid, a checksum that does not
// match, a flux rate out of range or given for LBGK, a magic parameter out of range, missing for
// TRT or given for another operator, a rule of the openings no row has, periodic edges that
// name no axis, a body force that is not finite, a Smagorinsky constant outside 0 to 0.5, a rule
// of the walls no row has, a cut outside the grid, along no direction, with a q outside (0, 1],
// or out of order.
Checkpoint ReadCheckpoint(const std::filesystem::path& file);

}  // namespace strelo_sim
