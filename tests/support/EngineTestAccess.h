#pragma once
// The one friend of the engine that tests use to reach its private steps and state.

#include <utility>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

class LBComputationTestAccess {
public:
    using Engine = LBComputationMCUnsafe;

    // Kernels.
    static void equi(double density, double ux, double uy, double* feq) { Engine::equi(density, ux, uy, feq); }
    static void mak(const double* f, double& density, double& ux, double& uy) { Engine::mak(f, density, ux, uy); }
    static double ShepardInterpolation(double x, double y, int n, const double* xn, const double* yn, const double* fn,
                                       double p) {
        return Engine::ShepardInterpolation(x, y, n, xn, yn, fn, p);
    }

    // LBCONSTANTS, in declaration order.
    static constexpr double OneOverNine = Engine::LBCONSTANTS::OneOverNine;
    static constexpr double OneOver36 = Engine::LBCONSTANTS::OneOver36;
    static constexpr double OneOverFour = Engine::LBCONSTANTS::OneOverFour;
    static constexpr double OneOverSix = Engine::LBCONSTANTS::OneOverSix;
    static constexpr double OneOverThree = Engine::LBCONSTANTS::OneOverThree;
    static constexpr double OneOverTwelve = Engine::LBCONSTANTS::OneOverTwelve;
    static constexpr double FourOverNine = Engine::LBCONSTANTS::FourOverNine;
    static constexpr double TwoOverThree = Engine::LBCONSTANTS::TwoOverThree;

    // Steps, called on the test's thread with no worker running.
    static void calcTau(Engine& e, double nue) { e.calcTau(nue); }
    static void initDistributions(Engine& e) { e.initDistributions(); }
    static void releaseGrids(Engine& e) { e.releaseGrids(); }
    static void propagate(Engine& e) { e.propagate(); }
    static void collide(Engine& e, Collision collision) { e.collide(collision); }
    static void collideLBGK(Engine& e) { e.collideLBGK(); }
    static void collideMRT(Engine& e) { e.collideMRT(); }
    // Reference steps of any operator: its collision sweep, then the propagation.
    static void step(Engine& e, Collision collision, int steps) {
        for (int i = 0; i < steps; ++i) {
            e.collide(collision);
            e.propagate();
        }
    }
    static void stepLBGK(Engine& e, int steps) {
        for (int i = 0; i < steps; ++i) {
            e.collideLBGK();
            e.propagate();
        }
    }
    static void stepMRT(Engine& e, int steps) {
        for (int i = 0; i < steps; ++i) {
            e.collideMRT();
            e.propagate();
        }
    }
    // The worker's time steps, the fast stepper, on the test's thread, in passes as deep as
    // the stepper takes them.
    static void stepFast(Engine& e, Collision collision, int steps) {
        while (steps > 0) steps -= e.stepFast(collision, steps);
    }
    // One pass of up to `steps` steps; returns how many it took.
    static int stepFastOnce(Engine& e, Collision collision, int steps) { return e.stepFast(collision, steps); }
    static void interpolateMatrices(Engine& e, const Geometries::GeoMatrix& geo, const Geometries::GeoMatrix& old,
                                    double*** fOld) {
        e.interpolateMatrices(geo, old, fOld);
    }

    // State.
    static double*** f(const Engine& e) { return e.m_f; }
    static double** rho(const Engine& e) { return e.m_rho; }
    static double** ux(const Engine& e) { return e.m_ux; }
    static double** uy(const Engine& e) { return e.m_uy; }
    static double** geomat(const Engine& e) { return e.m_geomat; }
    static int nx(const Engine& e) { return e.m_nx; }
    static int ny(const Engine& e) { return e.m_ny; }
    static double tau(const Engine& e) { return e.m_tau; }
    static double nue(const Engine& e) { return e.m_nue; }
    static int timeSteps(const Engine& e) { return e.mTimeSteps; }
    static int outX(const Engine& e) { return e.mOutX; }
    static int outY(const Engine& e) { return e.mOutY; }
    static double numbNodes(const Engine& e) { return e.mNumbNodes.load(); }
    static bool hasDataLogger(const Engine& e) { return e.mDataOutputLogger != nullptr; }
    static Platform::ReentrantLock& lock(Engine& e) { return e.mLock; }

    // The clock that the run's timer reads (set before the run starts).
    static void setClock(Engine& e, Core::LBHighResTimer::Clock clock) { e.mClock = std::move(clock); }
};

}  // namespace Strelo::LB::MC
