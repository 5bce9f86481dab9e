// The progress bar, the per-interval lines and the duration format.

#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace strelo_sim {

namespace {

constexpr int BarWidth = 30;
constexpr double RedrawInterval = 0.2;  // seconds

std::string rateText(double mnups) {
    // Written as a negated comparison so that NaN, like zero and negative rates, shows as dashes.
    if (!(mnups > 0.0)) return "-- MLUPS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MLUPS", mnups);
    return text;
}

std::string leftText(double seconds) {
    // A negative time means that no estimate exists; zero is a real value and is printed.
    return seconds < 0.0 ? std::string("time left unknown") : formatDuration(seconds) + " left";
}

// "  residual 1.23e-04" when there is one.
std::string residualPart(double residual) { return residual < 0.0 ? std::string() : "  " + residualText(residual); }

}  // namespace

std::string residualText(double residual) {
    char text[48];
    std::snprintf(text, sizeof text, "residual %.2e", residual);
    return text;
}

ProgressMode progressModeFor(std::FILE* stream, bool quiet) {
    if (quiet) return ProgressMode::Quiet;
    // The bar redraws itself with control characters, which only make sense on a terminal; a pipe
    // or a file gets plain lines.
    return ::isatty(::fileno(stream)) != 0 ? ProgressMode::Bar : ProgressMode::Lines;
}

std::string formatDuration(double seconds) {
    // NaN, infinite and negative durations all print as "0.0 s".
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    char text[32];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.*f s", seconds < 10.0 ? 1 : 0, seconds);
    } else {
        // Rounding comes before the split so that seconds carry into minutes: 119.6 becomes 120
        // and prints "2:00", and 3725 prints "1:02:05".
        const long long whole = std::llround(seconds);
        if (whole < 3600)
            std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        else
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return text;
}

Progress::Progress(ProgressMode mode, std::FILE* stream) : mMode(mode), mStream(stream) {}

Progress::~Progress() { Finish(); }

void Progress::Tick(const ProgressSample& sample, double nowSeconds) {
    if (mMode != ProgressMode::Bar) return;
    // Limits redraws to one per interval, except that a finished run is drawn regardless, so the
    // bar ends on its last step. A negative mLastDraw forces a draw.
    if (mLastDraw >= 0.0 && nowSeconds - mLastDraw < RedrawInterval && sample.stepsDone < sample.totalSteps) return;
    mLastDraw = nowSeconds;
    const double fraction =
        sample.totalSteps > 0 ? std::clamp(static_cast<double>(sample.stepsDone) / sample.totalSteps, 0.0, 1.0) : 0.0;
    // Truncates, so the bar is full only when the run is: 50 of 200 steps gives 7.5, hence 7 marks
    // and 23 dots.
    const int filled = static_cast<int>(fraction * BarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
    // The carriage return overwrites the previous bar, and the escape sequence erases what a
    // longer one left behind. Without a newline the text needs the explicit flush.
    std::fprintf(mStream, "\r[%s] %lld/%lld steps  %s  %s%s\x1b[K", bar.c_str(), sample.stepsDone,
                 sample.totalSteps, rateText(sample.mnups).c_str(), leftText(sample.secondsLeft).c_str(),
                 residualPart(sample.residual).c_str());
    std::fflush(mStream);
    mBarShown = true;
}

void Progress::Interval(const ProgressSample& sample) {
    if (mMode != ProgressMode::Lines) return;
    std::fprintf(mStream, "step %lld/%lld  %s  %s%s\n", sample.stepsDone, sample.totalSteps,
                 rateText(sample.mnups).c_str(), leftText(sample.secondsLeft).c_str(),
                 residualPart(sample.residual).c_str());
    std::fflush(mStream);
}

void Progress::Note(const std::string& line) {
    if (mMode == ProgressMode::Quiet) return;
    // The bar is erased first so the note gets a line of its own; the next Tick draws the bar
    // again below it.
    clearBar();
    std::fprintf(mStream, "%s\n", line.c_str());
    std::fflush(mStream);
}

// Ends the bar's line so later output starts on a fresh one. Clearing the flag makes a second
// call, such as the destructor's, do nothing.
void Progress::Finish() {
    if (mBarShown) {
        std::fputc('\n', mStream);
        std::fflush(mStream);
        mBarShown = false;
    }
}

void Progress::clearBar() {
    if (!mBarShown) return;
    std::fputs("\r\x1b[K", mStream);
    mBarShown = false;
    // Lifts the redraw limit, so the next Tick restores the bar at once.
    mLastDraw = -1.0;
}

}  // namespace strelo_sim
