// Drawing surfaces on Cairo: PNG raster and SVG.

#include "platform/CairoGraphics.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace Strelo::Platform {

namespace {

// Draws on Cairo surfaces and turns them into PNG or SVG bytes. Each concrete constructor checks
// the size, creates its kind of surface inside an Impl and calls attachContext, which sets the
// transform, the pen and the background. Lines and rectangles then pass through Impl, which drops
// or clips them in double precision before Cairo sees them. Encoding gathers Cairo's output
// through appendToBuffer, and the file writers hand those bytes to WriteFileWhole. A raster can be
// drawn on after encoding, whereas the first encoding of an SVG finishes its surface and sets the
// flag that checkDrawable tests.
constexpr int MaxSide = 32767;  // Cairo's limit for image surfaces
// Drawing is clipped to the surface grown by this margin, so that Cairo's fixed-point
// coordinates never overflow and nothing visible is lost at the edges.
constexpr double ClipMargin = 4.0;

// Cairo objects are reference counted: destroying one gives up this owner's reference only.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Runs before any surface is made, so a bad size is reported under the caller's name and not as a
// Cairo status: 1 and 32767 pass, 0 and 32768 throw.
void checkSize(const char* who, int width, int height) {
    if (width < 1 || width > MaxSide || height < 1 || height > MaxSide)
        throw std::invalid_argument(std::string(who) + ": the size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is outside the range 1 to " +
                                    std::to_string(MaxSide) + " pixels on each axis");
}

// Cairo keeps errors as a status on its objects and does not throw, so creation and encoding have
// to ask for it.
void checkStatus(const char* who, cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string(who) + ": Cairo failed: " + cairo_status_to_string(status));
}

// Maps channels from 0..255 to Cairo's 0..1; A is ignored, so everything is drawn opaque.
void setColor(cairo_t* cr, Color c) {
    cairo_set_source_rgb(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0);
}

// Liang-Barsky: clips the segment to [lo, hi] on both axes; false when nothing is left.
bool clipSegment(double& x1, double& y1, double& x2, double& y2, double loX, double loY, double hiX, double hiY) {
    // A point of the segment is the start plus t times (dx, dy); the loop narrows the range t0..t1
    // that lies inside the box.
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    double t0 = 0.0;
    double t1 = 1.0;
    // One entry per edge, in the order low x, high x, low y, high y; t is inside an edge when p *
    // t <= q. With x1 = -10, x2 = 30 and loX = -4, p is -40 and q is -6, so r = 0.15 and the new
    // start is x = -4.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - loX, hiX - x1, y1 - loY, hiY - y1};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge, the whole segment lies on one side, which the sign of q tells
        // without a division by zero. A segment of length 0 takes this branch for all four edges.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment enters through this edge and can only raise t0; a
        // positive p means it leaves and can only lower t1. An entry after the exit leaves
        // nothing.
        if (p[i] < 0.0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    // The start is kept because x1 and y1 are overwritten before the end point is computed from
    // it.
    const double sx = x1;
    const double sy = y1;
    x1 = sx + t0 * dx;
    y1 = sy + t0 * dy;
    x2 = sx + t1 * dx;
    y2 = sy + t1 * dy;
    return true;
}

// Cairo's stream callback: closure is the vector, and each call appends the next block to it.
cairo_status_t appendToBuffer(void* closure, const unsigned char* data, unsigned int length) {
    auto* buffer = static_cast<std::vector<unsigned char>*>(closure);
    try {
        buffer->insert(buffer->end(), data, data + length);
    } catch (...) {
        // An exception must not pass through Cairo's C code, so it becomes a status that the
        // stream reports.
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

struct CairoGraphics::Impl {
    // Not copied; both constructors pass a string literal, which outlives the object.
    const char* who;
    int width;
    int height;
    // Declared before the surface: Cairo's SVG stream writes into it until the surface is gone.
    std::vector<unsigned char> svgBytes;
    SurfacePtr surface;
    // Declared last of the three so that it goes first and drops its reference; releasing the
    // surface then ends the stream while svgBytes still exists.
    ContextPtr cr;
    bool finished = false;

    Impl(const char* name, int w, int h) : who(name), width(w), height(h) {}

    // Needs the surface to be set already. Cairo returns an object in an error state, not null, so
    // the surface and then the context are checked before use.
    void attachContext(Color background) {
        checkStatus(who, cairo_surface_status(surface.get()));
        cr.reset(cairo_create(surface.get()));
        checkStatus(who, cairo_status(cr.get()));
        // Integer panel coordinates are pixel centres.
        cairo_translate(cr.get(), 0.5, 0.5);
        // With the half-pixel shift, a line from (2, 3) to (5, 3) covers 2 to 6 across and 3 to 4
        // down in device units, caps included: exactly the pixels 2 to 5 of row 3.
        cairo_set_line_width(cr.get(), 1.0);
        // Square caps make a line between integer points cover both end pixels.
        cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_SQUARE);
        fill(background);
    }

    // Called first in every drawing operation, so a finished document throws even for input that
    // would draw nothing.
    void checkDrawable() const {
        if (finished) throw std::logic_error(std::string(who) + ": drawing after the document was written");
    }

    void fill(Color c) {
        checkDrawable();
        // Saving and restoring keeps the half-pixel shift for the calls that follow.
        cairo_save(cr.get());
        cairo_identity_matrix(cr.get());
        setColor(cr.get(), c);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
    }

    void line(Color c, double x1, double y1, double x2, double y2) {
        checkDrawable();
        // Must come before clipping: comparisons with NaN are false, so clipSegment would let it
        // through.
        if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
        // On a surface 100 wide, a line from x = 0 to x = 2000000000 is cut at x = 104. The cut
        // end lies far enough outside that its cap is not visible.
        if (!clipSegment(x1, y1, x2, y2, -ClipMargin, -ClipMargin, width + ClipMargin, height + ClipMargin)) return;
        setColor(cr.get(), c);
        if (x1 == x2 && y1 == y2) {
            // Cairo draws no cap on a segment of length 0: the line is its one pixel.
            cairo_rectangle(cr.get(), x1 - 0.5, y1 - 0.5, 1.0, 1.0);
            cairo_fill(cr.get());
            return;
        }
        cairo_move_to(cr.get(), x1, y1);
        cairo_line_to(cr.get(), x2, y2);
        cairo_stroke(cr.get());
    }

    void rectangle(Color c, double x, double y, double w, double h) {
        checkDrawable();
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
        if (!(w > 0.0) || !(h > 0.0)) return;
        // The edges are clamped, not the size, so the far edge stays in place: x = -10 and w = 20
        // give -4 to 10.
        const double x0 = std::max(x, -ClipMargin);
        const double y0 = std::max(y, -ClipMargin);
        const double x1 = std::min(x + w, width + ClipMargin);
        const double y1 = std::min(y + h, height + ClipMargin);
        // A rectangle wholly outside ends up reversed: x = 200 on a surface 100 wide gives x0 =
        // 200 and x1 = 104.
        if (!(x1 > x0) || !(y1 > y0)) return;
        setColor(cr.get(), c);
        cairo_rectangle(cr.get(), x0, y0, x1 - x0, y1 - y0);
        cairo_fill(cr.get());
    }
};

CairoGraphics::CairoGraphics(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
CairoGraphics::~CairoGraphics() = default;

void CairoGraphics::DrawLine(const Pen& pen, int x1, int y1, int x2, int y2) {
    mImpl->line(pen.GetColor(), x1, y1, x2, y2);
}

void CairoGraphics::DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) {
    mImpl->line(pen.GetColor(), x1, y1, x2, y2);
}

void CairoGraphics::FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) {
    mImpl->rectangle(brush.GetColor(), x, y, width, height);
}

void CairoGraphics::DrawString(const std::string& text, double x, double y, double size, Color color) {
    mImpl->checkDrawable();
    if (!std::isfinite(x) || !std::isfinite(y))
        throw std::invalid_argument(std::string(mImpl->who) + "::DrawString: the position is not finite");
    if (!std::isfinite(size) || !(size > 0.0))
        throw std::invalid_argument(std::string(mImpl->who) + "::DrawString: the size " + std::to_string(size) +
                                    " is not a finite positive number of pixels");
    // Comes after the checks, so bad arguments are reported even for empty text.
    if (text.empty()) return;
    cairo_t* cr = mImpl->cr.get();
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    setColor(cr, color);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    // Showing text leaves a current point at its end; clearing it lets the next shape start from
    // an empty path.
    cairo_new_path(cr);
}

double CairoGraphics::MeasureString(const std::string& text, double size) const {
    if (!std::isfinite(size) || !(size > 0.0))
        throw std::invalid_argument(std::string(mImpl->who) + "::MeasureString: the size " + std::to_string(size) +
                                    " is not a finite positive number of pixels");
    // Changes the font of the shared context although the method is const; DrawString selects its
    // own face and size each time, so drawing is unaffected.
    cairo_t* cr = mImpl->cr.get();
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, unlike the width of the ink, counts trailing spaces.
    return extents.x_advance;
}

void CairoGraphics::Clear(Color color) { mImpl->fill(color); }

int CairoGraphics::Width() const { return mImpl->width; }
int CairoGraphics::Height() const { return mImpl->height; }

// Raster -------------------------------------------------------------------------------------

CairoRasterGraphics::CairoRasterGraphics(int width, int height, Color background)
    : CairoGraphics([&] {
          // The lambda lets the base class receive a complete Impl; if a step throws, the
          // unique_ptr frees what was made so far.
          checkSize("CairoRasterGraphics", width, height);
          auto impl = std::make_unique<Impl>("CairoRasterGraphics", width, height);
          impl->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
          impl->attachContext(background);
          return impl;
      }()) {}

// Encoded in memory and written by the platform's writer, which names the system's cause of a
// failed write; Cairo's own file output only says that the stream failed.
void CairoRasterGraphics::WritePng(const std::filesystem::path& file) const {
    // Encoding ends before the file is touched, so a Cairo failure leaves an existing file as it
    // was.
    const std::vector<unsigned char> bytes = EncodePng();
    WriteFileWhole("", file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<unsigned char> CairoRasterGraphics::EncodePng() const {
    cairo_surface_t* surface = impl().surface.get();
    cairo_surface_flush(surface);
    std::vector<unsigned char> bytes;
    checkStatus("CairoRasterGraphics::EncodePng", cairo_surface_write_to_png_stream(surface, appendToBuffer, &bytes));
    return bytes;
}

Color CairoRasterGraphics::PixelAt(int x, int y) const {
    if (x < 0 || x >= Width() || y < 0 || y >= Height())
        throw std::out_of_range("CairoRasterGraphics::PixelAt: the pixel (" + std::to_string(x) + ", " +
                                std::to_string(y) + ") lies outside the " + std::to_string(Width()) + " x " +
                                std::to_string(Height()) + " surface");
    cairo_surface_t* surface = impl().surface.get();
    // Cairo may hold drawing back; it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t pixel = 0;  // native-endian 0x00RRGGBB
    // Rows are stride bytes apart: with a stride of 400, pixel (3, 2) starts at byte 812. The
    // offset is widened first because y * stride can exceed an int on the largest surfaces.
    // Copying the bytes avoids reading them through a cast pointer.
    std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4,
                reinterpret_cast<unsigned char*>(&pixel));
    return Color::FromArgb(static_cast<int>((pixel >> 16) & 0xffu), static_cast<int>((pixel >> 8) & 0xffu),
                           static_cast<int>(pixel & 0xffu));
}

// SVG ----------------------------------------------------------------------------------------

CairoSvgGraphics::CairoSvgGraphics(int width, int height, Color background)
    : CairoGraphics([&] {
          checkSize("CairoSvgGraphics", width, height);
          auto impl = std::make_unique<Impl>("CairoSvgGraphics", width, height);
          // Cairo keeps the address of svgBytes. Moving the unique_ptr into the base does not move
          // the Impl, so that address stays valid.
          impl->surface.reset(cairo_svg_surface_create_for_stream(appendToBuffer, &impl->svgBytes, width, height));
          checkStatus("CairoSvgGraphics", cairo_surface_status(impl->surface.get()));
          cairo_svg_surface_set_document_unit(impl->surface.get(), CAIRO_SVG_UNIT_PX);
          impl->attachContext(background);
          return impl;
      }()) {}

// Only the first call finishes the surface; later ones return the same bytes, so EncodeSvg
// followed by WriteSvg gives one document. The reference is valid as long as this object.
const std::vector<unsigned char>& CairoSvgGraphics::finishedDocument(const char* where) {
    Impl& im = impl();
    if (!im.finished) {
        // The context keeps a reference to the surface; finishing flushes the whole document.
        cairo_surface_finish(im.surface.get());
        im.finished = true;
        checkStatus(where, cairo_surface_status(im.surface.get()));
    }
    return im.svgBytes;
}

std::vector<unsigned char> CairoSvgGraphics::EncodeSvg() { return finishedDocument("CairoSvgGraphics::EncodeSvg"); }

void CairoSvgGraphics::WriteSvg(const std::filesystem::path& file) {
    // The bytes stay in the Impl, so after a failed write the same document can be written again,
    // to another path if need be.
    const std::vector<unsigned char>& bytes = finishedDocument("CairoSvgGraphics::WriteSvg");
    WriteFileWhole("", file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace Strelo::Platform
