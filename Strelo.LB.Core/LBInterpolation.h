#pragma once
// Interpolation routines of the core library.

namespace Strelo::LB::Core {

class LBInterpolation {
public:
    // Bilinear interpolant at (x, y) of four samples at the corners of a unit cell, passed in
    // the order (x0, y0), (x0 + 1, y0), (x0 + 1, y0 + 1), (x0, y0 + 1). At a corner it returns
    // that corner's sample exactly (for finite samples).
    static double BiLineareInterpolation(double x, double y,
                                         double x0, double y0, double f0,
                                         double x1, double y1, double f1,
                                         double x2, double y2, double f2,
                                         double x3, double y3, double f3);
};

}  // namespace Strelo::LB::Core
