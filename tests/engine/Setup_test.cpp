// Tests of engine construction, field loading, node count, the rest start, the output node
// and teardown.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "platform/MessageBox.h"

namespace {

using namespace strelo_test;
using Strelo::Geometries::GeoMatrix;
namespace fs = std::filesystem;

// Builds engines from small geometries and checks what construction, the rest start and the
// release of the grids leave behind, without stepping the flow. Construction refuses a bad
// viscosity before it reads the geometry, then fills the field grids and counts the nodes. The
// population grid appears only with initDistributions, which needs the field grids, and
// releaseGrids takes the grids away again. Geometries come from character pictures or from codes
// set node by node, and the engine's inner state is read through the test access class. The texts
// below are compared character for character, so they must change together with the engine's.
const std::string TooSmall = "tau zu klein -> grösseres nue waehlen";
const std::string TooLarge = "tau zu groß  -> kleineres nue waehlen";

// A fresh folder for data logs, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        // The process id separates test programs running side by side, and the counter separates
        // several folders within one program.
        static std::atomic<int> counter{0};
        mPath = fs::temp_directory_path() /
                ("strelo-setup-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(mPath);
    }
    ~TempFolder() {
        // The overload with an error code keeps the destructor from throwing when the folder
        // cannot be removed.
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
    // A copy would name the same folder, and the first of the two to go would remove it from under
    // the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

// Records every message box shown while it lives.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
        : mScope([this](const std::string& text, const std::string& caption, Strelo::Platform::MessageBoxButtons,
                        Strelo::Platform::MessageBoxIcon) { mShown.push_back(caption + ": " + text); }) {}
    const std::vector<std::string>& shown() const { return mShown; }

private:
    std::vector<std::string> mShown;
    // Declared after the list, so the list exists before the handler can write to it and is
    // destroyed only after the handler is gone.
    Strelo::Platform::ScopedMessageBoxHandler mScope;
};

// --- viscosity and relaxation time -------------------------------------------------------------

struct TauCase {
    const char* name;
    double nue;
    std::optional<double> tau;  // empty: refused
    std::string message;        // for a refusal
};

class CalcTau : public testing::TestWithParam<TauCase> {};

TEST_P(CalcTau, AcceptsTheClosedRangeAndRefusesWithTheExactText) {
    const TauCase& c = GetParam();
    const GeoMatrix geo = geometryFromAscii({"...", "..."});
    if (c.tau.has_value()) {
        Engine engine(geo, c.nue, 1, -1, -1);
        // NaN is unequal even to itself and has many bit patterns, so only its kind is checked
        // here, not its bits.
        if (std::isnan(*c.tau)) {
            EXPECT_TRUE(std::isnan(Access::tau(engine))) << hexBits(Access::tau(engine));
        } else {
            EXPECT_BITEQ(Access::tau(engine), *c.tau);
        }
        EXPECT_BITEQ(Access::nue(engine), c.nue);
        return;
    }
    try {
        Engine engine(geo, c.nue, 1, -1, -1);
        // Reached only when the constructor accepted the value. Without it a missing refusal would
        // pass unnoticed.
        FAIL() << "nue " << hexBits(c.nue) << " was accepted with tau " << hexBits(Access::tau(engine));
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

const double third = 1.0 / 3.0;
const double aboveThird = std::nextafter(third, 1.0);  // 6 times it is a tie that rounds to 2.0
const double inf = std::numeric_limits<double>::infinity();

// The accepted rows fit tau = (6 nue + 1) / 2: 0 gives 0.5, 1/6 gives 1.0, 1/3 gives 1.5 and -1/15
// gives 0.3. Both ends, 0.3 and 1.5, are allowed. The rows step from an end to the next double
// beyond it, to show where rounding still lands on the limit and where it does not. NaN is
// accepted, since it compares neither below nor above a limit.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, CalcTau,
    testing::Values(TauCase{"zero", 0.0, 0.5, ""}, TauCase{"oneSixth", 1.0 / 6.0, 1.0, ""},
                    TauCase{"oneThird", third, 1.5, ""}, TauCase{"justAboveOneThird", aboveThird, 1.5, ""},
                    TauCase{"firstRefusedAbove", std::nextafter(aboveThird, 1.0), std::nullopt, TooLarge},
                    TauCase{"infinity", inf, std::nullopt, TooLarge},
                    TauCase{"minusOneFifteenth", -1.0 / 15.0, 0.3, ""},
                    TauCase{"justBelowMinusOneFifteenth", std::nextafter(-1.0 / 15.0, -1.0), std::nullopt, TooSmall},
                    TauCase{"minus0_07", -0.07, std::nullopt, TooSmall},
                    TauCase{"minusInfinity", -inf, std::nullopt, TooSmall},
                    TauCase{"notANumber", std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::quiet_NaN(), ""}),
    [](const testing::TestParamInfo<TauCase>& info) { return std::string(info.param.name); });

TEST(CalcTauDirect, RefusalKeepsThePreviousTau) {
    auto engine = makeEngine({".."}, 0.1);
    const double before = Access::tau(*engine);
    // By the same formula 0.5 would give a tau of 2.0, too large, and -0.5 one of -1.0, too small.
    // One refusal from each side must leave the 0.8 of the engine's viscosity in place.
    EXPECT_THROW(Access::calcTau(*engine, 0.5), std::invalid_argument);
    EXPECT_THROW(Access::calcTau(*engine, -0.5), std::invalid_argument);
    EXPECT_BITEQ(Access::tau(*engine), before);
    // A valid value after the refusals still takes effect, so the unchanged tau above was not
    // merely stuck.
    Access::calcTau(*engine, 0.0);
    EXPECT_BITEQ(Access::tau(*engine), 0.5);
}

// A geometry whose reading fails at a chosen read, counting from 0.
class FailingGeometry : public GeoMatrix {
public:
    FailingGeometry(int sizeX, int sizeY, long failAt) : GeoMatrix(sizeX, sizeY), mFailAt(failAt) {}
    long reads() const { return mReads; }

protected:
    double get(int x, int y, int layer) const override {
        // The failing read is counted as well, so a failure at read n leaves the count at n + 1. A
        // number that is never reached turns the class into a plain read counter.
        if (mReads++ == mFailAt) throw std::runtime_error("geometry read failed");
        return GeoMatrix::get(x, y, layer);
    }

private:
    long mFailAt;
    // Mutable because get is const, yet has to count its calls.
    mutable long mReads = 0;
};

TEST(Construction, RefusesTheViscosityBeforeReadingTheGeometry) {
    // The very first read would throw a runtime_error, so an invalid_argument together with a read
    // count of 0 shows that the viscosity was checked first.
    const FailingGeometry geo(3, 2, 0);
    try {
        Engine engine(geo, -0.5, 1, -1, -1);
        FAIL() << "a viscosity of -0.5 was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), TooSmall);
    }
    EXPECT_EQ(geo.reads(), 0);
}

TEST(Construction, AFailureWhileReadingTheGeometryPassesOnAndLeaksNothing) {
    // 3 x 2 nodes: the field grids read four layers a node (reads 0 to 23), the count one
    // (reads 24 to 29). The sanitizer build sees that whatever was built goes again.
    for (long failAt : {0L, 1L, 13L, 23L, 24L, 29L}) {
        // The chosen reads are the first two, one in the middle and the last of the field grids,
        // then the first and the last of the count.
        SCOPED_TRACE("failing read " + std::to_string(failAt));
        const FailingGeometry geo(3, 2, failAt);
        try {
            Engine engine(geo, 0.1, 1, 0, 0);
            FAIL() << "construction went on after a failed read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "geometry read failed");
        }
        EXPECT_EQ(geo.reads(), failAt + 1) << "nothing is read after the failure";
    }
    // The reads are numbered 0 to 29, so number 30 is never reached and construction runs to its
    // end.
    const FailingGeometry whole(3, 2, 30);
    const Engine engine(whole, 0.1, 1, -1, -1);
    EXPECT_EQ(whole.reads(), 30) << "four layers a node for the fields, the code again for the count";
}

// --- field grids and node count ------------------------------------------------------------------

TEST(InitMatrices, EveryNodeCopiesCodeDensityAndVelocityWhateverItsCode) {
    GeoMatrix geo = geometryFromAscii({"V.#D", "x5o.", "..V#"}, {0.04, -0.02, 1.03});
    // Two nodes of the bottom row get codes that no picture sign stands for. They must be copied
    // as they are, NaN included.
    geo.SetCode(1, 0, 2.5);
    geo.SetCode(2, 0, std::numeric_limits<double>::quiet_NaN());
    for (int x = 0; x < geo.SizeX(); ++x) {
        for (int y = 0; y < geo.SizeY(); ++y) {
            // Density differs at every node, and the two velocity formulas weigh x and y
            // differently, so swapped axes or layers show up. Node (3, 2) gets density 1.32 and
            // velocity (0.025, 0.007).
            geo.SetDensity(x, y, 1.0 + x * 0.1 + y * 0.01);
            geo.SetVelocity(x, y, x * 0.013 - y * 0.007, -x * 0.005 + y * 0.011);
        }
    }
    const Engine engine(geo, 0.1, 7, -1, -1);
    ASSERT_EQ(Access::nx(engine), 4);
    ASSERT_EQ(Access::ny(engine), 3);
    EXPECT_EQ(Access::timeSteps(engine), 7);
    const auto layers = geo.Matrix();
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 3; ++y) {
            SCOPED_TRACE(testing::Message() << "node (" << x << ", " << y << ")");
            // Layer 2 of the matrix holds the code, 3 the density, and 4 and 5 the two velocity
            // components.
            EXPECT_BITEQ(Access::geomat(engine)[x][y], layers.Get(x, y, 2));
            EXPECT_BITEQ(engine.Rho()[x][y], layers.Get(x, y, 3));
            EXPECT_BITEQ(engine.Ux()[x][y], layers.Get(x, y, 4));
            EXPECT_BITEQ(engine.Uy()[x][y], layers.Get(x, y, 5));
        }
    }
    EXPECT_EQ(Access::f(engine), nullptr) << "construction builds no population grid";
}

TEST(CalcNumbNodes, CountsEveryNodeThatIsNotOutside) {
    struct Case {
        std::vector<std::string> picture;
        double expected;
    };
    // In the last picture the rows contribute 4, 2 and 2 nodes that are not x, which makes 8.
    const std::vector<Case> cases = {
        {{"..."}, 3.0},
        {{"x"}, 0.0},
        {{"xxx", "xxx"}, 0.0},
        {{"#V.D", "x5ox", "xx.#"}, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.front());
        const Engine engine(geometryFromAscii(c.picture), 0.1, 1, -1, -1);
        EXPECT_BITEQ(Access::numbNodes(engine), c.expected);
    }
    // Codes that match no rule still count.
    GeoMatrix geo = geometryFromAscii({"xx", "xx"});
    // Both nodes start as outside. Counting tests only for the outside code, so 2.5 and NaN each
    // add one and the result is 2.
    geo.SetCode(0, 0, 2.5);
    geo.SetCode(1, 1, std::numeric_limits<double>::quiet_NaN());
    const Engine engine(geo, 0.1, 1, -1, -1);
    EXPECT_BITEQ(Access::numbNodes(engine), 2.0);
}

// --- rest start ----------------------------------------------------------------------------------

TEST(InitDistributions, RestEquilibriumEverywhereButOutsideWhichStartsAtZero) {
    GeoMatrix geo = geometryFromAscii({"V.#D", "x5o.", "..Vx"}, {0.1, 0.02, 1.05});
    geo.SetCode(1, 0, 2.5);
    geo.SetCode(2, 0, std::numeric_limits<double>::quiet_NaN());
    Engine engine(geo, 0.1, 1, -1, -1);
    Access::initDistributions(engine);
    // Density 1 at rest, whatever density and velocity the geometry gives a node: the 1.05 and the
    // inflow velocity of the picture must not reach the populations.
    const Block rest = equilibrium(1.0, 0.0, 0.0);
    const Block zero{};
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 3; ++y) {
            SCOPED_TRACE(testing::Message() << "node (" << x << ", " << y << ")");
            // 4.0 is the code of an outside node. The nodes with 2.5 and NaN are not equal to it
            // and therefore start at rest like the others.
            const bool outside = geo.Matrix().Get(x, y, 2) == 4.0;
            expectBlockBitEq(populations(engine, x, y), outside ? zero : rest);
            // The field grids keep what the geometry put there.
            EXPECT_BITEQ(engine.Rho()[x][y], geo.Matrix().Get(x, y, 3));
            EXPECT_BITEQ(engine.Ux()[x][y], geo.Matrix().Get(x, y, 4));
        }
    }
}

TEST(InitDistributions, AllOutsideGivesNoNodesAndZeroPopulations) {
    // A geometry without a single flow node is not an error: both construction and the rest start
    // go through.
    auto engine = makeStartedEngine({"xxx", "xxx", "xxx"});
    EXPECT_BITEQ(Access::numbNodes(*engine), 0.0);
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) expectBlockBitEq(populations(*engine, x, y), Block{});
    }
}

TEST(InitDistributions, ReplacesAHeldGridWithAFreshRestState) {
    auto engine = makeStartedEngine({"..", ".."});
    // Nine different values, none of which belongs to the rest state, so any population left from
    // the old grid would be seen.
    setPopulations(*engine, 1, 1, Block{1, 2, 3, 4, 5, 6, 7, 8, 9});
    Access::initDistributions(*engine);  // the old grid is released (checked under the sanitizer)
    expectBlockBitEq(populations(*engine, 1, 1), equilibrium(1.0, 0.0, 0.0));
}

TEST(InitDistributions, WithoutFieldGridsFailsExplicitly) {
    auto engine = makeEngine({".."});
    Access::releaseGrids(*engine);
    // The start needs the field grids, and after a run they may be gone. The refusal must also
    // leave no half-built population grid behind.
    EXPECT_THROW(Access::initDistributions(*engine), std::logic_error);
    EXPECT_EQ(Access::f(*engine), nullptr);
}

// --- output node and data log --------------------------------------------------------------------

TEST(OutputNode, LoggerExactlyForANodeInsideTheGrid) {
    struct Case {
        int outX, outY;
        bool logger;
    };
    // The grid is 4 x 3.
    const Case cases[] = {{0, 0, true},   {3, 2, true},   {5, -1, false}, {-1, 0, false}, {-1, -1, false},
                          {4, 0, false},  {0, 3, false},  {-2, 1, false}, {2, 1, true}};
    TempFolder folder;
    const GeoMatrix geo = geometryFromAscii({"....", "....", "...."});
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "output node (" << c.outX << ", " << c.outY << ")");
        // Each case has a log file of its own, so a file written for an earlier node cannot pass
        // for a later one.
        const fs::path log = folder.path() / ("log" + std::to_string(index++) + ".txt");
        {
            // The engine is gone before the file is looked for, so the check below does not depend
            // on a log that is still open.
            const Engine engine(geo, 0.1, 1, c.outX, c.outY, log);
            EXPECT_EQ(Access::hasDataLogger(engine), c.logger);
            // A node outside the grid is kept as it was given, neither clamped nor reset to -1; it
            // only gets no logger.
            EXPECT_EQ(Access::outX(engine), c.outX);
            EXPECT_EQ(Access::outY(engine), c.outY);
        }
        EXPECT_EQ(fs::exists(log), c.logger);
    }
}

TEST(OutputNode, ALogThatCannotBeOpenedFailsConstructionAndLeaksNothing) {
    TempFolder folder;
    // The parent folder is never created, so opening the file must fail although the output node
    // (1, 1) lies inside the 3 x 2 grid.
    const fs::path unreachable = folder.path() / "missing-folder" / "log.txt";
    const GeoMatrix geo = geometryFromAscii({"...", "..."});
    // The field grids were built before the log: the sanitizer build sees that they go.
    EXPECT_THROW(Engine(geo, 0.1, 1, 1, 1, unreachable), std::runtime_error);
}

TEST(GetDataOutputNode, FindsTheFirstByXThenY) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> marks;
        int x, y;
        bool found;
    };
    const Case cases[] = {
        {"smaller x wins", {{3, 7}, {4, 0}}, 3, 7, true},
        {"same x, smaller y wins", {{3, 7}, {3, 2}}, 3, 2, true},
        {"origin", {{0, 0}, {5, 9}}, 0, 0, true},
        {"none", {}, -1, -1, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeoMatrix geo(6, 10);
        // 6.0 is the code the search looks for. With marks at (3, 7) and (4, 0) the first one
        // wins, because x is compared before y.
        for (const auto& [x, y] : c.marks) geo.SetCode(x, y, 6.0);
        // The output node is -1, -1, so this engine opens no log. The file must still be absent
        // after all searches.
        const Engine engine(geo, 0.1, 1, -1, -1, folder.path() / "never.txt");
        // Start values that no case expects, so the -1 of an unsuccessful search must really have
        // been written by the call.
        int x = 42;
        int y = 43;
        EXPECT_EQ(engine.getDataOutputNode(geo, x, y), c.found);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // It changes nothing in the engine.
        EXPECT_EQ(Access::outX(engine), -1);
        EXPECT_EQ(Access::outY(engine), -1);
        EXPECT_FALSE(Access::hasDataLogger(engine));
    }
    EXPECT_FALSE(fs::exists(folder.path() / "never.txt"));
}

TEST(GetDataOutputNode, RefusesAMatrixSmallerThanTheGrid) {
    const Engine engine(GeoMatrix(6, 10), 0.1, 1, -1, -1);
    GeoMatrix small(6, 9);
    // The mark sits on the first node searched. A search that started before comparing sizes would
    // find it and return, so the exception shows that the size is checked first.
    small.SetCode(0, 0, 6.0);
    int x = 0;
    int y = 0;
    try {
        engine.getDataOutputNode(small, x, y);
        FAIL() << "a 6 x 9 matrix was read over a 6 x 10 grid";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // The message must name both sizes, the one given and the one expected; the words around
        // them are left open.
        EXPECT_NE(what.find("6 x 9"), std::string::npos) << what;
        EXPECT_NE(what.find("6 x 10"), std::string::npos) << what;
    }
}

// --- accessors and teardown ----------------------------------------------------------------------

TEST(Accessors, SizeTauNueAndCopyFields) {
    GeoMatrix geo = geometryFromAscii({"..D", "V.."}, {0.05, 0.0, 1.02});
    // A viscosity of 1/6 gives a tau of exactly 1.0, which allows a comparison bit for bit.
    const Engine engine(geo, 1.0 / 6.0, 1, -1, -1);
    EXPECT_EQ(engine.SizeX(), 3);
    EXPECT_EQ(engine.SizeY(), 2);
    EXPECT_BITEQ(engine.Tau(), 1.0);
    EXPECT_BITEQ(engine.Nue(), 1.0 / 6.0);

    Strelo::LB::MC::LBFieldSnapshot snapshot;
    ASSERT_TRUE(engine.CopyFields(snapshot));
    ASSERT_EQ(snapshot.SizeX(), 3);
    ASSERT_EQ(snapshot.SizeY(), 2);
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 2; ++y) {
            EXPECT_BITEQ(snapshot.Rho()[x][y], engine.Rho()[x][y]);
            EXPECT_BITEQ(snapshot.Ux()[x][y], engine.Ux()[x][y]);
            EXPECT_BITEQ(snapshot.Uy()[x][y], engine.Uy()[x][y]);
        }
    }
    // The last row of a picture is y = 0. The D at the end of the upper row is therefore node (2,
    // 1), and the V at the start of the lower row is node (0, 0).
    EXPECT_BITEQ(snapshot.Rho()[2][1], 1.02);
    EXPECT_BITEQ(snapshot.Ux()[0][0], 0.05);
}

TEST(Accessors, AbsentAfterTheGridsAreReleased) {
    auto engine = makeStartedEngine({"...", "..."});
    Access::releaseGrids(*engine);
    EXPECT_EQ(engine->Rho(), nullptr);
    EXPECT_EQ(engine->Ux(), nullptr);
    EXPECT_EQ(engine->Uy(), nullptr);
    Strelo::LB::MC::LBFieldSnapshot snapshot;
    // The size of 1 x 1 differs from the engine's 3 x 2, so a copy that resized the snapshot
    // before failing would be noticed.
    snapshot.Resize(1, 1);
    EXPECT_FALSE(engine->CopyFields(snapshot));
    EXPECT_EQ(snapshot.SizeX(), 1) << "a failed copy leaves the snapshot untouched";
}

TEST(Teardown, ReleasesWhatIsHeldOnceAndShowsNothing) {
    // Each engine ends in another state; the sanitizer build catches a leak or a second free.
    MessageBoxRecorder boxes;
    TempFolder folder;
    {
        // Each block destroys its engine at the closing brace. This one has field grids but has
        // never had populations.
        auto constructed = makeEngine({"..", ".."});
    }
    {
        auto started = makeStartedEngine({"..", ".."});
    }
    {
        auto ended = makeStartedEngine({"..", ".."});
        Access::releaseGrids(*ended);  // as at the end of a run
        Access::releaseGrids(*ended);  // absent grids are skipped
    }
    {
        const Engine withLog(geometryFromAscii({"..", ".."}), 0.1, 1, 0, 0, folder.path() / "log.txt");
        // Makes sure that the logger really exists, since otherwise the block would only repeat
        // the teardown of a plain engine.
        ASSERT_TRUE(Access::hasDataLogger(withLog));
    }
    // The text after the check is evaluated only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown().front();
}

}  // namespace
