// Whole-file writes through a temporary name, output file names and the output folder check.

#include "apps/host/OutputFiles.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "apps/host/UsageError.h"
#include "platform/Files.h"

namespace strelo_sim {

// Output reaches disk here in two ways: whole files go through the platform's writer, and a
// growing log buffers its text under a mutex until it is flushed. The log's first flush uses the
// whole-file route and later ones append, with a byte count marking where a failed append is cut
// back. The remaining functions build file names, probe the output folder and format doubles.
void writeFileWhole(const std::filesystem::path& file, std::string_view contents) {
    Strelo::Platform::WriteFileWhole("", file, contents);
}

GrowingFile::GrowingFile(std::filesystem::path file, std::string header)
    : mFile(std::move(file)), mPending(std::move(header)) {}

void GrowingFile::Add(std::string_view lines) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPending += lines;
}

void GrowingFile::Write() {
    // Swapping the text out under the lock keeps disk access outside it, so Add never waits for a
    // write.
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        lines.swap(mPending);
    }
    const auto keep = [&] {  // back in front of whatever came meanwhile
        std::lock_guard<std::mutex> lock(mMutex);
        mPending.insert(0, lines);
    };
    // Until a first write succeeds, each call retries the whole file; the header is still at the
    // front because keep() puts the failed text back there.
    if (!mStarted) {
        try {
            writeFileWhole(mFile, lines);
        } catch (...) {
            keep();
            throw;
        }
        mStarted = true;
        mWritten = lines.size();
        return;
    }
    // Tested only after the first write, so even an empty header and no lines still create the
    // file.
    if (lines.empty()) return;
    if (const int error = Strelo::Platform::AppendToFile(mFile, lines)) {
        std::error_code ec;
        std::filesystem::resize_file(mFile, mWritten, ec);  // no part of a line stays behind
        keep();
        throw Strelo::Platform::FileWriteError("cannot append to \"" + mFile.string() + "\": " +
                                                   std::error_code(error, std::generic_category()).message(),
                                               error);
    }
    mWritten += lines.size();
}

std::string numberedName(std::string_view stem, long long step, std::string_view extension) {
    // A long long needs at most 20 characters, so the buffer also holds steps beyond six digits:
    // 42 gives "000042", 1234567 stays "1234567".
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
    const std::filesystem::path probe = Strelo::Platform::TemporarySiblingOf(folder / "probe");
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            // errno is read before the folder is removed, since that call may overwrite it.
            const std::string cause = std::error_code(errno, std::generic_category()).message();
            if (!existed) std::filesystem::remove(folder, ec);
            throw UsageError("--out: cannot write in \"" + folder.string() + "\" (" + cause +
                             "); expected a writable folder");
        }
    }
    // The inner scope has closed the stream by now; a failed removal is ignored.
    std::filesystem::remove(probe, ec);
    return !existed;
}

void appendShortest(std::string& text, double value) {
    // The shortest form of a double takes at most 24 characters, such as -2.2250738585072014e-308,
    // so to_chars cannot run out of room. It writes no terminating NUL, hence the append up to
    // result.ptr.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

std::string shortestText(double value) {
    std::string text;
    appendShortest(text, value);
    return text;
}

std::string jsonNumber(double value) {
    // JSON has no literal for NaN or infinity.
    if (!std::isfinite(value)) return "null";
    return shortestText(value);
}

}  // namespace strelo_sim
