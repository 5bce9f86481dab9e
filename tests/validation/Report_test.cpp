// The Markdown report: its table, its sections and the way it reaches the disk.

#include "Report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace strelo_validate {
namespace {

// Writes small reports into a scratch folder and compares their text with the expected Markdown,
// then checks the number formatting on its own. The fixture gives each of its tests a folder named
// after that test, so two of them never share a file, and removes it with all its content
// afterwards. Paths go through the fixture's folder, and the finished report is read back whole
// from disk.
class ReportFile : public testing::Test {
protected:
    void SetUp() override {
        mDir = std::filesystem::temp_directory_path() /
               ("strelo-report-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }
    std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path mDir;
};

TEST_F(ReportFile, CountsPassesEscapesCellsAndLinksTheImages) {
    // The second row carries a pipe, which would end its cell early, and a line break, which would
    // end the table row. They must come out as an escaped pipe and a space.
    const std::vector<ReportRow> rows = {
        {"Poiseuille", "LBGK", "width 8", "1.00e-03", "<= 2.00e-03", true},
        {"a | b", "MRT", "two\nlines", "5 %", "<= 1 %", false},
    };
    ReportSection section;
    section.title = "Plane Poiseuille flow";
    section.paragraphs = {"First.", "Second."};
    section.images = {"poiseuille-LBGK.png"};
    writeReport(mDir / "report.md", {"Preamble."}, rows, {section});

    const std::string text = read(mDir / "report.md");
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(text.rfind("# Validation report\n\nPreamble.\n\n**1 of 2 checks pass.**\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("| Case | Operator | Resolution | Error | Tolerance | Pass |\n|---|---|---|---|---|---|\n"),
              std::string::npos);
    EXPECT_NE(text.find("| Poiseuille | LBGK | width 8 | 1.00e-03 | <= 2.00e-03 | yes |\n"), std::string::npos);
    EXPECT_NE(text.find("| a \\| b | MRT | two lines | 5 % | <= 1 % | **no** |\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("\n## Plane Poiseuille flow\n\nFirst.\n\nSecond.\n\n![poiseuille-LBGK.png](poiseuille-LBGK.png)\n"),
        std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(mDir / "report.md.tmp"));
}

TEST_F(ReportFile, AFolderThatIsMissingIsNamed) {
    const std::filesystem::path file = mDir / "missing" / "report.md";
    try {
        writeReport(file, {}, {}, {});
        // Reached only when nothing was thrown; it records the failure, and the catch below is not
        // entered.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((mDir / "missing").string()), std::string::npos) << e.what();
    }
}

TEST(ReportNumbers, ScientificAndPercent) {
    EXPECT_EQ(scientific(0.0012345), "1.23e-03");
    // The optional argument counts significant digits: 2 leaves one decimal, while the default of
    // 3 gives 1.23e-03.
    EXPECT_EQ(scientific(2.5e-9, 2), "2.5e-09");
    EXPECT_EQ(percent(0.03372), "3.37 %");
    EXPECT_EQ(percent(-0.00221, 3), "-0.221 %");
}

}  // namespace
}  // namespace strelo_validate
