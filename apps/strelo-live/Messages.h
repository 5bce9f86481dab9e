#pragma once
// The messages a page sends over its WebSocket, checked against the running grid before
// anything acts on them. A message that fails any check is refused whole with one English
// line naming the field and what was expected; nothing changes then.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/NodeCodes.h"
#include "Strelo.LB.MC/Openings.h"
#include "Strelo.LB.MC/Walls.h"
#include "Strelo.LB.MC/PeriodicEdges.h"
#include "apps/host/Vocabulary.h"

namespace strelo_live {

// Largest message a page may send, in bytes; the server refuses longer ones unread.
inline constexpr std::size_t MaxMessageBytes = 64 * 1024;
inline constexpr int MaxStrokePoints = 2000;
inline constexpr int MaxBrush = 64;
inline constexpr int MaxStepCount = 100000;
inline constexpr int MaxIsolines = 100;
inline constexpr int MinGridSide = 8;
inline constexpr int MaxGridSide = 2048;
inline constexpr long long MaxGridNodes = 1024LL * 1024LL;
// The engine's viscosities: tau = 3 nu + 1/2 from 0.5 (exclusive, little margin) to 1.5.
inline constexpr double MinViscosity = 0.0005;
inline constexpr double MaxViscosity = 1.0 / 3.0;
inline constexpr double MaxLatticeVelocity = 0.4;
inline constexpr double MinOutletDensity = 0.5;
inline constexpr double MaxOutletDensity = 1.5;
inline constexpr double MaxBodyForce = 0.01;  // the engine's limit
inline constexpr double MaxSmagorinsky = 0.5;  // the engine's limit

// A drawing tool. A code's tool paints that node code and has its value: the table of node
// codes (NodeCodes.h) names each code's tool; its named values here are for the code that
// calls one. The eraser restores the run's starting geometry.
enum class Tool : int {
    Fluid = static_cast<int>(Strelo::LB::MC::NodeCode::Fluid),
    Wall = static_cast<int>(Strelo::LB::MC::NodeCode::Wall),
    Inlet = static_cast<int>(Strelo::LB::MC::NodeCode::Velocity),
    Outlet = static_cast<int>(Strelo::LB::MC::NodeCode::Density),
    Outside = static_cast<int>(Strelo::LB::MC::NodeCode::Outside),
    Erase = -1,
};
enum class Shape { Line, Rectangle, Disc };
// The host library's fields and arrow modes, spelled by the page as by every host.
using FieldKind = strelo_sim::Field;
using Arrows = strelo_sim::VectorMode;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct PauseCmd {
    static constexpr std::string_view Name = "pause";
};
struct ResumeCmd {
    static constexpr std::string_view Name = "resume";
};
struct StepCmd {
    static constexpr std::string_view Name = "step";
    int count = 1;
};
struct StopCmd {
    static constexpr std::string_view Name = "stop";
};
struct RestartCmd {
    static constexpr std::string_view Name = "restart";
};
// Exactly one of viscosity or Reynolds number.
struct ViscosityCmd {
    static constexpr std::string_view Name = "physics";
    double nu = 0.0;
};
struct ReynoldsCmd {
    static constexpr std::string_view Name = "physics";
    double re = 0.0;
};
struct VelocityCmd {
    static constexpr std::string_view Name = "physics";
    double velocity = 0.0;
};
// The collision operator, and with TRT its magic parameter (empty: 3/16).
struct CollisionCmd {
    static constexpr std::string_view Name = "physics";
    Strelo::LB::MC::Collision collision = Strelo::LB::MC::Collision::LBGK;
    std::optional<double> trtMagic;
};
struct StrokeCmd {
    static constexpr std::string_view Name = "stroke";
    Tool tool = Tool::Wall;
    Shape shape = Shape::Line;
    int brush = 1;                  // nodes across the pen (lines only)
    std::vector<Point> points;      // line: 1 or more; rectangle: 2 corners; disc: centre, rim
    double ux = 0.0, uy = 0.0;      // inlet
    double density = 1.0;           // outlet
};
struct ResizeCmd {
    static constexpr std::string_view Name = "resize";
    int nx = 0;
    int ny = 0;
};
struct ProbeCmd {
    static constexpr std::string_view Name = "probe";
    Point node;
};
struct ViewCmd {
    static constexpr std::string_view Name = "view";
    FieldKind field = FieldKind::Speed;
    int isolines = 0;  // 0: filled
    Arrows arrows = Arrows::None;
    strelo_sim::Colormap colormap = strelo_sim::Colormap::Viridis;  // "colormap", optional
};
// The rule of the Velocity and Density nodes ({"type":"openings","rule":"regularized"}); it
// takes effect at the next step and stays with the run's later engines.
struct OpeningsCmd {
    static constexpr std::string_view Name = "openings";
    Strelo::LB::MC::Openings rule = Strelo::LB::MC::Openings::Equilibrium;
};
// The periodic edges of the run: "none", "x", "y" or "xy".
struct PeriodicCmd {
    static constexpr std::string_view Name = "periodic";
    Strelo::LB::MC::PeriodicEdges edges;
};
// The body force density at the fluid nodes, each part from -MaxBodyForce to MaxBodyForce.
struct BodyForceCmd {
    static constexpr std::string_view Name = "force";
    double fx = 0.0;
    double fy = 0.0;
};
// --- the Smagorinsky subgrid model ---
// Its constant ({"type":"smagorinsky","cs":0.17}), 0 to MaxSmagorinsky, 0 for none; it takes
// effect at the next step and stays with the run's later engines.
struct SmagorinskyCmd {
    static constexpr std::string_view Name = "smagorinsky";
    double cs = 0.0;
};
// --- end of the Smagorinsky subgrid model ---
// The rule of the Wall nodes ({"type":"walls","rule":"interpolated"}): staircase, interpolated
// or quadratic; it takes effect at the next step and stays with the run's later engines.
struct WallsCmd {
    static constexpr std::string_view Name = "walls";
    Strelo::LB::MC::Walls rule = Strelo::LB::MC::Walls::Staircase;
};
struct AckCmd {
    static constexpr std::string_view Name = "ack";
    std::uint64_t frame = 0;
};

using Command = std::variant<PauseCmd, ResumeCmd, StepCmd, StopCmd, RestartCmd, ViscosityCmd, ReynoldsCmd,
                             VelocityCmd, CollisionCmd, StrokeCmd, ResizeCmd, ProbeCmd, ViewCmd, OpeningsCmd, AckCmd,
                             PeriodicCmd, BodyForceCmd, SmagorinskyCmd, WallsCmd>;

// The message type a command came as, for the replies about it (each command type carries its
// own; the four physics commands share one).
inline std::string_view commandName(const Command& c) {
    return std::visit([](const auto& command) { return std::decay_t<decltype(command)>::Name; }, c);
}

// What a message is checked against: the grid it acts on.
struct GridBounds {
    int nx = 0;
    int ny = 0;
};

struct MessageError {
    std::string text;
};

// Parses and checks one message. A resize names either a factor ({"type":"resize",
// "factor":2}) or the new width ({"type":"resize","nx":N}); the height follows in
// proportion, and the result is checked against the grid limits.
std::variant<Command, MessageError> parseMessage(std::string_view text, const GridBounds& grid);

using strelo_sim::fieldName;
const char* toolName(Tool tool);
// The code a tool paints; empty for the eraser.
std::optional<Strelo::LB::MC::NodeCode> toolCode(Tool tool);
// The tools by name in the order the page lists them: the default one, every other code's tool
// in the order of the codes, the eraser.
const std::vector<std::pair<const char*, Tool>>& toolChoices();

// The marker in the page's tool list where the server puts the tools.
inline constexpr std::string_view ToolOptionsMarker = "<!-- drawing tools -->";
// `page` with an option for each tool (toolChoices) in place of ToolOptionsMarker, each with
// the values its code takes in data-takes ("velocity", "density"); the page unchanged when it
// holds no marker.
std::string withToolOptions(std::string_view page);

}  // namespace strelo_live
