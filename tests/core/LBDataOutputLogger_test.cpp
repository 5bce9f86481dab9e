// Tests of the output-node data log: appending, closing, and failures that must not pass silently.

#include "Strelo.LB.Core/LBDataOutputLogger.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Strelo::LB::Core::LBDataOutputLogger;
using ::testing::HasSubstr;

// Binary mode keeps line ends as they are on disk, so the tests compare exact bytes. A file that
// cannot be opened reads as an empty string and then fails the comparison with the expected text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a directory of its own (tests run as separate processes, possibly at once).
class LBDataOutputLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("strelo-logger-" + std::to_string(::getpid()) + "-" + info->name());
        // Process ids are reused, so a folder left by an earlier run could have the same name; as
        // the logger appends, its old content would spoil the comparison.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
};

TEST_F(LBDataOutputLoggerTest, AppendsOneRecordPerLineAfterExistingContent) {
    const fs::path file = dir / "log.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the logger opens it.
    std::ofstream(file) << "earlier run\n";
    LBDataOutputLogger logger(file);
    EXPECT_TRUE(logger.IsOpen());
    EXPECT_EQ(logger.Path(), file);
    logger.AddData("0.1;0.2;1");
    // An empty record still takes a line of its own, seen as the two line feeds in a row in the
    // expected text.
    logger.AddData("");
    logger.AddData("0.3;0.4;1");
    logger.Close();
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_EQ(readFile(file), "earlier run\n0.1;0.2;1\n\n0.3;0.4;1\n");
}

TEST_F(LBDataOutputLoggerTest, LosesNoRecordOfALongRun) {
    const fs::path file = dir / "long.txt";
    std::ostringstream expected;
    {
        LBDataOutputLogger logger(file);
        // At about 40 bytes a record this comes to some 4 MB, far more than a stream buffer
        // usually holds, so records must survive many write-outs and not just the last one at
        // Close.
        for (int i = 0; i < 100'000; ++i) {
            const std::string record = std::to_string(i) + ";0.012345678901234;0.98765432109876";
            logger.AddData(record);
            expected << record << '\n';
        }
        logger.Close();
    }
    EXPECT_EQ(readFile(file), expected.str());
}

TEST_F(LBDataOutputLoggerTest, DestructorClosesAnOpenLog) {
    const fs::path file = dir / "unclosed.txt";
    {
        // Close is left out on purpose; the file is read after the inner scope, when the
        // destructor has run.
        LBDataOutputLogger logger(file);
        logger.AddData("last words");
    }
    EXPECT_EQ(readFile(file), "last words\n");
}

TEST_F(LBDataOutputLoggerTest, ClosingTwiceIsHarmlessAndWritingAfterCloseThrows) {
    const fs::path file = dir / "closed.txt";
    LBDataOutputLogger logger(file);
    logger.AddData("a");
    logger.Close();
    EXPECT_NO_THROW(logger.Close());
    try {
        logger.AddData("b");
        ADD_FAILURE() << "wrote to a closed log";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(file.string()));
        EXPECT_THAT(e.what(), HasSubstr("closed"));
    }
    // The refused record left no trace, and the record written before the close is intact.
    EXPECT_EQ(readFile(file), "a\n");
}

TEST_F(LBDataOutputLoggerTest, RecordWithALineFeedIsRefused) {
    const fs::path file = dir / "lines.txt";
    LBDataOutputLogger logger(file);
    // A line feed inside a record would break the rule of one record per line. The refusal comes
    // before anything is written, and the logger stays usable for the next record.
    EXPECT_THROW(logger.AddData("two\nlines"), std::invalid_argument);
    logger.AddData("one line");
    logger.Close();
    EXPECT_EQ(readFile(file), "one line\n");
}

TEST_F(LBDataOutputLoggerTest, DefaultConstructorWritesTheDefaultFileInTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back on both the normal and
    // the throwing path; otherwise TearDown would delete the directory the process is still in.
    fs::current_path(dir);
    try {
        LBDataOutputLogger logger;
        logger.AddData("default");
        logger.Close();
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    EXPECT_EQ(readFile(dir / LBDataOutputLogger::DefaultFileName), "default\n");
}

TEST_F(LBDataOutputLoggerTest, FileThatCannotBeOpenedIsNamed) {
    // Two ways to fail: a parent folder that does not exist, and a path that is itself a
    // directory.
    for (const fs::path& bad : {dir / "missing" / "log.txt", dir}) {
        SCOPED_TRACE(bad.string());
        try {
            LBDataOutputLogger logger(bad);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("'" + bad.string() + "'"));
        }
    }
}

// /dev/full accepts the open and fails every write with "no space left on device".
class LBDataOutputLoggerFullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so systems without the device
        // report a skip and not a failure.
        if (!fs::exists(device)) GTEST_SKIP() << device << " is not available";
    }
    const fs::path device = "/dev/full";
};

TEST_F(LBDataOutputLoggerFullDeviceTest, RecordsHeldInTheBufferFailAtClose) {
    LBDataOutputLogger logger(device);
    // One short record fits in the buffer, so nothing reaches the device yet and this call
    // succeeds. The error first shows when Close writes the buffer out; the log then counts as
    // closed, and a second Close is quiet.
    logger.AddData("one record");
    try {
        logger.Close();
        ADD_FAILURE() << "closed without an error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("/dev/full"));
    }
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_NO_THROW(logger.Close());
}

TEST_F(LBDataOutputLoggerFullDeviceTest, FailedWriteThrowsAndKeepsThrowing) {
    LBDataOutputLogger logger(device);
    // Counts the accepted records and bounds the loop, so a logger that hides the error fails the
    // assertion below instead of looping forever. At 51 bytes a line, a buffer of 8 KiB would fill
    // after about 160 records.
    int written = 0;
    bool failed = false;
    // The buffer fills after a few kilobytes, and its write-out fails.
    while (!failed && written < 1'000'000) {
        try {
            logger.AddData("0.012345678901234;0.98765432109876;1.0000000000001");
            ++written;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("/dev/full"));
            failed = true;
        }
    }
    ASSERT_TRUE(failed) << written << " records went to /dev/full without an error";
    try {
        // Once a record is lost, later ones are refused too, so the log cannot go on with a silent
        // gap. The first Close reports the failure once more, and the second has nothing left to
        // report.
        logger.AddData("after the failure");
        ADD_FAILURE() << "a record after a lost one was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("/dev/full"));
    }
    EXPECT_THROW(logger.Close(), std::runtime_error);
    EXPECT_NO_THROW(logger.Close());
}

TEST_F(LBDataOutputLoggerFullDeviceTest, DestructorSwallowsTheFailure) {
    // Destructors are noexcept by default, so an exception escaping this one would end the test
    // process through std::terminate and not reach the macro.
    EXPECT_NO_THROW({
        LBDataOutputLogger logger(device);
        logger.AddData("lost with the device");
    });
}

}  // namespace
