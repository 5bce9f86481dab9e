// Writing the Markdown validation report.

#include "Report.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"

namespace strelo_validate {

namespace {

// A table cell may not hold a bar or a line break.
std::string cell(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '|') {
            // The backslash keeps the bar as text: "|error| <= 0.05" goes out as "\|error\| <=
            // 0.05" and stays one cell.
            out += "\\|";
        } else if (c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string scientific(double value, int digits) {
    char text[48];
    // %e counts the digits after the point, digits the significant ones, hence the - 1: 0.00123
    // with 3 gives "1.23e-03".
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    return text;
}

std::string percent(double fraction, int decimals) {
    char text[48];
    // Takes a fraction, not a percentage: 0.1234 with one decimal gives "12.3 %".
    std::snprintf(text, sizeof text, "%.*f %%", decimals, fraction * 100.0);
    return text;
}

void writeReport(const std::filesystem::path& file, const std::vector<std::string>& preamble,
                 const std::vector<ReportRow>& rows, const std::vector<ReportSection>& sections) {
    // The callback reports a failure by returning its text; the empty string at its end means the
    // file is complete.
    Strelo::Platform::WriteThroughTemporary("report", file, [&](const std::filesystem::path& temporary) -> std::string {
        std::ofstream out(temporary);
        if (!out) return "cannot create the temporary file \"" + temporary.string() + "\"";
        out << "# Validation report\n\n";
        // The blank line after each entry makes it a Markdown paragraph of its own.
        for (const std::string& line : preamble) out << line << "\n\n";
        std::size_t passed = 0;
        for (const ReportRow& row : rows) passed += row.pass ? 1 : 0;
        out << "**" << passed << " of " << rows.size() << " checks pass.**\n\n";
        out << "| Case | Operator | Resolution | Error | Tolerance | Pass |\n";
        out << "|---|---|---|---|---|---|\n";
        for (const ReportRow& row : rows) {
            out << "| " << cell(row.testCase) << " | " << cell(row.op) << " | " << cell(row.resolution) << " | "
                << cell(row.error) << " | " << cell(row.tolerance) << " | " << (row.pass ? "yes" : "**no**") << " |\n";
        }
        for (const ReportSection& section : sections) {
            out << "\n## " << section.title << "\n\n";
            for (const std::string& paragraph : section.paragraphs) out << paragraph << "\n\n";
            for (const std::string& image : section.images) out << "![" << image << "](" << image << ")\n\n";
        }
        // Closing flushes the buffer, so the test must come after it: a disk that fills up on the
        // last block would otherwise go unnoticed.
        out.close();
        if (!out) return "the write failed";
        return {};
    });
}

}  // namespace strelo_validate
