// Writing and reading checkpoint files.

#include "apps/host/Checkpoint.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>

#include "apps/host/OutputFiles.h"
#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/Files.h"

namespace strelo_sim {

// Numbers go to and from the file as raw copies of their memory, with no byte swapping in put,
// putAll or Reader. On a big-endian machine the same code would lay out each number in reverse, so
// the build stops there instead.
static_assert(std::endian::native == std::endian::little, "checkpoint files are written in the host's byte order");

namespace {

constexpr std::array<char, 8> Magic{'S', 'T', 'R', 'E', 'L', 'O', 'C', 'P'};
// Magic, version, nx, ny, the operator's byte with its 7 bytes of padding, then nue, the two
// origins, the spacing and the step: 68 bytes. The sizes below build on this one, so a field added
// to a header must be added to the matching size, to WriteCheckpoint and to ReadCheckpoint alike.
constexpr std::size_t HeaderBytesV1 = 8 + 4 + 4 + 4 + 1 + 7 + 5 * 8;
constexpr std::size_t HeaderBytesV2 = HeaderBytesV1 + 8;  // and the flux rate
constexpr std::size_t HeaderBytesV3 = HeaderBytesV2 + 16 + 8 + 16;  // the magic parameter, the openings, the periodic edges, the body force
// --- version 4: the Smagorinsky constant ---
constexpr std::size_t SmagorinskyBytes = 8;
constexpr std::size_t SmagorinskyAt = HeaderBytesV3;
// A NaN or an infinity fails here as well as a value out of range. WriteCheckpoint and
// ReadCheckpoint share the test, so a constant that can be saved can also be read back.
bool smagorinskyInRange(double cs) {
    return std::isfinite(cs) && cs >= 0.0 && cs <= Strelo::LB::MC::LBComputationMCUnsafe::MaxSmagorinsky;
}
// --- end of version 4 ---
// -- the walls (version 4 on): the rule's byte and 7 bytes 0, the count of the cuts, the cuts.
constexpr std::size_t WallsRuleBytes = 8;
constexpr std::size_t CutCountBytes = 8;
constexpr std::size_t CutBytes = 4 + 4 + 4 + 4 + 8;  // x, y, direction, 4 bytes 0, q
constexpr std::size_t WallsAt = SmagorinskyAt + SmagorinskyBytes;  // where the walls start
// With no cuts this comes to 68 + 8 + 40 + 8 + 8 + 8 = 140 bytes. The count of the cuts is the
// last field, and ReadCheckpoint finds it by stepping back CutCountBytes from this size, so a new
// field must not be put behind it.
constexpr std::size_t HeaderBytesV4 = WallsAt + WallsRuleBytes + CutCountBytes;  // and then the cuts
// -- end of the walls
constexpr std::size_t ChecksumBytes = 4;
constexpr int Layers = Strelo::Geometries::GeoMatrix::LayerCount;
// Per node: six layers, nine populations, code, density and two velocities.
constexpr std::size_t DoublesPerNode = Layers + 9 + 4;
// Far above any grid the program runs, far below a size whose byte count could overflow.
constexpr std::int64_t MaxNodes = std::int64_t{1} << 32;

// Only builds the exception; the caller throws it. The cause is worded to follow the quoted file
// name, as in "is a directory".
std::runtime_error failure(const std::filesystem::path& file, const std::string& cause) {
    return std::runtime_error("checkpoint \"" + file.string() + "\": " + cause);
}

using Strelo::LB::MC::Collision;

// The operator's byte: its value in Collision, checked.
std::uint8_t operatorByte(Collision collision) {
    const Collision known = Strelo::LB::MC::CollisionRowOf(collision).collision;
    return static_cast<std::uint8_t>(Strelo::LB::MC::CollisionIndex(known));
}

// The openings' bytes with their spellings, for a message: "0 (equilibrium) or 1 (regularized)".
std::string openingsBytes() {
    std::string list;
    for (std::size_t i = 0; i < Strelo::LB::MC::OpeningsCount; ++i) {
        if (i > 0) list += i + 1 == Strelo::LB::MC::OpeningsCount ? " or " : ", ";
        list += std::to_string(i) + " (" + Strelo::LB::MC::OpeningsRows[i].spelling + ")";
    }
    return list;
}

// The operators' bytes with their names, for a message: "0 (LBGK) or 1 (MRT)".
std::string operatorBytes() {
    // The number comes from the row's collision, not from its place in the table. The separators
    // still rely on the rows standing in index order: nothing before index 0, " or " before the
    // last one.
    std::string list;
    for (const Strelo::LB::MC::CollisionRow& row : Strelo::LB::MC::CollisionRows) {
        const std::size_t i = Strelo::LB::MC::CollisionIndex(row.collision);
        if (i > 0) list += i + 1 == Strelo::LB::MC::CollisionCount ? " or " : ", ";
        list += std::to_string(i) + " (" + std::string(row.name) + ")";
    }
    return list;
}

// -- the walls (version 4 on)

// The walls' bytes with their spellings, for a message: "0 (staircase), 1 (interpolated) or 2 (quadratic)".
std::string wallsBytes() {
    std::string list;
    for (std::size_t i = 0; i < Strelo::LB::MC::WallsCount; ++i) {
        if (i > 0) list += i + 1 == Strelo::LB::MC::WallsCount ? " or " : ", ";
        list += std::to_string(i) + " (" + Strelo::LB::MC::WallsRows[i].spelling + ")";
    }
    return list;
}

// The index is the cut's place in sorted order. WriteCheckpoint sorts a copy first, so its number
// need not match the place in the caller's list; node and direction identify the cut there.
std::string cutText(std::size_t index, const Strelo::LB::MC::WallCut& cut) {
    return "cut " + std::to_string(index) + " (node " + std::to_string(cut.x) + "," + std::to_string(cut.y) +
           ", direction " + std::to_string(cut.direction) + ")";
}

// A strict order by link alone. q is left out on purpose of the comparison, so two cuts of one
// link with different q count as equal, and "not before" between neighbours reveals a duplicate.
bool linkBefore(const Strelo::LB::MC::WallCut& a, const Strelo::LB::MC::WallCut& b) {
    return std::tie(a.x, a.y, a.direction) < std::tie(b.x, b.y, b.direction);
}

// What is wrong with `cut` on an nx x ny grid, or "" when nothing is.
std::string cutFault(const Strelo::LB::MC::WallCut& cut, int nx, int ny) {
    // The text is a predicate without a subject, since both callers put the cut's name before it.
    // The tests run in a fixed order and the first that fails gives the message.
    if (cut.x < 0 || cut.x >= nx || cut.y < 0 || cut.y >= ny)
        return "lies outside the " + std::to_string(nx) + " x " + std::to_string(ny) + " grid";
    if (cut.direction < 1 || cut.direction > 8) return "has no direction of a wall link; expected 1 to 8";
    // q = 1 passes and q = 0 does not. The condition is written as the negation of what is wanted,
    // so that a NaN, for which each comparison is false, ends up as a fault.
    if (!(std::isfinite(cut.q) && cut.q > 0.0 && cut.q <= 1.0))
        return "has q " + shortestText(cut.q) + "; expected above 0 and at most 1";
    return "";
}

// -- end of the walls

template <class T>
void put(std::string& out, T value) {
    // The type of the argument sets how many bytes are written. That is why callers cast to a
    // fixed-width type first: a plain std::size_t or an enum could take another width than the one
    // Reader::get expects.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Writes the values without their count. The reader works out each length from nx and ny, so a
// vector of the wrong length would shift everything after it; WriteCheckpoint checks the lengths
// beforehand.
void putAll(std::string& out, const std::vector<double>& values) {
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// zlib takes a length of type uInt, which can be narrower than std::size_t, so a large buffer is
// fed in chunks. Each call continues from the previous value, which gives the same sum as one pass
// over all the bytes.
std::uint32_t crcOf(const char* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// A cursor over the file's bytes that does not check bounds itself. ReadCheckpoint must have
// compared the size before each group of reads. It keeps a reference, so the string has to outlive
// it and stay unchanged.
class Reader {
public:
    explicit Reader(const std::string& bytes) : mBytes(bytes) {}
    template <class T>
    T get() {
        // Copied with memcpy because a field may stand at an offset that does not suit its type's
        // alignment; a cast pointer would not be allowed to read it.
        T value;
        std::memcpy(&value, mBytes.data() + mAt, sizeof(T));
        mAt += sizeof(T);
        return value;
    }
    void skip(std::size_t n) { mAt += n; }
    void getAll(std::vector<double>& values, std::size_t count) {
        values.resize(count);
        std::memcpy(values.data(), mBytes.data() + mAt, count * sizeof(double));
        mAt += count * sizeof(double);
    }

private:
    const std::string& mBytes;
    std::size_t mAt = 0;
};

}  // namespace

// The layer runs fastest, then y, then x, so a value stands at (x * ny + y) * 6 + l. With ny = 3,
// layer 4 of node 1,2 is at (3 + 2) * 6 + 4 = 34. GeometryOf and StateCodeMismatch depend on this
// order.
std::vector<double> LayersOf(const Strelo::Geometries::GeoMatrix& geo) {
    std::vector<double> layers;
    layers.reserve(static_cast<std::size_t>(geo.SizeX()) * static_cast<std::size_t>(geo.SizeY()) * Layers);
    const auto matrix = geo.Matrix();
    for (int x = 0; x < geo.SizeX(); ++x)
        for (int y = 0; y < geo.SizeY(); ++y)
            for (int l = 0; l < Layers; ++l) layers.push_back(matrix.Get(x, y, l));
    return layers;
}

// Walks the same nest of loops as LayersOf and takes the values one after another. The lengths are
// not checked here: layers must hold nx * ny * 6 values, as it does after ReadCheckpoint.
Strelo::Geometries::GeoMatrix GeometryOf(const Checkpoint& checkpoint) {
    const int nx = checkpoint.state.nx;
    const int ny = checkpoint.state.ny;
    Strelo::Geometries::GeoMatrix geo(nx, ny, checkpoint.originX, checkpoint.originY, checkpoint.spacing);
    std::size_t i = 0;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int l = 0; l < Layers; ++l) geo.Set(x, y, l, checkpoint.layers[i++]);
    return geo;
}

// Neither WriteCheckpoint nor ReadCheckpoint makes this comparison, so a caller that relies on the
// codes agreeing has to ask for it.
std::optional<std::string> StateCodeMismatch(const Checkpoint& checkpoint) {
    const int ny = checkpoint.state.ny;
    const std::size_t nodes = checkpoint.state.codes.size();
    // Testing ny first also keeps the division and the remainder below from dividing by zero when
    // a difference is reported.
    if (ny <= 0 || checkpoint.layers.size() != nodes * Layers) return "a state of another size than its geometry";
    const int code = Strelo::LB::MC::LayerIndex(Strelo::LB::MC::GeoLayer::Code);
    for (std::size_t i = 0; i < nodes; ++i) {
        const double stateCode = checkpoint.state.codes[i];
        const double geometryCode = checkpoint.layers[i * Layers + static_cast<std::size_t>(code)];
        // Comparing bits makes two NaNs of the same pattern agree, while 0.0 and -0.0 differ. A
        // difference at i = 5 with ny = 3 is reported as node 5 / 3 = 1, 5 % 3 = 2.
        if (std::bit_cast<std::uint64_t>(stateCode) != std::bit_cast<std::uint64_t>(geometryCode))
            return "node " + std::to_string(i / static_cast<std::size_t>(ny)) + "," +
                   std::to_string(i % static_cast<std::size_t>(ny)) + " the code " + shortestText(stateCode) +
                   ", its geometry the code " + shortestText(geometryCode);
    }
    return std::nullopt;
}

void WriteCheckpoint(const std::filesystem::path& file, const Checkpoint& c) {
    const Strelo::LB::MC::LBState& s = c.state;
    const auto nodes = static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny);
    // The signs of nx and ny are tested first because a negative value turns into a huge one in
    // the cast above. Only then do the lengths mean anything, and they must match exactly, since
    // the file does not store them.
    if (s.nx < 1 || s.ny < 1 || c.layers.size() != nodes * Layers || s.populations.size() != nodes * 9 ||
        s.codes.size() != nodes || s.rho.size() != nodes || s.ux.size() != nodes || s.uy.size() != nodes) {
        throw failure(file, "the state to save does not fit its " + std::to_string(s.nx) + " x " +
                                std::to_string(s.ny) + " grid; expected whole layers, populations and fields");
    }
    const bool mrt = c.collision == Collision::MRT;
    // A rate of NaN is refused too, as it fails both comparisons. It has to be, because NaN in the
    // file stands for "no rate given" and would come back as an empty optional.
    if (c.mrtFluxRate && (!mrt || !(*c.mrtFluxRate > 0.0 && *c.mrtFluxRate < 2.0)))
        throw failure(file, "the MRT energy-flux rate to save is " + shortestText(*c.mrtFluxRate) +
                                (mrt ? std::string("; expected above 0 and below 2")
                                     : std::string(" for ") + Strelo::LB::MC::CollisionName(c.collision) +
                                           "; expected none"));
    const bool trt = c.collision == Collision::TRT;
    // The first test catches both mismatches at once: TRT without a parameter and another operator
    // with one. The second looks at the value, so 0, a negative number, NaN and infinity are all
    // refused.
    if (trt != c.trtMagic.has_value() || (c.trtMagic && !(std::isfinite(*c.trtMagic) && *c.trtMagic > 0.0)))
        throw failure(file, "the TRT magic parameter to save is " +
                                (c.trtMagic ? shortestText(*c.trtMagic) : std::string("missing")) + " for " +
                                Strelo::LB::MC::CollisionName(c.collision) +
                                (trt ? "; expected a finite number above 0" : "; expected none"));
    std::string bytes;
    if (static_cast<std::size_t>(c.openings) >= Strelo::LB::MC::OpeningsCount)
        throw failure(file, "the rule of the openings to save is " + std::to_string(static_cast<unsigned>(c.openings)) +
                                "; expected " + Strelo::LB::MC::OpeningsSpellings());
    // --- version 4: the Smagorinsky constant ---
    if (!smagorinskyInRange(c.smagorinsky))
        throw failure(file, "the Smagorinsky constant to save is " + shortestText(c.smagorinsky) +
                                "; expected a finite number from 0 to 0.5");
    // --- end of version 4 ---
    // -- the walls
    if (static_cast<std::size_t>(c.walls) >= Strelo::LB::MC::WallsCount)
        throw failure(file, "the rule of the walls to save is " + std::to_string(static_cast<unsigned>(c.walls)) +
                                "; expected " + Strelo::LB::MC::WallsSpellings());
    // The checkpoint is const, so a copy is sorted. Sorting gives the order the reader insists on
    // and brings cuts of the same link next to each other, where one comparison with the neighbour
    // finds them.
    std::vector<Strelo::LB::MC::WallCut> cuts(c.cuts);
    std::sort(cuts.begin(), cuts.end(), linkBefore);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (const std::string fault = cutFault(cuts[i], s.nx, s.ny); !fault.empty())
            throw failure(file, "the " + cutText(i, cuts[i]) + " to save " + fault);
        // After the sort the previous cut cannot come later, so "not before" can only mean the
        // same link.
        if (i > 0 && !linkBefore(cuts[i - 1], cuts[i]))
            throw failure(file, "the cuts to save cut the link of " + cutText(i, cuts[i]) +
                                    " twice; expected one cut per link");
    }
    // -- end of the walls
    bytes.reserve(HeaderBytesV4 + cuts.size() * CutBytes + nodes * DoublesPerNode * sizeof(double) + ChecksumBytes);
    // From here the order of the calls is the file format: ReadCheckpoint takes the fields back in
    // the same order and widths. The bytes gather in memory, and the file is not touched before
    // the last line.
    bytes.append(Magic.data(), Magic.size());
    put(bytes, Checkpoint::Version);
    put(bytes, static_cast<std::int32_t>(s.nx));
    put(bytes, static_cast<std::int32_t>(s.ny));
    put(bytes, operatorByte(c.collision));
    bytes.append(7, '\0');
    put(bytes, c.nue);
    put(bytes, c.originX);
    put(bytes, c.originY);
    put(bytes, c.spacing);
    put(bytes, c.step);
    // An optional has no form of its own in the file, so an empty one is written as NaN. The
    // checks above keep a given value from being NaN.
    put(bytes, c.mrtFluxRate.value_or(std::numeric_limits<double>::quiet_NaN()));
    put(bytes, c.trtMagic.value_or(std::numeric_limits<double>::quiet_NaN()));
    put(bytes, static_cast<std::uint8_t>(c.openings));
    bytes.append(7, '\0');
    // One bit per axis: x alone gives 1, y alone 2, both 3. The reader refuses anything above 3.
    put(bytes, static_cast<std::uint8_t>((c.periodic.x ? 1U : 0U) | (c.periodic.y ? 2U : 0U)));
    bytes.append(7, '\0');
    put(bytes, c.bodyForce.first);
    put(bytes, c.bodyForce.second);
    put(bytes, c.smagorinsky);  // version 4
    // -- the walls
    put(bytes, static_cast<std::uint8_t>(c.walls));
    bytes.append(7, '\0');
    put(bytes, static_cast<std::uint64_t>(cuts.size()));
    for (const Strelo::LB::MC::WallCut& cut : cuts) {
        put(bytes, static_cast<std::int32_t>(cut.x));
        put(bytes, static_cast<std::int32_t>(cut.y));
        put(bytes, static_cast<std::int32_t>(cut.direction));
        bytes.append(4, '\0');
        put(bytes, cut.q);
    }
    // -- end of the walls
    putAll(bytes, c.layers);
    putAll(bytes, s.populations);
    putAll(bytes, s.codes);
    putAll(bytes, s.rho);
    putAll(bytes, s.ux);
    putAll(bytes, s.uy);
    // The sum is computed before put appends it, so it covers everything from the magic to the
    // last uy and not itself.
    put(bytes, crcOf(bytes.data(), bytes.size()));
    Strelo::Platform::WriteFileWhole("checkpoint", file, bytes);
}

Checkpoint ReadCheckpoint(const std::filesystem::path& file) {
    std::error_code ec;
    // Asked separately because on some platforms a directory can be opened as a stream and fails
    // only on reading. If the query itself fails it counts as "no", and the opening below reports
    // the trouble.
    if (std::filesystem::is_directory(file, ec)) throw failure(file, "is a directory; expected a checkpoint file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw failure(file, "cannot be opened");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw failure(file, "cannot be read");
    // The size is compared first, so memcmp never looks past the end of a short file. The minimum
    // is that of version 1, the smallest header, which also covers the reads of version, nx and ny
    // that follow.
    if (bytes.size() < HeaderBytesV1 + ChecksumBytes || std::memcmp(bytes.data(), Magic.data(), Magic.size()) != 0) {
        throw failure(file, "is not a strelo-sim checkpoint");
    }
    Reader r(bytes);
    r.skip(Magic.size());
    const auto version = r.get<std::uint32_t>();
    if (version < Checkpoint::OldestVersion || version > Checkpoint::Version) {
        throw failure(file, "has version " + std::to_string(version) + "; this program reads versions " +
                                std::to_string(Checkpoint::OldestVersion) + " to " + std::to_string(Checkpoint::Version));
    }
    // The version settles how many header bytes lie before the cuts or layers; the size check
    // below uses it, and the version tests further down must consume just as many.
    const std::size_t headerBytes = version == 1   ? HeaderBytesV1
                                    : version == 2 ? HeaderBytesV2
                                    : version == 3 ? HeaderBytesV3
                                                   : HeaderBytesV4;
    const auto nx = r.get<std::int32_t>();
    const auto ny = r.get<std::int32_t>();
    // The product is formed in 64 bits, as two large 32-bit sizes would overflow an int.
    if (nx < 1 || ny < 1 || static_cast<std::int64_t>(nx) * ny > MaxNodes) {
        throw failure(file, "names a grid of " + std::to_string(nx) + " x " + std::to_string(ny) +
                                " nodes; expected at least 1 x 1");
    }
    const auto nodes = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // -- the walls: the count of the cuts, whose bytes come before the layers
    std::uint64_t cutCount = 0;
    if (version >= 4) {
        if (bytes.size() < HeaderBytesV4 + ChecksumBytes)
            throw failure(file, "is " + std::to_string(bytes.size()) + " bytes; expected at least " +
                                    std::to_string(HeaderBytesV4 + ChecksumBytes) + " for a version " +
                                    std::to_string(version) + " header");
        // Read ahead of its turn, because the expected file size depends on it. The Reader does
        // not move, so it skips this field later when it reaches it.
        std::memcpy(&cutCount, bytes.data() + HeaderBytesV4 - CutCountBytes, CutCountBytes);
        // Eight wall directions per node and one cut per link give this limit. It also keeps an
        // absurd count from overflowing the multiplication by CutBytes below.
        if (cutCount > static_cast<std::uint64_t>(nodes) * 8)
            throw failure(file, "names " + std::to_string(cutCount) + " cuts of wall links for its " +
                                    std::to_string(nx) + " x " + std::to_string(ny) +
                                    " grid; expected at most 8 per node");
    }
    // -- end of the walls
    const std::size_t expected = headerBytes + static_cast<std::size_t>(cutCount) * CutBytes +
                                 nodes * DoublesPerNode * sizeof(double) + ChecksumBytes;
    // The match must be exact, so both a truncated file and one with extra bytes are refused. A
    // version 4 file of a 2 x 3 grid with one cut has 140 + 24 + 6 * 19 * 8 + 4 = 1080 bytes. All
    // later reads rely on this check.
    if (bytes.size() != expected) {
        throw failure(file, "is " + std::to_string(bytes.size()) + " bytes; expected " + std::to_string(expected) +
                                " for its " + std::to_string(nx) + " x " + std::to_string(ny) + " grid");
    }
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + bytes.size() - ChecksumBytes, ChecksumBytes);
    // Compared before the remaining fields are interpreted, so damage is reported as damage and
    // not as some odd value. The last four bytes are the sum itself and stay out of it.
    if (stored != crcOf(bytes.data(), bytes.size() - ChecksumBytes)) {
        throw failure(file, "does not match its checksum: the file is damaged");
    }
    // Fields that an older version lacks keep the defaults set in the struct, which therefore have
    // to go on meaning what those versions meant.
    Checkpoint c;
    const auto op = r.get<std::uint8_t>();
    const std::optional<Collision> collision = Strelo::LB::MC::CollisionOfNumber(op);
    if (!collision)
        throw failure(file, "names collision operator " + std::to_string(op) + "; expected " + operatorBytes());
    c.collision = *collision;
    r.skip(7);
    c.nue = r.get<double>();
    c.originX = r.get<double>();
    c.originY = r.get<double>();
    c.spacing = r.get<double>();
    c.step = r.get<std::int64_t>();
    if (version >= 2) {
        const auto rate = r.get<double>();
        // NaN leaves mrtFluxRate empty. Any other value must belong to MRT and lie in range, the
        // same rule WriteCheckpoint applies.
        if (!std::isnan(rate)) {
            if (c.collision != Collision::MRT)
                throw failure(file, "names the MRT energy-flux rate " + shortestText(rate) + " for " +
                                        Strelo::LB::MC::CollisionName(c.collision) + "; expected NaN");
            if (!(rate > 0.0 && rate < 2.0))
                throw failure(file, "names the MRT energy-flux rate " + shortestText(rate) +
                                        "; expected above 0 and below 2, or NaN when it follows tau");
            c.mrtFluxRate = rate;
        }
    }
    // Versions 1 and 2 have no field for it, yet a TRT checkpoint always carries the parameter.
    // From version 3 on the stored value replaces this one.
    if (c.collision == Collision::TRT) c.trtMagic = Strelo::LB::MC::DefaultTrtMagic;
    if (version >= 3) {
        const auto magic = r.get<double>();
        const bool trt = c.collision == Collision::TRT;
        // TRT needs a usable number, any other operator needs NaN; a finite number stored for LBGK
        // is refused, not ignored.
        if (trt ? !(std::isfinite(magic) && magic > 0.0) : !std::isnan(magic))
            throw failure(file, "names the TRT magic parameter " + shortestText(magic) + " for " +
                                    Strelo::LB::MC::CollisionName(c.collision) +
                                    (trt ? "; expected a finite number above 0" : "; expected NaN"));
        if (trt) c.trtMagic = magic;
        const auto rule = r.get<std::uint8_t>();
        const std::optional<Strelo::LB::MC::Openings> openings = Strelo::LB::MC::OpeningsOfNumber(rule);
        if (!openings)
            throw failure(file, "names rule " + std::to_string(rule) + " of the openings; expected " + openingsBytes());
        c.openings = *openings;
        r.skip(7);
        const auto edges = r.get<std::uint8_t>();
        if (edges > 3)
            throw failure(file, "names periodic edges " + std::to_string(edges) +
                                    "; expected 0 (none), 1 (x), 2 (y) or 3 (xy)");
        // The low bit is x and the next one y, so 2 means periodic in y only.
        c.periodic = {(edges & 1U) != 0, (edges & 2U) != 0};
        r.skip(7);
        c.bodyForce.first = r.get<double>();
        c.bodyForce.second = r.get<double>();
        if (!std::isfinite(c.bodyForce.first) || !std::isfinite(c.bodyForce.second))
            throw failure(file, "names the body force " + shortestText(c.bodyForce.first) + "," +
                                    shortestText(c.bodyForce.second) + "; expected finite numbers");
    }
    // --- version 4: the Smagorinsky constant ---
    if (version >= 4) {
        c.smagorinsky = r.get<double>();
        if (!smagorinskyInRange(c.smagorinsky))
            throw failure(file, "names the Smagorinsky constant " + shortestText(c.smagorinsky) +
                                    "; expected a finite number from 0 to 0.5");
    }
    // --- end of version 4 ---
    // -- the walls
    if (version >= 4) {
        // Here the Reader stands right behind the Smagorinsky constant, where the walls' part
        // begins.
        const auto rule = r.get<std::uint8_t>();
        const std::optional<Strelo::LB::MC::Walls> walls = Strelo::LB::MC::WallsOfNumber(rule);
        if (!walls)
            throw failure(file, "names rule " + std::to_string(rule) + " of the walls; expected " + wallsBytes());
        c.walls = *walls;
        r.skip(7);
        r.skip(CutCountBytes);  // read above
        // The count has already been matched against the file's size, so the memory reserved is in
        // proportion to bytes that are really there.
        c.cuts.reserve(static_cast<std::size_t>(cutCount));
        for (std::size_t i = 0; i < cutCount; ++i) {
            Strelo::LB::MC::WallCut cut;
            cut.x = r.get<std::int32_t>();
            cut.y = r.get<std::int32_t>();
            cut.direction = r.get<std::int32_t>();
            r.skip(4);
            cut.q = r.get<double>();
            if (const std::string fault = cutFault(cut, nx, ny); !fault.empty())
                throw failure(file, "names " + cutText(i, cut) + ", which " + fault);
            // Nothing is sorted on reading. Each cut must come strictly after the one before,
            // which rejects a wrong order and a repeated link with a single comparison.
            if (!c.cuts.empty() && !linkBefore(c.cuts.back(), cut))
                throw failure(file, "names " + cutText(i, cut) +
                                        " after a cut of the same or a later link; expected the cuts sorted by x, y "
                                        "and direction, one per link");
            c.cuts.push_back(cut);
        }
    }
    // -- end of the walls
    c.state.nx = nx;
    c.state.ny = ny;
    // The arrays follow in the order WriteCheckpoint put them. Several have the same length, so
    // swapping two of these lines would pass the size and checksum tests and quietly exchange the
    // fields.
    r.getAll(c.layers, nodes * Layers);
    r.getAll(c.state.populations, nodes * 9);
    r.getAll(c.state.codes, nodes);
    r.getAll(c.state.rho, nodes);
    r.getAll(c.state.ux, nodes);
    r.getAll(c.state.uy, nodes);
    return c;
}

}  // namespace strelo_sim
