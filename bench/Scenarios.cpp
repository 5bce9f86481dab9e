// Channel with a disc, lid-driven cavity and all-fluid box, at any square size.

#include "Scenarios.h"

#include <algorithm>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_bench {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::NodeCode;

// Lattice units; small enough that the flows stay stable over the thousands of steps a
// measurement takes at nue 0.1.
constexpr double InletPeak = 0.05;
constexpr double LidSpeed = 0.1;

GeoMatrix channel(int n) {
    GeoMatrix geo(n, n);
    for (int x = 0; x < n; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, n - 1, CodeValue(NodeCode::Wall));
    }
    for (int y = 1; y < n - 1; ++y) {
        const double s = static_cast<double>(y) / static_cast<double>(n - 1);
        geo.SetCode(0, y, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(0, y, 4.0 * InletPeak * s * (1.0 - s), 0.0);
        geo.SetCode(n - 1, y, CodeValue(NodeCode::Density));
        geo.SetDensity(n - 1, y, 1.0);
    }
    // A disc a quarter of the way down the channel, a fifth of its width across.
    const int cx = n / 4;
    const int cy = n / 2;
    const int r = std::max(2, n / 10);
    for (int x = cx - r; x <= cx + r; ++x) {
        for (int y = cy - r; y <= cy + r; ++y) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) geo.SetCode(x, y, CodeValue(NodeCode::Wall));
        }
    }
    return geo;
}

GeoMatrix cavity(int n) {
    GeoMatrix geo(n, n);
    for (int i = 0; i < n; ++i) {
        geo.SetCode(0, i, CodeValue(NodeCode::Wall));
        geo.SetCode(n - 1, i, CodeValue(NodeCode::Wall));
        geo.SetCode(i, 0, CodeValue(NodeCode::Wall));
    }
    for (int x = 1; x < n - 1; ++x) {
        geo.SetCode(x, n - 1, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(x, n - 1, LidSpeed, 0.0);
    }
    return geo;
}

}  // namespace

std::string_view scenarioName(Scenario scenario) {
    switch (scenario) {
        case Scenario::Channel: return "channel";
        case Scenario::Cavity: return "cavity";
        case Scenario::Box: return "box";
    }
    return "?";
}

GeoMatrix makeGeometry(Scenario scenario, int n) {
    switch (scenario) {
        case Scenario::Channel: return channel(n);
        case Scenario::Cavity: return cavity(n);
        case Scenario::Box: break;
    }
    return GeoMatrix(n, n);  // every code starts as Fluid
}

GeoMatrix cavityWithBlock(int n) {
    GeoMatrix geo = cavity(n);
    const int half = std::max(1, n / 16);
    for (int x = n / 2 - half; x < n / 2 + half; ++x) {
        for (int y = n / 2 - half; y < n / 2 + half; ++y) geo.SetCode(x, y, CodeValue(NodeCode::Wall));
    }
    return geo;
}

}  // namespace strelo_bench
