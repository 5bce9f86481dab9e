// The run loop: the run driver's callback parks the run at each stop point, and the main
// thread, waiting on the driver, checks, draws, steers and resumes.
//
// The callback runs on the worker while it holds the engine lock, so it does nothing that
// waits for the main thread.

#include "SimulationRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "apps/host/Forces.h"
#include "apps/host/InflowRamp.h"
#include "apps/host/Divergence.h"
#include "apps/host/Checkpoint.h"
#include "Interrupt.h"
#include "LogFailure.h"
#include "apps/host/OutputFiles.h"
#include "apps/host/Probes.h"
#include "Progress.h"
#include "Restart.h"
#include "RunRecord.h"
#include "SteadyState.h"
#include "apps/host/ThreadCount.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBRunDriver.h"
#include "apps/host/VtkWriter.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace strelo_sim {

namespace {

using Clock = std::chrono::steady_clock;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBRunDriver;

constexpr auto PollInterval = std::chrono::milliseconds(100);

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Shows the library's message boxes as one line on standard error and counts them, so that
// the run learns of a failure the library reported and swallowed. The engine's caption is
// German ("Fehler"): the line says in English where it comes from instead.
class MessageBoxLine {
public:
    MessageBoxLine()
        : mScope([this](const std::string& text, const std::string&, Strelo::Platform::MessageBoxButtons,
                        Strelo::Platform::MessageBoxIcon) {
              std::string line = text;
              while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
              std::fprintf(stderr, "strelo-sim: the engine reports an error: %s\n", line.c_str());
              mShown.fetch_add(1);
          }) {}

    unsigned Shown() const { return mShown.load(); }

private:
    std::atomic<unsigned> mShown{0};
    Strelo::Platform::ScopedMessageBoxHandler mScope;
};

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Tally {
    long long pictures = 0;
    long long vtkFiles = 0;
    double nodeUpdates = 0.0;
    double pausedSeconds = 0.0;
};

// "4 threads (AVX2)": how the engine computes, for the set-up line and the summary.
std::string computeText(const LBComputationMCUnsafe& engine) {
    const int threads = engine.Threads();
    return std::to_string(threads) + (threads == 1 ? " thread (" : " threads (") + engine.InstructionSet() + ")";
}

std::string summary(const RunPlan& plan, long long steps, double wallSeconds, const Tally& t, bool log,
                    const std::string& compute, bool steady, double residual) {
    const double computeSeconds = std::max(wallSeconds - t.pausedSeconds, 1e-9);
    std::string text = plan.caseName + ": " + std::to_string(steps) + " steps in " + formatDuration(wallSeconds) +
                       ", mean " + fixed(t.nodeUpdates / computeSeconds / 1e6, 1) + " MLUPS with " + compute +
                       "; " + std::to_string(t.pictures) + (t.pictures == 1 ? " picture" : " pictures");
    if (plan.options.vtk) text += ", " + std::to_string(t.vtkFiles) + (t.vtkFiles == 1 ? " VTK file" : " VTK files");
    if (log) text += ", the output-node log";
    if (!plan.options.probes.empty()) text += std::string(", ") + ProbeFileName;
    if (plan.forces) text += std::string(", ") + ForceFileName;
    text += " in " + plan.options.out.string();
    if (plan.options.untilSteady) {
        text += std::string("; ") + (steady ? "steady" : "not steady") + " after " + std::to_string(steps) + " steps";
        if (residual >= 0.0) text += ", " + residualText(residual);
    }
    return text;
}

}  // namespace

int engineInterval(const RunPlan& plan, long long progressQuantum) {
    long long interval = checkEvery(plan);
    if (progressQuantum > 0) interval = std::gcd(interval, progressQuantum);
    if (!plan.options.probes.empty()) interval = std::gcd(interval, plan.probeEvery);
    if (plan.forces) interval = std::gcd(interval, plan.forces->every);
    if (plan.options.checkpointEvery) interval = std::gcd(interval, *plan.options.checkpointEvery);
    if (plan.startStep > 0) interval = std::gcd(interval, plan.startStep);  // a restart counts on from there
    if (plan.rampBase) interval = std::gcd(interval, plan.rampEvery);
    return static_cast<int>(interval);  // divides plan.steps, which fits an int
}

namespace {

// One run: the engine, its driver, its painter and the bookkeeping of the main thread. The
// members the worker's callback uses are declared before the engine, so that they outlive its
// worker.
class Run {
public:
    Run(const RunPlan& plan, bool createdFolder, RunRecord& record);
    int Execute();
    long long StepsDone() const { return mDriver.Steps(); }
    std::string InstructionSet() const { return mEngine->InstructionSet(); }
    // Why the run did not finish, empty when it did; and whether a file could not grow.
    const std::string& Message() const { return mMessage; }
    bool DiskFull() const { return mDiskFull; }

private:
    enum class Next { Go, End };

    std::unique_ptr<LBComputationMCUnsafe> makeEngine(bool createdFolder) const;
    LBRunDriver::Next onTimeSteps(long long done);
    // Everything that happens while the worker waits at `step`; End when the run is over.
    Next atStopPoint(long long step);
    void steer(long long step);
    Next end(int status, std::string message);
    // Why the engine took its failure path after `step`: the output-node log, when it shows a
    // failed write (and is then cut back to its last complete line), else the engine's word.
    std::string failurePathText(long long step);
    // Notes whether the exception `e` is a write that failed for want of space.
    void noteWriteFailure(const std::exception& e);
    // Records `name` among the run's files (rewriting run.json) before it is first written.
    void claim(const std::string& name, long long step);
    ProgressSample sample(long long done) const;
    void printSetUp();
    void writeProbes();
    void restoreCheckpoint();

    const RunPlan& mPlan;
    RunRecord& mRecord;
    Progress mProgress;
    MessageBoxLine mBoxes;
    GrowingFile mProbes;  // rows added by the handler, written at the picture steps
    ForceTable mForces;   // likewise
    // --inflow-ramp: the geometry whose inlet the worker's ramp callback scales and hands to
    // the engine; the worker's alone. Empty without the ramp.
    std::optional<GeoMatrix> mRampGeometry;
    const int mInterval;
    std::unique_ptr<LBComputationMCUnsafe> mEngine;
    LBRunDriver mDriver;  // after the engine: it unsubscribes before the engine ends
    const std::string mCompute;  // threads and instruction set, as set once
    PictureMaker mPictures;
    LBFieldSnapshot mFields;

    GeometryPtr mGeometry;
    long long mNodes = 0;
    long long mLastStop = 0;
    double mWorldTime = 0.0;  // at mLastStop; a resize changes the time step, so it is summed
    VtkCollection mCollection{mPlan.options.out / "flow.pvd", mPlan.worldVelocity.has_value()};
    SteadyCheck mSteady;
    double mResidual = -1.0;  // of the last steady-state check, negative before the first
    bool mSteadyReached = false;
    std::optional<Checkpoint> mCheckpoint;  // taken at a stop point, written once the worker goes on
    Tally mTally;
    Clock::time_point mStart;
    int mStatus = ExitDone;
    std::string mMessage;
    bool mDiskFull = false;
};

Run::Run(const RunPlan& plan, bool createdFolder, RunRecord& record)
    : mPlan(plan),
      mRecord(record),
      mProgress(progressModeFor(stdout, plan.options.quiet), stdout),
      mProbes(plan.options.out / ProbeFileName, probeHeader(plan.options.probes)),
      mForces(plan.forces, plan.options.out / ForceFileName),
      mInterval(engineInterval(plan, mProgress.Mode() == ProgressMode::Bar ? std::max(1LL, plan.steps / 200) : 0)),
      mEngine(makeEngine(createdFolder)),
      mDriver(*mEngine),
      mCompute(computeText(*mEngine)),
      mPictures(*mEngine, plan.picture, cellPixelsFor(plan.geometry->SizeX(), plan.geometry->SizeY())),
      mGeometry(plan.startGeometry),
      mNodes(activeNodes(*plan.startGeometry)),
      mSteady(plan.referenceVelocity) {
    mLastStop = plan.startStep;
    mWorldTime = worldTimeAt(plan, plan.startStep, mInterval);
    if (plan.rampBase) {
        // On the worker between two steps: a same-size update that changes only the Velocity
        // nodes' prescribed velocity; their populations and every other node stay as they are.
        mRampGeometry.emplace(*plan.startGeometry);
        mDriver.Every(plan.rampEvery, [this](LBComputationMCUnsafe& engine, std::int64_t done) {
            strelo_apps::scaleInflow(*mRampGeometry, *mPlan.rampBase, rampFractionFrom(mPlan, done));
            engine.UpdateMatrices(*mRampGeometry, *mRampGeometry);
            return LBRunDriver::Next::Continue;
        });
    }
    mDriver.Every(mInterval, [this](LBComputationMCUnsafe&, std::int64_t done) { return onTimeSteps(done); });
}

std::unique_ptr<LBComputationMCUnsafe> Run::makeEngine(bool createdFolder) const {
    const std::filesystem::path logPath = mPlan.options.out / OutputNodeLogName;
    std::error_code ignored;
    // The engine appends to its log; each run starts a fresh one.
    if (mPlan.outputNode) std::filesystem::remove(logPath, ignored);
    try {
        const int outX = mPlan.outputNode ? mPlan.outputNode->x : -1;
        const int outY = mPlan.outputNode ? mPlan.outputNode->y : -1;
        auto engine =
            std::make_unique<LBComputationMCUnsafe>(*mPlan.startGeometry, mPlan.nu, mInterval, outX, outY, logPath);
        if (mPlan.options.threads) {
            const ThreadChoice choice = capThreads("--threads " + std::to_string(*mPlan.options.threads), *mPlan.options.threads,
                                                   mPlan.startGeometry->SizeX(), mPlan.startGeometry->SizeY());
            if (!choice.note.empty()) std::fprintf(stderr, "strelo-sim: %s\n", choice.note.c_str());
            engine->SetThreads(choice.threads);
        }
        if (mPlan.options.instructionSet) engine->SetInstructionSet(*mPlan.options.instructionSet);
        if (mPlan.options.mrtFluxRate) engine->SetMrtFluxRate(*mPlan.options.mrtFluxRate);
        if (mPlan.options.trtMagic) engine->SetTrtMagic(*mPlan.options.trtMagic);
        engine->SetOpenings(mPlan.options.openings);
        engine->SetWalls(mPlan.options.walls);
        engine->SetWallCuts(mPlan.startCuts);
        engine->SetPeriodicEdges(mPlan.options.periodic);
        if (mPlan.options.bodyForce) engine->SetBodyForce(mPlan.options.bodyForce->first, mPlan.options.bodyForce->second);
        engine->SetSmagorinsky(mPlan.options.smagorinsky);
        return engine;
    } catch (...) {
        if (createdFolder) std::filesystem::remove(mPlan.options.out, ignored);
        throw;
    }
}

// On the worker, with the engine lock held, after `done` steps: the probe and force rows, and
// at a stop point the park (the worker then waits at the top of its next step, its fields
// still those of this step). Nothing here waits for the main thread.
LBRunDriver::Next Run::onTimeSteps(long long done) {
    // The grids are those of this step: the worker holds the lock between its steps.
    if (!mPlan.options.probes.empty() && done % mPlan.probeEvery == 0) {
        const LBComputationMCUnsafe::GridSize size = mEngine->Size();
        if (mEngine->Rho() != nullptr)
            mProbes.Add(probeLine(done, runTime(mPlan, done), mPlan.options.probes, size.nx, size.ny, mEngine->Ux(),
                                  mEngine->Uy(), mEngine->Rho()));
    }
    if (mPlan.forces && done % mPlan.forces->every == 0) {
        LBComputationMCUnsafe::WallForce f{};
        const std::optional<NodeRect>& r = mPlan.forces->region;
        if (r ? mEngine->Force(f, r->x0, r->x1, r->y0, r->y1) : mEngine->Force(f))
            mForces.Add(*mPlan.forces, done, runTime(mPlan, done), f.fx, f.fy);
    }
    return isStopPoint(mPlan, done) ? LBRunDriver::Next::Park : LBRunDriver::Next::Continue;
}

ProgressSample Run::sample(long long done) const {
    ProgressSample s;
    s.stepsDone = done;
    s.totalSteps = mPlan.steps;
    const double wall = secondsSince(mStart);
    const double computeSeconds = wall - mTally.pausedSeconds;
    const double engineNups = mEngine->Nups();
    if (engineNups > 0.0) {
        s.mnups = engineNups / 1e6;
    } else if (computeSeconds > 0.0) {
        const double updates = mTally.nodeUpdates + static_cast<double>(mNodes) * static_cast<double>(done - mLastStop);
        s.mnups = updates / computeSeconds / 1e6;
    }
    // A restart's wall time covers only the steps since its checkpoint.
    const long long doneHere = done - mPlan.startStep;
    if (doneHere > 0) s.secondsLeft = wall * static_cast<double>(mPlan.steps - done) / static_cast<double>(doneHere);
    s.residual = mResidual;
    return s;
}

void Run::printSetUp() {
    for (const std::string& w : mPlan.warnings) std::fprintf(stderr, "strelo-sim: %s\n", w.c_str());
    const GeoMatrix& g = *mPlan.geometry;
    std::string line = mPlan.caseName + ": " + std::to_string(g.SizeX()) + " x " + std::to_string(g.SizeY()) + " nodes";
    if (mPlan.reynolds) line += ", Re " + fixed(*mPlan.reynolds, 1);
    line += ", nu " + fixed(mPlan.nu, 5) + ", tau " + fixed(mPlan.tau, 4) + ", " +
            Strelo::LB::MC::CollisionSpelling(mPlan.options.collision) + ", " + mCompute + ", " +
            std::to_string(mPlan.steps) + " steps, pictures every " +
            std::to_string(mPlan.every) + " steps to " + mPlan.options.out.string();
    mProgress.Note(line);
    if (!mPlan.flowNumbers.empty()) mProgress.Note(mPlan.caseName + ": " + mPlan.flowNumbers);
    if (mPlan.lidPlaneOffset) {
        const int cells = g.SizeY() - 2;
        const bool reset = mPlan.options.openings == Openings::Equilibrium;
        mProgress.Note(mPlan.caseName + ": the lid's no-slip plane lies " + (reset ? "tau - 1 = " : "") +
                       fixed(*mPlan.lidPlaneOffset, 3) +
                       " nodes beyond its row of Velocity nodes, so the flow's cavity is " + std::to_string(cells) +
                       " nodes across and " + fixed(cells + 0.5 + *mPlan.lidPlaneOffset, 3) +
                       " high (run.json: lid_plane_offset)");
    }
    if (mPlan.options.restart)
        mProgress.Note("going on from step " + std::to_string(mPlan.startStep) + " of \"" + mPlan.options.restart->string() +
                       "\" on " + std::to_string(mGeometry->SizeX()) + " x " + std::to_string(mGeometry->SizeY()) +
                       " nodes");
}

std::string Run::failurePathText(long long step) {
    int error = 0;
    if (mPlan.outputNode)
        if (const std::optional<std::string> log = explainLogFailure(mPlan.options.out / OutputNodeLogName, &error)) {
            mDiskFull = Strelo::Platform::IsOutOfSpace(error);
            return *log + "; the run stopped after step " + std::to_string(step);
        }
    return "the engine ended the run by its failure path after step " + std::to_string(step);
}

void Run::noteWriteFailure(const std::exception& e) {
    if (const auto* write = dynamic_cast<const Strelo::Platform::FileWriteError*>(&e))
        mDiskFull = Strelo::Platform::IsOutOfSpace(write->Error());
}

void Run::claim(const std::string& name, long long step) {
    if (std::find(mRecord.files.begin(), mRecord.files.end(), name) != mRecord.files.end()) return;
    mRecord.files.push_back(name);
    mRecord.stepsDone = step;
    writeRunRecord(mPlan, mRecord);
}

Run::Next Run::end(int status, std::string message) {
    mStatus = status;
    mMessage = std::move(message);
    mDriver.Stop();
    return Next::End;
}

int Run::Execute() {
    printSetUp();
    InterruptGuard interrupt;
    mStart = Clock::now();
    if (!mPlan.restart) mDriver.Start(mPlan.options.collision, LBRunDriver::Begin::Running);
    try {
        if (mPlan.restart) restoreCheckpoint();
        Next next = Next::Go;
        while (next == Next::Go) {
            const bool parked = mDriver.WaitParked(PollInterval);
            if (InterruptGuard::Requested()) {
                next = end(ExitInterrupted, std::string("interrupted by ") + signalName(InterruptGuard::Signal()) +
                                                " at step " + std::to_string(mDriver.Steps()) +
                                                " or a little after; " + std::to_string(mTally.pictures) +
                                                " pictures written, each of them complete");
            } else if (parked) {
                next = atStopPoint(mDriver.Steps());
            } else if (mDriver.GetState() != LBRunDriver::State::Running) {
                next = end(ExitFailed, failurePathText(mDriver.Steps()));
            } else {
                mProgress.Tick(sample(mDriver.Steps()), secondsSince(mStart));
            }
        }
    } catch (const std::exception& e) {
        try {
            mDriver.Stop();
        } catch (...) {
            // The first failure is the one to report.
        }
        // A run already failed with its reason (the output-node log's failure, say) keeps it: the
        // stop that ends it may throw the same failure again, as the log's close.
        if (mStatus != ExitFailed) {
            mStatus = ExitFailed;
            mMessage = withWriteCause(e.what(), mPlan.options.out);
            noteWriteFailure(e);
            // The log's own failure, at its close, names it; the cut last line still goes.
            int error = 0;
            if (mPlan.outputNode && mMessage.rfind("LBDataOutputLogger", 0) == 0)
                if (const std::optional<std::string> log =
                        explainLogFailure(mPlan.options.out / OutputNodeLogName, &error)) {
                    mMessage = *log;
                    mDiskFull = Strelo::Platform::IsOutOfSpace(error);
                }
        }
    }
    // The worker has ended: the probe file gets every row, whatever ended the run.
    try {
        writeProbes();
    } catch (const std::exception& e) {
        if (mStatus == ExitDone) {
            mStatus = ExitFailed;
            mMessage = withWriteCause(e.what(), mPlan.options.out);
            noteWriteFailure(e);
        }
    }

    if (mStatus == ExitDone) mProgress.Tick(sample(mDriver.Steps()), secondsSince(mStart));
    mProgress.Finish();
    if (mStatus != ExitDone) {
        std::fprintf(stderr, "strelo-sim: %s\n", mMessage.c_str());
    } else if (!mPlan.options.quiet) {
        const std::string text =
            summary(mPlan, mDriver.Steps(), secondsSince(mStart), mTally, mPlan.outputNode.has_value(), mCompute,
                    mSteadyReached, mResidual);
        std::fprintf(stdout, "%s\n", text.c_str());
        if (mPlan.forces) std::fprintf(stdout, "forces: %s\n", mForces.Summary(*mPlan.forces).c_str());
    }
    std::fflush(stdout);
    return mStatus;
}

Run::Next Run::atStopPoint(long long step) {
    const Clock::time_point pausedAt = Clock::now();
    if (const std::optional<double> dt = worldTimeStep(mPlan, *mGeometry))
        mWorldTime += *dt * static_cast<double>(step - mLastStop);
    mTally.nodeUpdates += static_cast<double>(mNodes) * static_cast<double>(step - mLastStop);
    mLastStop = step;
    bool last = step >= mPlan.steps;
    const GeometryPtr pictured = mGeometry;
    std::optional<Picture> picture;
    const bool pictureStep = isPictureStep(mPlan, step);
    if (pictureStep || step % checkEvery(mPlan) == 0) {
        if (!mDriver.Fields(mFields))
            return end(ExitFailed, failurePathText(step));
        if (const std::optional<FlowFault> fault =
                checkFlow(mFields, *mGeometry, FlowParameters{mPlan.tau, mPlan.nu, mPlan.velocity,
                                                         mPlan.options.collision == Collision::MRT && !mPlan.options.mrtFluxRate}, step))
            return end(ExitFailed, fault->message);
    }
    if (pictureStep) {
        if (!mPlan.options.noPictures) {
            const unsigned boxesBefore = mBoxes.Shown();
            picture.emplace(mPictures.Draw(*mGeometry, step, mFields));
            if (mBoxes.Shown() != boxesBefore)
                return end(ExitFailed, "drawing the picture of step " + std::to_string(step) + " failed (see above)");
        }
        if (mPlan.options.untilSteady) {
            if (const std::optional<double> residual = mSteady.Check(mFields, *mGeometry)) {
                mResidual = *residual;
                mSteadyReached = mResidual < *mPlan.options.untilSteady;
                last = last || mSteadyReached;
            }
        }
    }
    if (!last) steer(step);
    // After the steering of its step, so that a restart goes on with the geometry then.
    if (isCheckpointStep(mPlan, step)) {
        Checkpoint c;
        if (!mEngine->CopyState(c.state))
            return end(ExitFailed, failurePathText(step));
        c.collision = mPlan.options.collision;
        if (c.collision == Collision::MRT) c.mrtFluxRate = mPlan.options.mrtFluxRate;
        if (c.collision == Collision::TRT)
            c.trtMagic = mPlan.options.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic);
        c.openings = mPlan.options.openings;
        c.walls = mPlan.options.walls;
        c.cuts = mEngine->WallCuts();
        c.periodic = mPlan.options.periodic;
        c.bodyForce = mPlan.options.bodyForce.value_or(std::pair{0.0, 0.0});
        c.smagorinsky = mPlan.options.smagorinsky;
        c.nue = mPlan.nu;
        c.step = step;
        mCheckpoint = std::move(c);
    }
    if (last)
        mDriver.Stop();  // the grids go with the run; the picture and the copy are ours
    else
        mDriver.Resume();
    mTally.pausedSeconds += secondsSince(pausedAt);

    // Encoding and writing overlap with the next steps. The record names the files first, so
    // that a run killed while writing them still has them recorded.
    if (pictureStep && (picture || mPlan.options.vtk)) {
        if (!mRecord.stepFilesFrom) mRecord.stepFilesFrom = step;
        mRecord.stepFilesTo = step;
        if (mPlan.options.vtk && std::find(mRecord.files.begin(), mRecord.files.end(), "flow.pvd") == mRecord.files.end())
            mRecord.files.emplace_back("flow.pvd");
        mRecord.stepsDone = step;
        writeRunRecord(mPlan, mRecord);
    }
    if (pictureStep) {
        if (picture) {
            picture->Write(mPlan.options.out / numberedName(fieldName(mPlan.picture.field), step, picture->Extension()));
            ++mTally.pictures;
        }
        if (mPlan.options.vtk) {
            const std::string name = numberedName("flow", step, "vti");
            writeVtkImage(mPlan.options.out / name, mFields, *pictured, vtkEncoding(mPlan), worldTimeStep(mPlan, *pictured));
            mCollection.Add(name, step, mWorldTime);
            ++mTally.vtkFiles;
        }
        mProgress.Interval(sample(step));
    }
    if (mCheckpoint) {
        mCheckpoint->originX = mGeometry->OriginX();
        mCheckpoint->originY = mGeometry->OriginY();
        mCheckpoint->spacing = mGeometry->Spacing();
        mCheckpoint->layers = LayersOf(*mGeometry);
        claim(CheckpointFileName, step);
        WriteCheckpoint(mPlan.options.out / CheckpointFileName, *mCheckpoint);
        mCheckpoint.reset();
    }
    // The last rows are written once the worker has ended.
    if (pictureStep && !last) writeProbes();
    return last ? Next::End : Next::Go;
}

void Run::writeProbes() {
    if (!mPlan.options.probes.empty()) mProbes.Write();
    mForces.Write();
}

// Starts the run parked before its first step with the checkpoint's state in place, its steps
// counted on from the checkpoint's, and lets it go on.
void Run::restoreCheckpoint() {
    if (!mDriver.StartFrom(mPlan.options.collision, mPlan.restart->state, mPlan.startStep, std::chrono::seconds(60)))
        throw std::runtime_error("the engine did not start the run from the checkpoint");
    mDriver.Resume();
}

// The geometry changes due after `step`, while the worker waits.
void Run::steer(long long step) {
    for (const SteeringAction& action : mPlan.actions) {
        if (action.step != step) continue;
        const unsigned boxesBefore = mBoxes.Shown();
        mEngine->UpdateMatrices(*action.geometry, *mGeometry);
        mEngine->SetWallCuts(action.cuts);  // after the new size, which drops the old cuts
        mGeometry = action.geometry;
        mSteady.Forget();  // the velocities of another grid are no baseline
        mNodes = activeNodes(*mGeometry);
        if (mBoxes.Shown() != boxesBefore)
            mProgress.Note("step " + std::to_string(step) +
                           ": the engine could not carry the flow over; it goes on from rest on the new geometry");
        mProgress.Note("step " + std::to_string(step) + ": " + action.description);
    }
}

}  // namespace

int runSimulation(const RunPlan& plan) {
    checkOutputFolderIsFree(plan);
    const bool createdFolder = prepareOutputFolder(plan.options.out);
    removeEarlierRunFiles(plan);
    RunRecord record;
    record.start = std::chrono::system_clock::now();
    record.stepsDone = plan.startStep;
    record.pid = ::getpid();
    // The files written from the start or, whatever ends the run, at its end.
    record.files.emplace_back(RunRecordName);
    if (plan.outputNode) record.files.emplace_back(OutputNodeLogName);
    if (!plan.options.probes.empty()) record.files.emplace_back(ProbeFileName);
    if (plan.forces) record.files.emplace_back(ForceFileName);
    if (!plan.options.noPictures)
        record.stepFiles.push_back(stepFilePattern(fieldName(plan.picture.field), plan.picture.svg ? "svg" : "png"));
    if (plan.options.vtk) record.stepFiles.push_back(stepFilePattern("flow", "vti"));
    Run run(plan, createdFolder, record);
    record.instructionSet = run.InstructionSet();
    writeRunRecord(plan, record);
    int status = ExitFailed;
    try {
        status = run.Execute();
    } catch (const std::exception& e) {
        // Whatever ends the run, the record tells it.
        record.end = std::chrono::system_clock::now();
        record.stepsDone = run.StepsDone();
        record.exitStatus = ExitFailed;
        record.message = e.what();
        try {
            writeRunRecord(plan, record);
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
    record.end = std::chrono::system_clock::now();
    record.stepsDone = run.StepsDone();
    record.exitStatus = status;
    record.message = run.Message();
    record.diskFull = status == ExitFailed && run.DiskFull();
    try {
        writeRunRecord(plan, record);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strelo-sim: %s\n", e.what());
        return status == ExitDone ? ExitFailed : status;
    }
    return status;
}

}  // namespace strelo_sim
