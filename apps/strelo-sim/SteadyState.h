#pragma once
// The steady-state test of --until-steady: how much the velocity changed between two checks.

#include <optional>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_sim {

// The largest change of the velocity vector, |u_now - u_before|, over the Fluid nodes of
// `geometry`, divided by `referenceVelocity`. The vector difference, not the difference of
// speeds, so that a flow that only turns is not taken for steady. 0 when there is no fluid,
// infinity when a velocity is not a number.
double steadyResidual(const Strelo::LB::MC::LBFieldSnapshot& now, const Strelo::LB::MC::LBFieldSnapshot& before,
                      const Strelo::Geometries::GeoMatrix& geometry, double referenceVelocity);

// Keeps the velocity of the last check; each check gives the residual since then.
class SteadyCheck {
public:
    explicit SteadyCheck(double referenceVelocity) : mReference(referenceVelocity) {}

    // The residual against the previous check, empty at the first check and after Forget.
    std::optional<double> Check(const Strelo::LB::MC::LBFieldSnapshot& fields,
                                const Strelo::Geometries::GeoMatrix& geometry);
    // A new geometry: the next check starts afresh.
    void Forget() { mHavePrevious = false; }

private:
    double mReference;
    bool mHavePrevious = false;
    Strelo::LB::MC::LBFieldSnapshot mPrevious;
};

}  // namespace strelo_sim
