// strelo-sim: runs a flow scenario or a PNG mask from the command line and writes pictures,
// VTK files and the output-node log.

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>

#include "Options.h"
#include "apps/host/Pictures.h"
#include "RunPlan.h"
#include "SimulationRun.h"
// >>> distributed run
#ifdef STRELO_SIM_MPI
#include "DistributedSim.h"
#endif
// <<< distributed run

int main(int argc, char** argv) {
    using namespace strelo_sim;
    // >>> distributed run: under mpirun with several ranks, one run over all of them, and
    // the program's messages from rank 0 only
#ifdef STRELO_SIM_MPI
    const DistributedLaunch launch(argc, argv);
    const bool speaks = launch.Speaks();
#else
    constexpr bool speaks = true;
#endif
    // <<< distributed run
    const FontCacheRelease fonts;
    // A file that reaches the file size limit (ulimit -f) fails its write with EFBIG, which the
    // run reports and records like a full disk, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The legend texts follow the user's number conventions.
    std::setlocale(LC_ALL, "");
    try {
        const CommandLine commandLine = parseCommandLine(argc, argv);
        if (commandLine.help) {
            if (speaks) std::fputs(commandLine.help->c_str(), stdout);
            return ExitDone;
        }
        if (commandLine.version) {
            if (speaks) std::fputs(commandLine.version->c_str(), stdout);
            return ExitDone;
        }
        const RunPlan plan = planRun(commandLine.options);
        // >>> distributed run
#ifdef STRELO_SIM_MPI
        if (launch.Active()) return runSimulationDistributed(plan);
#endif
        // <<< distributed run
        return runSimulation(plan);
    } catch (const UsageError& e) {
        if (speaks) std::fprintf(stderr, "strelo-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        if (speaks) std::fprintf(stderr, "strelo-sim: %s\n", e.what());
        return ExitFailed;
    }
}
