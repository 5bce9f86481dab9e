#pragma once
// The command line of strelo-sim: what the user asked for, as parsed and checked for form.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.LB.MC/Collision.h"

namespace strelo_sim {

// Bad usage or input: main prints the one-line message and exits with status 2. The message
// quotes arguments and file names as given, so their control characters (a newline, say) are
// written as escapes (\n, \t, \x1B): the message stays one line whatever the user typed.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(oneLine(message)) {}
    explicit UsageError(const char* message) : UsageError(std::string(message)) {}

private:
    static std::string oneLine(const std::string& text) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += Hex[u >> 4];
                out += Hex[u & 0xF];
            } else {
                out += c;
            }
        }
        return out;
    }
};

enum class Field { Pressure, Speed, Ux, Uy, Vorticity };
inline constexpr Field AllFields[] = {Field::Pressure, Field::Speed, Field::Ux, Field::Uy, Field::Vorticity};
using Strelo::LB::MC::Collision;
enum class VectorMode { None, Grey, Colour };
enum class VtkFormat { Ascii, Binary };
// How a mask's velocity inlets spread --velocity over each run of inlet pixels.
enum class InletProfile { Uniform, Parabolic };

// --range: how a picture's colour range is chosen.
struct RangeChoice {
    enum class Kind { Auto, Fixed, Percentile };
    Kind kind = Kind::Auto;
    double minimum = 0.0;  // Fixed
    double maximum = 0.0;
    double percentile = 0.0;  // Percentile, 1 to 100
    std::string text;         // as given
};

struct NodeIndex {
    int x = 0;
    int y = 0;
};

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
    bool noPictures = false;
    std::filesystem::path out = "out";
    bool vtk = false;
    VtkFormat vtkFormat = VtkFormat::Binary;
    bool vtkCompress = false;
    std::vector<ResizeRequest> resizes;
    std::vector<EditRequest> edits;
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

// The option's spelling of a field and its name in picture captions and file names.
const char* fieldName(Field field);

// The most threads --threads takes: more only costs, and a typo must not start millions.
inline constexpr int MaxThreads = 1024;

// "strelo-sim 0.1.0": the program's name and the project's version.
std::string versionLine();

}  // namespace strelo_sim
