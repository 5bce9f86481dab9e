#pragma once
// A run the engine ended by its failure path because the output-node log could not be written
// (a full disk, most often): the engine only says that its calculation failed, so the host
// looks at the log and its folder, explains the failure in English and leaves the log whole.

#include <filesystem>
#include <optional>
#include <string>

namespace strelo_sim {

// When `log` exists and its last line is cut short, or its folder takes no more bytes: cuts
// the log back to its last complete line and returns one line naming the file, the cause and
// how many complete lines it keeps. A log as large as the process's file size limit (`ulimit
// -f`) failed for that limit. Empty when the log shows no sign of a failed write. `error`, when
// given, receives the error number of the cause (ENOSPC, EFBIG, ...), 0 when none is known.
std::optional<std::string> explainLogFailure(const std::filesystem::path& log, int* error = nullptr);

// `message` of a failed write into `folder`, with the cause the folder gives now when the
// message has none ("the write failed" becomes "the write failed: No space left on device");
// unchanged when the folder takes a byte now.
std::string withWriteCause(std::string message, const std::filesystem::path& folder);

}  // namespace strelo_sim
