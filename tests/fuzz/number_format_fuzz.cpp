// The number formats against values computed another way: the exact decimal expansion of
// each double by big-integer arithmetic on its mantissa, rounded here, halves away from zero.
//
// - FormatFixed (the painter's "f4", any count of decimals) gives exactly the text of that
//   rounding, in two cultures.
// - FormatGeneral15 gives exactly the 15-digit rounding, positional or with an exponent as
//   documented, without trailing zeros.
// - A decimal of at most 15 significant digits, read by strtod, is written back by
//   FormatGeneral15 as text that strtod reads to the same bits.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/NumberFormat.h"

namespace {

constexpr const char* Target = "number_format_fuzz";
using Strelo::Platform::NumberCulture;

// A non-negative integer in base 10^9 limbs, least significant first.
class BigDecimal {
public:
    explicit BigDecimal(std::uint64_t v) {
        do {
            mLimbs.push_back(static_cast<std::uint32_t>(v % Base));
            v /= Base;
        } while (v != 0);
    }
    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : mLimbs) {
            const std::uint64_t p = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(p % Base);
            carry = p / Base;
        }
        while (carry != 0) {
            mLimbs.push_back(static_cast<std::uint32_t>(carry % Base));
            carry /= Base;
        }
    }
    // factor^times, in steps of factor^k below 2^32.
    void multiplyByPower(std::uint32_t factor, int times) {
        std::uint32_t chunk = 1;
        int perChunk = 0;
        while (std::uint64_t{chunk} * factor <= 0xFFFFFFFFu) {
            chunk *= factor;
            ++perChunk;
        }
        for (; times >= perChunk; times -= perChunk) multiply(chunk);
        for (; times > 0; --times) multiply(factor);
    }
    std::string digits() const {
        std::string s = std::to_string(mLimbs.back());
        for (std::size_t i = mLimbs.size() - 1; i-- > 0;) {
            const std::string part = std::to_string(mLimbs[i]);
            s += std::string(9 - part.size(), '0') + part;
        }
        return s;
    }

private:
    static constexpr std::uint64_t Base = 1000000000u;
    std::vector<std::uint32_t> mLimbs;
};

// |value| exactly: integer digits `whole` (no leading zeros, "0" for none) and every fraction
// digit `fraction` (no trailing zeros).
struct Exact {
    std::string whole;
    std::string fraction;
};

Exact exactDecimal(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value) & 0x7FFFFFFFFFFFFFFFull;
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((1ull << 52) - 1);
    int exponent = 0;  // |value| = mantissa * 2^exponent
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= 1ull << 52;
        exponent = biased - 1075;
    }
    Exact e;
    if (mantissa == 0) return {"0", ""};
    BigDecimal n(mantissa);
    int point = 0;  // digits after the decimal point
    if (exponent >= 0) {
        n.multiplyByPower(2, exponent);
    } else {
        n.multiplyByPower(5, -exponent);  // m / 2^k = m * 5^k / 10^k
        point = -exponent;
    }
    std::string d = n.digits();
    if (static_cast<int>(d.size()) <= point) d = std::string(static_cast<std::size_t>(point) + 1 - d.size(), '0') + d;
    e.whole = d.substr(0, d.size() - static_cast<std::size_t>(point));
    e.fraction = d.substr(d.size() - static_cast<std::size_t>(point));
    while (!e.fraction.empty() && e.fraction.back() == '0') e.fraction.pop_back();
    std::size_t lead = 0;
    while (lead + 1 < e.whole.size() && e.whole[lead] == '0') ++lead;
    e.whole.erase(0, lead);
    return e;
}

// Adds one to a digit string, carrying; may grow it by a leading 1.
void increment(std::string& digits) {
    std::size_t i = digits.size();
    while (i > 0) {
        --i;
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

std::string expectedFixed(double value, const Exact& e, int decimals, const NumberCulture& c) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? c.NegativeSign + "Infinity" : "Infinity";
    std::string fraction = e.fraction;
    fraction.resize(std::max(fraction.size(), static_cast<std::size_t>(decimals) + 1), '0');
    std::string kept = e.whole + fraction.substr(0, static_cast<std::size_t>(decimals));
    if (fraction[static_cast<std::size_t>(decimals)] >= '5') increment(kept);  // halves away from zero
    const std::string whole = kept.substr(0, kept.size() - static_cast<std::size_t>(decimals));
    const std::string part = kept.substr(kept.size() - static_cast<std::size_t>(decimals));
    std::size_t lead = 0;
    while (lead + 1 < whole.size() && whole[lead] == '0') ++lead;
    std::string s = whole.substr(lead);
    if (decimals > 0) s += c.DecimalSeparator + part;
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    if (value < 0 && !zero) s = c.NegativeSign + s;
    return s;
}

std::string expectedGeneral15(double value, const Exact& e, const NumberCulture& c) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? c.NegativeSign + "Infinity" : "Infinity";
    if (value == 0.0) return "0";
    // All significant digits, the first at 10^x.
    std::string all;
    int x = 0;
    if (e.whole != "0") {
        all = e.whole + e.fraction;
        x = static_cast<int>(e.whole.size()) - 1;
    } else {
        const std::size_t first = e.fraction.find_first_not_of('0');
        all = e.fraction.substr(first);
        x = -static_cast<int>(first) - 1;
    }
    all.resize(std::max<std::size_t>(all.size(), 16), '0');
    std::string digits = all.substr(0, 15);
    if (all[15] >= '5') {
        increment(digits);
        if (digits.size() > 15) {  // 999...9.5 became 1000...0
            digits.pop_back();
            ++x;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string s = value < 0 ? c.NegativeSign : "";
    const int n = static_cast<int>(digits.size());
    if (x > -5 && x < 15) {
        if (x >= 0) {
            if (n <= x + 1) {
                s += digits + std::string(static_cast<std::size_t>(x + 1 - n), '0');
            } else {
                s += digits.substr(0, static_cast<std::size_t>(x + 1)) + c.DecimalSeparator +
                     digits.substr(static_cast<std::size_t>(x + 1));
            }
        } else {
            s += "0" + c.DecimalSeparator + std::string(static_cast<std::size_t>(-x - 1), '0') + digits;
        }
        return s;
    }
    s += digits.substr(0, 1);
    if (n > 1) s += c.DecimalSeparator + digits.substr(1);
    const int ax = x < 0 ? -x : x;
    s += std::string("E") + (x < 0 ? c.NegativeSign : "+") + (ax < 10 ? "0" : "") + std::to_string(ax);
    return s;
}

std::string show(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (%.17g)", v, v);
    return text;
}

void checkValue(double v, int decimals) {
    const NumberCulture english = NumberCulture::English();
    const NumberCulture other{",", "\xE2\x88\x92"};  // a comma and U+2212 MINUS SIGN
    const Exact exact = std::isfinite(v) ? exactDecimal(v) : Exact{};
    for (const NumberCulture* c : {&english, &other}) {
        const std::string fixed = Strelo::Platform::FormatFixed(v, decimals, *c);
        const std::string wantFixed = expectedFixed(v, exact, decimals, *c);
        STRELO_FUZZ_CHECK(Target, fixed == wantFixed,
                          "FormatFixed(" + show(v) + ", " + std::to_string(decimals) + ") gave \"" + fixed +
                              "\", the exact expansion rounds to \"" + wantFixed + "\"");
        const std::string general = Strelo::Platform::FormatGeneral15(v, *c);
        const std::string wantGeneral = expectedGeneral15(v, exact, *c);
        STRELO_FUZZ_CHECK(Target, general == wantGeneral,
                          "FormatGeneral15(" + show(v) + ") gave \"" + general +
                              "\", the exact expansion rounds to \"" + wantGeneral + "\"");
    }
}

// Reads English text with strtod, which takes "Infinity" and "NaN" as they are written.
double readBack(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    STRELO_FUZZ_CHECK(Target, end != nullptr && *end == '\0', "strtod stopped early in \"" + text + "\"");
    return v;
}

// A decimal of at most 15 significant digits survives the trip to a double and back.
void checkRoundTrip(std::uint64_t digits, int exponent, bool negative) {
    digits %= 1000000000000000ull;  // at most 15 digits
    const std::string decimal = (negative ? "-" : "") + std::to_string(digits) + "e" + std::to_string(exponent);
    const double v = readBack(decimal);
    if (std::isinf(v) || (v != 0.0 && std::fabs(v) < 2.2250738585072014e-308)) return;  // beyond double's 15 digits
    const std::string general = Strelo::Platform::FormatGeneral15(v, NumberCulture::English());
    const double back = readBack(general);
    STRELO_FUZZ_CHECK(
        Target,
        std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(v) ||
            (v == 0.0 && back == 0.0),  // negative zero is written 0
        decimal + " read as " + show(v) + " was written \"" + general + "\", which reads as " + show(back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    strelo_fuzz::FuzzInput in(data, size);
    while (!in.empty()) {
        const std::uint8_t kind = in.byte();
        if (kind % 3 == 2) {
            const std::uint64_t digits = in.u64();
            checkRoundTrip(digits, in.intIn(-330, 310), in.flag());
            continue;
        }
        const double v = kind % 3 == 0 ? std::bit_cast<double>(in.u64()) : in.anyDouble();
        const std::uint8_t d = in.byte();
        if (d == 255) {
            for (int bad : {-1, 100}) {
                try {
                    (void)Strelo::Platform::FormatFixed(v, bad, NumberCulture::English());
                    strelo_fuzz::fail(Target, "FormatFixed took " + std::to_string(bad) + " decimals");
                } catch (const std::invalid_argument&) {
                }
            }
            continue;
        }
        checkValue(v, d < 128 ? 4 : d % 100);  // "f4" most often, every count of decimals too
    }
    return 0;
}
