// The steered simulation: commands against a running engine, frames and downloads.

#include "Session.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <sstream>
#include <thread>

#include "GeoEdit.h"
#include "apps/host/FieldRange.h"
#include "apps/host/WallCuts.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/Threading.h"
#include "Json.h"

namespace strelo_live {
namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;

// Waits up to ten seconds for `condition`, looking every millisecond.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

JsonObject status(const Session& s) {
    std::uint64_t cursor = 0;
    return std::get<JsonObject>(parseJson(s.StatusJson(cursor)).value);
}

double number(const JsonObject& o, const char* key) { return std::get<double>(o.at(key).value); }

// The pure black pixels of a frame's PNG.
int blackPixels(const RenderedFrame& frame) {
    struct Source {
        const std::vector<unsigned char>& bytes;
        std::size_t at = 0;
    } source{frame.png};
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto& s = *static_cast<Source*>(closure);
        if (s.bytes.size() - s.at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, s.bytes.data() + s.at, length);
        s.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> png(
        cairo_image_surface_create_from_png_stream(read, &source), &cairo_surface_destroy);
    EXPECT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) return -1;
    cairo_surface_flush(png.get());
    const unsigned char* data = cairo_image_surface_get_data(png.get());
    const int stride = cairo_image_surface_get_stride(png.get());
    int black = 0;
    for (int y = 0; y < cairo_image_surface_get_height(png.get()); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(png.get()); ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x), 4);
            if ((pixel & 0xffffff) == 0) ++black;
        }
    return black;
}

class LiveSession : public ::testing::Test {
protected:
    static SessionSetup setup() {
        SessionSetup s;
        s.scenario = "channel";
        s.resolution = 8;  // 34 x 10 nodes
        s.threads = 1;
        s.startPaused = true;
        return s;
    }
    Session session{setup()};
};

TEST_F(LiveSession, APausedRunHoldsItsStepAndSteppingAdvancesByTheStepsAsked) {
    EXPECT_EQ(session.Step(), 0);
    EXPECT_EQ(session.Apply(StepCmd{25}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 25; })) << "at " << session.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(session.Step(), 25) << "the run pauses at the step asked for, not later";
    EXPECT_TRUE(session.Paused());
    EXPECT_EQ(session.Apply(ResumeCmd{}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() > 300; }));
    EXPECT_EQ(session.Apply(StepCmd{1}), "step: the run is going; expected a pause first");
    EXPECT_EQ(session.Apply(PauseCmd{}), std::nullopt);
    // Paused means no more reports: the count stands still between two looks far apart.
    ASSERT_TRUE(eventually([&] {
        const long long a = session.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return session.Step() == a;
    }));
    const long long held = session.Step();
    EXPECT_EQ(session.Apply(StepCmd{1}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == held + 1; }));
}

// Steps in passes of several between two reports, or one report a step: a Step of n from
// any step lands on exactly n more, with the same flow to the bit.
TEST(LiveSteps, AStepOfNFromAnyStepLandsOnExactlyNMoreWithTheSameFlow) {
    SessionSetup setup;
    setup.scenario = "channel";
    setup.resolution = 8;
    setup.threads = 2;
    setup.startPaused = true;
    const auto run = [&](const std::vector<int>& counts) {
        Session session(setup);
        long long total = 0;
        for (const int n : counts) {
            EXPECT_EQ(session.Apply(StepCmd{n}), std::nullopt);
            total += n;
            EXPECT_TRUE(eventually([&] { return session.Step() == total; })) << "at " << session.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(session.Step(), total) << "parked at the step asked for, not later";
        }
        return session.FieldsVtk();
    };
    const std::string direct = run({60});
    struct Case {
        const char* name;
        std::vector<int> counts;
    };
    for (const Case& c : {Case{"a multiple of the probe's steps, then one off them", {50, 10}},
                          Case{"off the probe's steps, then on from there", {7, 3, 25, 25}},
                          Case{"single steps among long ones", {1, 1, 1, 57}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.counts), direct);
    }
}

// A Resume from a step off the probe's steps goes on through the next of them: the samples
// stay every ProbeEvery steps, none missed, and a pause parks on one of them.
TEST_F(LiveSession, AResumeFromAnyStepKeepsTheProbesSamplesEveryTenSteps) {
    EXPECT_EQ(session.Apply(ProbeCmd{{20, 5}}), std::nullopt);
    EXPECT_EQ(session.Apply(StepCmd{13}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 13; }));
    EXPECT_EQ(session.Apply(ResumeCmd{}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() > 200; }));
    EXPECT_EQ(session.Apply(PauseCmd{}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Paused() && session.Step() % ProbeEvery == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long held = session.Step();
    const std::string csv = session.ProbeCsv();
    std::istringstream rows(csv);
    std::string row;
    std::getline(rows, row);
    long long expected = ProbeEvery;
    while (std::getline(rows, row)) {
        EXPECT_EQ(std::stoll(row.substr(0, row.find(','))), expected) << row;
        expected += ProbeEvery;
    }
    EXPECT_EQ(expected - ProbeEvery, held) << "a sample at every tenth step up to the park";
}

// The run a scenario gets without flow settings is a safe one: Mach at most 0.1, tau at
// least 0.55; the Reynolds number stays the scenario's.
TEST(LiveDefaults, EveryScenariosDefaultRunIsSafe) {
    for (const strelo_sim::Scenario& scenario : strelo_sim::scenarios()) {
        SCOPED_TRACE(scenario.name);
        SessionSetup setup;
        setup.scenario = scenario.name;
        setup.threads = 1;
        setup.startPaused = true;
        const Session session(setup);
        const JsonObject s = status(session);
        EXPECT_LE(number(s, "ma"), 0.1);
        EXPECT_GE(number(s, "tau"), MinDefaultTau);
        EXPECT_NEAR(number(s, "re"), scenario.reynolds, 1e-9 * scenario.reynolds);
    }
    SessionSetup given;
    given.scenario = "cylinder";
    given.resolution = 16;
    given.threads = 1;
    given.startPaused = true;
    EXPECT_LT(number(status(Session(given)), "tau"), MinDefaultTau) << "a resolution asked for is kept";
}

// A scenario's status gives the world time (its length scale over its reference velocity per
// unit), summed over a resize, and names those units.
TEST_F(LiveSession, TheStatusGivesTheWorldTimeInTheScenariosUnits) {
    const JsonObject units = std::get<JsonObject>(status(session).at("units").value);
    EXPECT_EQ(std::get<std::string>(units.at("length").value), "channel height");
    EXPECT_EQ(std::get<std::string>(units.at("velocity").value), "mean inflow velocity");
    ASSERT_EQ(session.Apply(StepCmd{50}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 50; }));
    const double perStep = DefaultReferenceVelocity / 8;  // reference velocity over nodes a length unit
    EXPECT_DOUBLE_EQ(number(status(session), "time"), 50 * perStep);
    ASSERT_EQ(session.Apply(ResizeCmd{68, 20}), std::nullopt);
    ASSERT_EQ(session.Apply(StepCmd{40}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 90; }));
    EXPECT_DOUBLE_EQ(number(status(session), "time"), 50 * perStep + 40 * perStep / 2);
}

// The view's colour map colours the frames (viridis unless jet is asked for) and the status
// names it.
TEST_F(LiveSession, TheViewsColourMapColoursTheFrames) {
    ASSERT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 20; }));
    const std::optional<RenderedFrame> viridis = session.Render(1);
    ViewCmd jet;
    jet.colormap = strelo_sim::Colormap::Jet;
    ASSERT_EQ(session.Apply(jet), std::nullopt);
    const JsonObject view = std::get<JsonObject>(status(session).at("view").value);
    EXPECT_EQ(std::get<std::string>(view.at("colormap").value), "jet");
    const std::optional<RenderedFrame> jetFrame = session.Render(2);
    ASSERT_TRUE(viridis && jetFrame);
    EXPECT_NE(viridis->png, jetFrame->png);
    ASSERT_EQ(session.Apply(ViewCmd{}), std::nullopt);
    const std::optional<RenderedFrame> again = session.Render(3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->png, viridis->png) << "the same step, the same map: the same picture";
}

TEST_F(LiveSession, AStrokeAndAResizeChangeTheRunningGeometry) {
    StrokeCmd wall;
    wall.tool = Tool::Wall;
    wall.shape = Shape::Rectangle;
    wall.points = {{10, 0}, {11, 9}};
    EXPECT_EQ(session.Apply(wall), std::nullopt);
    EXPECT_EQ(session.Apply(ResizeCmd{68, 20}), std::nullopt);
    EXPECT_EQ(session.Bounds().nx, 68);
    EXPECT_EQ(session.Bounds().ny, 20);
    const JsonObject s = status(session);
    EXPECT_EQ(number(s, "nx"), 68);
    EXPECT_DOUBLE_EQ(number(s, "re"), 40.0) << "twice the nodes across the height at the same nu and velocity";

    const std::optional<RenderedFrame> frame = session.Render(7);
    ASSERT_TRUE(frame);
    const JsonObject header = std::get<JsonObject>(parseJson(frame->header).value);
    EXPECT_EQ(number(header, "frame"), 7);
    EXPECT_EQ(number(header, "nx"), 68);
    EXPECT_EQ(number(header, "width"), 68 * number(header, "cell"));
    EXPECT_EQ(std::get<std::string>(header.at("title").value), strelo_sim::fieldTitle(FieldKind::Speed)) << "the legend's title";
    ASSERT_GT(frame->png.size(), 8u);
    EXPECT_EQ(frame->png[1], 'P');

    // The wall, resized with the grid, closes the channel: a fill of everything but it has no way through.
    StrokeCmd everything;
    everything.tool = Tool::Wall;
    everything.shape = Shape::Rectangle;
    everything.points = {{0, 0}, {67, 19}};
    EXPECT_EQ(session.Apply(everything), "stroke: it would leave no fluid node");
    EXPECT_EQ(session.Bounds().nx, 68) << "a refused stroke changes nothing";
}

// --threads is lowered to the CPUs the process may use and to the grid's work, again when a
// resize changes the work, and the page is told why.
TEST(LiveThreads, AreCappedToTheCpusAndTheGridsWorkAlsoAfterAResize) {
    SessionSetup s;
    s.scenario = "channel";
    s.resolution = 8;  // 34 x 10 nodes
    s.threads = 1024;
    s.startPaused = true;
    Session session(s);
    const int cpus = Strelo::Platform::AvailableCpus();
    const auto expected = [&](int nx, int ny) {
        return std::min({1024, cpus, LBComputationMCUnsafe::ThreadsWithWork(nx, ny)});
    };
    EXPECT_EQ(number(status(session), "threads"), expected(34, 10));
    const std::vector<std::string> reports = session.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("--threads 1024: " + std::to_string(expected(34, 10)), 0), 0u) << reports[0];
    EXPECT_EQ(session.Apply(ResizeCmd{136, 40}), std::nullopt);
    EXPECT_EQ(number(status(session), "threads"), expected(136, 40));
    EXPECT_GE(expected(136, 40), expected(34, 10));
}

// Over a filled field the arrows are drawn as in strelo-sim's pictures: coloured ones with a
// black outline, since their colours are the field's own, and grey ones in black; over
// isolines as the painter draws them.
TEST_F(LiveSession, ArrowsOverAFilledFieldAreSetApartInBlack) {
    EXPECT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 20; }));
    struct Case {
        const char* what;
        ViewCmd view;
        bool black;
    };
    const Case cases[] = {
        {"no arrows", {FieldKind::Speed, 0, Arrows::None}, false},
        {"coloured arrows over the field", {FieldKind::Speed, 0, Arrows::Colour}, true},
        {"grey arrows over the field", {FieldKind::Speed, 0, Arrows::Grey}, true},
        {"coloured arrows over isolines", {FieldKind::Speed, 4, Arrows::Colour}, false},
    };
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(session.Apply(c.view), std::nullopt);
        const std::optional<RenderedFrame> frame = session.Render(id++);
        ASSERT_TRUE(frame);
        if (c.black)
            EXPECT_GT(blackPixels(*frame), 20);
        else
            EXPECT_EQ(blackPixels(*frame), 0);
    }
}

// The operator chosen takes the flow on from its state, and the status names it.
TEST_F(LiveSession, AnotherOperatorCarriesTheFlowOn) {
    EXPECT_EQ(std::get<std::string>(status(session).at("collision").value), "lbgk");
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(status(session).at("trt_magic").value));
    EXPECT_EQ(session.Apply(StepCmd{100}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 100; }));
    EXPECT_EQ(session.Apply(CollisionCmd{Strelo::LB::MC::Collision::TRT, 0.25}), std::nullopt);
    EXPECT_EQ(session.Step(), 100) << "the state carried over, not a new run";
    EXPECT_EQ(std::get<std::string>(status(session).at("collision").value), "trt");
    EXPECT_DOUBLE_EQ(number(status(session), "trt_magic"), 0.25);
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 110; }));
    EXPECT_EQ(session.Apply(CollisionCmd{Strelo::LB::MC::Collision::MRT, std::nullopt}), std::nullopt);
    EXPECT_EQ(std::get<std::string>(status(session).at("collision").value), "mrt");
}

TEST_F(LiveSession, ANewViscosityCarriesTheFlowOn) {
    EXPECT_EQ(session.Apply(StepCmd{200}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 200; }));
    EXPECT_EQ(session.Apply(ViscosityCmd{0.05}), std::nullopt);
    EXPECT_EQ(session.Step(), 200) << "the state carried over, not a new run";
    EXPECT_DOUBLE_EQ(number(status(session), "tau"), 0.65);
    EXPECT_EQ(session.Apply(ReynoldsCmd{1e-3}).value_or("").rfind("physics: Re 0.001 gives nu = ", 0), 0u);
    EXPECT_DOUBLE_EQ(number(status(session), "nu"), 0.05);
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 210; }));
}

// The rule of the openings reaches the engine and stays with the engine a new viscosity starts.
TEST_F(LiveSession, TheOpeningsRuleHoldsForTheRunsLaterEngines) {
    const auto openings = [&] { return std::get<std::string>(status(session).at("openings").value); };
    EXPECT_EQ(openings(), "equilibrium");
    EXPECT_EQ(session.Apply(OpeningsCmd{Strelo::LB::MC::Openings::Regularized}), std::nullopt);
    EXPECT_EQ(openings(), "regularized");
    EXPECT_EQ(session.Apply(ViscosityCmd{0.05}), std::nullopt);
    EXPECT_EQ(openings(), "regularized");
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 10; }));
    EXPECT_EQ(session.Apply(StopCmd{}), std::nullopt);
    EXPECT_EQ(session.Apply(OpeningsCmd{}), "openings: the run has been stopped; expected a restart first");
}

// The rule of the walls reaches the engine, stays with the engine a new viscosity starts, and
// is refused on a stopped run.
TEST_F(LiveSession, TheWallsRuleHoldsForTheRunsLaterEngines) {
    const auto walls = [&] { return std::get<std::string>(status(session).at("walls").value); };
    EXPECT_EQ(walls(), "staircase");
    EXPECT_EQ(session.Apply(WallsCmd{Strelo::LB::MC::Walls::Quadratic}), std::nullopt);
    EXPECT_EQ(walls(), "quadratic");
    EXPECT_EQ(session.Apply(ViscosityCmd{0.05}), std::nullopt);
    EXPECT_EQ(walls(), "quadratic");
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 10; }));
    EXPECT_EQ(session.Apply(StopCmd{}), std::nullopt);
    EXPECT_EQ(session.Apply(WallsCmd{}), "walls: the run has been stopped; expected a restart first");
}

// The engine's cuts: none on the channel; a wall disc adds those of its circle, a fluid stroke
// over part of it drops the cuts of the links it changed, a resize drops them all; the
// cylinder starts with its circle's.
TEST_F(LiveSession, AWallDiscCutsItsCircleAndOtherEditsDropTheCutsTheyChange) {
    const auto cuts = [&] { return static_cast<std::size_t>(number(status(session), "cuts")); };
    EXPECT_EQ(cuts(), 0u);
    StrokeCmd disc;
    disc.tool = Tool::Wall;
    disc.shape = Shape::Disc;
    disc.points = {{17, 5}, {19, 6}};  // radius sqrt(5)
    const strelo_sim::Scenario& channel = *strelo_sim::findScenario("channel");
    const Strelo::Geometries::GeoMatrix start = channel.build(8, 0.1, 1.0);
    const Strelo::Geometries::GeoMatrix drawn = applyStroke(start, start, disc);
    const std::vector<strelo_sim::WallCut> circle = strelo_sim::discCuts(drawn, {17.0, 5.0, std::sqrt(5.0)});
    ASSERT_FALSE(circle.empty());
    EXPECT_EQ(session.Apply(disc), std::nullopt);
    EXPECT_EQ(cuts(), circle.size());
    StrokeCmd fluid;
    fluid.tool = Tool::Fluid;
    fluid.shape = Shape::Rectangle;
    fluid.points = {{18, 3}, {19, 7}};  // the disc's east side
    EXPECT_EQ(session.Apply(fluid), std::nullopt);
    const std::size_t kept =
        strelo_sim::cutsAfterEdit(drawn, applyStroke(drawn, start, fluid), circle).size();
    EXPECT_LT(kept, circle.size());
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(cuts(), kept);
    EXPECT_EQ(session.Apply(ResizeCmd{68, 20}), std::nullopt);
    EXPECT_EQ(cuts(), 0u);

    SessionSetup cylinder = setup();
    cylinder.scenario = "cylinder";
    cylinder.resolution = 4;
    const Session withCircle{cylinder};
    const strelo_sim::Scenario& s = *strelo_sim::findScenario("cylinder");
    EXPECT_EQ(static_cast<std::size_t>(number(status(withCircle), "cuts")),
              strelo_sim::scenarioCuts(s, s.build(4, 0.1, 1.0), 4).size());
}

// The periodic edges and the body force: set on the running engine, named by the status, kept by
// a restart, refused on a stopped run.
TEST_F(LiveSession, PeriodicEdgesAndTheBodyForceAreSetKeptAcrossARestartAndNamedByTheStatus) {
    const auto periodic = [&] { return std::get<std::string>(status(session).at("periodic").value); };
    const auto forceX = [&] {
        return std::get<double>(std::get<JsonArray>(status(session).at("body_force").value).at(0).value);
    };
    EXPECT_EQ(periodic(), "none");
    EXPECT_EQ(forceX(), 0.0);
    EXPECT_EQ(session.Apply(PeriodicCmd{{true, true}}), std::nullopt);
    EXPECT_EQ(session.Apply(BodyForceCmd{1e-5, 0.0}), std::nullopt);
    EXPECT_EQ(periodic(), "xy");
    EXPECT_EQ(forceX(), 1e-5);
    EXPECT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 20; }));
    EXPECT_EQ(session.Apply(RestartCmd{}), std::nullopt);
    EXPECT_EQ(periodic(), "xy");
    EXPECT_EQ(forceX(), 1e-5);
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() >= 10; })) << "the restarted engine runs with them";
    EXPECT_EQ(session.Apply(StopCmd{}), std::nullopt);
    EXPECT_EQ(session.Apply(PeriodicCmd{{true, false}}).value_or(""),
              "periodic: the run has been stopped; expected a restart first");
    EXPECT_EQ(session.Apply(BodyForceCmd{0.0, 0.0}).value_or(""), "force: the run has been stopped; expected a restart first");
    EXPECT_EQ(periodic(), "xy");
}

// The Smagorinsky constant: set on the running engine, named by the status, kept by a restart,
// refused on a stopped run.
TEST_F(LiveSession, SmagorinskyConstantIsSetKeptAcrossARestartAndNamedByTheStatus) {
    const auto cs = [&] { return std::get<double>(status(session).at("smagorinsky").value); };
    EXPECT_EQ(cs(), 0.0);
    EXPECT_EQ(session.Apply(SmagorinskyCmd{0.17}), std::nullopt);
    EXPECT_EQ(cs(), 0.17);
    EXPECT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 20; }));
    EXPECT_EQ(session.Apply(RestartCmd{}), std::nullopt);
    EXPECT_EQ(cs(), 0.17);
    EXPECT_EQ(session.Apply(StepCmd{10}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() >= 10; })) << "the restarted engine runs with it";
    EXPECT_EQ(session.Apply(StopCmd{}), std::nullopt);
    EXPECT_EQ(session.Apply(SmagorinskyCmd{0.0}).value_or(""),
              "smagorinsky: the run has been stopped; expected a restart first");
    EXPECT_EQ(cs(), 0.17);
}

TEST_F(LiveSession, AStoppedRunRefusesSteeringUntilRestarted) {
    EXPECT_EQ(session.Apply(StopCmd{}), std::nullopt);
    EXPECT_EQ(session.Apply(ResumeCmd{}), "resume: the run has been stopped; expected a restart first");
    EXPECT_EQ(session.Apply(ResizeCmd{68, 20}), "resize: the run has been stopped; expected a restart first");
    EXPECT_FALSE(session.Render(1));
    EXPECT_EQ(session.Apply(RestartCmd{}), std::nullopt);
    EXPECT_EQ(session.Step(), 0);
    EXPECT_TRUE(session.Render(2));
}

TEST_F(LiveSession, ABadMaskIsRefusedAndChangesNothing) {
    const std::optional<std::string> refusal = session.LoadMask("not a png");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind("mask: ", 0), 0u) << *refusal;
    EXPECT_EQ(refusal->find("strelo-live-"), std::string::npos) << "names the upload, not a temporary file: " << *refusal;
    EXPECT_EQ(session.Bounds().nx, 34);

    // Its own geometry, read back, runs on at the same size, with the same nodes: downloaded
    // again it gives the same bytes, node values (the parabolic inlet) and all.
    const std::string download = session.GeometryPng();
    EXPECT_EQ(session.LoadMask(download), std::nullopt);
    EXPECT_EQ(session.Bounds().nx, 34);
    EXPECT_EQ(session.GeometryPng(), download);
}

TEST_F(LiveSession, TheProbeLogHasOneRowPerReport) {
    EXPECT_EQ(session.Apply(ProbeCmd{{20, 5}}), std::nullopt);
    EXPECT_EQ(session.Apply(StepCmd{50}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 50; }));
    const std::string csv = session.ProbeCsv();
    EXPECT_EQ(csv.rfind("step,x,y,ux,uy,rho\n10,20,5,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
    std::uint64_t cursor = 0;
    const JsonObject s = std::get<JsonObject>(parseJson(session.StatusJson(cursor)).value);
    EXPECT_EQ(std::get<JsonArray>(s.at("samples").value).size(), 5u);
    const JsonObject again = std::get<JsonObject>(parseJson(session.StatusJson(cursor)).value);
    EXPECT_TRUE(std::get<JsonArray>(again.at("samples").value).empty()) << "the cursor moved past them";
}

// A wall across the channel, and the inlet keeps pushing into what lies before it; erased,
// the pent-up fluid bursts through and the flow diverges within a few dozen steps.
TEST_F(LiveSession, ADivergedRunPausesSaysWhereAndWhyAndKeepsItsLastPicture) {
    StrokeCmd wall;
    wall.tool = Tool::Wall;
    wall.shape = Shape::Rectangle;
    wall.points = {{15, 0}, {16, 9}};
    ASSERT_EQ(session.Apply(wall), std::nullopt);
    const std::vector<std::string> warned = session.TakeReports();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].rfind("stroke: the velocity inlet at node 0,1 now feeds fluid that no outlet drains", 0), 0u)
        << warned[0];
    ASSERT_EQ(session.Apply(StepCmd{300}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 300; }));
    EXPECT_EQ(session.Diverged(), "");
    StrokeCmd erase = wall;
    erase.tool = Tool::Erase;
    ASSERT_EQ(session.Apply(erase), std::nullopt);
    ASSERT_EQ(session.Apply(ResumeCmd{}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !session.Diverged().empty(); })) << "at step " << session.Step();

    const std::string message = session.Diverged();
    EXPECT_EQ(message.rfind("the flow diverged by step ", 0), 0u) << message;
    EXPECT_NE(message.find(" at node "), std::string::npos) << message;
    EXPECT_NE(message.find("; likely cause: "), std::string::npos) << message;
    EXPECT_NE(message.find("; before, at step 300 a stroke opened the pocket that the velocity inlet at node 0,1 had been "
                           "filling with no outlet to drain it"),
              std::string::npos)
        << message;
    EXPECT_TRUE(session.Paused());
    ASSERT_TRUE(eventually([&] {
        const long long a = session.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return session.Step() == a;
    })) << "the run holds";
    const JsonObject s = status(session);
    EXPECT_EQ(std::get<std::string>(s.at("diverged").value), message);
    EXPECT_TRUE(std::get<bool>(s.at("paused").value));
    const std::vector<std::string> reports = session.TakeReports();
    ASSERT_EQ(reports.size(), 1u) << "said once";
    EXPECT_EQ(reports[0].rfind(message, 0), 0u);

    EXPECT_FALSE(session.Render(1)) << "no picture of a diverged flow: the page keeps its last one";
    const std::string csv = session.ProbeCsv();
    for (const char* bad : {"null", "nan", "inf"}) EXPECT_EQ(csv.find(bad), std::string::npos) << csv;
    EXPECT_EQ(session.Apply(ResumeCmd{}).value_or("").rfind("resume: the flow diverged by step ", 0), 0u);
    EXPECT_EQ(session.Apply(StepCmd{1}).value_or("").rfind("step: the flow diverged by step ", 0), 0u);

    EXPECT_EQ(session.Apply(RestartCmd{}), std::nullopt);
    EXPECT_EQ(session.Diverged(), "");
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(status(session).at("diverged").value));
    EXPECT_TRUE(session.Render(2));
}

TEST(LiveLegend, ShowsShortFiniteNumbersOnly) {
    const std::string huge = "1" + std::string(308, '0') + ".0000";  // the painter's f4 text of 1e308
    struct Case {
        std::string painter;
        std::string shown;
    };
    const Case cases[] = {
        {"0.1234", "0.1234"},
        {"-12345.0000", "-12345.0000"},
        {"0,5000", "0,5000"},  // a culture's comma stays
        {huge, "1e+308"},
        {"-123456789012.0000", "-1.235e+11"},
        {"NaN", "not finite"},
        {"Infinity", "not finite"},
        {"-∞", "not finite"},
        {"", "not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.painter.substr(0, 20));
        EXPECT_EQ(legendText(c.painter), c.shown);
        EXPECT_LE(legendText(c.painter).size(), MaxLegendText);
    }
}

TEST_F(LiveSession, MovingTheProbeOrRestartingStartsANewSeries) {
    // The series' number, and the steps of the samples the status carries.
    const auto series = [&](std::uint64_t& cursor) {
        const JsonObject o = std::get<JsonObject>(parseJson(session.StatusJson(cursor)).value);
        std::vector<double> steps;
        for (const JsonValue& sample : std::get<JsonArray>(o.at("samples").value))
            steps.push_back(std::get<double>(std::get<JsonArray>(sample.value).at(0).value));
        return std::pair{number(o, "series"), steps};
    };
    std::uint64_t cursor = 0;
    ASSERT_EQ(session.Apply(StepCmd{30}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 30; }));
    const auto [first, taken] = series(cursor);
    EXPECT_EQ(taken, (std::vector<double>{10, 20, 30}));
    // Samples taken before a move and not yet sent are not the new place's.
    ASSERT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 50; }));
    ASSERT_EQ(session.Apply(ProbeCmd{{5, 5}}), std::nullopt);
    const auto [moved, afterMove] = series(cursor);
    EXPECT_GT(moved, first);
    EXPECT_TRUE(afterMove.empty());
    ASSERT_EQ(session.Apply(ProbeCmd{{5, 5}}), std::nullopt);
    ASSERT_EQ(session.Apply(StepCmd{20}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return session.Step() == 70; }));
    const auto [same, atNewPlace] = series(cursor);
    EXPECT_EQ(same, moved) << "the same place goes on";
    EXPECT_EQ(atNewPlace, (std::vector<double>{60, 70}));
    ASSERT_EQ(session.Apply(RestartCmd{}), std::nullopt);
    const auto [restarted, fromRest] = series(cursor);
    EXPECT_GT(restarted, moved);
    EXPECT_TRUE(fromRest.empty());
}

}  // namespace
}  // namespace strelo_live
