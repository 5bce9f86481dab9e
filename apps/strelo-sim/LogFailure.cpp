// Diagnosis of a failed output-node log: a cut last line, or a folder that refuses a write.

#include "LogFailure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "platform/Files.h"

namespace strelo_sim {

namespace {

// The cause when the folder of `file` refuses a byte now ("No space left on device"), else
// empty; `error` receives its error number.
std::string refusedWrite(const std::filesystem::path& file, int& error) {
    const std::filesystem::path probe = Strelo::Platform::TemporarySiblingOf(file);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = errno;
        return std::error_code(error, std::generic_category()).message();
    }
    // One byte is enough: a full file system has no block to put it in.
    const char byte = '\n';
    std::string cause;
    if (::write(fd, &byte, 1) != 1 || ::fsync(fd) != 0) {
        error = errno;
        cause = std::error_code(error, std::generic_category()).message();
    }
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return cause;
}

std::string refusedWrite(const std::filesystem::path& file) {
    int ignored = 0;
    return refusedWrite(file, ignored);
}

// True when a file of `size` bytes has reached the process's file size limit.
bool atFileSizeLimit(std::uintmax_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= limit.rlim_cur;
}

}  // namespace

std::string withWriteCause(std::string message, const std::filesystem::path& folder) {
    // The words of the file writers and of Cairo for a write that failed without a reason.
    for (const std::string_view vague : {"the write failed", "error while writing to output stream"}) {
        const std::size_t at = message.find(vague);
        if (at == std::string::npos || message.compare(at + vague.size(), 1, ":") == 0) continue;
        const std::string cause = refusedWrite(folder / "write-check");
        if (!cause.empty()) message.insert(at + vague.size(), ": " + cause);
        break;
    }
    return message;
}

std::optional<std::string> explainLogFailure(const std::filesystem::path& log, int* error) {
    std::error_code ec;
    if (error != nullptr) *error = 0;
    if (!std::filesystem::is_regular_file(log, ec)) return std::nullopt;
    std::string text;
    {
        std::ifstream in(log, std::ios::binary);
        if (!in) return std::nullopt;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const bool cut = !text.empty() && text.back() != '\n';
    int causeError = 0;
    std::string cause = refusedWrite(log, causeError);
    if (cause.empty() && atFileSizeLimit(text.size())) {
        causeError = EFBIG;
        cause = std::error_code(causeError, std::generic_category()).message();
    }
    if (!cut && cause.empty()) return std::nullopt;
    if (cause.empty()) cause = "a write was cut short";
    if (error != nullptr) *error = causeError;
    const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    long long lines = 0;
    for (std::size_t i = 0; i < whole; ++i) lines += text[i] == '\n' ? 1 : 0;
    std::string kept = "it keeps its " + std::to_string(lines) + " complete lines";
    if (cut) {
        std::filesystem::resize_file(log, whole, ec);
        if (ec) kept = "its last line is cut short and could not be removed (" + ec.message() + ")";
    }
    return "writing the output-node log \"" + log.string() + "\" failed (" + cause + "); " + kept;
}

}  // namespace strelo_sim
