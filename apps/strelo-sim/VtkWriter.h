#pragma once
// VTK XML image files (.vti, ASCII) of the flow: density, velocity and vorticity per node.

#include <filesystem>
#include <string>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_sim {

// The document for `fields` over `geometry` (same size): an ImageData whose points are the
// nodes, at the geometry's origin and spacing in world units, with the point arrays
// "density", "velocity" (3 components, z = 0), "vorticity" and "node_code". Values are in
// lattice units; the vorticity is that of the pictures (finite differences over fluid
// neighbours, 0 at other nodes and on the border).
std::string vtkImageDocument(const Strelo::LB::MC::LBFieldSnapshot& fields,
                             const Strelo::Geometries::GeoMatrix& geometry);

// Writes the document to `file`, whole or not at all.
void writeVtkImage(const std::filesystem::path& file, const Strelo::LB::MC::LBFieldSnapshot& fields,
                   const Strelo::Geometries::GeoMatrix& geometry);

// The vorticity at node (x, y), for a node inside the border: duy/dx - dux/dy, central where
// both neighbours along an axis are fluid, one-sided where only one is, 0 where none is.
double vorticityAt(const Strelo::LB::MC::LBFieldSnapshot& fields, const Strelo::Geometries::GeoMatrix& geometry, int x,
                   int y);

}  // namespace strelo_sim
