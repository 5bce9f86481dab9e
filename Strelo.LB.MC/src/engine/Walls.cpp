// The rule of the Wall nodes and the cuts of the wall links: their settings and checks.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/WallLinks.h"
#include "platform/NumberFormat.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

// The index is the position in the caller's list, since SetWallCuts runs these checks before it
// sorts.
std::string cutName(std::size_t index, const WallCut& cut) {
    return "SetWallCuts: cut " + std::to_string(index) + " (node " + std::to_string(cut.x) + ", " +
           std::to_string(cut.y) + ", direction " + std::to_string(cut.direction) + ")";
}

// Leaves q out, so two cuts of one link compare as equal whatever their q. The sort, the search
// for duplicates and the merge in LinkTable::build all rely on this one order.
bool linkBefore(const WallCut& a, const WallCut& b) {
    return std::tie(a.x, a.y, a.direction) < std::tie(b.x, b.y, b.direction);
}

}  // namespace

namespace walls {

// In each form the weights in use add up to 1, so equal inputs come back unchanged apart from
// rounding. Only the form and a, b, c are set here; build fills in the nodes and directions.
WallLink linkForm(MC::Walls rule, double q, bool secondFluid) {
    WallLink l{};
    l.form = LinkForm::Halfway;
    // Links without a cut arrive with exactly 0.5 and so keep the plain halfway value under either
    // rule.
    if (q == 0.5) return l;
    if (q < 0.5) {
        // Both rules interpolate f*_i between x_f and x_ff before the wall turns it round.
        if (!secondFluid) return l;
        // At q = 0.25 both weights are 0.5; as q nears 1/2, a goes to 1 and b to 0, which meets
        // the halfway form.
        l.form = LinkForm::LinearNear;
        l.a = 2.0 * q;
        l.b = 1.0 - 2.0 * q;
        return l;
    }
    // q >= 1/2: the value turned round at the wall, interpolated with what x_f (and x_ff) send
    // the same way.
    if (rule == MC::Walls::Quadratic && secondFluid) {
        // At q = 0.75 this gives a = 0.533, b = 0.667 and c = -0.2, which add up to 1.
        l.form = LinkForm::QuadraticFar;
        l.a = 1.0 / (q * (2.0 * q + 1.0));
        l.b = (2.0 * q - 1.0) / q;
        l.c = (1.0 - 2.0 * q) / (1.0 + 2.0 * q);
        return l;
    }
    // Also the fallback of the quadratic rule when x_ff is not Fluid, as this form reads x_f
    // alone. At q = 0.75, a = 2/3 and b = 1/3.
    l.form = LinkForm::LinearFar;
    l.a = 1.0 / (2.0 * q);
    l.b = (2.0 * q - 1.0) / (2.0 * q);
    return l;
}

// Walks the nodes in x, y, direction order, so the links come out sorted and start[x] is simply
// the number of links before column x. The cuts are merged in the same pass with one cursor that
// never moves back, which is why they must be sorted.
void LinkTable::build(const std::uint8_t* kinds, int nx, int ny, PeriodicEdges periodic, MC::Walls rule,
                      const std::vector<WallCut>& cuts) {
    const auto kindAt = [&](int x, int y) {
        return kinds[static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y)];
    };
    // A node of the grid, across a periodic edge when that edge is; false beyond any other.
    const auto wrap = [&](int& x, int& y) {
        if (x < 0 || x >= nx) {
            if (!periodic.x) return false;
            x = (x + nx) % nx;
        }
        if (y < 0 || y >= ny) {
            if (!periodic.y) return false;
            y = (y + ny) % ny;
        }
        return true;
    };
    start.assign(static_cast<std::size_t>(nx) + 1, 0);
    links.clear();
    std::size_t next = 0;  // the cuts and the links both run in x, y, direction order
    for (int x = 0; x < nx; ++x) {
        start[static_cast<std::size_t>(x)] = static_cast<int>(links.size());
        for (int y = 0; y < ny; ++y) {
            if (kindAt(x, y) != KindFluid) continue;
            for (int k = 1; k < Q; ++k) {
                const LatticeDirection& d = Directions[static_cast<std::size_t>(k)];
                int wx = x + d.ex;
                int wy = y + d.ey;
                if (!wrap(wx, wy) || kindAt(wx, wy) != KindWall) continue;
                // Serves only as a search key; its q of 0 is never compared. Cuts that match no
                // Fluid-to-Wall link are passed over without effect.
                const WallCut link{x, y, k, 0.0};
                while (next < cuts.size() && linkBefore(cuts[next], link)) ++next;
                const bool cut = next < cuts.size() && !linkBefore(link, cuts[next]);
                int fx = x - d.ex;
                int fy = y - d.ey;
                // wrap must come first: it brings the coordinates into the grid, and when it fails
                // kindAt is not called with an index outside the array.
                const bool second = wrap(fx, fy) && kindAt(fx, fy) == KindFluid;
                WallLink l = linkForm(rule, cut ? cuts[next].q : 0.5, second);
                l.x = x;
                l.y = y;
                // Without a Fluid x_ff the link points back at x_f, so saveWallLinks can read a
                // second node for every link without a test; linkForm has then chosen a form that
                // ignores those values.
                l.xff = second ? fx : x;
                l.yff = second ? fy : y;
                l.ringRow = y - d.ey;
                l.dx = static_cast<std::int8_t>(-d.ex);
                l.i = static_cast<std::uint8_t>(k);
                l.ibar = static_cast<std::uint8_t>(d.opposite);
                links.push_back(l);
            }
        }
    }
    start[static_cast<std::size_t>(nx)] = static_cast<int>(links.size());
    // Values saved for the former links would not line up with the new ones, so they are dropped
    // and marked invalid.
    saved.assign(links.size() * 4, 0.0);
    savedValid = false;
}

}  // namespace walls

// Builds the table on demand and returns null when there is nothing to interpolate. A changed rule
// or periodic edge is found by comparing with the values of the last build, while new cuts raise
// the stale flag.
walls::LinkTable* LBComputationMCUnsafe::wallLinks() {
    if (mWalls == MC::Walls::Staircase || m_geomat == nullptr) return nullptr;
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    if (m_kinds.size() != nodes || m_sides.size() != nodes) syncKinds();
    if (mWallLinks == nullptr) {
        mWallLinks = std::make_unique<walls::LinkTable>();
        mWallLinksStale = true;
    }
    if (mWallLinksStale || mWallLinksRule != mWalls || mWallLinksPeriodic != mPeriodic) {
        mWallLinks->build(m_kinds.data(), m_nx, m_ny, mPeriodic, mWalls, mWallCuts);
        mWallLinksStale = false;
        mWallLinksRule = mWalls;
        mWallLinksPeriodic = mPeriodic;
    }
    return mWallLinks.get();
}

// Has to run after the collision and before propagate, which overwrites the populations in place.
// The four values per link are stored in the order of linkValue's arguments.
void LBComputationMCUnsafe::saveWallLinks() {
    walls::LinkTable* const table = wallLinks();
    if (table == nullptr) return;
    double* saved = table->saved.data();
    for (const walls::WallLink& l : table->links) {
        const double* const node = m_f[l.x][l.y];
        const double* const second = m_f[l.xff][l.yff];
        saved[0] = node[l.i];
        saved[1] = node[l.ibar];
        saved[2] = second[l.i];
        saved[3] = second[l.ibar];
        saved += 4;
    }
    table->savedValid = true;
}

// Goes to mWallLinks directly, because wallLinks() could rebuild the table and discard the saved
// values. Clearing savedValid at the end lets each save serve one propagate only; without a fresh
// save the streamed values stay.
void LBComputationMCUnsafe::setWallLinks() {
    if (mWalls == MC::Walls::Staircase || mWallLinks == nullptr || !mWallLinks->savedValid) return;
    const double* saved = mWallLinks->saved.data();
    for (const walls::WallLink& l : mWallLinks->links) {
        // Inputs come from the saved values, not from m_f, so a link cannot read what another has
        // just written.
        m_f[l.x][l.y][l.ibar] = walls::linkValue(l, saved[0], saved[1], saved[2], saved[3]);
        saved += 4;
    }
    mWallLinks->savedValid = false;
}

void LBComputationMCUnsafe::SetWalls(MC::Walls rule) {
    if (static_cast<std::size_t>(rule) >= WallsCount) {
        throw std::invalid_argument("SetWalls: rule " + std::to_string(static_cast<unsigned>(rule)) +
                                    " is not a rule of the walls; expected " + WallsSpellings());
    }
    Guard guard(mLock);  // between two steps
    mWalls = rule;
}

MC::Walls LBComputationMCUnsafe::WallsRule() const {
    Guard guard(mLock);
    return mWalls;
}

// Works on its own copy of the list and stores it last, so a throw leaves the former cuts in
// force. Whether a cut's link really ends in a Wall node is not checked here.
void LBComputationMCUnsafe::SetWallCuts(std::vector<WallCut> cuts) {
    Guard guard(mLock);  // the grid size, and the cuts between two steps
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const WallCut& c = cuts[i];
        if (c.x < 0 || c.x >= m_nx || c.y < 0 || c.y >= m_ny) {
            throw std::invalid_argument(cutName(i, c) + ": the node lies outside the grid; expected x in [0, " +
                                        std::to_string(m_nx) + ") and y in [0, " + std::to_string(m_ny) + ")");
        }
        if (c.direction < 1 || c.direction >= Q) {
            throw std::invalid_argument(cutName(i, c) + ": no lattice direction leads to a wall; expected 1 to 8");
        }
        if (!(std::isfinite(c.q) && c.q > 0.0 && c.q <= 1.0)) {
            const std::string q = Platform::FormatGeneral15(c.q, Platform::NumberCulture::English());
            throw std::invalid_argument(cutName(i, c) + ": q = " + q +
                                        " places the wall on no point of the link; expected a number above 0 "
                                        "and at most 1");
        }
    }
    std::sort(cuts.begin(), cuts.end(), linkBefore);
    // After the sort, cuts of one link are neighbours, and a neighbour that is not strictly before
    // the next one must be its duplicate.
    const auto twice = std::adjacent_find(cuts.begin(), cuts.end(), [](const WallCut& a, const WallCut& b) {
        return !linkBefore(a, b);
    });
    if (twice != cuts.end()) {
        throw std::invalid_argument("SetWallCuts: two cuts of the link from node " + std::to_string(twice->x) + ", " +
                                    std::to_string(twice->y) + " along direction " +
                                    std::to_string(twice->direction) + "; expected at most one cut per link");
    }
    mWallCuts = std::move(cuts);
    mWallLinksStale = true;
}

// The copy comes back in sorted order, not in the order the caller of SetWallCuts gave.
std::vector<WallCut> LBComputationMCUnsafe::WallCuts() const {
    Guard guard(mLock);
    return mWallCuts;
}

}  // namespace Strelo::LB::MC
