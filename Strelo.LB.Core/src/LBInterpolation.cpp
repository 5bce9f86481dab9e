// Bilinear interpolation on a unit cell.

#include "Strelo.LB.Core/LBInterpolation.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace Strelo::LB::Core {

namespace {

std::string text(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string point(double x, double y) { return "(" + text(x) + ", " + text(y) + ")"; }

}  // namespace

double LBInterpolation::BiLineareInterpolation(double x, double y,
                                               double x0, double y0, double f0,
                                               double x1, double y1, double f1,
                                               double x2, double y2, double f2,
                                               double x3, double y3, double f3) {
    if (!(x1 == x0 + 1.0 && y1 == y0 && x2 == x0 + 1.0 && y2 == y0 + 1.0 && x3 == x0 && y3 == y0 + 1.0))
        throw std::invalid_argument("LBInterpolation::BiLineareInterpolation: the corners " + point(x0, y0) + ", " +
                                    point(x1, y1) + ", " + point(x2, y2) + ", " + point(x3, y3) +
                                    " are not a unit cell; expected (x0, y0), (x0 + 1, y0), (x0 + 1, y0 + 1), "
                                    "(x0, y0 + 1)");
    const double tx = x - x0;
    const double ty = y - y0;
    const double sx = 1.0 - tx;
    const double sy = 1.0 - ty;
    // Each weight is a product of two factors that are exactly 0 or 1 when tx and ty are, so at
    // a corner its sample is multiplied by 1 and every other term is a zero: the corner sample
    // comes back unchanged (a sample of -0 may come back as +0).
    return ((f0 * (sx * sy) + f1 * (tx * sy)) + f2 * (tx * ty)) + f3 * (sx * ty);  // grouping fixed
}

}  // namespace Strelo::LB::Core
