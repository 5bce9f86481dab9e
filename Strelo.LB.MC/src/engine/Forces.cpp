// The force of the flow on the walls by momentum exchange (Ladd, 1994), in the form that fits
// this engine's full-way bounce-back.
//
// A Wall node is a full node: a population streams into it, the wall's collision turns it
// round (k to opp(k)) and the next streaming sends it back, so it spends one step inside the
// wall. In one streaming, across the link from a Fluid node x_f to a Wall node x_w = x_f + e_k,
// two populations cross: f_k goes in and, in the same streaming, the population that came in
// one step earlier and has been turned round goes out as f_opp(k) into x_f. Between two steps
// (after streaming, before the next collision: the state the fields show) both stand on the
// ends of the link, so the momentum the flow handed to the wall in the last step is
//     e_k f_k(x_w) - e_opp(k) f_opp(k)(x_f) = e_k (f_k(x_w) + f_opp(k)(x_f)).
// The often quoted 2 e_k f_k(x_w) counts what goes in twice, as if it came straight back; for
// this scheme that holds only in a steady state, since what returns went in a step before.
// The fluid's collision keeps its momentum, so the sum over all links is exactly the momentum
// the fluid nodes lost to the walls in the last step: the force per time step.
//
// With the interpolated walls (Walls.h) the same sum is the momentum exchange over the cut links
// (Wen et al. 2014, for a wall at rest): the wall node still takes in f*_k from x_f in the
// streaming, and f_opp(k)(x_f) is what the rule sent back, so each term is again what crossed
// the link in the last step, and the staircase's bits stay as they were.

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;
using WallForce = LBComputationMCUnsafe::WallForce;

struct NodeRect {
    int x0;
    int x1;
    int y0;
    int y1;
};

std::string rectText(const NodeRect& r) {
    return "[" + std::to_string(r.x0) + ", " + std::to_string(r.x1) + ") x [" + std::to_string(r.y0) + ", " +
           std::to_string(r.y1) + ")";
}

void requireInside(const NodeRect& r, int nx, int ny) {
    const std::string grid = std::to_string(nx) + " x " + std::to_string(ny);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) {
        throw std::invalid_argument("Force: the rectangle " + rectText(r) +
                                    " holds no node; expected x0 < x1 and y0 < y1 inside the grid of " + grid +
                                    " nodes");
    }
    if (r.x0 < 0 || r.x1 > nx || r.y0 < 0 || r.y1 > ny) {
        throw std::invalid_argument("Force: the rectangle " + rectText(r) + " leaves the grid of " + grid +
                                    " nodes; expected 0 <= x0 < x1 <= " + std::to_string(nx) +
                                    " and 0 <= y0 < y1 <= " + std::to_string(ny));
    }
}

// The sum over the links of the wall nodes in `r`, in the order the header documents. The
// components of e_k are -1, 0 or 1, so each term is added, subtracted or skipped: exact, and
// no 0 * inf where a population has blown up in the other component.
WallForce sumOverLinks(const double* const* const* f, const double* const* code, int nx, int ny, const NodeRect& r) {
    double fx = 0.0;
    double fy = 0.0;
    for (int x = r.x0; x < r.x1; ++x) {
        for (int y = r.y0; y < r.y1; ++y) {
            if (code[x][y] != WallCode) continue;
            const double* const wall = f[x][y];
            for (int k = 1; k < Q; ++k) {
                const LatticeDirection& d = Directions[static_cast<std::size_t>(k)];
                const int xf = x - d.ex;  // the link's Fluid end, from which f_k came
                const int yf = y - d.ey;
                if (xf < 0 || xf >= nx || yf < 0 || yf >= ny || code[xf][yf] != FluidCode) continue;
                const double exchanged = wall[k] + f[xf][yf][d.opposite];  // in and back out
                if (d.ex > 0) {
                    fx = fx + exchanged;
                } else if (d.ex < 0) {
                    fx = fx - exchanged;
                }
                if (d.ey > 0) {
                    fy = fy + exchanged;
                } else if (d.ey < 0) {
                    fy = fy - exchanged;
                }
            }
        }
    }
    return {fx, fy};
}

}  // namespace

bool LBComputationMCUnsafe::Force(WallForce& out) const {
    // The worker holds the lock for each whole pass, so the populations lie between two steps.
    Guard guard(mLock);
    if (m_f == nullptr || m_geomat == nullptr) return false;
    out = sumOverLinks(m_f, m_geomat, m_nx, m_ny, NodeRect{0, m_nx, 0, m_ny});
    return true;
}

bool LBComputationMCUnsafe::Force(WallForce& out, int x0, int x1, int y0, int y1) const {
    Guard guard(mLock);  // also for the grid size, which a resize changes
    const NodeRect r{x0, x1, y0, y1};
    requireInside(r, m_nx, m_ny);
    if (m_f == nullptr || m_geomat == nullptr) return false;
    out = sumOverLinks(m_f, m_geomat, m_nx, m_ny, r);
    return true;
}

}  // namespace Strelo::LB::MC
