// The divergence and mass checks on the copied fields, and the judgement of the cause.

#include "apps/host/Divergence.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iterator>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

// Below this tau the run diverges whatever else the flow does.
constexpr double TauCertain = 0.505;
// Above this lattice velocity compressibility errors grow large (Mach 0.52).
constexpr double VelocityLikely = 0.3;

constexpr int Neighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string nodeText(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// A density as the message gives it: a blown-up state reaches any number, and a digit string
// of thirty places says no more than that it is far beyond the reference density 1. Speeds
// beyond 1 are said as such for the same reason.
std::string densityText(double rho) {
    if (std::fabs(rho) <= 1000.0) return fixed(rho, 3);
    return rho > 0 ? "above 1000" : "below -1000";
}

double codeAt(const GeoMatrix& g, int x, int y) { return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)); }

bool isCode(const GeoMatrix& g, int x, int y, NodeCode code) { return codeAt(g, x, y) == CodeValue(code); }

bool inside(const LBFieldSnapshot& f, int x, int y) { return x >= 0 && y >= 0 && x < f.SizeX() && y < f.SizeY(); }

bool finiteAt(const LBFieldSnapshot& f, int x, int y) {
    return std::isfinite(f.Rho()[x][y]) && std::isfinite(f.Ux()[x][y]) && std::isfinite(f.Uy()[x][y]);
}

double speedAt(const LBFieldSnapshot& f, int x, int y) { return std::hypot(f.Ux()[x][y], f.Uy()[x][y]); }

// The largest finite density step at an inlet or outlet: between its density (an outlet's is
// the one the geometry gives it, an inlet's is computed) and that of a Fluid neighbour, or for
// an outlet also the mean of the finite Fluid nodes (1 when none is left), which still tells
// when the fluid beside it has gone. Of equal steps, that of the boundary node nearest the bad node (bx, by).
struct Jump {
    bool found = false;
    bool outlet = false;
    int x = 0;
    int y = 0;
    double boundaryRho = 0.0;
    double fluidRho = 0.0;
};

Jump largestBoundaryJump(const LBFieldSnapshot& f, const GeoMatrix& g, int bx, int by) {
    double sum = 0.0;
    long long finite = 0;
    for (int x = 0; x < f.SizeX(); ++x)
        for (int y = 0; y < f.SizeY(); ++y)
            if (isCode(g, x, y, NodeCode::Fluid) && std::isfinite(f.Rho()[x][y])) {
                sum += f.Rho()[x][y];
                ++finite;
            }
    // With no finite fluid left, the density every run starts its fluid at.
    const double meanFluid = finite > 0 ? sum / static_cast<double>(finite) : 1.0;

    Jump best;
    double largest = DensityJumpBound;
    int nearest = 0;
    const auto consider = [&](bool outlet, int x, int y, double rb, double rf) {
        if (!std::isfinite(rf)) return;
        const double step = std::fabs(rf - rb);
        const int distance = std::abs(x - bx) + std::abs(y - by);
        if (step > largest || (best.found && step == largest && distance < nearest)) {
            largest = step;
            nearest = distance;
            best = Jump{true, outlet, x, y, rb, rf};
        }
    };
    for (int x = 0; x < f.SizeX(); ++x)
        for (int y = 0; y < f.SizeY(); ++y) {
            const bool outlet = isCode(g, x, y, NodeCode::Density);
            if (!outlet && !isCode(g, x, y, NodeCode::Velocity)) continue;
            const double rb = outlet ? g.Matrix().Get(x, y, LayerIndex(GeoLayer::Density)) : f.Rho()[x][y];
            if (!std::isfinite(rb)) continue;
            for (const auto& d : Neighbours) {
                const int nx = x + d[0], ny = y + d[1];
                if (inside(f, nx, ny) && isCode(g, nx, ny, NodeCode::Fluid)) consider(outlet, x, y, rb, f.Rho()[nx][ny]);
            }
            if (outlet) consider(outlet, x, y, rb, meanFluid);
        }
    return best;
}

// The density outlet whose prescribed density lies furthest beyond DensityJumpBound from 1,
// the density every run starts its fluid at: a step the boundary cannot carry from the start,
// also once the fluid beside it has followed it.
Jump outletFarFromStart(const GeoMatrix& g) {
    Jump best;
    double largest = DensityJumpBound;
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y) {
            if (!isCode(g, x, y, NodeCode::Density)) continue;
            const double rb = g.Matrix().Get(x, y, LayerIndex(GeoLayer::Density));
            if (std::isfinite(rb) && std::fabs(rb - 1.0) > largest) {
                largest = std::fabs(rb - 1.0);
                best = Jump{true, true, x, y, rb, 1.0};
            }
        }
    return best;
}

// The fastest finite Fluid node.
double fastestFluid(const LBFieldSnapshot& f, const GeoMatrix& g) {
    double fastest = 0.0;
    for (int x = 0; x < f.SizeX(); ++x)
        for (int y = 0; y < f.SizeY(); ++y)
            if (isCode(g, x, y, NodeCode::Fluid) && finiteAt(f, x, y)) fastest = std::max(fastest, speedAt(f, x, y));
    return fastest;
}

// The viscosity that gives tau = TauLikely, which the advice asks for.
constexpr double AdvisedViscosity = (TauLikely - 0.5) / 3.0;

// The advice names a tau of at least TauLikely, so always one above the run's: the viscosity
// that gives it and the factor by which the viscosity, or each other remedy, gets there.
std::string viscosityText(const FlowParameters& p, const FlowAdvice& a) {
    const double nu = AdvisedViscosity;
    std::string text = "tau = " + fixed(p.tau, 4) + " too close to 0.5 (nu = " + fixed(p.nu, 5) +
                       "): the viscosity is too small for the resolution; raise " + a.viscositySetting + " to " +
                       fixed(nu, 5) + " (tau " + fixed(TauLikely, 2) + ")";
    const std::string times = p.nu > 0.0 ? " " + fixed(nu / p.nu, 2) + " times" : "";
    if (!times.empty()) text += "," + times;
    for (std::size_t k = 0; k < a.raiseTauOtherwise.size(); ++k)
        text += (k == 0 ? ", or " : " or ") + a.raiseTauOtherwise[k] + times;
    return text;
}

std::string mrtFluxText(const FlowParameters& p, const FlowAdvice& a) {
    const double rate = mrtFluxRateFollowingTau(p.tau);
    return "with " + a.mrtCollision + " at tau = " + fixed(p.tau, 4) + " the energy-flux rate follows tau and is only " +
           fixed(rate, 3) + ", which leaves a flow faster than about " + fixed(unstableSpeedFollowingTau(p.tau), 2) +
           " unstable (LBGK is not); add " + a.mrtFluxRateSetting + fixed(AdvisedMrtFluxRate, 2) + ", or raise " +
           a.viscositySetting + " to " + fixed(AdvisedViscosity, 5) + " (tau " + fixed(TauLikely, 2) + ")";
}

std::string machText(const FlowParameters& p, double fastest, const FlowAdvice& a) {
    std::string text = "the lattice velocity is too high: ";
    if (fastest > 1.0)
        text += "the fluid reached speeds of more than 1, faster than any population moves, and ";
    else if (fastest > 0.0)
        text += "the fluid reached " + fixed(fastest, 3) + ", Mach " + fixed(fastest / SoundSpeed, 2) + ", and ";
    text += a.velocitySetting + " " + fixed(p.velocity, 3) + " is Mach " + fixed(p.velocity / SoundSpeed, 2) +
            " (keep it below 0.3, Mach 0.52; " + a.lowerVelocity + ")";
    return text;
}

std::string boundaryText(const Jump& j, const FlowAdvice& a) {
    return std::string("a density jump at the ") + (j.outlet ? "density outlet" : "velocity inlet") + " node " +
           nodeText(j.x, j.y) + ": rho " + densityText(j.boundaryRho) + " there against " + densityText(j.fluidRho) +
           " in the fluid (" + (j.outlet ? a.checkOutlet : std::string("check the inlet's velocity")) +
           ")";
}

}  // namespace

std::optional<FlowFault> checkFlow(const LBFieldSnapshot& f, const GeoMatrix& g, const FlowParameters& p,
                                   long long step, const FlowAdvice& advice) {
    std::optional<FlowFault> fault;
    for (int x = 0; x < f.SizeX() && !fault; ++x)
        for (int y = 0; y < f.SizeY() && !fault; ++y) {
            if (isCode(g, x, y, NodeCode::Outside)) continue;
            if (!finiteAt(f, x, y))
                fault = FlowFault{FlowFault::Kind::NotFinite, x, y, DivergenceCause::Unknown, ""};
            else if (isCode(g, x, y, NodeCode::Fluid) && speedAt(f, x, y) > SoundSpeed)
                fault = FlowFault{FlowFault::Kind::TooFast, x, y, DivergenceCause::Unknown, ""};
        }
    if (fault) {
        const std::string what =
            fault->kind == FlowFault::Kind::NotFinite
                ? "the density or velocity at node " + nodeText(fault->x, fault->y) + " is not a finite number"
                : speedAt(f, fault->x, fault->y) > 1.0
                      ? "the speed at node " + nodeText(fault->x, fault->y) +
                            " is more than 1, above the lattice speed of sound 0.577"
                      : "the speed " + fixed(speedAt(f, fault->x, fault->y), 3) + " at node " +
                            nodeText(fault->x, fault->y) + " is above the lattice speed of sound 0.577";
        const double fastest = fastestFluid(f, g);
        const Jump jump = largestBoundaryJump(f, g, fault->x, fault->y);
        std::string cause;
        const std::optional<NodeIndex> border = borderFluidNode(g);
        if (border) {
            fault->cause = DivergenceCause::BorderFluid;
            cause = "fluid on the grid's border (node " + nodeText(border->x, border->y) +
                    " is the first), where nothing streams in from beyond the grid; make the border rows and "
                    "columns wall, inlet, outlet or outside";
        } else if (p.tau < TauCertain) {
            fault->cause = DivergenceCause::Viscosity;
            cause = viscosityText(p, advice);
        } else if (p.mrtFluxFollowsTau && p.tau < TauLikely) {
            // Judged before the boundaries: once the bulk has blown up, any boundary shows a jump.
            fault->cause = DivergenceCause::Viscosity;
            cause = mrtFluxText(p, advice);
        } else if (jump.found) {
            fault->cause = DivergenceCause::Boundary;
            cause = boundaryText(jump, advice);
        } else if (const Jump far = outletFarFromStart(g); far.found) {
            fault->cause = DivergenceCause::Boundary;
            cause = "the density outlet node " + nodeText(far.x, far.y) + " holds rho " + fixed(far.boundaryRho, 3) +
                    ", far from the " + fixed(far.fluidRho, 3) + " the fluid starts at (" + advice.checkOutlet + ")";
        } else if (p.velocity > VelocityLikely || fault->kind == FlowFault::Kind::TooFast) {
            fault->cause = DivergenceCause::Mach;
            cause = machText(p, fastest, advice);
        } else if (p.tau < TauLikely) {
            fault->cause = DivergenceCause::Viscosity;
            cause = viscosityText(p, advice);
        } else {
            cause = "none that the state shows (tau = " + fixed(p.tau, 4) + ", " + advice.velocitySetting + " " +
                    fixed(p.velocity, 3) +
                    " at Mach " + fixed(p.velocity / SoundSpeed, 2) +
                    ", no density jump at an inlet or outlet); check the values the geometry gives its boundaries";
        }
        fault->message = "the flow diverged by step " + std::to_string(step) + ": " + what + "; likely cause: " +
                         cause + ". " + advice.kept;
        return fault;
    }

    bool outlet = false;
    double sum = 0.0;
    long long fluid = 0;
    for (int x = 0; x < f.SizeX(); ++x)
        for (int y = 0; y < f.SizeY(); ++y) {
            if (isCode(g, x, y, NodeCode::Density)) outlet = true;
            if (!isCode(g, x, y, NodeCode::Fluid)) continue;
            sum += f.Rho()[x][y];
            ++fluid;
        }
    if (outlet || fluid == 0) return std::nullopt;
    const double mean = sum / static_cast<double>(fluid);
    if (std::fabs(mean - 1.0) <= MassDriftBound) return std::nullopt;
    FlowFault drift{FlowFault::Kind::MassDrift, -1, -1, DivergenceCause::Unknown, ""};
    drift.message = "the mean density over the fluid nodes is " + fixed(mean, 4) + " by step " + std::to_string(step) +
                    ", beyond 1 +- " + fixed(MassDriftBound, 1) + ": " +
                    (mean > 1.0 ? "the velocity inlets add mass and no density outlet lets it out"
                                : "the velocity boundaries take mass out and no density outlet makes up for it") +
                    "; add an outlet (Density nodes, red mask pixels)";
    return drift;
}

double mrtFluxRateFollowingTau(double tau) {
    const double omega = 1.0 / tau;
    return ((2.0 - omega) * 8.0) / (8.0 - omega);
}

double unstableSpeedFollowingTau(double tau) {
    // The lowest unstable speed of a uniform flow, from the eigenvalues of one linearised time
    // step over every wave vector, along x and along the diagonal alike to within 10 %.
    constexpr double Tau[] = {0.5, 0.505, 0.51, 0.516, 0.52, 0.53, 0.54, 0.55, 0.56};
    constexpr double Speed[] = {0.0, 0.015, 0.030, 0.051, 0.065, 0.105, 0.151, 0.200, 0.244};
    constexpr std::size_t n = std::size(Tau);
    if (!(tau > Tau[0])) return 0.0;
    for (std::size_t i = 1; i < n; ++i)
        if (tau <= Tau[i]) return Speed[i - 1] + (Speed[i] - Speed[i - 1]) * (tau - Tau[i - 1]) / (Tau[i] - Tau[i - 1]);
    return Speed[n - 1];
}

bool feedsAClosedGeometry(const GeoMatrix& g) {
    bool feeds = false;
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y) {
            if (isCode(g, x, y, NodeCode::Density)) return false;
            if (feeds || !isCode(g, x, y, NodeCode::Velocity)) continue;
            const double ux = g.Matrix().Get(x, y, LayerIndex(GeoLayer::VelocityX));
            const double uy = g.Matrix().Get(x, y, LayerIndex(GeoLayer::VelocityY));
            for (const auto& d : Neighbours) {
                const int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= g.SizeX() || ny >= g.SizeY()) continue;
                if (isCode(g, nx, ny, NodeCode::Fluid) && ux * d[0] + uy * d[1] > 0.0) feeds = true;
            }
        }
    return feeds;
}

std::optional<NodeIndex> borderFluidNode(const GeoMatrix& g) {
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            if (x != 0 && x != nx - 1 && y != 0 && y != ny - 1) {
                y = ny - 2;  // to the top row of this inner column
                continue;
            }
            const double c = codeAt(g, x, y);
            if (c == CodeValue(NodeCode::Fluid) || c == CodeValue(NodeCode::OutputNode)) return NodeIndex{x, y};
        }
    return std::nullopt;
}

long long checkInterval(long long base) {
    if (base <= CheckTarget) return base;
    for (long long d = CheckTarget; d >= CheckTarget / 4; --d)
        if (base % d == 0) return d;
    return base;
}

}  // namespace strelo_sim
