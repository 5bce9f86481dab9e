#pragma once
// The host library's built-in scenarios for Python (strelo._strelo._scenario_names and
// _scenario; the package's strelo.scenarios wraps them).

#include <pybind11/pybind11.h>

namespace strelo_python {

void bindScenarios(pybind11::module_& m);

}  // namespace strelo_python
