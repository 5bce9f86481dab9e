// The names of the fields and of the arrow modes.

#include "apps/host/Vocabulary.h"

#include <algorithm>
#include <iterator>

namespace strelo_sim {

namespace {

// Translates between the enums for fields, colour maps and arrow modes and their spellings. Field
// and colour map lookups compare the text with the name function's result, so each name is written
// in one place. Arrow modes use this table instead, because one mode can have several spellings.
// Its order matters: the first entry of a mode is the name reported for it, so alternatives must
// stay behind.
constexpr VectorSpelling VectorSpellings[] = {
    {"none", VectorMode::None, false},   {"grey", VectorMode::Grey, false},  {"colour", VectorMode::Colour, false},
    {"gray", VectorMode::Grey, true},    {"color", VectorMode::Colour, true},
};

}  // namespace

const char* fieldName(Field field) {
    switch (field) {
        case Field::Pressure: return "pressure";
        case Field::Speed: return "speed";
        case Field::Ux: return "ux";
        case Field::Uy: return "uy";
        case Field::Vorticity: return "vorticity";
    }
    // Reached for a value outside the enum; a new field needs a case here and in fieldFlag, and an
    // entry in AllFields to be found by name.
    return "?";
}

std::optional<Field> fieldNamed(std::string_view name) {
    const auto found =
        std::find_if(std::begin(AllFields), std::end(AllFields), [&](Field f) { return name == fieldName(f); });
    if (found == std::end(AllFields)) return std::nullopt;
    return *found;
}

namespace {

// "a, b or c" of the names of `all`, each in double quotes with `quote`.
template <typename T, std::size_t N, typename Name>
std::string nameList(const T (&all)[N], Name name, bool quote) {
    const std::string mark = quote ? "\"" : "";
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        // The last separator differs: three names a, b, c become "a, b or c", and two become "a or
        // b".
        if (i > 0) text += i + 1 == N ? " or " : ", ";
        text += mark + name(all[i]) + mark;
    }
    return text;
}

}  // namespace

std::string fieldList(bool quote) { return nameList(AllFields, fieldName, quote); }

const char* colormapName(Colormap map) { return map == Colormap::Jet ? "jet" : "viridis"; }

std::optional<Colormap> colormapNamed(std::string_view name) {
    for (const Colormap map : AllColormaps)
        if (name == colormapName(map)) return map;
    return std::nullopt;
}

std::string colormapList(bool quote) { return nameList(AllColormaps, colormapName, quote); }

Strelo::LB::Core::SimTypeFlags fieldFlag(Field field) {
    using Strelo::LB::Core::SimTypeFlags;
    switch (field) {
        case Field::Pressure: return SimTypeFlags::Pressure;
        case Field::Speed: return SimTypeFlags::Speed;
        case Field::Ux: return SimTypeFlags::VelocityX;
        case Field::Uy: return SimTypeFlags::VelocityY;
        case Field::Vorticity: return SimTypeFlags::Vorticity;
    }
    return SimTypeFlags::None;
}

std::span<const VectorSpelling> vectorSpellings() { return VectorSpellings; }

const char* vectorName(VectorMode mode) {
    // The scan stops at the first match, so Grey yields "grey" although "gray" maps to it too.
    for (const VectorSpelling& s : VectorSpellings)
        if (s.mode == mode) return s.text;
    return "?";
}

std::optional<VectorMode> vectorModeNamed(std::string_view text) {
    // The match is exact and case-sensitive, and alternatives count.
    for (const VectorSpelling& s : VectorSpellings)
        if (text == s.text) return s.mode;
    return std::nullopt;
}

}  // namespace strelo_sim
