// The painter used from host threads while the engine's worker runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PainterFixture.h"

namespace vis_test {
namespace {

using namespace std::chrono_literals;
using Strelo::LB::Core::EventArgs;
using Strelo::LB::Core::ILBComputation;
using Strelo::LB::Core::ILBVisComputation;
using Strelo::LB::Core::TimeStepsCalculatedEventHandler;
using Strelo::LB::Core::ValuesChangedEventArgs;
using Strelo::LB::Core::ValuesChangedEventHandler;

// A channel: walls at the top and bottom, a velocity inlet on the left, a density outlet on
// the right, a small obstacle that makes the flow vary.
GeoMatrix channel(int nx, int ny, double spacing = 1.0) {
    GeoMatrix geo(nx, ny, 0.0, 0.0, spacing);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            geo.SetDensity(x, y, 1.0);
            if (y == 0 || y == ny - 1 || (x == nx / 4 && y > ny / 3 && y < 2 * ny / 3))
                geo.SetCode(x, y, 1.0);
            else if (x == 0) {
                geo.SetCode(x, y, 2.0);
                geo.SetVelocity(x, y, 0.05, 0.0);
            } else if (x == nx - 1)
                geo.SetCode(x, y, 3.0);
        }
    }
    return geo;
}

// Counts the worker's reports; a host thread waits for a number of them with a bound.
class StepCounter {
public:
    explicit StepCounter(LBComputationMCUnsafe& engine)
        : mHandler([this](ILBComputation&, const EventArgs&) {
              std::lock_guard lk(mMutex);
              ++mCount;
              mChanged.notify_all();
          }) {
        engine.add_TimeStepsCalculated(mHandler);
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lk(mMutex);
        return mChanged.wait_for(lk, timeout, [&] { return mCount >= n; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
    TimeStepsCalculatedEventHandler mHandler;
};

class PainterThreads : public ::testing::Test {
protected:
    PainterThreads() : geo(channel(48, 16)), engine(geo, 0.05, 5, -1, -1), painter(engine), steps(engine) {}
    ~PainterThreads() override { engine.Stop(); }

    // Every painter once; returns the number of drawing calls made.
    std::size_t paintAll() {
        RecordingGraphics g;
        const GeoTransformMatrix panel(10.0, 0.0, 0.0, -10.0, 5.0, 165.0);
        painter.PaintField(0, 48, 0, 16, SimTypeFlags::Speed, geo, g, panel);
        painter.PaintField(0, 48, 0, 16, SimTypeFlags::Vorticity, geo, g, panel);
        painter.PaintIsolines(0, 48, 0, 16, 12, SimTypeFlags::Pressure, geo, g, panel);
        painter.PaintColVectors(0, 48, 0, 16, 40, geo, g, panel);
        painter.PaintVectors(0, 48, 0, 16, 40, geo, g, panel);
        return g.Count();
    }

    GeoMatrix geo;
    LBComputationMCUnsafe engine;
    LBVisComputationMCUnsafe painter;
    StepCounter steps;
    strelo_test::RecordingMessageBox box;
};

TEST_F(PainterThreads, PaintsARunningSimulationWhileAnotherThreadSubscribes) {
    RangeRecorder ranges;
    painter.add_ValuesChanged(ranges.handler());
    engine.RunLBGK();
    ASSERT_TRUE(steps.WaitFor(3)) << "the worker did not report";

    std::atomic<bool> done{false};
    std::thread subscriber([&] {
        const ValuesChangedEventHandler h([](ILBVisComputation&, const ValuesChangedEventArgs&) {});
        while (!done.load()) {
            painter.add_ValuesChanged(h);
            painter.remove_ValuesChanged(h);
            std::this_thread::yield();
        }
    });
    std::size_t drawn = 0;
    for (int i = 0; i < 12; ++i) drawn += paintAll();
    done = true;
    subscriber.join();

    EXPECT_TRUE(engine.Running());
    engine.Stop();
    EXPECT_GT(drawn, 0u) << "a developing flow draws cells, lines and arrows";
    EXPECT_FALSE(ranges.ranges.empty());
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST_F(PainterThreads, TwoHostThreadsPaintingOnePainterDoNotShareTheirCopy) {
    engine.RunLBGK();
    ASSERT_TRUE(steps.WaitFor(2)) << "the worker did not report";
    std::atomic<std::size_t> drawn{0};
    auto painting = [&] {
        for (int i = 0; i < 8; ++i) drawn += paintAll();
    };
    std::thread other(painting);
    painting();
    other.join();
    engine.Stop();
    EXPECT_GT(drawn.load(), 0u);
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST_F(PainterThreads, PaintsFromInsideTheWorkersReport) {
    // A host may take its picture in the TimeStepsCalculated handler, on the worker, which
    // holds the engine lock there: the copy re-enters that lock.
    std::atomic<std::size_t> drawn{0};
    const TimeStepsCalculatedEventHandler painting([&](ILBComputation&, const EventArgs&) { drawn += paintAll(); });
    engine.add_TimeStepsCalculated(painting);
    engine.RunLBGK();
    ASSERT_TRUE(steps.WaitFor(4)) << "the worker did not report";
    engine.Stop();
    EXPECT_GT(drawn.load(), 0u);
    EXPECT_EQ(box.CallCount(), 0u);
}

TEST(PainterAndResize, APainterOnTheHostThreadMeetsAResizeOnAnotherOnlyBetweenTwoCopies) {
    // The same channel on two lattices; a second thread switches the running engine between
    // them while the host thread paints with the geometry it last saw. A call that meets a
    // grid of the other size refuses it before drawing; no call reads grids being replaced.
    const GeoMatrix coarse = channel(24, 8, 1.0);
    const GeoMatrix fine = channel(47, 15, 0.5);
    LBComputationMCUnsafe engine(coarse, 0.05, 5, -1, -1);
    LBVisComputationMCUnsafe painter(engine);
    StepCounter steps(engine);
    strelo_test::RecordingMessageBox box;
    engine.RunLBGK();
    ASSERT_TRUE(steps.WaitFor(1)) << "the worker did not report";

    constexpr int Rounds = 6;
    std::atomic<const GeoMatrix*> current{&coarse};
    std::atomic<int> pictures{0};
    std::atomic<bool> done{false};
    std::atomic<bool> painterLagged{false};
    std::thread resizer([&] {
        for (int round = 0; round < Rounds; ++round) {
            // Each resize meets at least one picture taken after the one before.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (pictures.load() <= round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (pictures.load() <= round) painterLagged = true;
            const GeoMatrix* from = current.load();
            const GeoMatrix* to = from == &coarse ? &fine : &coarse;
            engine.UpdateMatrices(*to, *from);
            current.store(to);
        }
        done = true;
    });

    const GeoTransformMatrix panel(10.0, 0.0, 0.0, -10.0, 5.0, 165.0);
    // Paints with every painter; false when the arrow painter refused the geometry's size.
    auto paint = [&](const GeoMatrix& geo, RecordingGraphics& g) {
        const int nx = geo.SizeX();
        const int ny = geo.SizeY();
        painter.PaintField(0, nx, 0, ny, SimTypeFlags::Speed, geo, g, panel);
        painter.PaintIsolines(0, nx, 0, ny, 8, SimTypeFlags::Vorticity, geo, g, panel);
        try {
            painter.PaintColVectors(0, nx, 0, ny, 40, geo, g, panel);
        } catch (const std::invalid_argument&) {
            return false;
        }
        return true;
    };
    while (!done.load()) {
        RecordingGraphics g;
        paint(*current.load(), g);
        ++pictures;
    }
    resizer.join();
    EXPECT_FALSE(painterLagged.load()) << "the host thread did not paint between two resizes";

    // Every failure was a refused size; the geometry of the engine's grid paints in full.
    for (const auto& call : box.Calls())
        EXPECT_TRUE(call.text == PaintFieldBox || call.text == PaintIsolinesBox) << call.text;
    const std::size_t boxes = box.CallCount();
    RecordingGraphics g;
    EXPECT_TRUE(paint(*current.load(), g));
    EXPECT_GT(g.Count(), 0u);
    EXPECT_EQ(box.CallCount(), boxes);
    EXPECT_TRUE(engine.Running());
    engine.Stop();
}

TEST_F(PainterThreads, AfterTheRunTheEngineHoldsNoFieldsAndEveryPainterRefuses) {
    engine.RunLBGK();
    ASSERT_TRUE(steps.WaitFor(1)) << "the worker did not report";
    engine.Stop();
    RangeRecorder ranges;
    painter.add_ValuesChanged(ranges.handler());
    RecordingGraphics g;
    const GeoTransformMatrix panel;
    EXPECT_THROW(painter.PaintVectors(0, 48, 0, 16, 10, geo, g, panel), std::logic_error);
    EXPECT_THROW(painter.PaintColVectors(0, 48, 0, 16, 10, geo, g, panel), std::logic_error);
    painter.PaintField(0, 48, 0, 16, SimTypeFlags::Speed, geo, g, panel);
    painter.PaintIsolines(0, 48, 0, 16, 5, SimTypeFlags::Speed, geo, g, panel);
    const auto calls = box.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, PaintFieldBox);
    EXPECT_EQ(calls[1].text, PaintIsolinesBox);
    EXPECT_EQ(calls[1].caption, "Fehler");
    EXPECT_EQ(g.Count(), 0u);
    EXPECT_TRUE(ranges.ranges.empty()) << "nothing is announced without fields";
}

}  // namespace
}  // namespace vis_test
