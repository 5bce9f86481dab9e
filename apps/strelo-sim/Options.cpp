// The command line: options registered with CLI11, values converted and checked here so that
// every refusal names the argument and what was expected.

#include "Options.h"

#include "platform/Threading.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "FieldRange.h"
#include "Scenarios.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace strelo_sim {

namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

long long parseInteger(std::string_view option, std::string_view text, long long min, long long max,
                       std::string_view expected) {
    if (text.empty())
        throw UsageError(std::string(option) + ": the value is empty; expected " + std::string(expected));
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == end && (value < min || value > max)))
        throw UsageError(std::string(option) + ": " + inQuotes(text) + " is out of range; expected " +
                         std::string(expected));
    if (ec != std::errc() || ptr != end || text.empty())
        throw UsageError(std::string(option) + ": " + inQuotes(text) + " is not a whole number; expected " +
                         std::string(expected));
    return value;
}

double parseNumber(std::string_view option, std::string_view text, std::string_view expected) {
    if (text.empty())
        throw UsageError(std::string(option) + ": the value is empty; expected " + std::string(expected));
    double value = 0.0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value))
        throw UsageError(std::string(option) + ": " + inQuotes(text) + " is not a finite number; expected " +
                         std::string(expected));
    return value;
}

// Splits "A<sep>B" at the first separator; throws naming the expected form.
std::pair<std::string_view, std::string_view> splitPair(std::string_view option, std::string_view text, char sep,
                                                        std::string_view form) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
        throw UsageError(std::string(option) + ": " + inQuotes(text) + " is not of the form " + std::string(form));
    return {text.substr(0, at), text.substr(at + 1)};
}

constexpr long long MaxSteps = std::numeric_limits<int>::max();

NodeIndex parseNodeIndex(std::string_view option, std::string_view text) {
    const auto [xs, ys] = splitPair(option, text, ',', "X,Y (node indices)");
    constexpr long long maxIndex = std::numeric_limits<int>::max();
    return NodeIndex{static_cast<int>(parseInteger(option, xs, 0, maxIndex, "X,Y with node indices >= 0")),
                     static_cast<int>(parseInteger(option, ys, 0, maxIndex, "X,Y with node indices >= 0"))};
}

Field parseField(std::string_view text) {
    for (Field f : {Field::Pressure, Field::Speed, Field::Ux, Field::Uy, Field::Vorticity})
        if (text == fieldName(f)) return f;
    throw UsageError("--field: unknown field " + inQuotes(text) + "; expected pressure, speed, ux, uy or vorticity");
}

// "cylinder 16, cavity 64, ..." for one default of every scenario, or the one value they share.
template <class T>
std::string scenarioDefaults(T Scenario::*member) {
    std::ostringstream text;
    const std::span<const Scenario> all = scenarios();
    if (std::all_of(all.begin(), all.end(), [&](const Scenario& s) { return s.*member == all.front().*member; })) {
        text << all.front().*member;
        return text.str();
    }
    const char* separator = "";
    for (const Scenario& s : all) {
        text << separator << s.name << ' ' << s.*member;
        separator = ", ";
    }
    return text.str();
}

// "AVX2, SSE4, scalar": the instruction sets this CPU runs, best first.
std::string offeredInstructionSets() {
    std::string text;
    for (const std::string& name : Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets())
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string shortNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

const char* HelpFooter = R"(
Scenarios (lattice units; the world unit is the length scale):
  cylinder  channel with a circular obstacle, parabolic velocity inlet, density outlet;
            vortex street at Re 100 (length scale: diameter, velocity: mean inflow)
  cylinder-benchmark
            Schaefer and Turek's channel, 22 x 4.1 diameters, the cylinder's centre at
            (2, 2); --velocity is the mean inflow (peak 1.5 times it); Re 20 steady,
            Re 100 periodic (length scale: diameter, velocity: mean inflow)
  cavity    lid-driven square cavity (length scale: side, velocity: lid velocity)
  channel   plain channel with a parabolic inlet: the Poiseuille profile
            (length scale: channel height, velocity: mean inflow)
  step      backward-facing step: the inlet over the upper half, the step below it
            (length scale: step height, velocity: mean inflow)

Mask colours (--geometry, --edit-at; one pixel per node, top row = largest y):
  #FFFFFF white fluid          #000000 black wall            #808080 grey outside
  #FF0000 red density outlet (--density)
  #0000FF blue, #00FFFF cyan, #FF00FF magenta, #FFFF00 yellow: velocity inlet moving
          +x, -x, +y (up), -y (down) at --velocity
  #00FF00 green output node (a fluid node, logged as --output-node)

Exit status: 0 done (also: steady), 1 diverged or failed, 2 bad usage or input,
130 interrupted (Ctrl-C, SIGTERM or SIGHUP).
)";

// One line for a parse failure of CLI11 itself: unknown argument, missing value, conflict.
[[noreturn]] void rethrowAsUsage(const CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)
        throw UsageError(what + "; expected one of the options listed by --help");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option != nullptr && what.find("missing") != std::string::npos)
            throw UsageError(name + ": the value is missing; expected " + option->get_type_name());
        throw UsageError(what + " (each option is given at most once, except --probe, --resize-at and --edit-at)");
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) throw UsageError(what + "; expected only one of them");
    throw UsageError(what);
}

}  // namespace

const char* fieldName(Field field) {
    switch (field) {
        case Field::Pressure: return "pressure";
        case Field::Speed: return "speed";
        case Field::Ux: return "ux";
        case Field::Uy: return "uy";
        case Field::Vorticity: return "vorticity";
    }
    return "?";
}

const char* collisionName(Collision collision) { return collision == Collision::Lbgk ? "lbgk" : "mrt"; }

std::string versionLine() { return std::string("strelo-sim ") + STRELO_VERSION; }

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "strelo-sim: 2D incompressible flow by the lattice Boltzmann method (D2Q9).\n"
        "Runs a built-in scenario or a PNG mask on a worker thread, steers it and writes\n"
        "pictures (PNG or SVG), VTK image files, the output-node log and probe samples.",
        "strelo-sim"};
    app.footer(HelpFooter);
    app.get_formatter()->column_width(26);

    std::string scenario = "cylinder";
    std::string geometry, resolution, spacing, nu, re, velocity, density, collision = "lbgk";
    std::string steps, every, outputNode, field, isolines, vectors, scaling, out = "out";
    std::string probeEvery, untilSteady;
    std::string inletProfile;
    std::string forcesEvery, refLength;
    bool forces = false;
    std::vector<std::string> resizes, edits, probes;
    std::string threads, instructionSet;
    bool svg = false, vtk = false, quiet = false, noPictures = false;
    std::string range;
    std::string vtkFormat;
    bool vtkCompress = false;
    std::string checkpointEvery, restart;
    bool overwrite = false;

    auto* scenarioOpt =
        app.add_option("--scenario", scenario, "built-in set-up: cylinder, cylinder-benchmark, cavity, channel or step [default: cylinder]")
            ->type_name("NAME");
    app.add_option("--geometry", geometry,
                   "run a PNG mask instead of a scenario, one pixel per node (colours below) [default: none]")
        ->type_name("MASK.png")
        ->excludes(scenarioOpt);
    app.add_option("--resolution", resolution,
                   "scenario nodes across its length scale [default: " + scenarioDefaults(&Scenario::resolution) +
                       "; unit: nodes]")
        ->type_name("N");
    app.add_option("--spacing", spacing, "node spacing of a mask [default: 1; unit: world units]")->type_name("H");
    auto* nuOpt = app.add_option("--nu", nu,
                                 "kinematic viscosity [default: from --re; masks " + shortNumber(MaskDefaults::nu) +
                                     "; unit: lattice units, spacing^2 per step]")
                      ->type_name("NU");
    app.add_option("--re", re,
                   "Reynolds number over the scenario's length and velocity scale [default: " +
                       scenarioDefaults(&Scenario::reynolds) + "; unit: 1]")
        ->type_name("RE")
        ->excludes(nuOpt);
    app.add_option("--velocity", velocity,
                   "peak inflow velocity (cylinder-benchmark: mean inflow; cavity: lid velocity; masks: inlet velocity) "
                   "[default: " +
                       scenarioDefaults(&Scenario::velocity) + ", masks " + shortNumber(MaskDefaults::velocity) +
                       "; unit: lattice units, spacing per step]")
        ->type_name("U");
    app.add_option("--inlet-profile", inletProfile,
                   "velocity over each run of a mask's inlet pixels: uniform, or parabolic with its peak at "
                   "--velocity and 0 at the walls beside the run [default: uniform]")
        ->type_name("PROFILE");
    app.add_option("--density", density, "density prescribed at outlets [default: 1; unit: lattice units]")
        ->type_name("RHO");
    app.add_option("--collision", collision, "collision operator, lbgk or mrt [default: lbgk]")->type_name("OP");
    app.add_option("--steps", steps,
                   "time steps to run [default: " + scenarioDefaults(&Scenario::steps) + ", masks " +
                       std::to_string(MaskDefaults::steps) + "; unit: time steps]")
        ->type_name("N");
    app.add_option("--every", every,
                   "reporting and picture interval [default: " + scenarioDefaults(&Scenario::every) + ", masks " +
                       std::to_string(MaskDefaults::every) + "; unit: time steps]")
        ->type_name("N");
    app.add_option("--output-node", outputNode,
                   "log velocity and density of node (X, Y) every step to DIR/output-node.txt "
                   "[default: none, or the mask's green pixel; unit: node indices]")
        ->type_name("X,Y");
    app.add_option("--probe", probes,
                   "sample velocity and density of node (X, Y) into DIR/probes.csv; repeatable "
                   "[default: none; unit: node indices]")
        ->type_name("X,Y");
    app.add_option("--probe-every", probeEvery,
                   "probe sampling interval [default: 1; unit: time steps]")
        ->type_name("N");
    app.add_option("--until-steady", untilSteady,
                   "stop once the largest velocity change between two reporting intervals, over the "
                   "reference velocity, is below TOL [default: off; unit: 1]")
        ->type_name("TOL");
    app.add_flag("--forces", forces,
                 "drag and lift on the obstacle (masks: on every wall) with Cd, Cl into DIR/forces.csv; the "
                 "summary gives their mean, amplitude and the Strouhal number [default: off]");
    app.add_option("--forces-every", forcesEvery, "force sampling interval [default: --every; unit: time steps]")
        ->type_name("N");
    app.add_option("--ref-length", refLength,
                   "reference length of a mask's force coefficients [default: none; unit: nodes]")
        ->type_name("L");
    app.add_option("--field", field,
                   "pressure, speed, ux, uy or vorticity [default: vorticity for cylinder, speed elsewhere]")
        ->type_name("NAME");
    app.add_option("--isolines", isolines,
                   "draw N isolines of the field instead of filling it [default: 0, filled; unit: levels]")
        ->type_name("N");
    app.add_option("--vectors", vectors,
                   "velocity arrows, grey or colour (by speed) [default: none; --vectors alone: grey]")
        ->type_name("MODE")
        ->expected(0, 1);
    app.add_option("--scaling", scaling,
                   "arrow half-length per unit velocity [default: auto, the inflow arrow 0.8 of the arrow "
                   "spacing; unit: pixels]")
        ->type_name("PX");
    app.add_option("--range", range,
                   "colour range of the pictures: auto (each picture's own), MIN:MAX (fixed), or pNN: "
                   "from the NN-th percentile of |value| over the fluid, [-a, a] for vorticity, ux, uy, "
                   "[min, a] for speed, pressure [default: p95 for the cylinder's vorticity, auto elsewhere]")
        ->type_name("RANGE");
    app.add_flag("--svg", svg, "pictures as SVG instead of PNG [default: off]");
    app.add_flag("--no-pictures", noPictures, "write no pictures; VTK, probes and logs as asked [default: off]");
    app.add_option("--out", out, "output folder, created when missing [default: out]")->type_name("DIR");
    app.add_flag("--vtk", vtk,
                 "also a VTK image file (.vti) per picture and their collection flow.pvd [default: off]");
    app.add_option("--vtk-format", vtkFormat, "VTK files in ascii or binary (raw appended) [default: binary]")
        ->type_name("FORMAT");
    app.add_flag("--vtk-compress", vtkCompress, "zlib-compress the binary VTK arrays [default: off]");
    app.add_option("--resize-at", resizes,
                   "after STEP continue at FACTOR times the resolution; repeatable "
                   "[default: none; unit: time steps, ratio]")
        ->type_name("STEP:FACTOR");
    app.add_option("--edit-at", edits,
                   "after STEP swap in a mask of the grid's size then; repeatable [default: none; unit: time steps]")
        ->type_name("STEP:MASK.png");
    app.add_option("--checkpoint-every", checkpointEvery,
                   "write DIR/checkpoint.bin every N steps, replacing the last one [default: off; unit: time steps]")
        ->type_name("N");
    app.add_option("--restart", restart,
                   "go on from a checkpoint; give the options of the run that wrote it [default: none]")
        ->type_name("FILE");
    app.add_flag("--overwrite", overwrite,
                 "replace the files of an earlier run in the output folder (only those this program writes) "
                 "[default: off]");
    app.add_flag("--quiet", quiet, "no progress and no summary [default: off]");
    app.add_option("--threads", threads,
                   "threads computing each time step; the results are the same for every count [default: the "
                   "hardware's thread count, here " +
                       std::to_string(Strelo::Platform::AvailableCpus()) + "; unit: threads]")
        ->type_name("N");
    const std::vector<std::string> sets = Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets();
    app.add_option("--isa", instructionSet,
                   "instruction set of the time step, one of this CPU's: " + offeredInstructionSets() +
                       "; the results are the same for every set [default: " + sets.front() + ", the best]")
        ->type_name("NAME");

    app.set_version_flag("--version", versionLine(), "print the program's name and version and exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return CommandLine{Options{}, app.help(), std::nullopt};
    } catch (const CLI::CallForVersion&) {
        return CommandLine{Options{}, std::nullopt, versionLine() + "\n"};
    } catch (const CLI::ParseError& e) {
        rethrowAsUsage(app, e);
    }

    Options o;
    o.scenario = scenario;
    if (app.count("--scenario") > 0 && findScenario(scenario) == nullptr)
        throw UsageError("--scenario: unknown scenario " + inQuotes(scenario) +
                         "; expected cylinder, cylinder-benchmark, cavity, channel or step");
    if (app.count("--geometry") > 0) {
        if (geometry.empty()) throw UsageError("--geometry: the file name is empty; expected MASK.png");
        o.geometry = geometry;
    }
    const auto given = [&app](const char* option) { return app.count(option) > 0; };
    if (given("--resolution"))
        o.resolution = static_cast<int>(parseInteger("--resolution", resolution, 1, 1 << 16, "N >= 1 nodes"));
    if (given("--spacing")) {
        o.spacing = parseNumber("--spacing", spacing, "a positive node spacing H");
        if (!(*o.spacing > 0.0))
            throw UsageError("--spacing: " + inQuotes(spacing) +
                             " is not positive; expected a positive node spacing H");
    }
    if (given("--nu")) o.nu = parseNumber("--nu", nu, "a lattice viscosity NU");
    if (given("--re")) {
        o.re = parseNumber("--re", re, "a positive Reynolds number RE");
        if (!(*o.re > 0.0))
            throw UsageError("--re: " + inQuotes(re) + " is not positive; expected a positive Reynolds number RE");
    }
    if (given("--velocity")) {
        o.velocity = parseNumber("--velocity", velocity, "a lattice velocity U from 0 to 1");
        if (*o.velocity < 0.0 || *o.velocity > 1.0)
            throw UsageError("--velocity: " + inQuotes(velocity) +
                             " is outside the range; expected a lattice velocity U from 0 to 1");
    }
    if (given("--density")) {
        o.density = parseNumber("--density", density, "a positive lattice density RHO");
        if (!(*o.density > 0.0))
            throw UsageError("--density: " + inQuotes(density) +
                             " is not positive; expected a positive lattice density RHO");
    }
    if (given("--inlet-profile")) {
        if (inletProfile == "uniform") {
            o.inletProfile = InletProfile::Uniform;
        } else if (inletProfile == "parabolic") {
            o.inletProfile = InletProfile::Parabolic;
        } else {
            throw UsageError("--inlet-profile: unknown profile " + inQuotes(inletProfile) +
                             "; expected uniform or parabolic");
        }
    }
    if (collision == "lbgk") {
        o.collision = Collision::Lbgk;
    } else if (collision == "mrt") {
        o.collision = Collision::Mrt;
    } else {
        throw UsageError("--collision: unknown operator " + inQuotes(collision) + "; expected lbgk or mrt");
    }
    const std::string stepsExpected = "N from 1 to " + std::to_string(MaxSteps) + " time steps";
    if (given("--steps")) o.steps = parseInteger("--steps", steps, 1, MaxSteps, stepsExpected);
    if (given("--every")) o.every = parseInteger("--every", every, 1, MaxSteps, stepsExpected);
    if (given("--output-node")) o.outputNode = parseNodeIndex("--output-node", outputNode);
    for (const std::string& p : probes) o.probes.push_back(parseNodeIndex("--probe", p));
    if (given("--probe-every")) {
        o.probeEvery = parseInteger("--probe-every", probeEvery, 1, MaxSteps, stepsExpected);
        if (o.probes.empty())
            throw UsageError("--probe-every: no node is probed; expected --probe X,Y with it");
    }
    if (given("--until-steady")) {
        o.untilSteady = parseNumber("--until-steady", untilSteady, "a positive tolerance TOL");
        if (!(*o.untilSteady > 0.0))
            throw UsageError("--until-steady: " + inQuotes(untilSteady) +
                             " is not positive; expected a positive tolerance TOL");
    }
    o.forces = forces;
    if (given("--forces-every")) o.forcesEvery = parseInteger("--forces-every", forcesEvery, 1, MaxSteps, stepsExpected);
    if (given("--ref-length")) {
        o.refLength = parseNumber("--ref-length", refLength, "a positive length L in nodes");
        if (!(*o.refLength > 0.0))
            throw UsageError("--ref-length: " + inQuotes(refLength) +
                             " is not positive; expected a positive length L in nodes");
    }
    if (given("--field")) o.field = parseField(field);
    if (given("--isolines"))
        o.isolines = static_cast<int>(parseInteger("--isolines", isolines, 2, 1000, "N from 2 to 1000 levels"));
    if (app.count("--vectors") > 0) {
        if (vectors.empty() || vectors == "grey" || vectors == "gray") {
            o.vectors = VectorMode::Grey;
        } else if (vectors == "colour" || vectors == "color") {
            o.vectors = VectorMode::Colour;
        } else {
            throw UsageError("--vectors: unknown mode " + inQuotes(vectors) + "; expected grey or colour");
        }
    }
    if (given("--scaling"))
        o.scaling = static_cast<int>(parseInteger("--scaling", scaling, 0, 1000000, "PX from 0 to 1000000 pixels"));
    o.svg = svg;
    if (app.count("--range") > 0) o.range = parseRange(range);
    o.noPictures = noPictures;
    if (noPictures && svg) throw UsageError("--svg: no pictures are written; expected it without --no-pictures");
    if (out.empty()) throw UsageError("--out: the folder name is empty; expected DIR");
    o.out = out;
    o.vtk = vtk;
    if (app.count("--vtk-format") > 0) {
        if (vtkFormat == "ascii") {
            o.vtkFormat = VtkFormat::Ascii;
        } else if (vtkFormat != "binary") {
            throw UsageError("--vtk-format: unknown format " + inQuotes(vtkFormat) + "; expected ascii or binary");
        }
        if (!vtk) throw UsageError("--vtk-format: no VTK files are written; expected it only with --vtk");
    }
    o.vtkCompress = vtkCompress;
    if (vtkCompress && !vtk) throw UsageError("--vtk-compress: no VTK files are written; expected it only with --vtk");
    if (vtkCompress && o.vtkFormat == VtkFormat::Ascii)
        throw UsageError("--vtk-compress: ASCII files are not compressed; expected it with --vtk-format binary");
    for (const std::string& r : resizes) {
        const auto [stepText, factorText] = splitPair("--resize-at", r, ':', "STEP:FACTOR");
        ResizeRequest request;
        request.step = parseInteger("--resize-at", stepText, 1, MaxSteps, "STEP:FACTOR with STEP >= 1");
        request.factor = parseNumber("--resize-at", factorText, "STEP:FACTOR with a positive FACTOR");
        if (!(request.factor > 0.0))
            throw UsageError("--resize-at: " + inQuotes(r) +
                             " has a factor that is not positive; expected STEP:FACTOR "
                             "with a positive FACTOR");
        request.text = r;
        o.resizes.push_back(request);
    }
    for (const std::string& e : edits) {
        const auto [stepText, maskText] = splitPair("--edit-at", e, ':', "STEP:MASK.png");
        EditRequest request;
        request.step = parseInteger("--edit-at", stepText, 1, MaxSteps, "STEP:MASK.png with STEP >= 1");
        request.mask = std::string(maskText);
        request.text = e;
        o.edits.push_back(request);
    }
    if (given("--checkpoint-every"))
        o.checkpointEvery = parseInteger("--checkpoint-every", checkpointEvery, 1, MaxSteps, stepsExpected);
    if (given("--restart")) {
        if (restart.empty()) throw UsageError("--restart: the file name is empty; expected FILE");
        o.restart = restart;
    }
    o.overwrite = overwrite;
    o.quiet = quiet;
    if (given("--threads"))
        o.threads = static_cast<int>(parseInteger("--threads", threads, 1, MaxThreads,
                                                  "N from 1 to " + std::to_string(MaxThreads) + " threads"));
    if (app.count("--isa") > 0) {
        if (std::find(sets.begin(), sets.end(), instructionSet) == sets.end())
            throw UsageError("--isa: unknown instruction set " + inQuotes(instructionSet) + "; expected one of " +
                             offeredInstructionSets());
        o.instructionSet = instructionSet;
    }
    return CommandLine{o, std::nullopt, std::nullopt};
}

}  // namespace strelo_sim
