// The command line: every option is one entry of the table in parseCommandLine, which gives
// CLI11 its name, value name and help, and says what its text becomes in Options. Values are
// converted and checked here, so that every refusal names the argument and what was expected.

#include "Options.h"

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/Threading.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "apps/host/FieldRange.h"
#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace strelo_sim {

namespace {

// Held as long long so that Arg::integer can compare against it before anything is narrowed; the
// step counts accepted this way fit an int.
constexpr long long MaxSteps = std::numeric_limits<int>::max();

// Puts the user's text in quotes in refusals, so that blanks or a stray sign in it can be seen.
std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "a, b or c"
std::string orList(const std::vector<std::string>& names) {
    // The last name is joined with "or" and the ones before it with commas. A single name stands
    // alone, two give "a or b", and an empty list gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Read from the scenario table, so the help and the refusal of an unknown name follow that table
// without a second list to keep.
std::vector<std::string> scenarioNames() {
    std::vector<std::string> names;
    for (const Scenario& s : scenarios()) names.emplace_back(s.name);
    return names;
}

// The spellings come from fieldName, the same function that prints the defaults in the help.
std::vector<std::string> fieldNames() {
    std::vector<std::string> names;
    for (const Field f : AllFields) names.emplace_back(fieldName(f));
    return names;
}

// "AVX2, SSE4, scalar": the instruction sets this CPU runs, best first.
std::string offeredInstructionSets() {
    std::string text;
    for (const std::string& name : Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets())
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// A stream prints six significant digits without trailing zeros, so 0.05 stays "0.05" where
// std::to_string would give "0.050000".
std::string shortNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Lets scenarioDefaults print a Field like a number. It has to stand before that template: the
// lookup made there sees only earlier declarations, and lookup through the argument's type does
// not enter an unnamed namespace.
std::ostream& operator<<(std::ostream& out, Field field) { return out << fieldName(field); }

// "cylinder 16, cavity 64, ..." for one default of every scenario, or the one value they share.
template <class T>
std::string scenarioDefaults(T Scenario::*member) {
    std::ostringstream text;
    const std::span<const Scenario> all = scenarios();
    // When the scenarios agree, the help shows the single value without names. The scenario table
    // must hold at least one entry: for an empty one all_of is true and front() would have nothing
    // to refer to.
    if (std::all_of(all.begin(), all.end(), [&](const Scenario& s) { return s.*member == all.front().*member; })) {
        text << all.front().*member;
        return text.str();
    }
    const char* separator = "";
    for (const Scenario& s : all) {
        text << separator << s.name << ' ' << s.*member;
        separator = ", ";
    }
    return text.str();
}

// The given text of one option, with the conversions that name the option when they refuse it.
class Arg {
public:
    // Keeps copies of the name and the text, so the parts made by split remain valid on their own.
    // The callbacks get a temporary Arg and must copy what they want to keep.
    Arg(std::string_view name, std::string_view text) : mName(name), mText(text) {}

    const std::string& text() const { return mText; }

    // Converts the whole text or refuses it, with both limits included. `expected` completes the
    // sentence of the refusal, so it describes the accepted form and not the fault.
    long long integer(long long min, long long max, std::string_view expected) const {
        if (mText.empty()) fail("the value is empty; expected " + std::string(expected));
        long long value = 0;
        const char* end = mText.data() + mText.size();
        const auto [ptr, ec] = std::from_chars(mText.data(), end, value);
        // Tested before the syntax check, so that a number too long for 64 bits is called out of
        // range and not "not a whole number". A number outside the limits counts here only if
        // nothing follows it.
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && ptr == end && (value < min || value > max)))
            fail(inQuotes(mText) + " is out of range; expected " + std::string(expected));
        // Catches text without leading digits and text with something behind them, such as "12x"
        // or "1.5". A plus sign is refused as well, since from_chars takes none.
        if (ec != std::errc() || ptr != end) fail(inQuotes(mText) + " is not a whole number; expected " + std::string(expected));
        return value;
    }

    // A count that fits an int, such as a resolution or a thread count.
    int count(int min, int max, std::string_view expected) const {
        // The cast loses nothing, because integer has already held the value within limits that
        // are ints themselves.
        return static_cast<int>(integer(min, max, expected));
    }

    double number(std::string_view expected) const {
        if (mText.empty()) fail("the value is empty; expected " + std::string(expected));
        double value = 0.0;
        const char* begin = mText.data();
        const char* end = mText.data() + mText.size();
        if (*begin == '+') ++begin;  // from_chars takes no plus sign
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        // from_chars accepts "inf" and "nan", hence the test for finiteness, and a value beyond
        // the range of double ends here too through its error code. A lone plus sign leaves begin
        // == end.
        if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value))
            fail(inQuotes(mText) + " is not a finite number; expected " + std::string(expected));
        return value;
    }

    double positive(std::string_view expected) const {
        const double value = number(expected);
        // Written as a negated comparison, so zero is refused together with negative numbers.
        if (!(value > 0.0)) fail(inQuotes(mText) + " is not positive; expected " + std::string(expected));
        return value;
    }

    // Both limits are allowed values. A NaN, which would slip through these two comparisons, has
    // already been refused by number.
    double within(double min, double max, std::string_view expected) const {
        const double value = number(expected);
        if (value < min || value > max) fail(inQuotes(mText) + " is outside the range; expected " + std::string(expected));
        return value;
    }

    // One of `names` (several spellings may share a value); `kind` names what was given and
    // `expected` the spellings to offer.
    template <class E>
    E choice(std::initializer_list<std::pair<const char*, E>> names, std::string_view kind,
             std::string_view expected) const {
        // Spellings are compared exactly, with upper and lower case distinct, and the first one
        // that matches decides.
        for (const auto& [spelling, value] : names)
            if (mText == spelling) return value;
        // No return is needed after this line because fail always throws.
        fail("unknown " + std::string(kind) + " " + inQuotes(mText) + "; expected " + std::string(expected));
    }

    // A file or folder name, which must not be empty.
    std::string path(std::string_view what, std::string_view form) const {
        // Only emptiness is checked here; whether the file or folder exists is not looked at
        // during parsing.
        if (mText.empty()) fail("the " + std::string(what) + " name is empty; expected " + std::string(form));
        return mText;
    }

    NodeIndex node() const {
        // Each half is converted under the option's own name. "3,4" gives node (3, 4), while
        // "3,4,5" splits into "3" and "4,5" and the second half is refused as no whole number.
        const auto [xs, ys] = split(',', "X,Y (node indices)");
        // Makes the casts to int below lossless. The grid's size is not known here, so an index
        // beyond the grid is not noticed at this point.
        constexpr long long maxIndex = std::numeric_limits<int>::max();
        return NodeIndex{static_cast<int>(xs.integer(0, maxIndex, "X,Y with node indices >= 0")),
                         static_cast<int>(ys.integer(0, maxIndex, "X,Y with node indices >= 0"))};
    }

    // "A<sep>B" split at the first separator, each part under this option's name.
    std::pair<Arg, Arg> split(char sep, std::string_view form) const {
        // Only the first separator counts, so the rest may contain more of them: "100:a:b.png"
        // gives step 100 and the name "a:b.png".
        const std::size_t at = mText.find(sep);
        // Both sides must have at least one character; "3,", ",4" and "34" are all refused here,
        // with the full form in the message.
        if (at == std::string::npos || at == 0 || at + 1 == mText.size())
            fail(inQuotes(mText) + " is not of the form " + std::string(form));
        return {Arg(mName, mText.substr(0, at)), Arg(mName, mText.substr(at + 1))};
    }

    // The single way out for a bad value. It puts the option's name in front, and being noreturn
    // it lets the conversions go on without a dummy result.
    [[noreturn]] void fail(const std::string& what) const { throw UsageError(mName + ": " + what); }

private:
    std::string mName;
    std::string mText;
};

// The options as registered with CLI11, each with what its text becomes once parsed.
class OptionTable {
public:
    // Holds a reference to the app, which has to outlive the table. The table must not be copied
    // after options were added, because the stored callbacks refer to entries of the original.
    explicit OptionTable(CLI::App& app) : mApp(app) {}

    // An option with one value; `apply` runs when it was given.
    CLI::Option* value(const std::string& name, const std::string& typeName, const std::string& help,
                       std::function<void(const Arg&)> apply) {
        // The entry is created first since CLI11 and the callback both keep its address. A deque
        // does not move existing elements when one is added at the end, which a vector might do.
        Entry& e = mEntries.emplace_back();
        e.option = mApp.add_option(name, e.text, help)->type_name(typeName);
        // Only builds the call; it runs in OptionTable::apply after parsing, when CLI11 has filled
        // in the text. The name is captured by value because the parameter is gone by then.
        e.apply = [&e, name, apply = std::move(apply)] { apply(Arg(name, e.text)); };
        return e.option;
    }

    // An option that may be repeated; `apply` runs for each value, in the given order.
    CLI::Option* repeated(const std::string& name, const std::string& typeName, const std::string& help,
                          std::function<void(const Arg&)> apply) {
        // Works like value but binds the list of texts, which CLI11 extends each time the option
        // is given.
        Entry& e = mEntries.emplace_back();
        e.option = mApp.add_option(name, e.texts, help)->type_name(typeName);
        e.apply = [&e, name, apply = std::move(apply)] {
            for (const std::string& text : e.texts) apply(Arg(name, text));
        };
        return e.option;
    }

    // Flags have no entry: CLI11 writes the target during parsing, so flags are set before the
    // first callback of the table runs.
    CLI::Option* flag(const std::string& name, const std::string& help, bool& target) {
        return mApp.add_flag(name, target, help);
    }

    // Converts every option given, in the order of the table.
    void apply() const {
        // The order is that of registration, not of the command line. With two bad values the one
        // registered earlier is reported: "--threads x --steps y" complains about --steps.
        for (const Entry& e : mEntries)
            if (e.option->count() > 0) e.apply();
    }

private:
    // An entry uses either text or texts, depending on whether value or repeated made it. The
    // option pointer belongs to the CLI11 app.
    struct Entry {
        std::string text;
        std::vector<std::string> texts;
        CLI::Option* option = nullptr;
        std::function<void()> apply;
    };
    CLI::App& mApp;
    std::deque<Entry> mEntries;  // CLI11 holds references to the texts: addresses must stay
};

// "  name      summary (length scale: ...; velocity: ...)" for every scenario, wrapped.
std::string scenarioHelp() {
    // The column where summaries start. A name has two blanks before it and needs one after, so up
    // to nine characters fit beside the text.
    constexpr std::size_t Indent = 12;
    constexpr std::size_t Width = 90;
    std::string text;
    for (const Scenario& s : scenarios()) {
        std::string line = "  " + std::string(s.name);
        // "cylinder" takes 2 + 8 = 10 columns and shares the line with its summary.
        // "cylinder-benchmark" takes 20, so it gets a line of its own and the summary starts below
        // it.
        if (line.size() + 1 > Indent) {
            text += line + "\n";
            line.clear();
        }
        // Pads with blanks up to the summary column; after a long name the line was cleared and
        // becomes pure indentation.
        line.resize(Indent, ' ');
        // Reading word by word makes any run of blanks or line ends in a summary a single break
        // point, so the source texts need no layout of their own.
        std::istringstream words(std::string(s.summary) + " (length scale: " + s.lengthScale +
                                 "; velocity: " + s.velocityScaleText + ")");
        std::string word;
        bool first = true;
        while (words >> word) {
            // The 1 is the blank before the word. The first word is exempt, as there is nothing to
            // break before it; a word wider than the line is printed whole and not split.
            if (!first && line.size() + 1 + word.size() > Width) {
                text += line + "\n";
                line.assign(Indent, ' ');
            } else if (!first) {
                line += ' ';
            }
            // After a wrap the word follows the indentation directly, without the separating blank
            // added in the other branch.
            line += word;
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

// A raw string shown as typed at the end of the help. Its colours are written by hand and not
// taken from the mask legend, so a change there has to be repeated here.
const char* const HelpLegend = R"(
Mask colours (--geometry, --edit-at; one pixel per node, top row = largest y):
  #FFFFFF white fluid          #000000 black wall            #808080 grey outside
  #FF0000 red density outlet (--density)
  #0000FF blue, #00FFFF cyan, #FF00FF magenta, #FFFF00 yellow: velocity inlet moving
          +x, -x, +y (up), -y (down) at --velocity
  #00FF00 green output node (a fluid node, logged as --output-node)

Exit status: 0 done (also: steady), 1 diverged or failed, 2 bad usage or input,
130 interrupted (Ctrl-C, SIGTERM or SIGHUP).
)";

// One line for a parse failure of CLI11 itself: unknown argument, missing value, conflict.
[[noreturn]] void rethrowAsUsage(const CLI::App& app, const CLI::ParseError& e) {
    // The kinds of error are told apart by their CLI11 class, and the text is CLI11's own with the
    // expected input added. An error of another class is passed on with its text unchanged.
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)
        throw UsageError(what + "; expected one of the options listed by --help");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // Takes the option's name from the front of the message, up to the colon. If there is no
        // such option the lookup gives null and the general refusal below is used.
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* option = app.get_option_no_throw(name);
        // Splits a missing value from an option given too often; both arrive as ArgumentMismatch.
        // For the first one the type name from the table, such as "X,Y", tells what should have
        // followed.
        if (option != nullptr && what.find("missing") != std::string::npos)
            throw UsageError(name + ": the value is missing; expected " + option->get_type_name());
        throw UsageError(what + " (each option is given at most once, except --probe, --resize-at and --edit-at)");
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) throw UsageError(what + "; expected only one of them");
    throw UsageError(what);
}

// What one option cannot mean without another.
void checkCombinations(const CLI::App& app, const Options& o) {
    // These tests need the finished Options. Done inside the callbacks they would depend on the
    // order of the options, and --trt-magic before --collision would be judged against the default
    // operator.
    if (o.probeEvery && o.probes.empty())
        throw UsageError("--probe-every: no node is probed; expected --probe X,Y with it");
    if (o.noPictures && o.svg) throw UsageError("--svg: no pictures are written; expected it without --no-pictures");
    // Asks CLI11 whether the option was given, because vtkFormat has a default and its value
    // cannot tell. The optional members below and above show it by being set.
    if (app.count("--vtk-format") > 0 && !o.vtk)
        throw UsageError("--vtk-format: no VTK files are written; expected it only with --vtk");
    if (o.mrtFluxRate && o.collision != Collision::MRT)
        throw UsageError(std::string("--mrt-flux-rate: ") + Strelo::LB::MC::CollisionName(o.collision) +
                         " has no energy-flux rate; expected it with --collision mrt");
    if (o.trtMagic && o.collision != Collision::TRT)
        throw UsageError(std::string("--trt-magic: ") + Strelo::LB::MC::CollisionName(o.collision) +
                         " has no magic parameter; expected it with --collision trt");
    if (o.vtkCompress && !o.vtk)
        throw UsageError("--vtk-compress: no VTK files are written; expected it only with --vtk");
    // Reached only with --vtk present, since the test before it has refused compression without
    // VTK files.
    if (o.vtkCompress && o.vtkFormat == VtkFormat::Ascii)
        throw UsageError("--vtk-compress: ASCII files are not compressed; expected it with --vtk-format binary");
}

// A count of time steps, as --steps, --every and the other intervals take it.
// The value a table's parse found in the option's text, or the refusal naming the spellings:
// "unknown rule "zou-he"; expected equilibrium or regularized".
template <class T>
T named(const Arg& a, const std::optional<T>& parsed, const char* what, const std::string& spellings) {
    // The caller has already run the parser; this only unwraps its result, so tables with
    // different types share one wording of the refusal.
    if (!parsed) a.fail(std::string("unknown ") + what + " " + inQuotes(a.text()) + "; expected " + spellings);
    return *parsed;
}

// The common conversion of step counts. 2147483647 is the largest accepted; 2147483648 still
// parses as 64 bits and is then refused as out of range, and 0 is refused as well.
long long stepCount(const Arg& a) {
    return a.integer(1, MaxSteps, "N from 1 to " + std::to_string(MaxSteps) + " time steps");
}

// Each group registers its options in the order the help lists them; the callbacks run after
// parsing (OptionTable::apply), so they hold copies of the texts they name.
// The case: a built-in scenario or a mask, and its size.
void addCaseOptions(OptionTable& table, Options& o) {
    // Captured by value in the callback below, because this function has returned long before the
    // callback runs.
    const std::string scenarioList = orList(scenarioNames());
    // The option is kept so that --geometry can exclude it: a run has either a scenario or a mask.
    // Giving both is refused during parsing, before any value is converted.
    CLI::Option* scenarioOption =
        table.value("--scenario", "NAME", "built-in set-up: " + scenarioList + " [default: cylinder]",
                    [&o, scenarioList](const Arg& a) {
                        if (findScenario(a.text()) == nullptr)
                            a.fail("unknown scenario " + inQuotes(a.text()) + "; expected " + scenarioList);
                        o.scenario = a.text();
                    });
    table.value("--geometry", "MASK.png",
                "run a PNG mask instead of a scenario, one pixel per node (colours below) [default: none]",
                [&o](const Arg& a) { o.geometry = a.path("file", "MASK.png"); })
        ->excludes(scenarioOption);
    // The upper limit is 1 << 16, that is 65536 nodes across the length scale. The defaults in the
    // help are collected from the scenarios.
    table.value("--resolution", "N",
                "scenario nodes across its length scale [default: " + scenarioDefaults(&Scenario::resolution) +
                    "; unit: nodes]",
                [&o](const Arg& a) { o.resolution = a.count(1, 1 << 16, "N >= 1 nodes"); });
    table.value("--spacing", "H", "node spacing of a mask [default: 1; unit: world units]",
                [&o](const Arg& a) { o.spacing = a.positive("a positive node spacing H"); });
}

// The flow's physics: viscosity or Reynolds number, velocity, density and the collision operator.
void addPhysicsOptions(OptionTable& table, Options& o) {
    // Kept so that --re can exclude it. Viscosity and Reynolds number are two ways to fix the same
    // quantity, and with both given neither could take precedence.
    CLI::Option* nuOption = table.value(
        "--nu", "NU",
        "kinematic viscosity [default: from --re; masks " + shortNumber(MaskDefaults::nu) +
            "; unit: lattice units, spacing^2 per step]",
        [&o](const Arg& a) { o.nu = a.number("a lattice viscosity NU"); });
    table.value("--re", "RE",
                "Reynolds number over the scenario's length and velocity scale [default: " +
                    scenarioDefaults(&Scenario::reynolds) + "; unit: 1]",
                [&o](const Arg& a) { o.re = a.positive("a positive Reynolds number RE"); })
        ->excludes(nuOption);
    // Limits the magnitude to 0 to 1 with both ends allowed. A mask's inlet takes its direction
    // from its colour, so a negative speed has no use here.
    table.value("--velocity", "U",
                "peak inflow velocity (cylinder-benchmark: mean inflow; cavity: lid velocity; masks: inlet "
                "velocity) [default: " +
                    scenarioDefaults(&Scenario::velocity) + ", masks " + shortNumber(MaskDefaults::velocity) +
                    "; unit: lattice units, spacing per step]",
                [&o](const Arg& a) { o.velocity = a.within(0.0, 1.0, "a lattice velocity U from 0 to 1"); });
    table.value("--inlet-profile", "PROFILE",
                "velocity over each run of a mask's inlet pixels: uniform, or parabolic with its peak at "
                "--velocity and 0 at the walls beside the run [default: uniform]",
                [&o](const Arg& a) {
                    o.inletProfile = a.choice<InletProfile>({{"uniform", InletProfile::Uniform}, {"parabolic", InletProfile::Parabolic}},
                                              "profile", "uniform or parabolic");
                });
    table.value("--density", "RHO", "density prescribed at outlets [default: 1; unit: lattice units]",
                [&o](const Arg& a) { o.density = a.positive("a positive lattice density RHO"); });
    // The spellings, the default and the parser come from the collision operator's own functions,
    // so a new operator needs no change here. The default is read from a fresh Options and cannot
    // drift from it.
    table.value("--collision", "OP",
                "collision operator, " + Strelo::LB::MC::CollisionSpellings() + " [default: " +
                    std::string(Strelo::LB::MC::CollisionSpelling(Options{}.collision)) + "]",
                [&o](const Arg& a) {
                    o.collision = named(a, Strelo::LB::MC::ParseCollision(a.text()), "operator",
                                        Strelo::LB::MC::CollisionSpellings());
                });
    table.value("--mrt-flux-rate", "S",
                "fix the MRT energy-flux rate at S, above 0 and below 2 (1.92 keeps MRT stable where LBGK is), "
                "instead of 8 (2 - 1/tau) / (8 - 1/tau), which nears 0 with tau [default: follows tau; unit: 1]",
                [&o](const Arg& a) {
                    const std::string expected = "a rate S above 0 and below 2";
                    const double s = a.number(expected);
                    // Both ends are excluded: 0 and 2 are refused. That is why number is used with
                    // a test of its own and not within, which accepts its limits.
                    if (!(s > 0.0 && s < 2.0)) a.fail(inQuotes(a.text()) + " is outside the range; expected " + expected);
                    o.mrtFluxRate = s;
                });
    table.value("--trt-magic", "L",
                "TRT's magic parameter (1/omega+ - 1/2) (1/omega- - 1/2), a finite number above 0; 3/16 puts "
                "bounce-back walls halfway at every tau [default: 0.1875; unit: 1]",
                [&o](const Arg& a) {
                    const std::string expected = "a finite magic parameter L above 0";
                    const double magic = a.number(expected);
                    if (!(std::isfinite(magic) && magic > 0.0))
                        a.fail(inQuotes(a.text()) + " is outside the range; expected " + expected);
                    o.trtMagic = magic;
                });
    // The default shown is taken from a fresh Options, as with --collision, and the parser's empty
    // result becomes a refusal that lists the spellings.
    table.value("--openings", "RULE",
                "rule of the Velocity and Density nodes, " + Strelo::LB::MC::OpeningsSpellings() +
                    " (second order on straight edges, the lid's plane on its row) [default: " +
                    Strelo::LB::MC::OpeningsSpelling(Options{}.openings) + "]",
                [&o](const Arg& a) {
                    o.openings = named(a, Strelo::LB::MC::ParseOpenings(a.text()), "rule",
                                       Strelo::LB::MC::OpeningsSpellings());
                });
    // Follows the same pattern as --openings: parser, spellings and default are all taken from the
    // library, and only the description is written here.
    table.value("--walls", "RULE",
                "rule of the Wall nodes, " + Strelo::LB::MC::WallsSpellings() +
                    " (Bouzidi's linear or quadratic interpolation, the wall where a curved scenario's circle or a "
                    "mask's greys cut each link) [default: " +
                    Strelo::LB::MC::WallsSpelling(Options{}.walls) + ", the wall halfway along each link]",
                [&o](const Arg& a) {
                    o.walls = named(a, Strelo::LB::MC::ParseWalls(a.text()), "rule", Strelo::LB::MC::WallsSpellings());
                });
    table.value("--periodic", "EDGES",
                "periodic edges: x, y or xy; a population leaving the grid across one enters at the opposite "
                "edge [default: none, the edge keeps it]",
                [&o](const Arg& a) {
                    const std::optional<Strelo::LB::MC::PeriodicEdges> edges =
                        Strelo::LB::MC::ParsePeriodicEdges(a.text());
                    // Two cases are refused alike: text the parser does not accept, and a result
                    // that names no edge. The default of no periodic edges is had by leaving the
                    // option out.
                    if (!edges || !edges->any()) a.fail(inQuotes(a.text()) + " names no periodic edges; expected x, y or xy");
                    o.periodic = *edges;
                });
    table.value("--body-force", "FX,FY",
                "a constant body force density at the fluid nodes, each part from -0.01 to 0.01 (Guo's forcing "
                "term; with --periodic it drives a channel) [default: none; unit: lattice units]",
                [&o](const Arg& a) {
                    // Both parts remain Args named --body-force, so a bad FY is reported under the
                    // option the user typed.
                    const auto [fx, fy] = a.split(',', "FX,FY");
                    // The limit comes from the solver, but the help and the refusal write 0.01
                    // out; all three must agree when it changes. The limits themselves are allowed
                    // values, in either direction.
                    const double max = Strelo::LB::MC::LBComputationMCUnsafe::MaxBodyForce;
                    const std::string expected = "FX,FY, each a lattice force density from -0.01 to 0.01";
                    o.bodyForce = std::pair{fx.within(-max, max, expected), fy.within(-max, max, expected)};
                });
    // --- the Smagorinsky subgrid model ---
    table.value("--smagorinsky", "CS",
                "the Smagorinsky subgrid model's constant, from 0 to 0.5 (0.1 to 0.2 as a rule): each fluid node "
                "relaxes at its own tau, raised by the strain, which keeps runs at high Reynolds numbers stable "
                "[default: 0, no model; unit: 1]",
                [&o](const Arg& a) {
                    // The upper limit is the solver's constant while the texts spell out 0.5, so a
                    // new limit means changing them as well.
                    o.smagorinsky = a.within(0.0, Strelo::LB::MC::LBComputationMCUnsafe::MaxSmagorinsky,
                                             "a Smagorinsky constant CS from 0 to 0.5");
                });
    // --- end of the Smagorinsky subgrid model ---
}

// The length of the run and what is sampled: the node log, probes, the steady-state stop, forces.
void addSamplingOptions(OptionTable& table, Options& o) {
    table.value("--steps", "N",
                "time steps to run [default: " + scenarioDefaults(&Scenario::steps) + ", masks " +
                    std::to_string(MaskDefaults::steps) + "; unit: time steps]",
                [&o](const Arg& a) { o.steps = stepCount(a); });
    table.value("--every", "N",
                "reporting and picture interval [default: " + scenarioDefaults(&Scenario::every) + ", masks " +
                    std::to_string(MaskDefaults::every) + "; unit: time steps]",
                [&o](const Arg& a) { o.every = stepCount(a); });
    // A mask can name this node with its green pixel too; here it is given in grid indices, with y
    // counted from the bottom row.
    table.value("--output-node", "X,Y",
                "log velocity and density of node (X, Y) every step to DIR/output-node.txt "
                "[default: none, or the mask's green pixel; unit: node indices]",
                [&o](const Arg& a) { o.outputNode = a.node(); });
    // Nodes are appended in the order given, without removing duplicates: the same node named
    // twice is stored twice.
    table.repeated("--probe", "X,Y",
                   "sample velocity and density of node (X, Y) into DIR/probes.csv; repeatable "
                   "[default: none; unit: node indices]",
                   [&o](const Arg& a) { o.probes.push_back(a.node()); });
    // Means something only along with --probe. That is tested in checkCombinations, as the two may
    // come in either order.
    table.value("--probe-every", "N", "probe sampling interval [default: 1; unit: time steps]",
                [&o](const Arg& a) { o.probeEvery = stepCount(a); });
    table.value("--until-steady", "TOL",
                "stop once the largest velocity change between two reporting intervals, over the "
                "reference velocity, is below TOL [default: off; unit: 1]",
                [&o](const Arg& a) { o.untilSteady = a.positive("a positive tolerance TOL"); });
    // Handed to CLI11 as a plain flag, so it goes straight into Options and has no callback in the
    // table.
    table.flag("--forces",
               "drag and lift on the obstacle (masks: on every wall) with Cd, Cl into DIR/forces.csv; the "
               "summary gives their mean, amplitude and the Strouhal number [default: off]",
               o.forces);
    table.value("--forces-every", "N", "force sampling interval [default: --every; unit: time steps]",
                [&o](const Arg& a) { o.forcesEvery = stepCount(a); });
    table.value("--ref-length", "L", "reference length of a mask's force coefficients [default: none; unit: nodes]",
                [&o](const Arg& a) { o.refLength = a.positive("a positive length L in nodes"); });
}

// The pictures: field, isolines, arrows, colour range and format.
void addPictureOptions(OptionTable& table, Options& o) {
    // One list serves the help and the refusal; the callback keeps its own copy.
    const std::string fieldList = orList(fieldNames());
    table.value("--field", "NAME",
                fieldList + " [default: " + scenarioDefaults(&Scenario::field) + ", masks " +
                    fieldName(MaskDefaults::field) + "]",
                [&o, fieldList](const Arg& a) {
                    const std::optional<Field> field = fieldNamed(a.text());
                    if (!field) a.fail("unknown field " + inQuotes(a.text()) + "; expected " + fieldList);
                    o.field = *field;
                });
    // Starts at 2, so the 0 named as default cannot be typed: filled pictures are had by leaving
    // the option out.
    table.value("--isolines", "N",
                "draw N isolines of the field instead of filling it [default: 0, filled; unit: levels]",
                [&o](const Arg& a) { o.isolines = a.count(2, 1000, "N from 2 to 1000 levels"); });
    // The value may be left out, which expected(0, 1) at the end allows. The text is then empty
    // and is read as grey, where other options treat an empty text as an error.
    table.value("--vectors", "MODE", "velocity arrows, grey or colour (by speed) [default: none; --vectors alone: grey]",
                [&o](const Arg& a) {
                    // Any spelling but "none", which is the default.
                    const std::optional<VectorMode> mode =
                        a.text().empty() ? VectorMode::Grey : vectorModeNamed(a.text());
                    // "none" is a known spelling but is refused here, so the mode stored by this
                    // option always draws arrows.
                    if (!mode || *mode == VectorMode::None)
                        a.fail("unknown mode " + inQuotes(a.text()) + "; expected grey or colour");
                    o.vectors = *mode;
                })
        ->expected(0, 1);
    table.value("--scaling", "PX",
                "arrow half-length per unit velocity [default: auto, the inflow arrow 0.8 of the arrow "
                "spacing; unit: pixels]",
                [&o](const Arg& a) { o.scaling = a.count(0, 1000000, "PX from 0 to 1000000 pixels"); });
    // parseRange gets the bare text and not the Arg, so this value does not go through the shared
    // conversions and their refusals.
    table.value("--range", "RANGE",
                "colour range of the pictures: auto (each picture's own), MIN:MAX (fixed), or pNN: "
                "from the NN-th percentile of |value| over the fluid, [-a, a] for vorticity, ux, uy, "
                "[min, a] for speed, pressure [default: p95 for the cylinder's vorticity, auto elsewhere]",
                [&o](const Arg& a) { o.range = parseRange(a.text()); });
    table.value("--colormap", "NAME",
                "colour map of the field's scale: viridis (perceptually uniform) or jet (blue, cyan, green, "
                "yellow, red) [default: viridis]",
                [&o](const Arg& a) {
                    const std::optional<Colormap> map = colormapNamed(a.text());
                    // The list of names comes from colormapList, while the help above writes them
                    // out; a new map has to be added to that text by hand.
                    if (!map) a.fail("unknown colour map " + inQuotes(a.text()) + "; expected " + colormapList());
                    o.colormap = *map;
                });
    table.flag("--svg", "pictures as SVG instead of PNG [default: off]", o.svg);
    // Giving this with --svg is refused in checkCombinations, since no picture would be left for
    // the format to apply to.
    table.flag("--no-pictures", "write no pictures; VTK, probes and logs as asked [default: off]", o.noPictures);
}

// The output folder and the VTK files.
void addOutputOptions(OptionTable& table, Options& o) {
    table.value("--out", "DIR", "output folder, created when missing [default: out]",
                [&o](const Arg& a) { o.out = a.path("folder", "DIR"); });
    table.flag("--vtk", "also a VTK image file (.vti) per picture and their collection flow.pvd [default: off]", o.vtk);
    table.value("--vtk-format", "FORMAT", "VTK files in ascii or binary (raw appended) [default: binary]",
                [&o](const Arg& a) {
                    // The result may equal the default, which is why checkCombinations asks CLI11
                    // whether --vtk-format was given and does not compare the value.
                    o.vtkFormat = a.choice<VtkFormat>({{"ascii", VtkFormat::Ascii}, {"binary", VtkFormat::Binary}}, "format",
                                           "ascii or binary");
                });
    table.flag("--vtk-compress", "zlib-compress the binary VTK arrays [default: off]", o.vtkCompress);
}

// Steering: resizes and geometry edits during the run.
void addSteeringOptions(OptionTable& table, Options& o) {
    table.repeated("--resize-at", "STEP:FACTOR",
                   "after STEP continue at FACTOR times the resolution; repeatable "
                   "[default: none; unit: time steps, ratio]",
                   [&o](const Arg& a) {
                       // Splits at the first colon: "500:2" gives step 500 and factor 2. Both
                       // parts report errors under --resize-at.
                       const auto [step, factor] = a.split(':', "STEP:FACTOR");
                       ResizeRequest request;
                       request.step = step.integer(1, MaxSteps, "STEP:FACTOR with STEP >= 1");
                       request.factor = factor.number("STEP:FACTOR with a positive FACTOR");
                       // Tested here and not with positive, so that the refusal quotes the whole
                       // STEP:FACTOR text. A factor of 0 or below would give a grid without a
                       // usable spacing.
                       if (!(request.factor > 0.0))
                           a.fail(inQuotes(a.text()) +
                                  " has a factor that is not positive; expected STEP:FACTOR with a positive FACTOR");
                       // Keeps the text as typed beside the converted values.
                       request.text = a.text();
                       // Requests are stored in the order given and are not sorted by step here.
                       o.resizes.push_back(request);
                   });
    table.repeated("--edit-at", "STEP:MASK.png",
                   "after STEP swap in a mask of the grid's size then; repeatable [default: none; unit: time steps]",
                   [&o](const Arg& a) {
                       // As only the first colon splits, a mask's name may contain colons. The
                       // file is not opened at this point; its size has to match the grid at the
                       // time of the step.
                       const auto [step, mask] = a.split(':', "STEP:MASK.png");
                       EditRequest request;
                       request.step = step.integer(1, MaxSteps, "STEP:MASK.png with STEP >= 1");
                       request.mask = mask.text();
                       request.text = a.text();
                       o.edits.push_back(request);
                   });
    table.value("--inflow-ramp", "T",
                "a scenario's inlet velocity times sin(pi t / T) from t = 0 to T, then 0 (Schaefer and Turek's 2D-3: "
                "--scenario cylinder-benchmark --re 100 --inflow-ramp 80, 8 s at D 0.1 m and 1 m/s); the run "
                "ends at T unless --steps is given [default: none; unit: world time, length scale over velocity "
                "scale]",
                [&o](const Arg& a) { o.inflowRamp = a.positive("a positive ramp time T"); });
}

// Checkpoints, restarts, the run's folder and the progress shown.
void addRunControlOptions(OptionTable& table, Options& o) {
    // Uses the common step conversion, so an interval of 0 is refused; leaving the option out is
    // the way to write no checkpoints.
    table.value("--checkpoint-every", "N",
                "write DIR/checkpoint.bin every N steps, replacing the last one [default: off; unit: time steps]",
                [&o](const Arg& a) { o.checkpointEvery = stepCount(a); });
    table.value("--restart", "FILE", "go on from a checkpoint; give the options of the run that wrote it [default: none]",
                [&o](const Arg& a) { o.restart = a.path("file", "FILE"); });
    table.flag("--overwrite",
               "replace the files of an earlier run in the output folder (only those its run.json records) "
               "[default: off]",
               o.overwrite);
    table.flag("--quiet", "no progress and no summary [default: off]", o.quiet);
}

// How the time step is computed: threads and instruction set.
void addComputeOptions(OptionTable& table, Options& o) {
    table.value("--threads", "N",
                "threads computing each time step; the results are the same for every count; more than the "
                "CPUs the process may use, or than the grid has work for (64 nodes a thread), are lowered to "
                "that, with a note [default: the CPUs the process may use, here " +
                    std::to_string(Strelo::Platform::AvailableCpus()) + "; unit: threads]",
                [&o](const Arg& a) {
                    // The upper limit is a fixed one, independent of the machine. The CPU count in
                    // the help is asked for when the options are registered, so that text differs
                    // between computers.
                    o.threads = a.count(1, MaxThreads, "N from 1 to " + std::to_string(MaxThreads) + " threads");
                });
    // The list must not be empty, as its first entry is named in the help as the best set. The
    // callback holds its own copy.
    const std::vector<std::string> sets = Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets();
    table.value("--isa", "NAME",
                "instruction set of the time step, one of this CPU's: " + offeredInstructionSets() +
                    "; the results are the same for every set [default: " + sets.front() + ", the best]",
                [&o, sets](const Arg& a) {
                    // The name must equal one of the spellings exactly. A set this CPU lacks is
                    // refused just like an unknown name, because the list holds what the CPU runs.
                    if (std::find(sets.begin(), sets.end(), a.text()) == sets.end())
                        a.fail("unknown instruction set " + inQuotes(a.text()) + "; expected one of " +
                               offeredInstructionSets());
                    o.instructionSet = a.text();
                });
}

// The groups in the order of the help.
using OptionGroup = void (*)(OptionTable&, Options&);
// The order here is also the order of conversion, and so decides which of several bad values is
// reported. A new group has to be added to this array, or its options are unknown to the parser.
constexpr OptionGroup OptionGroups[] = {addCaseOptions,     addPhysicsOptions,  addSamplingOptions,   addPictureOptions,
                                        addOutputOptions,   addSteeringOptions, addRunControlOptions, addComputeOptions};

}  // namespace


// Used for the text of --version both when the flag is registered and when the result is returned,
// so the two agree.
std::string versionLine() { return std::string("strelo-sim ") + STRELO_VERSION; }

// Returns the options together with two optional texts: the second member is set for --help and
// the third for --version, and then the options are plain defaults. Bad input leaves as
// UsageError.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "strelo-sim: 2D incompressible flow by the lattice Boltzmann method (D2Q9).\n"
        "Runs a built-in scenario or a PNG mask on a worker thread, steers it and writes\n"
        "pictures (PNG or SVG), VTK image files, the output-node log and probe samples.",
        "strelo-sim"};
    app.footer("\nScenarios (lattice units; the world unit is the length scale):\n" + scenarioHelp() + HelpLegend);
    app.get_formatter()->column_width(26);

    // The callbacks refer to this object, so it has to live until table.apply has run. It is
    // copied into the result at the end.
    Options o;
    OptionTable table(app);
    for (const OptionGroup addGroup : OptionGroups) addGroup(table, o);

    app.set_version_flag("--version", versionLine(), "print the program's name and version and exit");

    // "--out=" gives an empty value: CLI11 would take the next argument for it, so the empty
    // text is handed over as a value of its own and refused by the option's conversion.
    std::vector<std::string> args;
    // Going from the last argument to the first yields the reversed vector; argv[0], the program's
    // name, is left out.
    for (int i = argc - 1; i >= 1; --i) {  // CLI11 takes a vector in reverse order
        const std::string_view arg = argv[i];
        // Matches a long option whose first equals sign is its last character. "--out=a=" is not
        // touched, because its first equals sign comes earlier.
        if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.find('=') == arg.size() - 1) {
            // The empty value goes in before the name because the vector is reversed: CLI11 then
            // sees "--out" followed by an empty text.
            args.emplace_back();
            args.emplace_back(arg.substr(0, arg.size() - 1));
        } else {
            args.emplace_back(arg);
        }
    }
    try {
        // Fills the texts and flags but converts no values. Help and version end the call here as
        // exceptions, so a bad value beside --help is not complained about. Both classes derive
        // from ParseError and have to be caught before it.
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        return CommandLine{Options{}, app.help(), std::nullopt};
    } catch (const CLI::CallForVersion&) {
        return CommandLine{Options{}, std::nullopt, versionLine() + "\n"};
    } catch (const CLI::ParseError& e) {
        rethrowAsUsage(app, e);
    }
    // Outside the try block on purpose: refusals from here on are finished UsageErrors and go
    // straight to the caller.
    table.apply();
    // Has to follow apply, as it compares values that the callbacks have just stored.
    checkCombinations(app, o);
    return CommandLine{o, std::nullopt, std::nullopt};
}

}  // namespace strelo_sim
