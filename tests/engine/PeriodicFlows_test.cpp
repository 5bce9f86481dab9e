// Flows on periodic boxes against their exact decay: a shear wave, whose rate measures the
// viscosity, and a Taylor-Green vortex, whose error falls about fourfold when the resolution
// doubles (diffusive scaling: the same tau, the velocity halved, four times the steps).

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionName;
using Strelo::LB::MC::Directions;

constexpr double Nue = 0.1;  // tau 0.8

struct Velocity {
    double ux, uy;
};

// An all-fluid box, periodic in x and y, started at the equilibrium of `field(x, y)`.
template <class Field>
std::unique_ptr<Engine> periodicBox(int nx, int ny, Field field) {
    auto engine = std::make_unique<Engine>(GeoMatrix(nx, ny), Nue, 1, -1, -1);
    engine->SetPeriodicEdges({true, true});
    Access::initDistributions(*engine);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const Velocity u = field(x, y);
            setPopulations(*engine, x, y, equilibrium(1.0, u.ux, u.uy));
        }
    }
    return engine;
}

// The momentum of node (x, y) from its populations.
Velocity momentum(const Engine& e, int x, int y) {
    Velocity j{0.0, 0.0};
    for (int q = 0; q < 9; ++q) {
        j.ux += Access::f(e)[x][y][q] * Directions[q].ex;
        j.uy += Access::f(e)[x][y][q] * Directions[q].ey;
    }
    return j;
}

// The amplitude of `shape` in the momentum field, by projection.
template <class Field>
double amplitude(const Engine& e, Field shape) {
    double along = 0.0;
    double norm = 0.0;
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) {
            const Velocity s = shape(x, y);
            const Velocity j = momentum(e, x, y);
            along += j.ux * s.ux + j.uy * s.uy;
            norm += s.ux * s.ux + s.uy * s.uy;
        }
    }
    return along / norm;
}

// The relative error of the vortex's amplitude after it has decayed to about 1/e, at n x n.
double taylorGreenError(Collision collision, int n) {
    const double k = 2.0 * std::numbers::pi / n;
    const double u0 = 0.32 / n;
    auto shape = [k](int x, int y) {
        return Velocity{-std::cos(k * x) * std::sin(k * y), std::sin(k * x) * std::cos(k * y)};
    };
    auto engine = periodicBox(n, n, [&](int x, int y) {
        const Velocity s = shape(x, y);
        return Velocity{u0 * s.ux, u0 * s.uy};
    });
    const int steps = static_cast<int>(std::lround(1.0 / (2.0 * Nue * k * k)));
    Access::stepFast(*engine, collision, steps);
    const double exact = u0 * std::exp(-2.0 * Nue * k * k * steps);
    return std::abs(amplitude(*engine, shape) - exact) / exact;
}

TEST(PeriodicFlows, TaylorGreenVortexDecaysAtSecondOrder) {
    for (const Collision collision : {Collision::LBGK, Collision::MRT}) {
        SCOPED_TRACE(CollisionName(collision));
        const double coarse = taylorGreenError(collision, 16);
        const double fine = taylorGreenError(collision, 32);
        EXPECT_LT(coarse, 0.03);
        EXPECT_GT(coarse / fine, 3.5) << "errors " << coarse << " at 16 and " << fine << " at 32";
        EXPECT_LT(coarse / fine, 4.5) << "errors " << coarse << " at 16 and " << fine << " at 32";
    }
}

// A shear wave ux = u0 sin(k y) across a box four columns wide: its decay rate nu k^2 gives
// back the viscosity within a percent.
TEST(PeriodicFlows, ShearWaveDecaysAtTheViscosity) {
    const int ny = 32;
    const double k = 2.0 * std::numbers::pi / ny;
    const double u0 = 0.01;
    auto shape = [k](int /*x*/, int y) { return Velocity{std::sin(k * y), 0.0}; };
    for (const Collision collision : {Collision::LBGK, Collision::MRT}) {
        SCOPED_TRACE(CollisionName(collision));
        auto engine = periodicBox(4, ny, [&](int x, int y) { return Velocity{u0 * shape(x, y).ux, 0.0}; });
        const int steps = 200;
        Access::stepFast(*engine, collision, steps);
        const double measured = -std::log(amplitude(*engine, shape) / u0) / (k * k * steps);
        EXPECT_NEAR(measured / Nue, 1.0, 0.01) << "viscosity " << measured << " instead of " << Nue;
    }
}

}  // namespace
