// The whole lattice state copied out and put back between two time steps (checkpoints).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

}  // namespace

// Returns false and leaves the caller's state untouched while any of the five grids is missing, as
// m_f is before initDistributions has run. Otherwise the arrays are sized to the grid and filled
// x-major: node (x, y) sits at x * ny + y, and its nine populations start at nine times that. With
// ny = 4, node (2, 3) has index 11 and populations 99 to 107.
bool LBComputationMCUnsafe::CopyState(LBState& state) const {
    Guard guard(mLock);  // the worker holds it for each whole pass: a state between two steps
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) return false;
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    const auto row = static_cast<std::size_t>(m_ny);
    state.nx = m_nx;
    state.ny = m_ny;
    state.populations.resize(nodes * Q);
    state.codes.resize(nodes);
    state.rho.resize(nodes);
    state.ux.resize(nodes);
    state.uy.resize(nodes);
    // The test of nodes keeps a grid with ny = 0 out of the loop, where m_f[x][0] would name a
    // node that does not exist.
    for (int x = 0; nodes != 0 && x < m_nx; ++x) {
        const std::size_t at = static_cast<std::size_t>(x) * row;
        // The grids are contiguous per column (Grids.h): one block of nine per node.
        std::copy_n(m_f[x][0], row * Q, state.populations.data() + at * Q);
        std::copy_n(m_geomat[x], row, state.codes.data() + at);
        std::copy_n(m_rho[x], row, state.rho.data() + at);
        std::copy_n(m_ux[x], row, state.ux.data() + at);
        std::copy_n(m_uy[x], row, state.uy.data() + at);
    }
    return true;
}

// Takes the layout CopyState writes. Every check and both allocations come before the first copy,
// so a throw leaves the running lattice as it was; the lock keeps a step from seeing half of it.
void LBComputationMCUnsafe::RestoreState(const LBState& state) {
    Guard guard(mLock);
    if (m_f == nullptr || m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("RestoreState: the engine holds no populations; expected a run that has started");
    }
    const auto nodes = static_cast<std::size_t>(m_nx) * static_cast<std::size_t>(m_ny);
    if (state.nx != m_nx || state.ny != m_ny) {
        throw std::invalid_argument("RestoreState: a state of " + std::to_string(state.nx) + " x " +
                                    std::to_string(state.ny) + " nodes; expected the engine's " + std::to_string(m_nx) +
                                    " x " + std::to_string(m_ny));
    }
    // The copies below take their lengths from the engine's grid, not from the vectors, so a short
    // array would be read past its end even when nx and ny agree.
    if (state.populations.size() != nodes * Q || state.codes.size() != nodes || state.rho.size() != nodes ||
        state.ux.size() != nodes || state.uy.size() != nodes) {
        throw std::invalid_argument("RestoreState: the state's arrays do not match its " + std::to_string(m_nx) +
                                    " x " + std::to_string(m_ny) + " nodes; expected nine populations and one "
                                    "code, density and velocity per node");
    }
    std::vector<std::uint8_t> kinds(nodes);  // before anything is written: a failure changes nothing
    std::vector<std::uint8_t> sides(nodes);
    const auto row = static_cast<std::size_t>(m_ny);
    for (int x = 0; nodes != 0 && x < m_nx; ++x) {
        const std::size_t at = static_cast<std::size_t>(x) * row;
        std::copy_n(state.populations.data() + at * Q, row * Q, m_f[x][0]);
        std::copy_n(state.codes.data() + at, row, m_geomat[x]);
        std::copy_n(state.rho.data() + at, row, m_rho[x]);
        std::copy_n(state.ux.data() + at, row, m_ux[x]);
        std::copy_n(state.uy.data() + at, row, m_uy[x]);
    }
    // The swapped-in vectors hold only zeros, so syncKinds has to follow, and it has to come after
    // the codes are copied into m_geomat.
    m_kinds.swap(kinds);
    m_sides.swap(sides);
    syncKinds();  // the storage is in place: no allocation left to fail
}

}  // namespace Strelo::LB::MC
