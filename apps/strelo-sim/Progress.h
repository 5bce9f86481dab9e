#pragma once
// Progress of a run: a one-line bar on a terminal, a plain line per reporting interval on a
// pipe, nothing with --quiet; and the summary at the end.

#include <cstdio>
#include <string>

namespace strelo_sim {

enum class ProgressMode { Bar, Lines, Quiet };

// Bar when `stream` is a terminal and not quiet, Lines when it is not, Quiet with --quiet.
ProgressMode progressModeFor(std::FILE* stream, bool quiet);

struct ProgressSample {
    long long stepsDone = 0;
    long long totalSteps = 0;
    double mnups = 0.0;         // million node updates per second
    double secondsLeft = -1.0;  // negative while unknown
    // The steady-state residual of the last check (--until-steady), negative while there is none.
    double residual = -1.0;
};

// "residual 1.23e-04", the form of the progress line and the summary.
std::string residualText(double residual);

// "1:05", "12 s" and the like.
std::string formatDuration(double seconds);

class Progress {
public:
    Progress(ProgressMode mode, std::FILE* stream);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    ProgressMode Mode() const { return mMode; }
    // Redraws the bar (Bar mode only), at most a few times a second.
    void Tick(const ProgressSample& sample, double nowSeconds);
    // One plain line at a reporting interval (Lines mode only).
    void Interval(const ProgressSample& sample);
    // A line of text that must not be overwritten by the bar (Bar and Lines modes).
    void Note(const std::string& line);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish();

private:
    void clearBar();

    ProgressMode mMode;
    std::FILE* mStream;
    bool mBarShown = false;
    double mLastDraw = -1.0;
};

}  // namespace strelo_sim
