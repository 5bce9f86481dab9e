// Reading PNG masks with Cairo's loader, the colour legend, and mask edits and resampling.

#include "apps/host/MaskLoader.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "apps/host/OutputFiles.h"
#include "apps/host/WallCuts.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;
using Strelo::LB::MC::NodeCodeRowOf;

// Turns PNG pictures into lattice geometries and writes exact node values into such pictures. A
// file is first checked byte by byte, then decoded by Cairo, and each pixel is matched to the
// legend, which yields its code, its inlet speed and, for greys, its wall coverage. loadMask
// builds a new geometry from this, while editMask changes only nodes whose code differs; both then
// lay the values of a text chunk, written by withNodeValues, over those of the colours. Picture
// rows run down and grid rows run up, hence y = height - 1 - row. Unusable files end in a
// UsageError thrown by refuse.
constexpr const auto& Legend = Strelo::LB::MC::MaskLegend;

bool isOutputNode(const MaskColour& c) { return c.code == NodeCode::OutputNode; }

// The code a pixel of the colour gives its node: the output node is a fluid node that the run
// logs, since a node of code 6 is collided by no rule.
NodeCode loadsAs(const MaskColour& c) { return isOutputNode(c) ? NodeCode::Fluid : c.code; }

// The colour of the output node, for the messages about it.
std::uint32_t outputNodeRgb() {
    for (const MaskColour& c : Legend)
        if (isOutputNode(c)) return c.rgb;
    return 0;
}

std::string hexColour(std::uint32_t rgb) {
    char text[8];
    // The mask keeps the number to six digits, so the hash, the digits and the closing null fill
    // the 8 bytes exactly.
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFFu));
    return text;
}

std::string legendText() {
    std::string text;
    for (const MaskColour& c : Legend) {
        if (!text.empty()) text += ", ";
        text += hexColour(c.rgb) + " " + c.name;
    }
    return text;
}

// Never returns, so the checks that call it need no else branch and the code behind them may rely
// on what was checked.
[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why) {
    throw UsageError("mask \"" + file.string() + "\": " + why);
}

// Lets a unique_ptr release the surface on every way out of readMask, the exceptions of refuse
// included.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

std::uint32_t readBigEndian32(const unsigned char* p) {
    // PNG stores the most significant byte first: 00 00 01 2C is 300. Each byte is widened to
    // unsigned 32 bits before the shift, since shifting a promoted int by 24 could reach its sign
    // bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Walks the chunks behind the signature and checks each one's CRC, so that a damaged file is
// named as such: Cairo reports every libpng failure as "out of memory". The data is read in
// blocks: a chunk's announced length is only the file's word until its bytes are there. The
// text of the node-values chunk, if any, is kept in `nodeValues`.
void checkChunks(const std::filesystem::path& file, std::ifstream& in, std::optional<std::string>& nodeValues) {
    in.clear();
    // checkHeader has already read into the first chunk, so the walk goes back to just behind the
    // 8-byte signature.
    in.seekg(8);
    constexpr std::size_t BlockSize = 64 * 1024;
    std::vector<unsigned char> block(BlockSize);
    for (;;) {
        std::array<unsigned char, 8> head{};
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        // The loop is left normally only at IEND, so running out of bytes here means a file cut
        // off between two chunks; 1 to 7 bytes mean a cut inside a header.
        if (in.gcount() == 0)
            refuse(file, "is not a valid PNG: it ends without an IEND chunk; expected a whole PNG file");
        if (in.gcount() < 8)
            refuse(file, "is not a valid PNG: it ends inside a chunk header; expected a whole PNG file");
        const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
        const std::uint32_t length = readBigEndian32(head.data());
        if (length > 0x7FFFFFFFu)
            refuse(file, "is not a valid PNG: chunk " + type + " has a length beyond 2^31 - 1; expected a PNG file");
        // A PNG checksum covers the type and the data but not the length, hence the start at byte
        // 4. The first call gives zlib's initial value, and the blocks below continue the sum.
        uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), head.data() + 4, 4);
        // A text chunk is kept until its keyword shows whether it is ours.
        const std::string prefix = std::string(NodeValuesKeyword) + '\0';
        // Holds a value only while the chunk may still be the node values; once reset, the rest of
        // the chunk is merely summed for its checksum.
        std::optional<std::string> text;
        if (type == "tEXt") text.emplace();
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, BlockSize);
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
            if (in.gcount() != static_cast<std::streamsize>(n))
                refuse(file, "is not a valid PNG: it ends inside chunk " + type + "; expected a whole PNG file");
            crc = ::crc32(crc, block.data(), static_cast<uInt>(n));
            left -= static_cast<std::uint32_t>(n);
            if (text) {
                text->append(reinterpret_cast<const char*>(block.data()), n);
                // Compared as soon as enough bytes are in, so a long text chunk of another kind is
                // not gathered in memory.
                if (text->size() >= prefix.size() && text->compare(0, prefix.size(), prefix) != 0) {
                    text.reset();
                } else if (text->size() > prefix.size() + MaxNodeValuesBytes) {
                    // Tested after each block, so the text exceeds the limit by one block at most
                    // before the file is refused, whatever length the chunk announced.
                    refuse(file, "its node values are longer than " + std::to_string(MaxNodeValuesBytes) +
                                     " bytes; expected a list of the nodes' values as strelo-live writes it");
                }
            }
        }
        // A chunk shorter than the keyword and its null never reached the comparison above and
        // cannot be the node values.
        if (text && text->size() < prefix.size()) text.reset();
        std::array<unsigned char, 4> stored{};
        in.read(reinterpret_cast<char*>(stored.data()), stored.size());
        if (in.gcount() != 4)
            refuse(file, "is not a valid PNG: it ends inside chunk " + type + "; expected a whole PNG file");
        // Comes before the text is handed over, so values from a damaged chunk are never parsed.
        if (crc != readBigEndian32(stored.data()))
            refuse(file, "is not a valid PNG: bad checksum in chunk " + type + "; expected an undamaged PNG file");
        if (text) {
            if (nodeValues)
                refuse(file, "has two chunks of node values; expected at most one");
            text->erase(0, prefix.size());
            nodeValues = std::move(*text);
        }
        // Bytes behind IEND are not looked at.
        if (type == "IEND") return;
    }
}

// Checks what can be checked before decoding: the file opens, is not empty, is a PNG and
// announces a size within the limit, so that a huge picture is refused unread, and its chunks
// are whole. Gives the text of the node-values chunk, if there is one.
std::optional<std::string> checkHeader(const std::filesystem::path& file) {
    // A folder opens as a stream of no bytes: say what it is.
    std::error_code ec;
    // With an error code instead of an exception, a missing file gives false here and is reported
    // by the failed opening below.
    if (std::filesystem::is_directory(file, ec))
        refuse(file, "is a directory; expected a PNG file");
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse(file, std::string("cannot be read (") + std::strerror(errno) + "); expected a readable PNG file");
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::streamsize got = in.gcount();
    if (got == 0) refuse(file, "the file is empty; expected a PNG picture");
    static constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24 bytes are the signature (0 to 7), the first chunk's length (8 to 11), its type (12 to
    // 15), the width (16 to 19) and the height (20 to 23). PNG demands IHDR as the first chunk, so
    // the size is found at fixed places.
    if (got < 24 || !std::equal(Signature.begin(), Signature.end(), head.begin()) ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        refuse(file, "not a PNG file; expected a PNG picture");
    const std::uint32_t width = readBigEndian32(head.data() + 16);
    const std::uint32_t height = readBigEndian32(head.data() + 20);
    if (width == 0 || height == 0)
        refuse(file, "has size " + std::to_string(width) + " x " + std::to_string(height) +
                         "; expected at least 1 x 1 (a mask: at least 3 x 3 pixels)");
    // The product is formed in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass a limit
    // on the number of pixels.
    if (width > static_cast<std::uint32_t>(MaxMaskSide) || height > static_cast<std::uint32_t>(MaxMaskSide) ||
        static_cast<long long>(width) * height > MaxMaskNodes)
        refuse(file, std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is larger than the limit; expected at most " + std::to_string(MaxMaskSide) +
                         " pixels a side and " + std::to_string(MaxMaskNodes) + " in all");
    std::optional<std::string> nodeValues;
    checkChunks(file, in, nodeValues);
    return nodeValues;
}

// The wall's coverage of a grey pixel (red, green and blue equal, other than the legend's
// colours, which are matched first): 1 - grey / 255, so black would be 1 and white 0. Empty
// for any other colour.
std::optional<double> greyCoverage(std::uint32_t rgb) {
    const std::uint32_t grey = rgb & 0xFFu;
    if (((rgb >> 16) & 0xFFu) != grey || ((rgb >> 8) & 0xFFu) != grey) return std::nullopt;
    // Grey #404040 is 64, so its coverage is 1 - 64 / 255 = 0.749.
    return 1.0 - static_cast<double>(grey) / 255.0;
}

// The index in the legend of the first colour of `code`.
std::uint8_t legendIndexOf(NodeCode code) {
    for (std::size_t i = 0; i < Legend.size(); ++i)
        if (Legend[i].code == code) return static_cast<std::uint8_t>(i);
    return 0;
}

// A decoded picture in its own order, row 0 on top; whoever fills a geometry from it must flip the
// rows. The colours are stored as legend indices rather than codes because several properties,
// such as the inlet direction, hang on the colour.
struct MaskImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> colours;  // each pixel's index in the legend, row-major from the top row
    std::optional<std::string> nodeValues;  // the text of the node-values chunk
    // The wall's coverage of each pixel (row-major from the top row): 1 - grey / 255 for a grey
    // pixel, 1 for a wall pixel, 0 for the others. Empty when the picture has no grey pixel.
    std::vector<double> coverage;
    std::size_t index(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column);
    }
    std::uint8_t at(int column, int row) const { return colours[index(column, row)]; }
    const MaskColour& colourAt(int column, int row) const { return Legend[at(column, row)]; }
};

// Checks the file, lets Cairo decode it and matches every pixel to the legend. The result is at
// least 3 x 3 pixels, with one valid legend index per pixel; anything else is refused.
MaskImage readMask(const std::filesystem::path& file) {
    std::optional<std::string> nodeValues = checkHeader(file);
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_from_png(file.c_str()));
    // Cairo reports a failed read through the status of the surface it returns, not through a null
    // pointer, so the status must be asked before anything else.
    const cairo_status_t status = cairo_surface_status(surface.get());
    // The chunks have passed their checksums by now, so an out-of-memory status is reported as
    // image data that cannot be decoded.
    if (status != CAIRO_STATUS_SUCCESS)
        refuse(file, status == CAIRO_STATUS_NO_MEMORY
                         ? std::string("is not a valid PNG: its image data cannot be decoded; expected an undamaged "
                                       "PNG file")
                         : std::string("cannot be decoded (") + cairo_status_to_string(status) +
                               "); expected a readable PNG picture");
    const cairo_format_t format = cairo_image_surface_get_format(surface.get());
    // Both accepted formats take four bytes a pixel with red, green and blue in the same places,
    // which the reading loop relies on.
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        refuse(file, "has a pixel format Cairo does not decode to RGB; expected an RGB or RGBA picture");
    MaskImage image;
    image.width = cairo_image_surface_get_width(surface.get());
    image.height = cairo_image_surface_get_height(surface.get());
    if (image.width < 3 || image.height < 3)
        refuse(file, std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels is too small; expected at least 3 x 3 pixels");
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // The stride is in bytes and may be larger than 4 * width, so rows are found by it and not by
    // the width.
    const int stride = cairo_image_surface_get_stride(surface.get());
    image.colours.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            std::uint32_t pixel = 0;  // native-endian 0xAARRGGBB, premultiplied
            // Copying the bytes avoids reading an unsigned char buffer through a pointer of
            // another type.
            std::memcpy(&pixel,
                        data + static_cast<std::ptrdiff_t>(row) * stride + static_cast<std::ptrdiff_t>(column) * 4, 4);
            const std::string where = "pixel (" + std::to_string(column) + ", " + std::to_string(row) + ")";
            // In RGB24 the top byte is unused and may hold anything, so only ARGB32 is tested. As
            // only full alpha passes, premultiplication has not altered the colours and they can
            // be compared exactly.
            if (format == CAIRO_FORMAT_ARGB32 && (pixel >> 24) != 0xFFu)
                refuse(file, where + " is not opaque (alpha " + std::to_string(pixel >> 24) +
                                 "); expected opaque colours of the mask legend");
            const std::uint32_t rgb = pixel & 0xFFFFFFu;
            // The legend's size stands for no match, as no index can reach it.
            std::size_t match = Legend.size();
            for (std::size_t i = 0; i < Legend.size(); ++i)
                if (Legend[i].rgb == rgb) match = i;
            if (match == Legend.size()) {
                if (const std::optional<double> c = greyCoverage(rgb)) {
                    // Allocated at the first grey pixel, so an empty vector tells imageCuts that
                    // the picture has no partly covered walls. Pixels already read get 0 and are
                    // put right after the loop.
                    if (image.coverage.empty())
                        image.coverage.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0.0);
                    // This pixel's colour is not pushed yet, so the number of colours is the
                    // pixel's own index.
                    image.coverage[image.colours.size()] = *c;
                    // The node becomes what covers at least half of it: grey 127 has coverage
                    // 0.502 and becomes wall, grey 128 has 0.498 and becomes fluid.
                    match = *c >= 0.5 ? legendIndexOf(NodeCode::Wall) : legendIndexOf(NodeCode::Fluid);
                } else {
                    refuse(file, where + " has the colour " + hexColour(rgb) +
                                     ", which is not in the mask legend; expected one of " + legendText() +
                                     ", or a grey (equal red, green and blue) for a wall's edge");
                }
            }
            image.colours.push_back(static_cast<std::uint8_t>(match));
        }
    }
    // A wall pixel of the legend is wholly wall (a grey's coverage is neither 0 nor 1).
    if (!image.coverage.empty())
        for (std::size_t i = 0; i < image.colours.size(); ++i)
            if (Legend[image.colours[i]].code == NodeCode::Wall && image.coverage[i] == 0.0) image.coverage[i] = 1.0;
    image.nodeValues = std::move(nodeValues);
    return image;
}

// The coverages of `image` by node (x * height + y), for coverageCuts.
std::vector<double> nodeCoverage(const MaskImage& image) {
    // Goes from the picture's rows to the grid's columns: in a picture 4 pixels high, column 2 of
    // the top row lands at 2 * 4 + 3 = 11. The coverage must not be empty, which imageCuts sees
    // to.
    std::vector<double> coverage(image.coverage.size());
    for (int row = 0; row < image.height; ++row)
        for (int x = 0; x < image.width; ++x)
            coverage[static_cast<std::size_t>(x) * static_cast<std::size_t>(image.height) +
                     static_cast<std::size_t>(image.height - 1 - row)] = image.coverage[image.index(x, row)];
    return coverage;
}

// The cuts of the grey pixels of `image` over `geometry`, its geometry; none without a grey.
std::vector<WallCut> imageCuts(const MaskImage& image, const GeoMatrix& geometry) {
    if (image.coverage.empty()) return {};
    return coverageCuts(geometry, nodeCoverage(image));
}

// One line of the node values: nodes (x, y) to (x, y + count - 1).
struct ValueRun {
    int x = 0;
    int y = 0;
    // At least 1, and never beyond the top of column x, once parseNodeValues has accepted the
    // line.
    int count = 0;
    // A double like the code layer, so that applyNodeValues can compare the two directly.
    double code = 0.0;
    double density = 0.0;
    double ux = 0.0;
    double uy = 0.0;
};

// Whether `code` is one a mask picture stores (maskCodeOf), and the list of them.
bool isMaskCode(long long code) {
    // A code passes if maskCodeOf leaves it as it is. The output node's code fails because it maps
    // to fluid, and so does a code the legend has no colour for.
    return CodeValue(maskCodeOf(static_cast<double>(code))) == static_cast<double>(code);
}

std::string maskCodesText() {
    std::string text;
    for (const NodeCode c : Strelo::LB::MC::CodesInOrder)
        if (isMaskCode(static_cast<int>(c))) text += (text.empty() ? "" : ", ") + std::to_string(static_cast<int>(c));
    return text;
}

// The runs of a node-values text for a picture of nx x ny pixels, checked as the header says.
std::vector<ValueRun> parseNodeValues(const std::filesystem::path& file, std::string_view text, int nx, int ny) {
    std::vector<ValueRun> runs;
    std::size_t at = 0;
    int lineNumber = 0;
    // Grows with each accepted line, so no node can be given twice and the order is that in which
    // withNodeValues writes.
    long long next = 0;  // the first node index (x * ny + y) a line may start at
    // Throws through refuse, so the checks below need no return. It reads the line number at the
    // time of the call.
    const auto bad = [&](const std::string& why) {
        refuse(file, "line " + std::to_string(lineNumber) + " of its node values " + why +
                         "; expected \"X Y N CODE DENSITY UX UY\" lines of nodes inside the grid, in order");
    };
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', at);
        // Demanding the last newline exposes a text that was cut off in its last line.
        if (end == std::string_view::npos) bad("has no newline at its end");
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string_view> words;
        // Splits at single spaces. Two spaces in a row, or one at the end, give an empty word,
        // which the number readers refuse; an empty line gives one empty word and fails the word
        // count.
        for (std::size_t w = 0; w <= line.size();) {
            const std::size_t space = std::min(line.find(' ', w), line.size());
            words.push_back(line.substr(w, space - w));
            w = space + 1;
        }
        // The whole word must be used up, so 12a is refused, and so is a number too large for the
        // type. from_chars does not depend on the locale.
        const auto integer = [&](std::string_view word, long long& value) {
            const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
            return !word.empty() && ec == std::errc() && ptr == word.data() + word.size();
        };
        const auto real = [&](std::string_view word, double& value) {
            const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
            // from_chars also reads inf and nan, hence the test for a finite value.
            return !word.empty() && ec == std::errc() && ptr == word.data() + word.size() && std::isfinite(value);
        };
        if (lineNumber == 1) {
            long long version = 0, sx = 0, sy = 0;
            if (words.size() != 6 || words[0] != "strelo" || words[1] != "node" || words[2] != "values" ||
                !integer(words[3], version) || !integer(words[4], sx) || !integer(words[5], sy))
                bad("is not the header \"strelo node values 1 NX NY\"");
            if (version != 1) bad("names version " + std::to_string(version) + ", which this program does not read");
            // Values made for a picture that was scaled or cropped afterwards would land on the
            // wrong nodes.
            if (sx != nx || sy != ny)
                bad("gives the size " + std::to_string(sx) + " x " + std::to_string(sy) + " for a picture of " +
                    std::to_string(nx) + " x " + std::to_string(ny) + " pixels");
            continue;
        }
        long long x = 0, y = 0, count = 0, code = 0;
        ValueRun run;
        if (words.size() != 7 || !integer(words[0], x) || !integer(words[1], y) || !integer(words[2], count) ||
            !integer(words[3], code) || !real(words[4], run.density) || !real(words[5], run.ux) ||
            !real(words[6], run.uy))
            bad("is not seven numbers, four whole and three finite");
        // The count is compared with ny - y because y + count could overflow for a huge count. The
        // int conversions below rely on this check.
        if (x < 0 || x >= nx || y < 0 || y >= ny || count < 1 || count > ny - y) bad("lies outside the grid");
        // With ny = 10, a line for x = 2, y = 3 and 4 nodes covers 23 to 26, and the next line may
        // start at 27 or later.
        if (x * ny + y < next) bad("overlaps or comes before the line above it");
        if (!isMaskCode(code)) bad("has the code " + std::to_string(code) + ", not one of " + maskCodesText());
        if (std::fabs(run.ux) > 1.0 || std::fabs(run.uy) > 1.0 || run.density < 0.0)
            bad("has a velocity component beyond 1 or a negative density");
        next = x * ny + y + count;
        run.x = static_cast<int>(x);
        run.y = static_cast<int>(y);
        run.count = static_cast<int>(count);
        run.code = static_cast<double>(code);
        runs.push_back(run);
    }
    if (lineNumber == 0) bad("is missing: the text is empty");
    // A text with only its header is accepted and gives no runs.
    return runs;
}

// Gives the listed nodes for which `apply(x, y)` holds and whose code in `g` is still that of
// their line the density and velocity of the line.
template <typename Apply>
void applyNodeValues(GeoMatrix& g, const std::vector<ValueRun>& runs, Apply apply) {
    const int code = LayerIndex(GeoLayer::Code);
    for (const ValueRun& r : runs)
        for (int y = r.y; y < r.y + r.count; ++y) {
            // When a pixel has been recoloured while the chunk stayed in the file, the codes no
            // longer agree and the node keeps what its new colour gave it.
            if (!apply(r.x, y) || g.Matrix().Get(r.x, y, code) != r.code) continue;
            g.SetDensity(r.x, y, r.density);
            g.SetVelocity(r.x, y, r.ux, r.uy);
        }
}

// The inlet speed of every pixel (row-major from the top row, as MaskImage). A parabolic run
// has its nodes at s = (k + 0.5) / n of its width, the walls at s = 0 and 1, as the
// scenarios' inlets have.
std::vector<double> inletSpeeds(const MaskImage& image, double velocity, InletProfile profile) {
    // Every pixel starts with the full speed, and only runs of inlet colours are changed below.
    // Pixels without a prescribed velocity carry a speed too, but setNode does not use it.
    std::vector<double> speed(image.colours.size(), velocity);
    if (profile == InletProfile::Uniform) return speed;
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const std::uint8_t colour = image.at(column, row);
            // Flow along x enters through an opening that spans a column, flow along y through one
            // that spans a row; this decides the direction in which the run is followed.
            const bool alongColumn = Legend[colour].inletX != 0;  // the run lies across the flow
            if (!alongColumn && Legend[colour].inletY == 0) continue;
            // Only the first pixel of a run starts one.
            if (alongColumn ? row > 0 && image.at(column, row - 1) == colour
                            : column > 0 && image.at(column - 1, row) == colour)
                continue;
            // The run ends at the picture's edge or at the first other colour, so two inlets of
            // different colours side by side each get their own parabola.
            int n = 1;
            while (alongColumn ? row + n < image.height && image.at(column, row + n) == colour
                               : column + n < image.width && image.at(column + n, row) == colour)
                ++n;
            for (int k = 0; k < n; ++k) {
                const double s = (k + 0.5) / n;
                const std::size_t at = alongColumn ? image.index(column, row + k) : image.index(column + k, row);
                // The peak is the given velocity. For n = 4 and 0.1 the speeds are 0.04375,
                // 0.09375, 0.09375 and 0.04375; a run of one pixel has s = 0.5 and gets the full
                // 0.1.
                speed[at] = 4.0 * velocity * s * (1.0 - s);
            }
        }
    }
    return speed;
}

// A component of the inlet velocity: `speed` along a direction of -1, 0 or 1.
double along(int direction, double speed) { return direction == 0 ? 0.0 : direction > 0 ? speed : -speed; }

// Writes the code and prescribed values of the colour `c` into node (x, y).
void setNode(GeoMatrix& g, int x, int y, const MaskColour& c, double velocity, double density) {
    const NodeCode code = loadsAs(c);
    g.SetCode(x, y, CodeValue(code));
    // Only what the code prescribes is written, and the other values stay as they were. That is
    // why editMask clears a node before it calls this.
    if (Strelo::LB::MC::PrescribesDensity(NodeCodeRowOf(code))) g.SetDensity(x, y, density);
    if (Strelo::LB::MC::PrescribesVelocity(NodeCodeRowOf(code)))
        g.SetVelocity(x, y, along(c.inletX, velocity), along(c.inletY, velocity));
}

}  // namespace

std::span<const MaskColour> maskLegend() { return Legend; }

// Maps any code to one that a mask can hold: the output node and codes without a legend colour
// become fluid. Loader and writer both rely on it, so a written code is one the loader accepts.
NodeCode maskCodeOf(double code) {
    const Strelo::LB::MC::NodeCodeRow& row = NodeCodeRowOf(code);
    for (const MaskColour& c : Legend)
        if (row.code == c.code) return loadsAs(c);
    return NodeCode::Fluid;
}

Mask loadMask(const std::filesystem::path& file, double spacing, double velocity, double density,
              InletProfile profile) {
    // All pixels are read and matched before the geometry is made, so the loops below meet no
    // unknown colour.
    const MaskImage image = readMask(file);
    const std::vector<double> speeds = inletSpeeds(image, velocity, profile);
    Mask mask{GeoMatrix(image.width, image.height, 0.5 * spacing, 0.5 * spacing, spacing), std::nullopt, {}};
    for (int row = 0; row < image.height; ++row) {
        const int y = image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const MaskColour& colour = image.colourAt(x, row);
            if (isOutputNode(colour)) {
                // A second output node is an error because the mask has room for one; the first is
                // the one met first from the top row down.
                if (mask.outputNode)
                    refuse(file, "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") has the colour " +
                                     hexColour(outputNodeRgb()) +
                                     " of a second output node; expected at most one (the first "
                                     "is node " +
                                     std::to_string(mask.outputNode->x) + "," + std::to_string(mask.outputNode->y) +
                                     ")");
                // The output node is a fluid node: between two wall pixels of its row it would
                // open the wall.
                if (x > 0 && x + 1 < image.width && loadsAs(image.colourAt(x - 1, row)) == NodeCode::Wall &&
                    loadsAs(image.colourAt(x + 1, row)) == NodeCode::Wall)
                    refuse(file, "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") has the colour " +
                                     hexColour(outputNodeRgb()) +
                                     " of the output node, a fluid node, between two wall pixels of its row, where "
                                     "it would open the wall; expected it on the fluid, or --output-node " +
                                     std::to_string(x) + "," + std::to_string(y) + " to log that wall node");
                // Kept in grid indices, with y counted from the bottom, while the messages above
                // name the pixel by its row from the top.
                mask.outputNode = NodeIndex{x, y};
            }
            setNode(mask.geometry, x, y, colour, speeds[image.index(x, row)], density);
        }
    }
    // Must follow the loop, since a listed value is applied only where the node's code already
    // agrees with its line. Here each such node takes it, in place of the density and speed passed
    // in.
    if (image.nodeValues)
        applyNodeValues(mask.geometry, parseNodeValues(file, *image.nodeValues, image.width, image.height),
                        [](int, int) { return true; });
    // The cuts come last because they are computed over the finished geometry.
    mask.cuts = imageCuts(image, mask.geometry);
    return mask;
}

// Drops the cuts of the edit, so a grey pixel counts here only as wall or fluid, by the
// half-coverage rule.
GeoMatrix editWithMask(const GeoMatrix& current, const std::filesystem::path& file, double velocity, double density,
                       InletProfile profile) {
    return editMask(current, file, velocity, density, profile).geometry;
}

// Works on a copy and leaves the current geometry alone, so a refused picture changes nothing.
MaskEdit editMask(const GeoMatrix& current, const std::filesystem::path& file, double velocity, double density,
                  InletProfile profile) {
    const MaskImage image = readMask(file);
    const std::vector<double> speeds = inletSpeeds(image, velocity, profile);
    // Must precede the loop below, which uses the picture's indices on the current geometry.
    if (image.width != current.SizeX() || image.height != current.SizeY())
        refuse(file, std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels does not match the grid; expected " + std::to_string(current.SizeX()) + " x " +
                         std::to_string(current.SizeY()) + " pixels");
    // Parsed before any node is changed, so a malformed list refuses the picture even if none of
    // its nodes would be edited.
    const std::vector<ValueRun> runs =
        image.nodeValues ? parseNodeValues(file, *image.nodeValues, image.width, image.height)
                         : std::vector<ValueRun>{};
    GeoMatrix edited = current;
    std::vector<char> changed(image.colours.size(), 0);  // indexed x * height + y
    const int code = LayerIndex(GeoLayer::Code);
    for (int row = 0; row < image.height; ++row) {
        const int y = image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const MaskColour& colour = image.colourAt(x, row);
            // Codes are compared, not colours: where the pixel stands for the code already there,
            // the node keeps its density and velocity, whatever values were passed in. An
            // output-node pixel over fluid is therefore no change.
            if (CodeValue(loadsAs(colour)) != current.Matrix().Get(x, y, code)) {
                // Clears the old node first, as setNode would leave, say, a former inlet's
                // velocity on a node that became wall.
                edited.Set(x, y, LayerIndex(GeoLayer::Density), 0.0);
                edited.SetVelocity(x, y, 0.0, 0.0);
                setNode(edited, x, y, colour, speeds[image.index(x, row)], density);
                changed[static_cast<std::size_t>(x) * static_cast<std::size_t>(image.height) +
                        static_cast<std::size_t>(y)] = 1;
            }
        }
    }
    // Restricted to the nodes changed above; otherwise the list would overwrite values of nodes
    // that the edit leaves alone.
    applyNodeValues(edited, runs, [&](int x, int y) {
        return changed[static_cast<std::size_t>(x) * static_cast<std::size_t>(image.height) +
                       static_cast<std::size_t>(y)] != 0;
    });
    // Taken from the whole picture, not just from the changed nodes, so the result describes all
    // its grey pixels.
    std::vector<WallCut> cuts = imageCuts(image, edited);
    return {std::move(edited), std::move(cuts)};
}

// Puts a geometry's exact densities and velocities into a finished PNG as a text chunk that
// loadMask and editMask read back. The picture must not hold such a chunk already, since the
// loader refuses a second one.
std::string withNodeValues(std::string_view png, const GeoMatrix& geometry) {
    // The length is given because the text begins with null bytes, at which a plain literal would
    // end. An IEND chunk has no data, so its 12 bytes are the same in each PNG.
    static constexpr std::string_view Iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    if (png.size() < 8 + Iend.size() || png.substr(png.size() - Iend.size()) != Iend)
        throw std::invalid_argument("withNodeValues: the picture does not end in an IEND chunk");
    const int nx = geometry.SizeX();
    const int ny = geometry.SizeY();
    // Width and height stand at the places where checkHeader reads them. A picture of another size
    // would get a list that parseNodeValues refuses.
    if (png.size() >= 24 && (readBigEndian32(reinterpret_cast<const unsigned char*>(png.data()) + 16) !=
                                 static_cast<std::uint32_t>(nx) ||
                             readBigEndian32(reinterpret_cast<const unsigned char*>(png.data()) + 20) !=
                                 static_cast<std::uint32_t>(ny)))
        throw std::invalid_argument("withNodeValues: the picture is not of the geometry's size");
    // Writes the code that loading would give the node; with the raw code of an output node the
    // loader would refuse the line.
    const auto maskCode = [&](int x, int y) {
        return static_cast<int>(maskCodeOf(geometry.Matrix().Get(x, y, LayerIndex(GeoLayer::Code))));
    };
    const auto value = [&](int x, int y, GeoLayer l) {
        const double v = geometry.Matrix().Get(x, y, LayerIndex(l));
        // The loader accepts finite numbers only, so such a value is stopped here and not when the
        // file is read.
        if (!std::isfinite(v))
            throw std::invalid_argument("withNodeValues: node " + std::to_string(x) + "," + std::to_string(y) +
                                        " holds a value that is not finite");
        return v;
    };
    std::string text(NodeValuesKeyword);
    // The null byte ends the keyword in a tEXt chunk and is part of the prefix checkChunks looks
    // for.
    text += '\0';
    text += "strelo node values 1 " + std::to_string(nx) + " " + std::to_string(ny) + "\n";
    for (int x = 0; x < nx; ++x) {
        // Each pass handles one run of equal nodes up the column, and y moves on by its length. A
        // run never crosses into the next column, as the parser requires.
        for (int y = 0; y < ny;) {
            const int c = maskCode(x, y);
            const double rho = value(x, y, GeoLayer::Density);
            const double ux = value(x, y, GeoLayer::VelocityX);
            const double uy = value(x, y, GeoLayer::VelocityY);
            int n = 1;
            // Exact comparison is right here: one line stands for all nodes of the run, and
            // appendShortest writes numbers that read back as the same double.
            while (y + n < ny && maskCode(x, y + n) == c && value(x, y + n, GeoLayer::Density) == rho &&
                   value(x, y + n, GeoLayer::VelocityX) == ux && value(x, y + n, GeoLayer::VelocityY) == uy)
                ++n;
            const Strelo::LB::MC::NodeCodeRow& r = NodeCodeRowOf(static_cast<double>(c));
            // A node that prescribes something is listed even when its values are all zero, since
            // its colour alone would give it the density or speed passed to the loader. Other
            // nodes are listed only for a value that is not zero.
            const bool boundary = Strelo::LB::MC::PrescribesDensity(r) || Strelo::LB::MC::PrescribesVelocity(r);
            if (boundary || rho != 0.0 || ux != 0.0 || uy != 0.0) {
                text += std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(n) + ' ' +
                        std::to_string(c) + ' ';
                appendShortest(text, rho);
                text += ' ';
                appendShortest(text, ux);
                text += ' ';
                appendShortest(text, uy);
                text += '\n';
            }
            y += n;
        }
    }
    // The same limit as in checkChunks, where the keyword and its null do not count either.
    if (text.size() > NodeValuesKeyword.size() + 1 + MaxNodeValuesBytes)
        throw std::invalid_argument("withNodeValues: the node values are longer than the loader reads");
    std::string chunk(4, '\0');
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    // Most significant byte first, as readBigEndian32 expects: 300 becomes 0, 0, 1, 44. The length
    // counts the data only, not the type or the checksum.
    for (int i = 0; i < 4; ++i) chunk[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    chunk += "tEXt";
    chunk += text;
    // Skips the four length bytes, so the sum covers type and data as the check in checkChunks
    // does.
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4),
                              static_cast<uInt>(chunk.size() - 4));
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    // The chunk goes in front of IEND, because readers stop there and would miss anything behind
    // it.
    std::string out(png.substr(0, png.size() - Iend.size()));
    out += chunk;
    out += Iend;
    return out;
}

// Gives each new node the code and values of the old node under its centre. The factor must be
// positive, as it divides the spacing; above 1 it refines the grid.
GeoMatrix resampleMask(const GeoMatrix& geometry, double factor) {
    // At least one node is kept however small the factor. lround rounds halves away from zero, so
    // 10 nodes at 0.25 become 3.
    const int nx = std::max(1, static_cast<int>(std::lround(geometry.SizeX() * factor)));
    const int ny = std::max(1, static_cast<int>(std::lround(geometry.SizeY() * factor)));
    // Spacing and node count change in opposite ways, so the physical size stays the same but for
    // the rounding of the count.
    const double spacing = geometry.Spacing() / factor;
    GeoMatrix resampled(nx, ny, 0.5 * spacing, 0.5 * spacing, spacing);
    const auto source = [factor](int k, int n) {
        // At factor 2 the new nodes 0, 1, 2, 3 read the old ones 0, 0, 1, 1. The cap is needed
        // where the count was rounded up: for 10 nodes at 0.25, new node 2 gives 2.5 / 0.25 = 10,
        // which becomes 9.
        return std::min(n - 1, static_cast<int>(std::floor((k + 0.5) / factor)));
    };
    for (int x = 0; x < nx; ++x) {
        const int ox = source(x, geometry.SizeX());
        for (int y = 0; y < ny; ++y) {
            const int oy = source(y, geometry.SizeY());
            // All four layers come from the same old node and none is averaged: codes are labels
            // with no values in between, and a prescribed value belongs to its code.
            for (GeoLayer layer : {GeoLayer::Code, GeoLayer::Density, GeoLayer::VelocityX, GeoLayer::VelocityY})
                resampled.Set(x, y, LayerIndex(layer), geometry.Matrix().Get(ox, oy, LayerIndex(layer)));
        }
    }
    return resampled;
}

}  // namespace strelo_sim
