#pragma once
// What the run driver's tests share: a small channel whose flow changes at some node in every
// one of its first hundreds of steps, and a field comparison to the bit.

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "support/AsciiGeometry.h"
#include "support/BitExact.h"

namespace strelo_test {

// An inlet on the left, an outlet on the right and a block in the way; 12 x 6 nodes.
inline Strelo::Geometries::GeoMatrix driverChannel() {
    AsciiOptions options;
    options.inletUx = 0.05;
    options.outletRho = 1.0;
    return geometryFromAscii({"############",  //
                              "V..........D",  //
                              "V...##.....D",  //
                              "V...##.....D",  //
                              "V..........D",  //
                              "############"},
                             options);
}

// Density and velocity of `actual` against the live grids of `expected`, bit for bit; names
// the first node that differs.
inline ::testing::AssertionResult sameFields(const Strelo::LB::MC::LBFieldSnapshot& actual,
                                             const Strelo::LB::MC::LBComputationMCUnsafe& expected) {
    const int nx = expected.SizeX();
    const int ny = expected.SizeY();
    if (actual.SizeX() != nx || actual.SizeY() != ny) {
        return ::testing::AssertionFailure() << "fields of " << actual.SizeX() << " x " << actual.SizeY()
                                             << " nodes; expected " << nx << " x " << ny;
    }
    struct Grid {
        const char* name;
        double* const* actual;
        double** expected;
    };
    for (const Grid& g : {Grid{"rho", actual.Rho(), expected.Rho()}, Grid{"ux", actual.Ux(), expected.Ux()},
                          Grid{"uy", actual.Uy(), expected.Uy()}}) {
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) {
                if (std::bit_cast<std::uint64_t>(g.actual[x][y]) != std::bit_cast<std::uint64_t>(g.expected[x][y])) {
                    return ::testing::AssertionFailure()
                           << g.name << " at (" << x << ", " << y << "): " << hexBits(g.actual[x][y]) << "; expected "
                           << hexBits(g.expected[x][y]);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace strelo_test
