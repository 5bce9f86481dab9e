// The painter on any fields (NaN, infinities and huge values included), any window, flags,
// isoline count, arrow scaling and world-to-panel transform, on the recording surface, also
// with a surface that fails part-way and a ValuesChanged handler that throws:
// - only finite coordinates reach the surface, and rectangles have a finite, non-negative size;
// - PaintVectors and PaintColVectors throw only what they document (a geometry of another
//   size, the surface's or the handler's failure);
// - PaintField and PaintIsolines never throw; their error box follows only a failure they
//   document (the geometry's size, no field bit, a one-column window, the surface, the
//   handler), never one from reading outside a grid or an allocation;
// - announced range texts are non-empty, and a call that announces draws nothing before it.

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "FuzzInput.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"
#include "platform/MessageBox.h"
#include "platform/RecordingGraphics.h"
#include "support/EngineTestAccess.h"

namespace {

constexpr const char* Target = "painter_fuzz";
constexpr int MaxSide = 24;
constexpr int MaxCalls = 8;
constexpr int MaxIsolines = 300;

using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using Engine = Strelo::LB::MC::LBComputationMCUnsafe;
using Painter = Strelo::LB::MC::LBVisComputationMCUnsafe;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Strelo::LB::Core::SimTypeFlags;
namespace lb = Strelo::LB::MC;
namespace pf = Strelo::Platform;

// What the handler throws when asked to, told apart from every other failure.
struct HandlerFailure : std::runtime_error {
    HandlerFailure() : std::runtime_error("the ValuesChanged handler failed") {}
};

double fieldValue(strelo_fuzz::FuzzInput& in) { return in.byte() < 128 ? in.gentleDouble() : in.anyDouble(); }

GeoMatrix readGeometry(strelo_fuzz::FuzzInput& in, int nx, int ny) {
    static constexpr double Origins[] = {0.0, 0.5, -3.25, 1e6, -1e300, 1e300};
    static constexpr double Spacings[] = {1.0, 0.5, 2.0, 1e-300, 1e150, 0.25};
    const std::uint8_t frame = in.byte();
    std::optional<GeoMatrix> g;
    try {
        g.emplace(nx, ny, Origins[frame % 6], Origins[(frame / 6) % 6], Spacings[(frame / 36) % 6]);
    } catch (const std::invalid_argument&) {
        g.emplace(nx, ny);
    }
    std::uint32_t state = in.u32() | 1u;
    double palette[4];
    for (double& c : palette) c = in.nodeCode();
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            g->SetCode(x, y, palette[state % 4]);
        }
    }
    return std::move(*g);
}

double transformValue(strelo_fuzz::FuzzInput& in) {
    switch (in.byte() % 4) {
        case 0:
            return in.anyDouble();
        case 1:
            return static_cast<double>(in.intIn(-64, 64));
        default:
            return static_cast<double>(in.intIn(-8, 8)) * 0.5;
    }
}

int windowBound(strelo_fuzz::FuzzInput& in) { return in.byte() < 200 ? in.intIn(-3, MaxSide + 3) : in.anyInt(); }

// Every float that reaches the surface must be finite.
void checkRecords(const pf::RecordingGraphics& surface, const std::string& call) {
    for (const pf::GraphicsRecord& r : surface.Records()) {
        if (const auto* line = std::get_if<pf::LineFloatRecord>(&r)) {
            STRELO_FUZZ_CHECK(Target,
                              std::isfinite(line->x1) && std::isfinite(line->y1) && std::isfinite(line->x2) &&
                                  std::isfinite(line->y2),
                              call + " drew a line to a point that is not finite");
        } else if (const auto* fill = std::get_if<pf::FillRecord>(&r)) {
            STRELO_FUZZ_CHECK(Target,
                              std::isfinite(fill->x) && std::isfinite(fill->y) && std::isfinite(fill->width) &&
                                  std::isfinite(fill->height),
                              call + " filled a rectangle whose corner or size is not finite");
            STRELO_FUZZ_CHECK(Target, fill->width >= 0.0f && fill->height >= 0.0f,
                              call + " filled a rectangle of negative size");
        }
    }
}

std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string(typeid(x).name()) + ": " + x.what();
    } catch (...) {
        return "something that is no std::exception";
    }
}

// True for the failures a painting call documents: its own refusals (named after the
// painter), the surface's and the handler's.
bool documented(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const HandlerFailure&) {
        return true;
    } catch (const std::logic_error& x) {  // invalid_argument, out_of_range included
        return std::string(x.what()).rfind("LBVisComputationMCUnsafe::", 0) == 0;
    } catch (const std::runtime_error& x) {
        return std::string(x.what()).find("RecordingGraphics") != std::string::npos;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    strelo_fuzz::FuzzInput in(data, size);
    const int nx = in.intIn(1, MaxSide);
    const int ny = in.intIn(1, MaxSide);
    const GeoMatrix geometry = readGeometry(in, nx, ny);
    Engine engine(geometry, 0.1, 1, -1, -1);
    // The fields as a run may leave them: any value, from a palette spread over the grid.
    double palette[3][6];
    for (auto& field : palette)
        for (double& v : field) v = fieldValue(in);
    std::uint32_t state = in.u32() | 1u;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            Access::rho(engine)[x][y] = palette[0][state % 6];
            Access::ux(engine)[x][y] = palette[1][(state >> 8) % 6];
            Access::uy(engine)[x][y] = palette[2][(state >> 16) % 6];
        }
    }

    Painter painter(engine);
    bool handlerThrows = false;
    int announcements = 0;
    std::size_t drawnAtAnnouncement = 0;
    pf::RecordingGraphics surface;
    const Strelo::LB::Core::ValuesChangedEventHandler handler(
        [&](Strelo::LB::Core::ILBVisComputation&, const Strelo::LB::Core::ValuesChangedEventArgs& e) {
            STRELO_FUZZ_CHECK(Target, !e.MinText().empty() && !e.MaxText().empty(), "an empty range text");
            ++announcements;
            drawnAtAnnouncement = surface.Count();
            if (handlerThrows) throw HandlerFailure();
        });
    if (in.flag()) painter.add_ValuesChanged(handler);

    std::exception_ptr boxFailure;
    int boxes = 0;
    const pf::ScopedMessageBoxHandler box(
        [&](const std::string&, const std::string&, pf::MessageBoxButtons, pf::MessageBoxIcon) {
            ++boxes;
            boxFailure = std::current_exception();  // the painter shows its box while handling the failure
        });

    for (int call = 0; call < MaxCalls && !in.empty(); ++call) {
        const std::uint8_t kind = in.byte();
        const int minX = windowBound(in), maxX = windowBound(in), minY = windowBound(in), maxY = windowBound(in);
        const auto flags = static_cast<SimTypeFlags>(in.byte() < 200 ? in.intIn(0, 31) : in.u32());
        int isolines = in.byte() < 240 ? in.intIn(-2, MaxIsolines) : in.anyInt();
        if (isolines > MaxIsolines) isolines = MaxIsolines;  // the work grows with the count, by design
        const int scaling = in.byte() < 200 ? in.intIn(0, 100) : in.anyInt();
        GeoTransformMatrix toPanel;
        if (in.flag()) {
            toPanel = GeoTransformMatrix(transformValue(in), transformValue(in), transformValue(in), transformValue(in),
                                         transformValue(in), transformValue(in));
        }
        const bool otherSize = in.byte() >= 240;
        const GeoMatrix other(otherSize && nx > 1 ? nx - 1 : nx + 1, ny);
        const GeoMatrix& g = otherSize ? other : geometry;
        handlerThrows = in.byte() >= 224;
        const bool failing = in.byte() >= 224;
        surface.Clear();
        surface.FailAfter(failing ? in.intIn(0, 16) : static_cast<std::size_t>(-1));
        if (in.byte() >= 232) {
            const double lo = in.anyDouble();
            const double hi = in.anyDouble();
            try {
                painter.SetFieldRange(lo, hi);
                STRELO_FUZZ_CHECK(Target, std::isfinite(lo) && std::isfinite(hi) && lo < hi,
                                  "SetFieldRange took a bad range");
            } catch (const std::invalid_argument&) {
                STRELO_FUZZ_CHECK(Target, !(std::isfinite(lo) && std::isfinite(hi) && lo < hi),
                                  "SetFieldRange refused a good range");
            }
        } else if (in.byte() >= 240) {
            painter.ClearFieldRange();
        }

        announcements = 0;
        boxes = 0;
        boxFailure = nullptr;
        std::string name;
        try {
            switch (kind % 4) {
                case 0:
                    name = "PaintVectors";
                    painter.PaintVectors(minX, maxX, minY, maxY, scaling, g, surface, toPanel);
                    break;
                case 1:
                    name = "PaintColVectors";
                    painter.PaintColVectors(minX, maxX, minY, maxY, scaling, g, surface, toPanel);
                    break;
                case 2:
                    name = "PaintField";
                    painter.PaintField(minX, maxX, minY, maxY, flags, g, surface, toPanel);
                    break;
                default:
                    name = "PaintIsolines";
                    painter.PaintIsolines(minX, maxX, minY, maxY, isolines, flags, g, surface, toPanel);
                    break;
            }
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            STRELO_FUZZ_CHECK(Target, kind % 4 < 2, name + " threw " + describe(e));
            STRELO_FUZZ_CHECK(Target, documented(e), name + " threw " + describe(e));
        }
        if (boxes > 0) {
            STRELO_FUZZ_CHECK(Target, kind % 4 >= 2, name + " showed an error box");
            STRELO_FUZZ_CHECK(Target, boxFailure != nullptr && documented(boxFailure),
                              name + " ended in its error box after " +
                                  (boxFailure ? describe(boxFailure) : std::string("no failure")));
        }
        if (announcements > 0)
            STRELO_FUZZ_CHECK(Target, drawnAtAnnouncement == 0, name + " drew before announcing its range");
        if (otherSize)
            STRELO_FUZZ_CHECK(Target, surface.Count() == 0 && announcements == 0,
                              name + " drew or announced for a geometry of another size");
        checkRecords(surface, name);
    }
    return 0;
}
