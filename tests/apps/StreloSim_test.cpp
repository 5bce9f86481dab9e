// End-to-end tests of strelo-sim: the built program is run on tiny grids and its pictures,
// logs and VTK files are read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MaskLoader.h"
#include "Pictures.h"
#include "Scenarios.h"
#include "SimProcess.h"

namespace {

namespace fs = std::filesystem;
using Strelo::Platform::Color;
using strelo_sim_test::PngImage;
using strelo_sim_test::RunResult;

std::string describe(Color c) {
    return "(" + std::to_string(c.R) + ", " + std::to_string(c.G) + ", " + std::to_string(c.B) + ")";
}

// A colour of the blue-cyan-green-yellow-red scale: each band holds one channel at 255 and
// another at 0 (black is the scale's colour for values it cannot place).
bool onColourScale(Color c) {
    if (c == Color::Black()) return true;
    return (c.R == 0 && c.B == 255) || (c.R == 0 && c.G == 255) || (c.G == 255 && c.B == 0) || (c.R == 255 && c.B == 0);
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> withExtension(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const std::string& n : filesIn(folder))
        if (fs::path(n).extension() == extension) names.push_back(n);
    return names;
}

// "Ux:" and three numbers, one blank between them, nothing after.
bool isLogLine(const std::string& line) {
    if (line.rfind("Ux:", 0) != 0) return false;
    std::istringstream fields(line.substr(3));
    std::vector<std::string> numbers;
    for (std::string f; fields >> f;) numbers.push_back(f);
    std::string rebuilt = "Ux:";
    for (std::size_t i = 0; i < numbers.size(); ++i) rebuilt += (i > 0 ? " " : "") + numbers[i];
    return numbers.size() == 3 && rebuilt == line &&
           std::all_of(numbers.begin(), numbers.end(), [](const std::string& n) {
               return n.find_first_not_of("0123456789.-+E") == std::string::npos || n == "NaN";
           });
}

// The pixel at the centre of node (x, y) of a picture drawn at `cell` pixels per node.
Color nodePixel(const PngImage& image, int ny, int cell, int x, int y) {
    return image.At(x * cell + cell / 2, (ny - 1 - y) * cell + cell / 2);
}

class StreloSim : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "strelo-sim-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    RunResult sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                  const strelo_sim_test::InterruptWhen& interruptWhen = {}) {
        RunResult r = strelo_sim_test::runProgram(STRELO_SIM_PATH, args, dir, timeout, interruptWhen);
        EXPECT_FALSE(r.timedOut) << "strelo-sim did not end in time; stderr:\n" << r.err;
        return r;
    }

    // Checks the legend bar of a picture whose field is `fieldHeight` pixels high: the colour
    // scale runs from blue at its left end to red at its right end.
    static void expectLegend(const PngImage& image, int fieldHeight) {
        const int y = fieldHeight + strelo_sim::LegendBarTop + strelo_sim::LegendBarHeight / 2;
        EXPECT_EQ(image.At(strelo_sim::LegendBarLeft, y), Color::FromArgb(0, 0, 255))
            << describe(image.At(strelo_sim::LegendBarLeft, y));
        const int right = strelo_sim::LegendBarLeft + strelo_sim::LegendBarWidth - 1;
        EXPECT_EQ(image.At(right, y), Color::FromArgb(255, 0, 0)) << describe(image.At(right, y));
    }

    fs::path dir;
};

// Each scenario ----------------------------------------------------------------------------

struct ScenarioCase {
    const char* name;
    int resolution;
    const char* field;  // the scenario's default field
};

class ScenarioRun : public StreloSim, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ScenarioRun, WritesItsPicturesWithGeometryFieldAndLegend) {
    const ScenarioCase& c = GetParam();
    const RunResult r = sim({"--scenario", c.name, "--resolution", std::to_string(c.resolution), "--steps", "40",
                             "--every", "20", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet prints nothing";

    const strelo_sim::Scenario* scenario = strelo_sim::findScenario(c.name);
    ASSERT_NE(scenario, nullptr);
    const auto geometry = scenario->build(c.resolution, scenario->velocity, 1.0);
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    const int cell = strelo_sim::cellPixelsFor(nx, ny);
    const strelo_sim::PictureSize size = strelo_sim::pictureSize(nx, ny, cell);

    const std::string base = std::string(c.field) + "_0000";
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{base + "20.png", base + "40.png"}));
    for (const char* step : {"20", "40"}) {
        SCOPED_TRACE(step);
        const PngImage image(dir / "out" / (base + step + ".png"));
        ASSERT_EQ(image.Width(), size.width);
        ASSERT_EQ(image.Height(), size.height);
        // Node (0, 0) is a wall in every scenario.
        EXPECT_EQ(nodePixel(image, ny, cell, 0, 0), strelo_sim::WallColour)
            << describe(nodePixel(image, ny, cell, 0, 0));
        // A fluid node inside shows a colour of the scale.
        const int fx = nx - 3;
        const int fy = ny / 2;
        ASSERT_EQ(geometry.Matrix().Get(fx, fy, 2), 0.0);
        EXPECT_TRUE(onColourScale(nodePixel(image, ny, cell, fx, fy))) << describe(nodePixel(image, ny, cell, fx, fy));
        expectLegend(image, ny * cell);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRun,
                         ::testing::Values(ScenarioCase{"cylinder", 4, "vorticity"}, ScenarioCase{"cavity", 8, "speed"},
                                           ScenarioCase{"channel", 6, "speed"}, ScenarioCase{"step", 4, "speed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Log, summary and the last picture off the interval --------------------------------------------

TEST_F(StreloSim, LogHasOneLinePerStepAndTheLastStepGetsAPicture) {
    const RunResult r = sim({"--scenario", "channel", "--resolution", "6", "--re", "10", "--steps", "37", "--every",
                             "10", "--output-node", "5,3", "--out", "results"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto log = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "results" / "output-node.txt"));
    ASSERT_EQ(log.size(), 37u);
    for (const std::string& line : log) EXPECT_TRUE(isLogLine(line)) << line;
    EXPECT_EQ(
        withExtension(dir / "results", ".png"),
        (std::vector<std::string>{"speed_000010.png", "speed_000020.png", "speed_000030.png", "speed_000037.png"}));
    EXPECT_NE(r.out.find("Re 10.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel: 37 steps in"), std::string::npos) << "the summary:\n" << r.out;
    EXPECT_NE(r.out.find("4 pictures"), std::string::npos) << r.out;
}

TEST_F(StreloSim, ARerunStartsAFreshLog) {
    const std::vector<std::string> args{"--scenario", "cavity", "--resolution",  "6",   "--steps", "12",
                                        "--every",    "6",      "--output-node", "3,3", "--quiet"};
    ASSERT_EQ(sim(args).exitCode, 0);
    ASSERT_EQ(sim(args).exitCode, 0);
    EXPECT_EQ(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 12u);
}

// VTK -------------------------------------------------------------------------------------------

// The DataArray elements of a .vti document by name, after checking the document's frame.
std::map<std::string, strelo_sim_test::XmlElement> vtkArrays(const fs::path& file, const std::string& extent) {
    const auto elements = strelo_sim_test::readXml(strelo_sim_test::readFile(file));
    EXPECT_EQ(elements.front().name, "VTKFile");
    EXPECT_EQ(elements.front().attributes.at("type"), "ImageData");
    std::map<std::string, strelo_sim_test::XmlElement> arrays;
    for (const auto& e : elements) {
        if (e.name == "ImageData") {
            EXPECT_EQ(e.attributes.at("WholeExtent"), extent);
        }
        if (e.name == "Piece") {
            EXPECT_EQ(e.attributes.at("Extent"), extent);
        }
        if (e.name == "DataArray") {
            EXPECT_EQ(e.path, (std::vector<std::string>{"VTKFile", "ImageData", "Piece", "PointData"}));
            arrays[e.attributes.at("Name")] = e;
        }
    }
    return arrays;
}

TEST_F(StreloSim, VtkFilesParseWithTheFlowArrays) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--velocity", "0.05", "--steps", "20",
                             "--every", "10", "--vtk", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withExtension(dir / "out", ".vti"), (std::vector<std::string>{"flow_000010.vti", "flow_000020.vti"}));
    const int n = 10;  // 8 fluid nodes and the frame
    const auto arrays = vtkArrays(dir / "out" / "flow_000020.vti", "0 9 0 9 0 0");
    const std::map<std::string, std::size_t> components{{"density", 1}, {"velocity", 3}, {"vorticity", 1}};
    for (const auto& [name, count] : components) {
        SCOPED_TRACE(name);
        ASSERT_EQ(arrays.count(name), 1u);
        EXPECT_EQ(arrays.at(name).attributes.at("NumberOfComponents"), std::to_string(count));
        EXPECT_EQ(arrays.at(name).tokens.size(), count * n * n);
    }
    // Points run x fastest; the lid (top row, inside the frame) holds its prescribed velocity.
    const auto& velocity = arrays.at("velocity").tokens;
    const std::size_t lid = static_cast<std::size_t>((n - 1) * n + 4) * 3;
    EXPECT_EQ(velocity[lid], "0.05");
    EXPECT_EQ(velocity[lid + 1], "0");
    EXPECT_EQ(velocity[lid + 2], "0");
}

// Threads and instruction sets -----------------------------------------------------------------

struct ComputeCase {
    std::vector<std::string> args;
    const char* said;  // what the set-up line and the summary say about it
};

TEST_F(StreloSim, VtkFilesAreTheSameBytesForEveryThreadCountAndInstructionSet) {
    // The cylinder has every kind of node; 66 and then 98 columns split unevenly over 2 and
    // 7 threads, and the resize makes the stepper split the new grid afresh.
    const std::vector<ComputeCase> cases{
        {{"--threads", "1"}, "1 thread ("},
        {{"--threads", "2"}, "2 threads ("},
        {{"--threads", "7"}, "7 threads ("},
        {{"--threads", "2", "--isa", "scalar"}, "2 threads (scalar)"},
    };
    for (const char* collision : {"lbgk", "mrt"}) {
        SCOPED_TRACE(collision);
        std::vector<std::string> reference;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ComputeCase& c = cases[i];
            SCOPED_TRACE(c.said);
            const std::string out = std::string(collision) + std::to_string(i);
            std::vector<std::string> args{"--scenario",  "cylinder", "--resolution", "4",     "--steps", "60",
                                          "--every",     "30",       "--resize-at",  "30:1.5", "--vtk",   "--collision",
                                          collision,     "--out",    out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = sim(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const auto said = strelo_sim_test::lines(r.out);
            ASSERT_GE(said.size(), 2u) << r.out;
            EXPECT_NE(said.front().find(std::string(", ") + c.said), std::string::npos) << said.front();
            EXPECT_NE(said.back().find(std::string(" MLUPS with ") + c.said), std::string::npos) << said.back();

            const std::vector<std::string> files = withExtension(dir / out, ".vti");
            ASSERT_EQ(files, (std::vector<std::string>{"flow_000030.vti", "flow_000060.vti"}));
            std::vector<std::string> contents;
            for (const std::string& f : files) contents.push_back(strelo_sim_test::readFile(dir / out / f));
            if (reference.empty()) {
                reference = contents;
                continue;
            }
            for (std::size_t f = 0; f < files.size(); ++f)
                EXPECT_TRUE(contents[f] == reference[f]) << files[f] << " differs from the --threads 1 run";
        }
    }
}

// Steering ---------------------------------------------------------------------------------------

TEST_F(StreloSim, ResizeAtChangesThePictureSizeMidRunAndEndsNormally) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "40", "--every", "10",
                             "--resize-at", "20:2", "--vtk", "--collision", "mrt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("step 20: resized to 18 x 18 nodes"), std::string::npos) << r.out;
    const int cell = strelo_sim::cellPixelsFor(10, 10);  // chosen once, from the first grid
    const auto before = strelo_sim::pictureSize(10, 10, cell);
    const auto after = strelo_sim::pictureSize(18, 18, cell);
    ASSERT_NE(before.height, after.height);
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, strelo_sim::PictureSize>>{{"speed_000010.png", before},
                                                                      {"speed_000020.png", before},
                                                                      {"speed_000030.png", after},
                                                                      {"speed_000040.png", after}}) {
        SCOPED_TRACE(name);
        const PngImage image(dir / "out" / name);
        EXPECT_EQ(image.Width(), size.width);
        EXPECT_EQ(image.Height(), size.height);
    }
    EXPECT_EQ(vtkArrays(dir / "out" / "flow_000040.vti", "0 17 0 17 0 0").at("density").tokens.size(), 18u * 18u);
    // The regridded flow goes on: the field is not at rest after the resize.
    const PngImage last(dir / "out" / "speed_000040.png");
    EXPECT_TRUE(onColourScale(nodePixel(last, 18, cell, 9, 15))) << describe(nodePixel(last, 18, cell, 9, 15));
}

TEST_F(StreloSim, EditAtSwapsInAMaskOfTheSameSize) {
    // The cavity at resolution 8 has 10 x 10 nodes: the same frame and lid, and a wall block.
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    std::vector<std::vector<std::uint32_t>> rows(10, std::vector<std::uint32_t>(10, W));
    for (int k = 0; k < 10; ++k) rows[9][k] = rows[k][0] = rows[k][9] = K;
    for (int k = 1; k < 9; ++k) rows[0][k] = B;
    rows[0][0] = rows[0][9] = K;
    for (int row = 4; row <= 5; ++row)
        for (int col = 4; col <= 5; ++col) rows[row][col] = K;
    strelo_sim_test::writeMaskPng(dir / "block.png", rows);

    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "20", "--every", "10", "--edit-at",
                             "10:block.png", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int cell = strelo_sim::cellPixelsFor(10, 10);
    const PngImage before(dir / "out" / "speed_000010.png");
    const PngImage after(dir / "out" / "speed_000020.png");
    // Picture row 4 is node row 5.
    EXPECT_TRUE(onColourScale(nodePixel(before, 10, cell, 4, 5))) << describe(nodePixel(before, 10, cell, 4, 5));
    EXPECT_EQ(nodePixel(after, 10, cell, 4, 5), strelo_sim::WallColour) << describe(nodePixel(after, 10, cell, 4, 5));
    EXPECT_EQ(before.Width(), after.Width());
}

// Masks ------------------------------------------------------------------------------------------

TEST_F(StreloSim, MaskRunTakesItsLegendOutputNodeDensityAndSpacing) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000, G = 0x808080, O = 0x00FF00;
    strelo_sim_test::writeMaskPng(dir / "duct.png", {
                                                        {K, K, K, K, K, K, K, K, K, K, K, K},
                                                        {B, W, W, W, W, W, W, W, W, W, W, R},
                                                        {B, W, W, G, G, W, W, W, O, W, W, R},
                                                        {B, W, W, G, G, W, W, W, W, W, W, R},
                                                        {B, W, W, W, W, W, W, W, W, W, W, R},
                                                        {K, K, K, K, K, K, K, K, K, K, K, K},
                                                    });
    const RunResult r = sim({"--geometry", "duct.png", "--spacing", "0.5", "--density", "1.02", "--velocity", "0.04",
                             "--nu", "0.1", "--steps", "15", "--every", "5", "--vtk", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The green pixel (column 8, row 2) is node (8, 3): the log follows it every step.
    EXPECT_EQ(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 15u);
    EXPECT_EQ(withExtension(dir / "out", ".png").size(), 3u);

    const int cell = strelo_sim::cellPixelsFor(12, 6);
    const PngImage image(dir / "out" / "speed_000015.png");
    EXPECT_EQ(nodePixel(image, 6, cell, 3, 3), strelo_sim::OutsideColour) << describe(nodePixel(image, 6, cell, 3, 3));
    EXPECT_EQ(nodePixel(image, 6, cell, 0, 0), strelo_sim::WallColour);

    const auto elements = strelo_sim_test::readXml(strelo_sim_test::readFile(dir / "out" / "flow_000015.vti"));
    for (const auto& e : elements) {
        if (e.name == "ImageData") {
            EXPECT_EQ(e.attributes.at("Spacing"), "0.5 0.5 1");
            EXPECT_EQ(e.attributes.at("Origin"), "0.25 0.25 0");
        }
        if (e.name == "DataArray" && e.attributes.at("Name") == "density") {
            EXPECT_EQ(e.tokens.at(2 * 12 + 11), "1.02") << "an outlet keeps its prescribed density";
        }
        if (e.name == "DataArray" && e.attributes.at("Name") == "velocity") {
            EXPECT_EQ(e.tokens.at((2 * 12 + 0) * 3), "0.04") << "an inlet moving +x at --velocity";
        }
    }
}

// Picture options -------------------------------------------------------------------------------

struct PictureCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    // Checks the picture against the one drawn without the options.
    std::function<bool(const PngImage& picture, const PngImage& plain)> check;
};

bool differs(const PngImage& a, const PngImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return true;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (!(a.At(x, y) == b.At(x, y))) return true;
    return false;
}

// Whether a pixel of `colour` lies in the first `rows` rows.
bool hasPixel(const PngImage& image, Color colour, int rows) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.Width(); ++x)
            if (image.At(x, y) == colour) return true;
    return false;
}

TEST_F(StreloSim, PictureOptionsChangeWhatIsDrawn) {
    const std::vector<std::string> base{"--scenario", "cavity",  "--resolution", "12",     "--steps",
                                        "60",         "--every", "60",           "--quiet"};
    auto run = [&](const std::string& out, const std::vector<std::string>& extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--out", out});
        args.insert(args.end(), extra.begin(), extra.end());
        return sim(args);
    };
    ASSERT_EQ(run("plain", {}).exitCode, 0);
    const PngImage plain(dir / "plain" / "speed_000060.png");
    const Color grey = Color::Gray();
    const int cell = strelo_sim::cellPixelsFor(14, 14);
    const int fieldHeight = 14 * cell;  // the legend's text has grey pixels of its own
    const std::vector<PictureCase> cases{
        {"grey arrows",
         {"--vectors"},
         "speed_000060.png",
         [&](const PngImage& p, const PngImage& q) {
             return differs(p, q) && hasPixel(p, grey, fieldHeight) && !hasPixel(q, grey, fieldHeight);
         }},
        {"coloured arrows",
         {"--vectors", "colour", "--scaling", "40"},
         "speed_000060.png",
         [](const PngImage& p, const PngImage& q) { return differs(p, q); }},
        {"isolines",
         {"--isolines", "6"},
         "speed_000060.png",
         [&](const PngImage& p, const PngImage&) {
             // Isolines leave most of the fluid white.
             int white = 0;
             for (int x = 1; x <= 12; ++x)
                 for (int y = 1; y <= 12; ++y)
                     if (nodePixel(p, 14, cell, x, y) == strelo_sim::BackgroundColour) ++white;
             return white > 72;
         }},
        {"another field",
         {"--field", "vorticity"},
         "vorticity_000060.png",
         [](const PngImage& p, const PngImage& q) { return differs(p, q); }},
        {"pressure",
         {"--field", "pressure"},
         "pressure_000060.png",
         [](const PngImage& p, const PngImage& q) { return differs(p, q); }},
        {"ux", {"--field", "ux"}, "ux_000060.png", [](const PngImage& p, const PngImage& q) { return differs(p, q); }},
        {"uy", {"--field", "uy"}, "uy_000060.png", [](const PngImage& p, const PngImage& q) { return differs(p, q); }},
    };
    int index = 0;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = "case" + std::to_string(index++);
        const RunResult r = run(out, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const PngImage picture(dir / out / c.file);
        EXPECT_TRUE(c.check(picture, plain));
    }
}

TEST_F(StreloSim, SvgOnRequestInsteadOfPng) {
    const RunResult r =
        sim({"--scenario", "cavity", "--resolution", "6", "--steps", "10", "--every", "5", "--svg", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"speed_000005.svg", "speed_000010.svg"}));
    const auto elements = strelo_sim_test::readXml(strelo_sim_test::readFile(dir / "out" / "speed_000010.svg"));
    EXPECT_EQ(elements.front().name, "svg");
}

// Bad input -------------------------------------------------------------------------------------

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class BadInputRun : public StreloSim, public ::testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override {
        StreloSim::SetUp();
        constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000;
        strelo_sim_test::writeMaskPng(dir / "stray.png", {{K, K, K, K}, {W, W, 0x123456, W}, {K, K, K, K}});
        strelo_sim_test::writeMaskPng(dir / "ok.png", {{K, K, K, K}, {W, W, W, W}, {K, K, K, K}});
        std::ofstream(dir / "empty.png").close();
        // Only the header of a PNG that announces 5000 x 10 pixels: refused before decoding.
        const unsigned char huge[] = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,  0, 0, 13, 'I', 'H', 'D',
                                      'R',  0,   0,   0x13, 0x88, 0,    0,    0,    10, 8, 2, 0,  0,   0};
        std::ofstream(dir / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
        std::ofstream(dir / "notes.txt") << "not a folder\n";
    }
};

TEST_P(BadInputRun, ExitsTwoWithOneLineAndWritesNothing) {
    const BadInput& c = GetParam();
    const std::vector<std::string> before = filesIn(dir);
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("strelo-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), before) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputRun,
    ::testing::Values(
        BadInput{"UnknownOption", {"--bogus"}, "--bogus"},
        BadInput{"MissingValue", {"--steps"}, "--steps: the value is missing; expected N"},
        BadInput{"NotANumber", {"--every", "often"}, "--every: \"often\" is not a whole number"},
        BadInput{"ViscosityTooLarge", {"--nu", "0.5"}, "--nu 0.5: tau zu groß  -> kleineres nue waehlen"},
        BadInput{"ViscosityTooSmall", {"--nu", "-0.1"}, "tau zu klein -> grösseres nue waehlen"},
        BadInput{"ReynoldsGivingViscosityOutOfRange", {"--re", "0.001"}, "tau zu groß  -> kleineres nue waehlen"},
        BadInput{"NuAndRe", {"--nu", "0.1", "--re", "10"}, "--nu excludes --re"},
        BadInput{"UnknownField", {"--field", "temperature"}, "--field: unknown field \"temperature\""},
        BadInput{"ScenarioAndMask", {"--scenario", "cavity", "--geometry", "ok.png"}, "--scenario excludes --geometry"},
        BadInput{"UnknownArrowMode",
                 {"--vectors", "rainbow"},
                 "--vectors: unknown mode \"rainbow\"; expected grey or colour"},
        BadInput{"UnknownScenario", {"--scenario", "sphere"}, "--scenario: unknown scenario \"sphere\""},
        BadInput{"UnknownCollision", {"--collision", "bgk"}, "expected lbgk or mrt"},
        BadInput{"UnreadableMask", {"--geometry", "missing.png"}, "mask \"missing.png\": cannot be read"},
        BadInput{"EmptyMask", {"--geometry", "empty.png"}, "the file is empty"},
        BadInput{"MaskThatIsNoPng", {"--geometry", "notes.txt"}, "not a PNG file"},
        BadInput{"MaskWithStrayColour", {"--geometry", "stray.png"}, "pixel (2, 1) has the colour #123456"},
        BadInput{"EditMaskWithStrayColour",
                 {"--scenario", "cavity", "--resolution", "4", "--steps", "10", "--edit-at", "5:stray.png"},
                 "mask \"stray.png\": pixel (2, 1) has the colour #123456"},
        BadInput{"MaskLargerThanTheLimit", {"--geometry", "huge.png"}, "5000 x 10 pixels is larger than the limit"},
        BadInput{"ResolutionBelowTheMinimum",
                 {"--scenario", "cavity", "--resolution", "2"},
                 "--resolution: 2 is out of range for the cavity"},
        BadInput{"EditMaskOfAnotherSize",
                 {"--scenario", "cavity", "--resolution", "4", "--steps", "10", "--edit-at", "5:ok.png"},
                 "4 x 3 pixels does not match the grid; expected 6 x 6 pixels"},
        BadInput{"OutputNodeOutsideTheGrid",
                 {"--scenario", "cavity", "--resolution", "8", "--output-node", "10,3"},
                 "--output-node 10,3: outside the grid of 10 x 10 nodes"},
        BadInput{"OutputNodeMalformed", {"--output-node", "3;4"}, "is not of the form X,Y"},
        BadInput{
            "UnwritableOutputFolder", {"--out", "notes.txt/pictures"}, "--out: cannot create \"notes.txt/pictures\""},
        BadInput{"OutputFolderIsAFile", {"--out", "notes.txt"}, "\"notes.txt\" is not a folder"},
        BadInput{"ResizeAfterTheEnd", {"--steps", "100", "--resize-at", "100:2"}, "is not before the end of the run"},
        BadInput{"ResizeBelowTheMinimum",
                 {"--scenario", "cavity", "--resolution", "8", "--resize-at", "10:0.25"},
                 "below its minimum of 4"},
        BadInput{"ScenarioLargerThanTheLimit", {"--resolution", "4000"}, "gives 64002 x 16402 nodes; expected at most"},
        BadInput{"SpacingWithAScenario", {"--spacing", "0.5"}, "expected --spacing only with --geometry"},
        BadInput{"ReWithAMask", {"--geometry", "ok.png", "--re", "10"}, "--re: a mask has no length scale"},
        BadInput{"TooFewIsolines", {"--isolines", "1"}, "--isolines: \"1\" is out of range"},
        BadInput{"NoThreads", {"--threads", "0"}, "--threads: \"0\" is out of range; expected N from 1 to"},
        BadInput{"ThreadsNotANumber", {"--threads", "x"}, "--threads: \"x\" is not a whole number; expected N from 1"},
        BadInput{"UnknownInstructionSet",
                 {"--isa", "nonsense"},
                 "--isa: unknown instruction set \"nonsense\"; expected one of "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreloSim, HelpListsEveryOptionWithItsDefault) {
    const RunResult r = sim({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(filesIn(dir).empty());
    const std::vector<std::string> options{"--scenario", "--geometry",    "--resolution", "--spacing",   "--nu",
                                           "--re",       "--velocity",    "--density",    "--collision", "--steps",
                                           "--every",    "--output-node", "--field",      "--isolines",  "--vectors",
                                           "--scaling",  "--svg",         "--out",        "--vtk",       "--resize-at",
                                           "--edit-at",  "--quiet",       "--threads",    "--isa"};
    const std::string help = r.out;
    for (const std::string& o : options) {
        SCOPED_TRACE(o);
        const std::size_t at = help.find("  " + o + " ");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = help.find("\n  --", at + 1);
        EXPECT_NE(help.substr(at, end - at).find("[default:"), std::string::npos) << help.substr(at, end - at);
    }
}

// Interrupt and divergence -----------------------------------------------------------------------

// Every file of `folder` is a finished one: no temporary names, every picture decodes, every
// log line is whole.
void expectCompleteFiles(const fs::path& folder) {
    for (const std::string& name : filesIn(folder)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".tmp"), std::string::npos);
        if (fs::path(name).extension() == ".png") {
            EXPECT_NO_THROW(PngImage(folder / name));
        }
        if (name == "output-node.txt") {
            const std::string log = strelo_sim_test::readFile(folder / name);
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), '\n');
            for (const std::string& line : strelo_sim_test::lines(log)) EXPECT_TRUE(isLogLine(line)) << line;
        }
    }
}

TEST_F(StreloSim, InterruptMidRunExits130WithCompleteFilesOnly) {
    // On a pipe the progress is one line per interval: the first one says the run is going.
    const RunResult r = sim(
        {"--scenario", "cavity", "--resolution", "16", "--steps", "100000000", "--every", "20", "--output-node", "8,8"},
        std::chrono::seconds(120), [](const std::string& out) { return out.find("\nstep 40/") != std::string::npos; });
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_GE(withExtension(dir / "out", ".png").size(), 2u);
    EXPECT_GE(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 40u);
    expectCompleteFiles(dir / "out");
}

TEST_F(StreloSim, DivergenceStopsWithStatusOneAndKeepsTheGoodPictures) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "16", "--nu", "0.0001", "--velocity", "0.4",
                             "--steps", "20000", "--every", "50", "--quiet"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("warning: tau = 0.5003 is below 0.51"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: the lattice velocity 0.4 is above 0.3"), std::string::npos) << r.err;
    const std::string said = "the flow diverged by step ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("likely cause: tau = 0.5003 too close to 0.5"), std::string::npos) << r.err;
    const long long diverged = std::stoll(r.err.substr(at + said.size()));
    const auto pictures = withExtension(dir / "out", ".png");
    EXPECT_EQ(static_cast<long long>(pictures.size()), diverged / 50 - 1) << "one picture per good interval";
    expectCompleteFiles(dir / "out");
}

}  // namespace
