// Flows on periodic boxes against their exact solutions: a shear wave, whose decay rate measures
// the viscosity, a Taylor-Green vortex, whose error falls about fourfold when the resolution
// doubles (diffusive scaling: the same tau, the velocity halved, four times the steps), and a
// channel driven by a body force, periodic in x, whose profile is the parabola.

#include <algorithm>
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

// A channel four columns long, periodic in x, walls on its first and last rows, driven by the
// body force Fx: the steady profile is u(y) = Fx / (2 nu) (y - y0)(H - y) with the walls halfway
// between the wall rows and the first fluid rows. MRT with its energy-flux rate following tau
// puts the walls exactly there (the profile to round-off), and so does TRT at its magic
// parameter 3/16, which splits the force's source into its halves; LBGK at tau 0.8 within the
// bounce-back error, about 0.2 percent of the peak at 16 fluid rows. The stored velocity is the
// one with half the force added.
TEST(PeriodicFlows, ForceDrivenChannelReachesThePoiseuilleParabola) {
    const int ny = 18;
    const double force = 1e-6;
    const double y0 = 0.5;
    const double top = ny - 1.5;
    const struct {
        Collision collision;
        double tolerance;  // of the peak
    } cases[] = {{Collision::MRT, 1e-5}, {Collision::LBGK, 5e-3}, {Collision::TRT, 1e-5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(CollisionName(c.collision));
        GeoMatrix geo(4, ny);
        for (int x = 0; x < 4; ++x) {
            geo.SetCode(x, 0, 1.0);
            geo.SetCode(x, ny - 1, 1.0);
        }
        Engine engine(geo, Nue, 1, -1, -1);
        engine.SetPeriodicEdges({true, false});
        engine.SetBodyForce(force, 0.0);
        Access::initDistributions(engine);
        Access::stepFast(engine, c.collision, 4000);
        const double peak = force / (2.0 * Nue) * (((top - y0) * 0.5) * ((top - y0) * 0.5));
        double worst = 0.0;
        for (int x = 0; x < 4; ++x) {
            for (int y = 1; y < ny - 1; ++y) {
                const double exact = force / (2.0 * Nue) * (y - y0) * (top - y);
                worst = std::max(worst, std::abs(Access::ux(engine)[x][y] - exact));
                EXPECT_NEAR(Access::uy(engine)[x][y], 0.0, 1e-14);
            }
        }
        EXPECT_LT(worst / peak, c.tolerance) << "peak " << peak;
    }
}

}  // namespace
