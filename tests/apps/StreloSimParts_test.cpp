// Tests of strelo-sim's parts: masks, scenarios, the run plan, the picture transform and the
// VTK vorticity.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/host/MaskLoader.h"
#include "Options.h"
#include "apps/host/Pictures.h"
#include "apps/host/Probes.h"
#include "Progress.h"
#include "Interrupt.h"
#include "apps/host/OutputFiles.h"
#include "RunPlan.h"
#include "apps/host/Scenarios.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "SimulationRun.h"
#include "SteadyState.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "apps/host/VtkWriter.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;
using Strelo::Geometries::GeoMatrix;
using strelo_sim::UsageError;

// Third index of Matrix().Get(x, y, ...). Indices 0 and 1, written as bare numbers in the tests,
// hold the world x and y of the node's centre. Of the codes used below, 0 is fluid, 1 a wall, 2 an
// inlet with a prescribed velocity and 3 an outlet with a prescribed density.
constexpr int Code = 2, Density = 3, Ux = 4, Uy = 5;

using strelo_sim_test::TempFolder;

// The message of the UsageError that `f` throws, or "" when it throws none.
template <class F>
std::string usageError(F f) {
    // Only UsageError is caught. Any other exception leaves the helper and fails the running test,
    // so a wrong exception type cannot pass for a refusal.
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    }
    // Callers compare the result with "" to assert that nothing was refused, so a lambda may also
    // hold EXPECT lines that run after the call succeeds.
    return "";
}

// Masks ------------------------------------------------------------------------------------------

using MaskTest = TempFolder;

// The middle row repeats the legend in its own order, so a node's x is also the index of its
// colour in maskLegend() and of its row in `expected`. A new legend colour needs a new row in the
// table at the same position.
TEST_F(MaskTest, EveryLegendColourMakesItsNodeAndTheTopRowIsTheLargestY) {
    // One column per legend colour in the middle row, walls above and below.
    std::vector<std::uint32_t> middle;
    for (const strelo_sim::MaskColour& c : strelo_sim::maskLegend()) middle.push_back(c.rgb);
    const std::vector<std::uint32_t> wall(middle.size(), 0x000000);
    std::vector<std::uint32_t> top = wall;
    top[0] = 0x0000FF;  // an inlet in the top row marks the orientation
    strelo_sim_test::writeMaskPng(dir / "legend.png", {top, middle, wall});
    // Spacing, velocity and density are three different values, so a number written to the wrong
    // column of a node shows up as a mismatch.
    const strelo_sim::Mask mask = strelo_sim::loadMask(dir / "legend.png", 2.0, 0.07, 1.1);
    const GeoMatrix& g = mask.geometry;
    ASSERT_EQ(g.SizeX(), static_cast<int>(middle.size()));
    ASSERT_EQ(g.SizeY(), 3);
    EXPECT_EQ(g.Matrix().Get(0, 2, Code), 2.0) << "the picture's top row is node row 2";
    EXPECT_EQ(g.Matrix().Get(0, 0, Code), 1.0);

    struct Expected {
        double code, density, ux, uy;
    };
    // The unused columns must be exactly 0, not left at some default. The last row is the output
    // node's colour: it leaves a plain fluid node in the geometry, and its position comes back
    // only through mask.outputNode.
    const std::vector<Expected> expected{
        {0, 0, 0, 0},     {1, 0, 0, 0},    {4, 0, 0, 0},     {3, 1.1, 0, 0}, {2, 0, 0.07, 0},
        {2, 0, -0.07, 0}, {2, 0, 0, 0.07}, {2, 0, 0, -0.07}, {0, 0, 0, 0},
    };
    // Stops the test before the loop would index `expected` past its end when the legend has
    // grown.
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
    // With a spacing of 2.0, row 1 lies at (1 + 0.5) x 2 = 3, just as column 3 lies at (3 + 0.5) x
    // 2 = 7.
    EXPECT_EQ(g.Matrix().Get(3, 1, 1), 3.0);
}

// Each picture breaks one rule. Pixel positions in the messages count rows from the top of the
// picture, while the suggested --output-node counts node rows from the bottom: pixel (2, 2) of a
// picture three rows high is node 2,0.
TEST_F(MaskTest, RefusalsNameTheFileThePixelAndTheColour) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, O = 0x00FF00;
    // The message names the second green pixel met in the row, at x = 2; the one at x = 0 has
    // already been taken as the output node.
    strelo_sim_test::writeMaskPng(dir / "two-outputs.png", {{K, K, K}, {O, W, O}, {K, K, K}});
    strelo_sim_test::writeMaskPng(dir / "small.png", {{K, K, K, K, K}, {W, W, W, W, W}});
    strelo_sim_test::writeMaskPng(dir / "output-in-wall.png", {{K, K, K, K}, {W, W, W, W}, {K, K, O, K}});
    // One step off white in a single channel. Colours are matched exactly and not rounded to the
    // nearest legend entry, so a picture saved with smoothing is refused.
    strelo_sim_test::writeMaskPng(dir / "near-white.png", {{K, K, K}, {W, 0xFEFFFF, W}, {K, K, K}});
    {
        // A semi-transparent pixel needs an RGBA picture.
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3), cairo_surface_destroy);
        cairo_t* cr = cairo_create(s.get());
        // A new cairo image surface starts fully transparent. Painting it opaque white first
        // leaves pixel (1, 0) as the one that is not opaque, so the refusal has to name that pixel
        // and not (0, 0).
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_paint(cr);
        // SOURCE replaces the pixel together with its alpha. The default operator would blend the
        // half-transparent black over opaque white and leave an opaque grey, and the picture would
        // then test a different refusal.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        // The rectangle lies on whole pixel edges, so it changes pixel (1, 0) alone and no
        // neighbour is partly covered.
        cairo_rectangle(cr, 1, 0, 1, 1);
        cairo_fill(cr);
        // The context is released before the assertion below, which returns from the test when it
        // fails. The surface has its own unique_ptr and is freed on either path.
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
          Case{"output-in-wall.png",
               "pixel (2, 2) has the colour #00FF00 of the output node, a fluid node, between two wall pixels of its "
               "row, where it would open the wall; expected it on the fluid, or --output-node 2,0 to log that wall "
               "node"},
          Case{"near-white.png", "pixel (1, 1) has the colour #FEFFFF, which is not in the mask legend"},
          Case{"glass.png", "pixel (1, 0) is not opaque"}}) {
        SCOPED_TRACE(c.file);
        // A picture that loads after all gives an empty message, and then both searches below
        // fail. The path check makes sure the user learns which file is meant, not just which
        // pixel.
        const std::string message = usageError([&] { strelo_sim::loadMask(dir / c.file, 1.0, 0.1, 1.0); });
        EXPECT_NE(message.find(std::string("mask \"") + (dir / c.file).string() + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// A chunk that announces more bytes than the file holds is refused as cut short, reading no
// more than there is (the announced length is not allocated up front).
TEST_F(MaskTest, AChunkLongerThanTheFileIsRefusedAsCutShort) {
    constexpr std::uint32_t W = 0xFFFFFF;
    strelo_sim_test::writeMaskPng(dir / "whole.png", {{W, W, W}, {W, W, W}, {W, W, W}});
    std::ifstream in(dir / "whole.png", std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as the
    // declaration of a function named `bytes`.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The chunk after IHDR (8 + 25 bytes in) claims 2^31 - 1 bytes.
    ASSERT_GT(bytes.size(), 41u);
    // Byte 33 is where the second chunk starts: 8 bytes of signature, then IHDR with 4 of length,
    // 4 of type, 13 of data and 4 of checksum. The four bytes replaced are that chunk's big-endian
    // length. The literal holds no zero byte, so all four characters of it are taken.
    bytes.replace(33, 4, "\x7F\xFF\xFF\xFF");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // loadMask opens the file.
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes;
    const std::string message = usageError([&] { strelo_sim::loadMask(dir / "cut.png", 1.0, 0.1, 1.0); });
    EXPECT_NE(message.find("is not a valid PNG: it ends inside chunk "), std::string::npos) << message;
}

// A 3 x 3 mask (a wall ring around one fluid node, an inlet at node 0,1) whose node-values
// chunk holds `text`: what a damaged or hand-made list gives.
struct NodeValuesCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // Everything after the keyword and its zero byte, header line included. As a C string it
    // cannot hold a zero byte itself.
    const char* text;
    const char* message;  // empty: it loads, and node 0,1 moves at 0.125 along x
};

// TempFolder already brings the googletest base class and the `dir` member, so the parameter comes
// through WithParamInterface. TestWithParam would add a second Test base.
class NodeValues : public TempFolder, public ::testing::WithParamInterface<NodeValuesCase> {};

// The test lets the program write a valid chunk, finds it, and puts a chunk with the case's text
// in its place. Length and checksum are computed anew, so the PNG stays well formed and a refusal
// can only come from the text.
TEST_P(NodeValues, AreReadOrRefusedNamingTheLine) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    strelo_sim_test::writeMaskPng(dir / "plain.png", {{K, K, K}, {B, W, K}, {K, K, K}});
    std::ifstream in(dir / "plain.png", std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GeoMatrix g(3, 3);
    // `g` is all fluid without values, so the list consists of its header line alone. That gives a
    // known string to search for, whatever else the writer puts into the picture.
    const std::string carried = strelo_sim::withNodeValues(plain, g);  // a list of no node
    // The zero byte is appended as a char, because a string literal would end at it. The search
    // also pins down what the writer puts in the header: version 1, then width and height.
    const std::string header = std::string(strelo_sim::NodeValuesKeyword) + '\0' + "strelo node values 1 3 3\n";
    const std::size_t at = carried.find(header);
    ASSERT_NE(at, std::string::npos);
    // The chunk's length and checksum are those of the new text.
    std::string text = std::string(strelo_sim::NodeValuesKeyword) + '\0' + GetParam().text;
    std::string chunk(4, '\0');
    // PNG stores the length with the most significant byte first. It counts the keyword, the zero
    // byte and the text, but neither the chunk's type nor its checksum.
    for (int i = 0; i < 4; ++i)
        chunk[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
    chunk += "tEXt" + text;
    // The checksum covers the type and the data but not the length, hence the start 4 bytes in.
    // crc32 with a null pointer returns the initial value to continue from.
    const unsigned long crc = ::crc32(::crc32(0L, nullptr, 0), reinterpret_cast<const unsigned char*>(chunk.data() + 4),
                                      static_cast<unsigned>(chunk.size() - 4));
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    // `at` is the start of the chunk's data; its 4 bytes of length and 4 of type stand before it.
    const std::size_t chunkStart = at - 8;
    // The file is put together from everything before the old chunk, the new chunk, and the last
    // 12 bytes, which are the closing IEND chunk (length, type and checksum, no data). Whatever
    // stood between the old chunk and IEND is dropped, so the picture data has to come before the
    // node values.
    std::ofstream(dir / "m.png", std::ios::binary)
        << carried.substr(0, chunkStart) + chunk + carried.substr(carried.size() - 12);
    // The two value checks run only when loading succeeds, since a throw skips them. A bad text
    // that loads by mistake gives an empty message and fails at the search further down.
    const std::string message = usageError([&] {
        // The velocity passed here is 0.05, so reading 0.125 at node 0,1 proves that the chunk's
        // value replaces the one the blue pixel stands for.
        const GeoMatrix m = strelo_sim::loadMask(dir / "m.png", 1.0, 0.05, 1.0).geometry;
        EXPECT_EQ(m.Matrix().Get(0, 1, Ux), 0.125);
        EXPECT_EQ(m.Matrix().Get(0, 1, Uy), -0.0625);
    });
    if (*GetParam().message == '\0') {
        EXPECT_EQ(message, "");
    } else {
        // rfind with position 0 matches at the very start or not at all, so this asks whether the
        // message begins with the file's name.
        EXPECT_EQ(message.rfind("mask \"" + (dir / "m.png").string() + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    }
}

// In a node line the first two numbers are the node, the fourth is its code and the last two are
// its velocity. Each refused text departs from the good one in one way that matters. An empty list
// is refused too: it does not count as a mask without node values.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeValues,
    ::testing::Values(
        NodeValuesCase{"Good", "strelo node values 1 3 3\n0 1 1 2 0 0.125 -0.0625\n", ""},
        NodeValuesCase{"OtherSize", "strelo node values 1 4 3\n", "line 1 of its node values gives the size 4 x 3"},
        NodeValuesCase{"OtherVersion", "strelo node values 2 3 3\n", "line 1 of its node values names version 2"},
        NodeValuesCase{"NoHeader", "0 1 1 2 0 0.125 -0.0625\n", "is not the header"},
        NodeValuesCase{"Empty", "", "is missing"},
        NodeValuesCase{"Unended", "strelo node values 1 3 3\n0 1 1 2 0 0.125 0",
                       "line 2 of its node values has no newline"},
        NodeValuesCase{"ShortLine", "strelo node values 1 3 3\n0 1 1 2 0 0.125\n", "is not seven numbers"},
        NodeValuesCase{"NotFinite", "strelo node values 1 3 3\n0 1 1 2 0 inf 0\n", "is not seven numbers"},
        NodeValuesCase{"PastTheTop", "strelo node values 1 3 3\n0 1 3 2 0 0.125 0\n", "lies outside the grid"},
        NodeValuesCase{"Overlap", "strelo node values 1 3 3\n0 0 2 1 0 0 0\n0 1 1 2 0 0.125 0\n",
                       "line 3 of its node values overlaps or comes before"},
        NodeValuesCase{"Code", "strelo node values 1 3 3\n0 1 1 6 0 0.125 0\n", "has the code 6"},
        NodeValuesCase{"TooFast", "strelo node values 1 3 3\n0 1 1 2 0 1.5 0\n", "a velocity component beyond 1"}),
    [](const ::testing::TestParamInfo<NodeValuesCase>& info) { return std::string(info.param.name); });

// An edit compares the kind of each node before and after. Where it is the same the current values
// stay, which lets a picture edit a flow whose inlet carries values no colour can express. Where
// it differs the node is set anew from the mask.
TEST_F(MaskTest, AnEditKeepsTheValuesOfNodesWhoseKindStays) {
    GeoMatrix current(4, 3);
    for (int x = 0; x < 4; ++x) current.SetCode(x, 2, 1.0);
    current.SetCode(0, 1, 2.0);
    // Unlike the 0.05 passed to the edit below, so the check can tell a kept value from one filled
    // in again.
    current.SetVelocity(0, 1, 0.123, 0.0);  // a profile value the legend does not know
    current.SetCode(3, 1, 3.0);
    current.SetDensity(3, 1, 1.01);
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF;
    // Inlet and wall row stay, the outlet becomes a wall, a fluid node becomes an inlet.
    strelo_sim_test::writeMaskPng(dir / "edit.png", {{K, K, K, K}, {B, W, W, K}, {W, B, W, W}});
    const GeoMatrix edited = strelo_sim::editWithMask(current, dir / "edit.png", 0.05, 1.0);
    EXPECT_EQ(edited.Matrix().Get(0, 1, Ux), 0.123);
    EXPECT_EQ(edited.Matrix().Get(3, 1, Code), 1.0);
    // The former outlet's density of 1.01 must go with its kind, so that no stale value stays
    // behind in the new wall.
    EXPECT_EQ(edited.Matrix().Get(3, 1, Density), 0.0);
    EXPECT_EQ(edited.Matrix().Get(1, 0, Code), 2.0);
    EXPECT_EQ(edited.Matrix().Get(1, 0, Ux), 0.05);

    // The mask is not resampled to fit: an edit has to match the grid pixel for node, and one
    // column too many is refused.
    strelo_sim_test::writeMaskPng(dir / "wide.png", {{K, K, K, K, K}, {W, W, W, W, W}, {K, K, K, K, K}});
    EXPECT_NE(usageError([&] {
                  strelo_sim::editWithMask(current, dir / "wide.png", 0.05, 1.0);
              }).find("5 x 3 pixels does not match the grid; expected 4 x 3 pixels"),
              std::string::npos);
}

// The profile is laid over each unbroken run of one inlet colour by itself, so the result depends
// on where a run starts and ends and not only on a pixel's own colour. The picture holds runs of
// 4, 3, 2 and 1 to cover even and odd lengths.
TEST_F(MaskTest, AParabolicInletPeaksAtTheVelocityOnEachRunBetweenItsWalls) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, C = 0x00FFFF, M = 0xFF00FF;
    // Left column: a run of 4 blue pixels and, after a wall, a run of 2; right column: 3 cyan
    // pixels next to 1 blue one (another colour starts another run); the top row a run of 3
    // magenta pixels.
    strelo_sim_test::writeMaskPng(dir / "inlets.png", {{K, M, M, M, K},
                                                       {B, W, W, W, C},
                                                       {B, W, W, W, C},
                                                       {B, W, W, W, C},
                                                       {B, W, W, W, B},
                                                       {K, W, W, W, K},
                                                       {B, W, W, W, K},
                                                       {B, W, W, W, K},
                                                       {K, K, K, K, K}});
    const double u = 0.06;
    // For a run of 4 the nodes sit at s = 1/8, 3/8, 5/8 and 7/8, which gives 0.4375, 0.9375,
    // 0.9375 and 0.4375 of the peak. No node of an even run carries the peak itself.
    const auto at = [](int k, int n) {  // node k of a run of n, walls half a node beyond its ends
        const double s = (k + 0.5) / n;
        return 4.0 * 0.06 * s * (1.0 - s);
    };
    const GeoMatrix g =
        strelo_sim::loadMask(dir / "inlets.png", 1.0, u, 1.0, strelo_sim::InletProfile::Parabolic).geometry;
    // Node row y = 8 - picture row.
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(g.Matrix().Get(0, 7 - k, Ux), at(k, 4)) << k;
    EXPECT_DOUBLE_EQ(g.Matrix().Get(0, 6, Ux), 0.9375 * u) << "s = 3/8: 4 s (1 - s) = 15/16";
    // In a run of 2 the nodes sit at s = 1/4 and 3/4, and 4 x 1/4 x 3/4 = 0.75 for both.
    for (int k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(g.Matrix().Get(0, 2 - k, Ux), 0.75 * u) << k;
    for (int k = 0; k < 3; ++k) {
        // Cyan flows along -x, so the profile scales the size of the velocity and keeps the sign
        // that the colour gives.
        EXPECT_DOUBLE_EQ(g.Matrix().Get(4, 7 - k, Ux), -at(k, 3)) << k;
        // The direction comes from the colour and not from the side of the grid: magenta in the
        // top row still points along +y.
        EXPECT_DOUBLE_EQ(g.Matrix().Get(1 + k, 8, Uy), at(k, 3)) << k;
        EXPECT_EQ(g.Matrix().Get(1 + k, 8, Ux), 0.0);
    }
    EXPECT_DOUBLE_EQ(g.Matrix().Get(4, 4, Ux), u) << "a run of one pixel takes the peak";
    EXPECT_DOUBLE_EQ(g.Matrix().Get(4, 6, Ux), -u) << "the middle of an odd run is the peak";

    // Uniform, the default, keeps --velocity everywhere; an edit lays the profile over the
    // edited mask's runs.
    const GeoMatrix uniform = strelo_sim::loadMask(dir / "inlets.png", 1.0, u, 1.0).geometry;
    EXPECT_EQ(uniform.Matrix().Get(0, 7, Ux), u);
    EXPECT_EQ(uniform.Matrix().Get(0, 4, Ux), u);
    // The same picture is applied again, so no node changes its kind. Laying the profile over this
    // inlet would give 4 x 1/8 x 7/8 = 0.4375 of the velocity at node 0,7.
    const GeoMatrix kept =
        strelo_sim::editWithMask(uniform, dir / "inlets.png", u, 1.0, strelo_sim::InletProfile::Parabolic);
    EXPECT_EQ(kept.Matrix().Get(0, 7, Ux), u) << "an inlet that stays keeps its value";
    // Starting from an all-fluid grid every inlet pixel is a change of kind, so each of them takes
    // its value from the profile.
    const GeoMatrix fromFluid =
        strelo_sim::editWithMask(GeoMatrix(5, 9), dir / "inlets.png", u, 1.0, strelo_sim::InletProfile::Parabolic);
    EXPECT_DOUBLE_EQ(fromFluid.Matrix().Get(0, 7, Ux), at(0, 4));
    // Node row 1 is the second node of the lower run. The wall at row 3 starts the count again,
    // which is why it gets 0.75 and not a value of one long run.
    EXPECT_DOUBLE_EQ(fromFluid.Matrix().Get(0, 1, Ux), 0.75 * u);
}

// Resampling keeps the world rectangle and changes the spacing. The first centre moves from 0.5 to
// 0.25 so that the grid's lower edge stays at 0 in both.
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
            // The old node (2, 1) covers x from 2 to 3 and y from 1 to 2. The new centres inside
            // it are 2.25 and 2.75 in columns 4 and 5, and 1.25 and 1.75 in rows 2 and 3.
            const bool outlet = x >= 4 && (y == 2 || y == 3);
            EXPECT_EQ(fine.Matrix().Get(x, y, Code), outlet ? 3.0 : 0.0) << x << "," << y;
            EXPECT_EQ(fine.Matrix().Get(x, y, Density), outlet ? 1.05 : 0.0) << x << "," << y;
        }
    // Going back, the centre of coarse node (2, 1) falls on the corner shared by four fine nodes.
    // All four are outlet, so the check does not depend on which of them is picked.
    const GeoMatrix coarse = strelo_sim::resampleMask(fine, 0.5);
    EXPECT_EQ(coarse.SizeX(), 3);
    EXPECT_EQ(coarse.Matrix().Get(2, 1, Code), 3.0);
}

// Scenarios --------------------------------------------------------------------------------------

TEST(Scenarios, ShapesStayAtTheirWorldPlacesAtEveryResolution) {
    for (const strelo_sim::Scenario& s : strelo_sim::scenarios()) {
        // The smallest permitted resolution, an odd one and the scenario's default. The odd one
        // catches shapes whose edges land on node boundaries only when the resolution is even.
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
                    // The bottom and top rows have to be closed by a wall or by nodes with a
                    // prescribed velocity, such as a moving lid. Fluid or an outlet there is an
                    // error in the scenario.
                    if (y == 0 || y == g.SizeY() - 1) {
                        EXPECT_TRUE(code == 1.0 || code == 2.0) << x << "," << y;
                    }
                    if (code == 2.0)
                        peak = std::max(peak, std::hypot(g.Matrix().Get(x, y, Ux), g.Matrix().Get(x, y, Uy)));
                    // Counts walls off the grid's border only, so what is left is the obstacle
                    // inside the flow.
                    if (code == 1.0 && x > 0 && y > 0 && x < g.SizeX() - 1 && y < g.SizeY() - 1) ++walls;
                }
            }
            // The benchmark's velocity is the mean inflow, the others' the peak.
            const double expectedPeak = std::string(s.name) == "cylinder-benchmark" ? 0.15 : 0.1;
            // A parabola between two walls has a mean of two thirds of its peak. A mean of 0.1
            // therefore means a peak of 0.15 for the benchmark.
            EXPECT_LE(peak, expectedPeak + 1e-15);
            // Nodes sit half a spacing inside the walls, so with an even count none lies on the
            // axis and the largest sampled value falls a little short of the peak. The shortfall
            // shrinks as the resolution grows, and so does the allowance.
            EXPECT_GE(peak, expectedPeak * (1.0 - 1.0 / resolution));
            // Each wall node stands for one cell of h x h in world units, which makes the area
            // comparable between resolutions.
            const double obstacleArea = walls * h * h;
            if (std::string(s.name).starts_with("cylinder")) {
                // A circle of diameter 1 has an area of pi / 4, about 0.785. The wide tolerance
                // allows for the staircase outline at the coarsest resolution.
                EXPECT_NEAR(obstacleArea, M_PI / 4.0, 0.25);
            }
            if (std::string(s.name) == "step") {
                // The allowance is proportional to the spacing, as for a block whose edges may
                // each be off by part of a node. At resolution 10 it is 0.25.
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
    // The cavity is measured by its full lid velocity, without the factor of 2/3: 0.1 x 64 / 100 =
    // 0.064.
    EXPECT_DOUBLE_EQ(strelo_sim::viscosityForReynolds(cavity, 64, 0.1, 100.0), 0.064);
    EXPECT_DOUBLE_EQ(strelo_sim::reynoldsForViscosity(cavity, 64, 0.1, 0.064), 100.0);
    // An unknown name gives a null pointer, so the lookups in these tests can be dereferenced at
    // once only because their names are in the table.
    EXPECT_EQ(strelo_sim::findScenario("sphere"), nullptr);
}

// The run plan -----------------------------------------------------------------------------------

strelo_sim::Options parse(std::vector<std::string> args) {
    // The parser treats the first entry as the program's name. It is inserted before the pointers
    // below are collected, since inserting into the vector moves its strings and would leave those
    // pointers dangling.
    args.insert(args.begin(), "strelo-sim");
    std::vector<const char*> argv;
    // The pointers refer to strings owned by `args`, which lives until this function returns. A
    // refused command line leaves as a UsageError, so callers that expect one wrap the call in
    // usageError.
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
    // The streamed text is evaluated only when the check fails, that is when there is a warning,
    // so front() is not called on an empty vector.
    EXPECT_TRUE(plan.warnings.empty()) << plan.warnings.front();
    EXPECT_EQ(plan.options.out, fs::path("out"));
}

TEST(RunPlan, ResizesChainAndEachActionHasItsGeometry) {
    const strelo_sim::RunPlan plan =
        strelo_sim::planRun(parse({"--scenario", "cavity", "--resolution", "8", "--steps", "100", "--resize-at",
                                   "60:0.5", "--resize-at", "20:2"}));
    // The two options are given in the wrong order on purpose: the plan has to sort its actions by
    // step. The cavity has one border node on each side, so 8 nodes become 16 + 2 = 18 and then 8
    // + 2 = 10. Had the factor 0.5 been applied to the first geometry, the second size would be 4
    // + 2 = 6.
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].step, 20);
    EXPECT_EQ(plan.actions[0].geometry->SizeX(), 18);
    EXPECT_EQ(plan.actions[1].step, 60);
    EXPECT_EQ(plan.actions[1].geometry->SizeX(), 10) << "the second factor applies to the first one's result";
}

// --inflow-ramp T: the run ends at T in whole updates of the inlet, the start holds the inflow
// of the first interval, and the fraction follows sin(pi t / T) at each interval's middle.
TEST(RunPlan, AnInflowRampScalesTheInletAndEndsAtItsTime) {
    const strelo_sim::RunPlan plan = strelo_sim::planRun(
        parse({"--scenario", "cylinder-benchmark", "--resolution", "8", "--velocity", "0.05", "--inflow-ramp", "80"}));
    // A step lasts spacing x velocity = 0.05 / 8 of world time: 12800 steps to T.
    ASSERT_TRUE(plan.rampBase);
    // 12800 steps over at least 8000 updates leaves room for one step per update; an interval of 2
    // would give just 6400.
    EXPECT_EQ(plan.rampEvery, 1) << "at least 8000 updates over the ramp";
    // The world time of a step is 0.05 / 8 = 0.00625, and 80 / 0.00625 = 12800. The scenario's own
    // number of steps gives way to the end of the ramp.
    EXPECT_EQ(plan.steps, 12800) << "whole updates up to T";
    const double stepTime = 0.05 / 8.0;
    // The start, the rise, a step close to the peak at 6400 and one close to the end. With one
    // step per update the middle of an interval lies half a step after its first step.
    for (const long long step : {0LL, 3000LL, 6396LL, 12790LL}) {
        const double middle = (static_cast<double>(step) + 0.5) * stepTime;
        EXPECT_NEAR(strelo_sim::rampFractionFrom(plan, step), std::sin(std::numbers::pi * middle / 80.0), 1e-12)
            << step;
    }
    const double first = strelo_sim::rampFractionFrom(plan, 0);
    for (int y = 0; y < plan.geometry->SizeY(); ++y) {
        // An exact comparison: the start has to be the base inflow multiplied by the same fraction
        // that later updates ask for, so that the first update does not jump. The loop takes in
        // the wall rows of the column too.
        EXPECT_EQ(plan.geometry->Matrix().Get(0, y, Ux), first * plan.rampBase->Matrix().Get(0, y, Ux)) << y;
        EXPECT_EQ(plan.geometry->Matrix().Get(0, y, Code), plan.rampBase->Matrix().Get(0, y, Code)) << y;
    }
    // This compares the pointers, so the plan has to share one geometry and not hold two equal
    // copies.
    EXPECT_EQ(plan.startGeometry, plan.geometry);
    EXPECT_EQ(strelo_sim::rampFractionFrom(plan, 12800), 0.0) << "past T the inflow rests";
    // Without the ramp the inflow stays whole.
    EXPECT_EQ(strelo_sim::rampFractionFrom(strelo_sim::planRun(parse({"--scenario", "cylinder-benchmark"})), 0), 1.0);
}

TEST(RunPlan, AnInflowRampRefusesWhatWouldChangeTheGeometryOrHasNoTime) {
    // The ramp needs a fixed inlet to scale and a positive time to follow. A velocity of 0 fails
    // the second need, because a step then lasts spacing x 0 of world time and no number of steps
    // reaches T.
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--scenario", "cylinder", "--inflow-ramp", "10", "--resize-at", "100:2"},
         "--inflow-ramp 10: the ramp scales the first geometry's inlet at every update; expected no --resize-at, "
         "--edit-at or --restart beside it"},
        {{"--scenario", "cylinder", "--inflow-ramp", "0"}, "is not positive; expected a positive ramp time T"},
        {{"--scenario", "cylinder", "--velocity", "0", "--inflow-ramp", "10"},
         "--inflow-ramp 10: the ramp runs on world time, which a mask (or a velocity of 0) has not"},
    };
    for (const auto& c : cases) {
        // Parsing and planning both run inside the lambda, so the check holds whichever of the two
        // refuses the arguments.
        const std::string message = usageError([&] { strelo_sim::planRun(parse(c.args)); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// The cuts of the wall links: a curved scenario's circle at each resolution it runs, and a grey
// mask's, of which an edit keeps those of the links it left alone.
TEST(RunPlan, EachGeometryOfTheRunHasItsCuts) {
    // A cut tells where a wall crosses the link between two nodes, so cuts belong to one geometry
    // and have to be found again whenever that geometry changes. The first half covers a resize,
    // where they are recomputed from the exact circle; the second an edit, where they are carried
    // over.
    const strelo_sim::Scenario& cylinder = *strelo_sim::findScenario("cylinder");
    const strelo_sim::RunPlan plan = strelo_sim::planRun(
        parse({"--scenario", "cylinder", "--resolution", "4", "--steps", "100", "--resize-at", "20:2"}));
    EXPECT_FALSE(plan.cuts.empty());
    EXPECT_EQ(plan.cuts, strelo_sim::scenarioCuts(cylinder, *plan.geometry, 4));
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].cuts, strelo_sim::scenarioCuts(cylinder, *plan.actions[0].geometry, 8));
    // At twice the resolution the circle crosses more links, so a list carried over unchanged from
    // resolution 4 would be caught here.
    EXPECT_GT(plan.actions[0].cuts.size(), plan.cuts.size());
    // A channel has straight walls only and has to yield no cuts.
    EXPECT_TRUE(strelo_sim::planRun(parse({"--scenario", "channel", "--resolution", "4"})).cuts.empty());

    // Tests of this suite use plain TEST, and googletest does not allow TEST_F in the same suite,
    // so the folder is made by hand. The process id keeps test processes that run side by side out
    // of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("strelo-sim-cuts-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000, G = 0x404040;
    // The two grey pixels, at columns 2 and 4 of one row, are walls whose shade yields cuts. The
    // fluid column between them keeps the links into the one apart from the links into the other.
    strelo_sim_test::writeMaskPng(dir / "grey.png", {{K, K, K, K, K, K},
                                                     {B, W, W, W, W, R},
                                                     {B, W, G, W, G, R},
                                                     {K, K, K, K, K, K}});
    // The edit turns the second grey's node into fluid: the cuts into it go, the first's stay.
    strelo_sim_test::writeMaskPng(dir / "edit.png", {{K, K, K, K, K, K},
                                                     {B, W, W, W, W, R},
                                                     {B, W, K, W, W, R},
                                                     {K, K, K, K, K, K}});
    // The edit paints the first grey plain black. It is a wall before and after, so its cuts have
    // to survive although the new picture alone has no grey that would produce them.
    const strelo_sim::RunPlan mask = strelo_sim::planRun(
        parse({"--geometry", (dir / "grey.png").string(), "--steps", "50", "--edit-at", "10:" + (dir / "edit.png").string()}));
    const strelo_sim::Mask grey = strelo_sim::loadMask(dir / "grey.png", 1.0, 0.05, 1.0);
    EXPECT_EQ(mask.cuts, grey.cuts);
    ASSERT_EQ(mask.actions.size(), 1u);
    std::vector<strelo_sim::WallCut> kept;
    // A cut is stored with a node and the direction of its link, so x + ex is the column of the
    // node at the link's far end. Cuts that lead into column 2 belong to the first grey and stay;
    // those into column 4 led to the node that became fluid.
    for (const strelo_sim::WallCut& c : grey.cuts)
        if (c.x + Strelo::LB::MC::Directions[c.direction].ex == 2) kept.push_back(c);
    EXPECT_FALSE(kept.empty());
    // Without this the comparison below would also pass if every cut led into column 2 and the
    // edit had nothing to remove.
    EXPECT_LT(kept.size(), grey.cuts.size());
    EXPECT_EQ(mask.actions[0].cuts, kept);
    fs::remove_all(dir);
}

TEST(RunPlan, EngineIntervalLandsOnEveryStopPoint) {
    // The interval is the largest number of steps that divides the distance to each point where
    // the run has to stop: pictures, actions and the end. Only the fields set here matter to it,
    // so the plan can be built by hand without a geometry.
    strelo_sim::RunPlan plan;
    plan.steps = 1000;
    plan.every = 100;
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 100);
    plan.steps = 950;
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 50);
    // A stop at 30 brings 100, 950 and 30 down to a common divisor of 10. The geometry may be null
    // here because only the step is looked at.
    plan.actions.push_back({30, strelo_sim::SteeringAction::Kind::Resize, "", nullptr, {}});
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 10);
    // Distances count from the starting step. From step 4 the action is 26 away, the first picture
    // 96 and the end 946, and 2 is the largest number that divides all three.
    EXPECT_EQ(strelo_sim::engineInterval(plan, 4), 2);
}

TEST(RunPlan, TheOutputNodeOfAMaskAndItsOverride) {
    const fs::path mask = fs::temp_directory_path() / ("strelo-sim-plan-" + std::to_string(::getpid()) + ".png");
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, O = 0x00FF00;
    strelo_sim_test::writeMaskPng(mask, {{K, K, K, K}, {K, O, W, K}, {K, K, K, K}});
    const strelo_sim::RunPlan fromMask = strelo_sim::planRun(parse({"--geometry", mask.string()}));
    ASSERT_TRUE(fromMask.outputNode.has_value());
    EXPECT_EQ(fromMask.outputNode->x, 1);
    EXPECT_EQ(fromMask.outputNode->y, 1);
    // Without --nu or --re a mask has no scenario to take its viscosity from, so the plan falls
    // back on the mask defaults.
    EXPECT_EQ(fromMask.nu, strelo_sim::MaskDefaults::nu);
    // The option wins over the green pixel even when it names a wall. Such a node is a warning and
    // not a refusal, so the run can still log it.
    const strelo_sim::RunPlan overridden =
        strelo_sim::planRun(parse({"--geometry", mask.string(), "--output-node", "0,2"}));
    EXPECT_EQ(overridden.outputNode->x, 0);
    ASSERT_EQ(overridden.warnings.size(), 1u) << "node 0,2 is a wall";
    EXPECT_NE(overridden.warnings[0].find("not a fluid node"), std::string::npos);
    fs::remove(mask);
}

TEST_F(MaskTest, FluidOnTheGridsBorderIsWarnedAboutForTheMaskAndEachEdit) {
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000;
    strelo_sim_test::writeMaskPng(dir / "closed.png", {{K, K, K, K}, {K, W, W, K}, {K, W, W, K}, {K, K, K, K}});
    // The single white pixel on the right edge is in the second picture row, which is node row 2
    // of 4 and so node 3,2 in the warning.
    strelo_sim_test::writeMaskPng(dir / "open.png", {{K, K, K, K}, {K, W, W, W}, {K, W, W, K}, {K, K, K, K}});
    // Picks out one kind of warning, so that others the plan may carry do not disturb the counts
    // below.
    const auto borderWarnings = [](const strelo_sim::RunPlan& plan) {
        std::vector<std::string> found;
        for (const std::string& w : plan.warnings)
            if (w.find("has fluid on the grid's border") != std::string::npos) found.push_back(w);
        return found;
    };
    EXPECT_TRUE(borderWarnings(strelo_sim::planRun(parse({"--geometry", (dir / "closed.png").string()}))).empty());
    const std::vector<std::string> open =
        borderWarnings(strelo_sim::planRun(parse({"--geometry", (dir / "open.png").string()})));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find("the mask \"open.png\" has fluid on the grid's border (node 3,2 is the first)"),
              std::string::npos)
        << open[0];
    // The closed mask starts the run and the open one comes in as an edit. Exactly one warning
    // shows that each geometry is judged for itself, and the step in the text tells the user which
    // one is meant.
    const std::vector<std::string> edit = borderWarnings(strelo_sim::planRun(
        parse({"--geometry", (dir / "closed.png").string(), "--steps", "100", "--edit-at",
               "50:" + (dir / "open.png").string()})));
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_NE(edit[0].find("open.png\" after step 50 has fluid on the grid's border"), std::string::npos) << edit[0];
}

TEST(RunPlan, ThreadsAndEveryOfferedInstructionSetReachThePlan) {
    const strelo_sim::RunPlan defaults = strelo_sim::planRun(parse({}));
    EXPECT_FALSE(defaults.options.threads.has_value()) << "the engine's own default: the hardware's thread count";
    EXPECT_FALSE(defaults.options.instructionSet.has_value()) << "the engine's own default: the best set";

    // The list depends on the CPU that runs the test, so it is asked from the engine and not
    // written down. "scalar" has to be in it on every machine and stands last.
    const std::vector<std::string> offered = Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.back(), "scalar");
    for (const std::string& name : offered) {
        SCOPED_TRACE(name);
        const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({"--threads", "3", "--isa", name}));
        // An optional without a value is unequal to any number, so this line also checks that the
        // option was set.
        EXPECT_EQ(plan.options.threads, 3);
        EXPECT_EQ(plan.options.instructionSet, name);
    }
    EXPECT_EQ(strelo_sim::planRun(parse({"--threads", std::to_string(strelo_sim::MaxThreads)})).options.threads,
              strelo_sim::MaxThreads);

    // The refusal lists what this CPU offers, best first; names are matched exactly.
    std::string list;
    for (const std::string& name : offered) list += (list.empty() ? "" : ", ") + name;
    // The capital S is the whole mistake. The complete message is compared, so the order of the
    // list counts as well.
    EXPECT_EQ(usageError([] { parse({"--isa", "Scalar"}); }),
              "--isa: unknown instruction set \"Scalar\"; expected one of " + list);
    // Together with the accepted value above this pins the limit as inclusive: MaxThreads itself
    // is allowed and one more is not.
    EXPECT_EQ(usageError([] { parse({"--threads", std::to_string(strelo_sim::MaxThreads + 1)}); }),
              "--threads: \"" + std::to_string(strelo_sim::MaxThreads + 1) +
                  "\" is out of range; expected N from 1 to " + std::to_string(strelo_sim::MaxThreads) + " threads");
}

TEST(RunPlan, TheReferenceVelocityIsThatOfTheReynoldsNumber) {
    // A channel's is the mean inflow, two thirds of the peak; the cavity's the lid velocity;
    // a mask's its inlet velocity.
    EXPECT_DOUBLE_EQ(strelo_sim::planRun(parse({"--velocity", "0.09"})).referenceVelocity, 0.06);
    EXPECT_DOUBLE_EQ(strelo_sim::planRun(parse({"--scenario", "cavity", "--velocity", "0.09"})).referenceVelocity,
                     0.09);
    const fs::path mask = fs::temp_directory_path() / ("strelo-sim-ref-" + std::to_string(::getpid()) + ".png");
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000;
    // The mask has no inlet pixel at all, so the reference velocity can only come from --velocity.
    strelo_sim_test::writeMaskPng(mask, {{K, K, K}, {W, W, W}, {K, K, K}});
    EXPECT_DOUBLE_EQ(strelo_sim::planRun(parse({"--geometry", mask.string(), "--velocity", "0.03"})).referenceVelocity,
                     0.03);
    fs::remove(mask);
}

TEST(RunPlan, TheViscosityLimitsAreTheEnginesAndTheRefusalsEnglish) {
    // The upper end of tau = 3 nu + 1/2 in [0.3, 1.5] and a viscosity of 0 are runs the engine takes.
    for (const char* nu : {"0.3333333", "0"}) {
        SCOPED_TRACE(nu);
        const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({"--scenario", "cavity", "--nu", nu}));
        // The plan's check and the engine's own are separate pieces of code. Building the engine
        // with the accepted viscosity shows that the plan lets nothing through that the engine
        // would reject later.
        EXPECT_NO_THROW(Strelo::LB::MC::LBComputationMCUnsafe(*plan.geometry, plan.nu, 1, -1, -1));
        EXPECT_DOUBLE_EQ(plan.tau, 3.0 * plan.nu + 0.5);
    }
    for (const char* nu : {"0.3334"}) {
        SCOPED_TRACE(nu);
        const std::string message = usageError([&] { strelo_sim::planRun(parse({"--scenario", "cavity", "--nu", nu})); });
        EXPECT_EQ(message.rfind(std::string("--nu ") + nu + ": gives tau = ", 0), 0u) << message;
        // 0.3334 gives tau = 1.5002, just past the end of the range, where 0.3333333 gives
        // 1.4999999 and passes. The pair holds both limits together to within 0.0003 in tau.
        EXPECT_THROW(Strelo::LB::MC::LBComputationMCUnsafe(GeoMatrix(3, 3), std::stod(nu), 1, -1, -1),
                     std::invalid_argument)
            << "the engine refuses it as well";
    }
    // A negative viscosity only amplifies the flow, also where the engine would take it.
    for (const char* nu : {"-0.0666666", "-0.0668", "-0.001"}) {
        SCOPED_TRACE(nu);
        const std::string message = usageError([&] { strelo_sim::planRun(parse({"--scenario", "cavity", "--nu", nu})); });
        // The sign is judged before the range of tau. -0.0668 gives tau = 0.2996 and is out of
        // range too, yet its message speaks of the sign, as it does for -0.0666666 with a tau just
        // above 0.3.
        EXPECT_EQ(message.rfind(std::string("--nu ") + nu + ": is negative (tau = ", 0), 0u) << message;
    }
    // The cavity at resolution 10, lid 0.1: nu = 1 / Re, so Re 3 is the smallest.
    EXPECT_NO_THROW(strelo_sim::planRun(parse({"--scenario", "cavity", "--resolution", "10", "--re", "3"})));
    // Re 3 gives nu = 0.1 x 10 / 3 = 1/3 and tau = 1.5, the very end of the range. Re 2.9 gives nu
    // of about 0.345 and tau of about 1.53. The message turns the limit into the option the user
    // typed.
    EXPECT_NE(usageError([] {
                  strelo_sim::planRun(parse({"--scenario", "cavity", "--resolution", "10", "--re", "2.9"}));
              }).find("expected RE of at least 3 at this resolution and velocity"),
              std::string::npos);
}

TEST(RunPlan, AParabolicMaskIsMeasuredByTheMeanOfItsInlet) {
    const fs::path mask = fs::temp_directory_path() / ("strelo-sim-profile-" + std::to_string(::getpid()) + ".png");
    constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000;
    strelo_sim_test::writeMaskPng(mask, {{K, K, K, K}, {B, W, W, R}, {B, W, W, R}, {B, W, W, R}, {K, K, K, K}});
    const strelo_sim::RunPlan plan =
        strelo_sim::planRun(parse({"--geometry", mask.string(), "--velocity", "0.09", "--inlet-profile", "parabolic"}));
    EXPECT_EQ(plan.inletProfile, strelo_sim::InletProfile::Parabolic);
    // This is two thirds of the peak, the mean of the parabola itself. Averaging the three nodes
    // instead would give (5/9 + 1 + 5/9) / 3 = 0.704 of the peak, or about 0.0633.
    EXPECT_DOUBLE_EQ(plan.referenceVelocity, 0.06);
    EXPECT_DOUBLE_EQ(plan.geometry->Matrix().Get(0, 2, Ux), 0.09);
    EXPECT_NEAR(plan.geometry->Matrix().Get(0, 3, Ux), 0.05, 1e-15) << "s = 1/6: 4 s (1 - s) = 5/9";
    fs::remove(mask);
}

TEST(RunPlan, ProbesAndTheSteadyToleranceReachThePlan) {
    const strelo_sim::RunPlan plan = strelo_sim::planRun(parse({"--scenario", "cavity", "--resolution", "8", "--probe",
                                                                "0,0", "--probe", "9,9", "--probe", "4,5",
                                                                "--probe-every", "7", "--until-steady", "2.5e-5"}));
    ASSERT_EQ(plan.options.probes.size(), 3u);
    // Probes keep the order of the command line, which the columns of the output rely on. The grid
    // has 8 + 2 nodes on each side, so 9,9 is its far corner.
    EXPECT_EQ(plan.options.probes[1].x, 9);
    EXPECT_EQ(plan.options.probes[2].y, 5);
    EXPECT_EQ(plan.probeEvery, 7);
    EXPECT_EQ(plan.options.untilSteady, 2.5e-5);
    // Two corners are walls, each warned about once; the inside node is not.
    ASSERT_EQ(plan.warnings.size(), 2u);
    EXPECT_NE(plan.warnings[0].find("the probe 0,0 is not a fluid node"), std::string::npos) << plan.warnings[0];
    EXPECT_NE(plan.warnings[1].find("the probe 9,9 is not a fluid node"), std::string::npos) << plan.warnings[1];
    // Without the option a probe is sampled at every step.
    EXPECT_EQ(strelo_sim::planRun(parse({})).probeEvery, 1);
}

TEST(RunPlan, EngineIntervalLandsOnEveryProbeSample) {
    strelo_sim::RunPlan plan;
    plan.steps = 1000;
    plan.every = 100;
    plan.probeEvery = 30;
    // The sampling interval must not slow the engine down when nothing is sampled, so probeEvery
    // counts only once there is a probe.
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 100) << "no probes, no sampling";
    plan.options.probes.push_back({1, 1});
    // Samples every 30 steps and pictures every 100 meet on multiples of 10.
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 10);
    plan.probeEvery = 1;
    EXPECT_EQ(strelo_sim::engineInterval(plan, 0), 1);
}

// An argument or file name with a control character in it would break the one-line message
// main prints: the message carries escapes instead.
TEST(Options, ARefusalStaysOneLineWhateverTheArgumentHoldsInIt) {
    for (const char* bad : {"--field=a\nb", "unexpected\r\npositional", "--steps=1\t2"}) {
        SCOPED_TRACE(bad);
        const char* argv[] = {"strelo-sim", bad};
        const std::string message = usageError([&] { strelo_sim::parseCommandLine(2, argv); });
        // Guards the next check, which an empty message would pass: each of these arguments has to
        // be refused in the first place.
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\n\r\t"), std::string::npos) << message;
    }
    // Control characters without a short escape come out as a two-digit hexadecimal one. A
    // backslash is passed on as it is and not doubled, so a real newline and a typed backslash
    // followed by n look the same in the message.
    EXPECT_STREQ(UsageError("a\nb\rc\td\x1B\x7F\\n").what(), "a\\nb\\rc\\td\\x1B\\x7F\\n");
}

TEST(Options, TheVersionLineNamesTheProgramAndTheProjectVersion) {
    const char* argv[] = {"strelo-sim", "--version"};
    const strelo_sim::CommandLine c = strelo_sim::parseCommandLine(2, argv);
    EXPECT_FALSE(c.help.has_value());
    ASSERT_TRUE(c.version.has_value());
    // The text carries its own newline, so whoever prints it adds none.
    EXPECT_EQ(*c.version, strelo_sim::versionLine() + "\n");
    EXPECT_EQ(strelo_sim::versionLine().rfind("strelo-sim ", 0), 0u);
    // The project's version: three numbers.
    const std::string version = strelo_sim::versionLine().substr(11);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

// The help and the refusals list the scenarios and fields from their tables, so a new
// scenario or field shows in both without another edit.
TEST(Options, HelpAndRefusalsListEveryScenarioAndField) {
    const char* argv[] = {"strelo-sim", "--help"};
    const strelo_sim::CommandLine c = strelo_sim::parseCommandLine(2, argv);
    ASSERT_TRUE(c.help.has_value());
    std::string help = *c.help;
    // The help is wrapped to a line width, so a summary may be broken anywhere. Turning newlines
    // into spaces and then squeezing runs of spaces undoes the wrapping and the indentation, which
    // makes the summary searchable as one string.
    std::replace(help.begin(), help.end(), '\n', ' ');
    help.erase(std::unique(help.begin(), help.end(), [](char a, char b) { return a == ' ' && b == ' '; }), help.end());
    const std::string unknownScenario = usageError([] { parse({"--scenario", "sphere"}); });
    for (const strelo_sim::Scenario& s : strelo_sim::scenarios()) {
        SCOPED_TRACE(s.name);
        // The search uses the untouched help, since the entry is recognised by standing at the
        // start of a line. The space or newline after the name keeps "cylinder" from being found
        // in "cylinder-benchmark".
        const std::string entry = std::string("\n  ") + s.name;
        EXPECT_TRUE(c.help->find(entry + " ") != std::string::npos || c.help->find(entry + "\n") != std::string::npos);
        EXPECT_NE(help.find(s.summary), std::string::npos) << "the summary, wrapped";
        EXPECT_NE(unknownScenario.find(s.name), std::string::npos) << unknownScenario;
        EXPECT_EQ(parse({"--scenario", s.name}).scenario, s.name);
    }
    const std::string unknownField = usageError([] { parse({"--field", "temperature"}); });
    EXPECT_NE(unknownField.find("expected pressure, speed, ux, uy or vorticity"), std::string::npos) << unknownField;
    // Takes each field to its name and back through the parser, so a field whose name the parser
    // does not know fails here.
    for (const strelo_sim::Field f : strelo_sim::AllFields) EXPECT_EQ(parse({"--field", strelo_sim::fieldName(f)}).field, f);
}

// Options that mean nothing without another are refused after every value is read, each
// naming the option that needs the other.
TEST(Options, CombinationsThatMeanNothingAreRefused) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--probe-every", "3"}, "--probe-every: no node is probed; expected --probe X,Y with it"},
        {{"--svg", "--no-pictures"}, "--svg: no pictures are written; expected it without --no-pictures"},
        {{"--vtk-format", "ascii"}, "--vtk-format: no VTK files are written; expected it only with --vtk"},
        {{"--vtk-compress"}, "--vtk-compress: no VTK files are written; expected it only with --vtk"},
        {{"--vtk", "--vtk-format", "ascii", "--vtk-compress"},
         "--vtk-compress: ASCII files are not compressed; expected it with --vtk-format binary"},
    };
    // The complete message is compared. In the last case --vtk is present, so the refusal has to
    // come from the clash of compression with ASCII and not from a missing option.
    for (const auto& c : cases) EXPECT_EQ(usageError([&] { parse(c.first); }), c.second);
    EXPECT_EQ(parse({"--probe", "1,1", "--probe-every", "3"}).probeEvery, 3);
    // Accepted without --vtk-format, which shows that the default is a format that can be
    // compressed.
    EXPECT_TRUE(parse({"--vtk", "--vtk-compress"}).vtkCompress);
}

// Probes and the steady-state residual ------------------------------------------------------------

TEST(Probes, HeaderNamesEachProbeAndLinesKeepEveryBit) {
    // The same node is probed twice on purpose. The running number, counted from 1, keeps the
    // column names unique, and the semicolon inside the brackets keeps a node's coordinates from
    // splitting a CSV column.
    const std::vector<strelo_sim::NodeIndex> probes{{2, 1}, {0, 3}, {2, 1}};
    EXPECT_EQ(strelo_sim::probeHeader(probes),
              "step,time,ux_1(2;1),uy_1(2;1),rho_1(2;1),ux_2(0;3),uy_2(0;3),rho_2(0;3),ux_3(2;1),uy_3(2;1),"
              "rho_3(2;1)\n");
    Strelo::LB::MC::LBFieldSnapshot f;
    f.Resize(3, 2);
    f.Ux()[2][1] = 0.1 + 0.2;  // 0.30000000000000004: no digit may be lost
    // Numbers are written in the shortest form that reads back to the same double: 0.5 and 1 stay
    // short, tiny values turn to an exponent, and a sum that needs 17 digits gets them.
    f.Uy()[2][1] = -1e-300;
    f.Rho()[2][1] = 1.0;
    // Probe 2 lies outside this 3 x 2 grid (after a coarsening, say): its cells stay empty.
    EXPECT_EQ(strelo_sim::probeLine(40, 0.5, probes, 3, 2, f.Ux(), f.Uy(), f.Rho()),
              "40,0.5,0.30000000000000004,-1e-300,1,,,,0.30000000000000004,-1e-300,1\n");
}

TEST(Probes, TimeIsWorldTimeSummedOverResizesOrTheStep) {
    strelo_sim::RunPlan plan;
    // The time of a step is spacing x world velocity. While the world velocity is not set the
    // grid's spacing alone gives no time, so the step number stands in for it.
    plan.geometry = std::make_shared<const GeoMatrix>(3, 3, 0.0, 0.0, 0.25);
    EXPECT_EQ(strelo_sim::runTime(plan, 70), 70.0) << "no time scale: the step";
    plan.worldVelocity = 0.1;
    // The resize halves the spacing, so each step from then on lasts half as long. Time therefore
    // has to be summed piece by piece: multiplying 70 by either spacing would be wrong.
    plan.actions.push_back({20, strelo_sim::SteeringAction::Kind::Resize, "",
                            std::make_shared<const GeoMatrix>(6, 6, 0.0, 0.0, 0.125), {}});
    EXPECT_DOUBLE_EQ(strelo_sim::runTime(plan, 10), 10 * 0.25 * 0.1);
    EXPECT_DOUBLE_EQ(strelo_sim::runTime(plan, 20), 20 * 0.25 * 0.1) << "the resize acts after its step";
    // 20 steps of 0.025 and 50 steps of 0.0125 give 0.5 + 0.625 = 1.125.
    EXPECT_DOUBLE_EQ(strelo_sim::runTime(plan, 70), 20 * 0.25 * 0.1 + 50 * 0.125 * 0.1);
}

TEST(SteadyState, TheLargestVelocityChangeOverFluidNodesAgainstTheReference) {
    // 3 x 2 nodes; node (2, 0) is a wall whose velocity change is ignored.
    GeoMatrix g(3, 2);
    g.SetCode(2, 0, 1.0);
    Strelo::LB::MC::LBFieldSnapshot before, now;
    before.Resize(3, 2);
    now.Resize(3, 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) {
            before.Ux()[x][y] = now.Ux()[x][y] = 0.05;
            before.Uy()[x][y] = now.Uy()[x][y] = 0.0;
        }
    EXPECT_EQ(strelo_sim::steadyResidual(now, before, g, 0.1), 0.0);
    // A change of 0.95 against the reference 0.1 would give 9.5 and drown all others if walls were
    // counted.
    now.Ux()[2][0] = 1.0;  // the wall
    now.Ux()[1][1] = 0.05 + 3e-4;
    now.Uy()[1][1] = 4e-4;  // a change of 5e-4 in all
    // A smaller change at another node. The residual is the maximum and not a sum, so this one
    // must not add to the 5e-4 of node (1, 1).
    now.Uy()[0][0] = 2e-4;
    EXPECT_NEAR(strelo_sim::steadyResidual(now, before, g, 0.1), 5e-3, 1e-15);
    // Half the reference velocity doubles the residual: 5e-4 / 0.05 = 0.01.
    EXPECT_NEAR(strelo_sim::steadyResidual(now, before, g, 0.05), 1e-2, 1e-15);
    // A flow that only turns, at the same speed, has changed.
    now.Ux()[1][1] = 0.0;
    now.Uy()[1][1] = 0.05;
    // The velocity went from (0.05, 0) to (0, 0.05), a change of 0.05 x sqrt(2). Comparing speeds
    // would have found no change at all.
    EXPECT_NEAR(strelo_sim::steadyResidual(now, before, g, 0.05), std::sqrt(2.0), 1e-12);
    // Comparisons with NaN are false, so a plain maximum would skip this node and could call a
    // flow that has blown up steady. An infinite residual stays above any tolerance.
    now.Uy()[0][1] = std::nan("");
    EXPECT_EQ(strelo_sim::steadyResidual(now, before, g, 0.05), std::numeric_limits<double>::infinity());
}

TEST(SteadyState, EachCheckComparesWithThePreviousOneUntilForgotten) {
    GeoMatrix g(2, 2);
    Strelo::LB::MC::LBFieldSnapshot f;
    f.Resize(2, 2);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) f.Ux()[x][y] = f.Uy()[x][y] = 0.0;
    strelo_sim::SteadyCheck check(0.1);
    EXPECT_FALSE(check.Check(f, g).has_value()) << "nothing to compare with yet";
    f.Ux()[1][0] = 0.01;
    // 0.01 / 0.1 = 0.1. value() throws when the optional is empty, so a check that wrongly finds
    // no baseline fails the test.
    EXPECT_NEAR(check.Check(f, g).value(), 0.1, 1e-15);
    f.Ux()[1][0] = 0.012;
    // The change since the last check is 0.002, or 0.02 of the reference. Against the very first
    // field it would be 0.12.
    EXPECT_NEAR(check.Check(f, g).value(), 0.02, 1e-15) << "against the last check, not the first";
    // Drops the baseline. The check after it has nothing to compare with, but it stores the field
    // it is given, so the following one would have a baseline again.
    check.Forget();
    EXPECT_FALSE(check.Check(f, g).has_value());
    // Another grid size is no baseline either.
    Strelo::LB::MC::LBFieldSnapshot larger;
    larger.Resize(3, 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) larger.Ux()[x][y] = larger.Uy()[x][y] = 0.0;
    EXPECT_FALSE(check.Check(larger, GeoMatrix(3, 2)).has_value());
    // The refused comparison above still stored the larger field, so the same field now compares
    // with itself and gives exactly 0.
    EXPECT_EQ(check.Check(larger, GeoMatrix(3, 2)).value(), 0.0);
}

// Pictures, files, progress ----------------------------------------------------------------------

TEST(Pictures, WorldToPanelPutsEachNodeInItsOwnCell) {
    // The first node's centre is at -0.125 with a spacing of 0.25, so world 0 is the edge between
    // nodes 0 and 1. A transform that takes node 0 as the origin would be half a node off.
    const GeoMatrix g(5, 4, -0.125, -0.125, 0.25);
    for (int cell : {1, 2, 5}) {
        const auto t = strelo_sim::worldToPanel(g, cell, 10.0, 20.0);
        const auto p = t * Strelo::Geometries::Geo2D{g.Matrix().Get(3, 1, 0), g.Matrix().Get(3, 1, 1)};
        // Columns run with world x from the panel's left edge at 10: for a cell of 5 pixels the
        // centre of column 3 is at 10 + 15 + 2.5 = 27.5.
        EXPECT_NEAR(p.X, 10.0 + 3 * cell + cell * 0.5, 1e-12) << cell;
        // Picture y runs downwards, so row 1 of 4 has two rows above it. With the shift of one
        // pixel a cell of 5 gives 20 + 10 + 2.5 - 1 = 31.5.
        EXPECT_NEAR(p.Y, 20.0 + (4 - 1 - 1) * cell + cell * 0.5 - 1.0, 1e-12) << cell;
    }
    EXPECT_EQ(strelo_sim::cellPixelsFor(10, 10), 16);
    EXPECT_EQ(strelo_sim::cellPixelsFor(258, 68), 4);
    // However large the grid, a node keeps at least one whole pixel, so this picture comes out as
    // wide as the grid has nodes.
    EXPECT_EQ(strelo_sim::cellPixelsFor(5000, 3), 1);
}

TEST(Progress, AnIntervalLineEndsWithTheResidualOnceThereIsOne) {
    // unique_ptr does not call its deleter for a null pointer, so a failed tmpfile() is met by the
    // assertion and not by fclose. The temporary file disappears when it is closed.
    const auto close = [](std::FILE* f) { std::fclose(f); };
    const std::unique_ptr<std::FILE, decltype(close)> file(std::tmpfile(), close);
    ASSERT_NE(file, nullptr);
    std::FILE* stream = file.get();
    {
        // The inner block ends the object's life before the stream is read, so whatever it still
        // writes at its end is part of the compared text.
        strelo_sim::Progress progress(strelo_sim::ProgressMode::Lines, stream);
        strelo_sim::ProgressSample sample;
        sample.stepsDone = 100;
        sample.totalSteps = 400;
        progress.Interval(sample);
        sample.stepsDone = 200;
        // The first sample left this unset and its line has no residual. Here 5.4619e-6 is cut to
        // three significant digits, 5.46e-06.
        sample.residual = 5.4619e-6;
        progress.Interval(sample);
    }
    // C requires a repositioning between writing to a stream and reading from it, so this does
    // more than go back to the start.
    std::rewind(stream);
    char text[256] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stream);
    EXPECT_EQ(std::string(text, got),
              "step 100/400  -- MLUPS  time left unknown\n"
              "step 200/400  -- MLUPS  time left unknown  residual 5.46e-06\n");
}

TEST(OutputFiles, NamesSortByStepAndDurationsRead) {
    // Six digits with leading zeros make the alphabetical order of the files the order of their
    // steps. Larger steps widen the number and are not cut.
    EXPECT_EQ(strelo_sim::numberedName("speed", 40, "png"), "speed_000040.png");
    EXPECT_EQ(strelo_sim::numberedName("flow", 12345678, "vti"), "flow_12345678.vti");
    // Below some limit tenths are shown, and 42 seconds come without them. 4.25 is exactly halfway
    // between two tenths and goes to the even one, 4.2.
    EXPECT_EQ(strelo_sim::formatDuration(4.25), "4.2 s");
    EXPECT_EQ(strelo_sim::formatDuration(42.0), "42 s");
    EXPECT_EQ(strelo_sim::formatDuration(125.0), "2:05");
    // 3725 = 3600 + 2 x 60 + 5. Minutes get their leading zero only once there are hours before
    // them.
    EXPECT_EQ(strelo_sim::formatDuration(3725.0), "1:02:05");
}

using OutputFolder = TempFolder;

// A growing file appends only what came since its last write, and a failed append (a full
// disk: /dev/full) names the file and the cause and keeps the lines for the next write.
TEST_F(OutputFolder, AGrowingFileAppendsWholeLinesAndKeepsThoseAFailedWriteMissed) {
    const fs::path file = dir / "probes.csv";
    strelo_sim::GrowingFile series(file, "step,ux\n");
    series.Add("1,0.5\n");
    series.Write();
    EXPECT_EQ(strelo_sim_test::readFile(file), "step,ux\n1,0.5\n");
    // A write with no pending lines must leave the file as it is, without repeating the header or
    // the last line.
    series.Write();  // nothing new
    series.Add("2,0.25\n");
    series.Write();
    EXPECT_EQ(strelo_sim_test::readFile(file), "step,ux\n1,0.5\n2,0.25\n");

    if (fs::exists("/dev/full")) {
        const std::string before = strelo_sim_test::readFile(file);
        // The real file is put aside and a link to the full device takes its path. This works
        // because each write opens the file by its path again; a stream kept open would go on
        // writing to the renamed file.
        fs::rename(file, dir / "kept.csv");
        fs::create_symlink("/dev/full", file);
        series.Add("3,0.125\n");
        try {
            series.Write();
            // Reached only when no exception came. It records the failure and goes on, so the
            // original file is still put back.
            ADD_FAILURE() << "a write to a full device must fail";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
        }
        // remove() deletes the link itself and does not follow it to the device.
        fs::remove(file);
        fs::rename(dir / "kept.csv", file);
        series.Add("4,0.0625\n");
        series.Write();
        EXPECT_EQ(strelo_sim_test::readFile(file), before + "3,0.125\n4,0.0625\n");
    }
    // The first write fails when the folder is gone; its lines wait for the next one.
    strelo_sim::GrowingFile elsewhere(dir / "gone" / "forces.csv", "step,fx\n");
    // Constructing the object and adding lines touch no folder, so a missing one shows only at
    // Write(). The header waits together with the lines and still comes first once the write
    // succeeds.
    elsewhere.Add("1,2\n");
    EXPECT_THROW(elsewhere.Write(), std::runtime_error);
    fs::create_directory(dir / "gone");
    elsewhere.Write();
    EXPECT_EQ(strelo_sim_test::readFile(dir / "gone" / "forces.csv"), "step,fx\n1,2\n");
}

TEST_F(OutputFolder, WholeFileWritesLeaveNoTemporaryBehind) {
    strelo_sim::writeFileWhole(dir / "a.txt", "first");
    strelo_sim::writeFileWhole(dir / "a.txt", "second");
    EXPECT_EQ(strelo_sim_test::readFile(dir / "a.txt"), "second");
    // One entry after two writes: the second replaced the first, and neither left its temporary in
    // the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(strelo_sim::writeFileWhole(dir / "missing" / "a.txt", "x"), std::runtime_error);
    // The result tells whether the folder was made by this call. Missing parents are made along
    // with it, and a folder that is already there is no error.
    EXPECT_TRUE(strelo_sim::prepareOutputFolder(dir / "new" / "deeper"));
    EXPECT_FALSE(strelo_sim::prepareOutputFolder(dir / "new" / "deeper"));
    EXPECT_TRUE(fs::is_empty(dir / "new" / "deeper")) << "the writability probe is removed";
}

// A second Ctrl-C ends the program at once, in the middle of a write here: the temporary
// of that write must not stay behind. The child raises both signals from inside the write.
TEST_F(OutputFolder, ASecondInterruptDuringAWriteLeavesNoTemporary) {
    // The second interrupt is meant to kill the process, so it has to happen in a child that the
    // test can afford to lose.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status and not through googletest, since a failure
    // recorded in its copy of the test program would not reach the parent.
    if (child == 0) {
        const strelo_sim::InterruptGuard guard;
        Strelo::Platform::WriteThroughTemporary("", dir / "speed_000100.png", [](const fs::path& temporary) {
            std::ofstream(temporary) << "half a picture";
            ::raise(SIGINT);
            // raise() returns only after the handler has run, so the request can be read at once.
            // Status 3 means that the first signal was not noted, and 4 further down that the
            // process outlived the second. _exit skips the exit handlers and buffers copied from
            // the parent.
            if (!strelo_sim::InterruptGuard::Requested()) ::_exit(3);
            ::raise(SIGINT);  // ends the process
            return std::string();
        });
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The process has to die from the signal itself. Cleaning up and then leaving with an exit
    // status would fail here, and a calling shell could not tell that the program was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // The streamed path is looked up only when the check fails, and then the folder has an entry.
    // On an empty folder the iterator could not be dereferenced.
    EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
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
    // The central difference of 0.002 x^2 at x = 2 is 0.002 x (9 - 1) / 2 = 0.008, so the
    // vorticity is 0.008 - 0.01 = -0.002.
    EXPECT_NEAR(strelo_sim::vorticityAt(f, g, 2, 2), 0.004 * 2 - 0.01, 1e-15);
    // Node 3 has the wall on its right: backward difference 0.002 (9 - 4).
    EXPECT_NEAR(strelo_sim::vorticityAt(f, g, 3, 2), 0.002 * 5 - 0.01, 1e-15);
    const auto elements = strelo_sim_test::readXml(strelo_sim::vtkImageDocument(f, g, strelo_sim::VtkEncoding::Ascii));
    for (const auto& e : elements)
        if (e.name == "DataArray" && e.attributes.at("Name") == "vorticity_lattice") {
            ASSERT_EQ(e.tokens.size(), 25u);
            // The first token is node 0,0. A difference across the border has no neighbour to use,
            // so nothing is estimated there.
            EXPECT_EQ(e.tokens[0], "0") << "the border keeps 0";
            EXPECT_EQ(e.tokens[4 + 2 * 5], "0") << "so does a wall";
        }
    // The fields are 5 x 5 and the geometry is 4 x 5. The sizes are compared first, since writing
    // would otherwise pair values with the wrong nodes.
    EXPECT_THROW(strelo_sim::vtkImageDocument(f, GeoMatrix(4, 5)), std::invalid_argument);
}

// Fields with values that no short decimal holds, so that any rounding shows.
struct VtkGrid {
    GeoMatrix geometry;
    Strelo::LB::MC::LBFieldSnapshot fields;
};

VtkGrid vtkGrid(int nx, int ny) {
    VtkGrid grid{GeoMatrix(nx, ny, -0.5, 0.75, 0.125), {}};
    for (int x = 0; x < nx; ++x) grid.geometry.SetCode(x, ny - 1, 1.0);
    grid.fields.Resize(nx, ny);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            grid.fields.Rho()[x][y] = 1.0 + 1e-3 * std::sin(0.37 * x + 0.11 * y);
            grid.fields.Ux()[x][y] = 0.05 * std::cos(0.21 * x * y);
            grid.fields.Uy()[x][y] = -0.03 * std::sin(0.13 * x - 0.4 * y);
        }
    return grid;
}

struct VtkCase {
    const char* name;
    strelo_sim::VtkEncoding encoding;
    int nx;
    int ny;
};

class VtkEncodings : public ::testing::TestWithParam<VtkCase> {};

// The document is read back by the tests' own reader and compared with values computed here from
// the same fields. One body serves all encodings, and the branches cover only what differs in the
// framing of the data.
TEST_P(VtkEncodings, ArraysHoldTheFieldsBitForBitInLatticeAndWorldUnits) {
    const VtkCase& c = GetParam();
    const VtkGrid grid = vtkGrid(c.nx, c.ny);
    const auto& f = grid.fields;
    const double dt = 0.0125;
    const std::string document = strelo_sim::vtkImageDocument(f, grid.geometry, c.encoding, dt);
    const strelo_sim_test::VtiFile file = strelo_sim_test::readVti(document);
    EXPECT_EQ(file.root.at("byte_order"), "LittleEndian");
    // The width of the block headers matters only where there are such headers, so an ASCII file
    // must not carry the attribute at all.
    EXPECT_EQ(file.root.count("header_type"), c.encoding == strelo_sim::VtkEncoding::Ascii ? 0u : 1u);
    EXPECT_EQ(file.root.count("compressor"), c.encoding == strelo_sim::VtkEncoding::Compressed ? 1u : 0u);
    if (c.encoding != strelo_sim::VtkEncoding::Ascii) {
        EXPECT_EQ(file.afterData, "\n  </AppendedData>\n</VTKFile>\n");
    }

    // Spacing over step time, 0.125 / 0.0125 = 10: the factor from lattice to world velocity. It
    // has to use the spacing set in vtkGrid.
    const double speed = 0.125 / dt;
    // The wall row (y = ny - 1) has no density: NaN, and so is its pressure.
    const auto rho = [&](int x, int y) {
        return y == c.ny - 1 ? std::numeric_limits<double>::quiet_NaN() : f.Rho()[x][y];
    };
    // The values are compared bit for bit, so each expression has to keep the writer's order of
    // operations. Writing x speed x speed in place of x (speed x speed), for instance, can change
    // the last bit. The map is also the full list of arrays expected when a step time is given.
    const std::map<std::string, std::function<std::vector<double>(int, int)>> expected{
        {"density", [&](int x, int y) { return std::vector<double>{rho(x, y)}; }},
        {"pressure_deviation_lattice", [&](int x, int y) { return std::vector<double>{(rho(x, y) - 1.0) / 3.0}; }},
        {"pressure_deviation",
         [&](int x, int y) { return std::vector<double>{(rho(x, y) - 1.0) / 3.0 * (speed * speed)}; }},
        {"velocity_lattice", [&](int x, int y) { return std::vector<double>{f.Ux()[x][y], f.Uy()[x][y], 0.0}; }},
        {"velocity",
         [&](int x, int y) { return std::vector<double>{f.Ux()[x][y] * speed, f.Uy()[x][y] * speed, 0.0}; }},
        {"vorticity_lattice",
         [&](int x, int y) {
             // A node on the grid's border lacks a neighbour on at least one side and gets 0, so
             // vorticityAt is called for inner nodes only.
             const bool inner = x >= 1 && x <= c.nx - 2 && y >= 1 && y <= c.ny - 2;
             return std::vector<double>{inner ? strelo_sim::vorticityAt(f, grid.geometry, x, y) : 0.0};
         }},
        {"vorticity",
         [&](int x, int y) {
             const bool inner = x >= 1 && x <= c.nx - 2 && y >= 1 && y <= c.ny - 2;
             return std::vector<double>{inner ? strelo_sim::vorticityAt(f, grid.geometry, x, y) / dt : 0.0};
         }},
        {"node_code", [&](int, int y) { return std::vector<double>{y == c.ny - 1 ? 1.0 : 0.0}; }},
    };
    ASSERT_EQ(file.arrays.size(), expected.size());
    for (const auto& [name, values] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(file.arrays.count(name), 1u);
        const strelo_sim_test::VtiArray& array = file.arrays.at(name);
        // Asks the expected values themselves: scalars give 1 and velocities 3, with a z component
        // of 0.
        const std::size_t components = values(0, 0).size();
        EXPECT_EQ(array.components, static_cast<int>(components));
        ASSERT_EQ(array.values.size(), components * static_cast<std::size_t>(c.nx * c.ny));
        const std::size_t bytes = array.values.size() * 8;
        if (c.encoding == strelo_sim::VtkEncoding::Binary) {
            EXPECT_EQ(array.header, std::vector<std::uint64_t>{bytes});
        }
        if (c.encoding == strelo_sim::VtkEncoding::Compressed) {
            // Division rounded up. The velocities of the 60 x 50 grid take 60 x 50 x 3 x 8 = 72000
            // bytes and need three blocks of 32768.
            const std::size_t blocks = (bytes + strelo_sim::VtkZlibBlockSize - 1) / strelo_sim::VtkZlibBlockSize;
            ASSERT_EQ(array.header.size(), 3 + blocks);
            EXPECT_EQ(array.header[0], blocks);
            EXPECT_EQ(array.header[1], strelo_sim::VtkZlibBlockSize);
            // The size of the last block when it is only partly filled: 72000 - 2 x 32768 = 6464.
            // It is 0 when the data fills its blocks exactly, as the 64 x 64 density with its
            // 32768 bytes does.
            EXPECT_EQ(array.header[2], bytes % strelo_sim::VtkZlibBlockSize);
        }
        std::size_t k = 0;
        for (int y = 0; y < c.ny; ++y)  // x fastest
            for (int x = 0; x < c.nx; ++x)
                for (const double v : values(x, y)) {
                    // Comparing the bits lets the NaN of the wall row match itself, which == would
                    // not, and tells 0 from -0. The assertion stops at the first wrong node, so a
                    // shifted array does not print thousands of lines.
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(array.values[k]), std::bit_cast<std::uint64_t>(v))
                        << "node " << x << "," << y << ": " << array.values[k] << " instead of " << v;
                    ++k;
                }
    }
    // The first array's data follow the '_' at once; the offsets are increasing.
    if (c.encoding != strelo_sim::VtkEncoding::Ascii) {
        std::vector<std::uint64_t> offsets;
        for (const auto& e : file.elements)
            if (e.name == "DataArray") offsets.push_back(std::stoull(e.attributes.at("offset")));
        EXPECT_EQ(offsets.front(), 0u);
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        if (c.encoding == strelo_sim::VtkEncoding::Binary) {
            // Each array is a header of 8 bytes and then its doubles, so for 7 x 5 nodes the
            // second one starts at 8 + 280 = 288.
            EXPECT_EQ(offsets[1], 8u + 8u * static_cast<std::uint64_t>(c.nx * c.ny)) << "density, then its bytes";
        }
    }
}

// 60 x 50 spreads the vectors over three zlib blocks, the last one partial; 64 x 64 fills the
// density's one block exactly.
INSTANTIATE_TEST_SUITE_P(Table, VtkEncodings,
                         ::testing::Values(VtkCase{"Ascii", strelo_sim::VtkEncoding::Ascii, 7, 5},
                                           VtkCase{"Binary", strelo_sim::VtkEncoding::Binary, 7, 5},
                                           VtkCase{"Compressed", strelo_sim::VtkEncoding::Compressed, 7, 5},
                                           VtkCase{"CompressedBlocks", strelo_sim::VtkEncoding::Compressed, 60, 50},
                                           VtkCase{"CompressedFullBlock", strelo_sim::VtkEncoding::Compressed, 64, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Vtk, WithoutATimeScaleOnlyLatticeArrays) {
    const VtkGrid grid = vtkGrid(6, 4);
    const auto file = strelo_sim_test::readVti(strelo_sim::vtkImageDocument(grid.fields, grid.geometry));
    // The names come in the order in which file.arrays gives its keys, which is alphabetical, and
    // not in the order of the document.
    std::vector<std::string> names;
    for (const auto& [name, array] : file.arrays) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"density", "node_code", "pressure_deviation_lattice",
                                               "velocity_lattice", "vorticity_lattice"}));
    for (const auto& e : file.elements)
        if (e.name == "PointData") {
            // The file names the vectors a viewer should pick first. Without a step time there is
            // no world velocity, so it has to be the lattice one.
            EXPECT_EQ(e.attributes.at("Vectors"), "velocity_lattice");
        }
    // A step time of 0 is not taken to mean that there is none: it would make the world velocity
    // spacing / 0.
    EXPECT_THROW(strelo_sim::vtkImageDocument(grid.fields, grid.geometry, strelo_sim::VtkEncoding::Binary, 0.0),
                 std::invalid_argument);
}

using VtkCollectionFile = TempFolder;

TEST_F(VtkCollectionFile, ListsEveryFileSoFarAfterEachAdd) {
    struct Mode {
        bool worldTime;
        std::vector<std::string> timesteps;
    };
    // With a world time the timestep of an entry is that time, otherwise the step number. The
    // times are passed in both modes and have to be ignored in the second.
    for (const Mode& mode : {Mode{true, {"0.1", "0.25", "1e-07"}}, Mode{false, {"10", "20", "30"}}}) {
        SCOPED_TRACE(mode.worldTime);
        const fs::path pvd = dir / (mode.worldTime ? "world.pvd" : "steps.pvd");
        strelo_sim::VtkCollection collection(pvd, mode.worldTime);
        // The last time is smaller than the ones before it. Entries stay in the order they were
        // added, and the number comes out in its short form, 1e-07.
        const std::vector<double> times{0.1, 0.25, 1e-7};
        for (std::size_t n = 0; n < times.size(); ++n) {
            const std::string name = strelo_sim::numberedName("flow", 10 * static_cast<long long>(n + 1), "vti");
            collection.Add(name, 10 * static_cast<long long>(n + 1), times[n]);
            const std::string text = strelo_sim_test::readFile(pvd);
            // The file is complete after every Add and not only at the end, so a viewer can open
            // the collection while the run goes on.
            EXPECT_EQ(text, collection.Document());
            const auto elements = strelo_sim_test::readXml(text);
            EXPECT_EQ(elements.front().attributes.at("type"), "Collection");
            std::vector<std::string> files, steps;
            for (const auto& e : elements)
                if (e.name == "DataSet") {
                    // Checks the nesting as well as the attributes: an entry outside the
                    // Collection element would not be found by a reader of the format.
                    EXPECT_EQ(e.path, (std::vector<std::string>{"VTKFile", "Collection"}));
                    files.push_back(e.attributes.at("file"));
                    steps.push_back(e.attributes.at("timestep"));
                }
            ASSERT_EQ(files.size(), n + 1);
            EXPECT_EQ(files.back(), name);
            EXPECT_EQ(steps.back(), mode.timesteps[n]);
            // The step stays readable beside a world time.
            EXPECT_EQ(text.find("<!-- step " + std::to_string(10 * (n + 1)) + " -->") != std::string::npos,
                      mode.worldTime);
        }
    }
    // The two collections themselves. The .vti files are only named in them and were not written
    // by this test, so a collection does not ask whether its files exist.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporaries left";
    strelo_sim::VtkCollection nowhere(dir / "missing" / "flow.pvd", false);
    // As with a growing file, a missing folder is noticed at the first write and not at
    // construction.
    EXPECT_THROW(nowhere.Add("flow_000001.vti", 1, 1.0), std::runtime_error);
}

}  // namespace
