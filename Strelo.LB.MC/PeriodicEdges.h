#pragma once
// Which edges of the grid are periodic, and their spellings: a population that leaves the grid
// across a periodic edge enters it at the opposite edge. Off on both axes by default, where a
// population whose source lies beyond the grid keeps its value.

#include <array>
#include <optional>
#include <string_view>

namespace Strelo::LB::MC {

struct PeriodicEdges {
    bool x = false;  // the first and the last column are neighbours
    bool y = false;  // the first and the last row are neighbours
    bool operator==(const PeriodicEdges&) const = default;
    bool any() const { return x || y; }
};

struct PeriodicEdgesRow {
    PeriodicEdges edges;
    const char* spelling;  // as a command line, run.json or a keyword argument gives it
};

inline constexpr std::array<PeriodicEdgesRow, 4> PeriodicEdgesRows{{
    {{false, false}, "none"},
    {{true, false}, "x"},
    {{false, true}, "y"},
    {{true, true}, "xy"},
}};

constexpr const char* PeriodicEdgesSpelling(PeriodicEdges edges) {
    for (const PeriodicEdgesRow& row : PeriodicEdgesRows) {
        if (row.edges == edges) return row.spelling;
    }
    return "none";  // not reached: the rows hold every pair
}

// The edges spelled `text` exactly ("none", "x", "y" or "xy"), or empty for any other text.
constexpr std::optional<PeriodicEdges> ParsePeriodicEdges(std::string_view text) {
    for (const PeriodicEdgesRow& row : PeriodicEdgesRows) {
        if (text == std::string_view(row.spelling)) return row.edges;
    }
    return std::nullopt;
}

inline constexpr const char* PeriodicEdgesSpellings = "none, x, y or xy";

}  // namespace Strelo::LB::MC
