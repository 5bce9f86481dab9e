// Strokes, regridding and the mask picture of a geometry.

#include "GeoEdit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "apps/host/MaskLoader.h"
#include "apps/host/Scenarios.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_live {
namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;

// The code layer stores doubles, so a test compares this result with CodeValue(...) and not with a
// NodeCode directly.
double code(const GeoMatrix& g, int x, int y) { return g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)); }

// Leaves the tool at the default of StrokeCmd, so a test that applies the stroke sets `tool`
// itself. A single point is enough: it stamps the brush once.
StrokeCmd line(int brush, std::vector<Point> points) {
    StrokeCmd s;
    s.shape = Shape::Line;
    s.brush = brush;
    s.points = std::move(points);
    return s;
}

// For a rectangle, `a` and `b` are opposite corners in either order. For a disc, `a` is the centre
// and the distance to `b` is the radius, so {5, 5} and {7, 5} give radius 2.
StrokeCmd shape(Shape sh, Point a, Point b) {
    StrokeCmd s;
    s.shape = sh;
    s.points = {a, b};
    return s;
}

// The vectors are compared element by element, so strokeNodes has to return its nodes sorted by x
// and then by y, each node once and none outside the grid, whatever order the stroke was drawn in.
TEST(Strokes, CoverTheNodesOfTheirShape) {
    struct Case {
        const char* what;
        StrokeCmd stroke;
        std::vector<Point> nodes;
    };
    // A brush of 3 reaches distance 1 from its centre. Around (5, 5) the node (4, 4) is about 1.41
    // away and stays out, which leaves a cross of five. At (0, 0) two arms of that cross fall off
    // the grid and three nodes remain.
    const Case cases[] = {
        {"a thin line", line(1, {{1, 1}, {4, 1}}), {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"a diagonal line", line(1, {{1, 1}, {3, 3}}), {{1, 1}, {2, 2}, {3, 3}}},
        {"a brush of 3 at one point", line(3, {{5, 5}}), {{4, 5}, {5, 4}, {5, 5}, {5, 6}, {6, 5}}},
        {"a brush clipped at the corner", line(3, {{0, 0}}), {{0, 0}, {0, 1}, {1, 0}}},
        {"a rectangle from any corner", shape(Shape::Rectangle, {2, 2}, {1, 1}), {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
        {"a disc of radius 1", shape(Shape::Disc, {5, 5}, {5, 6}), {{4, 5}, {5, 4}, {5, 5}, {5, 6}, {6, 5}}},
        {"a disc of radius 0", shape(Shape::Disc, {3, 4}, {3, 4}), {{3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(strokeNodes(c.stroke, 10, 10), c.nodes);
    }
    // Radius 2 keeps the offsets with dx*dx + dy*dy <= 4: the centre, four nodes at distance 1,
    // four at about 1.41 and four at 2, which makes 13.
    EXPECT_EQ(strokeNodes(shape(Shape::Disc, {5, 5}, {7, 5}), 20, 20).size(), 13u);
    // A brush of 5 reaches two rows to either side of row 9. Rows 10 and 11 are off the grid, so
    // three rows of ten nodes remain.
    EXPECT_EQ(strokeNodes(line(5, {{0, 9}, {9, 9}}), 10, 10).size(), 30u) << "rows 7 to 9 of a brush 5 along the top";
}

// The two grids differ at (3, 3), an inlet in `base` and a wall in `current`, so the value found
// there after erasing tells which grid it was read from.
TEST(Strokes, EachToolSetsItsNodeKindAndTheEraserRestoresTheBase) {
    GeoMatrix base(8, 6);
    base.SetCode(3, 3, CodeValue(NodeCode::Velocity));
    base.SetVelocity(3, 3, 0.07, 0.0);
    GeoMatrix current(base);
    current.SetCode(3, 3, CodeValue(NodeCode::Wall));

    StrokeCmd s = line(1, {{1, 1}});
    s.tool = Tool::Inlet;
    s.ux = 0.02;
    s.uy = -0.01;
    GeoMatrix g = applyStroke(current, base, s);
    EXPECT_EQ(code(g, 1, 1), CodeValue(NodeCode::Velocity));
    EXPECT_EQ(g.Matrix().Get(1, 1, LayerIndex(GeoLayer::VelocityX)), 0.02);
    EXPECT_EQ(g.Matrix().Get(1, 1, LayerIndex(GeoLayer::VelocityY)), -0.01);
    EXPECT_EQ(code(g, 2, 1), CodeValue(NodeCode::Fluid)) << "nothing beyond the stroke";

    // The command still carries ux = 0.02 and node (1, 1) still holds the inlet's velocity. The
    // zero expected below shows that an outlet stroke clears the velocity as well as setting the
    // density.
    s.tool = Tool::Outlet;
    s.density = 1.05;
    g = applyStroke(g, base, s);
    EXPECT_EQ(code(g, 1, 1), CodeValue(NodeCode::Density));
    EXPECT_EQ(g.Matrix().Get(1, 1, LayerIndex(GeoLayer::Density)), 1.05);
    EXPECT_EQ(g.Matrix().Get(1, 1, LayerIndex(GeoLayer::VelocityX)), 0.0);

    // Each pass draws over the result of the one before, so node (1, 1) goes from outlet to wall,
    // to outside, to fluid. Every tool is thus tried on a node of another kind.
    for (const auto& [tool, kind] : {std::pair{Tool::Wall, NodeCode::Wall}, std::pair{Tool::Outside, NodeCode::Outside},
                                    std::pair{Tool::Fluid, NodeCode::Fluid}}) {
        s.tool = tool;
        g = applyStroke(g, base, s);
        EXPECT_EQ(code(g, 1, 1), CodeValue(kind)) << toolName(tool);
    }

    s = line(1, {{3, 3}});
    s.tool = Tool::Erase;
    // Starts from `current` again, not from `g`. Erasing must bring back the velocity along with
    // the code, or the node would be an inlet without its 0.07.
    g = applyStroke(current, base, s);
    EXPECT_EQ(code(g, 3, 3), CodeValue(NodeCode::Velocity));
    EXPECT_EQ(g.Matrix().Get(3, 3, LayerIndex(GeoLayer::VelocityX)), 0.07);
    EXPECT_EQ(fluidNodes(g), 8 * 6 - 1);
}

// 68 x 20 doubles the grid and 17 x 5 halves it. 50 x 15 does not keep the exact ratio, as 10 * 50
// / 34 is about 14.7, so the spacing is checked against the width and no height is compared.
TEST(Regrid, KeepsTheWorldRectangleAndTheChannelsFrame) {
    const strelo_sim::Scenario& channel = *strelo_sim::findScenario("channel");
    const GeoMatrix g = channel.build(8, 0.1, 1.0);  // 34 x 10
    for (const auto& [nx, ny] : {std::pair{68, 20}, std::pair{17, 5}, std::pair{50, 15}}) {
        SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
        const GeoMatrix r = regrid(g, nx, ny);
        ASSERT_EQ(r.SizeX(), nx);
        ASSERT_EQ(r.SizeY(), ny);
        // Nodes sit at cell centres, so the edge of the world rectangle lies half a spacing before
        // the origin. Halving the spacing moves the origin, but this edge has to stay where it
        // was.
        EXPECT_DOUBLE_EQ(r.OriginX() - 0.5 * r.Spacing(), g.OriginX() - 0.5 * g.Spacing());
        EXPECT_DOUBLE_EQ(r.OriginY() - 0.5 * r.Spacing(), g.OriginY() - 0.5 * g.Spacing());
        EXPECT_DOUBLE_EQ(r.Spacing() * nx, g.Spacing() * g.SizeX());
        for (int x = 0; x < nx; ++x) {
            EXPECT_EQ(code(r, x, 0), CodeValue(NodeCode::Wall));
            EXPECT_EQ(code(r, x, ny - 1), CodeValue(NodeCode::Wall));
        }
        // The corners belong to the walls, hence the range 1 to ny - 2. At 68 x 20 row 1 must
        // already be inlet and outlet at the ends, so the wall there stays one node thick instead
        // of growing with the grid.
        for (int y = 1; y < ny - 1; ++y) {
            EXPECT_EQ(code(r, 0, y), CodeValue(NodeCode::Velocity));
            EXPECT_EQ(code(r, nx - 1, y), CodeValue(NodeCode::Density));
        }
        EXPECT_EQ(code(r, nx / 2, ny / 2), CodeValue(NodeCode::Fluid));
    }
}

// The codes sit at unsymmetric places of a 6 x 4 grid, so a picture that came back mirrored or
// with x and y swapped would fail.
TEST(GeometryPng, ReadsBackThroughTheMaskLoader) {
    GeoMatrix g(6, 4);
    g.SetCode(0, 0, CodeValue(NodeCode::Wall));
    g.SetCode(1, 0, CodeValue(NodeCode::Outside));
    g.SetCode(2, 0, CodeValue(NodeCode::Density));
    g.SetCode(0, 1, CodeValue(NodeCode::Velocity));
    g.SetVelocity(0, 1, 0.05, 0.01);
    g.SetCode(0, 2, CodeValue(NodeCode::Velocity));
    g.SetVelocity(0, 2, 0.0, -0.03);
    const std::string png = geometryPng(g, Point{4, 3});

    std::string name = (std::filesystem::temp_directory_path() / "geometry-XXXXXX").string();
    // mkstemp creates the file and overwrites the six X's in place, so `name` has to be writable
    // and is the real path only after this call.
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    { std::ofstream(name, std::ios::binary) << png; }
    // The stream above is a temporary that is destroyed at the end of its statement, so the bytes
    // are flushed before the loader opens the file.
    const strelo_sim::Mask mask = strelo_sim::loadMask(name, 1.0, 0.05, 1.0);
    // Comes before the checks, because a failing ASSERT returns from the test and would leave the
    // file behind.
    std::filesystem::remove(name);

    ASSERT_EQ(mask.geometry.SizeX(), 6);
    ASSERT_EQ(mask.geometry.SizeY(), 4);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // The probe's pixel takes the place of the node's own colour, so (4, 3) reads back as
            // fluid and its position returns in `outputNode`.
            const double expected = x == 4 && y == 3 ? CodeValue(NodeCode::Fluid) : code(g, x, y);
            EXPECT_EQ(code(mask.geometry, x, y), expected);
        }
    EXPECT_GT(mask.geometry.Matrix().Get(0, 1, LayerIndex(GeoLayer::VelocityX)), 0.0) << "blue: along +x";
    EXPECT_LT(mask.geometry.Matrix().Get(0, 2, LayerIndex(GeoLayer::VelocityY)), 0.0) << "yellow: along -y";
    ASSERT_TRUE(mask.outputNode);
    EXPECT_EQ(mask.outputNode->x, 4);
    EXPECT_EQ(mask.outputNode->y, 3);
}

TEST(GeoEdit, FindsAnInletFeedingAPocketWithoutOutlet) {
    const GeoMatrix channel = strelo_sim::findScenario("channel")->build(8, 0.1, 1.0);  // 34 x 10
    const auto stroked = [&](Tool tool, Point a, Point b) {
        StrokeCmd s = shape(Shape::Rectangle, a, b);
        s.tool = tool;
        s.density = 1.0;
        return applyStroke(channel, channel, s);
    };
    // Closes columns 15 and 16 over all ten rows, which parts the inlet column x = 0 from the
    // outlet column on the right. (0, 0) is a corner of the wall, so the inlet node reported is
    // (0, 1).
    const GeoMatrix across = stroked(Tool::Wall, {15, 0}, {16, 9});
    StrokeCmd outlet = shape(Shape::Rectangle, {5, 4}, {5, 5});
    outlet.tool = Tool::Outlet;
    // Reopens row 5 through both wall columns, which joins the two halves again.
    StrokeCmd gap = shape(Shape::Rectangle, {15, 5}, {16, 5});
    gap.tool = Tool::Fluid;
    StrokeCmd diagonal = shape(Shape::Rectangle, {16, 5}, {16, 5});
    diagonal.tool = Tool::Fluid;
    // Column 15 is closed up to row 5 and column 16 from row 6 on, so the halves touch only
    // between (15, 6) and (16, 5). Expecting no pocket means that diagonal neighbours count as
    // connected.
    GeoMatrix stair = stroked(Tool::Wall, {15, 0}, {15, 5});
    stair = applyStroke(stair, channel, [] {
        StrokeCmd s = shape(Shape::Rectangle, {16, 6}, {16, 9});
        s.tool = Tool::Wall;
        return s;
    }());
    struct Case {
        const char* what;
        GeoMatrix geometry;
        std::optional<Point> inlet;
    };
    const Case cases[] = {
        {"the open channel", channel, std::nullopt},
        {"a wall across it", across, Point{0, 1}},
        {"an outlet in the pocket", applyStroke(across, channel, outlet), std::nullopt},
        {"a gap in the wall", applyStroke(across, channel, gap), std::nullopt},
        {"a wall that leaves only a diagonal link", stair, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inletIntoAPocket(c.geometry), c.inlet);
    }
}

// A temporary file holding `bytes`, removed at the end of the scope.
struct BytesFile {
    std::filesystem::path path;
    // A fatal ASSERT returns from its function and cannot be used in a constructor, so a failure
    // is recorded with EXPECT and the condition below keeps close() from getting -1.
    explicit BytesFile(const std::string& bytes) {
        std::string name = (std::filesystem::temp_directory_path() / "geometry-XXXXXX").string();
        const int fd = mkstemp(name.data());
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the whole test program.
    ~BytesFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    // A copy would name the same path, and the first of the two to go out of scope would delete
    // the file under the other.
    BytesFile(const BytesFile&) = delete;
    BytesFile& operator=(const BytesFile&) = delete;
};

// Compares the layers exactly, without a tolerance. An ASSERT here returns from this function
// only, so it reports the first differing node and the calling test goes on.
void expectSameNodes(const GeoMatrix& got, const GeoMatrix& expected) {
    ASSERT_EQ(got.SizeX(), expected.SizeX());
    ASSERT_EQ(got.SizeY(), expected.SizeY());
    for (int x = 0; x < got.SizeX(); ++x)
        for (int y = 0; y < got.SizeY(); ++y)
            for (GeoLayer l : {GeoLayer::Code, GeoLayer::Density, GeoLayer::VelocityX, GeoLayer::VelocityY})
                ASSERT_EQ(got.Matrix().Get(x, y, LayerIndex(l)), expected.Matrix().Get(x, y, LayerIndex(l)))
                    << "node " << x << "," << y << " layer " << LayerIndex(l);
}

TEST(GeometryPng, LoadsBackAsTheSameGeometryWithItsInletProfileAndOutletDensity) {
    // The channel's parabolic inlet, an outlet at another density, a slanted inlet drawn in
    // strelo-live and a fluid node that holds a density.
    GeoMatrix g = strelo_sim::findScenario("channel")->build(8, 0.1, 1.02);
    // A slanted velocity has no colour of its own, so 0.03 and -0.01 can return only through the
    // node values stored beside the pixels.
    g.SetCode(10, 3, CodeValue(NodeCode::Velocity));
    g.SetVelocity(10, 3, 0.03, -0.01);
    g.SetDensity(12, 4, 1.5);
    const BytesFile file(geometryPng(g, std::nullopt));
    // Neither the loader's velocity, density nor profile change what the file carries.
    for (const strelo_sim::InletProfile profile :
         {strelo_sim::InletProfile::Uniform, strelo_sim::InletProfile::Parabolic}) {
        SCOPED_TRACE(profile == strelo_sim::InletProfile::Uniform ? "uniform" : "parabolic");
        const strelo_sim::Mask mask = strelo_sim::loadMask(file.path, 1.0, 0.07, 1.0, profile);
        expectSameNodes(mask.geometry, g);
        // An edit of a blank grid changes every node but the fluid ones, which keep their own.
        GeoMatrix edited = g;
        // A fluid pixel leaves the edited grid's node alone, so (12, 4) keeps the blank grid's
        // density 0 and does not take over 1.5.
        edited.SetDensity(12, 4, 0.0);
        expectSameNodes(strelo_sim::editWithMask(GeoMatrix(g.SizeX(), g.SizeY()), file.path, 0.07, 1.0, profile),
                        edited);
    }
}

TEST(GeometryPng, APixelPaintedOverTakesTheLegendsValues) {
    GeoMatrix g = strelo_sim::findScenario("channel")->build(8, 0.1, 1.02);  // inlet column x = 0
    // The same picture with node (0, 4) painted as an outlet: its line of values (a velocity
    // node's) no longer applies there.
    GeoMatrix painted = g;
    painted.SetCode(0, 4, CodeValue(NodeCode::Density));
    const std::string picture = geometryPng(painted, std::nullopt);
    const std::string valuesOfG = geometryPng(g, std::nullopt);
    // Keep the pixels of `painted` and the node values of `g`.
    const std::size_t pixelsEnd = picture.find("tEXt") - 4;
    // A PNG chunk begins with a four-byte length ahead of its type, hence the 4 subtracted.
    // Cutting there joins whole chunks, and their checksums still hold because each covers its own
    // chunk only.
    const std::size_t valuesStart = valuesOfG.find("tEXt") - 4;
    const BytesFile file(picture.substr(0, pixelsEnd) + valuesOfG.substr(valuesStart));
    // The density 1.25 differs from the channel's 1.02, so it can only come from this call. Node
    // (0, 5) still matches its stored line and keeps its exact velocity, not 0.07.
    const GeoMatrix loaded = strelo_sim::loadMask(file.path, 1.0, 0.07, 1.25).geometry;
    EXPECT_EQ(code(loaded, 0, 4), CodeValue(NodeCode::Density));
    EXPECT_EQ(loaded.Matrix().Get(0, 4, LayerIndex(GeoLayer::Density)), 1.25);
    EXPECT_EQ(loaded.Matrix().Get(0, 4, LayerIndex(GeoLayer::VelocityX)), 0.0);
    EXPECT_EQ(loaded.Matrix().Get(0, 5, LayerIndex(GeoLayer::VelocityX)),
              g.Matrix().Get(0, 5, LayerIndex(GeoLayer::VelocityX)));
}

TEST(GeometryPng, EveryCodeTakesItsLegendColourAndLoadsBackAsItsMaskCode) {
    // One node of each value in the middle row of a fluid grid, the inlets pointing four ways;
    // loaded without the node values, each node takes what its colour stands for.
    struct Case {
        double code, ux, uy;         // drawn
        double loaded, lux, luy, rho;  // loaded with velocity 0.07 and density 1.25
    };
    // A colour keeps only a direction: the larger component picks the axis and its sign the way,
    // so (0.01, -0.03) loads as (0, -0.07). An inlet at rest counts as pointing along +x. Codes 5
    // and 6 load as 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},           {1, 0, 0, 1, 0, 0, 0},
        {4, 0, 0, 4, 0, 0, 0},           {3, 0, 0, 3, 0, 0, 1.25},
        {2, 0.03, 0.01, 2, 0.07, 0, 0},  {2, -0.03, 0.01, 2, -0.07, 0, 0},
        {2, 0.01, 0.03, 2, 0, 0.07, 0},  {2, 0.01, -0.03, 2, 0, -0.07, 0},
        {2, 0, 0, 2, 0.07, 0, 0},        {6, 0, 0, 0, 0, 0, 0},
        {5, 0, 0, 0, 0, 0, 0},           {0, 0, 0, 0, 0, 0, 0},  // the probe
    };
    // Taken from the table, so a new row widens the grid by itself. The probe's row has to stay
    // last, because the probe is placed at n - 1.
    const int n = static_cast<int>(std::size(cases));
    GeoMatrix g(n, 3);
    for (int x = 0; x < n; ++x) {
        const Case& c = cases[static_cast<std::size_t>(x)];
        g.SetCode(x, 1, c.code);
        g.SetVelocity(x, 1, c.ux, c.uy);
    }
    const std::string png = geometryPng(g, Point{n - 1, 1});
    const std::size_t values = png.find("tEXt") - 4;
    // IEND carries no data: four bytes each of length, type and checksum make the 12 kept here.
    // What lies between the pixels and that chunk, the node values, is dropped.
    const BytesFile file(png.substr(0, values) + png.substr(png.size() - 12));  // the IEND chunk
    const strelo_sim::Mask mask = strelo_sim::loadMask(file.path, 1.0, 0.07, 1.25);
    for (int x = 0; x < n; ++x) {
        SCOPED_TRACE("node " + std::to_string(x));
        const Case& c = cases[static_cast<std::size_t>(x)];
        EXPECT_EQ(code(mask.geometry, x, 1), c.loaded);
        EXPECT_EQ(mask.geometry.Matrix().Get(x, 1, LayerIndex(GeoLayer::VelocityX)), c.lux);
        EXPECT_EQ(mask.geometry.Matrix().Get(x, 1, LayerIndex(GeoLayer::VelocityY)), c.luy);
        EXPECT_EQ(mask.geometry.Matrix().Get(x, 1, LayerIndex(GeoLayer::Density)), c.rho);
    }
    ASSERT_TRUE(mask.outputNode.has_value());
    EXPECT_EQ(mask.outputNode->x, n - 1);
    EXPECT_EQ(mask.outputNode->y, 1);
}

}  // namespace
}  // namespace strelo_live
