// Tests of run control: the worker's time loop, pause, resume and stop, the event rhythm, the
// speed figure, the output-node line, the failure path and teardown of a running engine.

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/NumberFormat.h"
#include "support/AsciiGeometry.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"
#include "support/RecordingMessageBox.h"
#include "support/Stepper.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using strelo_test::BlockingMessageBox;
using strelo_test::RecordingMessageBox;
using strelo_test::Stepper;
using strelo_test::waitUntil;
using strelo_test::WaitTimeout;
using Strelo::LB::MC::Collision;
using Handler = Strelo::LB::Core::TimeStepsCalculatedEventHandler;
using Strelo::LB::Core::EventArgs;
using Strelo::LB::Core::ILBComputation;
namespace fs = std::filesystem;
namespace Platform = Strelo::Platform;

// By the usual lattice relation tau = 3 * nue + 0.5 this gives a relaxation time of 0.8, well
// above the limit of 0.5. The same relation turns the -1/15 of the diverging run into 0.3.
constexpr double Nue = 0.1;
// Compared as the whole text of the box, with both trailing line breaks. The message of the
// exception that ended the run is not part of it, so every kind of failure is expected to show
// this same text.
const std::string FailureText = "Error in LBComputation.calculation()\n\n";

// An inlet on the left, an outlet on the right and a block in the way: the flow changes at
// some node in every one of the first hundreds of steps.
GeoMatrix channel(double inletUx = 0.05) {
    strelo_test::AsciiOptions options;
    options.inletUx = inletUx;
    options.outletRho = 1.0;
    // The picture is 12 nodes wide and 6 high, with solid nodes at x = 4 and 5 in the two middle
    // rows. It reads the same from top and bottom, so the node constants below hold whichever end
    // y is counted from.
    return strelo_test::geometryFromAscii({"############",  //
                                           "V..........D",  //
                                           "V...##.....D",  //
                                           "V...##.....D",  //
                                           "V..........D",  //
                                           "############"},
                                          options);
}
// The default output node of makeEngine. It has to lie inside every geometry that a test combines
// with the default, or no line is written for it.
constexpr int InteriorX = 7;  // a fluid node downstream of the block
constexpr int InteriorY = 2;
constexpr int InletX = 0;  // a velocity node
constexpr int InletY = 2;

// A file that does not exist gives an empty list, just like an empty file. Line breaks are dropped
// and a last line without one still counts, so this cannot tell whether the final record is
// complete; readAll is there for that.
std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Binary mode keeps the line breaks exactly as they were written. A file that does not exist gives
// an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs on the caller's thread, without a worker, an event or a log. A step count of 0 is used and
// leaves the state as it is.
void step(LBComputationMCUnsafe& engine, Collision op, int steps) { Access::step(engine, op, steps); }

// The three field grids of two engines (or of a snapshot), node by node; stops at the first
// difference. Use under ASSERT_NO_FATAL_FAILURE.
void expectSameGrid(double* const* actual, double* const* expected, int nx, int ny, const char* name) {
    // The grid pointers of an engine are null once its run has ended, so a comparison made too
    // late fails here with the grid's name instead of reading through null.
    ASSERT_NE(actual, nullptr) << name;
    ASSERT_NE(expected, nullptr) << name;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            SCOPED_TRACE(std::string(name) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            // A fatal assertion leaves only this function. The callers wrap the call so that they
            // stop too and do not report the remaining grids after the first difference.
            ASSERT_BITEQ(actual[x][y], expected[x][y]);
        }
    }
}

void expectSameFields(const LBFieldSnapshot& actual, const LBComputationMCUnsafe& expected) {
    const int nx = Access::nx(expected);
    const int ny = Access::ny(expected);
    // The loops run over the size of the expected engine, so the sizes must agree before a node of
    // the snapshot is read; otherwise a smaller snapshot would be indexed past its end.
    ASSERT_EQ(actual.SizeX(), nx);
    ASSERT_EQ(actual.SizeY(), ny);
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(actual.Rho(), Access::rho(expected), nx, ny, "rho"));
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(actual.Ux(), Access::ux(expected), nx, ny, "ux"));
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(actual.Uy(), Access::uy(expected), nx, ny, "uy"));
}

// Populations and fields, bit for bit.
void expectSameState(const LBComputationMCUnsafe& actual, const LBComputationMCUnsafe& expected) {
    const int nx = Access::nx(expected);
    const int ny = Access::ny(expected);
    ASSERT_EQ(Access::nx(actual), nx);
    ASSERT_EQ(Access::ny(actual), ny);
    // Indexed as [x][y][k] with nine populations per node. They are compared before the fields
    // because the next step starts from them: a difference here would spread even where the fields
    // still agree.
    double*** fa = Access::f(actual);
    double*** fe = Access::f(expected);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fe, nullptr);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int k = 0; k < 9; ++k) {
                SCOPED_TRACE("f[" + std::to_string(x) + "][" + std::to_string(y) + "][" + std::to_string(k) + "]");
                ASSERT_BITEQ(fa[x][y][k], fe[x][y][k]);
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(Access::rho(actual), Access::rho(expected), nx, ny, "rho"));
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(Access::ux(actual), Access::ux(expected), nx, ny, "ux"));
    ASSERT_NO_FATAL_FAILURE(expectSameGrid(Access::uy(actual), Access::uy(expected), nx, ny, "uy"));
}

// Gives an answer instead of asserting, because the caller wants the grids to differ. Comparing
// the bits keeps 0.0 and -0.0 apart and lets a NaN equal itself, which == would do the other way
// round.
bool sameGrid(double** a, double** b, int nx, int ny) {
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            if (std::bit_cast<std::uint64_t>(a[x][y]) != std::bit_cast<std::uint64_t>(b[x][y])) return false;
    return true;
}

// The data line of one step as the worker has to write it.
std::string expectedLine(const LBComputationMCUnsafe& reference, int x, int y) {
    const Platform::NumberCulture en = Platform::NumberCulture::English();
    // Only the first value carries a label, and the order is ux, uy, rho. Velocity (0.05, 0) at
    // density 1 gives "Ux:0.05 0 1". The line break is left out since readLines strips it. The
    // culture is fixed, so the expected text does not depend on the machine's settings.
    return "Ux:" + Platform::FormatGeneral15(Access::ux(reference)[x][y], en) + " " +
           Platform::FormatGeneral15(Access::uy(reference)[x][y], en) + " " +
           Platform::FormatGeneral15(Access::rho(reference)[x][y], en);
}

// Counts events and remembers the worker's thread.
struct EventCounter {
    // Guards the members written by the handler on the worker and read by the test's thread.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread;

    Handler handler() {
        // The handler keeps a pointer to this counter, so the counter must live until the last
        // event has been raised.
        return Handler([this](ILBComputation&, const EventArgs&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++count;
                thread = std::this_thread::get_id();
            }
            // Sent after the inner block has released the mutex, so a woken waiter can take it at
            // once instead of blocking again.
            changed.notify_all();
        });
    }
    // n is a total since the counter was made, not a number of further events, so callers add to
    // an earlier value(). The condition is tested before waiting: a count already reached returns
    // true at once, and false means the time ran out.
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, WaitTimeout, [&] { return count >= n; });
    }
    int value() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

class RunControlTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        // Runs after the test body, when its local engines are gone and no longer have the log
        // open. The overload with an error code does not throw, which matters for tests that write
        // no log at all.
        fs::remove(logPath, ignored);
    }

    // timeSteps is the event interval, not the length of the run: a run goes on until it is
    // stopped or fails. The log path is always handed over; an output node of (-1, -1) is what
    // keeps the log from being written.
    std::unique_ptr<LBComputationMCUnsafe> makeEngine(int timeSteps, int outX = InteriorX, int outY = InteriorY,
                                                      const GeoMatrix& geo = channel()) {
        return std::make_unique<LBComputationMCUnsafe>(geo, Nue, timeSteps, outX, outY, logPath);
    }
    // The state a run reaches after `steps` time steps, stepped by hand on the test's thread.
    static std::unique_ptr<LBComputationMCUnsafe> reference(Collision op, int steps, const GeoMatrix& geo = channel()) {
        // No log path and no output node, so a reference never touches the log of the engine under
        // test.
        auto engine = std::make_unique<LBComputationMCUnsafe>(geo, Nue, 1, -1, -1);
        // Must come before the first step, since it sets the populations the step starts from.
        // With steps = 0 the result is this initial state, the one a worker holds before its first
        // step.
        Access::initDistributions(*engine);
        step(*engine, op, steps);
        return engine;
    }

    // Declared ahead of the log path and constructed before the test body, so it covers every wait
    // in the body, including the one inside an engine's destructor.
    strelo_test::HangWatchdog watchdog;
    // The process id keeps test programs running side by side apart, and the address of the
    // fixture does so for fixtures alive at the same time in one process.
    fs::path logPath = fs::temp_directory_path() /
                       ("strelo-run-" + std::to_string(::getpid()) + "-" +
                        std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
};

// ---------------------------------------------------------------------------------------
// The worker's steps against the lattice core stepped by hand.

class SteppedRunTest : public RunControlTest, public ::testing::WithParamInterface<Collision> {};

TEST_P(SteppedRunTest, EveryStepEqualsTheCoreSteppedByHandBitForBit) {
    const Collision op = GetParam();
    // With an interval of 1 each step raises an event, so one stepper.step() is one time step. In
    // the speed tests the interval is 10 and the same call covers ten steps.
    auto engine = makeEngine(1, -1, -1);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(op));

    // The worker initialises its populations before it is held for the first time, so both engines
    // must already agree with no step taken.
    auto ref = reference(op, 0);
    {
        SCOPED_TRACE("held before the first step");
        ASSERT_NO_FATAL_FAILURE(expectSameState(*engine, *ref));
    }
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE("after step " + std::to_string(n));
        ASSERT_TRUE(stepper.step());
        // The reference advances one step at a time along with the worker. The first step that
        // differs is then the one reported, rather than a difference that has grown over forty
        // steps. The worker is held during the comparison, so its grids do not change while they
        // are read.
        step(*ref, op, 1);
        ASSERT_NO_FATAL_FAILURE(expectSameState(*engine, *ref));
    }
    engine->Stop();
}

INSTANTIATE_TEST_SUITE_P(Operators, SteppedRunTest, ::testing::Values(Collision::LBGK, Collision::MRT),
                         [](const auto& info) { return std::string(Strelo::LB::MC::CollisionName(info.param)); });

// ---------------------------------------------------------------------------------------
// The rhythm of the event: after every |interval|-th step of the run.

struct RhythmCase {
    Collision op;
    // May be negative: the sign is dropped and the run behaves as with the positive value. Zero
    // does not belong here, since it ends a run with a failure and has its own test.
    int interval;
    const char* name;
};

class EventRhythmTest : public RunControlTest, public ::testing::WithParamInterface<RhythmCase> {};

TEST_P(EventRhythmTest, EventFollowsEveryIntervalthStepAndTheLogHasOneLinePerStep) {
    const RhythmCase c = GetParam();
    // The period the checks below count with: 10 for an interval of -10. It must not be zero
    // because the step number is taken modulo it.
    const int every = std::abs(c.interval);
    constexpr int Events = 4;

    auto engine = makeEngine(c.interval);
    // Sized before the run, so the handler only fills existing elements on the worker. The test's
    // thread reads them after the worker has ended, which is why only the event count needs to be
    // atomic.
    std::vector<LBFieldSnapshot> snapshots(Events);
    std::atomic<int> events{0};
    Handler handler([&](ILBComputation&, const EventArgs&) {
        const int n = events.load();
        // Keeps a surplus event from indexing past the snapshots and turns it into a test failure.
        // The failure is not fatal, so it can be reported from the worker's thread.
        if (n >= Events) {
            ADD_FAILURE() << "an event after Stop";
            return;
        }
        engine->CopyFields(snapshots[static_cast<std::size_t>(n)]);
        events.store(n + 1);
        // Called on the worker inside its own event, where Stop returns without waiting for the
        // worker to end. Stopping at exactly this point fixes the length of the run: four events
        // at an interval of 10 are 40 steps.
        if (n + 1 == Events) engine->Stop();
    });
    engine->add_TimeStepsCalculated(handler);
    if (c.op == Collision::LBGK) {
        engine->RunLBGK();
    } else {
        engine->RunMRT();
    }
    // Waiting for the end of the worker comes before everything below: from then on the snapshots
    // are no longer written.
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    ASSERT_EQ(events.load(), Events);

    const std::vector<std::string> lines = readLines(logPath);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Events * every)) << "one line per step, none after Stop";

    auto ref = reference(c.op, 0);
    auto previous = reference(c.op, 0);
    for (int s = 1; s <= Events * every; ++s) {
        // Keeps this engine one step behind the other. At s = 1 it stays in the initial state
        // while ref moves to step 1; at s = 2 it stands at step 1 and ref at step 2.
        step(*previous, c.op, s == 1 ? 0 : 1);
        step(*ref, c.op, 1);
        // The state of each step is its own, so a snapshot names the step it was taken at.
        ASSERT_FALSE(sameGrid(Access::rho(*ref), Access::rho(*previous), Access::nx(*ref), Access::ny(*ref)) &&
                     sameGrid(Access::ux(*ref), Access::ux(*previous), Access::nx(*ref), Access::ny(*ref)))
            << "the flow stands still at step " << s;
        EXPECT_EQ(lines[static_cast<std::size_t>(s - 1)], expectedLine(*ref, InteriorX, InteriorY)) << "step " << s;
        // With a period of 10, s = 10 is checked against snapshot 0 and s = 40 against snapshot 3.
        // A snapshot taken a step early or late would differ, because neighbouring steps have been
        // shown to differ.
        if (s % every == 0) {
            SCOPED_TRACE("event " + std::to_string(s / every) + " at step " + std::to_string(s));
            ASSERT_NO_FATAL_FAILURE(expectSameFields(snapshots[static_cast<std::size_t>(s / every - 1)], *ref));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, EventRhythmTest,
                         ::testing::Values(RhythmCase{Collision::LBGK, 1, "LBGKEveryStep"},
                                           RhythmCase{Collision::LBGK, 10, "LBGKEveryTenth"},
                                           RhythmCase{Collision::LBGK, -10, "LBGKNegativeTenBehavesAsTen"},
                                           RhythmCase{Collision::MRT, 1, "MRTEveryStep"},
                                           RhythmCase{Collision::MRT, 10, "MRTEveryTenth"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The speed figure, measured with a clock the test moves while the worker waits.

TEST_F(RunControlTest, NupsIsTakenOnceMoreThanThreeSecondsHaveGatheredAndKeptAfterTheRun) {
    constexpr int Interval = 10;
    auto engine = makeEngine(Interval, -1, -1);
    // Moved by the test's thread and, inside the handler, by the worker, so it is atomic. The load
    // and store that move it are two operations, which is enough because only one side moves the
    // clock at a time.
    std::atomic<double> now{100.0};
    // Set before the run starts, so the timer reads this clock from its first reading on.
    Access::setClock(*engine, [&now] { return now.load(); });
    std::vector<double> nupsAtEvent;
    Stepper stepper(*engine);
    // The handlers take a long time, which must not count: the timer stands while they run.
    stepper.setAction([&](LBComputationMCUnsafe& e, int) {
        nupsAtEvent.push_back(e.Nups());
        // If this jump were counted, the limit of three seconds would be passed by the second
        // event and the figure would come out far too low.
        now.store(now.load() + 1000.0);
    });
    ASSERT_TRUE(stepper.start(Collision::LBGK));

    // Each interval takes the seconds listed; the clock moves while the worker is held at the
    // top of a step (timed) and inside the handler (not timed).
    const double secondsPerInterval[] = {1.0, 1.0, 1.0, 1.0, 2.0, 2.0, 1.0};
    for (double seconds : secondsPerInterval) {
        now.store(now.load() + seconds);
        ASSERT_TRUE(stepper.step());
    }
    const double nodes = Access::numbNodes(*engine);
    ASSERT_GT(nodes, 0.0);
    // 1, 2, 3 seconds: 3.0 is not more than 3.0. At 4.0: 40 steps over 4 seconds. Then the
    // count starts again: 2, then 4.0 seconds over 20 steps; 1.0 second keeps the figure.
    const double first = nodes * (4.0 * Interval / 4.0);
    const double second = nodes * (2.0 * Interval / 4.0);
    const double expected[] = {0.0, 0.0, 0.0, first, first, second, second};
    ASSERT_EQ(nupsAtEvent.size(), std::size(expected));
    for (std::size_t i = 0; i < nupsAtEvent.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i + 1));
        // An exact comparison works because whole seconds of this size add and subtract in double
        // without rounding.
        EXPECT_BITEQ(nupsAtEvent[i], expected[i]);
    }

    engine->Stop();
    EXPECT_FALSE(engine->Running());
    // Stop releases the grids but must leave the last figure readable.
    EXPECT_BITEQ(engine->Nups(), second);
}

// Readings that are not whole seconds: the figure is the node count times the quotient of
// steps and gathered time, the quotient formed first, and the gathered time is the sum of the
// timer's readings in order.
TEST_F(RunControlTest, NupsFormsTheQuotientFirstOverTheTimerReadingsAsTheyCome) {
    constexpr int Interval = 10;
    constexpr double HandlerSeconds = 1000.0;
    auto engine = makeEngine(Interval, -1, -1);
    std::atomic<double> now{100.0};
    Access::setClock(*engine, [&now] { return now.load(); });
    std::vector<double> nupsAtEvent;
    Stepper stepper(*engine);
    stepper.setAction([&](LBComputationMCUnsafe& e, int) {
        nupsAtEvent.push_back(e.Nups());
        now.store(now.load() + HandlerSeconds);
    });
    ASSERT_TRUE(stepper.start(Collision::MRT));
    const double nodes = Access::numbNodes(*engine);
    ASSERT_GT(nodes, 0.0);

    // Chosen so that both measurements (at events 2 and 6) tell the two groupings apart.
    const double secondsPerInterval[] = {2.2, 1.1, 2.2, 0.3, 0.3, 2.9};
    std::vector<double> expected;
    double timerStart = now.load();
    double gathered = 0.0;
    int steps = 0;
    double figure = 0.0;
    int measurements = 0;
    for (double seconds : secondsPerInterval) {
        now.store(now.load() + seconds);
        // Taken from the clock and not from the listed seconds: 102.2 - 100.0 in double is not
        // exactly 2.2, and the engine's timer sees the difference of the readings. It must be
        // taken before the step, since the handler moves the clock by another 1000 seconds during
        // it.
        const double reading = now.load() - timerStart;
        ASSERT_TRUE(stepper.step());
        steps += Interval;
        // Added in the order of the readings, because another order could round to a different
        // last bit.
        gathered += reading;
        if (gathered > 3.0) {
            figure = nodes * (static_cast<double>(steps) / gathered);
            // If both groupings rounded to the same bits, the comparison at the end would pass for
            // either and prove nothing about the order of operations.
            ASSERT_NE(std::bit_cast<std::uint64_t>(figure),
                      std::bit_cast<std::uint64_t>(nodes * static_cast<double>(steps) / gathered))
                << "the data must tell the groupings apart";
            ++measurements;
            // Time and steps start again together, otherwise the next figure would divide steps
            // and seconds of different spans.
            gathered = 0.0;
            steps = 0;
        }
        expected.push_back(figure);
        timerStart = now.load();  // the handler has moved the clock; the timer starts after it
    }
    // Makes sure that the list really leads to both measurements and that the loop did not just
    // compare zeros.
    ASSERT_EQ(measurements, 2);
    ASSERT_EQ(nupsAtEvent.size(), expected.size());
    for (std::size_t i = 0; i < nupsAtEvent.size(); ++i) {
        // The measurement comes before the event, so each handler reads the figure of its step.
        SCOPED_TRACE("event " + std::to_string(i + 1));
        EXPECT_BITEQ(nupsAtEvent[i], expected[i]);
    }
    engine->Stop();
    EXPECT_BITEQ(engine->Nups(), expected.back());
}

TEST_F(RunControlTest, NupsKeepsItsFigureWhenTheRunFails) {
    auto engine = makeEngine(1, -1, -1);
    std::atomic<double> now{0.0};
    Access::setClock(*engine, [&now] { return now.load(); });
    std::atomic<bool> failNext{false};
    Stepper stepper(*engine);
    engine->add_TimeStepsCalculated(Handler([&](ILBComputation&, const EventArgs&) {
        // Quiet during the first step, so that a figure exists before the run fails at the second.
        if (failNext.load()) throw std::runtime_error("handler failed");
    }));
    RecordingMessageBox boxes;
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    // One step in 5 seconds is over the limit of three, so the very first interval is measured:
    // the figure is the node count times 1/5.
    now.store(5.0);
    ASSERT_TRUE(stepper.step());
    const double figure = Access::numbNodes(*engine) * (1.0 / 5.0);
    ASSERT_BITEQ(engine->Nups(), figure);

    failNext.store(true);
    // Lets the worker go into the step whose event throws. The run ends there, so the test waits
    // for the message box and not for the worker to be held again.
    engine->Resume();
    ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
    // The box is shown while the run still counts as running, so its arrival does not yet mean
    // that the worker has ended.
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    EXPECT_EQ(boxes.Calls()[0].text, FailureText);
    EXPECT_BITEQ(engine->Nups(), figure);
}

TEST_F(RunControlTest, NupsIsZeroBeforeTheFirstMeasurement) {
    auto engine = makeEngine(1, -1, -1);
    EXPECT_BITEQ(engine->Nups(), 0.0);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::MRT));
    ASSERT_TRUE(stepper.step(3));  // a real clock: far less than three seconds
    EXPECT_BITEQ(engine->Nups(), 0.0);
    engine->Stop();
}

// ---------------------------------------------------------------------------------------
// The output-node line.

TEST_F(RunControlTest, OutputNodeLineCarriesTheValuesOfTheStepInGeneralFormat) {
    // At the inlet node the first step leaves the prescribed velocity and the density of the
    // rest state, which sums to exactly 1.
    auto engine = makeEngine(1, InletX, InletY);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step());
    // Closes the log, so the record is in the file when it is read below.
    engine->Stop();
    // General format writes no padding: 0 and 1 appear without a decimal point. The line break is
    // part of the comparison.
    EXPECT_EQ(readAll(logPath), "Ux:0.05 0 1\n");
}

TEST_F(RunControlTest, DivergedFlowWritesNaN) {
    // A relaxation time of 0.3 over-relaxes: the flow grows without bound and turns to NaN.
    strelo_test::AsciiOptions options;
    options.inletUx = 0.1;
    const GeoMatrix geo = strelo_test::geometryFromAscii({"######",  //
                                                          "V....D",  //
                                                          "V.#..D",  //
                                                          "V....D",  //
                                                          "######"},
                                                         options);
    const double unstableNue = -1.0 / 15.0;
    // Serves as event interval and length of the run alike: the first event comes after step 3000
    // and its handler stops the run.
    constexpr int Steps = 3000;
    // The node (3, 2) is fluid and lies directly behind the single solid node at x = 2.
    auto engine = std::make_unique<LBComputationMCUnsafe>(geo, unstableNue, Steps, 3, 2, logPath);
    engine->add_TimeStepsCalculated(Handler([&](ILBComputation&, const EventArgs&) { engine->Stop(); }));
    engine->RunLBGK();
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));

    const std::vector<std::string> lines = readLines(logPath);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Steps));
    EXPECT_EQ(lines.back(), "Ux:NaN NaN NaN");
    // Every line on the way, Infinity included, as the format writes the values.
    LBComputationMCUnsafe ref(geo, unstableNue, 1, -1, -1);
    Access::initDistributions(ref);
    for (int s = 1; s <= Steps; ++s) {
        Access::stepLBGK(ref, 1);
        // Comparing text also works once the values are NaN, since NaN is written the same way
        // each time, while comparing the numbers with == would fail from there on.
        ASSERT_EQ(lines[static_cast<std::size_t>(s - 1)], expectedLine(ref, 3, 2)) << "step " << s;
    }
}

TEST_F(RunControlTest, NoOutputNodeWritesNoLog) {
    auto engine = makeEngine(1, -1, -1);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step(2));
    engine->Stop();
    // The engine was given this path, so a missing file shows that without an output node the log
    // is not even created.
    EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(RunControlTest, OutputNodeLeftOutsideByAResizeIsNotRead) {
    // Output node at x = 10; the new geometry is 6 nodes wide.
    auto engine = makeEngine(1, 10, InteriorY);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step(2));
    const GeoMatrix narrow = strelo_test::geometryFromAscii({"######",  //
                                                             "V....D",  //
                                                             "V....D",  //
                                                             "V....D",  //
                                                             "V....D",  //
                                                             "######"});
    // Called while the worker is held between two steps, so the grids are not exchanged in the
    // middle of one. The next steps run on 6 columns, where column 10 does not exist.
    engine->UpdateMatrices(narrow, channel());
    ASSERT_TRUE(stepper.step(3));
    engine->Stop();
    // Five steps were taken in all: two lines before the change and none for the three after it.
    EXPECT_EQ(readLines(logPath).size(), 2u) << "a line only for the steps on the wide grid";
}

// ---------------------------------------------------------------------------------------
// Stop, Pause, Resume, Running, Paused.

TEST_F(RunControlTest, StopDuringAPauseEndsWithoutAnotherStepAndReleasesTheGrids) {
    auto engine = makeEngine(1);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step(3));
    ASSERT_TRUE(engine->Paused());

    // Called from outside the worker, Stop waits for it to end, so the results are checked right
    // away without polling. This differs from Stop inside a handler, after which the engine still
    // counts as running.
    engine->Stop();
    EXPECT_FALSE(engine->Running());
    EXPECT_FALSE(engine->Paused());
    EXPECT_EQ(engine->Rho(), nullptr);
    EXPECT_EQ(engine->Ux(), nullptr);
    EXPECT_EQ(engine->Uy(), nullptr);
    EXPECT_EQ(Access::f(*engine), nullptr);
    EXPECT_EQ(Access::geomat(*engine), nullptr);
    EXPECT_FALSE(Access::hasDataLogger(*engine));
    // The log and the event count agree on three steps: the held worker was released to end, not
    // to take a fourth.
    EXPECT_EQ(readLines(logPath).size(), 3u);
    EXPECT_EQ(stepper.events(), 3);
}

// The threads of this process, as the kernel lists them.
int processThreads() {
    int count = 0;
    // This directory has one entry per thread of the process, including threads started by the
    // test framework or the fixture. Only differences between two counts are therefore meaningful.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A joined thread has finished its code, but the kernel wakes the joiner before it drops the
// thread's entry from /proc/self/task, so the listing can lag a join by a moment. Waits until it
// shows `expected` threads, for two seconds at most, and returns the last count.
int processThreadsSettlingAt(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = processThreads();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = processThreads();
    }
    // After a timeout this is the number seen last, so the caller's comparison reports how many
    // threads remained.
    return count;
}

TEST_F(RunControlTest, HelpersStartOnlyForTheGridsWorkAndEndWithTheRun) {
    // 40 x 6 nodes: work for three threads of 64 nodes, however many are asked for.
    const std::string wall(40, '#');
    const std::string row = "V" + std::string(38, '.') + "D";
    strelo_test::AsciiOptions options;
    options.inletUx = 0.05;
    options.outletRho = 1.0;
    for (const int asked : {3, 16}) {
        SCOPED_TRACE(asked);
        auto engine = makeEngine(1, InteriorX, InteriorY,
                                 strelo_test::geometryFromAscii({wall, row, row, row, row, wall}, options));
        engine->SetThreads(asked);
        // Counted after SetThreads and before the run. Helpers started by SetThreads itself would
        // already be in this number, and the check for three more would fail.
        const int before = processThreads();
        Stepper stepper(*engine);
        ASSERT_TRUE(stepper.start(Collision::LBGK));
        // Steps first, because the helpers start with the first step of a run and not with the
        // call that starts it. The worker takes a share itself, so three working threads need only
        // two helpers.
        ASSERT_TRUE(stepper.step(3));
        EXPECT_EQ(processThreads(), before + 3) << "the worker and two helpers";
        engine->Stop();
        EXPECT_EQ(processThreadsSettlingAt(before), before)
            << "the helpers end with the run, not with the engine";
        // The number asked for is kept as it was given, 16 included, and not cut down to what this
        // grid could use.
        EXPECT_EQ(engine->Threads(), asked) << "and start again with the next run's first step";
    }
}

TEST_F(RunControlTest, StopFromAHandlerReturnsAtOnceClosesTheLogAndNoStepFollows) {
    auto engine = makeEngine(1);
    std::atomic<int> events{0};
    // The flags start with the opposite of what is expected, so a run that never reaches the third
    // event cannot pass the checks.
    std::atomic<bool> runningAfterStop{false};
    std::atomic<bool> loggerAfterStop{true};
    std::atomic<std::size_t> linesAfterStop{0};
    std::atomic<bool> stopReturned{false};
    engine->add_TimeStepsCalculated(Handler([&](ILBComputation&, const EventArgs&) {
        if (++events != 3) return;
        // The caller is the worker, so waiting here for the worker to end would be waiting for
        // itself. Stop can only ask for the end; the grids are released after the handler has
        // returned.
        engine->Stop();
        stopReturned = true;
        runningAfterStop = engine->Running();
        loggerAfterStop = Access::hasDataLogger(*engine);
        linesAfterStop = readLines(logPath).size();  // flushed by the close
    }));
    engine->RunLBGK();
    // The run ends some time after Stop has returned in the handler, so the test's thread has to
    // poll before it looks at the final state.
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));

    EXPECT_TRUE(stopReturned);
    EXPECT_TRUE(runningAfterStop) << "the worker ends after its handlers have returned";
    EXPECT_FALSE(loggerAfterStop);
    EXPECT_EQ(linesAfterStop, 3u);
    EXPECT_EQ(events.load(), 3);
    EXPECT_EQ(readLines(logPath).size(), 3u);
    EXPECT_EQ(engine->Rho(), nullptr);
}

TEST_F(RunControlTest, StopWithoutALiveWorkerChangesNothing) {
    auto engine = makeEngine(1);
    // No run has started yet. The grids and the log must survive, since the engine can still be
    // run afterwards.
    engine->Stop();
    EXPECT_FALSE(engine->Running());
    EXPECT_FALSE(engine->Paused());
    EXPECT_NE(engine->Rho(), nullptr);
    EXPECT_TRUE(Access::hasDataLogger(*engine)) << "the log is neither closed nor dropped";

    // The same after a run that ended by a failure.
    RecordingMessageBox boxes;
    engine->add_TimeStepsCalculated(Handler([](ILBComputation&, const EventArgs&) { throw std::runtime_error("x"); }));
    engine->RunLBGK();
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    // Checked without waiting for the box, because it is shown before the run ends. The same count
    // is expected after the next Stop, which must add no box of its own.
    ASSERT_EQ(boxes.CallCount(), 1u);
    engine->Stop();
    EXPECT_TRUE(Access::hasDataLogger(*engine));
    EXPECT_EQ(boxes.CallCount(), 1u);
}

TEST_F(RunControlTest, PauseBeforeTheRunHoldsTheWorkerAfterInitialisation) {
    auto engine = makeEngine(1);
    EXPECT_FALSE(engine->Paused()) << "no worker";
    // The request is kept although there is no worker yet and takes effect in the next run. Until
    // then Paused stays false, as it speaks of a worker that is held and not of the request.
    engine->Pause();
    engine->RunMRT();
    // The worker first has to start and initialise the populations, so the hold is reached some
    // time after the call that starts the run.
    ASSERT_TRUE(waitUntil([&] { return engine->Paused(); }));
    EXPECT_TRUE(engine->Running());
    auto ref = reference(Collision::MRT, 0);
    ASSERT_NO_FATAL_FAILURE(expectSameState(*engine, *ref));
    engine->Stop();
    // The run ended without a step, so there is no record, whether or not the file was created.
    EXPECT_TRUE(readLines(logPath).empty());
}

TEST_F(RunControlTest, PausedReadsTrueWhileTheHostHoldsTheLock) {
    auto engine = makeEngine(1);
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    engine->RunLBGK();
    ASSERT_TRUE(counter.waitFor(1));

    Platform::ReentrantLock& lock = Access::lock(*engine);
    int held = 0;
    {
        // The worker needs this lock to go on stepping. While the test's thread holds it, the
        // worker waits, and Paused reports that wait as a pause although Pause was never called.
        std::lock_guard<Platform::ReentrantLock> guard(lock);
        EXPECT_TRUE(waitUntil([&] { return engine->Paused(); }));
        // Read before the lock is released, so the events awaited below are counted from the time
        // of the standstill.
        held = counter.value();
    }
    ASSERT_TRUE(counter.waitFor(held + 2)) << "stepping goes on once the lock is free";
    engine->Stop();
    EXPECT_FALSE(engine->Paused());
}

TEST_F(RunControlTest, ResumeLetsAPausedRunGoOn) {
    auto engine = makeEngine(1);
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    engine->RunLBGK();
    ASSERT_TRUE(counter.waitFor(1));
    engine->Pause();
    // Pause only makes a request; the worker may still finish its current step and raise the
    // event. Reading the counter before the hold is reached could give a number that is already
    // out of date.
    ASSERT_TRUE(waitUntil([&] { return engine->Paused(); }));
    const int paused = counter.value();
    engine->Resume();
    ASSERT_TRUE(counter.waitFor(paused + 3));
    engine->Stop();
}

// ---------------------------------------------------------------------------------------
// Failures on the worker.

TEST_F(RunControlTest, FailingHandlerShowsTheMessageOnTheWorkerWithoutTheLockAndEndsTheRun) {
    auto engine = makeEngine(1);
    // Keeps the worker inside the box until Release, so the test can look at the engine in the
    // middle of the failure.
    BlockingMessageBox boxes(WaitTimeout);
    std::atomic<int> laterHandlerCalls{0};
    std::thread::id worker;
    std::atomic<int> events{0};
    engine->add_TimeStepsCalculated(Handler([&](ILBComputation&, const EventArgs&) {
        worker = std::this_thread::get_id();
        // The first event reaches both handlers and the second stops at this one, which leaves the
        // later handler with exactly one call.
        if (++events == 2) throw std::runtime_error("handler failed");
    }));
    engine->add_TimeStepsCalculated(Handler([&](ILBComputation&, const EventArgs&) { ++laterHandlerCalls; }));
    engine->RunLBGK();

    ASSERT_TRUE(boxes.WaitUntilBlocked(1, WaitTimeout));
    // While the box is open: the run has not ended yet, and the lock is free.
    EXPECT_TRUE(engine->Running());
    EXPECT_NE(Access::rho(*engine), nullptr);
    Platform::ReentrantLock& lock = Access::lock(*engine);
    // A reentrant lock can be taken again by its owner, so the attempt has to come from a thread
    // other than the worker to show that the lock is free. It is given back at once so the worker
    // can use it while ending the run.
    ASSERT_TRUE(lock.try_lock()) << "the worker shows the box without holding the engine lock";
    lock.unlock();
    boxes.Release();
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));

    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, FailureText);
    EXPECT_EQ(calls[0].caption, "Fehler");
    EXPECT_EQ(calls[0].buttons, Platform::MessageBoxButtons::OK);
    EXPECT_EQ(calls[0].icon, Platform::MessageBoxIcon::Error);
    // The worker's id was stored in the handler, so this shows that the box came from the thread
    // that ran the handlers.
    EXPECT_EQ(calls[0].thread, worker);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(laterHandlerCalls.load(), 1) << "handlers after the failing one are skipped for that raise";
    EXPECT_EQ(engine->Rho(), nullptr);
    EXPECT_EQ(engine->Ux(), nullptr);
    EXPECT_EQ(engine->Uy(), nullptr);
    EXPECT_EQ(Access::f(*engine), nullptr);
    EXPECT_TRUE(Access::hasDataLogger(*engine)) << "a failure does not close the log";
    EXPECT_BITEQ(engine->Nups(), 0.0);
}

TEST_F(RunControlTest, SecondRunAfterTheEndFailsWithTheMessageSinceTheGridsAreGone) {
    auto engine = makeEngine(1);
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    {
        // The inner block ends the stepper's life before the second run, so it takes no part in
        // that run.
        Stepper stepper(*engine);
        ASSERT_TRUE(stepper.start(Collision::LBGK));
        ASSERT_TRUE(stepper.step(2));
        engine->Stop();
    }
    const int events = counter.value();
    RecordingMessageBox boxes;
    // Clears any pause left over from the stepping, which would otherwise hold the second worker
    // before it gets as far as failing.
    engine->Resume();
    engine->RunLBGK();
    ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    ASSERT_EQ(boxes.CallCount(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, FailureText);
    EXPECT_EQ(counter.value(), events) << "no step, no event";
    EXPECT_EQ(engine->Rho(), nullptr);
}

TEST_F(RunControlTest, SecondRunWhileOneIsAliveIsRefusedAndTheRunningWorkerGoesOn) {
    auto engine = makeEngine(1, -1, -1);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step(2));
    // The refusal is thrown to the caller on its own thread. It is not a failure of the run, which
    // stays alive.
    EXPECT_THROW(engine->RunLBGK(), std::logic_error);
    EXPECT_THROW(engine->RunMRT(), std::logic_error);
    EXPECT_TRUE(engine->Running());

    ASSERT_TRUE(stepper.step(2));
    // Two steps before and two after the refused calls make four. The comparison with LBGK also
    // shows that the refused RunMRT did not change the operator of the running worker.
    auto ref = reference(Collision::LBGK, 4);
    ASSERT_NO_FATAL_FAILURE(expectSameState(*engine, *ref)) << "the first worker, undisturbed";
    engine->Stop();
    EXPECT_FALSE(engine->Running());
}

TEST_F(RunControlTest, ZeroIntervalCompletesOneStepWithItsLineThenFails) {
    // An interval of zero is accepted by the constructor. The failure comes only in the run, after
    // the first step has written its line and before any event.
    auto engine = makeEngine(0);
    RecordingMessageBox boxes;
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    engine->RunMRT();
    ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));

    ASSERT_EQ(boxes.CallCount(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, FailureText);
    EXPECT_EQ(counter.value(), 0);
    EXPECT_EQ(engine->Rho(), nullptr);
    ASSERT_TRUE(Access::hasDataLogger(*engine));
    // Teardown closes the log that the failure left open.
    engine.reset();
    auto ref = reference(Collision::MRT, 1);
    const std::vector<std::string> lines = readLines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expectedLine(*ref, InteriorX, InteriorY));
}

// A device that takes every write into its buffer and fails when the buffer goes out.
const fs::path FullDevice = "/dev/full";

TEST_F(RunControlTest, LostRecordFailsTheRun) {
    if (!fs::exists(FullDevice)) GTEST_SKIP() << FullDevice << " is missing";
    RecordingMessageBox boxes;
    // Built directly because makeEngine would pass the fixture's path. TearDown therefore still
    // removes only its own file and never the device.
    auto engine = std::make_unique<LBComputationMCUnsafe>(channel(), Nue, 1, InteriorX, InteriorY, FullDevice);
    engine->RunLBGK();  // the first records fill the buffer; the one that spills it fails
    ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    EXPECT_EQ(boxes.Calls()[0].text, FailureText);
    EXPECT_EQ(engine->Rho(), nullptr);
}

TEST_F(RunControlTest, FailingClockFailsTheRunAtTheFirstMeasurement) {
    RecordingMessageBox boxes;
    auto engine = makeEngine(1);
    // Read at the timer's construction and start; the third reading stops it after step 1.
    std::atomic<int> readings{0};
    Access::setClock(*engine, [&readings] {
        // Thrown on the third reading, which belongs to the measurement after the first step. The
        // measurement comes before the event, so the counter stays at 0.
        if (++readings == 3) throw std::runtime_error("clock failed");
        return 0.0;
    });
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    engine->RunLBGK();
    ASSERT_TRUE(boxes.WaitForCalls(1, WaitTimeout));
    ASSERT_TRUE(waitUntil([&] { return !engine->Running(); }));
    EXPECT_EQ(boxes.Calls()[0].text, FailureText);
    EXPECT_EQ(counter.value(), 0);
    // The clock is not read again on the way out, so the failed run makes no further attempt at
    // measuring.
    EXPECT_EQ(readings.load(), 3);
    EXPECT_EQ(engine->Rho(), nullptr);
}

TEST_F(RunControlTest, StopEndsTheRunThenPassesOnALogThatCannotBeClosed) {
    if (!fs::exists(FullDevice)) GTEST_SKIP() << FullDevice << " is missing";
    RecordingMessageBox boxes;
    auto engine = std::make_unique<LBComputationMCUnsafe>(channel(), Nue, 1, InteriorX, InteriorY, FullDevice);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::LBGK));
    ASSERT_TRUE(stepper.step());  // one record, still in the buffer
    // Closing the log sends the buffered record to the device and fails. The exception reaches the
    // caller only after the worker has ended and the grids and the logger are gone, which the
    // checks below confirm.
    EXPECT_THROW(engine->Stop(), std::runtime_error);
    EXPECT_FALSE(engine->Running());
    EXPECT_EQ(engine->Rho(), nullptr);
    EXPECT_FALSE(Access::hasDataLogger(*engine));
    EXPECT_EQ(boxes.CallCount(), 0u) << "a stop is no failure of the run";
}

TEST_F(RunControlTest, StopIsNoFailure) {
    RecordingMessageBox boxes;
    auto engine = makeEngine(1);
    Stepper stepper(*engine);
    ASSERT_TRUE(stepper.start(Collision::MRT));
    ASSERT_TRUE(stepper.step());
    engine->Stop();
    // Stop ends the worker along the ordinary path, so the box that reports failures must stay
    // silent.
    EXPECT_EQ(boxes.CallCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// Teardown of an engine whose worker is alive.

class TeardownTest : public RunControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TeardownTest, TeardownStopsTheWorkerWaitsAndKeepsEveryRecord) {
    const bool paused = GetParam();
    RecordingMessageBox boxes;
    auto engine = makeEngine(1);
    EventCounter counter;
    engine->add_TimeStepsCalculated(counter.handler());
    engine->RunLBGK();
    // Ensures that records exist before the teardown, at whatever point of a step it then meets
    // the worker.
    ASSERT_TRUE(counter.waitFor(3));
    if (paused) {
        // A held worker does not reach its end by itself, so the teardown has to release it as
        // well as stop it.
        engine->Pause();
        ASSERT_TRUE(waitUntil([&] { return engine->Paused(); }));
    }
    engine.reset();  // the watchdog fails the test if this waits for ever

    // The worker is gone, so this number is final and the file can be compared with it.
    const int events = counter.value();
    const std::string log = readAll(logPath);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the last record is complete";
    const std::vector<std::string> lines = readLines(logPath);
    // A step writes its line before it raises its event, so a worker stopped in between leaves one
    // line more than events. Fewer lines would mean that a record was lost.
    EXPECT_GE(lines.size(), static_cast<std::size_t>(events));
    // rfind with position 0 looks only at the start of the line, so a record whose beginning is
    // missing is caught.
    for (const std::string& line : lines) ASSERT_EQ(line.rfind("Ux:", 0), 0u) << line;
    EXPECT_EQ(boxes.CallCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, TeardownTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Paused" : "Stepping"; });

}  // namespace
