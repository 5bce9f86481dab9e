// Mean, extremes, amplitude and crossing frequency of a sampled signal.

#include "apps/host/SignalSummary.h"

#include <algorithm>
#include <stdexcept>

namespace strelo_apps {

// Reduces a sampled signal to its mean, extremes and amplitude, and derives its frequency when
// sample times are given too. The timed variant starts from the plain summary, since it measures
// the signal against that mean.
SignalSummary summarizeValues(const std::vector<double>& values) {
    SignalSummary s;
    if (values.empty()) return s;
    double sum = 0.0;
    for (const double v : values) sum += v;
    s.mean = sum / static_cast<double>(values.size());
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    s.min = *lo;
    s.max = *hi;
    s.amplitude = 0.5 * (s.max - s.min);
    return s;
}

SignalSummary summarizeSignal(const std::vector<double>& time, const std::vector<double>& values) {
    if (time.size() != values.size()) throw std::invalid_argument("summarizeSignal: time and values differ in length");
    SignalSummary s = summarizeValues(values);
    std::vector<double> crossings;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double a = values[i - 1] - s.mean;
        const double b = values[i] - s.mean;
        // The strict and non-strict tests count a sample lying on the mean once and keep b - a
        // above zero. With a = -1 at time 2 and b = 3 at time 3 the crossing is at 2.25.
        if (a < 0.0 && b >= 0.0) crossings.push_back(time[i - 1] + (time[i] - time[i - 1]) * (-a) / (b - a));
    }
    // Crossings at 1, 3 and 5 give 2 periods over 4, a frequency of 0.5.
    if (crossings.size() >= 3 && crossings.back() > crossings.front()) {
        s.periods = static_cast<int>(crossings.size()) - 1;
        s.frequency = s.periods / (crossings.back() - crossings.front());
    }
    return s;
}

}  // namespace strelo_apps
