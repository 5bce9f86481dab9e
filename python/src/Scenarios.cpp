// The built-in scenarios as strelo-sim builds them: the same geometry and the same viscosity
// for a resolution, Reynolds number (or viscosity) and velocity, with the scales a run needs.

#include "Scenarios.h"

#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "Geometry.h"
#include "apps/host/MaskLoader.h"
#include "apps/host/OutputFiles.h"
#include "apps/host/Scenarios.h"
#include "apps/host/UsageError.h"
#include "apps/host/Vocabulary.h"

namespace strelo_python {

namespace {

using strelo_sim::Scenario;
using strelo_sim::UsageError;
using namespace pybind11::literals;

// Joins the names, each in quotes, for scenarioNamed's refusal. The separator goes before every
// name but the first, so names a and b give "a", "b" with no trailing comma.
std::string scenarioList() {
    std::string list;
    for (const Scenario& s : strelo_sim::scenarios()) list += (list.empty() ? "\"" : ", \"") + std::string(s.name) + "\"";
    return list;
}

// The reference points into the host library's own entries, so nothing is copied. An unknown name
// throws here, which spares build() a null test.
const Scenario& scenarioNamed(const std::string& name) {
    const Scenario* s = strelo_sim::findScenario(name);
    if (s == nullptr) throw UsageError("scenario \"" + name + "\": unknown; expected one of " + scenarioList());
    return *s;
}

// Returns the requested resolution, or the scenario's default, once it passes two tests: the
// number itself, then the grid it leads to. The resolution counts nodes across one length of the
// scenario, so a value within range can still give a grid that is too large.
int checkedResolution(const Scenario& s, std::optional<int> requested) {
    const int resolution = requested.value_or(s.resolution);
    if (resolution < s.minResolution || resolution > strelo_sim::MaxMaskSide)
        throw UsageError("resolution " + std::to_string(resolution) + ": out of range for the " + s.name +
                         "; expected " + std::to_string(s.minResolution) + " to " +
                         std::to_string(strelo_sim::MaxMaskSide) + " nodes across its " + s.lengthScale);
    const strelo_sim::GridSize size = s.size(resolution);
    // The sides are tested before the product, so the node count is worked out just for sides
    // already within the limit.
    if (size.nx > strelo_sim::MaxMaskSide || size.ny > strelo_sim::MaxMaskSide ||
        size.nx * size.ny > strelo_sim::MaxMaskNodes)
        throw UsageError("resolution " + std::to_string(resolution) + ": gives " + std::to_string(size.nx) + " x " +
                         std::to_string(size.ny) + " nodes; expected at most " +
                         std::to_string(strelo_sim::MaxMaskSide) + " a side and " +
                         std::to_string(strelo_sim::MaxMaskNodes) + " in all");
    return resolution;
}

// The scenario's description (name, defaults, scales) without building its grid.
py::dict describe(const Scenario& s) {
    return py::dict("name"_a = s.name, "summary"_a = s.summary, "resolution"_a = s.resolution,
                    "min_resolution"_a = s.minResolution, "velocity"_a = s.velocity, "re"_a = s.reynolds,
                    "steps"_a = s.steps, "every"_a = s.every, "field"_a = std::string(strelo_sim::fieldName(s.field)),
                    "length_scale"_a = s.lengthScale, "velocity_scale"_a = s.velocityScaleText,
                    "moving_lid"_a = s.movingLid);
}

// The arguments are tested before s.build makes the grid, so a refused call costs no grid. Empty
// optionals fall back to the scenario's own values.
py::dict build(const std::string& name, std::optional<int> requestedResolution, std::optional<double> re,
               std::optional<double> nu, std::optional<double> requestedVelocity, double density) {
    const Scenario& s = scenarioNamed(name);
    const int resolution = checkedResolution(s, requestedResolution);
    const double velocity = requestedVelocity.value_or(s.velocity);
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(velocity >= 0.0 && velocity <= 1.0))
        throw UsageError("velocity " + strelo_sim::shortestText(velocity) + ": expected a lattice velocity from 0 to 1");
    if (!(density > 0.0) || !std::isfinite(density))
        throw UsageError("density " + strelo_sim::shortestText(density) + ": expected a positive lattice density");
    if (re && nu) throw UsageError("re and nu: both given; expected one of them (the other follows)");
    if (re && !(*re > 0.0 && std::isfinite(*re)))
        throw UsageError("re " + strelo_sim::shortestText(*re) + ": expected a positive Reynolds number");

    py::dict d = describe(s);
    std::optional<double> reynolds;
    double viscosity = 0.0;
    // One of the two numbers is given and the other follows from it. With neither, the scenario's
    // default Reynolds number sets the viscosity. A viscosity of 0 has no finite Reynolds number,
    // so "re" becomes None.
    if (nu) {
        viscosity = *nu;
        if (viscosity != 0.0) reynolds = strelo_sim::reynoldsForViscosity(s, resolution, velocity, viscosity);
    } else {
        reynolds = re.value_or(s.reynolds);
        viscosity = strelo_sim::viscosityForReynolds(s, resolution, velocity, *reynolds);
    }
    auto matrix = std::make_shared<const Strelo::Geometries::GeoMatrix>(s.build(resolution, velocity, density));
    const double referenceVelocity = s.velocityScale * velocity;
    std::vector<strelo_sim::WallCut> cuts = strelo_sim::scenarioCuts(s, *matrix, resolution);
    // Must come before the next line, which moves the cuts into the Geometry.
    d["cuts"] = cutArray(cuts);
    d["geometry"] = Geometry{matrix, std::nullopt, std::move(cuts)};
    // From here on the run's actual values replace the defaults that describe() put under the same
    // keys.
    d["resolution"] = resolution;
    d["velocity"] = velocity;
    d["density"] = density;
    d["re"] = reynolds ? py::object(py::float_(*reynolds)) : py::none();
    d["nu"] = viscosity;
    d["reference_velocity"] = referenceVelocity;
    d["reference_length"] = resolution;
    // The time one step stands for when the reference velocity is 1 in world units: spacing 0.01
    // and reference velocity 0.05 give 0.0005. A fluid at rest sets no such scale, hence None.
    d["world_time_step"] = velocity > 0.0 ? py::object(py::float_(matrix->Spacing() * referenceVelocity)) : py::none();
    if (s.obstacle != nullptr) {
        const strelo_sim::NodeRect r = s.obstacle(resolution);
        // The order x0, x1, y0, y1 is the one Session::Force unpacks for its region.
        d["obstacle"] = py::make_tuple(r.x0, r.x1, r.y0, r.y1);
    } else {
        d["obstacle"] = py::none();
    }
    return d;
}

}  // namespace

void bindScenarios(py::module_& m) {
    m.def("_scenario_names", [] {
        py::list names;
        for (const Scenario& s : strelo_sim::scenarios()) names.append(s.name);
        return names;
    });
    // None arrives in build() as an empty optional, through the conversions of pybind11/stl.h.
    m.def("_scenario", &build, "name"_a, "resolution"_a = py::none(), "re"_a = py::none(), "nu"_a = py::none(),
          "velocity"_a = py::none(), "density"_a = 1.0);
}

}  // namespace strelo_python
