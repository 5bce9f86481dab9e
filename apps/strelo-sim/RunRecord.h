#pragma once
// The run's record run.json, and the output folder's claim: a run does not mix its files with
// those of another.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
    // The run failed because a file could not grow: a full disk, a quota, the file size limit.
    bool diskFull = false;
    std::string message;         // why a run that did not finish ended, as said on standard error
    std::string instructionSet;  // the engine's, the default included
    long long pid = 0;           // the process, whose temporaries are ".<name>.tmp-<pid>-<n>"
    // The files the run writes, each recorded before it is first written: names of their own,
    // and the numbered files ("speed_<step>.png") of the picture steps from stepFilesFrom to
    // stepFilesTo. --overwrite removes these and nothing else.
    std::vector<std::string> files;
    std::vector<std::string> stepFiles;
    std::optional<long long> stepFilesFrom;
    long long stepFilesTo = 0;
};

// The record as JSON: the plan's parameters, the program's version, the times and the outcome.
std::string runRecordJson(const RunPlan& plan, const RunRecord& record);
// Writes it to the output folder through a temporary and a rename; on a disk that takes no new
// file, over the earlier record in place. Throws FileWriteError naming the cause.
void writeRunRecord(const RunPlan& plan, const RunRecord& record);

// "<stem>_<step>.<extension>": the form of a numbered file in RunRecord::stepFiles.
std::string stepFilePattern(std::string_view stem, std::string_view extension);

// True for the names this program writes into an output folder: run.json, checkpoint.bin,
// flow.pvd, probes.csv, output-node.txt, flow_<step>.vti and <field>_<step>.png/.svg.
bool isRunFileName(const std::string& name);

// The run's files already in `folder` (none when it does not exist), sorted by name.
std::vector<std::filesystem::path> runFilesIn(const std::filesystem::path& folder);

// Refuses (UsageError) a folder holding another run's files unless the plan overwrites.
// Writes nothing.
void checkOutputFolderIsFree(const RunPlan& plan);

// With --overwrite: removes the files that the run.json in the folder records as its run's,
// and that run's temporaries; never a file this run reads, a symbolic link or a folder. A
// folder without run.json holds no run's files. Throws UsageError, removing nothing, when the
// run.json there is not a record this program wrote.
void removeEarlierRunFiles(const RunPlan& plan);

}  // namespace strelo_sim
