/*
 * Starts a program, gathers what it prints until both of its output pipes close or the deadline
 * passes, and then reports how it ended. The rest turns output files into values a test can
 * compare: a .vti file is read into one string, its XML part is parsed into a flat list of
 * elements, and that list tells where each array lies and how to decode it. How the child ends is
 * returned in a result, while errors the readers detect are thrown as exceptions. The functions
 * share no state and can be called in any order.
 */
#pragma once
// Runs the built strelo-sim as a child process with captured output and a deadline, and the
// small readers the end-to-end tests check its files with (PNG through Cairo, a minimal XML
// reader, and a .vti reader for ASCII, raw appended and zlib-compressed arrays).

#include <cairo.h>
#include <fcntl.h>
#include <zlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace strelo_sim_test {

// A child killed at the deadline normally has timedOut set, exitCode still -1 and termSignal
// SIGKILL; the output gathered until then is kept.
struct RunResult {
    int exitCode = -1;   // the status of a normal exit, -1 otherwise
    int termSignal = 0;  // the signal that ended the child, 0 otherwise
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Called with the standard output gathered so far; returning true sends the interrupt signal
// (SIGINT unless another is given) once.
using InterruptWhen = std::function<bool(const std::string& out)>;

// Runs `program args...` in `workdir` with LC_ALL=C, stdout and stderr piped, and waits for
// its end, at most `timeout`; a child still running then is killed and `timedOut` set. A
// positive `fileSizeLimit` is the child's limit of bytes per file (as `ulimit -f` sets it).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workdir,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120),
                            const InterruptWhen& interruptWhen = {}, int interruptSignal = SIGINT,
                            long long fileSizeLimit = 0) {
    // Index 0 is the end to read from and index 1 the end to write to.
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    // Owns the text that the argv pointers refer to, so it must not change once they are taken.
    // Both are built before the fork, which leaves the child nothing to allocate. The program's
    // path is also its first argument, and execv needs the null at the end.
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        // The folder changes before execv, so a relative program path is looked up from workdir.
        // Exit codes 126 and 127 may come from here: 126 for a failed folder change or limit, 127
        // for a program that could not be started. _exit skips the exit handlers and buffered
        // output copied from the parent.
        if (::chdir(workdir.c_str()) != 0) ::_exit(126);
        if (fileSizeLimit > 0) {
            // Soft and hard limit are set alike, so an unprivileged child cannot raise its limit
            // again. A write beyond it raises SIGXFSZ, or fails with EFBIG if that signal is
            // ignored.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::setenv("LC_ALL", "C", 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool interrupted = false;
    // Both streams are watched together, so a child cannot get stuck on one full pipe while the
    // other is being read. The parent has closed its own write ends by now; otherwise the end of
    // the output would never be seen.
    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    int open = 2;
    while (open > 0) {
        // Worked out anew on each turn, so the timeout covers the whole run and not each wait.
        // Parts of a millisecond are cut off: with 0.4 ms left the count is 0 and the deadline has
        // passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // A signal to the test process may break off the wait; that is no error, and the next turn
        // waits for the time still left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP has to count too, since it may be the only event once the child has closed
            // its end; the read then returns 0 and the pipe is retired below.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the entry can stay where it is and index 0
                // goes on meaning standard output.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
        // Asked after each wait, also when only stderr had news or nothing came. The loop goes on
        // after the signal, so what the child prints while it shuts down is captured as well.
        if (!interrupted && interruptWhen && interruptWhen(result.out)) {
            ::kill(pid, interruptSignal);
            interrupted = true;
        }
    }
    // Pipes are still open here only if the loop was left early.
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Collects the child's status, which also keeps it from remaining as a zombie. An ended child
    // has either exited or been ended by a signal, so one of the two fields keeps its default.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    return result;
}

// A decoded PNG.
class PngImage {
public:
    explicit PngImage(const std::filesystem::path& file)
        : mSurface(cairo_image_surface_create_from_png(file.c_str()), cairo_surface_destroy) {
        // Cairo reports a failure through the status of the surface it returns, not through a null
        // pointer. The member already owns that surface, so it is released when the constructor
        // throws.
        if (cairo_surface_status(mSurface.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error("cannot decode " + file.string() + ": " +
                                     cairo_status_to_string(cairo_surface_status(mSurface.get())));
    }
    int Width() const { return cairo_image_surface_get_width(mSurface.get()); }
    int Height() const { return cairo_image_surface_get_height(mSurface.get()); }
    // The caller keeps x and y inside the image; nothing checks them here. A pixel is a 32-bit
    // word in the machine's byte order with red in bits 16 to 23, so 0xFF0033FF gives 0, 51, 255.
    // The top byte, alpha, is dropped. Rows start a stride apart, which may be more than 4 bytes
    // times the width.
    Strelo::Platform::Color At(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(mSurface.get());
        std::uint32_t pixel = 0;
        std::memcpy(&pixel,
                    data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(mSurface.get()) + x * 4, 4);
        return Strelo::Platform::Color::FromArgb(static_cast<int>((pixel >> 16) & 0xFF),
                                                 static_cast<int>((pixel >> 8) & 0xFF), static_cast<int>(pixel & 0xFF));
    }

private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> mSurface;
};

// Writes a PNG of `rows` (0xRRGGBB, top row first) for masks.
inline void writeMaskPng(const std::filesystem::path& file, const std::vector<std::vector<std::uint32_t>>& rows) {
    // There must be at least one row, and each row must be as long as the first, which sets the
    // width.
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows.front().size());
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
    // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards, so
    // that it does not go on with older content.
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t pixel = 0xFF000000u | rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, &pixel, 4);
        }
    cairo_surface_mark_dirty(s.get());
    if (cairo_surface_write_to_png(s.get(), file.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + file.string());
}

// A minimal XML reader: checks that tags nest and attributes are quoted, and collects every
// element with its attributes and the words of its text.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> tokens;  // the whitespace-separated words of its text
    std::vector<std::string> path;    // names of the enclosing elements, outermost first
};

// Elements are listed in the order of their opening tags, so the first one is the root, which
// readVti relies on. Entities such as &lt; are left as they are written.
inline std::vector<XmlElement> readXml(const std::string& text) {
    std::vector<XmlElement> elements;
    // Indices and not pointers, because the list moves its elements when it grows.
    std::vector<std::size_t> open;  // indices into elements
    std::size_t i = 0;
    // Holds i by reference, so each message gives the position the reader has reached.
    auto fail = [&](const std::string& why) { throw std::runtime_error("XML at " + std::to_string(i) + ": " + why); };
    if (text.compare(0, 5, "<?xml") == 0) {
        i = text.find("?>");
        if (i == std::string::npos) fail("unterminated prolog");
        i += 2;
    }
    bool rootSeen = false;
    while (i < text.size()) {
        // Text is split into words, so blanks and line breaks between tags leave no trace, even
        // outside the root. At the end of the document next is npos, and substr then takes all
        // that remains.
        if (text[i] != '<') {
            const std::size_t next = text.find('<', i);
            const std::string chunk = text.substr(i, next - i);
            std::istringstream words(chunk);
            std::string word;
            while (words >> word) {
                if (open.empty()) fail("text outside the root element");
                elements[open.back()].tokens.push_back(word);
            }
            if (next == std::string::npos) break;
            i = next;
            continue;
        }
        // Checked before ordinary tags, because a comment may itself contain '>'.
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) fail("unterminated comment");
            i = end + 3;
            continue;
        }
        // The first '>' ends the tag, so an attribute's value must not contain one.
        const std::size_t close = text.find('>', i);
        if (close == std::string::npos) fail("unterminated tag");
        std::string tag = text.substr(i + 1, close - i - 1);
        i = close + 1;
        if (!tag.empty() && tag[0] == '/') {
            const std::string name = tag.substr(1);
            // A closing tag must name the innermost open element exactly; a blank before its '>'
            // already counts as a mismatch.
            if (open.empty() || elements[open.back()].name != name) fail("mismatched </" + name + ">");
            open.pop_back();
            continue;
        }
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        // The slash is removed first, or it would end up in the name of a tag without attributes,
        // such as "Piece/".
        if (selfClosing) tag.pop_back();
        // Without attributes p is npos, the name is the whole tag and the loop below does not run.
        std::size_t p = tag.find_first_of(" \t\n");
        XmlElement e;
        e.name = tag.substr(0, p);
        if (e.name.empty()) fail("empty tag name");
        for (std::size_t o : open) e.path.push_back(elements[o].name);
        while (p != std::string::npos && p < tag.size()) {
            p = tag.find_first_not_of(" \t\n", p);
            if (p == std::string::npos) break;
            // The quote must follow the equals sign directly. In `P a="1"` p is 2, eq is 3 and end
            // is 6, so the name is "a", the value is the one character at 5, and the search goes
            // on at 7.
            const std::size_t eq = tag.find('=', p);
            if (eq == std::string::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"')
                fail("bad attribute in <" + e.name + ">");
            const std::size_t end = tag.find('"', eq + 2);
            if (end == std::string::npos) fail("unterminated attribute in <" + e.name + ">");
            e.attributes[tag.substr(p, eq - p)] = tag.substr(eq + 2, end - eq - 2);
            p = end + 1;
        }
        if (open.empty()) {
            if (rootSeen) fail("a second root element");
            rootSeen = true;
        }
        // Added before its index is taken. A self-closing element does not go on the stack, since
        // no closing tag will follow it.
        elements.push_back(e);
        if (!selfClosing) open.push_back(elements.size() - 1);
    }
    if (!open.empty()) fail("unclosed <" + elements[open.back()].name + ">");
    if (!rootSeen) fail("no root element");
    return elements;
}

// Throws nothing for a file that cannot be opened: the result is then an empty string, which
// readXml rejects for having no root element.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A newline at the end adds no empty line: "a\nb\n" and "a\nb" both give two lines.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

// A point array of a .vti file, decoded to doubles (every array strelo-sim writes is Float64).
struct VtiArray {
    int components = 0;
    std::vector<double> values;
    std::vector<std::uint64_t> header;  // binary only: the UInt64 words in front of the data
};

struct VtiFile {
    std::vector<XmlElement> elements;         // the XML around the data
    std::map<std::string, std::string> root;  // the attributes of <VTKFile>
    std::map<std::string, VtiArray> arrays;   // by Name
    std::string afterData;                    // what follows the appended data
};

// Puts the number together from the highest byte down, so the result does not depend on the
// machine's byte order: the bytes 0, 1 and six more zeros give 256. The cast to unsigned char
// keeps bytes from 0x80 up from turning negative and spoiling the higher bits.
inline std::uint64_t littleEndian64(const std::string& bytes, std::size_t at) {
    if (at + 8 > bytes.size()) throw std::runtime_error("appended data ends inside a word at " + std::to_string(at));
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
    return value;
}

inline std::vector<double> float64s(const std::string& bytes) {
    if (bytes.size() % 8 != 0)
        throw std::runtime_error("a Float64 array of " + std::to_string(bytes.size()) + " bytes");
    std::vector<double> values;
    for (std::size_t at = 0; at < bytes.size(); at += 8)
        values.push_back(std::bit_cast<double>(littleEndian64(bytes, at)));
    return values;
}

// Reads a .vti document: ASCII arrays from their text (each word must read back whole), raw
// appended arrays through their UInt64 byte count, compressed ones through VTK's zlib block
// header (block count, block size, partial last block size, compressed sizes).
inline VtiFile readVti(const std::string& text) {
    VtiFile file;
    const std::string appendedTag = "<AppendedData encoding=\"raw\">";
    const std::size_t tag = text.find(appendedTag);
    std::string data;
    std::size_t dataStart = 0;
    if (tag == std::string::npos) {
        file.elements = readXml(text);
    } else {
        // Only blanks and newlines may stand between the tag and the underscore; anything else
        // means that the data does not start where it should.
        const std::size_t underscore = text.find('_', tag + appendedTag.size());
        if (underscore == std::string::npos || text.find_first_not_of(" \n", tag + appendedTag.size()) != underscore)
            throw std::runtime_error("no '_' opens the appended data");
        // The raw bytes may contain '<' or '>', so the XML is cut off before them and the two open
        // elements are closed by hand. The file's real ending is therefore not parsed here but
        // handed back in afterData.
        file.elements = readXml(text.substr(0, tag + appendedTag.size()) + "</AppendedData></VTKFile>");
        // The arrays' offsets count from the byte after the underscore, so data starts exactly
        // there.
        dataStart = underscore + 1;
        data = text.substr(dataStart);
    }
    file.root = file.elements.front().attributes;
    const bool compressed = file.root.count("compressor") > 0;
    if (compressed && file.root.at("compressor") != "vtkZLibDataCompressor")
        throw std::runtime_error("unknown compressor " + file.root.at("compressor"));
    // The furthest end of the arrays read so far, which holds whatever order they are listed in.
    std::size_t dataEnd = 0;
    for (const XmlElement& e : file.elements) {
        if (e.name != "DataArray") continue;
        if (e.attributes.at("type") != "Float64") throw std::runtime_error("type " + e.attributes.at("type"));
        VtiArray array;
        array.components = std::stoi(e.attributes.at("NumberOfComponents"));
        const std::string& format = e.attributes.at("format");
        if (format == "ascii") {
            for (const std::string& word : e.tokens) {
                double value = 0.0;
                // from_chars ignores the locale and stops at the first character that does not
                // fit, so the end pointer is checked too: "1.5x" is refused and not read as 1.5.
                const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
                if (ec != std::errc() || end != word.data() + word.size()) throw std::runtime_error("word " + word);
                array.values.push_back(value);
            }
        } else if (format == "appended") {
            if (file.root.at("header_type") != "UInt64" || file.root.at("byte_order") != "LittleEndian")
                throw std::runtime_error("expected UInt64 headers, little-endian");
            std::size_t at = std::stoull(e.attributes.at("offset"));
            std::string bytes;
            if (!compressed) {
                // Three doubles are stored as the count 24 and then 24 bytes, so an array right
                // behind them would have an offset 32 higher.
                const std::uint64_t size = littleEndian64(data, at);
                array.header = {size};
                at += 8;
                if (at + size > data.size()) throw std::runtime_error("array beyond the appended data");
                bytes = data.substr(at, size);
                at += size;
            } else {
                // Three words come first and then one compressed size per block, so the first
                // block starts 24 + 8 * blocks bytes after the offset.
                const std::uint64_t blocks = littleEndian64(data, at);
                const std::uint64_t blockSize = littleEndian64(data, at + 8);
                const std::uint64_t lastSize = littleEndian64(data, at + 16);
                array.header = {blocks, blockSize, lastSize};
                at += 24;
                std::vector<std::uint64_t> sizes;
                for (std::uint64_t b = 0; b < blocks; ++b, at += 8) sizes.push_back(littleEndian64(data, at));
                array.header.insert(array.header.end(), sizes.begin(), sizes.end());
                for (std::uint64_t b = 0; b < blocks; ++b) {
                    // A last size of 0 means that the final block is full. With 3 blocks of 32768
                    // and a last size of 1000, the array has 32768 + 32768 + 1000 = 66536 bytes,
                    // or 8317 doubles.
                    const std::uint64_t expected = (b + 1 == blocks && lastSize != 0) ? lastSize : blockSize;
                    std::string block(expected, '\0');
                    // Goes in as the room available and comes back as the bytes written, so a
                    // block that inflates to less than expected is caught as well.
                    uLongf length = static_cast<uLongf>(expected);
                    if (at + sizes[b] > data.size()) throw std::runtime_error("block beyond the appended data");
                    if (::uncompress(reinterpret_cast<Bytef*>(block.data()), &length,
                                     reinterpret_cast<const Bytef*>(data.data() + at),
                                     static_cast<uLong>(sizes[b])) != Z_OK ||
                        length != expected)
                        throw std::runtime_error("block " + std::to_string(b) + " does not inflate to " +
                                                 std::to_string(expected) + " bytes");
                    bytes += block;
                    at += sizes[b];
                }
            }
            array.values = float64s(bytes);
            dataEnd = std::max(dataEnd, at);
        } else {
            throw std::runtime_error("format " + format);
        }
        // Arrays are stored by name alone, so a second one with the same name replaces the first.
        file.arrays[e.attributes.at("Name")] = std::move(array);
    }
    // With the arrays decoded, what is left should be just the closing tags; a test can compare it
    // to find stray bytes after the last array.
    if (tag != std::string::npos) file.afterData = data.substr(dataEnd);
    return file;
}

inline VtiFile readVtiFile(const std::filesystem::path& file) { return readVti(readFile(file)); }

}  // namespace strelo_sim_test
