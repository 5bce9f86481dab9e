// Tests of the Cairo raster and SVG surfaces: pixel conventions, clipping, files.

#include "platform/CairoGraphics.h"
#include "platform/Files.h"
#include "platform/RecordingGraphics.h"  // prints colours

#include <cairo.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

// Fontconfig, behind Cairo's text, keeps its caches for the life of the process; the leak
// checker would report them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
using namespace Strelo::Platform;

// Draws on small raster and SVG surfaces and compares the outcome pixel by pixel or byte by byte.
// One helper lists the pixels that differ from white and another builds the expected list, both in
// row order, so plain vector equality decides a case. The file tests draw first, then write or
// encode, and read the result back from a folder made for each test. On an SVG surface, encoding
// or writing ends the drawing, so the drawing calls have to come before it.
const Color White = Color::FromArgb(255, 255, 255);
// Three different channel values, so that swapped channels would show up in a colour comparison.
const Color Ink = Color::FromArgb(10, 120, 230);

// The pixels of the raster that differ from white, as "x,y" in row order.
std::vector<std::pair<int, int>> inked(const CairoRasterGraphics& g) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x)
            if (g.PixelAt(x, y) != White) out.emplace_back(x, y);
    return out;
}

// Both corners are included: block(4, 3, 6, 5) gives nine pixels. The order has to stay the same
// as in inked, because the two vectors are compared element by element.
std::vector<std::pair<int, int>> block(int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> out;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
    return out;
}

TEST(CairoRasterGraphics, StartsFilledWithItsBackground) {
    CairoRasterGraphics g(7, 5, Color::FromArgb(1, 2, 3));
    EXPECT_EQ(g.Width(), 7);
    EXPECT_EQ(g.Height(), 5);
    EXPECT_EQ(g.PixelAt(0, 0), Color::FromArgb(1, 2, 3));
    // The last column and row of a 7 by 5 surface, to show that the fill reaches the far corner.
    EXPECT_EQ(g.PixelAt(6, 4), Color::FromArgb(1, 2, 3));
    g.Clear(Color::FromArgb(200, 100, 50));
    EXPECT_EQ(g.PixelAt(3, 2), Color::FromArgb(200, 100, 50));
}

TEST(CairoRasterGraphics, ALineBetweenIntegerPointsCoversExactlyThosePixels) {
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> pixels;
    };
    // Both end points are inked: from 3 to 9 along row 4 makes seven pixels, whichever end comes
    // first, and a line from a point to itself makes one.
    const Case cases[] = {
        {"horizontal", 3, 4, 9, 4, block(3, 4, 9, 4)},
        {"horizontal, drawn backwards", 9, 4, 3, 4, block(3, 4, 9, 4)},
        {"vertical", 5, 1, 5, 8, block(5, 1, 5, 8)},
        {"a single point", 6, 6, 6, 6, block(6, 6, 6, 6)},
        {"at the surface's edge", 0, 0, 0, 2, block(0, 0, 0, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The int and float overloads have to ink the same pixels for the same values.
        for (bool asFloat : {false, true}) {
            SCOPED_TRACE(asFloat ? "float coordinates" : "int coordinates");
            CairoRasterGraphics g(12, 10);
            const Pen pen(Ink);
            if (asFloat)
                g.DrawLine(pen, static_cast<float>(c.x1), static_cast<float>(c.y1), static_cast<float>(c.x2),
                           static_cast<float>(c.y2));
            else
                g.DrawLine(pen, c.x1, c.y1, c.x2, c.y2);
            EXPECT_EQ(inked(g), c.pixels);
            // inked only tells a pixel from white and would accept a pale blend, so one pixel is
            // also compared with the pen's exact colour.
            EXPECT_EQ(g.PixelAt(c.pixels.front().first, c.pixels.front().second), Ink);
        }
    }
}

TEST(CairoRasterGraphics, ARectangleCoversTheAreaFromHalfAPixelBeforeItsCorner) {
    struct Case {
        const char* what;
        float x, y, w, h;
        std::vector<std::pair<int, int>> pixels;
    };
    // Pixel centres lie on integers, so pixel 4 spans 3.5 to 4.5, and x 3.5 with width 3 ends at
    // 6.5 and covers columns 4, 5 and 6. In the second row, 8.5 to 18.5 is cut at column 11, and
    // -3.5 to 1.5 leaves rows 0 and 1. Empty, negative, NaN and distant rectangles draw nothing
    // and do not throw.
    const Case cases[] = {
        {"a painter's cell: centre 5, size 3", 3.5f, 2.5f, 3.0f, 3.0f, block(4, 3, 6, 5)},
        {"reaching past the surface", 8.5f, -3.5f, 10.0f, 5.0f, block(9, 0, 11, 1)},
        {"zero width", 2.5f, 2.5f, 0.0f, 3.0f, {}},
        {"negative height", 2.5f, 2.5f, 3.0f, -3.0f, {}},
        {"not finite", std::numeric_limits<float>::quiet_NaN(), 2.5f, 3.0f, 3.0f, {}},
        {"wholly outside", 50.5f, 2.5f, 3.0f, 3.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CairoRasterGraphics g(12, 10);
        g.FillRectangle(SolidBrush(Ink), c.x, c.y, c.w, c.h);
        EXPECT_EQ(inked(g), c.pixels);
        // back() needs at least one element, so the cases that ink nothing skip the colour check.
        if (!c.pixels.empty()) {
            EXPECT_EQ(g.PixelAt(c.pixels.back().first, c.pixels.back().second), Ink);
        }
    }
}

TEST(CairoRasterGraphics, ClipsLinesFarBeyondTheSurfaceAndSkipsNonFiniteOnes) {
    CairoRasterGraphics g(12, 10);
    const Pen pen(Ink);
    // The ends are the smallest and the largest int, whose distance does not fit an int, so a
    // length worked out in int would overflow. The smallest is written as a subtraction because
    // 2147483648 alone is not an int.
    g.DrawLine(pen, -2147483647 - 1, 4, 2147483647, 4);
    EXPECT_EQ(inked(g), block(0, 4, 11, 4));
    const float inf = std::numeric_limits<float>::infinity();
    g.DrawLine(pen, 0.0f, 7.0f, inf, 7.0f);
    g.DrawLine(pen, std::numeric_limits<float>::quiet_NaN(), 7.0f, 3.0f, 7.0f);
    // Finite, but wholly off the surface, unlike the two lines before it, which have an infinite
    // or NaN coordinate.
    g.DrawLine(pen, 1e30f, -1e30f, 2e30f, -2e30f);
    // Still only row 4: the line to infinity has not even drawn its visible part on row 7.
    EXPECT_EQ(inked(g), block(0, 4, 11, 4));
}

TEST(CairoRasterGraphics, RefusesSizesOutsideCairosRange) {
    // 32767 is the largest image side Cairo takes, so 32768 is the first one past it. The raster
    // and the SVG surface keep the same limits.
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}, std::pair{32768, 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        EXPECT_THROW(CairoRasterGraphics(w, h), std::invalid_argument);
        EXPECT_THROW(CairoSvgGraphics(w, h), std::invalid_argument);
    }
    CairoRasterGraphics g(3, 2);
    // On a 3 by 2 surface the columns run from 0 to 2, so 3 is the first one outside.
    EXPECT_THROW(g.PixelAt(3, 0), std::out_of_range);
    EXPECT_THROW(g.PixelAt(0, -1), std::out_of_range);
}

TEST(CairoRasterGraphics, DrawsAndMeasuresText) {
    CairoRasterGraphics g(80, 30);
    const double width = g.MeasureString("0,3333", 14.0);
    // The bounds are wide because the width depends on the font found on the machine. The
    // comparison with a longer text needs no such allowance.
    EXPECT_GT(width, 20.0);
    EXPECT_LT(width, 80.0);
    EXPECT_GT(g.MeasureString("0,33330000", 14.0), width);
    g.DrawString("0,3333", 2.0, 20.0, 14.0, Color::FromArgb(0, 0, 0));
    const auto pixels = inked(g);
    ASSERT_FALSE(pixels.empty()) << "the text drew nothing";
    for (const auto& [x, y] : pixels) {
        // The baseline is at y 20 and y grows downward. If 20 were taken as the top of the text,
        // digits of size 14 would reach well past row 24.
        EXPECT_LE(y, 24) << "ink below the baseline's descent";
        EXPECT_GE(x, 1);
    }
    // Text with a size of zero or less, or with a NaN position, throws, whereas lines and
    // rectangles with unusable numbers are skipped silently.
    EXPECT_THROW(g.DrawString("x", 0.0, 0.0, 0.0, Color::Black()), std::invalid_argument);
    EXPECT_THROW(g.DrawString("x", std::numeric_limits<double>::quiet_NaN(), 0.0, 10.0, Color::Black()),
                 std::invalid_argument);
    EXPECT_THROW(g.MeasureString("x", -1.0), std::invalid_argument);
}

// Gives each test an empty folder of its own, so that names() shows exactly what the writes left
// there, forgotten temporary files included.
class CairoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own, also when tests run in parallel processes.
        std::string pattern = (fs::temp_directory_path() / "strelo-cairo-test-XXXXXX").string();
        // mkdtemp replaces the six X in place, which is why it gets the string's own writable
        // buffer. A fatal failure here makes the test framework skip the test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a folder from " << pattern;
        dir = pattern;
    }
    void TearDown() override {
        // The overload with an error code reports a failed removal through it instead of throwing,
        // so cleaning up cannot turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The iterator does not descend into folders and promises no order, so a test that expects
        // several names would have to sort them first.
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }
    static std::string read(const fs::path& p) {
        // Binary mode keeps the bytes untranslated, as the comparisons with encoded data need. A
        // file that cannot be opened reads as an empty string.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
};

TEST_F(CairoFiles, WritesAPngThatReadsBackWithItsPixels) {
    CairoRasterGraphics g(20, 10);
    g.FillRectangle(SolidBrush(Ink), 4.5f, 2.5f, 5.0f, 5.0f);
    const fs::path file = dir / "picture.png";
    g.WritePng(file);
    EXPECT_EQ(names(), std::vector<std::string>{"picture.png"}) << "no temporary file is left behind";

    // Cairo decodes the file itself, so the check does not lean on PixelAt. The deleter frees the
    // surface also when an ASSERT leaves the test early.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> png(
        cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
    // Cairo reports a failed load through the surface's status and not through a null pointer, so
    // this comes before any use of the size or the data.
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(png.get()), 20);
    ASSERT_EQ(cairo_image_surface_get_height(png.get()), 10);
    const unsigned char* data = cairo_image_surface_get_data(png.get());
    const int stride = cairo_image_surface_get_stride(png.get());
    auto at = [&](int x, int y) {
        // A row takes stride bytes, which may be more than four times the width, so the row offset
        // is counted in bytes and only x in 32-bit pixels. Red lies in bits 16 to 23 of the word,
        // green below it and blue lowest.
        const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
        return Color::FromArgb(static_cast<int>((*p >> 16) & 0xff), static_cast<int>((*p >> 8) & 0xff),
                               static_cast<int>(*p & 0xff));
    };
    // The rectangle from 4.5 to 9.5 and 2.5 to 7.5 covers columns 5 to 9 and rows 3 to 7. The
    // probes are two opposite corners and the pixels just left and right of them.
    EXPECT_EQ(at(5, 3), Ink);
    EXPECT_EQ(at(9, 7), Ink);
    EXPECT_EQ(at(4, 3), White);
    EXPECT_EQ(at(10, 7), White);

    // Writing again replaces the file whole.
    g.Clear(Ink);
    g.WritePng(file);
    EXPECT_EQ(names(), std::vector<std::string>{"picture.png"});
}

TEST_F(CairoFiles, EncodesInMemoryTheSamePngItWrites) {
    CairoRasterGraphics g(12, 7);
    g.FillRectangle(SolidBrush(Ink), 2.5f, 1.5f, 4.0f, 3.0f);
    g.WritePng(dir / "picture.png");
    const std::vector<unsigned char> bytes = g.EncodePng();
    const std::string file = read(dir / "picture.png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file);
    // Guards the step to begin() + 8, which would run past the end of a shorter vector.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The SVG document in memory is the one WriteSvg writes, also when it is asked first.
TEST_F(CairoFiles, AnSvgInMemoryIsTheDocumentTheFileHolds) {
    CairoSvgGraphics g(8, 6);
    g.FillRectangle(SolidBrush(Ink), 2.5f, 1.5f, 4.0f, 3.0f);
    // Encoding first ends the drawing, so the finished document has to be kept for WriteSvg to
    // give the same bytes afterwards.
    const std::vector<unsigned char> bytes = g.EncodeSvg();
    g.WriteSvg(dir / "picture.svg");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), read(dir / "picture.svg"));
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("<svg"), std::string::npos);
    EXPECT_THROW(g.FillRectangle(SolidBrush(Ink), 0.0f, 0.0f, 1.0f, 1.0f), std::logic_error) << "the drawing has ended";
}

TEST_F(CairoFiles, AFailedWriteNamesTheFileAndLeavesNothingBehind) {
    CairoRasterGraphics g(4, 4);
    const fs::path file = dir / "missing-folder" / "picture.png";
    try {
        g.WritePng(file);
        FAIL() << "writing into a missing folder succeeded";
    } catch (const Strelo::Platform::FileWriteError& e) {
        // The system's cause, not only Cairo's word that the stream failed.
        const std::string message = e.what();
        // rfind with position 0 can match only at the start, which makes this a test of the
        // prefix. The cause after it is checked apart.
        EXPECT_EQ(message.rfind("cannot write \"" + file.string() + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
        EXPECT_EQ(e.Error(), ENOENT);
    }
    EXPECT_TRUE(names().empty());

    // A rename onto a folder fails after the temporary file was written: it is removed.
    fs::create_directories(dir / "taken.png" / "inside");
    EXPECT_THROW(g.WritePng(dir / "taken.png"), std::runtime_error);
    EXPECT_EQ(names(), std::vector<std::string>{"taken.png"});
}

TEST_F(CairoFiles, WritesAnSvgDocumentAndRefusesDrawingAfterIt) {
    CairoSvgGraphics g(40, 30);
    g.FillRectangle(SolidBrush(Color::FromArgb(255, 0, 0)), 4.5f, 4.5f, 10.0f, 10.0f);
    g.DrawLine(Pen(Color::Gray()), 1, 1, 20, 1);
    g.DrawString("legend", 2.0, 25.0, 8.0, Color::Black());
    const fs::path file = dir / "picture.svg";
    g.WriteSvg(file);
    const std::string svg = read(file);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    // The closing quote is left out so that a unit or decimals may follow the 40.
    EXPECT_NE(svg.find("width=\"40"), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("rgb(100%,0%,0%)"), std::string::npos) << "the red fill is missing";
    EXPECT_EQ(names(), std::vector<std::string>{"picture.svg"});

    EXPECT_THROW(g.DrawLine(Pen(Color::Gray()), 0, 0, 1, 1), std::logic_error);
    EXPECT_THROW(g.FillRectangle(SolidBrush(Color::Gray()), 0, 0, 1, 1), std::logic_error);
    const fs::path copy = dir / "again.svg";
    // After the end only drawing is refused: the document can be written again, to another name
    // and with the same contents.
    g.WriteSvg(copy);
    EXPECT_EQ(read(copy), svg);
}

}  // namespace
