#pragma once
// Reads the values a fuzz target needs from the fuzzer's bytes: small integers, choices, and
// doubles that favour the values that break numerics (NaN, infinities, huge, tiny, node codes
// and their neighbours). Past the end every read gives zero, so that any input is a whole case.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace strelo_fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    bool empty() const { return mPos >= mSize; }

    std::uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }

    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    std::uint64_t u64() { return (std::uint64_t{u32()} << 32) | u32(); }

    // An integer in [lo, hi] (lo <= hi, the span below 2^32).
    int intIn(int lo, int hi) {
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        const std::uint64_t raw = span <= 256 ? byte() : span <= 65536 ? (std::uint64_t{byte()} << 8) | byte() : u32();
        return static_cast<int>(static_cast<std::int64_t>(lo) + static_cast<std::int64_t>(raw % span));
    }

    bool flag() { return (byte() & 1u) != 0; }

    // Any int, with the extremes and small values likely.
    int anyInt() {
        switch (byte() % 8) {
            case 0:
                return std::numeric_limits<int>::min();
            case 1:
                return std::numeric_limits<int>::max();
            case 2:
                return static_cast<int>(u32());
            case 3:
                return -intIn(0, 64);
            default:
                return intIn(0, 64);
        }
    }

    // Any double: raw bits, or one of the values numerics trip over.
    double anyDouble() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        switch (byte() % 16) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return inf;
            case 2:
                return -inf;
            case 3:
                return std::numeric_limits<double>::max();
            case 4:
                return -std::numeric_limits<double>::max();
            case 5:
                return std::numeric_limits<double>::denorm_min();
            case 6:
                return -0.0;
            case 7:
                return 1e300;
            case 8:
                return std::bit_cast<double>(u64());
            default:
                return gentleDouble();
        }
    }

    // A moderate value: a small integer, a fraction of 1/256 steps, or 1 +- a little.
    double gentleDouble() {
        switch (byte() % 4) {
            case 0:
                return static_cast<double>(intIn(-8, 8));
            case 1:
                return static_cast<double>(intIn(-256, 256)) / 256.0;
            case 2:
                return 1.0 + static_cast<double>(intIn(-128, 128)) / 1024.0;
            default:
                return static_cast<double>(intIn(-1000, 1000)) / 10000.0;
        }
    }

    // A node code: mostly the defined ones, sometimes a value that is none of them.
    double nodeCode() {
        static constexpr double Codes[] = {0, 0, 0, 0, 1, 1, 2, 3, 4, 6, 5, 2.5, -1, -0.0, 7};
        const std::uint8_t b = byte();
        if (b >= 240) return anyDouble();
        return Codes[b % (sizeof Codes / sizeof Codes[0])];
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};

// A broken invariant: says which and where, then aborts, so that libFuzzer keeps the input
// and the corpus runner fails.
[[noreturn]] void fail(const char* target, const std::string& what);

}  // namespace strelo_fuzz

#define STRELO_FUZZ_CHECK(target, cond, what)                                                    \
    do {                                                                                         \
        if (!(cond)) ::strelo_fuzz::fail(target, std::string(#cond) + ": " + std::string(what)); \
    } while (0)
