#pragma once
// Files that appear whole or not at all, and the names of the run's output files.

#include <filesystem>
#include <string>
#include <string_view>

namespace strelo_sim {

// Writes `contents` under a hidden temporary name in the same folder and renames it to `file`,
// so that an interrupted run never leaves a half-written file. Throws std::runtime_error
// naming the file and the cause.
void writeFileWhole(const std::filesystem::path& file, std::string_view contents);

// "<stem>_<step, six digits or more>.<extension>", so that the files sort by step.
std::string numberedName(std::string_view stem, long long step, std::string_view extension);

// Numbers in the output files: the shortest text that reads back as the same double
// (std::to_chars), whatever locale the process runs in.
void appendShortest(std::string& text, double value);
std::string shortestText(double value);

// The output-node log inside the output folder.
inline constexpr const char* OutputNodeLogName = "output-node.txt";

// Makes `folder` (and missing parents) and checks that a file can be created in it. Throws
// UsageError naming the folder and the cause. Returns true when it created the folder.
bool prepareOutputFolder(const std::filesystem::path& folder);

}  // namespace strelo_sim
