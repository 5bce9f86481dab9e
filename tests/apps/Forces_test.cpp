// Tests of the force file, the coefficients, the Strouhal estimate and the obstacle rectangle.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/Forces.h"
#include "Options.h"
#include "RunPlan.h"
#include "apps/host/Scenarios.h"

namespace {

using Strelo::Geometries::GeoMatrix;
// Third index of Matrix().Get: 2 reads the node code and 4 the x velocity. The benchmark test
// below also reads 0 and 1, the node's position.
constexpr int Code = 2, Ux = 4;

// Puts a program name in front so that the options start at argv[1], as on a real command line.
// The pointers in argv point into the strings of args, so args must not change once they are
// collected; that is why the name is inserted first.
strelo_sim::Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "strelo-sim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return strelo_sim::parseCommandLine(static_cast<int>(argv.size()), argv.data()).options;
}

// The number after `label` in `text`; NaN when the label is missing.
double numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::nan("");
    // stod stops at the first character that is not part of a number, so the text after the value
    // does no harm. The NaN returned for a missing label fails every EXPECT_NEAR, since no
    // comparison with NaN holds.
    return std::stod(text.substr(at + label.size()));
}

TEST(ForceFile, HeaderNamesTheReferencesAndLinesHoldTheCoefficients) {
    strelo_sim::ForceSettings s;
    s.length = 4.0;
    s.velocity = 0.5;  // rho0 U^2 L = 1: the coefficients are 2 F exactly
    // The upper bounds are exclusive: x runs from 3 to 8 and y from 2 to 7, as the header's "<"
    // signs say.
    s.region = strelo_sim::NodeRect{3, 9, 2, 8};
    EXPECT_EQ(strelo_sim::forceHeader(s),
              "# reference length L = 4 nodes, reference velocity U = 0.5 (lattice units), density rho0 = 1; "
              "Cd = 2 Fx / (rho0 U^2 L), Cl = 2 Fy / (rho0 U^2 L); forces on the wall nodes 3 <= x < 9, "
              "2 <= y < 8\nstep,time,Fx,Fy,Cd,Cl\n");
    // Cd = 2 * 0.125 / (0.5^2 * 4) = 0.25 and Cl = 2 * -0.375 / 1 = -0.75. Every input is exact in
    // binary, so the line can be compared as text.
    EXPECT_EQ(strelo_sim::forceLine(s, 40, 0.25, 0.125, -0.375), "40,0.25,0.125,-0.375,0.25,-0.75\n");
    // With no region set, the header has to speak of every wall node instead of printing bounds.
    s.region.reset();
    s.length = 20.0;
    s.velocity = 0.1;
    EXPECT_NE(strelo_sim::forceHeader(s).find("L = 20 nodes, reference velocity U = 0.1 (lattice units)"),
              std::string::npos);
    EXPECT_NE(strelo_sim::forceHeader(s).find("forces on every wall node\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(strelo_sim::forceCoefficient(s, 0.3), 2.0 * 0.3 / (0.01 * 20.0));
}

TEST(ForceSignal, MeanAndAmplitudeAreThoseOfTheValues) {
    const strelo_sim::SignalStats st = strelo_sim::signalStats({1.0, 3.0, 2.0, -1.0});
    // The amplitude is half the range, (3 - (-1)) / 2 = 2, not the largest distance from the mean,
    // which would be 2.25.
    EXPECT_DOUBLE_EQ(st.mean, 1.25);
    EXPECT_DOUBLE_EQ(st.amplitude, 2.0);
}

TEST(ForceSignal, CrossingsGiveTheFrequencyOfASineOnlyOverTwoPeriods) {
    struct Case {
        const char* name;
        double frequency;  // per unit of t
        double mean;
        double phase;
        double span;  // of t
        double dt;
        bool periodic;
    };
    // The spans hold about 10.7, 7.5, 3.7 and 1.8 periods. In "offset" the mean 1.3 exceeds the
    // swing of 0.7, so the signal never reaches zero and only crossings of its mean can give a
    // frequency.
    for (const Case& c : {Case{"coarse", 1.0 / 37.3, 0.0, 0.4, 400.0, 1.0, true},
                          Case{"offset", 0.0015, 1.3, 2.0, 5000.0, 10.0, true},
                          Case{"fine", 3.7, -0.2, 5.5, 1.0, 0.001, true},
                          Case{"under two periods", 0.01, 0.0, 0.1, 180.0, 1.0, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> t, v;
        for (double x = 0.0; x <= c.span; x += c.dt) {
            t.push_back(x);
            v.push_back(c.mean + 0.7 * std::sin(2.0 * std::numbers::pi * c.frequency * x + c.phase));
        }
        const std::optional<double> f = strelo_sim::crossingFrequency(t, v);
        ASSERT_EQ(f.has_value(), c.periodic);
        if (f) {
            EXPECT_NEAR(*f / c.frequency, 1.0, 2e-3);
        }
    }
    // A constant signal crosses nothing, so there is no frequency at all rather than a frequency
    // of zero.
    EXPECT_FALSE(strelo_sim::crossingFrequency({0, 1, 2, 3}, {1, 1, 1, 1}).has_value());
}

TEST(ForceSignal, SummaryUsesTheLastHalfAndGivesTheStrouhalNumber) {
    strelo_sim::ForceSettings s;
    s.length = 20.0;
    s.velocity = 0.1;
    constexpr double frequency = 0.0015;  // St = f L / U = 0.3
    std::vector<long long> steps;
    std::vector<double> cd, cl;
    for (long long step = 10; step <= 8000; step += 10) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(step);
        // The first 400 samples hold values far from the later ones. If even a few entered the
        // statistics, the means and amplitudes expected below would be missed.
        const bool startUp = step <= 4000;
        steps.push_back(step);
        // The drag swings at twice the lift's frequency, so a Strouhal number taken from the drag
        // would come out as 0.6 instead of 0.3.
        cd.push_back(startUp ? 10.0 : 1.4 + 0.01 * std::cos(2.0 * phase));
        cl.push_back(startUp ? 5.0 : 0.02 + 0.5 * std::sin(phase));
    }
    const std::string text = strelo_sim::forceSummary(s, steps, cd, cl);
    SCOPED_TRACE(text);
    EXPECT_NEAR(numberAfter(text, "Cd mean "), 1.4, 2e-3);
    EXPECT_NEAR(numberAfter(text, ", amplitude "), 0.01, 1e-4);
    // The last half spans 3990 steps, or 5.985 periods. That is not quite a whole number, so the
    // sine does not cancel exactly and the mean needs some tolerance.
    EXPECT_NEAR(numberAfter(text, "Cl mean "), 0.02, 5e-3);
    // Both coefficients carry the label ", amplitude " and the search takes the first one, so the
    // text is cut at "; Cl" to reach the lift's.
    EXPECT_NEAR(numberAfter(text.substr(text.find("; Cl")), ", amplitude "), 0.5, 1e-3);
    EXPECT_NEAR(numberAfter(text, "St "), 0.3, 1e-3);
    EXPECT_NE(text.find("(last 400 of 800 samples)"), std::string::npos);

    // The dying pressure waves around a steady flow are no shedding.
    std::vector<double> steady;
    // This wave completes more than six periods in the last half, so counting periods would not
    // rule it out. What sets it apart is its size, 4e-4 against the 0.5 of the shedding lift.
    for (long long step : steps) steady.push_back(0.012 + 4e-4 * std::sin(0.01 * static_cast<double>(step)));
    EXPECT_NE(strelo_sim::forceSummary(s, steps, cd, steady).find("; no periodic lift"), std::string::npos);
    // 240 samples, of which the last 120 span 1190 steps: 1.8 periods.
    const std::vector<long long> fewSteps(steps.end() - 240, steps.end());
    // All three series are cut at the same place because they are matched by index. The cut lies
    // wholly after the start-up, so only the short span can be the reason for finding no period.
    const std::vector<double> fewCd(cd.end() - 240, cd.end()), fewCl(cl.end() - 240, cl.end());
    EXPECT_NE(strelo_sim::forceSummary(s, fewSteps, fewCd, fewCl).find("; no periodic lift"), std::string::npos);
}

// The benchmark cylinder ---------------------------------------------------------------------

TEST(BenchmarkCylinder, ChannelIs22By4Point1DiametersWithAParabolaOfOneAndAHalfTheMean) {
    const strelo_sim::Scenario& s = *strelo_sim::findScenario("cylinder-benchmark");
    EXPECT_EQ(s.reynolds, 20.0);
    for (int d : {4, 10, 20}) {
        SCOPED_TRACE(d);
        const GeoMatrix g = s.build(d, 0.08, 1.0);
        EXPECT_EQ(g.SizeX(), 22 * d + 2);
        // The height is rounded to whole nodes before the two wall rows are added: d = 4 gives
        // 16.4, hence 16 + 2 = 18.
        EXPECT_EQ(g.SizeY(), std::lround(4.1 * d) + 2);
        double peak = 0.0;
        double sumX = 0.0, sumY = 0.0;
        int disc = 0;
        for (int x = 0; x < g.SizeX(); ++x)
            for (int y = 0; y < g.SizeY(); ++y) {
                const double code = g.Matrix().Get(x, y, Code);
                if (code == 2.0) peak = std::max(peak, g.Matrix().Get(x, y, Ux));
                // Skipping the first column and the top and bottom rows leaves only the wall nodes
                // of the disc.
                if (code == 1.0 && x > 0 && y > 0 && y < g.SizeY() - 1) {
                    sumX += g.Matrix().Get(x, y, 0);
                    sumY += g.Matrix().Get(x, y, 1);
                    ++disc;
                }
            }
        EXPECT_LE(peak, 1.5 * 0.08 + 1e-15);
        // No node need lie on the channel's centre line, so the sampled peak may fall short of 1.5
        // times the mean. At d = 4 it may lie between 0.09 and 0.12.
        EXPECT_GE(peak, 1.5 * 0.08 * (1.0 - 1.0 / d));
        ASSERT_GT(disc, 0);
        // Positions are in diameters, so 0.5 / d is half a node spacing.
        EXPECT_NEAR(sumX / disc, 2.0, 0.5 / d);  // the centre 2 D from the inlet and the bottom wall
        EXPECT_NEAR(sumY / disc, 2.0, 0.5 / d);
    }
    const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({"--scenario", "cylinder-benchmark", "--re", "100"}));
    EXPECT_DOUBLE_EQ(plan.referenceVelocity, 0.1) << "the velocity is the mean inflow";
    // Resolution and velocity are left at their defaults, 20 and 0.1. This gives nu = 0.02, tau =
    // 3 * 0.02 + 0.5 = 0.56 and Ma = 0.1 * sqrt(3) = 0.173, the numbers in the text below.
    EXPECT_DOUBLE_EQ(plan.nu, 0.1 * 20 / 100.0);
    EXPECT_NE(plan.flowNumbers.find("Re 100, Ma 0.173, tau 0.56, lattice velocity 0.1 (mean inflow; peak 0.15), "
                                    "diameter 20 nodes"),
              std::string::npos)
        << plan.flowNumbers;
}

TEST(BenchmarkCylinder, ObstacleRectangleHoldsTheDiscAndLeavesTheChannelWallsOut) {
    for (const char* name : {"cylinder-benchmark", "cylinder"}) {
        const strelo_sim::Scenario& s = *strelo_sim::findScenario(name);
        ASSERT_NE(s.obstacle, nullptr);
        // Odd and even diameters round the disc's edges differently, so both kinds are tried.
        for (int d : {4, 5, 7, 16, 20, 33}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(d));
            const GeoMatrix g = s.build(d, 0.1, 1.0);
            const strelo_sim::NodeRect r = s.obstacle(d);
            ASSERT_GE(r.x0, 1);
            ASSERT_GE(r.y0, 1);
            // y1 is exclusive, so it may equal the index of the top wall row and still leave that
            // row out.
            ASSERT_LE(r.y1, g.SizeY() - 1);
            ASSERT_LT(r.x1, g.SizeX() - 1);
            int inside = 0;
            for (int x = 0; x < g.SizeX(); ++x)
                for (int y = 0; y < g.SizeY(); ++y) {
                    if (g.Matrix().Get(x, y, Code) != 1.0) continue;
                    const bool in = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                    const bool channelWall = y == 0 || y == g.SizeY() - 1;
                    // This checks both directions: no disc node is missed, and no channel wall
                    // node is caught.
                    EXPECT_EQ(in, !channelWall) << x << "," << y;
                    inside += in ? 1 : 0;
                }
            // Without a disc the check above would pass on the channel walls alone.
            EXPECT_GT(inside, 0);
            // No wider than the disc with a margin of a node or two: the rest is fluid.
            EXPECT_LE(r.x1 - r.x0, d + 4);
            EXPECT_LE(r.y1 - r.y0, d + 4);
        }
    }
}

TEST(ForcePlan, ScenarioTakesItsObstacleAndAChannelEveryWall) {
    const strelo_sim::RunPlan plan = strelo_sim::planRun(
        parse({"--scenario", "cylinder-benchmark", "--resolution", "8", "--every", "50", "--forces"}));
    ASSERT_TRUE(plan.forces.has_value());
    // With no --forces-every given, the force interval follows --every.
    EXPECT_EQ(plan.forces->every, 50);
    EXPECT_EQ(plan.forces->length, 8.0);
    EXPECT_DOUBLE_EQ(plan.forces->velocity, 0.1);
    ASSERT_TRUE(plan.forces->region.has_value());
    EXPECT_EQ(plan.forces->region->x0, strelo_sim::findScenario("cylinder-benchmark")->obstacle(8).x0);

    const strelo_sim::RunPlan channel =
        strelo_sim::planRun(parse({"--scenario", "channel", "--forces", "--forces-every", "7"}));
    ASSERT_TRUE(channel.forces.has_value());
    EXPECT_EQ(channel.forces->every, 7);
    EXPECT_FALSE(channel.forces->region.has_value()) << "no obstacle: every wall counts";
    EXPECT_FALSE(strelo_sim::planRun(parse({"--scenario", "channel"})).forces.has_value());
}

// A walled box of 8 x 6 nodes with, optionally, a wall node inside it.
GeoMatrix box(bool body, bool bodyTouchesWall) {
    GeoMatrix g(8, 6);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 6; ++y)
            if (x == 0 || y == 0 || x == 7 || y == 5) g.SetCode(x, y, 1.0);
    // At y = 1 the node touches the bottom wall row; at y = 3 fluid rows separate it from both
    // walls.
    if (body) g.SetCode(4, bodyTouchesWall ? 1 : 3, 1.0);
    return g;
}

TEST(ForcePlan, ABodyIsAWallClearOfTheGridsBorder) {
    EXPECT_FALSE(strelo_sim::hasBody(box(false, false)));
    EXPECT_TRUE(strelo_sim::hasBody(box(true, false)));
    EXPECT_FALSE(strelo_sim::hasBody(box(true, true))) << "a bump on the bottom wall is the container's";
    EXPECT_FALSE(strelo_sim::hasBody(strelo_sim::findScenario("cavity")->build(8, 0.1, 1.0)));
    EXPECT_TRUE(strelo_sim::hasBody(strelo_sim::findScenario("cylinder")->build(8, 0.1, 1.0)));
}

TEST(ForcePlan, WithoutABodyTheRunWarnsThatTheForcesAreTheContainers) {
    const auto warned = [](const std::vector<std::string>& args) {
        const strelo_sim::RunPlan plan = strelo_sim::planRun(parse(args));
        // Both fragments must occur in the same warning; the words between them are left free.
        for (const std::string& w : plan.warnings)
            if (w.find("--forces: the ") != std::string::npos && w.find("has no body in its flow") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(warned({"--scenario", "cavity", "--resolution", "8", "--forces"}));
    EXPECT_TRUE(warned({"--scenario", "channel", "--resolution", "8", "--forces"}));
    EXPECT_FALSE(warned({"--scenario", "cylinder", "--resolution", "8", "--forces"}));
    // The same cavity without --forces must stay silent, since no forces were asked for.
    EXPECT_FALSE(warned({"--scenario", "cavity", "--resolution", "8"}));
}

}  // namespace
