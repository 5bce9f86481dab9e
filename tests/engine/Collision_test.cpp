// Tests of the collision operators' name table and of the engine refusing a value no row has.

#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "Strelo.LB.MC/Collision.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionRow;
using Strelo::LB::MC::CollisionRows;

// A value of the enum's type that no row has.
constexpr Collision NoOperator = static_cast<Collision>(Strelo::LB::MC::CollisionCount);

TEST(CollisionNames, EveryRowRoundTripsThroughItsNumberNameAndSpelling) {
    for (const CollisionRow& row : CollisionRows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(Strelo::LB::MC::CollisionName(row.collision), row.name);
        EXPECT_STREQ(Strelo::LB::MC::CollisionSpelling(row.collision), row.spelling);
        EXPECT_EQ(Strelo::LB::MC::ParseCollision(row.spelling), row.collision);
        const auto number = static_cast<unsigned>(Strelo::LB::MC::CollisionIndex(row.collision));
        EXPECT_EQ(Strelo::LB::MC::CollisionOfNumber(number), row.collision);
        EXPECT_NE(Strelo::LB::MC::CollisionSpellings().find(row.spelling), std::string::npos);
    }
}

// What the hosts print and parse and what a checkpoint stores, fixed: the file formats, run.json
// and the command lines depend on them.
TEST(CollisionNames, TheNumbersNamesAndSpellingsOfTheOperators) {
    struct Expected {
        Collision collision;
        unsigned number;
        const char* name;
        const char* spelling;
    };
    const Expected expected[] = {{Collision::LBGK, 0, "LBGK", "lbgk"}, {Collision::MRT, 1, "MRT", "mrt"},
                                {Collision::TRT, 2, "TRT", "trt"}};
    ASSERT_EQ(std::size(expected), CollisionRows.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Strelo::LB::MC::CollisionIndex(e.collision), e.number);
        EXPECT_STREQ(Strelo::LB::MC::CollisionName(e.collision), e.name);
        EXPECT_EQ(Strelo::LB::MC::ParseCollision(e.spelling), e.collision);
    }
}

TEST(CollisionNames, OtherTextsAndNumbersAreRefusedAndTheKnownSpellingsListed) {
    for (const char* text : {"", "bgk", "LBGK", "Mrt", "mrt ", " lbgk", "Trt", "trt2"}) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        EXPECT_EQ(Strelo::LB::MC::ParseCollision(text), std::nullopt);
    }
    EXPECT_EQ(Strelo::LB::MC::CollisionOfNumber(static_cast<unsigned>(CollisionRows.size())), std::nullopt);
    EXPECT_EQ(Strelo::LB::MC::CollisionOfNumber(255), std::nullopt);
    EXPECT_EQ(Strelo::LB::MC::CollisionSpellings(), "lbgk, mrt or trt");
    EXPECT_EQ(Strelo::LB::MC::CollisionSpellings("\""), "\"lbgk\", \"mrt\" or \"trt\"");
    try {
        (void)Strelo::LB::MC::CollisionName(NoOperator);
        ADD_FAILURE() << "named";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "collision operator 3 is not one of the 3 operators of the engine");
    }
}

// The engine's entries that take an operator refuse one no row has, before they start or
// change anything.
TEST(CollisionNames, TheEngineRefusesAnOperatorNoRowHas) {
    auto engine = makeStartedEngine({"#####", "#...#", "#####"});
    const Block before = populations(*engine, 1, 1);
    EXPECT_THROW(Access::collide(*engine, NoOperator), std::invalid_argument);
    EXPECT_THROW(Access::stepFast(*engine, NoOperator, 1), std::invalid_argument);
    expectBlockBitEq(populations(*engine, 1, 1), before);
    EXPECT_THROW(engine->Run(NoOperator), std::invalid_argument);
    EXPECT_FALSE(engine->Running());
}

}  // namespace
