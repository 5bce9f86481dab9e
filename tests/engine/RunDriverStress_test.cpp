// Stress of the run driver: host threads that step, pause with short timeouts and resume, read
// the state and the fields, and stop, all against one live run. Every park keeps its exact
// step count and the fields of the run stepped straight to it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.LB.MC/LBRunDriver.h"
#include "support/EngineTestAccess.h"
#include "support/RunDriverChecks.h"
#include "support/Stepper.h"

namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBRunDriver;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Operator = Strelo::LB::MC::Collision;
using State = LBRunDriver::State;
using Next = LBRunDriver::Next;

// Drives one live run from three host threads at once, then replays it on a second engine to check
// what they saw. The stepper pauses and steps by exact counts, the pauser breaks in with short
// pauses and resumes, and the reader polls the step count and the fields. Stepper and pauser put
// copies of the fields into one list under a mutex, and the end of the stepper ends the other two
// loops. The main thread then stops the run, sorts the copies by step and compares each with the
// replay.
constexpr double Nue = 0.1;

struct Park {
    std::int64_t steps;
    LBFieldSnapshot fields;
};

TEST(RunDriverStress, HostThreadsSteerOneRunAndEveryParkHoldsTheStraightRunsFields) {
    strelo_test::HangWatchdog watchdog;
    for (const Operator op : {Operator::LBGK, Operator::MRT}) {
        SCOPED_TRACE(Strelo::LB::MC::CollisionName(op));
        LBComputationMCUnsafe engine(strelo_test::driverChannel(), Nue, 1, -1, -1);
        engine.SetThreads(2);
        LBRunDriver driver(engine);
        std::atomic<std::int64_t> callbacks{0};
        std::atomic<std::int64_t> lastSeen{0};
        std::atomic<bool> outOfOrder{false};
        // The engine reports every step, so the first call must be step 1, one more than the
        // initial 0 of lastSeen. A skipped, repeated or swapped step breaks this chain.
        driver.Every(1, [&](LBComputationMCUnsafe&, std::int64_t step) {
            if (step != lastSeen.load() + 1) outOfOrder.store(true);
            lastSeen.store(step);
            callbacks.fetch_add(1);
            return Next::Continue;
        });
        ASSERT_TRUE(driver.Start(op, LBRunDriver::Begin::Parked));

        std::mutex parksMutex;
        std::vector<Park> parks;  // under parksMutex
        const auto record = [&] {
            Park park{0, {}};
            // Fields and step count come from one call: a separate Steps() could already count
            // steps taken after another thread resumed the run. The copy is made before the lock,
            // which covers only the list.
            if (!driver.Fields(park.fields, park.steps)) return;
            const std::lock_guard<std::mutex> guard(parksMutex);
            parks.push_back(std::move(park));
        };

        std::atomic<bool> stepperDone{false};
        std::atomic<int> exactSteps{0};
        std::thread stepper([&] {
            // The pauser can spoil a try, so the loop ends at 15 exact steps or after 60 tries,
            // whichever comes first.
            for (int i = 0; i < 60 && exactSteps.load() < 15; ++i) {
                if (!driver.Pause(LBRunDriver::DefaultTimeout)) break;
                const std::int64_t before = driver.Steps();
                const int n = 1 + i % 3;
                try {
                    // A count other than before + n is not an error here: the pauser may have
                    // resumed the run before the second Steps(). Such a try is just not counted.
                    if (driver.Step(n) && driver.Steps() == before + n) exactSteps.fetch_add(1);
                } catch (const std::logic_error&) {
                    continue;  // another thread resumed the park between the two calls
                }
                record();
            }
            stepperDone.store(true);
        });
        std::atomic<int> pauses{0};
        std::thread pauser([&] {
            while (!stepperDone.load()) {
                if (driver.Pause(std::chrono::milliseconds(1))) {
                    pauses.fetch_add(1);
                    record();
                    // This may also release a park the stepper is about to step from, which is the
                    // logic_error caught there.
                    driver.Resume();
                } else if (driver.GetState() != State::Running && driver.GetState() != State::Parked) {
                    break;
                }
                std::this_thread::yield();
            }
        });
        std::atomic<bool> backwards{false};
        std::thread reader([&] {
            std::int64_t last = 0;
            LBFieldSnapshot fields;
            while (!stepperDone.load()) {
                const std::int64_t now = driver.Steps();
                if (now < last) backwards.store(true);
                last = now;
                if (driver.Fields(fields) && (fields.SizeX() != 12 || fields.SizeY() != 6)) backwards.store(true);
                std::this_thread::yield();
            }
        });
        stepper.join();
        // Stop against the run as the pauser may have left it: running or parked.
        driver.Resume();
        // The pauser and reader are joined only after this, so the stop can meet a pause or a read
        // in progress.
        driver.Stop();
        pauser.join();
        reader.join();

        EXPECT_EQ(driver.GetState(), State::Ended);
        EXPECT_FALSE(backwards.load()) << "the step count never goes back; the fields keep their size";
        EXPECT_FALSE(outOfOrder.load()) << "one callback per step, in order";
        EXPECT_EQ(callbacks.load(), driver.Steps());
        EXPECT_GT(exactSteps.load(), 0);
        ASSERT_FALSE(parks.empty());

        // The straight run, stepped by hand through every recorded park to the end.
        std::sort(parks.begin(), parks.end(), [](const Park& a, const Park& b) { return a.steps < b.steps; });
        LBComputationMCUnsafe reference(strelo_test::driverChannel(), Nue, 1, -1, -1);
        Access::initDistributions(reference);
        std::int64_t at = 0;
        const auto stepTo = [&](std::int64_t target) {
            const int steps = static_cast<int>(target - at);
            Access::step(reference, op, steps);
            at = target;
        };
        for (const Park& park : parks) {
            // Several parks can share a step count. Parks at 3, 3 and 5 step the reference by 3,
            // by nothing and by 2, and each copy is still compared.
            if (park.steps > at) stepTo(park.steps);
            EXPECT_TRUE(strelo_test::sameFields(park.fields, reference)) << "parked at step " << park.steps;
        }
        // The run may have gone on after its last recorded park, so the reference catches up to
        // the final count.
        if (driver.Steps() > at) stepTo(driver.Steps());
        EXPECT_TRUE(strelo_test::sameFields(driver.Fields(), reference)) << "the fields of the end, step " << at;
    }
}

}  // namespace
