#pragma once
// Forces on the walls: drag and lift of the obstacle (or of every wall of a mask), sampled
// every N steps into one CSV file, with the coefficients and the Strouhal number of the lift.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/OutputFiles.h"
#include "Strelo.Geometries/GeoMatrix.h"

namespace strelo_sim {

// The force file inside the output folder.
inline constexpr const char* ForceFileName = "forces.csv";

// Wall nodes [x0, x1) x [y0, y1) (grid indices) whose force is summed.
struct NodeRect {
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
};

struct ForceSettings {
    long long every = 1;
    double length = 1.0;    // reference length L, nodes
    double velocity = 1.0;  // reference velocity U, lattice units
    double density = 1.0;   // rho0 of the coefficients
    std::optional<NodeRect> region;  // empty: every wall node
};

// Whether `geometry` has a body in its flow: a group of wall nodes (joined through their four
// neighbours) none of which lies on the grid's border. Without one, the force on every wall is
// that on the container (for a closed box, mostly its pressure on the bottom wall), not a drag
// and lift.
bool hasBody(const Strelo::Geometries::GeoMatrix& geometry);

// "# reference length L = ... nodes, ...\nstep,time,Fx,Fy,Cd,Cl\n".
std::string forceHeader(const ForceSettings& settings);

// Cd or Cl of a force component: 2 F / (rho0 U^2 L).
double forceCoefficient(const ForceSettings& settings, double force);

// One CSV line with its newline.
std::string forceLine(const ForceSettings& settings, long long step, double time, double fx, double fy);

struct SignalStats {
    double mean = 0.0;
    double amplitude = 0.0;  // half of max - min
};
SignalStats signalStats(const std::vector<double>& values);

// The frequency (per unit of `t`) of a signal from its upward crossings of its mean, placed by
// linear interpolation; empty unless at least two full periods are seen.
std::optional<double> crossingFrequency(const std::vector<double>& t, const std::vector<double>& values);

// The summary of the coefficients over the last half of the samples (the first half is the
// start-up), e.g. "Cd mean 1.41, amplitude 0.0102; Cl mean ..., St 0.301"; "no periodic lift"
// instead of St when Cl swings by less than 0.001 or shows fewer than two full periods.
std::string forceSummary(const ForceSettings& settings, const std::vector<long long>& steps,
                         const std::vector<double>& cd, const std::vector<double>& cl);

// The samples of a run: the worker adds them from its handler; their lines go to the file
// (forces.csv) as it grows, and the coefficients stay for the summary.
class ForceTable {
public:
    ForceTable(const std::optional<ForceSettings>& settings, const std::filesystem::path& file) {
        if (settings) mFile.emplace(file, forceHeader(*settings));
    }

    void Add(const ForceSettings& settings, long long step, double time, double fx, double fy) {
        mFile->Add(forceLine(settings, step, time, fx, fy));
        std::lock_guard<std::mutex> lock(mMutex);
        mSteps.push_back(step);
        mCd.push_back(forceCoefficient(settings, fx));
        mCl.push_back(forceCoefficient(settings, fy));
    }
    // Appends the lines added since the last write; nothing without forces.
    void Write() {
        if (mFile) mFile->Write();
    }
    std::string Summary(const ForceSettings& settings) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return forceSummary(settings, mSteps, mCd, mCl);
    }

private:
    std::optional<GrowingFile> mFile;
    mutable std::mutex mMutex;  // guards the samples
    std::vector<long long> mSteps;
    std::vector<double> mCd;
    std::vector<double> mCl;
};

}  // namespace strelo_sim
