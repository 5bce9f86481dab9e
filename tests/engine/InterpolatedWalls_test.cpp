// The interpolated walls against exact flows: a channel driven by a body force whose walls are cut
// off the halfway lines gives the parabola between the cut positions, at second order; a disc
// moved by a fraction of a node keeps the flow past it where the staircase's jumps; a node a live edit
// uncovers next to a cut wall starts from rest and the run stays bounded.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Walls.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionName;
using Strelo::LB::MC::Directions;
using Strelo::LB::MC::WallCut;
using Strelo::LB::MC::Walls;
using Strelo::LB::MC::WallsSpelling;

constexpr double Nue = 0.1;  // tau 0.8
constexpr double Force = 1e-6;

// A channel periodic in x with wall rows at y = 0 and y = ny - 1; the links from the first and
// the last fluid rows into them are cut at qBottom and qTop, so that the walls lie at
// 1 - qBottom and ny - 2 + qTop.
struct Channel {
    int ny;
    double qBottom;
    double qTop;
    double bottom() const { return 1.0 - qBottom; }
    double top() const { return ny - 2 + qTop; }
    double exact(double y) const { return Force / (2.0 * Nue) * (y - bottom()) * (top() - y); }
    double peak() const { return exact(0.5 * (bottom() + top())); }
};

std::vector<WallCut> channelCuts(const Channel& c, int nx) {
    std::vector<WallCut> cuts;
    for (int x = 0; x < nx; ++x) {
        for (int k = 1; k < 9; ++k) {
            if (Directions[k].ey < 0) cuts.push_back({x, 1, k, c.qBottom});
            if (Directions[k].ey > 0) cuts.push_back({x, c.ny - 2, k, c.qTop});
        }
    }
    return cuts;
}

// The largest distance of the stored velocity from the parabola between the cut walls, over the
// peak, after `steps` steps from the parabola's equilibrium.
double channelError(const Channel& c, Walls rule, Collision collision, int steps) {
    const int nx = 3;
    GeoMatrix geo(nx, c.ny);
    for (int x = 0; x < nx; ++x) {
        geo.SetCode(x, 0, 1.0);
        geo.SetCode(x, c.ny - 1, 1.0);
    }
    Engine engine(geo, Nue, 1, -1, -1);
    engine.SetPeriodicEdges({true, false});
    engine.SetBodyForce(Force, 0.0);
    engine.SetWalls(rule);
    engine.SetWallCuts(channelCuts(c, nx));
    Access::initDistributions(engine);
    for (int x = 0; x < nx; ++x) {
        for (int y = 1; y < c.ny - 1; ++y) setPopulations(engine, x, y, equilibrium(1.0, c.exact(y), 0.0));
    }
    Access::stepFast(engine, collision, steps);
    double worst = 0.0;
    for (int x = 0; x < nx; ++x) {
        for (int y = 1; y < c.ny - 1; ++y) worst = std::max(worst, std::abs(Access::ux(engine)[x][y] - c.exact(y)));
    }
    return worst / c.peak();
}

// At 16 fluid rows with the walls 0.3 and 0.7 of a link from the fluid, both rules give the
// parabola of the cut walls within a small part of its peak, under every operator; the staircase
// puts the walls halfway, a channel 0.5 nodes narrower at the bottom and 0.2 wider at the top, off
// by several percent.
TEST(InterpolatedWalls, ChannelTakesTheParabolaOfTheCutWalls) {
    const Channel channel{18, 0.3, 0.7};
    const struct {
        Walls rule;
        double tolerance;  // of the peak
    } cases[] = {{Walls::Interpolated, 6e-3}, {Walls::Quadratic, 6e-3}, {Walls::Staircase, 1.0}};
    for (const Collision collision : {Collision::LBGK, Collision::MRT, Collision::TRT}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(CollisionName(collision)) + " " + WallsSpelling(c.rule));
            const double error = channelError(channel, c.rule, collision, 3000);
            EXPECT_LT(error, c.tolerance);
            if (c.rule == Walls::Staircase) {
                EXPECT_GT(error, 0.03) << "the staircase ignores the cuts";
            }
        }
    }
}

// The error of the cut walls' parabola falls about fourfold when the channel doubles (the same q,
// walls 0.2 and 0.9 of a link from the fluid): second order in the node spacing.
TEST(InterpolatedWalls, ChannelErrorFallsAtSecondOrder) {
    for (const Walls rule : {Walls::Interpolated, Walls::Quadratic}) {
        SCOPED_TRACE(WallsSpelling(rule));
        const double coarse = channelError({10, 0.2, 0.9}, rule, Collision::LBGK, 3000);
        const double fine = channelError({18, 0.2, 0.9}, rule, Collision::LBGK, 12000);
        const double order = std::log(coarse / fine) / std::log(16.0 / 8.0);
        EXPECT_GT(order, 1.7) << "coarse " << coarse << ", fine " << fine;
    }
}

// A disc of radius r about (cx, cy) in a box periodic both ways, driven by the body force: the
// nodes inside it are walls, and each link from a fluid node into it is cut where it meets the
// circle.
struct Disc {
    double cx, cy, r;
};

GeoMatrix discGeometry(int n, const Disc& d) {
    GeoMatrix geo(n, n);
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (std::hypot(x - d.cx, y - d.cy) < d.r) geo.SetCode(x, y, 1.0);
        }
    }
    return geo;
}

std::vector<WallCut> discCuts(int n, const Disc& d) {
    std::vector<WallCut> cuts;
    const auto inside = [&](int x, int y) { return std::hypot(x - d.cx, y - d.cy) < d.r; };
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (inside(x, y)) continue;
            for (int k = 1; k < 9; ++k) {
                const int ex = Directions[k].ex;
                const int ey = Directions[k].ey;
                if (!inside(x + ex, y + ey)) continue;
                // |p + t e - c|^2 = r^2, the smaller root: where the link enters the disc.
                const double px = x - d.cx;
                const double py = y - d.cy;
                const double a = ex * ex + ey * ey;
                const double b = 2.0 * (px * ex + py * ey);
                const double c = px * px + py * py - d.r * d.r;
                const double t = (-b - std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
                cuts.push_back({x, y, k, std::clamp(t, 1e-6, 1.0)});
            }
        }
    }
    return cuts;
}

double discFlow(Walls rule, const Disc& d) {
    const int n = 20;
    Engine engine(discGeometry(n, d), Nue, 1, -1, -1);
    engine.SetPeriodicEdges({true, true});
    engine.SetBodyForce(1e-5, 0.0);
    engine.SetWalls(rule);
    engine.SetWallCuts(discCuts(n, d));
    Access::initDistributions(engine);
    Access::stepFast(engine, Collision::TRT, 1500);
    double flow = 0.0;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (!(std::hypot(x - d.cx, y - d.cy) < d.r)) flow += Access::ux(engine)[x][y];
        }
    }
    return flow / (n * n);
}

// In a periodic box the drag balances the driving force, so the disc's resistance shows in the
// flow it lets through, the mean velocity over the box. Moved by a fraction of a node, the
// staircase's disc (radius 3.7 in a box of 20) changes its nodes and the flow jumps by about 11
// percent; the cut disc keeps it within 4 (linear) and 3 (quadratic).
TEST(InterpolatedWalls, FlowPastADiscHardlyMovesWithTheDiscsPlaceBetweenNodes) {
    const double shifts[] = {0.0, 0.2, 0.45};
    const Walls rules[] = {Walls::Staircase, Walls::Interpolated, Walls::Quadratic};
    double spread[3] = {};
    for (int r = 0; r < 3; ++r) {
        double lowest = 1e300;
        double highest = -1e300;
        for (const double s : shifts) {
            const double flow = discFlow(rules[r], {9.5 + s, 9.5 + 0.5 * s, 3.7});
            ASSERT_TRUE(std::isfinite(flow));
            lowest = std::min(lowest, flow);
            highest = std::max(highest, flow);
        }
        spread[r] = (highest - lowest) / highest;
    }
    EXPECT_GT(spread[0], 0.05) << "the staircase's disc";
    for (int r = 1; r < 3; ++r) {
        EXPECT_LT(spread[r], 0.4 * spread[0])
            << WallsSpelling(rules[r]) << " " << spread[r] << ", the staircase's " << spread[0];
    }
}

// A live edit that uncovers a node of a cut wall: the node starts at rest (the update's rule for a
// changed code), the cuts of its old links are ignored from then on, and the run stays bounded.
TEST(InterpolatedWalls, UncoveredNodeStartsAtRestAndTheRunStaysBounded) {
    const int n = 20;
    const Disc d{9.5, 9.5, 3.7};
    const GeoMatrix geo = discGeometry(n, d);
    for (const Walls rule : {Walls::Interpolated, Walls::Quadratic}) {
        SCOPED_TRACE(WallsSpelling(rule));
        Engine engine(geo, Nue, 1, -1, -1);
        engine.SetPeriodicEdges({true, true});
        engine.SetBodyForce(1e-5, 0.0);
        engine.SetWalls(rule);
        engine.SetWallCuts(discCuts(n, d));
        Access::initDistributions(engine);
        Access::stepFast(engine, Collision::TRT, 500);
        GeoMatrix edited = geo;
        for (int y = 7; y <= 12; ++y) edited.SetCode(6, y, 0.0);  // the disc's left side
        for (int y = 8; y <= 11; ++y) edited.SetCode(7, y, 0.0);
        engine.UpdateMatrices(edited, geo);
        expectBlockBitEq(populations(engine, 7, 9), equilibrium(1.0, 0.0, 0.0));
        Access::stepFast(engine, Collision::TRT, 1500);
        double fastest = 0.0;
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                ASSERT_TRUE(std::isfinite(Access::ux(engine)[x][y])) << x << ", " << y;
                if (edited.Matrix().Get(x, y, 2) != 0.0) continue;  // the fluid nodes only
                fastest = std::max(fastest, std::hypot(Access::ux(engine)[x][y], Access::uy(engine)[x][y]));
            }
        }
        EXPECT_GT(fastest, 1e-4) << "the flow goes on";
        EXPECT_LT(fastest, 0.05) << "and stays bounded";
    }
}

}  // namespace
