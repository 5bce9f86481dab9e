// The Python module strelo._strelo: Geometry and Engine (re-exported by the package strelo).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <string>

#include "Files.h"
#include "Geometry.h"
#include "Scenarios.h"
#include "Session.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "apps/host/UsageError.h"
#include "platform/MessageBox.h"

namespace py = pybind11;
using namespace pybind11::literals;
using strelo_python::Geometry;
using strelo_python::NodeIndex;
using strelo_python::Session;

namespace {

// Converts without a range test: (12, 5) becomes NodeIndex{12, 5}, and a negative or too large
// coordinate goes on unchanged to the session, since the grid is not known here.
std::optional<NodeIndex> nodeFrom(const std::optional<std::pair<int, int>>& node) {
    if (!node) return std::nullopt;
    return NodeIndex{node->first, node->second};
}

// The way back from nodeFrom, used for the output nodes of Geometry and Engine and for the node of
// a DivergenceError, so that "no node" is None in each of these places.
py::object nodeTuple(const std::optional<NodeIndex>& node) {
    if (!node) return py::none();
    return py::make_tuple(node->x, node->y);
}

py::array_t<std::int8_t> codeArray(const Strelo::Geometries::GeoMatrix& m) {
    const py::array_t<double> codes = strelo_python::layerArray(m, Strelo::LB::MC::CodeLayer);
    return codes.attr("astype")("int8").cast<py::array_t<std::int8_t>>();
}

// Users read this text through help(), so it states the layout, the units and the defaults. The
// defaults stand again as the arguments of the constructor's binding below, and the codes come
// from the engine's table: a change there has to be carried over here by hand.
constexpr const char* GeometryDoc = R"doc(A geometry matrix: node codes and prescribed values on an nx x ny grid.

Arrays are x-major, as the engine's grids: shape (nx, ny), indexed [x, y], with y pointing
up. For Matplotlib's imshow, show ``a.T`` with ``origin="lower"``.

Geometry(codes, ux=None, uy=None, rho=None, spacing=1.0, origin=(0.0, 0.0))

codes   integer array (nx, ny) of node codes: 0 fluid, 1 wall (bounce-back), 2 velocity
        inlet (ux, uy prescribed), 3 density outlet (rho prescribed), 4 outside (not
        simulated), 6 output node (fluid).
ux, uy  floating arrays (nx, ny): prescribed velocities, lattice units; None: 0.
rho     floating array (nx, ny): prescribed densities; None: 1.
spacing node spacing in world units; node (i, j) lies at origin + (i, j) * spacing. World
        positions matter when a geometry of another size replaces this one (Engine.update):
        the flow is carried over by position.

A wrong dtype raises TypeError, a wrong shape or code ValueError.)doc";

// The collector's hooks of Engine: an engine whose callback refers to the engine is a cycle
// that only the collector frees, which then stops its worker.
void engineTypeSetup(PyHeapTypeObject* heapType) {
    // pybind11 calls this while it builds the Engine type, before PyType_Ready. Flags and slots
    // have to be in place by then, because Python works out the allocation of instances from them.
    PyTypeObject* type = &heapType->ht_type;
    // The flag makes Python allocate instances with a collector header and track them; a type that
    // carries it must supply tp_traverse.
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    // The slots are C function pointers, so these lambdas cannot capture anything; what they need
    // comes in through the arguments.
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
#if PY_VERSION_HEX >= 0x03090000
        // Since Python 3.9 an instance of a heap type holds a reference to its type and has to
        // report it, or the collector's count for the type does not add up. Py_VISIT returns from
        // the function when the visitor gives a nonzero result, and it expects the names `visit`
        // and `arg`.
        Py_VISIT(Py_TYPE(self));
#endif
        auto* instance = reinterpret_cast<py::detail::instance*>(self);
        // Python allocates the object first and the constructor fills in the C++ part later, with
        // allocations in between that can start a collection. The holder is therefore examined
        // before the Session pointer is used.
        const py::detail::value_and_holder holder = instance->get_value_and_holder();
        if (!holder.holder_constructed()) return 0;  // __init__ has not run (or failed)
        // The session reports the Python references it holds; a nonzero result is the visitor's
        // request to stop and is passed up unchanged.
        return holder.value_ptr<Session>()->Traverse(visit, arg);
    };
    // Called once the collector has found the engine unreachable. Dropping the session's Python
    // references breaks the cycle, after which ordinary reference counting can free the object. As
    // in the traversal, an engine whose constructor failed has nothing to clear.
    type->tp_clear = [](PyObject* self) -> int {
        auto* instance = reinterpret_cast<py::detail::instance*>(self);
        const py::detail::value_and_holder holder = instance->get_value_and_holder();
        if (holder.holder_constructed()) holder.value_ptr<Session>()->Clear();
        return 0;
    };
}

// The signature in this text is written by hand. Its names and defaults appear a second time as
// the arguments bound to the constructor below, so a new or changed keyword has to be entered in
// both places or help() will disagree with the behaviour.
constexpr const char* EngineDoc = R"doc(A lattice Boltzmann (D2Q9) run over a geometry, computed by the C++ engine on its worker.

Engine(geometry, nu, collision="lbgk", threads=None, output_node=None, interval=1, log=None, isa=None,
       mrt_flux_rate=None, trt_magic=None, openings="equilibrium",
       periodic=None, body_force=None, smagorinsky=0.0, walls="staircase", cuts=None)

nu           kinematic viscosity, lattice units, from 0 to 1/3: tau = 3 nu + 1/2 lies in
             [0.5, 1.5] (ValueError otherwise, also for NaN or infinity).
collision    "lbgk", "mrt" or "trt".
threads      threads per time step (default: the CPUs the process may use); the results are
             the same bits for every count. More than the CPUs the process may use, or than
             the grid has work for (64 nodes a thread), are lowered to that with a
             RuntimeWarning; above 1024 is a ValueError.
output_node  (x, y): its velocity and density are sampled every `interval` steps (probe());
             default: the mask's green pixel, if any.
interval     steps between two points where step() can end and callbacks run; larger ones let
             the worker fuse up to four steps per pass. step(n) and on_steps(every=) take
             multiples of it.
log          file for the engine's own data log of the output node (every step).
isa          instruction set of the kernels (Engine.instruction_sets()); default the best.
mrt_flux_rate  with collision="mrt" only (ValueError with LBGK): the energy-flux rate of the
             MRT operator, fixed at this value above 0 and below 2 (ValueError otherwise).
             None: it follows tau as 8 (2 - 1/tau) / (8 - 1/tau), which nears 0 as tau nears
             1/2, where a flow faster than about 0.05 to 0.1 then diverges although LBGK runs;
             1.92 keeps MRT stable there. A DivergenceError of such a run names the rate.
trt_magic    with collision="trt" only (ValueError otherwise): the magic parameter
             (1/omega+ - 1/2) (1/omega- - 1/2) of the TRT operator, a finite number above 0
             (ValueError otherwise). None: 3/16, which puts bounce-back walls halfway at every tau.
openings     the rule of the Velocity and Density nodes: "equilibrium" (each reset to an
             equilibrium) or "regularized" (second order on straight edges: the prescribed
             velocity or density holds at the node's own row at every tau; corners keep the
             reset). ValueError for any other text.
periodic     "x", "y" or "xy" (ValueError otherwise): along those axes a population leaving the
             grid enters at the opposite edge. None: an edge keeps the population whose
             source lies beyond it.
body_force   (fx, fy): a constant force density at the fluid nodes, lattice units, each part
             from -0.01 to 0.01 (ValueError otherwise); the fields' velocity is then
             (sum f e + F/2) / rho. None: no force.
smagorinsky  the Smagorinsky subgrid model's constant, from 0 to 0.5 (ValueError otherwise;
             0.1 to 0.2 as a rule): each fluid node relaxes at its own tau, raised by the
             strain of its flow, which keeps runs at high Reynolds numbers stable. 0: no model.
walls        the rule of the Wall nodes: "staircase" (the wall halfway along each link),
             "interpolated" or "quadratic" (Bouzidi's linear or quadratic interpolation: the wall
             where `cuts` cut the links; a link without a cut is cut halfway). ValueError for
             any other text.
cuts         where the walls cut the links from fluid nodes to wall nodes: rows
             (x, y, direction, q), a sequence or an array (n, 4), the link from fluid node
             (x, y) along lattice direction 1 to 8 (E, N, W, S, NE, NW, SW, SE) cut at the
             fraction q in (0, 1] of it. None: the geometry's (Geometry.cuts: a scenario's
             circle, a mask's greys). ValueError for a row outside the grid, another
             direction, a q outside (0, 1] or two rows of one link. update() keeps the cuts of
             the links it leaves alone and adds the new geometry's.

step(n) runs n steps and returns with the worker paused; run()/pause()/resume()/stop()
drive it freely. Field arrays are x-major, shape (nx, ny), indexed [x, y]. The engine's
state between two steps is what fields(), force() and paint() show.

The fields are checked about every 100 steps and at the end of each step(n): a density or
velocity that is not finite, a fluid node faster than the lattice speed of sound, or (without
a density outlet) a mean density off 1 by more than 0.1 raises strelo.DivergenceError, with
its step, node and likely cause. The engine then stays paused at that step for inspection;
step() and run() raise the error again, stop() ends the run.

stop() ends the worker and its helper threads and frees the engine's grids; an engine that
nothing refers to any more (also through its own callbacks) is stopped and freed.)doc";

}  // namespace

// The order of the body matters: the exception type and its translator come before the functions
// that may throw, and Geometry and Engine before the scenarios. The exit hook comes last, when the
// function it registers is already an attribute of the module.
PYBIND11_MODULE(_strelo, m) {
    m.doc() = "Bindings of the Strelo lattice Boltzmann engine; use the package strelo.";
    m.attr("__version__") = STRELO_VERSION;

    // The node codes of the table by their legend names in capitals ("output node" as
    // OUTPUT_NODE), which the package exports.
    py::dict codes;
    // Walks the same table as the checks in Geometry.cpp, so a code added to it becomes a Python
    // constant without a change here.
    for (const Strelo::LB::MC::NodeCode code : Strelo::LB::MC::CodesInOrder) {
        // A copy of the table's text, because the loop below rewrites it in place.
        std::string name = Strelo::LB::MC::NodeCodeRowOf(code).name;
        // toupper is undefined for a negative argument, and plain char may be signed; hence the
        // step through unsigned char.
        for (char& c : name) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        codes[py::str(name)] = static_cast<int>(code);
    }
    m.attr("NODE_CODES") = codes;

    // DivergenceError(message) with .step, .node ((x, y) or None) and .cause.
    static py::exception<strelo_python::DivergenceFault> divergenceError(m, "DivergenceError", PyExc_RuntimeError);
    divergenceError.doc() =
        "The flow diverged: .step, .node ((x, y) or None for a drift of the mean density) and .cause "
        "(\"viscosity\", \"mach\", \"boundary\", \"border\" (fluid on the grid's border), \"mass\" or \"unknown\"). The engine stays paused at that step.";
    // pybind11 tries the translators from the newest to the oldest. Rethrowing is how the type is
    // found out; an exception that matches neither handler leaves this function and goes to the
    // next translator, which is how std::invalid_argument still becomes ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const strelo_sim::UsageError& e) {
            // UsageError is the host library's complaint about its input, so in Python it joins
            // the ValueErrors that the binding raises itself.
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const strelo_python::DivergenceFault& e) {
            // Borrowed as a plain object because calling py::exception directly sets the Python
            // error at once and returns nothing. Here an instance is needed first, so that the
            // attributes can be attached before it is raised. Borrowing takes a reference of its
            // own and leaves the static's untouched.
            py::object error = py::reinterpret_borrow<py::object>(divergenceError)(e.what());
            error.attr("step") = e.step;
            // A fault without a node, such as a drift of the mean density, gives None.
            error.attr("node") = nodeTuple(e.node);
            error.attr("cause") = e.cause;
            // PyErr_SetObject takes its own references to the type and the instance, so the local
            // object may go out of scope right after.
            PyErr_SetObject(divergenceError.ptr(), error.ptr());
        }
    });
    // The engine's message boxes: one English line on standard error instead of its caption.
    Strelo::Platform::MessageBox::SetHandler(
        [](const std::string& text, const std::string&, Strelo::Platform::MessageBoxButtons,
           Strelo::Platform::MessageBoxIcon) { strelo_python::ShowEngineMessage(text); });

    // Registered before Engine because pybind11 writes a function's signature when it is defined:
    // a type not yet known would appear in help() under its C++ name. The array properties below
    // build a new array at each access, so a loop over nodes should keep the array instead of
    // asking the geometry again.
    py::class_<Geometry>(m, "Geometry", GeometryDoc)
        .def(py::init([](const py::object& codes, const py::object& ux, const py::object& uy, const py::object& rho,
                         double spacing, std::pair<double, double> origin) {
                 // The layers arrive as plain objects, not typed arrays, so that
                 // geometryFromArrays can refuse a wrong dtype itself; a typed parameter would let
                 // pybind11 convert it silently or answer with its general message about
                 // incompatible arguments.
                 return strelo_python::geometryFromArrays(codes, ux, uy, rho, spacing, origin);
             }),
             "codes"_a, "ux"_a = py::none(), "uy"_a = py::none(), "rho"_a = py::none(), "spacing"_a = 1.0,
             "origin"_a = std::pair<double, double>(0.0, 0.0))
        .def_static("from_mask", &strelo_python::geometryFromMask, "path"_a, "spacing"_a = 1.0, "velocity"_a = 0.05,
                    "density"_a = 1.0, "profile"_a = "uniform",
                    R"doc(A geometry from a PNG mask, one pixel a node, as strelo-sim reads it.

Colours: white fluid, black wall, grey #808080 outside, red density outlet at `density`,
blue/cyan/magenta/yellow velocity inlets moving +x/-x/+y/-y at `velocity` (profile
"uniform", or "parabolic" over each run of inlet pixels), green the output node (a fluid
node; Geometry.output_node). A grey (equal red, green and blue, not #808080) is the
wall's coverage 1 - grey/255 of its pixel: a wall node from coverage 1/2 on, and the links
between a fluid and a wall node are cut where the coverage crosses 1/2 (Geometry.cuts). Node (x, y) is pixel column x of row height - 1 - y. A missing
file raises FileNotFoundError, a bad mask ValueError naming the file and the pixel.)doc")
        .def_property_readonly("shape", [](const Geometry& g) { return py::make_tuple(g.matrix->SizeX(), g.matrix->SizeY()); },
                               "(nx, ny)")
        .def_property_readonly("spacing", [](const Geometry& g) { return g.matrix->Spacing(); })
        .def_property_readonly("origin", [](const Geometry& g) { return py::make_tuple(g.matrix->OriginX(), g.matrix->OriginY()); })
        .def_property_readonly("codes", [](const Geometry& g) { return codeArray(*g.matrix); },
                               "node codes, int8 array (nx, ny) (a copy)")
        .def_property_readonly("ux", [](const Geometry& g) { return strelo_python::layerArray(*g.matrix, Strelo::LB::MC::VelocityXLayer); },
                               "prescribed x velocity, float64 array (nx, ny) (a copy)")
        .def_property_readonly("uy", [](const Geometry& g) { return strelo_python::layerArray(*g.matrix, Strelo::LB::MC::VelocityYLayer); },
                               "prescribed y velocity, float64 array (nx, ny) (a copy)")
        .def_property_readonly("rho", [](const Geometry& g) { return strelo_python::layerArray(*g.matrix, Strelo::LB::MC::DensityLayer); },
                               "prescribed density, float64 array (nx, ny) (a copy)")
        .def_property_readonly("output_node", [](const Geometry& g) { return nodeTuple(g.outputNode); },
                               "a mask's output node (x, y), or None")
        .def_property_readonly("cuts", [](const Geometry& g) { return strelo_python::cutArray(g.cuts); },
                               "where the walls cut the wall links (a scenario's circle, a mask's greys): float64 "
                               "array (n, 4) of rows (x, y, direction, q), (0, 4) for none (a copy)")
        .def("__repr__", [](const Geometry& g) {
            // The spacing goes through Python's repr, which gives the shortest text that reads
            // back to the same number: 0.1 stays 0.1, where std::to_string would print 0.100000
            // and turn 1e-7 into 0.000000.
            return "strelo.Geometry(shape=(" + std::to_string(g.matrix->SizeX()) + ", " +
                   std::to_string(g.matrix->SizeY()) + "), spacing=" + py::repr(py::float_(g.matrix->Spacing())).cast<std::string>() + ")";
        });

    // The custom setup adds the collector's hooks to this type. No holder is named, so it is
    // pybind11's default, std::unique_ptr, which matches what the constructor and from_checkpoint
    // return; changing the holder means changing both of them.
    py::class_<Session>(m, "Engine", EngineDoc, py::custom_type_setup(engineTypeSetup))
        .def(py::init([](const Geometry& geometry, double nu, const std::string& collision, std::optional<int> threads,
                         std::optional<std::pair<int, int>> outputNode, int interval, std::optional<std::string> log,
                         std::optional<std::string> isa, std::optional<double> mrtFluxRate,
                         std::optional<double> trtMagic, const std::string& openings,
                         std::optional<std::string> periodic,
                         std::optional<std::pair<double, double>> bodyForce, double smagorinsky,
                         const std::string& walls, const py::object& cuts) {
                 // Texts are turned into the engine's own values here, while numbers such as nu,
                 // threads and interval are handed over as they came. If several texts are wrong,
                 // the first in the order collision, openings, periodic, walls is reported, and
                 // the cuts are read after those.
                 strelo_python::SessionOptions options;
                 // The parser answers with an empty optional for a text it does not know, and the
                 // message takes the allowed spellings from the engine, so both follow its list.
                 const std::optional<Strelo::LB::MC::Collision> parsed = Strelo::LB::MC::ParseCollision(collision);
                 if (!parsed) {
                     throw py::value_error("collision: \"" + collision + "\"; expected " +
                                           Strelo::LB::MC::CollisionSpellings("\""));
                 }
                 options.nu = nu;
                 options.collision = *parsed;
                 options.threads = threads;
                 // An absent node stays absent instead of becoming some default coordinate, so the
                 // session can tell it from a node the caller chose.
                 options.outputNode = nodeFrom(outputNode);
                 options.interval = interval;
                 options.logPath = std::move(log);
                 options.instructionSet = std::move(isa);
                 // Copied whatever the collision is. Whether a rate or a magic parameter goes with
                 // the chosen operator is not decided here, and None stays distinct from a number.
                 options.mrtFluxRate = mrtFluxRate;
                 options.trtMagic = trtMagic;
                 const std::optional<Strelo::LB::MC::Openings> rule = Strelo::LB::MC::ParseOpenings(openings);
                 if (!rule) {
                     throw py::value_error("openings: \"" + openings + "\"; expected " +
                                           Strelo::LB::MC::OpeningsSpellings("\""));
                 }
                 options.openings = *rule;
                 // With None the options keep the value they were made with.
                 if (periodic) {
                     const std::optional<Strelo::LB::MC::PeriodicEdges> edges =
                         Strelo::LB::MC::ParsePeriodicEdges(*periodic);
                     // The emptiness test has to come first, as edges->any() may be asked of a
                     // parsed value alone. A text that parses to no axis is refused too: None is
                     // the one way to ask for a grid without periodic edges.
                     if (!edges || !edges->any()) {
                         throw py::value_error("periodic: \"" + *periodic +
                                               "\"; expected \"x\", \"y\", \"xy\" or None");
                     }
                     options.periodic = *edges;
                 }
                 // Still optional, so that None and (0, 0) remain two different requests, and the
                 // body_force property can give None back.
                 options.bodyForce = bodyForce;
                 options.smagorinsky = smagorinsky;
                 const std::optional<Strelo::LB::MC::Walls> wallsRule = Strelo::LB::MC::ParseWalls(walls);
                 if (!wallsRule) {
                     throw py::value_error("walls: \"" + walls + "\"; expected " + Strelo::LB::MC::WallsSpellings("\""));
                 }
                 options.walls = *wallsRule;
                 // None leaves the options without cuts, which means the geometry's own apply. An
                 // empty sequence is different: cutsFrom turns it into an empty list that is
                 // assigned, so it counts as given. The name "cuts" is what the error messages
                 // start with.
                 if (!cuts.is_none()) options.cuts = strelo_python::cutsFrom(cuts, "cuts");
                 // If the session's constructor throws, the Python object is left without a
                 // holder, the state that the collector's hooks above test for.
                 return std::make_unique<Session>(geometry, options);
             }),
             "geometry"_a, "nu"_a, "collision"_a = "lbgk", "threads"_a = py::none(), "output_node"_a = py::none(),
             "interval"_a = 1, "log"_a = py::none(), "isa"_a = py::none(), "mrt_flux_rate"_a = py::none(),
             "trt_magic"_a = py::none(), "openings"_a = "equilibrium",
             "periodic"_a = py::none(), "body_force"_a = py::none(), "smagorinsky"_a = 0.0,
             "walls"_a = "staircase", "cuts"_a = py::none())
        .def("step", &Session::Step, "steps"_a = 1,
             R"doc(Runs `steps` time steps (a multiple of `interval`) and returns with the worker paused
between two steps; releases the GIL meanwhile. The first call starts the worker. Refused
while the worker runs freely (pause() first). Ctrl-C pauses the run and raises
KeyboardInterrupt; an on_steps callback that raises ends the run and its exception is
raised here.)doc")
        .def("run", &Session::Run, "Starts the worker, or lets a paused one go on, running freely until pause() or stop().")
        .def("pause", &Session::Pause, "Pauses the worker at its next reporting step and returns once it waits there.")
        .def("resume", &Session::Resume, "Lets a paused worker run freely again.")
        .def("stop", &Session::Stop,
             R"doc(Ends the run and waits for the worker. fields() and force() still give the last state;
step(), run(), update() and paint() are refused after it. A failure of the worker (a callback
that raised) is raised here if no call has raised it yet.)doc")
        .def("on_steps", [](Session& s, const py::object& callback, std::optional<long long> every) {
                 // The default depends on the engine at hand, which a default argument in the
                 // binding cannot express; so None stands for it and the interval is looked up at
                 // the call. With interval=4 and no `every`, the callback is registered for every
                 // 4 steps.
                 s.OnSteps(callback, every.value_or(s.Interval()));
             },
             "callback"_a, "every"_a = py::none(),
             R"doc(Calls callback(steps) every `every` steps (default: the interval), on the worker, between
two steps, holding the GIL. The callback may read fields(), force(), paint(), update() the
geometry, pause() or stop() the run; step() is refused there. A callback that raises ends the
run; the exception reaches the caller of step(), stop() or the next call. None removes every
callback.)doc")
        .def("fields", &Session::Fields,
             "(rho, ux, uy): copies of density and velocity, float64 arrays (nx, ny), indexed [x, y], taken between two steps.")
        .def("force", &Session::Force, "rect"_a = py::none(),
             R"doc((fx, fy): the force of the flow on the walls, lattice units, by momentum exchange; over the
wall nodes in rect = (x0, x1, y0, y1) (half-open) only, if given. RuntimeError before the
first step (no populations yet).)doc")
        .def("probe", &Session::Probe,
             "(steps, ux, uy, rho): the output node's samples so far, every `interval` steps, as NumPy arrays.")
        .def("update", &Session::Update, "geometry"_a,
             R"doc(Replaces the geometry between two time steps. At the same size node codes and values
change in place; at a new size the populations are interpolated onto the new grid by world
position. A free run is paused for it and goes on after.)doc")
        .def("write_vtk", &strelo_python::writeVtk, "path"_a, "encoding"_a = "binary", "world_time_step"_a = py::none(),
             R"doc(Writes the fields on the current geometry to `path` as a VTK image (.vti), as strelo-sim's
--vtk writes each file: encoding "binary" (raw appended), "zlib" or "ascii"; the point arrays
density, pressure_deviation_lattice, velocity_lattice, vorticity_lattice and node_code, and
with world_time_step (world time per step, e.g. a scenario's) also pressure_deviation,
velocity and vorticity in world units. Written whole or not at all.)doc")
        .def("write_checkpoint", &strelo_python::writeCheckpoint, "path"_a,
             R"doc(Writes the run's state between two steps to `path` as strelo-sim's checkpoint (its
--checkpoint-every file): operator, MRT flux rate, TRT magic parameter, rule of the openings,
periodic edges, body force, Smagorinsky constant, walls and their cuts, nu, steps done, geometry
and populations.
strelo-sim --restart PATH with the same case options (--scenario or --geometry, --resolution,
--velocity, --nu or --re, --collision, ...) and --steps above steps goes on from it to the
same bits as this engine. RuntimeError before the first step, after stop(), or for a file
that cannot be written.)doc")
        .def_static("from_checkpoint",
                    [](const std::string& path, std::optional<int> threads, std::optional<std::pair<int, int>> outputNode,
                       int interval, std::optional<std::string> log, std::optional<std::string> isa) {
                        // Fills in what belongs to this process and not to the run. Viscosity,
                        // operator, openings, walls and the like keep the defaults of the options
                        // here, because the checkpoint supplies them; that is also why they are
                        // not keywords of this function.
                        strelo_python::SessionOptions options;
                        options.threads = threads;
                        // The output node is given anew by the caller, just as in the constructor.
                        options.outputNode = nodeFrom(outputNode);
                        options.interval = interval;
                        options.logPath = std::move(log);
                        options.instructionSet = std::move(isa);
                        // The returned unique_ptr hands the session to a new Python Engine, with
                        // the same type and holder as one made by the constructor, so the
                        // collector's hooks and the exit hook's shutdown concern it in the same
                        // way.
                        return strelo_python::sessionFromCheckpoint(path, options);
                    },
                    "path"_a, "threads"_a = py::none(), "output_node"_a = py::none(), "interval"_a = 1,
                    "log"_a = py::none(), "isa"_a = py::none(),
                    R"doc(An engine paused at the step of a checkpoint (write_checkpoint's or strelo-sim's), with its
geometry, operator, MRT flux rate, TRT magic parameter, rule of the openings, periodic edges,
body force, Smagorinsky constant, walls and their cuts, nu and populations: step() goes on
from it to the same bits as the run that wrote it. The other keywords are Engine's; interval
must divide the checkpoint's step (ValueError otherwise). A file that is not a whole checkpoint raises
RuntimeError naming it and what is wrong; one whose state's node codes differ from its
geometry's raises ValueError naming the first such node.)doc")
        .def("paint",
             [](Session& s, const std::string& field, int isolines, std::optional<std::string> vectors,
                std::optional<int> width, const py::object& range, std::optional<int> scaling, bool svg,
                const std::string& colormap) {
                 // Gathers the keywords in one request without judging them: field, isolines,
                 // vectors and colormap are passed on as given, and a wrong one is not noticed in
                 // this lambda.
                 strelo_python::PaintRequest r;
                 r.field = field;
                 r.isolines = isolines;
                 r.vectors = vectors.value_or("");
                 // Width and scaling stay optional, so a picture for which neither was given can
                 // be told from one with a number.
                 r.width = width;
                 // Kept as a Python object because it has several forms, None, a text or a pair of
                 // numbers, and a single C++ type would not take them as they are.
                 r.range = range;
                 r.scaling = scaling;
                 r.svg = svg;
                 r.colormap = colormap;
                 return s.Paint(r);
             },
             "field"_a = "speed", "isolines"_a = 0, "vectors"_a = py::none(), "width"_a = py::none(),
             "range"_a = py::none(), "scaling"_a = py::none(), "svg"_a = false, "colormap"_a = "viridis",
             R"doc(A picture of the flow as strelo-sim draws it: field "pressure", "speed", "ux", "uy" or
"vorticity", filled or as `isolines` (2 to 1000) isolines, with arrows (vectors "grey" or
"colour"), geometry and legend. width: about this many pixels across (whole pixels a node);
default about 1200. range: None/"auto", "pNN", "MIN:MAX" or (min, max). colormap: "viridis"
(perceptually uniform) or "jet" (blue, cyan, green, yellow, red). Returns PNG bytes
(strelo.Png, shown inline by Jupyter), or SVG text (strelo.Svg) with svg=True.)doc")
        .def_property_readonly("steps", &Session::Steps, "time steps done")
        .def_property_readonly("interval", &Session::Interval)
        .def_property_readonly("tau", &Session::Tau, "relaxation time, 3 nu + 1/2")
        .def_property_readonly("nu", &Session::Nu)
        .def_property_readonly("shape", &Session::Size, "(nx, ny) of the current grid")
        .def_property("threads", &Session::Threads, &Session::SetThreads)
        .def_property("instruction_set", &Session::InstructionSet, &Session::SetInstructionSet)
        .def_static("instruction_sets", &Strelo::LB::MC::LBComputationMCUnsafe::InstructionSets)
        .def_property_readonly("nups", &Session::Nups, "node updates per second, measured by the engine")
        .def_property_readonly("state", &Session::State, "\"idle\", \"running\", \"paused\" or \"ended\"")
        .def_property_readonly("geometry", &Session::CurrentGeometry, "the current geometry")
        .def_property_readonly("output_node", [](const Session& s) { return nodeTuple(s.OutputNode()); })
        .def_property_readonly("mrt_flux_rate", &Session::MrtFluxRate,
                               "the MRT energy-flux rate given to the engine, or None (it follows tau)")
        .def_property_readonly("trt_magic", &Session::TrtMagic,
                               "the TRT magic parameter of a TRT run (3/16 unless given), None for the others")
        .def_property_readonly("openings",
                               [](const Session& s) { return std::string(Strelo::LB::MC::OpeningsSpelling(s.OpeningsRule())); },
                               "the rule of the Velocity and Density nodes: \"equilibrium\" or \"regularized\"")
        .def_property_readonly(
            "periodic",
            [](const Session& s) -> std::optional<std::string> {
                // Gives None, not a text, for a run without periodic edges. That mirrors the
                // constructor, which refuses a text without an axis, so the value read here can be
                // passed to a new Engine unchanged.
                if (!s.Periodic().any()) return std::nullopt;
                // The engine's spelling is copied into a std::string, the type that the optional
                // return value holds.
                return std::string(Strelo::LB::MC::PeriodicEdgesSpelling(s.Periodic()));
            },
            "the periodic edges given to the engine: \"x\", \"y\", \"xy\", or None")
        .def_property_readonly("body_force", &Session::BodyForce, "the body force (fx, fy) given to the engine, or None")
        .def_property_readonly("smagorinsky", &Session::Smagorinsky,
                               "the Smagorinsky constant given to the engine, 0.0 without the subgrid model")
        .def_property_readonly("walls",
                               [](const Session& s) { return std::string(Strelo::LB::MC::WallsSpelling(s.WallsRule())); },
                               "the rule of the Wall nodes: \"staircase\", \"interpolated\" or \"quadratic\"")
        .def_property_readonly("cuts", [](Session& s) { return strelo_python::cutArray(s.WallCuts()); },
                               "the cuts the engine holds, float64 array (n, 4) of rows (x, y, direction, q), sorted")
        .def("__repr__", [](Session& s) {
            // Size, tau, state and steps are asked for one after another, and nothing here pauses
            // the run in between; on a freely running engine the step count may belong to a
            // slightly later moment than the state.
            const auto [nx, ny] = s.Size();
            return "strelo.Engine(shape=(" + std::to_string(nx) + ", " + std::to_string(ny) + "), tau=" +
                   py::repr(py::float_(s.Tau())).cast<std::string>() + ", state='" + s.State() +
                   "', steps=" + std::to_string(s.Steps()) + ")";
        })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Session& s, const py::object&, const py::object&, const py::object&) { s.Stop(); });

    // Placed after both classes, so that signatures in the scenarios' bindings which mention
    // Geometry or Engine show their Python names.
    strelo_python::bindScenarios(m);

    // The leading underscore marks it as internal: it is exposed because atexit needs a Python
    // callable, not for users to call.
    m.def("_shutdown", &strelo_python::ShutdownAllSessions, "Stops every engine's worker (at interpreter exit).");
    // atexit runs its functions while the interpreter still works. Later, a worker thread that
    // asks for the GIL to run a callback would meet an interpreter being taken down, and Python
    // does not promise to destroy engines still referenced at exit, so their destructors cannot be
    // relied on for this. Handlers run in reverse order of registration: one that the user
    // registers after the import still finds the engines running.
    py::module_::import("atexit").attr("register")(m.attr("_shutdown"));
}
