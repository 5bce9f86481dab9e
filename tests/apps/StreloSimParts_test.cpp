// Tests of strelo-sim's parts: masks, scenarios, the run plan, the picture transform and the
// VTK vorticity.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MaskLoader.h"
#include "Options.h"
#include "Pictures.h"
#include "Progress.h"
#include "OutputFiles.h"
#include "RunPlan.h"
#include "Scenarios.h"
#include "SimProcess.h"
#include "SimulationRun.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "VtkWriter.h"

namespace {

namespace fs = std::filesystem;
using Strelo::Geometries::GeoMatrix;
using strelo_sim::UsageError;

constexpr int Code = 2, Density = 3, Ux = 4, Uy = 5;

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "strelo-sim-parts-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

// The message of the UsageError that `f` throws, or "" when it throws none.
template <class F>
std::string usageError(F f) {
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

// Masks ------------------------------------------------------------------------------------------

using MaskTest = TempFolder;

TEST_F(MaskTest, EveryLegendColourMakesItsNodeAndTheTopRowIsTheLargestY) {
    // One column per legend colour in the middle row, walls above and below.
    std::vector<std::uint32_t> middle;
    for (const strelo_sim::MaskColour& c : strelo_sim::maskLegend()) middle.push_back(c.rgb);
    const std::vector<std::uint32_t> wall(middle.size(), 0x000000);
    std::vector<std::uint32_t> top = wall;
    top[0] = 0x0000FF;  // an inlet in the top row marks the orientation
    strelo_sim_test::writeMaskPng(dir / "legend.png", {top, middle, wall});
    const strelo_sim::Mask mask = strelo_sim::loadMask(dir / "legend.png", 2.0, 0.07, 1.1);
    const GeoMatrix& g = mask.geometry;
    ASSERT_EQ(g.SizeX(), static_cast<int>(middle.size()));
    ASSERT_EQ(g.SizeY(), 3);
    EXPECT_EQ(g.Matrix().Get(0, 2, Code), 2.0) << "the picture's top row is node row 2";
    EXPECT_EQ(g.Matrix().Get(0, 0, Code), 1.0);

    struct Expected {
        double code, density, ux, uy;
    };
    const std::vector<Expected> expected{
        {0, 0, 0, 0},     {1, 0, 0, 0},    {4, 0, 0, 0},     {3, 1.1, 0, 0}, {2, 0, 0.07, 0},
        {2, 0, -0.07, 0}, {2, 0, 0, 0.07}, {2, 0, 0, -0.07}, {0, 0, 0, 0},
    };
    ASSERT_EQ(expected.size(), middle.size());
    for (int x = 0; x < g.SizeX(); ++x) {
        SCOPED_TRACE(strelo_sim::maskLegend()[static_cast<std::size_t>(x)].name);
        const Expected& e = expected[static_cast<std::size_t>(x)];
        EXPECT_EQ(g.Matrix().Get(x, 1, Code), e.code);
        EXPECT_EQ(g.Matrix().Get(x, 1, Density), e.density);
        EXPECT_EQ(g.Matrix().Get(x, 1, Ux), e.ux);
        EXPECT_EQ(g.Matrix().Get(x, 1, Uy), e.uy);
    }
    ASSERT_TRUE(mask.outputNode.has_value());
    EXPECT_EQ(mask.outputNode->x, g.SizeX() - 1);
    EXPECT_EQ(mask.outputNode->y, 1);
    // Node centres at (k + 0.5) spacing.
    EXPECT_EQ(g.Matrix().Get(3, 1, 0), 7.0);
    EXPECT_EQ(g.Matrix().Get(3, 1, 1), 3.0);
}

TEST_F(MaskTest, RefusalsNameTheFileThePixelAndTheColour) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, O = 0x00FF00;
    strelo_sim_test::writeMaskPng(dir / "two-outputs.png", {{K, K, K}, {O, W, O}, {K, K, K}});
    strelo_sim_test::writeMaskPng(dir / "small.png", {{K, K, K, K, K}, {W, W, W, W, W}});
    strelo_sim_test::writeMaskPng(dir / "near-white.png", {{K, K, K}, {W, 0xFEFFFF, W}, {K, K, K}});
    {
        // A semi-transparent pixel needs an RGBA picture.
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3), cairo_surface_destroy);
        cairo_t* cr = cairo_create(s.get());
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_rectangle(cr, 1, 0, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(s.get(), (dir / "glass.png").c_str()), CAIRO_STATUS_SUCCESS);
    }
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c :
         {Case{"two-outputs.png", "pixel (2, 1) has the colour #00FF00 of a second output node"},
          Case{"small.png", "5 x 2 pixels is too small; expected at least 3 x 3"},
          Case{"near-white.png", "pixel (1, 1) has the colour #FEFFFF, which is not in the mask legend"},
          Case{"glass.png", "pixel (1, 0) is not opaque"}}) {
        SCOPED_TRACE(c.file);
        const std::string message = usageError([&] { strelo_sim::loadMask(dir / c.file, 1.0, 0.1, 1.0); });
        EXPECT_NE(message.find(std::string("mask \"") + (dir / c.file).string() + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(MaskTest, AnEditKeepsTheValuesOfNodesWhoseKindStays) {
    GeoMatrix current(4, 3);
    for (int x = 0; x < 4; ++x) current.SetCode(x, 2, 1.0);
    current.SetCode(0, 1, 2.0);
    current.SetVelocity(0, 1, 0.123, 0.0);  // a profile value the legend does not know
    current.SetCode(3, 1, 3.0);
    current.SetDensity(3, 1, 1.01);
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    // Inlet and wall row stay, the outlet becomes a wall, a fluid node becomes an inlet.
    strelo_sim_test::writeMaskPng(dir / "edit.png", {{K, K, K, K}, {B, W, W, K}, {W, B, W, W}});
    const GeoMatrix edited = strelo_sim::editWithMask(current, dir / "edit.png", 0.05, 1.0);
    EXPECT_EQ(edited.Matrix().Get(0, 1, Ux), 0.123);
    EXPECT_EQ(edited.Matrix().Get(3, 1, Code), 1.0);
    EXPECT_EQ(edited.Matrix().Get(3, 1, Density), 0.0);
    EXPECT_EQ(edited.Matrix().Get(1, 0, Code), 2.0);
    EXPECT_EQ(edited.Matrix().Get(1, 0, Ux), 0.05);

    strelo_sim_test::writeMaskPng(dir / "wide.png", {{K, K, K, K, K}, {W, W, W, W, W}, {K, K, K, K, K}});
    EXPECT_NE(usageError([&] {
                  strelo_sim::editWithMask(current, dir / "wide.png", 0.05, 1.0);
              }).find("5 x 3 pixels does not match the grid; expected 4 x 3 pixels"),
              std::string::npos);
}

TEST(MaskResample, EachNewNodeCopiesTheOldNodeUnderItsCentre) {
    GeoMatrix mask(3, 3, 0.5, 0.5, 1.0);
    mask.SetCode(2, 1, 3.0);
    mask.SetDensity(2, 1, 1.05);
    const GeoMatrix fine = strelo_sim::resampleMask(mask, 2.0);
    ASSERT_EQ(fine.SizeX(), 6);
    ASSERT_EQ(fine.SizeY(), 6);
    EXPECT_EQ(fine.Spacing(), 0.5);
    EXPECT_EQ(fine.Matrix().Get(0, 0, 0), 0.25);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 6; ++y) {
            const bool outlet = x >= 4 && (y == 2 || y == 3);
            EXPECT_EQ(fine.Matrix().Get(x, y, Code), outlet ? 3.0 : 0.0) << x << "," << y;
            EXPECT_EQ(fine.Matrix().Get(x, y, Density), outlet ? 1.05 : 0.0) << x << "," << y;
        }
    const GeoMatrix coarse = strelo_sim::resampleMask(fine, 0.5);
    EXPECT_EQ(coarse.SizeX(), 3);
    EXPECT_EQ(coarse.Matrix().Get(2, 1, Code), 3.0);
}

// Scenarios --------------------------------------------------------------------------------------

TEST(Scenarios, ShapesStayAtTheirWorldPlacesAtEveryResolution) {
    for (const strelo_sim::Scenario& s : strelo_sim::scenarios()) {
        for (int resolution : {s.minResolution, 2 * s.minResolution + 1, s.resolution}) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(resolution));
            const GeoMatrix g = s.build(resolution, 0.1, 1.0);
            const double h = 1.0 / resolution;
            EXPECT_EQ(g.Spacing(), h);
            // Node 1 is the first node of the flow domain, centred half a spacing inside it.
            EXPECT_NEAR(g.Matrix().Get(1, 1, 0), 0.5 * h, 1e-12);
            EXPECT_NEAR(g.Matrix().Get(1, 1, 1), 0.5 * h, 1e-12);
            double peak = 0.0;
            int walls = 0;
            for (int x = 0; x < g.SizeX(); ++x) {
                for (int y = 0; y < g.SizeY(); ++y) {
                    const double code = g.Matrix().Get(x, y, Code);
                    if (y == 0 || y == g.SizeY() - 1) {
                        EXPECT_TRUE(code == 1.0 || code == 2.0) << x << "," << y;
                    }
                    if (code == 2.0)
                        peak = std::max(peak, std::hypot(g.Matrix().Get(x, y, Ux), g.Matrix().Get(x, y, Uy)));
                    if (code == 1.0 && x > 0 && y > 0 && x < g.SizeX() - 1 && y < g.SizeY() - 1) ++walls;
                }
            }
            EXPECT_LE(peak, 0.1 + 1e-15);
            EXPECT_GE(peak, 0.1 * (1.0 - 1.0 / resolution));
            const double obstacleArea = walls * h * h;
            if (std::string(s.name) == "cylinder") {
                EXPECT_NEAR(obstacleArea, M_PI / 4.0, 0.25);
            }
            if (std::string(s.name) == "step") {
                EXPECT_NEAR(obstacleArea, 2.0, 2.5 * h);
            }
        }
    }
}

TEST(Scenarios, ReynoldsNumberAndViscosityAreInverse) {
    const strelo_sim::Scenario& cylinder = *strelo_sim::findScenario("cylinder");
    // Re = (2/3 of the peak velocity) x diameter in nodes / nu.
    EXPECT_DOUBLE_EQ(strelo_sim::viscosityForReynolds(cylinder, 16, 0.1, 100.0), 2.0 / 3.0 * 0.1 * 16 / 100.0);
    const strelo_sim::Scenario& cavity = *strelo_sim::findScenario("cavity");
    EXPECT_DOUBLE_EQ(strelo_sim::viscosityForReynolds(cavity, 64, 0.1, 100.0), 0.064);
    EXPECT_DOUBLE_EQ(strelo_sim::reynoldsForViscosity(cavity, 64, 0.1, 0.064), 100.0);
    EXPECT_EQ(strelo_sim::findScenario("sphere"), nullptr);
}

// The run plan -----------------------------------------------------------------------------------

strelo_sim::Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "strelo-sim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return strelo_sim::parseCommandLine(static_cast<int>(argv.size()), argv.data()).options;
}

TEST(RunPlan, DefaultsComeFromTheScenario) {
    const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({}));
    const strelo_sim::Scenario& cylinder = *strelo_sim::findScenario("cylinder");
    EXPECT_EQ(plan.caseName, "cylinder");
    EXPECT_EQ(plan.steps, cylinder.steps);
    EXPECT_EQ(plan.every, cylinder.every);
    EXPECT_EQ(plan.picture.field, strelo_sim::Field::Vorticity);
    EXPECT_EQ(*plan.reynolds, 100.0);
    EXPECT_DOUBLE_EQ(plan.nu, strelo_sim::viscosityForReynolds(cylinder, cylinder.resolution, 0.1, 100.0));
    EXPECT_DOUBLE_EQ(plan.tau, 3.0 * plan.nu + 0.5);
    EXPECT_TRUE(plan.warnings.empty()) << plan.warnings.front();
    EXPECT_EQ(plan.out, fs::path("out"));
}

TEST(RunPlan, ResizesChainAndEachActionHasItsGeometry) {
    const strelo_sim::RunPlan plan =
        strelo_sim::planRun(parse({"--scenario", "cavity", "--resolution", "8", "--steps", "100", "--resize-at",
                                   "60:0.5", "--resize-at", "20:2"}));
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].step, 20);
    EXPECT_EQ(plan.actions[0].geometry->SizeX(), 18);
    EXPECT_EQ(plan.actions[1].step, 60);
    EXPECT_EQ(plan.actions[1].geometry->SizeX(), 10) << "the second factor applies to the first one's result";
}

TEST(RunPlan, EngineIntervalLandsOnEveryStopPoint) {
    strelo_sim::RunPlan plan;
    plan.steps = 1000;
    plan.every = 100;
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 100);
    plan.steps = 950;
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 50);
    plan.actions.push_back({30, strelo_sim::SteeringAction::Kind::Resize, "", nullptr});
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 10);
    EXPECT_EQ(strelo_sim::engineInterval(plan, 4), 2);
}

TEST(RunPlan, TheOutputNodeOfAMaskAndItsOverride) {
    const fs::path mask = fs::temp_directory_path() / ("strelo-sim-plan-" + std::to_string(::getpid()) + ".png");
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, O = 0x00FF00;
    strelo_sim_test::writeMaskPng(mask, {{K, K, K, K}, {W, O, W, W}, {K, K, K, K}});
    const strelo_sim::RunPlan fromMask = strelo_sim::planRun(parse({"--geometry", mask.string()}));
    ASSERT_TRUE(fromMask.outputNode.has_value());
    EXPECT_EQ(fromMask.outputNode->x, 1);
    EXPECT_EQ(fromMask.outputNode->y, 1);
    EXPECT_EQ(fromMask.nu, strelo_sim::MaskDefaults::nu);
    const strelo_sim::RunPlan overridden =
        strelo_sim::planRun(parse({"--geometry", mask.string(), "--output-node", "0,2"}));
    EXPECT_EQ(overridden.outputNode->x, 0);
    ASSERT_EQ(overridden.warnings.size(), 1u) << "node 0,2 is a wall";
    EXPECT_NE(overridden.warnings[0].find("not a fluid node"), std::string::npos);
    fs::remove(mask);
}

TEST(RunPlan, ThreadsAndEveryOfferedInstructionSetReachThePlan) {
    const strelo_sim::RunPlan defaults = strelo_sim::planRun(parse({}));
    EXPECT_FALSE(defaults.threads.has_value()) << "the engine's own default: the hardware's thread count";
    EXPECT_FALSE(defaults.instructionSet.has_value()) << "the engine's own default: the best set";

    const std::vector<std::string> offered = Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.back(), "scalar");
    for (const std::string& name : offered) {
        SCOPED_TRACE(name);
        const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({"--threads", "3", "--isa", name}));
        EXPECT_EQ(plan.threads, 3);
        EXPECT_EQ(plan.instructionSet, name);
    }
    EXPECT_EQ(strelo_sim::planRun(parse({"--threads", std::to_string(strelo_sim::MaxThreads)})).threads,
              strelo_sim::MaxThreads);

    // The refusal lists what this CPU offers, best first; names are matched exactly.
    std::string list;
    for (const std::string& name : offered) list += (list.empty() ? "" : ", ") + name;
    EXPECT_EQ(usageError([] { parse({"--isa", "Scalar"}); }),
              "--isa: unknown instruction set \"Scalar\"; expected one of " + list);
    EXPECT_EQ(usageError([] { parse({"--threads", std::to_string(strelo_sim::MaxThreads + 1)}); }),
              "--threads: \"" + std::to_string(strelo_sim::MaxThreads + 1) +
                  "\" is out of range; expected N from 1 to " + std::to_string(strelo_sim::MaxThreads) + " threads");
}

// Pictures, files, progress ----------------------------------------------------------------------

TEST(Pictures, WorldToPanelPutsEachNodeInItsOwnCell) {
    const GeoMatrix g(5, 4, -0.125, -0.125, 0.25);
    for (int cell : {1, 2, 5}) {
        const auto t = strelo_sim::worldToPanel(g, cell, 10.0, 20.0);
        const auto p = t * Strelo::Geometries::Geo2D{g.Matrix().Get(3, 1, 0), g.Matrix().Get(3, 1, 1)};
        EXPECT_NEAR(p.X, 10.0 + 3 * cell + cell * 0.5, 1e-12) << cell;
        EXPECT_NEAR(p.Y, 20.0 + (4 - 1 - 1) * cell + cell * 0.5 - 1.0, 1e-12) << cell;
    }
    EXPECT_EQ(strelo_sim::cellPixelsFor(10, 10), 16);
    EXPECT_EQ(strelo_sim::cellPixelsFor(258, 68), 4);
    EXPECT_EQ(strelo_sim::cellPixelsFor(5000, 3), 1);
}

TEST(OutputFiles, NamesSortByStepAndDurationsRead) {
    EXPECT_EQ(strelo_sim::numberedName("speed", 40, "png"), "speed_000040.png");
    EXPECT_EQ(strelo_sim::numberedName("flow", 12345678, "vti"), "flow_12345678.vti");
    EXPECT_EQ(strelo_sim::formatDuration(4.25), "4.2 s");
    EXPECT_EQ(strelo_sim::formatDuration(42.0), "42 s");
    EXPECT_EQ(strelo_sim::formatDuration(125.0), "2:05");
    EXPECT_EQ(strelo_sim::formatDuration(3725.0), "1:02:05");
}

using OutputFolder = TempFolder;

TEST_F(OutputFolder, WholeFileWritesLeaveNoTemporaryBehind) {
    strelo_sim::writeFileWhole(dir / "a.txt", "first");
    strelo_sim::writeFileWhole(dir / "a.txt", "second");
    EXPECT_EQ(strelo_sim_test::readFile(dir / "a.txt"), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(strelo_sim::writeFileWhole(dir / "missing" / "a.txt", "x"), std::runtime_error);
    EXPECT_TRUE(strelo_sim::prepareOutputFolder(dir / "new" / "deeper"));
    EXPECT_FALSE(strelo_sim::prepareOutputFolder(dir / "new" / "deeper"));
    EXPECT_TRUE(fs::is_empty(dir / "new" / "deeper")) << "the writability probe is removed";
}

// VTK --------------------------------------------------------------------------------------------

TEST(Vtk, VorticityOfAShearFlowAndOneSidedAtWalls) {
    // ux = 0.01 y over a 5 x 5 grid whose right column is a wall: duy/dx - dux/dy = -0.01.
    GeoMatrix g(5, 5);
    for (int y = 0; y < 5; ++y) g.SetCode(4, y, 1.0);
    Strelo::LB::MC::LBFieldSnapshot f;
    f.Resize(5, 5);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) {
            f.Rho()[x][y] = 1.0;
            f.Ux()[x][y] = 0.01 * y;
            f.Uy()[x][y] = 0.002 * x * x;  // duy/dx = 0.004 x centrally, one-sided at the wall
        }
    EXPECT_NEAR(strelo_sim::vorticityAt(f, g, 2, 2), 0.004 * 2 - 0.01, 1e-15);
    // Node 3 has the wall on its right: backward difference 0.002 (9 - 4).
    EXPECT_NEAR(strelo_sim::vorticityAt(f, g, 3, 2), 0.002 * 5 - 0.01, 1e-15);
    const auto elements = strelo_sim_test::readXml(strelo_sim::vtkImageDocument(f, g));
    for (const auto& e : elements)
        if (e.name == "DataArray" && e.attributes.at("Name") == "vorticity") {
            ASSERT_EQ(e.tokens.size(), 25u);
            EXPECT_EQ(e.tokens[0], "0") << "the border keeps 0";
            EXPECT_EQ(e.tokens[4 + 2 * 5], "0") << "so does a wall";
        }
    EXPECT_THROW(strelo_sim::vtkImageDocument(f, GeoMatrix(4, 5)), std::invalid_argument);
}

}  // namespace
