// Reading PNG masks with Cairo's loader, the colour legend, and mask edits and resampling.

#include "MaskLoader.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"

namespace strelo_sim {

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeValue;
using Strelo::LB::MC::GeoLayer;
using Strelo::LB::MC::LayerIndex;
using Strelo::LB::MC::NodeCode;

// Pictures are matched against this table by exact RGB value, so two entries must not share a
// colour: the search in readMask runs to the end and the last match would win. The names go into
// the refusal texts through legendText, and maskLegend hands the same entries to callers. loadMask
// repeats the green value as a literal in two messages, which has to follow a change here.
constexpr std::array<MaskColour, 9> Legend{{
    {0xFFFFFF, MaskKind::Fluid, "fluid"},
    {0x000000, MaskKind::Wall, "wall"},
    {0x808080, MaskKind::Outside, "outside"},
    {0xFF0000, MaskKind::Outlet, "density outlet"},
    {0x0000FF, MaskKind::InletPlusX, "inlet +x"},
    {0x00FFFF, MaskKind::InletMinusX, "inlet -x"},
    {0xFF00FF, MaskKind::InletPlusY, "inlet +y"},
    {0xFFFF00, MaskKind::InletMinusY, "inlet -y"},
    {0x00FF00, MaskKind::OutputNode, "output node"},
}};

// Eight bytes hold the hash sign, six digits and the terminating zero. Masking to 24 bits keeps an
// alpha byte from widening the text: 0xFF00FF00 and 0x00FF00 both give "#00FF00".
std::string hexColour(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFFu));
    return text;
}

// Joins the table into "#FFFFFF fluid, #000000 wall, ..." in table order, so a new legend colour
// shows up in the refusal of an unknown colour without further edits.
std::string legendText() {
    std::string text;
    for (const MaskColour& c : Legend) {
        if (!text.empty()) text += ", ";
        text += hexColour(c.rgb) + " " + c.name;
    }
    return text;
}

// Throws UsageError and never returns. The checks below rely on that: they go on to use sizes,
// pixels and pointers that would be invalid had the refusal come back.
[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why) {
    throw UsageError("mask \"" + file.string() + "\": " + why);
}

// Cairo hands back a surface object even when loading failed, and that one needs destroying as
// well, so the unique_ptr in readMask owns the surface before its status is looked at.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// PNG stores its integers with the highest byte first, whatever the machine's own order. The bytes
// are widened to unsigned 32 bits before the shift, because a first byte of 0x80 or more would not
// fit a signed int. Example: 00 00 01 2C gives 256 + 44 = 300.
std::uint32_t readBigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Walks the chunks behind the signature and checks each one's CRC, so that a damaged file is
// named as such: Cairo reports every libpng failure as "out of memory". The data is read in
// blocks: a chunk's announced length is only the file's word until its bytes are there.
void checkChunks(const std::filesystem::path& file, std::ifstream& in) {
    in.clear();
    // Goes back to just behind the eight signature bytes, since checkHeader has already read 24
    // bytes; this way the IHDR chunk has its checksum verified too.
    in.seekg(8);
    constexpr std::size_t BlockSize = 64 * 1024;
    std::vector<unsigned char> block(BlockSize);
    for (;;) {
        std::array<unsigned char, 8> head{};
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        // Nothing read means the file stops exactly between two chunks; one to seven bytes, caught
        // next, mean it stops within a header. Both are refused because the loop has not met IEND
        // yet.
        if (in.gcount() == 0)
            refuse(file, "is not a valid PNG: it ends without an IEND chunk; expected a whole PNG file");
        if (in.gcount() < 8)
            refuse(file, "is not a valid PNG: it ends inside a chunk header; expected a whole PNG file");
        const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
        const std::uint32_t length = readBigEndian32(head.data());
        // The PNG format limits a chunk length to 31 bits, so a larger value is damage and is
        // refused before the loop starts reading that many bytes.
        if (length > 0x7FFFFFFFu)
            refuse(file, "is not a valid PNG: chunk " + type + " has a length beyond 2^31 - 1; expected a PNG file");
        // A PNG checksum covers the chunk's type and data but not its length, so the sum starts
        // with the four type bytes and the blocks below continue it.
        uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), head.data() + 4, 4);
        // A chunk of 100000 bytes is taken as 65536 and then 34464. A chunk of length 0, as IEND
        // has, skips the loop and keeps the sum over its type alone.
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, BlockSize);
            in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
            if (in.gcount() != static_cast<std::streamsize>(n))
                refuse(file, "is not a valid PNG: it ends inside chunk " + type + "; expected a whole PNG file");
            crc = ::crc32(crc, block.data(), static_cast<uInt>(n));
            left -= static_cast<std::uint32_t>(n);
        }
        std::array<unsigned char, 4> stored{};
        in.read(reinterpret_cast<char*>(stored.data()), stored.size());
        if (in.gcount() != 4)
            refuse(file, "is not a valid PNG: it ends inside chunk " + type + "; expected a whole PNG file");
        if (crc != readBigEndian32(stored.data()))
            refuse(file, "is not a valid PNG: bad checksum in chunk " + type + "; expected an undamaged PNG file");
        // IEND is the regular way out, reached after its own checksum was verified. Bytes that
        // follow it are not looked at.
        if (type == "IEND") return;
    }
}

// Checks what can be checked before decoding: the file opens, is not empty, is a PNG and
// announces a size within the limit, so that a huge picture is refused unread, and its chunks
// are whole.
void checkHeader(const std::filesystem::path& file) {
    // A folder opens as a stream of no bytes: say what it is.
    std::error_code ec;
    // The error code overload does not throw: for a missing file it yields false, and the failed
    // open below then reports the system's reason.
    if (std::filesystem::is_directory(file, ec))
        refuse(file, "is a directory; expected a PNG file");
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse(file, std::string("cannot be read (") + std::strerror(errno) + "); expected a readable PNG file");
    // The 24 bytes are the signature (0 to 7), the length of the first chunk (8 to 11), its type
    // IHDR (12 to 15), the width (16 to 19) and the height (20 to 23).
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::streamsize got = in.gcount();
    // Has to come before the signature test, which would also catch an empty file but call it "not
    // a PNG file".
    if (got == 0) refuse(file, "the file is empty; expected a PNG picture");
    static constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got < 24 || !std::equal(Signature.begin(), Signature.end(), head.begin()) ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        refuse(file, "not a PNG file; expected a PNG picture");
    const std::uint32_t width = readBigEndian32(head.data() + 16);
    const std::uint32_t height = readBigEndian32(head.data() + 20);
    if (width == 0 || height == 0)
        refuse(file, "has size " + std::to_string(width) + " x " + std::to_string(height) +
                         "; expected at least 1 x 1 (a mask: at least 3 x 3 pixels)");
    // The product is formed in 64 bits because 32 would wrap: 65536 x 65536 would come out as 0
    // and pass the limit on the number of nodes.
    if (width > static_cast<std::uint32_t>(MaxMaskSide) || height > static_cast<std::uint32_t>(MaxMaskSide) ||
        static_cast<long long>(width) * height > MaxMaskNodes)
        refuse(file, std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is larger than the limit; expected at most " + std::to_string(MaxMaskSide) +
                         " pixels a side and " + std::to_string(MaxMaskNodes) + " in all");
    // Comes last because it reads the file through to IEND; a picture over the size limit has been
    // refused by now.
    checkChunks(file, in);
}

// The decoded picture as legend kinds. Rows count downwards here while the grid's y counts
// upwards, so callers convert with y = height - 1 - row.
struct MaskImage {
    int width = 0;
    int height = 0;
    std::vector<MaskKind> kinds;  // row-major from the top row, as in the picture
    // With a width of 5, column 2 of row 3 is 3 * 5 + 2 = 17. There is no bounds check; callers
    // test for the picture's edge first. The vector from inletSpeeds is indexed the same way.
    std::size_t index(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column);
    }
    MaskKind at(int column, int row) const { return kinds[index(column, row)]; }
};

MaskImage readMask(const std::filesystem::path& file) {
    // Runs before Cairo touches the file, so size limits and damage are reported in this program's
    // words and an oversized picture is never decoded.
    checkHeader(file);
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_from_png(file.c_str()));
    const cairo_status_t status = cairo_surface_status(surface.get());
    // The chunk checksums have passed by now, so CAIRO_STATUS_NO_MEMORY, which also stands for a
    // libpng failure, is put down to image data that does not decode.
    if (status != CAIRO_STATUS_SUCCESS)
        refuse(file, status == CAIRO_STATUS_NO_MEMORY
                         ? std::string("is not a valid PNG: its image data cannot be decoded; expected an undamaged "
                                       "PNG file")
                         : std::string("cannot be decoded (") + cairo_status_to_string(status) +
                               "); expected a readable PNG picture");
    const cairo_format_t format = cairo_image_surface_get_format(surface.get());
    // Both accepted formats use four bytes a pixel with the colour in the low 24 bits, which the
    // pixel loop below depends on.
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        refuse(file, "has a pixel format Cairo does not decode to RGB; expected an RGB or RGBA picture");
    MaskImage image;
    image.width = cairo_image_surface_get_width(surface.get());
    image.height = cairo_image_surface_get_height(surface.get());
    // checkHeader lets pass anything from 1 x 1, so a 2 x 5 picture gets as far as this and is
    // refused here.
    if (image.width < 3 || image.height < 3)
        refuse(file, std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels is too small; expected at least 3 x 3 pixels");
    // Cairo asks for a flush before the pixel memory is read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // The stride is the distance between rows in bytes and may be larger than 4 * width, so row
    // offsets use it and not the width.
    const int stride = cairo_image_surface_get_stride(surface.get());
    image.kinds.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            std::uint32_t pixel = 0;  // native-endian 0xAARRGGBB, premultiplied
            std::memcpy(&pixel,
                        data + static_cast<std::ptrdiff_t>(row) * stride + static_cast<std::ptrdiff_t>(column) * 4, 4);
            const std::string where = "pixel (" + std::to_string(column) + ", " + std::to_string(row) + ")";
            // Must come before the colour match: premultiplied colours equal the painted ones only
            // at alpha 255. In RGB24 the top byte is unused and may hold anything, so it is not
            // tested there.
            if (format == CAIRO_FORMAT_ARGB32 && (pixel >> 24) != 0xFFu)
                refuse(file, where + " is not opaque (alpha " + std::to_string(pixel >> 24) +
                                 "); expected opaque colours of the mask legend");
            const std::uint32_t rgb = pixel & 0xFFFFFFu;
            // The match is exact, so a shade such as #FEFEFE from a smoothed edge is refused and
            // not rounded to white. Past the null test the pointer refers to an entry of Legend.
            const MaskColour* match = nullptr;
            for (const MaskColour& c : Legend)
                if (c.rgb == rgb) match = &c;
            if (match == nullptr)
                refuse(file, where + " has the colour " + hexColour(rgb) +
                                 ", which is not in the mask legend; expected one of " + legendText());
            // Pixels are appended row by row from the top, which is the order MaskImage::index
            // assumes.
            image.kinds.push_back(match->kind);
        }
    }
    return image;
}

bool movesAlongX(MaskKind kind) { return kind == MaskKind::InletPlusX || kind == MaskKind::InletMinusX; }
bool movesAlongY(MaskKind kind) { return kind == MaskKind::InletPlusY || kind == MaskKind::InletMinusY; }

// The inlet speed of every pixel (row-major from the top row, as MaskImage). A parabolic run
// has its nodes at s = (k + 0.5) / n of its width, the walls at s = 0 and 1, as the
// scenarios' inlets have.
std::vector<double> inletSpeeds(const MaskImage& image, double velocity, InletProfile profile) {
    // Every pixel starts at the full velocity, inlet or not. Other kinds keep that number unused,
    // because setNode reads the speed for the four inlets only.
    std::vector<double> speed(image.kinds.size(), velocity);
    if (profile == InletProfile::Uniform) return speed;
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const MaskKind kind = image.at(column, row);
            // An inlet moving along x lies in a column of pixels, so its run is followed
            // downwards; one moving along y is followed to the right.
            const bool alongColumn = movesAlongX(kind);  // the run lies across the flow
            if (!alongColumn && !movesAlongY(kind)) continue;
            // Only the first pixel of a run starts one.
            if (alongColumn ? row > 0 && image.at(column, row - 1) == kind
                            : column > 0 && image.at(column - 1, row) == kind)
                continue;
            // Counts the pixels of the same kind from here on. A different kind ends the run, so
            // an inlet +x directly above an inlet -x gives two runs with a profile each.
            int n = 1;
            while (alongColumn ? row + n < image.height && image.at(column, row + n) == kind
                               : column + n < image.width && image.at(column + n, row) == kind)
                ++n;
            for (int k = 0; k < n; ++k) {
                // For n = 4, s is 0.125, 0.375, 0.625 and 0.875, and the speeds are 0.4375,
                // 0.9375, 0.9375 and 0.4375 of the velocity. A run of one pixel has s = 0.5 and
                // gets the full velocity. The peak falls on a node only when n is odd.
                const double s = (k + 0.5) / n;
                const std::size_t at = alongColumn ? image.index(column, row + k) : image.index(column + k, row);
                speed[at] = 4.0 * velocity * s * (1.0 - s);
            }
        }
    }
    return speed;
}

// The four inlet directions share one code, so the direction survives only in the velocity that
// setNode writes. The output node becomes plain fluid, its position being kept apart in
// Mask::outputNode.
NodeCode nodeCodeOf(MaskKind kind) {
    switch (kind) {
        case MaskKind::Fluid:
        case MaskKind::OutputNode: return NodeCode::Fluid;
        case MaskKind::Wall: return NodeCode::Wall;
        case MaskKind::Outside: return NodeCode::Outside;
        case MaskKind::Outlet: return NodeCode::Density;
        case MaskKind::InletPlusX:
        case MaskKind::InletMinusX:
        case MaskKind::InletPlusY:
        case MaskKind::InletMinusY: return NodeCode::Velocity;
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so that
    // a compiler can warn when a new kind is not handled.
    return NodeCode::Fluid;
}

// Writes the code and prescribed values of `kind` into node (x, y).
void setNode(GeoMatrix& g, int x, int y, MaskKind kind, double velocity, double density) {
    g.SetCode(x, y, CodeValue(nodeCodeOf(kind)));
    // Writes just what the kind prescribes and leaves other values of the node as they were;
    // editWithMask therefore clears them first. The velocity comes in as a magnitude and the case
    // gives it its sign and axis.
    switch (kind) {
        case MaskKind::Outlet: g.SetDensity(x, y, density); break;
        case MaskKind::InletPlusX: g.SetVelocity(x, y, velocity, 0.0); break;
        case MaskKind::InletMinusX: g.SetVelocity(x, y, -velocity, 0.0); break;
        case MaskKind::InletPlusY: g.SetVelocity(x, y, 0.0, velocity); break;
        case MaskKind::InletMinusY: g.SetVelocity(x, y, 0.0, -velocity); break;
        default: break;
    }
}

}  // namespace

// The span refers to the static table, so it stays valid for the whole run.
std::span<const MaskColour> maskLegend() { return Legend; }

Mask loadMask(const std::filesystem::path& file, double spacing, double velocity, double density,
              InletProfile profile) {
    const MaskImage image = readMask(file);
    const std::vector<double> speeds = inletSpeeds(image, velocity, profile);
    // Passes half a spacing for both offsets, as resampleMask does, so masks keep the same
    // placement after a resize.
    Mask mask{GeoMatrix(image.width, image.height, 0.5 * spacing, 0.5 * spacing, spacing), std::nullopt};
    for (int row = 0; row < image.height; ++row) {
        // Turns the picture upside down: in a mask 10 pixels high, row 0 is y = 9 and row 9 is y =
        // 0. Refusals name pixels by row, but nodes by y.
        const int y = image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const MaskKind kind = image.at(x, row);
            if (kind == MaskKind::OutputNode) {
                if (mask.outputNode)
                    refuse(file, "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") has the colour " +
                                     hexColour(0x00FF00) +
                                     " of a second output node; expected at most one (the first "
                                     "is node " +
                                     std::to_string(mask.outputNode->x) + "," + std::to_string(mask.outputNode->y) +
                                     ")");
                // The output node is a fluid node: between two wall pixels of its row it would
                // open the wall.
                if (x > 0 && x + 1 < image.width && image.at(x - 1, row) == MaskKind::Wall &&
                    image.at(x + 1, row) == MaskKind::Wall)
                    refuse(file, "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") has the colour " +
                                     hexColour(0x00FF00) +
                                     " of the output node, a fluid node, between two wall pixels of its row, where "
                                     "it would open the wall; expected it on the fluid, or --output-node " +
                                     std::to_string(x) + "," + std::to_string(y) + " to log that wall node");
                // Stored in grid coordinates, so the same pair can be given to --output-node.
                mask.outputNode = NodeIndex{x, y};
            }
            // The speed is looked up by picture row, not by y, because inletSpeeds keeps the order
            // of the picture.
            setNode(mask.geometry, x, y, kind, speeds[image.index(x, row)], density);
        }
    }
    return mask;
}

GeoMatrix editWithMask(const GeoMatrix& current, const std::filesystem::path& file, double velocity, double density,
                       InletProfile profile) {
    const MaskImage image = readMask(file);
    const std::vector<double> speeds = inletSpeeds(image, velocity, profile);
    // The grid may have been resized before the edit, so the mask is held against the size of the
    // geometry passed in.
    if (image.width != current.SizeX() || image.height != current.SizeY())
        refuse(file, std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels does not match the grid; expected " + std::to_string(current.SizeX()) + " x " +
                         std::to_string(current.SizeY()) + " pixels");
    // Works on a copy and leaves the caller's geometry untouched, also when a refusal is thrown.
    GeoMatrix edited = current;
    const int code = LayerIndex(GeoLayer::Code);
    for (int row = 0; row < image.height; ++row) {
        const int y = image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const MaskKind kind = image.at(x, row);
            // Only nodes whose code differs are rewritten; a node that keeps its code keeps its
            // present density and velocity too. A green pixel counts as fluid here and sets no
            // output node.
            if (CodeValue(nodeCodeOf(kind)) != current.Matrix().Get(x, y, code)) {
                // Clears what the old code prescribed, as setNode would otherwise leave an
                // outlet's density on a node that turned into a wall.
                edited.Set(x, y, LayerIndex(GeoLayer::Density), 0.0);
                edited.SetVelocity(x, y, 0.0, 0.0);
                setNode(edited, x, y, kind, speeds[image.index(x, row)], density);
            }
        }
    }
    return edited;
}

// Nearest-node resampling. Codes are categories and cannot be averaged, so each new node takes
// code, density and velocity together from one old node. The factor must be above 0, as it is a
// divisor.
GeoMatrix resampleMask(const GeoMatrix& geometry, double factor) {
    // Rounds to the nearest count and keeps at least one node, so a small factor cannot produce an
    // empty grid.
    const int nx = std::max(1, static_cast<int>(std::lround(geometry.SizeX() * factor)));
    const int ny = std::max(1, static_cast<int>(std::lround(geometry.SizeY() * factor)));
    // The spacing shrinks as the node count grows, which keeps the physical extent the same apart
    // from rounding of the counts.
    const double spacing = geometry.Spacing() / factor;
    GeoMatrix resampled(nx, ny, 0.5 * spacing, 0.5 * spacing, spacing);
    // Maps the centre of new node k back to an old index. With factor 2, k = 0, 1, 2 give 0, 0, 1.
    // The limit n - 1 matters when the size was rounded up: 10 nodes at factor 0.25 become 3, and
    // k = 2 gives 2.5 / 0.25 = 10, which is cut to 9.
    const auto source = [factor](int k, int n) {
        return std::min(n - 1, static_cast<int>(std::floor((k + 0.5) / factor)));
    };
    for (int x = 0; x < nx; ++x) {
        const int ox = source(x, geometry.SizeX());
        for (int y = 0; y < ny; ++y) {
            const int oy = source(y, geometry.SizeY());
            for (GeoLayer layer : {GeoLayer::Code, GeoLayer::Density, GeoLayer::VelocityX, GeoLayer::VelocityY})
                resampled.Set(x, y, LayerIndex(layer), geometry.Matrix().Get(ox, oy, LayerIndex(layer)));
        }
    }
    return resampled;
}

}  // namespace strelo_sim
