// Planning a run: scenario or mask, viscosity within the engine's limits, output node,
// steering actions with their geometries, and the warnings worth a look before the run.

#include "RunPlan.h"

#include "apps/host/InflowRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "apps/host/FieldRange.h"
#include "apps/host/LidPlane.h"
#include "apps/host/Divergence.h"
#include "apps/host/MaskLoader.h"
#include "Restart.h"
#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;
using Strelo::LB::MC::PeriodicEdges;
using Strelo::LB::MC::PeriodicEdgesSpelling;

// Lattice velocities above this make compressibility errors large.
constexpr double VelocityWarning = 0.3;
// Relaxation times below this leave little margin against divergence.
constexpr double TauWarning = 0.51;

// Six significant digits, for messages only: 1/3 reads 0.333333. The checks compare the unrounded
// values, so a value just past a limit can print like the limit itself.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string sizeText(const GeoMatrix& g) { return std::to_string(g.SizeX()) + " x " + std::to_string(g.SizeY()); }

// The same limit as for masks, checked before a grid is built.
void checkNodeCount(const std::string& what, GridSize size) {
    // The sides are tested before the product, so the product is formed only from sides within the
    // limit and a huge side cannot overflow it.
    if (size.nx > MaxMaskSide || size.ny > MaxMaskSide || size.nx * size.ny > MaxMaskNodes)
        throw UsageError(what + " gives " + std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                         " nodes; expected at most " + std::to_string(MaxMaskSide) + " a side and " +
                         std::to_string(MaxMaskNodes) + " in all");
}

// Scans the whole code layer. The callers in planning only compare the result with zero, to learn
// whether a geometry has such a node at all.
long long nodesOfCode(const GeoMatrix& g, NodeCode code) {
    long long count = 0;
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y)
            if (g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(code)) ++count;
    return count;
}

std::string nodeText(NodeIndex n) { return std::to_string(n.x) + "," + std::to_string(n.y); }

// The engine's relaxation time of `nu`, by the engine's own formula and limits, checked here so
// that a refusal is one English line and not the engine's German one.
constexpr double TauMin = 0.3;
// The upper limit is nu = 1/3: (6/3 + 1) / 2 = 1.5. The lower one, 0.3, lies at a negative
// viscosity of about -0.067, which is why nu needs a check of its sign beside this range.
constexpr double TauMax = 1.5;
double tauOf(double nu) { return (nu * 6.0 + 1.0) * 0.5; }
// Both limits themselves are accepted.
bool tauAccepted(double tau) { return !(tau < TauMin) && !(tau > TauMax); }

// A viscosity below 0 (tau below 1/2) is one the engine takes but no flow has: it amplifies
// every disturbance until the run diverges.
std::string tauRangeText() {
    // The lower end named here is nu = 0, tau = 0.5, and not TauMin: the text gives the range a
    // user should choose from, which is narrower than what tauAccepted lets through.
    return "a lattice viscosity from 0 to 1/3 (0 to " + number(1.0 / 3.0) + "), that is tau = 3 nu + 1/2 from " +
           number(tauOf(0.0)) + " to " + number(TauMax);
}

double checkedTauOfNu(double nu) {
    const double tau = tauOf(nu);
    // The sign has to be tested apart from the range: nu = -0.05 gives tau = 0.35, which
    // tauAccepted would let pass. nu = 0 is allowed and gives tau = 0.5.
    if (nu < 0.0)
        throw UsageError("--nu " + number(nu) + ": is negative (tau = " + number(tau) +
                         ", below 1/2), a viscosity that amplifies the flow instead of damping it; expected " +
                         tauRangeText());
    if (!tauAccepted(tau))
        throw UsageError("--nu " + number(nu) + ": gives tau = " + number(tau) + ", " +
                         (tau < TauMin ? "below " + number(TauMin) : "above " + number(TauMax)) +
                         ", which the engine does not run; expected " + tauRangeText());
    return tau;
}

// `nu` comes from `reynolds`: the line says which Reynolds numbers this case accepts (nu is
// proportional to 1 / Re, so only the upper viscosity limit bounds a positive Re).
double checkedTauOfReynolds(double reynolds, double nu) {
    const double tau = tauOf(nu);
    if (!tauAccepted(tau)) {
        // nu times Re is fixed for the case, so the smallest Reynolds number is the one that
        // brings nu to 1/3. If RE 10 gives nu = 0.5 and tau = 2, the product is 5 and the message
        // asks for at least 15, where nu = 5/15 and tau = 1.5.
        const double nuTimesRe = nu * reynolds;
        throw UsageError("--re " + number(reynolds) + ": gives nu = " + number(nu) + " and tau = " + number(tau) +
                         ", " + (tau < TauMin ? "below " + number(TauMin) : "above " + number(TauMax)) +
                         ", which the engine does not run; expected RE of at least " + number(3.0 * nuTimesRe) +
                         " at this resolution and velocity, for " + tauRangeText());
    }
    return tau;
}

// What is needed to build or edit a geometry again later in the run. For a scenario, `resolution`
// follows each resize; for a mask it stays 0 and the size is read from the current grid.
struct Case {
    const Scenario* scenario = nullptr;  // null for a mask
    int resolution = 0;
    double velocity = 0.0;
    double density = 1.0;
    InletProfile profile = InletProfile::Uniform;  // of a mask's inlets
};

// Inlets and outlets stay off the periodic edges: a Velocity or Density node there would take
// the populations that leave the opposite edge, feeding an inlet from an outlet.
void checkPeriodicEdges(const std::string& what, PeriodicEdges periodic, const GeoMatrix& g) {
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    // Throws at the first velocity or density node it meets; other codes, walls included, may lie
    // on a periodic edge. With both directions periodic the corners are looked at twice, which
    // changes nothing.
    auto check = [&](int x, int y, const char* edge) {
        const double code = g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code));
        if (code != CodeValue(NodeCode::Velocity) && code != CodeValue(NodeCode::Density)) return;
        throw UsageError(what + ": node " + std::to_string(x) + "," + std::to_string(y) + ", a " +
                         (code == CodeValue(NodeCode::Velocity) ? "velocity" : "density") + " node, lies on the " + edge +
                         ", which --periodic " + PeriodicEdgesSpelling(periodic) +
                         " joins to the opposite edge; expected velocity and density nodes only on edges that "
                         "are not periodic");
    };
    if (periodic.x)
        for (int y = 0; y < ny; ++y) {
            check(0, y, "first column");
            check(nx - 1, y, "last column");
        }
    if (periodic.y)
        for (int x = 0; x < nx; ++x) {
            check(x, 0, "first row");
            check(x, ny - 1, "last row");
        }
}

// The geometry after a resize by `factor` from `current`, and the resolution it has.
GeoMatrix resized(Case& c, const GeoMatrix& current, const ResizeRequest& request) {
    const std::string option = "--resize-at " + request.text;
    // Checked in doubles before anything is rounded: a huge factor must not overflow.
    const double across = c.scenario == nullptr ? std::max(current.SizeX(), current.SizeY()) : c.resolution;
    // Written as a negated <= so that a product that is not a number is refused too. For a
    // scenario this bounds the resolution alone; its grid can have other side lengths, so
    // checkNodeCount still follows below.
    if (!(across * request.factor <= MaxMaskSide))
        throw UsageError(option + ": the factor " + number(request.factor) + " makes " +
                         (c.scenario == nullptr ? "the grid " : "the resolution ") + "more than " +
                         std::to_string(MaxMaskSide) + " nodes; expected a FACTOR of at most " +
                         number(MaxMaskSide / across));
    if (c.scenario == nullptr) {
        // The size is worked out here for the checks; resampleMask gets the factor itself. Each
        // side is rounded on its own, halves away from zero: 5 x 4 nodes with factor 0.5 give 3 x
        // 2, refused because a side is below 3.
        const GridSize size{std::llround(current.SizeX() * request.factor),
                            std::llround(current.SizeY() * request.factor)};
        if (size.nx < 3 || size.ny < 3)
            throw UsageError("--resize-at " + request.text + ": the mask would shrink to " + std::to_string(size.nx) +
                             " x " + std::to_string(size.ny) + " nodes; expected a FACTOR that keeps at least 3 x 3");
        checkNodeCount("--resize-at " + request.text, size);
        return resampleMask(current, request.factor);
    }
    // The factor applies to the resolution the previous resize left, already rounded: 50 with
    // factor 0.75 becomes 38, and a later factor 0.5 makes that 19.
    const long long resolution = std::llround(c.resolution * request.factor);
    if (resolution < c.scenario->minResolution)
        throw UsageError("--resize-at " + request.text + ": the " + c.scenario->name + " would have resolution " +
                         std::to_string(resolution) + ", below its minimum of " +
                         std::to_string(c.scenario->minResolution) + "; expected a larger FACTOR");
    if (resolution > MaxMaskSide)
        throw UsageError("--resize-at " + request.text + ": resolution " + std::to_string(resolution) +
                         " is too large; expected a smaller FACTOR");
    // Stored in the caller's Case, since the next resize starts from it and planActions takes the
    // cuts of the new grid at this resolution.
    c.resolution = static_cast<int>(resolution);
    checkNodeCount("--resize-at " + request.text, c.scenario->size(c.resolution));
    // A scenario is built afresh and `current` is not used, so an earlier edit does not carry over
    // into the new grid. A mask is resampled from `current`, earlier edits included.
    return c.scenario->build(c.resolution, c.velocity, c.density);
}

// Works through the steering requests in step order, each action's geometry made from the one
// before it, so that all geometries of the run exist and are checked before it starts. `c` is a
// copy: the resizes change its resolution here and leave planRun's as it was. The plan's steps,
// first geometry, cuts and output node must be set before.
void planActions(const Options& o, Case c, RunPlan& plan) {
    // Exactly one of the two pointers is set. They point into the options' vectors, which stay
    // unchanged while this function runs.
    struct Pending {
        long long step;
        int order;  // resizes before edits at the same step, then command-line order
        const ResizeRequest* resize;
        const EditRequest* edit;
    };
    std::vector<Pending> pending;
    int order = 0;
    // One counter runs through both loops, so each request has a number of its own and every
    // resize has a lower one than any edit.
    for (const ResizeRequest& r : o.resizes) pending.push_back({r.step, order++, &r, nullptr});
    for (const EditRequest& e : o.edits) pending.push_back({e.step, order++, nullptr, &e});
    // std::sort may swap equal elements, but the unique order number leaves no ties. With an edit
    // and a resize both at step 100, the resize comes first and the edit mask is laid on the
    // resized grid.
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return a.step != b.step ? a.step < b.step : a.order < b.order;
    });
    GeometryPtr current = plan.geometry;
    std::vector<WallCut> currentCuts = plan.cuts;
    for (const Pending& p : pending) {
        const std::string option = p.resize ? "--resize-at " + p.resize->text : "--edit-at " + p.edit->text;
        // An action is applied after its step, so at least one step has to follow it: with 1000
        // steps, 999 is the last one accepted.
        if (p.step >= plan.steps)
            throw UsageError(option + ": step " + std::to_string(p.step) +
                             " is not before the end of the run; expected "
                             "1 <= STEP < " +
                             std::to_string(plan.steps));
        SteeringAction action;
        action.step = p.step;
        if (p.resize != nullptr) {
            action.kind = SteeringAction::Kind::Resize;
            // `resized` also updates c.resolution, so it has to run before the cuts are taken at
            // that resolution.
            action.geometry = std::make_shared<const GeoMatrix>(resized(c, *current, *p.resize));
            action.description = "resized to " + sizeText(*action.geometry) + " nodes";
            // A scenario is built again, with its cuts; a resampled mask keeps its walls halfway.
            if (c.scenario != nullptr) action.cuts = scenarioCuts(*c.scenario, *action.geometry, c.resolution);
        } else {
            action.kind = SteeringAction::Kind::Edit;
            MaskEdit edit = editMask(*current, p.edit->mask, c.velocity, c.density, c.profile);
            // The cuts of the links the edit left alone stay; the edit mask's greys add theirs.
            action.cuts = overlaidCuts(cutsAfterEdit(*current, edit.geometry, currentCuts), edit.cuts);
            // The geometry is moved out only now, because cutsAfterEdit above still compares it
            // with the current one.
            action.geometry = std::make_shared<const GeoMatrix>(std::move(edit.geometry));
            action.description = "geometry edited from \"" + p.edit->mask.string() + "\"";
        }
        // Tested for every action in turn, as an edit can fill the last fluid node and a resize
        // can lose it even when the first geometry was fine.
        if (nodesOfCode(*action.geometry, NodeCode::Fluid) == 0)
            throw UsageError(option + ": the geometry would have no fluid node; expected at least one");
        checkPeriodicEdges(option, o.periodic, *action.geometry);
        // Only a warning, unlike the refusal in planRun: the probe lay inside the first grid and
        // has values until this action. Each action that leaves it outside adds a line of its own.
        for (const NodeIndex& probe : o.probes)
            if (probe.x >= action.geometry->SizeX() || probe.y >= action.geometry->SizeY())
                plan.warnings.push_back("warning: after " + option + " the probe " + nodeText(probe) +
                                        " lies outside the grid of " + sizeText(*action.geometry) +
                                        " nodes; its cells in probes.csv stay empty");
        if (plan.outputNode &&
            (plan.outputNode->x >= action.geometry->SizeX() || plan.outputNode->y >= action.geometry->SizeY()))
            plan.warnings.push_back("warning: after " + option + " the output node " +
                                    std::to_string(plan.outputNode->x) + "," + std::to_string(plan.outputNode->y) +
                                    " lies outside the grid of " + sizeText(*action.geometry) +
                                    " nodes; the log gets no more lines");
        // The next request builds on this result. Both copies must be taken before the action is
        // moved into the plan, which leaves it empty.
        current = action.geometry;
        currentCuts = action.cuts;
        plan.actions.push_back(std::move(action));
    }
}

// Updates of the inlet per ramp time at least: the ramp then changes by under 0.04 % of its top
// between two. Each update is a jump of the inflow that sends a pressure pulse through the flow,
// so they are many (strelo-validate's 2D-3 measures what fewer do to Delta p and the lift).
constexpr long long RampUpdates = 8000;

// Turns the ramp's duration in world time into steps, an update interval and, without --steps, the
// length of the run, then replaces the first geometry with one whose inlet is scaled for the first
// interval.
void planInflowRamp(const Options& o, const Case& c, RunPlan& plan) {
    if (!o.inflowRamp) return;
    const std::string option = "--inflow-ramp " + number(*o.inflowRamp);
    if (c.scenario == nullptr || !plan.worldVelocity)
        throw UsageError(option + ": the ramp runs on world time, which a mask (or a velocity of 0) has not; "
                                  "expected a scenario with a positive --velocity");
    if (nodesOfCode(*plan.geometry, NodeCode::Velocity) == 0)
        throw UsageError(option + ": the " + plan.caseName + " has no Velocity node to ramp; expected a scenario "
                                  "with an inlet");
    if (!o.resizes.empty() || !o.edits.empty() || o.restart)
        throw UsageError(option + ": the ramp scales the first geometry's inlet at every update; expected no "
                                  "--resize-at, --edit-at or --restart beside it");
    // World time per step. With spacing 0.01 and world velocity 0.1 a step lasts 0.001, so a ramp
    // of 20 takes 20000 steps.
    const double stepTime = plan.geometry->Spacing() * *plan.worldVelocity;
    const double rampSteps = *o.inflowRamp / stepTime;
    constexpr double MostSteps = std::numeric_limits<int>::max();  // as --steps takes
    // Tested as a double before the casts below, as converting a value out of range to an integer
    // is undefined; the negated form refuses infinity and not-a-number too. Half the range leaves
    // room for rounding the steps up to whole updates.
    if (!(rampSteps <= MostSteps / 2))
        throw UsageError(option + ": the ramp lasts " + number(rampSteps) + " steps; expected at most " +
                         number(MostSteps / 2));
    // The division rounds down, so the interval errs towards more updates: 20000 steps give an
    // interval of 2 and 10000 updates. A ramp shorter than 8000 steps would give 0, hence the
    // minimum of 1, an update at every step.
    plan.rampEvery = std::max(1LL, static_cast<long long>(rampSteps) / RampUpdates);
    // To the ramp's end, in whole updates, unless --steps says otherwise.
    if (!o.steps) {
        // Rounded up so that the run reaches the ramp's end: 20001 steps at an interval of 2 make
        // 10001 updates and a run of 20002 steps.
        const auto updates = static_cast<long long>(std::ceil(rampSteps / static_cast<double>(plan.rampEvery)));
        plan.steps = std::max(1LL, updates) * plan.rampEvery;
    }
    // The base keeps the full inflow from which the scaled geometry is made. It must be set, like
    // rampEvery, before rampFractionFrom is called, which returns 1 while there is no base and
    // would leave the inlet at full strength.
    plan.rampBase = plan.geometry;
    GeoMatrix start = *plan.rampBase;
    strelo_apps::scaleInflow(start, *plan.rampBase, rampFractionFrom(plan, 0));
    plan.geometry = std::make_shared<const GeoMatrix>(std::move(start));
}

}  // namespace

// The fraction of the full inflow for the update interval that begins at `step`; 1 when the run
// has no ramp.
double rampFractionFrom(const RunPlan& plan, long long step) {
    if (!plan.rampBase || !plan.options.inflowRamp || !plan.worldVelocity) return 1.0;
    // Taken at the middle of the interval, since the inflow is held constant over it: for step 0
    // and an interval of 2 the ramp is evaluated one step in. The first interval thus does not
    // begin at the ramp's value for time 0.
    const double middle = static_cast<double>(step) + 0.5 * static_cast<double>(plan.rampEvery);
    return strelo_apps::sineRampFraction(middle * plan.rampBase->Spacing() * *plan.worldVelocity,
                                         *plan.options.inflowRamp);
}

// Counts every node that is not Outside, so walls, inlets and outlets are included beside the
// fluid.
long long activeNodes(const GeoMatrix& geometry) {
    long long count = 0;
    for (int x = 0; x < geometry.SizeX(); ++x)
        for (int y = 0; y < geometry.SizeY(); ++y)
            if (geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) != CodeValue(NodeCode::Outside)) ++count;
    return count;
}

// Settles how forces are sampled and by what length and velocity the coefficients are formed;
// empty without --forces. The options that go with --forces are refused without it, so that they
// are not silently ignored.
std::optional<ForceSettings> planForces(const Options& o, const Scenario* scenario, int resolution,
                                        double referenceVelocity, long long every) {
    if (!o.forces) {
        if (o.forcesEvery) throw UsageError("--forces-every: no force is sampled; expected --forces with it");
        if (o.refLength) throw UsageError("--ref-length: no force is sampled; expected --forces with it");
        return std::nullopt;
    }
    ForceSettings s;
    s.every = o.forcesEvery.value_or(every);
    if (scenario != nullptr) {
        if (o.refLength)
            throw UsageError(std::string("--ref-length: the ") + scenario->name + "'s reference length is its " +
                             scenario->lengthScale + "; expected --ref-length only with --geometry");
        // The resolution is the scenario's reference length in nodes. The region stays empty for a
        // scenario without an obstacle, as it does for a mask, and planRun then looks for a body
        // in the geometry.
        s.length = resolution;
        if (scenario->obstacle != nullptr) s.region = scenario->obstacle(resolution);
    } else {
        if (!o.refLength)
            throw UsageError("--forces: a mask has no length scale for the coefficients; expected --ref-length L "
                             "(nodes) with --geometry");
        s.length = *o.refLength;
    }
    // The rectangle is in the indices of the first grid: a resize would move the obstacle's nodes.
    if (!o.resizes.empty())
        throw UsageError("--forces: the reference length and the obstacle's nodes change with --resize-at " +
                         o.resizes.front().text + "; expected --forces without --resize-at");
    if (!(referenceVelocity > 0.0))
        throw UsageError("--forces: the reference velocity is 0, so no coefficient can be formed; expected a "
                         "positive --velocity");
    s.velocity = referenceVelocity;
    return s;
}

// The time reached after `step` steps, summed over the stretches between actions, as a resize
// changes the spacing and with it the time per step. With world velocity 0.1, spacing 0.01 and a
// resize to 0.005 at step 100, step 300 is at 100 * 0.001 + 200 * 0.0005 = 0.2. Without a world
// velocity the result is the step number.
double runTime(const RunPlan& plan, long long step) {
    if (!plan.worldVelocity) return static_cast<double>(step);
    double time = 0.0;
    long long from = 0;
    double spacing = plan.geometry->Spacing();
    for (const SteeringAction& a : plan.actions) {
        // Relies on the actions being sorted by step. One at `step` itself is left out, because
        // its spacing holds for the steps after it.
        if (a.step >= step) break;
        time += spacing * *plan.worldVelocity * static_cast<double>(a.step - from);
        from = a.step;
        spacing = a.geometry->Spacing();
    }
    return time + spacing * *plan.worldVelocity * static_cast<double>(step - from);
}

// Fills the plan in order of dependence: the case with its geometry, viscosity and defaults, then
// what is checked against these, then ramp, actions and restart, which build on the finished
// values. What cannot run throws a UsageError; what is merely doubtful is collected in
// plan.warnings.
RunPlan planRun(const Options& o) {
    RunPlan plan;
    plan.options = o;
    Case c;
    c.density = o.density.value_or(1.0);
    std::optional<NodeIndex> maskOutputNode;
    // A mask leaves the plan's Reynolds number and world velocity empty, so its time is counted in
    // steps and its viscosity does not come from --re.
    if (o.geometry) {
        if (o.resolution)
            throw UsageError("--resolution: a mask has one node per pixel; expected no --resolution with --geometry");
        if (o.re) throw UsageError("--re: a mask has no length scale; expected --nu with --geometry");
        c.velocity = o.velocity.value_or(MaskDefaults::velocity);
        c.profile = o.inletProfile.value_or(InletProfile::Uniform);
        plan.inletProfile = c.profile;
        Mask mask = loadMask(*o.geometry, o.spacing.value_or(1.0), c.velocity, c.density, c.profile);
        plan.inputs.push_back(*o.geometry);
        maskOutputNode = mask.outputNode;
        plan.caseName = o.geometry->filename().string();
        plan.geometry = std::make_shared<const GeoMatrix>(std::move(mask.geometry));
        plan.cuts = std::move(mask.cuts);
        plan.nu = o.nu.value_or(MaskDefaults::nu);
        plan.steps = o.steps.value_or(MaskDefaults::steps);
        plan.every = o.every.value_or(MaskDefaults::every);
        plan.picture.field = o.field.value_or(MaskDefaults::field);
    } else {
        if (o.spacing)
            throw UsageError(
                "--spacing: a scenario's node spacing is 1 / resolution; expected --spacing only with "
                "--geometry");
        if (o.inletProfile)
            throw UsageError("--inlet-profile: a scenario has its own inlet profile; expected --inlet-profile only "
                             "with --geometry");
        c.scenario = findScenario(o.scenario);
        if (c.scenario == nullptr) throw UsageError("--scenario: unknown scenario \"" + o.scenario + "\"");
        const Scenario& s = *c.scenario;
        c.resolution = o.resolution.value_or(s.resolution);
        if (c.resolution < s.minResolution || c.resolution > MaxMaskSide)
            throw UsageError("--resolution: " + std::to_string(c.resolution) + " is out of range for the " + s.name +
                             "; expected " + std::to_string(s.minResolution) + " to " + std::to_string(MaxMaskSide) +
                             " nodes");
        c.velocity = o.velocity.value_or(s.velocity);
        // Must precede the build below, which creates the grid at this size.
        checkNodeCount("--resolution " + std::to_string(c.resolution), s.size(c.resolution));
        plan.caseName = s.name;
        // Left empty for a velocity of 0, which would make each step last no time at all; such a
        // run counts its time in steps.
        if (c.velocity > 0.0) plan.worldVelocity = c.velocity * s.velocityScale;
        plan.geometry = std::make_shared<const GeoMatrix>(s.build(c.resolution, c.velocity, c.density));
        plan.cuts = scenarioCuts(s, *plan.geometry, c.resolution);
        // nu and the Reynolds number are derived from each other, starting from the one given. For
        // nu = 0 there is no finite Reynolds number, so it stays empty and the code below must
        // test for it.
        if (o.nu) {
            plan.nu = *o.nu;
            if (plan.nu != 0.0) plan.reynolds = reynoldsForViscosity(s, c.resolution, c.velocity, plan.nu);
        } else {
            plan.reynolds = o.re.value_or(s.reynolds);
            plan.nu = viscosityForReynolds(s, c.resolution, c.velocity, *plan.reynolds);
        }
        plan.steps = o.steps.value_or(s.steps);
        plan.every = o.every.value_or(s.every);
        plan.picture.field = o.field.value_or(s.field);
        // The same product as worldVelocity, but set for a velocity of 0 as well, so that --forces
        // and --until-steady can refuse it.
        plan.referenceVelocity = s.velocityScale * c.velocity;
    }
    if (nodesOfCode(*plan.geometry, NodeCode::Fluid) == 0)
        throw UsageError(o.geometry ? "mask \"" + o.geometry->string() +
                                          "\": has no fluid node; expected at least one white or green pixel"
                                    : "--scenario " + plan.caseName + ": the grid of " + sizeText(*plan.geometry) +
                                          " nodes has no fluid node; expected a larger --resolution");
    checkPeriodicEdges(o.geometry ? "mask \"" + o.geometry->string() + "\"" : "--scenario " + plan.caseName,
                       o.periodic, *plan.geometry);
    // A parabolic mask inlet is measured by its mean, as the scenarios' inlets are.
    if (o.geometry)
        plan.referenceVelocity = c.profile == InletProfile::Parabolic ? ParabolaMeanOverPeak * c.velocity : c.velocity;
    plan.velocity = c.velocity;
    // The choice decides which option a refusal names. With --nu the scenario's Reynolds number is
    // set too, but derived, so the message has to speak of --nu; a mask has none and takes the
    // same way.
    plan.tau = o.nu || !plan.reynolds ? checkedTauOfNu(plan.nu) : checkedTauOfReynolds(*plan.reynolds, plan.nu);

    // --output-node wins over a node marked in the mask; for a scenario without the option there
    // is none.
    plan.outputNode = o.outputNode ? o.outputNode : maskOutputNode;
    // This stays the geometry with the full inflow: planInflowRamp later puts another one into
    // plan.geometry, and the reference remains valid then because plan.rampBase holds the old one.
    // The checks further down that use `g` depend on this.
    const GeoMatrix& g = *plan.geometry;
    if (plan.outputNode) {
        const NodeIndex n = *plan.outputNode;
        if (n.x >= g.SizeX() || n.y >= g.SizeY())
            throw UsageError("--output-node " + std::to_string(n.x) + "," + std::to_string(n.y) +
                             ": outside the grid of " + sizeText(g) + " nodes; expected 0 <= X < " +
                             std::to_string(g.SizeX()) + " and 0 <= Y < " + std::to_string(g.SizeY()));
        // Read only after the bounds check above, as the indices come from the user or the mask.
        if (g.Matrix().Get(n.x, n.y, LayerIndex(GeoLayer::Code)) != CodeValue(NodeCode::Fluid))
            plan.warnings.push_back("warning: the output node " + std::to_string(n.x) + "," + std::to_string(n.y) +
                                    " is not a fluid node; its log shows the values the geometry gives it");
    }

    // Probes default to every step, not to the reporting interval.
    plan.probeEvery = o.probeEvery.value_or(1);
    for (const NodeIndex& p : o.probes) {
        if (p.x >= g.SizeX() || p.y >= g.SizeY())
            throw UsageError("--probe " + nodeText(p) + ": outside the grid of " + sizeText(g) +
                             " nodes; expected 0 <= X < " + std::to_string(g.SizeX()) + " and 0 <= Y < " +
                             std::to_string(g.SizeY()));
        if (g.Matrix().Get(p.x, p.y, LayerIndex(GeoLayer::Code)) != CodeValue(NodeCode::Fluid))
            plan.warnings.push_back("warning: the probe " + nodeText(p) +
                                    " is not a fluid node; its columns show the values the geometry gives it");
    }
    if (o.untilSteady && !(plan.referenceVelocity > 0.0))
        throw UsageError("--until-steady: the reference velocity is 0, so no change can be measured against it; "
                         "expected a positive --velocity");

    // Needs the reference velocity and the reporting interval, so it comes after both branches
    // have set them.
    plan.forces = planForces(o, c.scenario, c.resolution, plan.referenceVelocity, plan.every);
    if (plan.forces && !plan.forces->region && !hasBody(g))
        plan.warnings.push_back("warning: --forces: the " +
                                (o.geometry ? "mask \"" + plan.caseName + "\"" : plan.caseName + " scenario") +
                                " has no body in its flow (every wall joins the grid's border), so Fx and Fy are "
                                "the forces on the container's walls, pressure included, and Cd and Cl no drag "
                                "and lift; expected a mask with an obstacle clear of the border, or the "
                                "cylinder scenarios");
    if (c.scenario != nullptr && c.scenario->obstacle != nullptr && plan.reynolds)
        plan.flowNumbers = flowNumbersText(*plan.reynolds, plan.referenceVelocity, plan.tau, c.resolution);

    // The offset depends on tau, so it is taken once tau has passed its check.
    if (c.scenario != nullptr && c.scenario->movingLid) plan.lidPlaneOffset = strelo_apps::lidPlaneOffset(plan.tau, o.openings);

    // Concerns only the rate that follows tau; a fixed --mrt-flux-rate silences it. The speed is
    // rounded to two decimals for the text, 0.1234 to 0.12.
    if (o.collision == Collision::MRT && !o.mrtFluxRate && plan.tau < TauLikely)
        plan.warnings.push_back("warning: tau = " + number(plan.tau) + " with --collision mrt: its energy-flux rate "
                                "follows tau and is only " + number(mrtFluxRateFollowingTau(plan.tau)) +
                                " here, which leaves a flow faster than about " +
                                number(std::round(unstableSpeedFollowingTau(plan.tau) * 100.0) / 100.0) +
                                " unstable; add --mrt-flux-rate " + number(AdvisedMrtFluxRate) + " or raise --nu");
    plan.picture.isolines = o.isolines;
    plan.picture.vectors = o.vectors;
    plan.picture.scaling = o.scaling;
    plan.picture.svg = o.svg;
    // The velocity as given, not plan.referenceVelocity, which is scaled by the scenario or by the
    // mask's inlet profile.
    plan.picture.referenceVelocity = c.velocity;
    // The cylinder's wake is faint beside the vorticity shed at the disc: a percentile range
    // lets it show. Elsewhere each picture spans its own values.
    plan.picture.colormap = o.colormap;
    if (o.range) {
        plan.picture.range = *o.range;
    } else if (c.scenario != nullptr && c.scenario->name == std::string("cylinder") &&
               plan.picture.field == Field::Vorticity) {
        plan.picture.range = parseRange("p95");
    }

    // The order of these calls matters. The ramp can set the number of steps and replace the first
    // geometry; the actions are checked against the former and start from the latter; the restart
    // looks for its expected geometry among the actions.
    planInflowRamp(o, c, plan);
    planActions(o, c, plan);
    // Added in command-line order, which can differ from the order of the steps.
    for (const EditRequest& e : o.edits) plan.inputs.push_back(e.mask);
    planRestart(o, plan);

    // An outlet may come with an edit; only when no geometry of the run has one is the
    // density unused.
    if (o.density && nodesOfCode(g, NodeCode::Density) == 0 &&
        std::none_of(plan.actions.begin(), plan.actions.end(),
                     [](const SteeringAction& a) { return nodesOfCode(*a.geometry, NodeCode::Density) > 0; }))
        throw UsageError("--density: the " + (o.geometry ? "mask \"" + o.geometry->string() + "\"" : plan.caseName) +
                         " has no density outlet, so the density would be unused; expected --density only with "
                         "an outlet (red mask pixels, or the cylinder, channel or step)");

    // Fluid on the border gets nothing streamed in from beyond the grid.
    const auto warnBorderFluid = [&](const Strelo::Geometries::GeoMatrix& geometry, const std::string& what) {
        // One warning per geometry, naming the first such node, however many there are.
        if (const std::optional<NodeIndex> n = borderFluidNode(geometry))
            plan.warnings.push_back("warning: " + what + " has fluid on the grid's border (node " + nodeText(*n) +
                                    " is the first), where nothing streams in from beyond the grid: the run is "
                                    "likely to diverge there; make the border rows and columns wall, inlet, outlet or "
                                    "outside");
    };
    warnBorderFluid(g, o.geometry ? "the mask \"" + plan.caseName + "\"" : "the " + plan.caseName + " scenario");
    // Edits are looked at here and resizes are not. The description has to read well after "the",
    // as in: the geometry edited from "b.png" after step 500.
    for (const SteeringAction& a : plan.actions)
        if (a.kind == SteeringAction::Kind::Edit)
            warnBorderFluid(*a.geometry, "the " + a.description + " after step " + std::to_string(a.step));
    if (feedsAClosedGeometry(g))
        plan.warnings.push_back("warning: the geometry has velocity inlets and no density outlet, so the inflow "
                                "keeps adding mass; the run stops once the mean density leaves 1 +- " +
                                number(MassDriftBound) + " (add an outlet: Density nodes, red mask pixels)");
    // 0.51 corresponds to nu = 0.02 / 6, about 0.0033; viscosities from 0 up to there run, but
    // with this warning.
    if (plan.tau < TauWarning)
        plan.warnings.push_back("warning: tau = " + number(plan.tau) + " is below " + number(TauWarning) +
                                ": the run may diverge; raise --nu, lower --re or refine with --resolution");
    if (c.velocity > VelocityWarning)
        plan.warnings.push_back("warning: the lattice velocity " + number(c.velocity) + " is above " +
                                number(VelocityWarning) + ": compressibility errors grow; lower --velocity");
    return plan;
}

// World time per step on the given grid, empty when the run has no world velocity. The geometry is
// an argument because a resize changes the spacing in the course of a run.
std::optional<double> worldTimeStep(const RunPlan& plan, const GeoMatrix& geometry) {
    if (!plan.worldVelocity) return std::nullopt;
    return geometry.Spacing() * *plan.worldVelocity;
}

// Adds up the time stop point by stop point, walking the multiples of `stride`. The stride must be
// positive and divide the stop points, since one between two multiples is passed over, along with
// any action there. If `step` is no stop point, the result is the time of the last one before it:
// with stops at 100 and 200, step 250 gives the time at 200.
double worldTimeAt(const RunPlan& plan, long long step, long long stride) {
    if (!plan.worldVelocity) return 0.0;
    double time = 0.0;
    long long last = 0;
    GeometryPtr geometry = plan.geometry;
    for (long long s = stride; s <= step; s += stride) {
        if (!isStopPoint(plan, s)) continue;
        // The stretch that ends here ran on the old spacing, so it is added before an action at
        // this step switches the geometry.
        time += *worldTimeStep(plan, *geometry) * static_cast<double>(s - last);
        last = s;
        // No early exit: with several actions at one step the last one in the list, whose geometry
        // includes the others' effect, is the one that remains.
        for (const SteeringAction& a : plan.actions)
            if (a.step == s) geometry = a.geometry;
    }
    return time;
}

// The compression option has no effect on ASCII output.
VtkEncoding vtkEncoding(const RunPlan& plan) {
    if (plan.options.vtkFormat == VtkFormat::Ascii) return VtkEncoding::Ascii;
    return plan.options.vtkCompress ? VtkEncoding::Compressed : VtkEncoding::Binary;
}

// The last step counts even when it is no multiple: an interval of 300 and 1000 steps give 300,
// 600, 900 and 1000.
bool isPictureStep(const RunPlan& plan, long long step) { return step % plan.every == 0 || step == plan.steps; }

// The greatest common divisor makes pictures, the run's end and all actions fall on multiples of
// the interval: 300, 1000 and an action at 250 give first 100, then 50. checkInterval then turns
// this into the interval used. The checkpoint interval is not part of it, so isStopPoint tests
// that separately.
long long checkEvery(const RunPlan& plan) {
    long long interval = std::gcd(plan.every, plan.steps);
    for (const SteeringAction& a : plan.actions) interval = std::gcd(interval, a.step);
    return checkInterval(interval);
}

bool isCheckpointStep(const RunPlan& plan, long long step) {
    return plan.options.checkpointEvery && step % *plan.options.checkpointEvery == 0;
}

// Joins the reasons to stop: a picture or the end, a check, a checkpoint, an action. worldTimeAt
// sums over the same points, so a reason added here also changes how it divides up the time.
bool isStopPoint(const RunPlan& plan, long long step) {
    if (isPictureStep(plan, step) || step % checkEvery(plan) == 0 || isCheckpointStep(plan, step)) return true;
    return std::any_of(plan.actions.begin(), plan.actions.end(),
                       [step](const SteeringAction& a) { return a.step == step; });
}

}  // namespace strelo_sim
