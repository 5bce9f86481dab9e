#pragma once
// The collision operators of the engine and their names: one row per operator, read by every
// host that prints, parses or stores one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Strelo::LB::MC {

// The operators, numbered as a checkpoint stores them: a new one takes the next number.
enum class Collision : std::uint8_t {
    LBGK = 0,  // single relaxation time
    MRT = 1,   // multiple relaxation times
    TRT = 2,   // two relaxation times
};

struct CollisionRow {
    Collision collision;
    const char* name;      // as reports and messages print it: "LBGK"
    const char* spelling;  // as a command line, run.json or a keyword argument gives it: "lbgk"
};

// Rows in the order of Collision.
inline constexpr std::array<CollisionRow, 3> CollisionRows{{
    {Collision::LBGK, "LBGK", "lbgk"},
    {Collision::MRT, "MRT", "mrt"},
    {Collision::TRT, "TRT", "trt"},
}};

inline constexpr std::size_t CollisionCount = CollisionRows.size();

// TRT's magic parameter unless a host sets another: bounce-back walls lie halfway at every tau.
inline constexpr double DefaultTrtMagic = 3.0 / 16.0;

constexpr std::size_t CollisionIndex(Collision collision) { return static_cast<std::size_t>(collision); }

constexpr bool RowsFollowTheEnum() {
    for (std::size_t i = 0; i < CollisionCount; ++i) {
        if (CollisionIndex(CollisionRows[i].collision) != i) return false;
    }
    return true;
}
static_assert(RowsFollowTheEnum(), "CollisionRows must hold one row per Collision, in its order");

// The operator stored as `number` (a checkpoint's byte), or empty for a number no row has.
constexpr std::optional<Collision> CollisionOfNumber(unsigned number) {
    if (number >= CollisionCount) return std::nullopt;
    return CollisionRows[number].collision;
}

// The row of `collision`; std::invalid_argument for a value outside the enum.
constexpr const CollisionRow& CollisionRowOf(Collision collision) {
    const std::size_t i = CollisionIndex(collision);
    if (i >= CollisionCount) {
        throw std::invalid_argument("collision operator " + std::to_string(i) + " is not one of the " +
                                    std::to_string(CollisionCount) + " operators of the engine");
    }
    return CollisionRows[i];
}

constexpr const char* CollisionName(Collision collision) { return CollisionRowOf(collision).name; }
constexpr const char* CollisionSpelling(Collision collision) { return CollisionRowOf(collision).spelling; }

// The operator spelled `text` exactly (its spelling, "lbgk"), or empty for any other text.
constexpr std::optional<Collision> ParseCollision(std::string_view text) {
    for (const CollisionRow& row : CollisionRows) {
        if (text == std::string_view(row.spelling)) return row.collision;
    }
    return std::nullopt;
}

// The spellings ParseCollision takes, for a message that lists them: "lbgk, mrt or trt", each
// between `quote` ("\"lbgk\", \"mrt\" or \"trt\"" with a double quote).
inline std::string CollisionSpellings(std::string_view quote = {}) {
    std::string list;
    for (std::size_t i = 0; i < CollisionCount; ++i) {
        if (i > 0) list += i + 1 == CollisionCount ? " or " : ", ";
        list.append(quote).append(CollisionRows[i].spelling).append(quote);
    }
    return list;
}

}  // namespace Strelo::LB::MC
