// The Schaefer-Turek cylinder: the channel, the runs and the evaluation of the flow.

#include "CylinderBenchmark.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::NodeCode;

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
    Engine(const CylinderSetup& setup, double nue, int interval)
        : grid(cylinderGrid(setup.diameter)),
          geo(buildCylinderChannel(grid, setup.meanVelocity)),
          engine(geo, nue, interval, -1, -1) {
        if (setup.threads > 0) engine.SetThreads(setup.threads);
    }
};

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

// A field along the centre line y = centreY, interpolated linearly between the two rows around it.
LineSample centreLine(const CylinderGrid& grid, double* const* field) {
    const int j0 = static_cast<int>(std::floor(grid.centreY));
    const double w = grid.centreY - j0;
    LineSample line;
    for (int i = 1; i < grid.nx - 1; ++i) {
        line.position.push_back(i);
        line.value.push_back((1.0 - w) * field[i][j0] + w * field[i][j0 + 1]);
        line.fluid.push_back(!grid.solid(i, j0) && !grid.solid(i, j0 + 1));
    }
    return line;
}

}  // namespace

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

GeoMatrix buildCylinderChannel(const CylinderGrid& grid, double meanVelocity) {
    GeoMatrix geo(grid.nx, grid.ny);
    for (int i = 0; i < grid.nx; ++i) {
        geo.SetCode(i, 0, CodeValue(NodeCode::Wall));
        geo.SetCode(i, grid.ny - 1, CodeValue(NodeCode::Wall));
    }
    const double height = grid.ny - 2;
    const double peak = 1.5 * meanVelocity;
    for (int j = 1; j < grid.ny - 1; ++j) {
        const double s = (j - 0.5) / height;
        geo.SetCode(0, j, CodeValue(NodeCode::Velocity));
        geo.SetVelocity(0, j, 4.0 * peak * s * (1.0 - s), 0.0);
        geo.SetCode(grid.nx - 1, j, CodeValue(NodeCode::Density));
        geo.SetDensity(grid.nx - 1, j, 1.0);
    }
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
    const double front = grid.centreX - grid.radius;
    const double rear = grid.centreX + grid.radius;
    const LineSample ux = centreLine(grid, snapshot.Ux());
    const std::optional<double> length = recirculationLength(ux, rear);
    if (!length) throw std::runtime_error("runCylinderSteady: ux does not turn positive behind the cylinder");
    result.recirculation = *length / setup.diameter;
    const LineSample rho = centreLine(grid, snapshot.Rho());
    result.pressureDropLattice = (surfaceValue(rho, front, -1) - surfaceValue(rho, rear, +1)) / 3.0;
    // Delta p / (rho U^2) is the same in both unit systems.
    result.pressureDrop = result.pressureDropLattice / (setup.meanVelocity * setup.meanVelocity) *
                          (BenchmarkMeanVelocity20 * BenchmarkMeanVelocity20);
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

}  // namespace strelo_validate
