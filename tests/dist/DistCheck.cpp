// The distributed run against one process, run under mpirun with any number of ranks.
//
//   strelo-dist-check bitwise                   every case of the table: the gathered state
//                                               equals the one-process run's to the bit
//   strelo-dist-check checkpoint-write FILE N   N steps, the gathered state into a checkpoint
//   strelo-dist-check checkpoint-resume FILE N  from it N steps more, against one process
//                                               restarted from it and one run straight through
//   strelo-dist-check fail RANK STEP            RANK reports a failure at STEP: every rank ends
//   strelo-dist-check kill RANK STEP            RANK's process is killed at STEP
//
// Rank 0 runs the one-process engine through its worker (LBRunDriver) and compares; the exit
// code is 0 when every comparison holds, 1 otherwise, 2 for a wrong command line.

#include <mpi.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Dist/LBDistributedRun.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBRunDriver.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "apps/host/Checkpoint.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::Dist::DistSettings;
using Strelo::LB::Dist::LBDistributedRun;
using Strelo::LB::Dist::RankFailure;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBRunDriver;
using Strelo::LB::MC::LBState;
using Strelo::LB::MC::Openings;
using Strelo::LB::MC::PeriodicEdges;

constexpr double Wall = 1.0;
constexpr double Velocity = 2.0;
constexpr double Density = 3.0;
constexpr double Outside = 4.0;
constexpr double Nue = 0.04;

int gRank = 0;
int gRanks = 1;

// The shapes, placed by fractions of the grid so that a resized grid holds the same ones.
enum class Shape { Channel, ChannelMoved, Periodic, PeriodicXY, SeamOpenings };

// A grid of nx x ny nodes over the world [0, 36] x [0, 13 * 36 / (nx - 1)].
GeoMatrix build(Shape shape, int nx, int ny) {
    GeoMatrix g(nx, ny, 0.0, 0.0, 36.0 / (nx - 1));
    const auto fx = [nx](double f) { return static_cast<int>(f * nx); };
    const auto fy = [ny](double f) { return static_cast<int>(f * ny); };
    const bool periodicX = shape == Shape::Periodic || shape == Shape::PeriodicXY || shape == Shape::SeamOpenings;
    if (shape != Shape::PeriodicXY) {
        for (int x = 0; x < nx; ++x) {
            g.SetCode(x, 0, Wall);
            g.SetCode(x, ny - 1, Wall);
        }
    }
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) g.SetDensity(x, y, 1.0);
    }
    if (!periodicX || shape == Shape::SeamOpenings) {
        const double lift = shape == Shape::ChannelMoved ? 0.07 : 0.05;
        for (int y = 1; y < ny - 1; ++y) {
            g.SetCode(0, y, Velocity);
            g.SetVelocity(0, y, lift, 0.0);
            g.SetCode(nx - 1, y, Density);
        }
    }
    if (shape == Shape::Channel || shape == Shape::ChannelMoved) {
        // An obstacle across the middle, moved by the update; an Outside pocket with an inner
        // inlet facing it, whose side the pocket fixes.
        const int shift = shape == Shape::ChannelMoved ? fx(0.08) : 0;
        for (int x = fx(0.45) + shift; x < fx(0.58) + shift; ++x) {
            for (int y = fy(0.35); y < fy(0.6); ++y) g.SetCode(x, y, Wall);
        }
        for (int x = fx(0.22); x < fx(0.28); ++x) {
            for (int y = fy(0.6); y < ny - 1; ++y) g.SetCode(x, y, Outside);
        }
        for (int y = fy(0.6); y < ny - 1; ++y) {
            g.SetCode(fx(0.28), y, Velocity);
            g.SetVelocity(fx(0.28), y, 0.03, -0.01);
        }
        // A belt along the lower wall over many columns: with fluid beyond each end, its nodes
        // have no missing side, which a slab's outermost column does not see.
        for (int x = fx(0.6); x < nx - 2; ++x) {
            g.SetCode(x, 1, Velocity);
            g.SetVelocity(x, 1, 0.02, 0.0);
        }
    }
    if (shape == Shape::Periodic || shape == Shape::SeamOpenings) {
        // A block across the periodic seam.
        for (int x = nx - fx(0.06); x < nx + fx(0.06); ++x) {
            for (int y = fy(0.3); y < fy(0.5); ++y) g.SetCode(x % nx, y, Wall);
        }
    }
    if (shape == Shape::PeriodicXY) {
        // A block across both seams, at the corner.
        for (int x = nx - fx(0.1); x < nx + fx(0.1); ++x) {
            for (int y = ny - fy(0.2); y < ny + fy(0.2); ++y) g.SetCode(x % nx, y % ny, Wall);
        }
    }
    return g;
}

struct Case {
    const char* name;
    Shape shape;
    Collision collision;
    Openings openings;
    PeriodicEdges periodic;
    double forceX;
    double forceY;
    std::optional<double> mrtFluxRate;
    int threads;
    int passDepth;
    int steps;
    // A geometry change before step `updateAt` (0: none): the moved channel at the same size,
    // or the case's shape on a grid 3/2 times as fine.
    int updateAt;
    bool resize;
};

constexpr int Nx = 37;
constexpr int Ny = 14;

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"lbgk channel", Shape::Channel, Collision::LBGK, Openings::Equilibrium, {}, 0, 0, {}, 1, 4, 30, 0, false},
        {"mrt channel, 2 threads, pass 3", Shape::Channel, Collision::MRT, Openings::Equilibrium, {}, 0, 0, {}, 2, 3,
         29, 0, false},
        {"trt channel, regularized", Shape::Channel, Collision::TRT, Openings::Regularized, {}, 0, 0, {}, 1, 4, 30, 0,
         false},
        {"mrt channel, regularized, flux rate 1.92, pass 2", Shape::Channel, Collision::MRT, Openings::Regularized, {},
         0, 0, 1.92, 2, 2, 27, 0, false},
        {"lbgk periodic x, body force, 2 threads", Shape::Periodic, Collision::LBGK, Openings::Equilibrium,
         {true, false}, 1e-4, 0, {}, 2, 4, 30, 0, false},
        {"trt periodic x, openings on the seam, regularized", Shape::SeamOpenings, Collision::TRT,
         Openings::Regularized, {true, false}, 0, 0, {}, 1, 4, 22, 0, false},
        {"mrt periodic xy, body force, pass 1", Shape::PeriodicXY, Collision::MRT, Openings::Equilibrium, {true, true},
         5e-5, -2e-5, {}, 1, 1, 13, 0, false},
        {"lbgk channel, regularized, same-size update", Shape::Channel, Collision::LBGK, Openings::Regularized, {}, 0,
         0, {}, 1, 4, 30, 10, false},
        {"trt channel, resize", Shape::Channel, Collision::TRT, Openings::Equilibrium, {}, 0, 0, {}, 1, 4, 25, 9,
         true},
        {"mrt periodic x, body force, resize", Shape::Periodic, Collision::MRT, Openings::Equilibrium, {true, false},
         1e-4, 0, {}, 2, 3, 21, 6, true},
    };
    return table;
}

DistSettings settingsOf(const Case& c) {
    DistSettings s;
    s.collision = c.collision;
    s.openings = c.openings;
    s.periodic = c.periodic;
    s.bodyForceX = c.forceX;
    s.bodyForceY = c.forceY;
    s.mrtFluxRate = c.mrtFluxRate;
    s.threads = c.threads;
    s.passDepth = c.passDepth;
    return s;
}

void configure(LBComputationMCUnsafe& engine, const DistSettings& s) {
    engine.SetThreads(3);  // the reference on threads of its own: the bits do not depend on them
    engine.SetOpenings(s.openings);
    engine.SetPeriodicEdges(s.periodic);
    engine.SetBodyForce(s.bodyForceX, s.bodyForceY);
    engine.SetMrtFluxRate(s.mrtFluxRate);
    engine.SetTrtMagic(s.trtMagic);
}

// The one-process run: the engine's own worker, parked at each count.
LBState referenceRun(const GeoMatrix& geometry, const DistSettings& s, int steps, int updateAt,
                     const GeoMatrix* next, const LBState* start = nullptr, std::int64_t startStep = 0) {
    LBComputationMCUnsafe engine(geometry, Nue, 1, -1, -1);
    configure(engine, s);
    LBRunDriver driver(engine);
    const bool started = start != nullptr ? driver.StartFrom(s.collision, *start, startStep)
                                          : driver.Start(s.collision, LBRunDriver::Begin::Parked);
    if (!started) throw std::runtime_error("the one-process run did not start: " + driver.Message());
    const auto stepTo = [&](int n) {
        if (n > 0 && !driver.Step(n)) throw std::runtime_error("the one-process run did not step: " + driver.Message());
    };
    if (updateAt > 0 && next != nullptr) {
        stepTo(updateAt);
        engine.UpdateMatrices(*next, geometry);
        stepTo(steps - updateAt);
    } else {
        stepTo(steps);
    }
    LBState state;
    if (!engine.CopyState(state)) throw std::runtime_error("the one-process run holds no state");
    driver.Stop();
    return state;
}

// The first difference of two states, empty when they are the same bits.
std::string difference(const LBState& got, const LBState& want) {
    if (got.nx != want.nx || got.ny != want.ny) {
        return "size " + std::to_string(got.nx) + " x " + std::to_string(got.ny) + ", expected " +
               std::to_string(want.nx) + " x " + std::to_string(want.ny);
    }
    const auto first = [&](const char* name, const std::vector<double>& a, const std::vector<double>& b,
                           int per) -> std::string {
        if (a.size() != b.size()) return std::string(name) + ": lengths differ";
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::bit_cast<std::uint64_t>(a[i]) == std::bit_cast<std::uint64_t>(b[i])) continue;
            const std::size_t node = i / static_cast<std::size_t>(per);
            char text[200];
            std::snprintf(text, sizeof text, "%s at node (%zu, %zu)%s: %.17g, expected %.17g", name,
                          node / static_cast<std::size_t>(want.ny), node % static_cast<std::size_t>(want.ny),
                          per > 1 ? (" direction " + std::to_string(i % 9)).c_str() : "", a[i], b[i]);
            return text;
        }
        return {};
    };
    for (const std::string& d : {first("populations", got.populations, want.populations, 9),
                                 first("codes", got.codes, want.codes, 1), first("rho", got.rho, want.rho, 1),
                                 first("ux", got.ux, want.ux, 1), first("uy", got.uy, want.uy, 1)}) {
        if (!d.empty()) return d;
    }
    return {};
}

// A compared state must hold a flow: a run at rest would compare equal whatever the halos did.
bool moving(const LBState& s) {
    for (double u : s.ux) {
        if (u > 1e-6 || u < -1e-6) return true;
    }
    return false;
}

GeoMatrix nextGeometry(const Case& c) {
    if (!c.resize) return build(Shape::ChannelMoved, Nx, Ny);
    return build(c.shape, Nx + Nx / 2, Ny + Ny / 2);
}

int bitwise() {
    int failures = 0;
    // Each case with the exchange under way while the owned columns step (the default), and the
    // first operators' and the periodic seam's cases also with the exchange first.
    std::vector<std::pair<Case, bool>> runs;
    for (const Case& c : cases()) runs.emplace_back(c, true);
    for (std::size_t i : {0U, 2U, 5U, 8U}) runs.emplace_back(cases()[i], false);
    for (const auto& [c, overlap] : runs) {
        DistSettings s = settingsOf(c);
        s.overlap = overlap;
        const GeoMatrix geometry = build(c.shape, Nx, Ny);
        const std::optional<GeoMatrix> next =
            c.updateAt > 0 ? std::optional<GeoMatrix>(nextGeometry(c)) : std::nullopt;
        LBDistributedRun run(MPI_COMM_WORLD, geometry, Nue, s);
        if (next) {
            run.Step(c.updateAt);
            run.UpdateGeometry(*next, geometry);
            run.Step(c.steps - c.updateAt);
        } else {
            run.Step(c.steps);
        }
        LBState got;
        if (!run.GatherState(got)) continue;
        const LBState want = referenceRun(geometry, s, c.steps, c.updateAt, next ? &*next : nullptr);
        std::string d = difference(got, want);
        if (d.empty() && !moving(want)) d = "the flow stands still; the case compares nothing";
        std::printf("%s%s on %d ranks (%s): %s\n", c.name, overlap ? "" : ", blocking exchange", gRanks,
                    run.Layout().Describe().c_str(),
                    d.empty() ? "the same bits" : d.c_str());
        if (!d.empty()) ++failures;
    }

    // A grid too narrow for the ranks and their halos is refused on every rank, naming the sizes.
    if (gRanks > 1) {
        bool refused = false;
        try {
            LBDistributedRun narrow(MPI_COMM_WORLD, build(Shape::Channel, 4 * gRanks - 1, Ny), Nue, DistSettings{});
        } catch (const RankFailure& e) {
            refused = std::strstr(e.what(), "cannot be shared out") != nullptr;
            if (gRank == 0) std::printf("a narrow grid: %s\n", e.what());
        }
        if (!refused) {
            std::printf("rank %d: a grid too narrow for its ranks was not refused\n", gRank);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// The checkpoint case: TRT, regularized openings, periodic along y, the body force.
const Case& checkpointCase() {
    static const Case c{"checkpoint", Shape::Channel, Collision::TRT, Openings::Regularized, {false, true}, 0, 2e-5,
                        {}, 2, 4, 0, 0, false};
    return c;
}

int checkpointWrite(const std::string& file, int steps) {
    const DistSettings s = settingsOf(checkpointCase());
    const GeoMatrix geometry = build(checkpointCase().shape, Nx, Ny);
    LBDistributedRun run(MPI_COMM_WORLD, geometry, Nue, s);
    run.Step(steps);
    strelo_sim::Checkpoint cp;
    if (!run.GatherState(cp.state)) return 0;
    cp.collision = s.collision;
    cp.trtMagic = s.trtMagic;
    cp.openings = s.openings;
    cp.periodic = s.periodic;
    cp.bodyForce = {s.bodyForceX, s.bodyForceY};
    cp.nue = Nue;
    cp.step = run.StepCount();
    cp.originX = geometry.OriginX();
    cp.originY = geometry.OriginY();
    cp.spacing = geometry.Spacing();
    cp.layers = strelo_sim::LayersOf(geometry);
    strelo_sim::WriteCheckpoint(file, cp);
    std::printf("wrote %s at step %lld from %d ranks\n", file.c_str(), static_cast<long long>(cp.step), gRanks);
    return 0;
}

int checkpointResume(const std::string& file, int steps) {
    // Every rank reads the geometry and settings; the state is taken from rank 0's copy.
    const strelo_sim::Checkpoint cp = strelo_sim::ReadCheckpoint(file);
    const GeoMatrix geometry = strelo_sim::GeometryOf(cp);
    DistSettings s = settingsOf(checkpointCase());
    s.collision = cp.collision;
    s.openings = cp.openings;
    s.periodic = cp.periodic;
    s.bodyForceX = cp.bodyForce.first;
    s.bodyForceY = cp.bodyForce.second;
    if (cp.trtMagic) s.trtMagic = *cp.trtMagic;
    LBDistributedRun run(MPI_COMM_WORLD, geometry, cp.nue, s);
    run.RestoreState(gRank == 0 ? &cp.state : nullptr, cp.step);
    run.Step(steps);
    LBState got;
    if (!run.GatherState(got)) return 0;
    const LBState restarted = referenceRun(geometry, s, steps, 0, nullptr, &cp.state, cp.step);
    const LBState straight = referenceRun(geometry, s, static_cast<int>(cp.step) + steps, 0, nullptr);
    int failures = 0;
    for (const auto& [what, want] : {std::pair<const char*, const LBState*>{"one process restarted", &restarted},
                                     {"one process straight through", &straight}}) {
        std::string d = difference(got, *want);
        if (d.empty() && !moving(*want)) d = "the flow stands still; the case compares nothing";
        std::printf("from step %lld on %d ranks against %s: %s\n", static_cast<long long>(cp.step), gRanks, what,
                    d.empty() ? "the same bits" : d.c_str());
        if (!d.empty()) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// A rank failing at a step: every rank ends with the same failure, rank 0 says it once.
int failAt(int failing, int step) {
    const DistSettings s = settingsOf(cases().front());
    const GeoMatrix geometry = build(Shape::Channel, Nx, Ny);
    LBDistributedRun run(MPI_COMM_WORLD, geometry, Nue, s);
    try {
        while (run.StepCount() < 1000) {
            run.Step(2);
            run.Agree(gRank == failing && run.StepCount() >= step ? "could not write its picture (a test's failure)"
                                                                  : "");
        }
    } catch (const RankFailure& e) {
        if (gRank == 0) std::fprintf(stderr, "strelo-dist-check: %s\n", e.what());
        return e.Rank() == failing ? 3 : 1;
    }
    return 0;
}

// A rank's process killed at a step: the runtime ends the others, rank 0 names the step.
int killAt(int victim, int step) {
    Strelo::LB::Dist::InstallEndNotice(gRank, "strelo-dist-check");
    const DistSettings s = settingsOf(cases().front());
    const GeoMatrix geometry = build(Shape::Channel, Nx, Ny);
    LBDistributedRun run(MPI_COMM_WORLD, geometry, Nue, s);
    while (run.StepCount() < 1000000) {
        if (gRank == victim && run.StepCount() >= step) std::raise(SIGKILL);
        run.Step(2);
    }
    return 0;
}

int usage() {
    if (gRank == 0) {
        std::fprintf(stderr, "usage: strelo-dist-check bitwise | checkpoint-write FILE STEPS | "
                             "checkpoint-resume FILE STEPS | fail RANK STEP | kill RANK STEP\n");
    }
    return 2;
}

int dispatch(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "bitwise") return bitwise();
    if (args.size() != 3) return usage();
    const std::string& mode = args[0];
    if (mode == "checkpoint-write") return checkpointWrite(args[1], std::stoi(args[2]));
    if (mode == "checkpoint-resume") return checkpointResume(args[1], std::stoi(args[2]));
    if (mode == "fail") return failAt(std::stoi(args[1]), std::stoi(args[2]));
    if (mode == "kill") return killAt(std::stoi(args[1]), std::stoi(args[2]));
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gRanks);
    int code = 0;
    try {
        code = dispatch(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strelo-dist-check, rank %d: %s\n", gRank, e.what());
        code = 1;
    }
    std::fflush(stdout);
    // One verdict for the job: mpirun's exit code is the first failing rank's.
    int worst = 0;
    MPI_Allreduce(&code, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
