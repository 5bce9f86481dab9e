#pragma once
// Files that appear whole or not at all, and the names of the run's output files.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace strelo_sim {

// Writes `contents` under a hidden temporary name in the same folder and renames it to `file`,
// so that an interrupted run never leaves a half-written file. Throws std::runtime_error
// naming the file and the cause.
void writeFileWhole(const std::filesystem::path& file, std::string_view contents);

// A text file that grows during a run, one line per sample: the worker adds lines, the main
// thread writes what has come since its last write. The first write puts the header and the
// lines in place whole (through a temporary name); later ones append, and a failed append is
// cut back to the last whole line. So the file holds every line up to the last write, each
// complete, and memory holds only the lines not yet written.
class GrowingFile {
public:
    GrowingFile(std::filesystem::path file, std::string header);

    // Any thread. `lines` ends with a newline.
    void Add(std::string_view lines);
    // The main thread. Throws std::runtime_error naming the file and the cause; the lines
    // not written stay pending.
    void Write();
    const std::filesystem::path& File() const { return mFile; }

private:
    std::filesystem::path mFile;
    std::mutex mMutex;  // guards mPending
    std::string mPending;
    bool mStarted = false;         // main thread only
    std::uintmax_t mWritten = 0;   // bytes in the file after the last good write; main thread only
};

// "<stem>_<step, six digits or more>.<extension>", so that the files sort by step.
std::string numberedName(std::string_view stem, long long step, std::string_view extension);

// Numbers in the output files: the shortest text that reads back as the same double
// (std::to_chars), whatever locale the process runs in.
void appendShortest(std::string& text, double value);
std::string shortestText(double value);
// The same in JSON: "null" for a value that is not finite.
std::string jsonNumber(double value);

// The output-node log inside the output folder.
inline constexpr const char* OutputNodeLogName = "output-node.txt";

// Makes `folder` (and missing parents) and checks that a file can be created in it. Throws
// UsageError naming the folder and the cause. Returns true when it created the folder.
bool prepareOutputFolder(const std::filesystem::path& folder);

}  // namespace strelo_sim
