// Copies of the field grids between two time steps, and the field accessors.

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

}  // namespace

// The pointer members are read under the lock because the worker releases the grids at the
// end of a run; the grids themselves are handed out live.
double** LBComputationMCUnsafe::Rho() const {
    Guard guard(mLock);
    return m_rho;
}

double** LBComputationMCUnsafe::Ux() const {
    Guard guard(mLock);
    return m_ux;
}

double** LBComputationMCUnsafe::Uy() const {
    Guard guard(mLock);
    return m_uy;
}

bool LBComputationMCUnsafe::CopyFields(LBFieldSnapshot& snapshot) const {
    // The worker holds the lock for each whole time step, so this copy lies between two steps.
    Guard guard(mLock);
    if (m_rho == nullptr || m_ux == nullptr || m_uy == nullptr) return false;
    snapshot.Resize(m_nx, m_ny);
    const auto rowLength = static_cast<std::size_t>(m_ny);
    double* const* rho = snapshot.Rho();
    double* const* ux = snapshot.Ux();
    double* const* uy = snapshot.Uy();
    for (int x = 0; x < m_nx; ++x) {
        std::copy_n(m_rho[x], rowLength, rho[x]);
        std::copy_n(m_ux[x], rowLength, ux[x]);
        std::copy_n(m_uy[x], rowLength, uy[x]);
    }
    return true;
}

int LBComputationMCUnsafe::SizeX() const {
    Guard guard(mLock);
    return m_nx;
}

int LBComputationMCUnsafe::SizeY() const {
    Guard guard(mLock);
    return m_ny;
}

LBComputationMCUnsafe::GridSize LBComputationMCUnsafe::Size() const {
    Guard guard(mLock);
    return {m_nx, m_ny};
}

double LBComputationMCUnsafe::Tau() const {
    Guard guard(mLock);
    return m_tau;
}

double LBComputationMCUnsafe::Nue() const {
    Guard guard(mLock);
    return m_nue;
}

}  // namespace Strelo::LB::MC
