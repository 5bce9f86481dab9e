/*
 * Saves a session as a VTK image or a checkpoint, and builds a new session from a checkpoint. Both
 * writers collect what they need from the session into locals while holding the GIL, then release
 * it for the file write. Loading mirrors saving: settings return to the options, the geometry is
 * rebuilt, and the state goes in last. A setting added to one side therefore needs its counterpart
 * on the other.
 */
#include "Files.h"

#include <cmath>
#include <utility>

#include "apps/host/Checkpoint.h"
#include "apps/host/OutputFiles.h"
#include "apps/host/VtkWriter.h"

namespace strelo_python {

namespace {

// The match is exact and case-sensitive; other names, the empty one included, raise ValueError.
strelo_sim::VtkEncoding encodingNamed(const std::string& name) {
    if (name == "binary") return strelo_sim::VtkEncoding::Binary;
    if (name == "zlib") return strelo_sim::VtkEncoding::Compressed;
    if (name == "ascii") return strelo_sim::VtkEncoding::Ascii;
    throw py::value_error("write_vtk: encoding \"" + name + "\"; expected \"binary\", \"zlib\" or \"ascii\"");
}

}  // namespace

void writeVtk(Session& session, const std::string& path, const std::string& encoding,
              std::optional<double> worldTimeStep) {
    const strelo_sim::VtkEncoding parsed = encodingNamed(encoding);
    // Written as a negated conjunction so that NaN is rejected too: NaN > 0.0 is false. Zero,
    // negative values and infinity also fail.
    if (worldTimeStep && !(*worldTimeStep > 0.0 && std::isfinite(*worldTimeStep)))
        throw py::value_error("write_vtk: world_time_step " + strelo_sim::shortestText(*worldTimeStep) +
                              "; expected a positive world time per step, or None");
    const Session::FieldsOnGeometry taken = session.Snapshot("write_vtk");
    // No Python object may be touched from here on. The GIL is taken back when the scope ends,
    // also when the write throws.
    py::gil_scoped_release release;
    strelo_sim::writeVtkImage(path, taken.fields, *taken.geometry, parsed, worldTimeStep);
}

void writeCheckpoint(Session& session, const std::string& path) {
    Session::StateOnGeometry taken = session.TakeState("write_checkpoint");
    strelo_sim::Checkpoint c;
    c.collision = session.CollisionOperator();
    // The rate is stored only for the operator in use; otherwise the checkpoint's field keeps its
    // default.
    if (c.collision == Strelo::LB::MC::Collision::MRT) c.mrtFluxRate = session.MrtFluxRate();
    if (c.collision == Strelo::LB::MC::Collision::TRT) c.trtMagic = session.TrtMagic();
    c.openings = session.OpeningsRule();
    c.periodic = session.Periodic();
    // An absent force is stored as a pair of zeros, which sessionFromCheckpoint reads as no force
    // to set.
    c.bodyForce = session.BodyForce().value_or(std::pair{0.0, 0.0});
    c.smagorinsky = session.Smagorinsky();
    c.nue = session.Nu();
    c.step = taken.steps;
    c.originX = taken.geometry->OriginX();
    c.originY = taken.geometry->OriginY();
    c.spacing = taken.geometry->Spacing();
    c.layers = strelo_sim::LayersOf(*taken.geometry);
    c.walls = session.WallsRule();
    c.cuts = session.WallCuts();
    c.state = std::move(taken.state);
    py::gil_scoped_release release;
    strelo_sim::WriteCheckpoint(path, c);
}

// Options arrive by value: the checkpoint's settings overwrite the caller's, and fields not
// assigned here keep what the caller passed.
std::unique_ptr<Session> sessionFromCheckpoint(const std::string& path, SessionOptions options) {
    strelo_sim::Checkpoint c = strelo_sim::ReadCheckpoint(path);
    // The engine runs by the state's node codes: a state whose codes are not its geometry's
    // would go on as another flow than the one the file names.
    if (const std::optional<std::string> mismatch = strelo_sim::StateCodeMismatch(c))
        throw py::value_error("from_checkpoint: checkpoint \"" + path + "\": its state at step " +
                              std::to_string(c.step) + " gives " + *mismatch +
                              "; expected a checkpoint whose state has its geometry's node codes");
    options.nu = c.nue;
    options.collision = c.collision;
    options.mrtFluxRate = c.mrtFluxRate;
    options.trtMagic = c.trtMagic;
    options.openings = c.openings;
    options.periodic = c.periodic;
    if (c.bodyForce != std::pair{0.0, 0.0}) options.bodyForce = c.bodyForce;
    options.smagorinsky = c.smagorinsky;
    options.walls = c.walls;
    options.cuts = std::move(c.cuts);
    Geometry geometry{std::make_shared<const Strelo::Geometries::GeoMatrix>(strelo_sim::GeometryOf(c)), std::nullopt, {}};
    auto session = std::make_unique<Session>(std::move(geometry), options);
    // The state needs a constructed session, so it follows with its step number; if this throws,
    // the unique_ptr frees the session.
    session->StartParkedFrom(c.state, c.step);
    return session;
}

}  // namespace strelo_python
