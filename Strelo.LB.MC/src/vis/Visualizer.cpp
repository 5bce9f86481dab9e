// The painter object: its value-range event, the range texts, the colour scale and the copy
// of the engine's fields that every painting call draws from.

#include <mutex>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/src/vis/ScalarFields.h"
#include "platform/NumberFormat.h"

namespace Strelo::LB::MC {

namespace {

using Guard = std::lock_guard<Platform::ReentrantLock>;

// trunc(v) toward zero, clamped to a colour channel. Values beyond the int range clamp the
// same way (0 when negative), so the conversion never sees them.
int truncChannel(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<int>(v);
}

}  // namespace

LBVisComputationMCUnsafe::LBVisComputationMCUnsafe(LBComputationMCUnsafe& lbComp)
    : lbComputation(lbComp), mWorkspace(std::make_unique<Workspace>()) {}

LBVisComputationMCUnsafe::~LBVisComputationMCUnsafe() = default;

void LBVisComputationMCUnsafe::add_ValuesChanged(const Core::ValuesChangedEventHandler& eh) {
    Guard guard(mLock);
    ValuesChanged.Subscribe(eh);
}

void LBVisComputationMCUnsafe::remove_ValuesChanged(const Core::ValuesChangedEventHandler& eh) {
    Guard guard(mLock);
    ValuesChanged.Unsubscribe(eh);
}

void LBVisComputationMCUnsafe::raise_ValuesChanged(Core::ILBVisComputation& i1, const Core::ValuesChangedEventArgs& i2) {
    Guard guard(mLock);
    ValuesChanged.Raise(i1, i2);
}

void LBVisComputationMCUnsafe::OnValuesChanged(const Core::ValuesChangedEventArgs& ve) {
    // A first look without the lock; the raise looks again under it.
    if (!ValuesChanged.Empty()) raise_ValuesChanged(*this, ve);
}

void LBVisComputationMCUnsafe::announceRange(double minimum, double maximum) {
    const Platform::NumberCulture culture = Platform::NumberCulture::Current();
    OnValuesChanged(Core::ValuesChangedEventArgs(Platform::FormatFixed(minimum, 4, culture),
                                                 Platform::FormatFixed(maximum, 4, culture)));
}

// Blue at minVal, through cyan, green and yellow, to red at maxVal: four bands in which one
// channel moves by 1020 (4 x 255) per unit of the normalised value.
Platform::Color LBVisComputationMCUnsafe::calcColor(double minVal, double maxVal, double val) {
    if (maxVal < 1e-08) return Platform::Color::FromArgb(0, 0, 0);  // a NaN maxVal goes on
    if (maxVal < val) maxVal = val;
    const double t = (val - minVal) / (maxVal - minVal);
    int red = 0;
    int green = 0;
    int blue = 0;
    if (t <= 0.25) {
        green = truncChannel(t * 1020.0);
        blue = 255;
    } else if (t <= 0.5) {
        green = 255;
        blue = 255 - truncChannel((t - 0.25) * 1020.0);  // grouping fixed: (t - 0.25) first
    } else if (t <= 0.75) {
        red = truncChannel((t - 0.5) * 1020.0);
        green = 255;
    } else if (t <= 1.0) {
        red = 255;
        green = 255 - truncChannel((t - 0.75) * 1020.0);
    }
    // Otherwise (t above 1 or NaN) black. The bands keep every channel within 0..255, so the
    // final clamp of the scale has nothing left to do.
    return Platform::Color::FromArgb(red, green, blue);
}

void LBVisComputationMCUnsafe::takeFields(Workspace& ws, const Geometries::GeoMatrix& geoMatrix,
                                          const char* operation) const {
    if (!lbComputation.CopyFields(ws.snapshot))
        throw std::logic_error(std::string("LBVisComputationMCUnsafe::") + operation +
                               ": the engine holds no field grids (its run has ended); expected a live engine");
    const int nx = ws.snapshot.SizeX();
    const int ny = ws.snapshot.SizeY();
    if (geoMatrix.SizeX() != nx || geoMatrix.SizeY() != ny)
        throw std::invalid_argument(std::string("LBVisComputationMCUnsafe::") + operation + ": the geometry matrix has " +
                                    std::to_string(geoMatrix.SizeX()) + " x " + std::to_string(geoMatrix.SizeY()) +
                                    " nodes; expected the engine's " + std::to_string(nx) + " x " +
                                    std::to_string(ny));
}

}  // namespace Strelo::LB::MC
