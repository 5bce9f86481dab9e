// Checkpoint files: a round trip keeps every bit, a run restarted from one goes on bit for bit,
// and a file that is not a whole checkpoint of this version is refused with a clear message.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/host/Checkpoint.h"
#include "CheckpointBytes.h"
#include "support/AsciiGeometry.h"
#include "support/EngineTestAccess.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Access = Strelo::LB::MC::LBComputationTestAccess;
namespace fs = std::filesystem;

// Runs a small engine on a fixed 12 x 6 geometry, saves its state to a file and checks what the
// reader gives back, fills in or refuses. The tests share channel() for the geometry, TempDir for
// the files and take(), which joins the engine's state and the geometry in one Checkpoint. Each
// engine goes through initDistributions before it is stepped or its state is taken. Older layouts
// and bad values are made by editing the bytes of a file the writer produced; the helpers for this
// renew the checksum, so that the reader has to judge the content itself.
const std::vector<std::string> Channel = {
    "############",
    "V.........oD",
    "V...##.....D",
    "V...##..x..D",
    "V..........D",
    "############",
};

// The origin and the spacing are neither 0 nor 1, so a round trip that dropped them and fell back
// on such plain values would fail the comparisons.
GeoMatrix channel() {
    return strelo_test::geometryFromAscii(Channel, {.inletUx = 0.04, .outletRho = 1.0, .originX = -2.5, .spacing = 0.5});
}

// A directory that lives as long as one test. The process id in its name keeps test processes that
// run at the same time apart; tests within one process get the same path one after the other,
// which works because each destructor clears it. Two objects alive at once in one process would
// share the directory, and the first to go would delete the files of the other.
struct TempDir {
    TempDir() : path(fs::temp_directory_path() / ("strelo-checkpoint-" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor, which would end the process. The code is dropped because leftovers don't
        // change a test's result.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Builds the checkpoint from three sources: the engine gives the state, `geo` the layers, origin
// and spacing, and the arguments the rest. Nothing here compares them, so the caller must pass the
// geometry the engine was built on. `step` is only a label and need not equal the steps really
// run; some tests save an engine that was never stepped.
strelo_sim::Checkpoint take(const LBComputationMCUnsafe& engine, const GeoMatrix& geo, Collision collision,
                            std::int64_t step, std::optional<double> mrtFluxRate = std::nullopt) {
    strelo_sim::Checkpoint c;
    c.collision = collision;
    c.mrtFluxRate = mrtFluxRate;
    // Set for TRT alone, because the writer refuses TRT without the parameter and also refuses
    // LBGK with one.
    if (collision == Collision::TRT) c.trtMagic = Strelo::LB::MC::DefaultTrtMagic;
    // A fixed value, not read from the engine: every engine in these tests has to be built with
    // 0.04, or the saved viscosity would not be the one it ran with.
    c.nue = 0.04;
    c.step = step;
    c.originX = geo.OriginX();
    c.originY = geo.OriginY();
    c.spacing = geo.Spacing();
    c.layers = strelo_sim::LayersOf(geo);
    // The state is copied inside an EXPECT, which records a failure but goes on, since a function
    // that returns a value cannot use ASSERT.
    EXPECT_TRUE(engine.CopyState(c.state));
    return c;
}

// Compares the bytes instead of using ==, so that 0.0 and -0.0 count as different and equal NaN
// patterns as the same. The sizes are compared first, which keeps memcmp from reading past the
// shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Steps one engine 12 times, saves it, builds a second engine from nothing but the file, and then
// steps both 19 times. A value lost or rounded on the way would make the two drift apart, and the
// comparison at step 31 allows no tolerance. The operators use the same file name in turn, so each
// pass also writes over the file of the one before.
TEST(Checkpoint, ARunRestartedFromItsFileGoesOnBitForBit) {
    TempDir dir;
    for (const Strelo::LB::MC::CollisionRow& row : Strelo::LB::MC::CollisionRows) {
        const Collision op = row.collision;
        SCOPED_TRACE(row.name);
        const GeoMatrix geo = channel();
        LBComputationMCUnsafe original(geo, 0.04, 1, -1, -1);
        Access::initDistributions(original);
        Access::stepFast(original, op, 12);
        const fs::path file = dir.path / "run.checkpoint";
        strelo_sim::WriteCheckpoint(file, take(original, geo, op, 12));
        {
            // The operator's byte is its value in Collision: 0 LBGK, 1 MRT, 2 TRT.
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses around the first iterator make this a variable; without them
            // the line would declare a function.
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An ASSERT, because the next check indexes the string at this offset, 8 + 4 + 4 + 4 =
            // 20, and must not run on a shorter file.
            ASSERT_GT(bytes.size(), strelo_sim_test::CheckpointOperatorAt);
            EXPECT_EQ(static_cast<unsigned char>(bytes[strelo_sim_test::CheckpointOperatorAt]),
                      Strelo::LB::MC::CollisionIndex(op));
        }

        // From here to the second engine, everything comes out of `read`: geometry, viscosity and
        // state. Passing `geo` or 0.04 again would hide a field the file had lost.
        const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
        EXPECT_EQ(read.step, 12);
        EXPECT_EQ(read.collision, op);
        EXPECT_EQ(read.nue, 0.04);
        const GeoMatrix restoredGeo = strelo_sim::GeometryOf(read);
        EXPECT_TRUE(sameBits(strelo_sim::LayersOf(restoredGeo), strelo_sim::LayersOf(geo)));
        EXPECT_EQ(restoredGeo.Spacing(), 0.5);
        EXPECT_EQ(restoredGeo.OriginX(), -2.5);

        LBComputationMCUnsafe restarted(restoredGeo, read.nue, 1, -1, -1);
        Access::initDistributions(restarted);
        // Restoring comes after initDistributions and before the first step, so that the second
        // engine goes on from the saved populations and not from the starting ones.
        restarted.RestoreState(read.state);
        // The first engine simply goes on from step 12; 12 + 19 gives the 31 that both checkpoints
        // below are labelled with.
        Access::stepFast(original, op, 19);
        Access::stepFast(restarted, op, 19);
        const strelo_sim::Checkpoint a = take(original, geo, op, 31);
        const strelo_sim::Checkpoint b = take(restarted, restoredGeo, op, 31);
        EXPECT_TRUE(sameBits(a.state.populations, b.state.populations));
        EXPECT_TRUE(sameBits(a.state.rho, b.state.rho));
        EXPECT_TRUE(sameBits(a.state.ux, b.state.ux));
        EXPECT_TRUE(sameBits(a.state.uy, b.state.uy));
        EXPECT_TRUE(sameBits(a.state.codes, b.state.codes));
    }
}

// Feeds the reader one bad file after another and checks that each is refused for its own reason.
// The expected messages also pin the order of the checks: the wrong version and the wrong lengths
// are left with a checksum that no longer fits, and yet must be reported as version or length and
// not as damage.
TEST(Checkpoint, RefusesWhatIsNotAWholeCheckpointOfThisVersion) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    Access::stepFast(engine, Collision::LBGK, 3);
    const fs::path good = dir.path / "good.checkpoint";
    strelo_sim::WriteCheckpoint(good, take(engine, geo, Collision::LBGK, 3));
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // `contents` is the whole file and `message` a piece of the error text that must appear, not
    // the full text.
    struct Case {
        const char* what;
        // A std::string and not a C string, because checkpoint bytes include zeros, at which a C
        // string would end.
        std::string contents;
        const char* message;
    };
    std::string otherVersion = bytes;
    // Byte 8 is the lowest byte of the version number, CheckpointVersionAt, on a little-endian
    // machine, so 4 becomes 5. The checksum is left as it was on purpose.
    otherVersion[8] = 5;
    std::string flipped = bytes;
    // The XOR turns over exactly one bit, so the byte is sure to differ from the original whatever
    // it held, and a CRC-32 detects any single changed bit.
    flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x10);
    // The cases built with a `with...` helper carry a matching checksum and differ from the good
    // file in one field, so the message has to come from the check of that field. The others are
    // raw: unrelated bytes, a wrong length, or one bit changed under the old checksum.
    const Case cases[] = {
        {"empty", "", "is not a strelo-sim checkpoint"},
        {"another kind of file", std::string(200, 'x'), "is not a strelo-sim checkpoint"},
        {"another version", otherVersion, "has version 5; this program reads versions 1 to 4"},
        {"a Smagorinsky constant above the limit", strelo_sim_test::withSmagorinsky(bytes, 0.75),
         "names the Smagorinsky constant 0.75; expected a finite number from 0 to 0.5"},
        {"a Smagorinsky constant that is not a number",
         strelo_sim_test::withSmagorinsky(bytes, std::numeric_limits<double>::quiet_NaN()),
         "names the Smagorinsky constant nan; expected a finite number from 0 to 0.5"},
        {"openings no row has", strelo_sim_test::withOpenings(bytes, 2),
         "names rule 2 of the openings; expected 0 (equilibrium) or 1 (regularized)"},
        {"periodic edges no axis names", strelo_sim_test::withPeriodicEdges(bytes, 4),
         "names periodic edges 4; expected 0 (none), 1 (x), 2 (y) or 3 (xy)"},
        {"a body force that is not finite",
         strelo_sim_test::withBodyForce(bytes, 1e-5, std::numeric_limits<double>::infinity()),
         "names the body force 1e-05,inf; expected finite numbers"},
        {"a flux rate for LBGK", strelo_sim_test::withFluxRate(bytes, 1.92),
         "names the MRT energy-flux rate 1.92 for LBGK; expected NaN"},
        {"an operator no row has", strelo_sim_test::withOperator(bytes, 3),
         "names collision operator 3; expected 0 (LBGK), 1 (MRT) or 2 (TRT)"},
        {"a magic parameter for LBGK", strelo_sim_test::withTrtMagic(bytes, 0.25),
         "names the TRT magic parameter 0.25 for LBGK; expected NaN"},
        {"cut short", bytes.substr(0, bytes.size() - 100), "bytes; expected"},
        {"one byte longer", bytes + "x", "bytes; expected"},
        {"a damaged byte", flipped, "does not match its checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path / "bad.checkpoint";
        {
            // The stream has its own block so that it is flushed and closed before the reader
            // opens the file.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.contents;
        }
        try {
            (void)strelo_sim::ReadCheckpoint(file);
            // Reached only when the reader did not throw. It records the failure and lets the loop
            // go on to the remaining cases.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The error must also name the file, so that a user with several checkpoints can tell
            // which one was refused.
            EXPECT_NE(std::string(e.what()).find("bad.checkpoint"), std::string::npos) << e.what();
        }
    }
    // Paths that cannot be read as a file, a directory and a missing name, must end in the same
    // exception type as bad content, so a caller needs one handler for both.
    EXPECT_THROW((void)strelo_sim::ReadCheckpoint(dir.path), std::runtime_error);
    EXPECT_THROW((void)strelo_sim::ReadCheckpoint(dir.path / "missing"), std::runtime_error);
}

// The MRT energy-flux rate goes and comes back as it was: fixed, or following tau (NaN).
TEST(Checkpoint, KeepsTheMrtFluxRate) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    const fs::path file = dir.path / "mrt.checkpoint";
    // The order of the two rates matters below: the file left behind by the last pass is the one
    // with 1.92, and the forged rate is put into that one.
    for (const std::optional<double> rate : {std::optional<double>{}, std::optional<double>{1.92}}) {
        SCOPED_TRACE(rate ? "fixed" : "follows tau");
        strelo_sim::WriteCheckpoint(file, take(engine, geo, Collision::MRT, 5, rate));
        // Compares the optionals themselves, so an empty one matches only an empty one. The NaN
        // that stands for it in the file must not come back as a number, which would compare
        // unequal even to itself.
        EXPECT_EQ(strelo_sim::ReadCheckpoint(file).mrtFluxRate, rate);
    }
    // A rate outside (0, 2) under a valid checksum is refused; one for LBGK is not written.
    {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read. `bytes` was filled earlier, so truncating the file here loses nothing.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::withFluxRate(bytes, 2.5);
    }
    try {
        (void)strelo_sim::ReadCheckpoint(file);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("names the MRT energy-flux rate 2.5; expected above 0 and below 2"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(strelo_sim::WriteCheckpoint(dir.path / "lbgk.checkpoint", take(engine, geo, Collision::LBGK, 5, 1.92)),
                 std::runtime_error);
    // The refused write must leave no file behind, since a partial one could later be mistaken for
    // a checkpoint.
    EXPECT_FALSE(fs::exists(dir.path / "lbgk.checkpoint"));
}

// TRT's magic parameter goes and comes back as it was; a file of version 2, which has none, reads
// as TRT at 3/16; one that is not a finite number above 0 is neither written nor read.
TEST(Checkpoint, KeepsTheTrtMagicParameter) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    const fs::path file = dir.path / "trt.checkpoint";
    strelo_sim::Checkpoint taken = take(engine, geo, Collision::TRT, 5);
    // Differs from 3/16, so that the version 2 read below can tell the default from a kept value.
    taken.trtMagic = 0.25;
    strelo_sim::WriteCheckpoint(file, taken);
    EXPECT_EQ(strelo_sim::ReadCheckpoint(file).trtMagic, 0.25);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // asVersion2 cuts the 0.25 out of the bytes, so the 0.1875 expected next can only come from
    // the reader's default.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::asVersion2(bytes);
    EXPECT_EQ(strelo_sim::ReadCheckpoint(file).trtMagic, 3.0 / 16.0);
    // Each bad value goes to the reader through forged bytes and to the writer through the
    // structure. The forgeries start from `bytes`, still in the current layout; the file on disk
    // is version 2 by now and has no such field at that offset.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(testing::Message() << "magic " << bad);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::withTrtMagic(bytes, bad);
        try {
            (void)strelo_sim::ReadCheckpoint(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("for TRT; expected a finite number above 0"), std::string::npos)
                << e.what();
        }
        taken.trtMagic = bad;
        EXPECT_THROW(strelo_sim::WriteCheckpoint(dir.path / "bad.checkpoint", taken), std::runtime_error);
    }
    taken.trtMagic.reset();
    EXPECT_THROW(strelo_sim::WriteCheckpoint(dir.path / "bad.checkpoint", taken), std::runtime_error)
        << "TRT without its magic parameter";
    strelo_sim::Checkpoint lbgk = take(engine, geo, Collision::LBGK, 5);
    lbgk.trtMagic = 0.25;
    EXPECT_THROW(strelo_sim::WriteCheckpoint(dir.path / "bad.checkpoint", lbgk), std::runtime_error);
    // One check covers all six refused writes, four from the loop and the two after it, as they
    // share this name.
    EXPECT_FALSE(fs::exists(dir.path / "bad.checkpoint"));
}

// A file of version 1, which has no flux rate, reads as it was written: its MRT rate follows tau.
TEST(Checkpoint, ReadsVersion1Files) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    // Moves the populations away from their starting values, so that the comparison at the end
    // isn't made on a fresh state.
    Access::stepFast(engine, Collision::MRT, 7);
    const fs::path file = dir.path / "v1.checkpoint";
    const strelo_sim::Checkpoint taken = take(engine, geo, Collision::MRT, 7);
    strelo_sim::WriteCheckpoint(file, taken);
    {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::asVersion1(bytes);
    }
    const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
    EXPECT_EQ(read.collision, Collision::MRT);
    EXPECT_FALSE(read.mrtFluxRate);
    EXPECT_EQ(read.step, 7);
    EXPECT_EQ(read.nue, 0.04);
    EXPECT_EQ(read.spacing, 0.5);
    EXPECT_TRUE(sameBits(read.layers, taken.layers));
    EXPECT_TRUE(sameBits(read.state.populations, taken.state.populations));
    EXPECT_TRUE(sameBits(read.state.uy, taken.state.uy));
}

// The periodic edges and the body force go and come back as they were; a file of version 2,
// which has neither, reads with none and the rest of its content.
TEST(Checkpoint, KeepsThePeriodicEdgesAndTheBodyForceAndReadsVersion2Files) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    Access::stepFast(engine, Collision::MRT, 4);
    const fs::path file = dir.path / "periodic.checkpoint";
    for (const Strelo::LB::MC::PeriodicEdgesRow& row : Strelo::LB::MC::PeriodicEdgesRows) {
        SCOPED_TRACE(row.spelling);
        strelo_sim::Checkpoint taken = take(engine, geo, Collision::MRT, 4, 1.92);
        taken.periodic = row.edges;
        // Two different sizes and signs, so that swapped components or a lost sign would show.
        taken.bodyForce = {2e-6, -3e-7};
        strelo_sim::WriteCheckpoint(file, taken);
        const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
        EXPECT_EQ(read.periodic, row.edges);
        // The pair stands in parentheses because the preprocessor would otherwise take the comma
        // inside its braces as one between macro arguments.
        EXPECT_EQ(read.bodyForce, (std::pair{2e-6, -3e-7}));
    }
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The 40 bytes removed for version 2 start after the flux rate, which is why 1.92 is still
    // expected below while the edges and the force fall back to none.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::asVersion(bytes, 2);
    const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
    EXPECT_EQ(read.periodic, Strelo::LB::MC::PeriodicEdges{});
    EXPECT_EQ(read.bodyForce, (std::pair{0.0, 0.0}));
    EXPECT_EQ(read.mrtFluxRate, 1.92);
    EXPECT_EQ(read.step, 4);
    EXPECT_TRUE(sameBits(read.layers, strelo_sim::LayersOf(geo)));
}

}  // namespace

namespace {

// The rule of the openings is kept; a version 2 file, which has none, reads as the reset.
TEST(Checkpoint, KeepsTheOpeningsAndReadsVersion2AsTheReset) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    strelo_sim::Checkpoint taken = take(engine, geo, Collision::LBGK, 3);
    // Not the rule an older file falls back to, so the two reads below must give different
    // answers.
    taken.openings = Strelo::LB::MC::Openings::Regularized;
    const fs::path file = dir.path / "regularized.checkpoint";
    strelo_sim::WriteCheckpoint(file, taken);
    EXPECT_EQ(strelo_sim::ReadCheckpoint(file).openings, Strelo::LB::MC::Openings::Regularized);
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const fs::path v2 = dir.path / "v2.checkpoint";
    std::ofstream(v2, std::ios::binary) << strelo_sim_test::asVersion(bytes, 2);
    const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(v2);
    EXPECT_EQ(read.openings, Strelo::LB::MC::Openings::Equilibrium);
    EXPECT_EQ(read.step, 3);
    EXPECT_TRUE(sameBits(read.state.populations, taken.state.populations));
}

// --- the Smagorinsky constant (version 4) ---
// The constant goes and comes back as it was; a version 3 file, which has none, reads as no
// model with the rest of its content; a constant out of range is not written.
TEST(Checkpoint, KeepsTheSmagorinskyConstantAndReadsVersion3AsNone) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    Access::stepFast(engine, Collision::TRT, 3);
    const fs::path file = dir.path / "subgrid.checkpoint";
    strelo_sim::Checkpoint taken = take(engine, geo, Collision::TRT, 3);
    taken.trtMagic = 0.25;
    taken.bodyForce = {1e-6, 0.0};
    // Both ends of the range, 0 and 0.5, are allowed and must pass. The last pass leaves 0.5 in
    // the file, so the 0.0 read from version 3 comes from the missing field and not from the saved
    // value.
    for (const double cs : {0.0, 0.17, 0.5}) {
        SCOPED_TRACE("Cs " + std::to_string(cs));
        taken.smagorinsky = cs;
        strelo_sim::WriteCheckpoint(file, taken);
        EXPECT_EQ(strelo_sim::ReadCheckpoint(file).smagorinsky, cs);
    }
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::asVersion(bytes, 3);
    const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
    EXPECT_EQ(read.smagorinsky, 0.0);
    EXPECT_EQ(read.trtMagic, 0.25);
    EXPECT_EQ(read.bodyForce, (std::pair{1e-6, 0.0}));
    EXPECT_EQ(read.step, 3);
    EXPECT_TRUE(sameBits(read.state.populations, taken.state.populations));
    // One value below the range, one just above it and one that is not finite. The message is
    // matched only from its tail on, because the part before it contains the value.
    for (const double bad : {-0.1, 0.6, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE("Cs " + std::to_string(bad));
        taken.smagorinsky = bad;
        try {
            strelo_sim::WriteCheckpoint(dir.path / "bad.checkpoint", taken);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("; expected a finite number from 0 to 0.5"), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.path / "bad.checkpoint"));
    }
}
// --- end of the Smagorinsky constant ---

}  // namespace

namespace {

// -- the walls

// The channel's cuts: the links from the fluid around the block of four wall nodes.
std::vector<Strelo::LB::MC::WallCut> blockCuts() {
    return {{3, 3, 1, 0.25}, {3, 2, 5, 1.0}, {6, 3, 3, 0.75}, {4, 1, 2, 0.125}};
}

// The rule of the walls and the cuts are kept (sorted); a version 3 file, which has neither,
// reads as staircase walls without cuts and the rest of its content.
TEST(Checkpoint, KeepsTheWallsAndTheirCutsAndReadsVersion3AsTheStaircase) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    Access::stepFast(engine, Collision::LBGK, 2);
    const fs::path file = dir.path / "walls.checkpoint";
    std::vector<Strelo::LB::MC::WallCut> sorted = blockCuts();
    // Orders by the link alone and leaves q out, since a link may have only one cut. The result is
    // (3,2,5), (3,3,1), (4,1,2), (6,3,3).
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::tie(a.x, a.y, a.direction) < std::tie(b.x, b.y, b.direction);
    });
    for (const Strelo::LB::MC::WallsRow& row : Strelo::LB::MC::WallsRows) {
        SCOPED_TRACE(row.spelling);
        strelo_sim::Checkpoint taken = take(engine, geo, Collision::LBGK, 2);
        taken.walls = row.walls;
        taken.cuts = blockCuts();
        strelo_sim::WriteCheckpoint(file, taken);
        const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
        EXPECT_EQ(read.walls, row.walls);
        EXPECT_EQ(read.cuts, sorted);
        EXPECT_TRUE(sameBits(read.state.populations, taken.state.populations));
        EXPECT_TRUE(sameBits(read.layers, taken.layers));
    }
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // asVersion3 reads the count of cuts from the bytes to know how much to remove: 16 + 4 * 24 =
    // 112 bytes for the walls, then 8 for the Smagorinsky constant.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << strelo_sim_test::asVersion3(bytes);
    const strelo_sim::Checkpoint read = strelo_sim::ReadCheckpoint(file);
    EXPECT_EQ(read.walls, Strelo::LB::MC::Walls::Staircase);
    EXPECT_TRUE(read.cuts.empty());
    EXPECT_EQ(read.step, 2);
    // The engine has not been stepped since the loop, so taking its state again gives the
    // populations that were saved.
    EXPECT_TRUE(sameBits(read.state.populations, take(engine, geo, Collision::LBGK, 2).state.populations));
}

// A file whose walls or cuts no run can have is refused naming them; so is a checkpoint to
// write with such cuts, which leaves no file.
TEST(Checkpoint, RefusesWallsAndCutsNoRunHas) {
    TempDir dir;
    const GeoMatrix geo = channel();
    LBComputationMCUnsafe engine(geo, 0.04, 1, -1, -1);
    Access::initDistributions(engine);
    strelo_sim::Checkpoint taken = take(engine, geo, Collision::LBGK, 0);
    taken.walls = Strelo::LB::MC::Walls::Interpolated;
    // Already in sorted order, so cut 0 and cut 1 in the file are these two and the indices given
    // to withCut hit the intended one.
    taken.cuts = {{3, 3, 1, 0.25}, {6, 3, 3, 0.75}};
    const fs::path good = dir.path / "good.checkpoint";
    strelo_sim::WriteCheckpoint(good, taken);
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Case {
        const char* what;
        std::string contents;
        const char* message;
    };
    using strelo_sim_test::withCut;
    // Each case breaks one rule. x 12 is one past the last column, 11. Cuts must rise strictly by
    // x, y and direction, so a repeat of (3,3,1) fails as well as (2,3,3) after it. A count of 3
    // with two cuts stored passes the limit per node and fails on the length. 12 * 6 * 8 + 1 = 577
    // is one above the limit of 576 and must be named as such, so that limit is checked before the
    // length.
    const Case cases[] = {
        {"walls no row has", strelo_sim_test::withWalls(bytes, 3),
         "names rule 3 of the walls; expected 0 (staircase), 1 (interpolated) or 2 (quadratic)"},
        {"a cut outside the grid", withCut(bytes, 1, 12, 3, 3, 0.75),
         "names cut 1 (node 12,3, direction 3), which lies outside the 12 x 6 grid"},
        {"a cut along no direction", withCut(bytes, 0, 3, 3, 0, 0.25),
         "names cut 0 (node 3,3, direction 0), which has no direction of a wall link; expected 1 to 8"},
        {"a cut at q 0", withCut(bytes, 0, 3, 3, 1, 0.0),
         "names cut 0 (node 3,3, direction 1), which has q 0; expected above 0 and at most 1"},
        {"a cut beyond its link", withCut(bytes, 1, 6, 3, 3, 1.5), "which has q 1.5; expected above 0 and at most 1"},
        {"a cut that is not a number", withCut(bytes, 1, 6, 3, 3, std::numeric_limits<double>::quiet_NaN()),
         "which has q nan"},
        {"two cuts of one link", withCut(bytes, 1, 3, 3, 1, 0.5),
         "names cut 1 (node 3,3, direction 1) after a cut of the same or a later link"},
        {"cuts out of order", withCut(bytes, 1, 2, 3, 3, 0.5), "expected the cuts sorted by x, y and direction"},
        {"more cuts than bytes", strelo_sim_test::withCutCount(bytes, 3), "bytes; expected"},
        {"more cuts than links", strelo_sim_test::withCutCount(bytes, 12 * 6 * 8 + 1),
         "names 577 cuts of wall links for its 12 x 6 grid; expected at most 8 per node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path / "bad.checkpoint";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.contents;
        try {
            (void)strelo_sim::ReadCheckpoint(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.checkpoint"), std::string::npos) << e.what();
        }
    }
    struct WriteCase {
        std::vector<Strelo::LB::MC::WallCut> cuts;
        const char* message;
    };
    // The writer sorts its cuts, so a wrong order is no error here, but a bad direction or a
    // repeated link still is. The repeat counts although the two q differ.
    for (const WriteCase& w : {WriteCase{{{3, 3, 9, 0.5}}, "the cut 0 (node 3,3, direction 9) to save has no direction"},
                               WriteCase{{{3, 3, 1, 0.5}, {3, 3, 1, 0.25}},
                                         "cut the link of cut 1 (node 3,3, direction 1) twice"}}) {
        SCOPED_TRACE(w.message);
        // A copy, so that the valid `taken` is not changed from one case to the next.
        strelo_sim::Checkpoint bad = taken;
        bad.cuts = w.cuts;
        const fs::path file = dir.path / "unwritten.checkpoint";
        try {
            strelo_sim::WriteCheckpoint(file, bad);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(w.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(file));
    }
}

// -- end of the walls

}  // namespace
