// The cuts of the wall links: from discs, from a mask's coverage, and what edits leave of them.

#include "apps/host/WallCuts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeLayer;
using Strelo::LB::MC::Directions;
using Strelo::LB::MC::FluidCode;
using Strelo::LB::MC::Q;
using Strelo::LB::MC::WallCode;

// Finds, for links from a Fluid node to a Wall node, the fraction at which the wall lies, and
// keeps such lists true to an edited geometry. The two producers, one for a disc and one for a
// mask's coverage, walk the grid through one shared link visitor, so their lists come out sorted
// without a sort. The other functions take finished lists and filter or merge them, judging links
// by the node codes or by position and direction alone. Nothing is held between calls.
double codeAt(const GeoMatrix& g, int x, int y) { return g.Matrix().Get(x, y, CodeLayer); }

bool inside(const GeoMatrix& g, int x, int y) { return x >= 0 && y >= 0 && x < g.SizeX() && y < g.SizeY(); }

bool linkBefore(const WallCut& a, const WallCut& b) {
    return std::tie(a.x, a.y, a.direction) < std::tie(b.x, b.y, b.direction);
}

bool sameLink(const WallCut& a, const WallCut& b) {
    return a.x == b.x && a.y == b.y && a.direction == b.direction;
}

// Calls visit(x, y, direction, wx, wy) for every link inside the grid from a Fluid node to a
// Wall node, x ascending, then y, then direction: the cuts' order.
template <class Visit>
void forEachWallLink(const GeoMatrix& g, Visit visit) {
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y) {
            if (codeAt(g, x, y) != FluidCode) continue;
            // Direction 0 is left out: it is the rest direction and leads to no neighbour.
            for (int k = 1; k < Q; ++k) {
                const int wx = x + Directions[k].ex;
                const int wy = y + Directions[k].ey;
                if (inside(g, wx, wy) && codeAt(g, wx, wy) == WallCode) visit(x, y, k, wx, wy);
            }
        }
}

}  // namespace

// Solves the quadratic for the line through the link. With radius 2.5, a start 3 nodes left of the
// centre and direction (1, 0), a = 1, b = -3 and c = 2.75, so D = 6.25 and t = 2.75 / (3 + 2.5) =
// 0.5.
double circleCut(const Disc& disc, int x, int y, int direction) {
    const double ex = Directions[direction].ex;
    const double ey = Directions[direction].ey;
    const double dx = x - disc.x;
    const double dy = y - disc.y;
    // |d + t e|^2 = r^2:  a t^2 + 2 b t + c = 0.
    const double a = ex * ex + ey * ey;
    const double b = dx * ex + dy * ey;
    const double c = dx * dx + dy * dy - disc.radius * disc.radius;
    constexpr double Smallest = std::numeric_limits<double>::min();
    // A start on or inside the circle would give a root of zero or less, but a cut must stay
    // positive.
    if (c <= 0.0) return Smallest;
    const double discriminant = b * b - a * c;
    // Here c > 0, so both roots have one sign, and b >= 0 makes neither positive. This test also
    // keeps the square root real and the divisor below above zero.
    if (discriminant < 0.0 || b >= 0.0) return 1.0;  // the line misses the circle, or leads away from it
    // The smaller root (-b - sqrt(D)) / a, written as c / (-b + sqrt(D)) to keep its digits.
    const double t = c / (-b + std::sqrt(discriminant));
    // A wall node that rounding puts just outside the circle can give a t slightly above 1.
    return std::clamp(t, Smallest, 1.0);
}

std::vector<WallCut> discCuts(const GeoMatrix& geometry, const Disc& disc) {
    const double r2 = disc.radius * disc.radius;
    const auto distance2 = [&](int x, int y) {
        const double dx = x - disc.x;
        const double dy = y - disc.y;
        return dx * dx + dy * dy;
    };
    // The slack is relative for large discs and absolute once the squared radius is below 1. It
    // applies to the wall end only; the fluid end must lie strictly outside the circle.
    const double rim = r2 + 1e-12 * std::max(r2, 1.0);
    std::vector<WallCut> cuts;
    forEachWallLink(geometry, [&](int x, int y, int k, int wx, int wy) {
        if (distance2(wx, wy) > rim || distance2(x, y) <= r2) return;
        cuts.push_back(WallCut{x, y, k, circleCut(disc, x, y, k)});
    });
    return cuts;
}

std::vector<WallCut> coverageCuts(const GeoMatrix& geometry, std::span<const double> coverage) {
    const std::size_t ny = static_cast<std::size_t>(geometry.SizeY());
    const std::size_t nodes = static_cast<std::size_t>(geometry.SizeX()) * ny;
    // The lambda below indexes the span unchecked, so the length has to match before any lookup.
    if (coverage.size() != nodes)
        throw std::invalid_argument("coverageCuts: " + std::to_string(coverage.size()) + " coverages for a grid of " +
                                    std::to_string(nodes) + " nodes; expected one per node");
    const auto at = [&](int x, int y) {
        return coverage[static_cast<std::size_t>(x) * ny + static_cast<std::size_t>(y)];
    };
    std::vector<WallCut> cuts;
    forEachWallLink(geometry, [&](int x, int y, int k, int wx, int wy) {
        const double a = at(x, y);
        const double b = at(wx, wy);
        // Past this test b - a is above zero, so the division is defined. Written as a negation,
        // it also drops links with a NaN coverage.
        if (!(a < 0.5 && b >= 0.5)) return;
        // Coverages 0.2 and 0.7 give 0.3 / 0.5 = 0.6; a wall node of exactly 0.5 gives 1.
        const double q = std::clamp((0.5 - a) / (b - a), std::numeric_limits<double>::min(), 1.0);
        if (q != 0.5) cuts.push_back(WallCut{x, y, k, q});
    });
    return cuts;
}

std::vector<WallCut> cutsOnWallLinks(const GeoMatrix& geometry, std::vector<WallCut> cuts) {
    std::erase_if(cuts, [&](const WallCut& c) {
        // The direction is checked first because it indexes Directions just below.
        if (c.direction < 1 || c.direction >= Q || !inside(geometry, c.x, c.y)) return true;
        const int wx = c.x + Directions[c.direction].ex;
        const int wy = c.y + Directions[c.direction].ey;
        return codeAt(geometry, c.x, c.y) != FluidCode || !inside(geometry, wx, wy) ||
               codeAt(geometry, wx, wy) != WallCode;
    });
    return cuts;
}

std::vector<WallCut> overlaidCuts(std::vector<WallCut> kept, const std::vector<WallCut>& added) {
    std::vector<WallCut> sortedAdded(added);
    // The binary search needs this order, and stability keeps repeated cuts of one link in the
    // order they were given, which the merge relies on.
    std::stable_sort(sortedAdded.begin(), sortedAdded.end(), linkBefore);
    std::erase_if(kept, [&](const WallCut& c) {
        return std::binary_search(sortedAdded.begin(), sortedAdded.end(), c, linkBefore);
    });
    kept.insert(kept.end(), sortedAdded.begin(), sortedAdded.end());
    std::stable_sort(kept.begin(), kept.end(), linkBefore);
    // Of two cuts of one link within `added`, the last.
    std::vector<WallCut> merged;
    // Equal links are neighbours after the sort, so comparing with the last merged cut is enough.
    // If `added` holds 0.3 and then 0.6 for one link, 0.6 remains.
    for (const WallCut& c : kept) {
        if (!merged.empty() && sameLink(merged.back(), c))
            merged.back() = c;
        else
            merged.push_back(c);
    }
    return merged;
}

std::vector<WallCut> cutsAfterEdit(const GeoMatrix& before, const GeoMatrix& after, std::vector<WallCut> cuts) {
    if (before.SizeX() != after.SizeX() || before.SizeY() != after.SizeY())
        throw std::invalid_argument("cutsAfterEdit: the geometries are " + std::to_string(before.SizeX()) + " x " +
                                    std::to_string(before.SizeY()) + " and " + std::to_string(after.SizeX()) + " x " +
                                    std::to_string(after.SizeY()) + " nodes; expected one size");
    // A position off the grid counts as unchanged, so a link that leads outside is judged by its
    // start node alone. Only codes are compared: a new density or velocity drops no cut.
    const auto same = [&](int x, int y) {
        return !inside(before, x, y) || codeAt(before, x, y) == codeAt(after, x, y);
    };
    std::erase_if(cuts, [&](const WallCut& c) {
        if (c.direction < 1 || c.direction >= Q || !inside(before, c.x, c.y)) return true;
        return !same(c.x, c.y) || !same(c.x + Directions[c.direction].ex, c.y + Directions[c.direction].ey);
    });
    return cuts;
}

}  // namespace strelo_sim
