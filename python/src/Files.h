#pragma once
// Files of a Python run as strelo-sim writes them: VTK images through the host's VTK writer,
// checkpoints through the host's checkpoint writer.

#include <memory>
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

// Writes the run's state between two steps to `path` as strelo-sim's checkpoint: the
// operator, its MRT flux rate, nu, the steps done, the geometry and the populations. A
// strelo-sim run with the same case options restarts from it (--restart) to the same bits.
// RuntimeError before the first step, after the end, or for a file that cannot be written.
void writeCheckpoint(Session& session, const std::string& path);

// A session paused at the checkpoint's step with its state, geometry, operator, flux rate and
// nu; `options` gives the rest (threads, output node, interval, log, instruction set). A file
// that is not a whole checkpoint raises RuntimeError naming it and what is wrong.
std::unique_ptr<Session> sessionFromCheckpoint(const std::string& path, SessionOptions options);

}  // namespace strelo_python
