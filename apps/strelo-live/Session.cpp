// The steered simulation: commands, frames, downloads.

#include "Session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "GeoEdit.h"
#include "Json.h"
#include "apps/host/FieldRange.h"
#include "apps/host/MaskLoader.h"
#include "apps/host/Pictures.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.MC/Lattice.h"
#include "apps/host/ThreadCount.h"
#include "apps/host/VtkWriter.h"
#include "apps/host/WallCuts.h"
#include "platform/CairoGraphics.h"

namespace strelo_live {

// Keeps one flow simulation running on the engine's worker thread while other threads steer it,
// draw it and read its numbers. Apply turns commands into live engine settings or, through
// startEngine, into a new engine that takes the flow over. The worker calls back through onReport,
// which samples the probe and looks for divergence. mMutex guards geometry, settings and engine;
// mProbeMutex guards samples, reports and the basis of the check, and comes second when both are
// held. Worker code must stay off mMutex, because startEngine waits for the worker while holding
// it.
static_assert(MaxBodyForce == Strelo::LB::MC::LBComputationMCUnsafe::MaxBodyForce, "the page's force limit is the engine's");
static_assert(MaxSmagorinsky == Strelo::LB::MC::LBComputationMCUnsafe::MaxSmagorinsky,
              "the page's Smagorinsky limit is the engine's");

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::Core::SimTypeFlags;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBRunDriver;
using Strelo::LB::MC::LBVisComputationMCUnsafe;
using Strelo::LB::MC::NodeCode;

using strelo_sim::SoundSpeed;
// About this many pixels along the longer side of a frame.
constexpr int FrameSide = 1000;
// Upper bound on the pixels per node, so a tiny grid gives a small frame instead of huge blocks:
// 50 x 50 nodes make 400 x 400 pixels.
constexpr int MaxFrameCell = 8;
constexpr int ArrowSpacingPixels = 16;

// The relaxation time in lattice units; nu = 0.1 gives 0.8, and a viscosity near 0 brings it down
// to 0.5.
double tauOf(double nu) { return 3.0 * nu + 0.5; }

// Builds the one wording for a viscosity outside the limits, shared by the constructor and the
// Reynolds command; what names the input that led to nu. The text quotes tau as well, since nu may
// have been derived from a Reynolds number the user gave instead.
std::string viscosityRefusal(const std::string& what, double nu) {
    return what + " gives nu = " + readableNumber(nu) + " and tau = " + readableNumber(tauOf(nu)) +
           "; expected a viscosity from " + readableNumber(MinViscosity) + " to " + readableNumber(MaxViscosity);
}

// Creates an empty file under a unique name and returns its path; the caller has to remove it. The
// file exists from here on, so the name stays taken until then.
std::filesystem::path temporaryFile(const char* suffix) {
    std::string name = (std::filesystem::temp_directory_path() / "strelo-live-XXXXXX").string() + suffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemps overwrites the six X in place, hence the writable, null-terminated buffer, and
    // needs the suffix length to find them in front of the suffix.
    const int fd = mkstemps(buffer.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + std::filesystem::temp_directory_path().string());
    // Only the reserved name is wanted; whoever writes the file opens it again by its path.
    close(fd);
    return std::filesystem::path(buffer.data());
}

// Removes the file when the scope ends.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        // The overload with an error code does not throw when the removal fails, which matters in
        // a destructor that may run during unwinding.
        std::filesystem::remove(path, ec);
    }
};


// Multiplies the prescribed velocity of the nodes coded Velocity and copies all others unchanged:
// with factor 1.5 an inlet of (0.04, 0) becomes (0.06, 0). The direction of each inlet and the
// ratio between inlets are kept.
GeoMatrix scaledInlets(const GeoMatrix& g, double factor) {
    GeoMatrix out(g);
    for (int x = 0; x < g.SizeX(); ++x)
        for (int y = 0; y < g.SizeY(); ++y)
            if (g.Matrix().Get(x, y, LayerIndex(GeoLayer::Code)) == CodeValue(NodeCode::Velocity))
                out.SetVelocity(x, y, g.Matrix().Get(x, y, LayerIndex(GeoLayer::VelocityX)) * factor,
                                g.Matrix().Get(x, y, LayerIndex(GeoLayer::VelocityY)) * factor);
    return out;
}

// Puts both coordinates into one integer, so that mProbe is read and written as a whole and no
// reader sees the x of one node with the y of another. x takes the upper 32 bits: (3, 5) becomes 3
// * 2^32 + 5. Neither may be negative: a negative y would spread its sign over x, and readers take
// a packed value below 0 as no probe.
std::int64_t packProbe(int x, int y) { return (static_cast<std::int64_t>(x) << 32) | y; }

}  // namespace

// Checks one end of the colour range as the painter wrote it. A finite number that is short enough
// comes back exactly as painted, comma included; a longer one is rewritten with four significant
// digits, and anything else becomes "not finite".
std::string legendText(const std::string& painterText) {
    // The painter writes the decimal separator of the current culture.
    std::string text = painterText;
    // Only the copy to be parsed gets the point; "0,052" would otherwise stop strtod after the 0.
    std::replace(text.begin(), text.end(), ',', '.');
    char* end = nullptr;
    const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
    // The whole text has to be consumed, so a number with trailing characters is refused. strtod
    // also accepts "inf" and "nan", which the last test catches.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return "not finite";
    if (painterText.size() <= MaxLegendText) return painterText;
    char out[32];
    std::snprintf(out, sizeof out, "%.4g", value);
    return out;
}

// Settles geometry, velocity and viscosity from a mask or a scenario, checks them, and starts the
// engine last, when everything startEngine reads is in place. Input it cannot run is refused with
// std::invalid_argument naming the option.
Session::Session(const SessionSetup& setup)
    : mOriginal(1, 1),
      mGeometry(1, 1),
      mBoxes([this](const std::string& text, const std::string&, Strelo::Platform::MessageBoxButtons,
                    Strelo::Platform::MessageBoxIcon) {
          std::string t = text;
          while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
          // The handler takes mProbeMutex and not mMutex: a message raised inside an engine call
          // made under mMutex would otherwise lock up the calling thread.
          const std::lock_guard<std::mutex> lock(mProbeMutex);
          // Capped so that an engine repeating its message cannot grow the list without bound
          // while nobody collects it; TakeReports makes room again.
          if (mReports.size() < 100) mReports.push_back("the engine reports: " + t);
      }) {
    if (setup.threads && (*setup.threads < 1 || *setup.threads > 1024))
        throw std::invalid_argument("--threads " + std::to_string(*setup.threads) + ": expected 1 to 1024");
    // 0 stands for an option not given; setThreads then leaves the engine's own choice alone.
    mThreads = setup.threads.value_or(0);
    if (setup.mask) {
        if (setup.re) throw std::invalid_argument("--re needs a scenario's length scale; give --nu with --geometry");
        mVelocity = setup.velocity.value_or(strelo_sim::MaskDefaults::velocity);
        strelo_sim::Mask mask = strelo_sim::loadMask(*setup.mask, 1.0, mVelocity, 1.0);
        mOriginal = std::move(mask.geometry);
        mCuts = std::move(mask.cuts);
        if (mask.outputNode) mProbe.store((static_cast<std::int64_t>(mask.outputNode->x) << 32) | mask.outputNode->y);
        mNu = setup.nu.value_or(strelo_sim::MaskDefaults::nu);
        mName = setup.mask->filename().string();
    } else {
        mScenario = strelo_sim::findScenario(setup.scenario);
        if (mScenario == nullptr) {
            std::string names;
            for (const auto& s : strelo_sim::scenarios()) names += std::string(names.empty() ? "" : ", ") + s.name;
            throw std::invalid_argument("--scenario " + setup.scenario + ": unknown; expected one of " + names);
        }
        // Dividing by the scale makes the reference velocity, velocityScale * mVelocity, come out
        // at the default for each scenario: a scale of 2 halves the velocity set here.
        mVelocity = setup.velocity.value_or(DefaultReferenceVelocity / mScenario->velocityScale);
        int resolution = setup.resolution.value_or(mScenario->resolution);
        // Refines the grid only when the user left resolution, Re and nu all open. At a fixed
        // Reynolds number nu grows with the resolution: with velocity 0.1, scale 1 and Re 1000,
        // 100 nodes give nu 0.01 and tau 0.53, 200 nodes give 0.02 and 0.56. The loop ends at 512
        // even if tau is still below MinDefaultTau.
        if (!setup.resolution && !setup.re && !setup.nu)
            while (resolution < 512 &&
                   tauOf(strelo_sim::viscosityForReynolds(*mScenario, resolution, mVelocity, mScenario->reynolds)) <
                       MinDefaultTau)
                ++resolution;
        if (resolution < mScenario->minResolution || resolution > 512)
            throw std::invalid_argument("--resolution " + std::to_string(resolution) + ": expected " +
                                        std::to_string(mScenario->minResolution) + " to 512");
        const strelo_sim::GridSize size = mScenario->size(resolution);
        // Tested on the computed size, before build allocates the grid.
        if (size.nx > MaxGridSide || size.ny > MaxGridSide || size.nx * size.ny > MaxGridNodes)
            throw std::invalid_argument("--resolution " + std::to_string(resolution) + ": gives " +
                                        std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                        " nodes, more than this program runs");
        mResolution = resolution;
        mOriginal = mScenario->build(resolution, mVelocity, 1.0);
        mCuts = strelo_sim::scenarioCuts(*mScenario, mOriginal, resolution);
        if (setup.nu && setup.re) throw std::invalid_argument("--nu and --re exclude each other");
        mNu = setup.nu ? *setup.nu
                       : strelo_sim::viscosityForReynolds(*mScenario, resolution, mVelocity,
                                                          setup.re.value_or(mScenario->reynolds));
        mName = mScenario->name;
        // The probe starts three quarters along the grid at half height: node (300, 50) on 400 x
        // 100.
        mProbe.store((static_cast<std::int64_t>(mOriginal.SizeX() * 3 / 4) << 32) | (mOriginal.SizeY() / 2));
    }
    // Written as a negated range so that NaN, for which each comparison is false, is refused too;
    // the viscosity test below does the same.
    if (!(mVelocity > 0.0 && mVelocity <= MaxLatticeVelocity))
        throw std::invalid_argument("--velocity " + readableNumber(mVelocity) + ": expected more than 0 up to " +
                                    readableNumber(MaxLatticeVelocity));
    if (!(mNu >= MinViscosity && mNu <= MaxViscosity)) throw std::invalid_argument(viscosityRefusal("the setup", mNu));
    // mGeometry is the copy that strokes and resizes change. mOriginal stays behind as the
    // reference that base() hands to applyStroke.
    mGeometry = mOriginal;
    // Has to be set before startEngine, which reads it to decide whether the parked engine may go.
    mPausedWanted.store(setup.startPaused);
    const std::lock_guard<std::mutex> lock(mMutex);
    startEngine(false, ProbeEvery);
}

Session::~Session() {
    const std::lock_guard<std::mutex> lock(mMutex);
    // Painter and driver were both built on a reference to the engine, so they go before it.
    mPainter.reset();
    mDriver.reset();
    mEngine.reset();  // stops the worker and waits for it
}

// Called at each multiple of the driver's interval. It records the probe and decides by its return
// value whether the run goes on; Park is returned only when the check has just found a fault.
LBRunDriver::Next Session::onReport(LBComputationMCUnsafe& engine, long long step) {
    // On the worker, under the engine lock, between two steps: the grids hold this step.
    mStep.store(step);
    bool check = step % CheckEvery == 0;
    // The interval may be finer than ProbeEvery after a step command, so the test keeps the
    // samples evenly spaced whatever the interval is.
    if (step % ProbeEvery == 0) {
        const std::lock_guard<std::mutex> lock(mProbeMutex);  // the probe and its series move under it
        const std::int64_t probe = mProbe.load();
        const int x = static_cast<int>(probe >> 32);
        const int y = static_cast<int>(probe & 0xffffffff);
        const LBComputationMCUnsafe::GridSize size = engine.Size();
        // The probe and the engine's size change separately, so the node is compared with the size
        // the engine has now. The null test covers an engine without grids.
        if (probe >= 0 && x < size.nx && y < size.ny && engine.Ux() != nullptr) {
            const ProbeSample s{step, x, y, engine.Ux()[x][y], engine.Uy()[x][y], engine.Rho()[x][y]};
            if (std::isfinite(s.ux) && std::isfinite(s.uy) && std::isfinite(s.rho)) {
                mSamples.push_back(s);
                // Counts every sample ever recorded and is not lowered when the oldest one is
                // dropped. A sample's number therefore stays the same for good, which the cursors
                // of StatusJson rely on.
                ++mSamplesTotal;
                if (mSamples.size() > MaxProbeSamples) mSamples.pop_front();
            } else {
                check = true;  // the log keeps numbers only; the check says what went wrong
            }
        }
    }
    const bool park = check && checkOnWorker(engine, step);
    bump();
    return park ? LBRunDriver::Next::Park : LBRunDriver::Next::Continue;
}

// Tests the engine's fields against the basis left by refreshCheckBasis and returns true when the
// run should park. It works on that basis instead of mGeometry, mNu and mVelocity, because those
// belong to mMutex, which the worker must not take.
bool Session::checkOnWorker(LBComputationMCUnsafe& engine, long long step) {
    std::shared_ptr<const GeoMatrix> geometry;
    strelo_sim::FlowParameters parameters;
    {
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        // A divergence is reported once; later steps neither repeat the check nor park the run
        // again.
        if (!mDiverged.empty()) return false;
        // Taking a share of the geometry lets the long check run without the lock, while
        // refreshCheckBasis may already have put a newer one in place.
        geometry = mCheckGeometry;
        parameters = mCheckParameters;
    }
    // The engine lock is re-entrant: the copy is of this step.
    if (!geometry || !engine.CopyFields(mCheckFields)) return false;
    // Between an engine's new size and the geometry that follows it the check waits a turn.
    if (geometry->SizeX() != mCheckFields.SizeX() || geometry->SizeY() != mCheckFields.SizeY()) return false;
    const std::optional<strelo_sim::FlowFault> fault = strelo_sim::checkFlow(mCheckFields, *geometry, parameters, step);
    if (fault) diverged(*fault);
    return fault.has_value();
}

// Records the first fault found, whether by the worker or by Render, and ignores later ones. Must
// be called without mProbeMutex, which it takes itself.
void Session::diverged(const strelo_sim::FlowFault& fault) {
    // Status then shows the run as paused, and a restart stays parked until the user resumes it,
    // since startEngine reads this flag.
    mPausedWanted.store(true);
    {
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        if (!mDiverged.empty()) return;
        mDiverged = fault.message;
        // A pocket opened earlier is named as the event before the failure; stroke leaves the note
        // here for this message.
        if (mPocketOpened) mDiverged += "; before, " + *mPocketOpened;
        if (mReports.size() < 100) mReports.push_back(mDiverged + "; the run is paused (Restart starts it anew)");
    }
    bump();
}

// Returns a copy, empty while the flow is sound. May be called with mMutex held, but not with
// mProbeMutex, which is not re-entrant.
std::string Session::Diverged() const {
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    return mDiverged;
}

strelo_sim::FlowParameters Session::flowParameters() const { return {tauOf(mNu), mNu, mVelocity}; }

// Hands the worker an unchanging copy of what the check needs. Call it after each change of
// mGeometry, mNu or mVelocity, or the worker goes on judging the flow by the old values. The copy
// is made before locking, so the worker waits only for the exchange.
void Session::refreshCheckBasis() {
    auto geometry = std::make_shared<const GeoMatrix>(mGeometry);
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    mCheckGeometry = std::move(geometry);
    mCheckParameters = flowParameters();
}

// Starts a new series at the new node, so that a plot does not join the values of two places. The
// old samples stay in the list for ProbeCsv; mSeriesStart marks where the new ones begin.
void Session::moveProbe(int x, int y) {
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    const std::int64_t packed = packProbe(x, y);
    // Choosing the same node again leaves the running series whole.
    if (mProbe.load() == packed) return;
    mProbe.store(packed);
    ++mSeries;
    mSeriesStart = mSamplesTotal;
}

// Replaces the engine with one built from the current settings, the only way here to change
// viscosity, collision or report interval. With carryState the flow, step count and samples go on;
// otherwise, or if the state cannot be taken over, the run begins at step 0 from rest. Afterwards
// mEngine, mDriver and mPainter are new objects, so no reference to the old ones may be kept
// across the call.
void Session::startEngine(bool carryState, int interval) {
    // Called with mMutex held. The new engine is built before the old one goes, so that a
    // failure to build it leaves the old run as it was.
    if (!carryState) interval = ProbeEvery;  // from step 0
    auto engine = std::make_unique<LBComputationMCUnsafe>(mGeometry, mNu, interval, -1, -1);
    setThreads(*engine);
    // A new engine knows none of the settings made by earlier commands. A setting applied live in
    // Apply has to be remembered in a member and repeated here, or the next viscosity change would
    // drop it.
    engine->SetTrtMagic(mTrtMagic);
    engine->SetOpenings(mOpenings);
    engine->SetWalls(mWalls);
    engine->SetWallCuts(mCuts);
    engine->SetPeriodicEdges(mPeriodic);
    engine->SetBodyForce(mBodyForceX, mBodyForceY);
    engine->SetSmagorinsky(mSmagorinsky);
    auto driver = std::make_unique<LBRunDriver>(*engine);
    driver->Every(interval,
                  [this](LBComputationMCUnsafe& running, std::int64_t step) { return onReport(running, step); });

    std::optional<Strelo::LB::MC::LBState> state;
    // The state is copied only from a live engine that parks within two seconds, so that it
    // belongs to one finished step and mStep names that step. If one of these conditions fails,
    // state stays empty and the run starts from rest.
    if (carryState && mEngine && !mStopped && mEngine->Running() && mDriver->Pause(std::chrono::seconds(2))) {
        Strelo::LB::MC::LBState copy;
        if (mEngine->CopyState(copy)) state = std::move(copy);
    }
    mPainter.reset();
    mDriver.reset();
    mEngine.reset();  // stops the old worker and waits for it: no more reports from it
    // Parked before the first step, with the state put back then when it is carried over.
    bool carried = false;
    if (state) {
        try {
            driver->StartFrom(mCollision, *state, mStep.load(), std::chrono::seconds(5));
            carried = true;
        } catch (const std::invalid_argument& e) {
            // The refusal is no error for the caller: it is reported to the user, and the branch
            // below starts the new engine from rest.
            const std::lock_guard<std::mutex> lock(mProbeMutex);
            mReports.push_back(std::string("the flow could not be carried over (") + e.what() +
                               "); the run starts again from rest");
        }
    }
    if (!carried) {
        driver->Start(mCollision, LBRunDriver::Begin::Parked, std::chrono::seconds(5));
        // Step count and world clock return to zero together, as worldTime computes from their
        // difference.
        mStep.store(0);
        mTimeBase = 0.0;
        mTimeBaseStep = 0;
        // The samples go, but mSamplesTotal keeps counting. A reader's cursor from before the
        // restart stays valid, and mSeriesStart makes it begin with the new series.
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        mSamples.clear();
        mDiverged.clear();
        mPocketOpened.reset();
        ++mSeries;
        mSeriesStart = mSamplesTotal;
    }
    // Done while the new engine is still parked, so its first check already uses the matching
    // geometry and viscosity.
    refreshCheckBasis();
    mInterval = interval;
    mEngine = std::move(engine);
    mDriver = std::move(driver);
    mPainter = std::make_unique<LBVisComputationMCUnsafe>(*mEngine);
    mPainter->add_ValuesChanged(Strelo::LB::Core::ValuesChangedEventHandler(
        [this](Strelo::LB::Core::ILBVisComputation&, const Strelo::LB::Core::ValuesChangedEventArgs& e) {
            // Inside a painter call of Render, which holds mMutex.
            if (!mCaptureRange) return;
            // The painter announces its range as text through this event; Render clears both
            // strings beforehand and reads them once the field is drawn.
            mRangeMin = e.MinText();
            mRangeMax = e.MaxText();
        }));
    mStopped = false;
    // The engine was started parked in both branches, so a wish to pause needs nothing more, and
    // only a wanted run is let go.
    if (!mPausedWanted.load()) mDriver->Resume();
    bump();
}

GridBounds Session::Bounds() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return GridBounds{mGeometry.SizeX(), mGeometry.SizeY()};
}

// The original geometry at the current grid size, against which applyStroke edits. Call with
// mMutex held; the reference lasts until the next resize, velocity change or new mask.
const GeoMatrix& Session::base() {
    if (mOriginal.SizeX() == mGeometry.SizeX() && mOriginal.SizeY() == mGeometry.SizeY()) return mOriginal;
    // The cached copy is judged by its size alone. Whoever changes the content of mOriginal must
    // reset mBase, as changeVelocity and LoadMask do.
    if (!mBase || mBase->SizeX() != mGeometry.SizeX() || mBase->SizeY() != mGeometry.SizeY())
        mBase = regrid(mOriginal, mGeometry.SizeX(), mGeometry.SizeY());
    return *mBase;
}

void Session::setThreads(LBComputationMCUnsafe& engine) {
    // Called with mMutex held. --threads lowered to the CPUs and to the grid's work, which a
    // resize changes; a new reason is said once.
    if (mThreads == 0) return;
    const strelo_sim::ThreadChoice choice = strelo_sim::capThreads("--threads " + std::to_string(mThreads), mThreads,
                                                                   mGeometry.SizeX(), mGeometry.SizeY());
    engine.SetThreads(choice.threads);
    // The last note is remembered even when it is empty, so a reason that disappears with one
    // resize and returns with another is reported again.
    if (choice.note == mThreadNote) return;
    mThreadNote = choice.note;
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    if (!mThreadNote.empty() && mReports.size() < 100) mReports.push_back(mThreadNote);
}

// Swaps the geometry under the living engine, without a new one. The cuts argument holds wall cuts
// that come with the edit, laid over those of the old walls that survive it. Call with mMutex held
// and the engine running.
void Session::replaceGeometry(GeoMatrix next, const std::vector<Strelo::LB::MC::WallCut>& cuts) {
    const bool resized = next.SizeX() != mGeometry.SizeX() || next.SizeY() != mGeometry.SizeY();
    // Cuts belong to links between particular nodes, so none can be kept when the grid size
    // changes.
    std::vector<Strelo::LB::MC::WallCut> kept =
        resized ? std::vector<Strelo::LB::MC::WallCut>{} : strelo_sim::cutsAfterEdit(mGeometry, next, mCuts);
    mCuts = strelo_sim::overlaidCuts(std::move(kept), cuts);
    // Needs the old and the new geometry side by side, so mGeometry is overwritten only
    // afterwards.
    mEngine->UpdateMatrices(next, mGeometry);
    mEngine->SetWallCuts(mCuts);  // after a new size, which drops the engine's
    mGeometry = std::move(next);
    // setThreads measures the work by mGeometry, so it has to follow the assignment.
    if (resized) setThreads(*mEngine);
    refreshCheckBasis();
    bump();
}

// World time as a base plus the steps since then, each worth velocityScale * mVelocity /
// mResolution: scale 1, velocity 0.1 and resolution 100 give 0.001 per step, so 5000 steps are 5
// units. A mask has no length scale and hence no time.
std::optional<double> Session::worldTime() const {
    if (mScenario == nullptr) return std::nullopt;
    const double perStep = mScenario->velocityScale * mVelocity / mResolution;
    return mTimeBase + static_cast<double>(mStep.load() - mTimeBaseStep) * perStep;
}

// Freezes the time reached so far under the old step length. It must run before mVelocity or
// mResolution changes: after 5000 steps of 0.001, doubling the velocity without it would make the
// clock jump from 5 to 10.
void Session::rebaseTime() {
    mTimeBase = worldTime().value_or(0.0);
    mTimeBaseStep = mStep.load();
}

// Scale 1, velocity 0.1, resolution 100 and nu 0.02 give 500. Empty for a mask, whose length scale
// is unknown.
std::optional<double> Session::reynolds() const {
    if (mScenario == nullptr) return std::nullopt;
    return mScenario->velocityScale * mVelocity * mResolution / mNu;
}

// Carries out one command and returns nothing on success or the text of the refusal. mMutex is
// held for the whole call, so commands, frames and downloads take turns while the worker goes on
// stepping.
std::optional<std::string> Session::Apply(const Command& command) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // A run that ended by a failure of its own holds no grids any more, as a stopped one.
    const bool stopped = mStopped || !mEngine->Running();
    // Used for commands that would make a diverged flow go on. Settings, strokes and resizes are
    // not held back by it.
    const auto needHealthy = [&](const char* what) -> std::optional<std::string> {
        if (const std::string d = Diverged(); !d.empty())
            return std::string(what) + ": " + d + "; expected a restart first";
        return std::nullopt;
    };
    const auto needRun = [&](const char* what) -> std::optional<std::string> {
        if (stopped) return std::string(what) + ": the run has been stopped; expected a restart first";
        return std::nullopt;
    };
    return std::visit(
        [&](const auto& c) -> std::optional<std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, PauseCmd>) {
                if (auto r = needRun("pause")) return r;
                mPausedWanted.store(true);
                mDriver->Pause(std::chrono::milliseconds(0));  // parks at the next step, told or not
            } else if constexpr (std::is_same_v<T, ResumeCmd>) {
                if (auto r = needRun("resume")) return r;
                if (auto r = needHealthy("resume")) return r;
                return resume();
            } else if constexpr (std::is_same_v<T, StepCmd>) {
                if (auto r = needRun("step")) return r;
                if (auto r = needHealthy("step")) return r;
                // Tests the wish to pause, not the state of the worker, which may still be on its
                // way to the next report.
                if (!mPausedWanted.load()) return std::string("step: the run is going; expected a pause first");
                // A pause asked for parks the run at its next report; the steps then go on from
                // there without waiting for them.
                if (!mDriver->Pause(LBRunDriver::DefaultTimeout))
                    return std::string("step: the run did not pause; expected a paused run");
                // The run parks only at reports, so the interval must divide the step count, and
                // also the current step and ProbeEvery. If ProbeEvery were 20, 30 steps from step
                // 40 would give gcd(20, 30) = 10 and gcd(10, 40) = 10. At step 0 gcd(n, 0) is n,
                // so the step sets no limit.
                if (c.count % mInterval != 0)
                    reportEvery(static_cast<int>(std::gcd(std::gcd<long long>(ProbeEvery, c.count), mStep.load())));
                // mDriver may be the new driver that reportEvery has just installed, parked at the
                // same step.
                mDriver->Step(c.count, std::chrono::milliseconds(0));
            } else if constexpr (std::is_same_v<T, StopCmd>) {
                if (auto r = needRun("stop")) return r;
                mDriver->Stop();
                // The engine object stays, so its settings can still be read. Commands that need a
                // run are refused until a restart or a mask of another size builds a new engine.
                mStopped = true;
                bump();
            } else if constexpr (std::is_same_v<T, RestartCmd>) {
                startEngine(false, ProbeEvery);  // the geometry as it stands, the flow from rest
            } else if constexpr (std::is_same_v<T, ViscosityCmd>) {
                if (auto r = needRun("physics")) return r;
                return changeViscosity(c.nu);
            } else if constexpr (std::is_same_v<T, ReynoldsCmd>) {
                if (auto r = needRun("physics")) return r;
                if (mScenario == nullptr)
                    return std::string("physics: a mask has no length scale for a Reynolds number; expected \"nu\"");
                const double nu = mScenario->velocityScale * mVelocity * mResolution / c.re;
                if (!(nu >= MinViscosity && nu <= MaxViscosity))
                    return viscosityRefusal("physics: Re " + readableNumber(c.re), nu);
                return changeViscosity(nu);
            } else if constexpr (std::is_same_v<T, VelocityCmd>) {
                if (auto r = needRun("physics")) return r;
                return changeVelocity(c.velocity);
            } else if constexpr (std::is_same_v<T, CollisionCmd>) {
                if (auto r = needRun("physics")) return r;
                // The flow goes on from its state under the operator chosen.
                mCollision = c.collision;
                // A command without the parameter goes back to the default instead of keeping an
                // earlier choice.
                mTrtMagic = c.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic);
                startEngine(true, mInterval);
            } else if constexpr (std::is_same_v<T, StrokeCmd>) {
                if (auto r = needRun("stroke")) return r;
                return stroke(c);
            } else if constexpr (std::is_same_v<T, ResizeCmd>) {
                if (auto r = needRun("resize")) return r;
                return resize(c);
            } else if constexpr (std::is_same_v<T, ProbeCmd>) {
                if (c.node.x >= mGeometry.SizeX() || c.node.y >= mGeometry.SizeY())
                    return std::string("probe: the node lies outside the grid");
                moveProbe(c.node.x, c.node.y);
            } else if constexpr (std::is_same_v<T, ViewCmd>) {
                // Needs no run: the view is only remembered, and the next frame or picture reads
                // it.
                mView = c;
                bump();
            } else if constexpr (std::is_same_v<T, OpeningsCmd>) {
                if (auto r = needRun("openings")) return r;
                // Remembered beside the live setting so that startEngine can give it to the next
                // engine; the same holds for the walls, edges, force and Smagorinsky commands
                // below.
                mOpenings = c.rule;
                mEngine->SetOpenings(c.rule);  // from the next step on
                bump();
            } else if constexpr (std::is_same_v<T, WallsCmd>) {
                if (auto r = needRun("walls")) return r;
                mWalls = c.rule;
                mEngine->SetWalls(c.rule);  // from the next step on
                bump();
            } else if constexpr (std::is_same_v<T, PeriodicCmd>) {
                if (auto r = needRun("periodic")) return r;
                mPeriodic = c.edges;
                mEngine->SetPeriodicEdges(c.edges);  // from the next step on
                bump();
            } else if constexpr (std::is_same_v<T, BodyForceCmd>) {
                if (auto r = needRun("force")) return r;
                mEngine->SetBodyForce(c.fx, c.fy);  // from the next step on
                mBodyForceX = c.fx;
                mBodyForceY = c.fy;
                bump();
            } else if constexpr (std::is_same_v<T, SmagorinskyCmd>) {
                if (auto r = needRun("smagorinsky")) return r;
                mEngine->SetSmagorinsky(c.cs);  // from the next step on
                mSmagorinsky = c.cs;
                bump();
            } else {
                return std::string("ack: not a command of the simulation");
            }
            return std::nullopt;
        },
        command);
}

// The viscosity is a constructor argument of the engine, so a change builds a new one that carries
// the flow on. World time does not depend on nu and needs no rebase.
std::optional<std::string> Session::changeViscosity(double nu) {
    mNu = nu;
    // A running engine is parked at one of its reports, so at a step the interval divides.
    startEngine(true, mInterval);
    return std::nullopt;
}

// The interval is fixed when the engine is built, so another one means a new engine with the flow
// carried over. An equal interval costs nothing.
void Session::reportEvery(int interval) {
    // Called with mMutex held and the run parked.
    if (interval != mInterval) startEngine(true, interval);
}

// Lets the run go again. After a step command with a finer interval it first steps to the next
// multiple of ProbeEvery, so that the engine with the normal interval starts at a step this
// interval divides.
std::optional<std::string> Session::resume() {
    // Called with mMutex held.
    if (mInterval != ProbeEvery) {
        if (!mDriver->Pause(LBRunDriver::DefaultTimeout))
            return std::string("resume: the run did not pause; expected a paused run");
        // With a ProbeEvery of 20, an interval of 5 and step 45, off is 5 and 15 more steps lead
        // to 60.
        const long long off = mStep.load() % ProbeEvery;
        // The interval divides ProbeEvery and the step, so also the steps to the next sample.
        if (off != 0 && !mDriver->Step(ProbeEvery - off, LBRunDriver::DefaultTimeout)) {
            if (const std::string d = Diverged(); !d.empty()) return "resume: " + d + "; expected a restart first";
            return std::string("resume: the run did not reach step ") + std::to_string(mStep.load() - off + ProbeEvery);
        }
        // Those extra steps may themselves have brought the divergence to light, which must not be
        // resumed.
        if (const std::string d = Diverged(); !d.empty()) return "resume: " + d + "; expected a restart first";
        // Cleared before reportEvery, because startEngine lets the new engine go only if no pause
        // is wanted.
        mPausedWanted.store(false);
        reportEvery(ProbeEvery);  // resumes the new engine
        return std::nullopt;
    }
    mPausedWanted.store(false);
    mDriver->Resume();
    return std::nullopt;
}

// Scales the inlets by the ratio of new to old velocity: from 0.05 to 0.1 each doubles. The
// viscosity stays, so the Reynolds number changes in the same ratio.
std::optional<std::string> Session::changeVelocity(double velocity) {
    const double factor = velocity / mVelocity;
    // Current and original geometry are scaled alike; a later stroke that draws on base() would
    // otherwise bring back inlets of the old speed.
    GeoMatrix next = scaledInlets(mGeometry, factor);
    mOriginal = scaledInlets(mOriginal, factor);
    mBase.reset();
    rebaseTime();
    mVelocity = velocity;
    replaceGeometry(std::move(next));
    return std::nullopt;
}

// Regrids the geometry as it stands, edits included, and moves probe, resolution and clock along
// with it. A grid without fluid is refused before anything has changed.
std::optional<std::string> Session::resize(const ResizeCmd& cmd) {
    GeoMatrix next = regrid(mGeometry, cmd.nx, cmd.ny);
    if (fluidNodes(next) == 0) return std::string("resize: the new grid would have no fluid node");
    // One factor, taken from the width, serves both directions.
    const double factor = static_cast<double>(cmd.nx) / mGeometry.SizeX();
    const std::int64_t probe = mProbe.load();
    if (probe >= 0) {
        // Rounded to the nearest node and held inside the grid: going from 100 to 50 nodes, x = 99
        // becomes 49.5, rounds to 50 and is clamped to 49.
        const int x = std::min(cmd.nx - 1, static_cast<int>(std::lround((probe >> 32) * factor)));
        const int y = std::min(cmd.ny - 1, static_cast<int>(std::lround((probe & 0xffffffff) * factor)));
        mProbe.store((static_cast<std::int64_t>(x) << 32) | y);
    }
    rebaseTime();
    // Follows rebaseTime, which still needs the old value. With nu unchanged, a grid twice as wide
    // doubles the Reynolds number.
    mResolution *= factor;
    replaceGeometry(std::move(next));
    return std::nullopt;
}

// Draws the edit into a copy and installs it only if fluid is left, so a refused stroke leaves the
// run untouched. It also compares the grid before and after for an inlet that feeds an enclosed
// pocket.
std::optional<std::string> Session::stroke(const StrokeCmd& cmd) {
    if (cmd.points.empty()) return std::string("stroke: no points");
    for (const Point p : cmd.points)
        if (p.x >= mGeometry.SizeX() || p.y >= mGeometry.SizeY())
            return std::string("stroke: a point lies outside the grid");
    GeoMatrix next = applyStroke(mGeometry, base(), cmd);
    if (fluidNodes(next) == 0) return std::string("stroke: it would leave no fluid node");
    const std::optional<Point> pocket = inletIntoAPocket(next);
    const std::optional<Point> wasPocket = inletIntoAPocket(mGeometry);
    // Kept, not reported: opening a pocket need not end badly, and only diverged() adds the note
    // to its message. A start from rest clears it.
    if (wasPocket && !pocket) {
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        mPocketOpened = "at step " + std::to_string(mStep.load()) +
                        " a stroke opened the pocket that the velocity inlet at node " + std::to_string(wasPocket->x) +
                        "," + std::to_string(wasPocket->y) +
                        " had been filling with no outlet to drain it: the fluid pent up there burst out";
    }
    // Reported only by the stroke that closes the pocket; further strokes while it stays closed
    // are silent.
    if (pocket && !wasPocket) {
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        if (mReports.size() < 100)
            mReports.push_back("stroke: the velocity inlet at node " + std::to_string(pocket->x) + "," +
                               std::to_string(pocket->y) +
                               " now feeds fluid that no outlet drains: its density grows every step, and the flow "
                               "diverges when the pocket is opened again; draw an outlet into it or leave the fluid a way out");
    }
    // A wall disc puts its wall on its circle: the cuts of the links into it.
    std::vector<Strelo::LB::MC::WallCut> cuts;
    // The first two points of a disc are its centre and a point on its rim: (50, 50) and (53, 54)
    // give a radius of 5. Other strokes pass no cuts of their own, so replaceGeometry keeps just
    // the old ones that survive.
    if (cmd.shape == Shape::Disc && cmd.tool == Tool::Wall) {
        const Point c = cmd.points[0];
        const Point rim = cmd.points[1];
        const double radius = std::hypot(static_cast<double>(rim.x - c.x), static_cast<double>(rim.y - c.y));
        cuts = strelo_sim::discCuts(next, strelo_sim::Disc{static_cast<double>(c.x), static_cast<double>(c.y), radius});
    }
    replaceGeometry(std::move(next), cuts);
    return std::nullopt;
}

// Reads mView, so the caller holds mMutex. Status and frame header share this text, so the page
// can compare a frame's view with the current one.
std::string Session::viewJson() const {
    return std::string("{\"field\":") + jsonString(fieldName(mView.field)) +
           ",\"isolines\":" + std::to_string(mView.isolines) + ",\"arrows\":" + jsonString(strelo_sim::vectorName(mView.arrows)) +
           ",\"colormap\":" + jsonString(strelo_sim::colormapName(mView.colormap)) + "}";
}

// Builds the status message and moves cursor, the number of the first sample the reader has not
// had, past the newest one. Each reader keeps its own cursor, so several can follow the same
// series. The settings and the samples are read under separate locks, so the worker may record
// more samples in between.
std::string Session::StatusJson(std::uint64_t& cursor) const {
    std::ostringstream out;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // A run that failed by itself counts as stopped here too; its speed is then given as 0 and
        // paused as false.
        const bool ended = mStopped || !mEngine->Running();
        const double nups = ended ? 0.0 : mEngine->Nups();
        const std::optional<double> re = reynolds();
        // The Mach number uses the scenario's reference velocity; a mask has only its inlet
        // velocity.
        const double reference = mScenario ? mScenario->velocityScale * mVelocity : mVelocity;
        out << "{\"type\":\"status\",\"name\":" << jsonString(mName) << ",\"step\":" << mStep.load()
            << ",\"mlups\":" << jsonNumber(nups / 1e6) << ",\"re\":" << (re ? jsonNumber(*re) : "null")
            << ",\"nu\":" << jsonNumber(mNu) << ",\"tau\":" << jsonNumber(tauOf(mNu))
            << ",\"collision\":" << jsonString(Strelo::LB::MC::CollisionSpelling(mCollision)) << ",\"trt_magic\":"
            << (mCollision == Strelo::LB::MC::Collision::TRT ? jsonNumber(mTrtMagic) : std::string("null"))
            << ",\"ma\":" << jsonNumber(reference / SoundSpeed) << ",\"velocity\":" << jsonNumber(mVelocity)
            << ",\"nx\":" << mGeometry.SizeX() << ",\"ny\":" << mGeometry.SizeY()
            << ",\"paused\":" << (mPausedWanted.load() && !ended ? "true" : "false")
            << ",\"stopped\":" << (ended ? "true" : "false") << ",\"scenario\":" << (mScenario ? "true" : "false")
            << ",\"threads\":" << (mEngine ? mEngine->Threads() : 0) << ",\"view\":" << viewJson()
            << ",\"openings\":" << jsonString(Strelo::LB::MC::OpeningsSpelling(mEngine ? mEngine->OpeningsRule() : mOpenings))
            << ",\"walls\":" << jsonString(Strelo::LB::MC::WallsSpelling(mEngine ? mEngine->WallsRule() : mWalls)) << ",\"cuts\":" << (mEngine ? mEngine->WallCuts().size() : mCuts.size())
            << ",\"periodic\":" << jsonString(Strelo::LB::MC::PeriodicEdgesSpelling(mPeriodic))
            << ",\"body_force\":[" << jsonNumber(mBodyForceX) << "," << jsonNumber(mBodyForceY) << "]"
            << ",\"smagorinsky\":" << jsonNumber(mSmagorinsky);
        // The world units of a scenario: lengths in its length scale, velocities in its
        // reference velocity, times in their quotient.
        const std::optional<double> time = worldTime();
        out << ",\"time\":" << (time ? jsonNumber(*time) : "null") << ",\"units\":";
        if (mScenario)
            out << "{\"length\":" << jsonString(mScenario->lengthScale)
                << ",\"velocity\":" << jsonString(mScenario->velocityScaleText) << '}';
        else
            out << "null";
    }
    const std::string divergence = Diverged();
    out << ",\"diverged\":" << (divergence.empty() ? "null" : jsonString(divergence));
    const std::int64_t probe = mProbe.load();
    if (probe >= 0)
        out << ",\"probe\":{\"x\":" << (probe >> 32) << ",\"y\":" << (probe & 0xffffffff) << "}";
    else
        out << ",\"probe\":null";
    {
        const std::lock_guard<std::mutex> lock(mProbeMutex);
        out << ",\"series\":" << mSeries << ",\"samples\":[";
        // Every sample of the series since the cursor that is still kept, thinned to at most
        // MaxSamplesPerStatus evenly spread ones: the plot spans the whole stretch.
        const std::uint64_t front = mSamplesTotal - mSamples.size();  // the number of mSamples[0]
        // Limits the range to samples still kept and of this series. With 1000 recorded and 400
        // kept, front is 600; a series begun at 700 and a cursor at 650 give from = 700 and count
        // = 300. A cursor beyond the total is pulled back to it, so count cannot wrap below 0.
        const std::uint64_t first = std::max(front, mSeriesStart);
        const std::uint64_t from = std::max(std::min(cursor, mSamplesTotal), first);
        const std::uint64_t count = mSamplesTotal - from;
        // Division rounded up: 300 samples with a limit of 100 give a stride of 3, while 301 give
        // 4, so the limit is not exceeded.
        const std::uint64_t stride = (count + MaxSamplesPerStatus - 1) / MaxSamplesPerStatus;
        bool comma = false;
        // From the newest backwards, so that the newest sample is always among them.
        std::vector<std::size_t> picked;
        // Sample numbers become positions in mSamples by subtracting front: in the example the
        // newest, number 999, sits at 399. With nothing new the loop does not run.
        for (std::uint64_t k = 0; k < count; k += std::max<std::uint64_t>(stride, 1))
            picked.push_back(static_cast<std::size_t>(mSamplesTotal - 1 - k - front));
        // Picked from new to old, written from old to new, as a plot needs them.
        for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
            const ProbeSample& s = mSamples[*it];
            out << (comma ? "," : "") << '[' << s.step << ',' << jsonNumber(s.ux) << ',' << jsonNumber(s.uy) << ','
                << jsonNumber(s.rho) << ']';
            comma = true;
        }
        // Samples left out by the thinning count as delivered and are not sent later.
        cursor = mSamplesTotal;
    }
    out << "]}";
    return out.str();
}

// Draws the current view and returns nothing when the run has ended or diverged, or when the
// fields turn out bad after drawing. mMutex is held while drawing, so geometry, view and engine
// cannot be exchanged midway.
std::optional<RenderedFrame> Session::Render(std::uint64_t frameId) {
    std::unique_ptr<Strelo::Platform::CairoRasterGraphics> surface;
    std::ostringstream header;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mStopped || !mEngine->Running() || !Diverged().empty()) return std::nullopt;
        const int nx = mGeometry.SizeX();
        const int ny = mGeometry.SizeY();
        // Integer division: 400 x 100 nodes give 1000 / 400 = 2 pixels per node and a frame of 800
        // x 200. A side above 1000 would give 0, which is raised to 1.
        const int cell = std::clamp(FrameSide / std::max(nx, ny), 1, MaxFrameCell);
        surface =
            std::make_unique<Strelo::Platform::CairoRasterGraphics>(nx * cell, ny * cell, strelo_sim::BackgroundColour);
        Strelo::Platform::CairoRasterGraphics& g = *surface;
        const auto transform = strelo_sim::worldToPanel(mGeometry, cell);
        // The run is not parked for the drawing, so this is the step at its start; the check at
        // the end reads the counter again.
        const long long step = mStep.load();
        // The field's colours in the view's map; jet is the painter's own.
        strelo_sim::PaletteGraphics paletted(g, mView.colormap);
        Strelo::Platform::Graphics& fieldInk =
            mView.colormap == strelo_sim::Colormap::Jet ? static_cast<Strelo::Platform::Graphics&>(g) : paletted;
        mRangeMin.clear();
        mRangeMax.clear();
        // Only the range of the field belongs in the legend; changes announced while the arrows
        // are drawn must not replace it.
        mCaptureRange = true;
        if (mView.isolines > 0)
            mPainter->PaintIsolines(0, nx, 0, ny, mView.isolines, strelo_sim::fieldFlag(mView.field), mGeometry, fieldInk,
                                    transform);
        else
            mPainter->PaintField(0, nx, 0, ny, strelo_sim::fieldFlag(mView.field), mGeometry, fieldInk, transform);
        mCaptureRange = false;
        // The nodes the field does not cover.
        Strelo::Platform::SolidBrush brush(strelo_sim::WallColour);
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) {
                const double c = mGeometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code));
                if (c == CodeValue(NodeCode::Wall))
                    brush.SetColor(strelo_sim::WallColour);
                else if (c == CodeValue(NodeCode::Outside))
                    brush.SetColor(strelo_sim::OutsideColour);
                else if (c == CodeValue(NodeCode::Velocity))
                    brush.SetColor(strelo_sim::VelocityNodeColour);
                else if (c == CodeValue(NodeCode::Density))
                    brush.SetColor(strelo_sim::DensityNodeColour);
                else
                    continue;
                // Grid rows count upwards and picture rows downwards, hence ny - 1 - y: row 0
                // lands at the bottom.
                g.FillRectangle(brush, static_cast<float>(x * cell) - 0.5f, static_cast<float>((ny - 1 - y) * cell) - 0.5f,
                                static_cast<float>(cell), static_cast<float>(cell));
            }
        }
        if (mView.arrows != Arrows::None) {
            // The spacing in nodes, rounded up so that arrows stand at least 16 pixels apart: 2
            // pixels per node give every 8th node, 3 give every 6th, which is 18 pixels.
            const int every = std::max(1, (ArrowSpacingPixels + cell - 1) / cell);
            // Chosen so that scaling times the set velocity is about 0.4 of the spacing in pixels:
            // 8 nodes of 2 pixels at velocity 0.1 give 64. At least 1, since rounding could yield
            // 0.
            const int scaling = std::max(1, static_cast<int>(std::lround(0.4 * every * cell / mVelocity)));
            strelo_sim::paintArrows(*mPainter, mView.arrows, mView.isolines == 0, mGeometry, every, scaling, fieldInk,
                                    transform);
        }
        // A flow that diverges does so for good: fields that are well after the drawing were
        // well when the painter copied them.
        if (!mEngine->CopyFields(mRenderFields)) return std::nullopt;
        if (const auto fault = strelo_sim::checkFlow(mRenderFields, mGeometry, flowParameters(), mStep.load())) {
            // The worker has not noticed the fault itself, so the pause must be asked for here;
            // diverged() only records it.
            mDriver->Pause(std::chrono::milliseconds(0));  // parks at the next step
            diverged(*fault);
            return std::nullopt;
        }
        // The range goes through legendText, since the painter's words may be long or no number at
        // all.
        header << "{\"frame\":" << frameId << ",\"step\":" << step << ",\"nx\":" << nx << ",\"ny\":" << ny
               << ",\"cell\":" << cell << ",\"width\":" << nx * cell << ",\"height\":" << ny * cell
               << ",\"min\":" << jsonString(legendText(mRangeMin)) << ",\"max\":" << jsonString(legendText(mRangeMax))
               << ",\"title\":" << jsonString(strelo_sim::fieldTitle(mView.field)) << ",\"view\":" << viewJson() << "}";
    }
    // Encoding needs only the finished surface, so it is done after mMutex is released and does
    // not hold up commands.
    return RenderedFrame{header.str(), surface->EncodePng()};
}

// Needs only the geometry and the probe, so it works after the run has been stopped as well.
std::string Session::GeometryPng() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::int64_t probe = mProbe.load();
    std::optional<Point> p;
    if (probe >= 0) p = Point{static_cast<int>(probe >> 32), static_cast<int>(probe & 0xffffffff)};
    return geometryPng(mGeometry, p);
}

// Draws a picture file in the page's current view. NoRun tells a stopped run apart from other
// failures, which come as different exceptions.
std::string Session::PictureFile(bool svg) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped || !mEngine->Running()) throw NoRun("the run has been stopped: there is no picture to draw");
    strelo_sim::PictureStyle style;
    style.field = mView.field;
    style.isolines = mView.isolines;
    style.vectors = mView.arrows;
    style.colormap = mView.colormap;
    style.svg = svg;
    style.referenceVelocity = mVelocity;
    Strelo::LB::MC::LBFieldSnapshot fields;
    // The picture is made from this copy, so the worker may step on while it is drawn.
    if (!mEngine->CopyFields(fields)) throw std::runtime_error("the engine holds no fields");
    strelo_sim::PictureMaker maker(*mEngine, style, strelo_sim::cellPixelsFor(mGeometry.SizeX(), mGeometry.SizeY()));
    strelo_sim::Picture picture = maker.Draw(mGeometry, mStep.load(), fields);
    return picture.Encode();
}

// Writes the fields from one copied snapshot, so all of them belong to the same step. Throws NoRun
// after a stop, as PictureFile does.
std::string Session::FieldsVtk() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped || !mEngine->Running()) throw NoRun("the run has been stopped: there are no fields");
    Strelo::LB::MC::LBFieldSnapshot fields;
    if (!mEngine->CopyFields(fields)) throw std::runtime_error("the engine holds no fields");
    return strelo_sim::vtkImageDocument(fields, mGeometry, strelo_sim::VtkEncoding::Binary);
}

// Lists all samples still kept, including those of earlier probe positions, which is why each row
// names its node. Takes only mProbeMutex and so does not wait for a frame being drawn; without
// samples the header line stands alone.
std::string Session::ProbeCsv() const {
    std::string out = "step,x,y,ux,uy,rho\n";
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    for (const ProbeSample& s : mSamples)
        out += std::to_string(s.step) + ',' + std::to_string(s.x) + ',' + std::to_string(s.y) + ',' + jsonNumber(s.ux) +
               ',' + jsonNumber(s.uy) + ',' + jsonNumber(s.rho) + '\n';
    return out;
}

// Takes an uploaded picture as the new geometry. A mask of the running grid's size is set into the
// living run; another size, or a run that has ended, leads to a new run from rest. All refusals
// come before the first change to the session.
std::optional<std::string> Session::LoadMask(const std::string& pngBytes) {
    const RemoveOnExit file{temporaryFile(".png")};
    {
        // The block closes the stream, so the bytes are in the file before loadMask reads it, and
        // the disk work is done before mMutex is taken.
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(pngBytes.data(), static_cast<std::streamsize>(pngBytes.size()));
        if (!out) return std::string("mask: the upload could not be stored");
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    strelo_sim::Mask mask{GeoMatrix(1, 1), std::nullopt, {}};
    try {
        mask = strelo_sim::loadMask(file.path, 1.0, mVelocity, 1.0);
    } catch (const std::exception& e) {
        std::string text = e.what();
        // The message names the temporary file; the page knows it as the upload.
        const std::string name = file.path.string();
        // Searching from the start each time ends only because the replacement does not itself
        // contain the file name.
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), "the uploaded mask");
        return "mask: " + text;
    }
    if (fluidNodes(mask.geometry) == 0) return std::string("mask: it has no fluid node");
    // Widened to long long before multiplying, because the product of two large sides could
    // overflow an int before being compared.
    if (mask.geometry.SizeX() * static_cast<long long>(mask.geometry.SizeY()) > MaxGridNodes ||
        mask.geometry.SizeX() > MaxGridSide || mask.geometry.SizeY() > MaxGridSide)
        return std::string("mask: larger than this program runs (at most ") + std::to_string(MaxGridSide) +
               " on a side and " + std::to_string(MaxGridNodes) + " nodes)";
    if (mask.outputNode) moveProbe(mask.outputNode->x, mask.outputNode->y);
    if (!mStopped && mEngine->Running() && mask.geometry.SizeX() == mGeometry.SizeX() && mask.geometry.SizeY() == mGeometry.SizeY()) {
        // Keep the world frame of the running grid: copy the mask's nodes into it.
        GeoMatrix next(mGeometry);
        // Only the node code and its prescribed values are taken over. The scenario stays in
        // force, so Reynolds number and world time are still given.
        for (int x = 0; x < next.SizeX(); ++x)
            for (int y = 0; y < next.SizeY(); ++y)
                for (GeoLayer l : {GeoLayer::Code, GeoLayer::Density, GeoLayer::VelocityX, GeoLayer::VelocityY})
                    next.Set(x, y, LayerIndex(l), mask.geometry.Matrix().Get(x, y, LayerIndex(l)));
        replaceGeometry(std::move(next), mask.cuts);
        return std::nullopt;
    }
    // Another size: a new run on the mask, from rest.
    mScenario = nullptr;
    // Without a scenario there is no length scale: status shows no Reynolds number and no time,
    // and Reynolds commands are refused. Velocity and viscosity stay as they were.
    mName = "uploaded mask";
    // Copied first, because the next statements move the geometry out of mask.
    mOriginal = mask.geometry;
    mBase.reset();
    mGeometry = std::move(mask.geometry);
    mCuts = std::move(mask.cuts);
    // The old probe may lie outside the new grid, so a mask that names no output node gets one in
    // the middle.
    if (!mask.outputNode) moveProbe(mGeometry.SizeX() / 2, mGeometry.SizeY() / 2);
    startEngine(false, ProbeEvery);
    return std::nullopt;
}

// Hands over the collected messages and leaves the list empty, so each is delivered once, to
// whoever asks first.
std::vector<std::string> Session::TakeReports() {
    const std::lock_guard<std::mutex> lock(mProbeMutex);
    std::vector<std::string> out;
    out.swap(mReports);
    return out;
}

}  // namespace strelo_live
