#pragma once
// The simulation a page steers: the geometry, the engine on its worker driven by the run
// driver, the painter, the probe and its log. Commands come from the server's thread, frames
// are drawn on the encoder's; both meet under the session's mutex. The engine's worker never
// takes that mutex: its callback touches only atomics and the probe log's own lock, so a
// command that waits for the engine lock or a park (UpdateMatrices, Step, Stop) cannot
// deadlock with it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/host/Divergence.h"
#include "Messages.h"
#include "apps/host/Scenarios.h"
#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBFieldSnapshot.h"
#include "Strelo.LB.MC/LBRunDriver.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/MessageBox.h"

namespace strelo_live {

// The probe is sampled every ProbeEvery steps. A running engine reports every ProbeEvery
// steps, the stop points of a run going on, so that its worker takes passes of several steps
// between two reports. A Step of n from step s runs on an engine that reports every
// gcd(ProbeEvery, n, s) steps (built anew, with the flow carried over, when the one running
// reports at steps that do not divide n), so that it parks at exactly s + n; a Resume from a
// step off the probe's steps first steps on to the next of them, then runs on an engine that
// reports every ProbeEvery steps again.
inline constexpr int ProbeEvery = 10;
// A scenario's run without --velocity has this reference velocity (the Reynolds number's, in
// lattice units): Mach 0.087. Without --resolution, --re or --nu its resolution is the
// scenario's, raised to the first at which tau reaches MinDefaultTau (up to 512).
inline constexpr double DefaultReferenceVelocity = 0.05;
inline constexpr double MinDefaultTau = 0.55;
// The flow is checked for divergence (strelo-sim's check) every CheckEvery steps on the
// engine's worker, at once when a probe sample is not finite, and after every frame drawn.
inline constexpr int CheckEvery = 100;
// Legend texts longer than this are written in scientific notation.
inline constexpr std::size_t MaxLegendText = 12;
// Probe samples kept for the log; older ones are dropped.
inline constexpr std::size_t MaxProbeSamples = 500000;
// Samples a status message carries at most, spread evenly over those since the last one.
inline constexpr std::size_t MaxSamplesPerStatus = 400;

struct SessionSetup {
    std::string scenario = "channel";            // when no mask is given
    std::optional<std::filesystem::path> mask;   // a PNG in strelo-sim's legend
    std::optional<int> resolution;
    std::optional<double> re;
    std::optional<double> nu;
    std::optional<double> velocity;
    std::optional<int> threads;
    bool startPaused = false;
};

struct ProbeSample {
    long long step;
    int x, y;
    double ux, uy, rho;
};

// What is asked of a run that has been stopped or has ended: there are no fields to show.
class NoRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value-range text of the painter as the legend shows it: as it stands when it is a short
// number; a longer one in scientific notation with four significant digits ("1.798e+308");
// "not finite" for one that does not read as a finite number.
std::string legendText(const std::string& painterText);

struct RenderedFrame {
    std::string header;  // JSON
    std::vector<unsigned char> png;
};

class Session {
public:
    // Builds the geometry and starts the run. Throws strelo_sim::UsageError (or
    // std::invalid_argument) naming what is wrong with the setup.
    explicit Session(const SessionSetup& setup);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Acts on a checked command; returns the refusal, empty when done. Ack is not a session
    // command (the server handles it) and is refused here.
    std::optional<std::string> Apply(const Command& command);
    GridBounds Bounds() const;

    // {"type":"status",...} with the probe samples after `cursor`, which moves past them.
    std::string StatusJson(std::uint64_t& cursor) const;
    // What a frame would show; a changed value means a new frame is worth drawing.
    std::uint64_t ContentVersion() const { return mVersion.load(); }
    // Draws the current picture; empty when the run has been stopped (no fields left) or the
    // flow has diverged (found before drawing or in the fields just drawn), so that the last
    // frame shown is a finite one.
    std::optional<RenderedFrame> Render(std::uint64_t frameId);

    std::string GeometryPng() const;
    // The picture as strelo-sim writes it (legend included), PNG or SVG. Throws NoRun when the
    // run has been stopped.
    std::string PictureFile(bool svg);
    // The fields as a VTK image file. Throws NoRun when the run has been stopped.
    std::string FieldsVtk() const;
    // step,x,y,ux,uy,rho per sample.
    std::string ProbeCsv() const;
    // A mask picture: at the grid's size it edits the running flow, at another it starts a
    // new run on it. Returns the refusal, empty when done.
    std::optional<std::string> LoadMask(const std::string& pngBytes);

    // Failures the engine or the painter reported through their message boxes since the last call.
    std::vector<std::string> TakeReports();

    long long Step() const { return mStep.load(); }
    bool Paused() const { return mPausedWanted.load(); }
    // The divergence message (strelo-sim's), empty while the flow is well.
    std::string Diverged() const;

private:
    // A new engine that reports every `interval` steps (a divisor of ProbeEvery and of the
    // step it starts at), from rest or with the flow carried over.
    void startEngine(bool carryState, int interval);
    // From a park: the run on an engine that reports every `interval` steps, built anew when
    // the running one reports at other steps.
    void reportEvery(int interval);
    std::optional<std::string> resume();
    void setThreads(Strelo::LB::MC::LBComputationMCUnsafe& engine);
    std::optional<std::string> changeViscosity(double nu);
    std::optional<std::string> changeVelocity(double velocity);
    std::optional<std::string> resize(const ResizeCmd& cmd);
    std::optional<std::string> stroke(const StrokeCmd& cmd);
    // `next` in place of the geometry; the cuts of the links whose nodes keep their codes stay
    // (on a grid of the same size), and `cuts`, the new shapes', are laid over them.
    void replaceGeometry(Strelo::Geometries::GeoMatrix next, const std::vector<Strelo::LB::MC::WallCut>& cuts = {});
    const Strelo::Geometries::GeoMatrix& base();
    std::optional<double> reynolds() const;
    // The driver's callback at every report; parks the run when the flow diverged.
    Strelo::LB::MC::LBRunDriver::Next onReport(Strelo::LB::MC::LBComputationMCUnsafe& engine, long long step);
    void bump() { mVersion.fetch_add(1); }
    // A scenario's world time at the current step (its length scale over its reference
    // velocity), summed over the changes of resolution and velocity; null for a mask run.
    std::optional<double> worldTime() const;
    // Called with mMutex held before the resolution or the velocity changes.
    void rebaseTime();
    std::string viewJson() const;
    strelo_sim::FlowParameters flowParameters() const;
    // Called with mMutex held whenever the geometry or the parameters change: what the
    // worker's check judges against.
    void refreshCheckBasis();
    // On the worker: checks the engine's fields; true when they diverged (the run is to park).
    bool checkOnWorker(Strelo::LB::MC::LBComputationMCUnsafe& engine, long long step);
    // Records a divergence once (the status, a report) and holds the run.
    void diverged(const strelo_sim::FlowFault& fault);
    // Moves the probe; a new place starts a new series for the plot.
    void moveProbe(int x, int y);

    mutable std::mutex mMutex;  // everything below up to the atomics
    const strelo_sim::Scenario* mScenario = nullptr;  // null for a mask run
    std::string mName;
    double mResolution = 0.0;  // nodes across the scenario's length scale, after resizes
    double mVelocity = 0.0;
    double mNu = 0.0;
    Strelo::LB::MC::Collision mCollision = Strelo::LB::MC::Collision::LBGK;  // the page's choice
    double mTrtMagic = Strelo::LB::MC::DefaultTrtMagic;                   // TRT's, the page's choice
    Strelo::LB::MC::PeriodicEdges mPeriodic;  // the "periodic" message's; none at the start
    double mBodyForceX = 0.0;                 // the "force" message's; none at the start
    double mBodyForceY = 0.0;
    double mSmagorinsky = 0.0;  // the "smagorinsky" message's constant; no model at the start
    int mThreads = 0;          // --threads as asked; 0: the engine's default
    int mInterval = ProbeEvery;  // the running engine's reporting interval
    double mTimeBase = 0.0;          // the world time at step mTimeBaseStep
    long long mTimeBaseStep = 0;
    std::string mThreadNote;   // why the engine runs fewer threads than asked, as last reported
    Strelo::Geometries::GeoMatrix mOriginal;
    Strelo::Geometries::GeoMatrix mGeometry;
    std::optional<Strelo::Geometries::GeoMatrix> mBase;  // mOriginal at the current size
    std::unique_ptr<Strelo::LB::MC::LBComputationMCUnsafe> mEngine;
    std::unique_ptr<Strelo::LB::MC::LBRunDriver> mDriver;  // goes before mEngine
    std::unique_ptr<Strelo::LB::MC::LBVisComputationMCUnsafe> mPainter;
    bool mStopped = false;
    ViewCmd mView;
    Strelo::LB::MC::Openings mOpenings = Strelo::LB::MC::Openings::Equilibrium;  // every engine of the run
    Strelo::LB::MC::Walls mWalls = Strelo::LB::MC::Walls::Staircase;  // the "walls" message's, every engine's
    std::vector<Strelo::LB::MC::WallCut> mCuts;  // of mGeometry: a scenario's circle, a mask's greys, the discs drawn
    bool mCaptureRange = false;
    std::string mRangeMin, mRangeMax;

    std::atomic<long long> mStep{0};  // the driver's count, as its callback last saw it
    std::atomic<bool> mPausedWanted{false};
    std::atomic<std::uint64_t> mVersion{1};
    std::atomic<std::int64_t> mProbe{-1};  // x << 32 | y, or -1

    Strelo::LB::MC::LBFieldSnapshot mRenderFields;  // under mMutex

    mutable std::mutex mProbeMutex;  // the samples, the reports and the worker's check
    std::deque<ProbeSample> mSamples;
    std::uint64_t mSamplesTotal = 0;  // ever taken; the front is number mSamplesTotal - size
    // The plot's series: a new one when the probe moves or the run starts anew; its first
    // sample is number mSeriesStart.
    std::uint64_t mSeries = 1;
    std::uint64_t mSeriesStart = 0;
    std::vector<std::string> mReports;
    std::string mDiverged;
    // The last stroke that opened a pocket an inlet had been filling: the likely cause of a
    // divergence after it. Cleared when the run starts anew.
    std::optional<std::string> mPocketOpened;
    std::shared_ptr<const Strelo::Geometries::GeoMatrix> mCheckGeometry;
    strelo_sim::FlowParameters mCheckParameters;
    Strelo::LB::MC::LBFieldSnapshot mCheckFields;  // the worker's

    Strelo::Platform::ScopedMessageBoxHandler mBoxes;
};

}  // namespace strelo_live
