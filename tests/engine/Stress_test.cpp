// Stress of a live run: the host's thread hammers the engine with every call a host makes
// while the worker computes (pause and resume, same-size and resizing updates, pictures,
// subscriptions to both events, thread counts and instruction sets), an observer thread
// copies and paints the fields all the while, and the run is stopped at the end. Bounded in
// operations and in time; a watchdog fails a hang and says what each thread was doing.
//
// Afterwards: the run ended, the log holds one complete line per step computed, and no copy,
// picture or announced range ever showed a grid in the middle of a change.

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/RecordingGraphics.h"
#include "support/EngineTestAccess.h"
#include "support/RecordingMessageBox.h"
#include "support/Stepper.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using Strelo::LB::Core::EventArgs;
using Strelo::LB::Core::ILBComputation;
using Strelo::LB::Core::ILBVisComputation;
using Strelo::LB::Core::SimTypeFlags;
using Strelo::LB::Core::TimeStepsCalculatedEventHandler;
using Strelo::LB::Core::ValuesChangedEventArgs;
using Strelo::LB::Core::ValuesChangedEventHandler;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBVisComputationMCUnsafe;
using Strelo::Platform::FillRecord;
using Strelo::Platform::LineFloatRecord;
using Strelo::Platform::RecordingGraphics;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double Nue = 0.05;

// The channel over the world rectangle [0, 23] x [0, 7] (walls at the top and bottom, a
// velocity inlet, a density outlet), with or without a plate across the flow, on the coarse
// (24 x 8) or the fine (47 x 15) lattice.
GeoMatrix channel(double spacing, bool plate) {
    const int nx = static_cast<int>(23.0 / spacing) + 1;
    const int ny = static_cast<int>(7.0 / spacing) + 1;
    GeoMatrix geo(nx, ny, 0.0, 0.0, spacing);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            geo.SetDensity(x, y, 1.0);
            if (y == 0 || y == ny - 1 || (plate && x == nx / 4 && y > ny / 3 && y < 2 * ny / 3)) {
                geo.SetCode(x, y, 1.0);
            } else if (x == 0) {
                geo.SetCode(x, y, 2.0);
                geo.SetVelocity(x, y, 0.05, 0.0);
            } else if (x == nx - 1) {
                geo.SetCode(x, y, 3.0);
            }
        }
    }
    return geo;
}

// A copy of the fields is whole when every value is finite and every node that is Fluid in
// both variants of its lattice holds a plausible density: a grid caught half-built (zeroed,
// before its fields are computed) or half-released shows there.
std::string tornIn(const LBFieldSnapshot& s) {
    const int nx = s.SizeX();
    const int ny = s.SizeY();
    if (!((nx == 24 && ny == 8) || (nx == 47 && ny == 15))) {
        return "size " + std::to_string(nx) + " x " + std::to_string(ny);
    }
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const double rho = s.Rho()[x][y];
            const double ux = s.Ux()[x][y];
            const double uy = s.Uy()[x][y];
            if (!std::isfinite(rho) || !std::isfinite(ux) || !std::isfinite(uy)) {
                return "a value that is not finite at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
            const bool fluid = x > 0 && x < nx - 1 && y > 0 && y < ny - 1 && x != nx / 4;
            if (fluid && !(rho > 0.5 && rho < 1.5)) {
                return "density " + std::to_string(rho) + " at Fluid node (" + std::to_string(x) + ", " +
                       std::to_string(y) + ")";
            }
        }
    }
    return "";
}

// A picture is whole when no coordinate it drew is NaN.
bool wholePicture(const RecordingGraphics& g) {
    for (const LineFloatRecord& r : g.RecordsOf<LineFloatRecord>())
        if (std::isnan(r.x1) || std::isnan(r.y1) || std::isnan(r.x2) || std::isnan(r.y2)) return false;
    for (const FillRecord& r : g.RecordsOf<FillRecord>())
        if (std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height)) return false;
    return true;
}

// The colour scale paints a NaN value black; so does a range whose maximum is below 1e-8.
bool anyBlackCell(const RecordingGraphics& g) {
    for (const FillRecord& r : g.RecordsOf<FillRecord>())
        if (r.color == Strelo::Platform::Color::Black()) return true;
    return false;
}

// An announced bound is a number (not NaN, not infinite).
bool isNumber(const std::string& text) {
    if (text.find_first_of("0123456789") == std::string::npos) return false;
    return text.find("NaN") == std::string::npos && text.find("Infinity") == std::string::npos;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

enum Op : int {
    Pause,
    Resume,
    RunOn,  // resume and wait for the worker to compute at least one more step
    SameSizeUpdate,
    Resize,
    Paint,
    Subscribe,
    Unsubscribe,
    SubscribeRange,
    UnsubscribeRange,
    Threads,
    InstructionSet,
    OpCount
};
constexpr std::array<const char*, OpCount> OpNames = {
    "Pause",          "Resume",         "run on",  "same-size update", "resize",          "paint",
    "subscribe",      "unsubscribe",    "subscribe to ranges", "unsubscribe from ranges", "SetThreads",
    "SetInstructionSet"};
// Relative frequencies: the updates and pictures most, the rest often enough to meet them.
constexpr std::array<int, OpCount> OpWeights = {3, 3, 2, 4, 3, 4, 2, 2, 2, 2, 2, 2};

struct StressCase {
    const char* name;
    Strelo::LB::MC::Collision collision;
    std::uint32_t seed;
};

class Stress : public ::testing::TestWithParam<StressCase> {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove(logPath, ignored);
    }
    fs::path logPath = fs::temp_directory_path() / ("strelo-stress-" + std::to_string(::getpid()) + "-" +
                                                    GetParam().name + ".log");
};

// At most this many host operations, and no new one after this long: whichever comes first.
constexpr int MaxOperations = 20000;
constexpr auto TimeBudget = std::chrono::seconds(8);

TEST_P(Stress, AHostHammeringALiveRunMeetsNoDeadlockNoTornReadAndLosesNoLine) {
    const StressCase& param = GetParam();
    const GeoMatrix variants[2][2] = {{channel(1.0, true), channel(1.0, false)},
                                      {channel(0.5, true), channel(0.5, false)}};
    int lattice = 0;  // coarse, fine
    int plate = 0;    // with, without
    const std::vector<std::string> sets = LBComputationMCUnsafe::InstructionSets();

    // What the threads are doing, for the watchdog.
    std::atomic<int> hostOp{-1};
    std::atomic<int> hostOps{0};
    std::atomic<int> observerPhase{0};  // 0 idle, 1 copying, 2 painting, 3 done
    std::atomic<int> events{0};
    std::atomic<LBComputationMCUnsafe*> live{nullptr};
    strelo_test::HangWatchdog watchdog(std::chrono::seconds(90), [&] {
        const int op = hostOp.load();
        LBComputationMCUnsafe* e = live.load();
        std::string state = "host thread in operation " + std::to_string(hostOps.load()) + " (" +
                            (op >= 0 ? OpNames[static_cast<std::size_t>(op)] : "none") + "), observer " +
                            std::array<const char*, 4>{"idle", "copying", "painting", "done"}
                                [static_cast<std::size_t>(observerPhase.load())] +
                            ", " + std::to_string(events.load()) + " steps";
        if (e != nullptr) {
            state += std::string(", worker ") + (e->Running() ? "alive" : "ended") +
                     (e->Paused() ? " and blocked" : " and computing") + ", " +
                     std::to_string(Access::lock(*e).QueuedThreads()) + " threads queued for the engine lock";
        }
        return state;
    });

    strelo_test::RecordingMessageBox boxes;
    LBComputationMCUnsafe engine(variants[0][0], Nue, 1, 12, 3, logPath);  // (12, 3) lies in both lattices
    live.store(&engine);
    LBVisComputationMCUnsafe painter(engine);
    const TimeStepsCalculatedEventHandler counter(
        [&](ILBComputation&, const EventArgs&) { events.fetch_add(1, std::memory_order_relaxed); });
    engine.add_TimeStepsCalculated(counter);
    std::atomic<int> badRanges{0};
    std::atomic<int> ranges{0};
    const ValuesChangedEventHandler rangeCheck([&](ILBVisComputation&, const ValuesChangedEventArgs& e) {
        ++ranges;
        if (!isNumber(e.MinText()) || !isNumber(e.MaxText())) ++badRanges;
    });
    painter.add_ValuesChanged(rangeCheck);
    const GeoTransformMatrix panel(8.0, 0.0, 0.0, -8.0, 4.0, 60.0);

    engine.Run(param.collision);
    ASSERT_TRUE(strelo_test::waitUntil([&] { return events.load() > 0; })) << "the worker never reported";

    // The observer: copies and pictures from a second host thread the whole time. Its
    // geometry may be a resize behind; the painter then refuses the size, and that is all.
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::atomic<int> observerPictures{0};
    std::atomic<int> refusedSizes{0};
    std::atomic<int> tornPictures{0};
    std::mutex tornMutex;
    std::string firstTorn;
    std::thread observer([&] {
        LBFieldSnapshot snapshot;
        while (!done.load()) {
            observerPhase.store(1);
            if (engine.CopyFields(snapshot)) {
                ++copies;
                const std::string torn = tornIn(snapshot);
                if (!torn.empty()) {
                    std::lock_guard<std::mutex> lock(tornMutex);
                    if (firstTorn.empty()) firstTorn = torn;
                }
            }
            observerPhase.store(2);
            const GeoMatrix& geo = variants[snapshot.SizeX() == 47 ? 1 : 0][0];
            RecordingGraphics g;
            try {
                painter.PaintColVectors(0, geo.SizeX(), 0, geo.SizeY(), 30, geo, g, panel);
                ++observerPictures;
                if (!wholePicture(g)) ++tornPictures;
            } catch (const std::invalid_argument&) {
                ++refusedSizes;  // a resize came between the copy and the picture
            }
        }
        observerPhase.store(3);
    });

    std::mt19937 rng(param.seed);
    std::discrete_distribution<int> pick(OpWeights.begin(), OpWeights.end());
    std::vector<TimeStepsCalculatedEventHandler> extra;  // subscribed besides the counter
    std::vector<ValuesChangedEventHandler> extraRanges;
    std::array<int, OpCount> opCounts{};
    int opsWhileComputing = 0;  // operations that found the worker computing, not held
    int opsAfterSteps = 0;      // operations with at least one step since the one before
    int hostPictures = 0;
    int lastSeenSteps = events.load();
    bool progressed = true;
    const auto start = Clock::now();
    int ops = 0;
    for (; ops < MaxOperations && Clock::now() - start < TimeBudget && progressed; ++ops) {
        const int op = pick(rng);
        hostOp.store(op);
        hostOps.store(ops);
        if (!engine.Paused()) ++opsWhileComputing;
        const int seen = events.load();
        if (seen != lastSeenSteps) ++opsAfterSteps;
        lastSeenSteps = seen;
        switch (op) {
            case Pause: engine.Pause(); break;
            case Resume: engine.Resume(); break;
            case RunOn:
                engine.Resume();
                progressed = strelo_test::waitUntil([&] { return events.load() > seen; });
                break;
            case SameSizeUpdate: {
                const int next = 1 - plate;
                engine.UpdateMatrices(variants[lattice][next], variants[lattice][plate]);
                plate = next;
                break;
            }
            case Resize: {
                const int next = 1 - lattice;
                engine.UpdateMatrices(variants[next][plate], variants[lattice][plate]);
                lattice = next;
                break;
            }
            case Paint: {
                const GeoMatrix& geo = variants[lattice][plate];
                RecordingGraphics g;
                const auto flags = std::uniform_int_distribution<int>(0, 4)(rng);
                const SimTypeFlags field = std::array{SimTypeFlags::Pressure, SimTypeFlags::Speed,
                                                      SimTypeFlags::VelocityX, SimTypeFlags::VelocityY,
                                                      SimTypeFlags::Vorticity}[static_cast<std::size_t>(flags)];
                switch (ops % 4) {
                    case 0: painter.PaintVectors(0, geo.SizeX(), 0, geo.SizeY(), 30, geo, g, panel); break;
                    case 1: painter.PaintColVectors(0, geo.SizeX(), 0, geo.SizeY(), 30, geo, g, panel); break;
                    case 2:
                        // Pressure spans about a third on every lattice: a black cell is a NaN.
                        painter.PaintField(0, geo.SizeX(), 0, geo.SizeY(), SimTypeFlags::Pressure, geo, g, panel);
                        EXPECT_FALSE(anyBlackCell(g)) << "operation " << ops;
                        break;
                    default: painter.PaintIsolines(0, geo.SizeX(), 0, geo.SizeY(), 8, field, geo, g, panel); break;
                }
                ++hostPictures;
                EXPECT_TRUE(wholePicture(g)) << "operation " << ops;
                break;
            }
            case Subscribe:
                extra.emplace_back([](ILBComputation&, const EventArgs&) {});
                engine.add_TimeStepsCalculated(extra.back());
                break;
            case Unsubscribe:
                if (!extra.empty()) {
                    engine.remove_TimeStepsCalculated(extra.back());
                    extra.pop_back();
                }
                break;
            case SubscribeRange:
                extraRanges.emplace_back([](ILBVisComputation&, const ValuesChangedEventArgs&) {});
                painter.add_ValuesChanged(extraRanges.back());
                break;
            case UnsubscribeRange:
                if (!extraRanges.empty()) {
                    painter.remove_ValuesChanged(extraRanges.back());
                    extraRanges.pop_back();
                }
                break;
            case Threads: engine.SetThreads(std::uniform_int_distribution<int>(1, 3)(rng)); break;
            case InstructionSet:
                engine.SetInstructionSet(sets[std::uniform_int_distribution<std::size_t>(0, sets.size() - 1)(rng)]);
                break;
            default: break;
        }
        ++opCounts[static_cast<std::size_t>(op)];
    }
    hostOp.store(-1);
    EXPECT_TRUE(progressed) << "the worker computed nothing after Resume (operation " << ops << ")";
    engine.Resume();
    const int before = events.load();
    EXPECT_TRUE(strelo_test::waitUntil([&] { return events.load() > before; })) << "the run goes on to the end";
    done.store(true);
    observer.join();
    engine.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(engine.Rho(), nullptr) << "the stopped run released its grids";
    {
        std::lock_guard<std::mutex> lock(tornMutex);
        EXPECT_EQ(firstTorn, "") << "a copy of the fields caught a grid in the middle of a change";
    }
    EXPECT_EQ(tornPictures.load(), 0);
    EXPECT_EQ(badRanges.load(), 0) << "an announced range that is not a number";
    EXPECT_EQ(boxes.CallCount(), 0u) << (boxes.CallCount() > 0 ? boxes.Calls()[0].text : "");
    EXPECT_GT(copies.load(), 0);
    EXPECT_GT(opsAfterSteps, 0) << "the operations never met a step in between";

    // One complete line per step computed: the counter saw every step, the log every line.
    const std::vector<std::string> lines = readLines(logPath);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(events.load()));
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind("Ux:", 0), 0u) << line;
        ASSERT_EQ(line.find("NaN"), std::string::npos) << line;
    }

    std::string mix;
    for (int op = 0; op < OpCount; ++op) {
        mix += std::string(op == 0 ? "" : ", ") + OpNames[static_cast<std::size_t>(op)] + " " +
               std::to_string(opCounts[static_cast<std::size_t>(op)]);
    }
    std::printf("[ stress   ] %s: %d host operations in %.1f s (%s); %d steps; %d operations found the worker "
                "computing, %d had steps since the one before; observer: %d copies, %d pictures, %d refused "
                "sizes; %d host pictures, %d ranges announced\n",
                param.name, ops, seconds, mix.c_str(), events.load(), opsWhileComputing, opsAfterSteps, copies.load(),
                observerPictures.load(), refusedSizes.load(), hostPictures, ranges.load());
    painter.remove_ValuesChanged(rangeCheck);
    for (const auto& h : extraRanges) painter.remove_ValuesChanged(h);
    engine.remove_TimeStepsCalculated(counter);
    live.store(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Runs, Stress,
                         ::testing::Values(StressCase{"LBGK", Strelo::LB::MC::Collision::LBGK, 20261224u},
                                           StressCase{"MRT", Strelo::LB::MC::Collision::MRT, 13u}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
