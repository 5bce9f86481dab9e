#pragma once
// The Markdown validation report: one table of every check, then a section per case.

#include <filesystem>
#include <string>
#include <vector>

namespace strelo_validate {

struct ReportRow {
    std::string testCase;
    std::string op;
    std::string resolution;
    std::string error;
    std::string tolerance;
    bool pass = false;
};

struct ReportSection {
    std::string title;
    std::vector<std::string> paragraphs;
    std::vector<std::string> images;  // file names beside the report
};

// Writes the report whole: under a temporary name, then renamed. Throws std::runtime_error
// naming the file when it cannot be written.
void writeReport(const std::filesystem::path& file, const std::vector<std::string>& preamble,
                 const std::vector<ReportRow>& rows, const std::vector<ReportSection>& sections);

// "1.23e-03", the form the table uses for errors and tolerances.
std::string scientific(double value, int digits = 3);
// "12.3 %"
std::string percent(double fraction, int decimals = 2);

}  // namespace strelo_validate
