#pragma once
// Files of a Python run as strelo-sim writes them: VTK images through the host's VTK writer.

#include <optional>
#include <string>

#include "Session.h"

namespace strelo_python {

// Writes the engine's fields on its current geometry to `path` as a VTK image (.vti);
// `encoding` "binary", "zlib" or "ascii" (py::value_error otherwise); with `worldTimeStep`
// (world time per step, positive) also the world arrays. A file that cannot be written raises
// RuntimeError naming it.
void writeVtk(Session& session, const std::string& path, const std::string& encoding,
              std::optional<double> worldTimeStep);

}  // namespace strelo_python
