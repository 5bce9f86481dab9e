// A painted picture on the Cairo raster surface, written to PNG and read back.

#include <cairo.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "PainterFixture.h"
#include "platform/CairoGraphics.h"
#include "support/AsciiGeometry.h"

namespace vis_test {
namespace {

namespace fs = std::filesystem;
using Strelo::Platform::CairoRasterGraphics;

// Paints a five by five grid with fill colours and arrows, saves the surface as a PNG, loads it
// again and probes single pixels. The path therefore covers the painter, the raster surface and
// the file together. The fixture supplies a fresh folder and a pixel reader, and this deleter lets
// a smart pointer own the loaded Cairo surface. The field has to be painted before the vectors,
// because the arrows lie on top of the cells.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

class CairoPicture : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own, also when tests run in parallel processes.
        std::string pattern = (fs::temp_directory_path() / "strelo-vis-picture-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
        // string, and the folder is taken from the string only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a folder from " << pattern;
        dir = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports trouble without throwing, so a failed clean-up
        // does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static Color pixel(cairo_surface_t* s, int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        std::uint32_t v = 0;  // native-endian 0xAARRGGBB
        // Byte 3 ends up highest: the bytes 0, 0, 255, 255 give 0xFFFF0000, which is red. Rows are
        // a stride apart, which may be more than four bytes times the width. Alpha is dropped.
        for (int i = 3; i >= 0; --i) v = (v << 8) | data[y * stride + x * 4 + i];
        return Color::FromArgb(static_cast<int>((v >> 16) & 0xffu), static_cast<int>((v >> 8) & 0xffu),
                               static_cast<int>(v & 0xffu));
    }

    fs::path dir;
};

TEST_F(CairoPicture, APaintedFieldComesBackFromThePngWithItsColours) {
    // y = 4 is the top row; (3, 1) is a wall.
    GeoMatrix geo = strelo_test::geometryFromAscii({".....", ".....", ".....", "...#.", "....."});
    // A value of 0.25 in the range 0 to 1 is cyan, the colour of each filled cell that is not set
    // below.
    setAll(geo, [](int, int) { return std::tuple{1.0, 0.25, 0.0}; });
    setNode(geo, 0, 0, 1.0, 0.0, 0.0);   // the range: 0 to 1
    setNode(geo, 4, 4, 1.0, 1.0, 0.0);
    setNode(geo, 1, 1, 1.0, 0.0, 0.0);   // blue, and no arrow
    setNode(geo, 2, 2, 1.0, 0.5, 0.0);   // green
    setNode(geo, 3, 3, 1.0, 1.0, 0.0);   // red
    setNode(geo, 1, 3, 1.0, 0.75, 0.0);  // yellow
    setNode(geo, 3, 1, 1.0, 0.0, 0.0);   // the wall: not filled, no arrow
    LBComputationMCUnsafe engine(geo, 0.1, 1, -1, -1);
    LBVisComputationMCUnsafe painter(engine);

    // Node (x, y) at panel (20 x + 10, 90 - 20 y): cells of 21 pixels, node (2, 2) at (50, 50).
    const GeoTransformMatrix panel(20.0, 0.0, 0.0, -20.0, 10.0, 90.0);
    CairoRasterGraphics g(100, 100);
    strelo_test::RecordingMessageBox box;
    painter.PaintField(0, 5, 0, 5, SimTypeFlags::VelocityX, geo, g, panel);
    painter.PaintVectors(0, 5, 0, 5, 4, geo, g, panel);
    // The painter reports its failures through the message box and returns normally, so this must
    // be checked before the picture is worth reading.
    ASSERT_EQ(box.CallCount(), 0u);

    const fs::path file = dir / "field.png";
    g.WritePng(file);
    Surface png(cairo_image_surface_create_from_png(file.c_str()));
    // Cairo hands back a surface object even when the file cannot be read; only its status tells.
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(png.get()), 100);
    ASSERT_EQ(cairo_image_surface_get_height(png.get()), 100);

    const Color white = Color::FromArgb(255, 255, 255);
    const Color blue = Color::FromArgb(0, 0, 255);
    const Color cyan = Color::FromArgb(0, 255, 255);
    const Color green = Color::FromArgb(0, 255, 0);
    const Color yellow = Color::FromArgb(255, 255, 0);
    const Color red = Color::FromArgb(255, 0, 0);
    const Color gray = Color::FromArgb(128, 128, 128);
    struct Probe {
        const char* what;
        int x, y;
        Color expected;
    };
    // The velocities are horizontal, so the probes beside an arrow move up or down from the node.
    // Cell (1, 2) covers pixels 20 to 40 and cell (2, 2) pixels 40 to 60: both claim pixel 40, and
    // the one painted later keeps it. Pixel (2, 2) would belong to node (0, 4), which is in the
    // unfilled outer ring.
    const Probe probes[] = {
        {"node (1, 1)", 30, 70, blue},
        {"node (2, 2) off its arrow", 50, 45, green},
        {"node (3, 3) off its arrow", 70, 36, red},
        {"node (1, 3) off its arrow", 30, 36, yellow},
        {"node (1, 2): first pixel of its cell", 20, 52, cyan},
        {"left of the first cell", 19, 52, white},
        {"the wall (3, 1) is not filled", 70, 70, white},
        {"the outer ring of the window is not filled", 2, 2, white},
        {"shared edge: the later cell (2, 2) covers pixel 40", 40, 45, green},
        {"the shaft of the arrow at (2, 2), from 48 to 52", 50, 50, gray},
        {"just past the shaft's tail", 47, 50, green},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(pixel(png.get(), p.x, p.y), p.expected) << "pixel (" << p.x << ", " << p.y << ")";
    }
}

}  // namespace
}  // namespace vis_test
