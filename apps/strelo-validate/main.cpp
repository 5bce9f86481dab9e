// strelo-validate: runs the validation cases and writes out/validation/report.md with plots.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "Suite.h"
#include "platform/Threading.h"

// Turns the command line into suite options, runs the suite and reports the outcome as the exit
// code: 0 when every check passes, 1 when one fails, 2 when an exception ends the run.
// Command-line errors take the code CLI11 assigns.
int main(int argc, char** argv) {
    strelo_validate::SuiteOptions options;
    // Defaults are set before the options are registered, because capture_default_str records the
    // value held at that moment for the help text.
    options.ghiaTable = STRELO_GHIA_TABLE;
    options.jobs = static_cast<unsigned>(Strelo::Platform::AvailableCpus());

    CLI::App app{
        "Runs the physical validation cases of the lattice Boltzmann engine (Poiseuille flow, the "
        "lid-driven cavity against Ghia et al., the viscosity from a shear wave) for LBGK and MRT and "
        "writes a Markdown report with PNG plots."};
    app.add_option("--out", options.outDir, "folder for report.md and the plots")->capture_default_str();
    app.add_option("--ghia", options.ghiaTable, "the Ghia, Ghia and Shin table (CSV)")->capture_default_str();
    app.add_option("--jobs", options.jobs, "runs computed at the same time")
        ->check(CLI::Range(1u, 1024u))
        ->capture_default_str();
    app.add_flag("--quick", options.quick, "only the sizes that the tests run");
    std::string keys;
    // The separator goes before every key but the first, so the help lists them without a trailing
    // comma.
    for (const std::string& key : strelo_validate::CaseKeys()) keys += (keys.empty() ? "" : ", ") + key;
    app.add_option("--only", options.only, "run only these cases (" + keys + "); the report holds only them");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for help also arrives here as a ParseError; exit prints the text and returns 0.
        return app.exit(e);
    }
    try {
        return strelo_validate::runSuite(options, std::cout) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strelo-validate: %s\n", e.what());
        return 2;
    }
}
