// Tests of the recording drawing surface.

#include "platform/RecordingGraphics.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Strelo::Platform;

// The pen and brush change colour between calls, so the test passes only if each record copies the
// colour when the call is made.
TEST(RecordingGraphics, KeepsEveryCallInOrderWithTheColourAtThatMoment) {
    RecordingGraphics g;
    Pen pen(Color::Gray());
    SolidBrush brush(Color::Red());
    g.DrawLine(pen, 1, 2, 3, 4);
    pen.SetColor(Color::FromArgb(1, 2, 3));
    g.DrawLine(pen, 0.5f, 1.5f, -2.25f, 8.0f);
    g.FillRectangle(brush, 10.5f, 20.5f, 11.0f, 12.0f);
    brush.SetColor(Color::FromArgb(9, 8, 7));
    g.FillRectangle(brush, 0.0f, 0.0f, 1.0f, 1.0f);
    // Comes after the last draw: a record that still referred to the pen would now read red
    // instead of gray or (1, 2, 3).
    pen.SetColor(Color::Red());

    // The coordinates are exact in binary, so comparing floats with == is reliable here.
    const std::vector<GraphicsRecord> expected{
        LineIntRecord{Color::FromArgb(128, 128, 128), 1, 2, 3, 4},
        LineFloatRecord{Color::FromArgb(1, 2, 3), 0.5f, 1.5f, -2.25f, 8.0f},
        FillRecord{Color::FromArgb(255, 0, 0), 10.5f, 20.5f, 11.0f, 12.0f},
        FillRecord{Color::FromArgb(9, 8, 7), 0.0f, 0.0f, 1.0f, 1.0f},
    };
    EXPECT_EQ(g.Records(), expected);
    EXPECT_EQ(g.Count(), 4u);
    EXPECT_EQ(g.RecordsOf<FillRecord>().size(), 2u);
    // The extra parentheses stop the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(g.RecordsOf<LineIntRecord>(), (std::vector<LineIntRecord>{LineIntRecord{Color::Gray(), 1, 2, 3, 4}}));
    g.Clear();
    EXPECT_EQ(g.Count(), 0u);
}

// Both calls pass equal numbers, so only the argument types select the overload and thus the
// record type.
TEST(RecordingGraphics, KeepsTheIntAndTheFloatLineApart) {
    RecordingGraphics g;
    const Pen pen(Color::Gray());
    g.DrawLine(pen, 1, 2, 3, 4);
    g.DrawLine(pen, 1.0f, 2.0f, 3.0f, 4.0f);
    // Stops the test here on a wrong count, since the indexing below needs two records.
    ASSERT_EQ(g.Count(), 2u);
    EXPECT_TRUE(std::holds_alternative<LineIntRecord>(g.Records()[0]));
    EXPECT_TRUE(std::holds_alternative<LineFloatRecord>(g.Records()[1]));
}

TEST(RecordingGraphics, FailsOnRequestAfterTheGivenNumberOfCalls) {
    RecordingGraphics g;
    const Pen pen(Color::Gray());
    const SolidBrush brush(Color::Red());
    // Lines and fills share one allowance: one of each uses up the 2, then both kinds throw and
    // add no record.
    g.FailAfter(2);
    g.DrawLine(pen, 0, 0, 1, 1);
    g.FillRectangle(brush, 0, 0, 1, 1);
    EXPECT_THROW(g.DrawLine(pen, 0.0f, 0.0f, 1.0f, 1.0f), std::runtime_error);
    EXPECT_THROW(g.FillRectangle(brush, 0, 0, 1, 1), std::runtime_error);
    EXPECT_EQ(g.Count(), 2u);
    // With 0 the very next call throws.
    g.FailAfter(0);
    EXPECT_THROW(g.DrawLine(pen, 0, 0, 1, 1), std::runtime_error);
}

TEST(RecordingGraphics, PrintsRecordsReadably) {
    std::ostringstream os;
    os << GraphicsRecord{LineIntRecord{Color::FromArgb(0, 255, 0), 1, 2, 3, 4}} << "; "
       << GraphicsRecord{FillRecord{Color::FromArgb(1, 2, 3), 0.5f, 1.5f, 2.0f, 2.0f}};
    // Default stream formatting drops trailing zeros, so 2.0f prints as 2.
    EXPECT_EQ(os.str(), "DrawLine(int rgb(0, 255, 0), 1, 2, 3, 4); FillRectangle(rgb(1, 2, 3), 0.5, 1.5, 2, 2)");
}

}  // namespace
