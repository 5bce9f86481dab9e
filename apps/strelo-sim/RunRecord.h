#pragma once
// The run's record run.json, and the output folder's claim: a run does not mix its files with
// those of another.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "RunPlan.h"

namespace strelo_sim {

inline constexpr const char* RunRecordName = "run.json";

// "2026-12-24T13:15:02Z".
std::string isoUtc(std::chrono::system_clock::time_point when);

struct RunRecord {
    std::chrono::system_clock::time_point start;
    std::optional<std::chrono::system_clock::time_point> end;  // empty while running
    long long stepsDone = 0;
    std::optional<int> exitStatus;  // empty while running
};

// The record as JSON: the plan's parameters, the program's version, the times and the outcome.
std::string runRecordJson(const RunPlan& plan, const RunRecord& record);
// Writes it to the output folder through a temporary and a rename.
void writeRunRecord(const RunPlan& plan, const RunRecord& record);

// True for the names this program writes into an output folder: run.json, checkpoint.bin,
// flow.pvd, probes.csv, output-node.txt, flow_<step>.vti and <field>_<step>.png/.svg.
bool isRunFileName(const std::string& name);

// The run's files already in `folder` (none when it does not exist), sorted by name.
std::vector<std::filesystem::path> runFilesIn(const std::filesystem::path& folder);

// Refuses (UsageError) a folder holding another run's files unless the plan overwrites.
// Writes nothing.
void checkOutputFolderIsFree(const RunPlan& plan);

// With --overwrite: removes the run files found in the folder, and nothing else.
void removeEarlierRunFiles(const RunPlan& plan);

}  // namespace strelo_sim
