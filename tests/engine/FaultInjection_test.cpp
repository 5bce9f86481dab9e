// Fault injection: a log on a device that fills up part-way through a line, allocation
// failures swept over every allocation of a resize, a field copy, a picture and the start of
// the helper threads, throwing handlers of both events and a throwing drawing surface. Each
// must take its defined path, leak nothing (the sanitizer builds check that) and leave the
// engine usable or cleanly stopped.
//
// This program replaces the global operator new (support/AllocationFault.cpp).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.Core/LBDataOutputLogger.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/RecordingGraphics.h"
#include "support/AllocationFault.h"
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
using Strelo::LB::MC::LBState;
using Strelo::LB::MC::LBVisComputationMCUnsafe;
using Strelo::Platform::GraphicsRecord;
using Strelo::Platform::RecordingGraphics;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using strelo_test::AllocationFault;
using strelo_test::RecordingMessageBox;
using strelo_test::Stepper;
using strelo_test::waitUntil;
using strelo_test::WaitTimeout;
namespace fs = std::filesystem;

constexpr double Nue = 0.05;
const std::string RunFailure = "Error in LBComputation.calculation()\n\n";
const std::string UpdateFailure = "Error in LBComputation.UpdateMatrix()\n\n";
const std::string PaintFieldFailure = "LBVisComputationMCUnsafe.PaintField()\n\n";
const std::string PaintIsolinesFailure = "LBVisComputationMCUnsafe.PaintIsolines()\n\n";

// A channel over the world rectangle [0, 23] x [0, 7]: walls at the top and bottom, a velocity
// inlet on the left, a density outlet on the right and a plate across the flow; `spacing`
// picks the lattice, so two spacings are one geometry on two grids.
GeoMatrix channel(double spacing, bool plate = true) {
    const int nx = static_cast<int>(23.0 / spacing) + 1;
    const int ny = static_cast<int>(7.0 / spacing) + 1;
    GeoMatrix geo(nx, ny, 0.0, 0.0, spacing);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            geo.SetDensity(x, y, 1.0);
            const bool onPlate = plate && x == nx / 4 && y > ny / 3 && y < 2 * ny / 3;
            if (y == 0 || y == ny - 1 || onPlate) {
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

double activeNodes(const GeoMatrix& geo) {
    double n = 0.0;
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y)
            if (geo.Matrix().Get(x, y, 2) != 4.0) n += 1.0;
    return n;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double p, double q) {
               return std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
           });
}

// Populations, codes and fields bit for bit; names the first part that differs.
std::string stateDifference(const LBState& actual, const LBState& expected) {
    if (actual.nx != expected.nx || actual.ny != expected.ny) {
        return "size " + std::to_string(actual.nx) + " x " + std::to_string(actual.ny) + ", expected " +
               std::to_string(expected.nx) + " x " + std::to_string(expected.ny);
    }
    if (!sameBits(actual.populations, expected.populations)) return "populations differ";
    if (!sameBits(actual.codes, expected.codes)) return "codes differ";
    if (!sameBits(actual.rho, expected.rho)) return "densities differ";
    if (!sameBits(actual.ux, expected.ux) || !sameBits(actual.uy, expected.uy)) return "velocities differ";
    return "";
}

LBState stateOf(const LBComputationMCUnsafe& engine) {
    LBState s;
    EXPECT_TRUE(engine.CopyState(s));
    return s;
}

bool allFinite(const LBState& s) {
    for (const std::vector<double>* v : {&s.populations, &s.rho, &s.ux, &s.uy})
        for (const double d : *v)
            if (!std::isfinite(d)) return false;
    return true;
}

// The state an engine over `geo` reaches after `steps` reference steps from rest.
LBState referenceState(const GeoMatrix& geo, int steps) {
    LBComputationMCUnsafe engine(geo, Nue, 1, -1, -1);
    Access::initDistributions(engine);
    Access::stepLBGK(engine, steps);
    return stateOf(engine);
}

// ---------------------------------------------------------------------------------------
// The data log on a device that is full after `limit` bytes: a file-size limit of the
// process, which makes the write that crosses it store what fits and fail (EFBIG) with the
// rest, in the middle of a line. SIGXFSZ, which would end the process, is ignored meanwhile.

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mPrevious);
        mPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mPrevious;
        limit.rlim_cur = bytes;
        mActive = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mPrevious);
        std::signal(SIGXFSZ, mPreviousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return mActive; }

private:
    rlimit mPrevious{};
    void (*mPreviousHandler)(int) = SIG_DFL;
    bool mActive = false;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FullDevice : public ::testing::TestWithParam<rlim_t> {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    strelo_test::HangWatchdog watchdog;
    fs::path path = fs::temp_directory_path() /
                    ("strelo-full-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()) + ".log");
};

TEST_P(FullDevice, TheLoggerNamesTheFileAndTheCauseAndKeepsWhatFitted) {
    const rlim_t limit = GetParam();
    std::string failure;
    {
        FileSizeLimit full(limit);
        ASSERT_TRUE(full.Active());
        Strelo::LB::Core::LBDataOutputLogger log(path);
        try {
            for (int i = 0; i < 100000; ++i) log.AddData("Ux:0.0123456789012345 -0.000123456789 1.00000123456789");
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        EXPECT_THROW(log.Close(), std::runtime_error) << "the records still buffered are lost too";
    }
    ASSERT_FALSE(failure.empty()) << "no record was refused";
    EXPECT_NE(failure.find(path.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find(std::generic_category().message(EFBIG)), std::string::npos) << failure;
    EXPECT_EQ(fs::file_size(path), limit) << "the device takes what fits";
}

TEST_P(FullDevice, TheRunEndsWithItsBoxReleasesTheGridsAndStaysStopped) {
    const rlim_t limit = GetParam();
    const GeoMatrix geo = channel(1.0);
    RecordingMessageBox boxes;
    {
        FileSizeLimit full(limit);
        ASSERT_TRUE(full.Active());
        LBComputationMCUnsafe engine(geo, Nue, 1, 12, 3, path);
        std::atomic<int> events{0};
        engine.add_TimeStepsCalculated(
            TimeStepsCalculatedEventHandler([&](ILBComputation&, const EventArgs&) { ++events; }));
        engine.RunLBGK();
        ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout)) << "the full device never failed the run";
        ASSERT_TRUE(waitUntil([&] { return !engine.Running(); }));
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, RunFailure);
        EXPECT_EQ(engine.Rho(), nullptr) << "the failed run released its grids";
        EXPECT_NO_THROW(engine.Stop()) << "nothing is left to stop";
        EXPECT_THROW(engine.UpdateMatrices(geo, geo), std::logic_error);
        LBVisComputationMCUnsafe painter(engine);
        RecordingGraphics g;
        EXPECT_THROW(painter.PaintVectors(0, geo.SizeX(), 0, geo.SizeY(), 10, geo, g, GeoTransformMatrix()),
                     std::logic_error);
        const int seen = events.load();
        EXPECT_FALSE(waitUntil([&] { return events.load() != seen; }, std::chrono::milliseconds(50)))
            << "no step after the failure";
    }  // teardown closes the log; its failure stays inside
    const std::string log = readAll(path);
    EXPECT_EQ(log.size(), limit) << "the device takes what fits";
    // Every complete line is a record; what follows the last line feed is the part that fitted.
    std::size_t begin = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', begin)) {
        EXPECT_EQ(log.compare(begin, 3, "Ux:"), 0) << log.substr(begin, end - begin);
        begin = end + 1;
    }
    EXPECT_EQ(boxes.CallCount(), 1u);
}

// Nothing fits; the first buffer cuts a line; the second one does.
INSTANTIATE_TEST_SUITE_P(Limits, FullDevice, ::testing::Values(rlim_t{0}, rlim_t{700}, rlim_t{5000}));

// ---------------------------------------------------------------------------------------
// Allocation failures on the host's thread, swept over every allocation of the operation:
// allocation n fails, for n = 0, 1, ... until the operation completes without reaching it.

constexpr std::size_t SweepLimit = 400;  // far above any operation's count; a bound, not a guess

struct UpdateCase {
    const char* name;
    double fromSpacing;
    double toSpacing;
    bool toPlate;
};

// A resize either takes effect whole, or is refused with std::bad_alloc and changes nothing,
// or, when the carry-over of the flow fails, shows its box and restarts the run from rest on
// the new geometry. Whatever happens, the run goes on and computes finite flow.
TEST(AllocationFailure, EveryAllocationOfAnUpdateFailsIntoOneOfItsDefinedPaths) {
    strelo_test::HangWatchdog watchdog;
    const UpdateCase cases[] = {
        {"finer grid", 1.0, 0.5, true},
        {"coarser grid", 0.5, 1.0, true},
        {"same size, plate removed", 1.0, 1.0, false},
    };
    constexpr int StepsBefore = 3;
    constexpr int StepsAfter = 3;
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GeoMatrix from = channel(c.fromSpacing);
        const GeoMatrix to = channel(c.toSpacing, c.toPlate);

        // The update undisturbed: its result, and the flow three steps later.
        LBState updated;
        LBState updatedLater;
        {
            LBComputationMCUnsafe engine(from, Nue, 1, -1, -1);
            Stepper stepper(engine);
            ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
            ASSERT_TRUE(stepper.step(StepsBefore));
            engine.UpdateMatrices(to, from);
            updated = stateOf(engine);
            ASSERT_TRUE(stepper.step(StepsAfter));
            updatedLater = stateOf(engine);
            engine.Stop();
        }
        const LBState restarted = referenceState(to, 0);  // the rest start on the new geometry

        int refused = 0;
        int restartedFromRest = 0;
        int appliedAfterAFailure = 0;
        bool completed = false;
        for (std::size_t n = 0; n < SweepLimit && !completed; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            RecordingMessageBox boxes;
            LBComputationMCUnsafe engine(from, Nue, 1, -1, -1);
            Stepper stepper(engine);
            ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
            ASSERT_TRUE(stepper.step(StepsBefore));
            const LBState before = stateOf(engine);

            bool threw = false;
            bool fired = false;
            {
                AllocationFault fault(n);
                try {
                    engine.UpdateMatrices(to, from);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fired = fault.Fired();
            }
            completed = !fired;
            const LBState after = stateOf(engine);
            if (threw) {
                ++refused;
                EXPECT_EQ(stateDifference(after, before), "") << "a refused update changes nothing";
                EXPECT_EQ(Access::numbNodes(engine), activeNodes(from));
            } else if (boxes.CallCount() > 0) {
                ++restartedFromRest;
                ASSERT_EQ(boxes.CallCount(), 1u);
                EXPECT_EQ(boxes.Calls()[0].text, UpdateFailure);
                EXPECT_EQ(stateDifference(after, restarted), "") << "the run restarts from rest";
                EXPECT_EQ(Access::numbNodes(engine), activeNodes(to));
            } else {
                if (fired) ++appliedAfterAFailure;
                EXPECT_EQ(stateDifference(after, updated), "") << "the update took effect whole";
                EXPECT_EQ(Access::numbNodes(engine), activeNodes(to));
            }
            ASSERT_TRUE(stepper.step(StepsAfter)) << "the run goes on";
            const LBState later = stateOf(engine);
            EXPECT_TRUE(allFinite(later));
            if (!threw && boxes.CallCount() == 0) {
                EXPECT_EQ(stateDifference(later, updatedLater), "") << "and steps on the updated grids alike";
            }
            engine.Stop();
            EXPECT_FALSE(engine.Running());
        }
        EXPECT_TRUE(completed) << "the update never completed within " << SweepLimit << " allocations";
        std::printf("[ sweep    ] %s: %d refused, %d restarted from rest, %d applied despite a failure\n", c.name,
                    refused, restartedFromRest, appliedAfterAFailure);
        if (c.fromSpacing != c.toSpacing) {
            EXPECT_GT(refused, 0) << "a resize allocates its grids";
        }
    }
}

// A copy that fails for lack of memory leaves the caller's snapshot as it was, readable and
// with its values, even when the engine's grid is larger than the snapshot's storage.
TEST(AllocationFailure, AFailedFieldCopyLeavesTheSnapshotAsItWas) {
    strelo_test::HangWatchdog watchdog;
    const GeoMatrix coarse = channel(1.0);
    const GeoMatrix fine = channel(0.5);
    LBComputationMCUnsafe engine(coarse, Nue, 1, -1, -1);
    Stepper stepper(engine);
    ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::MRT));
    ASSERT_TRUE(stepper.step(2));
    LBFieldSnapshot coarseCopy;
    ASSERT_TRUE(engine.CopyFields(coarseCopy));
    const auto valuesOf = [](const LBFieldSnapshot& s) {
        std::vector<double> v;
        for (int x = 0; x < s.SizeX(); ++x)
            for (int y = 0; y < s.SizeY(); ++y) v.insert(v.end(), {s.Rho()[x][y], s.Ux()[x][y], s.Uy()[x][y]});
        return v;
    };
    const std::vector<double> coarseValues = valuesOf(coarseCopy);
    engine.UpdateMatrices(fine, coarse);
    ASSERT_TRUE(stepper.step(1));
    LBFieldSnapshot fineCopy;
    ASSERT_TRUE(engine.CopyFields(fineCopy));
    const std::vector<double> fineValues = valuesOf(fineCopy);

    bool completed = false;
    int failed = 0;
    for (std::size_t n = 0; n < SweepLimit && !completed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        LBFieldSnapshot snapshot;
        snapshot = coarseCopy;
        ASSERT_NE(snapshot.Rho()[0], coarseCopy.Rho()[0]) << "a copy has rows of its own";
        bool threw = false;
        {
            AllocationFault fault(n);
            try {
                EXPECT_TRUE(engine.CopyFields(snapshot));
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            completed = !fault.Fired();
        }
        if (threw) {
            ++failed;
            ASSERT_EQ(snapshot.SizeX(), coarse.SizeX());
            ASSERT_EQ(snapshot.SizeY(), coarse.SizeY());
            EXPECT_TRUE(sameBits(valuesOf(snapshot), coarseValues));
        } else {
            ASSERT_EQ(snapshot.SizeX(), fine.SizeX());
            EXPECT_TRUE(sameBits(valuesOf(snapshot), fineValues));
        }
    }
    EXPECT_TRUE(completed);
    std::printf("[ sweep    ] field copy: %d of its allocations failed in turn\n", failed);
    EXPECT_GT(failed, 0) << "growing the snapshot allocates";
    engine.Stop();
}

// The painters swept over their allocations: PaintVectors and PaintColVectors pass the
// failure on, PaintField and PaintIsolines end in their box; either way the next picture is
// the one an undisturbed painter draws.
struct PaintCase {
    const char* name;
    std::function<void(LBVisComputationMCUnsafe&, const GeoMatrix&, RecordingGraphics&)> paint;
    const std::string* box;  // null: the failure reaches the caller
};

const GeoTransformMatrix Panel(10.0, 0.0, 0.0, -10.0, 5.0, 75.0);

std::vector<PaintCase> paintCases() {
    return {
        {"PaintVectors",
         [](LBVisComputationMCUnsafe& p, const GeoMatrix& geo, RecordingGraphics& g) {
             p.PaintVectors(0, geo.SizeX(), 0, geo.SizeY(), 40, geo, g, Panel);
         },
         nullptr},
        {"PaintColVectors",
         [](LBVisComputationMCUnsafe& p, const GeoMatrix& geo, RecordingGraphics& g) {
             p.PaintColVectors(0, geo.SizeX(), 0, geo.SizeY(), 40, geo, g, Panel);
         },
         nullptr},
        {"PaintField",
         [](LBVisComputationMCUnsafe& p, const GeoMatrix& geo, RecordingGraphics& g) {
             p.PaintField(0, geo.SizeX(), 0, geo.SizeY(), SimTypeFlags::Vorticity, geo, g, Panel);
         },
         &PaintFieldFailure},
        {"PaintIsolines",
         [](LBVisComputationMCUnsafe& p, const GeoMatrix& geo, RecordingGraphics& g) {
             p.PaintIsolines(0, geo.SizeX(), 0, geo.SizeY(), 10, SimTypeFlags::Speed, geo, g, Panel);
         },
         &PaintIsolinesFailure},
    };
}

// A parked run whose fields stay as they are while the painters draw them.
class ParkedRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
        ASSERT_TRUE(stepper.step(20));
    }
    void TearDown() override { engine.Stop(); }

    // The picture of an undisturbed painter.
    static std::vector<GraphicsRecord> cleanPicture(const PaintCase& c, LBVisComputationMCUnsafe& painter,
                                                    const GeoMatrix& geo) {
        RecordingGraphics g;
        c.paint(painter, geo, g);
        return g.Records();
    }

    strelo_test::HangWatchdog watchdog;
    GeoMatrix geo = channel(1.0);
    LBComputationMCUnsafe engine{geo, Nue, 1, -1, -1};
    LBVisComputationMCUnsafe painter{engine};
    Stepper stepper{engine};
};

TEST_F(ParkedRun, EveryAllocationOfAPictureFailsIntoItsPathAndTheNextPictureIsWhole) {
    for (const PaintCase& c : paintCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<GraphicsRecord> clean = cleanPicture(c, painter, geo);
        ASSERT_FALSE(clean.empty());
        bool completed = false;
        int failures = 0;
        for (std::size_t n = 0; n < SweepLimit && !completed; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            RecordingMessageBox boxes;
            LBVisComputationMCUnsafe fresh(engine);  // its first picture grows its storage
            RecordingGraphics g;
            bool threw = false;
            {
                AllocationFault fault(n);
                try {
                    c.paint(fresh, geo, g);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                completed = !fault.Fired();
            }
            if (!completed) ++failures;
            // The box comes after the failure, so its own allocations succeed.
            if (c.box == nullptr) {
                EXPECT_EQ(boxes.CallCount(), 0u);
                EXPECT_EQ(threw, !completed) << "the failure reaches the caller";
            } else {
                EXPECT_FALSE(threw);
                ASSERT_EQ(boxes.CallCount(), completed ? 0u : 1u);
                if (!completed) {
                    EXPECT_EQ(boxes.Calls()[0].text, *c.box);
                }
            }
            RecordingGraphics again;
            c.paint(fresh, geo, again);
            EXPECT_EQ(again.Records(), clean) << "the painter is whole after the failure";
        }
        EXPECT_TRUE(completed);
        std::printf("[ sweep    ] %s: %d of its allocations failed in turn\n", c.name, failures);
        EXPECT_GT(failures, 0);
    }
    ASSERT_TRUE(stepper.step(1)) << "the run goes on";
}

// A ValuesChanged handler that throws: PaintColVectors passes its exception on with its own
// message, PaintField and PaintIsolines end in their box; PaintVectors announces nothing. The
// handler's subscribers and the next picture are untouched.
TEST_F(ParkedRun, AThrowingValuesChangedHandlerTakesEachPaintersPath) {
    const ValuesChangedEventHandler throwing(
        [](ILBVisComputation&, const ValuesChangedEventArgs&) { throw std::runtime_error("legend: no room left"); });
    for (const PaintCase& c : paintCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<GraphicsRecord> clean = cleanPicture(c, painter, geo);
        RecordingMessageBox boxes;
        painter.add_ValuesChanged(throwing);
        RecordingGraphics g;
        std::string passedOn;
        try {
            c.paint(painter, geo, g);
        } catch (const std::runtime_error& e) {
            passedOn = e.what();
        }
        painter.remove_ValuesChanged(throwing);
        if (std::string(c.name) == "PaintVectors") {
            EXPECT_EQ(passedOn, "");
            EXPECT_EQ(g.Records(), clean);
        } else if (c.box == nullptr) {
            EXPECT_EQ(passedOn, "legend: no room left") << "the handler's failure, as it was thrown";
            EXPECT_EQ(g.Count(), 0u) << "the range is announced before anything is drawn";
        } else {
            EXPECT_EQ(passedOn, "");
            ASSERT_EQ(boxes.CallCount(), 1u);
            EXPECT_EQ(boxes.Calls()[0].text, *c.box);
            EXPECT_EQ(g.Count(), 0u);
        }
        RecordingGraphics again;
        c.paint(painter, geo, again);
        EXPECT_EQ(again.Records(), clean);
    }
    ASSERT_TRUE(stepper.step(1));
}

// A surface that fails after k calls, for every k short of the whole picture: the k calls
// made are the start of the whole picture, and the failure takes the painter's path.
TEST_F(ParkedRun, ASurfaceThatFailsPartWayTakesEachPaintersPath) {
    for (const PaintCase& c : paintCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<GraphicsRecord> clean = cleanPicture(c, painter, geo);
        // Every k for a short picture, a spread of them for a long one.
        const std::size_t stride = std::max<std::size_t>(1, clean.size() / 64);
        for (std::size_t k = 0; k < clean.size(); k += stride) {
            SCOPED_TRACE("the surface fails after " + std::to_string(k) + " calls");
            RecordingMessageBox boxes;
            RecordingGraphics g;
            g.FailAfter(k);
            std::string passedOn;
            try {
                c.paint(painter, geo, g);
            } catch (const std::runtime_error& e) {
                passedOn = e.what();
            }
            ASSERT_EQ(g.Count(), k);
            EXPECT_TRUE(std::equal(g.Records().begin(), g.Records().end(), clean.begin()));
            if (c.box == nullptr) {
                EXPECT_EQ(passedOn, "RecordingGraphics: the surface was told to fail");
                EXPECT_EQ(boxes.CallCount(), 0u);
            } else {
                EXPECT_EQ(passedOn, "");
                ASSERT_EQ(boxes.CallCount(), 1u);
                EXPECT_EQ(boxes.Calls()[0].text, *c.box);
            }
        }
        RecordingGraphics again;
        c.paint(painter, geo, again);
        EXPECT_EQ(again.Records(), clean);
    }
    ASSERT_TRUE(stepper.step(1));
}

// ---------------------------------------------------------------------------------------
// Failures on the worker.

// A TimeStepsCalculated handler that throws, whatever it throws, ends the run through the
// run's box; the handlers after it are not called for that raise, the grids are released, and
// the engine is cleanly stopped: nothing more is computed, and what needs the grids refuses.
TEST(ThrowingTimeStepsCalculatedHandler, EndsTheRunThroughItsBoxWhateverItThrows) {
    strelo_test::HangWatchdog watchdog;
    const std::vector<std::pair<const char*, std::function<void()>>> throws = {
        {"std::runtime_error", [] { throw std::runtime_error("host: picture queue full"); }},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }},
        {"an int", [] { throw 7; }},
    };
    const GeoMatrix geo = channel(1.0);
    for (const auto& [what, raise] : throws) {
        SCOPED_TRACE(what);
        RecordingMessageBox boxes;
        LBComputationMCUnsafe engine(geo, Nue, 2, -1, -1);
        std::atomic<int> events{0};
        std::atomic<int> later{0};
        engine.add_TimeStepsCalculated(TimeStepsCalculatedEventHandler([&, raise = raise](ILBComputation&, const EventArgs&) {
            if (++events == 3) raise();
        }));
        engine.add_TimeStepsCalculated(TimeStepsCalculatedEventHandler([&](ILBComputation&, const EventArgs&) { ++later; }));
        engine.RunMRT();
        ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
        ASSERT_TRUE(waitUntil([&] { return !engine.Running(); }));
        ASSERT_EQ(boxes.CallCount(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, RunFailure);
        EXPECT_EQ(events.load(), 3);
        EXPECT_EQ(later.load(), 2) << "the raise ends at the failing handler";
        EXPECT_EQ(engine.Rho(), nullptr);
        EXPECT_EQ(Access::f(engine), nullptr);
        EXPECT_NO_THROW(engine.Stop());
        EXPECT_THROW(engine.UpdateMatrices(geo, geo), std::logic_error);
        LBFieldSnapshot snapshot;
        EXPECT_FALSE(engine.CopyFields(snapshot));
    }
}

// The helper threads of a new thread count start at the next step, on the worker. When they
// cannot start (here: every allocation of starting them fails in turn), the stepper goes on
// alone and the run keeps computing the same bits; nothing ends the run.
TEST(AllocationFailure, HelperThreadsThatCannotStartLeaveTheRunOnTheWorkerAlone) {
    strelo_test::HangWatchdog watchdog;
    // 16 x 10 nodes: room for two ranges of columns, whether three threads or four are asked
    // for, so that the step after the change allocates only to start the helpers.
    GeoMatrix geo(16, 10, 0.0, 0.0, 1.0);
    for (int x = 0; x < 16; ++x) {
        geo.SetCode(x, 0, 1.0);
        geo.SetCode(x, 9, 2.0);
        geo.SetVelocity(x, 9, 0.08, 0.0);
    }
    for (int y = 1; y < 9; ++y) {
        geo.SetCode(0, y, 1.0);
        geo.SetCode(15, y, 1.0);
    }
    constexpr int StepsAfter = 4;
    const LBState expected = referenceState(geo, 2 + StepsAfter);

    bool completed = false;
    int alone = 0;
    for (std::size_t n = 0; n < SweepLimit && !completed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of the worker fails");
        RecordingMessageBox boxes;
        LBComputationMCUnsafe engine(geo, Nue, 1, -1, -1);
        engine.SetThreads(3);
        std::atomic<bool> fired{false};
        std::atomic<int> events{0};
        // On the worker, with the engine lock held: after step 1 the count changes and the
        // worker is armed; after step 2 it is disarmed and parks. No allocation in between
        // but those of the step.
        engine.add_TimeStepsCalculated(TimeStepsCalculatedEventHandler([&](ILBComputation& sender, const EventArgs&) {
            const int event = events.load() + 1;
            if (event == 1) {
                engine.SetThreads(4);
                strelo_test::ArmAllocationFailure(n);
            } else {
                if (event == 2) fired = strelo_test::DisarmAllocationFailure();
                sender.Pause();  // before the count, so that the host finds the worker held
            }
            events.store(event);
        }));
        engine.RunLBGK();
        ASSERT_TRUE(waitUntil([&] { return events.load() >= 2 || !engine.Running(); }));
        completed = !fired.load();
        ASSERT_TRUE(engine.Running()) << "the run ended (boxes: " << boxes.CallCount() << ")";
        EXPECT_EQ(boxes.CallCount(), 0u);
        if (fired) {
            ++alone;
            EXPECT_EQ(engine.Threads(), 1) << "the stepper goes on alone and says so";
        } else {
            EXPECT_EQ(engine.Threads(), 4);
        }
        // Four more steps, one report each.
        for (int i = 0; i < StepsAfter; ++i) {
            const int target = events.load() + 1;
            engine.Resume();
            ASSERT_TRUE(waitUntil([&] { return events.load() >= target; }));
        }
        EXPECT_EQ(events.load(), 2 + StepsAfter);
        EXPECT_EQ(stateDifference(stateOf(engine), expected), "") << "the same bits as the reference";
        engine.Stop();
    }
    EXPECT_TRUE(completed);
    std::printf("[ sweep    ] helper threads: %d of the allocations that start them failed, the run went on alone\n",
                alone);
    EXPECT_GT(alone, 0) << "starting the helpers allocates";
}

}  // namespace
