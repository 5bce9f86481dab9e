#pragma once
// From the command line to a checked plan of the run: geometry, physics, output and steering,
// with every refusal made before anything is written.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/Checkpoint.h"
#include "apps/host/Forces.h"
#include "Options.h"
#include "apps/host/Pictures.h"
#include "apps/host/VtkWriter.h"
#include "apps/host/WallCuts.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_sim {

struct Scenario;

using GeometryPtr = std::shared_ptr<const Strelo::Geometries::GeoMatrix>;

// A change of geometry between two time steps: after `step`, the run goes on with `geometry`.
struct SteeringAction {
    enum class Kind { Resize, Edit };
    long long step = 0;
    Kind kind = Kind::Resize;
    std::string description;  // for the progress notes, e.g. "resized to 512 x 134 nodes"
    GeometryPtr geometry;
    std::vector<WallCut> cuts;  // the cuts of the wall links from then on
};

// What the run derives from its Options; the options themselves (output folder, VTK, threads,
// checkpoints, collision, probes, ...) are read through `options`.
struct RunPlan {
    Options options;  // as parsed
    std::string caseName;  // the scenario's name or the mask's file name
    GeometryPtr geometry;
    std::vector<WallCut> cuts;  // of `geometry`: a curved scenario's circle, a mask's greys
    double nu = 0.0;
    double tau = 0.0;
    double velocity = 0.0;
    // The velocity scale of the case: a scenario's (that of its Reynolds number), a mask's
    // inlet velocity.
    double referenceVelocity = 0.0;
    std::optional<double> reynolds;  // scenarios only
    std::optional<InletProfile> inletProfile;  // masks only
    long long steps = 0;
    long long every = 0;
    std::optional<NodeIndex> outputNode;
    long long probeEvery = 1;  // --probe-every, 1 when not given
    std::optional<ForceSettings> forces;  // --forces
    std::string flowNumbers;  // Re, Ma, tau, ... of a scenario with an obstacle, shown at the start
    // A scenario with a moving lid: where its no-slip plane lies, in nodes beyond the lid row
    // (tau - 1), shown at the start and kept in run.json.
    std::optional<double> lidPlaneOffset;
    PictureStyle picture;
    // A scenario's reference velocity in lattice units: its world unit of velocity, so that
    // a time step lasts spacing * worldVelocity in world time. Empty for masks (no time scale).
    std::optional<double> worldVelocity;
    std::vector<SteeringAction> actions;  // in the order they act
    std::vector<std::string> warnings;  // shown before the run starts
    // A restart: the checkpoint it goes on from (its geometry is the one current at its step;
    // `geometry` stays the run's first, which sets the picture size), empty otherwise.
    std::shared_ptr<const Checkpoint> restart;
    // The files the run reads (masks, the checkpoint): --overwrite never removes them.
    std::vector<std::filesystem::path> inputs;
    long long startStep = 0;  // the checkpoint's step, 0 for a fresh run
    GeometryPtr startGeometry;  // the geometry the engine starts with: `geometry` or the checkpoint's
    std::vector<WallCut> startCuts;  // the cuts it starts with: `cuts` or the checkpoint's
    // --inflow-ramp: the scenario's geometry at its full inflow, whose Velocity nodes the ramp
    // scales by sin(pi t / T) every `rampEvery` steps (a multiple of the engine's reporting
    // interval) through a same-size geometry update. `geometry` holds the inflow of the first
    // interval. Null without the ramp.
    GeometryPtr rampBase;
    long long rampEvery = 0;
};

// The fraction of the full inflow over the `rampEvery` steps from `step` on: the ramp at the
// middle of that interval.
double rampFractionFrom(const RunPlan& plan, long long step);

// Settings of --forces for a scenario (null for a mask) at `resolution`; empty without
// --forces. Throws UsageError when the coefficients cannot be formed.
std::optional<ForceSettings> planForces(const Options& options, const Scenario* scenario, int resolution,
                                        double referenceVelocity, long long every);

// The time after `step` steps: world time when the plan has a time scale (a scenario: each
// step lasts spacing * worldVelocity, summed over the resizes), else the step itself, in
// lattice units. Known from the plan alone, so the worker can ask.
double runTime(const RunPlan& plan, long long step);

// World time per time step on `geometry`, when the run has a time scale.
std::optional<double> worldTimeStep(const RunPlan& plan, const Strelo::Geometries::GeoMatrix& geometry);

// The world time after `step` steps summed stop point by stop point (`stride` apart), as a
// run from step 0 sums it, so that a restart goes on with the same bits. 0 without a time scale.
double worldTimeAt(const RunPlan& plan, long long step, long long stride);

// The VTK encoding that --vtk-format and --vtk-compress ask for.
VtkEncoding vtkEncoding(const RunPlan& plan);

// The run's stop points: its picture steps (every `every` steps and the last), its
// checkpoint steps, its steering steps and its checks of the fields.
bool isPictureStep(const RunPlan& plan, long long step);
bool isCheckpointStep(const RunPlan& plan, long long step);
bool isStopPoint(const RunPlan& plan, long long step);

// The steps between two checks of the fields for divergence and mass drift: a divisor of
// every picture and steering step.
long long checkEvery(const RunPlan& plan);

// Builds and checks the plan. Throws UsageError (one line naming the argument and what was
// expected); creates and writes nothing.
RunPlan planRun(const Options& options);

// Nodes that take part in the simulation: those that are not Outside.
long long activeNodes(const Strelo::Geometries::GeoMatrix& geometry);

}  // namespace strelo_sim
