// The force file, the coefficients and the Strouhal number. Numbers in the file are written by
// appendShortest, as in the probe file: the shortest text that reads back as the same double.

#include "apps/host/Forces.h"

#include <algorithm>
#include <cstdio>

#include "apps/host/OutputFiles.h"
#include "apps/host/SignalSummary.h"
#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

// Turns the forces summed on the walls into text: the header and lines of a CSV file that grows
// during a run, and one closing sentence with means, amplitudes and the Strouhal number. The lines
// get their Cd and Cl from forceCoefficient, and ForceTable keeps values of the same function for
// forceSummary, so file and summary agree. Nothing is kept between calls; the settings come in
// with each one. Apart from that, hasBody floods the container's walls to find out whether an
// obstacle exists at all.
std::string summaryNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

bool hasBody(const Strelo::Geometries::GeoMatrix& g) {
    using Strelo::LB::MC::CodeValue;
    using Strelo::LB::MC::GeoLayer;
    using Strelo::LB::MC::LayerIndex;
    using Strelo::LB::MC::NodeCode;
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    const auto index = [ny](int x, int y) {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y);
    };
    const auto wall = [&](int x, int y) {
        return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(NodeCode::Wall);
    };
    // Walls reached from the border's walls are the container's; any other wall is a body.
    std::vector<char> seen(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
    std::vector<std::pair<int, int>> todo;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            if ((x == 0 || y == 0 || x == nx - 1 || y == ny - 1) && wall(x, y)) {
                // A node is marked when it is pushed, not when it is popped, so it enters the
                // stack once at most and the flood ends.
                seen[index(x, y)] = 1;
                todo.emplace_back(x, y);
            }
    // No diagonal steps: a wall that touches the container only at a corner is not reached and
    // counts as a body.
    constexpr int Steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        for (const auto& d : Steps) {
            const int i = x + d[0], j = y + d[1];
            // The bounds come first because index and wall may only be asked about nodes inside
            // the grid.
            if (i < 0 || j < 0 || i >= nx || j >= ny || seen[index(i, j)] || !wall(i, j)) continue;
            seen[index(i, j)] = 1;
            todo.emplace_back(i, j);
        }
    }
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            if (wall(x, y) && !seen[index(x, y)]) return true;
    return false;
}

std::string forceHeader(const ForceSettings& s) {
    std::string text = "# reference length L = " + shortestText(s.length) + " nodes, reference velocity U = " +
                       shortestText(s.velocity) + " (lattice units), density rho0 = " + shortestText(s.density) +
                       "; Cd = 2 Fx / (rho0 U^2 L), Cl = 2 Fy / (rho0 U^2 L); forces on ";
    if (s.region)
        text += "the wall nodes " + std::to_string(s.region->x0) + " <= x < " + std::to_string(s.region->x1) +
                ", " + std::to_string(s.region->y0) + " <= y < " + std::to_string(s.region->y1);
    else
        text += "every wall node";
    return text + "\nstep,time,Fx,Fy,Cd,Cl\n";
}

double forceCoefficient(const ForceSettings& s, double force) {
    // Density, velocity and length must not be zero. A force of 0.02 with rho0 = 1, U = 0.1 and L
    // = 20 gives 0.04 / 0.2 = 0.2.
    return 2.0 * force / (s.density * s.velocity * s.velocity * s.length);
}

std::string forceLine(const ForceSettings& s, long long step, double time, double fx, double fy) {
    std::string text = std::to_string(step);
    // The order must stay that of the columns named in forceHeader.
    for (double v : {time, fx, fy, forceCoefficient(s, fx), forceCoefficient(s, fy)}) {
        text += ',';
        appendShortest(text, v);
    }
    return text + "\n";
}

SignalStats signalStats(const std::vector<double>& values) {
    const strelo_apps::SignalSummary s = strelo_apps::summarizeValues(values);
    return SignalStats{s.mean, s.amplitude};
}

std::optional<double> crossingFrequency(const std::vector<double>& t, const std::vector<double>& values) {
    return strelo_apps::summarizeSignal(t, values).frequency;
}

std::string forceSummary(const ForceSettings& s, const std::vector<long long>& steps, const std::vector<double>& cd,
                         const std::vector<double>& cl) {
    if (cd.empty()) return "no force sampled";
    // With 5 samples from is 2 and the last 3 count; a single sample gives from = 0, so the tail
    // is never empty. The three vectors must be equally long for their tails to match.
    const std::size_t from = cd.size() / 2;
    const std::vector<double> cdTail(cd.begin() + static_cast<std::ptrdiff_t>(from), cd.end());
    const std::vector<double> clTail(cl.begin() + static_cast<std::ptrdiff_t>(from), cl.end());
    std::vector<double> t;
    // Time is counted in steps here, so the frequency is per step and fits the velocity in lattice
    // units.
    for (std::size_t i = from; i < steps.size(); ++i) t.push_back(static_cast<double>(steps[i]));
    const SignalStats d = signalStats(cdTail);
    const SignalStats l = signalStats(clTail);
    std::string text = "Cd mean " + summaryNumber(d.mean) + ", amplitude " + summaryNumber(d.amplitude) +
                       "; Cl mean " + summaryNumber(l.mean) + ", amplitude " + summaryNumber(l.amplitude) +
                       " (last " + std::to_string(cdTail.size()) + " of " + std::to_string(cd.size()) + " samples); ";
    // The pressure waves dying out around a steady flow must not count as shedding: a lift
    // coefficient swinging by less than this is steady.
    constexpr double SteadyLift = 1e-3;
    const std::optional<double> f = l.amplitude > SteadyLift ? crossingFrequency(t, clTail) : std::nullopt;
    // With f = 0.0015 per step, L = 20 and U = 0.1 this gives St = 0.3.
    if (f)
        text += "St " + summaryNumber(*f * s.length / s.velocity);
    else
        text += "no periodic lift";
    return text;
}

}  // namespace strelo_sim
