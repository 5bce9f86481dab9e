// Tests of the 15-digit general format and the fixed-point format, in English and German.

#include "platform/NumberFormat.h"

#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/BitExact.h"

namespace {

using Strelo::Platform::FormatFixed;
using Strelo::Platform::FormatGeneral15;
using Strelo::Platform::NumberCulture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
    double value;
    const char* expected;
};

// 1.7e308 written in full: the exact integer value of that double.
const std::string kFull17e308 =
    "1699999999999999938830795788659981743333460743040758745027731191935377291781605658643300917875847079885722624679"
    "8318891916991610559335717426836996206247363529647463651566046493566304068495784430352436781502855327271229898638"
    "6310828644513212353921123253311675499856875650512437415429217994623324794855339589632";

TEST(FormatGeneral15, WritesTheCasesOfTheFormat) {
    const FormatCase cases[] = {
        // The examples of the output-node line.
        {1.0, "1"},
        {0.05, "0.05"},
        {1.0 / 3.0, "0.333333333333333"},
        {4.5e-4, "0.00045"},
        {1.2e-5, "1.2E-05"},
        {1e15, "1E+15"},
        // Rounding at the 15th digit, with carries through all digits.
        {2.0 / 3.0, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {9.999999999999998, "10"},
        {99999.99999999999, "100000"},
        {123456789012345.6, "123456789012346"},
        {0.0001234567890123456, "0.000123456789012346"},
        // Exact halves at the 16th digit go away from zero (ties to even would differ).
        {1000000000000025.0, "1.00000000000003E+15"},
        {0x1p-22, "2.38418579101563E-07"},
        {-0x1p-22, "-2.38418579101563E-07"},
        // Exponent boundaries: positional for -4 .. 14, decided after rounding.
        {1e-4, "0.0001"},
        {1e-5, "1E-05"},
        {9.99999999999999e-5, "9.99999999999999E-05"},
        {9.999999999999999e-5, "0.0001"},
        {1e14, "100000000000000"},
        {99999999999999.95, "100000000000000"},
        {999999999999999.9, "1E+15"},
        {1.5e300, "1.5E+300"},
        {1e100, "1E+100"},
        {-1.2e-5, "-1.2E-05"},
        {-1.5, "-1.5"},
        {12345.678, "12345.678"},
        // The ends of the double range.
        {DBL_MAX, "1.79769313486232E+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {DBL_MIN, "2.2250738585072E-308"},
        // No digits.
        {0.0, "0"},
        {-0.0, "0"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    const NumberCulture en = NumberCulture::English();
    for (const auto& c : cases) {
        SCOPED_TRACE(strelo_test::hexBits(c.value));
        EXPECT_EQ(FormatGeneral15(c.value, en), c.expected);
    }
}

// True when the digits printf writes for format (exact with enough precision) read 5 at
// position `cut` after the first digit and zeros after it: an exact half at that cut.
bool isExactHalf(const char* exactDigits, std::size_t cut) {
    std::string digits;
    for (const char* p = exactDigits; *p != '\0' && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos || first + cut >= digits.size()) return false;
    return digits[first + cut] == '5' && digits.find_first_not_of('0', first + cut + 1) == std::string::npos;
}

// Away from exact halves, the rounding of printf ("%.14e", correctly rounded) agrees with
// ours; this sweeps digit placement and exponents over the whole range. At an exact half
// ours must lie farther from zero than the value.
TEST(FormatGeneral15, AgreesWithCorrectlyRoundedDigitsOnRandomValues) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<std::uint64_t> bits;
    const NumberCulture en = NumberCulture::English();
    int checked = 0;
    while (checked < 20000) {
        const double v = std::bit_cast<double>(bits(rng));
        if (!std::isfinite(v)) continue;
        ++checked;
        char reference[64];
        std::snprintf(reference, sizeof reference, "%.14e", v);
        const std::string ours = FormatGeneral15(v, en);
        char exact[1024];
        std::snprintf(exact, sizeof exact, "%.800e", v);
        if (isExactHalf(exact, 15)) {
            ASSERT_GT(std::fabs(std::strtod(ours.c_str(), nullptr)), std::fabs(v)) << ours;
            continue;
        }
        ASSERT_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(reference, nullptr))
            << strelo_test::hexBits(v) << " gave " << ours << ", reference " << reference;
        const int exponent = std::atoi(std::strchr(reference, 'e') + 1);
        ASSERT_EQ(ours.find('E') == std::string::npos, exponent > -5 && exponent < 15)
            << strelo_test::hexBits(v) << " gave " << ours;
    }
}

TEST(FormatFixed, WritesFourDecimals) {
    const FormatCase cases[] = {
        {1.5, "1.5000"},
        {0.33333, "0.3333"},
        {0.0, "0.0000"},
        {-0.0, "0.0000"},
        {-2.25, "-2.2500"},
        {123.456789, "123.4568"},
        {12345678.9, "12345678.9000"},
        // Exact halves of the decimal value go away from zero.
        {1.03125, "1.0313"},
        {-1.03125, "-1.0313"},
        {0.03125, "0.0313"},
        {2.71875, "2.7188"},
        // Not halves: the nearest doubles lie above or below.
        {0.00025, "0.0003"},
        {0.00015, "0.0001"},
        {0.00005, "0.0001"},
        {-0.00005, "-0.0001"},
        // Carries into a new integer digit.
        {0.99995, "1.0000"},
        {-0.99995, "-1.0000"},
        {9.99995, "10.0000"},
        // A negative value that rounds to zero has no minus sign.
        {-0.00004, "0.0000"},
        {-1e-300, "0.0000"},
        {std::numeric_limits<double>::denorm_min(), "0.0000"},
        // No digits: written as the general format writes them.
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    const NumberCulture en = NumberCulture::English();
    for (const auto& c : cases) {
        SCOPED_TRACE(strelo_test::hexBits(c.value));
        EXPECT_EQ(FormatFixed(c.value, 4, en), c.expected);
    }
}

TEST(FormatFixed, WritesLargeValuesInFull) {
    const NumberCulture en = NumberCulture::English();
    EXPECT_EQ(FormatFixed(1.7e308, 4, en), kFull17e308 + ".0000");
    EXPECT_EQ(FormatFixed(-1.7e308, 4, en), "-" + kFull17e308 + ".0000");
    EXPECT_EQ(FormatFixed(1e15, 4, en), "1000000000000000.0000");
    EXPECT_EQ(FormatFixed(9007199254740993.0, 4, en), "9007199254740992.0000");
}

TEST(FormatFixed, HonoursOtherDecimalCounts) {
    const NumberCulture en = NumberCulture::English();
    struct Case {
        double value;
        int decimals;
        std::string expected;
    };
    const Case cases[] = {
        {2.5, 0, "3"},      {-2.5, 0, "-3"},   {0.4, 0, "0"},          {-0.4, 0, "0"},
        {0.5, 0, "1"},      {0.125, 2, "0.13"}, {-0.125, 2, "-0.13"}, {0.005, 2, "0.01"},
        {1e-300, 99, "0." + std::string(99, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.decimals) + " decimals of " + strelo_test::hexBits(c.value));
        EXPECT_EQ(FormatFixed(c.value, c.decimals, en), c.expected);
    }
}

TEST(FormatFixed, RefusesADecimalCountOutOfRange) {
    const NumberCulture en = NumberCulture::English();
    for (int decimals : {-1, 100}) {
        SCOPED_TRACE(decimals);
        try {
            FormatFixed(1.0, decimals, en);
            ADD_FAILURE() << "expected std::invalid_argument";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(decimals)), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("0 to 99"), std::string::npos) << e.what();
        }
    }
}

// The exact text of a magnitude cut after four decimals and raised by one in the last place.
std::string raisedAtFourthDecimal(const char* exact) {
    std::string t(exact, static_cast<std::size_t>(std::strchr(exact, '.') - exact) + 5);
    for (std::size_t i = t.size(); i-- > 0;) {
        if (t[i] == '.') continue;
        if (t[i] != '9') {
            ++t[i];
            return t;
        }
        t[i] = '0';
    }
    return "1" + t;
}

// printf's "%.4f" is correctly rounded; away from exact halves the values must agree, and
// at an exact half ours must lie farther from zero. Large values have few fractional bits,
// so the sweep meets exact halves too.
TEST(FormatFixed, AgreesWithCorrectlyRoundedDigitsOnRandomValues) {
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(-8, 20);
    const NumberCulture en = NumberCulture::English();
    int halves = 0;
    for (int i = 0; i < 20000; ++i) {
        const double v = std::ldexp(mantissa(rng), scale(rng) * 3);
        char reference[512];
        std::snprintf(reference, sizeof reference, "%.4f", v);
        const std::string ours = FormatFixed(v, 4, en);
        char exact[1536];
        std::snprintf(exact, sizeof exact, "%.1100f", std::fabs(v));
        const char* point = std::strchr(exact, '.');
        if (point[5] == '5' && std::strspn(point + 6, "0") == std::strlen(point + 6)) {
            ++halves;
            ASSERT_EQ(ours, (v < 0 ? "-" : "") + raisedAtFourthDecimal(exact)) << strelo_test::hexBits(v);
            continue;
        }
        ASSERT_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(reference, nullptr))
            << strelo_test::hexBits(v) << " gave " << ours << ", reference " << reference;
        ASSERT_EQ(ours.size() - ours.find('.'), 5u) << ours;
    }
    EXPECT_GT(halves, 0) << "the sweep should meet some exact halves";
}

TEST(NumberCulture, EnglishAndTheCLocale) {
    const NumberCulture en = NumberCulture::English();
    EXPECT_EQ(en.DecimalSeparator, ".");
    EXPECT_EQ(en.NegativeSign, "-");
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    const NumberCulture c = NumberCulture::Current();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(c.DecimalSeparator, ".");
    EXPECT_EQ(c.NegativeSign, "-");
}

TEST(NumberCulture, SeparatorAndSignAreUsedInBothFormats) {
    const NumberCulture odd{"#", "~"};
    EXPECT_EQ(FormatFixed(-1.5, 4, odd), "~1#5000");
    EXPECT_EQ(FormatFixed(-0.00004, 4, odd), "0#0000");
    EXPECT_EQ(FormatGeneral15(-1.2e-5, odd), "~1#2E~05");
    EXPECT_EQ(FormatGeneral15(-0.25, odd), "~0#25");
    EXPECT_EQ(FormatGeneral15(-kInf, odd), "~Infinity");
}

// Switches the process's numeric locale to German for one test and back after.
class GermanNumericLocale : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
            FAIL() << "the locale de_DE.UTF-8 is missing; scripts/setup.sh generates it";
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, mSaved.c_str()); }

private:
    std::string mSaved;
};

TEST_F(GermanNumericLocale, CurrentCultureWritesADecimalComma) {
    const NumberCulture de = NumberCulture::Current();
    EXPECT_EQ(de.DecimalSeparator, ",");
    EXPECT_EQ(de.NegativeSign, "-");
    EXPECT_EQ(FormatFixed(0.33333, 4, de), "0,3333");
    EXPECT_EQ(FormatFixed(1.5, 4, de), "1,5000");
    EXPECT_EQ(FormatFixed(-1.03125, 4, de), "-1,0313");
    EXPECT_EQ(FormatFixed(12345678.9, 4, de), "12345678,9000");  // no group separators
    EXPECT_EQ(FormatFixed(-0.00004, 4, de), "0,0000");
}

TEST_F(GermanNumericLocale, EnglishFormatsDoNotFollowTheProcessLocale) {
    const NumberCulture en = NumberCulture::English();
    EXPECT_EQ(FormatGeneral15(1.0 / 3.0, en), "0.333333333333333");
    EXPECT_EQ(FormatGeneral15(1.2e-5, en), "1.2E-05");
    EXPECT_EQ(FormatGeneral15(4.5e-4, en), "0.00045");
    EXPECT_EQ(FormatFixed(1.5, 4, en), "1.5000");
}

TEST_F(GermanNumericLocale, CurrentFollowsALocaleChangeBack) {
    EXPECT_EQ(NumberCulture::Current().DecimalSeparator, ",");
    std::setlocale(LC_NUMERIC, "en_US.UTF-8");
    EXPECT_EQ(NumberCulture::Current().DecimalSeparator, ".");
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(NumberCulture::Current().DecimalSeparator, ",");
}

}  // namespace
