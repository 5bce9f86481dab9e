#pragma once
// The colour range of a picture (--range) and the legend's ticks over it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/host/UsageError.h"
#include "apps/host/Vocabulary.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"

namespace strelo_sim {

// --range, range=: how a picture's colour range is chosen.
struct RangeChoice {
    enum class Kind { Auto, Fixed, Percentile };
    Kind kind = Kind::Auto;
    double minimum = 0.0;  // Fixed
    double maximum = 0.0;
    double percentile = 0.0;  // Percentile, 1 to 100
    std::string text;         // as given
};

struct ValueRange {
    double minimum = 0.0;
    double maximum = 0.0;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// Parses --range: "auto", "MIN:MAX" (finite, MIN < MAX) or "pNN" (NN from 1 to 100, a
// fraction allowed, e.g. p99.5). Throws UsageError naming the value and the expected forms.
RangeChoice parseRange(std::string_view text);

// The values of `field` at the Fluid nodes of `fields` over `geometry`, as the painter
// computes them (pressure as density times the pressure scale; vorticity at inner nodes).
std::vector<double> fluidValues(const Strelo::LB::MC::LBFieldSnapshot& fields,
                                const Strelo::Geometries::GeoMatrix& geometry, Field field);

// The smallest and largest of `values`; empty when there are none.
std::optional<ValueRange> ownRange(const std::vector<double>& values);

// The range a percentile asks for: with a = the `percentile`-th percentile of |value|,
// [-a, a] for the signed fields (vorticity, ux, uy) so that zero keeps the middle colour,
// and [min, min(a, max)] for speed and pressure, which are positive. Empty when there are no
// values or the range would be empty (a uniform field).
std::optional<ValueRange> percentileRange(std::vector<double> values, Field field, double percentile);

// The range `choice` gives the picture of `values`; empty: nothing to colour by (no values,
// or a uniform field under auto).
std::optional<ValueRange> pictureRange(const RangeChoice& choice, const std::vector<double>& values, Field field);

struct LegendTick {
    double fraction = 0.0;  // 0 at the bar's left end, 1 at its right
    double value = 0.0;
    std::string text;
};
// `count` (>= 2) evenly spaced ticks from range.minimum to range.maximum, with texts short
// enough to tell neighbours apart.
std::vector<LegendTick> legendTicks(const ValueRange& range, int count);

// "vorticity (1/step, lattice units)": the legend's title of a field.
std::string fieldTitle(Field field);

}  // namespace strelo_sim
