// Whole-file writes through a temporary name, output file names and the output folder check.

#include "OutputFiles.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "Options.h"
#include "platform/Files.h"

namespace strelo_sim {

void writeFileWhole(const std::filesystem::path& file, std::string_view contents) {
    Strelo::Platform::WriteFileWhole("", file, contents);
}

// The zero padding is a minimum width: step 42 of stem "rho" with extension "vtk" gives
// "rho_000042.vtk", while step 1234567 keeps its seven digits. The buffer holds any long long,
// sign included.
std::string numberedName(std::string_view stem, long long step, std::string_view extension) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", step);
    return std::string(stem) + "_" + digits + "." + std::string(extension);
}

bool prepareOutputFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(folder, ec);
    // An existing path must be a folder; a plain file of that name is refused before anything is
    // created.
    if (existed && !std::filesystem::is_directory(folder, ec))
        throw UsageError("--out: \"" + folder.string() + "\" is not a folder; expected a writable folder");
    if (!existed) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw UsageError("--out: cannot create \"" + folder.string() + "\" (" + ec.message() +
                             "); expected a writable folder");
    }
    // Permissions alone do not tell (root, read-only mounts): try to create a file.
    const std::filesystem::path probe = Strelo::Platform::TemporarySiblingOf(folder / "probe");
    {
        // The inner scope closes the stream before the probe file is removed below.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            // The cause is turned into text first, since the removal that follows can overwrite
            // errno. Only a folder made by this call is taken away again.
            const std::string cause = std::error_code(errno, std::generic_category()).message();
            if (!existed) std::filesystem::remove(folder, ec);
            throw UsageError("--out: cannot write in \"" + folder.string() + "\" (" + cause +
                             "); expected a writable folder");
        }
    }
    std::filesystem::remove(probe, ec);
    return !existed;
}

void appendShortest(std::string& text, double value) {
    char digits[32];
    // The shortest form of a double needs at most 24 characters, so it fits. to_chars writes no
    // terminating null, hence the append up to result.ptr.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

std::string shortestText(double value) {
    std::string text;
    appendShortest(text, value);
    return text;
}

}  // namespace strelo_sim
