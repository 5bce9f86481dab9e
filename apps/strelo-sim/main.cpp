// strelo-sim: builds a channel geometry, constructs an engine over it and reports the set-up.

#include <cstdio>
#include <exception>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

int main() {
    using Strelo::Geometries::GeoMatrix;
    using Strelo::LB::MC::LBComputationMCUnsafe;
    constexpr int nx = 64;
    constexpr int ny = 17;
    GeoMatrix geometry(nx, ny);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            if (y == 0 || y == ny - 1) {
                geometry.SetCode(x, y, 1.0);
            } else if (x == 0) {
                geometry.SetCode(x, y, 2.0);
                geometry.SetVelocity(x, y, 0.05, 0.0);
            } else if (x == nx - 1) {
                geometry.SetCode(x, y, 3.0);
                geometry.SetDensity(x, y, 1.0);
            }
        }
    }
    try {
        const double nue = 0.05;
        LBComputationMCUnsafe engine(geometry, nue, 100, -1, -1);
        std::printf("channel %d x %d nodes, viscosity %.4g, relaxation time %.4g\n", engine.SizeX(), engine.SizeY(),
                    engine.Nue(), engine.Tau());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strelo-sim: %s\n", e.what());
        return 1;
    }
}
