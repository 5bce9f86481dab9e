#pragma once
// The whole validation: every case at the report's sizes, its table, plots and report.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace strelo_validate {

struct SuiteOptions {
    std::filesystem::path outDir = "out/validation";
    std::filesystem::path ghiaTable;  // the reference CSV of the lid-driven cavity
    unsigned jobs = 1;                // runs computed at the same time
    bool quick = false;               // only the sizes the tests run
    // The cases to run, by their keys (CaseKeys); empty: every case.
    std::vector<std::string> only;
};

// The keys of the cases that --only takes, in the report's order.
std::vector<std::string> CaseKeys();

// Runs the cases, writes report.md and the PNG plots into outDir, and tells the progress on
// `progress`. Returns true when every check passes. Throws std::runtime_error when the table
// cannot be read or the report or a plot cannot be written, std::invalid_argument for a key
// in `only` that names no case.
bool runSuite(const SuiteOptions& options, std::ostream& progress);

}  // namespace strelo_validate
