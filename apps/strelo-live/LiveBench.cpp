// strelo-live-bench: the live run's MLUPS, while one client takes 30 frames a second, against
// strelo-sim's on the same grid, flow and threads. One row on standard output.
//
//   strelo-live-bench --sim build/bench/apps/strelo-sim/strelo-sim --threads 4

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Json.h"
#include "Session.h"
#include "apps/host/Pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The "mean X MLUPS" of strelo-sim's summary line; nullopt when its output has none.
std::optional<double> simMlups(const std::string& command) {
    // pclose is the deleter, so each return path closes the pipe and waits for the program to end;
    // when this function returns, the offline run is over.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    // Both searches run from the end, so the last such figure counts. In "mean 41.5 MLUPS" `mean`
    // is 0 and `unit` is 9, and the substring of 4 characters from position 5 is "41.5".
    const std::size_t unit = output.rfind(" MLUPS");
    const std::size_t mean = output.rfind("mean ", unit);
    if (unit == std::string::npos || mean == std::string::npos) {
        std::cerr << output;
        return std::nullopt;
    }
    // Text that does not start with a number makes stod throw, which main reports with exit code
    // 2.
    return std::stod(output.substr(mean + 5, unit - mean - 5));
}

}  // namespace

int main(int argc, char** argv) {
    const strelo_sim::FontCacheRelease fonts;
    CLI::App app{"strelo-live-bench: the live run's MLUPS with 30 frames a second against strelo-sim's"};
    std::string sim;
    std::string scenario = "cylinder";
    int resolution = 16;
    int threads = 4;
    double velocity = 0.075;
    double re = 100.0;
    double seconds = 8.0;
    long long simSteps = 20000;
    double fps = 30.0;
    app.add_option("--sim", sim, "the strelo-sim program")->required()->check(CLI::ExistingFile);
    app.add_option("--scenario", scenario, "scenario of both runs")->capture_default_str();
    app.add_option("--resolution", resolution, "nodes across its length scale")->capture_default_str();
    app.add_option("--threads", threads, "threads of both runs")->capture_default_str();
    app.add_option("--velocity", velocity, "peak inflow velocity, lattice units")->capture_default_str();
    app.add_option("--re", re, "Reynolds number")->capture_default_str();
    app.add_option("--seconds", seconds, "length of the live run")->capture_default_str()->check(CLI::Range(4.0, 600.0));
    app.add_option("--sim-steps", simSteps, "steps of strelo-sim's run")->capture_default_str();
    app.add_option("--fps", fps, "frames a second the client takes")->capture_default_str()->check(CLI::Range(1.0, 120.0));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for help also arrives here as a ParseError; exit() prints the text and gives the
        // matching exit code.
        return app.exit(e);
    }
    try {
        const std::filesystem::path out = std::filesystem::temp_directory_path() / "strelo-live-bench";
        // The same six values go into `setup` below. A parameter added to one side alone would
        // compare two different flows.
        const std::string flow = " --scenario " + scenario + " --resolution " + std::to_string(resolution) +
                                 " --velocity " + std::to_string(velocity) + " --re " + std::to_string(re) +
                                 " --threads " + std::to_string(threads);
        // This run finishes before the session is created, so the two never compete for cores.
        // Standard error is joined in so that simMlups can show the program's own message when it
        // finds no figure.
        const std::optional<double> offline =
            simMlups("'" + sim + "'" + flow + " --steps " + std::to_string(simSteps) + " --every " +
                     std::to_string(simSteps) + " --out '" + out.string() + "' 2>&1");
        // Done before the result is checked, so the output directory also goes when no figure was
        // found.
        std::filesystem::remove_all(out);
        if (!offline) {
            std::cerr << "strelo-live-bench: strelo-sim printed no MLUPS\n";
            return 1;
        }

        strelo_live::SessionSetup setup;
        setup.scenario = scenario;
        setup.resolution = resolution;
        setup.threads = threads;
        setup.velocity = velocity;
        setup.re = re;
        strelo_live::Session session(setup);
        // One client: a frame and a status every 1/fps s, as the server sends them to one tab.
        const auto period = std::chrono::duration<double>(1.0 / fps);
        // Taken after the session is constructed, so its setup time does not lower the frame rate.
        const auto start = Clock::now();
        long long frames = 0;
        std::uint64_t cursor = 0;
        double mlups = 0.0;
        // `next` moves by a fixed period from `start`, not from the end of the last pass. At 30
        // frames a second a pass of 50 ms overruns its 33 ms slot, and the following sleep returns
        // at once until the schedule is caught up.
        for (auto next = start; Clock::now() - start < std::chrono::duration<double>(seconds); next += std::chrono::duration_cast<Clock::duration>(period)) {
            std::this_thread::sleep_until(next);
            // Only calls that report success count, so the printed rate is the one reached, not
            // the one asked for.
            if (session.Render(static_cast<std::uint64_t>(frames))) ++frames;
            const strelo_live::JsonValue status = strelo_live::parseJson(session.StatusJson(cursor));
            // Each pass overwrites the figure, so the row shows the last status, not a mean over
            // the run. A missing or non-numeric "mlups" throws and ends in exit code 2.
            mlups = std::get<double>(std::get<strelo_live::JsonObject>(status.value).at("mlups").value);
        }
        // Measured again because the last pass can run beyond `seconds`.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const strelo_live::GridBounds grid = session.Bounds();
        std::printf("| live run, %s %d x %d, %d threads | %.1f MLUPS at %.1f frames/s | strelo-sim %.1f MLUPS | %.0f %% |\n",
                    scenario.c_str(), grid.nx, grid.ny, threads, mlups, static_cast<double>(frames) / elapsed, *offline,
                    100.0 * mlups / *offline);
    } catch (const std::exception& e) {
        std::cerr << "strelo-live-bench: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
