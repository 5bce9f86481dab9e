// VTK XML ImageData output of the flow fields.

#include "VtkWriter.h"

#include <charconv>
#include <stdexcept>

#include "OutputFiles.h"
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

bool isFluid(const GeoMatrix& g, int x, int y) {
    return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(NodeCode::Fluid);
}

// Shortest text that reads back as the same double.
void appendNumber(std::string& out, double value) {
    // The shortest round-trip text of a double takes at most 24 characters, as in
    // -1.7976931348623157e+308, so the buffer cannot run out.
    char text[32];
    // std::to_chars ignores the locale, so the decimal point stays a point even though main adopts
    // the user's number conventions. It writes no terminator, hence the append up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The callback appends all components of its node itself, with the spaces between them.
// `components` only goes into the header, so the two must agree.
template <class PerNode>
void appendArray(std::string& out, const char* type, const char* name, int components, int nx, int ny,
                 PerNode perNode) {
    out += "        <DataArray type=\"";
    out += type;
    out += "\" Name=\"";
    out += name;
    out += "\" NumberOfComponents=\"" + std::to_string(components) + "\" format=\"ascii\">\n";
    // VTK orders points with x fastest.
    for (int y = 0; y < ny; ++y) {
        out += "         ";
        for (int x = 0; x < nx; ++x) {
            out += ' ';
            perNode(x, y);
        }
        out += '\n';
    }
    out += "        </DataArray>\n";
}

}  // namespace

// The node must lie inside the border, because the differences look at its neighbours. The
// callback tells them which of those are fluid.
double vorticityAt(const LBFieldSnapshot& fields, const GeoMatrix& geometry, int x, int y) {
    return Strelo::LB::MC::VorticityAt(fields.Ux(), fields.Uy(), x, y,
                                       [&geometry](int i, int j) { return isFluid(geometry, i, j); });
}

std::string vtkImageDocument(const LBFieldSnapshot& fields, const GeoMatrix& geometry) {
    const int nx = fields.SizeX();
    const int ny = fields.SizeY();
    // The arrays below index the geometry with the fields' coordinates, so a mismatch has to stop
    // here.
    if (geometry.SizeX() != nx || geometry.SizeY() != ny)
        throw std::invalid_argument("vtkImageDocument: the geometry has " + std::to_string(geometry.SizeX()) + " x " +
                                    std::to_string(geometry.SizeY()) + " nodes; expected the fields' " +
                                    std::to_string(nx) + " x " + std::to_string(ny));
    std::string out;
    // A size estimate that saves regrowing the string: 100 x 50 nodes reserve 481024 bytes. The
    // factors are widened before multiplying, so a large grid does not overflow int.
    out.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * 96 + 1024);
    // Extents are inclusive point indices: 200 x 100 nodes give "0 199 0 99 0 0", a single layer
    // in z.
    const std::string extent = "0 " + std::to_string(nx - 1) + " 0 " + std::to_string(ny - 1) + " 0 0";
    out += "<?xml version=\"1.0\"?>\n";
    out += "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\">\n";
    out += "  <ImageData WholeExtent=\"" + extent + "\" Origin=\"";
    appendNumber(out, geometry.OriginX());
    out += ' ';
    appendNumber(out, geometry.OriginY());
    out += " 0\" Spacing=\"";
    appendNumber(out, geometry.Spacing());
    out += ' ';
    appendNumber(out, geometry.Spacing());
    out += " 1\">\n";
    out += "    <Piece Extent=\"" + extent + "\">\n";
    out += "      <PointData Scalars=\"density\" Vectors=\"velocity\">\n";
    appendArray(out, "Float64", "density", 1, nx, ny, [&](int x, int y) { appendNumber(out, fields.Rho()[x][y]); });
    appendArray(out, "Float64", "velocity", 3, nx, ny, [&](int x, int y) {
        appendNumber(out, fields.Ux()[x][y]);
        out += ' ';
        appendNumber(out, fields.Uy()[x][y]);
        out += " 0";
    });
    appendArray(out, "Float64", "vorticity", 1, nx, ny, [&](int x, int y) {
        // With nx = 5 only columns 1 to 3 pass. The other nodes still write a 0, since the array
        // needs one value for every point.
        const bool inner = x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && isFluid(geometry, x, y);
        appendNumber(out, inner ? vorticityAt(fields, geometry, x, y) : 0.0);
    });
    appendArray(out, "Float64", "node_code", 1, nx, ny,
                [&](int x, int y) { appendNumber(out, geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code))); });
    out += "      </PointData>\n";
    out += "      <CellData>\n      </CellData>\n";
    out += "    </Piece>\n";
    out += "  </ImageData>\n";
    out += "</VTKFile>\n";
    return out;
}

void writeVtkImage(const std::filesystem::path& file, const LBFieldSnapshot& fields, const GeoMatrix& geometry) {
    // The document is complete before the file is touched, so a size mismatch throws without
    // writing anything.
    writeFileWhole(file, vtkImageDocument(fields, geometry));
}

}  // namespace strelo_sim
