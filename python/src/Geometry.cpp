// Geometry matrices from NumPy arrays and from PNG masks, and their layers as arrays.

#include "Geometry.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.LB.MC/NodeCodes.h"
#include "apps/host/MaskLoader.h"
#include "apps/host/OutputFiles.h"

namespace strelo_python {

namespace {

using Strelo::Geometries::GeoMatrix;
using namespace pybind11::literals;

using Strelo::LB::MC::NodeCode;

// The codes of the table of node codes with their names, "0 fluid, 1 wall, ..., 6 output node",
// the last joined by `last`.
std::string legendText(const char* last) {
    // Built from the table at the time of the error, so a code added to CodesInOrder shows up in
    // the messages without a change here. The separator goes before an entry, not after it: with
    // `last` " or ", the final two read "5 ... or 6 ...".
    std::string text;
    const auto& codes = Strelo::LB::MC::CodesInOrder;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) text += i + 1 == codes.size() ? last : ", ";
        text += std::to_string(static_cast<int>(codes[i])) + " " + Strelo::LB::MC::NodeCodeRowOf(codes[i]).name;
    }
    return text;
}

// Searches the same table that legendText prints, so what is accepted and what the message lists
// cannot drift apart. The comparison is made in int64, before any narrowing, so 256 is not
// mistaken for 0.
bool isLegendCode(std::int64_t code) {
    for (const NodeCode c : Strelo::LB::MC::CodesInOrder)
        if (code == static_cast<int>(c)) return true;
    return false;
}

// Prints the shape as Python prints a tuple: one dimension gives "(5,)" with the trailing comma,
// none gives "()".
std::string shapeOf(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtypeOf(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// numpy.asarray takes nested lists as well as arrays and hands an existing array back without a
// copy. An error raised inside NumPy passes on to the caller as it is.
py::array asArray(const py::object& value) {
    return py::module_::import("numpy").attr("asarray")(value).cast<py::array>();
}

// A C-contiguous copy of `a` as T (or `a` itself when it is one already), through NumPy, so
// that a copy that cannot be allocated raises NumPy's MemoryError; pybind11's ensure() would
// clear that error and hand back an empty array.
template <class T>
py::array_t<T, py::array::c_style> contiguousAs(const py::array& a) {
    const py::object converted =
        py::module_::import("numpy").attr("ascontiguousarray")(a, "dtype"_a = py::dtype::of<T>());
    return converted.cast<py::array_t<T, py::array::c_style>>();
}

// The codes as int64, checked for dtype, dimension and legend.
py::array_t<std::int64_t, py::array::c_style> codeArray(const py::object& value) {
    const py::array a = asArray(value);
    // NumPy's kind is 'i' for signed and 'u' for unsigned integers of whatever width. Booleans
    // ('b') and floats ('f') are refused rather than rounded to a code; an empty list is float64
    // to NumPy and so ends here too.
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u') {
        throw py::type_error("codes: dtype " + dtypeOf(a) +
                             "; expected an integer dtype (numpy.int8, int32, int64, ...) holding the node codes " +
                             legendText(", "));
    }
    if (a.ndim() != 2) {
        throw py::value_error("codes: shape " + shapeOf(a) + "; expected a 2-D array of shape (nx, ny), indexed [x, y]");
    }
    // Converted before the legend check, so that one loop serves the integer dtypes. A uint64
    // value of 2^63 or more turns negative here and then fails the legend check.
    auto codes = contiguousAs<std::int64_t>(a);
    const auto view = codes.unchecked<2>();
    // x is the outer loop, which follows the memory order of a C-contiguous array; the node
    // reported is the first bad one by x, then by y.
    for (py::ssize_t x = 0; x < view.shape(0); ++x) {
        for (py::ssize_t y = 0; y < view.shape(1); ++y) {
            const std::int64_t code = view(x, y);
            if (!isLegendCode(code)) {
                throw py::value_error("codes: node (" + std::to_string(x) + ", " + std::to_string(y) + ") has code " +
                                      std::to_string(code) + "; expected " + legendText(" or "));
            }
        }
    }
    return codes;
}

// A velocity or density layer of the codes' shape as float64; absent: `fill` everywhere.
std::optional<py::array_t<double, py::array::c_style>> layerValues(const char* name, const py::object& value,
                                                                    py::ssize_t nx, py::ssize_t ny) {
    // None stays distinct from an array, so the caller can fill in its own default without a whole
    // layer being allocated for it.
    if (value.is_none()) return std::nullopt;
    const py::array a = asArray(value);
    if (a.dtype().kind() != 'f') {
        throw py::type_error(std::string(name) + ": dtype " + dtypeOf(a) +
                             "; expected a floating dtype (numpy.float64)");
    }
    // The dimension is tested first because shape(0) and shape(1) throw on an array that has no
    // such axis.
    if (a.ndim() != 2 || a.shape(0) != nx || a.shape(1) != ny) {
        throw py::value_error(std::string(name) + ": shape " + shapeOf(a) + "; expected the codes' shape " +
                              shapeText(nx, ny));
    }
    auto values = contiguousAs<double>(a);
    const auto view = values.unchecked<2>();
    for (py::ssize_t x = 0; x < nx; ++x) {
        for (py::ssize_t y = 0; y < ny; ++y) {
            // Tested after the conversion to double, so a wider float that overflows to infinity
            // on the way is caught as well as a NaN in the input.
            if (!std::isfinite(view(x, y))) {
                throw py::value_error(std::string(name) + ": node (" + std::to_string(x) + ", " + std::to_string(y) +
                                      ") is " + py::str(py::float_(view(x, y))).cast<std::string>() +
                                      "; expected a finite value");
            }
        }
    }
    return values;
}

}  // namespace

std::string shapeText(long nx, long ny) { return "(" + std::to_string(nx) + ", " + std::to_string(ny) + ")"; }

Geometry geometryFromArrays(const py::object& codesObject, const py::object& uxObject, const py::object& uyObject,
                            const py::object& rhoObject, double spacing, std::pair<double, double> origin) {
    // The codes come first because their shape is the measure for the other layers.
    const auto codes = codeArray(codesObject);
    const py::ssize_t nx = codes.shape(0);
    const py::ssize_t ny = codes.shape(1);
    const auto ux = layerValues("ux", uxObject, nx, ny);
    const auto uy = layerValues("uy", uyObject, nx, ny);
    const auto rho = layerValues("rho", rhoObject, nx, ny);
    // 2^20 nodes a side keeps the narrowing to int below exact. The lower bound is left to
    // GeoMatrix, whose refusals pass through.
    if (nx > (1 << 20) || ny > (1 << 20)) {
        throw py::value_error("codes: shape " + shapeText(static_cast<long>(nx), static_cast<long>(ny)) +
                              "; expected at most 1048576 nodes a side");
    }

    // Made mutable here for the filling loop; it becomes a pointer to const when it moves into the
    // Geometry, after which nothing here can write to it.
    auto matrix = std::make_shared<GeoMatrix>(static_cast<int>(nx), static_cast<int>(ny), origin.first, origin.second,
                                              spacing);
    // Views from unchecked() do no bounds test: the loops rely on layerValues having held ux, uy
    // and rho to exactly nx by ny.
    const auto c = codes.unchecked<2>();
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            // The matrix keeps codes as doubles beside the other layers; small whole numbers
            // survive that exactly. A missing layer is filled node by node with density 1 or
            // velocity 0.
            matrix->SetCode(x, y, static_cast<double>(c(x, y)));
            matrix->SetDensity(x, y, rho ? rho->unchecked<2>()(x, y) : 1.0);
            matrix->SetVelocity(x, y, ux ? ux->unchecked<2>()(x, y) : 0.0, uy ? uy->unchecked<2>()(x, y) : 0.0);
        }
    }
    // The output node and the cuts stay empty on this path, even when the codes contain an output
    // node: those two come from a mask or from the engine's own arguments.
    return Geometry{std::move(matrix), std::nullopt, {}};
}

Geometry geometryFromMask(const std::string& file, double spacing, double velocity, double density,
                          const std::string& profile) {
    // The profile is settled before the file is looked at, so a misspelt profile is reported even
    // if the mask is missing too.
    strelo_sim::InletProfile inlet = strelo_sim::InletProfile::Uniform;
    if (profile == "parabolic") {
        inlet = strelo_sim::InletProfile::Parabolic;
    } else if (profile != "uniform") {
        throw py::value_error("profile: \"" + profile + "\"; expected \"uniform\" or \"parabolic\"");
    }
    if (!std::filesystem::exists(file)) {
        // Set through the C API because pybind11 has no C++ exception of its own for
        // FileNotFoundError; error_already_set then carries the pending Python error out.
        PyErr_SetString(PyExc_FileNotFoundError, ("mask \"" + file + "\": no such file").c_str());
        throw py::error_already_set();
    }
    strelo_sim::Mask mask = strelo_sim::loadMask(file, spacing, velocity, density, inlet);
    // The matrix and the cuts are moved out of the mask instead of copied. The output node is a
    // separate member, so reading it on the next line is still valid.
    Geometry geometry{std::make_shared<GeoMatrix>(std::move(mask.geometry)), std::nullopt, std::move(mask.cuts)};
    geometry.outputNode = mask.outputNode;
    return geometry;
}

// No cuts give shape (0, 4), not an empty 1-D array, so callers can index columns without a
// special case. cutsFrom accepts the result back, empty or not.
py::array_t<double> cutArray(const std::vector<strelo_sim::WallCut>& cuts) {
    py::array_t<double> out({static_cast<py::ssize_t>(cuts.size()), py::ssize_t{4}});
    auto view = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const auto row = static_cast<py::ssize_t>(i);
        view(row, 0) = cuts[i].x;
        view(row, 1) = cuts[i].y;
        view(row, 2) = cuts[i].direction;
        view(row, 3) = cuts[i].q;
    }
    return out;
}

std::vector<strelo_sim::WallCut> cutsFrom(const py::object& cuts, const char* what) {
    py::array_t<double, py::array::c_style | py::array::forcecast> rows;
    // Input that does not convert can show up in two ways, a null array from ensure(), which
    // clears the Python error, or a thrown one; both end as a null `rows` and one message.
    try {
        rows = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(cuts);
    } catch (const py::error_already_set&) {
        rows = {};
    }
    if (!rows) throw py::value_error(std::string(what) + ": not numbers; expected rows (x, y, direction, q)");
    // Comes before the shape test because an empty list arrives with shape (0,), which has no four
    // columns but plainly means no cuts.
    if (rows.size() == 0) return {};
    if (rows.ndim() != 2 || rows.shape(1) != 4)
        throw py::value_error(std::string(what) + ": an array of shape " +
                              (rows.ndim() == 2 ? shapeText(rows.shape(0), rows.shape(1)) : std::to_string(rows.ndim()) + "-d") +
                              "; expected rows (x, y, direction, q), shape (n, 4)");
    const auto view = rows.unchecked<2>();
    std::vector<strelo_sim::WallCut> out;
    out.reserve(static_cast<std::size_t>(rows.shape(0)));
    for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
        int whole[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const double v = view(i, k);
            // Written as a negated conjunction so that NaN and infinity fail as well. The bound
            // 1e9 lies below the largest 32-bit int, 2147483647, so the cast is defined. 3.0
            // passes, 2.5 does not (its floor is 2), and -1.0 passes: ranges of x, y, direction
            // and q are not tested here.
            if (!(std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e9))
                throw py::value_error(std::string(what) + ": row " + std::to_string(i) + " has " +
                                      (k == 0 ? "x " : k == 1 ? "y " : "direction ") + strelo_sim::shortestText(v) +
                                      "; expected a whole number");
            whole[k] = static_cast<int>(v);
        }
        out.push_back(strelo_sim::WallCut{whole[0], whole[1], whole[2], view(i, 3)});
    }
    return out;
}

// The values are copied into memory that NumPy owns, so the array may outlive the matrix and
// writing to it leaves the geometry alone. `layer` is handed on unchecked; callers pass the
// engine's layer constants.
py::array_t<double> layerArray(const GeoMatrix& matrix, int layer) {
    py::array_t<double> out({static_cast<py::ssize_t>(matrix.SizeX()), static_cast<py::ssize_t>(matrix.SizeY())});
    auto view = out.mutable_unchecked<2>();
    const auto layers = matrix.Matrix();
    for (int x = 0; x < matrix.SizeX(); ++x) {
        for (int y = 0; y < matrix.SizeY(); ++y) view(x, y) = layers.Get(x, y, layer);
    }
    return out;
}

}  // namespace strelo_python
