// strelo-sim's run over MPI ranks. The ranks step their slabs in lockstep from one stop point
// to the next; at a step that needs the flow (probes, forces, pictures, checks, checkpoints)
// the state is gathered on rank 0 into an engine of the whole grid with no worker, which the
// one-process run's painter, force sum, probes, checks and checkpoint read as they read the
// running engine: the same numbers and files, to the bit. The VTK images are written by every
// rank, each its own columns, joined by a .pvti.

#include "DistributedSim.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Progress.h"
#include "Restart.h"
#include "RunRecord.h"
#include "SimulationRun.h"
#include "SteadyState.h"
#include "Strelo.LB.Dist/LBDistributedRun.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "apps/host/Checkpoint.h"
#include "apps/host/Divergence.h"
#include "apps/host/Forces.h"
#include "apps/host/OutputFiles.h"
#include "apps/host/Pictures.h"
#include "apps/host/Probes.h"
#include "apps/host/ThreadCount.h"
#include "apps/host/UsageError.h"
#include "apps/host/VtkWriter.h"

namespace strelo_sim {

namespace {

using Clock = std::chrono::steady_clock;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::Dist::DistSettings;
using Strelo::LB::Dist::LBDistributedRun;
using Strelo::LB::Dist::RankFailure;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;

// Runs one plan over several MPI ranks and leaves the output of a single run. DistributedLaunch
// starts MPI, runSimulationDistributed claims the output folder and keeps the run record, and
// DistRun does the stepping. Its Execute advances by a fixed interval and hands each new step to
// atEvent, which gathers, samples, checks, writes, steers and saves, in that order. Gathers,
// broadcasts and Agree need every rank, so whatever decides on them must come from the plan or
// from a broadcast value, never from data that only rank 0 holds.
int launchedRanks() {
    // The environment is asked because the answer is needed before MPI_Init. The first variable
    // that is set wins; text that is no number becomes 0 and counts as no launch.
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE"}) {
        if (const char* value = std::getenv(name)) return std::atoi(value);
    }
    return 0;
}

// "flow_000100_2.vti": rank 2's piece of the image of step 100.
std::string pieceName(long long step, int rank) {
    std::string name = numberedName("flow", step, "vti");
    // Drops the four characters of ".vti" to put the rank before them. The ranks and the .pvti
    // both take their names from here, so they match.
    return name.substr(0, name.size() - 4) + "_" + std::to_string(rank) + ".vti";
}

// Counts the ranks that can share memory with this one by splitting `comm`. The split is
// collective: either every rank calls this or none does.
int localRanks(MPI_Comm comm) {
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int size = 1;
    MPI_Comm_size(node, &size);
    MPI_Comm_free(&node);
    return size;
}

DistSettings settingsOf(const RunPlan& plan, MPI_Comm comm) {
    const Options& o = plan.options;
    DistSettings s;
    s.collision = o.collision;
    s.openings = o.openings;
    s.periodic = o.periodic;
    if (o.bodyForce) {
        s.bodyForceX = o.bodyForce->first;
        s.bodyForceY = o.bodyForce->second;
    }
    s.mrtFluxRate = o.mrtFluxRate;
    s.trtMagic = o.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic);
    s.walls = o.walls;
    s.wallCuts = plan.startCuts;  // given under the staircase too, as the one-process run gives them
    s.smagorinsky = o.smagorinsky;
    // hardware_concurrency may return 0, hence the floor of 1. With 16 hardware threads and 4
    // ranks on the machine each rank gets 4; with 4 threads and 8 ranks the division gives 0,
    // which is raised to 1.
    const int hardware = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // By default the ranks of one machine share its cores.
    s.threads = o.threads ? capThreads("--threads " + std::to_string(*o.threads), *o.threads,
                                       plan.startGeometry->SizeX(), plan.startGeometry->SizeY())
                                .threads
                          : std::max(1, hardware / localRanks(comm));
    if (o.instructionSet) s.instructionSet = *o.instructionSet;
    return s;
}

// What the one-process run's failure message would be, from whatever rank 0 caught.
std::string describe(const std::exception& e) { return e.what()[0] != '\0' ? e.what() : "a failure"; }

// One rank's share of the run. The geometry, the world time and the last stop advance alike on
// every rank, while the tables, the pictures and the copied fields are filled on rank 0 only.
class DistRun {
public:
    DistRun(const RunPlan& plan, RunRecord& record)
        : mPlan(plan),
          mRecord(record),
          mSettings(settingsOf(plan, MPI_COMM_WORLD)),
          mRun(MPI_COMM_WORLD, *plan.startGeometry, plan.nu, mSettings),
          mGeometry(plan.startGeometry),
          mProbes(plan.options.out / ProbeFileName, probeHeader(plan.options.probes)),
          mForces(plan.forces, plan.options.out / ForceFileName),
          mSteady(plan.referenceVelocity) {
        if (mRun.Rank() == 0) makeWholeGrid();
    }

    // Runs to the end; returns the exit status. Every rank returns the same.
    int Execute();
    // Taken from the engine, not from Execute's local counter, so that it can still be read after
    // Execute has thrown.
    long long StepsDone() const { return mRun.StepCount(); }
    // Rank 0's: the ranks run the same.
    std::string InstructionSet() const { return mWhole ? mWhole->InstructionSet() : std::string(); }

private:
    bool root() const { return mRun.Rank() == 0; }
    // The painter is dropped before the engine it reads is replaced. Its cell size comes from the
    // plan's geometry, not the current one, so a resize leaves the pixels per cell as they were.
    void makeWholeGrid() {
        mPictures.reset();
        mWhole = LBDistributedRun::WholeGridEngine(*mGeometry, mPlan.nu, mSettings);
        mPictures = std::make_unique<PictureMaker>(*mWhole, mPlan.picture,
                                                   cellPixelsFor(mPlan.geometry->SizeX(), mPlan.geometry->SizeY()));
    }
    // Runs `what` on rank 0 only and agrees on its failure: every rank goes on or throws.
    template <typename F>
    void onRoot(F&& what) {
        // An empty text means success to Agree, which is why describe never returns one. Agree
        // stands outside the rank test because the other ranks wait in it for rank 0's result.
        std::string failure;
        if (root()) {
            try {
                what();
            } catch (const std::exception& e) {
                failure = describe(e);
            }
        }
        mRun.Agree(failure);
    }
    // Every rank runs `what` and agrees on its failure.
    template <typename F>
    void onEvery(F&& what) {
        // The exception is held back until Agree: a rank that left early would keep the others
        // waiting.
        std::string failure;
        try {
            what();
        } catch (const std::exception& e) {
            failure = describe(e);
        }
        mRun.Agree(failure);
    }
    bool atEvent(long long step);  // true when the run is over
    void checkFlowOf(long long step);
    void writeVtk(long long step);
    void steer(long long step);
    void note(const std::string& line) const {
        if (root() && !mPlan.options.quiet) std::fprintf(stdout, "%s\n", line.c_str());
    }

    // Held by reference, like the record: both must outlive this object.
    const RunPlan& mPlan;
    RunRecord& mRecord;
    // Must stay declared before mRun, which is constructed from it.
    DistSettings mSettings;
    LBDistributedRun mRun;
    GeometryPtr mGeometry;
    std::unique_ptr<LBComputationMCUnsafe> mWhole;  // rank 0
    std::unique_ptr<PictureMaker> mPictures;        // rank 0, over mWhole
    LBFieldSnapshot mFields;
    GrowingFile mProbes;
    ForceTable mForces;
    VtkCollection mCollection{mPlan.options.out / "flow.pvd", mPlan.worldVelocity.has_value()};
    SteadyCheck mSteady;
    // Summed from stop to stop, because the length of a time step depends on the geometry, which
    // steering can change.
    double mWorldTime = 0.0;
    long long mLastStop = 0;
    long long mPictureCount = 0;
    long long mVtkCount = 0;
    double mNodeUpdates = 0.0;
};

// Restores a saved state if there is one, steps until atEvent reports the end, and writes the
// tables a last time. A failure leaves as an exception, so the return value only ever means
// success.
int DistRun::Execute() {
    const Clock::time_point start = Clock::now();
    if (root()) {
        for (const std::string& w : mPlan.warnings) std::fprintf(stderr, "strelo-sim: %s\n", w.c_str());
    }
    mLastStop = mPlan.startStep;
    // The loop sees only startStep plus multiples of this. From 100 with an interval of 50 these
    // are 150, 200 and so on; an event at 170 would be passed over.
    const long long interval = engineInterval(mPlan, 0);
    mWorldTime = worldTimeAt(mPlan, mPlan.startStep, interval);
    // Every rank makes this call, but only rank 0 hands over the state.
    if (mPlan.restart) mRun.RestoreState(root() ? &mPlan.restart->state : nullptr, mPlan.startStep);
    note(mPlan.caseName + ": " + std::to_string(mGeometry->SizeX()) + " x " + std::to_string(mGeometry->SizeY()) +
         " nodes on " + std::to_string(mRun.Ranks()) + " ranks (" + mRun.Layout().Describe() + ") of " +
         std::to_string(mSettings.threads) + (mSettings.threads == 1 ? " thread" : " threads") + ", " +
         Strelo::LB::MC::CollisionSpelling(mPlan.options.collision) + ", " + std::to_string(mPlan.steps) +
         " steps to " + mPlan.options.out.string());
    long long step = mPlan.startStep;
    // A restart at or past the last step runs nothing, yet still writes its tables below.
    bool over = step >= mPlan.steps;
    while (!over) {
        mRun.Step(interval);
        // Counted before atEvent, whose steering may replace mGeometry and with it the number of
        // active nodes.
        mNodeUpdates += static_cast<double>(activeNodes(*mGeometry)) * static_cast<double>(interval);
        step += interval;
        over = atEvent(step);
    }
    // Probe and force rows can be added between picture steps, so the last ones may not be on disk
    // yet.
    onRoot([&] {
        if (!mPlan.options.probes.empty()) mProbes.Write();
        mForces.Write();
    });
    // Includes the time spent on output. 100000 active nodes over 2000 steps in 10 s are 2e8
    // updates, or 20 MLUPS; the floor of 1e-9 below prevents a division by zero.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    note(mPlan.caseName + ": " + std::to_string(step) + " steps in " + formatDuration(seconds) + ", mean " +
         std::to_string(mNodeUpdates / std::max(seconds, 1e-9) / 1e6) + " MLUPS on " + std::to_string(mRun.Ranks()) +
         " ranks; " + std::to_string(mPictureCount) + " pictures, " + std::to_string(mVtkCount) + " VTK images in " +
         mPlan.options.out.string());
    return ExitDone;
}

bool DistRun::atEvent(long long step) {
    // These three flags depend on the plan and the step alone, so all ranks agree on them and
    // enter the same collective calls.
    const bool probes = !mPlan.options.probes.empty() && step % mPlan.probeEvery == 0;
    const bool forces = mPlan.forces && step % mPlan.forces->every == 0;
    const bool stop = isStopPoint(mPlan, step);
    if (!probes && !forces && !stop) return false;
    // Collective; mWhole is null on every rank but 0.
    mRun.GatherInto(mWhole.get());
    onRoot([&] {
        if (probes) {
            mProbes.Add(probeLine(step, runTime(mPlan, step), mPlan.options.probes, mWhole->SizeX(), mWhole->SizeY(),
                                  mWhole->Ux(), mWhole->Uy(), mWhole->Rho()));
        }
        if (forces) {
            // Summed over the region when the plan has one, else over the whole grid. When Force
            // returns false, the step gets no row.
            LBComputationMCUnsafe::WallForce f{};
            const std::optional<NodeRect>& r = mPlan.forces->region;
            if (r ? mWhole->Force(f, r->x0, r->x1, r->y0, r->y1) : mWhole->Force(f))
                mForces.Add(*mPlan.forces, step, runTime(mPlan, step), f.fx, f.fy);
        }
    });
    // The end of the run is only found below this line, so the last step must itself be a stop
    // point.
    if (!stop) return false;

    // Has to come before steer, since the steps since the last stop ran on the present geometry.
    // Stops at 200 and 300 with a time step of 0.01 add 1.0.
    if (const std::optional<double> dt = worldTimeStep(mPlan, *mGeometry))
        mWorldTime += *dt * static_cast<double>(step - mLastStop);
    mLastStop = step;
    bool last = step >= mPlan.steps;
    const bool pictureStep = isPictureStep(mPlan, step);
    onRoot([&] { mWhole->CopyFields(mFields); });
    // Comes before any picture or VTK image, so a flow that fails the check throws without leaving
    // files of this step.
    checkFlowOf(step);
    if (pictureStep) {
        onRoot([&] {
            // The start is set once and the end moves on: pictures at 100, 200 and 300 give the
            // range 100 to 300. The record is written before the files of the step, so a run that
            // stops in between leaves no step file outside the recorded range.
            if (!mRecord.stepFilesFrom) mRecord.stepFilesFrom = step;
            mRecord.stepFilesTo = step;
            if (mPlan.options.vtk &&
                std::find(mRecord.files.begin(), mRecord.files.end(), "flow.pvd") == mRecord.files.end())
                mRecord.files.emplace_back("flow.pvd");
            mRecord.stepsDone = step;
            writeRunRecord(mPlan, mRecord);
            if (!mPlan.options.noPictures) {
                Picture picture = mPictures->Draw(*mGeometry, step, mFields);
                picture.Write(mPlan.options.out /
                              numberedName(fieldName(mPlan.picture.field), step, picture.Extension()));
                ++mPictureCount;
            }
            if (!mPlan.options.probes.empty()) mProbes.Write();
            mForces.Write();
        });
        if (mPlan.options.vtk) writeVtk(step);
        if (mPlan.options.untilSteady) {
            // Only rank 0 has the fields to judge by. Its verdict is broadcast, since ranks that
            // left the loop at different steps would block each other. No residual counts as not
            // steady.
            int steady = 0;
            if (root()) {
                if (const std::optional<double> residual = mSteady.Check(mFields, *mGeometry))
                    steady = *residual < *mPlan.options.untilSteady ? 1 : 0;
            }
            MPI_Bcast(&steady, 1, MPI_INT, 0, mRun.Communicator());
            last = last || steady != 0;
        }
        note("step " + std::to_string(step) + " of " + std::to_string(mPlan.steps));
    }
    // Steering follows the outputs, so they show the flow that led up to this step. After the last
    // step no flow would run with the change, so it is left out.
    if (!last) steer(step);
    // Reached only at stop points, so checkpoint steps must be among them. The first gather is out
    // of date once steer has acted; after a resize mWhole has already been rebuilt to the new
    // size.
    if (isCheckpointStep(mPlan, step)) {
        // After the steering of its step, as the one-process run takes it.
        mRun.GatherInto(mWhole.get());
        onRoot([&] {
            Checkpoint c;
            mWhole->CopyState(c.state);
            c.collision = mPlan.options.collision;
            if (c.collision == Collision::MRT) c.mrtFluxRate = mPlan.options.mrtFluxRate;
            if (c.collision == Collision::TRT)
                c.trtMagic = mPlan.options.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic);
            c.openings = mPlan.options.openings;
            c.walls = mPlan.options.walls;
            // Taken from the run, not from the plan's starting cuts, because steering may have
            // replaced them. The origin, spacing and layers below come from the current geometry
            // for the same reason.
            c.cuts = mRun.WallCuts();
            c.periodic = mPlan.options.periodic;
            c.bodyForce = mPlan.options.bodyForce.value_or(std::pair{0.0, 0.0});
            c.smagorinsky = mPlan.options.smagorinsky;
            c.nue = mPlan.nu;
            c.step = step;
            c.originX = mGeometry->OriginX();
            c.originY = mGeometry->OriginY();
            c.spacing = mGeometry->Spacing();
            c.layers = LayersOf(*mGeometry);
            // Each checkpoint goes to the same file name, so the record lists it once, ahead of
            // the first write.
            if (std::find(mRecord.files.begin(), mRecord.files.end(), CheckpointFileName) == mRecord.files.end()) {
                mRecord.files.emplace_back(CheckpointFileName);
                mRecord.stepsDone = step;
                writeRunRecord(mPlan, mRecord);
            }
            WriteCheckpoint(mPlan.options.out / CheckpointFileName, c);
        });
    }
    return last;
}

// The one-process check of the gathered flow; a fault is the failure of the rank that owns
// its node (rank 0 for a drift of the whole mass).
void DistRun::checkFlowOf(long long step) {
    // A fault of the whole mass has no column and comes with a negative one too, so "no fault"
    // needs a value of its own.
    int column = -2;  // no fault
    std::string message;
    if (root()) {
        const bool mrtFollows = mPlan.options.collision == Collision::MRT && !mPlan.options.mrtFluxRate;
        if (const std::optional<FlowFault> fault =
                checkFlow(mFields, *mGeometry, FlowParameters{mPlan.tau, mPlan.nu, mPlan.velocity, mrtFollows}, step)) {
            column = fault->x;
            message = fault->message;
        }
    }
    // The column goes first, so that a sound flow costs one integer and the ranks return together.
    MPI_Bcast(&column, 1, MPI_INT, 0, mRun.Communicator());
    if (column == -2) return;
    // The receivers need the length to make room before the characters arrive.
    int length = static_cast<int>(message.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, mRun.Communicator());
    message.resize(static_cast<std::size_t>(length));
    MPI_Bcast(message.data(), length, MPI_CHAR, 0, mRun.Communicator());
    // Only the owner passes the text to Agree, which ties the failure to that rank. If rank 1 owns
    // columns 100 to 199, a fault in column 130 is rank 1's.
    const int owner = column >= 0 ? mRun.Layout().OwnerOfColumn(column) : 0;
    mRun.Agree(mRun.Rank() == owner ? message : "");
}

// All pieces are written and agreed on before rank 0 writes the .pvti, so a failed piece throws
// first and no index names it.
void DistRun::writeVtk(long long step) {
    LBFieldSnapshot slab;
    const int offset = mRun.SlabFields(slab);
    const Strelo::LB::Dist::Block& owned = mRun.Owned();
    onEvery([&] {
        const GeoMatrix cut = mRun.SlabGeometry(*mGeometry);
        // x1 is one past the last owned column, while a piece takes the last one itself: a block
        // with x0 = 100 and x1 = 200 covers 100 to 199.
        const VtkPiece piece{offset, owned.x0, owned.x1 - 1, mGeometry->SizeX(), mGeometry->OriginX(),
                             mGeometry->OriginY()};
        writeFileWhole(mPlan.options.out / pieceName(step, mRun.Rank()),
                       vtkPieceDocument(slab, cut, piece, vtkEncoding(mPlan), worldTimeStep(mPlan, *mGeometry)));
    });
    onRoot([&] {
        std::vector<VtkPieceFile> pieces;
        // Rank 0 works out every piece's name and columns from the layout, so the ranks need not
        // send them.
        for (int r = 0; r < mRun.Ranks(); ++r) {
            const Strelo::LB::Dist::Block& b = mRun.Layout().Of(r);
            pieces.push_back(VtkPieceFile{pieceName(step, r), b.x0, b.x1 - 1});
        }
        const std::string name = numberedName("flow", step, "pvti");
        writeFileWhole(mPlan.options.out / name,
                       vtkParallelDocument(pieces, mGeometry->SizeX(), mGeometry->SizeY(), mGeometry->OriginX(),
                                           mGeometry->OriginY(), mGeometry->Spacing(), vtkEncoding(mPlan),
                                           mPlan.worldVelocity.has_value()));
        mCollection.Add(name, step, mWorldTime);
        ++mVtkCount;
    });
}

void DistRun::steer(long long step) {
    for (const SteeringAction& action : mPlan.actions) {
        // Several actions may share a step. They apply in the plan's order, each to the geometry
        // the one before left.
        if (action.step != step) continue;
        // Compared before mGeometry is replaced. UpdateGeometry needs the old geometry as well, so
        // the assignment has to follow it.
        const bool resized = action.geometry->SizeX() != mGeometry->SizeX() ||
                             action.geometry->SizeY() != mGeometry->SizeY();
        mRun.UpdateGeometry(*action.geometry, *mGeometry);
        mRun.SetWallCuts(action.cuts);  // after the new size, which drops the old cuts
        mGeometry = action.geometry;
        mSteady.Forget();
        // The whole-grid engine must have the size of the grid gathered into it; a change that
        // keeps the size keeps the engine.
        if (resized) onRoot([&] { makeWholeGrid(); });
        note("step " + std::to_string(step) + ": " + action.description);
    }
}

}  // namespace

DistributedLaunch::DistributedLaunch(int& argc, char**& argv) {
    // mActive stays false and mRank 0 here, so the destructor leaves MPI alone and this process
    // speaks.
    if (launchedRanks() <= 1) return;
    // MPI_Init may change argc and argv, so this object belongs before the parsing of the options.
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &mRank);
    mActive = true;
    Strelo::LB::Dist::InstallEndNotice(mRank, "strelo-sim");
}

// Objects that use MPI must be gone by now; the DistRun is, as it lives inside
// runSimulationDistributed.
DistributedLaunch::~DistributedLaunch() {
    if (mActive) MPI_Finalize();
}

int runSimulationDistributed(const RunPlan& plan) {
    // Rests on the plan alone, so every rank throws here and none is left waiting in a later
    // broadcast.
    if (plan.outputNode) {
        throw UsageError("--output-node: the engine's per-step log of one node is not written by a run over " +
                         std::to_string(launchedRanks()) +
                         " ranks; expected --probe X,Y for the node, or a run on one process");
    }
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    RunRecord record;
    record.start = std::chrono::system_clock::now();
    record.stepsDone = plan.startStep;
    record.pid = ::getpid();
    record.files.emplace_back(RunRecordName);
    if (!plan.options.probes.empty()) record.files.emplace_back(ProbeFileName);
    if (plan.forces) record.files.emplace_back(ForceFileName);
    if (!plan.options.noPictures)
        record.stepFiles.push_back(stepFilePattern(fieldName(plan.picture.field), plan.picture.svg ? "svg" : "png"));
    if (plan.options.vtk) record.stepFiles.push_back(stepFilePattern("flow", "pvti"));

    // Rank 0 claims the output folder; every rank learns whether it could.
    std::string refusal;
    if (rank == 0) {
        try {
            // The check comes first, so a refused folder loses none of its earlier files.
            checkOutputFolderIsFree(plan);
            prepareOutputFolder(plan.options.out);
            removeEarlierRunFiles(plan);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
    }
    // Length 0 says the folder was claimed; otherwise all ranks receive the text and throw the
    // same UsageError.
    int length = static_cast<int>(refusal.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (length > 0) {
        refusal.resize(static_cast<std::size_t>(length));
        MPI_Bcast(refusal.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
        throw UsageError(refusal);
    }
    MPI_Barrier(MPI_COMM_WORLD);  // the folder stands before any rank writes its piece

    // Declared outside the try so that the step count can be read after a failure. It stays null
    // when the constructor throws, and the record then falls back to the start step.
    std::unique_ptr<DistRun> run;
    int status = ExitFailed;
    try {
        run = std::make_unique<DistRun>(plan, record);
        if (rank == 0) {
            // Known only once the engine exists. Writing the record here puts it in the folder
            // before the first step.
            record.instructionSet = run->InstructionSet();
            writeRunRecord(plan, record);
        }
        status = run->Execute();
    } catch (const RankFailure& e) {
        record.message = e.what();
        if (rank == 0) std::fprintf(stderr, "strelo-sim: %s\n", e.what());
        status = ExitFailed;
    }
    if (rank == 0) {
        record.end = std::chrono::system_clock::now();
        record.stepsDone = run ? run->StepsDone() : plan.startStep;
        record.exitStatus = status;
        try {
            writeRunRecord(plan, record);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "strelo-sim: %s\n", e.what());
            status = ExitFailed;
        }
    }
    // Rank 0 may have turned success into failure when the final record could not be written, so
    // its status replaces that of the others.
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::fflush(stdout);
    return status;
}

}  // namespace strelo_sim
