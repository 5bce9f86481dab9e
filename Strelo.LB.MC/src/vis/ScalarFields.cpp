// The field selection: which scalar field a picture shows, its values, range and value scale.

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/Speed.h"
#include "Strelo.LB.MC/Vorticity.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"

namespace Strelo::LB::MC {

namespace {

// The pressure scale c_s^2, written with fifteen digits, slightly below one third: not 1.0 / 3.0,
// whose last bits would change every pressure shown.
constexpr double PressureScale = 0.333333333333333;

// The range starts from these values, not from the largest double.
constexpr double RangeStartMinimum = 1.7e308;
constexpr double RangeStartMaximum = -1.7e308;

struct Range {
    double minimum = RangeStartMinimum;
    double maximum = RangeStartMaximum;
    // A NaN replaces neither bound.
    void enter(double v) {
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
    }
};

}  // namespace

void LBVisComputationMCUnsafe::SetFieldRange(double minimum, double maximum) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(minimum < maximum)) {
        throw std::invalid_argument("SetFieldRange: the range " + std::to_string(minimum) + " to " +
                                    std::to_string(maximum) + " is not a range; expected finite values with minimum < maximum");
    }
    std::lock_guard<std::mutex> guard(mRangeMutex);
    mFixedRange = FieldRange{minimum, maximum};
}

void LBVisComputationMCUnsafe::ClearFieldRange() {
    std::lock_guard<std::mutex> guard(mRangeMutex);
    mFixedRange.reset();
}

LBVisComputationMCUnsafe::FieldSelection LBVisComputationMCUnsafe::selectField(
    Workspace& ws, Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix) const {
    using Core::SimTypeFlags;
    const int nx = ws.snapshot.SizeX();
    const int ny = ws.snapshot.SizeY();
    double* const* rho = ws.snapshot.Rho();
    double* const* ux = ws.snapshot.Ux();
    double* const* uy = ws.snapshot.Uy();
    ws.fluid.Read(geoMatrix);
    const vis::FluidMask& fluid = ws.fluid;

    FieldSelection selection;
    Range range;
    // The first set bit of Vorticity, Pressure, Speed, VelocityX, VelocityY selects the field.
    if (Core::HasFlag(typeFlags, SimTypeFlags::Vorticity)) {
        ws.scratch.Reset(nx, ny);  // the border columns and rows keep 0
        double* const* w = ws.scratch.Rows();
        for (int x = 1; x <= nx - 2; ++x) {
            for (int y = 1; y <= ny - 2; ++y) {
                if (!fluid(x, y)) continue;  // stays 0, outside the range
                w[x][y] = VorticityAt(ux, uy, x, y, fluid);
                range.enter(w[x][y]);
            }
        }
        selection.grid = w;
    } else if (Core::HasFlag(typeFlags, SimTypeFlags::Pressure)) {
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y)
                if (fluid(x, y)) range.enter(rho[x][y] * PressureScale);
        selection.grid = rho;
    } else if (Core::HasFlag(typeFlags, SimTypeFlags::Speed)) {
        ws.scratch.Reset(nx, ny);
        double* const* s = ws.scratch.Rows();
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) {
                s[x][y] = Speed(ux[x][y], uy[x][y]);
                if (fluid(x, y)) range.enter(s[x][y]);
            }
        }
        selection.grid = s;
    } else if (Core::HasFlag(typeFlags, SimTypeFlags::VelocityX) || Core::HasFlag(typeFlags, SimTypeFlags::VelocityY)) {
        double* const* v = Core::HasFlag(typeFlags, SimTypeFlags::VelocityX) ? ux : uy;
        for (int x = 0; x < nx; ++x)
            for (int y = 0; y < ny; ++y)
                if (fluid(x, y)) range.enter(v[x][y]);
        selection.grid = v;
    }
    selection.minimum = range.minimum;
    selection.maximum = range.maximum;
    {
        std::lock_guard<std::mutex> guard(mRangeMutex);
        if (mFixedRange && selection.grid != nullptr) {
            selection.minimum = mFixedRange->minimum;
            selection.maximum = mFixedRange->maximum;
        }
    }
    // Decided by the Pressure bit alone, whichever field was selected.
    selection.scale = Core::HasFlag(typeFlags, SimTypeFlags::Pressure) ? PressureScale : 1.0;
    return selection;
}

}  // namespace Strelo::LB::MC
