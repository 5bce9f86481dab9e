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
#include "TaylorGreen.h"
#include "Tolerances.h"

namespace strelo_validate {

namespace {

using Strelo::Platform::Color;

// The operator index of the slot arrays runs in this order, and so do the rows of the table. The
// arrays are sized by std::size of this list, so another entry gets its runs and rows without a
// change to the index formulas.
constexpr Collision Operators[] = {Collision::LBGK, Collision::MRT};
// The walls of the accurate set of rules.
constexpr Strelo::LB::MC::Walls AccurateWalls = Strelo::LB::MC::Walls::Interpolated;
using Strelo::LB::MC::Openings;
// Shared by the LBGK and MRT case and the TRT case below; the position in the list is the slot
// index and picks the colour in the plots.
constexpr double PoiseuilleTaus[] = {0.6, 0.8, 1.2, 1.5};

// Width and tau form one size together, since the length of a shear-wave run depends on both: the
// decay time is 1 / (nue k^2), with nue from tau and k from the width.
struct WaveSize {
    double tau;
    int width;
};

// One run: its label for the progress lines, and its outcome.
template <class Result>
struct Slot {
    // Set while the tasks are being built, before a worker starts, so the threads only read it.
    std::string label;
    // Empty until the run succeeds. The rows, plots and cost lines take an empty result as a
    // failed run, so a task must not leave a half-filled one here.
    std::optional<Result> result;
    std::string failure;
    // Wall time of the task, measured for a failed run as well.
    double seconds = 0.0;
};

// These overloads let costLines handle every result type. One factor is turned into a double
// before the product, because a long shear-wave channel times its height, and later times its
// steps, can pass the range of an int.
double nodes(const PoiseuilleResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const CavityResult& r) { return static_cast<double>(r.size) * r.size; }
// The height counts the rows between the two boundary rows, which are updated too, hence the + 2.
double nodes(const LidPlaneResult& r) { return static_cast<double>(r.length) * (r.setup.height + 2); }
double nodes(const ShearWaveResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const CylinderResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const CylinderRampResult& r) { return static_cast<double>(r.nx) * r.ny; }
double nodes(const TaylorGreenResult& r) { return static_cast<double>(r.setup.size) * r.setup.size; }
double nodes(const HighReCavityResult& r) { return static_cast<double>(r.size) * r.size; }

// One line per run: steps, node updates and wall time.
template <class Result>
void costLines(const std::vector<Slot<Result>>& slots, std::vector<std::string>& lines) {
    for (const Slot<Result>& slot : slots) {
        // A failed run has no step count to charge; its time appears in the progress line only.
        if (!slot.result) continue;
        // For example 10,000 nodes over 20,000 steps are 200 million updates, and in 4 s that
        // makes 50 MLUPS. The lower bound on the seconds below keeps the division finite for a run
        // too short for the clock.
        const double updates = nodes(*slot.result) * static_cast<double>(slot.result->steps);
        char text[160];
        std::snprintf(text, sizeof text, ": %ld steps, %.4g million node updates, %.1f s (%.1f MLUPS)",
                      slot.result->steps, updates / 1e6, slot.seconds, updates / 1e6 / std::max(slot.seconds, 1e-9));
        lines.push_back("- " + slot.label + text);
    }
}

// Two decimals, so 0.6 reads "0.60". The case names in the table are built from this text: two
// taus that agree to two decimals would share a name.
std::string tauText(double tau) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", tau);
    return text;
}

std::string nodesText(int nx, int ny) { return std::to_string(nx) + " x " + std::to_string(ny) + " nodes"; }

// Runs the tasks on `jobs` threads, the first ones first.
void runAll(std::vector<std::function<void()>>& tasks, unsigned jobs) {
    // The threads draw their tasks from this one counter. Each increment hands out a different
    // index, so no task runs twice, and the tasks start in list order whatever their lengths.
    std::atomic<std::size_t> next{0};
    // Declared after the counter and so destroyed before it: the jthread destructors join here,
    // which means that runAll returns only when every task is done and that no worker outlives the
    // counter or the task list.
    std::vector<std::jthread> workers;
    // Zero jobs still give one thread; otherwise nothing would run and every slot would stay
    // empty.
    for (unsigned i = 0; i < std::max(1u, jobs); ++i) {
        workers.emplace_back([&] {
            // The index is taken before it is compared, so each worker takes one past the end and
            // stops. An exception that left a task would end the whole process, which is why
            // addTask turns it into text.
            for (std::size_t t = next++; t < tasks.size(); t = next++) tasks[t]();
        });
    }
}

class Progress {
public:
    explicit Progress(std::ostream& out) : mOut(out) {}
    void line(const std::string& text) {
        // Several workers report at once; the lock keeps each line whole.
        const std::lock_guard<std::mutex> guard(mMutex);
        // The flush of endl shows the line at once, which matters with runs that last minutes.
        mOut << text << std::endl;
    }

private:
    std::ostream& mOut;
    std::mutex mMutex;
};

// Adds a task that fills `slot`, telling its start and end.
template <class Result, class Run>
void addTask(std::vector<std::function<void()>>& tasks, Slot<Result>& slot, Progress& progress, Run run) {
    // The slot and the progress are held by reference: the vector that owns the slot must have its
    // final size before this call and keep it until the tasks have run. The callable is copied,
    // since the caller's loop variables are gone by then.
    tasks.emplace_back([&slot, &progress, run] {
        const auto start = std::chrono::steady_clock::now();
        try {
            // Assigned only when the run returns, so a throw leaves the result empty and the text
            // in `failure` tells why.
            slot.result = run();
        } catch (const std::exception& e) {
            slot.failure = e.what();
        }
        // Taken after the catch, so a run that ends in its timeout also reports how long it took.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slot.seconds = seconds;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        // Goes by the result, not by the failure text, so an exception with an empty message is
        // still reported as a failure.
        progress.line(slot.label + ": " + (slot.result ? "done" : "FAILED: " + slot.failure) + " (" + time + ")");
    });
}

// A new section of the report under `title`.
ReportSection& addSection(std::vector<ReportSection>& sections, std::string title) {
    // The reference holds only until the next section is added, as the vector may then move its
    // elements. A case fills its section completely before the next one is opened.
    ReportSection& section = sections.emplace_back();
    section.title = std::move(title);
    return section;
}

ReportRow failedRow(const std::string& testCase, Collision op, const std::string& resolution,
                    const std::string& failure) {
    // A failed run counts as a failed check: pass is false, so the suite's verdict turns false as
    // well. The dash stands where no tolerance was applied.
    return {testCase, CollisionName(op), resolution, "run failed: " + failure, "-", false};
}

// The runs of a case at each of its sizes, for every operator.
template <class Size, class Result>
struct OperatorRuns {
    // In ascending order: addRuns walks the list backwards to start with the largest, and the
    // ratio rows compare each entry with the next. The owner sizes `slots` to operators times
    // sizes before it calls at().
    std::vector<Size> sizes;
    std::vector<Slot<Result>> slots;  // [operator][size]
    // The sizes of one operator lie side by side: with three sizes, operator 1 and size 2 give
    // slot 1 * 3 + 2 = 5.
    Slot<Result>& at(std::size_t op, std::size_t n) { return slots[op * sizes.size() + n]; }

    // A task for each run, the largest size first: make(size, operator, label) names the run
    // in `label` and gives what computes its result.
    template <class Make>
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress, Make make) {
        // The test comes before the decrement, so the unsigned index runs from the last size down
        // to 0 without wrapping, and an empty list gives no pass at all.
        for (std::size_t n = sizes.size(); n-- > 0;) {
            for (std::size_t o = 0; o < std::size(Operators); ++o) {
                Slot<Result>& slot = at(o, n);
                // `make` writes the label into the slot and returns the callable. The order of the
                // arguments' evaluation does not matter, because addTask keeps a reference to the
                // slot and the label is read only when the task ends.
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
                // The label is asked for only when there is no result; a caller that wants the
                // same name on its good rows calls its own label function in `add`.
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
        // Width varies fastest, then tau, then the operator: with four taus and three widths,
        // operator 1, tau 2, width 0 is slot (1 * 4 + 2) * 3 + 0 = 18.
        return slots[(op * std::size(PoiseuilleTaus) + tau) * widths.size() + width];
    }
};

// The two operators are judged differently: MRT must stay under a ceiling, while LBGK must show
// the error that theory predicts for it, and its error must also fall with the width at the rate
// of a second-order scheme.
void poiseuilleRows(PoiseuilleRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
            const std::string name = "Poiseuille, tau " + tauText(PoiseuilleTaus[t]);
            for (std::size_t w = 0; w < runs.widths.size(); ++w) {
                const Slot<PoiseuilleResult>& slot = runs.at(o, t, w);
                const std::string resolution = "width " + std::to_string(runs.widths[w]);
                if (!slot.result) {
                    // The row carries the width alone, since the grid size in nodes is known only
                    // from a result.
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
                    // Predicted from the tau that the engine derived, not the one asked for. The
                    // error has to lie near this value from either side, so an LBGK run that is
                    // too accurate fails as well. The band is proportional to the prediction,
                    // which vanishes only where (tau - 1/2)^2 = 3/16, near tau 0.933; none of the
                    // four taus is close to that.
                    const double predicted = bgkBounceBackError(r.setup.width, r.tau);
                    rows.push_back({name, "LBGK", where, scientific(r.relativeL2) + " (relative L2)",
                                    "predicted " + scientific(predicted) + " +- 2 %",
                                    std::fabs(r.relativeL2 - predicted) <= tolerance::PoiseuilleLbgkBand * predicted});
                }
            }
            // MRT has no ratio rows: its check is a fixed ceiling, not a rate of convergence.
            if (op != Collision::LBGK) continue;
            // Neighbouring widths are paired, so widths 8, 16 and 32 give two rows for each tau.
            // Writing w + 1 < size rather than w < size - 1 avoids an unsigned wrap on an empty
            // list.
            for (std::size_t w = 0; w + 1 < runs.widths.size(); ++w) {
                const auto& coarse = runs.at(o, t, w).result;
                const auto& fine = runs.at(o, t, w + 1).result;
                // No row for this pair: the run that failed has its own failed row already.
                if (!coarse || !fine) continue;
                // An error that falls with the square of the width gives 4 when the width doubles,
                // for example 4e-2 to 1e-2.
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

// Draws one image per operator with the profiles of all taus at the smallest width, and appends
// its name to the section, so the report's links follow the order of the operators.
void poiseuillePlots(PoiseuilleRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        // The first width goes with slot index 0 in the loop below; the two must be changed
        // together.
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
        // The parabola's sum over the node positions s = j + 1/2, for the curve to have the same
        // discrete mean as the computed points. Width 8 gives 2 (3.75 + 9.75 + 13.75 + 15.75) =
        // 86.
        for (int j = 0; j < width; ++j) sum += (j + 0.5) * (width - j - 0.5);
        for (int i = 0; i <= 100; ++i) {
            const double s = width * i / 100.0;
            parabola.x.push_back(s / width);
            // Divided by the mean, sum / width, so the curve is u over mean u. At width 8 the
            // middle gives 8 * 4 * 4 / 86 = 1.488, which fits under the axis limit of 1.5.
            parabola.y.push_back(width * s * (width - s) / sum);
        }
        profile.series.push_back(parabola);
        for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
            const auto& r = runs.at(o, t, 0).result;
            // A failed tau leaves a gap, and the colours go by t, so the others keep theirs.
            if (!r) continue;
            double mean = 0.0;
            double peak = 0.0;
            for (std::size_t j = 0; j < r->velocity.size(); ++j) {
                // The mean is built over the nodes, which takes the velocity vector to hold one
                // entry for each fluid node across the channel.
                mean += r->velocity[j] / width;
                // The peak of the reference at the nodes, the common scale of the deviation curve;
                // it uses the parabola so that an error in the flow does not change its own scale.
                peak = std::max(peak, r->analytic[j]);
            }
            Series points{"tau " + tauText(r->tau), seriesColor(t), {}, {}, false, true};
            Series error{"tau " + tauText(r->tau), seriesColor(t), {}, {}, true, true};
            for (std::size_t j = 0; j < r->velocity.size(); ++j) {
                points.x.push_back(r->wallDistance[j] / width);
                // Each run is scaled by its own mean. The inlet speed is 4 nue / width and so
                // differs from tau to tau; without the scaling the points would not fall on one
                // curve.
                points.y.push_back(r->velocity[j] / mean);
                error.x.push_back(r->wallDistance[j] / width);
                // The sign is kept, so the plot shows on which side of the parabola the flow lies.
                error.y.push_back((r->velocity[j] - r->analytic[j]) / peak);
            }
            profile.series.push_back(points);
            deviation.series.push_back(error);
        }
        // The bare name goes into the report, which lies in the same directory, while the chart is
        // written under the full path.
        const std::string file = std::string("poiseuille-") + CollisionName(op) + ".png";
        writeChart({profile, deviation}, dir / file);
        section.images.push_back(file);
    }
}

// ---- Lid-driven cavity --------------------------------------------------------------------

using CavityRuns = OperatorRuns<int, CavityResult>;  // sizes: cells across

// Each successful run gives two rows, which differ only in where the lid is assumed to be; a
// failed one gives a single failed row. The rows for the ratio between neighbouring sizes follow
// for each operator.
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
            // The allowance depends on the grid, and both rows of the run are held to the same
            // one.
            const double limit = tolerance::cavity(r.setup.cells);
            const auto deviationText = [](const CavityLines& lines) {
                return percent(lines.maxDeviation()) + " of the lid speed (u " + percent(lines.maxDeviationU) +
                       ", v " + percent(lines.maxDeviationV) + ")";
            };
            char plane[96];
            // The plus flag prints the sign in either direction, because the offset changes from
            // negative to positive as tau passes 1.
            std::snprintf(plane, sizeof plane, ", tau %.3f: lid plane %+.3f nodes", r.tau, r.lidPlaneOffset);
            // The first row judges the lines scaled to the lid's effective plane.
            rows.push_back({"Lid-driven cavity, Re 100", CollisionName(op), resolution + plane,
                            deviationText(r.atPlane), "<= " + percent(limit), r.maxDeviation() <= limit});
            // The same flow, compared as if the lid stood on its own row of nodes; the simulation
            // is not repeated for it.
            rows.push_back({"Lid-driven cavity, lid taken at its row", CollisionName(op), resolution,
                            deviationText(r.atRow), "<= " + percent(limit), r.atRow.maxDeviation() <= limit});
        });
        // Pairs of neighbouring sizes, as in the Poiseuille rows: 64 to 128 and 128 to 256 cells
        // in the full suite. A pair with a failed run is left out, since that run has its failed
        // row.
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

// One height for every run; the case copies it into each setup and the rows print it from here, so
// both use the same number.
struct LidPlaneRuns {
    int height = 8;
    std::vector<Slot<LidPlaneResult>> slots;  // [openings][operator][tau]
    Slot<LidPlaneResult>& at(std::size_t openings, std::size_t op, std::size_t tau) {
        // Tau varies fastest, then the operator, then the openings: openings 1, operator 1, tau 3
        // give (1 * 2 + 1) * 4 + 3 = 15.
        return slots[(openings * std::size(Operators) + op) * std::size(LidPlaneTaus) + tau];
    }
};

// Compares the measured height at which the flow takes the lid's speed with the predicted one, for
// each openings rule, operator and tau. The index w into OpeningsRows must mean the same rule here
// as in the case's addRuns, which filled the slots by it.
void lidPlaneRows(LidPlaneRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t w = 0; w < Strelo::LB::MC::OpeningsCount; ++w) {
        const Strelo::LB::MC::Openings openings = Strelo::LB::MC::OpeningsRows[w].openings;
        // With the equilibrium rule the plane is expected tau - 1 nodes beyond the row, with any
        // other on the row itself; this also chooses the name and the explanation in the row's
        // text.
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
                // Taken from the function that the host application's header declares, so this
                // check covers the same formula. At tau 0.6 the equilibrium rule gives -0.40
                // nodes.
                const double predicted = strelo_apps::lidPlaneOffset(r.setup.tau, openings);
                // An absolute error in nodes, not a relative one: the prediction is 0 at tau 1,
                // and a division by it would fail there.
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

// One image per operator with three panels. The computed lines and the reference points are both
// taken from the comparison scaled to the lid's plane, not from the one that takes the lid at its
// row.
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
        // Copied while still empty, so that the second series shares name and style; their points
        // are filled separately further down.
        Series ghiaV = ghiaU;
        for (std::size_t n = 0; n < runs.sizes.size(); ++n) {
            const auto& r = runs.at(o, n).result;
            if (!r) continue;
            Series lineU{std::to_string(r->setup.cells) + " cells", seriesColor(n), {}, {}, true, false};
            Series lineV = lineU;
            for (const ReferencePoint& p : r->atPlane.uProfile) {
                // The axes are exchanged for u: velocity runs across and height upwards, so the
                // panel looks like the vertical centre line itself. The v panel below has position
                // across.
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
                // Signed, while the table reports the largest magnitude.
                deviation.y.push_back(c.computed - c.reference);
            }
            du.series.push_back(deviation);
            // The reference points are the same for every grid, so the first run that succeeded
            // supplies them; without this test they would be added once for each size. If all runs
            // failed they stay empty.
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
        // Added after the loop, because the panel receives a copy and the points are collected
        // inside the loop.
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
    // Used for failed and successful runs alike, so a case keeps its name in the table whatever
    // its outcome. Tau goes into the name and the width into the resolution.
    const auto label = [&](std::size_t s) {
        return std::pair<std::string, std::string>{"Shear-wave viscosity, tau " + tauText(runs.sizes[s].tau),
                                                   "width " + std::to_string(runs.sizes[s].width)};
    };
    for (std::size_t o = 0; o < std::size(Operators); ++o) {
        const Collision op = Operators[o];
        runs.eachRun(o, rows, label, [&](std::size_t s, const ShearWaveResult& r) {
            const auto [name, resolution] = label(s);
            // percent prints a minus sign but no plus, so the plus is put in front by hand: a
            // relative error of 0.00123 reads "+0.123 % of nue".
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
        // Both axes are dimensionless: with time in units of the decay time each tau and width
        // should fall on the one line of slope -1. The range of 1.25 is the length of the fit,
        // from 0.25 to 1.5 decay times after the stop.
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
        // The two grey lines stand at +1 and -1 per cent, written here as numbers; a change of
        // tolerance::ShearWave does not move them.
        local.series.push_back({"tolerance", Color::Gray(), {0.0, 1.25}, {1.0, 1.0}, true, false});
        local.series.push_back({"", Color::Gray(), {0.0, 1.25}, {-1.0, -1.0}, true, false});
        for (std::size_t s = 0; s < runs.sizes.size(); ++s) {
            const auto& r = runs.at(o, s).result;
            // A rate needs two samples. A run with fewer is left out of both panels.
            if (!r || r->time.size() < 2) continue;
            // The rate at which the amplitude ought to decay, from the viscosity given to the
            // engine; it scales the time and is the reference for the local rates.
            const double rate = r->nue * r->wavenumber * r->wavenumber;
            const std::string label = "tau " + tauText(r->tau) + ", width " + std::to_string(r->setup.width);
            Series points{label, seriesColor(s), {}, {}, false, true};
            Series viscosity{label, seriesColor(s), {}, {}, true, false};
            for (std::size_t i = 0; i < r->time.size(); ++i) {
                const double x = (r->time[i] - r->time.front()) * rate;
                points.x.push_back(x);
                // The logarithm is defined because runShearWave removed the sign and refused
                // amplitudes that are zero or negative. The first point is 0 by construction.
                points.y.push_back(std::log(r->amplitude[i] / r->amplitude.front()));
                // The first sample has no predecessor to form a rate with.
                if (i == 0) continue;
                // The slope of ln(a) between two neighbouring samples, so it shows a drift during
                // the decay that the single fitted line averages out. If a falls from 1.00 to 0.98
                // in 6 steps, the rate is 0.0202 / 6 = 0.00337 per step.
                const double localRate =
                    -std::log(r->amplitude[i] / r->amplitude[i - 1]) / (r->time[i] - r->time[i - 1]);
                // Placed half-way between the two samples, where a difference quotient represents
                // the slope best.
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

// The runs of one set of rules (operator, openings, walls) at each diameter.
struct CylinderRuleRuns {
    std::string name;     // for the plots' legends
    CylinderSetup rules;  // op, openings and walls; the sizes come from the lists
    // The accurate set is judged by the published intervals themselves from D 20 on; the
    // staircase comparison by the first-order allowances.
    bool accurate = false;
    // Each list of diameters belongs to the slots of the same name further down: entry n of one
    // goes with slot n of the other. An empty list means that the set has no runs of that kind.
    std::vector<int> steadyDiameters;
    std::vector<int> sheddingDiameters;
    std::vector<int> rampDiameters;
    // The lattice velocity of the mean inflow (2D-1, 2D-2) or of 1 m/s (2D-3) at D nodes.
    double steadyVelocity = 0.1;
    // Called with each diameter of the shedding list, so it may stay null only while that list is
    // empty. The same holds for the ramp's function, which the staircase set leaves null.
    double (*unsteadyVelocity)(int diameter) = nullptr;
    double (*rampVelocity)(int diameter) = nullptr;
    // Empty until CylinderCase::addRuns gives the three slot vectors their sizes. After that they
    // must not grow, because the tasks hold references into them.
    std::vector<Slot<CylinderResult>> steady;
    std::vector<Slot<CylinderResult>> shedding;
    std::vector<Slot<CylinderRampResult>> ramp;
};

struct CylinderRuns {
    // The order matters: the report's sections take the front as the accurate set and the back as
    // the staircase set.
    std::vector<CylinderRuleRuns> sets;
};

// The lattice velocity of the staircase set's unsteady cases at D nodes: 2 / D keeps tau 0.56
// at Re 100 and lets the Mach number fall with D; 0.1 at most (Ma 0.17).
double staircaseVelocity(int diameter) { return std::min(0.1, 2.0 / diameter); }
// The accurate set's: 0.05 (Ma 0.087) at every D, tau 0.53 at D 20 and 0.56 at D 40. At D 20
// and U = 0.1 the lift maximum of 2D-2 is 8.6 % above the interval, at 0.05 inside it.
double accurateVelocity(int) { return 0.05; }
// With nue = U D / 20 and tau = 3 nue + 1/2, D 20 gives nue 0.05 and tau 0.65.
constexpr double AccurateSteadyVelocity = 0.05;
// 2D-3's: its lift maximum depends on the Mach number more still. At D 40 with U = 0.05 (Ma
// 0.087) cL max is 0.436, 7 % below the interval, with U = 0.025 (Ma 0.043, tau 0.53) 0.487,
// inside; at D 20 U = 0.025 would put tau at 0.515.
double accurateRampVelocity(int diameter) { return diameter >= 40 ? 0.025 : 0.05; }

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
    // Exactly 0 stands for a value inside the interval, so the comparison needs no margin.
    // insideAtTwenty relies on the same rule, and the two texts therefore agree.
    const double off = interval.deviation(value);
    if (off == 0.0) return fixed(value, decimals) + " (inside)";
    // The value is known to lie outside here, so one comparison with the upper end settles the
    // side.
    return fixed(value, decimals) + " (outside, " + percent(off) + (value > interval.high ? " above)" : " below)");
}

// One quantity against its interval: inside, or within `allowance` of it (relative to the
// nearer end) when the allowance is above 0.
void cylinderRow(std::vector<ReportRow>& rows, const std::string& name, const CylinderSetup& rules,
                 const std::string& resolution, double value, const PublishedInterval& interval, int decimals,
                 double allowance) {
    // The wording follows the allowance: above 0 the row names the distance that is granted, at 0
    // it asks for a value inside.
    const std::string tolerance = "published " + intervalText(interval, decimals) +
                                  (allowance > 0.0 ? ", within " + percent(allowance, 1) + " of it" : ", inside");
    // One comparison serves both kinds: with an allowance of 0 only a deviation of 0 passes, which
    // means inside the interval. The operator column holds the full set of rules, since two sets
    // differ in more than their operator.
    rows.push_back({name, rulesText(rules), resolution, againstText(value, interval, decimals), tolerance,
                    interval.deviation(value) <= allowance});
}

template <class Result>
std::string diameterText(const Result& r) {
    return "D " + std::to_string(r.setup.diameter) + " (" + nodesText(r.nx, r.ny) + ", tau " + fixed(r.tau, 3) + ")";
}

void cylinderSetRows(const CylinderRuleRuns& set, std::vector<ReportRow>& rows) {
    // Stands in for failedRow, which can name only a collision operator; here the column shows the
    // operator, the openings and the walls, as in the successful rows.
    const auto failed = [&](const std::string& name, int d, const std::string& failure) {
        rows.push_back({name, rulesText(set.rules), "D " + std::to_string(d), "run failed: " + failure, "-", false});
    };
    // Each set by its own allowance: second order for the accurate set, first for the staircase.
    const auto allowance = [&](double staircase, double accurate) { return set.accurate ? accurate : staircase; };
    // The three loops go over the slots, and the diameter for a failed row comes from the list
    // beside them, because a failed run has no result to take it from.
    for (std::size_t n = 0; n < set.steady.size(); ++n) {
        const Slot<CylinderResult>& slot = set.steady[n];
        if (!slot.result) {
            // One failed row replaces the four checks of the run, so the number of checks in the
            // report falls when a run fails.
            failed("Cylinder 2D-1, Re 20", set.steadyDiameters[n], slot.failure);
            continue;
        }
        const CylinderResult& r = *slot.result;
        const int d = r.setup.diameter;
        const std::string where = diameterText(r);
        cylinderRow(rows, "Cylinder 2D-1, Re 20, Cd", r.setup, where, r.dragCoefficient, PublishedDrag20, 4,
                    allowance(tolerance::cylinderDrag20(d), tolerance::cylinderAccurateDrag20(d)));
        cylinderRow(rows, "Cylinder 2D-1, Re 20, Cl", r.setup, where, r.liftCoefficient, PublishedLift20, 5,
                    allowance(tolerance::cylinderLift20(d), tolerance::cylinderAccurateLift20(d)));
        // The run gives the length in diameters, the published interval is in metres: 0.85
        // diameters times 0.1 m are 0.085 m.
        cylinderRow(rows, "Cylinder 2D-1, Re 20, recirculation length L_a (m)", r.setup, where,
                    r.recirculation * BenchmarkDiameter, PublishedRecirculation20, 5,
                    allowance(tolerance::cylinderRecirculation20(d), tolerance::cylinderAccurateRecirculation20(d)));
        cylinderRow(rows, "Cylinder 2D-1, Re 20, Delta p (benchmark units)", r.setup, where, r.pressureDrop,
                    PublishedPressureDrop20, 5, allowance(tolerance::cylinderPressureDrop20(d), tolerance::cylinderAccuratePressureDrop20(d)));
    }
    for (std::size_t n = 0; n < set.shedding.size(); ++n) {
        const Slot<CylinderResult>& slot = set.shedding[n];
        if (!slot.result) {
            failed("Cylinder 2D-2, Re 100", set.sheddingDiameters[n], slot.failure);
            continue;
        }
        // The unsteady case is judged by the largest drag and lift of the window and by the
        // shedding frequency; means and amplitudes go only into the list in the report.
        const CylinderResult& r = *slot.result;
        const int d = r.setup.diameter;
        const std::string where = diameterText(r);
        cylinderRow(rows, "Cylinder 2D-2, Re 100, Cd max", r.setup, where, r.drag.max, PublishedDragMax100, 4,
                    allowance(tolerance::cylinderDragMax100(d), tolerance::cylinderAccurateDragMax100(d)));
        cylinderRow(rows, "Cylinder 2D-2, Re 100, Cl max", r.setup, where, r.lift.max, PublishedLiftMax100, 4,
                    allowance(tolerance::cylinderLiftMax100(d), tolerance::cylinderAccurateLiftMax100(d)));
        cylinderRow(rows, "Cylinder 2D-2, Re 100, St", r.setup, where, r.strouhal, PublishedStrouhal100, 4,
                    allowance(tolerance::cylinderStrouhal100(d), tolerance::cylinderAccurateStrouhal100(d)));
    }
    for (std::size_t n = 0; n < set.ramp.size(); ++n) {
        const Slot<CylinderRampResult>& slot = set.ramp[n];
        if (!slot.result) {
            failed("Cylinder 2D-3, inflow ramp", set.rampDiameters[n], slot.failure);
            continue;
        }
        const CylinderRampResult& r = *slot.result;
        const int d = r.setup.diameter;
        const std::string where = diameterText(r);
        // The ramp's allowances do not ask which set it is: the accurate set alone has ramp
        // diameters.
        cylinderRow(rows, "Cylinder 2D-3, inflow ramp, cD max", r.setup, where, r.dragMax, PublishedDragMaxRamp, 4,
                    tolerance::cylinderRampDragMax(d));
        cylinderRow(rows, "Cylinder 2D-3, inflow ramp, cL max", r.setup, where, r.liftMax, PublishedLiftMaxRamp, 4,
                    tolerance::cylinderRampLiftMax(d));
        cylinderRow(rows, "Cylinder 2D-3, inflow ramp, Delta p at t = 8 s", r.setup, where, r.pressureDropEnd,
                    PublishedPressureDropRamp, 4, tolerance::cylinderRampPressureDrop(d));
    }
}

void cylinderRows(CylinderRuns& runs, std::vector<ReportRow>& rows) {
    for (const CylinderRuleRuns& set : runs.sets) cylinderSetRows(set, rows);
}

// One quantity's panel over the resolution: its value at each diameter for every set of
// rules, over the published interval's band.
struct Quantity {
    std::string title;
    PublishedInterval interval;
};

BandedPanel resolutionPanel(const Quantity& q) {
    // Half the interval's width is left free above and below, so the published band fills the
    // middle half of the axis whatever the size of the quantity.
    const double margin = 0.5 * (q.interval.high - q.interval.low);
    // The axis runs on to D 95, so that the legend on the right stays clear of the runs (D <= 40).
    BandedPanel banded{{q.title + " against the diameter", "D (nodes across the cylinder)", q.title, 0.0, 95.0,
                        q.interval.low - margin, q.interval.high + margin, LegendCorner::TopRight, {}},
                       {{"published interval", Color::FromArgb(200, 200, 200), q.interval.low, q.interval.high}}};
    return banded;
}

// The panels of one benchmark over the resolution, a series per set of rules: value(set, n)
// gives run n's value, or nothing when it failed.
template <class Value>
void resolutionChart(const CylinderRuns& runs, const std::vector<Quantity>& quantities,
                     const std::vector<int> CylinderRuleRuns::*diameters, Value value,
                     const std::filesystem::path& file) {
    // Builds one panel per quantity and, in it, one series per set of rules. `k` is handed to
    // `value`, which must return the k-th entry of the same list; the order of the quantities and
    // of the callback's array is the link between the two.
    std::vector<BandedPanel> panels;
    for (std::size_t k = 0; k < quantities.size(); ++k) {
        BandedPanel banded = resolutionPanel(quantities[k]);
        Panel& panel = banded.panel;
        for (std::size_t s = 0; s < runs.sets.size(); ++s) {
            const CylinderRuleRuns& set = runs.sets[s];
            Series series{set.name, seriesColor(s), {}, {}, true, true};
            // The pointer to member picks which of the set's three lists of diameters to read, so
            // one function serves all three benchmarks. The list and the slots that `value` reads
            // must have the same length.
            for (std::size_t n = 0; n < (set.*diameters).size(); ++n) {
                // Nothing comes back for a failed run, and the series then goes from the diameter
                // before it to the one after.
                const std::optional<double> v = value(set, n, k);
                if (!v) continue;
                series.x.push_back((set.*diameters)[n]);
                series.y.push_back(*v);
            }
            // A set without a single point adds no series, so the staircase set, which has no ramp
            // runs, does not appear in the ramp's chart.
            if (!series.x.empty()) panel.series.push_back(std::move(series));
        }
        panels.push_back(std::move(banded));
    }
    writeBandedChart(panels, file);
}

void cylinderResolutionPlots(const CylinderRuns& runs, const std::filesystem::path& dir, ReportSection& steady,
                             ReportSection& shedding, ReportSection& ramp) {
    // Four quantities in the order of the array inside the callback: a new one has to be put at
    // the same place in both.
    resolutionChart(
        runs,
        {{"Cd", PublishedDrag20}, {"Cl", PublishedLift20}, {"Delta p", PublishedPressureDrop20},
         {"L_a (m)", PublishedRecirculation20}},
        &CylinderRuleRuns::steadyDiameters,
        [](const CylinderRuleRuns& set, std::size_t n, std::size_t k) -> std::optional<double> {
            const auto& r = set.steady[n].result;
            if (!r) return std::nullopt;
            // The recirculation length is converted to metres here as it is in the rows, to match
            // the interval that is drawn behind it.
            const double values[] = {r->dragCoefficient, r->liftCoefficient, r->pressureDrop,
                                     r->recirculation * BenchmarkDiameter};
            return values[k];
        },
        dir / "cylinder-2d1-resolution.png");
    steady.images.push_back("cylinder-2d1-resolution.png");
    resolutionChart(
        runs, {{"Cd max", PublishedDragMax100}, {"Cl max", PublishedLiftMax100}, {"St", PublishedStrouhal100}},
        &CylinderRuleRuns::sheddingDiameters,
        [](const CylinderRuleRuns& set, std::size_t n, std::size_t k) -> std::optional<double> {
            const auto& r = set.shedding[n].result;
            if (!r) return std::nullopt;
            const double values[] = {r->drag.max, r->lift.max, r->strouhal};
            return values[k];
        },
        dir / "cylinder-2d2-resolution.png");
    shedding.images.push_back("cylinder-2d2-resolution.png");
    resolutionChart(
        runs,
        {{"cD max", PublishedDragMaxRamp}, {"cL max", PublishedLiftMaxRamp},
         {"Delta p (t = 8 s)", PublishedPressureDropRamp}},
        &CylinderRuleRuns::rampDiameters,
        [](const CylinderRuleRuns& set, std::size_t n, std::size_t k) -> std::optional<double> {
            const auto& r = set.ramp[n].result;
            if (!r) return std::nullopt;
            const double values[] = {r->dragMax, r->liftMax, r->pressureDropEnd};
            return values[k];
        },
        dir / "cylinder-2d3-resolution.png");
    ramp.images.push_back("cylinder-2d3-resolution.png");
}

// The coefficients of the 2D-3 runs over time, and the inflow.
void cylinderRampPlot(const CylinderRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    Panel drag{"2D-3: cD over time", "t (s)", "cD", 0.0, RampDuration, 0.0, 3.2, LegendCorner::TopLeft, {}};
    Panel lift{"2D-3: cL over time", "t (s)", "cL", 0.0, RampDuration, -0.1, 0.5, LegendCorner::TopLeft, {}};
    Panel drop{"2D-3: Delta p over time", "t (s)", "Delta p", 0.0, RampDuration, -0.2, 2.5, LegendCorner::TopRight, {}};
    // Counts over sets and diameters together: one set has several runs in the same panel, so a
    // colour per set would not tell them apart.
    std::size_t colour = 0;
    bool any = false;
    for (const CylinderRuleRuns& set : runs.sets) {
        for (const Slot<CylinderRampResult>& slot : set.ramp) {
            if (!slot.result) continue;
            const CylinderRampResult& r = *slot.result;
            const std::string label = set.name + ", D " + std::to_string(r.setup.diameter);
            drag.series.push_back({label, seriesColor(colour), r.time, r.cd, true, false});
            lift.series.push_back({label, seriesColor(colour), r.time, r.cl, true, false});
            drop.series.push_back({label, seriesColor(colour), r.time, r.pressureDrop, true, false});
            ++colour;
            any = true;
        }
    }
    // Without a successful ramp neither the image nor its link is made; otherwise the report would
    // show three empty panels.
    if (!any) return;
    writeChart({drag, lift, drop}, dir / "cylinder-2d3-history.png");
    section.images.push_back("cylinder-2d3-history.png");
}

// The staircase set's convergence and wake plots (Re 20) and its lift history (Re 100).
void cylinderPlots(const CylinderRuleRuns& runs, const std::filesystem::path& dir, ReportSection& steady,
                   ReportSection& shedding) {
    {
        // The horizontal axis is 1 / D, so refinement runs towards 0 on the left, and the range of
        // 0.12 leaves room for D 10 at 0.1. Each quantity is divided by the middle of its
        // published interval, which puts all four on one scale around 1.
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
        // The published length is in metres and the wake is drawn in diameters behind the rear
        // point, hence the division.
        const double published = mid(PublishedRecirculation20) / BenchmarkDiameter;
        // Two points with the same x make a vertical line where the wake's velocity should cross
        // zero.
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
            // The profile is handed over as the run stored it, in diameters and in units of the
            // mean inflow.
            wake.series.push_back({"D " + std::to_string(r->setup.diameter), seriesColor(n), r->wakePosition,
                                   r->wakeVelocity, true, false});
        }
        // The panel stores copies, so the four series go in after the loop has filled them.
        for (Series* series : {&drag, &lift, &length, &drop}) convergence.series.push_back(*series);
        const std::string file = "cylinder-re20.png";
        writeChart({convergence, wake}, dir / file);
        steady.images.push_back(file);
    }
    {
        // The runs end at different times, so each is shifted to end at 0; the last five
        // convective times then lie on top of each other. The phase of the shedding is not
        // aligned.
        Panel lift{"Re 100: lift over the last 5 convective times",
                   "t U / D - end",
                   "Cl",
                   -5.0,
                   0.0,
                   -1.2,
                   1.2,
                   LegendCorner::BottomLeft,
                   {}};
        // D 20, the coarsest shedding run, stands at 0.05, inside the axis of 0.06.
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
            // Takes a successful shedding run to have recorded at least one sample, since back()
            // is not defined on an empty vector.
            const double end = r->time.back();
            for (std::size_t i = 0; i < r->time.size(); ++i) {
                // Keeps the samples from end - 5 on, the limit itself included.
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

// ---- Taylor-Green vortex ------------------------------------------------------------------

constexpr Collision AllOperators[] = {Collision::LBGK, Collision::MRT, Collision::TRT};

// Must be in ascending order and double from entry to entry, because the rows take log2 of the
// error ratio between neighbours as the order.
struct TaylorGreenRuns {
    std::vector<int> sizes;
    std::vector<Slot<TaylorGreenResult>> slots;  // [operator][size]
    // The same layout as OperatorRuns, but the first index runs over AllOperators, with TRT, while
    // the loops in that template go over the two entries of Operators.
    Slot<TaylorGreenResult>& at(std::size_t op, std::size_t n) { return slots[op * sizes.size() + n]; }
};

// The checks are made on pairs of sizes, and a single run has no row of its own. With four sizes
// and three operators that makes nine rows.
void taylorGreenRows(TaylorGreenRuns& runs, std::vector<ReportRow>& rows) {
    for (std::size_t o = 0; o < std::size(AllOperators); ++o) {
        const Collision op = AllOperators[o];
        for (std::size_t n = 0; n + 1 < runs.sizes.size(); ++n) {
            const Slot<TaylorGreenResult>& coarse = runs.at(o, n);
            const Slot<TaylorGreenResult>& fine = runs.at(o, n + 1);
            const std::string resolution = std::to_string(runs.sizes[n]) + " to " + std::to_string(runs.sizes[n + 1]) +
                                           " nodes a side";
            // Unlike the ratio rows of the other cases this one must report the failure itself. A
            // failed run at n = 32 therefore shows up twice, in 16 to 32 and in 32 to 64.
            if (!coarse.result || !fine.result) {
                rows.push_back(failedRow("Taylor-Green vortex, order", op, resolution,
                                         coarse.result ? fine.failure : coarse.failure));
                continue;
            }
            // An error that falls from 4e-3 to 1e-3 while the size doubles has order log2(4) = 2.
            const double order = observedOrder(coarse.result->relativeL2, fine.result->relativeL2);
            char text[128];
            std::snprintf(text, sizeof text, "order %.3f (relative L2 %.3e to %.3e)", order, coarse.result->relativeL2,
                          fine.result->relativeL2);
            char range[64];
            std::snprintf(range, sizeof range, "%.1f to %.1f (second order)", tolerance::TaylorGreenOrderLow,
                          tolerance::TaylorGreenOrderHigh);
            // The tau of the coarser run stands for both, as the diffusive scaling keeps it the
            // same at every size. An order above the range fails as well as one below.
            rows.push_back({"Taylor-Green vortex, order", CollisionName(op), resolution + ", tau " +
                                                                                 tauText(coarse.result->tau),
                            text, range,
                            order >= tolerance::TaylorGreenOrderLow && order <= tolerance::TaylorGreenOrderHigh});
        }
    }
}

void taylorGreenPlot(TaylorGreenRuns& runs, const std::filesystem::path& dir, ReportSection& section) {
    // The sizes 16 to 128 are 4 to 7 on the logarithmic axis, with half a unit free at either end.
    Panel error{"Taylor-Green vortex: error against the size", "log2(n)", "log2(relative L2 error)", 3.5, 7.5,
                -16.0, -4.0, LegendCorner::TopRight, {}};
    for (std::size_t o = 0; o < std::size(AllOperators); ++o) {
        Series series{CollisionName(AllOperators[o]), seriesColor(o), {}, {}, true, true};
        for (std::size_t n = 0; n < runs.sizes.size(); ++n) {
            const auto& r = runs.at(o, n).result;
            if (!r) continue;
            // Logarithms to base 2 on both axes make the order the slope of the line, two units
            // down for each doubling.
            series.x.push_back(std::log2(runs.sizes[n]));
            series.y.push_back(std::log2(r->relativeL2));
        }
        error.series.push_back(series);
    }
    // A slope of -2 through the first LBGK point, for the eye.
    if (const auto& first = runs.at(0, 0).result) {
        // Anchored at the LBGK run of the smallest size; without that run there is no guide line,
        // and the curves are drawn all the same.
        const double x0 = std::log2(runs.sizes.front());
        const double x1 = std::log2(runs.sizes.back());
        const double y0 = std::log2(first->relativeL2);
        // From 16 to 128 nodes x rises by 3, so the line ends 6 units lower, an error 64 times
        // smaller.
        error.series.push_back({"second order", Color::Gray(), {x0, x1}, {y0, y0 - 2.0 * (x1 - x0)}, true, false});
    }
    writeChart({error}, dir / "taylor-green.png");
    section.images.push_back("taylor-green.png");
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
    // The suite owns the cases through pointers to this base, so destroying one has to reach the
    // derived class.
    virtual ~ValidationCase() = default;
    // A case that says nothing else shares the pool; the cylinder case overrides this.
    virtual Sharing sharing() const { return Sharing::Pool; }
    // The name --only selects the case by; a case without one runs only when none is chosen.
    virtual std::string key() const { return {}; }
    // Pool cases add their runs in ascending rank, so that the longest runs start first and the
    // threads finish together.
    virtual int longestFirstRank() const { return 0; }
    // The progress line before the runs of an EveryCore case.
    virtual std::string everyCoreNote() const { return {}; }
    // Adds one task per run; the tasks fill the case's slots.
    virtual void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) = 0;
    // Called once all runs are over. Each slot ends in a row, or in a pair's row, and a run
    // without a result gives failed rows rather than none.
    virtual void addRows(std::vector<ReportRow>& rows) = 0;
    // Adds the case's sections, none or more, and writes their plots into `dir`.
    virtual void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) = 0;
    virtual void addCostLines(std::vector<std::string>& lines) const = 0;
};

// Full size means 2 operators, 4 taus and 3 widths, 24 runs; the quick suite drops the widest
// channel and has 16.
class PoiseuilleCase final : public ValidationCase {
public:
    std::string key() const override { return "poiseuille"; }
    explicit PoiseuilleCase(bool quick) {
        mRuns.widths = quick ? std::vector<int>{8, 16} : std::vector<int>{8, 16, 32};
        // Sized once, in the constructor: the tasks keep references to single slots, so the vector
        // must not be resized after addRuns.
        mRuns.slots.resize(std::size(Operators) * std::size(PoiseuilleTaus) * mRuns.widths.size());
    }
    // The highest rank in the suite, so these runs are handed out after those of the other pooled
    // cases.
    int longestFirstRank() const override { return 3; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // Counts down so that the widest channels, which have the most nodes, start first within
        // the case.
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
                    // The setup is copied into the callable because it ends with this pass of the
                    // loop, long before a worker runs the task.
                    addTask(tasks, slot, progress, [setup] {
                        // The steady state is the normal end of a run; the step limit and the hour
                        // are there for one that does not settle.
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
        // Called while `p` is still the newest section, so the reference is valid when the image
        // names are appended.
        poiseuillePlots(mRuns, dir, p);
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    PoiseuilleRuns mRuns;
};

// The lid's no-slip plane: rows in the table only, its account is in the cavity's section.
class LidPlaneCase final : public ValidationCase {
public:
    std::string key() const override { return "lid-plane"; }
    // Takes no quick flag: the channel is eight rows high in either suite, so the same runs are
    // made.
    LidPlaneCase() {
        mRuns.slots.resize(Strelo::LB::MC::OpeningsCount * std::size(Operators) * std::size(LidPlaneTaus));
    }
    // After the cavities of rank 0 and ahead of the waves and channels.
    int longestFirstRank() const override { return 1; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // Goes through the library's own table of openings, so a rule added there gets its runs
        // here and its rows in lidPlaneRows without a change in this case.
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
    // Left empty on purpose, since the base class demands an override; the cavity's text refers to
    // these rows.
    void addSections(const std::filesystem::path&, std::vector<ReportSection>&) override {}
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    LidPlaneRuns mRuns;
};

class CavityCase final : public ValidationCase {
public:
    std::string key() const override { return "cavity"; }
    // The table is kept by reference and must outlive the case and its tasks. The path is stored
    // as well, because the report names it as the source when the table itself carries no source
    // line.
    CavityCase(bool quick, const GhiaTable& table, std::filesystem::path ghiaPath)
        : mTable(table), mGhiaPath(std::move(ghiaPath)) {
        // At 256 cells the grid is finer than the table's own (129 x 129) and the lid plane's
        // offset has changed sign: tau - 1 goes from -0.31 to +0.27 nodes.
        mRuns.sizes = quick ? std::vector<int>{32, 64} : std::vector<int>{64, 128, 256};
        mRuns.slots.resize(std::size(Operators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 0; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // A local name for the table, so that the callables capture it alone and not the case
        // object.
        const GhiaTable& table = mTable;
        mRuns.addRuns(tasks, progress, [&table](int cells, Collision op, std::string& label) {
            CavitySetup setup;
            setup.cells = cells;
            setup.op = op;
            label = std::string("cavity ") + CollisionName(setup.op) + " " + std::to_string(setup.cells) + " cells";
            // The inner callable copies the setup but refers to the table, which all runs share
            // and only read.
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
        // Comes after the paragraphs are assigned; the plots touch only the section's images, so
        // the texts stay as they are.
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
    std::string key() const override { return "cavity-re10000"; }
    // With a lid speed of 0.1 one pass of the lid takes 128 / 0.1 = 1280 steps.
    static constexpr int Cells = 128;
    static constexpr long Steps = 20000;  // 15.6 passes of the lid, 1280 steps each
    static constexpr double Cs = 0.17;
    // Looser than the physical bound of one lid speed, so that overshoots at the corners do not
    // fail a run that stays stable.
    static constexpr double MaxSpeed = 1.5;  // in units of the lid speed

    // One slot for each operator of the library with the model and one without it.
    HighReCavityCase() { mSlots.resize(2 * Strelo::LB::MC::CollisionCount); }
    int longestFirstRank() const override { return 0; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        for (const bool model : {true, false}) {
            for (const Strelo::LB::MC::CollisionRow& row : Strelo::LB::MC::CollisionRows) {
                HighReCavitySetup setup;
                setup.cells = Cells;
                setup.op = row.collision;
                setup.steps = Steps;
                // A coefficient of 0 is the run without the model.
                setup.smagorinsky = model ? Cs : 0.0;
                Slot<HighReCavityResult>& slot = at(model, row.collision);
                // The coefficient is spelled out in the label, in the row's name and in the
                // section's text, so a change of Cs has to be made there too.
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
                // A divergence does not lead here: it is a result with `diverged` set. Only a run
                // that threw has no result, and it fails with or without the model.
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
                // The test is reversed without the model: the plain run has to diverge, because
                // only then does the stable run show what the model does. A plain run that
                // survives all its steps is a failed check.
                const bool pass = model ? !r.diverged && r.maxSpeed <= MaxSpeed : r.diverged;
                // Five decimals, since tau is 0.5 + 3 * 0.00128 = 0.50384 and its distance from
                // 1/2 is what matters; three would show 0.504.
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
        // The block with the model comes first and the one without it starts at CollisionCount;
        // within a block the operator's own index counts.
        return mSlots[(model ? 0 : Strelo::LB::MC::CollisionCount) + Strelo::LB::MC::CollisionIndex(op)];
    }
    std::vector<Slot<HighReCavityResult>> mSlots;  // [with the model, without][operator]
};
// ---- end of the cavity at Re 10,000 -------------------------------------------------------

class ShearWaveCase final : public ValidationCase {
public:
    std::string key() const override { return "shear-wave"; }
    // Doubling the width makes the decay four times as long, and the channel grows with the number
    // of steps: four times the steps, four times the length and twice the height make about 32
    // times the node updates. The quick suite therefore keeps only the narrower width of each tau.
    explicit ShearWaveCase(bool quick) {
        mRuns.sizes = quick ? std::vector<WaveSize>{{0.6, 24}, {0.8, 32}, {1.0, 32}, {1.5, 64}}
                            : std::vector<WaveSize>{{0.6, 24}, {0.6, 48}, {0.8, 32}, {0.8, 64},
                                                    {1.0, 32}, {1.0, 64}, {1.5, 64}, {1.5, 128}};
        // Fixed here for the same reason as in the other cases: the tasks refer to the slots.
        mRuns.slots.resize(std::size(Operators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 2; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // The lambda captures nothing: the size and the operator come as arguments, and the
        // callable it returns owns its setup.
        mRuns.addRuns(tasks, progress, [](const WaveSize& size, Collision op, std::string& label) {
            ShearWaveSetup setup;
            setup.tau = size.tau;
            setup.width = size.width;
            setup.op = op;
            label = std::string("shear wave ") + CollisionName(setup.op) + " tau " + tauText(setup.tau) + " width " +
                    std::to_string(setup.width);
            return [setup] {
                // Only the timeout is given, because runShearWave sets the reporting interval and
                // the number of steps from the decay time.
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

// "At D 20 the accurate set has Cd, Cl inside the published intervals; Delta p outside.": the
// goal of the accurate set, for 2D-1 (steady) or 2D-2.
std::string insideAtTwenty(const CylinderRuleRuns& set, bool steady) {
    // Stays empty unless the list holds a successful run at D 20, which is how the sentence for a
    // missing result is chosen below.
    std::vector<std::pair<std::string, bool>> quantities;
    const auto& slots = steady ? set.steady : set.shedding;
    const auto& diameters = steady ? set.steadyDiameters : set.sheddingDiameters;
    for (std::size_t n = 0; n < slots.size(); ++n) {
        // Other diameters and failed runs are passed over. The index n serves both vectors, which
        // addRuns made equally long.
        if (diameters[n] != 20 || !slots[n].result) continue;
        const CylinderResult& r = *slots[n].result;
        if (steady) {
            // A deviation of exactly 0 means inside, with no allowance: this sentence reports the
            // goal itself, while the table's rows may grant some distance.
            quantities = {{"Cd", PublishedDrag20.deviation(r.dragCoefficient) == 0.0},
                          {"Cl", PublishedLift20.deviation(r.liftCoefficient) == 0.0},
                          {"Delta p", PublishedPressureDrop20.deviation(r.pressureDrop) == 0.0}};
        } else {
            quantities = {{"Cd max", PublishedDragMax100.deviation(r.drag.max) == 0.0},
                          {"Cl max", PublishedLiftMax100.deviation(r.lift.max) == 0.0},
                          {"St", PublishedStrouhal100.deviation(r.strouhal) == 0.0}};
        }
    }
    // The quick suite ends here for the steady case, since it runs D 10 alone.
    if (quantities.empty()) return "The accurate set has no result at D 20.";
    std::string inside, outside;
    for (const auto& [name, in] : quantities) {
        // A reference to the chosen list, so the comma is set by whether that list has an entry
        // yet.
        std::string& list = in ? inside : outside;
        list += (list.empty() ? "" : ", ") + name;
    }
    // With Cd and Cl inside and Delta p outside this gives "Cd, Cl inside the published intervals;
    // Delta p outside."; when all are inside the second half is dropped.
    return "At D 20 the accurate set has " + (inside.empty() ? std::string("no quantity") : inside) +
           " inside the published intervals" + (outside.empty() ? "." : "; " + outside + " outside.");
}

// The benchmark's steady case 2D-1 at Re 20, its shedding case 2D-2 at Re 100 and the inflow
// ramp 2D-3, a section each: the accurate set of rules at D 10, 20 and 40, and the staircase
// MRT of before beside it.
class CylinderCase final : public ValidationCase {
public:
    std::string key() const override { return "cylinder"; }
    explicit CylinderCase(bool quick) {
        // The reference is good until the second set is added below, which may move the elements;
        // everything on the accurate set has to be written before that.
        CylinderRuleRuns& accurate = mRuns.sets.emplace_back();
        accurate.name = "TRT, regularized, " + std::string(Strelo::LB::MC::WallsSpelling(AccurateWalls));
        accurate.rules.op = Collision::TRT;
        accurate.rules.openings = Openings::Regularized;
        accurate.rules.walls = AccurateWalls;
        accurate.accurate = true;
        // The quick suite keeps the cheapest diameter of each kind: 10 here and 20 for the two
        // unsteady cases.
        accurate.steadyDiameters = quick ? std::vector<int>{10} : std::vector<int>{10, 20, 40};
        // At D 10 the viscosity of Re 100 is too low for a stable TRT run at any velocity tried
        // (0.1 to 0.2; tau 0.53 to 0.56), with a smooth start too.
        accurate.sheddingDiameters = quick ? std::vector<int>{20} : std::vector<int>{20, 40};
        accurate.rampDiameters = quick ? std::vector<int>{20} : std::vector<int>{20, 40};
        // 2D-1 at U = 0.05 (Ma 0.087; tau 0.575, 0.65 and 0.8 at D 10, 20 and 40): at U = 0.1
        // Cd at D 20 is 5.5689, 0.02 % below the interval, at 0.05 5.5728, inside, and Delta p
        // 0.91 % below against 0.80 %.
        accurate.steadyVelocity = AccurateSteadyVelocity;
        accurate.unsteadyVelocity = accurateVelocity;
        accurate.rampVelocity = accurateRampVelocity;
        // From here on `accurate` may no longer be used, because this call can reallocate the
        // vector. The set must also stay the last one, as the plots take it by back().
        CylinderRuleRuns& staircase = mRuns.sets.emplace_back();
        staircase.name = "MRT, staircase";
        // Openings, walls and the steady velocity keep their defaults, and no ramp diameters are
        // given, so the set takes part in 2D-1 and 2D-2 only.
        staircase.rules.op = Collision::MRT;
        staircase.steadyDiameters = quick ? std::vector<int>{10} : std::vector<int>{10, 20, 40};
        // At D = 10 the lattice viscosity of Re 100 at U = 0.1 (tau 0.53) is too low for a stable MRT run.
        staircase.sheddingDiameters = quick ? std::vector<int>{20} : std::vector<int>{20, 40};
        staircase.unsteadyVelocity = staircaseVelocity;
    }
    // Each of these runs takes all the cores; in the pool it would compete with the other engines
    // and the timings of all would suffer.
    Sharing sharing() const override { return Sharing::EveryCore; }
    std::string everyCoreNote() const override {
        return "running the cylinder cases one after the other, each on every core";
    }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // Shared by the three kinds of run. The step limit is set so high that a run ends by its
        // own criterion or by the hour.
        const RunLimits limits{.maxSteps = 100'000'000, .timeout = std::chrono::seconds(3600)};
        for (CylinderRuleRuns& set : mRuns.sets) {
            const std::string rules = rulesText(set.rules);
            // The slots get their size before the first task of the set is made, because every
            // task keeps a reference to its slot. Calling addRuns a second time could move them
            // under tasks that already exist.
            set.steady.resize(set.steadyDiameters.size());
            set.shedding.resize(set.sheddingDiameters.size());
            set.ramp.resize(set.rampDiameters.size());
            for (std::size_t n = 0; n < set.steadyDiameters.size(); ++n) {
                // Starts from the set's operator, openings and walls; what follows fills in the
                // size and the flow.
                CylinderSetup setup = set.rules;
                setup.diameter = set.steadyDiameters[n];
                setup.reynolds = 20.0;
                setup.meanVelocity = set.steadyVelocity;
                set.steady[n].label = "cylinder 2D-1 " + rules + " D " + std::to_string(setup.diameter);
                addTask(tasks, set.steady[n], progress, [setup, limits] { return runCylinderSteady(setup, limits); });
            }
            for (std::size_t n = 0; n < set.sheddingDiameters.size(); ++n) {
                CylinderSetup setup = set.rules;
                setup.diameter = set.sheddingDiameters[n];
                setup.reynolds = 100.0;
                // The lattice velocity depends on the diameter here: the staircase set uses 2 / D,
                // so 0.1 at D 20 and 0.05 at D 40.
                setup.meanVelocity = set.unsteadyVelocity(setup.diameter);
                set.shedding[n].label = "cylinder 2D-2 " + rules + " D " + std::to_string(setup.diameter);
                addTask(tasks, set.shedding[n], progress, [setup, limits] { return runCylinderShedding(setup, limits); });
            }
            // Has no pass for the staircase set, whose list is empty, so its null rampVelocity is
            // not called.
            for (std::size_t n = 0; n < set.rampDiameters.size(); ++n) {
                CylinderSetup setup = set.rules;
                setup.diameter = set.rampDiameters[n];
                setup.reynolds = 100.0;
                // For the ramp this is the lattice velocity that stands for 1 m/s, the mean inflow
                // at the top of the ramp, not a constant inflow.
                setup.meanVelocity = set.rampVelocity(setup.diameter);
                set.ramp[n].label = "cylinder 2D-3 " + rules + " D " + std::to_string(setup.diameter);
                addTask(tasks, set.ramp[n], progress, [setup, limits] { return runCylinderRamp(setup, limits); });
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override { cylinderRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        // All three sections are made in one step and the references taken afterwards. Three calls
        // of addSection could each move the vector and leave the earlier references dangling, and
        // the plots below need all three at once.
        sections.resize(sections.size() + 3);
        ReportSection& cs = sections[sections.size() - 3];
        ReportSection& cu = sections[sections.size() - 2];
        ReportSection& cr = sections[sections.size() - 1];
        const std::string accurate = rulesText(mRuns.sets.front().rules);
        cs.title = "Cylinder in a channel at Re 20 (Schaefer and Turek, 2D-1)";
        cs.paragraphs = {
            "The benchmark of Schaefer and Turek (1996, 'Benchmark computations of laminar flow around a cylinder', "
            "test case 2D-1): a channel 22 x 4.1 diameters (2.2 m x 0.41 m at D = 0.1 m), the cylinder's centre 2 "
            "diameters from the inlet and from the bottom wall, a parabolic Velocity inlet with mean velocity U (lattice "
            "units; 0.05, Ma 0.087, for the accurate set, 0.1, Ma 0.17, for the staircase set), a Density outlet "
            "(density 1), nue = U D / 20. Two sets of rules: " +
                accurate +
                " (the accurate set: the cylinder's wall links cut where the exact circle crosses them, the flat "
                "channel walls halfway), and MRT with the reset openings and a staircase cylinder of Wall nodes "
                "(node centres inside the circle), as a comparison. Run from rest until Cd and Cl change by less "
                "than 1e-6 of Cd per convective time D / U.",
            "Cd = 2 Fx / (rho U^2 D), Cl = 2 Fy / (rho U^2 D) from the momentum exchange on the cylinder's wall links "
            "(the engine's Force over the cylinder's nodes), U the mean inflow, D in nodes. On the centre line (the cubic "
            "through the four node rows around it; the centre lies halfway between two of them, where a linear "
            "interpolation would miss the pressure's extremes at the front and rear points): the recirculation "
            "length L_a is the distance from the rear point x_c + D/2 to where ux turns positive (linear interpolation "
            "between the nodes), given in metres as L_a / D x 0.1 m; Delta p = (rho_front - rho_rear) / 3 with rho "
            "at the exact front and rear points x_c -+ D/2, extrapolated along the line by the parabola through the "
            "three nearest fluid nodes outside the circle (the pressure has a slope there in a viscous flow: the "
            "nearest node alone is off by up to a node of it; the list below gives both), converted to the "
            "benchmark's units as Delta p / (rho U^2) x (1 x 0.2^2).",
            "Tolerance: the accurate set: " + std::string(tolerance::CylinderAccurateReason) +
                "; the staircase set: " + tolerance::CylinderReason20 + ".",
        };
        // Added after the assignment of the list above, which would have replaced it.
        cs.paragraphs.push_back(insideAtTwenty(mRuns.sets.front(), true));
        // One paragraph made of Markdown list items, each ending in a line break; writeReport puts
        // the blank line after the whole.
        std::string nearest;
        for (const CylinderRuleRuns& set : mRuns.sets) {
            for (const Slot<CylinderResult>& slot : set.steady) {
                if (!slot.result) continue;
                const CylinderResult& r = *slot.result;
                nearest += "- " + rulesText(r.setup) + ", D " + std::to_string(r.setup.diameter) + ": Delta p " +
                           fixed(r.pressureDrop, 5) + " extrapolated, " + fixed(r.pressureDropNearest, 5) +
                           " from the nearest fluid nodes\n";
            }
        }
        // Left out when no steady run succeeded, so no heading stands over an empty list. The
        // blank line inside separates the heading from the list items.
        if (!nearest.empty()) cs.paragraphs.push_back("Delta p both ways:\n\n" + nearest);
        cu.title = "Cylinder in a channel at Re 100 (Schaefer and Turek, 2D-2)";
        cu.paragraphs = {
            "Test case 2D-2 of the same benchmark: the same channel, nue = U D / 100; the accurate set at U = 0.05 "
            "(Ma 0.087; tau 0.53 at D 20, 0.56 at D 40), the staircase set at U = 2 / D (0.1 at D 20, 0.05 at D 40, "
            "tau 0.56). At D 10 no TRT run is stable at Re 100 (U from 0.1 to 0.2, tau 0.53 to 0.56, a smooth start "
            "too): the accurate set starts at D 20. Run from rest until "
            "the lift's amplitude agrees within 0.5 % on the two halves of a window of 40 convective times D / U (at "
            "least 100 of them from the start; checked every 10); over that window Cd max and Cd mean, Cl max and its "
            "amplitude (max - min) / 2, and St = f D / U with f from the upward crossings of the mean lift "
            "(interpolated linearly, about 100 samples per period). The published values are the maxima Cd max and Cl "
            "max.",
            "Tolerance: the accurate set: " + std::string(tolerance::CylinderAccurateReason) +
                "; the staircase set: " + tolerance::CylinderReason100 + ".",
            insideAtTwenty(mRuns.sets.front(), false),
            "Finding (staircase MRT): Cl max depends on the Mach number. At D = 40 with U = 0.1 (Ma 0.17, tau 0.62) Cl "
            "max is 1.111, Cd max 3.336, St 0.2953; with U = 0.05 (Ma 0.087, tau 0.56) 1.007, 3.275 and 0.2988. A run "
            "at D = 10 (U = 0.1, tau 0.53) diverges.",
        };
        // Built like the list of pressure drops: one item per successful run, with the values that
        // have no row in the table, such as the mean, the amplitudes and the start of the window.
        std::string cylinderList;
        for (const CylinderRuleRuns& set : mRuns.sets) {
            for (const Slot<CylinderResult>& slot : set.shedding) {
                if (!slot.result) continue;
                const CylinderResult& r = *slot.result;
                cylinderList += "- " + rulesText(r.setup) + ", D " + std::to_string(r.setup.diameter) + ": Cd max " +
                                fixed(r.drag.max, 4) + ", mean " + fixed(r.drag.mean, 4) + ", amplitude " +
                                fixed(r.drag.amplitude, 4) + "; Cl max " + fixed(r.lift.max, 4) + ", min " +
                                fixed(r.lift.min, 4) + ", amplitude " + fixed(r.lift.amplitude, 4) + "; St " +
                                fixed(r.strouhal, 4) + " over " + std::to_string(r.lift.periods) +
                                " periods from t U / D = " + fixed(r.windowStart, 1) + " (lift amplitude drift " +
                                percent(r.liftDrift) + ")\n";
            }
        }
        if (!cylinderList.empty()) cu.paragraphs.push_back(cylinderList);
        cr.title = "Cylinder in a channel with an inflow ramp (Schaefer and Turek, 2D-3)";
        cr.paragraphs = {
            "Test case 2D-3: the same channel from rest, the inflow's peak Um(t) = 1.5 sin(pi t / 8) m/s for 0 <= t <= "
            "8 s, nue = 1e-3 (Re 100 at the top, where the mean inflow is 1 m/s). In lattice units U stands for 1 m/s "
            "(0.05 at D 20, 0.025 at D 40: the lift maximum depends on the Mach number, 0.436 at D 40 with U = 0.05) "
            "and nue = U D / 100; a second is D / (0.1 U) steps (128000 at D = 40). Every few steps (the list "
            "below) the run driver's callback sets the inlet column of the geometry to the parabola of the ramp at the "
            "middle of the next interval and hands it to the running engine (UpdateMatrices at the same size: a "
            "Velocity node that stays one takes the new velocity and keeps its populations; every other node keeps "
            "its state). cD = 2 Fx / (rho 1^2 D), cL likewise, scaled by the top mean velocity 1 m/s; their maxima "
            "refined by the parabola through the largest sample and its neighbours; Delta p(t) = p_front - p_rear as "
            "in 2D-1 (benchmark units), at t = 8 s interpolated between the samples around it.",
            "Tolerance: " + std::string(tolerance::CylinderRampReason) + ".",
            "Finding: each update is a small jump of the inflow and sends a pressure pulse of about rho c_s dU "
            "through the channel. With a quarter as many updates (2000 over the 8 s) Delta p at 8 s moves from "
            "-0.102 to -0.087 at D 20 and cL max from 0.487 to 0.492 at D 40; an update costs about eight steps "
            "(the engine's geometry pass and its wall links built again), so the inlet is updated at every "
            "sample, 8000 times.",
        };
        // Lists the times of the two maxima and how many steps lie between two updates of the
        // inlet, which the table does not show.
        std::string rampList;
        for (const CylinderRuleRuns& set : mRuns.sets) {
            for (const Slot<CylinderRampResult>& slot : set.ramp) {
                if (!slot.result) continue;
                const CylinderRampResult& r = *slot.result;
                rampList += "- " + rulesText(r.setup) + ", D " + std::to_string(r.setup.diameter) + ": cD max " +
                            fixed(r.dragMax, 4) + " at t = " + fixed(r.dragMaxTime, 3) + " s, cL max " +
                            fixed(r.liftMax, 4) + " at t = " + fixed(r.liftMaxTime, 3) + " s, Delta p(8 s) " +
                            fixed(r.pressureDropEnd, 4) + "; " + std::to_string(r.steps) + " steps, the inlet updated every " +
                            std::to_string(r.updateEvery) + " steps\n";
            }
        }
        if (!rampList.empty()) cr.paragraphs.push_back(rampList);
        // The order of these three calls is the order of the images in the report: the charts over
        // the diameter come first, then the histories. The texts above are finished by now, and
        // only image names are appended.
        cylinderResolutionPlots(mRuns, dir, cs, cu, cr);
        cylinderRampPlot(mRuns, dir, cr);
        // Takes the last set, the staircase one; the accurate set appears in the charts over the
        // diameter and in the ramp's history.
        cylinderPlots(mRuns.sets.back(), dir, cs, cu);
    }
    void addCostLines(std::vector<std::string>& lines) const override {
        // The lines follow the order in which the tasks were made, which is also the order of the
        // runs, as these go one after the other.
        for (const CylinderRuleRuns& set : mRuns.sets) {
            costLines(set.steady, lines);
            costLines(set.shedding, lines);
            costLines(set.ramp, lines);
        }
    }

private:
    CylinderRuns mRuns;
};

// Poiseuille flow with TRT at its magic parameter 3/16, which puts the bounce-back walls
// exactly halfway: driven by a Velocity inlet and a Density outlet with the regularized rule,
// and by a body force along a periodic channel.
class PoiseuilleTrtCase final : public ValidationCase {
public:
    std::string key() const override { return "poiseuille-trt"; }
    explicit PoiseuilleTrtCase(bool quick) {
        // The quick suite keeps width 8 only, the smallest grid; this case has no check between
        // two widths, so one is enough.
        mWidths = quick ? std::vector<int>{8} : std::vector<int>{8, 16, 32};
        // Two drives, four taus and the widths: 24 runs in full and 8 in the quick suite.
        mSlots.resize(2 * std::size(PoiseuilleTaus) * mWidths.size());
    }
    int longestFirstRank() const override { return 3; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // Drive 0 is the inlet and 1 the body force, here and in addRows; both read the slots by
        // this number.
        for (std::size_t d = 0; d < 2; ++d) {
            for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
                for (std::size_t w = 0; w < mWidths.size(); ++w) {
                    PoiseuilleSetup setup;
                    setup.width = mWidths[w];
                    setup.tau = PoiseuilleTaus[t];
                    setup.op = Collision::TRT;
                    setup.drive = d == 0 ? PoiseuilleDrive::Inlet : PoiseuilleDrive::BodyForce;
                    // Set for the body force as well, though the text describes its channel as
                    // periodic, without an inlet or an outlet.
                    setup.openings = Openings::Regularized;
                    // To the last bits: the body force's profile until its change per step falls
                    // under the rounding of its values.
                    setup.steadyChangePerStep = d == 0 ? 1e-15 : 1e-16;
                    Slot<PoiseuilleResult>& slot = at(d, t, w);
                    slot.label = std::string("Poiseuille TRT ") + (d == 0 ? "regularized inlet" : "body force") +
                                 " tau " + tauText(setup.tau) + " width " + std::to_string(setup.width);
                    // An odd interval: a mode that changes its sign every step shows in the change.
                    addTask(tasks, slot, progress, [setup] {
                        // Twice the step limit of the LBGK and MRT case, as these runs have to
                        // settle to a change of 1e-15 or 1e-16 of the peak instead of the default
                        // 1e-12.
                        return runPoiseuille(setup, RunLimits{.reportInterval = 101, .maxSteps = 4'000'000,
                                                              .timeout = std::chrono::seconds(3600)});
                    });
                }
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override {
        for (std::size_t d = 0; d < 2; ++d) {
            const std::string name = d == 0 ? "Poiseuille, TRT, regularized inlet and outlet"
                                            : "Poiseuille, TRT, body force, periodic channel";

            for (std::size_t t = 0; t < std::size(PoiseuilleTaus); ++t) {
                for (std::size_t w = 0; w < mWidths.size(); ++w) {
                    const Slot<PoiseuilleResult>& slot = at(d, t, w);
                    const std::string resolution =
                        "width " + std::to_string(mWidths[w]) + ", tau " + tauText(PoiseuilleTaus[t]);
                    if (!slot.result) {
                        rows.push_back(failedRow(name, Collision::TRT, resolution, slot.failure));
                        continue;
                    }
                    const PoiseuilleResult& r = *slot.result;
                    // The inlet runs share one limit. The force runs are compared with the exact
                    // parabola itself, and their limit depends on the width and the viscosity of
                    // each run.
                    const double limit = d == 0 ? tolerance::PoiseuilleTrtRegularized
                                                : tolerance::poiseuilleTrtForce(r.setup.width, r.nue);
                    rows.push_back({name, "TRT, magic 3/16", resolution + " (" + nodesText(r.nx, r.ny) + ")",
                                    scientific(r.relativeL2) + " (relative L2)", "<= " + scientific(limit),
                                    r.relativeL2 <= limit});
                }
            }
        }
    }
    // The section has text only; the profiles would lie on the parabola to the width of a line.
    void addSections(const std::filesystem::path&, std::vector<ReportSection>& sections) override {
        ReportSection& p = addSection(sections, "Plane Poiseuille flow with TRT");
        p.paragraphs = {
            "TRT with its magic parameter Lambda = 3/16 puts a bounce-back wall exactly halfway between its nodes and "
            "the fluid's at every tau, so the parabola is the steady solution of the discrete equations. Two drives: "
            "the channel of the Poiseuille rows above (uniform Velocity inlet, Density outlet, six widths long, the "
            "section in the middle, compared with the parabola of the same flow rate) with the regularized openings; "
            "and a channel four columns long, periodic in x, driven by the body force F = 12 nue U / H^2 (the same "
            "mean velocity U, or half the engine's largest force when that is less), compared with the exact parabola "
            "F / (2 nue) s (H - s) itself, no flow rate fitted. They run until the section's profile changes by less "
            "than 1e-15 (the inlet) or 1e-16 (the force) of its peak per step.",
            std::string("Tolerance: ") + tolerance::PoiseuilleTrtReason + ".",
        };
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mSlots, lines); }

private:
    Slot<PoiseuilleResult>& at(std::size_t drive, std::size_t tau, std::size_t width) {
        // Width varies fastest, then tau, then the drive: with three widths, drive 1, tau 0, width
        // 2 is slot (1 * 4 + 0) * 3 + 2 = 14.
        return mSlots[(drive * std::size(PoiseuilleTaus) + tau) * mWidths.size() + width];
    }
    std::vector<int> mWidths;
    std::vector<Slot<PoiseuilleResult>> mSlots;  // [drive][tau][width]
};

// The lid-driven cavity with the regularized openings: the lid holds the flow at its row, so
// the cavity is N + 1/2 high at every tau; every operator.
class CavityRegularizedCase final : public ValidationCase {
public:
    std::string key() const override { return "cavity-regularized"; }
    // Holds the same table as the other cavity case, by reference, so it must live until the last
    // task has run.
    CavityRegularizedCase(bool quick, const GhiaTable& table) : mTable(table) {
        mRuns.sizes = quick ? std::vector<int>{32} : std::vector<int>{64, 128};
        // Sized by AllOperators, and the loops below must use that list too; with Operators the
        // TRT slots would stay empty and be reported as failed.
        mRuns.slots.resize(std::size(AllOperators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 0; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        const GhiaTable& table = mTable;
        // The largest cavity starts first, which puts the longest runs at the head of the pool.
        for (std::size_t n = mRuns.sizes.size(); n-- > 0;) {
            for (std::size_t o = 0; o < std::size(AllOperators); ++o) {
                CavitySetup setup;
                setup.cells = mRuns.sizes[n];
                setup.op = AllOperators[o];
                // The one setting in which the setup differs from that of the other cavity case,
                // apart from its sizes and operators.
                setup.openings = Openings::Regularized;
                Slot<CavityResult>& slot = mRuns.at(o, n);
                slot.label = std::string("cavity regularized ") + CollisionName(setup.op) + " " +
                             std::to_string(setup.cells) + " cells";
                addTask(tasks, slot, progress, [setup, &table] {
                    return runCavity(setup, table,
                                     RunLimits{.reportInterval = 500, .maxSteps = 2'000'000,
                                               .timeout = std::chrono::seconds(3600)});
                });
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override {
        for (std::size_t o = 0; o < std::size(AllOperators); ++o) {
            for (std::size_t n = 0; n < mRuns.sizes.size(); ++n) {
                const Slot<CavityResult>& slot = mRuns.at(o, n);
                const std::string resolution = std::to_string(mRuns.sizes[n]) + " x " +
                                               std::to_string(mRuns.sizes[n]) + " cells";
                const std::string name = "Lid-driven cavity, Re 100, regularized lid";
                if (!slot.result) {
                    rows.push_back(failedRow(name, AllOperators[o], resolution, slot.failure));
                    continue;
                }
                const CavityResult& r = *slot.result;
                // A limit of its own for each grid. Unlike the other cavity case there is one row
                // per run, because the lid's effective plane is its row, and there are no ratio
                // rows.
                const double limit = tolerance::cavityRegularized(r.setup.cells);
                rows.push_back({name, CollisionName(AllOperators[o]), resolution + ", tau " + fixed(r.tau, 3),
                                percent(r.maxDeviation()) + " of the lid speed (u " + percent(r.atPlane.maxDeviationU) +
                                    ", v " + percent(r.atPlane.maxDeviationV) + ")",
                                "<= " + percent(limit), r.maxDeviation() <= limit});
            }
        }
    }
    void addSections(const std::filesystem::path&, std::vector<ReportSection>& sections) override {
        ReportSection& c = addSection(sections, "Lid-driven cavity at Re 100 with the regularized lid");
        c.paragraphs = {
            "The cavity of the section above, its lid row and walls the same, with the regularized openings: the lid "
            "row takes its density from the populations it knows and its unknown ones from the bounced-back "
            "non-equilibrium part, and holds the flow on its own row at every tau (the corners keep the reset). The "
            "cavity is then N + 1/2 high and the centre lines are scaled to it; LBGK, MRT and TRT (magic 3/16).",
            std::string("Tolerance: ") + tolerance::CavityRegularizedReason + ".",
        };
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    const GhiaTable& mTable;
    // A layout like that of OperatorRuns, kept separate because that template's loops cover LBGK
    // and MRT only.
    struct Runs {
        std::vector<int> sizes;
        std::vector<Slot<CavityResult>> slots;  // [operator][size]
        Slot<CavityResult>& at(std::size_t op, std::size_t n) { return slots[op * sizes.size() + n]; }
    } mRuns;
};

// The Taylor-Green vortex on a periodic box, every operator, in diffusive scaling.
class TaylorGreenCase final : public ValidationCase {
public:
    std::string key() const override { return "taylor-green"; }
    explicit TaylorGreenCase(bool quick) {
        // Each size is twice the one before, which the order formula needs; the quick suite gives
        // one pair and so one order per operator.
        mRuns.sizes = quick ? std::vector<int>{16, 32} : std::vector<int>{16, 32, 64, 128};
        mRuns.slots.resize(std::size(AllOperators) * mRuns.sizes.size());
    }
    int longestFirstRank() const override { return 2; }
    void addRuns(std::vector<std::function<void()>>& tasks, Progress& progress) override {
        // A run lasts 1 / (2 nue k^2) steps, about 32 at n = 16 and 2075 at n = 128. Steps and
        // nodes both grow with n^2, so each doubling costs 16 times as much, and the largest goes
        // first.
        for (std::size_t n = mRuns.sizes.size(); n-- > 0;) {
            for (std::size_t o = 0; o < std::size(AllOperators); ++o) {
                TaylorGreenSetup setup;
                setup.size = mRuns.sizes[n];
                setup.op = AllOperators[o];
                Slot<TaylorGreenResult>& slot = mRuns.at(o, n);
                slot.label = std::string("Taylor-Green ") + CollisionName(setup.op) + " " + std::to_string(setup.size);
                addTask(tasks, slot, progress, [setup] {
                    // The number of steps follows from the setup, so only the timeout is given.
                    return runTaylorGreen(setup, RunLimits{.timeout = std::chrono::seconds(600)});
                });
            }
        }
    }
    void addRows(std::vector<ReportRow>& rows) override { taylorGreenRows(mRuns, rows); }
    void addSections(const std::filesystem::path& dir, std::vector<ReportSection>& sections) override {
        ReportSection& t = addSection(sections, "Taylor-Green vortex on a periodic box");
        t.paragraphs = {
            "An n x n box of Fluid nodes, periodic in x and y, holds one period of the vortex u = -u0 cos(kx) sin(ky), "
            "v = u0 sin(kx) cos(ky), k = 2 pi / n, started from the equilibrium of that velocity and of its pressure "
            "-u0^2/4 (cos 2kx + cos 2ky) (RestoreState through the run driver's StartFrom). Diffusive scaling: tau "
            "0.8 and u0 = 0.32 / n, so Re = u0 n / nue = 3.2 at every n and the run lasts 1 / (2 nue k^2) steps, "
            "until the amplitude is 1/e. The error is the relative L2 norm of u - u_exact over every node; the "
            "observed order between n and 2n is log2 of the ratio of the errors.",
            std::string("Tolerance: ") + tolerance::TaylorGreenReason + ".",
        };
        taylorGreenPlot(mRuns, dir, t);
    }
    void addCostLines(std::vector<std::string>& lines) const override { costLines(mRuns.slots, lines); }

private:
    TaylorGreenRuns mRuns;
};

// Keeps the cases whose keys `only` names, all when it is empty.
void selectCases(std::vector<std::unique_ptr<ValidationCase>>& cases, const std::vector<std::string>& only) {
    // Without a choice all cases stay, those without a key included.
    if (only.empty()) return;
    for (const std::string& key : only) {
        // Every name is checked before a case is removed, so a misspelt one stops the suite before
        // the first run instead of quietly shortening it. A name given twice does no harm.
        const bool known = std::any_of(cases.begin(), cases.end(), [&](const auto& c) { return c->key() == key; });
        if (!known) {
            std::string keys;
            for (const auto& c : cases) {
                // A case without a key cannot be chosen, so it is not offered in the message.
                if (c->key().empty()) continue;
                keys += (keys.empty() ? "" : ", ") + c->key();
            }
            throw std::invalid_argument("--only " + key + ": no such case; expected one of " + keys);
        }
    }
    // Removes what was not named and keeps the order of the rest: the report follows the suite's
    // order, not that of the command line.
    std::erase_if(cases, [&](const auto& c) { return std::find(only.begin(), only.end(), c->key()) == only.end(); });
}

}  // namespace

// Written out by hand in the order in which runSuite adds the cases. It has to agree with their
// key() functions: selectCases reads those and not this list, so a name missing here would still
// be accepted there.
std::vector<std::string> CaseKeys() {
    return {"poiseuille", "poiseuille-trt", "lid-plane", "cavity", "cavity-regularized", "cavity-re10000", "shear-wave", "taylor-green", "cylinder"};
}

bool runSuite(const SuiteOptions& options, std::ostream& out) {
    // Declared before the cases, which refer to it, and so destroyed after them. It is read even
    // when the chosen cases do not use it.
    const GhiaTable table = loadGhiaTable(options.ghiaTable);
    // Shared by all tasks, by reference, so it too has to outlive them.
    Progress progress(out);

    // In the order of the report's table and sections.
    std::vector<std::unique_ptr<ValidationCase>> cases;
    // The position in this list decides the order in the report only; the order of the runs comes
    // from the ranks below.
    cases.push_back(std::make_unique<PoiseuilleCase>(options.quick));
    cases.push_back(std::make_unique<PoiseuilleTrtCase>(options.quick));
    cases.push_back(std::make_unique<LidPlaneCase>());
    cases.push_back(std::make_unique<CavityCase>(options.quick, table, options.ghiaTable));
    cases.push_back(std::make_unique<CavityRegularizedCase>(options.quick, table));
    cases.push_back(std::make_unique<HighReCavityCase>());
    cases.push_back(std::make_unique<ShearWaveCase>(options.quick));
    cases.push_back(std::make_unique<TaylorGreenCase>(options.quick));
    cases.push_back(std::make_unique<CylinderCase>(options.quick));
    // Done before a task exists, so the cases left out cost nothing and add neither rows nor
    // sections.
    selectCases(cases, options.only);

    // Plain pointers beside the owning list: these can be sorted for the runs while `cases` keeps
    // the report's order.
    std::vector<ValidationCase*> pooled;
    for (const auto& c : cases)
        if (c->sharing() == Sharing::Pool) pooled.push_back(c.get());
    // Ascending rank: the three cavity cases first, then the lid's plane, the shear wave with the
    // Taylor-Green vortex, and the Poiseuille channels last. A stable sort keeps cases of equal
    // rank in the order of the report.
    std::stable_sort(pooled.begin(), pooled.end(), [](const ValidationCase* a, const ValidationCase* b) {
        return a->longestFirstRank() < b->longestFirstRank();
    });
    // The runs of all pooled cases go into one list, so a thread that finishes a case's last run
    // goes straight on with the next case instead of waiting for the others.
    std::vector<std::function<void()>> tasks;
    for (ValidationCase* c : pooled) c->addRuns(tasks, progress);
    progress.line("running " + std::to_string(tasks.size()) + " cases on " + std::to_string(options.jobs) + " threads");
    // Returns when the last worker has been joined; from here on the slots of the pooled cases can
    // be read without a lock.
    runAll(tasks, options.jobs);
    // Starts only now, with the pool empty, so that each of these runs finds all cores free.
    for (const auto& c : cases) {
        if (c->sharing() != Sharing::EveryCore) continue;
        progress.line(c->everyCoreNote());
        std::vector<std::function<void()>> alone;
        c->addRuns(alone, progress);
        // A single worker, whatever number of jobs was asked for, because the run itself spreads
        // over the cores.
        runAll(alone, 1);
    }

    // Needed before addSections, which writes the plots into this directory. It is no error when
    // the directory exists already.
    std::filesystem::create_directories(options.outDir);
    std::vector<ReportRow> rows;
    // A loop of its own over `cases`, not over the sorted pool, so the table has the same order in
    // every run of the suite.
    for (const auto& c : cases) c->addRows(rows);
    std::vector<ReportSection> sections;
    // Draws the images as well, so they exist before the report that links to them is written.
    for (const auto& c : cases) c->addSections(options.outDir, sections);

    // The last section to be added, which keeps this reference valid down to its use below.
    ReportSection& cost = addSection(sections, "Cost of the runs");
    std::vector<std::string> lines;
    for (const auto& c : cases) c->addCostLines(lines);
    std::string list;
    // The lines begin with a dash and are joined by single line breaks, so they form one list; as
    // separate paragraphs each would get blank lines around it.
    for (const std::string& line : lines) list += line + "\n";
    cost.paragraphs = {"Wall time of each run, " + std::to_string(options.jobs) +
                           " runs at a time (each engine steps on its own worker thread); the cylinder runs one "
                           "at a time, each on every core.",
                       list};

    // One failed row is enough to turn the verdict, a run that threw included, since its row has
    // pass false.
    bool allPass = true;
    for (const ReportRow& row : rows) allPass = allPass && row.pass;
    const std::vector<std::string> preamble = {
        "Written by strelo-validate" + std::string(options.quick ? " --quick (the sizes the tests run)" : "") +
            ". Every case drives the engine through its public API (construct, subscribe to TimeStepsCalculated, "
            "RunLBGK or RunMRT, CopyFields in the handler, Stop). All quantities in lattice units, except the "
            "cylinder's recirculation length and pressure "
            "difference (in the benchmark's units).",
    };
    // Written whether or not the checks passed, so a failed suite can be looked into. An error in
    // writing leaves by an exception, not through the return value.
    writeReport(options.outDir / "report.md", preamble, rows, sections);
    progress.line(std::string(allPass ? "all checks pass" : "SOME CHECKS FAIL") + "; report in " +
                  (options.outDir / "report.md").string());
    // False means that at least one check failed, not that the suite broke off: all runs were made
    // and the report exists.
    return allPass;
}

}  // namespace strelo_validate
