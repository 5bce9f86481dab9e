// The explanation of a failed output-node log and of vague write failures.

#include "LogFailure.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the bytes are in the file before the next call looks at it.
void writeAll(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class LogFailureTest : public strelo_sim_test::TempFolder {
protected:
    void TearDown() override {
        // The mount goes before the base class's teardown, so that step meets the plain folder
        // again. MNT_DETACH takes the mount out of the tree even while something in it is still in
        // use.
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
        TempFolder::TearDown();
    }
    // A 64 KiB file system on `dir`, filled to the last byte; false where mounting is not allowed.
    bool mountFull() {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
        mounted = true;
        fill();
        return true;
    }
    // Writes `dir`/fill until the file system takes no more.
    void fill() {
        // Each block is flushed at once, so a full file system fails the stream at that block and
        // ends the loop. The bound of 64 blocks is 256 KiB, four times the size of the mount.
        std::ofstream out(dir / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && out; ++i) out << block << std::flush;
    }
    // Set only after a successful mount, so TearDown does not unmount a folder that was left as it
    // was.
    bool mounted = false;
};

TEST_F(LogFailureTest, ACutLastLineIsRemovedAndTheCompleteLinesKept) {
    const fs::path log = dir / "output-node.txt";
    // Two complete lines of 10 bytes each, then 7 bytes without a newline: the log must shrink
    // from 27 to 20 bytes.
    writeAll(log, "Ux: 1 2 3\nUx: 4 5 6\nUx: 7 8");
    const auto message = strelo_sim::explainLogFailure(log);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "writing the output-node log \"" + log.string() +
                            "\" failed (a write was cut short); it keeps its 2 complete lines");
    EXPECT_EQ(readAll(log), "Ux: 1 2 3\nUx: 4 5 6\n");
    EXPECT_EQ(fs::directory_iterator(dir)->path(), log) << "no probe file left behind";
}

TEST_F(LogFailureTest, AWholeLogInAWritableFolderIsNoFailure) {
    const fs::path log = dir / "output-node.txt";
    // An empty log has no cut line, so it counts as whole, just like one that ends in a newline.
    for (const std::string text : {"", "Ux: 1 2 3\n"}) {
        writeAll(log, text);
        EXPECT_FALSE(strelo_sim::explainLogFailure(log)) << text;
        EXPECT_EQ(readAll(log), text);
    }
    EXPECT_FALSE(strelo_sim::explainLogFailure(dir / "missing.txt"));
    EXPECT_EQ(strelo_sim::withWriteCause("cannot write \"a.csv\": the write failed", dir),
              "cannot write \"a.csv\": the write failed")
        << "a folder that takes bytes gives no cause";
}

TEST_F(LogFailureTest, AFullFileSystemIsNamedAsTheCause) {
    if (!mountFull()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const fs::path log = dir / "output-node.txt";
    std::error_code ec;
    fs::rename(dir / "fill", log, ec);  // a log of 64 KiB of one unfinished line
    ASSERT_FALSE(ec) << ec.message();
    const auto message = strelo_sim::explainLogFailure(log);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("failed (No space left on device); it keeps its 0 complete lines"), std::string::npos)
        << *message;
    EXPECT_EQ(fs::file_size(log), 0u);

    // Cutting the log to 0 bytes gave its space back. Without this second fill the folder would
    // take bytes and no cause would be added.
    fill();  // full again
    // The first two texts end in a vague write error and gain the cause. The third already names
    // one and the fourth is about no write, so both come back unchanged.
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"cannot write \"a.csv\": the write failed", "cannot write \"a.csv\": the write failed: No space left on device"},
        {"WritePng: cannot write \"a.png\": error while writing to output stream",
         "WritePng: cannot write \"a.png\": error while writing to output stream: No space left on device"},
        {"cannot write \"a.csv\": the write failed: Permission denied",
         "cannot write \"a.csv\": the write failed: Permission denied"},
        {"the flow diverged", "the flow diverged"},
    };
    for (const auto& c : cases) EXPECT_EQ(strelo_sim::withWriteCause(c.in, dir), c.out);
}

}  // namespace
