// strelo-bench-mpi: one row of the distributed run's speed, run under mpirun: the MLUPS of an
// nx x ny channel over the ranks, each with its threads, and the halo bytes every rank sends
// per step. bench/mpi_scaling.py runs the rows of strong and weak scaling and their ratios.
//
//   mpirun -np R strelo-bench-mpi NX NY THREADS STEPS [lbgk|mrt|trt] [overlap]
//
// `overlap`: the halo exchange under way while the owned columns step, instead of before each
// pass (DistSettings::overlap).

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Dist/LBDistributedRun.h"
#include "Strelo.LB.MC/Collision.h"

namespace {

using Strelo::Geometries::GeoMatrix;

// Walls along y = 0 and y = ny - 1, an inlet at x = 0, an outlet at x = nx - 1.
GeoMatrix channel(int nx, int ny) {
    GeoMatrix g(nx, ny);
    for (int x = 0; x < nx; ++x) {
        g.SetCode(x, 0, 1);
        g.SetCode(x, ny - 1, 1);
    }
    for (int y = 1; y < ny - 1; ++y) {
        g.SetCode(0, y, 2);
        g.SetVelocity(0, y, 0.05, 0.0);
        g.SetCode(nx - 1, y, 3);
        g.SetDensity(nx - 1, y, 1.0);
    }
    return g;
}

int run(int argc, char** argv, int rank) {
    if (argc < 5) {
        if (rank == 0) std::fprintf(stderr, "usage: strelo-bench-mpi NX NY THREADS STEPS [lbgk|mrt|trt]\n");
        return 2;
    }
    const int nx = std::atoi(argv[1]);
    const int ny = std::atoi(argv[2]);
    Strelo::LB::Dist::DistSettings settings;
    settings.threads = std::atoi(argv[3]);
    const int steps = std::atoi(argv[4]);
    if (argc > 5) {
        const auto collision = Strelo::LB::MC::ParseCollision(argv[5]);
        if (!collision) throw std::invalid_argument(std::string("no collision operator ") + argv[5]);
        settings.collision = *collision;
    }
    settings.overlap = argc > 6 && std::string(argv[6]) == "overlap";
    Strelo::LB::Dist::LBDistributedRun run(MPI_COMM_WORLD, channel(nx, ny), 0.02, settings);
    run.Step(8);  // the helpers started, the pages touched
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    run.Step(steps);
    MPI_Barrier(MPI_COMM_WORLD);
    const double seconds = MPI_Wtime() - start;
    double bytes = run.HaloBytesPerStep();
    double total = 0.0;
    MPI_Reduce(&bytes, &total, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    if (rank == 0) {
        const double mlups = static_cast<double>(nx) * ny * steps / seconds / 1e6;
        std::printf("{\"ranks\": %d, \"threads\": %d, \"nx\": %d, \"ny\": %d, \"steps\": %d, \"seconds\": %.4f, "
                    "\"mlups\": %.2f, \"halo_bytes_per_step\": %.0f, \"overlap\": %s, \"layout\": \"%s\"}\n",
                    run.Ranks(), settings.threads, nx, ny, steps, seconds, mlups, total,
                    settings.overlap ? "true" : "false",
                    run.Layout().Describe().c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int code = 0;
    try {
        code = run(argc, argv, rank);
    } catch (const std::exception& e) {
        if (rank == 0) std::fprintf(stderr, "strelo-bench-mpi: %s\n", e.what());
        code = 1;
    }
    MPI_Finalize();
    return code;
}
