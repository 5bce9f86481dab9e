// Checks a checkpoint against the run's plan and takes its step and geometry.

#include "Restart.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/host/OutputFiles.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

std::string gridText(int nx, int ny) { return std::to_string(nx) + " x " + std::to_string(ny); }

// An absent rate is a setting in its own right, the rate that follows tau, so it gets words
// instead of a number. Both sides of the mismatch message go through here, which lets a fixed rate
// be told from the one that follows tau.
std::string fluxRateText(const std::optional<double>& rate) {
    return rate ? "--mrt-flux-rate " + shortestText(*rate) : std::string("no --mrt-flux-rate (the rate follows tau)");
}

}  // namespace

// Reads the checkpoint, then compares it with the plan one setting at a time, throwing at the
// first difference. It relies on plan.steps, plan.nu and plan.options being final and on
// plan.actions being filled and sorted by step, so planRun calls it after planActions.
void planRestart(const Options& o, RunPlan& plan) {
    // Set before the early return, so that a run without --restart also has its start geometry and
    // cuts. With an inflow ramp, plan.geometry is by now the one with the scaled inlet.
    plan.startGeometry = plan.geometry;
    plan.startCuts = plan.cuts;
    if (!o.restart) return;
    const std::string option = "--restart " + o.restart->string();
    Checkpoint c;
    try {
        // A runtime_error from the reader becomes a UsageError here, so an unreadable file is
        // reported as a wrong --restart option.
        c = ReadCheckpoint(*o.restart);
    } catch (const std::runtime_error& e) {
        throw UsageError(std::string("--restart: ") + e.what());
    }
    const std::string at = "at step " + std::to_string(c.step);
    // At least one step must be left to run: with --steps 1000 a checkpoint at step 999 is
    // accepted and one at step 1000 is refused.
    if (c.step < 0 || c.step >= plan.steps)
        throw UsageError(option + ": the checkpoint is " + at + ", not before the end of the run; expected --steps above " +
                         std::to_string(c.step));
    // The geometry the command line gives at that step: the checkpoint is taken after the
    // steering of its step.
    GeometryPtr expected = plan.geometry;
    // The actions are in step order, so the last assignment that passes the test is the latest
    // geometry. With actions at steps 100 and 200, a checkpoint at 200 is compared with the second
    // geometry and one at 150 with the first action's.
    for (const SteeringAction& a : plan.actions)
        if (a.step <= c.step) expected = a.geometry;
    const Strelo::Geometries::GeoMatrix saved = GeometryOf(c);
    // The sizes come first so that a different grid is reported with both sizes, and not as a mere
    // difference of the layers below.
    if (saved.SizeX() != expected->SizeX() || saved.SizeY() != expected->SizeY())
        throw UsageError(option + ": the checkpoint's grid " + at + " is " + gridText(saved.SizeX(), saved.SizeY()) +
                         " nodes, the options give " + gridText(expected->SizeX(), expected->SizeY()) +
                         "; expected the case options (--scenario or --geometry, --resolution, --resize-at, ...) "
                         "of the run that wrote it");
    // Layers, spacing and origin must be equal exactly, with no tolerance: the same options are
    // expected to build the same numbers again.
    if (c.layers != LayersOf(*expected) || saved.Spacing() != expected->Spacing() ||
        saved.OriginX() != expected->OriginX() || saved.OriginY() != expected->OriginY())
        throw UsageError(option + ": the checkpoint's geometry " + at +
                         " differs from the one the options give; expected the case options (--scenario or "
                         "--geometry, --velocity, --density, --edit-at, ...) of the run that wrote it");
    // The state's node codes are what the engine runs by: they must be the geometry's.
    if (const std::optional<std::string> mismatch = StateCodeMismatch(c))
        throw UsageError(option + ": the checkpoint's state " + at + " gives " + *mismatch +
                         "; expected a checkpoint whose state has its geometry's node codes");
    // Also an exact comparison. A nu derived from --re has to come out of the same resolution,
    // velocity and Reynolds number as before; one that is merely close is refused.
    if (c.nue != plan.nu)
        throw UsageError(option + ": the checkpoint was taken with nu " + shortestText(c.nue) + ", the options give nu " +
                         shortestText(plan.nu) + "; expected the --nu or --re of the run that wrote it");
    // This goes before the MRT and TRT checks: once the operators are known to agree, those two
    // need to look at the checkpoint's operator alone.
    if (c.collision != plan.options.collision)
        throw UsageError(option + ": the checkpoint was taken with --collision " +
                         Strelo::LB::MC::CollisionSpelling(c.collision) + "; expected the same --collision");
    // The MRT energy-flux rate: a fixed one, or the one that follows tau (version 1 files).
    if (c.collision == Collision::MRT && c.mrtFluxRate != plan.options.mrtFluxRate)
        throw UsageError(option + ": the checkpoint was taken with " + fluxRateText(c.mrtFluxRate) +
                         ", the options give " + fluxRateText(plan.options.mrtFluxRate) +
                         "; expected the --mrt-flux-rate of the run that wrote it, or none if it had none");
    // TRT's magic parameter: 3/16 unless the options give another.
    const double magic = plan.options.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic);
    // The default is filled in before comparing, so leaving out --trt-magic and giving the default
    // value explicitly are the same thing.
    if (c.collision == Collision::TRT && c.trtMagic != magic)
        throw UsageError(option + ": the checkpoint was taken with --trt-magic " + shortestText(c.trtMagic.value_or(magic)) +
                         ", the options give --trt-magic " + shortestText(magic) +
                         "; expected the --trt-magic of the run that wrote it");
    if (c.openings != plan.options.openings)
        throw UsageError(option + ": the checkpoint was taken with --openings " +
                         std::string(Strelo::LB::MC::OpeningsSpelling(c.openings)) + ", the options give --openings " +
                         Strelo::LB::MC::OpeningsSpelling(plan.options.openings) + "; expected the same --openings");
    if (c.periodic != plan.options.periodic)
        throw UsageError(option + ": the checkpoint was taken with periodic edges " +
                         Strelo::LB::MC::PeriodicEdgesSpelling(c.periodic) + ", the options give " +
                         Strelo::LB::MC::PeriodicEdgesSpelling(plan.options.periodic) +
                         "; expected the --periodic of the run that wrote it, or none if it had none");
    // No --body-force counts as a force of 0,0, so a checkpoint with zero force agrees both with a
    // missing option and with an explicit 0,0.
    if (c.bodyForce != plan.options.bodyForce.value_or(std::pair{0.0, 0.0}))
        throw UsageError(option + ": the checkpoint was taken with the body force " + shortestText(c.bodyForce.first) +
                         "," + shortestText(c.bodyForce.second) + ", the options give " +
                         (plan.options.bodyForce ? shortestText(plan.options.bodyForce->first) + "," +
                                                       shortestText(plan.options.bodyForce->second)
                                                 : std::string("none")) +
                         "; expected the --body-force of the run that wrote it, or none if it had none");
    if (c.smagorinsky != plan.options.smagorinsky)
        throw UsageError(option + ": the checkpoint was taken with --smagorinsky " + shortestText(c.smagorinsky) +
                         ", the options give --smagorinsky " + shortestText(plan.options.smagorinsky) +
                         "; expected the --smagorinsky of the run that wrote it, or none if it had none");
    if (c.walls != plan.options.walls)
        throw UsageError(option + ": the checkpoint was taken with --walls " +
                         std::string(Strelo::LB::MC::WallsSpelling(c.walls)) + ", the options give --walls " +
                         Strelo::LB::MC::WallsSpelling(plan.options.walls) + "; expected the same --walls");
    // The checks that can refuse the checkpoint are all above, so the start state is replaced as a
    // whole or not at all.
    plan.startCuts = c.cuts;  // the engine's at that step, whatever the case options give
    plan.startStep = c.step;
    plan.startGeometry = std::make_shared<const Strelo::Geometries::GeoMatrix>(saved);
    plan.inputs.push_back(*o.restart);
    // The move comes last because the step and the cuts are still read from the checkpoint above;
    // `saved` is a matrix of its own.
    plan.restart = std::make_shared<const Checkpoint>(std::move(c));
}

}  // namespace strelo_sim
