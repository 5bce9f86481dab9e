#pragma once
// The fields a host shows and the arrows it draws over them, with their names: one list that
// strelo-sim's options, strelo-live's messages and the Python module's paint all read.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Strelo.LB.Core/SimTypeFlags.h"

namespace strelo_sim {

enum class Field { Pressure, Speed, Ux, Uy, Vorticity };
inline constexpr Field AllFields[] = {Field::Pressure, Field::Speed, Field::Ux, Field::Uy, Field::Vorticity};

// The field's spelling in every host (--field, the page's "field", paint(field=...)) and its
// name in picture captions and file names.
const char* fieldName(Field field);
// The field spelled `name`; empty for any other text.
std::optional<Field> fieldNamed(std::string_view name);
// "pressure, speed, ux, uy or vorticity", or with `quote` each name in double quotes.
std::string fieldList(bool quote = false);
// The painter's flag of the field.
Strelo::LB::Core::SimTypeFlags fieldFlag(Field field);

// Velocity arrows over the field.
enum class VectorMode { None, Grey, Colour };

struct VectorSpelling {
    const char* text;
    VectorMode mode;
    bool alternative;  // "gray", "color": taken by strelo-sim and Python, not offered by the page
};
// Every spelling of an arrow mode, the names ("none", "grey", "colour") first.
std::span<const VectorSpelling> vectorSpellings();
// "none", "grey" or "colour".
const char* vectorName(VectorMode mode);
// The mode spelled `text` (alternatives included); empty for any other text.
std::optional<VectorMode> vectorModeNamed(std::string_view text);

// The colour map of a field's scale: viridis, perceptually uniform (the default), or jet, the
// painter's own (blue, cyan, green, yellow, red).
enum class Colormap { Viridis, Jet };
inline constexpr Colormap AllColormaps[] = {Colormap::Viridis, Colormap::Jet};
// Its spelling in every host (--colormap, the page's "colormap", paint(colormap=...)).
const char* colormapName(Colormap map);
// The map spelled `name`; empty for any other text.
std::optional<Colormap> colormapNamed(std::string_view name);
// "viridis or jet", or with `quote` each name in double quotes.
std::string colormapList(bool quote = false);

// A node of the grid, by its indices.
struct NodeIndex {
    int x = 0;
    int y = 0;
};

// How a mask's velocity inlets spread the inlet velocity over each run of inlet pixels.
enum class InletProfile { Uniform, Parabolic };

}  // namespace strelo_sim
