/*
 * Runs one lattice Boltzmann grid as slabs on several MPI ranks, each slab an engine of its own
 * with halo columns copied from its neighbours. Construction, geometry updates and restores do
 * their local work inside agreeOn, so that a failure on one rank is thrown on all of them. Step
 * cuts the run into passes; a pass fills the halos, steps, and agrees before the step counter
 * moves. Gathering and scattering move owned columns only, counted in whole columns. Each call
 * that sets up or replaces the engine's nodes is followed by fixSeamSides.
 */
#include "Strelo.LB.Dist/LBDistributedRun.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "Strelo.Geometries/Geo2D.h"
#include "Strelo.LB.Dist/src/SlabAccess.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/fast/FastStepper.h"

namespace Strelo::LB::Dist {

namespace {

using Access = MC::LBComputationDistAccess;
using Geometries::GeoMatrix;

constexpr int PopulationsPerNode = MC::Q;
constexpr int MaxPassDepth = MC::fast::FastStepper::MaxDepth;
// Tags of the halo messages: to the right neighbour (its left halo), to the left one.
constexpr int TagRightward = 10;
// An array's index is added to the tag, at most 4 in the calls below, so 10 to 14 and 20 to 24
// stay apart. The direction must be part of the tag: with two ranks and periodic x edges both
// neighbours are the same rank, and only the tag tells the two halos apart.
constexpr int TagLeftward = 20;
constexpr int TagRequests = 30;

// The remainder of a negative number is negative or zero in C++, hence the second step: wrap(-1,
// 5) takes -1, adds 5 and gives 4. Works for any distance outside the grid, not just one period.
int wrap(int x, int n) { return ((x % n) + n) % n; }

// `width` columns of `full` from column `first` on, wrapped around its x edges: the layers of
// each node copied, world coordinates included, so that every node reads as in the whole grid.
GeoMatrix cutColumns(const GeoMatrix& full, int first, int width) {
    const int nx = full.SizeX();
    const int ny = full.SizeY();
    // The origin moves by `first` columns without wrapping, so a halo left of column 0 begins
    // outside the grid, while its nodes' world layers keep the coordinates of the columns they
    // were copied from.
    GeoMatrix slab(width, ny, full.OriginX() + static_cast<double>(first) * full.Spacing(), full.OriginY(),
                   full.Spacing());
    const auto layers = full.Matrix();
    for (int i = 0; i < width; ++i) {
        // With 100 columns and first = -4, slab column 0 reads grid column 96 and slab column 4
        // reads grid column 0.
        const int g = wrap(first + i, nx);
        for (int y = 0; y < ny; ++y) {
            for (int layer = 0; layer < GeoMatrix::LayerCount; ++layer) slab.Set(i, y, layer, layers.Get(g, y, layer));
        }
    }
    return slab;
}

// A contiguous MPI type of `doubles` doubles: one column of one array.
class ColumnType {
public:
    // Lets the collective calls count and displace in columns instead of doubles, so that the same
    // counts serve arrays with one value a node and those with many, and the int arguments stay
    // small.
    explicit ColumnType(int doubles) {
        MPI_Type_contiguous(doubles, MPI_DOUBLE, &mType);
        MPI_Type_commit(&mType);
    }
    ~ColumnType() { MPI_Type_free(&mType); }
    ColumnType(const ColumnType&) = delete;
    ColumnType& operator=(const ColumnType&) = delete;
    MPI_Datatype get() const { return mType; }

private:
    MPI_Datatype mType = MPI_DATATYPE_NULL;
};

// One array of a slab in the engine's x-major layout: `per` doubles a node, from column 0 on.
struct Columns {
    double* base;
    int per;
};

// Shared between the stepping code and the signal handler, which may interrupt it at any
// instruction; the atomic keeps the handler from reading a half-written step.
std::atomic<std::int64_t> gNotedStep{0};
int gNoticeRank = -1;
char gNoticeProgram[128] = {};

// Async-signal-safe: formats with no allocation and writes once.
extern "C" void onRuntimeEnd(int) {
    if (gNoticeRank == 0) {
        char text[512];
        std::size_t n = 0;
        // Stops one short of the buffer's end, so an overlong text is cut off rather than written
        // past it.
        const auto put = [&](const char* s) {
            while (*s != '\0' && n < sizeof(text) - 1) text[n++] = *s++;
        };
        put(gNoticeProgram);
        put(": the run ended at step ");
        char digits[24];
        int d = 0;
        std::int64_t step = gNotedStep.load();
        if (step < 0) step = 0;
        // The digits come out lowest first and are written backwards below: step 120 is stored as
        // 0, 2, 1. The do loop runs at least once, so step 0 still prints a digit.
        do {
            digits[d++] = static_cast<char>('0' + step % 10);
            step /= 10;
        } while (step > 0 && d < 23);
        while (d > 0 && n < sizeof(text) - 1) text[n++] = digits[--d];
        put(" on every rank: the MPI runtime ended the run, as a rank's process ended (the runtime's "
            "line names it) or the run was interrupted\n");
        [[maybe_unused]] const ssize_t written = ::write(2, text, n);
    }
    ::_exit(128 + SIGTERM);
}

}  // namespace

void InstallEndNotice(int rank, const char* program) {
    gNoticeRank = rank;
    // One byte less than the array is copied; the array starts zeroed, so its last byte stays the
    // terminator even for a name that fills it.
    std::strncpy(gNoticeProgram, program != nullptr ? program : "strelo", sizeof(gNoticeProgram) - 1);
    struct sigaction action {};
    action.sa_handler = &onRuntimeEnd;
    sigemptyset(&action.sa_mask);
    // Installed last, when rank and name are already in place, since the signal may arrive as soon
    // as this returns.
    sigaction(SIGTERM, &action, nullptr);
}

void NoteStep(std::int64_t step) { gNotedStep.store(step); }

// A rank's share of the grid. Its columns are numbered from 0 with the left halo first: the owned
// ones are [left, nx - right), and slab column i is the whole grid's column wrap(first + i). Both
// halo widths are either 0 or mHalo; the exchange relies on that.
struct LBDistributedRun::Slab {
    std::unique_ptr<MC::LBComputationMCUnsafe> engine;
    int left = 0;   // halo columns left of the owned ones (none at a closed x edge)
    int right = 0;  // and right of them
    int nx = 0;     // the slab's columns, halos included
    int ny = 0;
    int first = 0;  // the whole grid's column of the slab's column 0, before wrapping
    int leftRank = MPI_PROC_NULL;
    int rightRank = MPI_PROC_NULL;

    // The overlapped pass: a copy of the columns at each shared edge (the halo and two passes'
    // columns), stepped on a stepper of its own once the halo is in; allocated at the first
    // pass of a slab's size.
    struct EdgeCopy {
        // Holds the four arrays a step reads and writes, in the same x-major layout as the
        // engine's, so that columns can be copied between the two as one contiguous run.
        EdgeCopy(int w, int rows)
            : f(MC::grids::allocatePopulationGrid(w, rows)),
              rho(MC::grids::allocateFieldGrid(w, rows)),
              ux(MC::grids::allocateFieldGrid(w, rows)),
              uy(MC::grids::allocateFieldGrid(w, rows)),
              width(w),
              ny(rows) {}
        MC::grids::PopulationGridOwner f;
        MC::grids::FieldGridOwner rho;
        MC::grids::FieldGridOwner ux;
        MC::grids::FieldGridOwner uy;
        int width;
        int ny;
    };
    // Null at a closed x edge, and on either side until the first overlapped pass.
    std::unique_ptr<EdgeCopy> leftEdge;
    std::unique_ptr<EdgeCopy> rightEdge;
    std::unique_ptr<MC::fast::FastStepper> edgeStepper;
};

// With passes of 4 steps the halo is 4 columns, or 5 with the regularized openings. Taken from the
// configured depth, so a shorter last pass still exchanges the full halo.
int LBDistributedRun::HaloDepthFor(const DistSettings& settings) {
    // A pass of k steps spoils k columns from a slab's edge inward. The regularized openings
    // read their neighbours' codes, which a slab's outermost column lacks: its own rule may
    // differ from the first step on, one column further.
    const int rulesReach = settings.openings == MC::Openings::Regularized ? 1 : 0;
    return settings.passDepth + rulesReach;
}

// The layout starts as a one-node placeholder, because a Decomposition cannot be empty; the real
// one is made inside agreeOn, where a refusal reaches every rank. The communicator is the first
// member, so it exists before any agreement and is released after the slab.
LBDistributedRun::LBDistributedRun(MPI_Comm comm, const GeoMatrix& geometry, double nue, DistSettings settings)
    : mComm(comm),
      mNue(nue),
      mSettings(std::move(settings)),
      mHalo(HaloDepthFor(mSettings)),
      mLayout(Decomposition::XSlabs(1, 1, 1)) {
    MPI_Comm_rank(mComm.get(), &mRank);
    MPI_Comm_size(mComm.get(), &mRanks);
    agreeOn([&] {
        if (mSettings.passDepth < 1 || mSettings.passDepth > MaxPassDepth) {
            throw std::invalid_argument("the pass depth " + std::to_string(mSettings.passDepth) +
                                        " is no number of steps a pass takes; expected 1 to " +
                                        std::to_string(MaxPassDepth));
        }
        if (mSettings.threads < 1) {
            throw std::invalid_argument("threads per rank " + std::to_string(mSettings.threads) +
                                        "; expected at least 1");
        }
        // A neighbour fills its halo from this rank alone, so each slab must own at least mHalo
        // columns. A single rank with closed x edges has no halos and may be as narrow as one
        // column.
        const bool halos = mRanks > 1 || mSettings.periodic.x;
        mLayout = Decomposition::XSlabs(geometry.SizeX(), geometry.SizeY(), mRanks, halos ? mHalo : 1);
        buildSlab(geometry);
        Access::initDistributions(*mSlab->engine);
        fixSeamSides();
    });
}

// Defined here, where Slab is a complete type, as the unique_ptr in the header needs it to delete
// the slab.
LBDistributedRun::~LBDistributedRun() = default;

LBDistributedRun::OwnComm::~OwnComm() {
    // MPI allows no freeing after MPI_Finalize, and a run may outlive that call in a host's main.
    // Freeing a communicator is itself collective, so the ranks have to destroy their runs
    // together.
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized && mComm != MPI_COMM_NULL) MPI_Comm_free(&mComm);
}

void LBDistributedRun::buildSlab(const GeoMatrix& geometry) {
    const Block& owned = mLayout.Of(mRank);
    auto slab = std::make_unique<Slab>();
    const bool periodicX = mSettings.periodic.x;
    const bool hasLeft = periodicX || mRank > 0;
    const bool hasRight = periodicX || mRank < mRanks - 1;
    // Only the grid's outer edges can lack a halo, and only when x is closed: there the engine's
    // own edge is the true edge of the grid.
    slab->left = hasLeft ? mHalo : 0;
    slab->right = hasRight ? mHalo : 0;
    // A single rank with periodic x edges becomes its own neighbour on both sides, as wrap(-1, 1)
    // and wrap(1, 1) are 0; its halos then travel as messages to itself.
    slab->leftRank = hasLeft ? wrap(mRank - 1, mRanks) : MPI_PROC_NULL;
    slab->rightRank = hasRight ? wrap(mRank + 1, mRanks) : MPI_PROC_NULL;
    // Negative on rank 0 of a periodic grid, for instance -4 with a halo of 4. It is kept
    // unwrapped so that first + i runs on without a jump.
    slab->first = owned.x0 - slab->left;
    slab->nx = slab->left + owned.Width() + slab->right;
    slab->ny = geometry.SizeY();

    const GeoMatrix cut = cutColumns(geometry, slab->first, slab->nx);
    auto engine = std::make_unique<MC::LBComputationMCUnsafe>(cut, mNue, 1, -1, -1);
    engine->SetThreads(mSettings.threads);
    if (!mSettings.instructionSet.empty()) engine->SetInstructionSet(mSettings.instructionSet);
    engine->SetMrtFluxRate(mSettings.mrtFluxRate);
    engine->SetTrtMagic(mSettings.trtMagic);
    engine->SetOpenings(mSettings.openings);
    // Wrapping x inside the engine would join the slab's own outermost columns, which are
    // neighbours in no grid but the slab.
    engine->SetPeriodicEdges(MC::PeriodicEdges{false, mSettings.periodic.y});  // x: the halos
    engine->SetBodyForce(mSettings.bodyForceX, mSettings.bodyForceY);
    slab->engine = std::move(engine);
    mSlab = std::move(slab);
}

// Where the halo wraps around a periodic x edge, the slab holds the last column of the grid
// beside its first one; the whole grid sees each from its edge, and so must the slab.
void LBDistributedRun::fixSeamSides() {
    const int nx = mLayout.SizeX();
    // The whole slab is searched, since one periodic rank has two seams: with 10 columns, a halo
    // of 4 and first = -4, slab columns 4 and 14 are both grid column 0. Column 0 of the slab is
    // skipped, having no column to its left.
    for (int i = 1; i < mSlab->nx; ++i) {
        if (wrap(mSlab->first + i, nx) != 0) continue;
        // Column i is the grid's first and i - 1 its last; each is told which of its sides, -1 for
        // left and +1 for right, is the grid's edge.
        Access::sidesAsAtEdge(*mSlab->engine, i, -1);
        Access::sidesAsAtEdge(*mSlab->engine, i - 1, +1);
    }
}

// The attempt must hold no MPI call: if one rank threw before reaching it, the others would wait
// there while this rank went on to the agreement. What is thrown is turned into text, because only
// text can be sent to the other ranks.
template <typename F>
void LBDistributedRun::agreeOn(F&& attempt) {
    std::string failure;
    try {
        attempt();
    } catch (const std::exception& e) {
        failure = e.what();
        // Agree reads an empty text as success, so an exception with an empty message needs words
        // of its own.
        if (failure.empty()) failure = "a failure without a description";
    } catch (...) {
        failure = "a failure without a description";
    }
    Agree(failure);
}

void LBDistributedRun::Agree(std::string_view failure) {
    // The minimum over the ranks finds the lowest failing one, with INT_MAX standing for success.
    // If ranks 2 and 5 fail, every rank gets 2, and the text of rank 5 is dropped in favour of
    // that of rank 2.
    const int mine = failure.empty() ? INT_MAX : mRank;
    int lowest = INT_MAX;
    MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, mComm.get());
    if (lowest == INT_MAX) return;
    std::string text(failure);
    // The length goes first, as the other ranks hold a text of another length or none and must
    // size their buffer before the characters arrive.
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, lowest, mComm.get());
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, lowest, mComm.get());
    // mStep moves only after a pass has been agreed on, so a failure during a pass names the step
    // at which that pass began.
    throw RankFailure(lowest, mStep, text);
}

namespace {

// The halo columns of every array in one exchange: each side's halo from the neighbour's owned
// columns next to it, received while the own edge columns go out.
void exchangeColumns(MPI_Comm comm, std::span<const Columns> arrays, int nx, int ny, int left, int right,
                     int leftRank, int rightRank, int halo) {
    // Up to four requests an array: a receive and a send on each side. None of them blocks, so the
    // order in which the ranks arrive does not matter, and a rank can exchange with itself.
    std::vector<MPI_Request> requests;
    requests.reserve(arrays.size() * 4);
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const std::size_t column = static_cast<std::size_t>(ny) * static_cast<std::size_t>(arrays[a].per);
        // Columns lie one after another in memory, so a whole halo is a single contiguous message
        // with no packing.
        const int count = static_cast<int>(column) * halo;
        double* base = arrays[a].base;
        const int tag = static_cast<int>(a);
        if (left > 0) {
            requests.emplace_back();
            // What the left neighbour sends rightward is this rank's left halo, hence the
            // rightward tag on a receive from the left. With nx = 48 and halos of 4, columns 0 to
            // 3 are received here and columns 4 to 7 sent.
            MPI_Irecv(base, count, MPI_DOUBLE, leftRank, TagRightward + tag, comm, &requests.back());
            requests.emplace_back();
            MPI_Isend(base + static_cast<std::size_t>(left) * column, count, MPI_DOUBLE, leftRank, TagLeftward + tag,
                      comm, &requests.back());
        }
        if (right > 0) {
            requests.emplace_back();
            MPI_Irecv(base + static_cast<std::size_t>(nx - right) * column, count, MPI_DOUBLE, rightRank,
                      TagLeftward + tag, comm, &requests.back());
            requests.emplace_back();
            // The last owned columns, just before the right halo: with nx = 48 and halos of 4,
            // columns 40 to 43 go out and 44 to 47 come in.
            MPI_Isend(base + static_cast<std::size_t>(nx - right - halo) * column, count, MPI_DOUBLE, rightRank,
                      TagRightward + tag, comm, &requests.back());
        }
    }
    // Both the buffers and the request list must stay as they are until this returns; only then
    // may the halos be read or the edge columns be stepped.
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

}  // namespace

void LBDistributedRun::exchangeHalos() {
    MC::LBComputationMCUnsafe& e = *mSlab->engine;
    // The order of this list fixes each array's tag, and passOverlapped uses the same order. An
    // array added on one rank's side only would leave a receive without its message.
    const Columns arrays[] = {{Access::populations(e)[0][0], PopulationsPerNode},
                              {Access::rho(e)[0], 1},
                              {Access::ux(e)[0], 1},
                              {Access::uy(e)[0], 1}};
    exchangeColumns(mComm.get(), arrays, mSlab->nx, mSlab->ny, mSlab->left, mSlab->right, mSlab->leftRank,
                    mSlab->rightRank, mHalo);
}

void LBDistributedRun::passBlocking(int steps) {
    // The exchange comes before every pass, as the previous one spoiled the halo columns. It stays
    // outside the agreement, which may hold no MPI call.
    exchangeHalos();
    agreeOn([&] { Access::stepFast(*mSlab->engine, mSettings.collision, steps); });
}

namespace {

// The columns [from, from + count) of one array of x-major grids into [to, to + count) of
// another, `per` doubles a node.
void copyColumns(const double* source, double* target, int from, int to, int count, int ny, int per) {
    // The two grids may differ in width but must share ny and the values per node, since a
    // column's length is computed once for both.
    const std::size_t column = static_cast<std::size_t>(ny) * static_cast<std::size_t>(per);
    std::copy_n(source + static_cast<std::size_t>(from) * column, static_cast<std::size_t>(count) * column,
                target + static_cast<std::size_t>(to) * column);
}

}  // namespace

// A pass with the exchange under way while the inner columns step. The edge copies hold the
// slab's columns [0, W) and [nx - W, nx), W = halo + 2K (K the pass depth): at the pass's start
// the owned ones are copied in (the copies are what is sent) and the halos are received into
// them; the slab's owned columns step meanwhile as a grid of their own, exact but for K columns
// at each shared edge; then each copy steps, exact from its halo up to K columns before its
// inner end, and its first (last) K owned columns go back into the slab.
void LBDistributedRun::passOverlapped(int steps) {
    Slab& s = *mSlab;
    MC::LBComputationMCUnsafe& e = *s.engine;
    const int depth = mSettings.passDepth;
    const int ny = s.ny;
    // With K = 4 and a halo of 4 the copy is 12 columns wide: 4 of halo, 4 whose results are kept,
    // and 4 that shield those from the copy's cut inner end.
    const int width = mHalo + 2 * depth;
    const auto prepare = [&](std::unique_ptr<Slab::EdgeCopy>& copy) {
        // Copies are kept from pass to pass. A resize that changes the number of rows makes them
        // unfit, and the old one is released before the new one is allocated, so the two never
        // take up memory together.
        if (copy != nullptr && copy->width == width && copy->ny == ny) return;
        copy.reset();
        copy = std::make_unique<Slab::EdgeCopy>(width, ny);
    };
    struct Array {
        double* slab;
        double* left;
        double* right;
        int per;
    };
    std::string failure;
    try {
        if (s.left > 0) prepare(s.leftEdge);
        if (s.right > 0) prepare(s.rightEdge);
        if (s.edgeStepper == nullptr) s.edgeStepper = Access::stepperLike(e, mSettings.threads);
    } catch (const std::exception& x) {
        failure = x.what();
    }
    // Agreed before the first message is posted: a rank without its copies could not send, and its
    // neighbours would wait for it in MPI_Waitall.
    Agree(failure);

    // Gives null for a side without a halo; the checks on s.left and s.right below keep such a
    // pointer from being used.
    const auto base = [](const std::unique_ptr<Slab::EdgeCopy>& copy, int a) -> double* {
        if (copy == nullptr) return nullptr;
        switch (a) {
            case 0: return copy->f.get()[0][0];
            case 1: return copy->rho.get()[0];
            case 2: return copy->ux.get()[0];
            default: return copy->uy.get()[0];
        }
    };
    const Array arrays[] = {
        {Access::populations(e)[0][0], base(s.leftEdge, 0), base(s.rightEdge, 0), PopulationsPerNode},
        {Access::rho(e)[0], base(s.leftEdge, 1), base(s.rightEdge, 1), 1},
        {Access::ux(e)[0], base(s.leftEdge, 2), base(s.rightEdge, 2), 1},
        {Access::uy(e)[0], base(s.leftEdge, 3), base(s.rightEdge, 3), 1},
    };
    // Four arrays with a receive and a send on each of two sides make 16 at the most. One more
    // array needs a larger list here.
    MPI_Request requests[16];
    int posted = 0;
    for (std::size_t a = 0; a < std::size(arrays); ++a) {
        const Array& x = arrays[a];
        const std::size_t column = static_cast<std::size_t>(ny) * static_cast<std::size_t>(x.per);
        const int count = static_cast<int>(column) * mHalo;
        const int tag = static_cast<int>(a);
        if (s.left > 0) {
            // Copies only the owned part, from column s.left on, to the same place in the copy;
            // the halo columns before it are filled by the receive.
            copyColumns(x.slab, x.left, s.left, s.left, width - s.left, ny, x.per);
            MPI_Irecv(x.left, count, MPI_DOUBLE, s.leftRank, TagRightward + tag, mComm.get(), &requests[posted++]);
            // Sent from the copy, not from the slab: the slab's owned columns are overwritten by
            // the step below while the message may still be on its way.
            MPI_Isend(x.left + static_cast<std::size_t>(s.left) * column, count, MPI_DOUBLE, s.leftRank,
                      TagLeftward + tag, mComm.get(), &requests[posted++]);
        }
        if (s.right > 0) {
            // The right copy's column 0 is slab column nx - width, so its owned columns come first
            // and the halo takes the last s.right columns.
            copyColumns(x.slab, x.right, s.nx - width, 0, width - s.right, ny, x.per);
            MPI_Irecv(x.right + static_cast<std::size_t>(width - s.right) * column, count, MPI_DOUBLE, s.rightRank,
                      TagLeftward + tag, mComm.get(), &requests[posted++]);
            MPI_Isend(x.right + static_cast<std::size_t>(width - s.right - mHalo) * column, count, MPI_DOUBLE,
                      s.rightRank, TagRightward + tag, mComm.get(), &requests[posted++]);
        }
    }
    const int first = s.left;
    const int owned = s.nx - s.left - s.right;
    try {
        // The grids are handed over as column pointers moved on by `first`, so the stepped grid
        // begins at the first owned column and leaves the slab's halos out. The results within K
        // columns of a shared edge are wrong at this point and are replaced from the copies below.
        Access::stepColumns(e, nullptr, mSettings.collision, steps, Access::populations(e) + first,
                            Access::rho(e) + first, Access::ux(e) + first, Access::uy(e) + first, first, owned);
    } catch (const std::exception& x) {
        failure = x.what();
    }
    // Runs even when the step above failed: the copies are buffers of open messages, and the
    // neighbours wait for what this rank sends. No edge copy may step before its halo is in.
    MPI_Waitall(posted, requests, MPI_STATUSES_IGNORE);
    try {
        if (failure.empty() && s.left > 0) {
            Slab::EdgeCopy& c = *s.leftEdge;
            Access::stepColumns(e, s.edgeStepper.get(), mSettings.collision, steps, c.f.get(), c.rho.get(), c.ux.get(),
                                c.uy.get(), 0, width);
        }
        if (failure.empty() && s.right > 0) {
            Slab::EdgeCopy& c = *s.rightEdge;
            // Like the left copy but placed at slab column nx - width, which is where the copy's
            // column 0 lies in the slab.
            Access::stepColumns(e, s.edgeStepper.get(), mSettings.collision, steps, c.f.get(), c.rho.get(), c.ux.get(),
                                c.uy.get(), s.nx - width, width);
        }
    } catch (const std::exception& x) {
        failure = x.what();
    }
    if (failure.empty()) {
        for (const Array& x : arrays) {
            // With K = 4 and a halo of 4, columns 4 to 7 of the copy are exact after 4 steps: the
            // halo side spoiled 0 to 3, the inner end 8 to 11. They replace slab columns 4 to 7,
            // and from 8 on the slab's own step was exact.
            if (s.left > 0) copyColumns(x.left, x.slab, s.left, s.left, depth, ny, x.per);
            if (s.right > 0) {
                // The mirror image: in a copy 12 wide, columns 4 to 7 go to the last 4 owned
                // columns of the slab.
                copyColumns(x.right, x.slab, width - s.right - depth, s.nx - s.right - depth, depth, ny, x.per);
            }
        }
    }
    Agree(failure);
}

void LBDistributedRun::Step(std::int64_t steps) {
    while (steps > 0) {
        // Ten steps at a depth of 4 run as passes of 4, 4 and 2. Zero or fewer steps do nothing,
        // not even an exchange.
        const int pass = static_cast<int>(std::min<std::int64_t>(steps, mSettings.passDepth));
        const int owned = mSlab->nx - mSlab->left - mSlab->right;
        const bool shared = mSlab->left > 0 || mSlab->right > 0;
        if (mSettings.overlap && shared && owned >= 2 * mSettings.passDepth) {
            passOverlapped(pass);
        } else {
            passBlocking(pass);
        }
        // Reached only when every rank agreed that the pass succeeded, so StepCount is the same on
        // all ranks that pass the same steps.
        mStep += pass;
        steps -= pass;
        NoteStep(mStep);
    }
}

double LBDistributedRun::Tau() const { return mSlab->engine->Tau(); }

double LBDistributedRun::HaloBytesPerStep() const {
    // Each node sends its populations, density and two velocity components. With 9 populations
    // that is 96 bytes; an inner rank with two halos of 4 columns, 100 rows and a depth of 4 sends
    // 8 * 100 * 96 / 4 = 19200 bytes a step.
    const double perNode = (PopulationsPerNode + 3) * static_cast<double>(sizeof(double));
    const double columns = static_cast<double>(mSlab->left > 0 ? mHalo : 0) + (mSlab->right > 0 ? mHalo : 0);
    return columns * static_cast<double>(mSlab->ny) * perNode / static_cast<double>(mSettings.passDepth);
}

void LBDistributedRun::UpdateGeometry(const GeoMatrix& next, const GeoMatrix& previous) {
    agreeOn([&] {
        if (previous.SizeX() != mLayout.SizeX() || previous.SizeY() != mLayout.SizeY()) {
            throw std::invalid_argument("UpdateGeometry: the previous geometry has " +
                                        std::to_string(previous.SizeX()) + " x " + std::to_string(previous.SizeY()) +
                                        " nodes; expected the run's " + std::to_string(mLayout.SizeX()) + " x " +
                                        std::to_string(mLayout.SizeY()));
        }
    });
    // Every rank holds the same geometries and so takes the same branch, which matters because the
    // two branches make different collective calls.
    if (next.SizeX() == previous.SizeX() && next.SizeY() == previous.SizeY()) {
        agreeOn([&] {
            // An unchanged size leaves the layout as it is, so each rank cuts both geometries at
            // the same columns and updates its slab without sending anything.
            const GeoMatrix nextCut = cutColumns(next, mSlab->first, mSlab->nx);
            const GeoMatrix previousCut = cutColumns(previous, mSlab->first, mSlab->nx);
            mSlab->engine->UpdateMatrices(nextCut, previousCut);
            fixSeamSides();
        });
        return;
    }
    resize(next, previous);
}

void LBDistributedRun::resize(const GeoMatrix& next, const GeoMatrix& previous) {
    const int nxOld = previous.SizeX();
    const int nyOld = previous.SizeY();
    // A copy, as mLayout is replaced at the end, while the owners of the old columns are looked up
    // and served by the old shares.
    const Decomposition oldLayout = mLayout;
    const std::unique_ptr<Slab>& old = mSlab;

    // The new slab and the old columns its nodes may read: each node's cell in the old grid
    // and one column more on either side.
    std::optional<Decomposition> layout;
    std::optional<GeoMatrix> cut;
    int first = 0;
    int width = 0;
    std::vector<std::vector<int>> wanted(static_cast<std::size_t>(mRanks));  // by owner
    // Only plans, into locals: the run's layout and slab stay untouched here, so a new grid that
    // is too narrow is refused on every rank with the run as it was.
    agreeOn([&] {
        const bool halos = mRanks > 1 || mSettings.periodic.x;
        layout = Decomposition::XSlabs(next.SizeX(), next.SizeY(), mRanks, halos ? mHalo : 1);
        const Block& owned = layout->Of(mRank);
        const int left = halos && (mSettings.periodic.x || mRank > 0) ? mHalo : 0;
        const int right = halos && (mSettings.periodic.x || mRank < mRanks - 1) ? mHalo : 0;
        first = owned.x0 - left;
        width = left + owned.Width() + right;
        cut.emplace(cutColumns(next, first, width));
        std::vector<char> needed(static_cast<std::size_t>(nxOld), 0);
        const auto layers = cut->Matrix();
        const Geometries::GeoTransformMatrix& toOld = previous.WorldGeoMatrixTransformer().Matrix();
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < cut->SizeY(); ++y) {
                // Old and new nodes are matched by their world position. Halo nodes wrapped around
                // a periodic edge carry the position of the node they stand for, so they ask for
                // that node's old columns.
                const Geometries::Geo2D world{layers.Get(x, y, MC::WorldXLayer), layers.Get(x, y, MC::WorldYLayer)};
                const double X = (toOld * world).X;
                // Nodes far outside the old grid or without a finite position need no old column.
                // The test must come before the cast, since turning such a value into an int is
                // undefined.
                if (!std::isfinite(X) || X < -1.0 || X > static_cast<double>(nxOld)) continue;
                const int c = static_cast<int>(std::floor(X));
                // A node at X = 10.3 lies between columns 10 and 11 and asks for 9 to 12. Near an
                // edge the range is clipped to the grid: X = -0.5 asks for columns 0 and 1.
                for (int i = std::max(0, c - 1); i <= std::min(nxOld - 1, c + 2); ++i) needed[static_cast<std::size_t>(i)] = 1;
            }
        }
        for (int i = 0; i < nxOld; ++i) {
            // Columns are visited in ascending order and owners ascend with them, so the joined
            // request list below is ascending too.
            if (needed[static_cast<std::size_t>(i)] != 0) wanted[static_cast<std::size_t>(oldLayout.OwnerOfColumn(i))].push_back(i);
        }
    });

    // Every owner learns which of its columns each rank wants, and sends them.
    std::vector<int> wantCounts(static_cast<std::size_t>(mRanks));
    std::vector<int> wantDispls(static_cast<std::size_t>(mRanks));
    std::vector<int> wantList;
    for (int r = 0; r < mRanks; ++r) {
        wantCounts[static_cast<std::size_t>(r)] = static_cast<int>(wanted[static_cast<std::size_t>(r)].size());
        wantDispls[static_cast<std::size_t>(r)] = static_cast<int>(wantList.size());
        wantList.insert(wantList.end(), wanted[static_cast<std::size_t>(r)].begin(), wanted[static_cast<std::size_t>(r)].end());
    }
    std::vector<int> askCounts(static_cast<std::size_t>(mRanks));
    // Tells each rank how many columns every other rank will ask of it, which it must know before
    // it can size the list of their numbers.
    MPI_Alltoall(wantCounts.data(), 1, MPI_INT, askCounts.data(), 1, MPI_INT, mComm.get());
    std::vector<int> askDispls(static_cast<std::size_t>(mRanks));
    int asked = 0;
    for (int r = 0; r < mRanks; ++r) {
        askDispls[static_cast<std::size_t>(r)] = asked;
        asked += askCounts[static_cast<std::size_t>(r)];
    }
    std::vector<int> askList(static_cast<std::size_t>(asked));
    // The lists carry column numbers of the whole old grid; the owner turns them into its own slab
    // columns below.
    MPI_Alltoallv(wantList.data(), wantCounts.data(), wantDispls.data(), MPI_INT, askList.data(), askCounts.data(),
                  askDispls.data(), MPI_INT, mComm.get());

    const std::size_t column = static_cast<std::size_t>(nyOld) * PopulationsPerNode;
    std::vector<double> outgoing(static_cast<std::size_t>(asked) * column);
    double*** f = Access::populations(*old->engine);
    const Block& ownedOld = oldLayout.Of(mRank);
    for (int i = 0; i < asked; ++i) {
        // From the whole grid's column to the old slab's: for an owner of [40, 80) with a left
        // halo of 4, column 42 is local column 6. Only owned columns are asked for, so halo values
        // are never sent on.
        const int local = old->left + (askList[static_cast<std::size_t>(i)] - ownedOld.x0);
        std::copy_n(f[local][0], column, outgoing.data() + static_cast<std::size_t>(i) * column);
    }
    std::vector<double> incoming(wantList.size() * column);
    const ColumnType columnType(static_cast<int>(column));
    // The request turned around: what was asked is now sent, so the two sets of counts swap
    // places. They now count whole columns, and the columns arrive in the order of wantList.
    MPI_Alltoallv(outgoing.data(), askCounts.data(), askDispls.data(), columnType.get(), incoming.data(),
                  wantCounts.data(), wantDispls.data(), columnType.get(), mComm.get());

    // The old grid in its own indices: the received columns, and null where no node reads.
    std::vector<double*> nodes(wantList.size() * static_cast<std::size_t>(nyOld));
    // Rebuilds the pointer layout of a whole old grid over the few columns received, so that the
    // engine can index it by old column and row. A column that was not asked for stays null, so
    // the reach planned above must cover every column the engine reads.
    std::vector<double**> columns(static_cast<std::size_t>(nxOld), nullptr);
    for (std::size_t j = 0; j < wantList.size(); ++j) {
        for (int y = 0; y < nyOld; ++y) {
            nodes[j * static_cast<std::size_t>(nyOld) + static_cast<std::size_t>(y)] =
                incoming.data() + j * column + static_cast<std::size_t>(y) * PopulationsPerNode;
        }
        columns[static_cast<std::size_t>(wantList[j])] = nodes.data() + j * static_cast<std::size_t>(nyOld);
    }

    agreeOn([&] {
        // Reads the old columns from the received buffers, not from the slab being replaced. The
        // layout and the slab's numbers follow only once this has succeeded.
        Access::resize(*mSlab->engine, *cut, previous, columns.data());
        mLayout = *layout;
        const Block& owned = mLayout.Of(mRank);
        mSlab->first = first;
        mSlab->nx = width;
        mSlab->ny = cut->SizeY();
        // The halo widths are worked out from the new cut. The neighbours' ranks stay valid, as
        // they depend on the communicator and the periodic setting, not on the grid's size.
        mSlab->left = owned.x0 - first;
        mSlab->right = width - mSlab->left - owned.Width();
        fixSeamSides();
    });
}

bool LBDistributedRun::GatherState(MC::LBState& state, int root) const {
    // Covers the whole slab, halos included; the halos are left out when sending, because a pass
    // leaves them spoiled.
    MC::LBState local;
    mSlab->engine->CopyState(local);
    const int ny = mSlab->ny;
    const bool isRoot = mRank == root;
    std::vector<int> counts(static_cast<std::size_t>(mRanks));
    std::vector<int> displs(static_cast<std::size_t>(mRanks));
    for (int r = 0; r < mRanks; ++r) {
        // In columns, to match the column type: 119 columns over 3 ranks give counts 40, 40, 39
        // and displacements 0, 40, 80. As the layout is x-major, each slab lands in place without
        // reordering.
        counts[static_cast<std::size_t>(r)] = mLayout.Of(r).Width();
        displs[static_cast<std::size_t>(r)] = mLayout.Of(r).x0;
    }
    MC::LBState whole;
    const auto nodes = static_cast<std::size_t>(mLayout.SizeX()) * static_cast<std::size_t>(ny);
    if (isRoot) {
        whole.nx = mLayout.SizeX();
        whole.ny = ny;
        whole.populations.resize(nodes * PopulationsPerNode);
        whole.codes.resize(nodes);
        whole.rho.resize(nodes);
        whole.ux.resize(nodes);
        whole.uy.resize(nodes);
    }
    const int width = Owned().Width();
    const auto gather = [&](std::vector<double>& from, std::vector<double>& to, int per) {
        const ColumnType columnType(ny * per);
        // Skips the left halo; the count of owned columns leaves out the right one.
        const double* own = from.data() + static_cast<std::size_t>(mSlab->left) * static_cast<std::size_t>(ny * per);
        MPI_Gatherv(own, width, columnType.get(), isRoot ? to.data() : nullptr, counts.data(), displs.data(),
                    columnType.get(), root, mComm.get());
    };
    gather(local.populations, whole.populations, PopulationsPerNode);
    gather(local.codes, whole.codes, 1);
    gather(local.rho, whole.rho, 1);
    gather(local.ux, whole.ux, 1);
    gather(local.uy, whole.uy, 1);
    // Filled in a local first, so the caller's state is replaced in one go, after all five arrays
    // have arrived.
    if (isRoot) state = std::move(whole);
    return isRoot;
}

void LBDistributedRun::RestoreState(const MC::LBState* state, std::int64_t step, int root) {
    const bool isRoot = mRank == root;
    agreeOn([&] {
        // Only the root can judge the state, so the other ranks report success and learn of a
        // refusal through the agreement, before anyone enters the scatter.
        if (!isRoot) return;
        const auto nodes = static_cast<std::size_t>(mLayout.SizeX()) * static_cast<std::size_t>(mLayout.SizeY());
        if (state == nullptr) throw std::invalid_argument("RestoreState: no state given on the root rank");
        if (state->nx != mLayout.SizeX() || state->ny != mLayout.SizeY()) {
            throw std::invalid_argument("RestoreState: a state of " + std::to_string(state->nx) + " x " +
                                        std::to_string(state->ny) + " nodes; expected the run's " +
                                        std::to_string(mLayout.SizeX()) + " x " + std::to_string(mLayout.SizeY()));
        }
        // The scatter reads the arrays by the layout's counts alone, so a short array would be
        // read past its end.
        if (state->populations.size() != nodes * PopulationsPerNode || state->codes.size() != nodes ||
            state->rho.size() != nodes || state->ux.size() != nodes || state->uy.size() != nodes) {
            throw std::invalid_argument("RestoreState: the state's arrays do not match its nodes; expected nine "
                                        "populations and one code, density and velocity per node");
        }
    });
    const int ny = mSlab->ny;
    std::vector<int> counts(static_cast<std::size_t>(mRanks));
    std::vector<int> displs(static_cast<std::size_t>(mRanks));
    for (int r = 0; r < mRanks; ++r) {
        counts[static_cast<std::size_t>(r)] = mLayout.Of(r).Width();
        displs[static_cast<std::size_t>(r)] = mLayout.Of(r).x0;
    }
    MC::LBState local;
    local.nx = mSlab->nx;
    local.ny = ny;
    // Sized for the halos as well, since the engine takes a state of its own slab's size and not
    // just the owned columns.
    const auto slabNodes = static_cast<std::size_t>(mSlab->nx) * static_cast<std::size_t>(ny);
    local.populations.resize(slabNodes * PopulationsPerNode);
    local.codes.resize(slabNodes);
    local.rho.resize(slabNodes);
    local.ux.resize(slabNodes);
    local.uy.resize(slabNodes);
    const int width = Owned().Width();
    const auto scatter = [&](const std::vector<double>* from, std::vector<double>& to, int per) {
        const ColumnType columnType(ny * per);
        // The owned columns are placed behind the left halo, whose columns stay zero until the
        // exchange below.
        double* own = to.data() + static_cast<std::size_t>(mSlab->left) * static_cast<std::size_t>(ny * per);
        MPI_Scatterv(isRoot ? from->data() : nullptr, counts.data(), displs.data(), columnType.get(), own, width,
                     columnType.get(), root, mComm.get());
    };
    scatter(isRoot ? &state->populations : nullptr, local.populations, PopulationsPerNode);
    scatter(isRoot ? &state->codes : nullptr, local.codes, 1);
    scatter(isRoot ? &state->rho : nullptr, local.rho, 1);
    scatter(isRoot ? &state->ux : nullptr, local.ux, 1);
    scatter(isRoot ? &state->uy : nullptr, local.uy, 1);
    const Columns arrays[] = {{local.populations.data(), PopulationsPerNode},
                              {local.codes.data(), 1},
                              {local.rho.data(), 1},
                              {local.ux.data(), 1},
                              {local.uy.data(), 1}};
    // The halos come from the neighbours' freshly scattered columns. The codes travel too, unlike
    // in a pass, because the state handed to the engine needs them in every column.
    exchangeColumns(mComm.get(), arrays, mSlab->nx, ny, mSlab->left, mSlab->right, mSlab->leftRank, mSlab->rightRank,
                    mHalo);
    agreeOn([&] {
        mSlab->engine->RestoreState(local);
        fixSeamSides();
    });
    // Set after the agreement, so a refused state leaves the step count as it was.
    mStep = step;
    NoteStep(mStep);
}

std::unique_ptr<MC::LBComputationMCUnsafe> LBDistributedRun::WholeGridEngine(const GeoMatrix& geometry, double nue,
                                                                            const DistSettings& settings) {
    auto engine = std::make_unique<MC::LBComputationMCUnsafe>(geometry, nue, 1, -1, -1);
    engine->SetThreads(1);
    if (!settings.instructionSet.empty()) engine->SetInstructionSet(settings.instructionSet);
    engine->SetOpenings(settings.openings);
    // Given both directions, unlike a slab's engine: the whole grid has its own two x edges and no
    // halos, so it must wrap them itself.
    engine->SetPeriodicEdges(settings.periodic);
    engine->SetBodyForce(settings.bodyForceX, settings.bodyForceY);
    engine->SetMrtFluxRate(settings.mrtFluxRate);
    engine->SetTrtMagic(settings.trtMagic);
    Access::initDistributions(*engine);
    return engine;
}

void LBDistributedRun::GatherInto(MC::LBComputationMCUnsafe* whole, int root) {
    MC::LBState state;
    const bool isRoot = GatherState(state, root);
    // All ranks take part in the gathering first; a missing or unwilling engine on the root is
    // then reported to every rank instead of ending the root alone.
    agreeOn([&] {
        if (!isRoot) return;
        if (whole == nullptr) throw std::invalid_argument("GatherInto: no whole-grid engine on the root rank");
        whole->RestoreState(state);
    });
}

int LBDistributedRun::SlabFields(MC::LBFieldSnapshot& fields) {
    // The last pass spoiled the halo columns, so they are fetched again before the fields are
    // copied. This sends messages, which is why every rank has to make the call.
    exchangeHalos();
    mSlab->engine->CopyFields(fields);
    return mSlab->first;
}

GeoMatrix LBDistributedRun::SlabGeometry(const GeoMatrix& whole) const {
    // The same cut the engine was built from, so its columns line up with those of SlabFields.
    // `whole` must have the run's current size, as the slab's position and the wrapping refer to
    // that grid.
    return cutColumns(whole, mSlab->first, mSlab->nx);
}

}  // namespace Strelo::LB::Dist
