// Time-bounded medians of call rates, and the CPU count of the affinity mask.

#include "Timing.h"

#include "platform/Threading.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace strelo_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Set when this file's static objects are initialised, not at the first call of secondsSinceStart.
const Clock::time_point processStart = Clock::now();

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

double medianUnitsPerSecond(const std::function<int()>& call, const RateOptions& options) {
    // The warm-up runs the call at least once, even with warmupSeconds at zero, and discards its
    // units.
    const auto warmupStart = Clock::now();
    do {
        call();
    } while (secondsSince(warmupStart) < options.warmupSeconds);

    std::vector<double> rates;
    // At least one sample is taken whatever the options say, since the median below indexes into
    // rates.
    for (int s = 0; s < std::max(1, options.samples); ++s) {
        long units = 0;
        const auto start = Clock::now();
        double elapsed = 0.0;
        do {
            units += call();
            elapsed = secondsSince(start);
        } while (elapsed < options.minSeconds);
        // Dividing by the real elapsed time keeps an overrun harmless: three calls of 0.2 s
        // against a minimum of 0.5 s count over 0.6 s.
        rates.push_back(static_cast<double>(units) / elapsed);
    }
    std::sort(rates.begin(), rates.end());
    const std::size_t n = rates.size();
    return n % 2 == 1 ? rates[n / 2] : 0.5 * (rates[n / 2 - 1] + rates[n / 2]);
}

int availableCpus() { return Strelo::Platform::AvailableCpus(); }

double secondsSinceStart() { return secondsSince(processStart); }

}  // namespace strelo_bench
