// Running every validation case, judging it by its tolerance and writing the report.

#include "Suite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CylinderBenchmark.h"
#include "CouetteLid.h"
#include "HighReCavity.h"
#include "LidDrivenCavity.h"
#include "apps/host/LidPlane.h"
#include "Plot.h"
#include "Poiseuille.h"
#include "Report.h"
#include "ShearWave.h"
#include "Tolerances.h"

namespace strelo_validate {

namespace {

using Strelo::Platform::Color;

constexpr Collision Operators[] = {Collision::LBGK, Collision::MRT};
constexpr double PoiseuilleTaus[] = {0.6, 0.8, 1.2, 1.5};

struct WaveSize {
    double tau;
    int width;
};

// One run: its label for the progress lines, and its outcome.
template <class Result>
struct Slot {
    std::string label;
    std::optional<Result> result;
    std::string failure;
    double seconds = 0.0;
};

double nodes(const PoiseuilleResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const CavityResult& r) { return static_cast<double>(r.size) * r.size; }
double nodes(const LidPlaneResult& r) { return static_cast<double>(r.length) * (r.setup.height + 2); }
double nodes(const ShearWaveResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const CylinderResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const HighReCavityResult& r) { return static_cast<double>(r.size) * r.size; }

// One line per run: steps, node updates and wall time.
template <class Result>
void costLines(const std::vector<Slot<Result>>& slots, std::vector<std::string>& lines) {
    for (const Slot<Result>& slot : slots) {
        if (!slot.result) continue;
        const double updates = nodes(*slot.result) * static_cast<double>(slot.result->steps);
        char text[160];
        std::snprintf(text, sizeof text, ": %ld steps, %.4g million node updates, %.1f s (%.1f MLUPS)",
                      slot.result->steps, updates / 1e6, slot.seconds, updates / 1e6 / std::max(slot.seconds, 1e-9));
        lines.push_back("- " + slot.label + text);
    }
}

std::string tauText(double tau) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", tau);
    return text;
}

std::string nodesText(int nx, int ny) { return std::to_string(nx) + " x " + std::to_string(ny) + " nodes"; }

// Runs the tasks on `jobs` threads, the first ones first.
void runAll(std::vector<std::function<void()>>& tasks, unsigned jobs) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < std::max(1u, jobs); ++i) {
        workers.emplace_back([&] {
            for (std::size_t t = next++; t < tasks.size(); t = next++) tasks[t]();
        });
    }
}

class Progress {
public:
    explicit Progress(std::ostream& out) : mOut(out) {}
    void line(const std::string& text) {
        const std::lock_guard<std::mutex> guard(mMutex);
        mOut << text << std::endl;
    }

private:
    std::ostream& mOut;
    std::mutex mMutex;
};

// Adds a task that fills `slot`, telling its start and end.
template <class Result, class Run>
void addTask(std::vector<std::function<void()>>& tasks, Slot<Result>& slot, Progress& progress, Run run) {
    tasks.emplace_back([&slot, &progress, run] {
        const auto start = std::chrono::steady_clock::now();
        try {
            slot.result = run();
        } catch (const std::exception& e) {
            slot.failure = e.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slot.seconds = seconds;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        progress.line(slot.label + ": " + (slot.result ? "done" : "FAILED: " + slot.failure) + " (" + time + ")");
    });
}

// A new section of the report under `title`.
ReportSection& addSection(std::vector<ReportSection>& sections, std::string title) {
    ReportSection& section = sections.emplace_back();
    section.title = std::move(title);
    return section;
}

ReportRow failedRow(const std::string& testCase, Collision op, const std::string& resolution,
                    const std::string& failure) {
    return {testCase, CollisionName(op), resolution, "run failed: " + failure, "-", false};
}

// The runs of a case at each of its sizes, for every operator.
template <class Size, class Result>
struct OperatorRuns {
    std::vector<Size> sizes;
    std::vector<Slot<Result>> slots;  // [operator][size]
    Slot<Result>& at(std::size_t op, std::size_t n) { return slots[op * sizes.size() + n]; }

    // A task for each run, the largest size first: make(size, operator, label) names the run
    // in `label` and gives what computes its result.
    template <class Make>
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress, Make make) {
        for (std::size_t n = sizes.size(); n-- > 0;) {
            for (std::size_t o = 0; o < std::size(Operators); ++o) {
                Slot<Result>& slot = at(o, n);
                addTask(tasks, slot, progress, make(sizes[n], Operators[o], slot.label));
            }
        }
    }

    // Operator `o`'s runs by size: add(n, result) for each that gave a result, a failed row for
    // each other, under label(n), the row's case and resolution.
    template <class Label, class Add>
    void eachRun(std::size_t o, std::vector<ReportRow>& rows, Label label, Add add) {
        for (std::size_t n = 0; n < sizes.size(); ++n) {
            const Slot<Result>& slot = at(o, n);
            if (slot.result) {
                add(n, *slot.result);
            } else {
                const auto [name, resolution] = label(n);
                rows.push_back(failedRow(name, Operators[o], resolution, slot.failure));
            }
        }
    }
};

// ---- Poiseuille ---------------------------------------------------------------------------

struct PoiseuilleRuns {
    std::vector<int> widths;
    // [operator][tau][width]
    std::vector<Slot<PoiseuilleResult>> slots;
    Slot<PoiseuilleResult>& at(std::size_t op, std::size_t tau, std::size_t width) {
        return slots[(op * std::size(PoiseuilleTaus) + tau) * widths.size() + width];
    }
};

void poiseuilleRows(PoiseuilleRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
            const std::string name = "Poiseuille, tau " + tauText(PoiseuilleTaus[t]);
            for (std::size_t w = 0; w < runs.widths.size(); ++w) {
                const Slot<PoiseuilleResult>& slot = runs.at(o, t, w);
                const std::string resolution = "width " + std::to_string(runs.widths[w]);
                if (!slot.result) {
                    rows.push_back(failedRow(name, op, resolution, slot.failure));
                    continue;
                }
                const PoiseuilleResult& r = *slot.result;
                const std::string where = resolution + " (" + nodesText(r.nx, r.ny) + ")";
                if (op == Collision::MRT) {
                    rows.push_back({name, "MRT", where, scientific(r.relativeL2) + " (relative L2)",
                                    "<= " + scientific(tolerance::PoiseuilleMrt),
                                    r.relativeL2 <= tolerance::PoiseuilleMrt});
                } else {
                    const double predicted = bgkBounceBackError(r.setup.width, r.tau);
                    rows.push_back({name, "LBGK", where, scientific(r.relativeL2) + " (relative L2)",
                                    "predicted " + scientific(predicted) + " +- 2 %",
                                    std::fabs(r.relativeL2 - predicted) <= tolerance::PoiseuilleLbgkBand * predicted});
                }
            }
            if (op != Collision::LBGK) continue;
            for (std::size_t w = 0; w + 1 < runs.widths.size(); ++w) {
                const auto& coarse = runs.at(o, t, w).result;
                const auto& fine = runs.at(o, t, w + 1).result;
                if (!coarse || !fine) continue;
                const double ratio = coarse->relativeL2 / fine->relativeL2;
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", ratio);
                rows.push_back(
                    {name + ", error ratio", "LBGK",
                     "width " + std::to_string(runs.widths[w]) + " to " + std::to_string(runs.widths[w + 1]), text,
                     "3.5 to 4.5 (about 4)",
                     ratio >= tolerance::PoiseuilleLbgkRatioLow && ratio <= tolerance::PoiseuilleLbgkRatioHigh});
            }
        }
    }
}

void poiseuillePlots(PoiseuilleRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        const int width = runs.widths.front();
        Panel profile{"Poiseuille profile, width " + std::to_string(width) + ", " + CollisionName(op),
                      "s / H (distance from the wall)",
                      "u / mean u",
                      0.0,
                      1.0,
                      0.0,
                      1.5,
                      LegendCorner::BottomCentre,
                      {}};
        Panel deviation{"Deviation from the parabola", "s / H", "(u - parabola) / peak", 0.0, 1.0, 0.0, 0.0,
                        LegendCorner::TopCentre,       {}};
        Series parabola{"parabola, same flow rate", Color::Black(), {}, {}, true, false};
        double sum = 0.0;
        for (int j = 0; j < width; ++j) sum += (j + 0.5) * (width - j - 0.5);
        for (int i = 0; i <= 100; ++i) {
            const double s = width * i / 100.0;
            parabola.x.push_back(s / width);
            parabola.y.push_back(width * s * (width - s) / sum);
        }
        profile.series.push_back(parabola);
        for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
            const auto& r = runs.at(o, t, 0).result;
            if (!r) continue;
            double mean = 0.0;
            double peak = 0.0;
            for (std::size_t j = 0; j < r->velocity.size(); ++j) {
                mean += r->velocity[j] / width;
                peak = std::max(peak, r->analytic[j]);
            }
            Series points{"tau " + tauText(r->tau), seriesColor(t), {}, {}, false, true};
            Series error{"tau " + tauText(r->tau), seriesColor(t), {}, {}, true, true};
            for (std::size_t j = 0; j < r->velocity.size(); ++j) {
                points.x.push_back(r->wallDistance[j] / width);
                points.y.push_back(r->velocity[j] / mean);
                error.x.push_back(r->wallDistance[j] / width);
                error.y.push_back((r->velocity[j] - r->analytic[j]) / peak);
            }
            profile.series.push_back(points);
            deviation.series.push_back(error);
        }
        const std::string file = std::string("poiseuille-") + CollisionName(op) + ".png";
        writeChart({profile, deviation}, dir / file);
        section.images.push_back(file);
    }
}

// ---- Lid-driven cavity --------------------------------------------------------------------

using CavityRuns = OperatorRuns<int, CavityResult>;  // sizes: cells across

void cavityRows(CavityRuns& runs, std::vector<ReportRow>& rows) {
    const auto resolutionOf = [&](std::size_t n) {
        return std::to_string(runs.sizes[n]) + " x " + std::to_string(runs.sizes[n]) + " cells";
    };
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        const auto label = [&](std::size_t n) {
            return std::pair<std::string, std::string>{"Lid-driven cavity, Re 100", resolutionOf(n)};
        };
        runs.eachRun(o, rows, label, [&](std::size_t n, const CavityResult& r) {
            const std::string resolution = resolutionOf(n);
            const double limit = tolerance::cavity(r.setup.cells);
            const auto deviationText = [](const CavityLines& lines) {
                return percent(lines.maxDeviation()) + " of the lid speed (u " + percent(lines.maxDeviationU) +
                       ", v " + percent(lines.maxDeviationV) + ")";
            };
            char plane[96];
            std::snprintf(plane, sizeof plane, ", tau %.3f: lid plane %+.3f nodes", r.tau, r.lidPlaneOffset);
            rows.push_back({"Lid-driven cavity, Re 100", CollisionName(op), resolution + plane,
                            deviationText(r.atPlane), "<= " + percent(limit), r.maxDeviation() <= limit});
            rows.push_back({"Lid-driven cavity, lid taken at its row", CollisionName(op), resolution,
                            deviationText(r.atRow), "<= " + percent(limit), r.atRow.maxDeviation() <= limit});
        });
        for (std::size_t n = 0; n + 1 < runs.sizes.size(); ++n) {
            const auto& coarse = runs.at(o, n).result;
            const auto& fine = runs.at(o, n + 1).result;
            if (!coarse || !fine) continue;
            const double ratio = coarse->maxDeviation() / fine->maxDeviation();
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", ratio);
            // Beyond the table's own grid the deviation is the table's error as much as ours.
            const bool beyondTable = runs.sizes[n + 1] > tolerance::GhiaGridCells;
            rows.push_back({"Lid-driven cavity, deviation ratio", CollisionName(op),
                            std::to_string(runs.sizes[n]) + " to " + std::to_string(runs.sizes[n + 1]) + " cells", text,
                            beyondTable ? ">= 1 (finer than the table's 128 cells: its own accuracy)"
                                        : ">= 1.7 (first order gives 2)",
                            ratio >= (beyondTable ? 1.0 : tolerance::CavityRatioLow)});
        }
    }
}

// ---- The lid's no-slip plane (plane Couette flow) ---------------------------------------

constexpr double LidPlaneTaus[] = {0.6, 0.8, 1.0, 1.5};

struct LidPlaneRuns {
    int height = 8;
    std::vector<Slot<LidPlaneResult>> slots;  // [openings][operator][tau]
    Slot<LidPlaneResult>& at(std::size_t openings, std::size_t op, std::size_t tau) {
        return slots[(openings * std::size(Operators) + op) * std::size(LidPlaneTaus) + tau];
    }
};

void lidPlaneRows(LidPlaneRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t w = 0; w < Strelo::LB::MC::OpeningsCount; ++w) {
        const Strelo::LB::MC::Openings openings = Strelo::LB::MC::OpeningsRows[w].openings;
        const bool reset = openings == Strelo::LB::MC::Openings::Equilibrium;
        const std::string name = reset ? "Velocity row's no-slip plane"
                                       : std::string("Velocity row's no-slip plane, ") +
                                             Strelo::LB::MC::OpeningsSpelling(openings) + " openings";
        for (std::size_t o = 0; o < std::size(Operators); ++o) {
            for (std::size_t t = 0; t < std::size(LidPlaneTaus); ++t) {
                const Slot<LidPlaneResult>& slot = runs.at(w, o, t);
                const std::string resolution = std::to_string(runs.height) + " rows, tau " + tauText(LidPlaneTaus[t]);
                if (!slot.result) {
                    rows.push_back(failedRow(name, Operators[o], resolution, slot.failure));
                    continue;
                }
                const LidPlaneResult& r = *slot.result;
                const double predicted = strelo_apps::lidPlaneOffset(r.setup.tau, openings);
                const double error = std::fabs(r.offset() - predicted);
                char text[96];
                std::snprintf(text, sizeof text, "%+.4f nodes beyond the row (%s = %+.2f)", r.offset(),
                              reset ? "tau - 1" : "the row", predicted);
                rows.push_back({name, CollisionName(Operators[o]), resolution, text,
                                "|error| <= " + tauText(tolerance::LidPlaneNodes) + " nodes",
                                error <= tolerance::LidPlaneNodes});
            }
        }
    }
}

void cavityPlots(CavityRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        Panel u{std::string("u on the vertical centre line, ") + CollisionName(op),
                "u / lid speed",
                "y / side",
                -0.4,
                1.0,
                0.0,
                1.0,
                LegendCorner::BottomRight,
                {}};
        Panel du{"Deviation from Ghia et al. on that line",
                 "y / side",
                 "(u - Ghia) / lid speed",
                 0.0,
                 1.0,
                 0.0,
                 0.0,
                 LegendCorner::TopLeft,
                 {}};
        Panel v{std::string("v on the horizontal centre line, ") + CollisionName(op),
                "x / side",
                "v / lid speed",
                0.0,
                1.0,
                -0.3,
                0.2,
                LegendCorner::BottomLeft,
                {}};
        Series ghiaU{"Ghia et al. 1982", Color::Black(), {}, {}, false, true};
        Series ghiaV = ghiaU;
        for (std::size_t n = 0; n < runs.sizes.size(); ++n) {
            const auto& r = runs.at(o, n).result;
            if (!r) continue;
            Series lineU{std::to_string(r->setup.cells) + " cells", seriesColor(n), {}, {}, true, false};
            Series lineV = lineU;
            for (const ReferencePoint& p : r->atPlane.uProfile) {
                lineU.x.push_back(p.velocity);
                lineU.y.push_back(p.position);
            }
            for (const ReferencePoint& p : r->atPlane.vProfile) {
                lineV.x.push_back(p.position);
                lineV.y.push_back(p.velocity);
            }
            u.series.push_back(lineU);
            v.series.push_back(lineV);
            Series deviation{std::to_string(r->setup.cells) + " cells", seriesColor(n), {}, {}, true, true};
            for (const CavityComparison& c : r->atPlane.u) {
                deviation.x.push_back(c.position);
                deviation.y.push_back(c.computed - c.reference);
            }
            du.series.push_back(deviation);
            if (ghiaU.x.empty()) {
                for (const CavityComparison& c : r->atPlane.u) {
                    ghiaU.x.push_back(c.reference);
                    ghiaU.y.push_back(c.position);
                }
                for (const CavityComparison& c : r->atPlane.v) {
                    ghiaV.x.push_back(c.position);
                    ghiaV.y.push_back(c.reference);
                }
            }
        }
        u.series.push_back(ghiaU);
        v.series.push_back(ghiaV);
        const std::string file = std::string("cavity-") + CollisionName(op) + ".png";
        writeChart({u, v, du}, dir / file);
        section.images.push_back(file);
    }
}

// ---- Shear wave ---------------------------------------------------------------------------

using WaveRuns = OperatorRuns<WaveSize, ShearWaveResult>;

void waveRows(WaveRuns& runs, std::vector<ReportRow>& rows) {
    const auto label = [&](std::size_t s) {
        return std::pair<std::string, std::string>{"Shear-wave viscosity, tau " + tauText(runs.sizes[s].tau),
                                                   "width " + std::to_string(runs.sizes[s].width)};
    };
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        runs.eachRun(o, rows, label, [&](std::size_t s, const ShearWaveResult& r) {
            const auto [name, resolution] = label(s);
            std::string error = (r.relativeError >= 0.0 ? "+" : "") + percent(r.relativeError, 3) + " of nue";
            rows.push_back({name, CollisionName(op), resolution + " (" + nodesText(r.nx, r.ny) + ")", error,
                            "<= " + percent(tolerance::ShearWave, 0),
                            std::fabs(r.relativeError) <= tolerance::ShearWave});
        });
    }
}

void wavePlots(WaveRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        Panel decay{std::string("Shear-wave decay, ") + CollisionName(op),
                    "(t - t0) nue k^2",
                    "ln(a / a0)",
                    0.0,
                    1.25,
                    -1.25,
                    0.0,
                    LegendCorner::BottomLeft,
                    {}};
        Panel local{"Viscosity from the local decay rate",
                    "(t - t0) nue k^2",
                    "nue(t) / nue - 1, in %",
                    0.0,
                    1.25,
                    -1.5,
                    1.5,
                    LegendCorner::TopRight,
                    {}};
        decay.series.push_back({"exp(-nue k^2 t)", Color::Black(), {0.0, 1.25}, {0.0, -1.25}, true, false});
        local.series.push_back({"tolerance", Color::Gray(), {0.0, 1.25}, {1.0, 1.0}, true, false});
        local.series.push_back({"", Color::Gray(), {0.0, 1.25}, {-1.0, -1.0}, true, false});
        for (std::size_t s = 0; s < runs.sizes.size(); ++s) {
            const auto& r = runs.at(o, s).result;
            if (!r || r->time.size() < 2) continue;
            const double rate = r->nue * r->wavenumber * r->wavenumber;
            const std::string label = "tau " + tauText(r->tau) + ", width " + std::to_string(r->setup.width);
            Series points{label, seriesColor(s), {}, {}, false, true};
            Series viscosity{label, seriesColor(s), {}, {}, true, false};
            for (std::size_t i = 0; i < r->time.size(); ++i) {
                const double x = (r->time[i] - r->time.front()) * rate;
                points.x.push_back(x);
                points.y.push_back(std::log(r->amplitude[i] / r->amplitude.front()));
                if (i == 0) continue;
                const double localRate =
                    -std::log(r->amplitude[i] / r->amplitude[i - 1]) / (r->time[i] - r->time[i - 1]);
                viscosity.x.push_back((0.5 * (r->time[i] + r->time[i - 1]) - r->time.front()) * rate);
                viscosity.y.push_back((localRate / rate - 1.0) * 100.0);
            }
            decay.series.push_back(points);
            local.series.push_back(viscosity);
        }
        const std::string file = std::string("shear-wave-") + CollisionName(op) + ".png";
        writeChart({decay, local}, dir / file);
        section.images.push_back(file);
    }
}


// ---- Cylinder in a channel (Schaefer and Turek) -------------------------------------------

struct CylinderRuns {
    std::vector<int> steadyDiameters;
    std::vector<int> sheddingDiameters;
    std::vector<Slot<CylinderResult>> steady;
    std::vector<Slot<CylinderResult>> shedding;
};

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string intervalText(const PublishedInterval& interval, int decimals) {
    return "[" + fixed(interval.low, decimals) + ", " + fixed(interval.high, decimals) + "]";
}

// "5.618 (0.50 % above)", "0.0846 (inside)".
std::string againstText(double value, const PublishedInterval& interval, int decimals) {
    const double off = interval.deviation(value);
    if (off == 0.0) return fixed(value, decimals) + " (inside)";
    return fixed(value, decimals) + " (" + percent(off) + (value > interval.high ? " above)" : " below)");
}

void cylinderRow(std::vector<ReportRow>& rows, const std::string& name, const std::string& resolution, double value,
                 const PublishedInterval& interval, int decimals, double allowance) {
    rows.push_back({name, "MRT", resolution, againstText(value, interval, decimals),
                    "published " + intervalText(interval, decimals) + ", within " + percent(allowance, 1) + " of it",
                    interval.deviation(value) <= allowance});
}

std::string diameterText(const CylinderResult& r) {
    return "D " + std::to_string(r.setup.diameter) + " (" + nodesText(r.nx, r.ny) + ", tau " + fixed(r.tau, 3) + ")";
}

void cylinderRows(CylinderRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t n = 0; n < runs.steady.size(); ++n) {
        const Slot<CylinderResult>& slot = runs.steady[n];
        if (!slot.result) {
            rows.push_back(failedRow("Cylinder, Re 20", Collision::MRT,
                                     "D " + std::to_string(runs.steadyDiameters[n]), slot.failure));
            continue;
        }
        const CylinderResult& r = *slot.result;
        const int d = r.setup.diameter;
        const std::string where = diameterText(r);
        cylinderRow(rows, "Cylinder, Re 20, Cd", where, r.dragCoefficient, PublishedDrag20, 4,
                    tolerance::cylinderDrag20(d));
        cylinderRow(rows, "Cylinder, Re 20, Cl", where, r.liftCoefficient, PublishedLift20, 5,
                    tolerance::cylinderLift20(d));
        cylinderRow(rows, "Cylinder, Re 20, recirculation length L_a (m)", where,
                    r.recirculation * BenchmarkDiameter, PublishedRecirculation20, 5,
                    tolerance::cylinderRecirculation20(d));
        cylinderRow(rows, "Cylinder, Re 20, Delta p (benchmark units)", where, r.pressureDrop,
                    PublishedPressureDrop20, 5, tolerance::cylinderPressureDrop20(d));
    }
    for (std::size_t n = 0; n < runs.shedding.size(); ++n) {
        const Slot<CylinderResult>& slot = runs.shedding[n];
        if (!slot.result) {
            rows.push_back(failedRow("Cylinder, Re 100", Collision::MRT,
                                     "D " + std::to_string(runs.sheddingDiameters[n]), slot.failure));
            continue;
        }
        const CylinderResult& r = *slot.result;
        const int d = r.setup.diameter;
        const std::string where = diameterText(r);
        cylinderRow(rows, "Cylinder, Re 100, Cd max", where, r.drag.max, PublishedDragMax100, 4,
                    tolerance::cylinderDragMax100(d));
        cylinderRow(rows, "Cylinder, Re 100, Cl max", where, r.lift.max, PublishedLiftMax100, 4,
                    tolerance::cylinderLiftMax100(d));
        cylinderRow(rows, "Cylinder, Re 100, St", where, r.strouhal, PublishedStrouhal100, 4,
                    tolerance::cylinderStrouhal100(d));
    }
}

void cylinderPlots(CylinderRuns& runs, const std::filesystem::path& dir, ReportSection& steady,
                   ReportSection& shedding) {
    {
        Panel convergence{"Re 20 against the diameter", "1 / D (nodes)", "value / published mid-point",
                          0.0,      0.12,          0.9,
                          1.4,      LegendCorner::TopLeft, {}};
        Panel wake{"Re 20: ux on the centre line behind the cylinder",
                   "(x - rear) / D",
                   "ux / U mean",
                   0.0,
                   1.5,
                   -0.2,
                   0.6,
                   LegendCorner::BottomRight,
                   {}};
        convergence.series.push_back({"published", Color::Gray(), {0.0, 0.12}, {1.0, 1.0}, true, false});
        wake.series.push_back({"", Color::Gray(), {0.0, 1.5}, {0.0, 0.0}, true, false});
        const auto mid = [](const PublishedInterval& i) { return 0.5 * (i.low + i.high); };
        const double published = mid(PublishedRecirculation20) / BenchmarkDiameter;
        wake.series.push_back(
            {"published L_a / D", Color::Black(), {published, published}, {-0.2, 0.2}, true, false});
        Series drag{"Cd", seriesColor(0), {}, {}, true, true};
        Series lift{"Cl", seriesColor(1), {}, {}, true, true};
        Series length{"L_a", seriesColor(2), {}, {}, true, true};
        Series drop{"Delta p", seriesColor(3), {}, {}, true, true};
        for (std::size_t n = 0; n < runs.steady.size(); ++n) {
            const auto& r = runs.steady[n].result;
            if (!r) continue;
            const double x = 1.0 / r->setup.diameter;
            drag.x.push_back(x);
            drag.y.push_back(r->dragCoefficient / mid(PublishedDrag20));
            lift.x.push_back(x);
            lift.y.push_back(r->liftCoefficient / mid(PublishedLift20));
            length.x.push_back(x);
            length.y.push_back(r->recirculation * BenchmarkDiameter / mid(PublishedRecirculation20));
            drop.x.push_back(x);
            drop.y.push_back(r->pressureDrop / mid(PublishedPressureDrop20));
            wake.series.push_back({"D " + std::to_string(r->setup.diameter), seriesColor(n), r->wakePosition,
                                   r->wakeVelocity, true, false});
        }
        for (Series* series : {&drag, &lift, &length, &drop}) convergence.series.push_back(*series);
        const std::string file = "cylinder-re20.png";
        writeChart({convergence, wake}, dir / file);
        steady.images.push_back(file);
    }
    {
        Panel lift{"Re 100: lift over the last 5 convective times",
                   "t U / D - end",
                   "Cl",
                   -5.0,
                   0.0,
                   -1.2,
                   1.2,
                   LegendCorner::BottomLeft,
                   {}};
        Panel convergence{"Re 100 against the diameter", "1 / D (nodes)", "value / published mid-point",
                          0.0,      0.06,          0.95,
                          1.15,     LegendCorner::TopLeft, {}};
        convergence.series.push_back({"published", Color::Gray(), {0.0, 0.06}, {1.0, 1.0}, true, false});
        Series drag{"Cd max", seriesColor(0), {}, {}, true, true};
        Series lmax{"Cl max", seriesColor(1), {}, {}, true, true};
        Series st{"St", seriesColor(2), {}, {}, true, true};
        const auto mid = [](const PublishedInterval& i) { return 0.5 * (i.low + i.high); };
        for (std::size_t n = 0; n < runs.shedding.size(); ++n) {
            const auto& r = runs.shedding[n].result;
            if (!r) continue;
            Series cl{"D " + std::to_string(r->setup.diameter), seriesColor(n), {}, {}, true, false};
            const double end = r->time.back();
            for (std::size_t i = 0; i < r->time.size(); ++i) {
                if (r->time[i] < end - 5.0) continue;
                cl.x.push_back(r->time[i] - end);
                cl.y.push_back(r->cl[i]);
            }
            lift.series.push_back(cl);
            const double x = 1.0 / r->setup.diameter;
            drag.x.push_back(x);
            drag.y.push_back(r->drag.max / mid(PublishedDragMax100));
            lmax.x.push_back(x);
            lmax.y.push_back(r->lift.max / mid(PublishedLiftMax100));
            st.x.push_back(x);
            st.y.push_back(r->strouhal / mid(PublishedStrouhal100));
        }
        convergence.series.push_back(drag);
        convergence.series.push_back(lmax);
        convergence.series.push_back(st);
        const std::string file = "cylinder-re100.png";
        writeChart({lift, convergence}, dir / file);
        shedding.images.push_back(file);
    }
}

// ---- The cases --------------------------------------------------------------------------

// How a case's runs share the machine.
enum class Sharing {
    Pool,       // one engine per run, `jobs` runs at a time beside the other cases' runs
    EveryCore,  // each run steps on every core: one after the other, once the pool is done
};

// One validation case: its runs at the report's sizes, its rows in the table, its plots and
// report sections, and the cost of its runs. The suite is a loop over a list of them, in the
// order of the report.
class ValidationCase {
public:
    virtual ~ValidationCase() = default;
    virtual Sharing sharing() const { return Sharing::Pool; }
    // Pool cases add their runs in ascending rank, so that the longest runs start first and the
    // threads finish together.
    virtual int longestFirstRank() const { return 0; }
    // The progress line before the runs of an EveryCore case.
    virtual std::string everyCoreNote() const { return {}; }
    // Adds one task per run; the tasks fill the case's slots.
    virtual void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) = 0;
    virtual void addRows(std::vector<ReportRow>& rows) = 0;
    // Adds the case's sections, none or more, and writes their plots into `dir`.
    virtual void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) = 0;
    virtual void addCostLines(std::vector<std::string>& lines) const = 0;
};

class PoiseuilleCase final : public ValidationCase {
public:
    explicit PoiseuilleCase(bool quick) {
        mRuns.widths = quick ? std::vector<int>{8, 16} : std::vector<int>{8, 16, 32};
        mRuns.slots.resize(std::size(Operators) * std::size(PoiseuilleTaus) * mRuns.widths.size());
    }
    int longestFirstRank() const override { return 3; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        for (std::size_t w = mRuns.widths.size(); w-- > 0;) {
            for (std::size_t o = 0; o < std::size(Operators); ++o) {
                for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
                    Slot<PoiseuilleResult>& slot = mRuns.at(o, t, w);
                    PoiseuilleSetup setup;
                    setup.width = mRuns.widths[w];
                    setup.tau = PoiseuilleTaus[t];
                    setup.op = Operators[o];
                    slot.label = std::string("Poiseuille ") + CollisionName(setup.op) + " tau " + tauText(setup.tau) +
                                 " width " + std::to_string(setup.width);
                    addTask(tasks, slot, progress, [setup] {
                        return runPoiseuille(setup,
                            RunLimits{.reportInterval = 100, .maxSteps = 2'000'000,
                                      .timeout = std::chrono::seconds(3600)});
                    });
                }
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override { poiseuilleRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        ReportSection& p = addSection(sections, "Plane Poiseuille flow");
        p.paragraphs = {
            "A channel of the given width (fluid nodes between two rows of bounce-back wall nodes) and six widths "
            "long, with a Velocity inlet (uniform speed, Reynolds number 4) and a Density outlet (density 1), run "
            "from rest to its steady state. The profile at the middle section, three widths from either end, is "
            "compared with the parabola s (H - s), the walls half-way between the wall nodes and the first fluid "
            "nodes, scaled to the same discrete flow rate. Error: the relative L2 norm over the section's nodes.",
            std::string("Tolerance, MRT: ") + tolerance::PoiseuilleMrtReason + ".",
            std::string("Tolerance, LBGK: ") + tolerance::PoiseuilleLbgkReason +
                ". The error ratio between two widths must be about four (3.5 to 4.5): the predicted ratio is 3.59 to "
                "3.92 from width 8 to 16 and tends to 4.",
        };
        poiseuillePlots(mRuns, dir, p);
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    PoiseuilleRuns mRuns;
};

// The lid's no-slip plane: rows in the table only, its account is in the cavity's section.
class LidPlaneCase final : public ValidationCase {
public:
    LidPlaneCase() {
        mRuns.slots.resize(Strelo::LB::MC::OpeningsCount * std::size(Operators) * std::size(LidPlaneTaus));
    }
    int longestFirstRank() const override { return 1; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        for (std::size_t w = 0; w < Strelo::LB::MC::OpeningsCount; ++w) {
            for (std::size_t o = 0; o < std::size(Operators); ++o) {
                for (std::size_t t = 0; t < std::size(LidPlaneTaus); ++t) {
                    Slot<LidPlaneResult>& slot = mRuns.at(w, o, t);
                    LidPlaneSetup setup;
                    setup.height = mRuns.height;
                    setup.tau = LidPlaneTaus[t];
                    setup.op = Operators[o];
                    setup.openings = Strelo::LB::MC::OpeningsRows[w].openings;
                    slot.label = std::string("Couette lid ") + CollisionName(setup.op) + " tau " +
                                 tauText(setup.tau) + " " + Strelo::LB::MC::OpeningsSpelling(setup.openings);
                    addTask(tasks, slot, progress, [setup] {
                        return measureLidPlane(setup,
                            RunLimits{.reportInterval = 200, .timeout = std::chrono::seconds(600)});
                    });
                }
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override { lidPlaneRows(mRuns, rows); }
    void addSections(const std::filesystem::path&, std::vector<ReportSection>&) override {}
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    LidPlaneRuns mRuns;
};

class CavityCase final : public ValidationCase {
public:
    CavityCase(bool quick, const GhiaTable& table, std::filesystem::path ghiaPath)
        : mTable(table), mGhiaPath(std::move(ghiaPath)) {
        // At 256 cells the grid is finer than the table's own (129 x 129) and the lid plane's
        // offset has changed sign: tau - 1 goes from -0.31 to +0.27 nodes.
        mRuns.sizes = quick ? std::vector<int>{32, 64} : std::vector<int>{64, 128, 256};
        mRuns.slots.resize(std::size(Operators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 0; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        const GhiaTable& table = mTable;
        mRuns.addRuns(tasks, progress, [&table](int cells, Collision op, std::string& label) {
            CavitySetup setup;
            setup.cells = cells;
            setup.op = op;
            label = std::string("cavity ") + CollisionName(setup.op) + " " + std::to_string(setup.cells) + " cells";
            return [setup, &table] {
                return runCavity(setup, table,
                    RunLimits{.reportInterval = 500, .maxSteps = 2'000'000, .timeout = std::chrono::seconds(3600)});
            };
        });
    }
    void addRows(std::vector<ReportRow>& rows) override { cavityRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        ReportSection& c = addSection(sections, "Lid-driven cavity at Re 100");
        c.paragraphs = {
            "N x N fluid nodes inside wall nodes on three sides and a top row of Velocity nodes, corners included, "
            "moving at 0.1; nue = 0.1 N / 100. Run to steady state (no velocity changes by more than 1e-10 of the lid "
            "speed per step), then u on the vertical and v on the horizontal centre line, interpolated linearly to "
            "the points of Ghia, Ghia and Shin (1982, Tables I and II), are compared with them. Error: the largest "
            "deviation on either line, in units of the lid speed.",
            "Where the lid is: a row of Velocity nodes is reset to equilibrium every step, so the populations it "
            "sends lack their non-equilibrium part, and a shear flow meets the lid speed not on the row but tau - 1 "
            "nodes beyond it (see the Couette rows of the table: measured, not assumed). With the walls half-way "
            "between their nodes and the fluid's, the flow's cavity is N across and N + tau - 1/2 high. The positions "
            "are scaled to that cavity (x from 1/2, y from 1/2 to the lid's plane); the rows \"lid taken at its row\" "
            "scale them to N + 1/2 instead, as if the lid held the flow at its nodes. At a fixed lid speed tau grows "
            "with N (0.5 + 0.003 N), so the offset does not vanish under refinement: -0.31 nodes at 64 cells, -0.12 "
            "at 128, +0.27 at 256; and strelo-sim's cavity prints it and records it in run.json.",
            std::string("Tolerance: ") + tolerance::CavityReason +
                ". Between N and 2N the deviation must fall at least 1.7-fold.",
            "Reference: " + (mTable.source.empty() ? mGhiaPath.string() : mTable.source.front()),
            "The corners, Velocity or Wall nodes, change the deviation at 64 cells from 3.4 % to 3.5 % on u but from "
            "0.8 % to 3.3 % on v (the table uses Velocity corners).",
        };
        cavityPlots(mRuns, dir, c);
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    const GhiaTable& mTable;
    std::filesystem::path mGhiaPath;
    CavityRuns mRuns;
};

// ---- The lid-driven cavity at Re 10,000 with the Smagorinsky model ---------------------------

// Every operator, with the model at Cs 0.17 and without it, on one grid: the model's run lasts
// its steps with every speed below the lid's and a half, the plain run diverges within them.
class HighReCavityCase final : public ValidationCase {
public:
    static constexpr int Cells = 128;
    static constexpr long Steps = 20000;  // 15.6 passes of the lid, 1280 steps each
    static constexpr double Cs = 0.17;
    static constexpr double MaxSpeed = 1.5;  // in units of the lid speed

    HighReCavityCase() { mSlots.resize(2 * Strelo::LB::MC::CollisionCount); }
    int longestFirstRank() const override { return 0; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        for (const bool model : {true, false}) {
            for (const Strelo::LB::MC::CollisionRow& row : Strelo::LB::MC::CollisionRows) {
                HighReCavitySetup setup;
                setup.cells = Cells;
                setup.op = row.collision;
                setup.steps = Steps;
                setup.smagorinsky = model ? Cs : 0.0;
                Slot<HighReCavityResult>& slot = at(model, row.collision);
                slot.label = std::string("cavity Re 10000 ") + row.name + (model ? " Cs 0.17" : " without the model");
                addTask(tasks, slot, progress, [setup] {
                    return runHighReCavity(setup, RunLimits{.reportInterval = 100, .timeout = std::chrono::seconds(3600)});
                });
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override {
        for (const bool model : {true, false}) {
            const std::string name = model ? "Lid-driven cavity at Re 10000, Smagorinsky Cs 0.17"
                                           : "Lid-driven cavity at Re 10000, no subgrid model";
            for (const Strelo::LB::MC::CollisionRow& row : Strelo::LB::MC::CollisionRows) {
                const Slot<HighReCavityResult>& slot = at(model, row.collision);
                const std::string resolution = std::to_string(Cells) + " cells";
                if (!slot.result) {
                    rows.push_back(failedRow(name, row.collision, resolution, slot.failure));
                    continue;
                }
                const HighReCavityResult& r = *slot.result;
                char text[128];
                if (r.diverged) {
                    std::snprintf(text, sizeof text, "diverged by step %ld", r.steps);
                } else {
                    std::snprintf(text, sizeof text, "stable over %ld steps, max speed %.3f, mean %.3f lid speeds",
                                  r.steps, r.maxSpeed, r.meanSpeed);
                }
                const bool pass = model ? !r.diverged && r.maxSpeed <= MaxSpeed : r.diverged;
                rows.push_back({name, row.name, resolution + ", tau " + fixed(r.tau, 5), text,
                                model ? "stable, max speed <= 1.5 lid speeds" : "diverges within " + std::to_string(Steps) + " steps",
                                pass});
            }
        }
    }
    void addSections(const std::filesystem::path&, std::vector<ReportSection>& sections) override {
        ReportSection& c = addSection(sections, "Lid-driven cavity at Re 10000: the Smagorinsky model");
        c.paragraphs = {
            "The cavity of the Re 100 case, 128 x 128 fluid nodes, lid speed 0.1, nue = 0.1 x 128 / 10000 = 0.00128 "
            "(tau 0.50384), run from rest for 20000 steps (15.6 passes of the lid), with the Smagorinsky subgrid model "
            "at Cs 0.17 (each fluid node relaxes at tau_eff = (tau + sqrt(tau^2 + 18 sqrt(2) Cs^2 |Pi| / rho)) / 2, "
            "Pi its non-equilibrium stress; Hou et al. 1996) and without it. Every 100 steps the speeds of the fluid "
            "nodes are looked at: one not finite or at least 1 ends the run as diverged.",
            "Without the model every operator diverges within the first two lid passes, from the lid's corners, where "
            "the speed jumps from the lid's to 0 across one node; with it the eddy viscosity there keeps each run "
            "stable to its end. The check is of stability only: at this resolution the subgrid model's flow is not "
            "compared with a resolved one.",
        };
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mSlots, lines); }

private:
    Slot<HighReCavityResult>& at(bool model, Collision op) {
        return mSlots[(model ? 0 : Strelo::LB::MC::CollisionCount) + Strelo::LB::MC::CollisionIndex(op)];
    }
    std::vector<Slot<HighReCavityResult>> mSlots;  // [with the model, without][operator]
};
// ---- end of the cavity at Re 10,000 -------------------------------------------------------

class ShearWaveCase final : public ValidationCase {
public:
    explicit ShearWaveCase(bool quick) {
        mRuns.sizes = quick ? std::vector<WaveSize>{{0.6, 24}, {0.8, 32}, {1.0, 32}, {1.5, 64}}
                            : std::vector<WaveSize>{{0.6, 24}, {0.6, 48}, {0.8, 32}, {0.8, 64},
                                                    {1.0, 32}, {1.0, 64}, {1.5, 64}, {1.5, 128}};
        mRuns.slots.resize(std::size(Operators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 2; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        mRuns.addRuns(tasks, progress, [](const WaveSize& size, Collision op, std::string& label) {
            ShearWaveSetup setup;
            setup.tau = size.tau;
            setup.width = size.width;
            setup.op = op;
            label = std::string("shear wave ") + CollisionName(setup.op) + " tau " + tauText(setup.tau) + " width " +
                    std::to_string(setup.width);
            return [setup] {
                return runShearWave(setup, RunLimits{.timeout = std::chrono::seconds(3600)});
            };
        });
    }
    void addRows(std::vector<ReportRow>& rows) override { waveRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        ReportSection& w = addSection(sections, "Viscosity from a decaying shear wave");
        w.paragraphs = {
            "The engine has no periodic boundary. The wave lives in a long closed channel of the given width: rows of "
            "Velocity nodes at +0.05 on top and -0.05 at the bottom start an antisymmetric shear flow from rest; "
            "after half a decay time 1 / (nue k^2), k = 2 pi / width, a geometry update turns both rows into "
            "bounce-back walls and the flow decays freely. The channel is longer than twice the number of steps run, "
            "so nothing from its end walls reaches the middle column (a population moves at most one node per step): "
            "there the flow decays as in an unbounded channel. The amplitude is the projection of u on the middle "
            "column onto sin(k s); the symmetric part of the flow and the higher modes do not enter it. ln(amplitude) "
            "is fitted by a line over 0.25 to 1.5 decay times after the stop; nue = -slope / k^2.",
            std::string("Tolerance: ") + tolerance::ShearWaveReason +
                ". The error falls about fourfold from each width to the doubled one.",
        };
        wavePlots(mRuns, dir, w);
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    WaveRuns mRuns;
};

// The benchmark's steady case at Re 20 and its shedding case at Re 100, a section each.
class CylinderCase final : public ValidationCase {
public:
    explicit CylinderCase(bool quick) {
        mRuns.steadyDiameters = quick ? std::vector<int>{10} : std::vector<int>{10, 20, 40};
        // At D = 10 the lattice viscosity of Re 100 at U = 0.1 (tau 0.53) is too low for a stable run.
        mRuns.sheddingDiameters = quick ? std::vector<int>{20} : std::vector<int>{20, 40};
    }
    Sharing sharing() const override { return Sharing::EveryCore; }
    std::string everyCoreNote() const override {
        return "running the cylinder cases one after the other, each on every core";
    }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        CylinderRuns& runs = mRuns;
        runs.steady.resize(runs.steadyDiameters.size());
        runs.shedding.resize(runs.sheddingDiameters.size());
        for (std::size_t n = 0; n < runs.steadyDiameters.size(); ++n) {
            CylinderSetup setup;
            setup.diameter = runs.steadyDiameters[n];
            setup.reynolds = 20.0;
            runs.steady[n].label = "cylinder Re 20 MRT D " + std::to_string(setup.diameter);
            addTask(tasks, runs.steady[n], progress, [setup] {
                return runCylinderSteady(setup,
                    RunLimits{.maxSteps = 100'000'000, .timeout = std::chrono::seconds(3600)});
            });
        }
        for (std::size_t n = 0; n < runs.sheddingDiameters.size(); ++n) {
            CylinderSetup setup;
            setup.diameter = runs.sheddingDiameters[n];
            setup.reynolds = 100.0;
            // tau 0.56 at every diameter: the velocity falls as 1/D, so the Mach number with it.
            setup.meanVelocity = 2.0 / setup.diameter;
            runs.shedding[n].label = "cylinder Re 100 MRT D " + std::to_string(setup.diameter);
            addTask(tasks, runs.shedding[n], progress, [setup] {
                return runCylinderShedding(setup,
                    RunLimits{.maxSteps = 100'000'000, .timeout = std::chrono::seconds(3600)});
            });
        }
    }
    void addRows(std::vector<ReportRow>& rows) override { cylinderRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        sections.resize(sections.size() + 2);
        ReportSection& cs = sections[sections.size() - 2];
        ReportSection& cu = sections[sections.size() - 1];
        cs.title = "Cylinder in a channel at Re 20 (Schaefer and Turek)";
        cs.paragraphs = {
            "The benchmark of Schaefer and Turek (1996, 'Benchmark computations of laminar flow around a cylinder', "
            "test case 2D-1): a channel 22 x 4.1 diameters (2.2 m x 0.41 m at D = 0.1 m), the cylinder's centre 2 "
            "diameters from the inlet and from the bottom wall, a parabolic Velocity inlet with mean velocity U = 0.1 "
            "(lattice units; Ma 0.17), a Density outlet (density 1), bounce-back channel walls and a staircase "
            "cylinder of Wall nodes (node centres inside the circle), MRT, nue = U D / 20. Run from rest until Cd and "
            "Cl change by less than 1e-6 of Cd per convective time D / U.",
            "Cd = 2 Fx / (rho U^2 D), Cl = 2 Fy / (rho U^2 D) from the momentum exchange on the cylinder's wall links. "
            "On the centre line (the two node rows around it, interpolated linearly): the recirculation length L_a is "
            "the distance from the rear point x_c + D/2 to where ux turns positive (linear interpolation between the "
            "nodes), given in metres as L_a / D x 0.1 m; Delta p = (rho_front - rho_rear) / 3 with rho from the fluid "
            "node nearest to the front and rear points (stagnation points: no slope of p along the line), converted "
            "to the benchmark's units as Delta p / (rho U^2) x (1 x 0.2^2).",
            std::string("Tolerance: ") + tolerance::CylinderReason20 + ".",
        };
        cu.title = "Cylinder in a channel at Re 100 (Schaefer and Turek)";
        cu.paragraphs = {
            "Test case 2D-2 of the same benchmark: the same channel, nue = U D / 100, U = 2 / D (0.1 at D = 20, 0.05 "
            "at D = 40), so tau = 0.56 at every diameter and the Mach number falls with D. Run from rest until the "
            "lift's amplitude agrees within 0.5 % on the two halves of a window of 40 convective times D / U (at "
            "least 100 of them from the start; checked every 10); over that window Cd max and Cd mean, Cl max and its "
            "amplitude (max - min) / 2, and St = f D / U with f from the upward crossings of the mean lift "
            "(interpolated linearly, about 100 samples per period). The published values are the maxima Cd max and Cl "
            "max.",
            std::string("Tolerance: ") + tolerance::CylinderReason100 + ".",
            "Finding: Cl max depends on the Mach number. At D = 40 with U = 0.1 (Ma 0.17, tau 0.62) Cl max is 1.111, "
            "Cd max 3.336, St 0.2953; with U = 0.05 (Ma 0.087, tau 0.56) 1.007, 3.275 and 0.2988. A run at D = 10 "
            "(U = 0.1, tau 0.53) diverges.",
        };
        std::vector<std::string> cylinderLines;
        for (const Slot<CylinderResult>& slot : mRuns.shedding) {
            if (!slot.result) continue;
            const CylinderResult& r = *slot.result;
            cylinderLines.push_back("- D " + std::to_string(r.setup.diameter) + ": Cd max " + fixed(r.drag.max, 4) +
                                    ", mean " + fixed(r.drag.mean, 4) + ", amplitude " + fixed(r.drag.amplitude, 4) +
                                    "; Cl max " + fixed(r.lift.max, 4) + ", min " + fixed(r.lift.min, 4) +
                                    ", amplitude " + fixed(r.lift.amplitude, 4) + "; St " + fixed(r.strouhal, 4) +
                                    " over " + std::to_string(r.lift.periods) + " periods from t U / D = " +
                                    fixed(r.windowStart, 1) + " (lift amplitude drift " + percent(r.liftDrift) + ")");
        }
        std::string cylinderList;
        for (const std::string& line : cylinderLines) cylinderList += line + "\n";
        if (!cylinderList.empty()) cu.paragraphs.push_back(cylinderList);
        cylinderPlots(mRuns, dir, cs, cu);
    }
    void addCostLines(std::vector<std::string>& lines) const override {
        costLines(mRuns.steady, lines);
        costLines(mRuns.shedding, lines);
    }

private:
    CylinderRuns mRuns;
};

}  // namespace

bool runSuite(const SuiteOptions& options, std::ostream& out) {
    const GhiaTable table = loadGhiaTable(options.ghiaTable);
    Progress progress(out);

    // In the order of the report's table and sections.
    std::vector<std::unique_ptr<ValidationCase>> cases;
    cases.push_back(std::make_unique<PoiseuilleCase>(options.quick));
    cases.push_back(std::make_unique<LidPlaneCase>());
    cases.push_back(std::make_unique<CavityCase>(options.quick, table, options.ghiaTable));
    cases.push_back(std::make_unique<HighReCavityCase>());
    cases.push_back(std::make_unique<ShearWaveCase>(options.quick));
    cases.push_back(std::make_unique<CylinderCase>(options.quick));

    std::vector<ValidationCase*> pooled;
    for (const auto& c : cases)
        if (c->sharing() == Sharing::Pool) pooled.push_back(c.get());
    std::stable_sort(pooled.begin(), pooled.end(), [](const ValidationCase* a, const ValidationCase* b) {
        return a->longestFirstRank() < b->longestFirstRank();
    });
    std::vector<std::function<void()>> tasks;
    for (ValidationCase* c : pooled) c->addRuns(tasks, progress);
    progress.line("running " + std::to_string(tasks.size()) + " cases on " + std::to_string(options.jobs) + " threads");
    runAll(tasks, options.jobs);
    for (const auto& c : cases) {
        if (c->sharing() != Sharing::EveryCore) continue;
        progress.line(c->everyCoreNote());
        std::vector<std::function<void()>> alone;
        c->addRuns(alone, progress);
        runAll(alone, 1);
    }

    std::filesystem::create_directories(options.outDir);
    std::vector<ReportRow> rows;
    for (const auto& c : cases) c->addRows(rows);
    std::vector<ReportSection> sections;
    for (const auto& c : cases) c->addSections(options.outDir, sections);

    ReportSection& cost = addSection(sections, "Cost of the runs");
    std::vector<std::string> lines;
    for (const auto& c : cases) c->addCostLines(lines);
    std::string list;
    for (const std::string& line : lines) list += line + "\n";
    cost.paragraphs = {"Wall time of each run, " + std::to_string(options.jobs) +
                           " runs at a time (each engine steps on its own worker thread); the cylinder runs one "
                           "at a time, each on every core.",
                       list};

    bool allPass = true;
    for (const ReportRow& row : rows) allPass = allPass && row.pass;
    const std::vector<std::string> preamble = {
        "Written by strelo-validate" + std::string(options.quick ? " --quick (the sizes the tests run)" : "") +
            ". Every case drives the engine through its public API (construct, subscribe to TimeStepsCalculated, "
            "RunLBGK or RunMRT, CopyFields in the handler, Stop). All quantities in lattice units, except the "
            "cylinder's recirculation length and pressure "
            "difference (in the benchmark's units).",
    };
    writeReport(options.outDir / "report.md", preamble, rows, sections);
    progress.line(std::string(allPass ? "all checks pass" : "SOME CHECKS FAIL") + "; report in " +
                  (options.outDir / "report.md").string());
    return allPass;
}

}  // namespace strelo_validate
