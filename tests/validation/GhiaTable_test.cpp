// Reading the Ghia, Ghia and Shin reference table.

#include "GhiaTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace strelo_validate {
namespace {

// STRELO_VALIDATION_DATA comes from the build as a string literal naming the data directory;
// without it this does not compile.
const std::filesystem::path TablePath = std::filesystem::path(STRELO_VALIDATION_DATA) / "ghia-re100.csv";

TEST(GhiaTable, TheCopyHoldsBothCentreLinesAndNamesItsSource) {
    const GhiaTable table = loadGhiaTable(TablePath);
    // The sizes are asserted, not just expected, because the checks below index up to element 9
    // and call front() and back().
    ASSERT_EQ(table.uOnVerticalCentreLine.size(), 17u);
    ASSERT_EQ(table.vOnHorizontalCentreLine.size(), 17u);
    // The walls and the lid close each line.
    EXPECT_EQ(table.uOnVerticalCentreLine.front().position, 0.0);
    // Velocities are in units of the lid speed, so the lid itself has exactly 1.
    EXPECT_EQ(table.uOnVerticalCentreLine.back().velocity, 1.0);
    EXPECT_EQ(table.vOnHorizontalCentreLine.back().velocity, 0.0);
    // The strongest back-flow of u and the two extremes of v at Re 100.
    EXPECT_EQ(table.uOnVerticalCentreLine[7].velocity, -0.21090);
    EXPECT_EQ(table.vOnHorizontalCentreLine[7].velocity, 0.17527);
    EXPECT_EQ(table.vOnHorizontalCentreLine[9].velocity, -0.24533);
    // Stops the test here if there is no source line, since front() of an empty container is
    // undefined.
    ASSERT_FALSE(table.source.empty());
    EXPECT_NE(table.source.front().find("Ghia"), std::string::npos);
    EXPECT_NE(table.source.front().find("1982"), std::string::npos);
}

// Gives each test one temporary file. write() replaces its content, so a loop over cases can reuse
// it, and TearDown removes it even after a fatal assertion.
class GhiaTableErrors : public testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the loader opens the file.
        std::ofstream(mFile) << text;
        return mFile;
    }
    void TearDown() override { std::filesystem::remove(mFile); }

    // Initialized while the fixture is being constructed, when GoogleTest already has a current
    // test; its name keeps tests of this fixture from sharing a file.
    std::filesystem::path mFile = std::filesystem::temp_directory_path() /
                                  ("strelo-ghia-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
};

TEST_F(GhiaTableErrors, NameTheLineAndWhatWasExpected) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"# src\nline,pos,vel\n", "line 2: header 'line,pos,vel'; expected 'line,position,velocity'"},
        {"line,position,velocity\nu_at_y,0.5,x\nv_at_x,0,0\n", "line 2: 'x' is not a number"},
        {"line,position,velocity\nu_at_y,0.5\n", "line 2: 'u_at_y,0.5'; expected three comma-separated fields"},
        {"line,position,velocity\nu_at_y,0,0\nw_at_x,0,0\n", "line 3: line name 'w_at_x'; expected u_at_y or v_at_x"},
        {"line,position,velocity\nu_at_y,0,0\n", "expected rows for both u_at_y and v_at_x"},
        {"# only a comment\n", "no header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::filesystem::path file = write(c.text);
        try {
            loadGhiaTable(file);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // Every message must also name the file, whichever rule the text breaks.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
}

TEST(GhiaTable, AMissingFileIsNamed) {
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type. If nothing is thrown, the handler is skipped and EXPECT_THROW fails.
    EXPECT_THROW(
        {
            try {
                loadGhiaTable("/nonexistent/ghia.csv");
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("/nonexistent/ghia.csv"), std::string::npos);
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace strelo_validate
