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
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/Boundaries.h"
#include "Strelo.LB.MC/src/engine/Grids.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"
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
    // A new size drops the cuts of the wall links: their nodes no longer name the same places.
    const auto followCodes = [this, oldNx, oldNy]() noexcept {
        if (m_nx != oldNx || m_ny != oldNy) mWallCuts.clear();
        try {
            syncKinds();
        } catch (...) {
            m_kinds.clear();
            m_sides.clear();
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
    using Source = ValueSource;
    const std::array<double, Q> rest = boundaries::restPopulations();

    // Each node reads its code, then only the layers its update takes, before writing anything:
    // a failing read leaves the node as it was.
    const auto layers = geoMatrix.Matrix();
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            const double code = layers.Get(x, y, CodeLayer);
            const NodeUpdate& update = SameSizeUpdateOf(code, m_geomat[x][y]);
            const bool velocityFromLayer = FromLayer(update.velocity);
            const double ux = velocityFromLayer ? layers.Get(x, y, VelocityXLayer) : 0.0;
            const double uy = velocityFromLayer ? layers.Get(x, y, VelocityYLayer) : 0.0;
            const double density = FromLayer(update.density) ? layers.Get(x, y, DensityLayer) : 0.0;

            if (update.restart) {
                m_geomat[x][y] = code;  // the value read: a new -0.0 stays -0.0
                resetTo(m_f[x][y], rest);
            }
            if (update.density != Source::Keep) m_rho[x][y] = density;  // Zero or Prescribed
            const bool writeVelocity = update.velocity == Source::PrescribedWhenChanged
                                           ? m_ux[x][y] != ux || m_uy[x][y] != uy
                                           : update.velocity != Source::Keep;  // Zero or Prescribed
            if (writeVelocity) {
                m_ux[x][y] = ux;
                m_uy[x][y] = uy;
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
    using Source = ValueSource;
    const auto layers = geoMatrix.Matrix();
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            const FieldsAfterRegrid& fields = NodeCodeRowOf(layers.Get(x, y, CodeLayer)).fieldsAfterRegrid;
            const double* f = m_f[x][y];
            double ux = 0.0;
            double uy = 0.0;
            if (fields.velocity == Source::Prescribed) {
                ux = layers.Get(x, y, VelocityXLayer);
                uy = layers.Get(x, y, VelocityYLayer);
            } else {
                ux = rules::momentumX(f);  // not divided by the density
                uy = rules::momentumY(f);
            }
            double density = 0.0;  // Zero
            if (fields.density == Source::Prescribed) density = layers.Get(x, y, DensityLayer);
            if (fields.density == Source::Moments) density = boundaries::densityFromZero(f);
            m_rho[x][y] = density;
            m_ux[x][y] = ux;
            m_uy[x][y] = uy;
        }
    }
}

}  // namespace Strelo::LB::MC
