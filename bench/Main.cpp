// strelo-bench: one table of the fast path's speed against the memory roofline and the
// reference path, and the lock latency of host calls on a running worker.
//
//   strelo-bench [--quick] [--threads 1,2,8] [--sizes 64,256] [--out DIR] [--min-time S] [--depth N]
//                [--no-latency]
//
// Prints the Markdown on stdout, progress on stderr, and writes DIR/bench.md and DIR/bench.json.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AccurateSet.h"
#include "ComputeCeiling.h"
#include "LatticeSpeed.h"
#include "LockLatency.h"
#include "MemoryBandwidth.h"
#include "Report.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Timing.h"

namespace {

using namespace strelo_bench;

// Goes to stdout for --help and to stderr after a rejected argument. The defaults quoted here are
// plain text: the values themselves are set in Options, parseOptions and defaultThreads, so a
// change there has to be repeated here.
constexpr std::string_view Usage =
    "usage: strelo-bench [options]\n"
    "  --quick          64² and 256² only, shorter samples (a smoke run)\n"
    "  --sizes LIST     grid sizes n (n x n nodes), comma-separated; default 64,256,1024,2048,4096\n"
    "  --threads LIST   thread counts, comma-separated; default 1, 2, half and all CPUs\n"
    "  --out DIR        where bench.md and bench.json go; default out/bench\n"
    "  --min-time S     seconds per sample (median of 3); default 0.3, 0.1 with --quick\n"
    "  --depth N        at most N steps per pass of the fast path; default the deepest it takes\n"
    "  --scenarios LIST channel, cavity, box, comma-separated; default all three\n"
    "  --no-latency     skip the lock latency\n";

constexpr int LatencyGrid = 256;
constexpr int LatencyCalls = 200;

// An empty list or a negative minSeconds means "not given". parseOptions fills in sizes,
// minSeconds and scenarios, but leaves threads empty for run, which knows the CPU count.
struct Options {
    std::vector<int> sizes;
    std::vector<int> threads;
    std::filesystem::path out = "out/bench";
    double minSeconds = -1.0;  // unset
    int depth = DeepestPass;
    std::vector<Scenario> scenarios;
    bool quick = false;
    bool latency = true;
};

// The comma-separated items of `text`, empty ones included.
std::vector<std::string_view> splitList(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    // The <= lets a trailing comma yield a last empty item: "64," gives "64" and "", and an empty
    // text gives one empty item. After the last item start becomes size + 1, which ends the loop.
    // The items are views into the caller's text and must not outlive it.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::vector<int> parseList(std::string_view option, std::string_view text) {
    std::vector<int> values;
    for (const std::string_view item : splitList(text)) {
        int value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // from_chars stops at the first character it cannot use, so the end check turns down
        // "64x", while the error code catches "abc" and values too large for an int. It skips no
        // spaces, so "64, 256" fails on its second item. Order and duplicates are kept as typed.
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || value < 1) {
            throw std::invalid_argument(std::string(option) + ": \"" + std::string(item) +
                                        "\" is not a positive whole number");
        }
        values.push_back(value);
    }
    return values;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i onto the value, so that the loop does not read it again as an option. Whatever
        // follows is taken, even another option: "--out --quick" names a directory "--quick". The
        // returned view stays valid because argv lasts for the whole program.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--sizes") {
            o.sizes = parseList(arg, value());
        } else if (arg == "--threads") {
            o.threads = parseList(arg, value());
        } else if (arg == "--out") {
            o.out = std::string(value());
        } else if (arg == "--min-time") {
            const std::string text(value());
            double s = 0.0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), s);
            // Written as !(s > 0.0) rather than s <= 0.0, so that a NaN, which from_chars can
            // parse, is turned down too.
            if (error != std::errc{} || end != text.data() + text.size() || !(s > 0.0)) {
                throw std::invalid_argument("--min-time: \"" + text + "\" is not a positive number of seconds");
            }
            o.minSeconds = s;
        } else if (arg == "--depth") {
            const std::vector<int> depth = parseList(arg, value());
            if (depth.size() != 1) throw std::invalid_argument("--depth takes one number");
            o.depth = depth.front();
        } else if (arg == "--scenarios") {
            for (const std::string_view name : splitList(value())) {
                const auto* found = std::find_if(std::begin(AllScenarios), std::end(AllScenarios),
                                                 [&](Scenario s) { return scenarioName(s) == name; });
                if (found == std::end(AllScenarios)) {
                    throw std::invalid_argument("--scenarios: \"" + std::string(name) +
                                                "\" is not a scenario; expected channel, cavity or box");
                }
                // Appends, so a second --scenarios adds to the first, whereas repeating --sizes or
                // --threads replaces the earlier list.
                o.scenarios.push_back(*found);
            }
        } else if (arg == "--no-latency") {
            o.latency = false;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            // Leaves at once: arguments before --help have been checked by now, those after it are
            // never looked at.
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    // The defaults wait until every argument is read, so --quick works in any position and
    // explicit values win over it: "--sizes 1024 --quick" measures 1024 alone, with samples of 0.1
    // s.
    if (o.sizes.empty()) o.sizes = o.quick ? std::vector<int>{64, 256} : std::vector<int>{64, 256, 1024, 2048, 4096};
    if (o.minSeconds < 0.0) o.minSeconds = o.quick ? 0.1 : 0.3;
    if (o.scenarios.empty()) o.scenarios.assign(std::begin(AllScenarios), std::end(AllScenarios));
    for (const int n : o.sizes) {
        // With fewer than 3 nodes a side, every node lies on the grid's edge and none is left
        // inside.
        if (n < 3) throw std::invalid_argument("--sizes: " + std::to_string(n) + " is below 3 nodes");
    }
    return o;
}

// 1, 2, half and all of the CPUs this process may use, each once, ascending.
std::vector<int> defaultThreads(int cpus) {
    // The set sorts the counts and drops repeats: 8 CPUs give 1, 2, 4, 8, and 3 give 1, 2, 3. On
    // one CPU the min and max turn 2 and 1 / 2 = 0 into 1, leaving a single count.
    const std::set<int> counts{1, std::min(2, cpus), std::max(1, cpus / 2), cpus};
    return {counts.begin(), counts.end()};
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // rfind from position 0 can match only at the start of the line, so this is a prefix test.
        // The first matching entry stands for all CPUs; without one, or without the file, the loop
        // falls through to "unknown CPU".
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown CPU";
}

// The 1-minute load average, as the kernel reports it.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    // Only the first field is read, and kept as text, so it is reported digit for digit.
    return file >> first ? first : std::string("unknown");
}

void note(const std::string& text) {
    std::fprintf(stderr, "[%6.1f s] %s\n", secondsSinceStart(), text.c_str());
    std::fflush(stderr);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Closing flushes the buffer, so the check below also sees errors that appear only then, such
    // as a full disk. A failed open ends up there too, since writes to a failed stream do nothing.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Fills one report step by step and renders it only at the end, so an exception in any measurement
// leaves no table and no files, just the progress lines.
int run(const Options& o) {
    BenchReport report;
    report.utcTime = utcNow();
    report.cpuModel = cpuModel();
    report.cpus = availableCpus();
    report.loadAverage = loadAverage();
    report.instructionSet = Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets().front();
    report.rates.minSeconds = o.minSeconds;
    const std::vector<int> threads = o.threads.empty() ? defaultThreads(report.cpus) : o.threads;

    // The triad first, on a quiet machine as far as this process goes.
    for (const int t : threads) {
        report.triad.push_back({t, triadBytesPerSecond(t)});
        char text[64];
        std::snprintf(text, sizeof text, "triad %d threads: %.1f GB/s", t, report.triad.back().bytesPerSecond * 1e-9);
        note(text);
    }
    // The compute ceiling of each thread count, and of one thread, which its ratios need.
    std::vector<int> ceilingThreads = threads;
    // Added for the ceiling alone: "--threads 4,8" runs it on 1, 4 and 8 threads, but the triad
    // and the lattice on 4 and 8.
    if (std::find(ceilingThreads.begin(), ceilingThreads.end(), 1) == ceilingThreads.end()) {
        ceilingThreads.insert(ceilingThreads.begin(), 1);
    }
    for (const int t : ceilingThreads) {
        report.ceiling.push_back({t, computeOpsPerSecond(t)});
        char text[64];
        std::snprintf(text, sizeof text, "compute ceiling %d threads: %.2f Gop/s", t, report.ceiling.back().opsPerSecond * 1e-9);
        note(text);
    }

    for (const Scenario scenario : o.scenarios) {
        for (const int n : o.sizes) {
            const std::vector<LatticeRow> rows = measureLattice(scenario, n, threads, o.depth, report.rates, note);
            report.lattice.insert(report.lattice.end(), rows.begin(), rows.end());
        }
    }
    // Table order: scenario, size, operator, threads.
    std::stable_sort(report.lattice.begin(), report.lattice.end(), [](const LatticeRow& a, const LatticeRow& b) {
        // Sizes and threads may have been typed in any order, so they are sorted by value;
        // scenarios and operators follow their enum order. Rows equal in all four keys stay in the
        // order measured.
        if (a.scenario != b.scenario) return a.scenario < b.scenario;
        if (a.n != b.n) return a.n < b.n;
        if (a.op != b.op) return a.op < b.op;
        return a.threads < b.threads;
    });

    // The accurate rules' cost on the cylinder benchmark, on one thread and on all of them.
    {
        const std::vector<int> diameters = o.quick ? std::vector<int>{20} : std::vector<int>{20, 80};
        // Takes the first and last counts as listed: "2,4,8" gives 2 and 8. A single count is
        // passed on as it is, so that it is not measured twice.
        const std::vector<int> ends = threads.size() > 1 ? std::vector<int>{threads.front(), threads.back()} : threads;
        report.accurate = measureAccurateSet(diameters, ends, o.depth, report.rates, note);
    }

    if (o.latency) {
        note("lock latency, " + std::to_string(LatencyGrid) + "² cavity");
        // Runs on all available CPUs, whatever --threads says.
        report.latency = measureLockLatency(LatencyGrid, report.cpus, LatencyCalls);
    }
    // Taken before rendering, because the figure is itself part of the report.
    report.totalSeconds = secondsSinceStart();

    std::ostringstream markdown;
    writeMarkdown(markdown, report);
    std::ostringstream json;
    writeJson(json, report);
    // Printed before the directory is touched, so the table still reaches stdout if the files
    // cannot be written.
    std::cout << markdown.str() << std::flush;

    std::filesystem::create_directories(o.out);
    writeFile(o.out / "bench.md", markdown.str());
    writeFile(o.out / "bench.json", json.str());
    note("wrote " + (o.out / "bench.md").string() + " and " + (o.out / "bench.json").string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::cerr << "strelo-bench: " << e.what() << "\n" << Usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "strelo-bench: " << e.what() << '\n';
        return 1;
    }
}
