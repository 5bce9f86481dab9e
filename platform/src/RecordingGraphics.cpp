// A drawing surface that records every call.

#include "platform/RecordingGraphics.h"

#include <ostream>
#include <stdexcept>

namespace Strelo::Platform {

// The casts make the channels print as numbers; a channel of a character type would otherwise come
// out as a character.
std::ostream& operator<<(std::ostream& os, const Color& c) {
    return os << "rgb(" << static_cast<int>(c.R) << ", " << static_cast<int>(c.G) << ", " << static_cast<int>(c.B)
              << ')';
}

// The "int" tag keeps the two DrawLine overloads apart in the text, since a float 1 also prints as
// 1.
std::ostream& operator<<(std::ostream& os, const LineIntRecord& r) {
    return os << "DrawLine(int " << r.color << ", " << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ')';
}

std::ostream& operator<<(std::ostream& os, const LineFloatRecord& r) {
    return os << "DrawLine(float " << r.color << ", " << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ')';
}

std::ostream& operator<<(std::ostream& os, const FillRecord& r) {
    return os << "FillRectangle(" << r.color << ", " << r.x << ", " << r.y << ", " << r.width << ", " << r.height
              << ')';
}

// Visiting picks the overload for the alternative held, so each record type in the variant needs
// its own operator<<.
std::ostream& operator<<(std::ostream& os, const GraphicsRecord& r) {
    std::visit([&os](const auto& record) { os << record; }, r);
    return os;
}

// Counts down to a planned failure: with 2, two calls pass and the third throws. Zero is not
// decremented, so later calls throw as well; the maximum value means no limit and stays as it is.
void RecordingGraphics::beforeCall() {
    if (mCallsBeforeFailure == 0) throw std::runtime_error("RecordingGraphics: the surface was told to fail");
    if (mCallsBeforeFailure != std::numeric_limits<std::size_t>::max()) --mCallsBeforeFailure;
}

void RecordingGraphics::DrawLine(const Pen& pen, int x1, int y1, int x2, int y2) {
    // Goes first, so a call that fails leaves no record.
    beforeCall();
    mRecords.emplace_back(LineIntRecord{pen.GetColor(), x1, y1, x2, y2});
}

void RecordingGraphics::DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) {
    beforeCall();
    mRecords.emplace_back(LineFloatRecord{pen.GetColor(), x1, y1, x2, y2});
}

void RecordingGraphics::FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) {
    beforeCall();
    mRecords.emplace_back(FillRecord{brush.GetColor(), x, y, width, height});
}

}  // namespace Strelo::Platform
