// The page's messages: a table of good ones with what they parse to, and of bad ones with
// the start of their refusal; plus the JSON reader's strictness.

#include "Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "Json.h"

namespace strelo_live {
namespace {

// The grid that messages are checked against: x runs from 0 to 65 and y from 0 to 17, and resize
// factors apply to 66 x 18. The limits in the expected refusals below follow from these two
// numbers.
const GridBounds Grid{66, 18};

// Parses a message that should be accepted. A refusal is recorded as a failure with its text, and
// a PauseCmd is returned because the function needs some value. A caller that asks for another
// command then gets std::bad_variant_access, which GoogleTest reports as a failure of that test.
Command good(const std::string& text) {
    const auto r = parseMessage(text, Grid);
    if (const auto* e = std::get_if<MessageError>(&r)) ADD_FAILURE() << text << " refused: " << e->text;
    return std::holds_alternative<Command>(r) ? std::get<Command>(r) : Command{PauseCmd{}};
}

// Walks the node code table instead of a list of its own, so a tool added to the table is tested
// without a change to the loop. Each message gets exactly the values its code prescribes, and is
// then sent once more with one value too many.
TEST(Messages, EveryToolOfTheNodeCodeTableParsesToItsCodeWithTheValuesItsCodeTakes) {
    int tools = 0;
    for (const Strelo::LB::MC::NodeCodeRow& row : Strelo::LB::MC::NodeCodeRows) {
        if (row.tool == nullptr) continue;
        SCOPED_TRACE(row.tool);
        ++tools;
        // The closing brace is left off on purpose: the members for velocity or density are
        // appended first, and the brace comes with the parse call or at the end of `foreign`.
        std::string text = std::string(R"({"type":"stroke","tool":")") + row.tool + R"(","shape":"line","points":[[1,1]])";
        if (Strelo::LB::MC::PrescribesVelocity(row)) text += R"(,"ux":0.02,"uy":-0.01)";
        if (Strelo::LB::MC::PrescribesDensity(row)) text += R"(,"density":1.1)";
        // std::get throws if the message was refused, so the checks below do not run on a command
        // of another type.
        const StrokeCmd stroke = std::get<StrokeCmd>(good(text + "}"));
        EXPECT_EQ(toolCode(stroke.tool), row.code);
        // Compares the characters; comparing the two pointers would depend on where the names are
        // stored.
        EXPECT_STREQ(toolName(stroke.tool), row.tool);
        // A value the code does not take is refused.
        const char* foreign = Strelo::LB::MC::PrescribesDensity(row) ? R"(,"ux":0.02,"uy":0})" : R"(,"density":1.1})";
        EXPECT_TRUE(std::holds_alternative<MessageError>(parseMessage(text + foreign, Grid)));
    }
    // Keeps the loop from passing emptily: if no row had a tool, each would be skipped and nothing
    // above would be checked.
    EXPECT_EQ(tools, 5);
    // Erasing has no code of its own, since the node it leaves depends on the base geometry, and
    // so it is not among the five tools counted above.
    EXPECT_EQ(toolCode(Tool::Erase), std::nullopt);
}

// The marker gives way to one option for each tool, with the marker's indentation, while the probe
// option that was already in the list stays behind them. Inlet and outlet carry an attribute that
// tells which values they take; erase follows the tools of the table and has none.
TEST(ToolOptions, ThePageListsEveryToolInPlaceOfItsMarkerWithTheValuesItsCodeTakes) {
    const std::string page = withToolOptions("<select id=\"tool\">\n    <!-- drawing tools -->\n    <option value=\"probe\">probe</option>\n</select>");
    EXPECT_EQ(page,
              "<select id=\"tool\">\n"
              "    <option value=\"wall\">wall</option>\n"
              "    <option value=\"fluid\">fluid</option>\n"
              "    <option value=\"inlet\" data-takes=\"velocity\">inlet</option>\n"
              "    <option value=\"outlet\" data-takes=\"density\">outlet</option>\n"
              "    <option value=\"outside\">outside</option>\n"
              "    <option value=\"erase\">erase</option>\n"
              "    <option value=\"probe\">probe</option>\n</select>");
    // Without the marker the text has to come back unchanged.
    EXPECT_EQ(withToolOptions("<p>no list</p>"), "<p>no list</p>");
}

// Covers the defaults as well as the values: a step without a count is one step, a stroke without
// a brush has width 1, and a view without a colormap gets Viridis. Where a bound depends on the
// grid, the last legal node, 65 or 17, is used.
TEST(Messages, GoodMessagesParseToTheirCommands) {
    EXPECT_TRUE(std::holds_alternative<PauseCmd>(good(R"({"type":"pause"})")));
    EXPECT_TRUE(std::holds_alternative<ResumeCmd>(good(R"( {"type" : "resume"} )")));
    EXPECT_TRUE(std::holds_alternative<StopCmd>(good(R"({"type":"stop"})")));
    EXPECT_TRUE(std::holds_alternative<RestartCmd>(good(R"({"type":"restart"})")));
    EXPECT_EQ(std::get<StepCmd>(good(R"({"type":"step"})")).count, 1);
    EXPECT_EQ(std::get<StepCmd>(good(R"({"type":"step","count":250})")).count, 250);
    EXPECT_DOUBLE_EQ(std::get<ViscosityCmd>(good(R"({"type":"physics","nu":0.02})")).nu, 0.02);
    EXPECT_DOUBLE_EQ(std::get<ReynoldsCmd>(good(R"({"type":"physics","re":1e2})")).re, 100.0);
    EXPECT_DOUBLE_EQ(std::get<VelocityCmd>(good(R"({"type":"physics","velocity":0.08})")).velocity, 0.08);
    EXPECT_EQ(std::get<CollisionCmd>(good(R"({"type":"physics","collision":"mrt"})")).collision,
              Strelo::LB::MC::Collision::MRT);
    // The magic value is optional. It is kept as given when present, and left empty when the
    // message names only the collision, so later code can tell "not given" from a number.
    const CollisionCmd trt = std::get<CollisionCmd>(good(R"({"type":"physics","collision":"trt","trt_magic":0.25})"));
    EXPECT_EQ(trt.collision, Strelo::LB::MC::Collision::TRT);
    EXPECT_EQ(trt.trtMagic, 0.25);
    EXPECT_EQ(std::get<CollisionCmd>(good(R"({"type":"physics","collision":"trt"})")).trtMagic, std::nullopt);

    const StrokeCmd wall = std::get<StrokeCmd>(good(R"({"type":"stroke","tool":"wall","shape":"line","brush":5,"points":[[0,0],[65,17]]})"));
    EXPECT_EQ(wall.tool, Tool::Wall);
    EXPECT_EQ(wall.shape, Shape::Line);
    EXPECT_EQ(wall.brush, 5);
    EXPECT_EQ(wall.points, (std::vector<Point>{{0, 0}, {65, 17}}));
    const StrokeCmd inlet = std::get<StrokeCmd>(
        good(R"({"type":"stroke","tool":"inlet","shape":"rect","points":[[1,1],[2,16]],"ux":0.05,"uy":-0.01})"));
    EXPECT_EQ(inlet.shape, Shape::Rectangle);
    EXPECT_DOUBLE_EQ(inlet.ux, 0.05);
    EXPECT_DOUBLE_EQ(inlet.uy, -0.01);
    EXPECT_EQ(inlet.brush, 1);
    const StrokeCmd outlet = std::get<StrokeCmd>(
        good(R"({"type":"stroke","tool":"outlet","shape":"disc","points":[[30,9],[33,9]],"density":1.02})"));
    EXPECT_EQ(outlet.shape, Shape::Disc);
    EXPECT_DOUBLE_EQ(outlet.density, 1.02);
    EXPECT_EQ(std::get<StrokeCmd>(good(R"({"type":"stroke","tool":"erase","shape":"line","points":[[3,4]]})")).tool,
              Tool::Erase);

    // A factor scales both sides: 2 turns 66 x 18 into 132 x 36, and 0.5 gives 33 x 9. A typed
    // width fixes the height by the same ratio, so nx = 99 is 1.5 times 66 and gives ny = 27.
    const ResizeCmd twice = std::get<ResizeCmd>(good(R"({"type":"resize","factor":2})"));
    EXPECT_EQ(twice.nx, 132);
    EXPECT_EQ(twice.ny, 36);
    const ResizeCmd half = std::get<ResizeCmd>(good(R"({"type":"resize","factor":0.5})"));
    EXPECT_EQ(half.nx, 33);
    EXPECT_EQ(half.ny, 9);
    const ResizeCmd typed = std::get<ResizeCmd>(good(R"({"type":"resize","nx":99})"));
    EXPECT_EQ(typed.nx, 99);
    EXPECT_EQ(typed.ny, 27);

    EXPECT_EQ(std::get<ProbeCmd>(good(R"({"type":"probe","x":65,"y":0})")).node, (Point{65, 0}));
    const ViewCmd v = std::get<ViewCmd>(good(R"({"type":"view","field":"vorticity","isolines":12,"arrows":"colour"})"));
    EXPECT_EQ(v.field, FieldKind::Vorticity);
    EXPECT_EQ(v.isolines, 12);
    EXPECT_EQ(v.arrows, Arrows::Colour);
    EXPECT_EQ(v.colormap, strelo_sim::Colormap::Viridis) << "without one, the default";
    EXPECT_EQ(std::get<ViewCmd>(good(R"({"type":"view","field":"speed","colormap":"jet"})")).colormap,
              strelo_sim::Colormap::Jet);
    EXPECT_EQ(std::get<AckCmd>(good(R"({"type":"ack","frame":41})")).frame, 41u);
    EXPECT_EQ(std::get<OpeningsCmd>(good(R"({"type":"openings","rule":"regularized"})")).rule,
              Strelo::LB::MC::Openings::Regularized);
    EXPECT_EQ(std::get<OpeningsCmd>(good(R"({"type":"openings","rule":"equilibrium"})")).rule,
              Strelo::LB::MC::Openings::Equilibrium);
    // Reads numbers with signs and exponents. The comparison is exact, so the parser has to give
    // the same double as the C++ literal.
    const BodyForceCmd force = std::get<BodyForceCmd>(good(R"({"type":"force","fx":-2e-5,"fy":3e-6})"));
    EXPECT_EQ(force.fx, -2e-5);
    EXPECT_EQ(force.fy, 3e-6);
    EXPECT_EQ(std::get<SmagorinskyCmd>(good(R"({"type":"smagorinsky","cs":0.17})")).cs, 0.17);
    EXPECT_EQ(std::get<SmagorinskyCmd>(good(R"({"type":"smagorinsky","cs":0})")).cs, 0.0) << "no model";
    // Runs through the table's own spellings, so a row added there is also required to parse.
    for (const Strelo::LB::MC::PeriodicEdgesRow& row : Strelo::LB::MC::PeriodicEdgesRows) {
        const std::string text = std::string(R"({"type":"periodic","edges":")") + row.spelling + "\"}";
        EXPECT_EQ(std::get<PeriodicCmd>(good(text)).edges, row.edges) << text;
    }
    for (const Strelo::LB::MC::WallsRow& row : Strelo::LB::MC::WallsRows) {
        const std::string text = std::string(R"({"type":"walls","rule":")") + row.spelling + "\"}";
        EXPECT_EQ(std::get<WallsCmd>(good(text)).rule, row.walls) << text;
    }
}

// The reply about a command names the message type it came as, for every type.
TEST(Messages, EveryCommandIsNamedByItsMessageType) {
    const char* const messages[] = {
        R"({"type":"pause"})", R"({"type":"resume"})", R"({"type":"step"})", R"({"type":"stop"})",
        R"({"type":"restart"})", R"({"type":"physics","nu":0.02})", R"({"type":"physics","re":100})",
        R"({"type":"physics","velocity":0.08})", R"({"type":"physics","collision":"trt"})",
        R"({"type":"stroke","tool":"wall","shape":"line","points":[[1,1]]})", R"({"type":"resize","factor":2})", R"({"type":"probe","x":1,"y":1})", R"({"type":"view","field":"speed"})",
        R"({"type":"openings","rule":"regularized"})", R"({"type":"ack","frame":1})", R"({"type":"periodic","edges":"x"})",
        R"({"type":"force","fx":1e-5,"fy":0})", R"({"type":"smagorinsky","cs":0.1})",
        R"({"type":"walls","rule":"interpolated"})"};
    // One flag for each alternative of Command, all false at first. The array's size follows the
    // variant, so a command added there without a message in the list above fails in the last
    // loop.
    bool seen[std::variant_size_v<Command>] = {};
    for (const char* text : messages) {
        SCOPED_TRACE(text);
        const Command command = good(text);
        seen[command.index()] = true;
        // The opening {"type":" is nine characters long, so the type name begins at offset 9 and
        // ends at the next quote. This works because the messages above put the type first and
        // without spaces.
        const std::string type = std::string(text).substr(9);
        EXPECT_EQ(std::string(commandName(command)), type.substr(0, type.find('"')));
    }
    // Several alternatives share the name "physics", so comparing names alone would not show that
    // each of them was reached; the flags by index do.
    for (std::size_t k = 0; k < std::size(seen); ++k) EXPECT_TRUE(seen[k]) << "no message of command " << k;
}

// Each text is compared by the start of its refusal, so a row can leave out wording that does not
// matter to it, such as the offset of some JSON errors. The start still names the message type and
// the member at fault, which is what the sender needs.
TEST(Messages, BadMessagesAreRefusedNamingWhatWasWrong) {
    struct Case {
        std::string text;
        std::string refusal;  // the start of the error text
    };
    // Offsets count from 0 and point at the offending byte: the object in the third row takes
    // bytes 0 to 15 and a blank follows, so the stray x is at 17. Ranges can have gaps or open
    // ends: isolines may be 0 or 2 to 100 but not 1, and a velocity of 0 is refused. Two inlet
    // components of 0.3 are judged together, as a speed of about 0.42. A factor of 0.125 is legal
    // in itself, but 18 rows shrink to 2, below the least size of 8.
    const Case cases[] = {
        {"", "invalid JSON at offset 0: expected a value"},
        {"[1,2]", "message: expected a JSON object"},
        {R"({"type":"pause"} x)", "invalid JSON at offset 17: expected the end"},
        {R"({"type":"pause",})", "invalid JSON at offset 16: expected a member name"},
        {R"({"type":"pause","type":"stop"})", "invalid JSON at offset 16: expected member names that occur once"},
        {R"({"type":"pause"} // comment)", "invalid JSON"},
        {"{\"type\":\"pa\nuse\"}", "invalid JSON at offset 11: expected no control character"},
        {R"({"type":"step","count":1e999})", "invalid JSON at offset 23: expected a finite number"},
        {R"({"type":"step","count":01})", "invalid JSON"},
        {R"({"type":"step","count":NaN})", "invalid JSON"},
        {std::string(9, '[') + std::string(9, ']'), "invalid JSON at offset 8: expected at most 8 levels"},
        {R"({"kind":"pause"})", "message: \"type\" is missing"},
        {R"({"type":7})", "message: \"type\" is missing"},
        {R"({"type":"explode"})", "message: unknown type \"explode\""},
        {R"({"type":"periodic","edges":"z"})", "periodic: \"edges\" is \"z\"; expected one of none, x, y, xy"},
        {R"({"type":"periodic"})", "periodic: \"edges\" is missing"},
        {R"({"type":"force","fx":0.02,"fy":0})", "force: \"fx\" is 0.02; expected -0.01 to 0.01"},
        {R"({"type":"force","fx":0})", "force: \"fy\" is missing"},
        {R"({"type":"smagorinsky","cs":0.6})", "smagorinsky: \"cs\" is 0.6; expected 0 to 0.5"},
        {R"({"type":"smagorinsky","cs":-0.1})", "smagorinsky: \"cs\" is -0.1; expected 0 to 0.5"},
        {R"({"type":"smagorinsky"})", "smagorinsky: \"cs\" is missing"},
        {R"({"type":"smagorinsky","cs":0.1,"model":"dynamic"})", "smagorinsky: unknown member \"model\""},
        {R"({"type":"pause","now":true})", "pause: unknown member \"now\"; expected no other member"},
        {R"({"type":"step","count":0})", "step: \"count\" is 0; expected 1 to 100000"},
        {R"({"type":"step","count":2.5})", "step: \"count\" is 2.5; expected an integer"},
        {R"({"type":"step","count":"3"})", "step: \"count\" must be an integer"},
        {R"({"type":"physics"})", "physics: expected exactly one of"},
        {R"({"type":"physics","nu":0.1,"re":10})", "physics: expected exactly one of"},
        {R"({"type":"physics","nu":0.5})", "physics: \"nu\" is 0.5; expected 0.0005 to 0.333333"},
        {R"({"type":"physics","nu":-0.01})", "physics: \"nu\" is -0.01"},
        {R"({"type":"physics","velocity":0})", "physics: \"velocity\" is 0; expected more than 0"},
        {R"({"type":"physics","velocity":0.9})", "physics: \"velocity\" is 0.9; expected 0 to 0.4"},
        {R"({"type":"physics","collision":"bgk"})",
         "physics: \"collision\" is \"bgk\"; expected \"lbgk\", \"mrt\" or \"trt\""},
        {R"({"type":"physics","collision":"lbgk","nu":0.1})", "physics: expected exactly one of"},
        {R"({"type":"physics","collision":"mrt","trt_magic":0.25})",
         "physics: MRT has no \"trt_magic\"; expected it with \"collision\": \"trt\""},
        {R"({"type":"physics","collision":"trt","trt_magic":0})", "physics: \"trt_magic\" must be a finite number above 0"},
        {R"({"type":"physics","collision":"trt","trt_magic":"big"})",
         "physics: \"trt_magic\" must be a finite number above 0"},
        {R"({"type":"physics","nu":0.1,"trt_magic":0.25})", "physics: \"trt_magic\" comes with \"collision\": \"trt\" only"},
        {R"({"type":"stroke","tool":"lava","shape":"line","points":[[1,1]]})",
         "stroke: \"tool\" is \"lava\"; expected one of wall, fluid, inlet, outlet, outside, erase"},
        {R"({"type":"stroke","tool":"wall","shape":"star","points":[[1,1]]})", "stroke: \"shape\" is \"star\""},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[]})", "stroke: 0 points; expected 1 to 2000"},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[[66,0]]})",
         "stroke: point 0 x is 66; expected 0 to 65"},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[[0,-1]]})", "stroke: point 0 y is -1; expected 0 to 17"},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[[0,1,2]]})", "stroke: point 0 must be an array [x, y]"},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[[0.5,1]]})", "stroke: point 0 x is 0.5; expected an integer"},
        {R"({"type":"stroke","tool":"wall","shape":"rect","points":[[0,1]]})", "stroke: a rect takes 2 points"},
        {R"({"type":"stroke","tool":"wall","shape":"line","brush":65,"points":[[0,1]]})",
         "stroke: \"brush\" is 65; expected 1 to 64"},
        {R"({"type":"stroke","tool":"wall","shape":"line","points":[[0,1]],"ux":0.1})",
         "stroke: \"ux\" and \"uy\" belong to the inlet tool only"},
        {R"({"type":"stroke","tool":"inlet","shape":"line","points":[[0,1]],"ux":0.1})", "stroke: \"uy\" is missing"},
        {R"({"type":"stroke","tool":"inlet","shape":"line","points":[[0,1]],"ux":0.3,"uy":0.3})",
         "stroke: the inlet speed is"},
        {R"({"type":"stroke","tool":"outlet","shape":"line","points":[[0,1]],"density":3})",
         "stroke: \"density\" is 3; expected 0.5 to 1.5"},
        {R"({"type":"stroke","tool":"fluid","shape":"line","points":[[0,1]],"density":1})",
         "stroke: \"density\" belongs to the outlet tool only"},
        {R"({"type":"resize"})", "resize: expected exactly one of \"factor\" and \"nx\""},
        {R"({"type":"resize","factor":2,"nx":100})", "resize: expected exactly one of"},
        {R"({"type":"resize","factor":100})", "resize: \"factor\" is 100; expected 0.125 to 8"},
        {R"({"type":"resize","factor":0.125})", "resize: gives 8 x 2 nodes; expected 8 to 2048"},
        {R"({"type":"resize","nx":5})", "resize: \"nx\" is 5; expected 8 to 2048"},
        {R"({"type":"resize","nx":66})", "resize: the grid already has 66 x 18 nodes"},
        {R"({"type":"probe","x":10})", "probe: \"y\" is missing"},
        {R"({"type":"probe","x":10,"y":18})", "probe: \"y\" is 18; expected 0 to 17"},
        {R"({"type":"view","field":"temperature"})", "view: \"field\" is \"temperature\""},
        {R"({"type":"view","field":"speed","isolines":1})", "view: \"isolines\" is 1; expected 0 (filled) or 2 to 100"},
        {R"({"type":"view","field":"speed","isolines":101})", "view: \"isolines\" is 101; expected 0 to 100"},
        {R"({"type":"ack","frame":-1})", "ack: \"frame\" is -1; expected a frame number"},
        {R"({"type":"openings","rule":"zou-he"})", "openings: \"rule\" is \"zou-he\""},
        {R"({"type":"openings"})", "openings: \"rule\" is missing"},
        {R"({"type":"walls","rule":"bouzidi"})", "walls: \"rule\" is \"bouzidi\""},
        {R"({"type":"walls"})", "walls: \"rule\" is missing"},
        {R"({"type":"walls","rule":"quadratic","q":0.5})", "walls: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parseMessage(c.text, Grid);
        // An accepted message ends the test here, because std::get below would throw on it. A
        // wrong wording is only noted, and the remaining rows still run.
        ASSERT_TRUE(std::holds_alternative<MessageError>(r));
        // substr stops at the end of a text shorter than the expected start, so such a refusal
        // compares as different and does not throw.
        EXPECT_EQ(std::get<MessageError>(r).text.substr(0, c.refusal.size()), c.refusal)
            << "the whole text: " << std::get<MessageError>(r).text;
    }
}

// The blanks between the bracket and the point are legal JSON and the stroke itself is valid, so
// its size is the one reason left to refuse it. The padding alone is as long as the cap, and the
// rest of the text takes it over.
TEST(Messages, AMessageOverTheSizeCapIsRefusedUnread) {
    const std::string huge = R"({"type":"stroke","tool":"wall","shape":"line","points":[)" +
                             std::string(MaxMessageBytes, ' ') + "[1,1]]}";
    const auto r = parseMessage(huge, Grid);
    ASSERT_TRUE(std::holds_alternative<MessageError>(r));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The refusal gives the real length of the message next to the cap.
    EXPECT_EQ(std::get<MessageError>(r).text.rfind("message: " + std::to_string(huge.size()) + " bytes; expected at most 65536", 0), 0u);
}

TEST(Json, ReadsStringsWithEscapesAndWritesThemBack) {
    const JsonValue v = parseJson(R"(["a\"b\\c\/\n\u00e9\ud83d\ude00", true, false, null, -0.5e1])");
    const JsonArray& a = std::get<JsonArray>(v.value);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(std::get<std::string>(a[0].value), "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(std::get<bool>(a[1].value));
    EXPECT_FALSE(std::get<bool>(a[2].value));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(a[3].value));
    EXPECT_EQ(std::get<double>(a[4].value), -5.0);
    // Three strings that must throw: a low surrogate without its high half, an escape that JSON
    // does not have, and a string that is never closed.
    EXPECT_THROW(parseJson(R"("\ude00")"), JsonError);
    EXPECT_THROW(parseJson(R"("\x")"), JsonError);
    EXPECT_THROW(parseJson("\"open"), JsonError);

    EXPECT_EQ(jsonString("q\"\\\n\x01"), "\"q\\\"\\\\\\n\\u0001\"");
    // The tab and the byte 0x1f have to be escaped on the way out, since the parser refuses raw
    // control characters inside a string.
    const std::string round = jsonString("tab\there \"quoted\" \x1f");
    EXPECT_EQ(std::get<std::string>(parseJson(round).value), "tab\there \"quoted\" \x1f");
    // The number is written in short form, 0.1 and not the long decimal expansion of the nearest
    // double.
    EXPECT_EQ(jsonNumber(0.1), "0.1");
    // Short must not cost precision: 1/3 has no finite decimal form, so enough digits have to be
    // written for the same double to be read back, and the comparison is exact.
    EXPECT_EQ(std::get<double>(parseJson(jsonNumber(1.0 / 3.0)).value), 1.0 / 3.0);
}

}  // namespace
}  // namespace strelo_live
