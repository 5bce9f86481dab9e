#pragma once
// A lattice Boltzmann run shared out over the ranks of an MPI communicator, with the same bits
// as one process.
//
// Each rank owns a slab of columns (Decomposition.h) and runs the engine's fast stepper on it
// plus halo columns on each side that it shares with a neighbour. A pass of k steps (the pass
// depth, 1 to 4) begins with one exchange of the halos and then steps the slab k times with no
// further word between the ranks (or with the exchange under way meanwhile, DistSettings::overlap): what a halo column lacks (the columns beyond it) spoils one
// more column each step, so k columns of halo keep every owned column exact, and one more when
// the nodes' rules read their neighbours' codes (the sides of the regularized openings). Every
// rule that reads only a node and its neighbours is exact this way. Periodic x edges wrap the
// halos of the first and last rank around; periodic y edges are each slab's own.
//
// Every member marked collective must be called by every rank of the communicator in the same
// order. A failure on any rank (a step, an update, a host's check given to Agree) ends the
// call on every rank with the same RankFailure, naming the lowest failing rank and the step.

#include <mpi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Dist/Decomposition.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/PeriodicEdges.h"

namespace Strelo::LB::Dist {

// The physics and the work of each rank; the physics as the one-process engine's setters take it.
struct DistSettings {
    MC::Collision collision = MC::Collision::LBGK;
    MC::Openings openings = MC::Openings::Equilibrium;
    MC::PeriodicEdges periodic;
    double bodyForceX = 0.0;
    double bodyForceY = 0.0;
    std::optional<double> mrtFluxRate;
    double trtMagic = MC::DefaultTrtMagic;
    int threads = 1;            // per rank
    int passDepth = 4;          // steps between two halo exchanges, 1 to 4
    // The exchange under way while the slab's owned columns are stepped (the edge columns then
    // step on a copy once the halos are in); off: the exchange first, then the whole slab.
    // The same bits either way. A slab narrower than two passes' columns exchanges first. Off
    // by default: over OpenMPI's shared memory a large message moves only inside MPI calls, so
    // the exchange waits for the sweep's end all the same and the copies' steps are extra.
    bool overlap = false;
    std::string instructionSet;  // empty: the best this CPU runs
};

// The same on every rank: the lowest rank that failed, the step the run had reached, and that
// rank's description.
class RankFailure : public std::runtime_error {
public:
    RankFailure(int rank, std::int64_t step, const std::string& what)
        : std::runtime_error("rank " + std::to_string(rank) + " at step " + std::to_string(step) + ": " + what),
          mRank(rank),
          mStep(step) {}
    int Rank() const { return mRank; }
    std::int64_t Step() const { return mStep; }

private:
    int mRank;
    std::int64_t mStep;
};

class LBDistributedRun {
public:
    // Collective. Every rank passes the same whole geometry, viscosity and settings; each keeps
    // only its slab. The populations start at rest, as a one-process run's start. Throws
    // RankFailure on every rank for a viscosity, setting or grid a rank refuses (a grid too
    // narrow for the ranks and the halo names its sizes).
    LBDistributedRun(MPI_Comm comm, const Geometries::GeoMatrix& geometry, double nue, DistSettings settings);
    ~LBDistributedRun();
    LBDistributedRun(const LBDistributedRun&) = delete;
    LBDistributedRun& operator=(const LBDistributedRun&) = delete;

    // Collective: `steps` time steps, in passes of at most the pass depth.
    void Step(std::int64_t steps);
    std::int64_t StepCount() const { return mStep; }

    // Collective: the geometry changed between two steps on every rank at once, as the
    // one-process engine's UpdateMatrices(next, previous) takes it (`previous` the geometry
    // the run had). A new size shares the new grid out anew and carries the flow over from
    // the old grid's nodes, wherever they lie. A refusal (a previous geometry of another size,
    // a new grid too narrow for the ranks) changes nothing; a failure while the ranks carry
    // the flow over (no memory left on one of them) leaves ranks at different sizes: the run
    // cannot go on then, and the RankFailure says so by its rank.
    void UpdateGeometry(const Geometries::GeoMatrix& next, const Geometries::GeoMatrix& previous);

    // Collective: the whole lattice state gathered on `root`, where it returns true and fills
    // `state` as the one-process engine's CopyState; elsewhere false, `state` untouched.
    bool GatherState(MC::LBState& state, int root = 0) const;
    // Collective: the run goes on from `state` (read on `root` only, ignored elsewhere), a
    // state of the run's grid size, at step `step`. The state may come from any number of ranks
    // or from one process. A state of another size fails on every rank, changing nothing.
    void RestoreState(const MC::LBState* state, std::int64_t step, int root = 0);

    // An engine of the whole grid with no worker, its populations at rest, for a host's outputs
    // on one rank (the painter, the wall forces, the probes): GatherInto fills it.
    static std::unique_ptr<MC::LBComputationMCUnsafe> WholeGridEngine(const Geometries::GeoMatrix& geometry,
                                                                     double nue, const DistSettings& settings);
    // Collective: the whole state into `whole` on `root` (an engine of WholeGridEngine at the
    // run's current size; ignored elsewhere), as if it had run there.
    void GatherInto(MC::LBComputationMCUnsafe* whole, int root = 0);
    // Collective: this rank's slab (its owned columns and the halos), fields current in every
    // column, for its own piece of a file; returns the whole grid's column of the slab's
    // column 0 (below 0 or past the last column where a periodic halo wraps).
    int SlabFields(MC::LBFieldSnapshot& fields);
    // The slab's columns of a whole geometry, layers and world coordinates as they are there.
    Geometries::GeoMatrix SlabGeometry(const Geometries::GeoMatrix& whole) const;

    // Collective: each rank tells whether it failed (a non-empty description) since the last
    // agreement; when any did, every rank throws the same RankFailure. Hosts call it at their
    // own check points (a diverged flow, a file they could not write).
    void Agree(std::string_view failure);

    int Rank() const { return mRank; }
    int Ranks() const { return mRanks; }
    MPI_Comm Communicator() const { return mComm.get(); }
    const Decomposition& Layout() const { return mLayout; }
    const Block& Owned() const { return mLayout.Of(mRank); }
    int HaloDepth() const { return mHalo; }
    double Tau() const;
    // The bytes this rank sends its neighbours per time step (one exchange per pass, spread
    // over its steps).
    double HaloBytesPerStep() const;
    const DistSettings& Settings() const { return mSettings; }

    // The halo columns every pass exchanges for `settings`: the pass depth, and one more
    // where a node's rule reads its neighbours' codes.
    static int HaloDepthFor(const DistSettings& settings);

private:
    struct Slab;

    void buildSlab(const Geometries::GeoMatrix& geometry);
    void exchangeHalos();
    void passBlocking(int steps);
    void passOverlapped(int steps);
    void fixSeamSides();
    void resize(const Geometries::GeoMatrix& next, const Geometries::GeoMatrix& previous);
    // The agreement after `attempt`: runs it, catching what it throws, and agrees on the result.
    template <typename F>
    void agreeOn(F&& attempt);

    // The run's own duplicate of the host's communicator, so that its messages meet no other's;
    // freed with the run (also when its construction fails).
    class OwnComm {
    public:
        explicit OwnComm(MPI_Comm comm) { MPI_Comm_dup(comm, &mComm); }
        ~OwnComm();
        OwnComm(const OwnComm&) = delete;
        OwnComm& operator=(const OwnComm&) = delete;
        MPI_Comm get() const { return mComm; }

    private:
        MPI_Comm mComm = MPI_COMM_NULL;
    };

    OwnComm mComm;
    int mRank = 0;
    int mRanks = 1;
    double mNue = 0.0;
    DistSettings mSettings;
    int mHalo = 1;
    Decomposition mLayout;
    std::unique_ptr<Slab> mSlab;
    std::int64_t mStep = 0;
};

// For a host's main: when the MPI runtime ends this process because another rank's process
// ended (it sends SIGTERM to the survivors), rank 0 writes one line naming the step its run had
// reached; the runtime's own line names the rank that ended. Call once after MPI_Init; a run
// tells it its step.
void InstallEndNotice(int rank, const char* program);
void NoteStep(std::int64_t step);

}  // namespace Strelo::LB::Dist
