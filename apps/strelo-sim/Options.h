#pragma once
// The command line of strelo-sim: what the user asked for, as parsed and checked for form.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/PeriodicEdges.h"
#include "Strelo.LB.MC/Walls.h"
#include "apps/host/FieldRange.h"
#include "apps/host/ThreadCount.h"
#include "apps/host/UsageError.h"
#include "apps/host/Vocabulary.h"

namespace strelo_sim {

using Strelo::LB::MC::Collision;
using Strelo::LB::MC::Openings;
enum class VtkFormat { Ascii, Binary };

struct ResizeRequest {
    long long step = 0;
    double factor = 1.0;
    std::string text;  // as given, for messages
};

struct EditRequest {
    long long step = 0;
    std::filesystem::path mask;
    std::string text;
};

// Values left empty take the scenario's (or the mask's) default when the run is set up.
struct Options {
    std::string scenario = "cylinder";
    std::optional<std::filesystem::path> geometry;
    std::optional<int> resolution;
    std::optional<double> spacing;
    std::optional<double> nu;
    std::optional<double> re;
    std::optional<double> velocity;
    std::optional<double> density;  // empty: 1
    std::optional<InletProfile> inletProfile;  // masks only; empty: uniform
    Collision collision = Collision::LBGK;
    std::optional<double> mrtFluxRate;  // empty: the MRT energy-flux rate follows tau
    std::optional<double> trtMagic;     // empty: TRT's magic parameter is 3/16
    Openings openings = Openings::Equilibrium;  // the rule of the Velocity and Density nodes
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;  // --walls: the rule of the Wall nodes
    Strelo::LB::MC::PeriodicEdges periodic;  // --periodic; none by default
    std::optional<std::pair<double, double>> bodyForce;  // --body-force FX,FY; empty: none
    double smagorinsky = 0.0;  // --smagorinsky CS, the subgrid model's constant; 0: none
    std::optional<long long> steps;
    std::optional<long long> every;
    std::optional<NodeIndex> outputNode;
    std::vector<NodeIndex> probes;
    std::optional<long long> probeEvery;
    std::optional<double> untilSteady;
    bool forces = false;
    std::optional<long long> forcesEvery;
    std::optional<double> refLength;  // nodes; the coefficients of a mask need it
    std::optional<Field> field;
    int isolines = 0;
    VectorMode vectors = VectorMode::None;
    std::optional<int> scaling;
    bool svg = false;
    std::optional<RangeChoice> range;  // empty: the scenario's default
    Colormap colormap = Colormap::Viridis;  // --colormap
    bool noPictures = false;
    std::filesystem::path out = "out";
    bool vtk = false;
    VtkFormat vtkFormat = VtkFormat::Binary;
    bool vtkCompress = false;
    std::vector<ResizeRequest> resizes;
    std::vector<EditRequest> edits;
    // --inflow-ramp T: the inlet's velocity follows sin(pi t / T) over the world time t.
    std::optional<double> inflowRamp;
    bool quiet = false;
    // Empty: the engine's defaults, the hardware's thread count and the best instruction set.
    std::optional<int> threads;
    std::optional<std::string> instructionSet;
    std::optional<long long> checkpointEvery;      // write checkpoint.bin every N steps
    std::optional<std::filesystem::path> restart;  // go on from this checkpoint
    bool overwrite = false;                        // replace another run's files in --out
};

struct CommandLine {
    Options options;
    // Set when --help was asked for: the text to print, and nothing is run.
    std::optional<std::string> help;
    // Set when --version was asked for: the line to print, and nothing is run.
    std::optional<std::string> version;
};

// Parses argv. Throws UsageError with one line naming the argument and what was expected.
CommandLine parseCommandLine(int argc, const char* const* argv);


// "strelo-sim 0.1.0": the program's name and the project's version.
std::string versionLine();

}  // namespace strelo_sim
