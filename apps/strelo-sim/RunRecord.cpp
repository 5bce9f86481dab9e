// run.json and the output folder's claim.

#include "RunRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "OutputFiles.h"
#include "Forces.h"
#include "Probes.h"
#include "Restart.h"

namespace strelo_sim {

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double; JSON has no infinities or NaN.
std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    return shortestText(value);
}

// Two numbers in brackets. Built by appending: g++ 12 warns falsely (-Wrestrict) on a literal
// plus a string at -O3.
std::string pairJson(long long a, long long b) {
    std::string j = "[";
    j.append(std::to_string(a)).append(", ").append(std::to_string(b)).append("]");
    return j;
}

std::string nodeJson(NodeIndex n) { return pairJson(n.x, n.y); }

const char* vectorName(VectorMode mode) {
    switch (mode) {
        case VectorMode::None: return "none";
        case VectorMode::Grey: return "grey";
        case VectorMode::Colour: return "colour";
    }
    return "?";
}

const char* vtkFormatName(const RunPlan& plan) {
    if (plan.vtkFormat == VtkFormat::Ascii) return "ascii";
    return plan.vtkCompress ? "binary-zlib" : "binary";
}

template <class T, class F>
std::string optionalJson(const std::optional<T>& value, F&& format) {
    return value ? format(*value) : std::string("null");
}

bool allDigits(const std::string& text) {
    return text.size() >= 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stem>_<six digits or more>.<extension>", as numberedName writes them.
bool isNumbered(const std::string& name, const std::string& stem, const std::string& extension) {
    const std::string head = stem + "_";
    const std::string tail = "." + extension;
    if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    return allDigits(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

}  // namespace

std::string isoUtc(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string runRecordJson(const RunPlan& plan, const RunRecord& record) {
    const auto number = [](double v) { return jsonNumber(v); };
    const auto integer = [](long long v) { return std::to_string(v); };
    std::string probes = "[";
    for (std::size_t i = 0; i < plan.probes.size(); ++i) probes += (i > 0 ? ", " : "") + nodeJson(plan.probes[i]);
    probes += "]";
    std::string actions = "[";
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const SteeringAction& a = plan.actions[i];
        actions += std::string(i > 0 ? ", " : "") + "{\"step\": " + std::to_string(a.step) + ", \"kind\": \"" +
                   (a.kind == SteeringAction::Kind::Resize ? "resize" : "edit") +
                   "\", \"description\": " + jsonString(a.description) + "}";
    }
    actions += "]";
    const std::string status = !record.exitStatus       ? "running"
                               : *record.exitStatus == 0 ? "done"
                               : *record.exitStatus == 130 ? "interrupted"
                                                           : "failed";
    std::string j = "{\n";
    const auto field = [&j](const char* name, const std::string& value, bool last = false) {
        j += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
    };
    field("program", jsonString("strelo-sim"));
    field("version", jsonString(STRELO_VERSION));
    field("status", jsonString(status));
    field("exit_status", optionalJson(record.exitStatus, integer));
    field("start", jsonString(isoUtc(record.start)));
    field("end", record.end ? jsonString(isoUtc(*record.end)) : "null");
    field("steps_done", std::to_string(record.stepsDone));
    field("case", jsonString(plan.caseName));
    field("grid", pairJson(plan.geometry->SizeX(), plan.geometry->SizeY()));
    field("spacing", jsonNumber(plan.geometry->Spacing()));
    field("nu", jsonNumber(plan.nu));
    field("tau", jsonNumber(plan.tau));
    field("reynolds", optionalJson(plan.reynolds, number));
    field("velocity", jsonNumber(plan.velocity));
    field("reference_velocity", jsonNumber(plan.referenceVelocity));
    field("inlet_profile", plan.inletProfile ? jsonString(*plan.inletProfile == InletProfile::Parabolic ? "parabolic"
                                                                                                        : "uniform")
                                             : "null");
    field("world_velocity", optionalJson(plan.worldVelocity, number));
    field("lid_plane_offset", optionalJson(plan.lidPlaneOffset, number));
    field("collision", jsonString(collisionName(plan.collision)));
    field("mrt_flux_rate", optionalJson(plan.mrtFluxRate, number));
    field("steps", std::to_string(plan.steps));
    field("every", std::to_string(plan.every));
    field("output_node", optionalJson(plan.outputNode, nodeJson));
    field("probes", probes);
    field("probe_every", std::to_string(plan.probeEvery));
    field("until_steady", optionalJson(plan.untilSteady, number));
    field("field", jsonString(fieldName(plan.picture.field)));
    field("isolines", std::to_string(plan.picture.isolines));
    field("vectors", jsonString(vectorName(plan.picture.vectors)));
    field("scaling", optionalJson(plan.picture.scaling, integer));
    field("svg", plan.picture.svg ? "true" : "false");
    field("vtk", plan.vtk ? "true" : "false");
    field("vtk_format", jsonString(vtkFormatName(plan)));
    field("steering", actions);
    field("forces", plan.forces ? "true" : "false");
    field("forces_every", plan.forces ? integer(plan.forces->every) : "null");
    field("forces_reference_length", plan.forces ? number(plan.forces->length) : "null");
    field("forces_reference_velocity", plan.forces ? number(plan.forces->velocity) : "null");
    field("checkpoint_every", optionalJson(plan.checkpointEvery, integer));
    field("restart", plan.restartFile ? jsonString(plan.restartFile->string()) : "null");
    field("start_step", std::to_string(plan.startStep));
    field("overwrite", plan.overwrite ? "true" : "false");
    field("out", jsonString(plan.out.string()));
    field("threads", optionalJson(plan.threads, integer));
    field("instruction_set", plan.instructionSet ? jsonString(*plan.instructionSet) : "null", true);
    return j + "}\n";
}

void writeRunRecord(const RunPlan& plan, const RunRecord& record) {
    writeFileWhole(plan.out / RunRecordName, runRecordJson(plan, record));
}

bool isRunFileName(const std::string& name) {
    for (const char* fixed :
         {RunRecordName, CheckpointFileName, "flow.pvd", ProbeFileName, ForceFileName, OutputNodeLogName})
        if (name == fixed) return true;
    if (isNumbered(name, "flow", "vti")) return true;
    for (const Field f : AllFields)
        if (isNumbered(name, fieldName(f), "png") || isNumbered(name, fieldName(f), "svg")) return true;
    return false;
}

std::vector<std::filesystem::path> runFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (!entry.is_directory(ec) && isRunFileName(entry.path().filename().string())) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

void checkOutputFolderIsFree(const RunPlan& plan) {
    if (plan.overwrite) return;
    const std::vector<std::filesystem::path> found = runFilesIn(plan.out);
    if (found.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < found.size() && i < 3; ++i)
        names += (i > 0 ? ", " : "") + found[i].filename().string();
    if (found.size() > 3) names += ", ...";
    throw UsageError("--out: \"" + plan.out.string() + "\" holds " + std::to_string(found.size()) +
                     (found.size() == 1 ? " file" : " files") + " of another run (" + names +
                     "); expected a new or empty folder, or --overwrite to replace them");
}

void removeEarlierRunFiles(const RunPlan& plan) {
    if (!plan.overwrite) return;
    for (const std::filesystem::path& file : runFilesIn(plan.out)) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (ec)
            throw UsageError("--overwrite: cannot remove \"" + file.string() + "\" (" + ec.message() +
                             "); expected a folder whose files can be replaced");
    }
}

}  // namespace strelo_sim
