#pragma once
// A drawing surface that records every call with its arguments and colour, for tests.

#include <cstddef>
#include <iosfwd>
#include <limits>
#include <variant>
#include <vector>

#include "platform/Graphics.h"

namespace Strelo::Platform {

// DrawLine with integer coordinates, with the pen's colour at the moment of the call.
struct LineIntRecord {
    Color color;
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const LineIntRecord&, const LineIntRecord&) = default;
};

// DrawLine with single-precision coordinates.
struct LineFloatRecord {
    Color color;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    // Compares the floats with ==: a NaN coordinate never matches, as for any float.
    friend bool operator==(const LineFloatRecord&, const LineFloatRecord&) = default;
};

// FillRectangle, with the brush's colour at the moment of the call.
struct FillRecord {
    Color color;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const FillRecord&, const FillRecord&) = default;
};

using GraphicsRecord = std::variant<LineIntRecord, LineFloatRecord, FillRecord>;

std::ostream& operator<<(std::ostream& os, const Color& c);
std::ostream& operator<<(std::ostream& os, const LineIntRecord& r);
std::ostream& operator<<(std::ostream& os, const LineFloatRecord& r);
std::ostream& operator<<(std::ostream& os, const FillRecord& r);
std::ostream& operator<<(std::ostream& os, const GraphicsRecord& r);

class RecordingGraphics final : public Graphics {
public:
    void DrawLine(const Pen& pen, int x1, int y1, int x2, int y2) override;
    void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) override;
    void FillRectangle(const SolidBrush& brush, float x, float y, float width, float height) override;

    // Every call so far, in order.
    const std::vector<GraphicsRecord>& Records() const { return mRecords; }
    std::size_t Count() const { return mRecords.size(); }

    // The records of one kind, in order.
    template <class Record>
    std::vector<Record> RecordsOf() const {
        std::vector<Record> out;
        for (const GraphicsRecord& r : mRecords)
            if (const auto* p = std::get_if<Record>(&r)) out.push_back(*p);
        return out;
    }

    void Clear() { mRecords.clear(); }

    // Makes the surface fail like a broken device: after `calls` more successful calls,
    // every further call throws std::runtime_error and records nothing.
    void FailAfter(std::size_t calls) { mCallsBeforeFailure = calls; }

private:
    void beforeCall();

    std::vector<GraphicsRecord> mRecords;
    std::size_t mCallsBeforeFailure = std::numeric_limits<std::size_t>::max();
};

}  // namespace Strelo::Platform
