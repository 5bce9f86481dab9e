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
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

}  // namespace

void LBComputationMCUnsafe::syncKinds() {
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    if (m_geomat == nullptr) {
        m_kinds.clear();
        return;
    }
    m_kinds.resize(nodes);
    std::size_t i = 0;
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) m_kinds[i++] = fast::KindOf(m_geomat[x][y]);
    }
}

int LBComputationMCUnsafe::stepFast(Collision collision, int steps) {
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("time step: the engine holds no population or field grids; expected a running engine");
    }
    // A geometry change that failed part-way leaves the kinds to be rebuilt here.
    if (m_kinds.size() != static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny)) syncKinds();
    fast::StepGrids grids;
    grids.f = m_f;
    grids.rho = m_rho;
    grids.ux = m_ux;
    grids.uy = m_uy;
    grids.kinds = m_kinds.data();
    grids.nx = m_nx;
    grids.ny = m_ny;
    grids.periodic = mPeriodic;
    const int pass = std::clamp(steps, 1, fast::FastStepper::MaxDepth);
    mStepper->Step(grids, collision, CollisionSettings{m_tau, mMrtFluxRate, mBodyForceX, mBodyForceY}, pass);
    return pass;
}

void LBComputationMCUnsafe::SetThreads(int threads) {
    Guard guard(mLock);  // between two steps
    mStepper->SetThreads(threads);
}

int LBComputationMCUnsafe::ThreadsWithWork(int nx, int ny) {
    return fast::FastStepper::RangesFor(std::numeric_limits<int>::max(), nx, ny);
}

int LBComputationMCUnsafe::Threads() const {
    Guard guard(mLock);
    return mStepper->Threads();
}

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

void LBComputationMCUnsafe::SetPeriodicEdges(PeriodicEdges edges) {
    Guard guard(mLock);  // between two steps
    mPeriodic = edges;
}

void LBComputationMCUnsafe::SetBodyForce(double fx, double fy) {
    for (const auto& [name, value] : {std::pair{"x", fx}, std::pair{"y", fy}}) {
        if (!std::isfinite(value) || std::abs(value) > MaxBodyForce) {
            throw std::invalid_argument(std::string("SetBodyForce: the force density's ") + name + " part " +
                                        std::to_string(value) + " is not a finite number from -" +
                                        std::to_string(MaxBodyForce) + " to " + std::to_string(MaxBodyForce) +
                                        " (lattice units); expected one");
        }
    }
    Guard guard(mLock);  // between two steps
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
