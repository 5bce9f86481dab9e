// Checkpoints and restarts, the run's record run.json and the output folder's claim: end to
// end through the built program, and the file-name rules directly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apps/host/Checkpoint.h"
#include "apps/host/Scenarios.h"
#include "CheckpointBytes.h"
#include "Options.h"
#include "RunRecord.h"
#include "SimProcess.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using strelo_sim_test::RunResult;

// Sorted because directory_iterator gives no fixed order, and the tests compare whole listings
// with ==. A missing folder counts as empty, so a refused run that made no folder still compares
// cleanly. Only the top level is listed, but folders, links and dot names are in it, so a leftover
// temporary shows up.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first list is taken by value, so the shared constants such as Tiny and Cavity6 stay as they
// are and the options of b come after those of the case.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The raw value of a top-level key of run.json, which writes one key per line.
std::string jsonValue(const std::string& json, const std::string& key) {
    // The newline and the two spaces tie the match to a key at the top level, so the same word
    // inside a value or deeper down is not taken. The closing quote keeps "steps" from matching
    // "steps_done".
    const std::string head = "\n  \"" + key + "\": ";
    const std::size_t at = json.find(head);
    // A readable marker instead of an empty string: the comparison in the calling test then fails
    // and its output names the key that was not found.
    if (at == std::string::npos) return "<missing " + key + ">";
    const std::size_t from = at + head.size();
    // If no newline follows, find gives npos and the count becomes very large; substr then stops
    // at the end of the text.
    std::string value = json.substr(from, json.find('\n', from) - from);
    // The last key of the object has no comma after it, the others do. Strings keep their quotes,
    // which is why the tests expect values such as "\"done\"".
    if (!value.empty() && value.back() == ',') value.pop_back();
    return value;
}

// Runs the built program with the test's own folder dir as its working folder. Relative names on
// the command line, such as b/checkpoint.bin, are therefore found by the tests under dir, and a
// run without --out writes to dir/out.
class StreloSimRuns : public strelo_sim_test::TempFolder {
protected:
    // A timeout is reported with EXPECT and the result still returned, since an ASSERT cannot be
    // used in a function that returns a value. The caller checks the exit code itself. An empty
    // interruptWhen lets the run go to its own end.
    RunResult sim(const std::vector<std::string>& args, const strelo_sim_test::InterruptWhen& interruptWhen = {}) {
        RunResult r = strelo_sim_test::runProgram(STRELO_SIM_PATH, args, dir, std::chrono::seconds(120), interruptWhen);
        EXPECT_FALSE(r.timedOut) << "strelo-sim did not end in time; stderr:\n" << r.err;
        return r;
    }
};

// Checkpoint and restart --------------------------------------------------------------------

struct RestartCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> args;  // the case; --steps, --out and the checkpoint options are added
    long long n;                    // the checkpoint step; the full run goes to 2n
    // For the cavity this is the resolution plus two: 8 gives 10. After a resize it is the new
    // grid's width, not the one the run began with.
    int checkpointNx;               // the grid at the checkpoint
    bool version1 = false;          // the checkpoint rewritten in the version 1 layout
};

// TempFolder already brings GoogleTest's fixture base, so only WithParamInterface is added here;
// TestWithParam would bring a second one.
class RestartRun : public StreloSimRuns, public ::testing::WithParamInterface<RestartCase> {};

// A run stopped at a checkpoint and restarted from it gives the same files as one that never
// stopped: the last VTK file to the byte, and the probe rows after the checkpoint.
TEST_P(RestartRun, GoesOnBitForBitFromTheCheckpoint) {
    // Three runs of one case: a goes from 0 to 2n without a stop, b from 0 to n with a checkpoint
    // at its end, and c from that checkpoint to 2n. With n 20, c does steps 21 to 40 and must
    // match the second half of a.
    const RestartCase& c = GetParam();
    const std::string n = std::to_string(c.n);
    const std::string twoN = std::to_string(2 * c.n);
    ASSERT_EQ(sim(concat(c.args, {"--steps", twoN, "--out", "a"})).exitCode, 0);
    // With --checkpoint-every equal to --steps the only checkpoint falls on the last step, so the
    // file holds exactly step n.
    const RunResult b = sim(concat(c.args, {"--steps", n, "--checkpoint-every", n, "--out", "b"}));
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const strelo_sim::Checkpoint saved = strelo_sim::ReadCheckpoint(dir / "b" / "checkpoint.bin");
    EXPECT_EQ(saved.step, c.n);
    EXPECT_EQ(saved.state.nx, c.checkpointNx) << "the geometry current at the checkpoint's step";
    if (c.version1) {
        const std::string v1 = strelo_sim_test::asVersion1(strelo_sim_test::readFile(dir / "b" / "checkpoint.bin"));
        // The stream is a temporary, closed at the end of this statement, so the rewritten file is
        // complete on disk before the restart below reads it. Binary mode keeps the bytes from
        // being translated.
        std::ofstream(dir / "b" / "checkpoint.bin", std::ios::binary | std::ios::trunc) << v1;
    }
    const RunResult r = sim(concat(c.args, {"--steps", twoN, "--restart", "b/checkpoint.bin", "--out", "c"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The step is padded with zeros to six digits: 40 gives flow_000040.vti. The count of zeros is
    // unsigned, so 2n must stay below 1000000 or the subtraction wraps around.
    const std::string last = "flow_" + std::string(6 - twoN.size(), '0') + twoN + ".vti";
    const std::string a = strelo_sim_test::readFile(dir / "a" / last);
    // Two empty texts would also be equal, so the comparison below proves something only once this
    // one is known to have content.
    ASSERT_FALSE(a.empty());
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole VTK
    // files.
    EXPECT_TRUE(a == strelo_sim_test::readFile(dir / "c" / last)) << last << " differs from the uninterrupted run's";
    // The restarted run writes from the checkpoint on only.
    EXPECT_FALSE(fs::exists(dir / "c" / ("flow_" + std::string(6 - n.size(), '0') + n + ".vti")));

    const std::vector<std::string> rowsA = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "a" / "probes.csv"));
    const std::vector<std::string> rowsC = strelo_sim_test::lines(strelo_sim_test::readFile(dir / "c" / "probes.csv"));
    // One header line and one row per step: with n 20 that is 41 lines for the full run and 21 for
    // the restarted one. Both sizes are asserted because the loop below indexes the rows without a
    // check of its own.
    ASSERT_EQ(rowsA.size(), static_cast<std::size_t>(2 * c.n + 1));
    ASSERT_EQ(rowsC.size(), static_cast<std::size_t>(c.n + 1));
    EXPECT_EQ(rowsC.front(), rowsA.front());
    // Row 0 is the header, so row i of the restarted run belongs to step n + i. With n 20 its row
    // 1 is held against row 21 of the full run. The rows are compared as text, so a difference in
    // the last printed digit fails.
    for (long long i = 1; i <= c.n; ++i) EXPECT_EQ(rowsC[i], rowsA[c.n + i]) << "row " << i;

    // The collection's entry for the last file carries the same world time.
    const std::string pvdA = strelo_sim_test::readFile(dir / "a" / "flow.pvd");
    const std::string pvdC = strelo_sim_test::readFile(dir / "c" / "flow.pvd");
    // The group catches the timestep's text, and [^>]* keeps the match inside one tag, so the time
    // found belongs to the same entry as the file name.
    const std::regex entry("<DataSet timestep=\"([^\"]*)\"[^>]*file=\"" + last + "\"");
    std::smatch ma, mc;
    // The match results point into the searched string, so pvdA and pvdC must be named variables
    // that outlive them.
    ASSERT_TRUE(std::regex_search(pvdA, ma, entry)) << pvdA;
    ASSERT_TRUE(std::regex_search(pvdC, mc, entry)) << pvdC;
    EXPECT_EQ(ma[1].str(), mc[1].str());
    // The count goes on from the checkpoint's: with n 20 the restarted run does 20 steps itself
    // but records 40.
    EXPECT_EQ(jsonValue(strelo_sim_test::readFile(dir / "c" / "run.json"), "steps_done"), twoN);
}

// In each case n is a multiple of --every, so the full run has a file at step n and its absence
// from the restarted run's folder means something. The resize at step 30 lies between output steps
// 20 and 40, before the checkpoint at 40. Any new option that changes the physics wants a case
// here, since a value missing from the checkpoint would show as a difference at step 2n.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartRun,
    ::testing::Values(RestartCase{"CavityLbgk",
                                  {"--scenario", "cavity", "--resolution", "8", "--every", "10", "--vtk", "--probe",
                                   "4,6", "--quiet"},
                                  20,
                                  10},
                      // A resize before the checkpoint: the checkpoint holds the new grid, and the
                      // world time sums the two time steps.
                      RestartCase{"ChannelMrtAfterAResize",
                                  {"--scenario", "channel", "--resolution", "6", "--collision", "mrt", "--resize-at",
                                   "30:1.5", "--every", "20", "--vtk", "--probe", "3,3", "--quiet"},
                                  40,
                                  38},
                      RestartCase{"CavityMrtFluxRate",
                                  {"--scenario", "cavity", "--resolution", "8", "--collision", "mrt", "--mrt-flux-rate",
                                   "1.92", "--every", "10", "--vtk", "--probe", "4,6", "--quiet"},
                                  20,
                                  10},
                      RestartCase{"CavityTrtMagic",
                                  {"--scenario", "cavity", "--resolution", "8", "--collision", "trt", "--trt-magic",
                                   "0.25", "--every", "10", "--vtk", "--probe", "4,6", "--quiet"},
                                  20,
                                  10},
                      // Periodic in x, the cavity's side walls joined across the edge, and a body force.
                      RestartCase{"CavityPeriodicXWithABodyForce",
                                  {"--scenario", "cavity", "--resolution", "8", "--periodic", "x", "--body-force",
                                   "2e-5,-1e-5", "--every", "10",
                                   "--vtk", "--probe", "4,6", "--quiet"},
                                  20,
                                  10},
                      // The Smagorinsky model, with TRT at a lower viscosity.
                      RestartCase{"CavityTrtSmagorinsky",
                                  {"--scenario", "cavity", "--resolution", "8", "--collision", "trt", "--nu", "0.004",
                                   "--smagorinsky", "0.17", "--every", "10", "--vtk", "--probe", "4,6", "--quiet"},
                                  20,
                                  10},
                      // A file written before the checkpoint held the flux rate: its MRT rate
                      // follows tau.
                      RestartCase{"CavityMrtFromAVersion1File",
                                  {"--scenario", "cavity", "--resolution", "8", "--collision", "mrt", "--every", "10",
                                   "--vtk", "--probe", "4,6", "--quiet"},
                                  20,
                                  10,
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// With 30 steps and a checkpoint each 12, files fall due at 12 and 24; 36 is past the end, and the
// end itself writes none. The one file left must therefore be that of step 24.
TEST_F(StreloSimRuns, CheckpointIsReplacedEveryNStepsAndHoldsTheRunsPhysics) {
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "30", "--every", "30",
                             "--collision", "mrt", "--nu", "0.05", "--checkpoint-every", "12", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const strelo_sim::Checkpoint c = strelo_sim::ReadCheckpoint(dir / "out" / "checkpoint.bin");
    EXPECT_EQ(c.step, 24) << "the last multiple of 12";
    EXPECT_EQ(c.collision, Strelo::LB::MC::Collision::MRT);
    // Exact equality is meant: the file must give back the same double the option was read as,
    // since a rounded viscosity would spoil a bit-for-bit restart.
    EXPECT_EQ(c.nue, 0.05);
    EXPECT_EQ(c.state.nx, 8);
    EXPECT_EQ(c.state.ny, 8);
    // The program's temporaries begin with a dot, as in .checkpoint.bin.tmp-, so the first
    // character is enough to tell one.
    for (const std::string& name : filesIn(dir / "out")) EXPECT_NE(name.front(), '.') << "a temporary is left";
}

// Refusals of a restart: one line, status 2, nothing written.
struct BadRestart {
    const char* name;
    std::vector<std::string> args;
    // Only a part of the line is needed: the test searches for it. It should hold enough to tell
    // this refusal from the others in the table.
    const char* message;
};

// Makes one good checkpoint, then a set of files that each differ from it in one respect. Each
// case of the table thus meets one reason for refusal at a time. GoogleTest runs SetUp anew for
// each case, so no case sees files another one changed.
class BadRestartRun : public StreloSimRuns, public ::testing::WithParamInterface<BadRestart> {
protected:
    // An override replaces the base's SetUp, so that one is called first, before dir is used. If
    // an ASSERT fails in here, GoogleTest skips the test's body.
    void SetUp() override {
        StreloSimRuns::SetUp();
        ASSERT_EQ(sim({"--scenario", "cavity", "--resolution", "6", "--steps", "10", "--every", "10",
                       "--checkpoint-every", "10", "--quiet", "--out", "cp"})
                      .exitCode,
                  0);
        std::string bytes = strelo_sim_test::readFile(dir / "cp" / "checkpoint.bin");
        // Flipping a bit changes the byte whatever it was, while writing a fixed value could
        // happen to leave it the same. One bit is enough for the checksum to differ.
        bytes[bytes.size() / 2] ^= 0x10;
        std::ofstream(dir / "damaged.bin", std::ios::binary) << bytes;
        std::ofstream(dir / "notes.txt") << "not a checkpoint\n";
        // A fluid node's code in the state forged, under a valid checksum.
        const strelo_sim::Checkpoint saved = strelo_sim::ReadCheckpoint(dir / "cp" / "checkpoint.bin");
        // Node codes are held as doubles, so three kinds of wrong value are possible: another
        // known code, a number that is no code, and NaN. NaN compares unequal to itself and false
        // under < and >, so a range check written the wrong way round would let it through.
        for (const auto& [name, code] : {std::pair{"code-wall.bin", 1.0}, std::pair{"code-seven.bin", 7.0},
                                         std::pair{"code-nan.bin", std::numeric_limits<double>::quiet_NaN()}}) {
            strelo_sim::Checkpoint forged = saved;
            // Index 27. The node lies inside the cavity, where the geometry has code 0. Only the
            // state is changed, not the geometry stored beside it, so the two disagree within one
            // file.
            forged.state.codes[3 * 8 + 3] = code;  // node 3,3 of the 8 x 8 grid
            strelo_sim::WriteCheckpoint(dir / name, forged);
        }
        // The same state as of an MRT run, with a fixed flux rate and with one that follows tau.
        for (const auto& [name, rate] :
             {std::pair{"mrt-rate.bin", std::optional<double>{1.92}}, std::pair{"mrt-tau.bin", std::optional<double>{}}}) {
            // An empty optional means that no rate was fixed and it follows tau, which is not the
            // same as a fixed rate of any value. The table needs both files to test the mismatch
            // in each direction.
            strelo_sim::Checkpoint mrt = saved;
            mrt.collision = Strelo::LB::MC::Collision::MRT;
            mrt.mrtFluxRate = rate;
            strelo_sim::WriteCheckpoint(dir / name, mrt);
        }
        strelo_sim::Checkpoint trt = saved;
        trt.collision = Strelo::LB::MC::Collision::TRT;
        // Differs from the 0.1875 that the options give without --trt-magic, so leaving the option
        // out is enough for a mismatch.
        trt.trtMagic = 0.25;
        strelo_sim::WriteCheckpoint(dir / "trt-quarter.bin", trt);
        strelo_sim::Checkpoint regularized = saved;
        regularized.openings = Strelo::LB::MC::Openings::Regularized;
        strelo_sim::WriteCheckpoint(dir / "regularized.bin", regularized);
        strelo_sim::Checkpoint subgrid = saved;
        subgrid.smagorinsky = 0.17;
        strelo_sim::WriteCheckpoint(dir / "smagorinsky.bin", subgrid);
        strelo_sim::Checkpoint interpolated = saved;
        interpolated.walls = Strelo::LB::MC::Walls::Interpolated;
        strelo_sim::WriteCheckpoint(dir / "interpolated.bin", interpolated);
    }
};

TEST_P(BadRestartRun, ExitsTwoWithOneLineAndWritesNothing) {
    const BadRestart& c = GetParam();
    // Taken after SetUp, so it holds the checkpoints and forged files. The run is told to use a
    // folder "new" that is not there yet; creating it, even empty, would add a name to the later
    // listing.
    const std::vector<std::string> before = filesIn(dir);
    const RunResult r = sim(concat(c.args, {"--out", "new"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // Counting newlines checks both that the message ends its line and that nothing, such as a
    // usage text, follows it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), before) << "nothing may be written";
}

// Twenty steps go beyond the checkpoint's step 10, so these cases are not refused for having
// nothing left to run. NotBeforeTheEnd uses 10 steps for just that purpose.
const std::vector<std::string> Cavity6{"--scenario", "cavity", "--resolution", "6", "--steps", "20"};

// Most mismatches are tried from both sides: the option given but not in the checkpoint, and the
// reverse. OtherGrid asks for resolution 7, so 9 x 9 nodes against the saved 8 x 8. OtherLid gives
// --re together with the new --velocity because it expects the geometry's message, not the
// viscosity's. Numbers in the messages are printed from the parsed values, so 1e-5 comes back as
// 1e-05. The texts are part of the test: rewording a message in the program means changing it here
// too.
INSTANTIATE_TEST_SUITE_P(
    Table, BadRestartRun,
    ::testing::Values(
        BadRestart{"Missing",
                   concat(Cavity6, {"--restart", "none.bin"}),
                   "--restart: checkpoint \"none.bin\": cannot be opened"},
        BadRestart{"NotACheckpoint",
                   concat(Cavity6, {"--restart", "notes.txt"}),
                   "checkpoint \"notes.txt\": is not a strelo-sim checkpoint"},
        BadRestart{"Damaged", concat(Cavity6, {"--restart", "damaged.bin"}), "does not match its checksum"},
        BadRestart{"OtherViscosity",
                   concat(Cavity6, {"--nu", "0.1", "--restart", "cp/checkpoint.bin"}),
                   "the options give nu 0.1; expected the --nu or --re of the run that wrote it"},
        BadRestart{"OtherOperator",
                   concat(Cavity6, {"--collision", "mrt", "--restart", "cp/checkpoint.bin"}),
                   "the checkpoint was taken with --collision lbgk; expected the same --collision"},
        BadRestart{"OtherMrtFluxRate",
                   concat(Cavity6, {"--collision", "mrt", "--mrt-flux-rate", "1.5", "--restart", "mrt-rate.bin"}),
                   "--restart mrt-rate.bin: the checkpoint was taken with --mrt-flux-rate 1.92, the options give "
                   "--mrt-flux-rate 1.5; expected the --mrt-flux-rate of the run that wrote it"},
        BadRestart{"NoMrtFluxRate", concat(Cavity6, {"--collision", "mrt", "--restart", "mrt-rate.bin"}),
                   "the checkpoint was taken with --mrt-flux-rate 1.92, the options give no --mrt-flux-rate (the "
                   "rate follows tau)"},
        BadRestart{"MrtFluxRateTheCheckpointHasNot",
                   concat(Cavity6, {"--collision", "mrt", "--mrt-flux-rate", "1.92", "--restart", "mrt-tau.bin"}),
                   "the checkpoint was taken with no --mrt-flux-rate (the rate follows tau), the options give "
                   "--mrt-flux-rate 1.92"},
        BadRestart{"OtherTrtMagic",
                   concat(Cavity6, {"--collision", "trt", "--restart", "trt-quarter.bin"}),
                   "--restart trt-quarter.bin: the checkpoint was taken with --trt-magic 0.25, the options give "
                   "--trt-magic 0.1875; expected the --trt-magic of the run that wrote it"},
        BadRestart{"OtherOpenings", concat(Cavity6, {"--restart", "regularized.bin"}),
                   "--restart regularized.bin: the checkpoint was taken with --openings regularized, the options give "
                   "--openings equilibrium; expected the same --openings"},
        BadRestart{"OpeningsTheCheckpointHasNot",
                   concat(Cavity6, {"--openings", "regularized", "--restart", "cp/checkpoint.bin"}),
                   "the checkpoint was taken with --openings equilibrium, the options give --openings regularized"},
        BadRestart{"OtherWalls", concat(Cavity6, {"--restart", "interpolated.bin"}),
                   "--restart interpolated.bin: the checkpoint was taken with --walls interpolated, the options give "
                   "--walls staircase; expected the same --walls"},
        BadRestart{"WallsTheCheckpointHasNot",
                   concat(Cavity6, {"--walls", "quadratic", "--restart", "cp/checkpoint.bin"}),
                   "the checkpoint was taken with --walls staircase, the options give --walls quadratic"},
        BadRestart{"OtherPeriodicEdges",
                   concat(Cavity6, {"--periodic", "x", "--restart", "cp/checkpoint.bin"}),
                   "--restart cp/checkpoint.bin: the checkpoint was taken with periodic edges none, the options give "
                   "x; expected the --periodic of the run that wrote it"},
        BadRestart{"OtherBodyForce",
                   concat(Cavity6, {"--body-force", "1e-5,0", "--restart", "cp/checkpoint.bin"}),
                   "--restart cp/checkpoint.bin: the checkpoint was taken with the body force 0,0, the options give "
                   "1e-05,0; expected the --body-force of the run that wrote it"},
        BadRestart{"OtherSmagorinsky",
                   concat(Cavity6, {"--smagorinsky", "0.2", "--restart", "cp/checkpoint.bin"}),
                   "--restart cp/checkpoint.bin: the checkpoint was taken with --smagorinsky 0, the options give "
                   "--smagorinsky 0.2; expected the --smagorinsky of the run that wrote it, or none if it had none"},
        BadRestart{"SmagorinskyTheOptionsHaveNot", concat(Cavity6, {"--restart", "smagorinsky.bin"}),
                   "the checkpoint was taken with --smagorinsky 0.17, the options give --smagorinsky 0;"},
        BadRestart{"OtherGrid",
                   {"--scenario", "cavity", "--resolution", "7", "--steps", "20", "--restart", "cp/checkpoint.bin"},
                   "the checkpoint's grid at step 10 is 8 x 8 nodes, the options give 9 x 9"},
        BadRestart{"OtherLid",
                   concat(Cavity6, {"--velocity", "0.05", "--re", "62.5", "--restart", "cp/checkpoint.bin"}),
                   "the checkpoint's geometry at step 10 differs from the one the options give"},
        BadRestart{"NotBeforeTheEnd",
                   {"--scenario", "cavity", "--resolution", "6", "--steps", "10", "--restart", "cp/checkpoint.bin"},
                   "the checkpoint is at step 10, not before the end of the run; expected --steps above 10"},
        BadRestart{"StateCodeForgedToAWall", concat(Cavity6, {"--restart", "code-wall.bin"}),
                   "--restart code-wall.bin: the checkpoint's state at step 10 gives node 3,3 the code 1, its "
                   "geometry the code 0; expected a checkpoint whose state has its geometry's node codes"},
        BadRestart{"StateCodeForgedToAnUnknownCode", concat(Cavity6, {"--restart", "code-seven.bin"}),
                   "gives node 3,3 the code 7, its geometry the code 0"},
        BadRestart{"StateCodeForgedToNaN", concat(Cavity6, {"--restart", "code-nan.bin"}),
                   "gives node 3,3 the code nan, its geometry the code 0"},
        BadRestart{"CheckpointEveryZero", concat(Cavity6, {"--checkpoint-every", "0"}),
                   "--checkpoint-every: \"0\" is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

// run.json ----------------------------------------------------------------------------------

TEST_F(StreloSimRuns, RunRecordHoldsThePlanTheVersionTheTimesAndTheOutcome) {
    // Gives nu, the operator and a probe explicitly but leaves --openings, --walls and --isa out,
    // so the record is checked both for given values and for defaults that were filled in.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "30", "--every", "10", "--nu",
                             "0.05", "--collision", "mrt", "--probe", "2,3", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string json = strelo_sim_test::readFile(dir / "out" / "run.json");
    ASSERT_EQ(json.front(), '{');
    // The closing brace and newline show that the record was written to its end, not cut off.
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    EXPECT_EQ(jsonValue(json, "version"), "\"" STRELO_PROJECT_VERSION "\"");
    EXPECT_EQ(jsonValue(json, "status"), "\"done\"");
    EXPECT_EQ(jsonValue(json, "exit_status"), "0");
    EXPECT_EQ(jsonValue(json, "steps_done"), "30");
    EXPECT_EQ(jsonValue(json, "steps"), "30");
    EXPECT_EQ(jsonValue(json, "every"), "10");
    EXPECT_EQ(jsonValue(json, "nu"), "0.05");
    EXPECT_EQ(jsonValue(json, "collision"), "\"mrt\"");
    EXPECT_EQ(jsonValue(json, "case"), "\"cavity\"");
    EXPECT_EQ(jsonValue(json, "grid"), "[8, 8]");
    EXPECT_EQ(jsonValue(json, "probes"), "[[2, 3]]");
    // The cavity's lid holds the flow tau - 1 nodes beyond its row: tau 0.65 here.
    EXPECT_EQ(jsonValue(json, "lid_plane_offset"), "-0.35");
    EXPECT_EQ(jsonValue(json, "openings"), "\"equilibrium\"");
    EXPECT_EQ(jsonValue(json, "walls"), "\"staircase\"");
    // The instruction set the engine ran, also when it was its default: the program's default
    // as its help states it (the test process may see fewer sets than the program does).
    const std::string help = sim({"--help"}).out;
    const std::size_t isa = help.find("--isa NAME");
    ASSERT_NE(isa, std::string::npos) << help;
    // The 10 is the length of "[default: ". The search starts at the --isa entry, so the default
    // of an option listed before it is not picked up.
    const std::size_t from = help.find("[default: ", isa) + 10;
    const std::string best = help.substr(from, help.find(", the best]", from) - from);
    EXPECT_EQ(jsonValue(json, "instruction_set"), "\"" + best + "\"") << help.substr(isa, 240);
    EXPECT_EQ(jsonValue(json, "message"), "null");
    // Holds the names without a step number, the record itself among them. No --vtk was given, so
    // flow.pvd must not appear.
    EXPECT_EQ(jsonValue(json, "files"), "[\"run.json\", \"probes.csv\"]");
    EXPECT_EQ(jsonValue(json, "step_files"), "[\"speed_<step>.png\"]");
    // The first and the last output step, not a full list: with --every 10 step 20 is written as
    // well but is not named here.
    EXPECT_EQ(jsonValue(json, "step_files_steps"), "[10, 30]");
    const std::regex iso("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"");
    EXPECT_TRUE(std::regex_match(jsonValue(json, "start"), iso)) << jsonValue(json, "start");
    EXPECT_TRUE(std::regex_match(jsonValue(json, "end"), iso)) << jsonValue(json, "end");
    // Comparing as text is right here: the fields have a fixed width and run from the year down to
    // the second, so the order of the strings is the order in time. Equal is allowed, since a
    // short run can end within the second it began.
    EXPECT_LE(jsonValue(json, "start"), jsonValue(json, "end"));
}

// The interpolated walls of the cylinder: run.json names them, the checkpoint holds them with
// the circle's cuts, and a run restarted from it goes on with them bit for bit.
TEST_F(StreloSimRuns, InterpolatedWallsGoIntoRunJsonAndTheCheckpointAndOnAfterARestart) {
    // The steps are left out here because the runs below differ in them. Pictures are switched off
    // since only the VTK files are compared.
    const std::vector<std::string> cylinder{"--scenario", "cylinder", "--resolution", "4", "--walls", "interpolated",
                                            "--every", "10", "--vtk", "--no-pictures", "--quiet"};
    ASSERT_EQ(sim(concat(cylinder, {"--steps", "20", "--out", "a"})).exitCode, 0);
    const RunResult b = sim(concat(cylinder, {"--steps", "10", "--checkpoint-every", "10", "--out", "b"}));
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(jsonValue(strelo_sim_test::readFile(dir / "b" / "run.json"), "walls"), "\"interpolated\"");
    const strelo_sim::Checkpoint saved = strelo_sim::ReadCheckpoint(dir / "b" / "checkpoint.bin");
    EXPECT_EQ(saved.walls, Strelo::LB::MC::Walls::Interpolated);
    const strelo_sim::Scenario& s = *strelo_sim::findScenario("cylinder");
    EXPECT_FALSE(saved.cuts.empty());
    // The expected cuts are computed afresh from the scenario and compared exactly. The resolution
    // 4 here must stay the one given in the command line above, or the two sides describe
    // different circles.
    EXPECT_EQ(saved.cuts, strelo_sim::scenarioCuts(s, s.build(4, 0.1, 1.0), 4));
    const RunResult c = sim(concat(cylinder, {"--steps", "20", "--restart", "b/checkpoint.bin", "--out", "c"}));
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const std::string a = strelo_sim_test::readFile(dir / "a" / "flow_000020.vti");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == strelo_sim_test::readFile(dir / "c" / "flow_000020.vti")) << "the restart's last file differs";
    // The staircase run of the same case is another flow once the walls are interpolated.
    ASSERT_EQ(sim({"--scenario", "cylinder", "--resolution", "4", "--every", "10", "--vtk", "--no-pictures",
                   "--quiet", "--steps", "20", "--out", "d"})
                  .exitCode,
              0);
    // Guards the comparison above: if --walls had no effect, the full and the restarted run would
    // still agree with each other, and only this line would fail.
    EXPECT_FALSE(a == strelo_sim_test::readFile(dir / "d" / "flow_000020.vti"))
        << "the interpolated walls left the flow as the staircase's";
}

// With the regularized openings the lid holds the flow at its row, and run.json says so.
TEST_F(StreloSimRuns, RegularizedOpeningsPutTheLidPlaneOnItsRow) {
    // Run without --quiet, since the line about the lid's plane is looked for in what the program
    // prints. The viscosity is the 0.05 that gives an offset of -0.35 with the equilibrium
    // openings, so the 0 comes from the openings alone.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "30", "--every", "30", "--nu",
                             "0.05", "--openings", "regularized", "--no-pictures"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("the lid's no-slip plane lies 0.000 nodes beyond its row"), std::string::npos)
        << r.out << r.err;
    const std::string json = strelo_sim_test::readFile(dir / "out" / "run.json");
    EXPECT_EQ(jsonValue(json, "lid_plane_offset"), "0");
    EXPECT_EQ(jsonValue(json, "openings"), "\"regularized\"");
}

// While the run goes on the record says "running"; an interrupted run ends it with 130.
TEST_F(StreloSimRuns, RunRecordIsRunningWhileTheRunGoesOnAndTellsAnInterrupt) {
    std::string during;
    // The step count is far more than can be done in the time allowed, so the run ends through the
    // interrupt and not on its own. The lambda gets the output so far and asks for the signal by
    // returning true.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "16", "--steps", "100000000", "--every", "20"},
                            [&](const std::string& out) {
                                // The newline before and the slash after pin the number: "step
                                // 400/" or "step 140/" do not match.
                                if (out.find("\nstep 40/") == std::string::npos) return false;
                                // Read before true is returned, so the signal has not been sent
                                // yet and the record is that of a run still going. The sim call
                                // lasts until the program has ended, so the captured references
                                // stay valid.
                                during = strelo_sim_test::readFile(dir / "out" / "run.json");
                                return true;
                            });
    // 130 is the shell's convention for an end by SIGINT: 128 plus the signal's number 2.
    ASSERT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(jsonValue(during, "status"), "\"running\"");
    EXPECT_EQ(jsonValue(during, "exit_status"), "null");
    EXPECT_EQ(jsonValue(during, "end"), "null");
    const std::string after = strelo_sim_test::readFile(dir / "out" / "run.json");
    EXPECT_EQ(jsonValue(after, "status"), "\"interrupted\"");
    EXPECT_EQ(jsonValue(after, "exit_status"), "130");
    // rfind with position 0 only tries the start of the text, so this asks whether the message
    // begins so. The step is left open because the signal may arrive at any later step.
    EXPECT_EQ(jsonValue(after, "message").rfind("\"interrupted by SIGINT (Ctrl-C) at step ", 0), 0u)
        << jsonValue(after, "message");
    // At least 40, since that step had been printed before the signal went out. If the key were
    // missing, stoll would throw on the marker text and fail the test.
    EXPECT_GE(std::stoll(jsonValue(after, "steps_done")), 40);
}

TEST_F(StreloSimRuns, RunRecordTellsAFailure) {
    // Chosen to blow up: nu 0.0001 gives tau 0.5003, hardly above the limit of 0.5, and a lid
    // speed of 0.4 is far too high for a lattice scheme. The plan is valid, so the program starts
    // and ends with 1, not with the 2 of a refusal.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "16", "--nu", "0.0001", "--velocity", "0.4",
                             "--steps", "20000", "--every", "50", "--quiet"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::string json = strelo_sim_test::readFile(dir / "out" / "run.json");
    EXPECT_EQ(jsonValue(json, "status"), "\"failed\"");
    EXPECT_EQ(jsonValue(json, "exit_status"), "1");
    EXPECT_EQ(jsonValue(json, "message").rfind("\"the flow diverged by step ", 0), 0u) << jsonValue(json, "message");
}

// A run that reaches the file size limit (ulimit -f) is not ended by SIGXFSZ: the write fails,
// its cause is named, no temporary stays, and run.json tells that the disk took no more.
struct SizeLimitCase {
    const char* name;
    std::vector<std::string> args;
    // Applies to each file by itself, not to the folder's total, so a small run.json can still be
    // written after a larger file has failed.
    long long limit;      // bytes per file
    const char* message;  // on standard error
};

class FileSizeLimitRun : public StreloSimRuns, public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(FileSizeLimitRun, FailsNamingTheCauseWithoutTemporariesAndRecordsADiskFull) {
    const SizeLimitCase& c = GetParam();
    // Calls runProgram directly because sim has no parameter for the size limit. The empty
    // argument means no interrupt, and SIGINT is passed only to reach the last parameter. The
    // timeout check that sim does is therefore repeated here.
    const RunResult r =
        strelo_sim_test::runProgram(STRELO_SIM_PATH, c.args, dir, std::chrono::seconds(120), {}, SIGINT, c.limit);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << "ended by a signal";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("strelo-sim: ") + c.message), std::string::npos) << r.err;
    for (const std::string& name : filesIn(dir / "out")) EXPECT_NE(name.front(), '.') << "a temporary is left";
    // In the case whose limit is too small for run.json itself there is nothing to read, so the
    // test checks that no partial record stands there and ends.
    if (std::string(c.message).find("run.json") != std::string::npos) {
        EXPECT_FALSE(fs::exists(dir / "out" / "run.json")) << "no record could be written";
        return;
    }
    const std::string json = strelo_sim_test::readFile(dir / "out" / "run.json");
    EXPECT_EQ(jsonValue(json, "status"), "\"disk_full\"");
    EXPECT_EQ(jsonValue(json, "exit_status"), "1");
    // "File too large" is the system's text for EFBIG, the error a write gets at the size limit
    // once SIGXFSZ no longer ends the process.
    EXPECT_NE(jsonValue(json, "message").find("File too large"), std::string::npos) << jsonValue(json, "message");
    // Only the output-node case makes this log. It grows line by line as the run goes on, so the
    // limit can fall in the middle of a line, and the broken piece must not stay.
    if (fs::exists(dir / "out" / "output-node.txt")) {
        const std::string log = strelo_sim_test::readFile(dir / "out" / "output-node.txt");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n') << "the log keeps whole lines only";
    }
}

const std::vector<std::string> Cavity16{"--scenario", "cavity", "--resolution", "16", "--steps", "200", "--every",
                                        "100", "--quiet"};

// Each limit must be smaller than the file the case is about and, but for RunRecord, large enough
// for run.json, whose status is read afterwards. --no-pictures keeps a PNG from failing first
// where another file is meant. The output-node case runs 20000 steps so that its log has time to
// outgrow 16384 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, FileSizeLimitRun,
    ::testing::Values(
        SizeLimitCase{"OutputNodeLog",
                      {"--scenario", "cavity", "--resolution", "16", "--steps", "20000", "--every", "10000",
                       "--output-node", "5,5", "--no-pictures", "--quiet"},
                      16384,
                      "writing the output-node log \"out/output-node.txt\" failed (File too large); it keeps its "},
        SizeLimitCase{"Vtk", concat(Cavity16, {"--no-pictures", "--vtk"}), 8192,
                      "cannot write \"out/flow_000100.vti\": File too large"},
        SizeLimitCase{"Png", Cavity16, 4096, "cannot write \"out/speed_000100.png\": File too large"},
        SizeLimitCase{"Checkpoint", concat(Cavity16, {"--no-pictures", "--checkpoint-every", "100"}), 8192,
                      "checkpoint: cannot write \"out/checkpoint.bin\": File too large"},
        SizeLimitCase{"RunRecord", Cavity16, 512, "cannot write \"out/run.json\": File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// The output folder -------------------------------------------------------------------------

const std::vector<std::string> Tiny{"--scenario", "cavity", "--resolution", "6", "--steps", "10", "--every", "10",
                                    "--quiet"};

// The parameter is one file name that a run could have written. Each is tried alone, so a name the
// check forgets fails its own case.
class OtherRunsFile : public StreloSimRuns, public ::testing::WithParamInterface<const char*> {};

TEST_P(OtherRunsFile, IsRefusedWithoutOverwriteAndNothingIsWritten) {
    fs::create_directory(dir / "out");
    // Any content will do, since without --overwrite the name alone is to cause the refusal. The
    // text lets the test see afterwards that the file was not rewritten.
    std::ofstream(dir / "out" / GetParam()) << "earlier\n";
    const RunResult r = sim(Tiny);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("--out: \"out\" holds 1 file of another run (") + GetParam() +
                         "); expected a new or empty folder, or --overwrite"),
              std::string::npos)
        << r.err;
    // One name and no more: neither a run.json of the refused run nor a temporary may have been
    // added.
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{GetParam()});
    EXPECT_EQ(strelo_sim_test::readFile(dir / "out" / GetParam()), "earlier\n");
}

// Without a name function GoogleTest numbers these cases from 0. A step may have more than six
// digits once it outgrows the padding, as in vorticity_1000000.png.
INSTANTIATE_TEST_SUITE_P(Names, OtherRunsFile,
                         ::testing::Values("run.json", "checkpoint.bin", "flow.pvd", "probes.csv", "forces.csv",
                                           "output-node.txt", "flow_000010.vti", "vorticity_1000000.png",
                                           "ux_000020.svg"));

TEST_F(StreloSimRuns, OverwriteRemovesOnlyTheProgramsOwnFiles) {
    // Asks for VTK files, a checkpoint and a probe besides the pictures, so that there are files
    // of several kinds for the later run to remove.
    ASSERT_EQ(sim(concat(Tiny, {"--vtk", "--checkpoint-every", "5", "--probe", "3,3"})).exitCode, 0);
    // Temporaries carry the number of the process that wrote them. Taking it from the record lets
    // the test forge one that belongs to this very run.
    const std::string pid = jsonValue(strelo_sim_test::readFile(dir / "out" / "run.json"), "pid");
    // Names like the run's that it did not write: a user's picture, another run's SVG, a
    // temporary of another process.
    const std::vector<std::string> others{"notes.txt",          "mask.png",      "speed_1.png", "flow_final.vti",
                                          "data.csv",           "speed_20261225.png", "ux_000010.svg",
                                          ".speed_000010.png.tmp-1-0"};
    // Written after the run has ended, so its record cannot name them. Their content shows later
    // that they were neither removed nor replaced.
    for (const std::string& name : others) std::ofstream(dir / "out" / name) << "keep\n";
    fs::create_directory(dir / "out" / "speed_000020.png");  // a folder is no file of a run
    // The link's target is relative to the link's own folder, so it points to out/notes.txt.
    // Following the link when removing or writing would damage that file.
    fs::create_symlink("notes.txt", dir / "out" / "speed_000005.png");  // nor is a link
    // What a kill -9 leaves of the run's own writes.
    std::ofstream(dir / "out" / (".checkpoint.bin.tmp-" + pid + "-3")) << "half\n";
    // The same folder without --overwrite is refused. The listing further down also shows that
    // this attempt removed nothing it should not have.
    ASSERT_EQ(sim(Tiny).exitCode, 2);
    // Writes pictures at steps 3 and 6, names the first run did not use. A speed_000010.png left
    // over from it would therefore stand out and not be hidden by a new file of the same name.
    const RunResult r = sim({"--scenario", "cavity", "--resolution", "6", "--steps", "6", "--every", "3", "--quiet",
                             "--overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected{"run.json", "speed_000003.png", "speed_000005.png", "speed_000006.png",
                                      "speed_000020.png"};
    expected.insert(expected.end(), others.begin(), others.end());
    // filesIn returns sorted names, so the expected list must be put in the same order before the
    // two are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(dir / "out"), expected) << "the earlier run's files are gone, the others kept";
    for (const std::string& name : others) EXPECT_EQ(strelo_sim_test::readFile(dir / "out" / name), "keep\n");
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "speed_000005.png"));
    EXPECT_EQ(strelo_sim_test::readFile(dir / "out" / "notes.txt"), "keep\n");
}

// A run killed with SIGKILL has recorded every file it began to write: --overwrite removes them
// all and its temporaries, and nothing else.
TEST_F(StreloSimRuns, OverwriteRemovesTheFilesAndTemporariesOfAKilledRun) {
    // SIGKILL cannot be caught, so the program gets no chance to finish its record or tidy up.
    // What --overwrite can go by is only what was on disk at that moment.
    const RunResult killed = strelo_sim_test::runProgram(
        STRELO_SIM_PATH,
        {"--scenario", "cavity", "--resolution", "16", "--steps", "100000000", "--every", "20", "--vtk"}, dir,
        std::chrono::seconds(120), [](const std::string& out) { return out.find("\nstep 100/") != std::string::npos; },
        SIGKILL);
    ASSERT_EQ(killed.termSignal, SIGKILL) << killed.err;
    const std::string json = strelo_sim_test::readFile(dir / "out" / "run.json");
    EXPECT_EQ(jsonValue(json, "status"), "\"running\"");
    ASSERT_TRUE(fs::exists(dir / "out" / "speed_000100.png"));
    // Carries the killed process's number, read from its record, and stands for a write that was
    // cut short. It must go, though the record does not list it by name.
    std::ofstream(dir / "out" / (".speed_000999.png.tmp-" + jsonValue(json, "pid") + "-41")) << "half\n";
    // Has the form of a picture's name, with a step number of eight digits, but the killed run
    // came nowhere near that step. Going by the pattern alone would delete it.
    std::ofstream(dir / "out" / "speed_20261225.png") << "keep\n";
    const RunResult r = sim(concat(Tiny, {"--overwrite"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"run.json", "speed_000010.png", "speed_20261225.png"}));
}

// A restart from the output folder's own checkpoint: --overwrite keeps the file the run goes on
// from, so that a run stopped before its next checkpoint can still be restarted.
TEST_F(StreloSimRuns, OverwriteKeepsTheCheckpointTheRunGoesOnFrom) {
    const std::vector<std::string> cavity{"--scenario", "cavity", "--resolution", "6", "--every", "10", "--quiet"};
    ASSERT_EQ(sim(concat(cavity, {"--steps", "10", "--checkpoint-every", "10"})).exitCode, 0);
    const std::string saved = strelo_sim_test::readFile(dir / "out" / "checkpoint.bin");
    // Source and output folder are the same here, so the clearing done for --overwrite meets the
    // very file the run is to start from.
    const std::vector<std::string> restart = concat(cavity, {"--restart", "out/checkpoint.bin", "--overwrite"});
    // No checkpoint of its own before it ends.
    RunResult r = sim(concat(restart, {"--steps", "20"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared byte for byte: the file must be the old one, not one written again from the state
    // that was read.
    EXPECT_EQ(strelo_sim_test::readFile(dir / "out" / "checkpoint.bin"), saved);
    // Again from it, now writing one: it replaces the old one once it is whole.
    r = sim(concat(restart, {"--steps", "30", "--checkpoint-every", "30"}));
    // The checkpoint of step 10 served a second time, which works only because the run before left
    // it in place. This run's single checkpoint falls on step 30, its end.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(strelo_sim::ReadCheckpoint(dir / "out" / "checkpoint.bin").step, 30);
}

// --overwrite removes only what a record tells; a run.json it cannot read is refused, with
// nothing removed.
TEST_F(StreloSimRuns, OverwriteRefusesARunRecordThatDoesNotTellItsFiles) {
    fs::create_directory(dir / "out");
    std::ofstream(dir / "out" / "speed_000010.png") << "keep\n";
    // One record tells nothing at all; the other names the program but lists a path that leads out
    // of the folder. Obeying the second would delete a file beside the output folder.
    for (const char* record : {"{}\n", "{\n  \"program\": \"strelo-sim\",\n  \"files\": [\"../x\"]\n}\n"}) {
        std::ofstream(dir / "out" / "run.json") << record;
        const RunResult r = sim(concat(Tiny, {"--overwrite"}));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The search text stops at the opening bracket because the reason given after it may
        // differ between the two records.
        EXPECT_NE(r.err.find("--overwrite: \"out/run.json\" does not tell which files are its run's ("),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"run.json", "speed_000010.png"}));
    }
}

TEST(RunRecordJson, EscapesTextAndWritesNumbersThatReadBack) {
    const char* argv[] = {"strelo-sim", "--scenario", "cavity", "--resolution", "6", "--nu", "0.1", "--out", "a\"b\\c"};
    // Calls the parser and the planner in this process, with no run and no folder made. The array
    // has no null pointer at its end as main's has; the count passed is what bounds it.
    const strelo_sim::RunPlan plan =
        strelo_sim::planRun(strelo_sim::parseCommandLine(static_cast<int>(std::size(argv)), argv).options);
    strelo_sim::RunRecord record;
    // A fixed start makes the text predictable: 1798118102 is 20811 whole days and 47702 seconds,
    // and 47702 seconds are 13 h 15 min 2 s, the time expected below.
    record.start = std::chrono::system_clock::time_point(std::chrono::seconds(1798118102));
    record.stepsDone = 7;
    const std::string json = strelo_sim::runRecordJson(plan, record);
    EXPECT_EQ(jsonValue(json, "out"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonValue(json, "nu"), "0.1");
    EXPECT_EQ(jsonValue(json, "start"), "\"2026-12-24T13:15:02Z\"");
    // The status was not set above, so this is what a fresh RunRecord begins with. It fits a
    // record written at the start of a run.
    EXPECT_EQ(jsonValue(json, "status"), "\"running\"");
    EXPECT_EQ(jsonValue(json, "steps_done"), "7");
}

// A file name may hold any byte; run.json stays valid UTF-8, each byte outside a well-formed
// sequence shown as U+FFFD.
TEST(RunRecordJson, KeepsTheTextValidUtf8) {
    struct {
        // The bytes handed over as the folder's name. The first one is split into two literals
        // because a hex escape takes as many hex digits as follow, and the b would become part of
        // it.
        const char* out;
        const char* json;
    } const cases[] = {
        {"a\xFF" "b", "\"a\\ufffdb\""},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},                      // kept as it is
        {"\xF0\x9F\x8C\x8A", "\"\xF0\x9F\x8C\x8A\""},                          // four bytes, kept
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                                    // overlong
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                        // a surrogate
        {"x\xE2\x82", "\"x\\ufffd\\ufffd\""},                                  // cut short
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},            // above U+10FFFF
    };
    for (const auto& c : cases) {
        const char* argv[] = {"strelo-sim", "--scenario", "cavity", "--resolution", "6", "--out", c.out};
        const strelo_sim::RunPlan plan =
            strelo_sim::planRun(strelo_sim::parseCommandLine(static_cast<int>(std::size(argv)), argv).options);
        // A default record will do, since the folder's name comes from the plan. The expected text
        // is printed on failure to tell which entry it was.
        EXPECT_EQ(jsonValue(strelo_sim::runRecordJson(plan, strelo_sim::RunRecord{}), "out"), c.json) << c.json;
    }
}

TEST(RunFileNames, AreTheProgramsOwnNamesAndPatterns) {
    // Step numbers need at least six digits, and more are allowed, as in flow_12345678.vti.
    for (const char* name : {"run.json", "checkpoint.bin", "flow.pvd", "probes.csv", "output-node.txt",
                             "flow_000000.vti", "flow_12345678.vti", "pressure_000500.png", "speed_000500.svg",
                             "ux_000001.png", "uy_000001.png", "vorticity_010000.png"})
        EXPECT_TRUE(strelo_sim::isRunFileName(name)) << name;
    // Near misses, each wrong in one way: something added to a fixed name, five digits, a letter
    // among the digits, no digits, a wrong extension, an unknown quantity, a capital letter, a
    // leading dot. Accepting one of these would make a user's file count as a run's.
    for (const char* name : {"run.json.bak", "flow_00001.vti", "flow_0000a0.vti", "flow_000010.vtu", "mask.png",
                             "speed_000010.jpg", "temperature_000010.png", "Speed_000010.png", "flow_.vti",
                             "probes2.csv", ".run.json"})
        EXPECT_FALSE(strelo_sim::isRunFileName(name)) << name;
}

}  // namespace
