// Tests of the live geometry update on the test's thread: the same-size table, the resize
// with its carry-over and recomputation, and every failure path.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Lattice.h"
#include "platform/MessageBox.h"
#include "support/AsciiGeometry.h"
#include "support/BitExact.h"
#include "support/EngineTestAccess.h"
#include "support/FaultyGeoMatrix.h"
#include "support/RecordingMessageBox.h"

// ---------------------------------------------------------------------------------------------
// Allocation failure on demand. The grids are the only aligned allocations of the library, so
// failing the n-th aligned allocation from now fails the n-th grid built.

namespace {

// Counts the aligned allocations that may still succeed before one throws: 0 fails the very next
// one. The failing call itself lowers the count to -1, so one arming gives one failure and later
// allocations work again.
std::atomic<int> gAlignedAllocationsBeforeFailure{-1};  // -1: never fail

// Fails the grid allocation after `before` more have succeeded.
void failGridAllocationAfter(int before) { gAlignedAllocationsBeforeFailure.store(before); }
// Clears a count that the call under test did not use up; left armed, it would fail an unrelated
// grid built later in the test program.
void stopFailingAllocations() { gAlignedAllocationsBeforeFailure.store(-1); }

// Serves every replaced aligned operator new below. Armed with 2, the first call lowers the count
// to 1 and succeeds, the second lowers it to 0 and succeeds, and the third finds 0, leaves -1
// behind and throws std::bad_alloc.
void* alignedAllocate(std::size_t size, std::align_val_t alignment) {
    int remaining = gAlignedAllocationsBeforeFailure.load();
    while (remaining >= 0) {
        // A failed exchange, spurious or because another thread got in first, reloads `remaining`,
        // and the loop condition looks at it afresh. Each count is thus taken by exactly one
        // allocation, and a count that has dropped to -1 meanwhile ends the loop without a
        // failure.
        if (gAlignedAllocationsBeforeFailure.compare_exchange_weak(remaining, remaining - 1)) {
            if (remaining == 0) throw std::bad_alloc();
            break;
        }
    }
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as std::aligned_alloc may demand: 100
    // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    const std::size_t rounded = (size + align - 1) / align * align;
    // A request for 0 bytes still takes one alignment unit, because operator new has to return a
    // non-null pointer and aligned_alloc may return null for size 0.
    void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

// Replaces the aligned form for the whole test program, so it has to stand at global scope,
// outside the unnamed namespaces. The ordinary operator new is not replaced: strings, vectors and
// the engine object itself do not use up the count.
void* operator new(std::size_t size, std::align_val_t alignment) { return alignedAllocate(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return alignedAllocate(size, alignment); }
// Blocks from std::aligned_alloc go back through std::free, so the aligned deletes must be
// replaced together with the aligned news.
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
// The compiler may pick the sized form for a delete expression; it has to end in std::free as
// well.
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::Q;
using Access = Strelo::LB::MC::LBComputationTestAccess;
using Block = std::array<double, Q>;
namespace Platform = Strelo::Platform;

constexpr double Fluid = 0.0;
constexpr double Wall = 1.0;
constexpr double Velocity = 2.0;
constexpr double Density = 3.0;
constexpr double Outside = 4.0;
// A code the same-size update does not act on when it is the new code, while a resize computes
// such a node like a Fluid one.
constexpr double OutputNode = 6.0;
// Unequal to everything, itself included, so as a code or a velocity it takes the "differs" branch
// of a comparison even when both sides hold it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Layers of GeoMatrix::Matrix(). The tests also read layer 3 as the density and layers 4 and 5 as
// the x and y velocity.
constexpr int WorldXLayer = 0;
constexpr int CodeLayer = 2;

Block equilibrium(double density, double ux, double uy) {
    Block b{};
    Access::equi(density, ux, uy, b.data());
    return b;
}

// Comes from the engine's own equilibrium function, so a node set to rest can be compared bit for
// bit; weights typed in here could round differently.
const Block Rest = equilibrium(1.0, 0.0, 0.0);

Block block(const LBComputationMCUnsafe& e, int x, int y) {
    Block b{};
    for (int k = 0; k < Q; ++k) b[static_cast<std::size_t>(k)] = Access::f(e)[x][y][k];
    return b;
}

// Compares bits, not values: -0 and +0 count as different, and a NaN can match a NaN. Several
// cases below depend on both.
void expectBlock(const Block& actual, const Block& expected) {
    for (int k = 0; k < Q; ++k) {
        SCOPED_TRACE("direction " + std::to_string(k));
        EXPECT_BITEQ(actual[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]);
    }
}

// A population block that no rule produces, different at every node.
Block pattern(int x, int y) {
    Block b{};
    // For node (1, 1), direction 0 gets 0.02 + 0.001 * (16 % 13) + 0.00001 = 0.02301 and direction
    // 8 gets 0.02 + 0.08 + 0.001 * (40 % 13) + 0.00001 = 0.10101. Both are far from a rest block,
    // so a node that was reset cannot pass for one that was kept.
    for (int k = 0; k < Q; ++k)
        b[static_cast<std::size_t>(k)] = 0.02 + 0.01 * k + 0.001 * ((5 * x + 11 * y + 3 * k) % 13) + 1e-5 * x * y;
    return b;
}

// Gives a started engine a flow state as a run leaves it: patterned populations at every node
// that is not Outside, and computed-looking density and velocity except where a boundary
// node keeps its prescribed value.
void scramble(LBComputationMCUnsafe& e) {
    // Writes into the populations, so initDistributions must have run before; until then the
    // engine has none and Access::f is null.
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) {
            const double code = Access::geomat(e)[x][y];
            // Outside nodes keep the all-zero block that initDistributions leaves there.
            if (code == Outside) continue;
            const Block b = pattern(x, y);
            for (int k = 0; k < Q; ++k) Access::f(e)[x][y][k] = b[static_cast<std::size_t>(k)];
            // Node (5, 2), a Fluid one, gets density 0.995 and velocity (0.02, -0.01). A test that
            // puts a single node back has to repeat these formulas.
            if (code != Density) Access::rho(e)[x][y] = 0.99 + 0.001 * x;
            if (code != Velocity) {
                Access::ux(e)[x][y] = 0.01 * y;
                Access::uy(e)[x][y] = -0.002 * x;
            }
        }
    }
}

// Every value of the five grids, to compare bit for bit.
struct GridCopy {
    int nx = 0;
    int ny = 0;
    std::vector<double> values;

    // Lays the nodes out with x outermost and 13 values each: code, rho, ux, uy and the nine
    // populations. Value v of node (x, y) is at (x * ny + y) * 13 + v, which expectSameGrids
    // undoes for its messages. The engine's grids must exist.
    explicit GridCopy(const LBComputationMCUnsafe& e) : nx(Access::nx(e)), ny(Access::ny(e)) {
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) {
                values.push_back(Access::geomat(e)[x][y]);
                values.push_back(Access::rho(e)[x][y]);
                values.push_back(Access::ux(e)[x][y]);
                values.push_back(Access::uy(e)[x][y]);
                for (int k = 0; k < Q; ++k) values.push_back(Access::f(e)[x][y][k]);
            }
        }
    }
};

// The ASSERTs leave this helper at the first difference, not the calling test, which goes on with
// its own checks.
void expectSameGrids(const GridCopy& actual, const GridCopy& expected) {
    ASSERT_EQ(actual.nx, expected.nx);
    ASSERT_EQ(actual.ny, expected.ny);
    ASSERT_EQ(actual.values.size(), expected.values.size());
    const std::size_t perNode = 4 + Q;
    for (std::size_t i = 0; i < actual.values.size(); ++i) {
        // With ny = 5, index 200 is node 200 / 13 = 15, which is (3, 0), and value 200 % 13 = 5,
        // which is f1.
        const std::size_t node = i / perNode;
        SCOPED_TRACE("node (" + std::to_string(node / static_cast<std::size_t>(expected.ny)) + ", " +
                     std::to_string(node % static_cast<std::size_t>(expected.ny)) + "), value " +
                     std::to_string(i % perNode) + " (code, rho, ux, uy, f0..f8)");
        ASSERT_BITEQ(actual.values[i], expected.values[i]);
    }
}

// Walls, boundary nodes and unknown codes all count; just Outside does not. The result is a double
// to match the engine's own count.
double activeNodes(const GeoMatrix& geo) {
    double n = 0.0;
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y)
            if (geo.Matrix().Get(x, y, CodeLayer) != Outside) n += 1.0;
    return n;
}

// A channel of the given size and spacing over the world square [0, (n-1) * spacing]: walls
// along the bottom and top, a velocity inlet on the left, a density outlet on the right, an
// Outside block and an output node inside.
GeoMatrix channel(int nx, int ny, double spacing) {
    GeoMatrix geo(nx, ny, 0.0, 0.0, spacing);
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            // The inner features are placed in world units, so grids of different spacing describe
            // the same channel: the Outside block covers 2 x 2 nodes at spacing 1 and 3 x 3 at
            // spacing 0.5. Both spacings give exact coordinates, which the == on the output node
            // below needs.
            const double wx = x * spacing;
            const double wy = y * spacing;
            double code = Fluid;
            // Tested first, so the four corners are Walls and the inlet and outlet columns hold
            // just the rows between them.
            if (y == 0 || y == ny - 1) {
                code = Wall;
            } else if (x == 0) {
                code = Velocity;
                // The y velocity grows with the row, so a velocity taken from the wrong row shows
                // up.
                geo.SetVelocity(x, y, 0.04, 0.001 * y);
            } else if (x == nx - 1) {
                code = Density;
                geo.SetDensity(x, y, 1.01);
            } else if (wx >= 2.0 && wx <= 3.0 && wy >= 1.0 && wy <= 2.0) {
                code = Outside;
            } else if (wx == 6.0 && wy == 2.0) {
                code = OutputNode;
            }
            geo.SetCode(x, y, code);
        }
    }
    return geo;
}

// An engine with populations but no worker thread: UpdateMatrices then runs entirely on the test's
// thread and takes the path of a live run. Without initDistributions it would take the reload path
// of the UpdateBeforeTheFirstRun tests.
std::unique_ptr<LBComputationMCUnsafe> startedEngine(const GeoMatrix& geo) {
    auto e = std::make_unique<LBComputationMCUnsafe>(geo, 0.1, 1, -1, -1);
    Access::initDistributions(*e);
    return e;
}

using strelo_test::FaultyGeoMatrix;

// ---------------------------------------------------------------------------------------------
// Same size

// One node: its stored state comes from the old matrix (then its populations are patterned),
// its new state from the new matrix.
struct NodeState {
    double code;
    double density;
    double ux;
    double uy;
};

// One row of the table. Most rows put 5, 6 and 7 into the fresh layers that the rule must ignore,
// so a value wrongly read from the new matrix stands out in the result.
struct SameSizeCase {
    const char* name;
    NodeState stored;
    NodeState fresh;  // the new matrix's layers 2 to 5
    NodeState expected;
    bool restPopulations;  // false: the populations are kept
};

// Sets every layer whatever the code, so a Wall can carry a density and a velocity too.
GeoMatrix oneNode(const NodeState& s) {
    GeoMatrix geo(1, 1);
    geo.SetCode(0, 0, s.code);
    geo.SetDensity(0, 0, s.density);
    geo.SetVelocity(0, 0, s.ux, s.uy);
    return geo;
}

// A new code 0 to 4 that differs from the stored one restarts the node: rest populations, zero
// density and velocity, then the prescribed values of the new code. An equal code keeps the
// populations and refreshes just what a boundary prescribes. From Velocity (0.7, 0.04, 0) to a
// prescribed (0.05, 0.01), the density 0.7 stays and the velocity changes.
TEST(SameSizeUpdate, FollowsTheTableOfCodes) {
    const NodeState fluid{Fluid, 1.02, 0.03, -0.01};
    const SameSizeCase cases[] = {
        // New code 0, 1 or 4.
        {"Fluid stays Fluid", fluid, {Fluid, 5.0, 6.0, 7.0}, fluid, false},
        {"Wall stays Wall", {Wall, 0.5, 0.1, 0.2}, {Wall, 5.0, 6.0, 7.0}, {Wall, 0.5, 0.1, 0.2}, false},
        {"Outside stays Outside", {Outside, 0.5, 0.1, 0.2}, {Outside, 5.0, 6.0, 7.0}, {Outside, 0.5, 0.1, 0.2}, false},
        {"Fluid to Wall", fluid, {Wall, 5.0, 6.0, 7.0}, {Wall, 0.0, 0.0, 0.0}, true},
        {"Fluid to Outside", fluid, {Outside, 5.0, 6.0, 7.0}, {Outside, 0.0, 0.0, 0.0}, true},
        {"Wall to Fluid", {Wall, 0.5, 0.1, 0.2}, {Fluid, 5.0, 6.0, 7.0}, {Fluid, 0.0, 0.0, 0.0}, true},
        {"Velocity to Fluid", {Velocity, 0.5, 0.1, 0.2}, {Fluid, 5.0, 6.0, 7.0}, {Fluid, 0.0, 0.0, 0.0}, true},
        {"Density to Wall", {Density, 0.5, 0.1, 0.2}, {Wall, 5.0, 6.0, 7.0}, {Wall, 0.0, 0.0, 0.0}, true},
        {"Output node to Fluid", {OutputNode, 0.5, 0.1, 0.2}, {Fluid, 5.0, 6.0, 7.0}, {Fluid, 0.0, 0.0, 0.0}, true},
        {"code 5 to Wall", {5.0, 0.5, 0.1, 0.2}, {Wall, 5.0, 6.0, 7.0}, {Wall, 0.0, 0.0, 0.0}, true},
        {"stored NaN to Fluid", {NaN, 0.5, 0.1, 0.2}, {Fluid, 5.0, 6.0, 7.0}, {Fluid, 0.0, 0.0, 0.0}, true},
        // New code 2.
        {"Velocity with a new velocity", {Velocity, 0.7, 0.04, 0.0}, {Velocity, 5.0, 0.05, 0.01},
         {Velocity, 0.7, 0.05, 0.01}, false},
        {"Velocity with a new y velocity only", {Velocity, 0.7, 0.04, 0.0}, {Velocity, 5.0, 0.04, -0.01},
         {Velocity, 0.7, 0.04, -0.01}, false},
        {"Velocity unchanged keeps a stored -0", {Velocity, 0.7, -0.0, 0.02}, {Velocity, 5.0, 0.0, 0.02},
         {Velocity, 0.7, -0.0, 0.02}, false},
        {"Velocity with NaN velocities", {Velocity, 0.7, NaN, 0.02}, {Velocity, 5.0, NaN, 0.03},
         {Velocity, 0.7, NaN, 0.03}, false},
        // NaN against NaN differs, so both velocities are written: the stored -0 turns +0.
        {"Velocity with NaN x velocities on both sides", {Velocity, 0.7, NaN, -0.0}, {Velocity, 5.0, NaN, 0.0},
         {Velocity, 0.7, NaN, 0.0}, false},
        {"Fluid to Velocity", fluid, {Velocity, 5.0, 0.05, 0.01}, {Velocity, 0.0, 0.05, 0.01}, true},
        {"stored NaN to Velocity", {NaN, 0.5, 0.1, 0.2}, {Velocity, 5.0, 0.05, 0.01}, {Velocity, 0.0, 0.05, 0.01},
         true},
        // New code 3.
        {"Density with a new density", {Density, 1.01, 0.03, 0.02}, {Density, 0.98, 6.0, 7.0},
         {Density, 0.98, 0.03, 0.02}, false},
        {"Density with a NaN density", {Density, 1.01, 0.03, 0.02}, {Density, NaN, 6.0, 7.0},
         {Density, NaN, 0.03, 0.02}, false},
        {"Density rewrites an equal density", {Density, -0.0, 0.03, 0.02}, {Density, 0.0, 6.0, 7.0},
         {Density, 0.0, 0.03, 0.02}, false},
        {"Wall to Density", {Wall, 0.5, 0.1, 0.2}, {Density, 0.98, 6.0, 7.0}, {Density, 0.98, 0.0, 0.0}, true},
        {"Velocity to Density", {Velocity, 0.5, 0.1, 0.2}, {Density, 0.98, 6.0, 7.0}, {Density, 0.98, 0.0, 0.0},
         true},
        // Any other new code leaves the node as it is.
        {"new code 6 over Fluid", fluid, {OutputNode, 5.0, 6.0, 7.0}, fluid, false},
        {"new code 6 over code 6", {OutputNode, 0.5, 0.1, 0.2}, {OutputNode, 5.0, 6.0, 7.0},
         {OutputNode, 0.5, 0.1, 0.2}, false},
        {"new code 5 over Wall", {Wall, 0.5, 0.1, 0.2}, {5.0, 5.0, 6.0, 7.0}, {Wall, 0.5, 0.1, 0.2}, false},
        {"new code 2.5 over Velocity", {Velocity, 0.5, 0.1, 0.2}, {2.5, 5.0, 6.0, 7.0},
         {Velocity, 0.5, 0.1, 0.2}, false},
        {"new NaN over Fluid", fluid, {NaN, 5.0, 6.0, 7.0}, fluid, false},
        {"new NaN over NaN", {NaN, 0.5, 0.1, 0.2}, {NaN, 5.0, 6.0, 7.0}, {NaN, 0.5, 0.1, 0.2}, false},
        {"new -1 over Fluid", fluid, {-1.0, 5.0, 6.0, 7.0}, fluid, false},
    };
    for (const SameSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GeoMatrix before = oneNode(c.stored);
        const GeoMatrix after = oneNode(c.fresh);
        // The constructor loads all the layers of the old matrix, which is how the stored state of
        // the row gets into the engine.
        LBComputationMCUnsafe e(before, 0.1, 1, -1, -1);
        Access::initDistributions(e);
        const Block kept = pattern(3, 4);
        // Overwrites the starting populations; they could not be told from the rest block that a
        // restarted node receives.
        for (int k = 0; k < Q; ++k) Access::f(e)[0][0][k] = kept[static_cast<std::size_t>(k)];
        double*** const populations = Access::f(e);

        e.UpdateMatrices(after, before);

        EXPECT_EQ(Access::f(e), populations) << "a same-size update keeps the grids";
        EXPECT_BITEQ(Access::geomat(e)[0][0], c.expected.code);
        EXPECT_BITEQ(Access::rho(e)[0][0], c.expected.density);
        EXPECT_BITEQ(Access::ux(e)[0][0], c.expected.ux);
        EXPECT_BITEQ(Access::uy(e)[0][0], c.expected.uy);
        // Holds for a node turned Outside as well: the same-size update gives it a rest block,
        // while a resize leaves Outside nodes with zeros.
        expectBlock(block(e, 0, 0), c.restPopulations ? Rest : kept);
        // NaN, -1, 2.5 and 5 are not Outside, so a node with such a new code still counts as
        // active.
        EXPECT_EQ(Access::numbNodes(e), c.fresh.code == Outside ? 0.0 : 1.0);
    }
}

// The scrambled state survives because scramble left the prescribed values alone: the Density
// nodes are rewritten with the 1.01 they hold, and the Velocity nodes compare equal.
TEST(SameSizeUpdate, UnchangedMatrixChangesNothing) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    auto e = startedEngine(geo);
    scramble(*e);
    const GridCopy before(*e);

    e->UpdateMatrices(geo, geo);

    expectSameGrids(GridCopy(*e), before);
    EXPECT_EQ(Access::numbNodes(*e), activeNodes(geo));
}

// Both edited nodes are Fluid in the channel, so scramble gave each of them a density, a velocity
// and populations of its own, and a reset is visible in every value.
TEST(SameSizeUpdate, FluidNodeTurnedWallRestartsAloneAndNeighboursKeepTheirPopulations) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    auto e = startedEngine(geo);
    scramble(*e);
    const GridCopy before(*e);
    GeoMatrix edited = geo;
    edited.SetCode(5, 2, Wall);
    edited.SetCode(6, 1, Outside);

    e->UpdateMatrices(edited, geo);

    for (const auto& [x, y, code] : {std::tuple{5, 2, Wall}, std::tuple{6, 1, Outside}}) {
        SCOPED_TRACE("edited node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        EXPECT_BITEQ(Access::geomat(*e)[x][y], code);
        EXPECT_BITEQ(Access::rho(*e)[x][y], 0.0);
        EXPECT_BITEQ(Access::ux(*e)[x][y], 0.0);
        EXPECT_BITEQ(Access::uy(*e)[x][y], 0.0);
        expectBlock(block(*e, x, y), Rest);
    }
    // Restore the two nodes in the copy and everything else must be as it was.
    for (auto [x, y] : {std::pair{5, 2}, std::pair{6, 1}}) {
        // Repeats what scramble wrote for a Fluid node, directly in the engine's grids. After that
        // a single comparison covers every node, and a change to any neighbour fails it.
        Access::geomat(*e)[x][y] = geo.Matrix().Get(x, y, CodeLayer);
        Access::rho(*e)[x][y] = 0.99 + 0.001 * x;
        Access::ux(*e)[x][y] = 0.01 * y;
        Access::uy(*e)[x][y] = -0.002 * x;
        const Block b = pattern(x, y);
        for (int k = 0; k < Q; ++k) Access::f(*e)[x][y][k] = b[static_cast<std::size_t>(k)];
    }
    expectSameGrids(GridCopy(*e), before);
    // Down by one, not two: the new Wall still counts as active, the Outside node does not.
    EXPECT_EQ(Access::numbNodes(*e), activeNodes(geo) - 1.0);
}

// A same-size update edits the live grids node by node and does not roll back. The exception
// passes through to the caller, with the nodes before the failure updated and those after it
// untouched.
TEST(SameSizeUpdate, AFailingGeometryReadReachesTheCallerAndKeepsWhatWasDone) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    auto e = startedEngine(geo);
    scramble(*e);
    const double countBefore = Access::numbNodes(*e);
    GeoMatrix edited = geo;
    edited.SetCode(1, 1, Wall);  // visited before the failing read
    edited.SetCode(7, 3, Wall);  // visited after it
    FaultyGeoMatrix faulty(edited);
    // The update reads one code per node, column by column, so with 5 rows the first 20 reads
    // cover columns 0 to 3 and the next one, for (4, 0), fails. Node (1, 1) is read number 6
    // counting from 0, node (7, 3) number 38.
    faulty.failReadOfLayer(CodeLayer, 4 * 5);  // the first node of column 4

    EXPECT_THROW(e->UpdateMatrices(faulty, geo), std::runtime_error);

    EXPECT_BITEQ(Access::geomat(*e)[1][1], Wall);
    EXPECT_BITEQ(Access::geomat(*e)[7][3], Fluid);
    EXPECT_EQ(Access::numbNodes(*e), countBefore) << "no recount after a failure";
    EXPECT_FALSE(Access::lock(*e).HeldByCurrentThread()) << "the lock is released on the way out";
}

// ---------------------------------------------------------------------------------------------
// Preconditions

TEST(UpdatePreconditions, AnOldMatrixOfAnotherSizeIsRefusedBeforeAnythingIsTouched) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    auto e = startedEngine(geo);
    scramble(*e);
    const GridCopy before(*e);
    double*** const populations = Access::f(*e);
    // One row more than the engine's 9 x 5 grid.
    const GeoMatrix wrongOld(9, 6);
    GeoMatrix edited = geo;
    edited.SetCode(4, 3, Wall);

    // The second round passes the wrong matrix as both new and old, so the two agree with each
    // other and still have to be refused: the old matrix is measured against the engine's grid.
    // The cast gives both list entries the same pointer type, which the deduction of the list
    // needs.
    for (const GeoMatrix* newGeo : {static_cast<const GeoMatrix*>(&edited), &wrongOld}) {
        try {
            e->UpdateMatrices(*newGeo, wrongOld);
            ADD_FAILURE() << "expected std::invalid_argument";
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            // The message has to name both sizes, that of the matrix passed in and that of the
            // engine.
            EXPECT_NE(what.find("9 x 6"), std::string::npos) << what;
            EXPECT_NE(what.find("9 x 5"), std::string::npos) << what;
        }
    }
    EXPECT_EQ(Access::f(*e), populations);
    expectSameGrids(GridCopy(*e), before);
}

TEST(UpdatePreconditions, AnEngineWhoseGridsAreGoneRefusesTheUpdate) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    LBComputationMCUnsafe e(geo, 0.1, 1, -1, -1);
    Access::initDistributions(e);
    Access::releaseGrids(e);  // as the end of a run leaves it
    const double countBefore = Access::numbNodes(e);
    const GeoMatrix bigger = channel(11, 5, 1.0);

    // One matrix of the engine's size and one larger, so both the same-size and the resize path
    // are shown to refuse.
    for (const GeoMatrix* newGeo : {&geo, &bigger}) {
        try {
            e.UpdateMatrices(*newGeo, geo);
            ADD_FAILURE() << "expected std::logic_error";
        } catch (const std::logic_error& error) {
            // std::invalid_argument is a std::logic_error too and would land in this handler, so
            // the text tells this refusal from the one for a wrong old size.
            EXPECT_NE(std::string(error.what()).find("no grids"), std::string::npos) << error.what();
        }
        EXPECT_EQ(Access::f(e), nullptr);
        EXPECT_EQ(Access::rho(e), nullptr);
        EXPECT_EQ(Access::geomat(e), nullptr);
        // Releasing the grids leaves the size standing, so the size alone does not tell whether an
        // engine still has grids.
        EXPECT_EQ(Access::nx(e), 9);
        EXPECT_EQ(Access::numbNodes(e), countBefore);
    }
}

// Before a run there is no flow to preserve. The update therefore loads all four layers as they
// are, without the rules by code that a live run follows, and leaves the populations to the start
// of the run.
TEST(UpdateBeforeTheFirstRun, ReloadsTheFieldsFromTheNewGeometryAtEitherSize) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    const GeoMatrix bigger = channel(13, 7, 1.0);
    GeoMatrix edited = geo;
    edited.SetCode(4, 3, Wall);
    edited.SetDensity(4, 3, 0.5);  // every layer is copied, whatever the code
    edited.SetVelocity(7, 3, 0.3, 0.4);

    struct Case {
        const char* name;
        const GeoMatrix* geo;
    };
    for (const Case& c : {Case{"same size", &edited}, Case{"new size", &bigger}}) {
        SCOPED_TRACE(c.name);
        LBComputationMCUnsafe e(geo, 0.1, 1, -1, -1);
        e.UpdateMatrices(*c.geo, geo);
        ASSERT_EQ(Access::nx(e), c.geo->SizeX());
        ASSERT_EQ(Access::ny(e), c.geo->SizeY());
        EXPECT_EQ(Access::f(e), nullptr) << "the run builds its own populations";
        for (int x = 0; x < c.geo->SizeX(); ++x) {
            for (int y = 0; y < c.geo->SizeY(); ++y) {
                const auto layers = c.geo->Matrix();
                EXPECT_BITEQ(Access::geomat(e)[x][y], layers.Get(x, y, 2));
                EXPECT_BITEQ(Access::rho(e)[x][y], layers.Get(x, y, 3));
                EXPECT_BITEQ(Access::ux(e)[x][y], layers.Get(x, y, 4));
                EXPECT_BITEQ(Access::uy(e)[x][y], layers.Get(x, y, 5));
            }
        }
        EXPECT_EQ(Access::numbNodes(e), activeNodes(*c.geo));
        // The populations a run starts with are built on the new geometry.
        Access::initDistributions(e);
        // In the edited geometry this node is a Wall with density 0.5, yet its populations start
        // from rest at density 1: the start does not use the stored density.
        expectBlock(block(e, 4, 3), Rest);
        expectBlock(block(e, 2, 2), Block{});  // Outside
    }
}

// The new fields must be complete before they replace the old ones. The read that fails is in the
// density layer, part-way through loading, and the unchanged rho pointer shows that no swap had
// happened.
TEST(UpdateBeforeTheFirstRun, AFailedReloadKeepsTheFieldsItHad) {
    const GeoMatrix geo = channel(9, 5, 1.0);
    LBComputationMCUnsafe e(geo, 0.1, 1, -1, -1);
    double** const rho = Access::rho(e);
    FaultyGeoMatrix bigger(channel(13, 7, 1.0));
    bigger.failReadOfLayer(3, 20);

    EXPECT_THROW(e.UpdateMatrices(bigger, geo), std::runtime_error);

    EXPECT_EQ(Access::rho(e), rho);
    EXPECT_EQ(Access::nx(e), 9);
    EXPECT_EQ(Access::ny(e), 5);
    EXPECT_EQ(Access::numbNodes(e), activeNodes(geo));
}

// ---------------------------------------------------------------------------------------------
// Resize

TEST(Resize, RecomputesDensityAndVelocityFromTheNewPopulationsByCode) {
    // Both grids span the world rectangle 8 x 4, so coarse node (x, y) and fine node (2x, 2y) are
    // the same point.
    const GeoMatrix coarse = channel(9, 5, 1.0);
    const GeoMatrix fine = channel(17, 9, 0.5);
    auto e = startedEngine(coarse);
    scramble(*e);
    // Coarse (1, 1) has two Fluid corners in its cell, so the fine node on it, (2, 2), takes its
    // block by the exact hit: nine -0, whose sum from 0 is +0 (from f0 it would stay -0).
    for (int k = 0; k < Q; ++k) Access::f(*e)[1][1][k] = -0.0;

    e->UpdateMatrices(fine, coarse);

    ASSERT_EQ(Access::nx(*e), 17);
    ASSERT_EQ(Access::ny(*e), 9);
    EXPECT_EQ(Access::numbNodes(*e), activeNodes(fine));
    {
        SCOPED_TRACE("fine node (2, 2) on a block of -0");
        Block negativeZeros{};
        negativeZeros.fill(-0.0);
        expectBlock(block(*e, 2, 2), negativeZeros);
        EXPECT_BITEQ(Access::rho(*e)[2][2], 0.0);
    }
    const auto layers = fine.Matrix();
    for (int x = 0; x < 17; ++x) {
        for (int y = 0; y < 9; ++y) {
            SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const double code = layers.Get(x, y, CodeLayer);
            const double* f = Access::f(*e)[x][y];
            // Floating-point addition depends on its order, so these sums follow the engine's
            // order term by term; regrouping them could change the last bit and fail the
            // comparison. The signs give the directions: 1, 5 and 8 point to +x, 3, 6 and 7 to -x.
            const double jx = ((((f[1] - f[3]) + f[5]) - f[6]) - f[7]) + f[8];
            const double jy = ((((f[2] - f[4]) + f[6]) + f[5]) - f[7]) - f[8];
            // The leading 0.0 matters: 0.0 + -0.0 is +0, so a block of nine -0 sums to +0.
            const double sum = ((((((((0.0 + f[0]) + f[1]) + f[2]) + f[3]) + f[4]) + f[5]) + f[6]) + f[7]) + f[8];
            EXPECT_BITEQ(Access::geomat(*e)[x][y], code);
            if (code == Velocity) {
                // A resize computes no density for a Velocity node; it stays at the 0 of the fresh
                // grid.
                EXPECT_BITEQ(Access::rho(*e)[x][y], 0.0);
                EXPECT_BITEQ(Access::ux(*e)[x][y], layers.Get(x, y, 4));
                EXPECT_BITEQ(Access::uy(*e)[x][y], layers.Get(x, y, 5));
            } else if (code == Density) {
                EXPECT_BITEQ(Access::rho(*e)[x][y], 1.01);
                // The velocity is the plain momentum sum, not divided by the density of 1.01. The
                // same holds for the nodes of the last branch.
                EXPECT_BITEQ(Access::ux(*e)[x][y], jx);
                EXPECT_BITEQ(Access::uy(*e)[x][y], jy);
            } else if (code == Outside) {
                expectBlock(block(*e, x, y), Block{});
                EXPECT_BITEQ(Access::rho(*e)[x][y], 0.0);
                EXPECT_BITEQ(Access::ux(*e)[x][y], 0.0);
                EXPECT_BITEQ(Access::uy(*e)[x][y], 0.0);
            } else {
                // Reached by Fluid, Wall and output nodes alike.
                EXPECT_BITEQ(Access::rho(*e)[x][y], sum);
                EXPECT_BITEQ(Access::ux(*e)[x][y], jx);
                EXPECT_BITEQ(Access::uy(*e)[x][y], jy);
            }
            if (code == Wall) expectBlock(block(*e, x, y), Rest);
        }
    }
}

// Coarse (5, 2) lies at world (5, 2), which is fine (10, 4). Refining copies its block there and
// coarsening copies it back, so after both updates the bits must be the original ones and not just
// close to them.
TEST(Resize, RefiningTwiceAsFineAndBackGivesEveryFluidNodeItsPopulationsBack) {
    // World spacing halved: every coarse node is a fine node, so both carry-overs copy it.
    const GeoMatrix coarse = channel(9, 5, 1.0);
    const GeoMatrix fine = channel(17, 9, 0.5);
    auto e = startedEngine(coarse);
    scramble(*e);
    const GridCopy before(*e);

    e->UpdateMatrices(fine, coarse);
    for (int x = 0; x < 9; ++x) {
        for (int y = 0; y < 5; ++y) {
            // Just Fluid blocks are promised back: Walls restart from rest and Outside nodes hold
            // zeros on the new grid.
            if (coarse.Matrix().Get(x, y, CodeLayer) != Fluid) continue;
            SCOPED_TRACE("fine node (" + std::to_string(2 * x) + ", " + std::to_string(2 * y) + ")");
            expectBlock(block(*e, 2 * x, 2 * y), pattern(x, y));
        }
    }
    // The second argument must always be the geometry the engine holds now, so the way back passes
    // the matrices exchanged.
    e->UpdateMatrices(coarse, fine);

    ASSERT_EQ(Access::nx(*e), 9);
    ASSERT_EQ(Access::ny(*e), 5);
    EXPECT_EQ(Access::numbNodes(*e), activeNodes(coarse));
    for (int x = 0; x < 9; ++x) {
        for (int y = 0; y < 5; ++y) {
            if (coarse.Matrix().Get(x, y, CodeLayer) != Fluid) continue;
            SCOPED_TRACE("coarse node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            expectBlock(block(*e, x, y), pattern(x, y));
        }
    }
}

TEST(Resize, AChangeOfOneSizeOrAnExchangeOfBothIsAResize) {
    GeoMatrix base(4, 6);
    base.SetCode(3, 5, Wall);
    struct Case {
        const char* name;
        int nx;
        int ny;
    };
    // The exchange from 4 x 6 to 6 x 4 keeps the total of 24 nodes, so a test of the node count
    // instead of the two sizes would take it for a same-size update.
    for (const Case& c : {Case{"SizeY only", 4, 7}, Case{"SizeX only", 3, 6}, Case{"exchanged", 6, 4}}) {
        SCOPED_TRACE(c.name);
        auto e = startedEngine(base);
        scramble(*e);
        const GeoMatrix resized(c.nx, c.ny);

        e->UpdateMatrices(resized, base);

        ASSERT_EQ(Access::nx(*e), c.nx);
        ASSERT_EQ(Access::ny(*e), c.ny);
        EXPECT_EQ(Access::numbNodes(*e), double(c.nx * c.ny));
        for (int x = 0; x < c.nx; ++x) {
            for (int y = 0; y < c.ny; ++y) {
                SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
                EXPECT_BITEQ(Access::geomat(*e)[x][y], Fluid);
                // Same spacing and origin: a node of both grids keeps its populations, one beyond
                // the old grid starts at rest. (3, 5) was a Wall, so its cell falls back on the
                // Fluid corners nearby.
                if (x < 4 && y < 6 && !(x == 3 && y == 5)) {
                    // The former Wall (3, 5) fits neither branch and gets no check of its
                    // populations; of the three sizes just 4 x 7 still contains it.
                    expectBlock(block(*e, x, y), pattern(x, y));
                } else if (x >= 4 || y >= 6) {
                    // Reached by row 6 of the 4 x 7 grid and by columns 4 and 5 of the 6 x 4 grid.
                    // The 3 x 6 grid has no node beyond the old one.
                    expectBlock(block(*e, x, y), Rest);
                }
            }
        }
    }
}

TEST(Resize, BuildingTheNewGridsFailsAndTheOldOnesStay) {
    const GeoMatrix coarse = channel(9, 5, 1.0);
    const GeoMatrix fine = channel(17, 9, 0.5);
    // A resize builds five grids, for codes, density, both velocities and populations; each round
    // makes another of them fail, from the first to the last.
    for (int before = 0; before < 5; ++before) {
        SCOPED_TRACE("grid allocations that succeed first: " + std::to_string(before));
        auto e = startedEngine(coarse);
        scramble(*e);
        const GridCopy copy(*e);
        double*** const populations = Access::f(*e);
        const double countBefore = Access::numbNodes(*e);
        strelo_test::RecordingMessageBox boxes;

        // Armed after the engine and the copy exist, so the count covers just the grids that
        // UpdateMatrices builds.
        failGridAllocationAfter(before);
        EXPECT_THROW(e->UpdateMatrices(fine, coarse), std::bad_alloc);
        stopFailingAllocations();

        EXPECT_EQ(boxes.CallCount(), 0u);
        // The same pointer, not just equal values: the old grids were never replaced.
        EXPECT_EQ(Access::f(*e), populations);
        expectSameGrids(GridCopy(*e), copy);
        EXPECT_EQ(Access::numbNodes(*e), countBefore);
        // And the engine takes the next update as if nothing had happened.
        e->UpdateMatrices(fine, coarse);
        EXPECT_EQ(Access::nx(*e), 17);
    }
}

// A failure while the new grids are still being built reaches the caller as an exception, without
// a box, and the old flow stays. Once the carry-over has begun, the tests below expect the
// opposite: a box, no exception, and the new geometry at rest.
TEST(Resize, AGeometryFailingWhileTheNewCodesAreLoadedLeavesTheOldGrids) {
    const GeoMatrix coarse = channel(9, 5, 1.0);
    FaultyGeoMatrix fine(channel(17, 9, 0.5));
    // Read 30 falls within the 17 * 9 = 153 code reads of the build, so the carry-over has not
    // started.
    fine.failReadOfLayer(CodeLayer, 30);
    auto e = startedEngine(coarse);
    scramble(*e);
    const GridCopy copy(*e);
    strelo_test::RecordingMessageBox boxes;

    EXPECT_THROW(e->UpdateMatrices(fine, coarse), std::runtime_error);

    EXPECT_EQ(boxes.CallCount(), 0u);
    expectSameGrids(GridCopy(*e), copy);
}

// The geometry fails while the flow is carried over: the update restarts from rest on the new
// geometry and tells the user, not the caller.
TEST(Resize, AFailureWhileCarryingTheFlowOverRestartsFromRestOnTheNewGeometry) {
    const GeoMatrix coarse = channel(9, 5, 1.0);
    struct Case {
        const char* name;
        int layer;
        int readsBefore;
    };
    // A pass over the fine grid reads 153 codes. With 2 * 153 + 50 = 356 reads let through, the
    // build and the regridding finish and the 51st read of the recomputation fails, when the new
    // populations are already in place.
    const Case cases[] = {
        {"first world point", WorldXLayer, 0},
        {"a world point part-way", WorldXLayer, 70},
        // The build and the regridding read each code once before the recomputation does.
        {"a code in the recomputation", CodeLayer, 2 * 17 * 9 + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads after the failing one must succeed again, because the restart and the checks below
        // go through this same matrix.
        FaultyGeoMatrix fine(channel(17, 9, 0.5));
        auto e = startedEngine(coarse);
        scramble(*e);
        strelo_test::RecordingMessageBox boxes;
        fine.failReadOfLayer(c.layer, c.readsBefore);

        EXPECT_NO_THROW(e->UpdateMatrices(fine, coarse));

        const auto shown = boxes.Calls();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Error in LBComputation.UpdateMatrix()\n\n");
        EXPECT_EQ(shown[0].caption, "Fehler");
        EXPECT_EQ(shown[0].buttons, Platform::MessageBoxButtons::OK);
        EXPECT_EQ(shown[0].icon, Platform::MessageBoxIcon::Error);
        EXPECT_EQ(shown[0].thread, std::this_thread::get_id()) << "shown on the calling thread";

        ASSERT_EQ(Access::nx(*e), 17);
        ASSERT_EQ(Access::ny(*e), 9);
        EXPECT_EQ(Access::numbNodes(*e), activeNodes(fine));
        const auto layers = fine.Matrix();
        for (int x = 0; x < 17; ++x) {
            for (int y = 0; y < 9; ++y) {
                SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
                const double code = layers.Get(x, y, CodeLayer);
                EXPECT_BITEQ(Access::geomat(*e)[x][y], code);
                // After a restart the fields are the geometry's own layers, not sums over the
                // populations as after a successful resize.
                EXPECT_BITEQ(Access::rho(*e)[x][y], layers.Get(x, y, 3));
                EXPECT_BITEQ(Access::ux(*e)[x][y], layers.Get(x, y, 4));
                EXPECT_BITEQ(Access::uy(*e)[x][y], layers.Get(x, y, 5));
                expectBlock(block(*e, x, y), code == Outside ? Block{} : Rest);
            }
        }
    }
}

TEST(Resize, ABoxThatFailsStillRestartsFromRestAndTellsTheCallerNothing) {
    const GeoMatrix coarse = channel(9, 5, 1.0);
    FaultyGeoMatrix fine(channel(17, 9, 0.5));
    auto e = startedEngine(coarse);
    scramble(*e);
    int shown = 0;
    // Stays installed until the end of the test. The exception it throws has to be caught inside
    // the update, and the restart has to follow all the same.
    const Platform::ScopedMessageBoxHandler box(
        [&](const std::string&, const std::string&, Platform::MessageBoxButtons, Platform::MessageBoxIcon) {
            ++shown;
            throw std::runtime_error("no display");
        });
    fine.failReadOfLayer(WorldXLayer, 10);

    EXPECT_NO_THROW(e->UpdateMatrices(fine, coarse));

    // One attempt: a box that fails is not shown again.
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(Access::nx(*e), 17);
    ASSERT_EQ(Access::ny(*e), 9);
    EXPECT_EQ(Access::numbNodes(*e), activeNodes(fine));
    for (int x = 0; x < 17; ++x) {
        for (int y = 0; y < 9; ++y) {
            SCOPED_TRACE("node (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const double code = fine.Matrix().Get(x, y, CodeLayer);
            EXPECT_BITEQ(Access::geomat(*e)[x][y], code);
            EXPECT_BITEQ(Access::rho(*e)[x][y], fine.Matrix().Get(x, y, 3));
            expectBlock(block(*e, x, y), code == Outside ? Block{} : Rest);
        }
    }
}

// The old grids have to stay alive until the restart has been built completely, since they are the
// only state to return to if it fails. The caller then gets the std::bad_alloc of the restart, not
// the std::runtime_error of the geometry that began it.
TEST(Resize, WhenEvenTheRestartCannotBeBuiltTheOldGridsComeBack) {
    const GeoMatrix coarse = channel(9, 5, 1.0);
    FaultyGeoMatrix fine(channel(17, 9, 0.5));
    auto e = startedEngine(coarse);
    scramble(*e);
    const GridCopy copy(*e);
    int shown = 0;
    const Platform::ScopedMessageBoxHandler box(
        [&](const std::string&, const std::string&, Platform::MessageBoxButtons, Platform::MessageBoxIcon) {
            ++shown;
            // Arming from inside the box places the failure after the first set of new grids was
            // built and before the restart builds its own: two of those succeed and the third
            // throws.
            failGridAllocationAfter(2);  // the third grid of the restart
        });
    fine.failReadOfLayer(WorldXLayer, 10);

    EXPECT_THROW(e->UpdateMatrices(fine, coarse), std::bad_alloc);
    stopFailingAllocations();

    EXPECT_EQ(shown, 1);
    // Compares every value, so a partly carried-over or partly restarted flow would show.
    expectSameGrids(GridCopy(*e), copy);
}

}  // namespace
