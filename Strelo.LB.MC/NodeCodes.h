#pragma once
// The table of node codes: one row per code and one for every other stored value. A row says
// which rule the collision sweeps apply, whether the node sends, what a run's start, a
// same-size update and a regridding do with it, what the painters draw there, and how the
// hosts show and draw it: its name, its colours in a mask and the colour pictures give it.
// The engine, the fast stepper's kinds, the painters, the masks, the pictures, strelo-live's
// editor and the Python module all read their rules from here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "Strelo.LB.MC/Lattice.h"

namespace Strelo::LB::MC {

// The rule a collision sweep applies at a node.
enum class NodeRule : std::uint8_t {
    FluidCollision,  // relaxed by the run's collision operator, its moments written to the fields
    WallReversal,    // the four opposite pairs exchanged
    VelocityReset,   // the equilibrium at its own density and the prescribed velocity
    DensityReset,    // the equilibrium at the prescribed density and its own velocity
    None,            // populations and fields left as they are
};

// The fast stepper's kind of a node, one byte each beside the engine's code grid: the rule,
// and for nodes of no rule whether they send. Fluid is 0, so that the kinds of a group of
// nodes OR to 0 exactly when all of them are fluid.
enum NodeKind : std::uint8_t {
    KindFluid = 0,
    KindWall = 1,
    KindVelocity = 2,
    KindDensity = 3,
    KindOutside = 4,  // no rule, sends nothing
    KindOther = 5,    // no rule, sends
};

constexpr NodeKind StepperKind(NodeRule rule, bool sends) {
    switch (rule) {
        case NodeRule::FluidCollision: return KindFluid;
        case NodeRule::WallReversal: return KindWall;
        case NodeRule::VelocityReset: return KindVelocity;
        case NodeRule::DensityReset: return KindDensity;
        case NodeRule::None: break;
    }
    return sends ? KindOther : KindOutside;
}

// Where a node's density or velocity comes from.
enum class ValueSource : std::uint8_t {
    Keep,                   // left as stored
    Zero,                   // 0.0
    Rest,                   // the rest state's: density 1, velocity 0
    Prescribed,             // the node's layer of the geometry matrix
    PrescribedWhenChanged,  // the layer, written only where it differs, so a stored -0.0 stays
    Moments,                // the node's populations
};

constexpr bool FromLayer(ValueSource source) {
    return source == ValueSource::Prescribed || source == ValueSource::PrescribedWhenChanged;
}

// A run's start (initDistributions) and the count of active nodes.
struct RunStart {
    bool atRest;   // the rest equilibrium; otherwise every population stays 0
    bool counted;  // an active node of the node count
};

// A same-size geometry update (updateSameSize) of one node. A restart stores the new code (the
// value read) and puts the populations at rest; density and velocity are written from their
// sources, except where they are kept.
struct NodeUpdate {
    bool restart;
    ValueSource density;   // Keep, Zero or Prescribed
    ValueSource velocity;  // Keep, Zero, Prescribed or PrescribedWhenChanged
};

inline constexpr NodeUpdate LeaveAsItIs{false, ValueSource::Keep, ValueSource::Keep};
inline constexpr NodeUpdate RestartAtRest{true, ValueSource::Zero, ValueSource::Zero};
inline constexpr NodeUpdate TakeVelocity{false, ValueSource::Keep, ValueSource::PrescribedWhenChanged};
inline constexpr NodeUpdate RestartWithVelocity{true, ValueSource::Zero, ValueSource::Prescribed};
inline constexpr NodeUpdate TakeDensity{false, ValueSource::Prescribed, ValueSource::Keep};
inline constexpr NodeUpdate RestartWithDensity{true, ValueSource::Prescribed, ValueSource::Zero};

// By the new code: the update when the stored code has the same row, and when it has another.
struct SameSizeUpdate {
    NodeUpdate same;
    NodeUpdate changed;
};

// The start after a regridding (interpolateMatrices).
enum class RegridStart : std::uint8_t {
    Untouched,     // populations stay 0 as the new grid was allocated
    Equilibrium,   // always the equilibrium start
    Interpolated,  // from the old sample nodes around it when there are any, else the equilibrium start
};

struct Regrid {
    RegridStart start;
    ValueSource density;   // of the equilibrium start: Rest or Prescribed
    ValueSource velocity;  // of the equilibrium start: Rest or Prescribed
    bool sample;           // an old node of this code is a sample of the interpolation
};

// Density and velocity after a regridding (recomputeFields).
struct FieldsAfterRegrid {
    ValueSource density;   // Zero, Prescribed or Moments (the sum from zero)
    ValueSource velocity;  // Prescribed or Moments (the plain first moments)
};

// What the painters draw at a node.
struct Painting {
    bool arrow;      // a velocity arrow
    bool cell;       // a filled cell of the field painter
    bool evaluated;  // a value of the field: its range, the vorticity's differences, the isolines
};

// One colour of a mask picture. A node of a code that prescribes its velocity gets the mask's
// velocity along (inletX, inletY), each -1, 0 or 1.
struct MaskColour {
    std::uint32_t rgb;  // 0xRRGGBB
    const char* name;   // as the legend names it
    int inletX = 0;
    int inletY = 0;
};

// A row's mask colours: none, or up to Capacity (more do not compile in the table).
class MaskColours {
public:
    static constexpr std::size_t Capacity = 4;
    constexpr MaskColours() = default;
    constexpr MaskColours(std::initializer_list<MaskColour> colours) {
        for (const MaskColour& c : colours) mColours[mCount++] = c;
    }
    constexpr const MaskColour* begin() const { return mColours.data(); }
    constexpr const MaskColour* end() const { return mColours.data() + mCount; }
    constexpr std::size_t size() const { return mCount; }
    constexpr const MaskColour& operator[](std::size_t i) const { return mColours[i]; }

private:
    std::array<MaskColour, Capacity> mColours{};
    std::size_t mCount = 0;
};

struct NodeCodeRow {
    std::optional<NodeCode> code;  // empty: the row of every other value
    const char* name;              // the legend's name of the code
    NodeRule rule;
    bool sends;  // streaming takes populations from it
    RunStart runStart;
    SameSizeUpdate update;
    Regrid regrid;
    FieldsAfterRegrid fieldsAfterRegrid;
    Painting painting;
    MaskColours mask;                     // its colours in a mask, in the legend's order
    const char* tool;                     // strelo-live's drawing tool that paints it, or null
    std::optional<std::uint32_t> picture;  // 0xRRGGBB where a picture's field leaves it, or none

    constexpr NodeKind kind() const { return StepperKind(rule, sends); }
    constexpr double value() const { return CodeValue(*code); }
};

// The rows in the order of the mask legend, the row of every other value last. A stored code
// picks the row of the code it equals exactly as a double: -0.0 is Fluid, and every other value
// (5, a fraction, an infinity, NaN) falls in the last row.
inline constexpr auto NodeCodeRows = std::to_array<NodeCodeRow>({
    {.code = NodeCode::Fluid,
     .name = "fluid",
     .rule = NodeRule::FluidCollision,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {LeaveAsItIs, RestartAtRest},
     .regrid = {RegridStart::Interpolated, ValueSource::Rest, ValueSource::Rest, true},
     .fieldsAfterRegrid = {ValueSource::Moments, ValueSource::Moments},
     .painting = {.arrow = true, .cell = true, .evaluated = true},
     .mask = {{0xFFFFFF, "fluid"}},
     .tool = "fluid",
     .picture = std::nullopt},
    {.code = NodeCode::Wall,
     .name = "wall",
     .rule = NodeRule::WallReversal,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {LeaveAsItIs, RestartAtRest},
     .regrid = {RegridStart::Equilibrium, ValueSource::Rest, ValueSource::Rest, false},
     .fieldsAfterRegrid = {ValueSource::Moments, ValueSource::Moments},
     .painting = {.arrow = true, .cell = false, .evaluated = false},
     .mask = {{0x000000, "wall"}},
     .tool = "wall",
     .picture = 0x404040},
    {.code = NodeCode::Outside,
     .name = "outside",
     .rule = NodeRule::None,
     .sends = false,
     .runStart = {.atRest = false, .counted = false},
     .update = {LeaveAsItIs, RestartAtRest},
     .regrid = {RegridStart::Untouched, ValueSource::Rest, ValueSource::Rest, false},
     .fieldsAfterRegrid = {ValueSource::Moments, ValueSource::Moments},
     .painting = {.arrow = false, .cell = false, .evaluated = false},
     .mask = {{0x808080, "outside"}},
     .tool = "outside",
     .picture = 0xC0C0C0},
    {.code = NodeCode::Density,
     .name = "density",
     .rule = NodeRule::DensityReset,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {TakeDensity, RestartWithDensity},
     .regrid = {RegridStart::Interpolated, ValueSource::Prescribed, ValueSource::Rest, false},
     .fieldsAfterRegrid = {ValueSource::Prescribed, ValueSource::Moments},
     .painting = {.arrow = true, .cell = true, .evaluated = false},
     .mask = {{0xFF0000, "density outlet"}},
     .tool = "outlet",
     .picture = 0x606060},
    {.code = NodeCode::Velocity,
     .name = "velocity",
     .rule = NodeRule::VelocityReset,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {TakeVelocity, RestartWithVelocity},
     .regrid = {RegridStart::Interpolated, ValueSource::Rest, ValueSource::Prescribed, false},
     .fieldsAfterRegrid = {ValueSource::Zero, ValueSource::Prescribed},
     .painting = {.arrow = true, .cell = true, .evaluated = false},
     .mask = {{0x0000FF, "inlet +x", 1, 0},
              {0x00FFFF, "inlet -x", -1, 0},
              {0xFF00FF, "inlet +y", 0, 1},
              {0xFFFF00, "inlet -y", 0, -1}},
     .tool = "inlet",
     .picture = 0x606060},
    // The output node of a mask is a fluid node that the run logs (a node of this code is
    // collided by no rule).
    {.code = NodeCode::OutputNode,
     .name = "output node",
     .rule = NodeRule::None,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {LeaveAsItIs, LeaveAsItIs},
     .regrid = {RegridStart::Interpolated, ValueSource::Rest, ValueSource::Rest, false},
     .fieldsAfterRegrid = {ValueSource::Moments, ValueSource::Moments},
     .painting = {.arrow = true, .cell = true, .evaluated = false},
     .mask = {{0x00FF00, "output node"}},
     .tool = nullptr,
     .picture = std::nullopt},
    {.code = std::nullopt,
     .name = nullptr,
     .rule = NodeRule::None,
     .sends = true,
     .runStart = {.atRest = true, .counted = true},
     .update = {LeaveAsItIs, LeaveAsItIs},
     .regrid = {RegridStart::Interpolated, ValueSource::Rest, ValueSource::Rest, false},
     .fieldsAfterRegrid = {ValueSource::Moments, ValueSource::Moments},
     .painting = {.arrow = true, .cell = true, .evaluated = false},
     .mask = {},
     .tool = nullptr,
     .picture = std::nullopt},
});

inline constexpr std::size_t CodeRowCount = NodeCodeRows.size() - 1;  // the rows of a code
inline constexpr const NodeCodeRow& OtherValueRow = NodeCodeRows.back();

namespace detail {

// The comparisons of the stored double with each code's value in the rows' order, unrolled:
// `project` of the index of the first row it equals, or of the last row's.
template <class Project, std::size_t... I>
constexpr auto pick(double code, Project project, std::index_sequence<I...>) {
    auto result = project(CodeRowCount);
    (void)((code == NodeCodeRows[I].value() ? (result = project(I), true) : false) || ...);
    return result;
}

}  // namespace detail

// The index in NodeCodeRows of a stored code's row.
constexpr std::size_t NodeCodeRowIndex(double code) {
    return detail::pick(code, [](std::size_t i) { return i; }, std::make_index_sequence<CodeRowCount>{});
}

// `project` (of a row) of a stored code's row, with no look-up in memory once inlined: each
// comparison gives its row's constant.
template <class Project>
constexpr auto PickByCode(double code, Project project) {
    return detail::pick(code, [&](std::size_t i) { return project(NodeCodeRows[i]); },
                        std::make_index_sequence<CodeRowCount>{});
}

constexpr const NodeCodeRow& NodeCodeRowOf(double code) { return NodeCodeRows[NodeCodeRowIndex(code)]; }
constexpr const NodeCodeRow& NodeCodeRowOf(NodeCode code) { return NodeCodeRowOf(CodeValue(code)); }

// The update of a node whose stored code is `storedCode` to `newCode`. The code rows each hold
// one value (0 with -0.0), so "the same row" is exactly "new == stored" for them, NaN on either
// side counting as different.
constexpr const NodeUpdate& SameSizeUpdateOf(double newCode, double storedCode) {
    const std::size_t row = NodeCodeRowIndex(newCode);
    const SameSizeUpdate& update = NodeCodeRows[row].update;
    return NodeCodeRowIndex(storedCode) == row ? update.same : update.changed;
}

// Whether a node of the row takes its density (its velocity) from the geometry matrix.
constexpr bool PrescribesDensity(const NodeCodeRow& row) { return FromLayer(row.update.changed.density); }
constexpr bool PrescribesVelocity(const NodeCodeRow& row) { return FromLayer(row.update.changed.velocity); }

// The mask legend: every row's colours with the code a pixel of it gives its node, in the order
// of the rows.
struct MaskLegendColour : MaskColour {
    NodeCode code;
};

inline constexpr std::size_t MaskLegendSize = [] {
    std::size_t n = 0;
    for (const NodeCodeRow& row : NodeCodeRows) n += row.mask.size();
    return n;
}();

inline constexpr std::array<MaskLegendColour, MaskLegendSize> MaskLegend = [] {
    std::array<MaskLegendColour, MaskLegendSize> legend{};
    std::size_t i = 0;
    for (const NodeCodeRow& row : NodeCodeRows)
        for (const MaskColour& c : row.mask) legend[i++] = MaskLegendColour{c, *row.code};
    return legend;
}();

// The codes of the rows in ascending order of their values, for the lists the hosts show.
inline constexpr std::array<NodeCode, CodeRowCount> CodesInOrder = [] {
    std::array<NodeCode, CodeRowCount> codes{};
    for (std::size_t i = 0; i < CodeRowCount; ++i) codes[i] = *NodeCodeRows[i].code;
    std::sort(codes.begin(), codes.end());
    return codes;
}();

// Every code row holds a code and a name and its value maps back to it; the last row holds no
// code, no mask colour and no tool.
static_assert([] {
    for (std::size_t i = 0; i < CodeRowCount; ++i) {
        const NodeCodeRow& row = NodeCodeRows[i];
        if (!row.code || row.name == nullptr || NodeCodeRowIndex(row.value()) != i) return false;
    }
    return !OtherValueRow.code && OtherValueRow.mask.size() == 0 && OtherValueRow.tool == nullptr;
}());
static_assert(MaskLegend.size() <= 255, "a mask pixel keeps its legend entry in a byte");

}  // namespace Strelo::LB::MC
