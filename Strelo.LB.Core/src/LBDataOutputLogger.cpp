// The output-node data log.

#include "Strelo.LB.Core/LBDataOutputLogger.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Strelo::LB::Core {

namespace {

// errno is 0 when the stream only reports an error indicator set by an earlier write.
std::string reason(int error) { return error != 0 ? std::generic_category().message(error) : "an earlier write failed"; }

}  // namespace

void LBDataOutputLogger::FileCloser::operator()(std::FILE* f) const { std::fclose(f); }

LBDataOutputLogger::LBDataOutputLogger() : LBDataOutputLogger(std::filesystem::path(DefaultFileName)) {}

LBDataOutputLogger::LBDataOutputLogger(const std::filesystem::path& path) : mPath(path) {
    errno = 0;
    mFile.reset(std::fopen(mPath.c_str(), "a"));
    if (!mFile)
        throw std::runtime_error("LBDataOutputLogger: cannot open '" + mPath.string() +
                                 "' for appending: " + reason(errno));
}

// The unique_ptr closes a file still open; its error, if any, goes unreported here.
LBDataOutputLogger::~LBDataOutputLogger() = default;

bool LBDataOutputLogger::IsOpen() const { return mFile != nullptr; }

void LBDataOutputLogger::AddData(const std::string& record) {
    if (!mFile) throw std::runtime_error("LBDataOutputLogger: cannot write to '" + mPath.string() + "': it is closed");
    if (record.find('\n') != std::string::npos)
        throw std::invalid_argument("LBDataOutputLogger: a record for '" + mPath.string() +
                                    "' contains a line feed; expected one line");
    // The stream buffers, so a failing device shows up when the buffer is written out, which
    // may be during a later record; the error indicator stays set, so every call after a lost
    // record throws as well, and Close reports it too.
    if (std::ferror(mFile.get()))
        throw std::runtime_error("LBDataOutputLogger: writing to '" + mPath.string() +
                                 "' failed earlier; records have been lost");
    errno = 0;
    const bool written = std::fwrite(record.data(), 1, record.size(), mFile.get()) == record.size() &&
                         std::fputc('\n', mFile.get()) != EOF;
    if (!written || std::ferror(mFile.get()))
        throw std::runtime_error("LBDataOutputLogger: writing to '" + mPath.string() + "' failed: " + reason(errno));
}

void LBDataOutputLogger::Close() {
    if (!mFile) return;
    std::FILE* file = mFile.release();
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;  // closes the descriptor even when it fails
    if (!flushed || !closed)
        throw std::runtime_error("LBDataOutputLogger: closing '" + mPath.string() +
                                 "' failed: " + reason(flushed ? errno : flushError));
}

}  // namespace Strelo::LB::Core
