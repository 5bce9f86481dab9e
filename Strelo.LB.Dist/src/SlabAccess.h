#pragma once
// The slab driver's one friend of the engine. A rank's engine runs on its slab of the grid
// plus halo columns, with no worker: the driver starts its populations, steps it pass by pass
// through the fast stepper, reads and writes the halo columns in place, and carries a resize
// over from the old grid's columns that the other ranks send.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/CollisionSettings.h"
#include "Strelo.LB.MC/src/engine/Grids.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

namespace Strelo::LB::MC {

class LBComputationDistAccess {
public:
    using Engine = LBComputationMCUnsafe;

    // Every node at its run start, as the worker's run begins.
    static void initDistributions(Engine& e) {
        e.initDistributions();
        e.syncKinds();
    }

    // One pass of the fast stepper of `steps` steps (1 to its depth).
    static int stepFast(Engine& e, Collision collision, int steps) { return e.stepFast(collision, steps); }

    // One pass of `steps` steps over `width` columns: the grids `f`, `rho`, `ux`, `uy` (the
    // engine's from some column on, or a copy of some of its columns) hold the engine's columns
    // from `first` on, whose kinds and sides they take. The columns beyond them are beyond the
    // grid for the pass. On `stepper`, or on the engine's own when null; a stepper allocates only
    // when the width differs from its last pass's.
    static void stepColumns(Engine& e, fast::FastStepper* stepper, Collision collision, int steps, double*** f,
                            double** rho, double** ux, double** uy, int first, int width) {
        const auto row = static_cast<std::size_t>(e.m_ny);
        const auto nodes = static_cast<std::size_t>(e.m_nx) * row;
        if (e.m_kinds.size() != nodes || e.m_sides.size() != nodes || first < 0 || width < 1 ||
            first + width > e.m_nx) {
            throw std::logic_error("stepColumns: columns " + std::to_string(first) + " to " +
                                   std::to_string(first + width - 1) + " of a grid of " + std::to_string(e.m_nx) +
                                   " with its kinds in place; expected columns inside it");
        }
        fast::StepGrids grids;
        grids.f = f;
        grids.rho = rho;
        grids.ux = ux;
        grids.uy = uy;
        grids.kinds = e.m_kinds.data() + static_cast<std::size_t>(first) * row;
        grids.sides =
            e.mOpenings == Openings::Regularized ? e.m_sides.data() + static_cast<std::size_t>(first) * row : nullptr;
        grids.nx = width;
        grids.ny = e.m_ny;
        grids.periodic = e.mPeriodic;
        const CollisionSettings settings{e.m_tau, e.mMrtFluxRate, e.mTrtMagic, e.mBodyForceX, e.mBodyForceY};
        (stepper != nullptr ? *stepper : *e.mStepper).Step(grids, collision, settings, steps);
    }
    // A stepper of `threads` threads with the engine's kernels.
    static std::unique_ptr<fast::FastStepper> stepperLike(Engine& e, int threads) {
        auto stepper = std::make_unique<fast::FastStepper>(threads);
        stepper->SetKernels(e.mStepper->Kernels());
        return stepper;
    }

    static double*** populations(Engine& e) { return e.m_f; }
    static double** rho(Engine& e) { return e.m_rho; }
    static double** ux(Engine& e) { return e.m_ux; }
    static double** uy(Engine& e) { return e.m_uy; }

    // The sides of the openings in column `x`, as a grid whose edge lies on the side `towards`
    // (-1: the columns below x, +1: those above) sees them: the column beyond is taken as
    // missing, as beyond the grid's edge. A slab whose halo wraps around a periodic x edge puts
    // the opposite side's columns there, which the whole grid does not see from its edge.
    static void sidesAsAtEdge(Engine& e, int x, int towards) {
        const int beyond = x + towards;
        if (e.m_kinds.empty() || beyond < 0 || beyond >= e.m_nx) return;
        const auto row = static_cast<std::size_t>(e.m_ny);
        const auto column = [row](int c) { return static_cast<std::size_t>(c) * row; };
        std::vector<std::uint8_t> saved(e.m_kinds.begin() + static_cast<std::ptrdiff_t>(column(beyond)),
                                        e.m_kinds.begin() + static_cast<std::ptrdiff_t>(column(beyond) + row));
        for (std::size_t y = 0; y < row; ++y) e.m_kinds[column(beyond) + y] = KindOutside;
        for (int y = 0; y < e.m_ny; ++y) e.m_sides[column(x) + static_cast<std::size_t>(y)] = e.openingSide(x, y);
        std::copy(saved.begin(), saved.end(), e.m_kinds.begin() + static_cast<std::ptrdiff_t>(column(beyond)));
    }

    // The engine's resize of its grids to `slab`, with the flow carried over from `oldFull`, the
    // whole old grid's geometry, and `oldF`, the old grid's populations in its own indices
    // (oldFull's size; a column the slab's nodes do not read may be null). The same nodes as the
    // one-process resize compute, from the same old nodes: the same bits. A failure leaves the
    // engine as it was and reaches the caller.
    static void resize(Engine& e, const Geometries::GeoMatrix& slab, const Geometries::GeoMatrix& oldFull,
                       double*** oldF) {
        const int nx = slab.SizeX();
        const int ny = slab.SizeY();
        grids::FieldGridOwner newRho(grids::allocateFieldGrid(nx, ny));
        grids::FieldGridOwner newUx(grids::allocateFieldGrid(nx, ny));
        grids::FieldGridOwner newUy(grids::allocateFieldGrid(nx, ny));
        grids::FieldGridOwner newGeomat(grids::allocateFieldGrid(nx, ny));
        grids::PopulationGridOwner newF(grids::allocatePopulationGrid(nx, ny));
        const auto layers = slab.Matrix();
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) newGeomat.get()[x][y] = layers.Get(x, y, CodeLayer);
        }
        grids::PopulationGridOwner oldPopulations(std::exchange(e.m_f, newF.release()));
        grids::FieldGridOwner oldRho(std::exchange(e.m_rho, newRho.release()));
        grids::FieldGridOwner oldUx(std::exchange(e.m_ux, newUx.release()));
        grids::FieldGridOwner oldUy(std::exchange(e.m_uy, newUy.release()));
        grids::FieldGridOwner oldGeomat(std::exchange(e.m_geomat, newGeomat.release()));
        const int oldNx = std::exchange(e.m_nx, nx);
        const int oldNy = std::exchange(e.m_ny, ny);
        try {
            e.interpolateMatrices(slab, oldFull, oldF);
            e.recomputeFields(slab);
            e.syncKinds();
            e.calcNumbNodes(slab);
        } catch (...) {
            e.releaseGrids();
            e.m_f = oldPopulations.release();
            e.m_rho = oldRho.release();
            e.m_ux = oldUx.release();
            e.m_uy = oldUy.release();
            e.m_geomat = oldGeomat.release();
            e.m_nx = oldNx;
            e.m_ny = oldNy;
            e.syncKinds();
            throw;
        }
    }
};

}  // namespace Strelo::LB::MC
