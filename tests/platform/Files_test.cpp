// Whole-file writes through a temporary sibling.

#include "platform/Files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Strelo::Platform::WriteFileWhole;
using Strelo::Platform::WriteThroughTemporary;

// Writes into a fresh folder for each test, then checks the contents and counts the directory
// entries. WriteThroughTemporary hands its writer a temporary path; an empty string returned from
// it lets the file be renamed into place, while a text or an exception means failure. The entry
// count shows whether a temporary was left behind, and reading the target shows whether an earlier
// file survived. SetUp has to fill folder first, since the paths are built from it.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "strelo-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts direct entries only, which is enough because a temporary is a sibling of its target.
    // The empty braces become the end iterator.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})); }

    fs::path folder;
};

TEST_F(FilesTest, ReplacesTheFileWholeAndLeavesNoTemporary) {
    const fs::path file = folder / "data.txt";
    // The longer text goes first: if the second write went over it in place, the rest of the old
    // text would still follow the new one.
    WriteFileWhole("", file, "old contents that are longer");
    WriteFileWhole("", file, "new");
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(entries(), 1u);
}

// What a signal handler ending the program calls: it removes the temporary of a write under
// way, and nothing once the writes are done.
TEST_F(FilesTest, RemovingTheTemporariesInProgressTakesOnlyThoseOfUnfinishedWrites) {
    const fs::path file = folder / "probes.csv";
    WriteFileWhole("", file, "finished");
    EXPECT_THROW(WriteThroughTemporary("", folder / "speed.png",
                                       [](const fs::path& temporary) -> std::string {
                                           // The unnamed stream is destroyed at the end of the
                                           // statement, so the file is written and closed before
                                           // the next line looks for it.
                                           std::ofstream(temporary) << "half";
                                           EXPECT_TRUE(fs::exists(temporary));
                                           Strelo::Platform::RemoveTemporariesInProgress();
                                           EXPECT_FALSE(fs::exists(temporary)) << temporary;
                                           // Reports success, so that control goes on to the
                                           // rename and the exception comes from there.
                                           return {};
                                       }),
                 std::runtime_error)
        << "its rename finds no temporary";
    // Now no write is under way, and the finished file has to survive the call.
    Strelo::Platform::RemoveTemporariesInProgress();
    EXPECT_EQ(read(file), "finished");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, AFailingWriterKeepsTheOldFileAndNamesWhoAndWhat) {
    const fs::path file = folder / "picture.png";
    WriteFileWhole("", file, "kept");
    try {
        WriteThroughTemporary("Painter", file, [](const fs::path& temporary) -> std::string {
            std::ofstream(temporary) << "half";
            return "disk full";
        });
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        // The message joins the first argument, the final path rather than the temporary one, and
        // the text the writer returned.
        EXPECT_EQ(std::string(e.what()), "Painter: cannot write \"" + file.string() + "\": disk full");
    }
    EXPECT_EQ(read(file), "kept");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, AWriterThatThrowsLeavesNoTemporaryBehind) {
    const fs::path file = folder / "log.txt";
    // The writer's own exception has to come through unchanged: a logic_error is not a
    // runtime_error, so wrapping it would fail this test.
    EXPECT_THROW(WriteThroughTemporary("", file,
                                       [](const fs::path& temporary) -> std::string {
                                           std::ofstream(temporary) << "half";
                                           throw std::logic_error("writer failed");
                                       }),
                 std::logic_error);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(FilesTest, AMissingFolderIsReportedWithTheFileName) {
    const fs::path file = folder / "missing" / "data.txt";
    try {
        WriteFileWhole("", file, "x");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        // Only the path is looked for, so the wording of the cause may vary.
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
}

}  // namespace
