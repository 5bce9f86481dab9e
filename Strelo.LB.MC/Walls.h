#pragma once
// The rules of the Wall nodes, where a wall lies between a fluid node and a wall node, and the
// cuts that place it: one row per rule, read by every host that prints, parses or stores one.
//
// Staircase (the default): a wall node reverses its populations (full-way bounce-back), so the
// wall lies halfway along every link from a fluid node to a wall node.
//
// Interpolated and Quadratic (Bouzidi, Firdaouss and Lallemand 2001): the wall lies on each
// link where a WallCut says it is cut, at the fraction q of the link from the fluid node x_f;
// a wall link without a cut takes q = 1/2. The population that the wall sends back into x_f
// along the opposite direction ibar of the link's direction i is interpolated, after the
// streaming of a step, from the post-collision values f* of that step along the link:
//
//   Interpolated, linear:
//     q <  1/2: f_ibar(x_f) = 2q f*_i(x_f) + (1 - 2q) f*_i(x_ff)
//     q >= 1/2: f_ibar(x_f) = 1/(2q) f*_i(x_f) + (2q - 1)/(2q) f*_ibar(x_f)
//   Quadratic, for q >= 1/2:
//     f_ibar(x_f) = 1/(q (2q + 1)) f*_i(x_f) + (2q - 1)/q f*_ibar(x_f) + (1 - 2q)/(1 + 2q) f*_ibar(x_ff)
//   and for q < 1/2 the linear form above. (Bouzidi's quadratic form for q < 1/2 reads a third
//   node, x_f - 2 c_i, which the one-pass time step of several steps cannot reach: its wavefront
//   holds the collided columns x - 1, x and x + 1 of a column x.)
//
// with x_ff = x_f - c_i. At q = 1/2 every form is the halfway bounce-back
// f_ibar(x_f) = f*_i(x_f). Where x_ff is not a Fluid node (or lies beyond a grid edge that is not
// periodic), a form that reads it falls back: the quadratic one to the linear one for q >= 1/2,
// the linear one for q < 1/2 to the halfway bounce-back. Only links from a Fluid node take the
// interpolated rules; a Velocity or Density node beside a wall keeps the staircase.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Strelo::LB::MC {

// Numbered as a checkpoint stores them.
enum class Walls : std::uint8_t {
    Staircase = 0,
    Interpolated = 1,
    Quadratic = 2,
};

struct WallsRow {
    Walls walls;
    const char* spelling;  // as a command line, run.json or a keyword argument gives it
};

inline constexpr std::array<WallsRow, 3> WallsRows{{
    {Walls::Staircase, "staircase"},
    {Walls::Interpolated, "interpolated"},
    {Walls::Quadratic, "quadratic"},
}};

inline constexpr std::size_t WallsCount = WallsRows.size();

// The rule stored as `number`, or empty for a number no row has.
constexpr std::optional<Walls> WallsOfNumber(unsigned number) {
    if (number >= WallsCount) return std::nullopt;
    return WallsRows[number].walls;
}

// The spelling of `walls`; "?" for a value outside the enum.
constexpr const char* WallsSpelling(Walls walls) {
    const auto i = static_cast<std::size_t>(walls);
    return i < WallsCount ? WallsRows[i].spelling : "?";
}

// The rule spelled `text` exactly, or empty for any other text.
constexpr std::optional<Walls> ParseWalls(std::string_view text) {
    for (const WallsRow& row : WallsRows)
        if (text == row.spelling) return row.walls;
    return std::nullopt;
}

// The spellings ParseWalls takes, for a message: "staircase, interpolated or quadratic", each
// between `quote`.
inline std::string WallsSpellings(std::string_view quote = {}) {
    std::string list;
    for (const WallsRow& row : WallsRows) {
        if (!list.empty()) list += &row == &WallsRows.back() ? " or " : ", ";
        list.append(quote).append(row.spelling).append(quote);
    }
    return list;
}

// Where the wall cuts one link: the link leads from the fluid node (x, y) along the lattice
// direction `direction` (1 to 8, the numbering of Lattice.h) to a wall node, and the wall lies
// at the fraction q in (0, 1] of it, measured from the fluid node.
struct WallCut {
    int x = 0;
    int y = 0;
    int direction = 0;
    double q = 0.5;
    bool operator==(const WallCut&) const = default;
};

}  // namespace Strelo::LB::MC
