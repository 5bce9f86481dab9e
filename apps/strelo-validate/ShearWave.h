#pragma once
// The viscosity the flow shows: the free decay of a sinusoidal shear wave between two
// bounce-back walls, against exp(-nue k^2 t).

#include <vector>

#include "EngineDriver.h"

namespace strelo_validate {

struct ShearWaveSetup {
    int width = 32;  // fluid nodes between the walls; the wave is sin(2 pi s / width)
    double tau = 0.8;
    Collision op = Collision::LBGK;
    double lidSpeed = 0.05;
};

struct ShearWaveResult {
    ShearWaveSetup setup;
    int nx = 0;
    int ny = 0;
    double nue = 0.0;  // the viscosity the engine was given
    double tau = 0.0;
    double wavenumber = 0.0;  // k = 2 pi / width
    double decayTime = 0.0;   // 1 / (nue k^2), in steps
    long driveSteps = 0;      // steps with moving lids before the free decay
    long steps = 0;
    std::vector<double> time;       // steps since the lids stopped, at each sample of the fit
    std::vector<double> amplitude;  // the wave's amplitude there (its sign removed)
    double measuredNue = 0.0;       // decay rate / k^2
    double relativeError = 0.0;     // measuredNue / nue - 1
};

// There is no periodic boundary, so the wave lives in a long closed channel: its lids, rows
// of Velocity nodes moving at +U on top and -U at the bottom, start an antisymmetric shear
// flow from rest; after half a decay time a geometry update turns both lids into bounce-back
// walls and the flow decays freely. The channel is so long that nothing from its end walls
// can reach the middle column within the run (a population moves at most one node per step),
// so that column decays as in an unbounded channel. The fit of ln(amplitude) over 0.25 to 1.5
// decay times after the stop gives the rate; the amplitude is the projection of u on the
// middle column onto sin(2 pi s / width), which the higher antisymmetric modes and the
// symmetric part of the flow do not enter. Throws std::runtime_error when the run fails.
ShearWaveResult runShearWave(const ShearWaveSetup& setup, const RunLimits& limits);

}  // namespace strelo_validate
