// The general and fixed-point number formats.

#include "platform/NumberFormat.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <langinfo.h>
#include <locale.h>

namespace Strelo::Platform {

namespace {

// Every double's exact decimal expansion has at most 767 significant digits, so a request
// for this many digits from std::to_chars is the exact value, padded with zeros.
constexpr int kExactDigits = 800;
// Digits asked for beyond the cut on the fast path. Their correctly rounded value decides
// the rounding at the cut unless it reads exactly 5000...; only then the exact digits are
// needed (an exact half, or a value just below or above it).
constexpr int kGuardDigits = 20;
constexpr int kMaxDecimals = 99;

// Leading significant digits of a positive finite value: digits[0] stands at 10^exponent.
struct Digits {
    char digits[kExactDigits + 2];
    int count;
    int exponent;
};

// The first `count` significant digits of a, correctly rounded (ties to even) by to_chars.
void significantDigits(double a, int count, Digits& out) {
    char buf[kExactDigits + 32];
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, count - 1);
    if (res.ec != std::errc()) throw std::runtime_error("number format: the digit buffer is too small");
    const char* p = buf;
    const char* end = res.ptr;
    int n = 0;
    out.digits[n++] = *p++;
    if (p != end && *p == '.') {
        ++p;
        while (p != end && *p != 'e') out.digits[n++] = *p++;
    }
    // p is at 'e', followed by the sign and at least two digits.
    ++p;
    const bool negative = *p == '-';
    ++p;
    int e = 0;
    std::from_chars(p, end, e);
    out.count = n;
    out.exponent = negative ? -e : e;
}

// A value rounded at a cut, halves of the exact decimal value away from zero: count digits,
// digits[0] at 10^exponent (digits[0] is never '0'); count 0 means the result is zero.
struct Rounded {
    char digits[kExactDigits + 2];
    int count;
    int exponent;
};

// keepFor(e) gives the number of significant digits to keep when the leading digit stands
// at 10^e (it may be zero or negative: the value then rounds at or above its leading digit).
template <class KeepFor>
void roundAwayFromZero(double a, KeepFor keepFor, Rounded& out) {
    Digits d;
    // The one-digit estimate of the exponent is the true one or one above it.
    significantDigits(a, 1, d);
    const int estimate = keepFor(d.exponent);
    int wanted = (estimate > 0 ? estimate : 0) + kGuardDigits;
    if (wanted > kExactDigits) wanted = kExactDigits;
    significantDigits(a, wanted, d);
    int keep = keepFor(d.exponent);
    if (keep >= 0 && keep < d.count && d.count < kExactDigits && d.digits[keep] == '5') {
        bool zerosAfter = true;
        for (int i = keep + 1; i < d.count; ++i) zerosAfter = zerosAfter && d.digits[i] == '0';
        if (zerosAfter) {
            significantDigits(a, kExactDigits, d);
            keep = keepFor(d.exponent);
        }
    }
    out.exponent = d.exponent;
    if (keep < 0) {
        out.count = 0;  // the cut lies above the leading digit: less than half
        return;
    }
    if (keep >= d.count) {
        // Only on the exact path: every digit beyond the expansion is a zero.
        for (int i = 0; i < keep; ++i) out.digits[i] = i < d.count ? d.digits[i] : '0';
        out.count = keep;
        return;
    }
    for (int i = 0; i < keep; ++i) out.digits[i] = d.digits[i];
    out.count = keep;
    if (d.digits[keep] < '5') return;  // includes keep 0 with a leading digit below 5: zero
    int i = keep - 1;
    while (i >= 0 && out.digits[i] == '9') out.digits[i--] = '0';
    if (i >= 0) {
        ++out.digits[i];
        return;
    }
    // Carried out of the leading digit: 99.5 -> 100, one digit more at one power higher.
    out.digits[0] = '1';
    for (int j = 1; j <= keep; ++j) out.digits[j] = '0';
    out.count = keep + 1;
    ++out.exponent;
}

void appendZeros(std::string& s, int n) { s.append(static_cast<std::size_t>(n > 0 ? n : 0), '0'); }

// Texts for the values without digits, as the "en" culture writes them.
bool appendNonFinite(std::string& s, double value, const NumberCulture& culture) {
    if (std::isnan(value)) {
        s += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        if (value < 0) s += culture.NegativeSign;
        s += "Infinity";
        return true;
    }
    return false;
}

}  // namespace

NumberCulture NumberCulture::English() { return NumberCulture{".", "-"}; }

NumberCulture NumberCulture::Current() {
    std::string name;
    if (const char* n = std::setlocale(LC_NUMERIC, nullptr)) name = n;
    if (name.empty() || name == "C" || name == "POSIX") return English();

    // Building a locale object costs more than formatting; the last answer is kept.
    static std::mutex cacheMutex;
    static std::string cachedName;
    static NumberCulture cached;
    std::lock_guard lk(cacheMutex);
    if (name == cachedName) return cached;

    NumberCulture culture = English();
    // A locale object of our own, read with nl_langinfo_l: no shared static buffer, and
    // the process locale is left as it is. POSIX locales name no separate numeric minus
    // sign, so it stays "-".
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        if (radix != nullptr && *radix != '\0') culture.DecimalSeparator = radix;
        freelocale(loc);
    }
    cachedName = name;
    cached = culture;
    return culture;
}

std::string FormatGeneral15(double value, const NumberCulture& culture) {
    std::string s;
    if (appendNonFinite(s, value, culture)) return s;
    if (value == 0.0) return "0";  // negative zero too

    Rounded r;
    roundAwayFromZero(std::fabs(value), [](int) { return 15; }, r);
    int len = r.count;
    while (len > 1 && r.digits[len - 1] == '0') --len;
    const int x = r.exponent;

    if (value < 0) s += culture.NegativeSign;
    if (x > -5 && x < 15) {
        if (x >= 0) {
            const int intDigits = x + 1;
            s.append(r.digits, static_cast<std::size_t>(len < intDigits ? len : intDigits));
            appendZeros(s, intDigits - len);
            if (len > intDigits) {
                s += culture.DecimalSeparator;
                s.append(r.digits + intDigits, static_cast<std::size_t>(len - intDigits));
            }
        } else {
            s += '0';
            s += culture.DecimalSeparator;
            appendZeros(s, -x - 1);
            s.append(r.digits, static_cast<std::size_t>(len));
        }
        return s;
    }
    s += r.digits[0];
    if (len > 1) {
        s += culture.DecimalSeparator;
        s.append(r.digits + 1, static_cast<std::size_t>(len - 1));
    }
    s += 'E';
    s += x < 0 ? culture.NegativeSign : std::string("+");
    const int ax = std::abs(x);
    if (ax < 10) s += '0';
    s += std::to_string(ax);
    return s;
}

std::string FormatFixed(double value, int decimals, const NumberCulture& culture) {
    if (decimals < 0 || decimals > kMaxDecimals)
        throw std::invalid_argument("FormatFixed: decimals is " + std::to_string(decimals) +
                                    "; expected a count from 0 to " + std::to_string(kMaxDecimals));
    std::string s;
    if (appendNonFinite(s, value, culture)) return s;

    Rounded r;
    r.count = 0;
    r.exponent = 0;
    // The cut is at 10^-decimals: a leading digit at 10^e keeps e + decimals + 1 digits.
    if (value != 0.0) roundAwayFromZero(std::fabs(value), [decimals](int e) { return e + decimals + 1; }, r);

    if (r.count == 0) {
        s += '0';  // rounds to zero: no minus sign
        if (decimals > 0) {
            s += culture.DecimalSeparator;
            appendZeros(s, decimals);
        }
        return s;
    }
    if (value < 0) s += culture.NegativeSign;
    // r.count == r.exponent + decimals + 1 here.
    if (r.exponent >= 0) {
        s.append(r.digits, static_cast<std::size_t>(r.exponent + 1));
        if (decimals > 0) {
            s += culture.DecimalSeparator;
            s.append(r.digits + r.exponent + 1, static_cast<std::size_t>(decimals));
        }
    } else {
        s += '0';
        s += culture.DecimalSeparator;  // decimals > 0: a leading digit below 10^0 was kept
        appendZeros(s, -r.exponent - 1);
        s.append(r.digits, static_cast<std::size_t>(r.count));
    }
    return s;
}

}  // namespace Strelo::Platform
