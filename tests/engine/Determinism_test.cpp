// A determinism lock: a small lid-driven cavity stepped by hand, hashed bit for bit, so that an
// accidental change in the order of any arithmetic shows up here.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;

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

struct CavityRun {
    const char* name;
    bool mrt;
    double nue;
    std::uint64_t expected;
};

// The recorded values agree with an independent step-by-step evaluation of the same rules in
// double arithmetic, made outside this build.
TEST(Determinism, CavityHashesAreUnchanged) {
    const CavityRun runs[] = {
        {"LBGK", false, 0.02, 0x0d177654c8e2d4d9u},
        {"MRT", true, 0.02, 0x5d7757238370a917u},
    };
    for (const CavityRun& run : runs) {
        SCOPED_TRACE(run.name);
        auto engine = makeStartedEngine(Cavity, run.nue, {0.1, 0.0, 1.0});
        if (run.mrt) {
            Access::stepMRT(*engine, 300);
        } else {
            Access::stepLBGK(*engine, 300);
        }
        // A hash of a flow that has blown up would lock in nonsense.
        ASSERT_TRUE(std::isfinite(Access::ux(*engine)[8][10]));
        ASSERT_GT(Access::ux(*engine)[8][14], 0.0) << "the lid drags the fluid below it";
        const std::uint64_t hash = stateHash(*engine);
        EXPECT_EQ(hash, run.expected) << run.name << " cavity hash is now " << hex(hash)
                                      << "; if the change of arithmetic is intended, record the new value";
    }
}

}  // namespace
