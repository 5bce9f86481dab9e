// Whole-file writes through a temporary sibling and a rename.

#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace Strelo::Platform {

namespace {

[[noreturn]] void fail(std::string_view who, const std::filesystem::path& file, const std::string& cause,
                       int error) {
    std::string message;
    if (!who.empty()) {
        message += who;
        message += ": ";
    }
    message += "cannot write \"";
    message += file.string();
    message += "\": ";
    message += cause;
    throw FileWriteError(message, error);
}

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of `contents` to `fd`; returns 0 or the error number of the write that failed.
int writeAll(int fd, std::string_view contents) {
    const char* at = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The temporaries being written, in fixed slots that a signal handler can read: a slot is
// Free, Filling (its path being copied in, not to be read) or Ready.
enum SlotState : int { Free, Filling, Ready };
constexpr std::size_t MaxPendingPath = 4096;
struct PendingSlot {
    std::atomic<int> state{Free};
    std::array<char, MaxPendingPath> path{};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
std::array<PendingSlot, 32> pendingSlots;

// Registers `temporary` for the life of the object; a write beyond the slots or with a longer
// path goes unregistered and only misses the clean-up on a hard exit.
class PendingTemporary {
public:
    explicit PendingTemporary(const std::filesystem::path& temporary) {
        const std::string& text = temporary.native();
        if (text.size() >= MaxPendingPath) return;
        for (PendingSlot& slot : pendingSlots) {
            int expected = Free;
            if (!slot.state.compare_exchange_strong(expected, Filling)) continue;
            std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
            slot.state.store(Ready);
            mSlot = &slot;
            return;
        }
    }
    ~PendingTemporary() {
        if (mSlot != nullptr) mSlot->state.store(Free);
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

private:
    PendingSlot* mSlot = nullptr;
};

}  // namespace

void RemoveTemporariesInProgress() noexcept {
    for (PendingSlot& slot : pendingSlots)
        if (slot.state.load() == Ready) ::unlink(slot.path.data());
}

std::filesystem::path TemporarySiblingOf(const std::filesystem::path& file) {
    static std::atomic<unsigned long> counter{0};
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
    std::string name = ".";
    name += file.filename().string();
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    std::filesystem::path temporary = file;
    temporary.replace_filename(name);
    return temporary;
}

void WriteThroughTemporary(std::string_view who, const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path& temporary)>& write) {
    const std::filesystem::path temporary = TemporarySiblingOf(file);
    const PendingTemporary pending(temporary);  // before the file exists, until it is gone or renamed
    std::error_code ignored;
    std::string cause;
    try {
        cause = write(temporary);
    } catch (...) {
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    if (!cause.empty()) {
        std::filesystem::remove(temporary, ignored);
        fail(who, file, cause, 0);
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ignored);
        fail(who, file, ec.message(), ec.value());
    }
}

bool IsOutOfSpace(int error) noexcept { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

void WriteFileWhole(std::string_view who, const std::filesystem::path& file, std::string_view contents) {
    int error = 0;
    try {
        WriteThroughTemporary(who, file, [contents, &error](const std::filesystem::path& temporary) -> std::string {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = errno;
                return "cannot create the temporary file \"" + temporary.string() + "\": " + errorText(error);
            }
            error = writeAll(fd, contents);
            // A file system that allocates late reports a full disk at the close.
            if (::close(fd) != 0 && error == 0) error = errno;
            return error != 0 ? errorText(error) : std::string();
        });
    } catch (const FileWriteError& e) {
        if (e.Error() == 0 && error != 0) throw FileWriteError(e.what(), error);
        throw;
    }
}

int AppendToFile(const std::filesystem::path& file, std::string_view contents) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = writeAll(fd, contents);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace Strelo::Platform
