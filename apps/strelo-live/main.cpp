// strelo-live: serves a page on which a person steers a running flow.

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "apps/host/Pictures.h"
#include "Server.h"
#include "Session.h"
#include "Token.h"

// Turns the command line into a session set-up and a listening address, then serves that session
// over HTTP until the server's Run returns. The token is made anew on each start and reaches the
// user only inside the printed URL, so the server must exist before the URL can be written. Bad
// options end with the code CLI11 gives, an exception during set-up or serving ends with 2, and a
// normal stop with 0.
int main(int argc, char** argv) {
    const strelo_sim::FontCacheRelease fonts;  // made first, gone last
    CLI::App app{"strelo-live: steer a running lattice Boltzmann flow from a web page"};
    int port = 8765;
    std::string bind = "127.0.0.1";
    strelo_live::SessionSetup setup;
    std::string mask;
    app.add_option("--port", port, "TCP port (0: any free port)")->check(CLI::Range(0, 65535));
    app.add_option("--bind", bind,
                   "address to listen on; one that is not loopback (127.0.0.0/8, ::1) lets other machines reach the page (with the token)");
    auto* scenario = app.add_option("--scenario", setup.scenario,
                                    "built-in set-up: cylinder, cylinder-benchmark, cavity, channel or step")
                         ->capture_default_str();
    // The exclusion looks at whether --scenario was given, not at its value, so the scenario's
    // default does not clash with --geometry.
    app.add_option("--geometry", mask, "run a PNG mask in strelo-sim's colour legend instead")->excludes(scenario);
    app.add_option("--resolution", setup.resolution, "nodes across the scenario's length scale");
    app.add_option("--re", setup.re, "Reynolds number of the scenario");
    app.add_option("--nu", setup.nu, "lattice viscosity");
    app.add_option("--velocity", setup.velocity, "peak inflow (or lid) velocity, lattice units");
    app.add_option("--threads", setup.threads, "threads that compute each time step (default: all)");
    app.add_flag("--paused", setup.startPaused, "start paused");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (!mask.empty()) setup.mask = mask;
    try {
        strelo_live::Session session(setup);
        strelo_live::ServerConfig config;
        config.host = bind;
        // The range check on --port has already limited the value to 0 to 65535, so the cast loses
        // nothing.
        config.port = static_cast<unsigned short>(port);
        config.token = strelo_live::makeToken();
        strelo_live::Server server(session, config);
        if (!strelo_live::isLoopback(server.Host()))
            std::cerr << "strelo-live: warning: listening on " << server.Host()
                      << ", which is not a loopback address of this machine: anyone who can reach it and has the "
                         "URL can steer the run\n";
        const strelo_live::GridBounds grid = session.Bounds();
        // The port comes from the server because --port 0 leaves the choice open until it listens.
        // std::endl flushes, so the URL shows before Run blocks.
        std::cout << "strelo-live: " << grid.nx << " x " << grid.ny << " nodes; open this URL in a browser (Ctrl-C ends):\n"
                  << "http://" << strelo_live::urlAuthority(server.Host(), server.Port()) << "/?token=" << config.token
                  << std::endl;
        server.Run();
        std::cout << "strelo-live: stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "strelo-live: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
