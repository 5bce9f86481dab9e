#pragma once
// The column kernels of the fast stepper and the instruction sets they are compiled for.
//
// The stepper keeps three columns of post-collision populations in a ring, in cache and laid
// out by direction (slot[q][y]), with a padded "sends" row beside each: all bits set where the
// node may send (its code is not Outside), so that a vector of them is a lane mask; 0 at
// Outside nodes, in the padding at y = -1 and y = ny, and everywhere in the slot that stands
// for a column beyond the grid. A kernel either collides
// one column into a slot or streams one column out of three slots into the population grid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/CollisionSettings.h"

namespace Strelo::LB::MC::fast {

inline constexpr std::int64_t Sends = -1;  // all bits set
inline constexpr std::int64_t SendsNothing = 0;

// The node kinds, one byte each beside the engine's code grid, are the stepper kinds of the
// node-code table (NodeKind, KindFluid, ..., KindOther in NodeCodes.h).
static_assert(KindFluid == 0, "allFluid ORs the kinds of a group and compares with KindFluid");

// The kind of a stored code, compared exactly as the sweeps compare it.
constexpr NodeKind KindOf(double code) {
    return PickByCode(code, [](const NodeCodeRow& row) { return row.kind(); });
}

// One column entering the ring: collided from `in` into `slot` by one operator, whose kernel
// forms its rates from the settings once per column as the reference sweep forms them. The boundary rules read their
// prescribed values from the *In rows and write results to the *Out rows (the field rows for a
// column the caller owns, scratch rows for a neighbour's column collided a second time).
struct CollideColumn {
    const double* in;            // ny blocks of nine, before the collision
    const std::uint8_t* kinds;   // ny
    const std::uint8_t* sides;   // ny, each opening's side for the regularized rule; null: the reset
    const double* rhoIn;
    const double* uxIn;
    const double* uyIn;
    double* rhoOut;
    double* uxOut;
    double* uyOut;
    double* const* slot;         // nine rows, slot[q][y] for y in [-1, ny]
    std::int64_t* sends;         // sends[y + 1] for y in [-1, ny]; the padding is left as it is
    int ny;
    // Write the field rows past the caches (they are not read again in this step) where the
    // rows are aligned for it; for grids too large to stay in the caches anyway.
    bool streamFields;
};

// One column leaving the ring: streamed from the slots of x - 1, x and x + 1 into `out`.
struct StreamColumn {
    double* out;  // ny blocks of nine
    const double* const* west;
    const double* const* here;
    const double* const* east;
    const std::int64_t* westSends;
    const std::int64_t* eastSends;
    const std::int64_t* hereSends;
    int ny;
};

using CollideKernel = void (*)(const CollideColumn&, const CollisionSettings&);

struct KernelTable {
    const char* name;  // "AVX3", "AVX2", "SSE4", ..., "scalar"
    int lanes;         // doubles per vector
    std::array<CollideKernel, CollisionCount> collide;  // by CollisionIndex
    void (*stream)(const StreamColumn&);
    void (*fence)();  // orders the streaming stores of this thread before what follows
    std::array<CollideKernel, CollisionCount> collideForced;  // with the body force, by CollisionIndex
    // --- the Smagorinsky subgrid model: its kernels without and with the body force ---
    std::array<CollideKernel, CollisionCount> collideSubgrid;
    std::array<CollideKernel, CollisionCount> collideSubgridForced;
};

// The kernel of operator `op` (its CollisionIndex) that `settings` take: with the body force
// and the subgrid model only where they are set, as the reference sweep takes its rules.
inline CollideKernel KernelFor(const KernelTable& table, std::size_t op, const CollisionSettings& settings) {
    if (settings.subgrid()) return settings.forced() ? table.collideSubgridForced[op] : table.collideSubgrid[op];
    return settings.forced() ? table.collideForced[op] : table.collide[op];
}

// The instruction sets compiled in that this CPU runs, best first; the last is plain scalar
// code, there on every CPU.
const std::vector<const KernelTable*>& KernelTables();
// The table of that name, or null.
const KernelTable* FindKernelTable(std::string_view name);

}  // namespace Strelo::LB::MC::fast
