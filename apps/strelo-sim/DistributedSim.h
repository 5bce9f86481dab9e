#pragma once
// strelo-sim under mpirun: the run shared out over the ranks (Strelo::Dist), with the same
// options, files and bits as one process. Built only where MPI is found (STRELO_SIM_MPI).

#include <memory>

#include "RunPlan.h"

namespace strelo_sim {

// MPI for the life of main when the program was started by mpirun with more than one rank:
// initialises it, and finalises it at the end. Without such a launch it does nothing, and the
// program runs as one process.
class DistributedLaunch {
public:
    DistributedLaunch(int& argc, char**& argv);
    ~DistributedLaunch();
    DistributedLaunch(const DistributedLaunch&) = delete;
    DistributedLaunch& operator=(const DistributedLaunch&) = delete;

    bool Active() const { return mActive; }
    int Rank() const { return mRank; }
    // Whether this process writes the program's messages: every process of a one-process run,
    // rank 0 of a distributed one.
    bool Speaks() const { return mRank == 0; }

private:
    bool mActive = false;
    int mRank = 0;
};

// The run of `plan` over every rank: rank 0 writes run.json, the pictures, the probe and force
// tables and the checkpoints from the gathered flow; each rank writes its piece of each VTK
// image (flow_<step>_<rank>.vti, joined by flow_<step>.pvti and flow.pvd). A failure on any
// rank (divergence, a file it cannot write) ends every rank, rank 0 naming the rank and the
// step once. Returns the exit status as runSimulation does. Throws UsageError, on every rank
// alike, for an option a distributed run does not take.
int runSimulationDistributed(const RunPlan& plan);

}  // namespace strelo_sim
