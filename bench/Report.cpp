// Markdown and JSON of the bench's results; derived figures (GB/s, roofline, speed-up, steps)
// are computed here, once, for both.

#include "Report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "MemoryBandwidth.h"

namespace strelo_bench {

namespace {

// Fixed decimals through to_chars: independent of any locale the process might set.
std::string fixed(double value, int decimals) {
    // Ratios with a missing figure arrive here as NaN, so one check turns any of them into a
    // readable table cell.
    if (!std::isfinite(value)) return "n/a";
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the string is built from the two pointers. A value
    // whose fixed form needs more than 64 characters comes back as an error and also reads n/a.
    return error == std::errc{} ? std::string(text, end) : std::string("n/a");
}

// JSON numbers: shortest round-trip digits; null for what JSON cannot hold.
std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    // Without a format or precision argument to_chars picks the shortest text that reads back as
    // the same double: 0.1 becomes 0.1, not a row of seventeen digits.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("null");
}

// Returns the text with its surrounding quotes, so callers insert the result as a complete JSON
// value. Bytes of 0x80 and above are copied unchanged, which keeps UTF-8 text intact.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: a UTF-8 byte would be negative there,
                // compare below 0x20 and be escaped as if it were a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xf];
                    out += hex[c & 0xf];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The first figure with this thread count wins. NaN for a count that was not measured carries
// through the arithmetic in derive and ends as n/a in Markdown and null in JSON.
double triadFor(const BenchReport& report, int threads) {
    for (const TriadFigure& t : report.triad) {
        if (t.threads == threads) return t.bytesPerSecond;
    }
    return NAN;
}

// The compute ceiling's efficiency at `threads`, in percent: its rate over threads times its
// one-thread rate; NaN without both figures.
double ceilingPercent(const BenchReport& report, int threads) {
    // Both start as NaN, so a missing figure makes the quotient NaN without a separate check. At
    // one thread both come from the same figure and the result is 100.
    double one = NAN;
    double here = NAN;
    for (const CeilingFigure& c : report.ceiling) {
        if (c.threads == 1) one = c.opsPerSecond;
        if (c.threads == threads) here = c.opsPerSecond;
    }
    // With 10e9 operations per second on one thread and 36e9 on four, this is 100 * 36e9 / (4 *
    // 10e9) = 90.
    return 100.0 * here / (threads * one);
}

// The figures computed from a lattice row together with the rest of the report. Percentages are on
// a scale of 100, and a field is NaN where an input it needs is absent.
struct Derived {
    double bytesPerNode;
    double gigabytesPerSecond;
    double triadGigabytesPerSecond;
    double rooflinePercent;
    double speedup;
    double efficiencyPercent;  // MLUPS / (threads x MLUPS of the same case on one thread)
    double ceilingPercent;     // the compute ceiling's efficiency at the row's thread count
};

// The MLUPS of `row`'s case (scenario, size, operator, steps per pass) on one thread; NaN when
// the run has no such row.
double oneThreadMlups(const BenchReport& report, const LatticeRow& row) {
    // All four properties of the case must match, steps per pass included, so that efficiency
    // compares thread counts and nothing else. A one-thread row can match itself.
    for (const LatticeRow& other : report.lattice) {
        if (other.threads == 1 && other.scenario == row.scenario && other.n == row.n && other.op == row.op &&
            other.depth == row.depth)
            return other.mlups;
    }
    return NAN;
}

// Both writers call this for each lattice row, so the table and the JSON cannot disagree on a
// formula. The order matters: the roofline share uses the two GB/s figures set just before it.
Derived derive(const BenchReport& report, const LatticeRow& row) {
    Derived d{};
    // A pass moves its 169 bytes per node once however many steps it makes: two steps per pass
    // give 84.5 bytes per update.
    d.bytesPerNode = BytesPerNodePass / row.depth;
    // 1e6 turns MLUPS into updates per second and 1e-9 turns bytes into GB: 1000 MLUPS at 84.5
    // bytes make 84.5 GB/s.
    d.gigabytesPerSecond = row.mlups * 1e6 * d.bytesPerNode * 1e-9;
    d.triadGigabytesPerSecond = triadFor(report, row.threads) * 1e-9;
    d.rooflinePercent = 100.0 * d.gigabytesPerSecond / d.triadGigabytesPerSecond;
    d.speedup = row.mlups / row.referenceMlups;
    // 300 MLUPS on four threads against 100 on one give 100 * 300 / (4 * 100) = 75.
    d.efficiencyPercent = 100.0 * row.mlups / (row.threads * oneThreadMlups(report, row));
    d.ceilingPercent = ceilingPercent(report, row.threads);
    return d;
}

// A summary of one series, in the unit of the values passed in.
struct Stats {
    double median;
    double p99;
    double max;
};

// Nearest-rank percentiles.
Stats stats(std::vector<double> values) {
    // Everything below needs at least one value: back() and the index n / 2 - 1 would be out of
    // range on an empty vector. The parameter is a copy, so sorting it leaves the report's series
    // in its recorded order.
    if (values.empty()) return {NAN, NAN, NAN};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const auto rank = [&](double p) {
        // The rank counts from 1: for 250 values, ceil(0.99 * 250) = 248, which is index 247. With
        // fewer than 100 values the rank is n itself, so p99 equals the maximum.
        const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
        return values[std::clamp<std::size_t>(r, 1, n) - 1];
    };
    // The median does not go through rank: an even count averages the two middle values, so 1, 2,
    // 3, 10 give 2.5.
    const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return {median, rank(0.99), values.back()};
}

std::string sizeText(int n) { return std::to_string(n) + "²"; }

}  // namespace

// Writes the heading, the legend and the lattice table in every case; the accurate-set and latency
// sections follow only when the report holds results for them.
void writeMarkdown(std::ostream& out, const BenchReport& r) {
    out << "# strelo-bench\n\n";
    out << r.utcTime << " · " << r.cpuModel << " · " << r.cpus << " CPUs · load " << r.loadAverage
        << " at the start · kernels " << r.instructionSet
        << " · each rate the median of " << r.rates.samples << " samples of at least " << fixed(r.rates.minSeconds, 2)
        << " s · run time " << fixed(r.totalSeconds, 0) << " s\n\n";
    // The byte counts in this legend are plain text, not built from BytesPerNodePass. A change to
    // that constant has to be repeated here and in the bytes_per_node_model string of writeJson.
    out << "MLUPS: million node updates per second of the fast path (every node counted), in passes of "
           "the given steps each. B/node: the least traffic of one update, (72 B populations read + 72 B "
           "written + 24 B fields written + 1 B node kind) = 169 B per node and pass, divided by the steps "
           "per pass. GB/s = MLUPS × B/node. Triad GB/s: STREAM triad measured in this run with the same "
           "thread count. % roofline = GB/s / triad GB/s; above 100 means the grid works from the caches. "
           "Ref. MLUPS: the single-threaded reference path (collision sweep + three streaming passes) on the "
           "same case; speed-up = MLUPS / Ref. MLUPS. Efficiency: MLUPS ÷ (threads × MLUPS of the same case on "
           "one thread), n/a where the run has no one-thread row. Ceiling: the same ratio for a loop of "
           "arithmetic in registers on as many threads (no memory traffic, no synchronisation), measured in "
           "this run: how far this machine's CPUs add up at that count, which no parallel code passes.\n\n";
    // The header, the alignment row and the cells written in the loop must keep the same number
    // and order of columns.
    out << "| Scenario | Nodes | Operator | Threads | Steps/pass | MLUPS | B/node | GB/s | Triad GB/s | % roofline | "
           "Ref. MLUPS | Speed-up | Efficiency | Ceiling |\n";
    out << "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const LatticeRow& row : r.lattice) {
        const Derived d = derive(r, row);
        // B/node drops its decimal when it is whole: 169 at one step per pass, 84.5 at two. The
        // efficiency and ceiling cells add their percent sign only to a finite figure, so a
        // missing one reads plain n/a.
        out << "| " << scenarioName(row.scenario) << " | " << sizeText(row.n) << " | "
            << Strelo::LB::MC::CollisionName(row.op) << " | " << row.threads << " | " << row.depth << " | "
            << fixed(row.mlups, 1) << " | "
            << fixed(d.bytesPerNode, d.bytesPerNode == std::floor(d.bytesPerNode) ? 0 : 1) << " | "
            << fixed(d.gigabytesPerSecond, 1) << " | " << fixed(d.triadGigabytesPerSecond, 1) << " | "
            << fixed(d.rooflinePercent, 0) << " | " << fixed(row.referenceMlups, 1) << " | " << fixed(d.speedup, 1)
            << "× | " << fixed(d.efficiencyPercent, 0) << (std::isfinite(d.efficiencyPercent) ? " %" : "") << " | "
            << fixed(d.ceilingPercent, 0) << (std::isfinite(d.ceilingPercent) ? " %" : "") << " |\n";
    }

    if (!r.accurate.empty()) {
        out << "\n## The accurate rules' cost\n\n";
        out << "The cylinder benchmark's channel (22 × 4.1 diameters, Re 100), the fast path in passes of the given "
               "steps: LBGK with staircase walls and the equilibrium reset of the openings against the accurate "
               "set, TRT with interpolated walls and regularized openings, one rule added at a time. Cost = 1 − "
               "accurate set ÷ LBGK MLUPS.\n\n";
        // The rate columns are cumulative: each adds one rule to the column on its left, and the
        // last holds the complete set that Cost is computed from.
        out << "| Diameter | Nodes | Threads | Steps/pass | LBGK staircase MLUPS | TRT | + interpolated walls | "
               "+ regularized openings (accurate set) | Cost |\n";
        out << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const AccurateSetRow& a : r.accurate) {
            // Cost is the share of the baseline rate that is lost: 150 MLUPS against 200 give 100
            // * (1 - 0.75) = 25 %. It turns negative if the accurate set runs faster.
            out << "| " << a.diameter << " | " << a.nx << " × " << a.ny << " | " << a.threads << " | " << a.depth
                << " | " << fixed(a.baselineMlups, 1) << " | " << fixed(a.trtMlups, 1) << " | "
                << fixed(a.trtWallsMlups, 1) << " | " << fixed(a.accurateMlups, 1) << " | "
                << fixed(100.0 * (1.0 - a.accurateMlups / a.baselineMlups), 0) << " % |\n";
        }
    }

    if (r.latency) {
        const LatencyResult& l = *r.latency;
        out << "\n## Lock latency\n\n";
        out << "Worker: LBGK on a " << sizeText(l.n) << " cavity, " << l.threads << " step threads, passes of up to "
            << l.passSteps << " steps under the lock, mean step " << fixed(l.meanStepMicroseconds, 1)
            << " µs. Each call's whole duration as the host sees it (wait for the "
            << "lock + the call's own work); \"alone\" is the median of the same call with the worker parked.\n\n";
        out << "| Call | Calls | Median µs | p99 µs | Max µs | Median steps | p99 steps | Max steps | Alone µs |\n";
        out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const LatencySeries& s : l.series) {
            const Stats st = stats(s.microseconds);
            // Dividing by the mean step restates a duration in steps of the worker: 500 µs at a
            // mean step of 200 µs print as 2.50.
            const double step = l.meanStepMicroseconds;
            // A call without samples taken alone shows a dash, which keeps it apart from the n/a
            // of a figure that could not be computed.
            out << "| " << s.call << " | " << s.microseconds.size() << " | " << fixed(st.median, 1) << " | "
                << fixed(st.p99, 1) << " | " << fixed(st.max, 1) << " | " << fixed(st.median / step, 2) << " | "
                << fixed(st.p99 / step, 2) << " | " << fixed(st.max / step, 2) << " | "
                << (s.aloneMicroseconds.empty() ? std::string("—") : fixed(stats(s.aloneMicroseconds).median, 1))
                << " |\n";
        }
    }
}

// Builds the document by hand, so each piece carries its own separators. Floating-point figures go
// through jsonNumber unrounded, unlike the table's, and text goes through jsonString.
void writeJson(std::ostream& out, const BenchReport& r) {
    out << "{\n";
    out << "  \"utc_time\": " << jsonString(r.utcTime) << ",\n";
    out << "  \"cpu_model\": " << jsonString(r.cpuModel) << ",\n";
    out << "  \"cpus\": " << r.cpus << ",\n";
    out << "  \"load_average_at_start\": " << jsonString(r.loadAverage) << ",\n";
    out << "  \"instruction_set\": " << jsonString(r.instructionSet) << ",\n";
    out << "  \"min_seconds_per_sample\": " << jsonNumber(r.rates.minSeconds) << ",\n";
    out << "  \"samples\": " << r.rates.samples << ",\n";
    out << "  \"total_seconds\": " << jsonNumber(r.totalSeconds) << ",\n";
    out << "  \"bytes_per_node_pass\": " << jsonNumber(BytesPerNodePass) << ",\n";
    // Explains the constant written just above it; the two have to change together.
    out << "  \"bytes_per_node_model\": "
        << jsonString("per node and pass: 72 B populations read + 72 B written + 24 B density and velocity written + "
                      "1 B node kind read; per update: divided by the steps per pass")
        << ",\n";
    out << "  \"triad\": [";
    for (std::size_t i = 0; i < r.triad.size(); ++i) {
        // The separator goes before each element, so no comma trails the last one, and an empty
        // list still closes as a valid empty array. The other arrays here work the same way.
        out << (i == 0 ? "\n" : ",\n") << "    {\"threads\": " << r.triad[i].threads
            << ", \"gb_per_s\": " << jsonNumber(r.triad[i].bytesPerSecond * 1e-9) << "}";
    }
    out << "\n  ],\n";
    out << "  \"compute_ceiling\": [";
    for (std::size_t i = 0; i < r.ceiling.size(); ++i) {
        // The efficiency is looked up again by thread count; without a one-thread figure it is
        // null in every entry.
        out << (i == 0 ? "\n" : ",\n") << "    {\"threads\": " << r.ceiling[i].threads
            << ", \"ops_per_s\": " << jsonNumber(r.ceiling[i].opsPerSecond)
            << ", \"efficiency_percent\": " << jsonNumber(ceilingPercent(r, r.ceiling[i].threads)) << "}";
    }
    out << "\n  ],\n";
    out << "  \"lattice\": [";
    for (std::size_t i = 0; i < r.lattice.size(); ++i) {
        const LatticeRow& row = r.lattice[i];
        const Derived d = derive(r, row);
        // The grids are square, so nx and ny both take row.n. scenarioName returns a string_view,
        // which needs the explicit conversion to std::string.
        out << (i == 0 ? "\n" : ",\n") << "    {\"scenario\": " << jsonString(std::string(scenarioName(row.scenario)))
            << ", \"nx\": " << row.n << ", \"ny\": " << row.n
            << ", \"operator\": " << jsonString(Strelo::LB::MC::CollisionName(row.op))
            << ", \"threads\": " << row.threads
            << ", \"steps_per_pass\": " << row.depth << ", \"bytes_per_node\": " << jsonNumber(d.bytesPerNode)
            << ", \"mlups\": " << jsonNumber(row.mlups) << ", \"gb_per_s\": " << jsonNumber(d.gigabytesPerSecond)
            << ", \"triad_gb_per_s\": " << jsonNumber(d.triadGigabytesPerSecond)
            << ", \"roofline_percent\": " << jsonNumber(d.rooflinePercent)
            << ", \"reference_mlups\": " << jsonNumber(row.referenceMlups)
            << ", \"speedup\": " << jsonNumber(d.speedup)
            << ", \"efficiency_percent\": " << jsonNumber(d.efficiencyPercent)
            << ", \"ceiling_percent\": " << jsonNumber(d.ceilingPercent) << "}";
    }
    out << "\n  ],\n";
    // This key is present even when nothing was measured, as an empty array. Only the rates are
    // stored; a reader derives the cost from lbgk_staircase_mlups and accurate_mlups.
    out << "  \"accurate_set\": [";
    for (std::size_t i = 0; i < r.accurate.size(); ++i) {
        const AccurateSetRow& a = r.accurate[i];
        out << (i == 0 ? "\n" : ",\n") << "    {\"diameter\": " << a.diameter << ", \"nx\": " << a.nx
            << ", \"ny\": " << a.ny << ", \"threads\": " << a.threads << ", \"steps_per_pass\": " << a.depth
            << ", \"lbgk_staircase_mlups\": " << jsonNumber(a.baselineMlups)
            << ", \"trt_mlups\": " << jsonNumber(a.trtMlups)
            << ", \"trt_interpolated_walls_mlups\": " << jsonNumber(a.trtWallsMlups)
            << ", \"accurate_mlups\": " << jsonNumber(a.accurateMlups) << "}";
    }
    // No comma here: lock_latency is optional and brings its own leading comma.
    out << "\n  ]";
    if (r.latency) {
        const LatencyResult& l = *r.latency;
        out << ",\n  \"lock_latency\": {\n";
        out << "    \"nx\": " << l.n << ", \"ny\": " << l.n << ", \"threads\": " << l.threads
            << ", \"pass_steps\": " << l.passSteps
            << ", \"mean_step_us\": " << jsonNumber(l.meanStepMicroseconds) << ",\n";
        out << "    \"calls\": [";
        for (std::size_t i = 0; i < l.series.size(); ++i) {
            const LatencySeries& s = l.series[i];
            const Stats st = stats(s.microseconds);
            const double step = l.meanStepMicroseconds;
            out << (i == 0 ? "\n" : ",\n") << "      {\"call\": " << jsonString(s.call)
                << ", \"count\": " << s.microseconds.size() << ", \"median_us\": " << jsonNumber(st.median)
                << ", \"p99_us\": " << jsonNumber(st.p99) << ", \"max_us\": " << jsonNumber(st.max)
                << ", \"median_steps\": " << jsonNumber(st.median / step)
                << ", \"p99_steps\": " << jsonNumber(st.p99 / step) << ", \"max_steps\": " << jsonNumber(st.max / step)
                << ", \"alone_median_us\": "
                << (s.aloneMicroseconds.empty() ? std::string("null") : jsonNumber(stats(s.aloneMicroseconds).median))
                << "}";
        }
        out << "\n    ]\n  }";
    }
    out << "\n}\n";
}

}  // namespace strelo_bench
