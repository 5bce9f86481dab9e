#pragma once
// A painter around an engine built from a geometry whose boundary layers hold the fields a
// test wants (the engine's constructor loads density and velocity from layers 3 to 5 at
// every node), drawing on a recording surface, with a recorder of the announced ranges.

#include <clocale>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Core/ValuesChangedEventArgs.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/MessageBox.h"
#include "platform/NumberFormat.h"
#include "platform/RecordingGraphics.h"
#include "support/RecordingMessageBox.h"

namespace vis_test {

using Strelo::Geometries::Geo2D;
using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using Strelo::LB::Core::SimTypeFlags;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBVisComputationMCUnsafe;
using Strelo::Platform::Color;
using Strelo::Platform::FillRecord;
using Strelo::Platform::LineFloatRecord;
using Strelo::Platform::LineIntRecord;
using Strelo::Platform::RecordingGraphics;

inline void setNode(GeoMatrix& geo, int x, int y, double rho, double ux, double uy) {
    geo.SetDensity(x, y, rho);
    geo.SetVelocity(x, y, ux, uy);
}

// Sets density and velocity at every node from f(x, y) -> {rho, ux, uy}.
template <class F>
void setAll(GeoMatrix& geo, F f) {
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y) {
            const auto [rho, ux, uy] = f(x, y);
            setNode(geo, x, y, rho, ux, uy);
        }
}

struct Range {
    std::string min;
    std::string max;
    friend bool operator==(const Range&, const Range&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Range& r) {
        return os << '[' << r.min << ", " << r.max << ']';
    }
};

// The range texts as the painter writes them under the current culture.
inline Range texts(double lo, double hi) {
    const auto culture = Strelo::Platform::NumberCulture::Current();
    return Range{Strelo::Platform::FormatFixed(lo, 4, culture), Strelo::Platform::FormatFixed(hi, 4, culture)};
}

class RangeRecorder {
public:
    RangeRecorder()
        : mHandler([this](Strelo::LB::Core::ILBVisComputation& sender, const Strelo::LB::Core::ValuesChangedEventArgs& a) {
              senders.push_back(&sender);
              ranges.push_back(Range{a.MinText(), a.MaxText()});
          }) {}
    const Strelo::LB::Core::ValuesChangedEventHandler& handler() const { return mHandler; }

    std::vector<Range> ranges;
    std::vector<const Strelo::LB::Core::ILBVisComputation*> senders;

private:
    Strelo::LB::Core::ValuesChangedEventHandler mHandler;
};

// Engine, painter, recording surface and range recorder over one geometry.
struct Scene {
    explicit Scene(GeoMatrix geometry)
        : geo(std::move(geometry)), engine(geo, 0.1, 1, -1, -1), painter(engine) {
        painter.add_ValuesChanged(recorder.handler());
    }

    GeoMatrix geo;
    LBComputationMCUnsafe engine;
    LBVisComputationMCUnsafe painter;
    RecordingGraphics g;
    RangeRecorder recorder;
};

// Switches LC_NUMERIC for a scope and restores it after; `active` is false when the
// locale is not installed.
class ScopedNumericLocale {
public:
    explicit ScopedNumericLocale(const char* name) {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        mPrevious = current != nullptr ? current : "C";
        active = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() { std::setlocale(LC_NUMERIC, mPrevious.c_str()); }
    ScopedNumericLocale(const ScopedNumericLocale&) = delete;
    ScopedNumericLocale& operator=(const ScopedNumericLocale&) = delete;

    bool active = false;

private:
    std::string mPrevious;
};

inline constexpr const char* PaintFieldBox = "LBVisComputationMCUnsafe.PaintField()\n\n";
inline constexpr const char* PaintIsolinesBox = "LBVisComputationMCUnsafe.PaintIsolines()\n\n";

// Exactly one error box with `text`, the caption "Fehler", an OK button and the error icon.
inline void expectOneErrorBox(const strelo_test::RecordingMessageBox& box, const char* text) {
    const auto calls = box.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, text);
    EXPECT_EQ(calls[0].caption, "Fehler");
    EXPECT_EQ(calls[0].buttons, Strelo::Platform::MessageBoxButtons::OK);
    EXPECT_EQ(calls[0].icon, Strelo::Platform::MessageBoxIcon::Error);
}

// A message box whose every showing fails, after recording the text it was asked to show.
class FailingMessageBox {
public:
    FailingMessageBox()
        : mScope([this](const std::string& text, const std::string&, Strelo::Platform::MessageBoxButtons,
                        Strelo::Platform::MessageBoxIcon) {
              texts.push_back(text);
              throw std::runtime_error("the message box cannot be shown");
          }) {}

    std::vector<std::string> texts;

private:
    Strelo::Platform::ScopedMessageBoxHandler mScope;
};

}  // namespace vis_test
