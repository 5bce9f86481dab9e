#pragma once
// Engines built from ASCII pictures and stepped by hand, with direct access to one node's
// populations: the common ground of the lattice-core tests.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/AsciiGeometry.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"

namespace strelo_test {

using Engine = Strelo::LB::MC::LBComputationMCUnsafe;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Block = std::array<double, 9>;

// An engine without output node (so without data log) over an ASCII geometry.
inline std::unique_ptr<Engine> makeEngine(const std::vector<std::string>& rows, double nue = 1.0 / 6.0,
                                          const AsciiOptions& options = {}) {
    return std::make_unique<Engine>(geometryFromAscii(rows, options), nue, 1, -1, -1);
}

// As above, with the populations built at rest as a run would.
inline std::unique_ptr<Engine> makeStartedEngine(const std::vector<std::string>& rows, double nue = 1.0 / 6.0,
                                                 const AsciiOptions& options = {}) {
    auto engine = makeEngine(rows, nue, options);
    Access::initDistributions(*engine);
    return engine;
}

inline Block populations(const Engine& e, int x, int y) {
    Block b{};
    const double* node = Access::f(e)[x][y];
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = node[k];
    return b;
}

inline void setPopulations(Engine& e, int x, int y, const Block& b) {
    double* node = Access::f(e)[x][y];
    for (std::size_t k = 0; k < b.size(); ++k) node[k] = b[k];
}

inline Block equilibrium(double density, double ux, double uy) {
    Block b{};
    Access::equi(density, ux, uy, b.data());
    return b;
}

struct Moments {
    double density;
    double ux;
    double uy;
};

inline Moments moments(const Block& b) {
    Moments m{};
    Access::mak(b.data(), m.density, m.ux, m.uy);
    return m;
}

// A population block away from equilibrium: an equilibrium with a random perturbation whose
// density and momentum are not zero, so every rule has something to act on.
inline Block randomBlock(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> density(0.8, 1.2);
    std::uniform_real_distribution<double> velocity(-0.15, 0.15);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    Block b = equilibrium(density(rng), velocity(rng), velocity(rng));
    for (double& v : b) v += noise(rng);
    return b;
}

inline void expectBlockBitEq(const Block& actual, const Block& expected) {
    for (std::size_t k = 0; k < actual.size(); ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        EXPECT_BITEQ(actual[k], expected[k]);
    }
}

inline bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace strelo_test
