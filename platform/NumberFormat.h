#pragma once
// Culture-aware number formatting, independent of printf and of the C++ locale machinery.

#include <string>

namespace Strelo::Platform {

// The parts of a culture's number conventions that the formats below use.
struct NumberCulture {
    std::string DecimalSeparator = ".";
    std::string NegativeSign = "-";

    // The fixed culture named "en".
    static NumberCulture English();
    // The user's current culture: the LC_NUMERIC category of the process locale
    // (as set by setlocale; a host that honours the user's settings calls setlocale(LC_ALL, "")).
    // The decimal separator comes from that locale; the minus sign is always "-", since
    // POSIX locales define none for numbers. "C", POSIX and unknown names give English().
    static NumberCulture Current();
};

// General format with at most 15 significant digits ("G15"): NaN, Infinity, -Infinity;
// positional for a decimal exponent above -5 and below 15, otherwise d.dddE+XX.
// Halves of the exact decimal value are rounded away from zero; negative zero is written 0.
std::string FormatGeneral15(double value, const NumberCulture& culture);

// Fixed-point format with `decimals` digits after the separator ("f4" for decimals = 4):
// no exponent, no group separators, halves of the exact decimal value rounded away from
// zero, no minus for a negative value that rounds to zero. Every integer digit is written
// (1.7e308 gives 309 of them). NaN and the infinities are written as in FormatGeneral15:
// NaN, Infinity, -Infinity. decimals outside 0..99 is a std::invalid_argument.
std::string FormatFixed(double value, int decimals, const NumberCulture& culture);

}  // namespace Strelo::Platform
