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
#include "platform/NumberFormat.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

std::string cutName(std::size_t index, const WallCut& cut) {
    return "SetWallCuts: cut " + std::to_string(index) + " (node " + std::to_string(cut.x) + ", " +
           std::to_string(cut.y) + ", direction " + std::to_string(cut.direction) + ")";
}

bool linkBefore(const WallCut& a, const WallCut& b) {
    return std::tie(a.x, a.y, a.direction) < std::tie(b.x, b.y, b.direction);
}

}  // namespace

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
            throw std::invalid_argument(cutName(i, c) + ": q = " + Platform::FormatGeneral15(c.q, Platform::NumberCulture::English()) +
                                        " places the wall on no point of the link; expected a number above 0 "
                                        "and at most 1");
        }
    }
    std::sort(cuts.begin(), cuts.end(), linkBefore);
    const auto twice = std::adjacent_find(cuts.begin(), cuts.end(), [](const WallCut& a, const WallCut& b) {
        return !linkBefore(a, b);
    });
    if (twice != cuts.end()) {
        throw std::invalid_argument("SetWallCuts: two cuts of the link from node " + std::to_string(twice->x) + ", " +
                                    std::to_string(twice->y) + " along direction " +
                                    std::to_string(twice->direction) + "; expected at most one cut per link");
    }
    mWallCuts = std::move(cuts);
}

std::vector<WallCut> LBComputationMCUnsafe::WallCuts() const {
    Guard guard(mLock);
    return mWallCuts;
}

}  // namespace Strelo::LB::MC
