// Whole-file writes through a temporary name, output file names and the output folder check.

#include "OutputFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "Options.h"

namespace strelo_sim {

namespace {

std::filesystem::path temporaryFor(const std::filesystem::path& file) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temporary = file;
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
    std::string name = ".";
    name += file.filename().string();
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    temporary.replace_filename(name);
    return temporary;
}

}  // namespace

void writeFileWhole(const std::filesystem::path& file, std::string_view contents) {
    const std::filesystem::path temporary = temporaryFor(file);
    std::error_code ignored;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot create \"" + temporary.string() + "\" to write \"" + file.string() + "\"");
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error("cannot write \"" + file.string() + "\": the write failed");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error("cannot write \"" + file.string() + "\": " + ec.message());
    }
}

std::string numberedName(std::string_view stem, long long step, std::string_view extension) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", step);
    return std::string(stem) + "_" + digits + "." + std::string(extension);
}

bool prepareOutputFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(folder, ec);
    if (existed && !std::filesystem::is_directory(folder, ec))
        throw UsageError("--out: \"" + folder.string() + "\" is not a folder; expected a writable folder");
    if (!existed) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw UsageError("--out: cannot create \"" + folder.string() + "\" (" + ec.message() +
                             "); expected a writable folder");
    }
    // Permissions alone do not tell (root, read-only mounts): try to create a file.
    const std::filesystem::path probe = temporaryFor(folder / "probe");
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            const std::string cause = std::error_code(errno, std::generic_category()).message();
            if (!existed) std::filesystem::remove(folder, ec);
            throw UsageError("--out: cannot write in \"" + folder.string() + "\" (" + cause +
                             "); expected a writable folder");
        }
    }
    std::filesystem::remove(probe, ec);
    return !existed;
}

}  // namespace strelo_sim
