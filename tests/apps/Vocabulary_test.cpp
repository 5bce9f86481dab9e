// The host library's names of the fields and of the arrow modes, which every host reads.

#include "apps/host/Vocabulary.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

namespace {

using Strelo::LB::Core::SimTypeFlags;
using strelo_sim::Field;
using strelo_sim::VectorMode;

TEST(FieldNames, EachFieldHasOneNameThatReadsBackAndItsPainterFlag) {
    struct Case {
        Field field;
        const char* name;
        SimTypeFlags flag;
    };
    const Case cases[] = {
        {Field::Pressure, "pressure", SimTypeFlags::Pressure}, {Field::Speed, "speed", SimTypeFlags::Speed},
        {Field::Ux, "ux", SimTypeFlags::VelocityX},           {Field::Uy, "uy", SimTypeFlags::VelocityY},
        {Field::Vorticity, "vorticity", SimTypeFlags::Vorticity},
    };
    // A field added to AllFields without a row here stops the test, since the loop below can check
    // just the fields it lists.
    ASSERT_EQ(std::size(cases), std::size(strelo_sim::AllFields));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(strelo_sim::fieldName(c.field), c.name);
        EXPECT_EQ(strelo_sim::fieldNamed(c.name), c.field);
        EXPECT_EQ(strelo_sim::fieldFlag(c.field), c.flag);
    }
    // Lookup matches the whole name exactly: a capital letter, a trailing space or an unlisted
    // word gives an empty optional, not the nearest field.
    for (const char* other : {"", "Speed", "velocity", "speed "}) EXPECT_FALSE(strelo_sim::fieldNamed(other)) << other;
    EXPECT_EQ(strelo_sim::fieldList(), "pressure, speed, ux, uy or vorticity");
    // With true, each name gets its own double quotes, while the commas and the closing "or" stay
    // outside them.
    EXPECT_EQ(strelo_sim::fieldList(true), "\"pressure\", \"speed\", \"ux\", \"uy\" or \"vorticity\"");
}

TEST(ArrowNames, EachSpellingGivesItsModeAndEachModeItsName) {
    struct Case {
        const char* text;
        std::optional<VectorMode> mode;
    };
    const Case cases[] = {
        {"none", VectorMode::None},  {"grey", VectorMode::Grey},    {"gray", VectorMode::Grey},
        {"colour", VectorMode::Colour}, {"color", VectorMode::Colour}, {"", std::nullopt},
        {"Grey", std::nullopt},      {"colours", std::nullopt},
    };
    // Both sides are optionals, so a nullopt row checks that the text is refused, and the two
    // spellings of a mode must give the same value.
    for (const Case& c : cases) EXPECT_EQ(strelo_sim::vectorModeNamed(c.text), c.mode) << '"' << c.text << '"';
    EXPECT_STREQ(strelo_sim::vectorName(VectorMode::None), "none");
    EXPECT_STREQ(strelo_sim::vectorName(VectorMode::Grey), "grey");
    EXPECT_STREQ(strelo_sim::vectorName(VectorMode::Colour), "colour");
    // The page offers the names only; the alternatives are American spellings of two of them.
    std::string names;
    // Joining the spellings in table order makes this a check of order too: "none", then "none
    // grey", then "none grey colour". The space is added just when something precedes it, and an
    // entry marked as an alternative is passed over.
    for (const strelo_sim::VectorSpelling& s : strelo_sim::vectorSpellings())
        if (!s.alternative) names += std::string(names.empty() ? "" : " ") + s.text;
    EXPECT_EQ(names, "none grey colour");
}

}  // namespace
