#pragma once
// The output-node data log: appends one record a line to a text file.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace Strelo::LB::Core {

class LBDataOutputLogger {
public:
    // The file that the no-argument constructor opens, in the working directory.
    static constexpr const char* DefaultFileName = "LBDataOutput.txt";

    // Opens DefaultFileName for appending. Throws std::runtime_error naming the file when it
    // cannot be opened.
    LBDataOutputLogger();
    // Opens `path` for appending (the host chooses the file). Throws as above.
    explicit LBDataOutputLogger(const std::filesystem::path& path);
    // Closes the log if still open; a failure here is swallowed (Close reports it).
    ~LBDataOutputLogger();
    LBDataOutputLogger(const LBDataOutputLogger&) = delete;
    LBDataOutputLogger& operator=(const LBDataOutputLogger&) = delete;

    // Appends the record and a line feed. Throws std::runtime_error naming the file when the
    // write fails (the stream buffers, so a failing device may show at a later record or at
    // Close; once a record is lost every later call throws) or the log has been closed, and
    // std::invalid_argument for a record that contains a line feed.
    void AddData(const std::string& record);
    // Flushes and closes. Throws std::runtime_error naming the file when the flush or close
    // fails. Closing a closed log does nothing.
    void Close();

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return mPath; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const;
    };
    std::filesystem::path mPath;
    std::unique_ptr<std::FILE, FileCloser> mFile;
};

}  // namespace Strelo::LB::Core
