#pragma once
// The reference table of Ghia, Ghia and Shin (1982) for the lid-driven cavity at Re 100.

#include <filesystem>
#include <string>
#include <vector>

namespace strelo_validate {

struct ReferencePoint {
    double position = 0.0;  // along the line, in units of the cavity side
    double velocity = 0.0;  // in units of the lid speed
};

struct GhiaTable {
    std::vector<ReferencePoint> uOnVerticalCentreLine;    // u at (0.5, y), by y
    std::vector<ReferencePoint> vOnHorizontalCentreLine;  // v at (x, 0.5), by x
    std::vector<std::string> source;                      // the table's comment lines
};

// Reads the CSV: '#' comment lines, the header "line,position,velocity", then rows whose
// line is u_at_y or v_at_x. Throws std::runtime_error naming the file, the line number and
// what was expected there.
GhiaTable loadGhiaTable(const std::filesystem::path& file);

}  // namespace strelo_validate
