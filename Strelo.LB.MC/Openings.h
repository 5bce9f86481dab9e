#pragma once
// The rules of the openings, the Velocity and Density nodes, and their names: one row per rule,
// read by every host that prints, parses or stores one.
//
// Equilibrium (the default): each opening is reset to the equilibrium of its prescribed and its
// own values. Regularized (Latt and Chopard 2008; Latt et al. 2008): an opening on a straight
// edge takes its missing density (Velocity) or normal velocity (Density) from the populations
// it knows, its unknown populations the bounced-back non-equilibrium part, and all nine are
// rebuilt from the equilibrium and the non-equilibrium stress, then collided by the operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Strelo::LB::MC {

// Numbered as a checkpoint stores them.
enum class Openings : std::uint8_t {
    Equilibrium = 0,
    Regularized = 1,
};

struct OpeningsRow {
    Openings openings;
    const char* spelling;  // as a command line, run.json or a keyword argument gives it
};

inline constexpr std::array<OpeningsRow, 2> OpeningsRows{{
    {Openings::Equilibrium, "equilibrium"},
    {Openings::Regularized, "regularized"},
}};

inline constexpr std::size_t OpeningsCount = OpeningsRows.size();

// The rule stored as `number`, or empty for a number no row has.
constexpr std::optional<Openings> OpeningsOfNumber(unsigned number) {
    if (number >= OpeningsCount) return std::nullopt;
    return OpeningsRows[number].openings;
}

// The spelling of `openings`; "?" for a value outside the enum.
constexpr const char* OpeningsSpelling(Openings openings) {
    const auto i = static_cast<std::size_t>(openings);
    return i < OpeningsCount ? OpeningsRows[i].spelling : "?";
}

// The rule spelled `text` exactly, or empty for any other text.
constexpr std::optional<Openings> ParseOpenings(std::string_view text) {
    for (const OpeningsRow& row : OpeningsRows)
        if (text == row.spelling) return row.openings;
    return std::nullopt;
}

// The spellings ParseOpenings takes, for a message: "equilibrium or regularized", each between
// `quote`.
inline std::string OpeningsSpellings(std::string_view quote = {}) {
    std::string list;
    for (const OpeningsRow& row : OpeningsRows) {
        if (!list.empty()) list += &row == &OpeningsRows.back() ? " or " : ", ";
        list.append(quote).append(row.spelling).append(quote);
    }
    return list;
}

}  // namespace Strelo::LB::MC
