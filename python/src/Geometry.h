#pragma once
// Geometry for Python: a geometry matrix built from NumPy arrays or a PNG mask, and its
// layers back as arrays. Arrays are x-major as the engine's grids: shape (nx, ny), [x, y].

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "apps/host/Vocabulary.h"
#include "apps/host/WallCuts.h"

namespace strelo_python {

namespace py = pybind11;

using strelo_sim::NodeIndex;

// Immutable once built, so that an engine and the host may share it across threads.
struct Geometry {
    std::shared_ptr<const Strelo::Geometries::GeoMatrix> matrix;
    std::optional<NodeIndex> outputNode;  // a mask's green pixel
    // Where the walls cut the wall links: a scenario's circle, a mask's greys (WallCuts.h).
    std::vector<strelo_sim::WallCut> cuts;
};

// Codes (an integer array of the legend's codes), velocities and densities (floating arrays
// of the codes' shape; absent: at rest, density 1). Throws py::type_error naming the
// expected dtype and py::value_error for a shape, a code or a value that does not fit;
// the geometry matrix's own refusals (size, spacing, origin) pass on as std::invalid_argument.
Geometry geometryFromArrays(const py::object& codes, const py::object& ux, const py::object& uy,
                            const py::object& rho, double spacing, std::pair<double, double> origin);

// A PNG mask through the host library's loader, with its legend and messages.
Geometry geometryFromMask(const std::string& file, double spacing, double velocity, double density,
                          const std::string& profile);

// The cuts as a float64 array (n, 4) of rows (x, y, direction, q).
py::array_t<double> cutArray(const std::vector<strelo_sim::WallCut>& cuts);

// Cuts from a sequence of (x, y, direction, q) or an array (n, 4): x, y and direction whole
// numbers. Throws py::value_error naming `what` and the row that does not fit.
std::vector<strelo_sim::WallCut> cutsFrom(const py::object& cuts, const char* what);

// A copy of one layer, shape (nx, ny).
py::array_t<double> layerArray(const Strelo::Geometries::GeoMatrix& matrix, int layer);

// "(nx, ny)"
std::string shapeText(long nx, long ny);

}  // namespace strelo_python
