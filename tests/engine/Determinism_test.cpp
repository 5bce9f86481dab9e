// A determinism lock: lid-driven cavities stepped by hand, hashed bit for bit, so that an
// accidental change in the order of any arithmetic shows up here; and the same runs on the
// worker, for every instruction set the engine offers and several thread counts, which must
// give the very same recorded hashes. Every CI build (optimised, scalar, ASan, clang, TSan and
// release) runs this file against the same values.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"
#include "support/Stepper.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::DefaultTrtMagic;
using Strelo::LB::MC::Walls;

// 64-bit FNV-1a over the bytes of the values, low byte first.
class Fnv1a {
public:
    void add(double value) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            mHash ^= bits & 0xffu;
            mHash *= 0x100000001b3u;
            bits >>= 8;
        }
    }
    std::uint64_t value() const { return mHash; }

private:
    std::uint64_t mHash = 0xcbf29ce484222325u;
};

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Populations, then density and velocity, node by node.
std::uint64_t stateHash(const Engine& e) {
    Fnv1a h;
    for (int x = 0; x < Access::nx(e); ++x) {
        for (int y = 0; y < Access::ny(e); ++y) {
            for (int k = 0; k < 9; ++k) h.add(Access::f(e)[x][y][k]);
            h.add(Access::rho(e)[x][y]);
            h.add(Access::ux(e)[x][y]);
            h.add(Access::uy(e)[x][y]);
        }
    }
    return h.value();
}

// A lid moving right over a box, an Outside obstacle and nodes of the other codes inside.
const std::vector<std::string> Cavity = {
    "#VVVVVVVVVVVVVV#",
    "#..............#",
    "#..............#",
    "#...........o..#",
    "#..............#",
    "#.....xxx......#",
    "#.....xxx......#",
    "#.....xxx...5..#",
    "#..............#",
    "#..............#",
    "#..#...........#",
    "#..............#",
    "#..............#",
    "#.........D....#",
    "#..............#",
    "################",
};

// The same lid over a box four times as wide: 1024 nodes, enough for eight threads of 128.
const std::vector<std::string> WideCavity = {
    "#VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV#",
    "#..............................................................#",
    "#..............................................................#",
    "#...........o.................................xxx..............#",
    "#.............................................xxx..............#",
    "#.....xxx.....................#...............xxx..............#",
    "#.....xxx......................................................#",
    "#.....xxx...5...........................................D......#",
    "#..............................................................#",
    "#.........................##...................................#",
    "#..#......................##...................................#",
    "#..............................................................#",
    "#...................................5..........................#",
    "#.........D....................................................#",
    "#..............................................................#",
    "################################################################",
};

struct CavityRun {
    const char* name;
    const std::vector<std::string>* picture;
    Strelo::LB::MC::Collision collision;
    double nue;
    int steps;
    std::uint64_t expected;
    std::optional<double> mrtFluxRate;  // empty: the energy-flux rate follows omega
    double trtMagic = Strelo::LB::MC::DefaultTrtMagic;
    Strelo::LB::MC::Walls walls = Strelo::LB::MC::Walls::Staircase;  // with the cuts of cavityCuts
    double smagorinsky = 0.0;  // 0: no subgrid model
};

// A cut on every link of the picture, wall link or not, at q from 1/4 to 3/4 by position.
std::vector<Strelo::LB::MC::WallCut> cavityCuts(const std::vector<std::string>& picture) {
    std::vector<Strelo::LB::MC::WallCut> cuts;
    const int nx = static_cast<int>(picture.front().size());
    const int ny = static_cast<int>(picture.size());
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            for (int k = 1; k < 9; ++k) cuts.push_back({x, y, k, 0.25 + ((x * 7 + y * 3 + k) % 4) / 6.0});
        }
    }
    return cuts;
}

void applySettings(Engine& engine, const CavityRun& run) {
    engine.SetMrtFluxRate(run.mrtFluxRate);
    engine.SetTrtMagic(run.trtMagic);
    engine.SetWalls(run.walls);
    if (run.walls != Strelo::LB::MC::Walls::Staircase) engine.SetWallCuts(cavityCuts(*run.picture));
    engine.SetSmagorinsky(run.smagorinsky);
}

// The cavity's values agree with an independent step-by-step evaluation of the same rules in
// double arithmetic, made outside this build, and so do both rows of MRT with the energy-flux
// rate fixed at 1.92. The wide cavity's others were recorded from the reference sweeps once
// the cavity's matched, and so were the rows of TRT, those of the interpolated walls and those
// of the Smagorinsky model (at a quarter of the viscosity, where LBGK diverges without it or
// with Cs 0.17).
const CavityRun Runs[] = {
    {"LBGK", &Cavity, Collision::LBGK, 0.02, 300, 0x0d177654c8e2d4d9u, std::nullopt},
    {"MRT", &Cavity, Collision::MRT, 0.02, 300, 0x5d7757238370a917u, std::nullopt},
    {"wide LBGK", &WideCavity, Collision::LBGK, 0.02, 200, 0x5449b6acf488786bu, std::nullopt},
    {"wide MRT", &WideCavity, Collision::MRT, 0.02, 200, 0xa24c99f380251dd3u, std::nullopt},
    {"MRT, s_q 1.92", &Cavity, Collision::MRT, 0.02, 300, 0x9bd6ce08c67ff281u, 1.92},
    {"wide MRT, s_q 1.92", &WideCavity, Collision::MRT, 0.02, 200, 0xa14a5fdead616ab2u, 1.92},
    {"TRT", &Cavity, Collision::TRT, 0.02, 300, 0x30bc1cd0850c4d7eu, std::nullopt},
    {"wide TRT", &WideCavity, Collision::TRT, 0.02, 200, 0x74d09acfb7f977cdu, std::nullopt},
    {"TRT, magic 1/4", &Cavity, Collision::TRT, 0.02, 300, 0xd2d63eac613ab439u, std::nullopt, 0.25},
    // --- the Smagorinsky subgrid model ---
    {"LBGK, Cs 0.5", &Cavity, Collision::LBGK, 0.005, 300, 0x51d1bc668667b392u, std::nullopt, Strelo::LB::MC::DefaultTrtMagic, Walls::Staircase, 0.5},
    {"MRT, Cs 0.17", &Cavity, Collision::MRT, 0.005, 300, 0x2160c0855f86bfc1u, std::nullopt, Strelo::LB::MC::DefaultTrtMagic, Walls::Staircase, 0.17},
    {"TRT, Cs 0.17", &Cavity, Collision::TRT, 0.005, 300, 0x04d5bb32994d332fu, std::nullopt, Strelo::LB::MC::DefaultTrtMagic, Walls::Staircase, 0.17},
    {"wide MRT, s_q 1.92, Cs 0.3", &WideCavity, Collision::MRT, 0.005, 200, 0xde848a98cb25dfabu, 1.92,
     Strelo::LB::MC::DefaultTrtMagic, Walls::Staircase, 0.3},
    // --- end of the Smagorinsky subgrid model ---
};

std::string mismatch(const CavityRun& run, std::uint64_t hash) {
    return std::string(run.name) + " cavity hash is now " + hex(hash) +
           "; if the change of arithmetic is intended, record the new value";
}

// The reference sweeps, collide then propagate, stepped on the test's thread.
TEST(Determinism, CavityHashesAreUnchanged) {
    for (const CavityRun& run : Runs) {
        SCOPED_TRACE(run.name);
        auto engine = makeStartedEngine(*run.picture, run.nue, {0.1, 0.0, 1.0});
        applySettings(*engine, run);
        Access::step(*engine, run.collision, run.steps);
        // A hash of a flow that has blown up would lock in nonsense.
        ASSERT_TRUE(std::isfinite(Access::ux(*engine)[8][10]));
        ASSERT_GT(Access::ux(*engine)[8][14], 0.0) << "the lid drags the fluid below it";
        const std::uint64_t hash = stateHash(*engine);
        EXPECT_EQ(hash, run.expected) << mismatch(run, hash);
    }
}

// The worker's run: the fast stepper in passes of several steps, split over the pool, with
// the kernels of each instruction set. One report after the last step parks the worker, and
// the state then must hash to the recorded value, whatever the set and the thread count.
TEST(Determinism, WorkerRunsHashAlikeOnEveryInstructionSetAndThreadCount) {
    strelo_test::HangWatchdog watchdog;
    const std::vector<std::string> sets = Engine::InstructionSets();
    ASSERT_FALSE(sets.empty());
    for (const CavityRun& run : Runs) {
        for (const std::string& set : sets) {
            for (const int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::string(run.name) + " on " + set + " with " + std::to_string(threads) + " threads");
                Engine engine(geometryFromAscii(*run.picture, {0.1, 0.0, 1.0}), run.nue, run.steps, -1, -1);
                engine.SetInstructionSet(set);
                engine.SetThreads(threads);
                applySettings(engine, run);
                strelo_test::Stepper stepper(engine);
                ASSERT_TRUE(stepper.start(run.collision));
                ASSERT_TRUE(stepper.step(1)) << "one report, after the last step";
                const std::uint64_t hash = stateHash(engine);
                engine.Stop();
                EXPECT_EQ(hash, run.expected) << mismatch(run, hash);
            }
        }
    }
}

}  // namespace
