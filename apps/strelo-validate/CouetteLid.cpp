// Plane Couette flow under a row of Velocity nodes: where its no-slip plane lies.

#include "CouetteLid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

// A height of 8 gives 128 columns, with the measured column 64 about eight heights from either
// end.
constexpr int LengthPerHeight = 16;
constexpr double SteadyChangePerStep = 1e-12;  // relative to the lid speed

// Row 0 is the wall and row height + 1 the lid. The end columns are set only on rows 1 to height,
// so the corners stay wall and lid nodes.
GeoMatrix couetteChannel(int length, int height, double lidSpeed) {
    GeoMatrix geo(length, height + 2);
    for (int x = 0; x < length; ++x) {
        geo.SetCode(x, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(x, height + 1, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(x, height + 1, lidSpeed, 0.0);
    }
    for (int y = 1; y <= height; ++y) {
        for (const int x : {0, length - 1}) {
            geo.SetCode(x, y, CodeValue(NodeCode::Density));
            geo.SetDensity(x, y, 1.0);
        }
    }
    return geo;
}

}  // namespace

LidPlaneResult measureLidPlane(const LidPlaneSetup& setup, const RunLimits& limits) {
    // The slope below divides by height - 1, so one row cannot give a line.
    if (setup.height < 2) {
        throw std::invalid_argument("measureLidPlane: " + std::to_string(setup.height) +
                                    " fluid rows; expected at least 2");
    }
    // Written as a negation so that a NaN is refused too.
    if (!(setup.tau > 0.5)) {
        throw std::invalid_argument("measureLidPlane: tau " + std::to_string(setup.tau) + "; expected above 0.5");
    }
    LidPlaneResult result;
    result.setup = setup;
    result.length = LengthPerHeight * setup.height;
    const GeoMatrix geo = couetteChannel(result.length, setup.height, setup.lidSpeed);
    // The viscosity follows from tau as (tau - 0.5) / 3, so tau 1 gives about 0.1667.
    LBComputationMCUnsafe engine(geo, (setup.tau - 0.5) / 3.0, limits.reportInterval, -1, -1);
    engine.SetThreads(1);
    engine.SetOpenings(setup.openings);  // a few thousand nodes: more threads would only wait for each other

    const int middle = result.length / 2;
    // The limit per step is scaled to the steps between two reports: lid speed 0.05 and an
    // interval of 1000 allow a change of 5e-11.
    const double steadyChange = SteadyChangePerStep * setup.lidSpeed * limits.reportInterval;
    LBFieldSnapshot snapshot;
    LBFieldSnapshot previous;
    bool first = true;
    result.steps = driveRun(engine, setup.op, limits, [&](long, LBComputationMCUnsafe& running) {
        if (!running.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        double change = 0.0;
        if (first) {
            // The first report has nothing to compare with, so its change is put above the limit
            // and the run goes on to a second one.
            change = steadyChange + 1.0;
            first = false;
        } else {
            for (int y = 1; y <= setup.height; ++y)
                change = std::max(change, std::fabs(snapshot.Ux()[middle][y] - previous.Ux()[middle][y]));
        }
        // After the swap `previous` holds the newest fields, also on the report that finishes the
        // run, which is why the evaluation below reads it and not `snapshot`.
        std::swap(snapshot, previous);
        return change <= steadyChange ? Next::Finish : Next::Continue;
    });

    const double bottom = previous.Ux()[middle][1];
    const double top = previous.Ux()[middle][setup.height];
    const double slope = (top - bottom) / (setup.height - 1);
    if (!(slope > 0.0)) throw std::runtime_error("the Couette flow has no shear (slope " + std::to_string(slope) + ")");
    // Both planes extend the line through rows 1 and height. With height 8, lid speed 0.05, bottom
    // 0.003125 and top 0.046875, the slope is 0.00625, the wall plane 0.5 and the lid plane 8.5.
    result.wallPlane = 1.0 - bottom / slope;
    result.lidPlane = setup.height + (setup.lidSpeed - top) / slope;
    return result;
}

}  // namespace strelo_validate
