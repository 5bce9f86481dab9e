// Reading the Ghia, Ghia and Shin reference table from its CSV file.

#include "GhiaTable.h"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace strelo_validate {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int lineNumber, const std::string& what) {
    throw std::runtime_error("Ghia table " + file.string() + ", line " + std::to_string(lineNumber) + ": " + what);
}

// The whole field must be consumed. std::from_chars ignores the locale and skips no leading
// blanks, so an empty field, " 0.5" and "0.5x" all end in fail.
double parseNumber(const std::string& text, const std::filesystem::path& file, int lineNumber) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) fail(file, lineNumber, "'" + text + "' is not a number; expected a decimal");
    return value;
}

}  // namespace

GhiaTable loadGhiaTable(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("Ghia table " + file.string() + ": cannot be opened; expected a readable CSV file");
    GhiaTable table;
    bool headerSeen = false;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before any line is skipped, so blank and comment lines keep the reported number
        // equal to the one an editor shows.
        ++lineNumber;
        // getline leaves the carriage return of a CRLF file in place; it would break the exact
        // header match and the parse of the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '#') {
            // Drops the leading run of '#' and blanks; a line of nothing else adds no entry to
            // source.
            const std::size_t text = line.find_first_not_of("# ");
            if (text != std::string::npos) table.source.push_back(line.substr(text));
            continue;
        }
        if (!headerSeen) {
            if (line != "line,position,velocity") {
                fail(file, lineNumber, "header '" + line + "'; expected 'line,position,velocity'");
            }
            headerSeen = true;
            continue;
        }
        const std::size_t first = line.find(',');
        // For "u_at_y,0.5,-0.2" first is 6 and second is 10, so the fields are [0, 6), [7, 10) and
        // the rest from 11. With fewer than two commas second is npos.
        const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        if (second == std::string::npos || line.find(',', second + 1) != std::string::npos) {
            fail(file, lineNumber, "'" + line + "'; expected three comma-separated fields");
        }
        const std::string name = line.substr(0, first);
        // Braces evaluate left to right, so a bad position is reported before a bad velocity, and
        // both before an unknown line name.
        const ReferencePoint point{parseNumber(line.substr(first + 1, second - first - 1), file, lineNumber),
                                   parseNumber(line.substr(second + 1), file, lineNumber)};
        if (name == "u_at_y") {
            // Points keep the file's order; nothing here sorts them or rejects duplicates.
            table.uOnVerticalCentreLine.push_back(point);
        } else if (name == "v_at_x") {
            table.vOnHorizontalCentreLine.push_back(point);
        } else {
            fail(file, lineNumber, "line name '" + name + "'; expected u_at_y or v_at_x");
        }
    }
    // Reached without a header only if every line was blank or a comment, as any other first line
    // fails above.
    if (!headerSeen)
        throw std::runtime_error("Ghia table " + file.string() + ": no header; expected 'line,position,velocity'");
    if (table.uOnVerticalCentreLine.empty() || table.vOnHorizontalCentreLine.empty()) {
        throw std::runtime_error("Ghia table " + file.string() + ": expected rows for both u_at_y and v_at_x");
    }
    return table;
}

}  // namespace strelo_validate
