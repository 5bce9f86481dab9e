// The lattice state copied out of an engine and put back: a run restored from it goes on bit
// for bit as the run it was taken from.

#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;

const std::vector<std::string> Channel = {
    "##########",
    "V.......oD",
    "V..##....D",
    "V..x#..5.D",
    "V........D",
    "##########",
};

std::unique_ptr<Engine> startedChannel() {
    return makeStartedEngine(Channel, 0.05, {.inletUx = 0.05, .outletRho = 1.0});
}

TEST(EngineState, ARestoredEngineGoesOnBitForBitAsTheOriginal) {
    for (const Strelo::LB::MC::CollisionRow& op : Strelo::LB::MC::CollisionRows) {
        SCOPED_TRACE(std::string(op.name));
        auto original = startedChannel();
        Access::stepFast(*original, op.collision, 23);
        Strelo::LB::MC::LBState state;
        ASSERT_TRUE(original->CopyState(state));

        auto restored = startedChannel();
        restored->RestoreState(state);
        Access::stepFast(*original, op.collision, 17);
        Access::stepFast(*restored, op.collision, 17);
        for (int x = 0; x < Access::nx(*original); ++x) {
            for (int y = 0; y < Access::ny(*original); ++y) {
                for (int k = 0; k < 9; ++k) {
                    ASSERT_TRUE(sameBits(Access::f(*restored)[x][y][k], Access::f(*original)[x][y][k]))
                        << "population " << k << " at (" << x << ", " << y << ")";
                }
                ASSERT_TRUE(sameBits(Access::rho(*restored)[x][y], Access::rho(*original)[x][y]));
                ASSERT_TRUE(sameBits(Access::ux(*restored)[x][y], Access::ux(*original)[x][y]));
                ASSERT_TRUE(sameBits(Access::uy(*restored)[x][y], Access::uy(*original)[x][y]));
            }
        }
    }
}

// The codes come back too, and the fast stepper follows them: a node turned into a wall after
// the copy is fluid again after the restore.
TEST(EngineState, RestoresTheNodeCodesAndTheStepperFollowsThem) {
    auto original = startedChannel();
    Access::stepFast(*original, Strelo::LB::MC::Collision::LBGK, 5);
    Strelo::LB::MC::LBState state;
    ASSERT_TRUE(original->CopyState(state));
    auto twin = startedChannel();
    twin->RestoreState(state);

    // A wall where the copy has fluid, through an update, which the stepper follows.
    const Strelo::Geometries::GeoMatrix geo = geometryFromAscii(Channel, {.inletUx = 0.05, .outletRho = 1.0});
    Strelo::Geometries::GeoMatrix walled = geo;
    walled.SetCode(4, 4, 1.0);
    original->UpdateMatrices(walled, geo);
    ASSERT_EQ(Access::geomat(*original)[4][4], 1.0);
    original->RestoreState(state);
    EXPECT_EQ(Access::geomat(*original)[4][4], 0.0);
    Access::stepFast(*original, Strelo::LB::MC::Collision::LBGK, 9);
    Access::stepFast(*twin, Strelo::LB::MC::Collision::LBGK, 9);
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(sameBits(Access::f(*original)[4][4][k], Access::f(*twin)[4][4][k]));
}

TEST(EngineState, RefusesWhatDoesNotFitAndChangesNothing) {
    auto engine = startedChannel();
    Access::stepFast(*engine, Strelo::LB::MC::Collision::LBGK, 3);
    Strelo::LB::MC::LBState good;
    ASSERT_TRUE(engine->CopyState(good));
    const Block before = populations(*engine, 3, 3);

    Strelo::LB::MC::LBState otherSize = good;
    otherSize.nx = good.nx + 1;
    Strelo::LB::MC::LBState shortArrays = good;
    shortArrays.ux.pop_back();
    for (Strelo::LB::MC::LBState* bad : {&otherSize, &shortArrays}) {
        for (double& v : bad->populations) v = 0.5;
        EXPECT_THROW(engine->RestoreState(*bad), std::invalid_argument);
    }
    expectBlockBitEq(populations(*engine, 3, 3), before);

    // Without populations: nothing to copy, nothing to restore into.
    auto fresh = makeEngine(Channel);
    Strelo::LB::MC::LBState untouched;
    untouched.nx = 7;
    EXPECT_FALSE(fresh->CopyState(untouched));
    EXPECT_EQ(untouched.nx, 7);
    EXPECT_THROW(fresh->RestoreState(good), std::logic_error);
}

}  // namespace
