// The run loop: the worker's handler pauses the engine at each stop point and hands the step
// to the main thread, which checks, draws, steers and resumes.
//
// The handler runs on the worker while it holds the engine lock, so it does nothing that
// waits: it counts, and at a stop point it sets the engine's pause flag (the worker then
// waits at the top of its next step, its fields still those of this step) and posts the
// step. The main thread never holds the mailbox while it calls the engine.

#include "SimulationRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>

#include "Interrupt.h"
#include "OutputFiles.h"
#include "Progress.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "VtkWriter.h"
#include "platform/MessageBox.h"

namespace strelo_sim {

namespace {

using Clock = std::chrono::steady_clock;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;

constexpr auto PollInterval = std::chrono::milliseconds(100);

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The one step the worker has stopped at, handed from the handler to the main thread.
class StopPointMailbox {
public:
    void Post(long long step) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPending = step;
        }
        mPosted.notify_one();
    }

    std::optional<long long> Take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        mPosted.wait_for(lock, timeout, [this] { return mPending.has_value(); });
        return std::exchange(mPending, std::nullopt);
    }

private:
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::optional<long long> mPending;
};

// Shows the library's message boxes as one line on standard error and counts them, so that
// the run learns of a failure the library reported and swallowed.
class MessageBoxLine {
public:
    MessageBoxLine()
        : mScope([this](const std::string& text, const std::string& caption, Strelo::Platform::MessageBoxButtons,
                        Strelo::Platform::MessageBoxIcon) {
              std::string line = text;
              while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
              std::fprintf(stderr, "strelo-sim: %s: %s\n", caption.c_str(), line.c_str());
              mShown.fetch_add(1);
          }) {}

    unsigned Shown() const { return mShown.load(); }

private:
    std::atomic<unsigned> mShown{0};
    Strelo::Platform::ScopedMessageBoxHandler mScope;
};

struct NodeRef {
    int x;
    int y;
};

std::optional<NodeRef> firstNonFinite(const LBFieldSnapshot& f) {
    for (int x = 0; x < f.SizeX(); ++x)
        for (int y = 0; y < f.SizeY(); ++y)
            if (!std::isfinite(f.Rho()[x][y]) || !std::isfinite(f.Ux()[x][y]) || !std::isfinite(f.Uy()[x][y]))
                return NodeRef{x, y};
    return std::nullopt;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string likelyCause(const RunPlan& plan) {
    const bool tauLow = plan.tau < 0.55;
    const bool fast = plan.velocity > 0.3;
    const std::string tauText = "tau = " + fixed(plan.tau, 4) + " too close to 0.5 or below it (raise --nu, lower --re "
                                "or refine with --resolution)";
    const std::string speedText = "the lattice velocity " + fixed(plan.velocity, 3) + " too high (lower --velocity)";
    if (tauLow && fast) return tauText + ", and " + speedText;
    if (fast) return speedText;
    if (tauLow) return tauText;
    return tauText + ", or " + speedText;
}

bool isPictureStep(const RunPlan& plan, long long step) { return step % plan.every == 0 || step == plan.steps; }

bool isStopPoint(const RunPlan& plan, long long step) {
    if (isPictureStep(plan, step)) return true;
    return std::any_of(plan.actions.begin(), plan.actions.end(),
                       [step](const SteeringAction& a) { return a.step == step; });
}

struct Tally {
    long long pictures = 0;
    long long vtkFiles = 0;
    double nodeUpdates = 0.0;
    double pausedSeconds = 0.0;
};

std::string summary(const RunPlan& plan, long long steps, double wallSeconds, const Tally& t, bool log) {
    const double computeSeconds = std::max(wallSeconds - t.pausedSeconds, 1e-9);
    std::string text = plan.caseName + ": " + std::to_string(steps) + " steps in " + formatDuration(wallSeconds) +
                       ", mean " + fixed(t.nodeUpdates / computeSeconds / 1e6, 1) + " MLUPS; " +
                       std::to_string(t.pictures) + (t.pictures == 1 ? " picture" : " pictures");
    if (plan.vtk) text += ", " + std::to_string(t.vtkFiles) + " VTK files";
    if (log) text += ", the output-node log";
    return text + " in " + plan.out.string();
}

}  // namespace

int engineInterval(const RunPlan& plan, long long progressQuantum) {
    long long interval = std::gcd(plan.every, plan.steps);
    for (const SteeringAction& a : plan.actions) interval = std::gcd(interval, a.step);
    if (progressQuantum > 0) interval = std::gcd(interval, progressQuantum);
    return static_cast<int>(interval);  // divides plan.steps, which fits an int
}

int runSimulation(const RunPlan& plan) {
    const bool createdFolder = prepareOutputFolder(plan.out);
    const std::filesystem::path logPath = plan.out / OutputNodeLogName;
    std::error_code ignored;
    // The engine appends to its log; each run starts a fresh one.
    if (plan.outputNode) std::filesystem::remove(logPath, ignored);

    Progress progress(progressModeFor(stdout, plan.quiet), stdout);
    for (const std::string& w : plan.warnings) std::fprintf(stderr, "strelo-sim: %s\n", w.c_str());
    const GeometryPtr first = plan.geometry;
    {
        std::string line = plan.caseName + ": " + std::to_string(first->SizeX()) + " x " +
                           std::to_string(first->SizeY()) + " nodes";
        if (plan.reynolds) line += ", Re " + fixed(*plan.reynolds, 1);
        line += ", nu " + fixed(plan.nu, 5) + ", tau " + fixed(plan.tau, 4) + ", " + collisionName(plan.collision) +
                ", " + std::to_string(plan.steps) + " steps, pictures every " + std::to_string(plan.every) +
                " steps to " + plan.out.string();
        progress.Note(line);
    }

    // Declared before the engine: the worker's handler uses them until the engine is gone.
    MessageBoxLine boxes;
    StopPointMailbox mailbox;
    std::atomic<long long> stepsDone{0};
    const long long quantum = progress.Mode() == ProgressMode::Bar ? std::max(1LL, plan.steps / 200) : 0;
    const int interval = engineInterval(plan, quantum);

    std::unique_ptr<LBComputationMCUnsafe> engine;
    try {
        const int outX = plan.outputNode ? plan.outputNode->x : -1;
        const int outY = plan.outputNode ? plan.outputNode->y : -1;
        engine = std::make_unique<LBComputationMCUnsafe>(*first, plan.nu, interval, outX, outY, logPath);
    } catch (...) {
        if (createdFolder) std::filesystem::remove(plan.out, ignored);
        throw;
    }
    PictureMaker pictures(*engine, plan.picture, cellPixelsFor(first->SizeX(), first->SizeY()));
    LBFieldSnapshot fields;

    engine->add_TimeStepsCalculated(Strelo::LB::Core::TimeStepsCalculatedEventHandler(
        [&](Strelo::LB::Core::ILBComputation& sender, const Strelo::LB::Core::EventArgs&) {
            const long long done = stepsDone.load() + interval;
            stepsDone.store(done);
            if (isStopPoint(plan, done)) {
                sender.Pause();
                mailbox.Post(done);
            }
        }));

    InterruptGuard interrupt;
    const Clock::time_point start = Clock::now();
    GeometryPtr geometry = first;
    long long nodes = activeNodes(*geometry);
    long long lastStop = 0;
    Tally tally;
    auto sample = [&](long long done) {
        ProgressSample s;
        s.stepsDone = done;
        s.totalSteps = plan.steps;
        const double wall = secondsSince(start);
        const double engineNups = engine->Nups();
        const double computeSeconds = wall - tally.pausedSeconds;
        s.mnups = engineNups > 0.0 ? engineNups / 1e6
                                   : (computeSeconds > 0.0 ? (tally.nodeUpdates + nodes * (done - lastStop)) /
                                                                 computeSeconds / 1e6
                                                           : 0.0);
        if (done > 0) s.secondsLeft = wall * static_cast<double>(plan.steps - done) / static_cast<double>(done);
        return s;
    };

    int status = ExitDone;
    std::string failure;
    if (plan.collision == Collision::Lbgk)
        engine->RunLBGK();
    else
        engine->RunMRT();

    try {
        for (;;) {
            const std::optional<long long> point = mailbox.Take(PollInterval);
            if (InterruptGuard::Requested()) {
                engine->Stop();
                status = ExitInterrupted;
                failure = "interrupted at step " + std::to_string(stepsDone.load()) + " or a little after; " +
                          std::to_string(tally.pictures) + " pictures written, each of them complete";
                break;
            }
            if (!point) {
                if (!engine->Running()) {
                    status = ExitFailed;
                    failure = "the engine ended the run by its failure path after step " +
                              std::to_string(stepsDone.load());
                    break;
                }
                progress.Tick(sample(stepsDone.load()), secondsSince(start));
                continue;
            }

            // The worker is paused with the fields of this step.
            const long long step = *point;
            const Clock::time_point pausedAt = Clock::now();
            tally.nodeUpdates += static_cast<double>(nodes) * static_cast<double>(step - lastStop);
            lastStop = step;
            const bool last = step >= plan.steps;
            const GeometryPtr pictured = geometry;
            std::optional<Picture> picture;
            if (isPictureStep(plan, step)) {
                if (!engine->CopyFields(fields)) {
                    status = ExitFailed;
                    failure = "the engine ended the run by its failure path after step " + std::to_string(step);
                    break;
                }
                if (const std::optional<NodeRef> bad = firstNonFinite(fields)) {
                    engine->Stop();
                    status = ExitFailed;
                    failure = "the flow diverged by step " + std::to_string(step) + ": the density or velocity at node " +
                              std::to_string(bad->x) + "," + std::to_string(bad->y) +
                              " is not a finite number; likely cause: " + likelyCause(plan) +
                              ". The pictures up to the last good step are kept";
                    break;
                }
                const unsigned boxesBefore = boxes.Shown();
                picture.emplace(pictures.Draw(*geometry, step));
                if (boxes.Shown() != boxesBefore) {
                    engine->Stop();
                    status = ExitFailed;
                    failure = "drawing the picture of step " + std::to_string(step) + " failed (see above)";
                    break;
                }
            }
            for (const SteeringAction& action : plan.actions) {
                if (action.step != step) continue;
                const unsigned boxesBefore = boxes.Shown();
                engine->UpdateMatrices(*action.geometry, *geometry);
                geometry = action.geometry;
                nodes = activeNodes(*geometry);
                if (boxes.Shown() != boxesBefore)
                    progress.Note("step " + std::to_string(step) + ": the engine could not carry the flow over; "
                                  "it goes on from rest on the new geometry");
                progress.Note("step " + std::to_string(step) + ": " + action.description);
            }
            if (last)
                engine->Stop();  // the grids go with the run: everything needed has been copied
            else
                engine->Resume();
            tally.pausedSeconds += secondsSince(pausedAt);

            if (picture) {
                picture->Write(plan.out / numberedName(fieldName(plan.picture.field), step, picture->Extension()));
                ++tally.pictures;
                if (plan.vtk) {
                    writeVtkImage(plan.out / numberedName("flow", step, "vti"), fields, *pictured);
                    ++tally.vtkFiles;
                }
                progress.Interval(sample(step));
            }
            if (last) break;
        }
        engine->Stop();  // a no-op unless the loop left a live run
    } catch (const std::exception& e) {
        try {
            engine->Stop();
        } catch (...) {
            // The first failure is the one to report.
        }
        status = ExitFailed;
        failure = e.what();
    }

    if (status == ExitDone) progress.Tick(sample(stepsDone.load()), secondsSince(start));
    progress.Finish();
    const double wall = secondsSince(start);
    if (status == ExitDone) {
        if (!plan.quiet)
            std::fprintf(stdout, "%s\n", summary(plan, stepsDone.load(), wall, tally, plan.outputNode.has_value()).c_str());
    } else {
        std::fprintf(stderr, "strelo-sim: %s\n", failure.c_str());
    }
    std::fflush(stdout);
    return status;
}

}  // namespace strelo_sim
