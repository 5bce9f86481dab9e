// run.json and the output folder's claim.

#include "RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "apps/host/OutputFiles.h"
#include "apps/host/Forces.h"
#include "apps/host/Probes.h"
#include "Restart.h"
#include "platform/Files.h"

namespace strelo_sim {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when the byte there starts none.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // The cast matters: where plain char is signed, a byte such as 0xC3 would compare as negative
    // and match none of the ranges below. `at` must be a valid index, as the lead byte is read
    // without a check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead; a third or fourth byte is held to
    // 0x80..0xBF by the loop at the end. For example, ED A0 80 would encode a surrogate: the lead
    // ED lowers `high` to 0x9F, so A0 is refused and the result is 0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 upwards end here, but so does plain ASCII, so a caller
        // has to handle bytes below 0x80 itself before asking.
        return 0;
    }
    // The size test comes first, so that a sequence cut off by the end of the text is refused
    // before its missing bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// A JSON string of `text`; a byte that is not part of well-formed UTF-8 (a file name may hold
// any byte) becomes U+FFFD, so that the record stays valid UTF-8.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
            } else {
                out.append(text, i, length);
                // The loop's own ++i takes the last step, hence one less than the length.
                i += length - 1;
            }
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Two numbers in brackets. Built by appending: g++ 12 warns falsely (-Wrestrict) on a literal
// plus a string at -O3.
std::string pairJson(long long a, long long b) {
    std::string j = "[";
    j.append(std::to_string(a)).append(", ").append(std::to_string(b)).append("]");
    return j;
}

std::string nodeJson(NodeIndex n) { return pairJson(n.x, n.y); }

const char* vtkFormatName(const RunPlan& plan) {
    // The ASCII format is decided first, so --vtk-compress has no effect on the name written for
    // it.
    if (plan.options.vtkFormat == VtkFormat::Ascii) return "ascii";
    return plan.options.vtkCompress ? "binary-zlib" : "binary";
}

// `format` is called only when there is a value, and may be a lambda or a plain function such as
// nodeJson; an empty optional becomes the JSON word null, without quotes.
template <class T, class F>
std::string optionalJson(const std::optional<T>& value, F&& format) {
    return value ? format(*value) : std::string("null");
}

bool allDigits(const std::string& text) {
    return text.size() >= 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stem>_<six digits or more>.<extension>", as numberedName writes them.
bool isNumbered(const std::string& name, const std::string& stem, const std::string& extension) {
    const std::string head = stem + "_";
    const std::string tail = "." + extension;
    // The length test keeps head and tail from overlapping and leaves at least one character
    // between them. For "flow_000120.vti" the head takes 5 characters, the tail 4, and the 6 left
    // are the digits; "flow_00120.vti" leaves only 5 and is refused by allDigits.
    if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    return allDigits(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

}  // namespace

std::string isoUtc(std::chrono::system_clock::time_point when) {
    // The text has whole seconds only. gmtime_r fills the caller's own struct, where gmtime would
    // share a static one between threads, and the result is UTC, as the closing Z states.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Builds the whole text in memory from the plan and the record. The layout is a contract with
// RecordReader further down, which is no general JSON parser: a later run with --overwrite reads
// back program, pid, every, steps, files, step_files and step_files_steps, so renaming or
// reformatting these keys makes removeEarlierRunFiles refuse the folder.
std::string runRecordJson(const RunPlan& plan, const RunRecord& record) {
    const auto number = [](double v) { return jsonNumber(v); };
    const auto integer = [](long long v) { return std::to_string(v); };
    std::string probes = "[";
    for (std::size_t i = 0; i < plan.options.probes.size(); ++i) probes += (i > 0 ? ", " : "") + nodeJson(plan.options.probes[i]);
    probes += "]";
    std::string actions = "[";
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const SteeringAction& a = plan.actions[i];
        // The first piece must be a std::string, since two character pointers cannot be added.
        actions += std::string(i > 0 ? ", " : "") + "{\"step\": " + std::to_string(a.step) + ", \"kind\": \"" +
                   (a.kind == SteeringAction::Kind::Resize ? "resize" : "edit") +
                   "\", \"description\": " + jsonString(a.description) + "}";
    }
    actions += "]";
    // The order of the tests decides: no exit status yet means the run is still going, and 0 and
    // 130 win over `diskFull`, which therefore only tells apart the other exit statuses.
    const std::string status = !record.exitStatus         ? "running"
                               : *record.exitStatus == 0   ? "done"
                               : *record.exitStatus == 130 ? "interrupted"
                               : record.diskFull           ? "disk_full"
                                                           : "failed";
    // Produces ["a", "b"] with exactly one comma and one space between names, the only separator
    // that RecordReader::names accepts.
    const auto names = [](const std::vector<std::string>& list) {
        std::string text = "[";
        for (std::size_t i = 0; i < list.size(); ++i) text += (i > 0 ? ", " : "") + jsonString(list[i]);
        return text + "]";
    };
    std::string j = "{\n";
    // One key per line, indented by two spaces, with ": " before the value: RecordReader::value
    // searches for just this text. `last` leaves out the comma, which JSON does not allow after
    // the final member, so it belongs to the last call alone and a new field goes before that one.
    const auto field = [&j](const char* name, const std::string& value, bool last = false) {
        j += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
    };
    field("program", jsonString("strelo-sim"));
    field("version", jsonString(STRELO_VERSION));
    field("status", jsonString(status));
    field("exit_status", optionalJson(record.exitStatus, integer));
    field("message", record.message.empty() ? "null" : jsonString(record.message));
    field("start", jsonString(isoUtc(record.start)));
    field("end", record.end ? jsonString(isoUtc(*record.end)) : "null");
    field("steps_done", std::to_string(record.stepsDone));
    field("case", jsonString(plan.caseName));
    field("grid", pairJson(plan.geometry->SizeX(), plan.geometry->SizeY()));
    field("spacing", jsonNumber(plan.geometry->Spacing()));
    field("nu", jsonNumber(plan.nu));
    field("tau", jsonNumber(plan.tau));
    field("reynolds", optionalJson(plan.reynolds, number));
    field("velocity", jsonNumber(plan.velocity));
    field("reference_velocity", jsonNumber(plan.referenceVelocity));
    field("inlet_profile", plan.inletProfile ? jsonString(*plan.inletProfile == InletProfile::Parabolic ? "parabolic"
                                                                                                        : "uniform")
                                             : "null");
    field("world_velocity", optionalJson(plan.worldVelocity, number));
    field("lid_plane_offset", optionalJson(plan.lidPlaneOffset, number));
    field("collision", jsonString(Strelo::LB::MC::CollisionSpelling(plan.options.collision)));
    field("mrt_flux_rate", optionalJson(plan.options.mrtFluxRate, number));
    // Unlike the optional values around it, this key is left out altogether for the other
    // collisions instead of being null. For TRT the default is written when no value was given, so
    // that the record names the number itself.
    if (plan.options.collision == Collision::TRT)
        field("trt_magic", number(plan.options.trtMagic.value_or(Strelo::LB::MC::DefaultTrtMagic)));
    field("openings", jsonString(Strelo::LB::MC::OpeningsSpelling(plan.options.openings)));
    field("walls", jsonString(Strelo::LB::MC::WallsSpelling(plan.options.walls)));
    field("periodic", jsonString(Strelo::LB::MC::PeriodicEdgesSpelling(plan.options.periodic)));
    field("body_force", plan.options.bodyForce ? "[" + jsonNumber(plan.options.bodyForce->first) + ", " +
                                                     jsonNumber(plan.options.bodyForce->second) + "]"
                                               : std::string("null"));
    field("smagorinsky", jsonNumber(plan.options.smagorinsky));  // 0: no subgrid model
    field("steps", std::to_string(plan.steps));
    field("every", std::to_string(plan.every));
    field("output_node", optionalJson(plan.outputNode, nodeJson));
    field("probes", probes);
    field("probe_every", std::to_string(plan.probeEvery));
    field("until_steady", optionalJson(plan.options.untilSteady, number));
    field("field", jsonString(fieldName(plan.picture.field)));
    field("isolines", std::to_string(plan.picture.isolines));
    field("vectors", jsonString(vectorName(plan.picture.vectors)));
    field("scaling", optionalJson(plan.picture.scaling, integer));
    field("svg", plan.picture.svg ? "true" : "false");
    field("vtk", plan.options.vtk ? "true" : "false");
    field("vtk_format", jsonString(vtkFormatName(plan)));
    field("steering", actions);
    field("forces", plan.forces ? "true" : "false");
    // `plan.forces` is dereferenced only behind its test; without --forces the settings are null,
    // while "forces" itself is false.
    field("forces_every", plan.forces ? integer(plan.forces->every) : "null");
    field("forces_reference_length", plan.forces ? number(plan.forces->length) : "null");
    field("forces_reference_velocity", plan.forces ? number(plan.forces->velocity) : "null");
    field("checkpoint_every", optionalJson(plan.options.checkpointEvery, integer));
    field("restart", plan.options.restart ? jsonString(plan.options.restart->string()) : "null");
    field("start_step", std::to_string(plan.startStep));
    field("overwrite", plan.options.overwrite ? "true" : "false");
    // Needed after the run as well: isTemporaryOf recognises temporaries left in the folder by
    // this process number.
    field("pid", std::to_string(record.pid));
    field("files", names(record.files));
    field("step_files", names(record.stepFiles));
    // `stepFilesTo` is read only when `stepFilesFrom` is set; null tells a later --overwrite that
    // no numbered file belongs to this run.
    field("step_files_steps",
          record.stepFilesFrom ? pairJson(*record.stepFilesFrom, record.stepFilesTo) : std::string("null"));
    field("out", jsonString(plan.options.out.string()));
    field("threads", optionalJson(plan.options.threads, integer));
    // The set asked for in the options goes before the one held in the record; when both are empty
    // the value is null.
    const std::string instructionSet = plan.options.instructionSet ? *plan.options.instructionSet : record.instructionSet;
    field("instruction_set", instructionSet.empty() ? "null" : jsonString(instructionSet), true);
    return j + "}\n";
}

namespace {

// Writes `contents` over `file` in the blocks it already has, for a disk that takes no new
// file: only when they hold it, so that a record is never left cut by the write itself.
bool overwriteInPlace(const std::filesystem::path& file, std::string_view contents) {
    // Opened without O_TRUNC, which would give back the very blocks this relies on, and without
    // O_CREAT, so a missing record means failure. O_NOFOLLOW refuses a symbolic link in the
    // record's place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // st_blocks counts units of 512 bytes, whatever the block size of the file system. A record of
    // 3000 bytes with 8 such units has room for 4096, so a new text of 3100 bytes goes ahead and
    // one of 4200 is refused before a byte is changed.
    bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                contents.size() <= static_cast<std::uintmax_t>(st.st_blocks) * 512u;
    for (std::size_t at = 0; done && at < contents.size();) {
        // pwrite may take only part of the text, so `at` moves on by what was written. An
        // interrupted call is repeated; a result of 0 counts as failure, as the loop could
        // otherwise run forever.
        const ssize_t n = ::pwrite(fd, contents.data() + at, contents.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) done = false;
        else at += static_cast<std::size_t>(n);
    }
    // Sets the length only after all bytes are in place, which drops the tail of a longer earlier
    // record; otherwise its last lines would follow the new closing brace.
    done = done && ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0;
    // The descriptor is closed on failure too, because close stands before `done` in the
    // condition, and an error reported by close also counts as failure.
    return ::close(fd) == 0 && done;
}

}  // namespace

void writeRunRecord(const RunPlan& plan, const RunRecord& record) {
    const std::filesystem::path file = plan.options.out / RunRecordName;
    const std::string json = runRecordJson(plan, record);
    try {
        writeFileWhole(file, json);
    } catch (const Strelo::Platform::FileWriteError& e) {
        // Only a full disk leads to the write in place. Any other error, or a failed write in
        // place, passes on the original FileWriteError, so the caller sees the first cause.
        if (!Strelo::Platform::IsOutOfSpace(e.Error()) || !overwriteInPlace(file, json)) throw;
    }
}

// Gives for example "flow_<step>.vti" for "flow" and "vti". stepOf splits such a pattern at
// "<step>" again, and the angle brackets are why RecordReader::names admits them.
std::string stepFilePattern(std::string_view stem, std::string_view extension) {
    std::string pattern(stem);
    pattern.append("_<step>.").append(extension);
    return pattern;
}

// The one list of names a run may write, used both to refuse an occupied folder and to limit what
// --overwrite removes. A new kind of output file has to be added here, or checkOutputFolderIsFree
// overlooks it and isRecorded keeps it even when the record lists it.
bool isRunFileName(const std::string& name) {
    for (const char* fixed :
         {RunRecordName, CheckpointFileName, "flow.pvd", ProbeFileName, ForceFileName, OutputNodeLogName})
        if (name == fixed) return true;
    if (isNumbered(name, "flow", "vti")) return true;
    for (const Field f : AllFields)
        if (isNumbered(name, fieldName(f), "png") || isNumbered(name, fieldName(f), "svg")) return true;
    return false;
}

std::vector<std::filesystem::path> runFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // A folder that does not exist yet, or cannot be examined, gives an empty list and no
    // exception.
    if (!std::filesystem::is_directory(folder, ec)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (!entry.is_directory(ec) && isRunFileName(entry.path().filename().string())) found.push_back(entry.path());
    // Directory order is unspecified; sorting makes the names quoted in the error message the same
    // each time.
    std::sort(found.begin(), found.end());
    return found;
}

void checkOutputFolderIsFree(const RunPlan& plan) {
    if (plan.options.overwrite) return;
    const std::vector<std::filesystem::path> found = runFilesIn(plan.options.out);
    if (found.empty()) return;
    std::string names;
    // At most three names are quoted: with five files found, the message gives the count 5, the
    // first three names and then "...".
    for (std::size_t i = 0; i < found.size() && i < 3; ++i)
        names += (i > 0 ? ", " : "") + found[i].filename().string();
    if (found.size() > 3) names += ", ...";
    throw UsageError("--out: \"" + plan.options.out.string() + "\" holds " + std::to_string(found.size()) +
                     (found.size() == 1 ? " file" : " files") + " of another run (" + names +
                     "); expected a new or empty folder, or --overwrite to replace them");
}

namespace {

// The record of the files of an earlier run, as read back from its run.json.
struct EarlierFiles {
    // The process number is matched against the names of temporaries only; no process is looked up
    // or signalled with it.
    long long pid = 0;
    long long every = 1;
    long long steps = 0;
    std::vector<std::string> files;
    std::vector<std::string> stepFiles;
    std::optional<std::pair<long long, long long>> stepRange;
};

// Reads what removeEarlierRunFiles needs from a run.json this program wrote (one key a line);
// throws std::runtime_error naming what is missing or malformed.
class RecordReader {
public:
    explicit RecordReader(std::string text) : mText(std::move(text)) {}

    // The text of `key`'s value, without the comma that ends its line.
    std::string_view value(std::string_view key) const {
        // The newline, the indent and both quotes make the match exact: "every" does not find
        // "probe_every", nor "step_files" the longer "step_files_steps". The newline before the
        // first key is the one after the opening brace. Text inside a value cannot match, since
        // jsonString escapes newlines.
        const std::string head = "\n  \"" + std::string(key) + "\": ";
        const std::size_t at = mText.find(head);
        if (at == std::string::npos) fail(key, "is missing");
        const std::size_t from = at + head.size();
        const std::size_t end = std::min(mText.find('\n', from), mText.size());
        // The view points into mText, so it is valid only while the reader lives.
        std::string_view v(mText.data() + from, end - from);
        if (!v.empty() && v.back() == ',') v.remove_suffix(1);
        return v;
    }

    long long integer(std::string_view key, long long min) const { return number(key, value(key), min); }

    // A list of file names: letters, digits, '_', '-', '.', '<' and '>', nothing to escape.
    std::vector<std::string> names(std::string_view key) const {
        std::string_view v = value(key);
        if (v.size() < 2 || v.front() != '[' || v.back() != ']') fail(key, "is not a list of names");
        // With the brackets gone, each pass takes one quoted name. For "run.json", "flow.pvd" the
        // first closing quote is at 9, the name is the 8 characters before it, and 10 characters
        // are dropped; the next pass must then begin with the comma and space. An empty list gives
        // an empty vector.
        v = v.substr(1, v.size() - 2);
        std::vector<std::string> list;
        while (!v.empty()) {
            if (!list.empty()) {
                if (v.substr(0, 2) != ", ") fail(key, "is not a list of names");
                v.remove_prefix(2);
            }
            // Searching from 1 skips the opening quote. A closing quote at 1 would mean an empty
            // name, which is refused, as is a trailing comma, because nothing is left after it.
            const std::size_t end = v.size() < 2 || v.front() != '"' ? std::string_view::npos : v.find('"', 1);
            if (end == std::string_view::npos || end == 1) fail(key, "is not a list of names");
            const std::string_view name = v.substr(1, end - 1);
            // No slash is admitted, so an entry is a bare name in the output folder and never a
            // path out of it.
            if (!std::all_of(name.begin(), name.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.' || c == '<' || c == '>';
                }))
                fail(key, "names a file that strelo-sim does not write");
            list.emplace_back(name);
            v.remove_prefix(end + 1);
        }
        return list;
    }

    // null, or "[a, b]" with 0 <= a <= b.
    std::optional<std::pair<long long, long long>> range(std::string_view key) const {
        const std::string_view v = value(key);
        if (v == "null") return std::nullopt;
        const std::size_t comma = v.find(", ");
        if (v.size() < 6 || v.front() != '[' || v.back() != ']' || comma == std::string_view::npos)
            fail(key, "is not null or two steps");
        const long long a = number(key, v.substr(1, comma - 1), 0);
        // The first number is passed as the minimum of the second, which refuses a reversed range.
        // In "[100, 250]" the comma is at 4, so the numbers are the 3 characters from 1 and the 3
        // from 6.
        const long long b = number(key, v.substr(comma + 2, v.size() - comma - 3), a);
        return std::make_pair(a, b);
    }

private:
    [[noreturn]] static void fail(std::string_view key, const std::string& what) {
        throw std::runtime_error("\"" + std::string(key) + "\" " + what);
    }

    static long long number(std::string_view key, std::string_view text, long long min) {
        long long n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // from_chars stops at the first character it cannot use, so the end must be checked as
        // well: "12x" would otherwise read as 12. An empty text and a number too large for long
        // long are reported through `ec`.
        if (ec != std::errc() || end != text.data() + text.size() || n < min)
            fail(key, "is not a whole number of at least " + std::to_string(min));
        return n;
    }

    std::string mText;
};

EarlierFiles readEarlierFiles(const std::filesystem::path& record) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a regular file is refused here too.
    const std::filesystem::file_status status = std::filesystem::symlink_status(record, ec);
    if (!std::filesystem::is_regular_file(status)) throw std::runtime_error("it is not a regular file");
    constexpr std::uintmax_t MaxRecordBytes = 1 << 20;
    // The limit of 1048576 bytes is checked before reading, as the whole file is then held in
    // memory.
    if (std::filesystem::file_size(record, ec) > MaxRecordBytes || ec)
        throw std::runtime_error("it is larger than a record of a run");
    std::ifstream in(record, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) throw std::runtime_error("it cannot be read");
    const RecordReader r(std::move(text));
    // The value is compared as written, quotes included. This stands before the other keys, so
    // that a run.json of some other program is named as such and not as a record with a missing
    // "pid".
    if (r.value("program") != "\"strelo-sim\"") throw std::runtime_error("it is not the record of a strelo-sim run");
    EarlierFiles e;
    e.pid = r.integer("pid", 0);
    // The minimum of 1 matters beyond the check: isRecorded takes a remainder by `every`, and 0
    // would divide by zero.
    e.every = r.integer("every", 1);
    e.steps = r.integer("steps", 1);
    e.files = r.names("files");
    e.stepFiles = r.names("step_files");
    e.stepRange = r.range("step_files_steps");
    return e;
}

// The step of `name` when it is "<stem>_<digits>.<extension>" of `pattern` ("<stem>_<step>.<extension>").
std::optional<long long> stepOf(const std::string& name, const std::string& pattern) {
    const std::size_t mark = pattern.find("<step>");
    if (mark == std::string::npos) return std::nullopt;
    const std::string head = pattern.substr(0, mark);
    const std::string tail = pattern.substr(mark + 6);
    // The name must be longer than head and tail together, so at least one character lies between
    // them and `*first` below can be read.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const char* first = name.data() + head.size();
    const char* last = name.data() + name.size() - tail.size();
    long long step = 0;
    const auto [end, ec] = std::from_chars(first, last, step);
    // The digit test refuses a minus sign, which from_chars would accept. Leading zeros do no
    // harm: "000120" is read as decimal 120.
    if (ec != std::errc() || end != last || *first < '0' || *first > '9') return std::nullopt;
    return step;
}

// True for a temporary of process `pid`: ".<name>.tmp-<pid>-<n>".
bool isTemporaryOf(const std::string& name, long long pid) {
    // For process 4711, ".run.json.tmp-4711-3" matches. The dash after the number keeps process 47
    // from claiming the files of 4711, and the rest of the name must be one or more digits.
    const std::string mark = ".tmp-" + std::to_string(pid) + "-";
    const std::size_t at = name.rfind(mark);
    if (name.size() < 2 || name.front() != '.' || at == std::string::npos || at == 0) return false;
    const std::size_t digits = at + mark.size();
    return digits < name.size() &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Decides whether one directory entry belongs to the earlier run. Temporaries are tested first,
// since isRunFileName does not know their names; any other file must both look like a run's file
// and be covered by the record, by name or by step.
bool isRecorded(const EarlierFiles& e, const std::string& name) {
    if (isTemporaryOf(name, e.pid)) return true;
    if (!isRunFileName(name)) return false;
    if (std::find(e.files.begin(), e.files.end(), name) != e.files.end()) return true;
    if (!e.stepRange) return false;
    for (const std::string& pattern : e.stepFiles) {
        const std::optional<long long> step = stepOf(name, pattern);
        // A step in the range must also be one at which files were due. With every = 100, steps =
        // 250 and the range 100 to 250, files of steps 100, 200 and 250 match, while one of step
        // 150 is left alone.
        if (step && *step >= e.stepRange->first && *step <= e.stepRange->second &&
            (*step % e.every == 0 || *step == e.steps))
            return true;
    }
    return false;
}

}  // namespace

// The counterpart of checkOutputFolderIsFree: that one acts without --overwrite, this one only
// with it. It must run before the new run replaces run.json, because the old record is what tells
// which files may go.
void removeEarlierRunFiles(const RunPlan& plan) {
    if (!plan.options.overwrite) return;
    const std::filesystem::path record = plan.options.out / RunRecordName;
    std::error_code ec;
    // Without a run.json nothing is removed, not even files with a run's names. A dangling link
    // counts as present and is then refused by readEarlierFiles.
    if (!std::filesystem::exists(std::filesystem::symlink_status(record, ec))) return;
    EarlierFiles earlier;
    try {
        earlier = readEarlierFiles(record);
    } catch (const std::runtime_error& e) {
        // Thrown before any file is touched, so an unreadable record leaves the folder as it was.
        throw UsageError("--overwrite: \"" + record.string() + "\" does not tell which files are its run's (" +
                         e.what() + "); expected the run.json of a strelo-sim run, or remove the earlier files "
                                    "yourself");
    }
    // Names are gathered first and removed afterwards, since it is unspecified whether a directory
    // iterator sees changes made while it runs.
    std::vector<std::filesystem::path> doomed;
    for (const auto& entry : std::filesystem::directory_iterator(plan.options.out, ec)) {
        // Only regular files: a symbolic link or a folder was never written by a run.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (!isRecorded(earlier, entry.path().filename().string())) continue;
        const bool read = std::any_of(plan.inputs.begin(), plan.inputs.end(), [&](const std::filesystem::path& input) {
            std::error_code ignored;
            // Compares the files themselves and not their paths, so a checkpoint in the output
            // folder is kept however its path was spelled on the command line. A comparison that
            // fails counts as no match.
            return std::filesystem::equivalent(entry.path(), input, ignored);
        });
        if (!read) doomed.push_back(entry.path());
    }
    for (const std::filesystem::path& file : doomed) {
        // A file that has vanished in the meantime is no error. A real failure stops here, with
        // the files before it already gone.
        std::filesystem::remove(file, ec);
        if (ec)
            throw UsageError("--overwrite: cannot remove \"" + file.string() + "\" (" + ec.message() +
                             "); expected a folder whose files can be replaced");
    }
}

}  // namespace strelo_sim
