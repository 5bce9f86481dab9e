// strelo-sim's command line: any argv vector either parses (to options, --help text or the
// version line) or is refused with a UsageError of one non-empty line; no other exception
// escapes. Options that name no file and ask for a small grid are then planned: planRun either
// gives a plan consistent with the options or refuses them with a UsageError of one line.
//
// Input: the arguments after the program's name, separated by NUL bytes.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzInput.h"
#include "Options.h"
#include "RunPlan.h"
#include "apps/host/Scenarios.h"

namespace {

// Turns the fuzzer's bytes into an argument vector, parses it and checks the outcome against the
// ranges the options promise. Help, version and refused command lines end the case early; other
// options reach planRun only when cheapToPlan finds the grids small and no file involved. A broken
// promise aborts the process through strelo_fuzz::fail, which is why the checks can stand inside
// try blocks without a handler swallowing them.
constexpr const char* Target = "command_line_fuzz";
// Counts the arguments after the program's name, so the vector may grow to 33 entries.
constexpr std::size_t MaxArgs = 32;
// planRun builds the grids of the run: only small ones here.
constexpr long long MaxPlannedNodes = 20000;

void checkUsageMessage(const strelo_sim::UsageError& e, const std::string& where) {
    const std::string what = e.what();
    STRELO_FUZZ_CHECK(Target, !what.empty(), where + ": an empty UsageError");
    STRELO_FUZZ_CHECK(Target, what.find_first_of("\n\r") == std::string::npos,
                      where + ": the UsageError is not one line: \"" + what + "\"");
}

// Call it only from inside a handler: the bare throw rethrows the exception in flight, and with
// none it would end in std::terminate. typeid on the reference names the dynamic type.
[[noreturn]] void unexpected(const std::string& where) {
    try {
        throw;
    } catch (const std::exception& e) {
        strelo_fuzz::fail(Target, where + " threw " + typeid(e).name() + ": " + e.what());
    } catch (...) {
        strelo_fuzz::fail(Target, where + " threw something that is no std::exception");
    }
}

// A resolution outside 1 to 100000 is reported as 20001 nodes, just over the limit, so callers
// skip it without asking the scenario for a size.
long long nodesAt(const strelo_sim::Scenario& s, long long resolution) {
    if (resolution < 1 || resolution > 100000) return MaxPlannedNodes + 1;
    const strelo_sim::GridSize size = s.size(static_cast<int>(resolution));
    return size.nx * size.ny;
}

// True when planning `o` reads no file and builds no grid beyond MaxPlannedNodes.
bool cheapToPlan(const strelo_sim::Options& o) {
    if (o.geometry || o.restart || !o.edits.empty()) return false;
    const strelo_sim::Scenario* s = strelo_sim::findScenario(o.scenario);
    if (s == nullptr) return true;  // refused before any grid
    long long resolution = o.resolution.value_or(s->resolution);
    if (nodesAt(*s, resolution) > MaxPlannedNodes) return false;
    // Factors compound in the order given: 50 resized by 2 and then 1.5 is tested at 100 and at
    // 150.
    for (const strelo_sim::ResizeRequest& r : o.resizes) {
        const double next = static_cast<double>(resolution) * r.factor;
        // Written as a negation so that NaN is turned away too; the bound also keeps llround
        // within range.
        if (!(next < 1e6)) return false;
        resolution = std::llround(next);
        // A resolution below the scenario's minimum does not rule the case out, so planRun still
        // meets such requests.
        if (resolution >= s->minResolution && nodesAt(*s, resolution) > MaxPlannedNodes) return false;
    }
    return true;
}

void checkPlan(const strelo_sim::Options& o) {
    try {
        const strelo_sim::RunPlan plan = strelo_sim::planRun(o);
        // Comes first because the node checks below dereference the geometry.
        STRELO_FUZZ_CHECK(Target, plan.geometry != nullptr, "a plan without a geometry");
        STRELO_FUZZ_CHECK(Target, plan.steps >= 1 && plan.every >= 1, "a plan with no steps or no interval");
        STRELO_FUZZ_CHECK(Target, std::isfinite(plan.nu) && std::isfinite(plan.tau),
                          "a plan with a non-finite nu or tau");
        // geometry_update_fuzz holds the engine to the same bounds, with tau = (6 nu + 1) / 2: a
        // viscosity of 0.1 gives 0.8.
        STRELO_FUZZ_CHECK(Target, plan.tau >= 0.3 && plan.tau <= 1.5, "a plan with a tau the engine refuses");
        for (const strelo_sim::SteeringAction& a : plan.actions) {
            STRELO_FUZZ_CHECK(Target, a.geometry != nullptr, "a steering action without a geometry");
            // With 100 steps, an action may stand at step 99 but not at 100.
            STRELO_FUZZ_CHECK(Target, a.step >= 1 && a.step < plan.steps, "a steering action outside the run");
        }
        const strelo_sim::Scenario* s = strelo_sim::findScenario(o.scenario);
        STRELO_FUZZ_CHECK(Target, s != nullptr, "a plan for an unknown scenario");
        if (plan.outputNode)
            STRELO_FUZZ_CHECK(
                Target, plan.outputNode->x < plan.geometry->SizeX() && plan.outputNode->y < plan.geometry->SizeY(),
                "the output node lies outside the grid");
        for (const strelo_sim::NodeIndex& p : plan.options.probes)
            STRELO_FUZZ_CHECK(Target, p.x < plan.geometry->SizeX() && p.y < plan.geometry->SizeY(),
                              "a probe lies outside the grid");
    } catch (const strelo_sim::UsageError& e) {
        checkUsageMessage(e, "planRun");
    } catch (...) {
        unexpected("planRun");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"strelo-sim"};
    std::string current;
    // Each NUL closes an argument, even an empty one: the bytes a, NUL, NUL, b give "a", "" and
    // "b". Bytes after the 32nd argument are ignored.
    for (std::size_t i = 0; i < size && args.size() <= MaxArgs; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The last argument needs no NUL, but a trailing NUL adds no empty one.
    if (!current.empty() && args.size() <= MaxArgs) args.push_back(current);
    std::vector<const char*> argv;
    // The pointers refer into args, which must not change from here until parsing is done.
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Ends the array with a null pointer as main's argv does; the count passed to the parser
    // leaves it out.
    argv.push_back(nullptr);

    strelo_sim::CommandLine line;
    try {
        line = strelo_sim::parseCommandLine(static_cast<int>(args.size()), argv.data());
    } catch (const strelo_sim::UsageError& e) {
        // A refusal is a good outcome as long as its message is a single non-empty line.
        checkUsageMessage(e, "parseCommandLine");
        return 0;
    } catch (...) {
        unexpected("parseCommandLine");
    }
    if (line.help) {
        STRELO_FUZZ_CHECK(Target, !line.help->empty(), "an empty --help text");
        return 0;
    }
    if (line.version) {
        STRELO_FUZZ_CHECK(Target, *line.version == strelo_sim::versionLine() + "\n", "a wrong version line");
        return 0;
    }
    const strelo_sim::Options& o = line.options;
    if (o.isolines != 0) STRELO_FUZZ_CHECK(Target, o.isolines >= 2 && o.isolines <= 1000, "isolines out of range");
    if (o.threads)
        STRELO_FUZZ_CHECK(Target, *o.threads >= 1 && *o.threads <= strelo_sim::MaxThreads, "threads out of range");
    if (o.velocity) STRELO_FUZZ_CHECK(Target, *o.velocity >= 0.0 && *o.velocity <= 1.0, "velocity out of range");
    // Has to hold before cheapToPlan multiplies by these factors.
    for (const strelo_sim::ResizeRequest& r : o.resizes)
        STRELO_FUZZ_CHECK(Target, std::isfinite(r.factor) && r.factor > 0.0 && r.step >= 1, "a bad resize request");
    if (cheapToPlan(o)) checkPlan(o);
    return 0;
}
