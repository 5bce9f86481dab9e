#pragma once
// Whole-file writes through a temporary name, so that a reader never sees half a file.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Strelo::Platform {

// A write that failed, with the error number of the call that failed (0 when no call gave one).
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& message, int error) : std::runtime_error(message), mError(error) {}
    int Error() const noexcept { return mError; }

private:
    int mError;
};

// True for the errors of a file that cannot grow: a full disk (ENOSPC), a used-up quota
// (EDQUOT) and the process's file size limit (EFBIG, `ulimit -f`, once SIGXFSZ is ignored).
bool IsOutOfSpace(int error) noexcept;

// A hidden sibling of `file`, unique within this process: ".<name>.tmp-<pid>-<n>".
std::filesystem::path TemporarySiblingOf(const std::filesystem::path& file);

// Calls `write(temporary)` with a temporary sibling of `file`, then renames it onto `file`.
// `write` returns an empty string on success or the cause of its failure. On any failure the
// temporary is removed and std::runtime_error is thrown:
// FileWriteError: "<who>: cannot write "<file>": <cause>" (without "<who>: " when `who` is
// empty), with the error number of a failed rename.
void WriteThroughTemporary(std::string_view who, const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path& temporary)>& write);

// Removes the temporaries of the writes under way (WriteThroughTemporary registers each one
// before `write` creates it), for a signal handler that ends the program at once: no hidden
// half-written file stays behind. Async-signal-safe: it only reads atomics and calls unlink.
void RemoveTemporariesInProgress() noexcept;

// Writes `contents` as the whole of `file`, through a temporary sibling. Throws FileWriteError
// naming the file and the cause the system gives ("No space left on device", "File too large"),
// with its error number.
void WriteFileWhole(std::string_view who, const std::filesystem::path& file, std::string_view contents);

// Appends `contents` to `file`, which must exist. Returns 0 or the error number of the call
// that failed; a failed append may have written a part.
int AppendToFile(const std::filesystem::path& file, std::string_view contents);

}  // namespace Strelo::Platform
