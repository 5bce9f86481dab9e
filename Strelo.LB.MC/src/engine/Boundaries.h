#pragma once
// The rules of each node code outside the collision: a run's start, a same-size geometry
// update, the start and the fields after a regridding, and what the painters draw. One table
// per concern, one row per code; the sweeps and the fast stepper dispatch on the codes themselves.

#include <array>
#include <cstddef>
#include <cstdint>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"

namespace Strelo::LB::MC::boundaries {

// The row of a stored code, by exact comparison of doubles: -0.0 is Fluid, and every other
// value (5, a fraction, an infinity, NaN) falls in the last row.
enum class Row : std::uint8_t { Fluid, Wall, Velocity, Density, Outside, OutputNode, Other };
inline constexpr std::size_t RowCount = 7;

constexpr Row rowOf(double code) {
    if (code == FluidCode) return Row::Fluid;
    if (code == WallCode) return Row::Wall;
    if (code == VelocityCode) return Row::Velocity;
    if (code == DensityCode) return Row::Density;
    if (code == OutsideCode) return Row::Outside;
    if (code == OutputNodeCode) return Row::OutputNode;
    return Row::Other;
}

constexpr std::size_t indexOf(Row row) { return static_cast<std::size_t>(row); }

// Where a node's density or velocity comes from.
enum class Source : std::uint8_t {
    Keep,                   // left as stored
    Zero,                   // 0.0
    Rest,                   // the rest state's: density 1, velocity 0
    Prescribed,             // the node's layer of the geometry matrix
    PrescribedWhenChanged,  // the layer, written only where it differs, so a stored -0.0 stays
    Moments,                // the node's populations
};

constexpr bool fromLayer(Source source) {
    return source == Source::Prescribed || source == Source::PrescribedWhenChanged;
}

// --- a run's start (initDistributions) and the count of active nodes ---------------------------

struct RunStart {
    bool atRest;   // the rest equilibrium; otherwise every population stays 0
    bool counted;  // an active node of the node count
};

// Rows in the order of Row.
inline constexpr std::array<RunStart, RowCount> RunStarts{{
    // atRest counted
    {true, true},    // Fluid
    {true, true},    // Wall
    {true, true},    // Velocity
    {true, true},    // Density
    {false, false},  // Outside
    {true, true},    // OutputNode
    {true, true},    // any other value
}};

constexpr const RunStart& runStartOf(double code) { return RunStarts[indexOf(rowOf(code))]; }

// --- a same-size geometry update (updateSameSize) ----------------------------------------------

// A restart stores the new code (the value read) and puts the populations at rest; density and
// velocity are written from their sources, except where they are kept.
struct Update {
    bool restart;
    Source density;   // Keep, Zero or Prescribed
    Source velocity;  // Keep, Zero, Prescribed or PrescribedWhenChanged
};

// By the new code: the update when the stored code is the same, and when it is another.
struct UpdateRow {
    Update same;
    Update changed;
};

// The updates of one node.
inline constexpr Update LeaveAsItIs{false, Source::Keep, Source::Keep};
inline constexpr Update RestartAtRest{true, Source::Zero, Source::Zero};
inline constexpr Update TakeVelocity{false, Source::Keep, Source::PrescribedWhenChanged};
inline constexpr Update RestartWithVelocity{true, Source::Zero, Source::Prescribed};
inline constexpr Update TakeDensity{false, Source::Prescribed, Source::Keep};
inline constexpr Update RestartWithDensity{true, Source::Prescribed, Source::Zero};

// Rows in the order of Row. A new 6 or any other value leaves the node as it is.
inline constexpr std::array<UpdateRow, RowCount> SameSizeUpdates{{
    // same stored code  another stored code
    {LeaveAsItIs,        RestartAtRest},        // Fluid
    {LeaveAsItIs,        RestartAtRest},        // Wall
    {TakeVelocity,       RestartWithVelocity},  // Velocity
    {TakeDensity,        RestartWithDensity},   // Density
    {LeaveAsItIs,        RestartAtRest},        // Outside
    {LeaveAsItIs,        LeaveAsItIs},          // OutputNode
    {LeaveAsItIs,        LeaveAsItIs},          // any other value
}};

// The rows Fluid to Outside each hold one value (0 with -0.0), so for a new code of 0 to 4
// "the same row" is exactly "new == stored", NaN on either side counting as different.
constexpr const Update& sameSizeUpdateOf(double newCode, double storedCode) {
    const Row row = rowOf(newCode);
    const UpdateRow& r = SameSizeUpdates[indexOf(row)];
    return rowOf(storedCode) == row ? r.same : r.changed;
}

// --- the start after a regridding (interpolateMatrices) ----------------------------------------

enum class RegridStart : std::uint8_t {
    Untouched,     // populations stay 0 as the new grid was allocated
    Equilibrium,   // always the equilibrium start
    Interpolated,  // from the old sample nodes around it when there are any, else the equilibrium start
};

struct Regrid {
    RegridStart start;
    Source density;   // of the equilibrium start: Rest or Prescribed
    Source velocity;  // of the equilibrium start: Rest or Prescribed
    bool sample;      // an old node of this code is a sample of the interpolation
};

// Rows in the order of Row.
inline constexpr std::array<Regrid, RowCount> Regrids{{
    // start                   density             velocity            sample
    {RegridStart::Interpolated, Source::Rest,       Source::Rest,       true},   // Fluid
    {RegridStart::Equilibrium,  Source::Rest,       Source::Rest,       false},  // Wall
    {RegridStart::Interpolated, Source::Rest,       Source::Prescribed, false},  // Velocity
    {RegridStart::Interpolated, Source::Prescribed, Source::Rest,       false},  // Density
    {RegridStart::Untouched,    Source::Rest,       Source::Rest,       false},  // Outside
    {RegridStart::Interpolated, Source::Rest,       Source::Rest,       false},  // OutputNode
    {RegridStart::Interpolated, Source::Rest,       Source::Rest,       false},  // any other value
}};

constexpr const Regrid& regridOf(double code) { return Regrids[indexOf(rowOf(code))]; }

// --- density and velocity after a regridding (recomputeFields) ---------------------------------

struct Fields {
    Source density;   // Zero, Prescribed or Moments (densityFromZero)
    Source velocity;  // Prescribed or Moments (the plain first moments)
};

// Rows in the order of Row.
inline constexpr std::array<Fields, RowCount> FieldsAfterRegrid{{
    // density          velocity
    {Source::Moments,    Source::Moments},     // Fluid
    {Source::Moments,    Source::Moments},     // Wall
    {Source::Zero,       Source::Prescribed},  // Velocity
    {Source::Prescribed, Source::Moments},     // Density
    {Source::Moments,    Source::Moments},     // Outside
    {Source::Moments,    Source::Moments},     // OutputNode
    {Source::Moments,    Source::Moments},     // any other value
}};

constexpr const Fields& fieldsAfterRegridOf(double code) { return FieldsAfterRegrid[indexOf(rowOf(code))]; }

// --- the painters ------------------------------------------------------------------------------

struct Painting {
    bool arrow;      // a velocity arrow
    bool cell;       // a filled cell of the field painter
    bool evaluated;  // a value of the field: its range, the vorticity's differences, the isolines
};

// Rows in the order of Row.
inline constexpr std::array<Painting, RowCount> Paintings{{
    // arrow cell  evaluated
    {true, true, true},     // Fluid
    {true, false, false},   // Wall
    {true, true, false},    // Velocity
    {true, true, false},    // Density
    {false, false, false},  // Outside
    {true, true, false},    // OutputNode
    {true, true, false},    // any other value
}};

constexpr const Painting& paintingOf(double code) { return Paintings[indexOf(rowOf(code))]; }

// --- the formulas of these rules ---------------------------------------------------------------

// The populations at rest: the equilibrium at density 1 and velocity 0.
inline std::array<double, Q> restPopulations() {
    std::array<double, Q> rest{};
    rules::equilibrium(1.0, 0.0, 0.0, rest.data(), rules::ScalarConstant{});
    return rest;
}

// The density after a regridding: summed from 0 in direction order, so that a node of -0.0
// populations gets +0.0. Not the order of the collision's densities.
inline double densityFromZero(const double* f) {
    double density = 0.0;
    for (int k = 0; k < Q; ++k) density += f[k];  // direction order fixed
    return density;
}

}  // namespace Strelo::LB::MC::boundaries
