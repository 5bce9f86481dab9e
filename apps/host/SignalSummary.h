#pragma once
// The summary of a sampled signal (a force coefficient over time): mean, extremes, amplitude,
// and its frequency from the upward crossings of the mean. Shared by strelo-sim and
// strelo-validate.

#include <optional>
#include <vector>

namespace strelo_apps {

struct SignalSummary {
    double mean = 0.0;
    double max = 0.0;
    double min = 0.0;
    double amplitude = 0.0;  // (max - min) / 2
    // Per unit of the time axis, from the upward crossings of the mean (linear interpolation)
    // between the first and the last; empty with fewer than three, that is two full periods.
    std::optional<double> frequency;
    int periods = 0;
};

// Mean, extremes and amplitude; no frequency. All zero for no values.
SignalSummary summarizeValues(const std::vector<double>& values);
// With the frequency over `time`. Throws std::invalid_argument when the two differ in length.
SignalSummary summarizeSignal(const std::vector<double>& time, const std::vector<double>& values);

}  // namespace strelo_apps
