#pragma once
// Checks of the copied fields between steps: a flow that diverges, or whose mass drifts
// because inlets feed a closed geometry, is stopped at the next check, not at the end of the
// run, with the cause judged from the state it is in.

#include <optional>
#include <string>
#include <vector>

#include "apps/host/Vocabulary.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_sim {

// The lattice speed of sound, 1/sqrt(3): a fluid node faster than this has left the range
// where the method holds, and the run is taken for diverged.
inline constexpr double SoundSpeed = 0.57735026918962576;
// Without a density outlet the mean density over the Fluid nodes must stay within 1 ± this.
inline constexpr double MassDriftBound = 0.1;
// A density step larger than this between an inlet or outlet node and the fluid beside it
// is a jump the boundary cannot carry.
inline constexpr double DensityJumpBound = 0.1;
// The fields are checked at least this often when the picture interval allows it.
inline constexpr long long CheckTarget = 100;

enum class DivergenceCause { Viscosity, Mach, Boundary, BorderFluid, Unknown };

struct FlowFault {
    enum class Kind { NotFinite, TooFast, MassDrift };
    Kind kind = Kind::NotFinite;
    int x = -1;  // the first bad node, -1 for a mass drift
    int y = -1;
    DivergenceCause cause = DivergenceCause::Unknown;
    std::string message;  // one line, without the "strelo-sim: " prefix
};

// What the cause is judged against.
struct FlowParameters {
    double tau = 1.0;
    double nu = 0.0;
    double velocity = 0.0;  // the case's lattice velocity (--velocity)
    // An MRT run whose energy-flux rate follows tau (no --mrt-flux-rate).
    bool mrtFluxFollowsTau = false;
};

// The host's words in the advice: how its user changes what the cause points at. The
// defaults are strelo-sim's options.
struct FlowAdvice {
    std::string viscositySetting = "--nu";
    // What else gives a larger tau; the advice names each with the factor it needs.
    std::vector<std::string> raiseTauOtherwise = {"lower --re", "refine --resolution"};
    std::string velocitySetting = "--velocity";
    std::string lowerVelocity = "lower --velocity";
    std::string checkOutlet = "check the outlet's --density";
    std::string kept = "The pictures up to the last good step are kept";
    // How the host names the MRT operator, and its setting of a fixed energy-flux rate,
    // followed there by the rate.
    std::string mrtCollision = "--collision mrt";
    std::string mrtFluxRateSetting = "--mrt-flux-rate ";
};

// Below this tau the cause is judged to be the viscosity when the state shows nothing else;
// the advice asks for at least this tau.
inline constexpr double TauLikely = 0.55;
// The energy-flux rate of the MRT operator when it follows tau: 8 (2 - 1/tau) / (8 - 1/tau).
// Below TauLikely it is under 0.24 and falls to 0 at tau 1/2: the energy fluxes are hardly
// damped, and a uniform flow is linearly unstable from a speed that falls with tau, whatever
// the boundaries, while LBGK and MRT with --mrt-flux-rate 1.92 stay stable there.
double mrtFluxRateFollowingTau(double tau);
// That speed, interpolated in a table measured from 0.5 to 0.56 (0.105 at tau 0.53, 0.051 at
// 0.516, 0 at 1/2); at larger tau the table's last value, 0.244.
double unstableSpeedFollowingTau(double tau);
// The rate --mrt-flux-rate is advised with.
inline constexpr double AdvisedMrtFluxRate = 1.92;

// Scans `fields` on `geometry` after `step`: the first node (x, then y) whose density or
// velocity is not finite or whose Fluid speed exceeds SoundSpeed, else, when the geometry has
// no density outlet, a mean Fluid density beyond 1 ± MassDriftBound. Empty when all is well.
std::optional<FlowFault> checkFlow(const Strelo::LB::MC::LBFieldSnapshot& fields,
                                   const Strelo::Geometries::GeoMatrix& geometry, const FlowParameters& parameters,
                                   long long step, const FlowAdvice& advice = {});

// The first Fluid node (x, then y) on the grid's border, if any. Nothing streams into the grid
// from beyond its edges, so such a node keeps stale populations in the directions pointing
// inwards: its flow is no flow, and the run is likely to diverge from there.
std::optional<NodeIndex> borderFluidNode(const Strelo::Geometries::GeoMatrix& geometry);

// True when some Velocity node pushes fluid into a Fluid neighbour and no Density node can
// let it out: such a geometry gains mass step by step. A lid that moves along the wall does not.
bool feedsAClosedGeometry(const Strelo::Geometries::GeoMatrix& geometry);

// The steps between two checks: a divisor of the stop-point interval `base` no larger than
// CheckTarget (and at least a quarter of it), else `base` itself, so that the engine is never
// paused so often that it slows down.
long long checkInterval(long long base);

}  // namespace strelo_sim
