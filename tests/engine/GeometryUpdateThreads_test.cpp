// Tests of the live geometry update against a live worker: resizes of a running simulation,
// updates while it runs and while it is paused with the painters drawing in between, the
// failure box that holds the worker, and updates before the first run and after the last.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/RecordingGraphics.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"
#include "support/FaultyGeoMatrix.h"
#include "support/RecordingMessageBox.h"
#include "support/Stepper.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::Geometries::GeoTransformMatrix;
using Strelo::LB::Core::SimTypeFlags;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBVisComputationMCUnsafe;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using strelo_test::Stepper;
using strelo_test::waitUntil;
namespace fs = std::filesystem;

constexpr double Fluid = 0.0;
constexpr double Wall = 1.0;
constexpr double Velocity = 2.0;
constexpr double Density = 3.0;
constexpr double Outside = 4.0;

constexpr double Nue = 0.1;

// Plane Couette flow over the world rectangle [0, length] x [0, height]: the bottom at rest and
// the top moving at ShearVelocity (both Velocity nodes), the linear profile prescribed at the
// inlet on the left, a density outlet on the right.
constexpr double ShearVelocity = 0.05;
GeoMatrix couette(double length, double height, double spacing) {
    const int nx = static_cast<int>(length / spacing) + 1;
    const int ny = static_cast<int>(height / spacing) + 1;
    GeoMatrix geo(nx, ny, 0.0, 0.0, spacing);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const double profile = ShearVelocity * (y * spacing) / height;
            if (y == 0 || y == ny - 1 || x == 0) {
                geo.SetCode(x, y, Velocity);
                geo.SetVelocity(x, y, profile, 0.0);
            } else if (x == nx - 1) {
                geo.SetCode(x, y, Density);
                geo.SetDensity(x, y, 1.0);
            } else {
                geo.SetCode(x, y, Fluid);
            }
        }
    }
    return geo;
}

double activeNodes(const GeoMatrix& geo) {
    double n = 0.0;
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y)
            if (geo.Matrix().Get(x, y, 2) != Outside) n += 1.0;
    return n;
}

// Counts the events of a freely running worker.
class EventCounter {
public:
    explicit EventCounter(LBComputationMCUnsafe& engine)
        : mEngine(engine),
          mHandler([this](Strelo::LB::Core::ILBComputation&, const Strelo::LB::Core::EventArgs&) { ++mCount; }) {
        mEngine.add_TimeStepsCalculated(mHandler);
    }
    ~EventCounter() { mEngine.remove_TimeStepsCalculated(mHandler); }
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

    int count() const { return mCount.load(); }
    // True once `more` events have come after this call.
    [[nodiscard]] bool waitForMore(int more) const {
        const int target = count() + more;
        return waitUntil([&] { return count() >= target; });
    }

private:
    LBComputationMCUnsafe& mEngine;
    Strelo::LB::Core::TimeStepsCalculatedEventHandler mHandler;
    std::atomic<int> mCount{0};
};

// The velocities of one snapshot, [x][y].
struct VelocityField {
    int nx = 0;
    int ny = 0;
    std::vector<double> ux;
    std::vector<double> uy;
    double u(int x, int y) const { return ux[static_cast<std::size_t>(x * ny + y)]; }
    double v(int x, int y) const { return uy[static_cast<std::size_t>(x * ny + y)]; }
};

VelocityField velocities(const LBComputationMCUnsafe& engine) {
    LBFieldSnapshot snap;
    EXPECT_TRUE(engine.CopyFields(snap));
    VelocityField f;
    f.nx = snap.SizeX();
    f.ny = snap.SizeY();
    for (int x = 0; x < f.nx; ++x) {
        for (int y = 0; y < f.ny; ++y) {
            f.ux.push_back(snap.Ux()[x][y]);
            f.uy.push_back(snap.Uy()[x][y]);
        }
    }
    return f;
}

bool isFluid(const GeoMatrix& geo, int x, int y) { return geo.Matrix().Get(x, y, 2) == Fluid; }

// ---------------------------------------------------------------------------------------------

// Plane Couette flow: its linear profile is a steady state on every lattice, and bilinear
// interpolation reproduces a linear field, so a correct carry-over leaves it standing, while a
// wrong cell, corner order or interpolation moves velocities by the order of the shear over
// one node, ShearVelocity * h / H (3e-3 on the fine grid).
TEST(ResizeOfARunningSimulation, TwiceAsFineAndBackKeepsTheRunAndTheFlow) {
    strelo_test::HangWatchdog watchdog;
    strelo_test::RecordingMessageBox boxes;
    constexpr double Height = 8.0;
    const GeoMatrix coarse = couette(24.0, Height, 1.0);
    const GeoMatrix fine = couette(24.0, Height, 0.5);  // world spacing halved
    LBComputationMCUnsafe engine(coarse, Nue, 1, -1, -1);
    Stepper stepper(engine);
    ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
    // Over twice the time the shear needs to diffuse across (H^2 / nue = 640 steps): the profile
    // stands to far below the tolerances below.
    ASSERT_TRUE(stepper.step(1500));
    const VelocityField developed = velocities(engine);

    // Refine while the worker waits at the top of its next step.
    engine.UpdateMatrices(fine, coarse);
    EXPECT_TRUE(engine.Running());
    ASSERT_EQ(engine.SizeX(), fine.SizeX());
    ASSERT_EQ(engine.SizeY(), fine.SizeY());
    EXPECT_EQ(Access::numbNodes(engine), activeNodes(fine));
    const VelocityField refined = velocities(engine);
    for (int x = 0; x < fine.SizeX(); ++x) {
        for (int y = 0; y < fine.SizeY(); ++y) {
            if (!isFluid(fine, x, y)) continue;
            SCOPED_TRACE("fine node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            // The cell of the coarse grid around the node, and the node's place in it.
            const int x0 = std::min(x / 2, coarse.SizeX() - 2);
            const int y0 = std::min(y / 2, coarse.SizeY() - 2);
            const double tx = 0.5 * x - x0;
            const double ty = 0.5 * y - y0;
            const auto lerp = [&](double (VelocityField::*c)(int, int) const) {
                return (1 - tx) * (1 - ty) * (developed.*c)(x0, y0) + tx * (1 - ty) * (developed.*c)(x0 + 1, y0) +
                       tx * ty * (developed.*c)(x0 + 1, y0 + 1) + (1 - tx) * ty * (developed.*c)(x0, y0 + 1);
            };
            const bool allFluid = isFluid(coarse, x0, y0) && isFluid(coarse, x0 + 1, y0) &&
                                  isFluid(coarse, x0 + 1, y0 + 1) && isFluid(coarse, x0, y0 + 1);
            // Bilinear: the moments of interpolated populations are the interpolated moments (of
            // the populations one streaming later than the stored field: the developed flow
            // changes by 1e-11 a step). Next to the boundary rows only the Fluid corners count,
            // and inverse-distance weighting stays within their range: off by at most the shear
            // over one coarse node.
            const double tolerance = allFluid ? 1e-9 : ShearVelocity / Height;
            EXPECT_NEAR(refined.u(x, y), lerp(&VelocityField::u), tolerance);
            EXPECT_NEAR(refined.v(x, y), lerp(&VelocityField::v), tolerance);
        }
    }
    ASSERT_TRUE(stepper.step(1)) << "the run goes on on the fine grid";

    engine.UpdateMatrices(coarse, fine);
    ASSERT_EQ(engine.SizeX(), coarse.SizeX());
    ASSERT_EQ(engine.SizeY(), coarse.SizeY());
    EXPECT_EQ(Access::numbNodes(engine), activeNodes(coarse));
    ASSERT_TRUE(stepper.step(1)) << "and on the coarse grid again";
    EXPECT_TRUE(engine.Running());
    const VelocityField after = velocities(engine);

    // Away from the edges the two lattices' discrete Couette states differ only by the squared
    // velocity step between fine nodes, (ShearVelocity * 0.5 / Height)^2 ~ 1e-5. Next to the
    // boundary rows the fine step started from the one-sided fill, off by at most the shear
    // over one fine node.
    for (int x = 1; x < coarse.SizeX() - 1; ++x) {
        for (int y = 1; y < coarse.SizeY() - 1; ++y) {
            SCOPED_TRACE("coarse node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const bool interior = x >= 2 && y >= 2 && x < coarse.SizeX() - 2 && y < coarse.SizeY() - 2;
            const double tolerance = interior ? 5e-5 : ShearVelocity * 0.5 / Height;
            EXPECT_NEAR(after.u(x, y), developed.u(x, y), tolerance);
            EXPECT_NEAR(after.v(x, y), developed.v(x, y), tolerance);
        }
    }

    engine.Stop();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(boxes.CallCount(), 0u);
}

// The same geometry with a square block of walls; the size stays.
GeoMatrix withObstacle(const GeoMatrix& geo, double worldX, double worldY, double side) {
    GeoMatrix edited = geo;
    const double h = geo.Spacing();
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y)
            if (x * h >= worldX && x * h <= worldX + side && y * h >= worldY && y * h <= worldY + side)
                edited.SetCode(x, y, Wall);
    return edited;
}

TEST(UpdatesOfALiveRun, WhileItRunsAndWhileItIsPausedWithThePaintersDrawingInBetween) {
    strelo_test::HangWatchdog watchdog;
    strelo_test::RecordingMessageBox boxes;
    const GeoMatrix coarse = couette(24.0, 8.0, 1.0);
    const GeoMatrix fine = couette(24.0, 8.0, 0.5);
    // Same size, new codes; new size; same size again; back to the start.
    const GeoMatrix coarseObstacle = withObstacle(coarse, 6.0, 3.0, 2.0);
    const GeoMatrix fineObstacle = withObstacle(fine, 12.0, 2.0, 3.0);
    const std::vector<const GeoMatrix*> sequence = {&coarseObstacle, &fine, &fineObstacle, &coarse};

    LBComputationMCUnsafe engine(coarse, Nue, 5, -1, -1);
    EventCounter events(engine);
    LBVisComputationMCUnsafe painter(engine);
    Strelo::Platform::RecordingGraphics g;
    const GeoTransformMatrix toPanel(20.0, 0.0, 0.0, -20.0, 10.0, 180.0);
    const auto paint = [&](const GeoMatrix& geo) {
        const int nx = geo.SizeX();
        const int ny = geo.SizeY();
        painter.PaintVectors(0, nx, 0, ny, 100, geo, g, toPanel);
        painter.PaintColVectors(0, nx, 0, ny, 100, geo, g, toPanel);
        painter.PaintField(0, nx, 0, ny, SimTypeFlags::Speed, geo, g, toPanel);
        painter.PaintIsolines(0, nx, 0, ny, 6, SimTypeFlags::Vorticity, geo, g, toPanel);
    };

    engine.RunLBGK();
    ASSERT_TRUE(events.waitForMore(2));
    const GeoMatrix* current = &coarse;
    for (int round = 0; round < 8; ++round) {
        const bool paused = round % 3 == 2;
        const GeoMatrix& next = *sequence[static_cast<std::size_t>(round) % sequence.size()];
        SCOPED_TRACE("round " + std::to_string(round) + (paused ? ", paused" : ", running"));
        int eventsAtPause = 0;
        if (paused) {
            engine.Pause();
            ASSERT_TRUE(waitUntil([&] { return engine.Paused(); }));
            eventsAtPause = events.count();
        }
        engine.UpdateMatrices(next, *current);
        current = &next;
        ASSERT_EQ(engine.SizeX(), current->SizeX());
        ASSERT_EQ(engine.SizeY(), current->SizeY());
        EXPECT_EQ(Access::numbNodes(engine), activeNodes(*current));
        g.Clear();
        paint(*current);
        EXPECT_GT(g.Count(), 0u) << "the painters drew the updated flow";
        if (paused) {
            // Paused() is also true while the worker waits for the engine lock, so the worker
            // may have been on its way into the pause wait: it is back there in a moment, with
            // no more than the event it was raising when the pause came.
            EXPECT_TRUE(waitUntil([&] { return engine.Paused(); })) << "an update leaves a paused run paused";
            EXPECT_LE(events.count(), eventsAtPause + 1) << "and no step follows it while paused";
            engine.Resume();
        }
        ASSERT_TRUE(events.waitForMore(2)) << "the run goes on after the update";
    }
    EXPECT_TRUE(engine.Running());
    engine.Stop();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(boxes.CallCount(), 0u) << "neither the update nor a painter failed";
}

using strelo_test::FaultyGeoMatrix;

TEST(UpdatesOfALiveRun, TheFailureBoxOfAResizeHoldsTheWorkerUntilClosedAndTheRunRestartsOnTheNewGrid) {
    strelo_test::HangWatchdog watchdog;
    strelo_test::BlockingMessageBox boxes;
    const GeoMatrix coarse = couette(24.0, 8.0, 1.0);
    FaultyGeoMatrix fine(couette(24.0, 8.0, 0.5));
    fine.failReadOfLayer(0, 40);  // a world point, part-way through the regridding

    LBComputationMCUnsafe engine(coarse, Nue, 1, -1, -1);
    EventCounter events(engine);
    engine.RunLBGK();
    ASSERT_TRUE(events.waitForMore(3));

    std::thread::id hostId;
    std::thread host([&] {
        hostId = std::this_thread::get_id();
        engine.UpdateMatrices(fine, coarse);
    });
    ASSERT_TRUE(boxes.WaitUntilBlocked(1));
    EXPECT_TRUE(waitUntil([&] { return engine.Paused(); })) << "the worker waits for the lock the box holds";
    if (Access::lock(engine).try_lock()) {
        Access::lock(engine).unlock();
        ADD_FAILURE() << "the engine lock is free while the box is open";
    }
    boxes.Release();
    host.join();

    const auto shown = boxes.Calls();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Error in LBComputation.UpdateMatrix()\n\n");
    EXPECT_EQ(shown[0].caption, "Fehler");
    EXPECT_EQ(shown[0].buttons, Strelo::Platform::MessageBoxButtons::OK);
    EXPECT_EQ(shown[0].icon, Strelo::Platform::MessageBoxIcon::Error);
    EXPECT_EQ(shown[0].thread, hostId) << "shown on the thread that called the update";
    EXPECT_FALSE(boxes.GaveUp());

    ASSERT_TRUE(events.waitForMore(3)) << "the run goes on, from rest on the new geometry";
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(engine.SizeX(), fine.SizeX());
    EXPECT_EQ(engine.SizeY(), fine.SizeY());
    EXPECT_EQ(Access::numbNodes(engine), activeNodes(fine));
    engine.Stop();
}

TEST(UpdatesOfALiveRun, AnUpdateBeforeTheFirstRunIsTheGeometryTheRunStartsOn) {
    strelo_test::HangWatchdog watchdog;
    const GeoMatrix coarse = couette(24.0, 8.0, 1.0);
    const GeoMatrix fine = withObstacle(couette(24.0, 8.0, 0.5), 6.0, 3.0, 1.0);

    LBComputationMCUnsafe updated(coarse, Nue, 1, -1, -1);
    updated.UpdateMatrices(fine, coarse);
    LBComputationMCUnsafe direct(fine, Nue, 1, -1, -1);
    for (LBComputationMCUnsafe* engine : {&updated, &direct}) {
        Stepper stepper(*engine);
        ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::MRT));
        ASSERT_TRUE(stepper.step(4));  // parked at the top of the next step until Stop
    }
    LBFieldSnapshot a;
    LBFieldSnapshot b;
    ASSERT_TRUE(updated.CopyFields(a));
    ASSERT_TRUE(direct.CopyFields(b));
    ASSERT_EQ(a.SizeX(), fine.SizeX());
    ASSERT_EQ(a.SizeY(), fine.SizeY());
    for (int x = 0; x < a.SizeX(); ++x) {
        for (int y = 0; y < a.SizeY(); ++y) {
            SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            ASSERT_BITEQ(a.Rho()[x][y], b.Rho()[x][y]);
            ASSERT_BITEQ(a.Ux()[x][y], b.Ux()[x][y]);
            ASSERT_BITEQ(a.Uy()[x][y], b.Uy()[x][y]);
        }
    }
    EXPECT_EQ(Access::numbNodes(updated), Access::numbNodes(direct));
    updated.Stop();
    direct.Stop();
}

TEST(UpdatesOfALiveRun, AnUpdateAfterTheRunHasEndedIsRefusedAndChangesNothing) {
    strelo_test::HangWatchdog watchdog;
    const GeoMatrix coarse = couette(24.0, 8.0, 1.0);
    const GeoMatrix fine = couette(24.0, 8.0, 0.5);
    LBComputationMCUnsafe engine(coarse, Nue, 1, -1, -1);
    {
        EventCounter events(engine);
        engine.RunLBGK();
        ASSERT_TRUE(events.waitForMore(2));
    }
    engine.Stop();
    ASSERT_EQ(engine.Rho(), nullptr);

    EXPECT_THROW(engine.UpdateMatrices(withObstacle(coarse, 6.0, 3.0, 2.0), coarse), std::logic_error);
    EXPECT_THROW(engine.UpdateMatrices(fine, coarse), std::logic_error);
    EXPECT_EQ(engine.Rho(), nullptr);
    EXPECT_EQ(engine.SizeX(), coarse.SizeX());
    EXPECT_FALSE(engine.Running());
}

// A painter reads the size to size its loops while the host resizes between 10 x 7 and
// 7 x 10 on a running worker: each read is one of the two grids, never 10 x 10 or 7 x 7.
// The host waits for the reader to see each new size, so every resize lands among reads.
TEST(UpdatesOfALiveRun, SizeReadsBothSidesOfOneGridWhileTheHostResizes) {
    strelo_test::HangWatchdog watchdog;
    using GridSize = LBComputationMCUnsafe::GridSize;
    const GeoMatrix wide = couette(9.0, 6.0, 1.0);
    const GeoMatrix tall = couette(6.0, 9.0, 1.0);
    ASSERT_EQ((GridSize{wide.SizeX(), wide.SizeY()}), (GridSize{10, 7}));
    ASSERT_EQ((GridSize{tall.SizeX(), tall.SizeY()}), (GridSize{7, 10}));
    const auto code = [](GridSize s) { return s.nx * 100 + s.ny; };

    LBComputationMCUnsafe engine(wide, Nue, 1, -1, -1);
    EventCounter events(engine);
    engine.RunLBGK();
    ASSERT_TRUE(events.waitForMore(1));

    std::atomic<bool> stop{false};
    std::atomic<int> lastSeen{code(engine.Size())};
    std::atomic<int> torn{0};
    std::atomic<int> firstTorn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int seen = code(engine.Size());
            if (seen != 1007 && seen != 710 && torn.fetch_add(1) == 0) firstTorn.store(seen);
            lastSeen.store(seen);
        }
    });
    bool readerKeptUp = true;
    const GeoMatrix* current = &wide;
    for (int round = 0; round < 200 && readerKeptUp; ++round) {
        const GeoMatrix& next = current == &wide ? tall : wide;
        engine.UpdateMatrices(next, *current);
        current = &next;
        const int expected = next.SizeX() * 100 + next.SizeY();
        readerKeptUp = waitUntil([&] { return lastSeen.load() == expected; });
    }
    stop.store(true);
    reader.join();

    EXPECT_TRUE(readerKeptUp) << "the reader never saw the new size";
    EXPECT_EQ(torn.load(), 0) << "a read mixed two grids, nx * 100 + ny = " << firstTorn.load();
    const GridSize last = engine.Size();
    EXPECT_EQ(last, (GridSize{current->SizeX(), current->SizeY()}));
    EXPECT_EQ(last.nx, engine.SizeX());
    EXPECT_EQ(last.ny, engine.SizeY());
    EXPECT_TRUE(engine.Running());
    engine.Stop();
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(UpdatesOfALiveRun, TheOutputNodeIsLoggedOnlyWhileAResizeLeavesItInsideTheGrid) {
    strelo_test::HangWatchdog watchdog;
    const fs::path log = fs::temp_directory_path() / ("strelo_update_output_" + std::to_string(::getpid()) + ".txt");
    fs::remove(log);
    const GeoMatrix wide = couette(24.0, 8.0, 1.0);
    const GeoMatrix narrow = couette(12.0, 8.0, 1.0);  // 13 columns: the output node at x = 20 is beyond
    {
        LBComputationMCUnsafe engine(wide, Nue, 1, 20, 4, log);
        Stepper stepper(engine);
        ASSERT_TRUE(stepper.start(Strelo::LB::MC::Collision::LBGK));
        ASSERT_TRUE(stepper.step(2));
        engine.UpdateMatrices(narrow, wide);
        ASSERT_TRUE(stepper.step(3));
        engine.UpdateMatrices(wide, narrow);
        ASSERT_TRUE(stepper.step(4));
        engine.Stop();
    }
    const std::vector<std::string> lines = readLines(log);
    fs::remove(log);
    ASSERT_EQ(lines.size(), 6u) << "a line for each step on a grid that holds the node";
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("Ux:", 0), 0u) << line;
}

}  // namespace
