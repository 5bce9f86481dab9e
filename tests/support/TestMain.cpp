// The main of every test program. STRELO_TEST_SIMD=off hides the CPU's SIMD instruction sets
// from the engine, so that a whole run takes the scalar path of a CPU without them.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>
#include <hwy/targets.h>

int main(int argc, char** argv) {
    if (const char* simd = std::getenv("STRELO_TEST_SIMD"); simd != nullptr && std::string_view(simd) == "off") {
        hwy::DisableTargets(~std::int64_t{0});
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
