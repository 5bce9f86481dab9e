// End-to-end tests of strelo-sim: the built program is run on tiny grids and its pictures,
// logs and VTK files are read back.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/host/MaskLoader.h"
#include "apps/host/OutputFiles.h"
#include "apps/host/Pictures.h"
#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/Lattice.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "platform/Threading.h"

namespace {

namespace fs = std::filesystem;
using Strelo::Platform::Color;
using strelo_sim_test::PngImage;
using strelo_sim_test::RunResult;

// Builds failure text such as "(255, 0, 0)". The tests stream it after a colour comparison, so
// that a failing pixel is reported with its red, green and blue values as plain decimal numbers.
std::string describe(Color c) {
    return "(" + std::to_string(c.R) + ", " + std::to_string(c.G) + ", " + std::to_string(c.B) + ")";
}

// A colour of the blue-cyan-green-yellow-red scale: each band holds one channel at 255 and
// another at 0 (black is the scale's colour for values it cannot place).
// On the jet scale, which the picture tests ask for (--colormap jet).
bool onColourScale(Color c) {
    if (c == Color::Black()) return true;
    // The four alternatives are the four bands in order. (0, 128, 255) lies between blue and cyan,
    // (0, 255, 128) between cyan and green, (128, 255, 0) between green and yellow, and (255, 128,
    // 0) between yellow and red. White and mid grey match none of them, because there no channel
    // is 0.
    return (c.R == 0 && c.B == 255) || (c.R == 0 && c.G == 255) || (c.G == 255 && c.B == 0) || (c.R == 255 && c.B == 0);
}

// The order in which a directory iterator visits entries is unspecified, so the names are sorted
// before the tests compare them with a literal list. The step numbers in file names are padded
// with zeros, which makes this alphabetical order the order of the steps as well. Subfolders are
// listed too.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that does not exist counts as an empty one. Without this test the directory
    // iterator would throw, and a test that expects no output could not simply compare with an
    // empty list.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The extension is given with its dot, as std::filesystem returns it. It compares the last
// extension alone, so a name like a.png.tmp is not counted as a .png. The sorted order of filesIn
// is kept.
std::vector<std::string> withExtension(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const std::string& n : filesIn(folder))
        if (fs::path(n).extension() == extension) names.push_back(n);
    return names;
}

// "Ux:" and three numbers, one blank between them, nothing after.
bool isLogLine(const std::string& line) {
    // Searching backwards from position 0 can match at position 0 alone, so this is a test for the
    // prefix "Ux:".
    if (line.rfind("Ux:", 0) != 0) return false;
    std::istringstream fields(line.substr(3));
    std::vector<std::string> numbers;
    for (std::string f; fields >> f;) numbers.push_back(f);
    // Reading with >> swallows any amount of blank space, so the split by itself would accept a
    // sloppy line. The line is therefore put together again with single blanks and compared with
    // the input. "Ux:1  2 3" splits into three numbers but is rebuilt as "Ux:1 2 3", which
    // differs, and a blank at the end or straight after the colon is caught in the same way.
    std::string rebuilt = "Ux:";
    for (std::size_t i = 0; i < numbers.size(); ++i) rebuilt += (i > 0 ? " " : "") + numbers[i];
    return numbers.size() == 3 && rebuilt == line &&
           std::all_of(numbers.begin(), numbers.end(), [](const std::string& n) {
               // The exponent letter must be a capital E. "NaN" is accepted as a whole word,
               // because its letters are outside the permitted set, while a field such as "inf" is
               // rejected.
               return n.find_first_not_of("0123456789.-+E") == std::string::npos || n == "NaN";
           });
}

// The pixel at the centre of node (x, y) of a picture drawn at `cell` pixels per node.
Color nodePixel(const PngImage& image, int ny, int cell, int x, int y) {
    // Node rows count upwards from the bottom and picture rows downwards from the top, hence ny -
    // 1 - y. With ny = 10 and 8 pixels per node, node (4, 5) is picture row 4 and its centre is
    // pixel (36, 36). Taking the centre keeps the sample away from the borders with neighbouring
    // nodes.
    return image.At(x * cell + cell / 2, (ny - 1 - y) * cell + cell / 2);
}

// The fixture shared by the tests below. Each run gets the test's own folder dir as its working
// place, so relative arguments such as "--out results" are read back under dir, and a run without
// --out is read back from dir / "out".
class StreloSim : public strelo_sim_test::TempFolder {
protected:
    // Runs the program to its end and hands back its exit code, output and error text for the test
    // to judge. The defaults suit a run that ends by itself; a test that wants to stop one passes
    // a predicate on the output seen so far and the signal to send.
    RunResult sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                  const strelo_sim_test::InterruptWhen& interruptWhen = {}, int interruptSignal = SIGINT) {
        RunResult r = strelo_sim_test::runProgram(STRELO_SIM_PATH, args, dir, timeout, interruptWhen, interruptSignal);
        // A timeout is recorded without leaving the function, which gtest's fatal assertions could
        // not do here anyway, since the function returns a value. The caller still receives the
        // result and can go on to report the exit code.
        EXPECT_FALSE(r.timedOut) << "strelo-sim did not end in time; stderr:\n" << r.err;
        return r;
    }

    // Checks the legend bar of a picture whose field is `fieldHeight` pixels high: the colour
    // scale runs from blue at its left end to red at its right end.
    static void expectLegend(const PngImage& image, int fieldHeight) {
        // The legend lies below the field, so its rows are counted from fieldHeight. The sample is
        // taken at half the height of the bar, clear of its upper and lower edges.
        const int y = fieldHeight + strelo_sim::LegendBarTop + strelo_sim::LegendBarHeight / 2;
        EXPECT_EQ(image.At(strelo_sim::LegendBarLeft, y), Color::FromArgb(0, 0, 255))
            << describe(image.At(strelo_sim::LegendBarLeft, y));
        // The last column that still belongs to the bar: it starts at LegendBarLeft and is
        // LegendBarWidth wide, so one pixel further right would already be outside.
        const int right = strelo_sim::LegendBarLeft + strelo_sim::LegendBarWidth - 1;
        EXPECT_EQ(image.At(right, y), Color::FromArgb(255, 0, 0)) << describe(image.At(right, y));
    }
};

// Each scenario ----------------------------------------------------------------------------

struct ScenarioCase {
    // Serves as the value of --scenario, as the key for findScenario and as the suffix of the
    // test's name. Because of the last use it has to consist of letters, digits and underscores,
    // as gtest requires.
    const char* name;
    // Given both to the program and to the geometry built inside the test. The two must agree, or
    // the picture sizes expected below would belong to another grid.
    int resolution;
    const char* field;  // the scenario's default field
};

// Joins the fixture that runs the program with gtest's parameter interface, so that one test body
// is run for each row of the table further down.
class ScenarioRun : public StreloSim, public ::testing::WithParamInterface<ScenarioCase> {};

// The program draws the scenario while the test builds the same geometry in its own process. From
// that geometry come the expected picture size and the position of the nodes that are looked at,
// so no pixel sizes are written down here and a changed cell size needs no edit.
TEST_P(ScenarioRun, WritesItsPicturesWithGeometryFieldAndLegend) {
    const ScenarioCase& c = GetParam();
    const RunResult r = sim({"--scenario", c.name, "--resolution", std::to_string(c.resolution), "--steps", "40",
                             "--every", "20", "--quiet", "--colormap", "jet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet prints nothing";

    // The lookup yields a pointer that is used on the next lines, so a null result has to end the
    // test first.
    const strelo_sim::Scenario* scenario = strelo_sim::findScenario(c.name);
    ASSERT_NE(scenario, nullptr);
    const auto geometry = scenario->build(c.resolution, scenario->velocity, 1.0);
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    const int cell = strelo_sim::cellPixelsFor(nx, ny);
    const strelo_sim::PictureSize size = strelo_sim::pictureSize(nx, ny, cell);

    // The step numbers have six digits. The base already holds four zeros, so "speed_0000" and
    // "20" give "speed_000020".
    const std::string base = std::string(c.field) + "_0000";
    // The whole folder is compared and not just the pictures, so a stray or temporary file fails
    // the test as well. run.json comes first because 'r' sorts before the 's' of speed and the 'v'
    // of vorticity.
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"run.json", base + "20.png", base + "40.png"}));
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
        // Checks the precondition of the next line. If a changed geometry put something other than
        // fluid at this node, the test would stop here with a clear reason instead of complaining
        // about a colour.
        ASSERT_EQ(geometry.Matrix().Get(fx, fy, 2), 0.0);
        EXPECT_TRUE(onColourScale(nodePixel(image, ny, cell, fx, fy))) << describe(nodePixel(image, ny, cell, fx, fy));
        expectLegend(image, ny * cell);
    }
}

// The resolutions are small to keep the runs short. The function at the end names each test after
// its scenario, so a single one can be picked with a filter instead of by a bare index.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRun,
                         ::testing::Values(ScenarioCase{"cylinder", 4, "vorticity"}, ScenarioCase{"cavity", 8, "speed"},
                                           ScenarioCase{"channel", 6, "speed"}, ScenarioCase{"step", 4, "speed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Log, summary and the last picture off the interval --------------------------------------------

TEST_F(StreloSim, LogHasOneLinePerStepAndTheLastStepGetsAPicture) {
    // 37 is no multiple of 10. The interval gives pictures at steps 10, 20 and 30, and the end of
    // the run adds one at step 37, which makes the four pictures the summary has to report. The
    // log does not depend on --every and has 37 lines.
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

// Both runs write to the same folder. If the second one appended to the log of the first, the file
// would hold 24 lines, so finding 12 shows that the log was started anew.
TEST_F(StreloSim, ARerunStartsAFreshLog) {
    const std::vector<std::string> args{"--scenario", "cavity", "--resolution",  "6",   "--steps", "12",
                                        "--every",    "6",      "--output-node", "3,3", "--quiet"};
    ASSERT_EQ(sim(args).exitCode, 0);
    std::vector<std::string> again = args;
    again.push_back("--overwrite");  // without it the folder of the first run is refused
    ASSERT_EQ(sim(again).exitCode, 0);
    EXPECT_EQ(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 12u);
}

// VTK -------------------------------------------------------------------------------------------

// The point arrays of a .vti file by name, after checking the document's frame.
std::map<std::string, strelo_sim_test::VtiArray> vtkArrays(const fs::path& file, const std::string& extent) {
    // The frame is checked with non-fatal expectations because the function returns a value. A
    // missing attribute makes at() throw, which gtest reports as a failure of the running test.
    const strelo_sim_test::VtiFile vti = strelo_sim_test::readVtiFile(file);
    EXPECT_EQ(vti.elements.front().name, "VTKFile");
    EXPECT_EQ(vti.root.at("type"), "ImageData");
    // The extents of the whole image and of the piece are compared with the same text, so a piece
    // has to cover the full grid. Extents are inclusive point indices: "0 9 0 9 0 0" stands for 10
    // x 10 points in one layer.
    for (const auto& e : vti.elements) {
        if (e.name == "ImageData") {
            EXPECT_EQ(e.attributes.at("WholeExtent"), extent);
        }
        if (e.name == "Piece") {
            EXPECT_EQ(e.attributes.at("Extent"), extent);
        }
        if (e.name == "DataArray") {
            // The path lists the enclosing elements from the root inwards and leaves out the
            // element itself. Comparing it makes sure that the values belong to points and not to
            // cells.
            EXPECT_EQ(e.path, (std::vector<std::string>{"VTKFile", "ImageData", "Piece", "PointData"}));
        }
    }
    return vti.arrays;
}

// The node spacing of a .vti file, from its Spacing attribute.
double vtkSpacing(const fs::path& file) {
    // The attribute holds three numbers, such as "0.5 0.5 1". std::stod stops at the first blank,
    // so the result is the spacing in x.
    for (const auto& e : strelo_sim_test::readVtiFile(file).elements)
        if (e.name == "ImageData") return std::stod(e.attributes.at("Spacing"));
    // Reached when the file has no ImageData element. Zero then fails the comparison in the
    // calling test, since the spacings expected there are positive.
    return 0.0;
}

// The DataSet elements of a .pvd collection, in file order.
std::vector<strelo_sim_test::XmlElement> pvdDataSets(const fs::path& file) {
    // The first element in file order is the root, so its type attribute says that the file is a
    // collection. The DataSet elements are then copied out in the order in which a viewer would
    // play them.
    const auto elements = strelo_sim_test::readXml(strelo_sim_test::readFile(file));
    EXPECT_EQ(elements.front().attributes.at("type"), "Collection");
    std::vector<strelo_sim_test::XmlElement> sets;
    for (const auto& e : elements)
        if (e.name == "DataSet") sets.push_back(e);
    return sets;
}

// Compares the memory and not the values. Walls have the density NaN, which is unequal to itself
// under ==, so equal arrays would seem to differ; in return 0.0 and -0.0 count as different here.
// The sizes are compared first, because memcmp reads the same number of bytes from both arrays.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// One and the same flow is written three times, in different encodings. The first loop checks how
// each run stored its data; after that the ASCII run is the reference that the two binary ones
// must match bit for bit, and its own arrays are checked against the physics.
TEST_F(StreloSim, VtkFilesOfEveryEncodingHoldTheSameFlowArrays) {
    struct Encoding {
        // Names the output folder and also labels the case: the check for the compressor below
        // compares it with "zlib", so renaming that folder means changing the check too.
        const char* out;
        std::vector<std::string> args;
        const char* format;  // of the DataArray elements
    };
    // The "binary" case passes no format option on purpose. It therefore also fixes the default:
    // --vtk alone writes appended, uncompressed data.
    const std::vector<Encoding> encodings{{"ascii", {"--vtk-format", "ascii"}, "ascii"},
                                          {"binary", {}, "appended"},
                                          {"zlib", {"--vtk-format", "binary", "--vtk-compress"}, "appended"}};
    for (const Encoding& e : encodings) {
        std::vector<std::string> args{"--scenario", "cavity", "--resolution", "8", "--velocity", "0.05", "--steps",
                                      "20",         "--every", "10",          "--vtk", "--quiet", "--out", e.out};
        args.insert(args.end(), e.args.begin(), e.args.end());
        const RunResult r = sim(args);
        ASSERT_EQ(r.exitCode, 0) << e.out << ": " << r.err;
        EXPECT_EQ(withExtension(dir / e.out, ".vti"),
                  (std::vector<std::string>{"flow_000010.vti", "flow_000020.vti"}));
        const std::string text = strelo_sim_test::readFile(dir / e.out / "flow_000020.vti");
        EXPECT_NE(text.find(std::string("format=\"") + e.format + "\""), std::string::npos) << e.out;
        // Works in both directions. The compressor has to be named in the zlib run and must be
        // absent from the other two, where a reader would otherwise try to inflate plain data.
        EXPECT_EQ(text.find("vtkZLibDataCompressor") != std::string::npos, std::string(e.out) == "zlib");
    }

    const int n = 10;  // 8 fluid nodes and the frame
    const strelo_sim::Scenario* cavity = strelo_sim::findScenario("cavity");
    ASSERT_NE(cavity, nullptr);
    for (const char* file : {"flow_000010.vti", "flow_000020.vti"}) {
        SCOPED_TRACE(file);
        const auto ascii = vtkArrays(dir / "ascii" / file, "0 9 0 9 0 0");
        // The expected arrays with their number of components. The sizes of the two maps are
        // compared first and each name is then looked up, so together the checks demand exactly
        // this set. A vector has three components even though the flow is flat: 3 x 10 x 10 = 300
        // values.
        const std::map<std::string, std::size_t> components{
            {"density", 1},  {"pressure_deviation_lattice", 1}, {"pressure_deviation", 1}, {"velocity_lattice", 3},
            {"velocity", 3}, {"vorticity_lattice", 1},          {"vorticity", 1},          {"node_code", 1}};
        ASSERT_EQ(ascii.size(), components.size());
        for (const auto& [name, count] : components) {
            SCOPED_TRACE(name);
            ASSERT_EQ(ascii.count(name), 1u);
            EXPECT_EQ(ascii.at(name).components, static_cast<int>(count));
            EXPECT_EQ(ascii.at(name).values.size(), count * n * n);
        }
        for (const char* out : {"binary", "zlib"}) {
            const auto binary = vtkArrays(dir / out / file, "0 9 0 9 0 0");
            for (const auto& [name, array] : ascii) {
                SCOPED_TRACE(std::string(out) + " " + name);
                ASSERT_EQ(binary.count(name), 1u);
                EXPECT_EQ(binary.at(name).components, array.components);
                EXPECT_TRUE(sameBits(binary.at(name).values, array.values)) << "ASCII reads back the same bits";
            }
        }
        // Points run x fastest; the lid (top row, inside the frame) holds its prescribed velocity.
        const std::vector<double>& lattice = ascii.at("velocity_lattice").values;
        // The index of the x component at node (4, 9), a node of the top row: (9 * 10 + 4) * 3 =
        // 282. The next two values are the y and z components of the same node.
        const std::size_t lid = static_cast<std::size_t>((n - 1) * n + 4) * 3;
        EXPECT_EQ(lattice[lid], 0.05);
        EXPECT_EQ(lattice[lid + 1], 0.0);
        EXPECT_EQ(lattice[lid + 2], 0.0);
        // World units: spacing 1/8 of the side, velocities in lid velocities.
        const double h = vtkSpacing(dir / "ascii" / file);
        EXPECT_EQ(h, 0.125);
        // The factor from lattice to world velocity is the spacing divided by the duration of a
        // step, which is the spacing times the lid velocity in world units. The lid moves at 0.05
        // in lattice units and has to come out as 1, so the factor is 20.
        const double speed = h / (h * (0.05 * cavity->velocityScale));
        const std::vector<double>& world = ascii.at("velocity").values;
        EXPECT_DOUBLE_EQ(world[lid], 1.0);
        // The values are compared exactly. The assertion is a fatal one, so a wrong factor is
        // reported once, with its index, and not for each of the 300 numbers. It would also fail
        // on a NaN, so velocities must be numbers even at the walls.
        for (std::size_t k = 0; k < world.size(); ++k) ASSERT_EQ(world[k], lattice[k] * speed) << k;
        const std::vector<double>& rho = ascii.at("density").values;
        const std::vector<double>& code = ascii.at("node_code").values;
        // Turns a double into its bit pattern. The pressures checked below are computed from the
        // density and are NaN at the walls, where a comparison with == would fail although both
        // sides agree.
        const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
        for (std::size_t k = 0; k < rho.size(); ++k) {
            // A wall has no density: NaN, which viewers leave out of the colour range.
            ASSERT_EQ(std::isnan(rho[k]), code[k] == 1.0) << k;
            // In the lattice units of this method the pressure is a third of the density, so a
            // density of 1.03 gives a deviation of 0.01. The world value is that times the square
            // of the velocity factor. Since bits are compared, the order of the operations in
            // these expressions matters as well as the formula.
            ASSERT_EQ(bits(ascii.at("pressure_deviation_lattice").values[k]), bits((rho[k] - 1.0) / 3.0)) << k;
            ASSERT_EQ(bits(ascii.at("pressure_deviation").values[k]), bits((rho[k] - 1.0) / 3.0 * (speed * speed)))
                << k;
        }
    }
    // The collection lists the run's files in order, at the world time t = step * h * U.
    for (const Encoding& e : encodings) {
        // With h = 0.125 and U = 0.05 a step lasts 0.00625 units of world time. The two files must
        // therefore stand at 0.0625 and 0.125.
        const auto sets = pvdDataSets(dir / e.out / "flow.pvd");
        ASSERT_EQ(sets.size(), 2u) << e.out;
        EXPECT_EQ(sets[0].attributes.at("file"), "flow_000010.vti");
        EXPECT_EQ(sets[1].attributes.at("file"), "flow_000020.vti");
        EXPECT_DOUBLE_EQ(std::stod(sets[0].attributes.at("timestep")), 10 * 0.125 * 0.05);
        EXPECT_DOUBLE_EQ(std::stod(sets[1].attributes.at("timestep")), 20 * 0.125 * 0.05);
    }
}

// A scenario's geometry saved as a mask with its node values (as strelo-live's download
// writes it) runs as the scenario itself: the same flow to the last bit.
TEST_F(StreloSim, AGeometryWithItsNodeValuesRunsAsTheScenarioItCameFrom) {
    using Strelo::Geometries::GeoMatrix;
    const GeoMatrix g = strelo_sim::findScenario("channel")->build(4, 0.1, 1.0);  // 18 x 6, parabolic inlet
    // Translates the code of a node into the colour a mask uses for it: black for a wall, blue for
    // a velocity node, red for a density node. Whatever has none of these codes becomes white,
    // that is, fluid.
    const auto colour = [&](int x, int y) -> std::uint32_t {
        const double c = g.Matrix().Get(x, y, Strelo::LB::MC::CodeLayer);
        if (c == Strelo::LB::MC::WallCode) return 0x000000;
        if (c == Strelo::LB::MC::VelocityCode) return 0x0000FF;
        if (c == Strelo::LB::MC::DensityCode) return 0xFF0000;
        return 0xFFFFFF;
    };
    // A mask is written from its top row down, while node row 0 is at the bottom. In this grid of
    // 6 rows, y = 0 therefore goes into rows[5]. The inner loop runs through x in ascending order,
    // so that push_back puts the columns in place.
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(g.SizeY()));
    for (int y = 0; y < g.SizeY(); ++y)
        for (int x = 0; x < g.SizeX(); ++x) rows[static_cast<std::size_t>(g.SizeY() - 1 - y)].push_back(colour(x, y));
    strelo_sim_test::writeMaskPng(dir / "plain.png", rows);
    // Adds the node values of the geometry to the bytes of the plain picture. The stream is a
    // temporary that is closed at the end of the statement, so the file is complete before the
    // program is started on it.
    std::ofstream(dir / "channel.png", std::ios::binary)
        << strelo_sim::withNodeValues(strelo_sim_test::readFile(dir / "plain.png"), g);

    // Options that both runs share. The viscosity is given directly because a mask has no length
    // scale from which a Reynolds number could be formed, and --re is refused for it.
    const std::vector<std::string> common{"--nu",  "0.1", "--steps",       "40",     "--every",
                                          "40",    "--vtk", "--no-pictures", "--quiet"};
    std::vector<std::string> scenario{"--scenario", "channel", "--resolution", "4", "--out", "scenario"};
    // The velocity 0.02 differs from the 0.1 of the geometry on purpose. If the program ignored
    // the node values stored in the picture, the inlet would run at 0.02 and the arrays could not
    // agree.
    std::vector<std::string> mask{"--geometry", "channel.png", "--velocity", "0.02", "--out", "mask"};
    scenario.insert(scenario.end(), common.begin(), common.end());
    mask.insert(mask.end(), common.begin(), common.end());
    const RunResult a = sim(scenario);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    const RunResult b = sim(mask);
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const auto fromScenario = strelo_sim_test::readVtiFile(dir / "scenario" / "flow_000040.vti").arrays;
    const auto fromMask = strelo_sim_test::readVtiFile(dir / "mask" / "flow_000040.vti").arrays;
    // These are arrays in lattice units and the node codes. The world arrays are left out of the
    // comparison, since a mask has no time scale and its files do not contain them.
    for (const char* name : {"density", "velocity_lattice", "node_code"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fromScenario.count(name), 1u);
        ASSERT_EQ(fromMask.count(name), 1u);
        EXPECT_TRUE(sameBits(fromMask.at(name).values, fromScenario.at(name).values));
    }
}

TEST_F(StreloSim, VtkCollectionFollowsTheWorldTimeAcrossAResize) {
    // The resize at step 30 takes the resolution from 4 to 6. The files at steps 15 and 30 still
    // show the first grid and those at 45 and 60 the second, so the duration of a step changes in
    // the middle of the collection.
    const RunResult r = sim({"--scenario", "cylinder", "--resolution", "4", "--steps", "60", "--every", "15",
                             "--resize-at", "30:1.5", "--vtk", "--vtk-compress", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> files{"flow_000015.vti", "flow_000030.vti", "flow_000045.vti", "flow_000060.vti"};
    EXPECT_EQ(withExtension(dir / "out", ".vti"), files);
    const auto sets = pvdDataSets(dir / "out" / "flow.pvd");
    ASSERT_EQ(sets.size(), files.size());
    const strelo_sim::Scenario* cylinder = strelo_sim::findScenario("cylinder");
    ASSERT_NE(cylinder, nullptr);
    // The reference velocity in the world units of the scenario. Multiplied by the node spacing it
    // gives the world time of one step.
    const double reference = cylinder->velocity * cylinder->velocityScale;
    double expected = 0.0;
    // Starts below any possible time, so that the first entry passes the check for strictly
    // increasing times too.
    double previous = -1.0;
    const std::string text = strelo_sim_test::readFile(dir / "out" / "flow.pvd");
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        EXPECT_EQ(sets[k].attributes.at("file"), files[k]);
        // Each interval of 15 steps lasts 15 time steps of the grid it ran on: 1/4, then 1/6.
        expected += 15 * vtkSpacing(dir / "out" / files[k]) * reference;
        const double timestep = std::stod(sets[k].attributes.at("timestep"));
        // The tolerance is relative. The test adds up the time interval by interval, while the
        // program may sum it in another order, which can change the last digits.
        EXPECT_NEAR(timestep, expected, 1e-12 * expected);
        EXPECT_GT(timestep, previous);
        previous = timestep;
        // After a resize the step can no longer be worked out from the time alone, so the
        // collection carries it in an XML comment behind each entry. The text is searched as it
        // stands, since the parsed elements do not include comments. For k = 2 the step is 45.
        EXPECT_NE(text.find("file=\"" + files[k] + "\"/> <!-- step " + std::to_string(15 * (k + 1)) + " -->"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(vtkSpacing(dir / "out" / files.back()), 1.0 / 6);
}

// Threads and instruction sets -----------------------------------------------------------------

struct ComputeCase {
    std::vector<std::string> args;
    std::string said;  // what the set-up line and the summary say about it
};

// "N threads (" for a request of `threads`, which strelo-sim lowers to the CPUs it may use.
std::string threadsUsed(int threads) {
    // A request above the number of CPUs is cut down to it: asking for 7 on a machine with 4 gives
    // "4 threads (", and a result of 1 takes the singular. The text ends with the opening bracket,
    // behind which the program names the instruction set.
    const int used = std::min(threads, Strelo::Platform::AvailableCpus());
    return std::to_string(used) + (used == 1 ? " thread (" : " threads (");
}

// Splitting the grid or using wider instructions must not change a single bit of the result. The
// first case, a single thread, supplies the reference, and the files of the later cases are
// compared with it byte by byte. That first case has to stay at the top of the list.
TEST_F(StreloSim, VtkFilesAreTheSameBytesForEveryThreadCountAndInstructionSet) {
    // The cylinder has every kind of node; 66 and then 98 columns split unevenly over 2 and
    // 7 threads (where the machine has the CPUs), and the resize makes the stepper split the
    // new grid afresh.
    const std::vector<ComputeCase> cases{
        {{"--threads", "1"}, threadsUsed(1)},
        {{"--threads", "2"}, threadsUsed(2)},
        {{"--threads", "7"}, threadsUsed(7)},
        {{"--threads", "2", "--isa", "scalar"}, threadsUsed(2).replace(threadsUsed(2).size() - 1, 1, "(scalar)")},
    };
    for (const char* collision : {"lbgk", "mrt"}) {
        SCOPED_TRACE(collision);
        // Declared inside the loop over the collision rules, so each rule gets its own reference.
        // LBGK and MRT compute different flows, and their files must not be compared with each
        // other.
        std::vector<std::string> reference;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ComputeCase& c = cases[i];
            SCOPED_TRACE(c.said);
            // Gives each run a folder of its own, such as "lbgk0" or "mrt3". A folder that already
            // holds a run is refused without --overwrite, and the files of the runs have to exist
            // side by side.
            const std::string out = std::string(collision) + std::to_string(i);
            std::vector<std::string> args{"--scenario",  "cylinder", "--resolution", "4",     "--steps", "60",
                                          "--every",     "30",       "--resize-at",  "30:1.5", "--vtk",   "--collision",
                                          collision,     "--out",    out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = sim(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const auto said = strelo_sim_test::lines(r.out);
            ASSERT_GE(said.size(), 2u) << r.out;
            // The text in front of the number is part of the search, so ", 2 threads (" cannot be
            // found inside ", 12 threads (". The first line of the output is the set-up line and
            // the last one the summary, and both have to name the number really used.
            EXPECT_NE(said.front().find(", " + c.said), std::string::npos) << said.front();
            EXPECT_NE(said.back().find(" MLUPS with " + c.said), std::string::npos) << said.back();

            const std::vector<std::string> files = withExtension(dir / out, ".vti");
            ASSERT_EQ(files, (std::vector<std::string>{"flow_000030.vti", "flow_000060.vti"}));
            std::vector<std::string> contents;
            for (const std::string& f : files) contents.push_back(strelo_sim_test::readFile(dir / out / f));
            // The first case of each collision rule is kept as the reference and has nothing to be
            // compared with, so the loop moves on to the next case.
            if (reference.empty()) {
                reference = contents;
                continue;
            }
            // Tests the comparison as a truth value. EXPECT_EQ would print both files in full when
            // they differ, which for VTK data would bury the message.
            for (std::size_t f = 0; f < files.size(); ++f)
                EXPECT_TRUE(contents[f] == reference[f]) << files[f] << " differs from the --threads 1 run";
        }
    }
}

// A request can be too high for two reasons: the machine has fewer CPUs, or the grid is too small
// to be shared out. In both cases the run goes on and succeeds, and a note on the error output
// gives the number used and the reason.
TEST_F(StreloSim, AThreadCountAboveTheCpusOrTheGridsWorkIsLoweredWithANote) {
    const int cpus = Strelo::Platform::AvailableCpus();
    struct Case {
        std::vector<std::string> args;
        std::string nodes;  // the grid, as the set-up line gives it
        // A thread needs at least 64 nodes. The cylinder grid has 66 * 18 = 1188 nodes, enough for
        // 18 threads, and the cavity has 100, enough for one.
        int used;
        std::string why;  // the note's reason
    };
    const std::vector<Case> cases{
        // 66 x 18 nodes have work for 18 threads: more than the CPUs of most machines.
        {{"--scenario", "cylinder", "--resolution", "4", "--threads", "1024"},
         "66 x 18 nodes",
         std::min(cpus, 18),
         "the process may use " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs")},
        // 10 x 10 nodes are too few for a second thread of 64 nodes.
        {{"--scenario", "cavity", "--resolution", "8", "--threads", "2"},
         "10 x 10 nodes",
         1,
         "the 10 x 10 grid has work for 1 thread (64 nodes or more a thread)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.nodes);
        std::vector<std::string> args{"--steps", "2", "--every", "2", "--out", "threads" + std::to_string(i)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = sim(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto said = strelo_sim_test::lines(r.out);
        ASSERT_GE(said.size(), 1u) << r.out;
        EXPECT_NE(said.front().find(c.nodes), std::string::npos) << said.front();
        EXPECT_NE(said.front().find(", " + threadsUsed(c.used)), std::string::npos) << said.front();
        // Takes the requested number from the end of the argument list, so --threads and its value
        // have to stay last in each case.
        const std::string note = "strelo-sim: --threads " + c.args.back() + ": " + std::to_string(c.used) +
                                 (c.used == 1 ? " thread" : " threads") + " used instead, since ";
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
}

// Steering ---------------------------------------------------------------------------------------

TEST_F(StreloSim, ResizeAtChangesThePictureSizeMidRunAndEndsNormally) {
    // The factor 2 takes the resolution from 8 to 16, and with the frame of one node on each side
    // that makes 18 x 18 nodes. The change falls on a picture step; the picture of step 20 is
    // still drawn from the old grid, and step 30 is the first one with the new size.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "40", "--every", "10",
                             "--resize-at", "20:2", "--vtk", "--collision", "mrt", "--colormap", "jet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("step 20: resized to 18 x 18 nodes"), std::string::npos) << r.out;
    const int cell = strelo_sim::cellPixelsFor(10, 10);  // chosen once, from the first grid
    const auto before = strelo_sim::pictureSize(10, 10, cell);
    const auto after = strelo_sim::pictureSize(18, 18, cell);
    // Makes sure that the test can tell the two sizes apart. If they were equal, the comparisons
    // below would pass without a resize.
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
    EXPECT_EQ(vtkArrays(dir / "out" / "flow_000040.vti", "0 17 0 17 0 0").at("density").values.size(), 18u * 18u);
    // The regridded flow goes on: the field is not at rest after the resize.
    const PngImage last(dir / "out" / "speed_000040.png");
    EXPECT_TRUE(onColourScale(nodePixel(last, 18, cell, 9, 15))) << describe(nodePixel(last, 18, cell, 9, 15));
}

TEST_F(StreloSim, EditAtSwapsInAMaskOfTheSameSize) {
    // The cavity at resolution 8 has 10 x 10 nodes: the same frame and lid, and a wall block.
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    // Starts with a white picture of 10 x 10 pixels, all fluid, and paints the parts over it. The
    // first index is the picture row counted from the top, so rows[0] becomes the lid and rows[9]
    // the bottom wall.
    std::vector<std::vector<std::uint32_t>> rows(10, std::vector<std::uint32_t>(10, W));
    for (int k = 0; k < 10; ++k) rows[9][k] = rows[k][0] = rows[k][9] = K;
    // Blue makes velocity nodes out of the top row between its corners. They take the part of the
    // cavity's lid, so apart from the block the mask describes the same geometry.
    for (int k = 1; k < 9; ++k) rows[0][k] = B;
    rows[0][0] = rows[0][9] = K;
    // Picture rows 4 and 5 are node rows 5 and 4, so the block covers the nodes from (4, 4) to (5,
    // 5) in the middle of the cavity.
    for (int row = 4; row <= 5; ++row)
        for (int col = 4; col <= 5; ++col) rows[row][col] = K;
    strelo_sim_test::writeMaskPng(dir / "block.png", rows);

    // The swap falls on a picture step. The picture of step 10 must still show fluid where the
    // block will be, and the picture of step 20 must show the wall.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "20", "--every", "10", "--edit-at",
                             "10:block.png", "--quiet", "--colormap", "jet"});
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
    // The colours of a mask: white is fluid, black a wall, blue an inlet, red an outlet and grey a
    // region outside the flow. Green is a fluid node as well, and also the one whose values are
    // logged. Single letters keep the picture below readable as a drawing.
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000, G = 0x808080, O = 0x00FF00;
    strelo_sim_test::writeMaskPng(dir / "duct.png", {
                                                        {K, K, K, K, K, K, K, K, K, K, K, K},
                                                        {B, W, W, W, W, W, W, W, W, W, W, R},
                                                        {B, W, W, G, G, W, W, W, O, W, W, R},
                                                        {B, W, W, G, G, W, W, W, W, W, W, R},
                                                        {B, W, W, W, W, W, W, W, W, W, W, R},
                                                        {K, K, K, K, K, K, K, K, K, K, K, K},
                                                    });
    // No --output-node is given, so the log checked below can come from the green pixel alone. The
    // density and the velocity differ from round default values, which lets the test recognise
    // them at the outlet and the inlet.
    const RunResult r = sim({"--geometry", "duct.png", "--spacing", "0.5", "--density", "1.02", "--velocity", "0.04",
                             "--nu", "0.1", "--steps", "15", "--every", "5", "--vtk", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The green pixel (column 8, row 2) is node (8, 3): the log follows it every step.
    EXPECT_EQ(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 15u);
    EXPECT_EQ(withExtension(dir / "out", ".png").size(), 3u);

    const int cell = strelo_sim::cellPixelsFor(12, 6);
    const PngImage image(dir / "out" / "speed_000015.png");
    // Node (3, 3) is picture row 6 - 1 - 3 = 2 and column 3, one of the four grey pixels.
    EXPECT_EQ(nodePixel(image, 6, cell, 3, 3), strelo_sim::OutsideColour) << describe(nodePixel(image, 6, cell, 3, 3));
    EXPECT_EQ(nodePixel(image, 6, cell, 0, 0), strelo_sim::WallColour);

    const strelo_sim_test::VtiFile vti = strelo_sim_test::readVtiFile(dir / "out" / "flow_000015.vti");
    for (const auto& e : vti.elements) {
        if (e.name == "ImageData") {
            EXPECT_EQ(e.attributes.at("Spacing"), "0.5 0.5 1");
            // Half of the spacing 0.5. The first node sits in the middle of its pixel, so the
            // corner of the picture lies at 0 and not the node.
            EXPECT_EQ(e.attributes.at("Origin"), "0.25 0.25 0");
        }
    }
    // Points are numbered row by row from the bottom, so this is node (11, 2) in the last column,
    // a red pixel. The inlet below is node (0, 2), whose index is multiplied by 3 because a
    // velocity has three components.
    EXPECT_EQ(vti.arrays.at("density").values.at(2 * 12 + 11), 1.02) << "an outlet keeps its prescribed density";
    EXPECT_EQ(vti.arrays.at("velocity_lattice").values.at((2 * 12 + 0) * 3), 0.04)
        << "an inlet moving +x at --velocity";
    // A mask has a length scale but no time scale: lattice arrays only, timesteps are steps.
    EXPECT_EQ(vti.arrays.count("velocity"), 0u);
    EXPECT_EQ(vti.arrays.count("vorticity"), 0u);
    // The times are compared as text, which also fixes their form: whole steps are written as "5"
    // and not as "5.0".
    std::vector<std::string> timesteps;
    for (const auto& set : pvdDataSets(dir / "out" / "flow.pvd")) timesteps.push_back(set.attributes.at("timestep"));
    EXPECT_EQ(timesteps, (std::vector<std::string>{"5", "10", "15"}));
}

// Picture options -------------------------------------------------------------------------------

struct PictureCase {
    const char* name;
    std::vector<std::string> args;
    // The name of the picture starts with the field that is drawn, so it changes for the cases
    // that choose another field.
    const char* file;
    // Checks the picture against the one drawn without the options.
    std::function<bool(const PngImage& picture, const PngImage& plain)> check;
};

// Pictures of different sizes count as different at once. This has to come before the loops, which
// use the size of the first picture to read pixels from both.
bool differs(const PngImage& a, const PngImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return true;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (!(a.At(x, y) == b.At(x, y))) return true;
    return false;
}

// Whether a pixel of `colour` lies in the first `rows` rows.
bool hasPixel(const PngImage& image, Color colour, int rows) {
    // The limit on the rows lets a caller search the field alone and leave out the legend below
    // it, whose text has colours that would be mistaken for arrows.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.Width(); ++x)
            if (image.At(x, y) == colour) return true;
    return false;
}

// Draws one plain picture and then one for each set of options, all of the same flow at the same
// step. A difference between the pictures therefore comes from the options and not from the
// simulation.
TEST_F(StreloSim, PictureOptionsChangeWhatIsDrawn) {
    const std::vector<std::string> base{"--scenario", "cavity",  "--resolution", "12",     "--steps",
                                        "60",         "--every", "60",           "--quiet"};
    // Runs the shared cavity with the extra options of a case in a folder of its own. It captures
    // the surrounding variables by reference and is used within this test only.
    auto run = [&](const std::string& out, const std::vector<std::string>& extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--out", out});
        args.insert(args.end(), extra.begin(), extra.end());
        return sim(args);
    };
    ASSERT_EQ(run("plain", {}).exitCode, 0);
    const PngImage plain(dir / "plain" / "speed_000060.png");
    const Color grey = Color::Gray();
    // Resolution 12 with a wall or lid node on each side makes 14 nodes. Both the size of a cell
    // and the height of the field follow from it.
    const int cell = strelo_sim::cellPixelsFor(14, 14);
    const int fieldHeight = 14 * cell;  // the legend's text has grey pixels of its own
    const std::vector<PictureCase> cases{
        {"grey arrows, drawn black over the filled field",
         {"--vectors"},
         "speed_000060.png",
         [&](const PngImage& p, const PngImage& q) {
             // Three things have to hold together: the arrows appear in their colour for a filled
             // field, the plain picture has no pixel of that colour, and no grey arrow is left.
             // The second one shows that the colour really comes from the arrows.
             return differs(p, q) && hasPixel(p, strelo_sim::ArrowOverFieldColour, fieldHeight) &&
                    !hasPixel(q, strelo_sim::ArrowOverFieldColour, fieldHeight) && !hasPixel(p, grey, fieldHeight);
         }},
        {"grey arrows over isolines",
         {"--vectors", "--isolines", "6"},
         "speed_000060.png",
         [&](const PngImage& p, const PngImage& q) {
             return hasPixel(p, grey, fieldHeight) && !hasPixel(q, grey, fieldHeight);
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
             // The loops visit 12 x 12 = 144 nodes inside the frame, and 72 is half of them. In a
             // filled picture these nodes would carry colours of the scale instead.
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
    // Numbers the output folders, because the names of the cases contain blanks and commas and are
    // meant for the failure message.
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
    // The folder must hold these three files and nothing else, so a PNG written next to the SVG
    // would fail the test.
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"run.json", "speed_000005.svg", "speed_000010.svg"}));
    // Reading the picture as XML also checks that it is well formed. The first element is the
    // root.
    const auto elements = strelo_sim_test::readXml(strelo_sim_test::readFile(dir / "out" / "speed_000010.svg"));
    EXPECT_EQ(elements.front().name, "svg");
}

// Switching off the pictures must not switch off the other output. The probe is sampled at each
// step unless told otherwise, so its file has a header and 10 rows, 11 lines in all.
TEST_F(StreloSim, NoPicturesWritesNoPngButTheVtkFilesAndProbes) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "10", "--every", "5",
                             "--no-pictures", "--vtk", "--probe", "3,3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withExtension(dir / "out", ".png"), std::vector<std::string>{});
    EXPECT_EQ(withExtension(dir / "out", ".vti"), (std::vector<std::string>{"flow_000005.vti", "flow_000010.vti"}));
    EXPECT_TRUE(fs::exists(dir / "out" / "flow.pvd"));
    EXPECT_EQ(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "probes.csv")).size(), 11u);
    EXPECT_NE(r.out.find("0 pictures, 2 VTK files"), std::string::npos) << r.out;
    // A second run with a single output step, to check the singular "1 VTK file" in the summary.
    // The word "one" behind it is the name of the output folder.
    const RunResult one = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "5", "--every", "5",
                               "--no-pictures", "--vtk", "--out", "one"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("0 pictures, 1 VTK file in one"), std::string::npos) << one.out;
}

// Bad input -------------------------------------------------------------------------------------

struct BadInput {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> args;
    // A part of the expected error line. The start of the line is checked separately for the whole
    // table, so it is not repeated here.
    const char* message;
};

// Puts a set of usable and damaged files into the folder before the test body runs. The arguments
// in the table refer to them by name, so each file here is the subject of one or more cases.
class BadInputRun : public StreloSim, public ::testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override {
        // The set-up of the base class has to come first, since what follows writes into its
        // folder.
        StreloSim::SetUp();
        constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000;
        // The odd pixel is in column 2 of row 1, counted from 0 and from the top. The error
        // message has to name exactly this place, "pixel (2, 1)".
        strelo_sim_test::writeMaskPng(dir / "stray.png", {{K, K, K, K}, {W, W, 0x123456, W}, {K, K, K, K}});
        // A valid mask without inlet or outlet, for cases in which the options are wrong and not
        // the picture. Its size of 4 x 3 pixels is also used on purpose as the wrong size for an
        // edit of a 6 x 6 grid.
        strelo_sim_test::writeMaskPng(dir / "ok.png", {{K, K, K, K}, {W, W, W, W}, {K, K, K, K}});
        std::ofstream(dir / "empty.png").close();
        // Only the header of a PNG that announces 5000 x 10 pixels: refused before decoding.
        const unsigned char huge[] = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,  0, 0, 13, 'I', 'H', 'D',
                                      'R',  0,   0,   0x13, 0x88, 0,    0,    0,    10, 8, 2, 0,  0,   0};
        std::ofstream(dir / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
        // Used in two ways: as an ordinary file where a folder is expected, and as a file that is
        // no PNG where a mask is expected.
        std::ofstream(dir / "notes.txt") << "not a folder\n";
        // Readable and correct as a picture, but without a single fluid node, so there would be
        // nothing to compute.
        strelo_sim_test::writeMaskPng(dir / "walls.png", {{K, K, K}, {K, K, K}, {K, K, K}});
        // A folder whose name looks like that of a picture. It exists and can be opened by name,
        // so it needs an error message of its own.
        fs::create_directory(dir / "folder.png");
        // Damaged copies of ok.png: a flipped bit in the header's checksum, one in the image
        // data, and the file cut inside a chunk.
        const std::string png = strelo_sim_test::readFile(dir / "ok.png");
        // Guards the offsets used below. A PNG has a signature of 8 bytes, a header chunk of 25
        // and an end chunk of 12, so a file of more than 45 bytes has room for something between
        // header and end.
        ASSERT_GT(png.size(), 45u);
        std::string badHeader = png;
        // Offset 29 is the signature of 8 bytes, the chunk's length and type of 4 bytes each, and
        // 13 bytes of header data. The header itself stays intact, so the reader can notice the
        // damage through the checksum alone.
        badHeader[29] = static_cast<char>(badHeader[29] ^ 0x01);  // first CRC byte of IHDR
        std::ofstream(dir / "bad-ihdr.png", std::ios::binary) << badHeader;
        std::string badData = png;
        // Finds the type field of the image data chunk. The data starts 4 bytes after it, so idat
        // + 5 below is the second data byte, and flipping a bit there leaves the length and the
        // type of the chunk readable.
        const std::size_t idat = badData.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        badData[idat + 5] = static_cast<char>(badData[idat + 5] ^ 0x10);
        std::ofstream(dir / "bad-idat.png", std::ios::binary) << badData;
        // Keeps the type field and the first 4 bytes of data. The chunk announces more than that,
        // so the file ends in the middle of it.
        std::ofstream(dir / "cut.png", std::ios::binary) << png.substr(0, idat + 8);
        // A PNG announcing 0 x 0 pixels, with correct checksums.
        const auto chunk = [](const std::string& type, const std::string& data) {
            // The checksum of a PNG chunk covers its type and its data but not its length field,
            // so these two are joined first. The length written in front counts the data alone.
            std::string body = type + data;
            const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
            // Writes a number as 4 bytes with the highest one first, the byte order of PNG,
            // whatever the order of the machine is.
            const auto be32 = [](std::uint32_t v) {
                return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                   static_cast<char>(v)};
            };
            return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
        };
        // Built from a list of 13 characters, because a string made from a literal would end at
        // its first zero byte and the header would come out empty.
        const std::string header{0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
        std::ofstream(dir / "zero.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IEND", "");
    }
};

TEST_P(BadInputRun, ExitsTwoWithOneLineAndWritesNothing) {
    const BadInput& c = GetParam();
    // Taken after the set-up, so the list contains the prepared files. Comparing it again after
    // the run shows whether the program created something, its output folder included.
    const std::vector<std::string> before = filesIn(dir);
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // Counts the line ends in the error text: exactly one, so the error is a single finished line
    // without a usage text behind it. Standard output has to stay empty.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("strelo-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The engine's German messages (with their umlauts) stay inside the engine.
    EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << r.err;
    EXPECT_EQ(filesIn(dir), before) << "nothing may be written";
}

// Limits in the messages follow from the input. With nu = 0.5, tau is 3 * 0.5 + 0.5 = 2. The
// cylinder at resolution 16 allows a resize factor of 4096 / 16 = 256, while ok.png, 4 pixels
// wide, allows 4096 / 4 = 1024. A resolution of 8 times 0.25 is 2, below the cavity's minimum of
// 4. Whoever changes a limit or a default has to work out these numbers again.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInputRun,
    ::testing::Values(
        BadInput{"UnknownOption", {"--bogus"}, "--bogus"},
        BadInput{"MissingValue", {"--steps"}, "--steps: the value is missing; expected N"},
        BadInput{"NotANumber", {"--every", "often"}, "--every: \"often\" is not a whole number"},
        // An empty value after '=' is that option's value, not the next argument.
        BadInput{"EmptyOutputFolderAfterEquals", {"--out=", "--steps", "10"}, "--out: the folder name is empty; expected DIR"},
        BadInput{"EmptyNumberAfterEquals", {"--nu=", "--steps", "10"}, "--nu: the value is empty; expected"},
        BadInput{"ViscosityTooLarge", {"--nu", "0.5"},
                 "--nu 0.5: gives tau = 2, above 1.5, which the engine does not run; expected a lattice viscosity "
                 "from 0 to 1/3 (0 to 0.333333), that is tau = 3 nu + 1/2 from 0.5 to 1.5"},
        BadInput{"ViscosityTooSmall", {"--nu", "-0.1"}, "--nu -0.1: is negative (tau = 0.2, below 1/2)"},
        // Within the engine's limits, but a flow that can only diverge.
        BadInput{"ViscosityNegative", {"--nu", "-0.01"},
                 "--nu -0.01: is negative (tau = 0.47, below 1/2), a viscosity that amplifies the flow instead of "
                 "damping it; expected a lattice viscosity from 0 to 1/3"},
        BadInput{"ViscosityTooLargeForAMask", {"--geometry", "ok.png", "--nu", "0.34"}, "--nu 0.34: gives tau = 1.52, above 1.5"},
        // Cylinder at resolution 16: nu = (2/3) 0.1 16 / Re, so tau <= 1.5 needs Re >= 3.2.
        BadInput{"ReynoldsGivingViscosityOutOfRange", {"--re", "0.001"},
                 "--re 0.001: gives nu = 1066.67 and tau = 3200.5, above 1.5, which the engine does not run; "
                 "expected RE of at least 3.2 at this resolution and velocity"},
        BadInput{"UnknownInletProfile", {"--geometry", "ok.png", "--inlet-profile", "plug"},
                 "--inlet-profile: unknown profile \"plug\"; expected uniform or parabolic"},
        BadInput{"InletProfileOfAScenario", {"--inlet-profile", "parabolic"},
                 "--inlet-profile: a scenario has its own inlet profile; expected --inlet-profile only with --geometry"},
        BadInput{"MaskWithABadHeaderChecksum", {"--geometry", "bad-ihdr.png"},
                 "mask \"bad-ihdr.png\": is not a valid PNG: bad checksum in chunk IHDR"},
        BadInput{"MaskWithABadDataChecksum", {"--geometry", "bad-idat.png"},
                 "mask \"bad-idat.png\": is not a valid PNG: bad checksum in chunk IDAT"},
        BadInput{"MaskCutShort", {"--geometry", "cut.png"}, "mask \"cut.png\": is not a valid PNG: it ends inside chunk"},
        BadInput{"MaskOfSizeZero", {"--geometry", "zero.png"},
                 "mask \"zero.png\": has size 0 x 0; expected at least 1 x 1"},
        BadInput{"EditMaskWithABadChecksum", {"--scenario", "cavity", "--resolution", "4", "--edit-at", "5:bad-ihdr.png"},
                 "bad checksum in chunk IHDR"},
        BadInput{"NuAndRe", {"--nu", "0.1", "--re", "10"}, "--nu excludes --re"},
        BadInput{"UnknownField", {"--field", "temperature"}, "--field: unknown field \"temperature\""},
        BadInput{"ScenarioAndMask", {"--scenario", "cavity", "--geometry", "ok.png"}, "--scenario excludes --geometry"},
        BadInput{"UnknownArrowMode",
                 {"--vectors", "rainbow"},
                 "--vectors: unknown mode \"rainbow\"; expected grey or colour"},
        BadInput{"UnknownScenario", {"--scenario", "sphere"}, "--scenario: unknown scenario \"sphere\""},
        BadInput{"UnknownCollision", {"--collision", "bgk"}, "expected lbgk, mrt or trt"},
        BadInput{"TrtMagicWithMrt",
                 {"--collision", "mrt", "--trt-magic", "0.25"},
                 "--trt-magic: MRT has no magic parameter; expected it with --collision trt"},
        BadInput{"TrtMagicOfZero",
                 {"--collision", "trt", "--trt-magic", "0"},
                 "--trt-magic: \"0\" is outside the range; expected a finite magic parameter L above 0"},
        BadInput{"TrtMagicInfinite",
                 {"--collision", "trt", "--trt-magic", "inf"},
                 "--trt-magic: \"inf\" is not a finite number; expected a finite magic parameter L above 0"},
        BadInput{"UnknownOpenings",
                 {"--openings", "zou-he"},
                 "--openings: unknown rule \"zou-he\"; expected equilibrium or regularized"},
        BadInput{"UnknownWalls",
                 {"--walls", "bouzidi"},
                 "--walls: unknown rule \"bouzidi\"; expected staircase, interpolated or quadratic"},
        BadInput{"MrtFluxRateWithLbgk",
                 {"--mrt-flux-rate", "1.92"},
                 "--mrt-flux-rate: LBGK has no energy-flux rate; expected it with --collision mrt"},
        BadInput{"MrtFluxRateOfTwo",
                 {"--collision", "mrt", "--mrt-flux-rate", "2"},
                 "--mrt-flux-rate: \"2\" is outside the range; expected a rate S above 0 and below 2"},
        BadInput{"UnknownPeriodicEdges", {"--periodic", "z"}, "--periodic: \"z\" names no periodic edges; expected x, y or xy"},
        BadInput{"SmagorinskyAboveTheLimit", {"--smagorinsky", "0.6"},
                 "--smagorinsky: \"0.6\" is outside the range; expected a Smagorinsky constant CS from 0 to 0.5"},
        BadInput{"SmagorinskyNegative", {"--smagorinsky", "-0.1"},
                 "--smagorinsky: \"-0.1\" is outside the range; expected a Smagorinsky constant CS from 0 to 0.5"},
        BadInput{"SmagorinskyNotANumber", {"--smagorinsky", "nan"},
                 "--smagorinsky: \"nan\" is not a finite number; expected a Smagorinsky constant CS from 0 to 0.5"},
        BadInput{"BodyForceOfOnePart", {"--body-force", "1e-5"}, "--body-force: \"1e-5\" is not of the form FX,FY"},
        BadInput{"BodyForceTooStrong", {"--body-force", "1e-5,-0.02"},
                 "--body-force: \"-0.02\" is outside the range; expected FX,FY, each a lattice force density from "
                 "-0.01 to 0.01"},
        BadInput{"BodyForceNotANumber", {"--body-force", "x,0"}, "--body-force: \"x\" is not a finite number"},
        BadInput{"PeriodicEdgesNone", {"--periodic", "none"}, "--periodic: \"none\" names no periodic edges"},
        BadInput{"PeriodicEdgeAcrossTheInlets",
                 {"--scenario", "channel", "--resolution", "6", "--periodic", "xy"},
                 "a velocity node, lies on the first column, which --periodic xy joins to the opposite edge; "
                 "expected velocity and density nodes only on edges that are not periodic"},
        BadInput{"PeriodicEdgeAcrossTheLid",
                 {"--scenario", "cavity", "--resolution", "6", "--periodic", "y"},
                 "--scenario cavity: node 1,7, a velocity node, lies on the last row"},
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
        BadInput{"UnknownVtkFormat",
                 {"--vtk", "--vtk-format", "xml"},
                 "--vtk-format: unknown format \"xml\"; expected ascii or binary"},
        BadInput{"VtkFormatWithoutVtk", {"--vtk-format", "ascii"}, "--vtk-format: no VTK files are written"},
        BadInput{"VtkCompressWithoutVtk", {"--vtk-compress"}, "--vtk-compress: no VTK files are written"},
        BadInput{"CompressedAscii",
                 {"--vtk", "--vtk-format", "ascii", "--vtk-compress"},
                 "--vtk-compress: ASCII files are not compressed; expected it with --vtk-format binary"},
        BadInput{"EmptySteps", {"--steps", ""}, "--steps: the value is empty; expected N from 1 to"},
        BadInput{"EmptyEvery", {"--every", ""}, "--every: the value is empty; expected N from 1 to"},
        BadInput{"EmptyProbeEvery", {"--probe", "3,3", "--probe-every", ""}, "--probe-every: the value is empty"},
        BadInput{"MaskWithoutFluid",
                 {"--geometry", "walls.png"},
                 "mask \"walls.png\": has no fluid node; expected at least one white or green pixel"},
        BadInput{"DensityWithoutAnOutlet",
                 {"--scenario", "cavity", "--density", "1.1"},
                 "--density: the cavity has no density outlet"},
        BadInput{"DensityForAMaskWithoutAnOutlet", {"--geometry", "ok.png", "--density", "1"}, "has no density outlet"},
        BadInput{"MaskIsADirectory", {"--geometry", "folder.png"}, "mask \"folder.png\": is a directory"},
        BadInput{"EditMaskIsADirectory",
                 {"--scenario", "cavity", "--resolution", "4", "--steps", "10", "--edit-at", "5:folder.png"},
                 "mask \"folder.png\": is a directory"},
        BadInput{"HugeResizeFactor",
                 {"--resize-at", "100:1e308"},
                 "--resize-at 100:1e308: the factor 1e+308 makes the resolution more than 4096 nodes; expected a "
                 "FACTOR of at most 256"},
        BadInput{"HugeResizeFactorOfAMask",
                 {"--geometry", "ok.png", "--resize-at", "100:1e308"},
                 "makes the grid more than 4096 nodes; expected a FACTOR of at most 1024"},
        BadInput{"ProbeOutsideTheGrid",
                 {"--scenario", "cavity", "--resolution", "8", "--probe", "2,2", "--probe", "3,10"},
                 "--probe 3,10: outside the grid of 10 x 10 nodes; expected 0 <= X < 10 and 0 <= Y < 10"},
        BadInput{"ProbeMalformed", {"--probe", "3"}, "--probe: \"3\" is not of the form X,Y"},
        BadInput{"ProbeEveryZero", {"--probe", "3,3", "--probe-every", "0"}, "--probe-every: \"0\" is out of range"},
        BadInput{"ProbeEveryWithoutProbe", {"--probe-every", "5"}, "--probe-every: no node is probed"},
        BadInput{"RangeUnknownForm", {"--range", "wide"}, "--range: \"wide\" is not a range; expected auto, MIN:MAX"},
        BadInput{"RangeEmpty", {"--range", ""}, "--range: \"\" is empty; expected auto"},
        BadInput{"RangeReversed", {"--range", "1:-1"}, "--range: \"1:-1\" has MIN not below MAX"},
        BadInput{"RangeEqualBounds", {"--range", "0.5:0.5"}, "has MIN not below MAX"},
        BadInput{"RangeNotFinite", {"--range", "-inf:1"}, "has a bound that is not a finite number"},
        BadInput{"RangeBoundMissing", {"--range", "0:"}, "has a bound that is not a finite number"},
        BadInput{"RangeSpanNotFinite", {"--range", "-1e308:1e308"},
                 "--range: \"-1e308:1e308\" spans more than the largest double (MAX - MIN is infinite)"},
        BadInput{"PercentileTooLarge", {"--range", "p101"}, "has a percentile outside 1 to 100"},
        BadInput{"PercentileNotANumber", {"--range", "pxx"}, "--range: \"pxx\" is not a percentile"},
        BadInput{"SvgWithoutPictures", {"--no-pictures", "--svg"}, "--svg: no pictures are written"},
        BadInput{"SteadyToleranceNotPositive",
                 {"--until-steady", "-1e-3"},
                 "--until-steady: \"-1e-3\" is not positive; expected a positive tolerance TOL"},
        BadInput{"SteadyToleranceNotANumber", {"--until-steady", "small"}, "--until-steady: \"small\" is not a finite"},
        BadInput{"SteadyWithoutAVelocity",
                 {"--scenario", "cavity", "--velocity", "0", "--until-steady", "1e-4"},
                 "--until-steady: the reference velocity is 0"},
        BadInput{"ForcesEveryZero", {"--forces", "--forces-every", "0"}, "--forces-every: \"0\" is out of range"},
        BadInput{"ForcesEveryWithoutForces", {"--forces-every", "5"}, "--forces-every: no force is sampled"},
        BadInput{"ForcesOnAMaskWithoutARefLength",
                 {"--geometry", "ok.png", "--forces"},
                 "--forces: a mask has no length scale for the coefficients; expected --ref-length L"},
        BadInput{"RefLengthNotPositive",
                 {"--geometry", "ok.png", "--forces", "--ref-length", "0"},
                 "--ref-length: \"0\" is not positive; expected a positive length L in nodes"},
        BadInput{"RefLengthWithAScenario",
                 {"--forces", "--ref-length", "8"},
                 "--ref-length: the cylinder's reference length is its cylinder diameter"},
        BadInput{"ForcesWithAResize",
                 {"--forces", "--steps", "100", "--resize-at", "50:2"},
                 "expected --forces without --resize-at"},
        BadInput{"UnknownInstructionSet",
                 {"--isa", "nonsense"},
                 "--isa: unknown instruction set \"nonsense\"; expected one of "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreloSim, HelpListsEveryOptionWithItsDefault) {
    const RunResult r = sim({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(filesIn(dir).empty());
    const std::vector<std::string> options{"--scenario", "--geometry",    "--resolution", "--spacing",   "--nu",
                                           "--re",       "--velocity",    "--density",    "--collision", "--mrt-flux-rate", "--periodic", "--body-force", "--smagorinsky", "--steps",
                                           "--every",    "--output-node", "--field",      "--isolines",  "--vectors",
                                           "--scaling",  "--svg",         "--out",        "--vtk",       "--vtk-format",
                                           "--vtk-compress", "--resize-at",
                                           "--edit-at",  "--quiet",       "--threads",    "--isa",
                                           "--probe",    "--probe-every", "--until-steady",
                                           "--forces",   "--forces-every", "--ref-length",
                                           "--checkpoint-every", "--restart", "--overwrite"};
    const std::string help = r.out;
    for (const std::string& o : options) {
        SCOPED_TRACE(o);
        // The two blanks in front and the one behind belong to the search. They keep "--vtk" from
        // being found in "--vtk-format", and they skip places where an option is mentioned in the
        // middle of another one's text.
        const std::size_t at = help.find("  " + o + " ");
        ASSERT_NE(at, std::string::npos);
        // The description of an option reaches to the line where the next one starts. For the last
        // option nothing is found and end is npos; the length end - at is then larger than the
        // rest, and substr stops at the end of the text.
        const std::size_t end = help.find("\n  --", at + 1);
        EXPECT_NE(help.substr(at, end - at).find("[default:"), std::string::npos) << help.substr(at, end - at);
    }
}

TEST_F(StreloSim, VersionPrintsTheNameAndTheProjectVersion) {
    const RunResult r = sim({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The version macro has to be a string literal, since the compiler joins it with the literals
    // next to it. The whole output is compared, line end included.
    EXPECT_EQ(r.out, "strelo-sim " STRELO_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(filesIn(dir).empty());
    EXPECT_NE(sim({"--help"}).out.find("  --version "), std::string::npos) << "--help lists it";
}

// Probes and the steady-state stop -------------------------------------------------------------

std::vector<std::string> csvCells(const std::string& line) {
    // Splits at each comma and keeps empty cells, so "9,27,,5" gives four cells of which the third
    // is empty. The piece after the last comma is added after the loop, which makes the number of
    // cells one more than the number of commas, even if the line ends with one.
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1)
        cells.push_back(line.substr(from, at - from));
    cells.push_back(line.substr(from));
    return cells;
}

// Two probes are sampled every 5 steps while VTK files are written every 10. At the steps where
// both exist, the values in the table have to be those of the field in the VTK file.
TEST_F(StreloSim, ProbesHoldTheFieldValuesOfTheirNodesEveryNSteps) {
    // The cavity at resolution 8: 10 x 10 nodes, node spacing 1/8, lid velocity 0.1 is the
    // world unit of velocity, so a time step lasts 1/8 * 0.1 world time.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "20", "--every", "10", "--probe",
                             "4,4", "--probe", "1,8", "--probe-every", "5", "--vtk", "--vtk-format", "ascii"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(", probes.csv in out"), std::string::npos) << r.out;
    const auto rows = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "probes.csv"));
    ASSERT_EQ(rows.size(), 5u);
    // Each probe has three columns, marked with its number and its node. The coordinates are
    // separated by a semicolon, because a comma would split the column name in two.
    EXPECT_EQ(rows[0], "step,time,ux_1(4;4),uy_1(4;4),rho_1(4;4),ux_2(1;8),uy_2(1;8),rho_2(1;8)");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const auto cells = csvCells(rows[i]);
        ASSERT_EQ(cells.size(), 8u);
        EXPECT_EQ(cells[0], std::to_string(5 * i));
        // In row i the step is 5 * i. The first row therefore stands at 5 * 0.125 * 0.1 = 0.0625
        // in world time.
        EXPECT_DOUBLE_EQ(std::stod(cells[1]), 5.0 * static_cast<double>(i) * 0.125 * 0.1);
    }
    // At a picture step the probe values are the lattice values of the VTK file, to the last bit.
    for (const auto& [row, file] : std::vector<std::pair<std::size_t, const char*>>{{2, "flow_000010.vti"},
                                                                                    {4, "flow_000020.vti"}}) {
        SCOPED_TRACE(file);
        const strelo_sim_test::VtiFile vti = strelo_sim_test::readVtiFile(dir / "out" / file);
        const auto& velocity = vti.arrays.at("velocity_lattice").values;
        const auto& density = vti.arrays.at("density").values;
        const auto cells = csvCells(rows[row]);
        const std::vector<std::pair<int, int>> nodes{{4, 4}, {1, 8}};
        for (std::size_t p = 0; p < nodes.size(); ++p) {
            // Turns the node into its place in the VTK arrays, which run through x first in rows
            // of 10: node (4, 4) is point 44 and node (1, 8) is point 81.
            const std::size_t point = static_cast<std::size_t>(nodes[p].second * 10 + nodes[p].first);
            // Cells 0 and 1 hold step and time, and each probe takes three cells after them, so
            // probe p starts at 2 + 3 * p. The comparison is exact, which requires both files to
            // write enough digits to give back the same double.
            EXPECT_EQ(std::stod(cells[2 + 3 * p]), velocity[3 * point]) << "ux of probe " << p + 1;
            EXPECT_EQ(std::stod(cells[3 + 3 * p]), velocity[3 * point + 1]) << "uy of probe " << p + 1;
            EXPECT_EQ(std::stod(cells[4 + 3 * p]), density[point]) << "rho of probe " << p + 1;
        }
        // Cell 5 is ux of the second probe, which lies in the row just below the lid. It guards
        // against a comparison that passes because both files contain zeros only.
        EXPECT_NE(std::stod(cells[5]), 0.0) << "the flow under the lid moves";
    }
}

// Halving the 8 x 6 mask at step 6 leaves 4 x 3 nodes. The probe at 6,2 is then outside and the
// one at 2,1 still inside, so one run shows both outcomes side by side.
TEST_F(StreloSim, ProbesOfAMaskRunCountTimeInStepsAndAResizeLeavesOutsideCellsEmpty) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000;
    const std::vector<std::uint32_t> wall(8, K), duct{B, W, W, W, W, W, W, R};
    strelo_sim_test::writeMaskPng(dir / "duct.png", {wall, duct, duct, duct, duct, wall});
    const RunResult r = sim({"--geometry", "duct.png", "--steps", "12", "--every", "4", "--probe", "6,2", "--probe",
                             "2,1", "--probe-every", "3", "--resize-at", "6:0.5", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("the probe 6,2 lies outside the grid of 4 x 3 nodes"), std::string::npos) << r.err;
    const auto rows = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "probes.csv"));
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const auto cells = csvCells(rows[i]);
        ASSERT_EQ(cells.size(), 8u);
        EXPECT_EQ(cells[1], std::to_string(3 * i)) << "a mask has no time scale: time is the step";
        // The row of step 6 is still sampled on the old grid, so the cells stay empty from step 9
        // on. The row itself is kept with its 8 cells, so the columns of the other probe do not
        // move.
        const bool resized = 3 * i > 6;
        EXPECT_EQ(cells[2].empty(), resized);
        EXPECT_EQ(cells[4].empty(), resized);
        EXPECT_FALSE(cells[7].empty()) << "node 2,1 stays inside";
    }
}

// The cavity's lid is a row of Velocity nodes, which holds a shear flow tau - 1 nodes beyond
// it: the run says where, in nodes and as the cavity's height (nu 0.05: tau 0.65).
TEST_F(StreloSim, CavityStatesWhereItsLidHoldsTheFlow) {
    // The fluid is 6 rows high and the lid is row 7. With tau = 0.65 its no-slip plane lies at 7 -
    // 0.35 = 6.65, the bottom wall acts half a node above its row 0, and the height in between is
    // 6.65 - 0.5 = 6.15.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--nu", "0.05", "--steps", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("cavity: the lid's no-slip plane lies tau - 1 = -0.350 nodes beyond its row of Velocity "
                         "nodes, so the flow's cavity is 6 nodes across and 6.150 high"),
              std::string::npos)
        << r.out;
    // Writes to the same default folder as the run before, hence --overwrite. The channel has no
    // lid, so the message must not appear.
    const RunResult channel = sim({"--scenario", "channel", "--resolution", "6", "--steps", "2", "--overwrite"});
    ASSERT_EQ(channel.exitCode, 0) << channel.err;
    EXPECT_EQ(channel.out.find("no-slip plane"), std::string::npos) << channel.out;
}

// --inflow-ramp: the worker sets the inlet to the ramp at every update, so a probe on an inlet
// node reads the prescribed velocity times sin(pi t / T), t the middle of the next interval.
TEST_F(StreloSim, AnInflowRampDrivesTheInletAlongTheSine) {
    // Resolution 6: a step lasts 0.1 / 6 of world time, so T = 2 takes 120 steps, one update each.
    const RunResult r = sim({"--scenario", "cylinder-benchmark", "--resolution", "6", "--re", "20", "--inflow-ramp",
                             "2", "--no-pictures", "--probe", "0,13", "--probe-every", "20"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("cylinder-benchmark: 120 steps"), std::string::npos) << r.out;
    const auto rows = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "probes.csv"));
    // A header and one row for each 20 of the 120 steps.
    ASSERT_EQ(rows.size(), 7u);
    double peak = 0.0;  // the full inflow at the probe, from the first row
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const auto cells = csvCells(rows[i]);
        const double step = 20.0 * static_cast<double>(i);
        // A row shows the inlet as set for the interval that follows it, half a step later. At
        // step 20 the factor is sin(pi * 20.5 / 120), about 0.511. In the sixth row the ramp of
        // 120 steps is over, and the inlet has to stand at 0 instead of following the sine below
        // zero.
        const double fraction = i < 6 ? std::sin(std::numbers::pi * (step + 0.5) / 120.0) : 0.0;
        const double ux = std::stod(cells[2]);
        // The height of the sine is taken from the first row, so the test does not have to know
        // the inlet's profile. The later rows then check the shape of the ramp against it.
        if (i == 1) peak = ux / fraction;
        EXPECT_NEAR(ux, peak * fraction, 1e-12 * peak);
    }
    EXPECT_GT(peak, 0.1) << "the parabola's middle, 1.5 times the mean 0.1 at its top";
}

// Checks the way from the sampled force to the coefficients: the settings announced, the samples
// and units in forces.csv, and the formula for the drag. The flow need not be settled after 300
// steps, so just the sign and a rough lower limit of the drag are demanded.
TEST_F(StreloSim, ForcesOfTheBenchmarkCylinderGiveAPositiveDrag) {
    const RunResult r = sim({"--scenario", "cylinder-benchmark", "--resolution", "6", "--re", "20", "--steps", "300",
                             "--every", "150", "--forces", "--forces-every", "25"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The figures belong together: the viscosity is 0.1 * 6 / 20 = 0.03, so tau is 3 * 0.03 + 0.5
    // = 0.59, and the Mach number is 0.1 times the square root of 3.
    EXPECT_NE(r.out.find("cylinder-benchmark: Re 20, Ma 0.173, tau 0.59, lattice velocity 0.1 (mean inflow; peak "
                         "0.15), diameter 6 nodes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", forces.csv in out"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nforces: Cd mean "), std::string::npos) << r.out;
    // 300 steps sampled every 25 give 12 samples. The mean is taken over the later half, which
    // leaves out the start of the flow.
    EXPECT_NE(r.out.find("(last 6 of 12 samples)"), std::string::npos) << r.out;
    const auto rows = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "forces.csv"));
    // A comment line with the reference values, the line of column names and 12 samples. The data
    // therefore starts at row 2, and the step in row i is 25 * (i - 1).
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0].rfind("# reference length L = 6 nodes, reference velocity U = 0.1 (lattice units), density "
                            "rho0 = 1;",
                            0),
              0u)
        << rows[0];
    EXPECT_EQ(rows[1], "step,time,Fx,Fy,Cd,Cl");
    for (std::size_t i = 2; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const auto cells = csvCells(rows[i]);
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells[0], std::to_string(25 * (i - 1)));
        // World time: each step lasts spacing x mean velocity = 0.1 / 6 diameters over U.
        EXPECT_NEAR(std::stod(cells[1]), 25.0 * static_cast<double>(i - 1) * 0.1 / 6.0, 1e-12);
        const double fx = std::stod(cells[2]);
        // The drag coefficient in two dimensions is 2 Fx / (rho U^2 L), here with density 1, U =
        // 0.1 and L = 6. The tolerance grows with the force, so it stays a relative one and a
        // small force is not let through too easily.
        EXPECT_NEAR(std::stod(cells[4]), 2.0 * fx / (0.1 * 0.1 * 6.0), 1e-9 * std::abs(fx) / 0.06);
        EXPECT_TRUE(std::isfinite(std::stod(cells[5])));
    }
    // The flow pushes the cylinder downstream.
    EXPECT_GT(std::stod(csvCells(rows.back())[4]), 0.5);
}

// The limit of a million steps is far beyond what the flow needs, so the run has to end through
// the check. The stopping step is read from the summary, and the progress lines must then show
// that no earlier check was already good enough.
TEST_F(StreloSim, UntilSteadyStopsAtTheFirstCheckBelowTheTolerance) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--re", "10", "--steps", "1000000",
                             "--every", "50", "--until-steady", "1e-4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string said = "; steady after ";
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    // std::stoll stops at the first character that is not a digit, so the text behind the number
    // does no harm.
    const long long steps = std::stoll(r.out.substr(at + said.size()));
    ASSERT_EQ(steps % 50, 0);
    ASSERT_GE(steps, 100) << "the first check has nothing to compare with";
    ASSERT_LT(steps, 1000000);
    const std::size_t residualAt = r.out.find(" steps, residual ", at);
    ASSERT_NE(residualAt, std::string::npos) << r.out;
    // 17 is the length of " steps, residual ", the text searched for above. The two have to be
    // changed together, and the same goes for the 11 characters of "  residual " further down.
    EXPECT_LT(std::stod(r.out.substr(residualAt + 17)), 1e-4) << r.out;
    // Each check's residual is in its progress line, and no check before the last was below.
    std::vector<double> residuals;
    for (const std::string& line : strelo_sim_test::lines(r.out)) {
        const std::size_t p = line.find("  residual ");
        if (line.rfind("step ", 0) == 0 && p != std::string::npos) residuals.push_back(std::stod(line.substr(p + 11)));
    }
    // A check is made every 50 steps and the first one has no earlier state to compare with, so it
    // prints no residual. A run of 200 steps has 4 checks and 3 residuals.
    ASSERT_EQ(static_cast<long long>(residuals.size()), steps / 50 - 1) << r.out;
    // The condition is written as i + 1 < size because size() - 1 would wrap around to a huge
    // number for an empty list. The last residual is left out here; it is the one that has to be
    // below the tolerance.
    for (std::size_t i = 0; i + 1 < residuals.size(); ++i) EXPECT_GE(residuals[i], 1e-4) << "check " << i;
    EXPECT_LT(residuals.back(), 1e-4);
    // The run ends at that check, with its picture as the last one.
    const auto pictures = withExtension(dir / "out", ".png");
    ASSERT_EQ(static_cast<long long>(pictures.size()), steps / 50);
    EXPECT_EQ(pictures.back(), strelo_sim::numberedName("speed", steps, "png"));
}

// The tolerance is too small to be reached within 100 steps. Not becoming steady is no error: the
// run ends with status 0, keeps its pictures and says so in the summary.
TEST_F(StreloSim, UntilSteadyThatIsNeverReachedRunsToTheEnd) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "8", "--steps", "100", "--every", "50",
                             "--until-steady", "1e-12"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("; not steady after 100 steps, residual "), std::string::npos) << r.out;
    EXPECT_EQ(withExtension(dir / "out", ".png").size(), 2u);
}

// Interrupt and divergence -----------------------------------------------------------------------

// Every file of `folder` is a finished one: no temporary names, every picture decodes, every
// log line is whole.
void expectCompleteFiles(const fs::path& folder) {
    for (const std::string& name : filesIn(folder)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".tmp"), std::string::npos);
        if (fs::path(name).extension() == ".png") {
            // The constructor decodes the file and throws if it cannot, so building the object is
            // the whole check.
            EXPECT_NO_THROW(PngImage(folder / name));
        }
        if (name == "output-node.txt") {
            const std::string log = strelo_sim_test::readFile(folder / name);
            // Fatal, because back() on an empty string is undefined. In this helper it leaves the
            // function only; the calling test goes on.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), '\n');
            for (const std::string& line : strelo_sim_test::lines(log)) EXPECT_TRUE(isLogLine(line)) << line;
        }
    }
}

struct InterruptCase {
    const char* name;
    int signal;
    // The name of the signal as the program gives it in its message.
    const char* said;
};

class InterruptRun : public StreloSim, public ::testing::WithParamInterface<InterruptCase> {};

// The run is far too long to finish, so it can end through the signal alone. The signal is sent
// once step 40 is reported, and from that follow the lower limits below: two pictures, 40 log
// lines, and 41 lines of probes with the header.
TEST_P(InterruptRun, MidRunExits130WithCompleteFilesOnly) {
    const InterruptCase& c = GetParam();
    // On a pipe the progress is one line per interval: the first one says the run is going.
    const RunResult r = sim(
        {"--scenario", "cavity", "--resolution", "16", "--steps", "100000000", "--every", "20", "--output-node", "8,8",
         "--probe", "8,8", "--probe", "3,12"},
        std::chrono::seconds(120), [](const std::string& out) { return out.find("\nstep 40/") != std::string::npos; },
        c.signal);
    // The program has to catch the signal and finish its files, and not be killed by it. It then
    // exits with 130 itself, and does so for each of the three signals, not with a number that
    // depends on the signal.
    EXPECT_EQ(r.termSignal, 0) << "ended by the signal itself";
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find(std::string("interrupted by ") + c.said + " at step "), std::string::npos) << r.err;
    EXPECT_GE(withExtension(dir / "out", ".png").size(), 2u);
    EXPECT_GE(strelo_sim_test::lines(strelo_sim_test::readFile(dir / "out" / "output-node.txt")).size(), 40u);
    // The probe file holds every step sampled until the worker stopped, each row whole.
    const std::string probes = strelo_sim_test::readFile(dir / "out" / "probes.csv");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.back(), '\n');
    const auto rows = strelo_sim_test::lines(probes);
    ASSERT_GE(rows.size(), 41u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Step, time and three values for each of two probes make 8 cells, hence 7 commas. A row
        // cut off while being written would have fewer.
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 7) << rows[i];
        EXPECT_EQ(rows[i].rfind(std::to_string(i) + ",", 0), 0u) << "one row per step: " << rows[i];
    }
    expectCompleteFiles(dir / "out");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptRun,
                         ::testing::Values(InterruptCase{"CtrlC", SIGINT, "SIGINT (Ctrl-C)"},
                                           InterruptCase{"Term", SIGTERM, "SIGTERM"},
                                           InterruptCase{"HangUp", SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A viscosity of 0.0001 gives tau = 0.5003, hardly any damping, and the lid is fast as well. The
// program warns about both before it starts, stops when the flow breaks down and keeps what was
// written until then.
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
    // The interval in which the flow broke down gets no picture. If the divergence is reported by
    // step 200, the good pictures are those of steps 50, 100 and 150: 200 / 50 - 1 = 3.
    EXPECT_EQ(static_cast<long long>(pictures.size()), diverged / 50 - 1) << "one picture per good interval";
    expectCompleteFiles(dir / "out");
}

// The step a "the flow diverged by step N" or "... by step N, beyond" message names.
long long stepNamed(const std::string& err, const std::string& before) {
    // Returns the number behind the given text, or -1 if the text is missing. The callers first
    // demand a step above 0, so a missing message fails there and the program's error text is
    // shown.
    const std::size_t at = err.find(before);
    if (at == std::string::npos) return -1;
    return std::stoll(err.substr(at + before.size()));
}

struct DivergingCase {
    const char* name;
    std::vector<std::string> args;
    const char* cause;     // the likely cause the message must give
    const char* notCause;  // and one it must not
};

// Runs settings that diverge for different reasons. Each case names the cause that must be
// reported and a wrong one that must not, so that a general message listing all causes would not
// pass.
class DivergingRun : public StreloSim, public ::testing::WithParamInterface<DivergingCase> {};

// The first picture would be at step 5000: the run is stopped at the first check after it
// went wrong, long before.
TEST_P(DivergingRun, StopsWithinACheckIntervalNamingTheCauseTheStateShows) {
    // The parameter is constant and shared, so its arguments are copied before the common ones are
    // added.
    std::vector<std::string> args = GetParam().args;
    for (const char* a : {"--steps", "20000", "--every", "5000", "--quiet"}) args.emplace_back(a);
    const RunResult r = sim(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const long long step = stepNamed(r.err, "the flow diverged by step ");
    ASSERT_GT(step, 0) << r.err;
    // Stopping by step 2000 is well before the first picture at step 5000. The check for
    // divergence therefore cannot be tied to the writing of pictures.
    EXPECT_LE(step, 2000) << r.err;
    EXPECT_EQ(step % 100, 0) << "checked every 100 steps: " << r.err;
    EXPECT_NE(r.err.find(std::string("likely cause: ") + GetParam().cause), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(GetParam().notCause), std::string::npos) << r.err;
    EXPECT_TRUE(withExtension(dir / "out", ".png").empty());
    expectCompleteFiles(dir / "out");
}

// The channel at resolution 16 and Re 200 has the viscosity (2/3) * 0.1 * 16 / 200 = 0.00533,
// which gives the tau of 0.516 in the expected text. At resolution 8 the channel is 4 * 8 + 2 = 34
// nodes long, so its outlet is column 33, the first number of the node in the last case.
INSTANTIATE_TEST_SUITE_P(
    Causes, DivergingRun,
    ::testing::Values(DivergingCase{"NoViscosity",
                                    {"--scenario", "cavity", "--resolution", "16", "--nu", "0"},
                                    "tau = 0.5000 too close to 0.5 (nu = 0.00000): the viscosity is too small",
                                    "density jump"},
                      // The channel at tau 0.516: MRT whose energy-flux rate follows tau
                      // blows up in the bulk, and the outlet's jump is not blamed.
                      DivergingCase{"MrtFluxRateFollowingTau",
                                    {"--scenario", "channel", "--resolution", "16", "--re", "200", "--collision", "mrt"},
                                    "with --collision mrt at tau = 0.5160 the energy-flux rate follows tau and is only "
                                    "0.082",
                                    "density jump"},
                      DivergingCase{"OutletDensityJump",
                                    {"--scenario", "channel", "--resolution", "8", "--density", "1.6"},
                                    "a density jump at the density outlet node 33,",
                                    "tau ="}),
    [](const auto& info) { return std::string(info.param.name); });

// run.json names TRT's magic parameter for a TRT run, the default one too, and no other run's.
TEST_F(StreloSim, RunJsonHoldsTheTrtMagicParameterOfATrtRunOnly) {
    const std::vector<std::string> cavity{"--scenario", "cavity", "--resolution", "6", "--steps",  "10",
                                          "--every",    "10",     "--no-pictures", "--quiet"};
    const struct {
        std::vector<std::string> args;
        const char* out;
        // The expected text starts with the line break and the indentation, so it matches the key
        // at the start of its own line in the outer object. The second case gives no value and so
        // fixes the default, 0.1875 or 3/16.
        const char* line;  // empty: no trt_magic key
    } cases[] = {{{"--collision", "trt", "--trt-magic", "0.25"}, "quarter", "\n  \"trt_magic\": 0.25,"},
                 {{"--collision", "trt"}, "default", "\n  \"trt_magic\": 0.1875,"},
                 {{"--collision", "lbgk"}, "lbgk", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = cavity;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--out", c.out});
        const RunResult r = sim(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string json = strelo_sim_test::readFile(dir / c.out / "run.json");
        // An empty text stands for a run without the parameter. Searching for it would succeed in
        // any file, so this case is handled apart and demands that the key is absent.
        if (*c.line != '\0') {
            EXPECT_NE(json.find(c.line), std::string::npos) << json;
        } else {
            EXPECT_EQ(json.find("trt_magic"), std::string::npos) << json;
        }
    }
}

// The run that diverges above, with the energy-flux rate fixed: it runs to its end, with no
// warning about the rate, and run.json keeps the rate.
TEST_F(StreloSim, MrtWithAFixedFluxRateRunsWhereItsRateFollowingTauDiverges) {
    const std::vector<std::string> channel{"--scenario", "channel", "--resolution", "16", "--re", "200", "--collision",
                                           "mrt", "--steps", "1200", "--every", "400", "--no-pictures", "--quiet"};
    // The same command without the fixed rate, run first for comparison. It has to fail; otherwise
    // the success of the second run would not show that the fixed rate makes the difference.
    const RunResult following = sim(channel);
    EXPECT_EQ(following.exitCode, 1) << following.err;
    EXPECT_NE(following.err.find("warning: tau = 0.516 with --collision mrt: its energy-flux rate follows tau and is "
                                 "only 0.0818414 here"),
              std::string::npos)
        << following.err;
    std::vector<std::string> fixed = channel;
    // The first run has used the default folder, so this one gets its own.
    for (const char* a : {"--mrt-flux-rate", "1.92", "--out", "fixed"}) fixed.emplace_back(a);
    const RunResult r = sim(fixed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("energy-flux rate"), std::string::npos) << r.err;
    EXPECT_NE(strelo_sim_test::readFile(dir / "fixed" / "run.json").find("\n  \"mrt_flux_rate\": 1.92,"),
              std::string::npos);
}

// run.json names the periodic edges and the body force: those given, or none.
TEST_F(StreloSim, RunRecordNamesThePeriodicEdgesAndTheBodyForce) {
    // The folder comes last on purpose: the loop below appends these arguments to the command and
    // finds the output again through run.back().
    const std::vector<std::string> given{"--periodic", "x", "--body-force", "1e-06,0", "--out", "x"};
    for (const auto& [args, spelling] : {std::pair{given, "x"}, std::pair{std::vector<std::string>{"--out", "none"}, "none"}}) {
        std::vector<std::string> run{"--scenario", "cavity", "--resolution", "4", "--steps", "4", "--no-pictures", "--quiet"};
        run.insert(run.end(), args.begin(), args.end());
        const RunResult r = sim(run);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(strelo_sim_test::readFile(dir / run.back() / "run.json").find("\n  \"periodic\": \"" + std::string(spelling) + "\","),
                  std::string::npos) << spelling;
        // The spelling is a pointer to characters, so it is turned into a string for the
        // comparison; two pointers would be compared by address. A run without a force records
        // null and not a pair of zeros.
        EXPECT_NE(strelo_sim_test::readFile(dir / run.back() / "run.json")
                      .find(spelling == std::string("x") ? "\n  \"body_force\": [1e-06, 0],"
                                                         : "\n  \"body_force\": null,"),
                  std::string::npos) << spelling;
    }
}

// run.json holds the Smagorinsky constant always: the one given, or 0 for no subgrid model.
TEST_F(StreloSim, RunRecordHoldsTheSmagorinskyConstant) {
    // The empty text stands for a run without the option. Its record must still contain the key,
    // with the value 0.
    for (const auto& [given, line] : {std::pair{"0.17", "\n  \"smagorinsky\": 0.17,"}, std::pair{"", "\n  \"smagorinsky\": 0,"}}) {
        std::vector<std::string> run{"--scenario", "cavity", "--resolution", "4", "--steps", "4", "--no-pictures", "--quiet"};
        if (*given != '\0') run.insert(run.end(), {"--smagorinsky", given});
        // Has to stay the last pair of arguments, because run.back() is used as the folder's name
        // when the record is read.
        run.insert(run.end(), {"--out", *given != '\0' ? "model" : "none"});
        const RunResult r = sim(run);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string json = strelo_sim_test::readFile(dir / run.back() / "run.json");
        EXPECT_NE(json.find(line), std::string::npos) << json;
    }
}

// Fluid flows in on the left and cannot leave, so the mean density rises steadily. The flow stays
// smooth meanwhile, which is why the mass needs a check of its own. The program warns at the start
// and stops once the mean is more than 0.1 away from 1.
TEST_F(StreloSim, AnInletIntoAClosedBoxWarnsAndStopsWhenTheMassDrifts) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    const std::vector<std::uint32_t> wall(12, K);
    std::vector<std::uint32_t> row(12, W);
    // An inlet on the left and a wall on the right. With walls above and below as well, no node is
    // left through which fluid could leave.
    row.front() = B;
    row.back() = K;
    strelo_sim_test::writeMaskPng(dir / "box.png", {wall, row, row, row, row, wall});
    const RunResult r =
        sim({"--geometry", "box.png", "--nu", "0.1", "--velocity", "0.05", "--steps", "40000", "--every", "1000",
             "--quiet"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("warning: the geometry has velocity inlets and no density outlet"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("beyond 1 +- 0.1: the velocity inlets add mass and no density outlet lets it out"),
              std::string::npos)
        << r.err;
    ASSERT_NE(r.err.find("the mean density over the fluid nodes is "), std::string::npos) << r.err;
    // The text before the number is short because the message about the mass is worded differently
    // from the one about divergence.
    const long long step = stepNamed(r.err, " by step ");
    ASSERT_GT(step, 0) << r.err;
    EXPECT_LE(step, 1000) << "stopped at a check, not at the end: " << r.err;
    expectCompleteFiles(dir / "out");

    // A lid that slides along its wall adds no mass: no warning, no stop.
    const RunResult lid = sim({"--scenario", "cavity", "--resolution", "16", "--steps", "300", "--every", "100",
                               "--quiet", "--out", "lid"});
    EXPECT_EQ(lid.exitCode, 0) << lid.err;
    EXPECT_EQ(lid.err.find("no density outlet"), std::string::npos) << lid.err;
}

// A 64 KiB file system, unmounted again at the end of the scope.
struct SmallDisk {
    explicit SmallDisk(const fs::path& at) : path(at) {
        fs::create_directories(path);
        // mount returns 0 on success. It needs rights that an ordinary user does not have, so the
        // result is kept for the test to ask about and is not treated as an error here.
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        // Unmounts only what was mounted. The detaching form takes the file system out of the tree
        // at once, even if something still has a file open on it, so that the test's folder can be
        // removed afterwards.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    fs::path path;
    bool mounted = false;
};

TEST_F(StreloSim, AFullDiskStopsTheRunNamingTheFileAndKeepsTheLogWhole) {
    // Declared before the runs and destroyed when the test body is left, also by a failed
    // assertion. The small disk is thus gone before the fixture clears its folder.
    const SmallDisk disk(dir / "disk");
    // Without the right to mount there is no full disk to test with, so the test is reported as
    // skipped and not as failed.
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here";
    // The log of 20000 steps would need about 1.5 MB.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "16", "--steps", "20000", "--every", "10000",
                             "--output-node", "5,5", "--quiet", "--out", "disk/out"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string said = "writing the output-node log \"disk/out/output-node.txt\" failed (No space left on "
                             "device); it keeps its ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The message says how many lines the log keeps. The file is then counted and has to agree, so
    // the number must describe what is really on the disk after the incomplete line was taken
    // away.
    const long long kept = std::stoll(r.err.substr(at + said.size()));
    const std::string log = strelo_sim_test::readFile(dir / "disk" / "out" / "output-node.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "no cut line at the end";
    const std::vector<std::string> lines = strelo_sim_test::lines(log);
    EXPECT_EQ(static_cast<long long>(lines.size()), kept);
    for (const std::string& line : lines) ASSERT_TRUE(isLogLine(line)) << line;
    // The record has to be brought up to date although the disk is full, and has to give the full
    // disk as the reason for the end.
    EXPECT_NE(strelo_sim_test::readFile(dir / "disk" / "out" / "run.json").find("\n  \"status\": \"disk_full\",\n"),
              std::string::npos);

    // Pictures on the same disk with one page left, room for the run record but not for a
    // picture: the cause is named too.
    fs::remove_all(dir / "disk" / "out");
    {
        // The disk has 64 KiB, or 16 pages of 4096 bytes, and 15 of them are filled. The inner
        // scope closes the file before the program starts.
        std::ofstream fill(dir / "disk" / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block makes a failed write visible in the state of the stream, which
        // then ends the loop.
        for (int i = 0; i < 15 && fill; ++i) fill << block << std::flush;
    }
    const RunResult pictures =
        sim({"--scenario", "cavity", "--resolution", "16", "--steps", "200", "--every", "100", "--quiet", "--out",
             "disk/out"});
    EXPECT_EQ(pictures.exitCode, 1) << pictures.err;
    EXPECT_NE(pictures.err.find("cannot write \"disk/out/speed_000100.png\": No space left on device"), std::string::npos)
        << pictures.err;
    // The record, which the full disk takes no new file for, is rewritten in its own blocks.
    const std::string record = strelo_sim_test::readFile(dir / "disk" / "out" / "run.json");
    EXPECT_NE(record.find("\n  \"status\": \"disk_full\",\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\n  \"exit_status\": 1,\n"), std::string::npos) << record;
    // Checks the end of the file because the record is written over its earlier text. A shorter
    // text that left remains of the longer one behind it, or one that was cut off, would not end
    // in this way.
    EXPECT_EQ(record.substr(record.size() - 2), "}\n") << record;
    // Temporary files have names that start with a dot. After the failed picture none of them may
    // be left, since it would go on taking up space on the full disk.
    for (const std::string& name : filesIn(dir / "disk" / "out")) EXPECT_NE(name.front(), '.') << "a temporary is left";
}

}  // namespace
