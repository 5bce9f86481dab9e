#pragma once
// Checkpoint files changed byte by byte under a valid checksum: older layouts and forged
// headers that the reader must take or refuse on their content, not on a damaged checksum.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace strelo_sim_test {

// Byte offsets in a checkpoint file.
inline constexpr std::size_t CheckpointVersionAt = 8;
inline constexpr std::size_t CheckpointOperatorAt = 8 + 4 + 4 + 4;
inline constexpr std::size_t CheckpointFluxRateAt = 8 + 4 + 4 + 4 + 1 + 7 + 5 * 8;  // version 2 on
inline constexpr std::size_t CheckpointTrtMagicAt = CheckpointFluxRateAt + 8;         // version 3 on
inline constexpr std::size_t CheckpointOpeningsAt = CheckpointTrtMagicAt + 8;         // version 3 on
inline constexpr std::size_t CheckpointPeriodicAt = CheckpointOpeningsAt + 8;          // version 3 on
inline constexpr std::size_t CheckpointBodyForceAt = CheckpointPeriodicAt + 8;         // version 3 on
inline constexpr std::size_t CheckpointSmagorinskyAt = CheckpointBodyForceAt + 16;     // version 4 on
// -- the walls (version 4 on): the rule, the count of the cuts, and 24 bytes per cut
inline constexpr std::size_t CheckpointWallsAt = CheckpointSmagorinskyAt + 8;
inline constexpr std::size_t CheckpointCutCountAt = CheckpointWallsAt + 8;
inline constexpr std::size_t CheckpointCutsAt = CheckpointCutCountAt + 8;
inline constexpr std::size_t CheckpointCutBytes = 24;
// -- end of the walls

// `bytes` with its last four bytes replaced by the CRC-32 of the others.
inline std::string resealed(std::string bytes) {
    const std::size_t body = bytes.size() - 4;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body)));
    std::memcpy(bytes.data() + body, &crc, 4);
    return bytes;
}

// -- the walls
// A checkpoint of this version in the layout of version 3: without the Smagorinsky constant
// and the walls.
inline std::string asVersion3(std::string bytes) {
    std::uint64_t cuts = 0;
    std::memcpy(&cuts, bytes.data() + CheckpointCutCountAt, 8);
    bytes.erase(CheckpointWallsAt, 16 + static_cast<std::size_t>(cuts) * CheckpointCutBytes);
    bytes.erase(CheckpointSmagorinskyAt, 8);
    const std::uint32_t version = 3;
    std::memcpy(bytes.data() + CheckpointVersionAt, &version, 4);
    return resealed(std::move(bytes));
}

// A checkpoint whose walls byte reads `rule`.
inline std::string withWalls(std::string bytes, std::uint8_t rule) {
    bytes[CheckpointWallsAt] = static_cast<char>(rule);
    return resealed(std::move(bytes));
}

// A checkpoint whose cut `index` reads (x, y, direction, q).
inline std::string withCut(std::string bytes, std::size_t index, std::int32_t x, std::int32_t y,
                           std::int32_t direction, double q) {
    const std::size_t at = CheckpointCutsAt + index * CheckpointCutBytes;
    std::memcpy(bytes.data() + at, &x, 4);
    std::memcpy(bytes.data() + at + 4, &y, 4);
    std::memcpy(bytes.data() + at + 8, &direction, 4);
    std::memcpy(bytes.data() + at + 16, &q, 8);
    return resealed(std::move(bytes));
}

// A checkpoint whose count of cuts reads `count`, its bytes unchanged.
inline std::string withCutCount(std::string bytes, std::uint64_t count) {
    std::memcpy(bytes.data() + CheckpointCutCountAt, &count, 8);
    return resealed(std::move(bytes));
}
// -- end of the walls

// A checkpoint of this version written in the layout of an older version: version 3 without the
// Smagorinsky constant and the walls, version 2 also without the magic parameter, the openings,
// the periodic edges and the body force, version 1 also without the flux rate.
inline std::string asVersion(std::string bytes, std::uint32_t version) {
    bytes = asVersion3(std::move(bytes));
    if (version == 3) return bytes;
    bytes.erase(CheckpointTrtMagicAt, 40);
    if (version == 1) bytes.erase(CheckpointFluxRateAt, 8);
    std::memcpy(bytes.data() + CheckpointVersionAt, &version, 4);
    return resealed(std::move(bytes));
}

inline std::string asVersion1(std::string bytes) { return asVersion(std::move(bytes), 1); }

// A checkpoint whose openings byte reads `rule`.
inline std::string withOpenings(std::string bytes, std::uint8_t rule) {
    bytes[CheckpointOpeningsAt] = static_cast<char>(rule);
    return resealed(std::move(bytes));
}

inline std::string asVersion2(std::string bytes) { return asVersion(std::move(bytes), 2); }

// A checkpoint whose TRT magic parameter reads `magic`.
inline std::string withTrtMagic(std::string bytes, double magic) {
    std::memcpy(bytes.data() + CheckpointTrtMagicAt, &magic, 8);
    return resealed(std::move(bytes));
}

// A checkpoint whose Smagorinsky constant reads `cs`.
inline std::string withSmagorinsky(std::string bytes, double cs) {
    std::memcpy(bytes.data() + CheckpointSmagorinskyAt, &cs, 8);
    return resealed(std::move(bytes));
}

// A checkpoint whose body force reads (fx, fy).
inline std::string withBodyForce(std::string bytes, double fx, double fy) {
    std::memcpy(bytes.data() + CheckpointBodyForceAt, &fx, 8);
    std::memcpy(bytes.data() + CheckpointBodyForceAt + 8, &fy, 8);
    return resealed(std::move(bytes));
}

// A checkpoint whose periodic-edges byte reads `edges`.
inline std::string withPeriodicEdges(std::string bytes, std::uint8_t edges) {
    bytes[CheckpointPeriodicAt] = static_cast<char>(edges);
    return resealed(std::move(bytes));
}

// A checkpoint whose flux rate reads `rate`.
inline std::string withFluxRate(std::string bytes, double rate) {
    std::memcpy(bytes.data() + CheckpointFluxRateAt, &rate, 8);
    return resealed(std::move(bytes));
}

// A checkpoint whose operator byte reads `op`.
inline std::string withOperator(std::string bytes, std::uint8_t op) {
    bytes[CheckpointOperatorAt] = static_cast<char>(op);
    return resealed(std::move(bytes));
}

}  // namespace strelo_sim_test
