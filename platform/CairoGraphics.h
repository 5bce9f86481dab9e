#pragma once
// Drawing surfaces on Cairo: a raster surface that writes PNG and a vector surface that
// writes SVG, plus the small text call a host needs for a colour legend.
//
// Pixel conventions (those of Graphics): panel x to the right, panel y downward, integer
// coordinates at pixel centres. A line of width 1 between two integer points covers exactly
// the pixels from the one to the other, ends included; a rectangle from (x, y) of size
// (w, h) covers the panel area from x to x + w, and pixel i the area from i - 0.5 to i + 0.5,
// so FillRectangle(brush, 9.5, 9.5, 3, 3) fills the pixels 10 to 12 on both axes. Everything
// drawn is clipped to the surface; a line or rectangle with a coordinate that is not finite,
// and a rectangle whose width or height is not positive, draws nothing.
//
// A surface belongs to one thread at a time.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace Strelo::Platform {

class CairoGraphics : public Graphics {
public:
    ~CairoGraphics() override;
    CairoGraphics(const CairoGraphics&) = delete;
    CairoGraphics& operator=(const CairoGraphics&) = delete;

    void DrawLine(const Pen& pen, int x1, int y1, int x2, int y2) override;
    void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) override;
    void FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) override;

    // Draws UTF-8 `text` in a sans-serif face of `size` pixels (the em size), its left end on
    // the baseline at (x, y). Throws std::invalid_argument for a position that is not finite
    // or a size that is not finite and positive.
    void DrawString(const std::string& text, double x, double y, double size, Color color);
    // The advance width in pixels of `text` at `size`, for laying out a legend.
    double MeasureString(const std::string& text, double size) const;

    // Fills the whole surface with `color`.
    void Clear(Color color);

    int Width() const;
    int Height() const;

protected:
    struct Impl;
    explicit CairoGraphics(std::unique_ptr<Impl> impl);
    Impl& impl() const { return *mImpl; }

private:
    std::unique_ptr<Impl> mImpl;
};

// An opaque RGB raster of width x height pixels, filled with `background` at the start.
class CairoRasterGraphics final : public CairoGraphics {
public:
    // Throws std::invalid_argument for a size outside 1..32767 on either axis, and
    // std::runtime_error with Cairo's status when the surface cannot be made.
    CairoRasterGraphics(int width, int height, Color background = Color::FromArgb(255, 255, 255));

    // Writes the picture as PNG. The file appears whole or not at all: it is written under a
    // temporary name in the same folder and then renamed. Throws std::runtime_error with
    // Cairo's status when encoding fails, FileWriteError naming the file and the system's
    // cause when writing fails.
    void WritePng(const std::filesystem::path& file) const;
    // The same PNG in memory, for a host that sends pictures rather than writing them.
    // Throws std::runtime_error with Cairo's status.
    std::vector<unsigned char> EncodePng() const;

    // The colour of pixel (x, y). Throws std::out_of_range naming the pixel when it lies outside.
    Color PixelAt(int x, int y) const;
};

// An SVG document of width x height pixels, filled with `background` at the start.
class CairoSvgGraphics final : public CairoGraphics {
public:
    // Throws as CairoRasterGraphics does.
    CairoSvgGraphics(int width, int height, Color background = Color::FromArgb(255, 255, 255));

    // Ends the document and writes it to `file`, whole or not at all (temporary name, then
    // rename). The first call ends the drawing: later drawing calls throw std::logic_error;
    // later WriteSvg calls write the same document again. Throws FileWriteError naming the
    // file and the system's cause.
    void WriteSvg(const std::filesystem::path& file);
    // The same document in memory, for a host that sends pictures rather than writing them;
    // ends the drawing as WriteSvg does. Throws std::runtime_error with Cairo's status.
    std::vector<unsigned char> EncodeSvg();

private:
    const std::vector<unsigned char>& finishedDocument(const char* where);
};

}  // namespace Strelo::Platform
