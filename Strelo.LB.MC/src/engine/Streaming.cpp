// The in-place streaming step (propagate).
//
// Each population moves one node along its direction; a node sends as its row of the table of
// node codes says (every code but Outside does), every node receives, and a population whose
// source lies beyond the grid keeps its value, unless the source lies across a periodic edge:
// then it comes from the opposite edge. The three passes below copy in place: each reads a
// value before any pass overwrites it; the populations that cross a periodic edge are read
// before the passes and written after them.

#include <stdexcept>
#include <vector>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"

namespace Strelo::LB::MC {

namespace {

constexpr bool sends(double code) { return NodeCodeRowOf(code).sends; }

// One population that crosses a periodic edge: node (x, y) takes `value` as its direction q.
struct Crossing {
    int x;
    int y;
    int q;
    double value;
};

// The populations of the edge nodes whose sources lie across a periodic edge, taken from the
// sources (wrapped to the opposite edge) before any pass moves them; a source that does not
// send, or that still lies beyond the grid along an axis that is not periodic, gives none.
std::vector<Crossing> crossings(double*** f, double* const* code, int nx, int ny, PeriodicEdges periodic) {
    std::vector<Crossing> taken;
    auto visit = [&](int x, int y) {
        for (int q = 1; q < 9; ++q) {
            int sx = x - Directions[q].ex;
            int sy = y - Directions[q].ey;
            const bool outX = sx < 0 || sx >= nx;
            const bool outY = sy < 0 || sy >= ny;
            if (!outX && !outY) continue;  // an interior source: the passes move it
            if ((outX && !periodic.x) || (outY && !periodic.y)) continue;
            sx = (sx + nx) % nx;
            sy = (sy + ny) % ny;
            if (sends(code[sx][sy])) taken.push_back({x, y, q, f[sx][sy][q]});
        }
    };
    for (int x = 0; x < nx; ++x) {
        visit(x, 0);
        if (ny > 1) visit(x, ny - 1);
    }
    for (int y = 1; y < ny - 1; ++y) {
        visit(0, y);
        if (nx > 1) visit(nx - 1, y);
    }
    return taken;
}

}  // namespace

void LBComputationMCUnsafe::propagate() {
    if (m_f == nullptr || m_geomat == nullptr) {
        throw std::logic_error("propagate: the engine holds no population or node-code grid; expected a running engine");
    }
    double*** const f = m_f;
    double* const* const code = m_geomat;
    const int nx = m_nx;
    const int ny = m_ny;
    const PeriodicEdges periodic = mPeriodic;
    const std::vector<Crossing> crossed = periodic.any() ? crossings(f, code, nx, ny, periodic) : std::vector<Crossing>{};

    // Pass 1, ex = +1: column x takes from column x - 1, x descending, so x - 1 is read
    // before it is written.
    for (int x = nx - 1; x >= 1; --x) {
        double** const to = f[x];
        double* const* const from = f[x - 1];
        const double* const fromCode = code[x - 1];
        for (int y = 0; y <= ny - 1; ++y) {
            if (sends(fromCode[y])) to[y][1] = from[y][1];
        }
        for (int y = ny - 1; y >= 1; --y) {
            if (sends(fromCode[y - 1])) to[y][5] = from[y - 1][5];
        }
        for (int y = 0; y <= ny - 2; ++y) {
            if (sends(fromCode[y + 1])) to[y][8] = from[y + 1][8];
        }
    }

    // Pass 2, ex = -1: the mirror image, column x from column x + 1, x ascending.
    for (int x = 0; x <= nx - 2; ++x) {
        double** const to = f[x];
        double* const* const from = f[x + 1];
        const double* const fromCode = code[x + 1];
        for (int y = 0; y <= ny - 1; ++y) {
            if (sends(fromCode[y])) to[y][3] = from[y][3];
        }
        for (int y = ny - 1; y >= 1; --y) {
            if (sends(fromCode[y - 1])) to[y][6] = from[y - 1][6];
        }
        for (int y = 0; y <= ny - 2; ++y) {
            if (sends(fromCode[y + 1])) to[y][7] = from[y + 1][7];
        }
    }

    // Pass 3, ex = 0: within one column; the order of y is what keeps the copy correct
    // (direction 2 reads y - 1 while y descends, direction 4 reads y + 1 while y ascends).
    for (int x = 0; x <= nx - 1; ++x) {
        double** const column = f[x];
        const double* const columnCode = code[x];
        for (int y = ny - 1; y >= 1; --y) {
            if (sends(columnCode[y - 1])) column[y][2] = column[y - 1][2];
        }
        for (int y = 0; y <= ny - 2; ++y) {
            if (sends(columnCode[y + 1])) column[y][4] = column[y + 1][4];
        }
    }

    for (const Crossing& c : crossed) f[c.x][c.y][c.q] = c.value;
    setWallLinks();  // the interpolated walls, from the values the collision sweep saved
}

}  // namespace Strelo::LB::MC
