// Driving one engine run from Python through the library's run driver.

#include "Session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"
#include "apps/host/FieldRange.h"
#include "apps/host/Pictures.h"
#include "apps/host/ThreadCount.h"
#include "apps/host/UsageError.h"
#include "apps/host/Vocabulary.h"
#include "platform/Threading.h"

namespace strelo_python {

namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBFieldSnapshot;
using Strelo::LB::MC::LBRunDriver;

// The session whose handler runs on this thread, if any.
thread_local const Session* tHandlerOf = nullptr;

// Marks this thread as running a report of `session` for the life of the object. onWorker() reads
// the mark, and the methods use it to tell a call made inside a callback from one made by the
// host.
class HandlerScope {
public:
    // Keeps the earlier mark, which the destructor puts back on every way out of onReport, early
    // returns and exceptions included.
    explicit HandlerScope(const Session* session) : mPrevious(std::exchange(tHandlerOf, session)) {}
    ~HandlerScope() { tHandlerOf = mPrevious; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    const Session* mPrevious;
};

// Runs `f` with the GIL released: every call that may wait for the engine lock goes through
// here, since the worker holds that lock while its callbacks wait for the GIL.
template <class F>
auto released(F&& f) {
    // The caller must hold the GIL. It is taken again when `release` goes out of scope, also when
    // f throws, so f itself must not touch Python objects, and its result must be plain C++ data.
    py::gil_scoped_release release;
    return f();
}

// Guards the set of live sessions. The constructor adds a session as its last act and the
// destructor removes it as its first, and ShutdownAllSessions walks what is there.
std::mutex gRegistryMutex;
std::set<Session*> gRegistry;

// Engines whose last reference was about to go on their own worker, inside a callback: the
// engine's teardown waits for that worker, so the reference goes to the main thread instead, as
// a pending call of the interpreter, which runs before its exit functions at the latest.
std::mutex gOrphanMutex;
std::vector<PyObject*> gOrphans;  // under gOrphanMutex: owned references
bool gReleaseScheduled = false;   // under gOrphanMutex

// With the GIL, on a thread that is no engine's worker.
int releaseOrphans(void*) {
    std::vector<PyObject*> orphans;
    {
        // The list is swapped out under the lock and released after it: a Py_DECREF can run a
        // whole teardown and other Python code, which may come back to handOver and take this same
        // mutex. Clearing the flag in the same step makes a later hand-over ask for a new pending
        // call.
        const std::lock_guard<std::mutex> guard(gOrphanMutex);
        orphans.swap(gOrphans);
        gReleaseScheduled = false;
    }
    for (PyObject* orphan : orphans) Py_DECREF(orphan);
    return 0;
}

// With the GIL: keeps `self` until the main thread releases it.
void handOver(py::object self) {
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> guard(gOrphanMutex);
        // release() gives up the reference without dropping it, so the count stays as it was and
        // the list owns it from here.
        gOrphans.push_back(self.release().ptr());
        // One pending call serves every orphan gathered before it runs, so just the first
        // hand-over after a release asks for one.
        schedule = !gReleaseScheduled;
        gReleaseScheduled = true;
    }
    if (schedule && Py_AddPendingCall(releaseOrphans, nullptr) != 0) {
        // The interpreter's queue is full: the next hand-over asks again, interpreter exit at the latest.
        const std::lock_guard<std::mutex> guard(gOrphanMutex);
        gReleaseScheduled = false;
    }
}

// The engine's last error message and how many it has shown. Its messages do not say which
// engine they come from: a run that ends by itself names the last one shown since it started.
std::mutex gMessageMutex;
std::string gLastMessage;            // under gMessageMutex
unsigned long long gMessageCount = 0;  // under gMessageMutex

// start() and StartParkedFrom() note this count, and waitWhileRunning() compares with it later to
// see whether a message belongs to the time of its run.
unsigned long long messagesShown() {
    const std::lock_guard<std::mutex> guard(gMessageMutex);
    return gMessageCount;
}

// The fields are checked for divergence about this often: the multiple of the interval
// nearest above strelo-sim's check target.
long long checkEveryFor(int interval) {
    // The constructor calls this in its initialiser list, before it has tested the interval, so an
    // interval of 0 must not reach the division.
    const long long step = std::max(1, interval);
    // Rounds up to whole intervals, since onReport sees no other steps. With a target of 100, an
    // interval of 30 gives (100 + 29) / 30 = 4 and so 120 steps; an interval of 250 gives 250.
    return std::max(1LL, (strelo_sim::CheckTarget + step - 1) / step) * step;
}

// Python's repr writes the shortest text that reads back as the same number, 0.1 and not 0.100000.
// It needs the GIL.
std::string number(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

// The advice of a divergence in the words of this module's calls.
const strelo_sim::FlowAdvice& pythonAdvice() {
    // Built once, at the first call, and made of plain C++ text: diverged() asks for it on the
    // worker, which does not hold the GIL at that point.
    static const strelo_sim::FlowAdvice advice{
        "nu",
        {"refine the grid"},
        "the fastest inlet velocity",
        "lower the inlets' ux, uy",
        "check the outlet's rho",
        "The engine is paused at this step: fields(), force(), probe() and paint() show the state; step() and "
        "run() are refused, stop() ends the run",
        "collision=\"mrt\"",
        "mrt_flux_rate="};
    return advice;
}

// The short word a DivergenceFault carries beside its message. Mass drift is a kind of fault and
// not a cause, so it is settled before the switch.
const char* causeName(const strelo_sim::FlowFault& fault) {
    if (fault.kind == strelo_sim::FlowFault::Kind::MassDrift) return "mass";
    switch (fault.cause) {
        case strelo_sim::DivergenceCause::Viscosity: return "viscosity";
        case strelo_sim::DivergenceCause::Mach: return "mach";
        case strelo_sim::DivergenceCause::Boundary: return "boundary";
        case strelo_sim::DivergenceCause::BorderFluid: return "border";
        case strelo_sim::DivergenceCause::Unknown: break;
    }
    return "unknown";
}

py::array_t<double> gridArray(const double* const* rows, int nx, int ny) {
    py::array_t<double> out({static_cast<py::ssize_t>(nx), static_cast<py::ssize_t>(ny)});
    double* dst = out.mutable_data();
    // Each rows[x] holds the ny values of one column, and the array is contiguous with y running
    // fastest, so (x, y) lands at x * ny + y: with ny = 2, x = 1 starts at offset 2. The cast
    // makes the product 64 bits wide on 64-bit platforms.
    for (int x = 0; x < nx; ++x) std::copy_n(rows[x], ny, dst + static_cast<std::size_t>(x) * ny);
    return out;
}

// Copies the three grids into new arrays, in the order rho, ux, uy, so the result does not depend
// on the snapshot's life. Needs the GIL.
py::tuple fieldArrays(const LBFieldSnapshot& s) {
    return py::make_tuple(gridArray(s.Rho(), s.SizeX(), s.SizeY()), gridArray(s.Ux(), s.SizeX(), s.SizeY()),
                          gridArray(s.Uy(), s.SizeX(), s.SizeY()));
}

strelo_sim::Field parseField(const std::string& name) {
    if (const std::optional<strelo_sim::Field> field = strelo_sim::fieldNamed(name)) return *field;
    throw py::value_error("paint: field \"" + name + "\"; expected " + strelo_sim::fieldList(true));
}

// Accepts the three spellings of a range. None gives a default RangeChoice, text goes to the host
// library's parser, and a tuple or list of two numbers becomes a fixed range. A sequence of
// another length falls through to the type error at the end.
strelo_sim::RangeChoice parseRange(const py::object& range) {
    if (range.is_none()) return {};
    if (py::isinstance<py::str>(range)) {
        try {
            return strelo_sim::parseRange(range.cast<std::string>());
        } catch (const strelo_sim::UsageError& e) {
            // The host library's refusal is turned into a ValueError that names the argument.
            throw py::value_error(std::string("paint: range: ") + e.what());
        }
    }
    if (py::isinstance<py::tuple>(range) || py::isinstance<py::list>(range)) {
        const py::sequence pair = range.cast<py::sequence>();
        if (pair.size() == 2) {
            const double lo = pair[0].cast<double>();
            const double hi = pair[1].cast<double>();
            // Equal ends are refused as well as reversed ones, since a colour scale needs some
            // width.
            if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
                throw py::value_error("paint: range (" + std::to_string(lo) + ", " + std::to_string(hi) +
                                      "); expected finite values with minimum < maximum");
            }
            strelo_sim::RangeChoice choice;
            choice.kind = strelo_sim::RangeChoice::Kind::Fixed;
            choice.minimum = lo;
            choice.maximum = hi;
            // The text takes the MIN:MAX form, with the six decimals of to_string: (0, 0.1) gives
            // 0.000000:0.100000.
            choice.text = std::to_string(lo) + ":" + std::to_string(hi);
            return choice;
        }
    }
    throw py::type_error("paint: range; expected None, \"auto\", \"pNN\", \"MIN:MAX\" or a pair (min, max)");
}

// The fastest prescribed velocity of the geometry, for the automatic arrow length.
double inletVelocity(const Strelo::Geometries::GeoMatrix& g) {
    double fastest = 0.0;
    const auto layers = g.Matrix();
    for (int x = 0; x < g.SizeX(); ++x) {
        for (int y = 0; y < g.SizeY(); ++y) {
            // Nodes with another code are skipped, so values in their velocity layers do not
            // count.
            if (layers.Get(x, y, Strelo::LB::MC::CodeLayer) != Strelo::LB::MC::VelocityCode) continue;
            // The speed is the length of the vector: components 0.03 and 0.04 give 0.05.
            fastest = std::max(fastest, std::hypot(layers.Get(x, y, Strelo::LB::MC::VelocityXLayer),
                                                   layers.Get(x, y, Strelo::LB::MC::VelocityYLayer)));
        }
    }
    // Without a moving inlet the answer is 0.1, so the callers get a reference above zero.
    return fastest > 0.0 ? fastest : 0.1;
}

// Draws the engine's fields over `geometry` as strelo-sim's pictures do and returns the file's
// bytes as strelo._picture.Png (or Svg). The worker is paused or this is its own thread.
py::object paintPicture(LBComputationMCUnsafe& engine, const Strelo::Geometries::GeoMatrix& geometry,
                        strelo_sim::PictureStyle style, std::optional<int> width, long long steps) {
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    // A requested width is rounded down to whole pixels a node: 1000 pixels for 300 nodes give 3 a
    // node, a grid 900 pixels wide. A width below the number of nodes still gives 1.
    const int cell = width ? std::max(1, *width / nx) : strelo_sim::cellPixelsFor(nx, ny);
    // Tested in 64 bits and before anything is drawn. The legend's height is added to the longer
    // side, whichever that is.
    if (static_cast<long long>(cell) * std::max(nx, ny) + strelo_sim::LegendHeight > 32767) {
        throw py::value_error("paint: width " + std::to_string(width.value_or(0)) + " gives " + std::to_string(cell) +
                              " pixels a node, too large a picture; expected at most 32767 pixels a side");
    }
    style.referenceVelocity = inletVelocity(geometry);
    // Copying, drawing and encoding run without the GIL and yield a plain string. The Python
    // objects are made from it afterwards, when the GIL is held again.
    const std::string bytes = released([&] {
        strelo_sim::PictureMaker maker(engine, style, cell);
        LBFieldSnapshot fields;
        if (!engine.CopyFields(fields)) throw std::runtime_error("paint: the engine holds no field grids");
        return maker.Draw(geometry, steps, fields).Encode();
    });
    const py::module_ pictures = py::module_::import("strelo._picture");
    // SVG is text and is passed as str, PNG is binary and is passed as bytes.
    if (style.svg) return pictures.attr("Svg")(py::str(bytes));
    return pictures.attr("Png")(py::bytes(bytes));
}

}  // namespace

DivergenceFault::DivergenceFault(const strelo_sim::FlowFault& fault, long long atStep)
    : std::runtime_error(fault.message), step(atStep), cause(causeName(fault)) {
    // A negative x means that the fault has no single node, and `node` then stays empty.
    if (fault.x >= 0) node = NodeIndex{fault.x, fault.y};
}

void ShowEngineMessage(const std::string& text) {
    // Trailing line ends are cut off because the format below adds its own, and because the text
    // is later quoted inside another message.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::fprintf(stderr, "strelo: the engine reports an error: %s\n", line.c_str());
    // Text and count change under one lock, so waitWhileRunning, which reads both under it, gets
    // the text that belongs to the count.
    const std::lock_guard<std::mutex> guard(gMessageMutex);
    gLastMessage = line;
    ++gMessageCount;
}

// Runs with the GIL held, in a fixed order: test the options, build the engine, apply the settings
// while no worker exists, then create the driver and hook up the reports. The worker itself starts
// later, in start() or StartParkedFrom().
Session::Session(Geometry geometry, const SessionOptions& options)
    : mCollision(options.collision),
      mMrtFluxRate(options.mrtFluxRate),
      mTrtMagic(options.collision == Strelo::LB::MC::Collision::TRT
                    ? std::optional<double>(options.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic))
                    : std::nullopt),
      mOpenings(options.openings),
      mPeriodic(options.periodic),
      mBodyForce(options.bodyForce),
      mSmagorinsky(options.smagorinsky),
      mWalls(options.walls),
      mInterval(options.interval),
      mNu(options.nu),
      mCheckEvery(checkEveryFor(options.interval)),
      mGeometry(geometry.matrix) {
    const auto& g = *geometry.matrix;
    // Just the lower end is tested here. A viscosity that is too large is left to the engine,
    // whose refusal is translated in the catch below.
    if (!std::isfinite(options.nu) || options.nu < 0.0) {
        throw py::value_error("nu: " + number(options.nu) +
                              "; expected a finite kinematic viscosity from 0 to 1/3 (lattice units), so that "
                              "tau = 3 nu + 1/2 lies from 0.5 to 1.5");
    }
    // Counts below 1 pass this test and meet the engine's own refusal in setThreads.
    if (options.threads && *options.threads > strelo_sim::MaxThreads) {
        throw py::value_error("threads: " + std::to_string(*options.threads) + "; expected 1 to " +
                              std::to_string(strelo_sim::MaxThreads) + " threads");
    }
    if (options.mrtFluxRate && options.collision != Strelo::LB::MC::Collision::MRT) {
        throw py::value_error(std::string("mrt_flux_rate: ") + Strelo::LB::MC::CollisionName(options.collision) +
                              " has no energy-flux rate; expected it with collision=\"mrt\"");
    }
    // The negated form refuses NaN along with 0, 2 and everything beyond them.
    if (options.mrtFluxRate && !(*options.mrtFluxRate > 0.0 && *options.mrtFluxRate < 2.0)) {
        throw py::value_error("mrt_flux_rate: " + number(*options.mrtFluxRate) +
                              " is outside the range; expected a rate above 0 and below 2 (1.92 keeps MRT stable "
                              "near tau 1/2)");
    }
    if (options.trtMagic && options.collision != Strelo::LB::MC::Collision::TRT) {
        throw py::value_error(std::string("trt_magic: ") + Strelo::LB::MC::CollisionName(options.collision) +
                              " has no magic parameter; expected it with collision=\"trt\"");
    }
    if (options.trtMagic && !(std::isfinite(*options.trtMagic) && *options.trtMagic > 0.0)) {
        throw py::value_error("trt_magic: " + number(*options.trtMagic) +
                              " is outside the range; expected a finite magic parameter above 0 (3/16 puts "
                              "bounce-back walls halfway)");
    }
    if (options.bodyForce) {
        const double max = LBComputationMCUnsafe::MaxBodyForce;
        // Both components go through one test, and the message names the one that failed.
        for (const auto& [name, value] : {std::pair{"fx", options.bodyForce->first}, std::pair{"fy", options.bodyForce->second}}) {
            if (!(std::isfinite(value) && std::abs(value) <= max)) {
                throw py::value_error(std::string("body_force: ") + name + " " + number(value) +
                                      "; expected (fx, fy), each a finite lattice force density from -" + number(max) +
                                      " to " + number(max));
            }
        }
    }
    if (!(std::isfinite(options.smagorinsky) && options.smagorinsky >= 0.0 &&
          options.smagorinsky <= LBComputationMCUnsafe::MaxSmagorinsky)) {
        throw py::value_error("smagorinsky: " + number(options.smagorinsky) +
                              " is outside the range; expected a finite Smagorinsky constant from 0 to " +
                              number(LBComputationMCUnsafe::MaxSmagorinsky) + " (0: no subgrid model)");
    }
    if (options.interval < 1) {
        throw py::value_error("interval: " + std::to_string(options.interval) + "; expected at least 1 step");
    }
    // An explicit output node wins over the one that comes with the geometry. Either is then
    // tested against this grid.
    mOutputNode = options.outputNode ? options.outputNode : geometry.outputNode;
    if (mOutputNode && (mOutputNode->x < 0 || mOutputNode->y < 0 || mOutputNode->x >= g.SizeX() ||
                        mOutputNode->y >= g.SizeY())) {
        throw py::value_error("output_node: (" + std::to_string(mOutputNode->x) + ", " +
                              std::to_string(mOutputNode->y) + ") lies outside the grid; expected 0 <= x < " +
                              std::to_string(g.SizeX()) + " and 0 <= y < " + std::to_string(g.SizeY()));
    }
    if (options.logPath && !mOutputNode) {
        throw py::value_error("log: a data log needs an output node; expected output_node=(x, y)");
    }
    try {
        released([&] {
            if (options.logPath) {
                mEngine = std::make_unique<LBComputationMCUnsafe>(g, options.nu, options.interval, mOutputNode->x,
                                                                  mOutputNode->y,
                                                                  std::filesystem::path(*options.logPath));
            } else {
                // Without a log the engine gets no output node, even when one is set: the values
                // for Probe() are gathered by onReport and not by the engine.
                mEngine = std::make_unique<LBComputationMCUnsafe>(g, options.nu, options.interval, -1, -1);
            }
            return 0;
        });
    } catch (const std::invalid_argument& e) {
        // The engine's relaxation time, by its own formula: its refusal is German.
        const double tau = (options.nu * 6.0 + 1.0) * 0.5;
        // A viscosity of 0.4 gives tau = (2.4 + 1) / 2 = 1.7 and ends here with an English
        // message. An invalid argument with tau within the limit has another reason and goes on
        // unchanged.
        if (tau > 1.5) {
            throw py::value_error("nu: " + number(options.nu) + " gives tau = 3 nu + 1/2 = " + number(tau) +
                                  ", above 1.5, which the engine does not run; expected nu from 0 to 1/3 (0.333), "
                                  "that is tau from 0.5 to 1.5 (the engine says: \"" + e.what() + "\")");
        }
        throw;
    }
    if (options.mrtFluxRate) {
        released([&] {
            mEngine->SetMrtFluxRate(options.mrtFluxRate);
            return 0;
        });
    }
    // Set for every TRT run, since the initialiser list filled in the default where none was
    // given.
    if (mTrtMagic) {
        released([&] {
            mEngine->SetTrtMagic(*mTrtMagic);
            return 0;
        });
    }
    mEngine->SetOpenings(options.openings);  // before the run: no step to wait for
    // The walls: the rule, and the cuts given or the geometry's.
    if (static_cast<std::size_t>(options.walls) >= Strelo::LB::MC::WallsCount)
        throw py::value_error("walls: rule " + std::to_string(static_cast<unsigned>(options.walls)) + "; expected " +
                              Strelo::LB::MC::WallsSpellings("\""));
    mEngine->SetWalls(options.walls);
    try {
        // Cuts in the options replace the geometry's altogether, even when the given list is
        // empty.
        mEngine->SetWallCuts(options.cuts.value_or(geometry.cuts));
    } catch (const std::invalid_argument& e) {
        std::string text = e.what();
        const std::string prefix = "SetWallCuts: ";
        // The engine's prefix names a C++ method. It is taken off so that the message begins with
        // the Python argument instead.
        if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
        throw py::value_error("cuts: " + text);
    }
    // Read back from the engine, so that mCuts starts out as the list the engine holds. Update()
    // builds on it.
    mCuts = mEngine->WallCuts();
    if (options.periodic.any()) {
        released([&] {
            mEngine->SetPeriodicEdges(options.periodic);
            return 0;
        });
    }
    if (options.bodyForce) {
        released([&] {
            mEngine->SetBodyForce(options.bodyForce->first, options.bodyForce->second);
            return 0;
        });
    }
    if (options.smagorinsky != 0.0) {
        released([&] {
            mEngine->SetSmagorinsky(options.smagorinsky);
            return 0;
        });
    }
    // A count the caller chose may raise a warning when it is capped; the default, the number of
    // available processors, is capped silently.
    setThreads(options.threads.value_or(Strelo::Platform::AvailableCpus()), options.threads.has_value());
    if (options.instructionSet) {
        released([&] {
            mEngine->SetInstructionSet(*options.instructionSet);
            return 0;
        });
    }
    // No worker yet: the engine lock is free.
    mDriver = std::make_unique<LBRunDriver>(*mEngine);
    // The driver keeps `this`, so the session must stay at its address and outlive the worker. The
    // destructor sees to the latter by stopping the engine first.
    mDriver->Every(mInterval, [this](LBComputationMCUnsafe&, std::int64_t steps) { return onReport(steps); });
    const std::lock_guard<std::mutex> guard(gRegistryMutex);
    // Registered last: if the constructor throws, the destructor does not run, and an earlier
    // entry would be left pointing at a dead object.
    gRegistry.insert(this);
}

// The session leaves the registry before it is shut down, so that a later walk over the registry
// does not meet one that is being freed.
Session::~Session() {
    {
        const std::lock_guard<std::mutex> guard(gRegistryMutex);
        gRegistry.erase(this);
    }
    Shutdown();
}

// Both the destructor and ShutdownAllSessions come here, so a session may pass through twice. The
// wait is done without the GIL, because a callback still running on the worker needs it to finish.
// Errors are swallowed, since the method is noexcept.
void Session::Shutdown() noexcept {
    try {
        released([this] {
            try {
                mEngine->Stop();  // waits for the worker
            } catch (...) {
                // A data log that failed to close: nobody is left to tell.
            }
            return 0;
        });
    } catch (...) {
    }
    const std::lock_guard<std::mutex> guard(mMutex);
    mState = RunState::Ended;
}

void ShutdownAllSessions() {
    releaseOrphans(nullptr);  // before the registry's lock, which their teardown takes
    const std::lock_guard<std::mutex> guard(gRegistryMutex);
    // The sessions are stopped but not freed; their Python owners still hold them and may ask for
    // the final state.
    for (Session* s : gRegistry) s->Shutdown();
}

int Session::Traverse(visitproc visit, void* arg) {
    // Shows the callbacks to Python's cycle collector, which can then find an engine kept alive by
    // a callback that refers to it. Py_VISIT relies on the parameter names visit and arg, and
    // returns from this method when the visitor gives a nonzero result.
    for (const auto& entry : mCallbacks) Py_VISIT(entry.second.ptr());
    return 0;
}

// Breaks such a cycle for the collector. The callbacks are destroyed when the local goes out of
// scope, after mMutex has been released, so code they run can take that lock.
void Session::Clear() {
    // Moved out first: dropping a callback may run Python code that reaches this session.
    const auto callbacks = std::move(mCallbacks);
    mCallbacks.clear();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        // mEvery must go with mCallbacks: onReport reads it to decide whether to take the GIL at
        // all.
        mEvery.clear();
    }
}

// True just inside this session's own reports. A callback of one engine that calls another engine
// counts as a host call there.
bool Session::onWorker() const { return tHandlerOf == this; }

py::object Session::selfObject() const {
    const py::detail::type_info* type = py::detail::get_type_info(typeid(Session));
    // None while the engine is being freed: its instance is no longer registered then.
    const py::handle self = type != nullptr ? py::detail::get_object_handle(this, type) : py::handle();
    // Adds a reference of its own. With a null handle the result is an empty object, which the
    // caller has to test for.
    return py::reinterpret_borrow<py::object>(self);
}

// The operations that use this wait for the worker or set it going; on the worker itself such a
// wait could not end.
void Session::refuseOnWorker(const char* operation) const {
    if (onWorker()) {
        throw std::runtime_error(std::string(operation) +
                                 ": called from an on_steps callback, which runs on the worker between two steps; "
                                 "expected a call from the host's thread");
    }
}

// Unlike mFailure, which settle() hands out once, mDiverged is not cleared, so each later Step or
// Run is refused with the same error. The pointer is copied under the lock and thrown outside it.
void Session::refuseDiverged() {
    std::exception_ptr diverged;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        diverged = mDiverged;
    }
    if (diverged) std::rethrow_exception(diverged);
}

// Checks the fields of this step on the worker, without the GIL. On a fault it records the error,
// sets the session to Paused and returns true, and onReport then parks the worker. Without field
// grids there is nothing to check and the run goes on.
bool Session::diverged(long long steps) {
    if (!mEngine->CopyFields(mCheckFields)) return false;
    std::shared_ptr<const Strelo::Geometries::GeoMatrix> geometry;
    {
        const std::lock_guard<std::mutex> guard(mGeometryMutex);
        // The shared pointer keeps this grid alive for the check, even if mGeometry is replaced
        // meanwhile.
        geometry = mGeometry;
    }
    // The last value is true for MRT without a flux rate of the caller's own.
    const strelo_sim::FlowParameters parameters{mEngine->Tau(), mNu, inletVelocity(*geometry),
                                                mCollision == Strelo::LB::MC::Collision::MRT && !mMrtFluxRate};
    const std::optional<strelo_sim::FlowFault> fault =
        strelo_sim::checkFlow(mCheckFields, *geometry, parameters, steps, pythonAdvice());
    if (!fault) return false;
    const std::exception_ptr error = std::make_exception_ptr(DivergenceFault(*fault, steps));
    const std::lock_guard<std::mutex> guard(mMutex);
    mDiverged = error;
    // An earlier failure that the host has not seen yet keeps its place; the divergence is still
    // held in mDiverged.
    if (!mFailure) mFailure = error;
    mState = RunState::Paused;
    mPauseRequested = false;
    // The target and the pause request are dropped, since the run has stopped short of them and
    // they must not act on a later one.
    mTarget = -1;
    mChanged.notify_all();
    return true;
}

// Ending counts as ended: the worker has finished its last step, and just the joining is left to
// settle().
void Session::refuseEnded(const char* operation) {
    const std::lock_guard<std::mutex> guard(mMutex);
    if (mState == RunState::Ended || mState == RunState::Ending) {
        throw std::runtime_error(std::string(operation) +
                                 ": the run has ended (stop() or a failure); expected a new Engine for a new run");
    }
}

// ---- the worker's side

LBRunDriver::Next Session::onReport(long long steps) {
    // Runs on the worker after every mInterval steps. The order is: record the step and the probe,
    // check the fields, run the callbacks that are due, then decide whether to finish, park or go
    // on. The GIL is taken for the callbacks alone.
    const HandlerScope scope(this);
    bool callbacksDue = false;
    bool checkDue = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == RunState::Ending || mState == RunState::Ended) return LBRunDriver::Next::Continue;
        mSteps = steps;
        if (mOutputNode) {
            const auto size = mEngine->Size();
            const NodeIndex n = *mOutputNode;
            if (n.x < size.nx && n.y < size.ny) {  // a resize may have left it outside
                mProbeSteps.push_back(steps);
                // Three values go in for each entry of mProbeSteps, in the order ux, uy, rho.
                // Probe() reads them back at 3 * i, 3 * i + 1 and 3 * i + 2.
                mProbeValues.push_back(mEngine->Ux()[n.x][n.y]);
                mProbeValues.push_back(mEngine->Uy()[n.x][n.y]);
                mProbeValues.push_back(mEngine->Rho()[n.x][n.y]);
            }
        }
        // mEvery repeats the intervals of mCallbacks so that they can be read under mMutex without
        // the GIL. With 20 and 50 registered, step 60 is due for the first alone and step 70 for
        // neither.
        for (const long long every : mEvery) callbacksDue = callbacksDue || steps % every == 0;
        // The target step is checked even between two regular checks, so Step() does not return
        // fields that were left unchecked.
        checkDue = steps % mCheckEvery == 0 || steps == mTarget;
    }
    // Before the callbacks, which would see the diverged fields. The worker then waits at the
    // top of its next step, the fields those of this one.
    if (checkDue && diverged(steps)) return LBRunDriver::Next::Park;
    bool failed = false;
    if (callbacksDue) {
        py::gil_scoped_acquire gil;
        // Held while the callbacks run: a callback that drops the last reference to this
        // engine, or a collection that would free it, leaves it to this reference.
        py::object self = selfObject();
        std::exception_ptr failure;
        {
            const auto callbacks = mCallbacks;  // a callback may add or clear callbacks
            for (const auto& [every, callback] : callbacks) {
                if (steps % every != 0) continue;
                try {
                    callback(steps);
                } catch (...) {
                    // The first callback to fail ends the round: those after it are not called for
                    // this step, and the run finishes below.
                    failure = std::current_exception();
                    break;
                }
            }
        }
        failed = failure != nullptr;
        {
            const std::lock_guard<std::mutex> guard(mMutex);
            if (failure && !mFailure) mFailure = failure;
        }
        failure = nullptr;  // under the GIL: its traceback may refer to this engine
        // A count of 1 means that `self` above is the last reference. Letting it go here would
        // start the teardown on the very thread that the teardown waits for.
        if (self && Py_REFCNT(self.ptr()) == 1) {
            // Nothing else refers to this engine: its run ends here, and its teardown, which
            // waits for this worker, runs on the main thread.
            try {
                mEngine->Stop();  // from the worker: returns at once
            } catch (...) {
                // A data log that failed to close: nobody is left to tell.
            }
            {
                // Ending is set before the reference is handed over, because the session may be
                // torn down by the main thread from then on.
                const std::lock_guard<std::mutex> guard(mMutex);
                mState = RunState::Ending;
                mChanged.notify_all();
            }
            handOver(std::move(self));
            // The main thread's teardown waits for this worker, so the session stays until the
            // driver has told the run's end.
            return LBRunDriver::Next::Finish;
        }
    }
    bool finish = false;
    bool park = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        // Finishing takes precedence over pausing, so a callback that asks for both stop and pause
        // ends the run.
        finish = failed || mStopRequested;
        // Parks at the target of Step() or on request. Both are cleared with the change of state,
        // or the next run would stop on a stale one.
        if (!finish && (mPauseRequested || steps == mTarget)) {
            park = true;  // the worker waits at the top of its next step
            mState = RunState::Paused;
            mPauseRequested = false;
            mTarget = -1;
            mChanged.notify_all();
        }
    }
    if (finish) {
        finishOnWorker();
        return LBRunDriver::Next::Finish;
    }
    return park ? LBRunDriver::Next::Park : LBRunDriver::Next::Continue;
}

// Copies what Fields(), Force() and Snapshot() answer with after the end. The engine is asked
// before mMutex is taken, so no thread holds that lock while it waits for the engine.
void Session::takeFinal() {
    LBFieldSnapshot fields;
    mEngine->CopyFields(fields);
    LBComputationMCUnsafe::WallForce force{};
    const bool hasForce = mEngine->Force(force);
    const std::lock_guard<std::mutex> guard(mMutex);
    mFinalFields = std::move(fields);
    // Without a force mFinalForce stays empty, which Force() reports as a run that ended before
    // its first step.
    if (hasForce) mFinalForce = force;
}

void Session::finishOnWorker() {
    std::exception_ptr closeFailure;
    try {
        // Has to come before Stop(), after which the engine may hold no grids to copy.
        takeFinal();
        mEngine->Stop();  // from the worker: returns at once, the run ends before the next step
    } catch (...) {
        closeFailure = std::current_exception();
    }
    const std::lock_guard<std::mutex> guard(mMutex);
    if (closeFailure && !mFailure) mFailure = closeFailure;
    // Ending, not Ended: the worker is still inside its report and cannot join itself. The next
    // host call does that in settle().
    mState = RunState::Ending;
    mChanged.notify_all();
}

// ---- the host's side

void Session::settle() {
    // Called first by most host operations. It joins a run that ended on the worker and raises a
    // failure left by it. The exchange takes the failure out, so the host sees it once.
    std::exception_ptr failure;
    bool join = false;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        join = mState == RunState::Ending;
        failure = std::exchange(mFailure, nullptr);
    }
    if (join) {
        // Joined without mMutex, which the worker may still need on its way out.
        const std::exception_ptr stopFailure = joinRun();
        const std::lock_guard<std::mutex> guard(mMutex);
        mState = RunState::Ended;
        // The failure of a callback or of the run matters more than one met while stopping, which
        // is reported if it is the sole one.
        if (!failure) failure = stopFailure;
    }
    // Thrown last, when the state is already Ended, so the next call finds a consistent session.
    if (failure) std::rethrow_exception(failure);
}

std::exception_ptr Session::joinRun() {
    std::exception_ptr failure;
    released([&] {
        try {
            mDriver->Stop();
        } catch (...) {
            // Caught and returned rather than thrown, so that settle() and Stop() can set the
            // state to Ended first.
            failure = std::current_exception();
        }
        return 0;
    });
    mCheckFields = LBFieldSnapshot();  // the worker has ended
    return failure;
}

void Session::start() {
    // Counted before the start, so that a message shown during the start itself belongs to this
    // run.
    mMessagesAtStart = messagesShown();
    released([this] {
        mDriver->Start(mCollision, LBRunDriver::Begin::Running);
        return 0;
    });
}

// Blocks the host until the state leaves Running, then settles. The GIL is released for each wait
// of up to a tenth of a second, so the worker's callbacks can run, and held between waits to look
// for signals.
void Session::waitWhileRunning() {
    bool interrupted = false;
    for (;;) {
        const bool done = released([this] {
            // A park, the end of the run or a tenth of a second, for Ctrl-C.
            mDriver->WaitParked(std::chrono::milliseconds(100));
            const bool failed = mDriver->GetState() == LBRunDriver::State::Failed;
            std::unique_lock<std::mutex> lock(mMutex);
            // Tested before the driver's failure, so an end or a pause that onReport has recorded
            // is not taken for a breakdown of the engine.
            if (mState != RunState::Running) return true;
            if (failed) {
                // The engine ended the run by itself: a failure it reported through its message box.
                mState = RunState::Ending;
                if (!mFailure) {
                    std::string reason = "its message is on standard error";
                    {
                        const std::lock_guard<std::mutex> messages(gMessageMutex);
                        // Without a new message since the start the last text belongs to something
                        // else, and the general wording stays.
                        if (gMessageCount > mMessagesAtStart) reason = "it reports: " + gLastMessage;
                    }
                    mFailure = std::make_exception_ptr(std::runtime_error(
                        "the engine ended the run by itself after " + std::to_string(mSteps) + " steps (" + reason +
                        ")"));
                }
                return true;
            }
            return false;
        });
        if (done) break;
        // The Python error stays set while the loop goes on waiting. `interrupted` keeps the
        // signals from being asked again with that error pending.
        if (!interrupted && PyErr_CheckSignals() != 0) {
            // Ctrl-C: the run pauses at its next reporting step, then the exception goes on.
            interrupted = true;
            const std::lock_guard<std::mutex> guard(mMutex);
            mPauseRequested = true;
        }
    }
    if (interrupted) {
        settle();
        // Picks up the error that PyErr_CheckSignals left and carries it on as a C++ exception.
        throw py::error_already_set();
    }
    settle();
}

// Runs the action while no step is being computed. A running worker is paused first and resumed
// afterwards. On the worker itself, or with the run idle or paused, the action runs at once and
// nothing is resumed.
template <class Action>
auto Session::whilePaused(Action action) {
    bool resume = false;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mState == RunState::Running && !onWorker()) {
            mPauseRequested = true;
            resume = true;
        }
    }
    // If this throws, for a divergence or a failed callback, the action is skipped and nothing
    // resumes, since the guard below does not exist yet.
    if (resume) waitWhileRunning();
    // Resumes after the action's result is complete, and also when the action throws. A destructor
    // must not let an exception out, so a refused resume is dropped.
    struct ResumeAfter {
        Session& s;
        bool active;
        ~ResumeAfter() {
            if (active) {
                try {
                    s.Resume();
                } catch (...) {
                }
            }
        }
    } after{*this, resume};
    return action();
}

void Session::Step(long long steps) {
    refuseOnWorker("step");
    // A failure left over from an earlier run() is raised here, before the arguments are looked
    // at.
    settle();
    if (steps < 0) throw py::value_error("step: " + std::to_string(steps) + " steps; expected 0 or more");
    // The worker can stop at its reports alone. With an interval of 50, step(100) is possible and
    // step(120) is refused.
    if (steps % mInterval != 0) {
        throw py::value_error("step: " + std::to_string(steps) + " steps; expected a multiple of the engine's interval " +
                              std::to_string(mInterval));
    }
    refuseEnded("step");
    refuseDiverged();
    // Comes after the checks, so step(0) still raises a pending failure or a divergence.
    if (steps == 0) return;
    RunState before;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == RunState::Running) {
            throw std::runtime_error("step: the worker runs freely (run() or resume()); expected pause() first");
        }
        before = mState;
        // The target is an absolute count: step(100) at step 200 stops at 300. The state becomes
        // Running before the worker moves, so that the wait below cannot end too early.
        mTarget = mSteps + steps;
        mState = RunState::Running;
    }
    go(before);
    waitWhileRunning();
}

void Session::Run() {
    refuseOnWorker("run");
    settle();
    refuseEnded("run");
    refuseDiverged();
    RunState before;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        before = mState;
        // A second run() on a running engine changes nothing.
        if (before == RunState::Running) return;
        mState = RunState::Running;
        // No step count equals -1, so the run has no target.
        mTarget = -1;
    }
    go(before);
}

// Starts the worker (from Idle) or lets it go on (from Paused), the state already set to
// Running; a failure puts back the state it had and no target.
void Session::go(RunState before) {
    try {
        // The driver is started once. From Paused its worker already exists, and so does that of a
        // run taken up from a checkpoint, and it is told to go on.
        if (before == RunState::Idle) {
            start();
        } else {
            released([this] {
                mDriver->Resume();
                return 0;
            });
        }
    } catch (...) {
        const std::lock_guard<std::mutex> guard(mMutex);
        mState = before;
        mTarget = -1;
        throw;
    }
}

void Session::Resume() {
    refuseOnWorker("resume");
    settle();
    refuseEnded("resume");
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        // Run() would start an idle engine, so that case is refused here before it is handed over.
        if (mState == RunState::Idle) {
            throw std::runtime_error("resume: the run has not started; expected run() or step() first");
        }
    }
    Run();
}

void Session::Pause() {
    if (onWorker()) {
        const std::lock_guard<std::mutex> guard(mMutex);
        mPauseRequested = true;  // takes effect when this report's callbacks are done
        return;
    }
    settle();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        // With no running worker there is nothing to wait for, and a request left behind would
        // stop the next run.
        if (mState != RunState::Running) return;
        mPauseRequested = true;
    }
    waitWhileRunning();
}

// On the worker this just leaves a request, which onReport carries out after the callbacks. On the
// host it pauses the run, copies the final state, joins the worker and sets Ended, in that order.
void Session::Stop() {
    if (onWorker()) {
        const std::lock_guard<std::mutex> guard(mMutex);
        mStopRequested = true;
        return;
    }
    settle();
    RunState state;
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        // The worker is parked first, so that the final fields and force are taken from one and
        // the same step.
        if (mState == RunState::Running) mPauseRequested = true;
        state = mState;
    }
    // Reached on a repeated stop(), and when settle() has just joined a run that ended on the
    // worker.
    if (state == RunState::Ended) return;
    if (state == RunState::Running) waitWhileRunning();  // a callback failing here is raised
    released([this] {
        takeFinal();
        return 0;
    });
    const std::exception_ptr stopFailure = joinRun();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        mState = RunState::Ended;
    }
    if (stopFailure) std::rethrow_exception(stopFailure);
}

// Callbacks add up: each call appends one, and the same callable given twice is called twice. None
// removes the whole list.
void Session::OnSteps(const py::object& callback, long long every) {
    if (callback.is_none()) {
        mCallbacks.clear();
        const std::lock_guard<std::mutex> guard(mMutex);
        mEvery.clear();
        return;
    }
    if (!PyCallable_Check(callback.ptr())) {
        throw py::type_error("on_steps: " + py::repr(callback).cast<std::string>() +
                             "; expected a callable taking the step count, or None");
    }
    // An interval the reports do not fall on could not be kept: with reports every 50 steps, 100
    // is accepted and 120 is not.
    if (every < 1 || every % mInterval != 0) {
        throw py::value_error("on_steps: every " + std::to_string(every) +
                              " steps; expected a positive multiple of the engine's interval " +
                              std::to_string(mInterval));
    }
    // mCallbacks is used under the GIL, mEvery under mMutex, and the two get their entries
    // together.
    mCallbacks.emplace_back(every, callback);
    const std::lock_guard<std::mutex> guard(mMutex);
    mEvery.push_back(every);
}

py::tuple Session::Fields() {
    settle();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == RunState::Ended) {
            if (mFinalFields.Empty()) throw std::runtime_error("fields: the run has ended without fields");
            return fieldArrays(mFinalFields);
        }
    }
    LBFieldSnapshot snapshot;
    // No pause is requested here: the copy waits for the engine with the GIL released, and the run
    // goes on.
    const bool copied = released([&] { return mEngine->CopyFields(snapshot); });
    if (!copied) throw std::runtime_error("fields: the engine holds no field grids (its run has ended)");
    return fieldArrays(snapshot);
}

py::tuple Session::Force(const std::optional<std::tuple<int, int, int, int>>& rect) {
    settle();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == RunState::Ended) {
            // Just the total force was kept at the end, so a region can no longer be worked out.
            if (rect) throw std::runtime_error("force: the run has ended; a region is taken only while it goes on");
            if (!mFinalForce) throw std::runtime_error("force: the run has ended before its first step");
            return py::make_tuple(mFinalForce->fx, mFinalForce->fy);
        }
    }
    LBComputationMCUnsafe::WallForce force{};
    const bool done = released([&] {
        if (rect) {
            const auto [x0, x1, y0, y1] = *rect;
            return mEngine->Force(force, x0, x1, y0, y1);
        }
        return mEngine->Force(force);
    });
    if (!done) {
        throw std::runtime_error("force: the engine holds no populations before its first step; expected step() or "
                                 "run() first");
    }
    return py::make_tuple(force.fx, force.fy);
}

py::tuple Session::Probe() {
    // There is no settle() here, so the recorded values can be read even while a failure is
    // waiting to be raised, and after the end.
    if (!mOutputNode) throw std::runtime_error("probe: this engine has no output node; expected output_node=(x, y)");
    const std::lock_guard<std::mutex> guard(mMutex);
    const auto n = static_cast<py::ssize_t>(mProbeSteps.size());
    py::array_t<long long> steps(n);
    py::array_t<double> ux(n), uy(n), rho(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        steps.mutable_at(i) = mProbeSteps[static_cast<std::size_t>(i)];
        ux.mutable_at(i) = mProbeValues[3 * static_cast<std::size_t>(i)];
        uy.mutable_at(i) = mProbeValues[3 * static_cast<std::size_t>(i) + 1];
        rho.mutable_at(i) = mProbeValues[3 * static_cast<std::size_t>(i) + 2];
    }
    return py::make_tuple(steps, ux, uy, rho);
}

// Swaps the grid between two steps, and may be called from a callback. settle() is left out there,
// because it could try to join the worker from the worker itself.
void Session::Update(const Geometry& geometry) {
    if (!onWorker()) settle();
    refuseEnded("update");
    whilePaused([&] {
        std::shared_ptr<const Strelo::Geometries::GeoMatrix> old;
        {
            const std::lock_guard<std::mutex> guard(mGeometryMutex);
            old = mGeometry;
        }
        std::vector<strelo_sim::WallCut> cuts;
        {
            const std::lock_guard<std::mutex> guard(mGeometryMutex);
            cuts = mCuts;
        }
        // The cuts of the links the update left alone stay (on a grid of the same size); the
        // new geometry's are laid over them.
        const bool sameSize = geometry.matrix->SizeX() == old->SizeX() && geometry.matrix->SizeY() == old->SizeY();
        cuts = strelo_sim::overlaidCuts(
            sameSize ? strelo_sim::cutsAfterEdit(*old, *geometry.matrix, std::move(cuts)) : std::vector<strelo_sim::WallCut>{},
            geometry.cuts);
        released([&] {
            mEngine->UpdateMatrices(*geometry.matrix, *old);
            mEngine->SetWallCuts(cuts);
            return 0;
        });
        // Recorded after the engine has taken both changes: if it throws, mGeometry and mCuts keep
        // their old values.
        const std::lock_guard<std::mutex> guard(mGeometryMutex);
        mGeometry = geometry.matrix;
        mCuts = std::move(cuts);
        return 0;
    });
}

// The request is tested in full before the run is paused, so a wrong argument does not hold up the
// worker.
py::object Session::Paint(const PaintRequest& request) {
    strelo_sim::PictureStyle style;
    style.field = parseField(request.field);
    if (request.isolines != 0 && (request.isolines < 2 || request.isolines > 1000)) {
        throw py::value_error("paint: isolines " + std::to_string(request.isolines) + "; expected 0 (filled) or 2 to 1000");
    }
    style.isolines = request.isolines;
    // An empty text means no arrows, while an unknown word gives an empty optional and is refused.
    const std::optional<strelo_sim::VectorMode> vectors =
        request.vectors.empty() ? strelo_sim::VectorMode::None : strelo_sim::vectorModeNamed(request.vectors);
    if (!vectors)
        throw py::value_error("paint: vectors \"" + request.vectors + "\"; expected None, \"grey\" or \"colour\"");
    style.vectors = *vectors;
    if (request.scaling && *request.scaling < 1) {
        throw py::value_error("paint: scaling " + std::to_string(*request.scaling) + "; expected at least 1 pixel");
    }
    if (request.width && (*request.width < 1 || *request.width > 32767)) {
        throw py::value_error("paint: width " + std::to_string(*request.width) + "; expected 1 to 32767 pixels");
    }
    style.scaling = request.scaling;
    style.svg = request.svg;
    style.range = parseRange(request.range);
    const std::optional<strelo_sim::Colormap> colormap = strelo_sim::colormapNamed(request.colormap);
    if (!colormap)
        throw py::value_error("paint: colormap \"" + request.colormap + "\"; expected " + strelo_sim::colormapList(true));
    style.colormap = *colormap;

    if (!onWorker()) settle();
    refuseEnded("paint");
    return whilePaused([&] {
        long long steps = 0;
        {
            // Steps, geometry and fields are read within one pause, so the picture's caption,
            // outline and colours belong together.
            const std::lock_guard<std::mutex> guard(mMutex);
            steps = mSteps;
        }
        std::shared_ptr<const Strelo::Geometries::GeoMatrix> geometry;
        {
            const std::lock_guard<std::mutex> guard(mGeometryMutex);
            geometry = mGeometry;
        }
        return paintPicture(*mEngine, *geometry, style, request.width, steps);
    });
}

// Gathers step count, geometry and whatever `copy` adds within one pause, so the parts match.
// Taken needs the members steps and geometry; `copy` fills in the rest and throws if it cannot.
template <class Taken, class Copy>
Taken Session::takeBetweenSteps(Copy copy) {
    return whilePaused([&] {
        Taken taken;
        {
            const std::lock_guard<std::mutex> guard(mMutex);
            taken.steps = mSteps;
        }
        {
            const std::lock_guard<std::mutex> guard(mGeometryMutex);
            taken.geometry = mGeometry;
        }
        copy(taken);
        return taken;
    });
}

Session::FieldsOnGeometry Session::Snapshot(const char* operation) {
    if (!onWorker()) settle();
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState == RunState::Ended) {
            if (mFinalFields.Empty()) throw std::runtime_error(std::string(operation) + ": the run has ended without fields");
            // Here mGeometryMutex is taken while mMutex is held. Code that needs both has to keep
            // this order, or two threads could block each other.
            const std::lock_guard<std::mutex> geometryGuard(mGeometryMutex);
            return {mFinalFields, mGeometry, mSteps};
        }
    }
    return takeBetweenSteps<FieldsOnGeometry>([&](FieldsOnGeometry& taken) {
        if (!released([&] { return mEngine->CopyFields(taken.fields); }))
            throw std::runtime_error(std::string(operation) + ": the engine holds no field grids (its run has ended)");
    });
}

Session::StateOnGeometry Session::TakeState(const char* operation) {
    if (!onWorker()) settle();
    // No populations are kept after the end, so unlike Snapshot() this has no final copy to fall
    // back on.
    refuseEnded(operation);
    return takeBetweenSteps<StateOnGeometry>([&](StateOnGeometry& taken) {
        if (!released([&] { return mEngine->CopyState(taken.state); }))
            throw std::runtime_error(std::string(operation) +
                                     ": the engine holds no populations before its first step; expected step() or "
                                     "run() first");
    });
}

// Begins the run at a saved step instead of step 0 and leaves it paused. It needs a session that
// has not started.
void Session::StartParkedFrom(const Strelo::LB::MC::LBState& state, long long step) {
    {
        const std::lock_guard<std::mutex> guard(mMutex);
        if (mState != RunState::Idle) throw std::logic_error("StartParkedFrom: the run has started already");
    }
    // Reports, targets and checks all count in whole intervals. A checkpoint at step 120 fits an
    // interval of 40 but not one of 50.
    if (step < 0 || step % mInterval != 0)
        throw py::value_error("from_checkpoint: the checkpoint is at step " + std::to_string(step) +
                              ", not a multiple of the interval " + std::to_string(mInterval) +
                              "; expected an interval that divides it");
    mMessagesAtStart = messagesShown();
    if (!released([&] { return mDriver->StartFrom(mCollision, state, step); }))
        throw std::runtime_error("from_checkpoint: the engine did not start the run from the checkpoint");
    const std::lock_guard<std::mutex> guard(mMutex);
    mSteps = step;
    // With Paused set, a later Run() or Step() resumes the driver instead of starting it afresh.
    mState = RunState::Paused;
}

// The count of the last report, so it can lag behind a running worker: with an interval of 50 it
// says 100 while step 120 is computed.
long long Session::Steps() {
    const std::lock_guard<std::mutex> guard(mMutex);
    return mSteps;
}

double Session::Tau() {
    return released([this] { return mEngine->Tau(); });
}

double Session::Nu() {
    return released([this] { return mEngine->Nue(); });
}

std::pair<int, int> Session::Size() {
    const auto size = released([this] { return mEngine->Size(); });
    return {size.nx, size.ny};
}

int Session::Threads() {
    return released([this] { return mEngine->Threads(); });
}

void Session::SetThreads(int threads) {
    if (threads > strelo_sim::MaxThreads) {
        throw py::value_error("threads: " + std::to_string(threads) + "; expected 1 to " +
                              std::to_string(strelo_sim::MaxThreads) + " threads");
    }
    setThreads(threads, true);
}

void Session::setThreads(int threads, bool warn) {
    std::string note;
    released([&] {
        if (threads < 1) {
            // A count below 1 goes to the engine as it is, so that its refusal is the one raised.
            mEngine->SetThreads(threads);  // the engine's refusal
            return 0;
        }
        const auto size = mEngine->Size();
        // The count is capped for the size of the grid at this moment, and the note says so when
        // that happens.
        const strelo_sim::ThreadChoice choice =
            strelo_sim::capThreads("threads=" + std::to_string(threads), threads, size.nx, size.ny);
        mEngine->SetThreads(choice.threads);
        note = choice.note;
        return 0;
    });
    // Raised after the GIL is back. When Python's filters turn warnings into errors the call
    // returns nonzero and the exception goes on, though the thread count is already set.
    if (warn && !note.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, note.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

std::string Session::InstructionSet() {
    return released([this] { return mEngine->InstructionSet(); });
}

void Session::SetInstructionSet(const std::string& name) {
    released([&] {
        mEngine->SetInstructionSet(name);
        return 0;
    });
}

std::string Session::State() {
    const std::lock_guard<std::mutex> guard(mMutex);
    switch (mState) {
        case RunState::Idle: return "idle";
        case RunState::Running: return "running";
        case RunState::Paused: return "paused";
        // To the host a run that awaits joining is over, so both states read the same.
        case RunState::Ending:
        case RunState::Ended: return "ended";
    }
    return "?";
}

Geometry Session::CurrentGeometry() {
    // Matrix and cuts are read under one lock, the same under which Update() replaces both, so
    // they belong to each other. The matrix is shared, the cuts are copied.
    const std::lock_guard<std::mutex> guard(mGeometryMutex);
    return Geometry{mGeometry, std::nullopt, mCuts};
}

std::vector<strelo_sim::WallCut> Session::WallCuts() {
    const std::lock_guard<std::mutex> guard(mGeometryMutex);
    return mCuts;
}

}  // namespace strelo_python
