#pragma once
// VTK XML files of the flow: image files (.vti, ASCII or raw appended binary, optionally
// zlib-compressed) per written step, and the collection (.pvd) that makes them one time series.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_sim {

enum class VtkEncoding { Ascii, Binary, Compressed };

// Bytes of uncompressed data per zlib block, as VTK itself writes them.
inline constexpr std::size_t VtkZlibBlockSize = 32768;

// The document for `fields` over `geometry` (same size): an ImageData whose points are the
// nodes, at the geometry's origin and spacing in world units, with the point arrays (all
// Float64, points x fastest)
//   density                      lattice units, reference density 1
//   pressure_deviation_lattice   p - p0 = (rho - 1) / 3, lattice units
//   velocity_lattice             3 components, z = 0, node spacings per time step
//   vorticity_lattice            per time step; that of the pictures (finite differences over
//                                fluid neighbours, 0 at other nodes and on the border)
//   node_code
// and, when `worldTimeStep` (world time per time step) is given, the same in world units,
// with the geometry's spacing as the length of a node spacing: "pressure_deviation"
// (per reference density), "velocity" and "vorticity".
// Binary encodings put the arrays in raw appended data, each behind a UInt64 byte count
// (Compressed: behind VTK's zlib block header), little-endian.
std::string vtkImageDocument(const Strelo::LB::MC::LBFieldSnapshot& fields,
                             const Strelo::Geometries::GeoMatrix& geometry,
                             VtkEncoding encoding = VtkEncoding::Binary,
                             std::optional<double> worldTimeStep = std::nullopt);

// >>> distributed run: pieces of a parallel image (.pvti)
// A piece: the points of columns [first, last] of a grid of wholeNx columns whose origin is
// (originX, originY), from `fields` and `geometry` that hold the grid's columns from `offset`
// on, those beside the piece included where the grid has them (the vorticity reads them).
struct VtkPiece {
    int offset = 0;
    int first = 0;
    int last = 0;
    int wholeNx = 0;
    double originX = 0.0;
    double originY = 0.0;
};
// The piece's ImageData: the whole image's arrays at the piece's points, its Extent the
// piece's columns within the whole grid's WholeExtent.
std::string vtkPieceDocument(const Strelo::LB::MC::LBFieldSnapshot& fields,
                             const Strelo::Geometries::GeoMatrix& geometry, const VtkPiece& piece,
                             VtkEncoding encoding = VtkEncoding::Binary,
                             std::optional<double> worldTimeStep = std::nullopt);
// A piece file of a parallel image: its name relative to the .pvti and its columns.
struct VtkPieceFile {
    std::string file;
    int first = 0;
    int last = 0;
};
// The PImageData (.pvti) over the pieces, with the whole image's array names.
std::string vtkParallelDocument(const std::vector<VtkPieceFile>& pieces, int wholeNx, int ny, double originX,
                                double originY, double spacing, VtkEncoding encoding, bool worldTime);
// <<< distributed run
// Writes the document to `file`, whole or not at all.
void writeVtkImage(const std::filesystem::path& file, const Strelo::LB::MC::LBFieldSnapshot& fields,
                   const Strelo::Geometries::GeoMatrix& geometry, VtkEncoding encoding = VtkEncoding::Binary,
                   std::optional<double> worldTimeStep = std::nullopt);

// The vorticity at node (x, y), for a node inside the border: duy/dx - dux/dy, central where
// both neighbours along an axis are fluid, one-sided where only one is, 0 where none is.
double vorticityAt(const Strelo::LB::MC::LBFieldSnapshot& fields, const Strelo::Geometries::GeoMatrix& geometry, int x,
                   int y);

// The .pvd collection of a run's image files. Each Add rewrites the whole file (through a
// temporary), so that it always lists exactly the image files written so far.
class VtkCollection {
public:
    // `worldTime`: the timesteps are world times; otherwise they are the time steps.
    VtkCollection(std::filesystem::path file, bool worldTime);

    // Lists `fileName` (relative to the collection's folder) at `step`, world time `time`.
    void Add(const std::string& fileName, long long step, double time);
    std::string Document() const;

private:
    struct Entry {
        std::string file;
        long long step;
        double time;
    };
    std::filesystem::path mFile;
    bool mWorldTime;
    std::vector<Entry> mEntries;
};

}  // namespace strelo_sim
