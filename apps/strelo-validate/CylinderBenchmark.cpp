// The Schaefer-Turek cylinder: the channel, the runs and the evaluation of the flow.

#include "CylinderBenchmark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/Walls.h"
#include "apps/host/InflowRamp.h"
#include "apps/host/WallCuts.h"

namespace strelo_validate {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;
using Strelo::LB::MC::Openings;
using Strelo::LB::MC::Walls;

constexpr double ChannelLength = 22.0;  // diameters
constexpr double ChannelHeight = 4.1;
constexpr double CentreX = 2.0;
constexpr double CentreY = 2.0;

// Steady: the coefficients change by less than this fraction of the drag per convective time,
// checked over at least this many convective times from the start.
constexpr double SteadyChange = 1e-6;
constexpr double SteadyMinimum = 20.0;
constexpr double SteadyMaximum = 3000.0;

// Shedding: a window of this many convective times, judged every ShedCheck of them once
// ShedMinimum have passed.
constexpr double ShedWindow = 40.0;
constexpr double ShedCheck = 10.0;
constexpr double ShedMinimum = 100.0;
constexpr double ShedMaximum = 1000.0;
constexpr double ShedSettled = 0.005;
constexpr int SamplesPerPeriod = 100;  // at St about 0.3

void checkSetup(const CylinderSetup& setup, const char* what) {
    if (setup.diameter < 4 || !(setup.reynolds > 0.0) || !(setup.meanVelocity > 0.0)) {
        throw std::invalid_argument(std::string(what) + ": diameter " + std::to_string(setup.diameter) + ", Re " +
                                    std::to_string(setup.reynolds) + ", velocity " +
                                    std::to_string(setup.meanVelocity) +
                                    "; expected at least 4 nodes and a positive Re and velocity");
    }
}

struct Engine {
    CylinderGrid grid;
    GeoMatrix geo;
    LBComputationMCUnsafe engine;
    Engine(const CylinderSetup& setup, double nue, int interval, double inletVelocity)
        : grid(cylinderGrid(setup.diameter)),
          geo(buildCylinderChannel(grid, inletVelocity)),
          engine(geo, nue, interval, -1, -1) {
        if (setup.threads > 0) engine.SetThreads(setup.threads);
        engine.SetTrtMagic(setup.trtMagic);
        engine.SetOpenings(setup.openings);
        engine.SetWalls(setup.walls);
        if (setup.walls != Walls::Staircase) engine.SetWallCuts(cylinderCuts(grid));
    }
    Engine(const CylinderSetup& setup, double nue, int interval) : Engine(setup, nue, interval, setup.meanVelocity) {}
};

// (rho_front - rho_rear) / 3 on the centre line of the density grid, with each point's value
// extrapolated from `points` fluid samples.
double pressureDifference(const CylinderGrid& grid, double* const* rho, int points);

CylinderResult startResult(const CylinderSetup& setup, const CylinderGrid& grid) {
    CylinderResult result;
    result.setup = setup;
    result.nx = grid.nx;
    result.ny = grid.ny;
    result.nue = setup.meanVelocity * setup.diameter / setup.reynolds;
    return result;
}

// Samples the force into the history; returns (cd, cl).
std::pair<double, double> sampleForce(const LBComputationMCUnsafe& engine, const CylinderGrid& grid,
                                      const CylinderSetup& setup, long step, CylinderResult& result) {
    LBComputationMCUnsafe::WallForce force{};
    if (!engine.Force(force, grid.x0, grid.x1, grid.y0, grid.y1)) {
        throw std::runtime_error("the engine holds no populations");
    }
    const double scale = 2.0 / (setup.meanVelocity * setup.meanVelocity * setup.diameter);
    const double cd = force.fx * scale;
    const double cl = force.fy * scale;
    if (!std::isfinite(cd) || !std::isfinite(cl)) throw std::runtime_error("the force is not finite");
    result.time.push_back(static_cast<double>(step) * setup.meanVelocity / setup.diameter);
    result.cd.push_back(cd);
    result.cl.push_back(cl);
    return {cd, cl};
}

// A field along the centre line y = centreY, interpolated by the cubic through the four rows
// around it (j0 - 1 to j0 + 2). The flow is symmetric about the line to first order, with its
// extremes there (the pressure's at the front and rear points), where a linear interpolation
// between the two nearest rows misses by an eighth of the second derivative across them: at
// D 20, 0.4 % of the pressure difference.
LineSample centreLine(const CylinderGrid& grid, double* const* field) {
    const int j0 = static_cast<int>(std::floor(grid.centreY));
    const double w = grid.centreY - j0;
    const double weight[4] = {-w * (w - 1.0) * (w - 2.0) / 6.0, (w + 1.0) * (w - 1.0) * (w - 2.0) / 2.0,
                              -(w + 1.0) * w * (w - 2.0) / 2.0, (w + 1.0) * w * (w - 1.0) / 6.0};
    LineSample line;
    for (int i = 1; i < grid.nx - 1; ++i) {
        double value = 0.0;
        bool fluid = true;
        for (int k = 0; k < 4; ++k) {
            value += weight[k] * field[i][j0 - 1 + k];
            fluid = fluid && !grid.solid(i, j0 - 1 + k);
        }
        line.position.push_back(i);
        line.value.push_back(value);
        line.fluid.push_back(fluid);
    }
    return line;
}

double pressureDifference(const CylinderGrid& grid, double* const* rho, int points) {
    const LineSample line = centreLine(grid, rho);
    const double front = grid.centreX - grid.radius;
    const double rear = grid.centreX + grid.radius;
    return (surfaceExtrapolated(line, front, -1, points) - surfaceExtrapolated(line, rear, +1, points)) / 3.0;
}

}  // namespace

std::string rulesText(const CylinderSetup& setup) {
    std::string text = CollisionName(setup.op);
    if (setup.op == Collision::TRT && setup.trtMagic != Strelo::LB::MC::DefaultTrtMagic) {
        char magic[48];
        std::snprintf(magic, sizeof magic, " (magic %.4g)", setup.trtMagic);
        text += magic;
    }
    if (setup.openings != Openings::Equilibrium) {
        text += std::string(", ") + Strelo::LB::MC::OpeningsSpelling(setup.openings) + " openings";
    }
    if (setup.walls != Walls::Staircase) text += std::string(", ") + Strelo::LB::MC::WallsSpelling(setup.walls) + " walls";
    return text;
}

bool CylinderGrid::solid(int i, int j) const {
    const double dx = i - centreX;
    const double dy = j - centreY;
    return dx * dx + dy * dy <= radius * radius;
}

CylinderGrid cylinderGrid(int diameter) {
    if (diameter < 4) {
        throw std::invalid_argument("cylinderGrid: diameter " + std::to_string(diameter) +
                                    " nodes; expected at least 4");
    }
    CylinderGrid grid;
    grid.nx = static_cast<int>(std::lround(ChannelLength * diameter)) + 2;
    grid.ny = static_cast<int>(std::lround(ChannelHeight * diameter)) + 2;
    // Node i's centre lies i - 1/2 nodes from the wall surface.
    grid.centreX = CentreX * diameter + 0.5;
    grid.centreY = CentreY * diameter + 0.5;
    grid.radius = 0.5 * diameter;
    grid.x0 = static_cast<int>(std::floor(grid.centreX - grid.radius)) - 1;
    grid.x1 = static_cast<int>(std::ceil(grid.centreX + grid.radius)) + 2;
    grid.y0 = static_cast<int>(std::floor(grid.centreY - grid.radius)) - 1;
    grid.y1 = static_cast<int>(std::ceil(grid.centreY + grid.radius)) + 2;
    return grid;
}

std::vector<Strelo::LB::MC::WallCut> cylinderCuts(const CylinderGrid& grid) {
    // Node (i, j) stands at the point (i, j) of the grid's own units, as the disc's centre.
    return strelo_sim::discCuts(buildCylinderChannel(grid, 0.0), {grid.centreX, grid.centreY, grid.radius});
}

void setInletParabola(GeoMatrix& geo, const CylinderGrid& grid, double meanVelocity) {
    const double height = grid.ny - 2;
    const double peak = 1.5 * meanVelocity;
    for (int j = 1; j < grid.ny - 1; ++j) {
        const double s = (j - 0.5) / height;
        geo.SetVelocity(0, j, 4.0 * peak * s * (1.0 - s), 0.0);
    }
}

double rampFraction(double seconds) { return strelo_apps::sineRampFraction(seconds, RampDuration); }

GeoMatrix buildCylinderChannel(const CylinderGrid& grid, double meanVelocity) {
    GeoMatrix geo(grid.nx, grid.ny);
    for (int i = 0; i < grid.nx; ++i) {
        geo.SetCode(i, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(i, grid.ny - 1, CodeValue(NodeCode::Wall));
    }
    for (int j = 1; j < grid.ny - 1; ++j) {
        geo.SetCode(0, j, CodeValue(NodeCode::Velocity));
        geo.SetCode(grid.nx - 1, j, CodeValue(NodeCode::Density));
        geo.SetDensity(grid.nx - 1, j, 1.0);
    }
    setInletParabola(geo, grid, meanVelocity);
    for (int i = grid.x0; i < grid.x1; ++i) {
        for (int j = grid.y0; j < grid.y1; ++j) {
            if (grid.solid(i, j)) geo.SetCode(i, j, CodeValue(NodeCode::Wall));
        }
    }
    return geo;
}

std::optional<double> recirculationLength(const LineSample& line, double rear) {
    std::size_t i = 0;
    while (i < line.position.size() && (line.position[i] <= rear || !line.fluid[i])) ++i;
    if (i == line.position.size()) return std::nullopt;
    if (line.value[i] >= 0.0) return 0.0;
    for (; i + 1 < line.position.size(); ++i) {
        if (!line.fluid[i + 1]) return std::nullopt;
        const double a = line.value[i];
        const double b = line.value[i + 1];
        if (a < 0.0 && b >= 0.0) {
            const double x = line.position[i] + (line.position[i + 1] - line.position[i]) * (-a) / (b - a);
            return x - rear;
        }
    }
    return std::nullopt;
}

double surfaceValue(const LineSample& line, double surface, int side) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < line.position.size(); ++i) {
        if (!line.fluid[i]) continue;
        const double d = (line.position[i] - surface) * side;
        if (d < 0.0) continue;
        if (!best || d < (line.position[*best] - surface) * side) best = i;
    }
    if (!best) {
        throw std::invalid_argument("surfaceValue: no fluid sample on the " +
                                    std::string(side < 0 ? "upstream" : "downstream") + " side of " +
                                    std::to_string(surface));
    }
    return line.value[*best];
}

double surfaceExtrapolated(const LineSample& line, double surface, int side, int points) {
    if (points < 1 || points > 3) {
        throw std::invalid_argument("surfaceExtrapolated: " + std::to_string(points) +
                                    " samples; expected 1, 2 or 3");
    }
    // The fluid samples on that side, nearest first.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < line.position.size(); ++i) {
        if (line.fluid[i] && (line.position[i] - surface) * side >= 0.0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (line.position[a] - surface) * side < (line.position[b] - surface) * side;
    });
    if (order.size() < static_cast<std::size_t>(points)) {
        throw std::invalid_argument("surfaceExtrapolated: " + std::to_string(order.size()) +
                                    " fluid samples on the " + (side < 0 ? "upstream" : "downstream") + " side of " +
                                    std::to_string(surface) + "; expected at least " + std::to_string(points));
    }
    // Lagrange's polynomial through the samples, at the surface.
    double value = 0.0;
    for (int a = 0; a < points; ++a) {
        double weight = 1.0;
        const double xa = line.position[order[static_cast<std::size_t>(a)]];
        for (int b = 0; b < points; ++b) {
            if (b == a) continue;
            const double xb = line.position[order[static_cast<std::size_t>(b)]];
            weight *= (surface - xb) / (xa - xb);
        }
        value += weight * line.value[order[static_cast<std::size_t>(a)]];
    }
    return value;
}

std::pair<double, double> refinedMaximum(const std::vector<double>& time, const std::vector<double>& values) {
    if (values.empty() || time.size() != values.size()) {
        throw std::invalid_argument("refinedMaximum: " + std::to_string(time.size()) + " times and " +
                                    std::to_string(values.size()) + " values; expected as many of each, at least one");
    }
    const std::size_t m = static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
    if (m == 0 || m + 1 == values.size()) return {values[m], time[m]};
    // Newton's form of the parabola through three samples, y0 + d0 (t - t0) + c (t - t0)(t - t1).
    const double t0 = time[m - 1], t1 = time[m], t2 = time[m + 1];
    const double y0 = values[m - 1], y1 = values[m], y2 = values[m + 1];
    const double d0 = (y1 - y0) / (t1 - t0);
    const double d1 = (y2 - y1) / (t2 - t1);
    const double c = (d1 - d0) / (t2 - t0);
    if (!(c < 0.0)) return {y1, t1};
    const double peak = 0.5 * (t0 + t1) - d0 / (2.0 * c);
    const double value = y0 + d0 * (peak - t0) + c * (peak - t0) * (peak - t1);
    return {value, peak};
}

CylinderResult runCylinderSteady(const CylinderSetup& setup, const RunLimits& limits) {
    checkSetup(setup, "runCylinderSteady");
    const double convective = setup.diameter / setup.meanVelocity;  // steps per D / U
    const int interval = std::max(1, static_cast<int>(std::lround(convective)));
    CylinderResult result = startResult(setup, cylinderGrid(setup.diameter));
    Engine run(setup, result.nue, interval);
    result.tau = run.engine.Tau();
    const CylinderGrid& grid = run.grid;

    RunLimits runLimits = limits;
    runLimits.reportInterval = interval;
    runLimits.maxSteps = std::min(limits.maxSteps, static_cast<long>(SteadyMaximum * interval));
    const long minimum = static_cast<long>(SteadyMinimum * interval);

    LBFieldSnapshot snapshot;
    result.steps = driveRun(run.engine, setup.op, runLimits, [&](long step, LBComputationMCUnsafe& engine) {
        const std::size_t before = result.cd.size();
        const auto [cd, cl] = sampleForce(engine, grid, setup, step, result);
        if (before == 0 || step < minimum) return Next::Continue;
        const double change = std::max(std::fabs(cd - result.cd[before - 1]), std::fabs(cl - result.cl[before - 1]));
        if (change > SteadyChange * std::fabs(cd)) return Next::Continue;
        if (!engine.CopyFields(snapshot)) throw std::runtime_error("the engine holds no fields");
        return Next::Finish;
    });

    result.dragCoefficient = result.cd.back();
    result.liftCoefficient = result.cl.back();
    const double rear = grid.centreX + grid.radius;
    const LineSample ux = centreLine(grid, snapshot.Ux());
    const std::optional<double> length = recirculationLength(ux, rear);
    if (!length) throw std::runtime_error("runCylinderSteady: ux does not turn positive behind the cylinder");
    result.recirculation = *length / setup.diameter;
    result.pressureDropLattice = pressureDifference(grid, snapshot.Rho(), 3);
    // Delta p / (rho U^2) is the same in both unit systems.
    const double toBenchmark =
        (BenchmarkMeanVelocity20 * BenchmarkMeanVelocity20) / (setup.meanVelocity * setup.meanVelocity);
    result.pressureDrop = result.pressureDropLattice * toBenchmark;
    result.pressureDropNearest = pressureDifference(grid, snapshot.Rho(), 1) * toBenchmark;
    for (std::size_t i = 0; i < ux.position.size(); ++i) {
        const double s = (ux.position[i] - rear) / setup.diameter;
        if (s < 0.0 || s > 1.5 || !ux.fluid[i]) continue;
        result.wakePosition.push_back(s);
        result.wakeVelocity.push_back(ux.value[i] / setup.meanVelocity);
    }
    return result;
}

CylinderResult runCylinderShedding(const CylinderSetup& setup, const RunLimits& limits) {
    checkSetup(setup, "runCylinderShedding");
    const double convective = setup.diameter / setup.meanVelocity;
    const double period = convective / 0.3;
    const int interval = std::max(1, static_cast<int>(period / SamplesPerPeriod));
    CylinderResult result = startResult(setup, cylinderGrid(setup.diameter));
    Engine run(setup, result.nue, interval);
    result.tau = run.engine.Tau();
    const CylinderGrid& grid = run.grid;

    RunLimits runLimits = limits;
    runLimits.reportInterval = interval;
    runLimits.maxSteps = std::min(limits.maxSteps, static_cast<long>(ShedMaximum * convective));
    double nextCheck = ShedMinimum;

    // The window [t - ShedWindow, t] of the history, and the lift amplitude of its two halves.
    const auto window = [&result](double from, double to) {
        std::vector<double> t, cd, cl;
        for (std::size_t i = 0; i < result.time.size(); ++i) {
            if (result.time[i] < from || result.time[i] > to) continue;
            t.push_back(result.time[i]);
            cd.push_back(result.cd[i]);
            cl.push_back(result.cl[i]);
        }
        return std::tuple{t, cd, cl};
    };

    result.steps = driveRun(run.engine, setup.op, runLimits, [&](long step, LBComputationMCUnsafe& engine) {
        sampleForce(engine, grid, setup, step, result);
        const double now = result.time.back();
        if (now < nextCheck) return Next::Continue;
        nextCheck += ShedCheck;
        const double half = 0.5 * ShedWindow;
        const double first = summarizeSignal(std::get<0>(window(now - ShedWindow, now - half)),
                                             std::get<2>(window(now - ShedWindow, now - half)))
                                 .amplitude;
        const double second =
            summarizeSignal(std::get<0>(window(now - half, now)), std::get<2>(window(now - half, now))).amplitude;
        if (!(second > 0.0)) return Next::Continue;
        result.liftDrift = second / first - 1.0;
        return std::fabs(result.liftDrift) <= ShedSettled ? Next::Finish : Next::Continue;
    });

    const double end = result.time.back();
    result.windowStart = end - ShedWindow;
    const auto [t, cd, cl] = window(result.windowStart, end);
    result.drag = summarizeSignal(t, cd);
    result.lift = summarizeSignal(t, cl);
    if (!result.lift.frequency) throw std::runtime_error("runCylinderShedding: the lift shows no period");
    // Time in units of D / U: the frequency is the Strouhal number.
    result.strouhal = *result.lift.frequency;
    return result;
}

CylinderRampResult runCylinderRamp(const CylinderSetup& setup, const RunLimits& limits) {
    checkSetup(setup, "runCylinderRamp");
    const double u0 = setup.meanVelocity;  // 1 m/s
    // Steps per second: the node spacing is D_phys / D, the step u0 times it over 1 m/s.
    const double stepsPerSecond = setup.diameter / (u0 * BenchmarkDiameter / RampMeanVelocity);
    const long wanted = std::lround(RampDuration * stepsPerSecond);
    // About 8000 samples of the force over the 8 s, and as many updates of the inlet. Each update
    // is a jump of the inflow, which sends a pressure pulse of about rho c_s dU through the
    // channel; Delta p at 8 s moves with them (at D 20 from -0.102 with 8000 updates to -0.087
    // with 2000, cL max at D 40 from 0.487 to 0.492), so the inlet follows the ramp as closely
    // as the cost allows: an update costs some eight steps (the geometry pass and the wall links
    // built again).
    const int every = static_cast<int>(std::max(1L, wanted / 8000));
    const int updateEvery = every;
    const long total = (wanted + updateEvery - 1) / updateEvery * updateEvery;

    CylinderRampResult result;
    result.setup = setup;
    const CylinderGrid grid = cylinderGrid(setup.diameter);
    result.nx = grid.nx;
    result.ny = grid.ny;
    result.nue = u0 * setup.diameter / setup.reynolds;
    result.updateEvery = updateEvery;
    const auto seconds = [stepsPerSecond](double step) { return step / stepsPerSecond; };
    // Each interval of `updateEvery` steps runs with the inflow of its middle.
    const auto inflowOver = [&](long from) { return rampFraction(seconds(from + 0.5 * updateEvery)); };
    Engine run(setup, result.nue, every, u0 * inflowOver(0));
    result.tau = run.engine.Tau();
    // The geometry the inlet's updates edit: only its Velocity nodes' values change, so a
    // same-size update leaves every other node's populations as they are.
    GeoMatrix& geo = run.geo;

    RunLimits runLimits = limits;
    runLimits.reportInterval = every;
    runLimits.maxSteps = std::min(limits.maxSteps, total);
    const double forceScale = 2.0 / (u0 * u0 * setup.diameter);
    const double pressureScale = (RampMeanVelocity * RampMeanVelocity) / (u0 * u0);
    result.time.push_back(0.0);
    result.cd.push_back(0.0);
    result.cl.push_back(0.0);
    result.pressureDrop.push_back(0.0);
    result.inflow.push_back(0.0);

    result.steps = driveRun(run.engine, setup.op, runLimits, [&](long step, LBComputationMCUnsafe& engine) {
        LBComputationMCUnsafe::WallForce force{};
        if (!engine.Force(force, grid.x0, grid.x1, grid.y0, grid.y1) || engine.Rho() == nullptr) {
            throw std::runtime_error("the engine holds no populations");
        }
        const double cd = force.fx * forceScale;
        const double cl = force.fy * forceScale;
        if (!std::isfinite(cd) || !std::isfinite(cl)) throw std::runtime_error("the force is not finite");
        result.time.push_back(seconds(static_cast<double>(step)));
        result.cd.push_back(cd);
        result.cl.push_back(cl);
        result.pressureDrop.push_back(pressureDifference(grid, engine.Rho(), 3) * pressureScale);
        result.inflow.push_back(RampMeanVelocity * rampFraction(result.time.back()));
        if (step >= total) return Next::Finish;
        if (step % updateEvery != 0) return Next::Continue;
        setInletParabola(geo, grid, u0 * inflowOver(step));
        engine.UpdateMatrices(geo, geo);
        return Next::Continue;
    });

    std::tie(result.dragMax, result.dragMaxTime) = refinedMaximum(result.time, result.cd);
    std::tie(result.liftMax, result.liftMaxTime) = refinedMaximum(result.time, result.cl);
    // Delta p at t = 8 s, between the two samples around it.
    const std::size_t n = result.time.size();
    std::size_t i = 1;
    while (i + 1 < n && result.time[i] < RampDuration) ++i;
    const double w = (RampDuration - result.time[i - 1]) / (result.time[i] - result.time[i - 1]);
    result.pressureDropEnd = (1.0 - w) * result.pressureDrop[i - 1] + w * result.pressureDrop[i];
    return result;
}

}  // namespace strelo_validate
