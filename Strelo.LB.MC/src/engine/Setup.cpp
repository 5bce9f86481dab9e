// Construction, field loading, node count, rest start and teardown of the engine.

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/Boundaries.h"
#include "Strelo.LB.MC/src/engine/Grids.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"
#include "platform/MessageBox.h"

namespace Strelo::LB::MC {

namespace {

// The engine reads the matrix over its own grid size; a smaller matrix would be read outside.
void requireCovers(const Geometries::GeoMatrix& geoMatrix, int nx, int ny, const char* operation) {
    if (geoMatrix.SizeX() < nx || geoMatrix.SizeY() < ny) {
        throw std::invalid_argument(std::string(operation) + ": geometry matrix of " +
                                    std::to_string(geoMatrix.SizeX()) + " x " + std::to_string(geoMatrix.SizeY()) +
                                    " nodes is smaller than the engine's grid of " + std::to_string(nx) + " x " +
                                    std::to_string(ny) + " nodes; expected at least the grid size");
    }
}

}  // namespace

LBComputationMCUnsafe::LBComputationMCUnsafe(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps,
                                             int outX, int outY) {
    construct(geoMatrix, nue, timeSteps, outX, outY, nullptr);
}

LBComputationMCUnsafe::LBComputationMCUnsafe(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps,
                                             int outX, int outY, const std::filesystem::path& dataLogPath) {
    construct(geoMatrix, nue, timeSteps, outX, outY, &dataLogPath);
}

void LBComputationMCUnsafe::construct(const Geometries::GeoMatrix& geoMatrix, double nue, int timeSteps, int outX,
                                      int outY, const std::filesystem::path* dataLogPath) {
    // The member initialisers have set the starting state: no grid, no logger, no worker,
    // not paused, speed 0, output node (-1, -1).
    m_nx = geoMatrix.SizeX();
    m_ny = geoMatrix.SizeY();

    m_nue = nue;
    calcTau(m_nue);  // fails before anything is allocated
    mTimeSteps = timeSteps;

    // A throwing constructor runs no destructor: release what was built before passing on.
    try {
        mStepper = std::make_unique<fast::FastStepper>(Platform::AvailableCpus());
        initMatrices(geoMatrix);
        calcNumbNodes(geoMatrix);
        m_ci = Platform::NumberCulture::English();
        mOutX = outX;
        mOutY = outY;
        // An output node outside the grid is no output node: the worker would read the field
        // grids there every step.
        const bool outputInGrid = mOutX > -1 && mOutY > -1 && mOutX < m_nx && mOutY < m_ny;
        if (outputInGrid) {
            mDataOutputLogger = dataLogPath != nullptr ? std::make_unique<Core::LBDataOutputLogger>(*dataLogPath)
                                                       : std::make_unique<Core::LBDataOutputLogger>();
        }
    } catch (...) {
        releaseGrids();
        throw;
    }
}

void LBComputationMCUnsafe::calcTau(double nue) {
    const double tau = (nue * 6.0 + 1.0) * 0.5;  // grouping fixed
    // Ordered comparisons: both limits are accepted, and a NaN fails neither test.
    if (tau < 0.3) throw std::invalid_argument("tau zu klein -> grösseres nue waehlen");
    if (tau > 1.5) throw std::invalid_argument("tau zu groß  -> kleineres nue waehlen");
    m_tau = tau;
}

void LBComputationMCUnsafe::initMatrices(const Geometries::GeoMatrix& geoMatrix) {
    requireCovers(geoMatrix, m_nx, m_ny, "initMatrices");
    grids::FieldGridOwner rho(grids::allocateFieldGrid(m_nx, m_ny));
    grids::FieldGridOwner ux(grids::allocateFieldGrid(m_nx, m_ny));
    grids::FieldGridOwner uy(grids::allocateFieldGrid(m_nx, m_ny));
    grids::FieldGridOwner geomat(grids::allocateFieldGrid(m_nx, m_ny));

    const auto layers = geoMatrix.Matrix();
    const int code = LayerIndex(GeoLayer::Code);
    const int density = LayerIndex(GeoLayer::Density);
    const int velocityX = LayerIndex(GeoLayer::VelocityX);
    const int velocityY = LayerIndex(GeoLayer::VelocityY);
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            // Every node takes all four layers, whatever its code: boundary nodes carry their
            // prescribed values into the time step.
            geomat.get()[x][y] = layers.Get(x, y, code);
            rho.get()[x][y] = layers.Get(x, y, density);
            ux.get()[x][y] = layers.Get(x, y, velocityX);
            uy.get()[x][y] = layers.Get(x, y, velocityY);
        }
    }

    // A grid is replaced whole: the new one first, then the old one (if any) released.
    grids::releaseFieldGrid(m_rho);
    grids::releaseFieldGrid(m_ux);
    grids::releaseFieldGrid(m_uy);
    grids::releaseFieldGrid(m_geomat);
    m_rho = rho.release();
    m_ux = ux.release();
    m_uy = uy.release();
    m_geomat = geomat.release();
    syncKinds();
}

void LBComputationMCUnsafe::calcNumbNodes(const Geometries::GeoMatrix& geoMatrix) {
    requireCovers(geoMatrix, m_nx, m_ny, "calcNumbNodes");
    const auto layers = geoMatrix.Matrix();
    const int code = LayerIndex(GeoLayer::Code);
    double count = 0.0;
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            if (NodeCodeRowOf(layers.Get(x, y, code)).runStart.counted) count += 1.0;
        }
    }
    // Stored once, so that a reader without the lock sees the old count or the new one.
    mNumbNodes.store(count);
}

void LBComputationMCUnsafe::initDistributions() {
    if (m_geomat == nullptr) {
        throw std::logic_error("initDistributions: the engine holds no node-code grid (its run has ended); "
                               "expected a freshly constructed engine");
    }
    grids::releasePopulationGrid(m_f);
    grids::PopulationGridOwner f(grids::allocatePopulationGrid(m_nx, m_ny));  // zero-filled

    const std::array<double, Q> rest = boundaries::restPopulations();
    for (int x = 0; x < m_nx; ++x) {
        for (int y = 0; y < m_ny; ++y) {
            if (!NodeCodeRowOf(m_geomat[x][y]).runStart.atRest) continue;  // stays all zero
            double* node = f.get()[x][y];
            for (int k = 0; k < Q; ++k) node[k] = rest[static_cast<std::size_t>(k)];
        }
    }
    m_f = f.release();
}

void LBComputationMCUnsafe::releaseGrids() noexcept {
    grids::releasePopulationGrid(m_f);
    grids::releaseFieldGrid(m_rho);
    grids::releaseFieldGrid(m_ux);
    grids::releaseFieldGrid(m_uy);
    grids::releaseFieldGrid(m_geomat);
    m_kinds.clear();
    m_sides.clear();
}

bool LBComputationMCUnsafe::getDataOutputNode(const Geometries::GeoMatrix& geoMatrix, int& outputX,
                                              int& outputY) const {
    int nx = 0;
    int ny = 0;
    {
        std::lock_guard<Platform::ReentrantLock> guard(mLock);
        nx = m_nx;
        ny = m_ny;
    }
    requireCovers(geoMatrix, nx, ny, "getDataOutputNode");
    const auto layers = geoMatrix.Matrix();
    const int code = LayerIndex(GeoLayer::Code);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            if (layers.Get(x, y, code) == OutputNodeCode) {
                outputX = x;
                outputY = y;
                return true;
            }
        }
    }
    outputX = -1;
    outputY = -1;
    return false;
}

LBComputationMCUnsafe::~LBComputationMCUnsafe() {
    stopForTeardown();
    try {
        releaseGrids();
    } catch (...) {
        // The boundary of teardown: report without the failure's own text, pass nothing on.
        try {
            Platform::MessageBox::Show("Error in ~LBComputation()\n\n", "Fehler", Platform::MessageBoxButtons::OK,
                                       Platform::MessageBoxIcon::Error);
        } catch (...) {
        }
    }
    // A log still held (no run was started, or the run failed) is closed so no record is lost.
    if (mDataOutputLogger != nullptr) {
        try {
            mDataOutputLogger->Close();
        } catch (...) {
        }
        mDataOutputLogger.reset();
    }
}

}  // namespace Strelo::LB::MC
