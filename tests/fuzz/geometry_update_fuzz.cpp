// Geometry updates on an engine between time steps: same-size edits and resizes (sizes 1 to
// 40) in any order, before and after the populations exist, interleaved with LBGK or MRT
// steps, with node codes and boundary values that include NaN, infinities, huge values and
// codes that are none of the defined ones.
//
// Two engines take the same calls: one steps by the reference sweeps (collide, then
// propagate) on this thread, through the engine's test access; the other is a paused run, its
// worker parked between two time steps and let go for as many steps as asked (the worker's
// fast stepper, with a chosen thread count and instruction set). After every call:
// - the two hold the same lattice state, bit for bit (any NaN matching any NaN);
// - an update either took effect (the engine has the new size and counts the new geometry's
//   active nodes) or, refused, left the state exactly as it was;
// - an update whose geometry gives moderate, finite values only, to an engine whose values are
//   all finite, leaves every population, density and velocity finite (time steps may diverge:
//   that is the flow's business, not the update's);
// - a resize leaves Outside nodes empty and at rest, Velocity nodes at density 0 with their
//   prescribed velocity, Density nodes at their prescribed density, Wall nodes at the rest
//   equilibrium;
// - an update with the geometry the grids were built from changes no code and no population.
// Every comparison is made while the worker is parked, so every input replays exactly.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzInput.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"
#include "platform/MessageBox.h"
#include "support/EngineTestAccess.h"
#include "support/Stepper.h"

namespace {

constexpr const char* Target = "geometry_update_fuzz";
constexpr int MaxSide = 40;
constexpr int MaxOps = 24;
constexpr int MaxSteps = 64;

using Strelo::Geometries::GeoMatrix;
using Engine = Strelo::LB::MC::LBComputationMCUnsafe;
using Access = Strelo::LB::MC::LBComputationTestAccess;
namespace lb = Strelo::LB::MC;

// A node's code and prescribed values.
struct NodeSpec {
    double code = 0.0;
    double rho = 0.0;
    double ux = 0.0;
    double uy = 0.0;
};

bool moderate(double v, double bound) { return std::isfinite(v) && std::fabs(v) <= bound; }
bool tame(const NodeSpec& s) { return moderate(s.rho, 4.0) && moderate(s.ux, 0.25) && moderate(s.uy, 0.25); }

NodeSpec readSpec(strelo_fuzz::FuzzInput& in) {
    NodeSpec s;
    s.code = in.nodeCode();
    const std::uint8_t kind = in.byte();
    if (kind < 160) {  // mostly values a host would give
        s.rho = 1.0 + static_cast<double>(in.intIn(-64, 64)) / 256.0;
        s.ux = static_cast<double>(in.intIn(-25, 25)) / 200.0;
        s.uy = static_cast<double>(in.intIn(-25, 25)) / 200.0;
    } else {
        s.rho = in.anyDouble();
        s.ux = in.anyDouble();
        s.uy = in.anyDouble();
    }
    return s;
}

void apply(GeoMatrix& g, int x, int y, const NodeSpec& s) {
    g.SetCode(x, y, s.code);
    g.SetDensity(x, y, s.rho);
    g.SetVelocity(x, y, s.ux, s.uy);
}

struct Geometry {
    std::shared_ptr<const GeoMatrix> matrix;
    bool tame = true;
};

// A geometry of any size from 1 x 1 to MaxSide x MaxSide in one of a few world frames: a
// palette of up to eight node kinds spread by a generator seeded from the input, walls around
// it when asked, and a few nodes set one by one.
std::optional<Geometry> readGeometry(strelo_fuzz::FuzzInput& in) {
    // Small grids most often: they run fast and reach the edge cases (one row, one column).
    const int side = in.flag() ? 12 : MaxSide;
    const int nx = in.intIn(1, side);
    const int ny = in.intIn(1, side);
    static constexpr double Origins[] = {0.0, 0.5, -3.25, 1e6, -0.0, 7.0};
    static constexpr double Spacings[] = {1.0, 0.5, 2.0, 0.3, 1e-3, 3.0};
    const std::uint8_t frame = in.byte();
    const double originX = Origins[frame % 6];
    const double originY = Origins[(frame / 6) % 6];
    const double spacing = Spacings[(frame / 36) % 6];
    std::optional<GeoMatrix> g;
    try {
        g.emplace(nx, ny, originX, originY, spacing);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    Geometry out;
    std::vector<NodeSpec> palette(static_cast<std::size_t>(in.intIn(1, 8)));
    for (NodeSpec& s : palette) {
        s = readSpec(in);
        out.tame = out.tame && tame(s);
    }
    std::uint32_t state = in.u32() | 1u;
    const bool walls = in.flag();
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            NodeSpec s = palette[state % palette.size()];
            if (walls && (x == 0 || y == 0 || x == nx - 1 || y == ny - 1)) s = NodeSpec{lb::WallCode, 0.0, 0.0, 0.0};
            apply(*g, x, y, s);
        }
    }
    const int singles = in.intIn(0, 4);
    for (int i = 0; i < singles; ++i) {
        const int x = in.intIn(0, nx - 1);
        const int y = in.intIn(0, ny - 1);
        const NodeSpec s = readSpec(in);
        out.tame = out.tame && tame(s);
        apply(*g, x, y, s);
    }
    out.matrix = std::make_shared<const GeoMatrix>(std::move(*g));
    return out;
}

// The lattice state of an engine: CopyState while there are populations, else the fields.
struct Snapshot {
    int nx = 0;
    int ny = 0;
    bool populations = false;
    std::vector<double> f, codes, rho, ux, uy;
};

Snapshot snapshot(const Engine& e) {
    Snapshot s;
    lb::LBState state;
    s.nx = Access::nx(e);
    s.ny = Access::ny(e);
    if (e.CopyState(state)) {
        s.populations = true;
        s.f = std::move(state.populations);
        s.codes = std::move(state.codes);
        s.rho = std::move(state.rho);
        s.ux = std::move(state.ux);
        s.uy = std::move(state.uy);
        return s;
    }
    double** rho = Access::rho(e);
    double** ux = Access::ux(e);
    double** uy = Access::uy(e);
    double** codes = Access::geomat(e);
    for (int x = 0; x < s.nx; ++x) {
        for (int y = 0; y < s.ny; ++y) {
            s.rho.push_back(rho[x][y]);
            s.ux.push_back(ux[x][y]);
            s.uy.push_back(uy[x][y]);
            s.codes.push_back(codes[x][y]);
        }
    }
    return s;
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

bool sameValues(const std::vector<double>& a, const std::vector<double>& b, std::size_t& at) {
    if (a.size() != b.size()) {
        at = 0;
        return false;
    }
    for (at = 0; at < a.size(); ++at)
        if (!sameBits(a[at], b[at])) return false;
    return true;
}

void checkSame(const Snapshot& a, const Snapshot& b, const std::string& what) {
    STRELO_FUZZ_CHECK(Target, a.nx == b.nx && a.ny == b.ny && a.populations == b.populations,
                      what + ": the grid sizes or the population grids differ");
    std::size_t at = 0;
    const auto same = [&](const std::vector<double>& u, const std::vector<double>& v, const char* name) {
        STRELO_FUZZ_CHECK(Target, sameValues(u, v, at),
                          what + ": " + name + " differs at index " + std::to_string(at) + " of a " +
                              std::to_string(a.nx) + " x " + std::to_string(a.ny) + " grid");
    };
    same(a.f, b.f, "the populations");
    same(a.codes, b.codes, "the node codes");
    same(a.rho, b.rho, "the density");
    same(a.ux, b.ux, "the x velocity");
    same(a.uy, b.uy, "the y velocity");
}

void checkFinite(const Snapshot& s, const std::string& what) {
    const char* names[] = {"population", "density", "x velocity", "y velocity"};
    int n = 0;
    for (const std::vector<double>* v : {&s.f, &s.rho, &s.ux, &s.uy}) {
        const std::size_t perNode = v == &s.f ? lb::Q : 1;
        for (std::size_t i = 0; i < v->size(); ++i) {
            const std::size_t node = i / perNode;
            STRELO_FUZZ_CHECK(Target, std::isfinite((*v)[i]),
                              what + ": from finite, moderate input, the " + names[n] + " " + std::to_string((*v)[i]) +
                                  " at node " + std::to_string(node / static_cast<std::size_t>(s.ny)) + "," +
                                  std::to_string(node % static_cast<std::size_t>(s.ny)) + " (code " +
                                  std::to_string(s.codes[node]) + ") of a " + std::to_string(s.nx) + " x " +
                                  std::to_string(s.ny) + " grid");
        }
        ++n;
    }
}

bool allFinite(const Snapshot& s) {
    for (const std::vector<double>* v : {&s.f, &s.rho, &s.ux, &s.uy})
        for (double x : *v)
            if (!std::isfinite(x)) return false;
    return true;
}

long long activeNodes(const GeoMatrix& g) {
    long long n = 0;
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y)
            if (g.Matrix().Get(x, y, lb::CodeLayer) != lb::OutsideCode) ++n;
    return n;
}

// What a resize leaves at the nodes whose new code fixes it.
void checkAfterResize(const Engine& e, const GeoMatrix& g) {
    double rest[lb::Q];
    Access::equi(1.0, 0.0, 0.0, rest);
    double*** f = Access::f(e);
    const auto m = g.Matrix();
    for (int x = 0; x < g.SizeX(); ++x) {
        for (int y = 0; y < g.SizeY(); ++y) {
            const double code = m.Get(x, y, lb::CodeLayer);
            const std::string at = "after a resize, node " + std::to_string(x) + "," + std::to_string(y);
            const double rho = Access::rho(e)[x][y];
            const double ux = Access::ux(e)[x][y];
            const double uy = Access::uy(e)[x][y];
            if (code == lb::OutsideCode) {
                for (int k = 0; k < lb::Q; ++k)
                    STRELO_FUZZ_CHECK(Target, f[x][y][k] == 0.0, at + " (Outside) holds a population");
                STRELO_FUZZ_CHECK(Target, rho == 0.0 && ux == 0.0 && uy == 0.0,
                                  at + " (Outside) holds a density or a velocity");
            } else if (code == lb::WallCode) {
                for (int k = 0; k < lb::Q; ++k)
                    STRELO_FUZZ_CHECK(Target, sameBits(f[x][y][k], rest[k]),
                                      at + " (Wall) is not at the rest equilibrium");
            } else if (code == lb::VelocityCode) {
                STRELO_FUZZ_CHECK(Target,
                                  rho == 0.0 && sameBits(ux, m.Get(x, y, lb::VelocityXLayer)) &&
                                      sameBits(uy, m.Get(x, y, lb::VelocityYLayer)),
                                  at + " (Velocity) does not hold density 0 and its prescribed velocity");
            } else if (code == lb::DensityCode) {
                STRELO_FUZZ_CHECK(Target, sameBits(rho, m.Get(x, y, lb::DensityLayer)),
                                  at + " (Density) does not hold its prescribed density");
            }
        }
    }
}

[[noreturn]] void unexpected(const std::string& call) {
    try {
        throw;
    } catch (const std::exception& e) {
        strelo_fuzz::fail(Target, call + " threw " + typeid(e).name() + ": " + e.what());
    } catch (...) {
        strelo_fuzz::fail(Target, call + " threw something that is no std::exception");
    }
}

class Case {
public:
    Case(strelo_fuzz::FuzzInput& in, const Geometry& first, double nue, Strelo::LB::MC::Collision collision)
        : mIn(in),
          mReference(*first.matrix, nue, 1, -1, -1),
          mFast(*first.matrix, nue, 1, -1, -1),
          mWorker(mFast),
          mCollision(collision),
          mCurrent(first) {
        mFast.SetThreads(1);
    }

    void run() {
        checkBoth("the constructor");
        for (int op = 0; op < MaxOps && !mIn.empty(); ++op) {
            switch (mIn.byte() % 9) {
                case 0:
                case 1:
                    sameSizeEdit();
                    break;
                case 2:
                case 3:
                    resize();
                    break;
                case 4:
                    reapply();
                    break;
                case 5:
                case 6:
                    steps();
                    break;
                case 7:
                    wrongOldMatrix();
                    break;
                default:
                    configureFast();
                    break;
            }
        }
    }

private:
    void start() {
        if (mStarted) return;
        Access::initDistributions(mReference);
        if (!mWorker.start(mCollision))
            strelo_fuzz::fail(Target, "the worker did not park before its first step");
        mStarted = true;
        checkBoth("the start of the run");
    }

    // Both engines take the update; it must take effect in both alike.
    void update(const Geometry& next, const std::string& what) {
        int boxes = 0;
        const Strelo::Platform::ScopedMessageBoxHandler box([&boxes](const std::string&, const std::string&,
                                                                     Strelo::Platform::MessageBoxButtons,
                                                                     Strelo::Platform::MessageBoxIcon) { ++boxes; });
        const bool resized =
            next.matrix->SizeX() != Access::nx(mReference) || next.matrix->SizeY() != Access::ny(mReference);
        const bool finiteBefore = allFinite(snapshot(mReference));
        for (Engine* e : {&mReference, &mFast}) {
            try {
                e->UpdateMatrices(*next.matrix, *mCurrent.matrix);
            } catch (...) {
                unexpected(what);
            }
        }
        STRELO_FUZZ_CHECK(Target, boxes == 0 || boxes == 2, what + ": one engine showed the error box, the other not");
        mCurrent = next;
        for (Engine* e : {&mReference, &mFast}) {
            STRELO_FUZZ_CHECK(Target, e->Size() == (Engine::GridSize{next.matrix->SizeX(), next.matrix->SizeY()}),
                              what + ": the engine does not have the new size");
            STRELO_FUZZ_CHECK(Target, Access::numbNodes(*e) == static_cast<double>(activeNodes(*next.matrix)),
                              what + ": the active-node count is not the new geometry's");
        }
        if (boxes > 0) {
            // The documented fallback: fields from the layers, populations at rest.
            STRELO_FUZZ_CHECK(Target, resized && mStarted, what + ": the error box outside the carry-over of a resize");
        } else if (resized && mStarted) {
            checkAfterResize(mReference, *next.matrix);
        }
        checkBoth(what);
        if (finiteBefore && next.tame) checkFinite(snapshot(mReference), what);
    }

    void sameSizeEdit() {
        GeoMatrix g = *mCurrent.matrix;
        Geometry next;
        next.tame = mCurrent.tame;
        const int edits = mIn.intIn(1, 8);
        std::vector<std::pair<int, int>> turnedToWall;
        const Snapshot before = snapshot(mReference);
        for (int i = 0; i < edits; ++i) {
            const int x = mIn.intIn(0, g.SizeX() - 1);
            const int y = mIn.intIn(0, g.SizeY() - 1);
            const NodeSpec s = readSpec(mIn);
            next.tame = next.tame && tame(s);
            apply(g, x, y, s);
        }
        next.matrix = std::make_shared<const GeoMatrix>(std::move(g));
        update(next, "a same-size update");
        if (!mStarted) return;
        // A Fluid node that became a Wall node holds the rest equilibrium and no flow.
        double rest[lb::Q];
        Access::equi(1.0, 0.0, 0.0, rest);
        const int ny = next.matrix->SizeY();
        for (int x = 0; x < next.matrix->SizeX(); ++x) {
            for (int y = 0; y < ny; ++y) {
                const std::size_t i =
                    static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y);
                if (before.codes[i] != lb::FluidCode || next.matrix->Matrix().Get(x, y, lb::CodeLayer) != lb::WallCode)
                    continue;
                const std::string at =
                    "node " + std::to_string(x) + "," + std::to_string(y) + " turned from Fluid to Wall";
                for (int k = 0; k < lb::Q; ++k)
                    STRELO_FUZZ_CHECK(Target, sameBits(Access::f(mReference)[x][y][k], rest[k]), at + ": not at rest");
                STRELO_FUZZ_CHECK(Target,
                                  Access::rho(mReference)[x][y] == 0.0 && Access::ux(mReference)[x][y] == 0.0 &&
                                      Access::uy(mReference)[x][y] == 0.0,
                                  at + ": holds a density or a velocity");
            }
        }
    }

    void resize() {
        std::optional<Geometry> next = readGeometry(mIn);
        if (next) update(*next, "a resize");
    }

    void reapply() {
        const Snapshot before = snapshot(mReference);
        update(mCurrent, "an update with the same geometry");
        const Snapshot after = snapshot(mReference);
        std::size_t at = 0;
        STRELO_FUZZ_CHECK(Target, sameValues(before.codes, after.codes, at),
                          "an update with the same geometry changed the code at index " + std::to_string(at));
        STRELO_FUZZ_CHECK(Target, sameValues(before.f, after.f, at),
                          "an update with the same geometry changed the population at index " + std::to_string(at));
    }

    void steps() {
        start();
        const int n = mIn.intIn(1, 4);
        if (mStepsDone + n > MaxSteps) return;
        Access::step(mReference, mCollision, n);
        if (!mWorker.step(n)) strelo_fuzz::fail(Target, "the worker did not park again after its steps");
        mStepsDone += n;
        checkBoth(std::to_string(n) + " steps");
    }

    // An old matrix that does not match the grids is refused, and nothing changes.
    void wrongOldMatrix() {
        const Snapshot before = snapshot(mReference);
        const GeoMatrix old(mCurrent.matrix->SizeX() + 1, mCurrent.matrix->SizeY());
        try {
            mReference.UpdateMatrices(*mCurrent.matrix, old);
            strelo_fuzz::fail(Target, "an update with an old matrix of another size was taken");
        } catch (const std::invalid_argument&) {
        } catch (...) {
            unexpected("an update with an old matrix of another size");
        }
        checkSame(before, snapshot(mReference), "a refused update");
    }

    void configureFast() {
        const std::vector<std::string> sets = Engine::InstructionSets();
        mFast.SetInstructionSet(sets[mIn.intIn(0, static_cast<int>(sets.size()) - 1)]);
        mFast.SetThreads(mIn.intIn(1, 3));
    }

    void checkBoth(const std::string& what) {
        const Snapshot a = snapshot(mReference);
        if (std::getenv("STRELO_FUZZ_TRACE") != nullptr) {
            double big = 0.0;
            for (double v : a.f) big = std::fmax(big, std::fabs(v));
            std::fprintf(stderr, "trace: %s: %d x %d, largest |f| %g\n", what.c_str(), a.nx, a.ny, big);
        }
        checkSame(a, snapshot(mFast), what + " (reference against fast stepper)");
    }

    strelo_fuzz::FuzzInput& mIn;
    Engine mReference;
    Engine mFast;
    strelo_test::Stepper mWorker;  // after the engine: it unsubscribes before the engine ends
    Strelo::LB::MC::Collision mCollision;
    Geometry mCurrent;
    bool mStarted = false;
    int mStepsDone = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    strelo_fuzz::FuzzInput in(data, size);
    // Viscosities inside the engine's range (tau from 0.3 to 1.5) and a few outside it.
    static constexpr double Viscosities[] = {0.1, 0.02, 1.0 / 6.0, -0.05, 1.0 / 3.0, -1.0 / 15.0, 0.0, 0.34, -0.07};
    const std::uint8_t choice = in.byte();
    const double nue = Viscosities[choice % 9];
    const Strelo::LB::MC::Collision collision =
        Strelo::LB::MC::CollisionRows[(choice / 9) % Strelo::LB::MC::CollisionCount].collision;
    std::optional<Geometry> first = readGeometry(in);
    if (!first) return 0;
    const double tau = (nue * 6.0 + 1.0) * 0.5;
    const bool accepted = tau >= 0.3 && tau <= 1.5;
    std::optional<Case> c;
    try {
        c.emplace(in, *first, nue, collision);
    } catch (const std::invalid_argument& e) {
        STRELO_FUZZ_CHECK(Target, !accepted, std::string("the engine refused a viscosity in range: ") + e.what());
        return 0;
    }
    STRELO_FUZZ_CHECK(Target, accepted, "the engine took a viscosity out of range");
    c->run();
    return 0;
}
