#pragma once
// The wall links of the interpolated rules of the walls (Walls.h): every link from a Fluid node
// to a Wall node, with the form and the weights of its interpolation, in columns.
//
// A link's population f_ibar(x_f) after a step's streaming is set from the post-collision
// values of that step: f*_i and f*_ibar at x_f and at x_ff = x_f - c_i. The reference path
// saves them after its collision sweep and sets the links after propagate; the fast stepper
// reads them from its ring of collided columns (x - 1, x, x + 1) right after it has streamed
// column x. Both evaluate linkValue below, so both give the same bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/PeriodicEdges.h"
#include "Strelo.LB.MC/Walls.h"

namespace Strelo::LB::MC::walls {

// The forms of Walls.h, each with the values it reads.
enum class LinkForm : std::uint8_t {
    Halfway,       // f*_i(x_f)
    LinearNear,    // a f*_i(x_f) + b f*_i(x_ff), q < 1/2
    LinearFar,     // a f*_i(x_f) + b f*_ibar(x_f), q >= 1/2
    QuadraticFar,  // (a f*_i(x_f) + b f*_ibar(x_f)) + c f*_ibar(x_ff), q >= 1/2
};

struct WallLink {
    int x;             // the fluid node x_f
    int y;
    int xff;           // x_ff, wrapped across a periodic edge; meaningful only for a form that reads it
    int yff;
    int ringRow;       // y - ey: x_ff's row in a collided column, whose padding rows wrap a periodic y
    std::int8_t dx;    // x_ff's column from x_f's: -ex, so -1 is the west slot, +1 the east one
    std::uint8_t i;    // the link's direction, from x_f into the wall
    std::uint8_t ibar; // the population the wall sends back
    LinkForm form;
    double a;
    double b;
    double c;
};

inline double linkValue(const WallLink& l, double fi, double fibar, double ffi, double ffibar) {
    switch (l.form) {
        case LinkForm::Halfway: return fi;
        case LinkForm::LinearNear: return l.a * fi + l.b * ffi;
        case LinkForm::LinearFar: return l.a * fi + l.b * fibar;
        case LinkForm::QuadraticFar: return (l.a * fi + l.b * fibar) + l.c * ffibar;
    }
    return fi;  // not reached: the forms above are all there are
}

// The form and weights of a link cut at q under `rule`, given whether x_ff is a Fluid node.
WallLink linkForm(MC::Walls rule, double q, bool secondFluid);

// The links of a grid in columns: the links of column x are links[start[x], start[x + 1]),
// sorted by y and direction.
struct LinkColumns {
    const int* start = nullptr;  // nx + 1
    const WallLink* links = nullptr;
};

// Sets the links of column `column` in `out` (ny blocks of nine) from the collided columns west
// (x - 1), here (x) and east (x + 1), each rows[q][y] for y in [-1, ny].
inline void setColumn(const LinkColumns& w, int column, double* out, const double* const* west,
                      const double* const* here, const double* const* east) {
    const int end = w.start[column + 1];
    for (int n = w.start[column]; n < end; ++n) {
        const WallLink& l = w.links[n];
        const double* const* second = l.dx < 0 ? west : (l.dx > 0 ? east : here);
        out[static_cast<std::size_t>(l.y) * Q + l.ibar] =
            linkValue(l, here[l.i][l.y], here[l.ibar][l.y], second[l.i][l.ringRow], second[l.ibar][l.ringRow]);
    }
}

// What the engine keeps of the links: built from the kinds, the cuts, the rule and the periodic
// edges when one of them has changed, never per step.
struct LinkTable {
    std::vector<int> start;
    std::vector<WallLink> links;
    std::vector<double> saved;  // the reference path's: four post-collision values per link
    bool savedValid = false;    // saved after a collision sweep, for the propagate after it

    // Rebuilds the links of an nx x ny grid of kinds (x-major) from `cuts` (sorted by x, y,
    // direction).
    void build(const std::uint8_t* kinds, int nx, int ny, PeriodicEdges periodic, MC::Walls rule,
               const std::vector<WallCut>& cuts);
    LinkColumns columns() const { return {start.data(), links.data()}; }
};

}  // namespace Strelo::LB::MC::walls
