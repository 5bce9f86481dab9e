// Tests of the painter object: the colour scale, the range texts and ValuesChanged.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PainterFixture.h"
#include "support/AsciiGeometry.h"
#include "support/PainterTestAccess.h"

namespace vis_test {
namespace {

using Strelo::LB::Core::ILBVisComputation;
using Strelo::LB::Core::ValuesChangedEventArgs;
using Strelo::LB::Core::ValuesChangedEventHandler;
using Strelo::LB::MC::PainterTestAccess;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One call of the scale and the red, green and blue it must give. The order of the first three
// numbers is that of calcColor's parameters: minimum, maximum, value.
struct ColorCase {
    const char* what;
    double minVal;
    double maxVal;
    double val;
    int r;
    int g;
    int b;
};

// With t = (val - minVal) / (maxVal - minVal), each quarter of t moves one channel through 255,
// hence the factor 1020. A falling channel is 255 minus the truncated product, so t = 0.375 gives
// 255 - 127 = 128, while a rising one at t = 0.625 gives 127. The test for a maximum below 1e-08
// comes before the maximum is raised to a larger value, and a NaN t matches no band and ends in
// black.
TEST(CalcColor, FollowsTheFourBandsAndTheirExits) {
    const ColorCase cases[] = {
        {"minimum is blue", 0, 1, 0, 0, 0, 255},
        {"a quarter is cyan", 0, 1, 0.25, 0, 255, 255},
        {"a half is green", 0, 1, 0.5, 0, 255, 0},
        {"three quarters is yellow", 0, 1, 0.75, 255, 255, 0},
        {"maximum is red", 0, 1, 1, 255, 0, 0},
        {"0.1 gives green 102", 0, 1, 0.1, 0, 102, 255},
        {"(0.3 - 0.25) * 1020 lies just below 51", 0, 1, 0.3, 0, 255, 205},
        {"band 2 mid: 255 - trunc(127.5)", 0, 1, 0.375, 0, 255, 128},
        {"band 3 mid: red trunc(127.5), channels in RGB order", 0, 1, 0.625, 127, 255, 0},
        {"band 4 mid: 255 - trunc(127.5)", 0, 1, 0.875, 255, 128, 0},
        {"other range, t = 0.1", -2, 8, -1, 0, 102, 255},
        {"below the range clamps to blue", 0, 1, -3, 0, 0, 255},
        {"far below: a product beyond the int range clamps to 0", 0, 1, -1e300, 0, 0, 255},
        {"minus infinity is blue", 0, 1, -Inf, 0, 0, 255},
        {"above the range raises the maximum: red", 0, 1, 7, 255, 0, 0},
        {"plus infinity raises the maximum to infinity: t is NaN", 0, 1, Inf, 0, 0, 0},
        {"maximum below 1e-08 is black whatever the range", -5, -1, -3, 0, 0, 0},
        {"maximum below 1e-08 is black also for a large value", 0, 5e-9, 1e9, 0, 0, 0},
        {"maximum exactly 1e-08 is not below it", 0, 1e-08, 1e-08, 255, 0, 0},
        {"maximum just below 1e-08", 0, 9.999999999e-09, 0, 0, 0, 0},
        {"min = max = val: t = 0/0", 2, 2, 2, 0, 0, 0},
        {"NaN value", 0, 1, NaN, 0, 0, 0},
        {"NaN maximum passes the first test and gives a NaN t", 0, NaN, 0.5, 0, 0, 0},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PainterTestAccess::calcColor(c.minVal, c.maxVal, c.val), Color::FromArgb(c.r, c.g, c.b))
            << "calcColor(" << c.minVal << ", " << c.maxVal << ", " << c.val << ")";
    }
}

// The NaN case takes the exit to black, which must be as opaque as a colour from the bands.
TEST(CalcColor, IsOpaque) {
    EXPECT_EQ(PainterTestAccess::calcColor(0, 1, 0.3).A, 255);
    EXPECT_EQ(PainterTestAccess::calcColor(0, 1, NaN).A, 255);
}

// A 3 x 3 all-Fluid grid whose x velocity has the given minimum (node 0, 0) and maximum
// (node 2, 2); every other node is at rest.
GeoMatrix velocityRange(double lo, double hi) {
    // With the other nodes at rest, lo should not be above 0 nor hi below it, or the zeros would
    // become the minimum or maximum.
    GeoMatrix geo = strelo_test::geometryFromAscii({"...", "...", "..."});
    setNode(geo, 0, 0, 1.0, lo, 0.0);
    setNode(geo, 2, 2, 1.0, hi, 0.0);
    return geo;
}

// The same two values with their expected texts under either decimal separator.
struct TextCase {
    double lo;
    double hi;
    Range english;
    Range german;
};

// 1.03125 is exact in binary and so a true tie at the fourth decimal: it must go up to 1.0313,
// where rounding half to even would give 1.0312. -0.00004 rounds to zero and must lose its minus
// sign.
const TextCase textCases[] = {
    {-1.5, 1.03125, {"-1.5000", "1.0313"}, {"-1,5000", "1,0313"}},
    {-0.00004, 0.33333, {"0.0000", "0.3333"}, {"0,0000", "0,3333"}},
};

// The flag only selects the expected texts. The caller has to set the numeric locale beforehand,
// since the texts are formed while PaintField runs.
void expectRangeTexts(bool german) {
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(c.english.min + " .. " + c.english.max);
        Scene s(velocityRange(c.lo, c.hi));
        s.painter.PaintField(0, 3, 0, 3, SimTypeFlags::VelocityX, s.geo, s.g, GeoTransformMatrix());
        // Stops here if nothing was announced, because the next line reads the first entry.
        ASSERT_EQ(s.recorder.ranges.size(), 1u);
        EXPECT_EQ(s.recorder.ranges[0], german ? c.german : c.english);
    }
}

TEST(RangeTexts, UseFourDecimalsOfAnEnglishCulture) {
    ScopedNumericLocale locale("C");
    // A failed switch would leave the texts to whatever locale the process had, so the test stops
    // instead of judging them.
    ASSERT_TRUE(locale.active);
    expectRangeTexts(false);
}

TEST(RangeTexts, UseTheDecimalCommaOfAGermanCulture) {
    ScopedNumericLocale locale("de_DE.UTF-8");
    if (!locale.active) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/setup.sh generates it)";
    expectRangeTexts(true);
}

// Records the handler calls as a string of one letter each, which shows their number and their
// order in a single comparison.
class ValuesChangedTest : public ::testing::Test {
protected:
    ValuesChangedTest() : geo(velocityRange(-1.0, 1.0)), engine(geo, 0.1, 1, -1, -1), painter(engine) {}

    // One call to PaintField raises ValuesChanged once, so each subscription adds one letter to
    // calls.
    void announce() { painter.PaintField(0, 3, 0, 3, SimTypeFlags::VelocityX, geo, g, GeoTransformMatrix()); }

    // Every call makes a separate handler, even for the same name. To remove a subscription a test
    // must therefore keep the handler it added and pass that one again.
    ValuesChangedEventHandler recording(char name) {
        return ValuesChangedEventHandler([this, name](ILBVisComputation& sender, const ValuesChangedEventArgs&) {
            EXPECT_EQ(&sender, static_cast<ILBVisComputation*>(&painter));
            calls.push_back(name);
        });
    }

    // The order of these members matters: the engine is built from geo and the painter from the
    // engine, and C++ initialises members in the order of their declaration.
    GeoMatrix geo;
    LBComputationMCUnsafe engine;
    LBVisComputationMCUnsafe painter;
    RecordingGraphics g;
    std::string calls;
};

// Subscriptions form a list and not a set: adding a handler again adds a second call, and each
// removal takes away just one.
TEST_F(ValuesChangedTest, AHandlerSubscribedTwiceAndRemovedOnceIsCalledOnce) {
    const ValuesChangedEventHandler h = recording('h');
    painter.add_ValuesChanged(h);
    painter.add_ValuesChanged(h);
    announce();
    EXPECT_EQ(calls, "hh");
    painter.remove_ValuesChanged(h);
    calls.clear();
    announce();
    EXPECT_EQ(calls, "h");
    painter.remove_ValuesChanged(h);
    calls.clear();
    announce();
    EXPECT_EQ(calls, "");
}

// Removing the first match instead of the last would leave "ba", so the expected "ab" tells the
// two apart.
TEST_F(ValuesChangedTest, HandlersRunInSubscriptionOrderAndRemovalTakesTheMostRecent) {
    const ValuesChangedEventHandler a = recording('a');
    const ValuesChangedEventHandler b = recording('b');
    painter.add_ValuesChanged(a);
    painter.add_ValuesChanged(b);
    painter.add_ValuesChanged(a);
    announce();
    EXPECT_EQ(calls, "aba");
    painter.remove_ValuesChanged(a);
    calls.clear();
    announce();
    EXPECT_EQ(calls, "ab");
}

// Both handlers come from the same lambda and differ in identity only, so a comparison by the type
// of the callable would wrongly remove a.
TEST_F(ValuesChangedTest, RemovingAHandlerThatIsNotSubscribedChangesNothing) {
    const ValuesChangedEventHandler a = recording('a');
    const ValuesChangedEventHandler stranger = recording('s');
    painter.add_ValuesChanged(a);
    painter.remove_ValuesChanged(stranger);
    announce();
    EXPECT_EQ(calls, "a");
}

}  // namespace
}  // namespace vis_test
