#pragma once
// Geometry matrices from ASCII pictures, one character per node, so that a test states its
// geometry at a glance.
//
//   .  Fluid (0)        #  Wall (1)       V  Velocity (2)     D  Density (3)
//   x  Outside (4)      o  OutputNode (6) 5  code 5 (matches no rule)
//
// The first line is the top row (the largest y), as the geometry looks on a panel whose y
// axis points up in world terms; x runs from left to right. Velocity nodes get the inlet
// velocity of the options in layers 4 and 5, Density nodes the outlet density in layer 3.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_test {

struct AsciiOptions {
    double inletUx = 0.0;
    double inletUy = 0.0;
    double outletRho = 1.0;
    double originX = 0.0;
    double originY = 0.0;
    double spacing = 1.0;
};

inline double codeForChar(char c) {
    switch (c) {
        case '.': return 0.0;
        case '#': return 1.0;
        case 'V': return 2.0;
        case 'D': return 3.0;
        case 'x': return 4.0;
        case '5': return 5.0;
        case 'o': return 6.0;
        default: throw std::invalid_argument(std::string("unknown geometry character '") + c + "'");
    }
}

inline Strelo::Geometries::GeoMatrix geometryFromAscii(const std::vector<std::string>& rows,
                                                        const AsciiOptions& options = {}) {
    if (rows.empty() || rows.front().empty()) throw std::invalid_argument("empty geometry picture");
    const int ny = static_cast<int>(rows.size());
    const int nx = static_cast<int>(rows.front().size());
    Strelo::Geometries::GeoMatrix geo(nx, ny, options.originX, options.originY, options.spacing);
    for (int line = 0; line < ny; ++line) {
        const std::string& row = rows[static_cast<std::size_t>(line)];
        if (static_cast<int>(row.size()) != nx) throw std::invalid_argument("geometry rows differ in length");
        const int y = ny - 1 - line;
        for (int x = 0; x < nx; ++x) {
            const char c = row[static_cast<std::size_t>(x)];
            geo.SetCode(x, y, codeForChar(c));
            if (c == 'V') geo.SetVelocity(x, y, options.inletUx, options.inletUy);
            if (c == 'D') geo.SetDensity(x, y, options.outletRho);
        }
    }
    return geo;
}

}  // namespace strelo_test
