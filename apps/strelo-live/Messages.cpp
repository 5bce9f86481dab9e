// Parsing and checking the page's messages.

#include "Messages.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>

#include "Json.h"

namespace strelo_live {

namespace {

// A refusal: the text goes back to the page.
struct Refused {
    // Not derived from std::exception, so a handler for that type does not catch it; parseMessage
    // turns it into a MessageError.
    std::string text;
};

std::string number(double v) { return readableNumber(v); }

// The page's spellings: the fields' names, and the arrow modes' names without alternatives.
std::vector<std::pair<const char*, FieldKind>> fieldChoices() {
    std::vector<std::pair<const char*, FieldKind>> choices;
    for (const FieldKind f : strelo_sim::AllFields) choices.emplace_back(fieldName(f), f);
    return choices;
}

std::vector<std::pair<const char*, Arrows>> arrowChoices() {
    std::vector<std::pair<const char*, Arrows>> choices;
    for (const strelo_sim::VectorSpelling& s : strelo_sim::vectorSpellings())
        if (!s.alternative) choices.emplace_back(s.text, s.mode);
    return choices;
}

// Built from the engine's table, so a row added there is accepted and listed in refusals without a
// change here.
std::vector<std::pair<const char*, Strelo::LB::MC::Openings>> openingsChoices() {
    std::vector<std::pair<const char*, Strelo::LB::MC::Openings>> choices;
    for (const Strelo::LB::MC::OpeningsRow& row : Strelo::LB::MC::OpeningsRows) choices.emplace_back(row.spelling, row.openings);
    return choices;
}

std::vector<std::pair<const char*, strelo_sim::Colormap>> colormapChoices() {
    std::vector<std::pair<const char*, strelo_sim::Colormap>> choices;
    for (const strelo_sim::Colormap m : strelo_sim::AllColormaps) choices.emplace_back(strelo_sim::colormapName(m), m);
    return choices;
}

// Typed access to the members of one message. Each getter either returns a checked value or throws
// Refused with the message type in front, so callers need no error paths. It keeps a reference to
// the parsed object and must not outlive it.
class Fields {
public:
    Fields(const JsonObject& object, std::string type) : mObject(object), mType(std::move(type)) {}

    // Refuses members other than "type" and `allowed`.
    void only(std::initializer_list<const char*> allowed) const {
        // Members come in key order and the first unknown one is refused. A resize with "ny"
        // gives: resize: unknown member "ny"; expected only factor, nx.
        for (const auto& [key, value] : mObject) {
            if (key == "type") continue;
            bool known = false;
            for (const char* a : allowed) known = known || key == a;
            if (!known) {
                std::string list;
                for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
                throw Refused{mType + ": unknown member \"" + key + "\"; expected " +
                              (list.empty() ? std::string("no other member") : "only " + list)};
            }
        }
    }

    bool has(const char* key) const { return mObject.find(key) != mObject.end(); }

    // Throws when the member is absent, so optional members need has() first. The reference points
    // into the parsed message.
    const JsonValue& get(const char* key) const {
        const auto it = mObject.find(key);
        if (it == mObject.end()) throw Refused{mType + ": \"" + key + "\" is missing"};
        return it->second;
    }

    double real(const char* key, double lo, double hi) const {
        const JsonValue& v = get(key);
        if (!v.IsNumber()) throw Refused{mType + ": \"" + key + "\" must be a number"};
        const double d = std::get<double>(v.value);
        // Both ends are allowed. The negated form also refuses a NaN, for which either comparison
        // is false.
        if (!(d >= lo && d <= hi))
            throw Refused{mType + ": \"" + key + "\" is " + number(d) + "; expected " + number(lo) + " to " +
                          number(hi)};
        return d;
    }

    int integer(const char* key, int lo, int hi) const {
        const JsonValue& v = get(key);
        return integerOf(v, std::string("\"") + key + "\"", lo, hi);
    }

    // Takes the value itself rather than a key, so that coordinates inside an array can be checked
    // too; `what` names the value in the refusal.
    int integerOf(const JsonValue& v, const std::string& what, int lo, int hi) const {
        if (!v.IsNumber()) throw Refused{mType + ": " + what + " must be an integer"};
        const double d = std::get<double>(v.value);
        // A whole number in any JSON spelling passes, so 3.0 counts as 3. A huge one such as 1e300
        // passes here as well and is stopped by the range check, which has to come before the cast
        // because converting a double that does not fit an int is undefined.
        if (d != std::floor(d)) throw Refused{mType + ": " + what + " is " + number(d) + "; expected an integer"};
        if (!(d >= lo && d <= hi))
            throw Refused{mType + ": " + what + " is " + number(d) + "; expected " + std::to_string(lo) + " to " +
                          std::to_string(hi)};
        return static_cast<int>(d);
    }

    std::string text(const char* key) const {
        const JsonValue& v = get(key);
        if (!v.IsString()) throw Refused{mType + ": \"" + key + "\" must be a string"};
        return std::get<std::string>(v.value);
    }

    // Needed beside choiceOf because a braced list cannot be deduced as its `Options` parameter;
    // the vector overload below lets E be deduced from the list.
    template <class E>
    E choice(const char* key, std::initializer_list<std::pair<const char*, E>> options) const {
        return choiceOf<E>(key, options);
    }
    template <class E>
    E choice(const char* key, const std::vector<std::pair<const char*, E>>& options) const {
        return choiceOf<E>(key, options);
    }

    template <class E, class Options>
    E choiceOf(const char* key, const Options& options) const {
        const std::string t = text(key);
        std::string list;
        for (const auto& [name, e] : options) {
            // Compares the characters exactly, case included. The names gathered on the way are
            // used only when nothing matches.
            if (t == name) return e;
            list += std::string(list.empty() ? "" : ", ") + name;
        }
        throw Refused{mType + ": \"" + key + "\" is \"" + t + "\"; expected one of " + list};
    }

    const std::string& type() const { return mType; }

private:
    const JsonObject& mObject;
    std::string mType;
};

using Strelo::LB::MC::NodeCode;
using Strelo::LB::MC::NodeCodeRow;
using Strelo::LB::MC::NodeCodeRowOf;

// The names of the tools whose codes take a prescribed value (`takes` of the row), as "a and b".
std::string toolsThat(bool (*takes)(const NodeCodeRow&)) {
    std::string names;
    for (const auto& [name, tool] : toolChoices()) {
        const std::optional<NodeCode> code = toolCode(tool);
        if (code && takes(NodeCodeRowOf(*code))) names += (names.empty() ? "" : " and ") + std::string(name);
    }
    return names;
}

// Indices run from 0 to one less than the side. On a grid 100 wide, an x of 100 in the fourth
// point gives: stroke: point 3 x is 100; expected 0 to 99.
Point pointIn(const Fields& f, const JsonValue& v, int index, const GridBounds& grid) {
    const std::string what = "point " + std::to_string(index);
    if (!v.IsArray() || std::get<JsonArray>(v.value).size() != 2)
        throw Refused{f.type() + ": " + what + " must be an array [x, y] of two node indices"};
    const JsonArray& xy = std::get<JsonArray>(v.value);
    return Point{f.integerOf(xy[0], what + " x", 0, grid.nx - 1), f.integerOf(xy[1], what + " y", 0, grid.ny - 1)};
}

// Checks the members, the tool and shape, the number of points, each point, and last the values
// that depend on the tool. The first failure ends it, so a StrokeCmd is returned only when the
// whole message holds.
StrokeCmd stroke(const Fields& f, const GridBounds& grid) {
    f.only({"tool", "shape", "brush", "points", "ux", "uy", "density"});
    StrokeCmd s;
    s.tool = f.choiceOf<Tool>("tool", toolChoices());
    s.shape = f.choice<Shape>("shape", {{"line", Shape::Line}, {"rect", Shape::Rectangle}, {"disc", Shape::Disc}});
    s.brush = f.has("brush") ? f.integer("brush", 1, MaxBrush) : 1;
    const JsonValue& pts = f.get("points");
    if (!pts.IsArray()) throw Refused{"stroke: \"points\" must be an array of [x, y] node indices"};
    const JsonArray& list = std::get<JsonArray>(pts.value);
    // Zero stands for "no fixed number", as for a line. Rectangles and discs are checked first so
    // that a wrong count gets the message that explains their two points.
    const std::size_t want = s.shape == Shape::Line ? 0 : 2;
    if (want != 0 && list.size() != want)
        throw Refused{std::string("stroke: a ") + (s.shape == Shape::Rectangle ? "rect" : "disc") + " takes 2 points, " +
                      (s.shape == Shape::Rectangle ? "two corners" : "the centre and a point on the rim") + "; got " +
                      std::to_string(list.size())};
    // Only a line can still fail here. The upper limit is applied before the loop, so an overlong
    // list is refused without looking at its points.
    if (list.empty() || list.size() > static_cast<std::size_t>(MaxStrokePoints))
        throw Refused{"stroke: " + std::to_string(list.size()) + " points; expected 1 to " +
                      std::to_string(MaxStrokePoints)};
    for (std::size_t i = 0; i < list.size(); ++i) s.points.push_back(pointIn(f, list[i], static_cast<int>(i), grid));

    // The eraser has no code, so it is neither inlet nor outlet and any of "ux", "uy" and
    // "density" is refused with it.
    const std::optional<NodeCode> code = toolCode(s.tool);
    const bool inlet = code && Strelo::LB::MC::PrescribesVelocity(NodeCodeRowOf(*code));
    const bool outlet = code && Strelo::LB::MC::PrescribesDensity(NodeCodeRowOf(*code));
    if (!inlet && (f.has("ux") || f.has("uy")))
        throw Refused{"stroke: \"ux\" and \"uy\" belong to the " + toolsThat(Strelo::LB::MC::PrescribesVelocity) +
                      " tool only"};
    if (!outlet && f.has("density"))
        throw Refused{"stroke: \"density\" belongs to the " + toolsThat(Strelo::LB::MC::PrescribesDensity) +
                      " tool only"};
    if (inlet) {
        s.ux = f.real("ux", -MaxLatticeVelocity, MaxLatticeVelocity);
        s.uy = f.real("uy", -MaxLatticeVelocity, MaxLatticeVelocity);
        // Each component may be within its limit while the speed is not: 0.3 and 0.3 pass above
        // but give about 0.424, over 0.4.
        if (std::hypot(s.ux, s.uy) > MaxLatticeVelocity)
            throw Refused{"stroke: the inlet speed is " + number(std::hypot(s.ux, s.uy)) + "; expected at most " +
                          number(MaxLatticeVelocity)};
    }
    if (outlet) s.density = f.real("density", MinOutletDensity, MaxOutletDensity);
    return s;
}

ResizeCmd resize(const Fields& f, const GridBounds& grid) {
    f.only({"factor", "nx"});
    // The two are equal when both members are present or both are missing.
    if (f.has("factor") == f.has("nx")) throw Refused{"resize: expected exactly one of \"factor\" and \"nx\""};
    double factor = 0.0;
    if (f.has("factor")) {
        factor = f.real("factor", 0.125, 8.0);
    } else {
        // The width sets the scale for the height: from 200 x 80, an "nx" of 300 gives a factor of
        // 1.5 and a height of 120.
        factor = static_cast<double>(f.integer("nx", MinGridSide, MaxGridSide)) / grid.nx;
    }
    // A requested width is used as it stands, so rounding through `factor` cannot shift it.
    // Computed sides round to the nearest node, halves upward: 25 nodes at 0.5 become 13.
    const long long nx = f.has("nx") ? f.integer("nx", MinGridSide, MaxGridSide) : std::llround(grid.nx * factor);
    const long long ny = std::llround(grid.ny * factor);
    // The node limit is tighter than the two side limits together: 2048 x 512 just fits, 2048 x
    // 2048 does not. The sides are long long so that the product cannot overflow.
    if (nx < MinGridSide || ny < MinGridSide || nx > MaxGridSide || ny > MaxGridSide || nx * ny > MaxGridNodes)
        throw Refused{"resize: gives " + std::to_string(nx) + " x " + std::to_string(ny) + " nodes; expected " +
                      std::to_string(MinGridSide) + " to " + std::to_string(MaxGridSide) + " on each side and at most " +
                      std::to_string(MaxGridNodes) + " nodes"};
    // Rounding can also lead here: 40 x 20 with a factor of 1.01 stays 40 x 20.
    if (nx == grid.nx && ny == grid.ny)
        throw Refused{"resize: the grid already has " + std::to_string(nx) + " x " + std::to_string(ny) + " nodes"};
    return ResizeCmd{static_cast<int>(nx), static_cast<int>(ny)};
}

// {"type":"physics","collision":"trt","trt_magic":0.25}: the operator by its spelling, and
// with TRT alone its magic parameter, a finite number above 0.
CollisionCmd collision(const Fields& f) {
    // text() returns by value; binding the result to a const reference keeps that string alive to
    // the end of the function.
    const std::string& spelling = f.text("collision");
    const std::optional<Strelo::LB::MC::Collision> parsed = Strelo::LB::MC::ParseCollision(spelling);
    if (!parsed)
        throw Refused{"physics: \"collision\" is \"" + spelling + "\"; expected " +
                      Strelo::LB::MC::CollisionSpellings("\"")};
    CollisionCmd c{*parsed, std::nullopt};
    if (f.has("trt_magic")) {
        if (c.collision != Strelo::LB::MC::Collision::TRT)
            throw Refused{std::string("physics: ") + Strelo::LB::MC::CollisionName(c.collision) +
                          " has no \"trt_magic\"; expected it with \"collision\": \"trt\""};
        const JsonValue& v = f.get("trt_magic");
        // The 0.0 for a non-number only avoids a throwing std::get; the test below refuses it, so
        // a wrong type and a wrong value share one message.
        const double magic = v.IsNumber() ? std::get<double>(v.value) : 0.0;
        if (!(v.IsNumber() && std::isfinite(magic) && magic > 0.0))
            throw Refused{"physics: \"trt_magic\" must be a finite number above 0"};
        c.trtMagic = magic;
    }
    return c;
}

// Reads "type" first, because each later refusal starts with it, then builds the command for that
// type. Each branch calls only() itself or through a helper, so a new type must do so too or
// unknown members would pass unnoticed.
Command command(const JsonObject& object, const GridBounds& grid) {
    const auto typeIt = object.find("type");
    if (typeIt == object.end() || !typeIt->second.IsString())
        throw Refused{"message: \"type\" is missing; expected a string such as \"pause\" or \"stroke\""};
    const std::string& type = std::get<std::string>(typeIt->second.value);
    const Fields f(object, type);
    // For types without members of their own: the command is handed back only if the message holds
    // nothing but "type".
    const auto bare = [&f](Command c) {
        f.only({});
        return c;
    };
    if (type == "pause") return bare(PauseCmd{});
    if (type == "resume") return bare(ResumeCmd{});
    if (type == "stop") return bare(StopCmd{});
    if (type == "restart") return bare(RestartCmd{});
    if (type == "step") {
        f.only({"count"});
        return StepCmd{f.has("count") ? f.integer("count", 1, MaxStepCount) : 1};
    }
    if (type == "physics") {
        f.only({"nu", "re", "velocity", "collision", "trt_magic"});
        // The booleans add up as 0 or 1, so the sum is the number of these members present.
        if (f.has("nu") + f.has("re") + f.has("velocity") + f.has("collision") != 1)
            throw Refused{"physics: expected exactly one of \"nu\", \"re\", \"velocity\" and \"collision\""};
        // Has to come before the next check: collision() decides itself whether "trt_magic" fits,
        // while with the other three it is always refused.
        if (f.has("collision")) return collision(f);
        if (f.has("trt_magic")) throw Refused{"physics: \"trt_magic\" comes with \"collision\": \"trt\" only"};
        if (f.has("nu")) return ViscosityCmd{f.real("nu", MinViscosity, MaxViscosity)};
        if (f.has("re")) return ReynoldsCmd{f.real("re", 0.01, 1e6)};
        const double u = f.real("velocity", 0.0, MaxLatticeVelocity);
        // real() includes both ends of its range, so zero needs a refusal of its own.
        if (u == 0.0) throw Refused{"physics: \"velocity\" is 0; expected more than 0 up to " + number(MaxLatticeVelocity)};
        return VelocityCmd{u};
    }
    if (type == "stroke") return stroke(f, grid);
    if (type == "resize") return resize(f, grid);
    if (type == "probe") {
        f.only({"x", "y"});
        return ProbeCmd{Point{f.integer("x", 0, grid.nx - 1), f.integer("y", 0, grid.ny - 1)}};
    }
    if (type == "view") {
        f.only({"field", "isolines", "arrows", "colormap"});
        ViewCmd v;
        v.field = f.choice("field", fieldChoices());
        v.isolines = f.has("isolines") ? f.integer("isolines", 0, MaxIsolines) : 0;
        // The range above lets 1 through, so the gap is closed here. The "2 to 100" is fixed text
        // and must follow MaxIsolines if that changes.
        if (v.isolines == 1) throw Refused{"view: \"isolines\" is 1; expected 0 (filled) or 2 to 100"};
        v.arrows = f.has("arrows") ? f.choice("arrows", arrowChoices()) : Arrows::None;
        // An omitted member leaves the default of a fresh ViewCmd in the command; nothing is
        // carried over from an earlier view message.
        if (f.has("colormap")) v.colormap = f.choice("colormap", colormapChoices());
        return v;
    }
    if (type == "openings") {
        f.only({"rule"});
        return OpeningsCmd{f.choice("rule", openingsChoices())};
    }
    if (type == "periodic") {
        f.only({"edges"});
        std::vector<std::pair<const char*, Strelo::LB::MC::PeriodicEdges>> edges;
        for (const Strelo::LB::MC::PeriodicEdgesRow& row : Strelo::LB::MC::PeriodicEdgesRows)
            edges.emplace_back(row.spelling, row.edges);
        return PeriodicCmd{f.choice("edges", edges)};
    }
    if (type == "force") {
        f.only({"fx", "fy"});
        return BodyForceCmd{f.real("fx", -MaxBodyForce, MaxBodyForce), f.real("fy", -MaxBodyForce, MaxBodyForce)};
    }
    if (type == "smagorinsky") {
        f.only({"cs"});
        return SmagorinskyCmd{f.real("cs", 0.0, MaxSmagorinsky)};
    }
    if (type == "walls") {
        f.only({"rule"});
        std::vector<std::pair<const char*, Strelo::LB::MC::Walls>> rules;
        for (const Strelo::LB::MC::WallsRow& row : Strelo::LB::MC::WallsRows) rules.emplace_back(row.spelling, row.walls);
        return WallsCmd{f.choice("rule", rules)};
    }
    if (type == "ack") {
        f.only({"frame"});
        const JsonValue& v = f.get("frame");
        if (!v.IsNumber()) throw Refused{"ack: \"frame\" must be a frame number"};
        const double d = std::get<double>(v.value);
        // The bound is 2 to the 53rd, up to which a double holds every whole number exactly, so
        // the cast to 64 bits loses nothing.
        if (!(d >= 0 && d <= 9007199254740992.0) || d != std::floor(d))
            throw Refused{"ack: \"frame\" is " + number(d) + "; expected a frame number"};
        return AckCmd{static_cast<std::uint64_t>(d)};
    }
    throw Refused{"message: unknown type \"" + type +
                  "\"; expected pause, resume, step, stop, restart, physics, stroke, resize, probe, view, openings, periodic, "
                  "force, walls or ack"};
}

}  // namespace

// The size is checked before any parsing. JsonError covers text that is not valid JSON and Refused
// covers valid JSON that breaks a rule; both become a MessageError, while other exceptions pass to
// the caller. `doc` outlives the call to command(), whose readers refer into it.
std::variant<Command, MessageError> parseMessage(std::string_view text, const GridBounds& grid) {
    if (text.size() > MaxMessageBytes)
        return MessageError{"message: " + std::to_string(text.size()) + " bytes; expected at most " +
                            std::to_string(MaxMessageBytes)};
    try {
        const JsonValue doc = parseJson(text);
        if (!doc.IsObject()) return MessageError{"message: expected a JSON object"};
        return command(std::get<JsonObject>(doc.value), grid);
    } catch (const JsonError& e) {
        return MessageError{e.what()};
    } catch (const Refused& r) {
        return MessageError{r.text};
    }
}

// The list is built on the first call and kept for the program's life, so callers may hold the
// reference. Parsing, refusals and the page's options all use it, which keeps them in agreement.
const std::vector<std::pair<const char*, Tool>>& toolChoices() {
    static const std::vector<std::pair<const char*, Tool>> tools = [] {
        // Taken from a default StrokeCmd, so changing the default tool there also moves it to the
        // front here.
        const Tool first = StrokeCmd{}.tool;
        std::vector<std::pair<const char*, Tool>> list{{toolName(first), first}};
        for (const NodeCode code : Strelo::LB::MC::CodesInOrder) {
            const Tool tool = static_cast<Tool>(code);
            // Codes without a tool name in the table are left out, and the default tool is not
            // listed twice.
            if (NodeCodeRowOf(code).tool != nullptr && tool != first) list.emplace_back(toolName(tool), tool);
        }
        list.emplace_back(toolName(Tool::Erase), Tool::Erase);
        return list;
    }();
    return tools;
}

std::string withToolOptions(std::string_view page) {
    std::string html(page);
    const std::size_t at = html.find(ToolOptionsMarker);
    // A page whose marker is on the first line still works: rfind then returns npos, and adding 1
    // wraps it to 0. The indent is whatever precedes the marker on its line, so that should be
    // blank space only.
    if (at == std::string::npos) return html;
    // Indented as the marker is.
    const std::size_t lineStart = html.rfind('\n', at) + 1;
    const std::string indent = html.substr(lineStart, at - lineStart);
    std::string options;
    for (const auto& [name, tool] : toolChoices()) {
        std::string takes;
        // A code that prescribes both values would get "velocity density"; one that prescribes
        // neither, like the eraser, gets no data-takes.
        if (const std::optional<NodeCode> code = toolCode(tool)) {
            if (Strelo::LB::MC::PrescribesVelocity(NodeCodeRowOf(*code))) takes = "velocity";
            if (Strelo::LB::MC::PrescribesDensity(NodeCodeRowOf(*code))) takes += takes.empty() ? "density" : " density";
        }
        // The first option stands where the marker was and already has its indent; later ones
        // bring a line break and their own.
        if (!options.empty()) options += "\n" + indent;
        options += std::string("<option value=\"") + name + "\"" + (takes.empty() ? "" : " data-takes=\"" + takes + "\"") +
                   ">" + name + "</option>";
    }
    return html.replace(at, ToolOptionsMarker.size(), options);
}

std::optional<Strelo::LB::MC::NodeCode> toolCode(Tool tool) {
    // Must come before the cast, since the eraser's -1 is no node code. The other named tools are
    // defined with their code's value, so the cast is exact.
    if (tool == Tool::Erase) return std::nullopt;
    return static_cast<Strelo::LB::MC::NodeCode>(tool);
}

const char* toolName(Tool tool) {
    const std::optional<Strelo::LB::MC::NodeCode> code = toolCode(tool);
    if (!code) return "erase";
    const char* name = Strelo::LB::MC::NodeCodeRowOf(*code).tool;
    // A null name is replaced because callers build strings from the result, which a null pointer
    // would make undefined.
    return name != nullptr ? name : "none";
}

}  // namespace strelo_live
