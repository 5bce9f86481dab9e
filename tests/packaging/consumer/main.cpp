// A host's first steps with the installed library: a geometry and an engine over it.

#include <iostream>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

int main() {
    Strelo::Geometries::GeoMatrix geometry(8, 6);
    for (int x = 0; x < geometry.SizeX(); ++x) {
        geometry.SetCode(x, 0, 1.0);
        geometry.SetCode(x, geometry.SizeY() - 1, 1.0);
    }
    const Strelo::LB::MC::LBComputationMCUnsafe engine(geometry, 0.1, 10, -1, -1);
    std::cout << "Tau " << engine.Tau() << '\n';
}
