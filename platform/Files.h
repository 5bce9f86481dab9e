#pragma once
// Whole-file writes through a temporary name, so that a reader never sees half a file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Strelo::Platform {

// A hidden sibling of `file`, unique within this process: ".<name>.tmp-<pid>-<n>".
std::filesystem::path TemporarySiblingOf(const std::filesystem::path& file);

// Calls `write(temporary)` with a temporary sibling of `file`, then renames it onto `file`.
// `write` returns an empty string on success or the cause of its failure. On any failure the
// temporary is removed and std::runtime_error is thrown:
// "<who>: cannot write "<file>": <cause>" (without "<who>: " when `who` is empty).
void WriteThroughTemporary(std::string_view who, const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path& temporary)>& write);

// Removes the temporaries of the writes under way (WriteThroughTemporary registers each one
// before `write` creates it), for a signal handler that ends the program at once: no hidden
// half-written file stays behind. Async-signal-safe: it only reads atomics and calls unlink.
void RemoveTemporariesInProgress() noexcept;

// Writes `contents` as the whole of `file`, through a temporary sibling.
void WriteFileWhole(std::string_view who, const std::filesystem::path& file, std::string_view contents);

}  // namespace Strelo::Platform
