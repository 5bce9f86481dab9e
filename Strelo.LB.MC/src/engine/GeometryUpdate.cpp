// Live geometry updates at the same size and at a new size.
//
// The whole update runs under the engine lock, so the worker only ever sees the grids as
// they were before it or as they are after it.

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/engine/Grids.h"
#include "platform/MessageBox.h"

namespace Strelo::LB::MC {

namespace {

std::string sizeText(int nx, int ny) { return std::to_string(nx) + " x " + std::to_string(ny); }

void resetTo(double* f, const std::array<double, Q>& populations) {
    for (int k = 0; k < Q; ++k) f[k] = populations[static_cast<std::size_t>(k)];
}

}  // namespace

void LBComputationMCUnsafe::UpdateMatrices(const Geometries::GeoMatrix& geoMatrix,
                                           const Geometries::GeoMatrix& geoMatrixOld) {
    std::lock_guard<Platform::ReentrantLock> guard(mLock);

    if (m_rho == nullptr || m_ux == nullptr || m_uy == nullptr || m_geomat == nullptr) {
        throw std::logic_error("UpdateMatrices: the engine holds no grids, since its run has ended and released "
                               "them; expected an engine before or during its run (build a new engine for a new run)");
    }
    if (geoMatrixOld.SizeX() != m_nx || geoMatrixOld.SizeY() != m_ny) {
        throw std::invalid_argument("UpdateMatrices: the old geometry matrix has " +
                                    sizeText(geoMatrixOld.SizeX(), geoMatrixOld.SizeY()) +
                                    " nodes; expected the engine's grid size " + sizeText(m_nx, m_ny));
    }

    const int oldNx = m_nx;
    const int oldNy = m_ny;
    const int nx = geoMatrix.SizeX();
    const int ny = geoMatrix.SizeY();

    // The node kinds follow the codes on every way out, a failure part-way included; when
    // even that fails for lack of memory, the next step rebuilds them.
    const auto followCodes = [this]() noexcept {
        try {
            syncKinds();
        } catch (...) {
            m_kinds.clear();
        }
    };
    try {
        if (m_f == nullptr) {
            // No run has built its populations yet: load the new geometry as the constructor
            // does, so that the run starts on it. initMatrices installs nothing when it fails.
            m_nx = nx;
            m_ny = ny;
            try {
                initMatrices(geoMatrix);
            } catch (...) {
                m_nx = oldNx;
                m_ny = oldNy;
                throw;
            }
        } else if (nx == oldNx && ny == oldNy) {
            updateSameSize(geoMatrix);
        } else {
            resizeMatrices(geoMatrix, geoMatrixOld);
        }
    } catch (...) {
        followCodes();
        throw;
    }
    followCodes();

    calcNumbNodes(geoMatrix);  // publishes the finished count in one store
}

void LBComputationMCUnsafe::updateSameSize(const Geometries::GeoMatrix& geoMatrix) {
    std::array<double, Q> rest{};
    equi(1.0, 0.0, 0.0, rest.data());

    // Exact comparisons of doubles throughout: NaN on either side counts as different, and a
    // new code outside 0 to 4 (6, 5, a fraction, NaN) leaves the node as it is.
    const auto layers = geoMatrix.Matrix();
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            const double code = layers.Get(x, y, CodeLayer);
            const double stored = m_geomat[x][y];
            if (code == FluidCode || code == WallCode || code == OutsideCode) {
                if (code == stored) continue;
                m_geomat[x][y] = code;
                m_rho[x][y] = 0.0;
                m_ux[x][y] = 0.0;
                m_uy[x][y] = 0.0;
                resetTo(m_f[x][y], rest);
            } else if (code == VelocityCode) {
                const double ux = layers.Get(x, y, VelocityXLayer);
                const double uy = layers.Get(x, y, VelocityYLayer);
                if (stored == VelocityCode) {
                    // Only a changed velocity is written, so a stored -0.0 stays as it is.
                    if (m_ux[x][y] != ux || m_uy[x][y] != uy) {
                        m_ux[x][y] = ux;
                        m_uy[x][y] = uy;
                    }
                    continue;
                }
                m_geomat[x][y] = VelocityCode;
                m_rho[x][y] = 0.0;
                m_ux[x][y] = ux;
                m_uy[x][y] = uy;
                resetTo(m_f[x][y], rest);
            } else if (code == DensityCode) {
                const double density = layers.Get(x, y, DensityLayer);
                m_rho[x][y] = density;
                if (stored == DensityCode) continue;
                m_geomat[x][y] = DensityCode;
                m_ux[x][y] = 0.0;
                m_uy[x][y] = 0.0;
                resetTo(m_f[x][y], rest);
            }
        }
    }
}

void LBComputationMCUnsafe::resizeMatrices(const Geometries::GeoMatrix& geoMatrix,
                                           const Geometries::GeoMatrix& geoMatrixOld) {
    const int nx = geoMatrix.SizeX();
    const int ny = geoMatrix.SizeY();

    // All five new grids are built, zero-filled, and their codes loaded before any is
    // installed: a failure here (out of memory, the geometry) leaves the old grids in place
    // and the run going as before, and reaches the caller.
    grids::FieldGridOwner newRho(grids::allocateFieldGrid(nx, ny));
    grids::FieldGridOwner newUx(grids::allocateFieldGrid(nx, ny));
    grids::FieldGridOwner newUy(grids::allocateFieldGrid(nx, ny));
    grids::FieldGridOwner newGeomat(grids::allocateFieldGrid(nx, ny));
    grids::PopulationGridOwner newF(grids::allocatePopulationGrid(nx, ny));
    const auto layers = geoMatrix.Matrix();
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) newGeomat.get()[x][y] = layers.Get(x, y, CodeLayer);
    }

    // Install the new grids; the old ones stay alive in these owners until the flow has been
    // carried over, and are released when the resize returns.
    const int oldNx = m_nx;
    const int oldNy = m_ny;
    grids::PopulationGridOwner oldF(std::exchange(m_f, newF.release()));
    grids::FieldGridOwner oldRho(std::exchange(m_rho, newRho.release()));
    grids::FieldGridOwner oldUx(std::exchange(m_ux, newUx.release()));
    grids::FieldGridOwner oldUy(std::exchange(m_uy, newUy.release()));
    grids::FieldGridOwner oldGeomat(std::exchange(m_geomat, newGeomat.release()));
    m_nx = nx;
    m_ny = ny;

    try {
        interpolateMatrices(geoMatrix, geoMatrixOld, oldF.get());
        recomputeFields(geoMatrix);
    } catch (...) {
        // The boundary of the carry-over. The box is shown with the lock held, so the worker
        // waits until it is closed; then the run restarts from rest on the new geometry.
        try {
            Platform::MessageBox::Show("Error in LBComputation.UpdateMatrix()\n\n", "Fehler",
                                       Platform::MessageBoxButtons::OK, Platform::MessageBoxIcon::Error);
        } catch (...) {
            // A box that cannot be shown must not leave the half-filled grids to the worker.
        }
        releaseGrids();  // the half-filled new grids
        try {
            initMatrices(geoMatrix);
            initDistributions();
        } catch (...) {
            // Not even fresh grids could be built: put the old ones back, so the worker keeps
            // stepping on a whole set, and let the caller know.
            releaseGrids();
            m_f = oldF.release();
            m_rho = oldRho.release();
            m_ux = oldUx.release();
            m_uy = oldUy.release();
            m_geomat = oldGeomat.release();
            m_nx = oldNx;
            m_ny = oldNy;
            throw;
        }
    }
}

void LBComputationMCUnsafe::recomputeFields(const Geometries::GeoMatrix& geoMatrix) {
    const auto layers = geoMatrix.Matrix();
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            const double code = layers.Get(x, y, CodeLayer);
            const double* f = m_f[x][y];
            if (code == VelocityCode) {
                m_rho[x][y] = 0.0;
                m_ux[x][y] = layers.Get(x, y, VelocityXLayer);
                m_uy[x][y] = layers.Get(x, y, VelocityYLayer);
                continue;
            }
            // The plain first moments, left to right as written, not divided by the density.
            const double ux = ((((f[1] - f[3]) + f[5]) - f[6]) - f[7]) + f[8];  // order fixed
            const double uy = ((((f[2] - f[4]) + f[6]) + f[5]) - f[7]) - f[8];  // order fixed
            if (code == DensityCode) {
                m_rho[x][y] = layers.Get(x, y, DensityLayer);
            } else {
                double density = 0.0;  // from 0, so that a block of -0.0 sums to +0.0
                for (int k = 0; k < Q; ++k) density += f[k];  // direction order fixed
                m_rho[x][y] = density;
            }
            m_ux[x][y] = ux;
            m_uy[x][y] = uy;
        }
    }
}

}  // namespace Strelo::LB::MC
