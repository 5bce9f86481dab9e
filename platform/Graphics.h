#pragma once
// The drawing surface that the painters draw on. The library only calls it; backends
// (a recording surface for tests, Cairo raster and SVG surfaces) implement it.
//
// Pixel conventions: panel x grows to the right, panel y downward; integer coordinates
// are pixel centres.

#include <cstdint>

namespace Strelo::Platform {

// Opaque RGB colour.
struct Color {
    std::uint8_t A = 255;
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;

    static constexpr Color FromArgb(int red, int green, int blue) {
        return Color{255, static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(blue)};
    }
    static constexpr Color Gray() { return FromArgb(128, 128, 128); }
    static constexpr Color Red() { return FromArgb(255, 0, 0); }
    static constexpr Color Black() { return FromArgb(0, 0, 0); }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// A pen of width 1 with a settable colour.
class Pen {
public:
    explicit Pen(Color color) : mColor(color) {}
    Color GetColor() const { return mColor; }
    void SetColor(Color color) { mColor = color; }
    float Width() const { return 1.0f; }

private:
    Color mColor;
};

class SolidBrush {
public:
    explicit SolidBrush(Color color) : mColor(color) {}
    Color GetColor() const { return mColor; }
    void SetColor(Color color) { mColor = color; }

private:
    Color mColor;
};

class Graphics {
public:
    virtual ~Graphics() = default;
    virtual void DrawLine(const Pen& pen, int x1, int y1, int x2, int y2) = 0;
    virtual void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) = 0;
    virtual void FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) = 0;
};

}  // namespace Strelo::Platform
