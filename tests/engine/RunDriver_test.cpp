// Tests of the run driver: exact steps and parks, pause with a timeout, a start from a restored
// state, callbacks every N steps, the fields of a park and of the end, and the end states.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/LBRunDriver.h"
#include "support/AsciiGeometry.h"
#include "support/EngineTestAccess.h"
#include "support/RecordingMessageBox.h"
#include "support/RunDriverChecks.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBRunDriver;
using Strelo::LB::MC::LBState;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Operator = Strelo::LB::MC::Collision;
using Begin = LBRunDriver::Begin;
using State = LBRunDriver::State;
using Next = LBRunDriver::Next;
using strelo_test::sameFields;

// Holds the run driver to an engine stepped by hand: its step counts, parks, fields, messages and
// end states must match what the same number of plain steps gives. A test builds an engine, wraps
// a driver around it, adds callbacks, starts the run parked or running, and then steers it by
// Step, Pause, Resume or Stop. Callbacks have to be added before the start, and a step needs a
// parked run. Objects that a callback refers to are declared before the driver, so that they
// outlive it.
constexpr double Nue = 0.1;

std::unique_ptr<LBComputationMCUnsafe> makeEngine(int interval) {
    return std::make_unique<LBComputationMCUnsafe>(strelo_test::driverChannel(), Nue, interval, -1, -1);
}

// The fields of the channel's run stepped by hand to `steps`.
std::unique_ptr<LBComputationMCUnsafe> reference(Operator op, int steps) {
    auto engine = makeEngine(1);
    // Construction builds no populations, so the rest start has to be set before the first step.
    // The driver is not involved, which makes the result an independent measure for it.
    Access::initDistributions(*engine);
    Access::step(*engine, op, steps);
    return engine;
}

class RunDriverTest : public ::testing::TestWithParam<Operator> {};

TEST_P(RunDriverTest, StepsExactlyAndParksWithTheFieldsOfTheCoreSteppedByHand) {
    const Operator op = GetParam();
    struct Case {
        int interval;
        std::vector<int> steps;  // one Step each
    };
    // Each count is a positive multiple of its interval, as Step demands. The totals compared are
    // 1, 4 and 11 for interval 1, and 4, 12 and 24 for interval 4.
    for (const Case& c : {Case{1, {1, 3, 7}}, Case{4, {4, 8, 12}}}) {
        SCOPED_TRACE("interval " + std::to_string(c.interval));
        auto engine = makeEngine(c.interval);
        LBRunDriver driver(*engine);
        ASSERT_TRUE(driver.Start(op, Begin::Parked));
        EXPECT_EQ(driver.GetState(), State::Parked);
        EXPECT_TRUE(engine->Paused()) << "parked is the worker waiting in the engine's pause";
        EXPECT_TRUE(sameFields(driver.Fields(), *reference(op, 0)));
        int total = 0;
        for (const int n : c.steps) {
            total += n;
            SCOPED_TRACE("after " + std::to_string(total) + " steps");
            // A true return means that the run stands parked at the new count, so the count and
            // the fields below belong together.
            ASSERT_TRUE(driver.Step(n));
            EXPECT_EQ(driver.Steps(), total);
            EXPECT_TRUE(engine->Paused());
            EXPECT_TRUE(sameFields(driver.Fields(), *reference(op, total)));
        }
        driver.Stop();
        EXPECT_EQ(driver.GetState(), State::Ended);
        EXPECT_EQ(driver.Message(), "");
        EXPECT_FALSE(engine->Running());
        EXPECT_TRUE(sameFields(driver.Fields(), *reference(op, total))) << "the end keeps the park's fields";
    }
}

TEST_P(RunDriverTest, StartsParkedFromARestoredStateAndGoesOnAsTheStraightRun) {
    const Operator op = GetParam();
    // The state comes from an engine that no driver has touched, at step 9, which is not a
    // multiple of the callback's 5 steps.
    const auto midway = reference(op, 9);
    LBState state;
    ASSERT_TRUE(midway->CopyState(state));

    auto engine = makeEngine(1);
    std::vector<std::int64_t> seen;
    LBRunDriver driver(*engine);
    // The calls fall on multiples of 5 of the run's own step count. From step 9 to 16 these are 10
    // and 15; five steps on from 9 would have been 14.
    driver.Every(5, [&](LBComputationMCUnsafe&, std::int64_t step) {
        seen.push_back(step);
        return Next::Continue;
    });
    ASSERT_TRUE(driver.StartFrom(op, state, 9));
    EXPECT_EQ(driver.Steps(), 9);
    EXPECT_TRUE(sameFields(driver.Fields(), *midway));
    ASSERT_TRUE(driver.Step(7));
    EXPECT_EQ(driver.Steps(), 16);
    EXPECT_TRUE(sameFields(driver.Fields(), *reference(op, 16)));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 15})) << "every 5 steps of the run, counted from its restart";
}

INSTANTIATE_TEST_SUITE_P(Operators, RunDriverTest, ::testing::Values(Operator::LBGK, Operator::MRT),
                         [](const auto& info) { return std::string(Strelo::LB::MC::CollisionName(info.param)); });

TEST(RunDriver, PausesAFreeRunAtAnEventWithinTheTimeoutAndResumes) {
    auto engine = makeEngine(2);
    LBRunDriver driver(*engine);
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Running));
    // Three rounds show that a resumed run can be paused again. Each park is compared at whatever
    // step it happened to land on.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(driver.Pause(LBRunDriver::DefaultTimeout));
        const std::int64_t steps = driver.Steps();
        EXPECT_EQ(steps % 2, 0) << "a park lies on an event";
        EXPECT_TRUE(sameFields(driver.Fields(), *reference(Operator::LBGK, static_cast<int>(steps))));
        // With a timeout of 0 there is no time to reach a park, so true can only mean that the run
        // already stands in one.
        EXPECT_TRUE(driver.Pause(std::chrono::milliseconds(0))) << "parked already";
        driver.Resume();
    }
    driver.Stop();
    EXPECT_EQ(driver.GetState(), State::Ended);
    EXPECT_FALSE(driver.Pause(std::chrono::milliseconds(0))) << "an ended run cannot park";
}

TEST(RunDriver, PauseTimesOutWhileACallbackHoldsTheWorker) {
    std::mutex gate;  // outlives the driver: its callback may still wait for it at teardown
    auto engine = makeEngine(1);
    LBRunDriver driver(*engine);
    // Declared after the driver, so it unlocks before the driver is torn down when an assertion
    // returns early. A worker waiting in the callback can then go on.
    std::unique_lock<std::mutex> held(gate);
    driver.Every(1, [&](LBComputationMCUnsafe&, std::int64_t) {
        const std::lock_guard<std::mutex> pass(gate);
        return Next::Continue;
    });
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Running));
    // The callback of step 1 cannot return while the gate is held, so the run cannot reach a park
    // within the 20 ms.
    EXPECT_FALSE(driver.Pause(std::chrono::milliseconds(20)));
    EXPECT_EQ(driver.GetState(), State::Running);
    held.unlock();
    // The timeout ended only the waiting, not the request. Once the gate opens, the run parks at
    // the first event, which is why the count below is exactly 1.
    EXPECT_TRUE(driver.Pause(LBRunDriver::DefaultTimeout)) << "the pause asked for still parks the run";
    EXPECT_EQ(driver.Steps(), 1);
}

// A pause asked for while the run is on its way to the park of a step target is met by that
// park, and is not left over to cut the next steps short: the live session pauses before every
// step, also while the last step is still parking.
TEST(RunDriver, APauseMetByAStepsParkDoesNotCutTheNextStepShort) {
    auto engine = makeEngine(1);
    LBRunDriver driver(*engine);
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Parked));
    std::int64_t expected = 0;
    for (int round = 0; round < 200; ++round) {
        // The result is ignored on purpose: with a timeout of 0 it may be false although the step
        // is under way.
        driver.Step(1, std::chrono::milliseconds(0));  // not waited for
        // The pause lands at some moment of that step: before its event, while it parks, or after.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50);
        // Spins instead of sleeping, because a sleep is too coarse for delays of 0 to 49
        // microseconds. The 200 rounds go through each delay four times.
        while (std::chrono::steady_clock::now() < until) {
        }
        ASSERT_TRUE(driver.Pause(LBRunDriver::DefaultTimeout)) << "round " << round;
        // Step needs a parked run, which the pause above has ensured. A leftover pause request
        // would park it after 1 or 2 of the 3 steps and make this return false.
        ASSERT_TRUE(driver.Step(3, LBRunDriver::DefaultTimeout)) << "round " << round << " at " << driver.Steps();
        // One step not waited for and three waited for make 4 a round, wherever the pause landed,
        // so the last round ends at 800.
        expected += 4;
        ASSERT_EQ(driver.Steps(), expected) << "round " << round;
    }
    driver.Stop();
}

TEST(RunDriver, ResumeDropsAPauseAskedForAndNotReached) {
    std::mutex gate;  // outlives the driver: its callback may still wait for it at teardown
    auto engine = makeEngine(1);
    LBRunDriver driver(*engine);
    std::unique_lock<std::mutex> held(gate);
    std::promise<void> atThree;
    driver.Every(1, [&](LBComputationMCUnsafe&, std::int64_t s) {
        // The promise can be set only once, and the run passes step 3 only once.
        if (s == 3) {
            atThree.set_value();
            const std::lock_guard<std::mutex> pass(gate);
        }
        // The park at step 8 gives the run a fixed place to stop. A pause request that survived
        // the resume would park it at step 3 instead.
        return s == 8 ? Next::Park : Next::Continue;
    });
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Running));
    // Waiting here makes sure that the pause is asked for while step 3 is held, not at some
    // earlier step where the run could park at once.
    atThree.get_future().wait();
    EXPECT_FALSE(driver.Pause(std::chrono::milliseconds(0))) << "asked for while the callback holds step 3";
    // The resume must come before the unlock. In the other order the run could park at step 3
    // first, and this would be an ordinary resume from a park instead of a dropped request.
    driver.Resume();
    held.unlock();
    ASSERT_TRUE(driver.WaitParked());
    EXPECT_EQ(driver.Steps(), 8) << "the pause asked for at step 3 was dropped; the callback's park holds";
}

TEST(RunDriver, CallbacksEndTheRunWithAClearState) {
    struct Case {
        const char* name;
        LBRunDriver::Callback callback;
        State state;
        // Empty for a run that a callback finished in good order; the two bad ends name the step.
        std::string message;
    };
    const Case cases[] = {
        {"finish", [](LBComputationMCUnsafe&, std::int64_t s) { return s == 6 ? Next::Finish : Next::Continue; },
         State::Ended, ""},
        {"diverged", [](LBComputationMCUnsafe&, std::int64_t s) { return s == 6 ? Next::Diverged : Next::Continue; },
         State::Diverged, "a callback found the flow diverged at step 6"},
        {"throws",
         [](LBComputationMCUnsafe&, std::int64_t s) {
             if (s == 6) throw std::runtime_error("probe out of range");
             return Next::Continue;
         },
         State::Failed, "a callback failed at step 6: probe out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strelo_test::RecordingMessageBox boxes;
        auto engine = makeEngine(3);
        LBRunDriver driver(*engine);
        // The callback is asked at steps 3 and 6. It answers Continue the first time, so the end
        // at 6 also shows that a run goes on until the answer changes.
        driver.Every(3, c.callback);
        ASSERT_TRUE(driver.Start(Operator::MRT, Begin::Running));
        ASSERT_TRUE(driver.WaitForEnd());
        EXPECT_EQ(driver.GetState(), c.state);
        EXPECT_EQ(driver.Message(), c.message);
        EXPECT_EQ(driver.Steps(), 6);
        EXPECT_TRUE(sameFields(driver.Fields(), *reference(Operator::MRT, 6))) << "no step after the callback's answer";
        EXPECT_EQ(boxes.CallCount(), 0u) << "a callback's end is no failure of the engine";
    }
}

TEST(RunDriver, AParkFromACallbackEndsAStepEarly) {
    auto engine = makeEngine(1);
    LBRunDriver driver(*engine);
    // Called at steps 4 and 8 on the way to 20, and the answer at 8 parks the run 12 steps short
    // of the target.
    driver.Every(4, [](LBComputationMCUnsafe&, std::int64_t s) { return s == 8 ? Next::Park : Next::Continue; });
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Parked));
    EXPECT_FALSE(driver.Step(20)) << "parked before the count";
    EXPECT_EQ(driver.GetState(), State::Parked);
    EXPECT_EQ(driver.Steps(), 8);
    // The count is relative to the park: 8 + 12 = 20. The old target of 20 is not carried over,
    // and the callback answers Continue at 12, 16 and 20.
    ASSERT_TRUE(driver.Step(12));
    EXPECT_EQ(driver.Steps(), 20);
    EXPECT_TRUE(sameFields(driver.Fields(), *reference(Operator::LBGK, 20)));
}

TEST(RunDriver, TheEnginesFailureEndsTheRunFailedWithItsMessage) {
    // A second run on one engine fails at its start: the first run's end released the grids.
    strelo_test::RecordingMessageBox boxes;
    auto engine = makeEngine(1);
    LBRunDriver driver(*engine);
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Parked));
    ASSERT_TRUE(driver.Step(2));
    driver.Stop();
    // The failure of the engine comes back as false, not as an exception; exceptions are for calls
    // refused in the present state.
    EXPECT_FALSE(driver.Start(Operator::LBGK, Begin::Parked));
    EXPECT_EQ(driver.GetState(), State::Failed);
    EXPECT_EQ(driver.Message(), "Error in LBComputation.calculation()");
    EXPECT_TRUE(driver.Fields().Empty()) << "a run without grids ends without fields";
    // The box is waited for with a timeout, not taken for granted once Start has returned. Its
    // text ends in two line breaks that the driver's message does not have.
    ASSERT_TRUE(boxes.WaitForCalls(1, LBRunDriver::DefaultTimeout));
    EXPECT_EQ(boxes.Calls()[0].text, "Error in LBComputation.calculation()\n\n");
}

TEST(RunDriver, RefusesWhatItCannotDoNamingWhatWasExpected) {
    auto engine = makeEngine(2);
    LBRunDriver driver(*engine);
    // Returns the text of the exception, or a fixed text when there is none, so a refusal that
    // does not happen shows up as a plain mismatch of two strings.
    const auto message = [](const auto& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("nothing thrown");
    };
    EXPECT_EQ(message([&] { driver.Every(3, [](LBComputationMCUnsafe&, std::int64_t) { return Next::Continue; }); }),
              "LBRunDriver::Every: 3 steps; expected a positive multiple of the reporting interval 2");
    // The count of 2 is valid for this engine, so only the idle state can be the reason for the
    // refusal.
    EXPECT_EQ(message([&] { driver.Step(2); }), "LBRunDriver::Step: the run is idle; expected it parked");
    LBState small;
    // Only the size is set, since the mismatch with the 12 x 6 channel must be found without any
    // node values.
    small.nx = 3;
    small.ny = 3;
    EXPECT_EQ(message([&] { driver.StartFrom(Operator::LBGK, small, 0); }),
              "LBRunDriver::StartFrom: a state of 3 x 3 nodes; expected the engine's 12 x 6");
    ASSERT_TRUE(driver.Start(Operator::LBGK, Begin::Parked));
    // The run is parked now, so the count is the only thing wrong: 3 is no multiple of 2.
    EXPECT_EQ(message([&] { driver.Step(3); }),
              "LBRunDriver::Step: 3 steps; expected a positive multiple of the reporting interval 2");
    EXPECT_EQ(message([&] { driver.Start(Operator::LBGK, Begin::Parked); }),
              "LBRunDriver: a run is parked; expected Stop or its end before another start");
    // The same kind of call with a valid multiple, so this time the live run is the reason.
    EXPECT_EQ(message([&] { driver.Every(2, [](LBComputationMCUnsafe&, std::int64_t) { return Next::Continue; }); }),
              "LBRunDriver::Every: a run is live; expected callbacks added before the start");
    // The engine itself accepts an interval of 0. The refusal comes from the driver's constructor,
    // before any run can start.
    auto zero = std::make_unique<LBComputationMCUnsafe>(strelo_test::driverChannel(), Nue, 0, -1, -1);
    EXPECT_EQ(message([&] { LBRunDriver bad(*zero); }),
              "LBRunDriver: the engine's reporting interval is 0 steps; expected at least 1");
}

TEST(RunDriver, TeardownLeavesAParkedRunParkedAndAnotherDriverIgnoresIt) {
    auto engine = makeEngine(1);
    {
        // The inner block destroys the driver while its run is parked. The engine lives on outside
        // it and is then asked directly for its state and fields.
        LBRunDriver driver(*engine);
        ASSERT_TRUE(driver.Start(Operator::MRT, Begin::Parked));
        ASSERT_TRUE(driver.Step(3));
    }
    EXPECT_TRUE(engine->Running());
    EXPECT_TRUE(engine->Paused());
    LBFieldSnapshot fields;
    ASSERT_TRUE(engine->CopyFields(fields));
    EXPECT_TRUE(sameFields(fields, *reference(Operator::MRT, 3)));

    LBRunDriver next(*engine);
    // The second driver did not start the live run, so it refuses with an exception and stays
    // idle.
    EXPECT_THROW(next.Start(Operator::MRT, Begin::Parked), std::logic_error) << "the engine's run is still live";
    EXPECT_EQ(next.GetState(), State::Idle);
    engine->Stop();
    EXPECT_EQ(next.GetState(), State::Idle) << "the end of a run the driver did not start";
    // The fields still held by the caller come from the first run; a driver that has started
    // nothing has none of its own to give.
    EXPECT_FALSE(next.Fields(fields));
}

}  // namespace
