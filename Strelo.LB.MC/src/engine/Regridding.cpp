// Interpolation of the populations onto a grid of another size.
//
// Every new node is mapped into the old grid's index space through the old matrix's
// world-to-grid transform. Inside, it is interpolated from the old Fluid nodes at the
// corners of its cell: bilinearly when all four are Fluid, by inverse-distance (Shepard)
// weighting when one to three are. Otherwise it starts from the equilibrium its new code
// prescribes.

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Strelo.Geometries/Geo2D.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Core/LBInterpolation.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/src/engine/Boundaries.h"

namespace Strelo::LB::MC {

namespace {

using Geometries::Geo2D;
using Geometries::GeoMatrix;

constexpr int CornerCount = 4;

// A point closer than this to the last old column (row) uses the last cell, and a sample
// closer than this on both axes is an exact hit of inverse-distance weighting.
constexpr double Tolerance = 1e-10;

// Corner c of the cell at (x0, y0) lies at (x0 + CornerDx[c], y0 + CornerDy[c]):
// (x0, y0), (x0 + 1, y0), (x0 + 1, y0 + 1), (x0, y0 + 1), the order the bilinear routine takes.
constexpr std::array<int, CornerCount> CornerDx{0, 1, 1, 0};
constexpr std::array<int, CornerCount> CornerDy{0, 0, 1, 1};

// The cell's first column (row) for a coordinate `v` already known to lie in [0, n - 1],
// n >= 2: v truncated, except on the last column (or within the tolerance before it), which
// belongs to the last cell.
int cellStart(double v, int n) {
    const int last = n - 1;
    if (static_cast<double>(last) - v < Tolerance) return last - 1;
    return static_cast<int>(v);  // v in [0, n - 1]: the conversion is exact truncation
}

bool inside(double v, int n) {
    if (std::isnan(v)) return false;
    return !(v < 0.0) && !(v > static_cast<double>(n - 1));
}

// The general power function, called as such whatever the exponent. Given a constant exponent
// of -1 (the regridding passes the power 1), compilers turn pow(d, -1.0) into 1.0 / d, which
// rounds differently for some d. The call goes through a volatile pointer, which no compiler
// may see through, so the exponent is never known where pow is called.
double powerOf(double base, double exponent) { return std::pow(base, exponent); }
double (*volatile const generalPower)(double, double) = &powerOf;

}  // namespace

void LBComputationMCUnsafe::interpolateMatrices(const Geometries::GeoMatrix& geoMatrix,
                                                const Geometries::GeoMatrix& geoMatrixOld, double*** f_old) {
    const int nx = geoMatrix.SizeX();
    const int ny = geoMatrix.SizeY();
    const int nxOld = geoMatrixOld.SizeX();
    const int nyOld = geoMatrixOld.SizeY();
    if (m_f == nullptr || nx != m_nx || ny != m_ny)
        throw std::logic_error("interpolateMatrices: the population grid must already be built at the new size " +
                               std::to_string(nx) + " x " + std::to_string(ny));
    if (f_old == nullptr) throw std::invalid_argument("interpolateMatrices: the old population grid is absent");

    // A single old column or row has no cell; its nodes take the equilibrium start.
    const bool oldGridHasCells = nxOld >= 2 && nyOld >= 2;

    const auto layers = geoMatrix.Matrix();
    const auto oldLayers = geoMatrixOld.Matrix();
    const Geometries::GeoTransformMatrix& toOldIndex = geoMatrixOld.WorldGeoMatrixTransformer().Matrix();

    // Per-call temporaries: corner indices, Fluid flags and the Shepard samples.
    std::array<int, CornerCount> cornerX{};
    std::array<int, CornerCount> cornerY{};
    std::array<bool, CornerCount> cornerFluid{};
    std::array<double, CornerCount> xn{};
    std::array<double, CornerCount> yn{};
    std::array<double, CornerCount> fn{};

    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const Regrid& rule = NodeCodeRowOf(layers.Get(x, y, CodeLayer)).regrid;
            if (rule.start == RegridStart::Untouched) continue;
            double* const f = m_f[x][y];

            int fluidCorners = 0;
            double X = 0.0;
            double Y = 0.0;
            if (rule.start == RegridStart::Interpolated && oldGridHasCells) {
                const Geo2D world{layers.Get(x, y, WorldXLayer),
                                  layers.Get(x, y, WorldYLayer)};
                const Geo2D mapped = toOldIndex * world;
                X = mapped.X;
                Y = mapped.Y;
                if (inside(X, nxOld) && inside(Y, nyOld)) {
                    const int x0 = cellStart(X, nxOld);
                    const int y0 = cellStart(Y, nyOld);
                    for (int c = 0; c < CornerCount; ++c) {
                        cornerX[c] = x0 + CornerDx[c];
                        cornerY[c] = y0 + CornerDy[c];
                        cornerFluid[c] = NodeCodeRowOf(oldLayers.Get(cornerX[c], cornerY[c], CodeLayer)).regrid.sample;
                        if (cornerFluid[c]) ++fluidCorners;
                    }
                }
            }

            if (fluidCorners == CornerCount) {
                for (int k = 0; k < Q; ++k) {
                    f[k] = Core::LBInterpolation::BiLineareInterpolation(
                        X, Y,
                        cornerX[0], cornerY[0], f_old[cornerX[0]][cornerY[0]][k],
                        cornerX[1], cornerY[1], f_old[cornerX[1]][cornerY[1]][k],
                        cornerX[2], cornerY[2], f_old[cornerX[2]][cornerY[2]][k],
                        cornerX[3], cornerY[3], f_old[cornerX[3]][cornerY[3]][k]);
                }
            } else if (fluidCorners > 0) {
                int n = 0;
                for (int c = 0; c < CornerCount; ++c) {
                    if (!cornerFluid[c]) continue;
                    xn[n] = cornerX[c];
                    yn[n] = cornerY[c];
                    ++n;
                }
                for (int k = 0; k < Q; ++k) {
                    int s = 0;
                    for (int c = 0; c < CornerCount; ++c) {
                        if (cornerFluid[c]) fn[s++] = f_old[cornerX[c]][cornerY[c]][k];
                    }
                    f[k] = ShepardInterpolation(X, Y, n, xn.data(), yn.data(), fn.data(), 1.0);
                }
            } else {
                // Equilibrium start at the values the new code prescribes, the rest state's otherwise.
                double density = 1.0;
                double ux = 0.0;
                double uy = 0.0;
                if (rule.density == ValueSource::Prescribed) density = layers.Get(x, y, DensityLayer);
                if (rule.velocity == ValueSource::Prescribed) {
                    ux = layers.Get(x, y, VelocityXLayer);
                    uy = layers.Get(x, y, VelocityYLayer);
                }
                equi(density, ux, uy, f);
            }
        }
    }
}

double LBComputationMCUnsafe::ShepardInterpolation(double x, double y, int n_stuetz, const double* xn,
                                                   const double* yn, const double* fn, double nue) {
    if (n_stuetz <= 0) return 0.0;
    if (xn == nullptr || yn == nullptr || fn == nullptr)
        throw std::invalid_argument("ShepardInterpolation: " + std::to_string(n_stuetz) +
                                    " samples announced but a sample array is absent");

    const auto distance = [&](int i) {
        const double dx = xn[i] - x;
        const double dy = yn[i] - y;
        return std::sqrt(dx * dx + dy * dy);
    };

    double sum = 0.0;
    for (int i = 0; i < n_stuetz; ++i) {
        if (std::fabs(xn[i] - x) < Tolerance && std::fabs(yn[i] - y) < Tolerance) return fn[i];
        sum += generalPower(distance(i), -nue);
    }
    const double inv = 1.0 / sum;
    double result = 0.0;
    for (int i = 0; i < n_stuetz; ++i) {
        const double w = generalPower(distance(i), -nue) * inv;
        result += w * fn[i];
    }
    return result;
}

}  // namespace Strelo::LB::MC
