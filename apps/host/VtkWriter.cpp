// VTK XML output of the flow fields: ImageData files and their collection.

#include "apps/host/VtkWriter.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "apps/host/OutputFiles.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/Vorticity.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

// Turns a flow snapshot and its geometry into VTK XML text, and keeps the index that joins the
// written images into a time series. A whole image and a piece of a distributed one go through the
// same builder, which treats the whole as a piece covering every column. The builder describes
// each quantity as a point array with a callback, and the encoders walk these arrays in one node
// order, either inline as text or into a binary block at the end of the document. The parallel
// document holds no data and repeats the array names and component counts, so the two lists have
// to change together.
bool isFluid(const GeoMatrix& g, int x, int y) {
    return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(NodeCode::Fluid);
}


// Little-endian whatever the host, so that the files are the same bytes everywhere.
void appendUInt64(std::string& out, std::uint64_t value) {
    // The lowest byte goes first: 0x0102 is written as 02, 01 and six zero bytes. Shifting the
    // value, not copying its memory, makes this independent of the host's byte order.
    for (int byte = 0; byte < 8; ++byte) out += static_cast<char>((value >> (8 * byte)) & 0xFF);
}

// The bit pattern is kept exactly, so NaN values pass through as well.
void appendFloat64(std::string& out, double value) { appendUInt64(out, std::bit_cast<std::uint64_t>(value)); }

// One point array: its components at node (x, y) go to `sink` in order.
struct PointArray {
    const char* name;
    int components;
    // Each call has to push exactly `components` numbers, because the declared component count and
    // the layout of the encoded data rely on it.
    std::function<void(int x, int y, const std::function<void(double)>& sink)> values;
};

// The points of columns [x0, x1] (inclusive) and every row.
void appendAsciiArray(std::string& out, const PointArray& array, int x0, int x1, int ny) {
    out += "        <DataArray type=\"Float64\" Name=\"";
    out += array.name;
    out += "\" NumberOfComponents=\"" + std::to_string(array.components) + "\" format=\"ascii\">\n";
    // The sink appends each number behind a space, so components and nodes of a row are separated
    // without the callbacks knowing the format.
    const std::function<void(double)> sink = [&out](double v) {
        out += ' ';
        appendShortest(out, v);
    };
    // VTK orders points with x fastest.
    for (int y = 0; y < ny; ++y) {
        out += "         ";
        for (int x = x0; x <= x1; ++x) array.values(x, y, sink);
        out += '\n';
    }
    out += "        </DataArray>\n";
}

std::string rawBytes(const PointArray& array, int x0, int x1, int ny) {
    std::string bytes;
    // Eight bytes a number: columns 0 to 9, 5 rows and 3 components take 10 * 5 * 3 * 8 = 1200
    // bytes. Both column bounds are inclusive, hence the + 1.
    bytes.reserve(static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(ny) *
                  static_cast<std::size_t>(array.components) * 8);
    const std::function<void(double)> sink = [&bytes](double v) { appendFloat64(bytes, v); };
    // The node order has to match the ASCII writer's, with x fastest, or the values would land on
    // other points.
    for (int y = 0; y < ny; ++y)
        for (int x = x0; x <= x1; ++x) array.values(x, y, sink);
    return bytes;
}

// VTK's zlib layout: block count, block size, size of a partial last block (0 when the last
// block is full), each block's compressed size, then the compressed blocks.
void appendCompressed(std::string& out, const std::string& raw) {
    // Rounds up to whole blocks: 70000 bytes need 3 blocks of 32768, the last holding 4464.
    const std::size_t blocks = (raw.size() + VtkZlibBlockSize - 1) / VtkZlibBlockSize;
    std::vector<std::string> compressed;
    compressed.reserve(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = b * VtkZlibBlockSize;
        const std::size_t size = std::min(VtkZlibBlockSize, raw.size() - begin);
        // compressBound gives the worst-case size, so the buffer fits even data that does not
        // shrink. compress2 then replaces `length` with the size actually used, and the block is
        // cut to it below.
        uLongf length = compressBound(static_cast<uLong>(size));
        std::string block(length, '\0');
        const int status = compress2(reinterpret_cast<Bytef*>(block.data()), &length,
                                     reinterpret_cast<const Bytef*>(raw.data() + begin), static_cast<uLong>(size),
                                     Z_DEFAULT_COMPRESSION);
        if (status != Z_OK) throw std::runtime_error("zlib could not compress a VTK array (status " +
                                                     std::to_string(status) + ")");
        block.resize(length);
        compressed.push_back(std::move(block));
    }
    // The compressed sizes stand in front of the data, so every block has to be compressed before
    // the header can be written. For 70000 raw bytes the header starts with 3, 32768 and 4464; for
    // 65536 bytes the third number is 0.
    appendUInt64(out, blocks);
    appendUInt64(out, VtkZlibBlockSize);
    appendUInt64(out, raw.size() % VtkZlibBlockSize);
    for (const std::string& block : compressed) appendUInt64(out, block.size());
    for (const std::string& block : compressed) out += block;
}

}  // namespace

// Passes the fluid test to the shared difference formula as a callback, so that velocities at
// walls and other non-fluid nodes stay out of the differences. The neighbours of (x, y) are looked
// up, so the caller has to keep away from the edge of the stored grid.
double vorticityAt(const LBFieldSnapshot& fields, const GeoMatrix& geometry, int x, int y) {
    return Strelo::LB::MC::VorticityAt(fields.Ux(), fields.Uy(), x, y,
                                       [&geometry](int i, int j) { return isFluid(geometry, i, j); });
}

namespace {

// The document of the points of the piece's columns; the whole image is the piece of every column.
std::string imageDocument(const LBFieldSnapshot& fields, const GeoMatrix& geometry, VtkEncoding encoding,
                          std::optional<double> worldTimeStep, const VtkPiece& piece) {
    const int nx = fields.SizeX();
    const int ny = fields.SizeY();
    // The code below reads both grids with the same indices, so their sizes have to agree before
    // anything is read.
    if (geometry.SizeX() != nx || geometry.SizeY() != ny)
        throw std::invalid_argument("vtkImageDocument: the geometry has " + std::to_string(geometry.SizeX()) + " x " +
                                    std::to_string(geometry.SizeY()) + " nodes; expected the fields' " +
                                    std::to_string(nx) + " x " + std::to_string(ny));
    // Written as a negated comparison so that NaN is rejected along with zero and negative steps,
    // all of which would spoil the divisions by it.
    if (worldTimeStep && !(*worldTimeStep > 0.0))
        throw std::invalid_argument("vtkImageDocument: world time step " + shortestText(*worldTimeStep) +
                                    "; expected a positive one");

    // The columns have to be in order, lie within the stored fields once the offset is taken off,
    // and lie within the whole grid.
    if (piece.first > piece.last || piece.first - piece.offset < 0 || piece.last - piece.offset >= nx ||
        piece.first < 0 || piece.last >= piece.wholeNx)
        throw std::invalid_argument("vtkPieceDocument: columns " + std::to_string(piece.first) + " to " +
                                    std::to_string(piece.last) + " are no piece of the " + std::to_string(nx) +
                                    " columns from " + std::to_string(piece.offset) + " of a grid of " +
                                    std::to_string(piece.wholeNx));
    // From whole-grid columns to columns of the stored fields: with offset 9, columns 10 to 19 are
    // read at 1 to 10.
    const int x0 = piece.first - piece.offset;
    const int x1 = piece.last - piece.offset;
    auto vorticity = [&](int x, int y) {
        // The border is judged by the column in the whole grid, not in the stored part. An edge
        // column of a piece can therefore have a vorticity of its own, which is why the stored
        // fields include the columns beside the piece.
        const int column = x + piece.offset;  // in the whole grid, whose border has none
        const bool inner = column >= 1 && column <= piece.wholeNx - 2 && y >= 1 && y <= ny - 2 &&
                           isFluid(geometry, x, y);
        return inner ? vorticityAt(fields, geometry, x, y) : 0.0;
    };
    // Walls and outside nodes hold no fluid: their density (0 in the grid) is not a number
    // here, so that a viewer leaves them out of the colour range of the density and pressure.
    auto density = [&](int x, int y) {
        const double code = geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code));
        return code == CodeValue(NodeCode::Wall) || code == CodeValue(NodeCode::Outside)
                   ? std::numeric_limits<double>::quiet_NaN()
                   : fields.Rho()[x][y];
    };
    // Density 1.03 gives a deviation of 0.01. The NaN of a wall or outside node carries through
    // the arithmetic, so the pressure is missing where the density is.
    auto pressure = [&](int x, int y) { return (density(x, y) - 1.0) / 3.0; };
    std::vector<PointArray> arrays;
    // The callbacks hold references to the local lambdas and to the arguments, so `arrays` must
    // not outlive this call.
    arrays.push_back({"density", 1, [&](int x, int y, const auto& sink) { sink(density(x, y)); }});
    arrays.push_back({"pressure_deviation_lattice", 1, [&](int x, int y, const auto& sink) { sink(pressure(x, y)); }});
    arrays.push_back({"velocity_lattice", 3, [&](int x, int y, const auto& sink) {
                          sink(fields.Ux()[x][y]);
                          sink(fields.Uy()[x][y]);
                          sink(0.0);
                      }});
    arrays.push_back({"vorticity_lattice", 1, [&](int x, int y, const auto& sink) { sink(vorticity(x, y)); }});
    // Without a world time step the 1 merely keeps the next division defined; the world units are
    // used only in the branch that adds the world arrays.
    const double dt = worldTimeStep.value_or(1.0);
    // A spacing of 0.05 and a time step of 0.01 give a speed unit of 5 and a pressure unit of 25.
    // Vorticity is a rate per time step, so dividing by dt is enough.
    const double speed = geometry.Spacing() / dt;  // world velocity of one node spacing per step
    const double pressureUnit = speed * speed;
    if (worldTimeStep) {
        arrays.push_back({"pressure_deviation", 1,
                          [&](int x, int y, const auto& sink) { sink(pressure(x, y) * pressureUnit); }});
        arrays.push_back({"velocity", 3, [&](int x, int y, const auto& sink) {
                              sink(fields.Ux()[x][y] * speed);
                              sink(fields.Uy()[x][y] * speed);
                              sink(0.0);
                          }});
        arrays.push_back({"vorticity", 1, [&](int x, int y, const auto& sink) { sink(vorticity(x, y) / dt); }});
    }
    arrays.push_back({"node_code", 1, [&](int x, int y, const auto& sink) {
                          sink(geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)));
                      }});

    std::string out;
    const std::size_t nodes = static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(ny);
    // The reservation is an estimate that saves regrowth; the string still grows if the text turns
    // out longer.
    out.reserve(nodes * (encoding == VtkEncoding::Ascii ? 200 : 100) + 2048);
    const std::string wholeExtent =
        "0 " + std::to_string(piece.wholeNx - 1) + " 0 " + std::to_string(ny - 1) + " 0 0";
    const std::string extent =
        std::to_string(piece.first) + " " + std::to_string(piece.last) + " 0 " + std::to_string(ny - 1) + " 0 0";
    out += "<?xml version=\"1.0\"?>\n";
    out += "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\"";
    // The header type tells a reader that the counts in front of the binary arrays are 64 bits
    // wide, as appendUInt64 writes them. ASCII arrays have no such counts.
    if (encoding != VtkEncoding::Ascii) out += " header_type=\"UInt64\"";
    if (encoding == VtkEncoding::Compressed) out += " compressor=\"vtkZLibDataCompressor\"";
    out += ">\n";
    out += "  <ImageData WholeExtent=\"" + wholeExtent + "\" Origin=\"";
    appendShortest(out, piece.originX);
    out += ' ';
    appendShortest(out, piece.originY);
    out += " 0\" Spacing=\"";
    appendShortest(out, geometry.Spacing());
    out += ' ';
    appendShortest(out, geometry.Spacing());
    out += " 1\">\n";
    out += "    <Piece Extent=\"" + extent + "\">\n";
    out += "      <PointData Scalars=\"density\" Vectors=\"";
    // Names the array a viewer takes as the active vectors; the world velocity exists only when a
    // time step was given.
    out += worldTimeStep ? "velocity" : "velocity_lattice";
    out += "\">\n";
    std::string appended;
    for (const PointArray& array : arrays) {
        if (encoding == VtkEncoding::Ascii) {
            appendAsciiArray(out, array, x0, x1, ny);
            continue;
        }
        out += "        <DataArray type=\"Float64\" Name=\"";
        out += array.name;
        // The offset is the length of the appended data before this array is added, so it has to
        // be taken before the append below. In the Binary encoding 100 nodes of one component take
        // 8 + 800 bytes, which puts the next array at 808.
        out += "\" NumberOfComponents=\"" + std::to_string(array.components) +
               "\" format=\"appended\" offset=\"" + std::to_string(appended.size()) + "\"/>\n";
        const std::string raw = rawBytes(array, x0, x1, ny);
        if (encoding == VtkEncoding::Compressed) {
            appendCompressed(appended, raw);
        } else {
            // The count covers the raw bytes alone, not its own eight.
            appendUInt64(appended, raw.size());
            appended += raw;
        }
    }
    out += "      </PointData>\n";
    out += "      <CellData>\n      </CellData>\n";
    out += "    </Piece>\n";
    out += "  </ImageData>\n";
    if (encoding != VtkEncoding::Ascii) {
        // The underscore marks the start of the raw data, and the array offsets count from the
        // byte after it. Nothing may be inserted between the two.
        out += "  <AppendedData encoding=\"raw\">\n   _";
        out += appended;
        out += "\n  </AppendedData>\n";
    }
    out += "</VTKFile>\n";
    return out;
}

}  // namespace

std::string vtkImageDocument(const LBFieldSnapshot& fields, const GeoMatrix& geometry, VtkEncoding encoding,
                             std::optional<double> worldTimeStep) {
    // With offset 0 and every column included, stored and whole-grid columns are the same, and the
    // origin is the geometry's own.
    const VtkPiece whole{0, 0, fields.SizeX() - 1, fields.SizeX(), geometry.OriginX(), geometry.OriginY()};
    return imageDocument(fields, geometry, encoding, worldTimeStep, whole);
}

// >>> distributed run: pieces of a parallel image
std::string vtkPieceDocument(const LBFieldSnapshot& fields, const GeoMatrix& geometry, const VtkPiece& piece,
                             VtkEncoding encoding, std::optional<double> worldTimeStep) {
    return imageDocument(fields, geometry, encoding, worldTimeStep, piece);
}

std::string vtkParallelDocument(const std::vector<VtkPieceFile>& pieces, int wholeNx, int ny, double originX,
                                double originY, double spacing, VtkEncoding encoding, bool worldTime) {
    // Names, component counts and order mirror the arrays of imageDocument. `worldTime` has to
    // agree with whether the pieces were written with a world time step, or the index lists arrays
    // that differ from theirs.
    std::vector<std::pair<const char*, int>> arrays = {
        {"density", 1}, {"pressure_deviation_lattice", 1}, {"velocity_lattice", 3}, {"vorticity_lattice", 1}};
    if (worldTime) arrays.insert(arrays.end(), {{"pressure_deviation", 1}, {"velocity", 3}, {"vorticity", 1}});
    arrays.emplace_back("node_code", 1);
    std::string out = "<?xml version=\"1.0\"?>\n";
    out += "<VTKFile type=\"PImageData\" version=\"1.0\" byte_order=\"LittleEndian\"";
    if (encoding != VtkEncoding::Ascii) out += " header_type=\"UInt64\"";
    if (encoding == VtkEncoding::Compressed) out += " compressor=\"vtkZLibDataCompressor\"";
    out += ">\n";
    out += "  <PImageData WholeExtent=\"0 " + std::to_string(wholeNx - 1) + " 0 " + std::to_string(ny - 1) +
           " 0 0\" GhostLevel=\"0\" Origin=\"";
    // The origin is that of the whole grid; the pieces are placed by their extents.
    appendShortest(out, originX);
    out += ' ';
    appendShortest(out, originY);
    out += " 0\" Spacing=\"";
    appendShortest(out, spacing);
    out += ' ';
    appendShortest(out, spacing);
    out += " 1\">\n";
    out += std::string("    <PPointData Scalars=\"density\" Vectors=\"") +
           (worldTime ? "velocity" : "velocity_lattice") + "\">\n";
    for (const auto& [name, components] : arrays) {
        out += std::string("      <PDataArray type=\"Float64\" Name=\"") + name + "\" NumberOfComponents=\"" +
               std::to_string(components) + "\"/>\n";
    }
    out += "    </PPointData>\n";
    // Extents use the inclusive columns of the whole grid, so a piece of columns 10 to 19 is
    // written as "10 19".
    for (const VtkPieceFile& p : pieces) {
        out += "    <Piece Extent=\"" + std::to_string(p.first) + " " + std::to_string(p.last) + " 0 " +
               std::to_string(ny - 1) + " 0 0\" Source=\"" + p.file + "\"/>\n";
    }
    out += "  </PImageData>\n</VTKFile>\n";
    return out;
}
// <<< distributed run

void writeVtkImage(const std::filesystem::path& file, const LBFieldSnapshot& fields, const GeoMatrix& geometry,
                   VtkEncoding encoding, std::optional<double> worldTimeStep) {
    // The document is built completely in memory first, so an invalid argument throws before the
    // file is touched.
    writeFileWhole(file, vtkImageDocument(fields, geometry, encoding, worldTimeStep));
}

// Nothing is written here; the collection file is first written by Add.
VtkCollection::VtkCollection(std::filesystem::path file, bool worldTime)
    : mFile(std::move(file)), mWorldTime(worldTime) {}

void VtkCollection::Add(const std::string& fileName, long long step, double time) {
    // The entry goes in before the write because Document builds the text from mEntries. The catch
    // block takes it out again if building or writing fails, and passes the error on.
    mEntries.push_back({fileName, step, time});
    try {
        writeFileWhole(mFile, Document());
    } catch (...) {
        mEntries.pop_back();  // the list stays that of the file on disk
        throw;
    }
}

std::string VtkCollection::Document() const {
    std::string out;
    out += "<?xml version=\"1.0\"?>\n";
    out += "<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n";
    out += mWorldTime ? "  <!-- timestep: world time; the time step of each file follows it -->\n"
                      : "  <!-- timestep: the time step, in lattice units -->\n";
    out += "  <Collection>\n";
    for (const Entry& e : mEntries) {
        out += "    <DataSet timestep=\"";
        // The timestep attribute is either the world time or the step number, as fixed at
        // construction. With world times the step follows in a comment, so a file can still be
        // traced to its step.
        if (mWorldTime)
            appendShortest(out, e.time);
        else
            out += std::to_string(e.step);
        out += "\" group=\"\" part=\"0\" file=\"" + e.file + "\"/>";
        if (mWorldTime) out += " <!-- step " + std::to_string(e.step) + " -->";
        out += '\n';
    }
    out += "  </Collection>\n";
    out += "</VTKFile>\n";
    return out;
}

}  // namespace strelo_sim
