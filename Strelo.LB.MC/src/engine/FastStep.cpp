// The worker's time step through the fast stepper, its thread count, instruction set and
// periodic edges, and the one-byte node kinds that it reads in place of the code grid.

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"
#include "Strelo.LB.MC/src/engine/WallLinks.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

}  // namespace

// Rebuilds the kind and the opening side of every node from the code grid, one byte each, x-major:
// node (x, y) lies at x * m_ny + y, the index that openingSide and the sweeps use.
void LBComputationMCUnsafe::syncKinds() {
    // Set ahead of the early return, so the wall links count as stale even when there is no code
    // grid to read.
    mWallLinksStale = true;
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    if (m_geomat == nullptr) {
        // An emptied m_kinds no longer matches the node count of a non-empty grid, which is how
        // stepFast notices that it has to rebuild.
        m_kinds.clear();
        return;
    }
    m_kinds.resize(nodes);
    m_sides.resize(nodes);
    std::size_t i = 0;
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) m_kinds[i++] = fast::KindOf(m_geomat[x][y]);
    }
    // A second pass, because openingSide reads the kinds of neighbours at x + 1 and y + 1, which
    // the first pass has not yet written when it reaches (x, y).
    i = 0;
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) m_sides[i++] = openingSide(x, y);
    }
}

// A neighbour that leaves populations missing: beyond the grid or an Outside node (a wall
// sends its bounce-back, which the rule takes as known). An opening with exactly one such
// neighbour along the axes, and none on the two diagonals facing away from it, lies on a
// straight edge whose outward normal points to that neighbour.
std::uint8_t LBComputationMCUnsafe::openingSide(int x, int y) const {
    const auto kindAt = [this](int i, int j) {
        return m_kinds[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_ny) + static_cast<std::size_t>(j)];
    };
    const std::uint8_t kind = kindAt(x, y);
    if (kind != KindVelocity && kind != KindDensity) return rules::NoOpeningSide;
    const auto missing = [&](int q) {
        const int i = x + Directions[q].ex;
        const int j = y + Directions[q].ey;
        if (i < 0 || i >= m_nx || j < 0 || j >= m_ny) return true;
        const std::uint8_t k = kindAt(i, j);
        return k == KindOutside;
    };
    int side = rules::NoOpeningSide;
    // Directions 1 to 4 are the axis neighbours; a second missing one ends the search, since no
    // single outward normal fits.
    for (int q = 1; q <= 4; ++q) {
        if (!missing(q)) continue;
        if (side != rules::NoOpeningSide) return rules::NoOpeningSide;  // a corner
        side = q;
    }
    if (side == rules::NoOpeningSide) return rules::NoOpeningSide;
    // Only diagonals pointing into the domain are tested. For an opening at x = 0 whose missing
    // neighbour is (-1, 0), the diagonals (-1, 1) and (-1, -1) are beyond the grid as well and
    // must not disqualify it; a missing (1, 1) or (1, -1) does.
    for (int q = 5; q < Q; ++q) {
        if (rules::sideDot(q, side) < 0 && missing(q)) return rules::NoOpeningSide;
    }
    return static_cast<std::uint8_t>(side);
}

// Runs one pass of the stepper and returns the number of steps it asked for, which can differ from
// `steps`, so a caller has to count by the return value. It takes no lock itself.
int LBComputationMCUnsafe::stepFast(Collision collision, int steps) {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("time step: the engine holds no population or field grids; expected a running engine");
    }
    // A geometry change that failed part-way leaves the kinds to be rebuilt here.
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    // Only sizes are compared: codes changed on a grid of the same size go unnoticed here, so such
    // a change has to call syncKinds itself.
    if (m_kinds.size() != nodes || m_sides.size() != nodes) syncKinds();
    fast::StepGrids grids;
    grids.f = m_f;
    grids.rho = m_rho;
    grids.ux = m_ux;
    grids.uy = m_uy;
    grids.kinds = m_kinds.data();
    // With null sides every opening resets. The sides are computed under either rule, so switching
    // the rule needs no rebuild.
    grids.sides = mOpenings == Openings::Regularized ? m_sides.data() : nullptr;
    grids.nx = m_nx;
    grids.ny = m_ny;
    grids.periodic = mPeriodic;
    // Asked for after syncKinds, which may just have marked the links stale.
    if (const walls::LinkTable* links = wallLinks()) grids.walls = links->columns();
    // A request of 0 or less still runs one step, and one above MaxDepth is cut to MaxDepth.
    const int pass = std::clamp(steps, 1, fast::FastStepper::MaxDepth);
    // The settings are filled by position, so their order must follow the fields of
    // CollisionSettings; two swapped doubles would still compile.
    mStepper->Step(grids, collision, CollisionSettings{m_tau, mMrtFluxRate, mTrtMagic, mBodyForceX, mBodyForceY, mSmagorinsky}, pass);
    return pass;
}

void LBComputationMCUnsafe::SetThreads(int threads) {
    Guard guard(mLock);  // between two steps
    mStepper->SetThreads(threads);
}

// Asking for the ranges at the largest possible thread count leaves the grid's size as the only
// limit.
int LBComputationMCUnsafe::ThreadsWithWork(int nx, int ny) {
    return fast::FastStepper::RangesFor(std::numeric_limits<int>::max(), nx, ny);
}

int LBComputationMCUnsafe::Threads() const {
    Guard guard(mLock);
    return mStepper->Threads();
}

// The name is looked up before the lock is taken, so an unknown one throws without touching the
// stepper.
void LBComputationMCUnsafe::SetInstructionSet(std::string_view name) {
    const fast::KernelTable* kernels = fast::FindKernelTable(name);
    if (kernels == nullptr) {
        std::string offered;
        for (const std::string& n : InstructionSets()) offered += (offered.empty() ? "" : ", ") + n;
        throw std::invalid_argument("SetInstructionSet: \"" + std::string(name) +
                                    "\" is not an instruction set of this CPU; expected one of " + offered);
    }
    Guard guard(mLock);
    mStepper->SetKernels(*kernels);
}

void LBComputationMCUnsafe::SetMrtFluxRate(std::optional<double> rate) {
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too; 0 and
    // 2 themselves are excluded.
    if (rate && !(*rate > 0.0 && *rate < 2.0)) {
        throw std::invalid_argument("SetMrtFluxRate: the energy-flux rate " + std::to_string(*rate) +
                                    " is not a relaxation rate that damps; expected a number above 0 and below 2, "
                                    "or none to let it follow the shear rate");
    }
    Guard guard(mLock);  // between two steps
    mMrtFluxRate = rate;
}

std::optional<double> LBComputationMCUnsafe::MrtFluxRate() const {
    Guard guard(mLock);
    return mMrtFluxRate;
}

void LBComputationMCUnsafe::SetTrtMagic(double magic) {
    // The magic fixes the second rate from the first: with 1 / omega+ = 1, a magic of 0.25 gives 1
    // / omega- = 0.5 + 0.25 / 0.5 = 1. A magic of 0 would give 0.5, a rate of 2, which no longer
    // damps.
    if (!(std::isfinite(magic) && magic > 0.0)) {
        throw std::invalid_argument("SetTrtMagic: the magic parameter " + std::to_string(magic) +
                                    " fixes no damping rate; expected a finite number above 0");
    }
    Guard guard(mLock);  // between two steps
    mTrtMagic = magic;
}

double LBComputationMCUnsafe::TrtMagic() const {
    Guard guard(mLock);
    return mTrtMagic;
}

void LBComputationMCUnsafe::SetOpenings(Openings rule) {
    // The cast is to an unsigned type, so a negative value would wrap to a huge one and this
    // single bound catches both ends.
    if (static_cast<std::size_t>(rule) >= OpeningsCount) {
        throw std::invalid_argument("SetOpenings: rule " + std::to_string(static_cast<unsigned>(rule)) +
                                    " is not a rule of the openings; expected " + OpeningsSpellings());
    }
    Guard guard(mLock);  // between two steps
    mOpenings = rule;
}

Openings LBComputationMCUnsafe::OpeningsRule() const {
    Guard guard(mLock);
    return mOpenings;
}

void LBComputationMCUnsafe::SetPeriodicEdges(PeriodicEdges edges) {
    Guard guard(mLock);  // between two steps
    mPeriodic = edges;
}

void LBComputationMCUnsafe::SetBodyForce(double fx, double fy) {
    // Both components are checked before either is stored, so a bad y leaves the old force whole.
    for (const auto& [name, value] : {std::pair{"x", fx}, std::pair{"y", fy}}) {
        // NaN needs the isfinite test, as its comparison with the limit is false; the limit itself
        // is accepted.
        if (!std::isfinite(value) || std::abs(value) > MaxBodyForce) {
            throw std::invalid_argument(std::string("SetBodyForce: the force density's ") + name + " component " +
                                        std::to_string(value) + " is not a finite number from -" +
                                        std::to_string(MaxBodyForce) + " to " + std::to_string(MaxBodyForce) +
                                        " (lattice units); expected one");
        }
    }
    Guard guard(mLock);  // between two steps
    // Both are written under one lock, so no step or BodyForce call sees a new x beside an old y.
    // Setting (0, 0) returns the sweeps to the rules without forcing.
    mBodyForceX = fx;
    mBodyForceY = fy;
}

std::pair<double, double> LBComputationMCUnsafe::BodyForce() const {
    Guard guard(mLock);
    return {mBodyForceX, mBodyForceY};
}

PeriodicEdges LBComputationMCUnsafe::Periodic() const {
    Guard guard(mLock);
    return mPeriodic;
}

std::string LBComputationMCUnsafe::InstructionSet() const {
    Guard guard(mLock);
    return mStepper->Kernels().name;
}

std::vector<std::string> LBComputationMCUnsafe::InstructionSets() {
    std::vector<std::string> names;
    for (const fast::KernelTable* t : fast::KernelTables()) names.emplace_back(t->name);
    return names;
}

}  // namespace Strelo::LB::MC
