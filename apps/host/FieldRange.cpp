// Colour ranges from the copied fields, the --range parser and the legend's ticks.

#include "apps/host/FieldRange.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/Speed.h"
#include "Strelo.LB.MC/Vorticity.h"

namespace strelo_sim {

namespace {

using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;

// The painter's pressure scale, so that a fixed pressure range means what its legend says.
constexpr double PressureScale = 0.333333333333333;

// Closes each message badRange throws, so it has to change together with the forms parseRange
// accepts.
const char* RangeForms = "auto, MIN:MAX with finite MIN < MAX and MAX - MIN, or pNN with NN from 1 to 100 (e.g. p99)";

// Does not return, which is why parseRange can dereference its optionals right after the checks
// that call this. `why` continues the sentence begun by the quoted text, so it starts with a verb.
[[noreturn]] void badRange(std::string_view text, const std::string& why) {
    throw UsageError("--range: \"" + std::string(text) + "\" " + why + "; expected " + RangeForms);
}

// Accepts the text only if all of it is one finite number. std::from_chars takes no leading plus,
// so one is skipped first: "+0.5" gives 0.5.
std::optional<double> finiteNumber(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // A lone "+" leaves nothing to parse, "1e999" is out of range, "1.5x" stops short of the end,
    // and "inf" or "nan" parse but are not finite; each gives an empty result.
    if (begin == end || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool signedField(Field field) { return field == Field::Vorticity || field == Field::Ux || field == Field::Uy; }

}  // namespace

RangeChoice parseRange(std::string_view text) {
    RangeChoice choice;
    choice.text = std::string(text);
    if (text == "auto") return choice;
    // Has to come before front(), which is undefined on an empty view.
    if (text.empty()) badRange(text, "is empty");
    if (text.front() == 'p') {
        const std::optional<double> p = finiteNumber(text.substr(1));
        if (!p) badRange(text, "is not a percentile");
        if (!(*p >= 1.0 && *p <= 100.0)) badRange(text, "has a percentile outside 1 to 100");
        choice.kind = RangeChoice::Kind::Percentile;
        choice.percentile = *p;
        return choice;
    }
    // The separator is the colon after the first character, so that MIN may be negative.
    const std::size_t colon = text.find(':', 1);
    // "-0.1:0.1" splits at index 4 into -0.1 and 0.1. ":5" has no colon after its first character
    // and ends here, while "1:2:3" fails below because "2:3" is not a number.
    if (colon == std::string_view::npos) badRange(text, "is not a range");
    const std::optional<double> lo = finiteNumber(text.substr(0, colon));
    const std::optional<double> hi = finiteNumber(text.substr(colon + 1));
    if (!lo || !hi) badRange(text, "has a bound that is not a finite number");
    if (!(*lo < *hi)) badRange(text, "has MIN not below MAX");
    // The colour of a value is its fraction of MAX - MIN: that span must be a number too.
    if (!std::isfinite(*hi - *lo)) badRange(text, "spans more than the largest double (MAX - MIN is infinite)");
    choice.kind = RangeChoice::Kind::Fixed;
    choice.minimum = *lo;
    choice.maximum = *hi;
    return choice;
}

std::vector<double> fluidValues(const Strelo::LB::MC::LBFieldSnapshot& fields,
                                const Strelo::Geometries::GeoMatrix& geometry, Field field) {
    // Only the part covered by both grids is read, so neither is indexed past its edge.
    const int nx = std::min(fields.SizeX(), geometry.SizeX());
    const int ny = std::min(fields.SizeY(), geometry.SizeY());
    const auto fluid = [&geometry](int x, int y) {
        return geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(NodeCode::Fluid);
    };
    double* const* rho = fields.Rho();
    double* const* ux = fields.Ux();
    double* const* uy = fields.Uy();
    std::vector<double> values;
    // An upper bound: nodes that are not Fluid add nothing, and vorticity also leaves out the
    // outer rows and columns. A grid under three nodes wide or high therefore gives no vorticity
    // values at all.
    values.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            if (!fluid(x, y)) continue;
            switch (field) {
                case Field::Pressure: values.push_back(rho[x][y] * PressureScale); break;
                case Field::Speed: values.push_back(Strelo::LB::MC::Speed(ux[x][y], uy[x][y])); break;
                case Field::Ux: values.push_back(ux[x][y]); break;
                case Field::Uy: values.push_back(uy[x][y]); break;
                case Field::Vorticity:
                    // The painter computes vorticity at inner nodes only.
                    if (x >= 1 && y >= 1 && x <= nx - 2 && y <= ny - 2)
                        values.push_back(Strelo::LB::MC::VorticityAt(ux, uy, x, y, fluid));
                    break;
            }
        }
    }
    return values;
}

// The empty case is handled first because minmax_element would return the end iterator, which must
// not be dereferenced.
std::optional<ValueRange> ownRange(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return ValueRange{*lo, *hi};
}

// With values -4, 1, 2, 3 and percentile 75 the rank is 3 and a is 3: a signed field gets [-3, 3],
// though -4 lies outside it.
std::optional<ValueRange> percentileRange(std::vector<double> values, Field field, double percentile) {
    const std::optional<ValueRange> own = ownRange(values);
    if (!own) return std::nullopt;
    std::vector<double> magnitudes(values.size());
    std::transform(values.begin(), values.end(), magnitudes.begin(), [](double v) { return std::fabs(v); });
    // Nearest rank: the smallest magnitude with at least `percentile` per cent at or below it.
    const double rank = std::ceil(percentile / 100.0 * static_cast<double>(magnitudes.size()));
    // The clamp keeps the rank within 1 to the number of values, so that subtracting 1 neither
    // wraps below zero nor leaves the vector. It relies on the early return above for at least one
    // value.
    const std::size_t k = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(magnitudes.size()))) - 1;
    // Puts the k-th smallest magnitude in its place without a full sort; the others stay in no
    // particular order, so only index k is read.
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(k), magnitudes.end());
    const double a = magnitudes[k];
    ValueRange range = signedField(field) ? ValueRange{-a, a} : ValueRange{own->minimum, std::min(a, own->maximum)};
    // A percentile at or below the smallest value (a field nearly uniform): its own range.
    if (!(range.minimum < range.maximum)) range = *own;
    // Speeds 0.1, 0.1, 0.1, 0.5 at percentile 50 give a = 0.1 and first an empty range, then their
    // own, 0.1 to 0.5. If that is empty too, the values are all equal. For a signed field this
    // fallback gives up the symmetry about zero.
    if (!(range.minimum < range.maximum)) return std::nullopt;
    return range;
}

std::optional<ValueRange> pictureRange(const RangeChoice& choice, const std::vector<double>& values, Field field) {
    switch (choice.kind) {
        // A fixed range does not look at the values, so it is returned even when there are none.
        case RangeChoice::Kind::Fixed: return ValueRange{choice.minimum, choice.maximum};
        case RangeChoice::Kind::Percentile: return percentileRange(values, field, choice.percentile);
        case RangeChoice::Kind::Auto: break;
    }
    const std::optional<ValueRange> own = ownRange(values);
    if (own && own->minimum < own->maximum) return own;
    return std::nullopt;
}

std::vector<LegendTick> legendTicks(const ValueRange& range, int count) {
    // At least two ticks, so that the division by count - 1 below is never by zero.
    count = std::max(count, 2);
    std::vector<LegendTick> ticks(static_cast<std::size_t>(count));
    const double span = range.maximum - range.minimum;
    for (int i = 0; i < count; ++i) {
        LegendTick& t = ticks[static_cast<std::size_t>(i)];
        t.fraction = static_cast<double>(i) / (count - 1);
        // The last tick takes the maximum itself, since minimum + span may round to a neighbouring
        // number.
        t.value = i == count - 1 ? range.maximum : range.minimum + span * t.fraction;
        if (std::fabs(t.value) < 1e-9 * std::fabs(span)) t.value = 0.0;  // no "-1e-17" for the middle
    }
    // Few digits, and more only until neighbouring ticks read differently.
    for (int digits = 3; digits <= 12; ++digits) {
        // Ticks 100, 100.5 and 101 repeat a text at three digits and differ at four. Each round
        // rewrites every text, so all ticks share one precision; if twelve digits still leave
        // duplicates, those texts stay.
        std::set<std::string> seen;
        for (LegendTick& t : ticks) {
            char text[48];
            std::snprintf(text, sizeof text, "%.*g", digits, t.value);
            t.text = text;
            seen.insert(t.text);
        }
        if (seen.size() == ticks.size()) break;
    }
    return ticks;
}

// The units describe what fluidValues returns, such as density / 3 for pressure, so a change of
// scale there needs one here.
std::string fieldTitle(Field field) {
    switch (field) {
        case Field::Pressure: return "pressure (lattice units, density / 3)";
        case Field::Speed: return "speed (lattice units, spacing per step)";
        case Field::Ux: return "ux (lattice units, spacing per step)";
        case Field::Uy: return "uy (lattice units, spacing per step)";
        case Field::Vorticity: return "vorticity (lattice units, 1 per step)";
    }
    return "?";
}

}  // namespace strelo_sim
