// Driving a run through the public API: step counting, finishing, and the failures it reports.

#include "EngineDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/Lattice.h"
#include "platform/MessageBox.h"

namespace strelo_validate {
namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;

// A small box of fluid inside walls.
Strelo::Geometries::GeoMatrix box() {
    // The border leaves 4 x 3 interior nodes, which keep the code that GeoMatrix gives a new node.
    Strelo::Geometries::GeoMatrix geo(6, 5);
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 5; ++y) {
            if (x == 0 || y == 0 || x == 5 || y == 4)
                geo.SetCode(x, y, Strelo::LB::MC::CodeValue(Strelo::LB::MC::NodeCode::Wall));
        }
    }
    return geo;
}

// The timeout of 60 s is a backstop, so that a run that hangs ends in a failure instead of
// stalling the test program.
RunLimits limits(int interval, long maxSteps) {
    RunLimits l;
    l.reportInterval = interval;
    l.maxSteps = maxSteps;
    l.timeout = std::chrono::seconds(60);
    return l;
}

TEST(DriveRun, ObservesEveryIntervalUntilFinishAndLeavesTheEngineStopped) {
    for (const Collision op : {Collision::LBGK, Collision::MRT}) {
        SCOPED_TRACE(CollisionName(op));
        LBComputationMCUnsafe engine(box(), 0.1, 7, -1, -1);
        std::vector<long> seen;
        Strelo::LB::MC::LBFieldSnapshot snapshot;
        // The observer runs at steps 7, 14 and 21 and asks to finish on its third call, so the run
        // ends at 21, far below the limit of 1000. CopyFields has to succeed inside the callback,
        // while the run still holds its grids.
        const long steps = driveRun(engine, op, limits(7, 1000), [&](long step, LBComputationMCUnsafe& running) {
            seen.push_back(step);
            EXPECT_TRUE(running.CopyFields(snapshot));
            return seen.size() == 3 ? Next::Finish : Next::Continue;
        });
        EXPECT_EQ(steps, 21);
        EXPECT_EQ(seen, (std::vector<long>{7, 14, 21}));
        EXPECT_FALSE(engine.Running());
        EXPECT_EQ(engine.Rho(), nullptr);  // the run has ended and released its grids
    }
}

TEST(DriveRun, AnObserverFailureIsReportedWithItsStep) {
    LBComputationMCUnsafe engine(box(), 0.1, 5, -1, -1);
    try {
        // With an interval of 5 the exception leaves the second call, after one normal return, so
        // the reported step must be that of the failing call and not of the first.
        driveRun(engine, Collision::MRT, limits(5, 1000), [](long step, LBComputationMCUnsafe&) -> Next {
            if (step == 10) throw std::runtime_error("bad field");
            return Next::Continue;
        });
        // Reached only when driveRun returns normally. ADD_FAILURE records the failure without
        // throwing, so the handler below does not see it.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The whole text is compared: operator, step and the observer's own message must all
        // survive the rethrow.
        EXPECT_STREQ(e.what(), "MRT run: the observer failed at step 10: bad field");
    }
    EXPECT_FALSE(engine.Running());
}

TEST(DriveRun, TheStepLimitEndsARunThatNeverFinishes) {
    LBComputationMCUnsafe engine(box(), 0.1, 10, -1, -1);
    try {
        // Five observations, at steps 10 to 50, all answer Continue, so only the limit can end
        // this run.
        driveRun(engine, Collision::LBGK, limits(10, 50), [](long, LBComputationMCUnsafe&) { return Next::Continue; });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LBGK run: no result after 50 steps (the limit)");
    }
    EXPECT_FALSE(engine.Running());
}

TEST(DriveRun, ARunTheEngineEndsByItselfIsAFailure) {
    // A second run on one engine fails at once: the first run released the grids.
    LBComputationMCUnsafe engine(box(), 0.1, 10, -1, -1);
    driveRun(engine, Collision::LBGK, limits(10, 100), [](long, LBComputationMCUnsafe&) { return Next::Finish; });
    // Swallows any message box the failing second run raises. It must exist before that run
    // starts, and it stays in force until the end of the test.
    Strelo::Platform::ScopedMessageBoxHandler quiet([](const std::string&, const std::string&,
                                                       Strelo::Platform::MessageBoxButtons,
                                                       Strelo::Platform::MessageBoxIcon) {});
    try {
        driveRun(engine, Collision::LBGK, limits(10, 100), [](long, LBComputationMCUnsafe&) { return Next::Continue; });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // Only this part of the text is fixed here, which is enough to tell this failure from the
        // one for reaching the step limit.
        EXPECT_NE(std::string(e.what()).find("the engine ended the run by itself"), std::string::npos) << e.what();
    }
}

TEST(DriveRun, RefusesAnIntervalBelowOne) {
    LBComputationMCUnsafe engine(box(), 0.1, 1, -1, -1);
    // A bad argument gives std::invalid_argument, a logic_error, so a handler for the
    // std::runtime_error of a failed run does not catch it.
    EXPECT_THROW(
        driveRun(engine, Collision::LBGK, limits(0, 10), [](long, LBComputationMCUnsafe&) { return Next::Finish; }),
        std::invalid_argument);
}

}  // namespace
}  // namespace strelo_validate
