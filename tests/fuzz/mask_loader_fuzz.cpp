// The PNG mask loader of strelo-sim (loadMask and editWithMask, the path a --geometry or
// --edit-at file takes) on any file: either a geometry that matches the picture, or a
// UsageError of one line naming the file; never a crash, a hang or a huge allocation.
//
// A file that carries node values (a tEXt chunk of strelo_sim::NodeValuesKeyword) may give
// its nodes other values than the legend's, within the loader's bounds.
//
// Each input is tried as it is and again with the checksums of its chunks made right, so that
// mutations reach the decoder and the colour legend rather than stopping at the checksum.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <zlib.h>

#include "FuzzInput.h"
#include "apps/host/MaskLoader.h"
#include "Strelo.LB.MC/Lattice.h"

namespace {

constexpr const char* Target = "mask_loader_fuzz";
constexpr double Velocity = 0.125;
constexpr double Density = 1.25;

using Strelo::Geometries::GeoMatrix;
namespace lb = Strelo::LB::MC;

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("strelo-mask-fuzz-" + std::to_string(::getpid()) + ".png");
    return file;
}

void write(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) strelo_fuzz::fail(Target, "cannot write the scratch file " + file.string());
}

std::uint32_t bigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The same bytes with the checksum of every whole chunk after the signature recomputed.
std::vector<std::uint8_t> withChecksums(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(data, data + size);
    std::size_t at = 8;
    while (at + 12 <= out.size()) {
        const std::size_t length = bigEndian(out.data() + at);
        if (length > out.size() - at - 12) break;
        const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), out.data() + at + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i)
            out[at + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
    return out;
}

void checkRefusal(const strelo_sim::UsageError& e, const std::filesystem::path& file, const char* call) {
    const std::string what = e.what();
    const std::string prefix = "mask \"" + file.string() + "\": ";
    STRELO_FUZZ_CHECK(Target, what.rfind(prefix, 0) == 0 && what.size() > prefix.size(),
                      std::string(call) + " refused without naming the file: \"" + what + "\"");
    STRELO_FUZZ_CHECK(Target, what.find_first_of("\n\r") == std::string::npos,
                      std::string(call) + " refused in more than one line: \"" + what + "\"");
}

[[noreturn]] void unexpected(const char* call) {
    try {
        throw;
    } catch (const std::exception& e) {
        strelo_fuzz::fail(Target, std::string(call) + " threw " + typeid(e).name() + ": " + e.what());
    } catch (...) {
        strelo_fuzz::fail(Target, std::string(call) + " threw something that is no std::exception");
    }
}

bool isCode(double c) {
    for (lb::NodeCode k : {lb::NodeCode::Fluid, lb::NodeCode::Wall, lb::NodeCode::Velocity, lb::NodeCode::Density,
                           lb::NodeCode::Outside})
        if (c == lb::CodeValue(k)) return true;
    return false;
}

// What every loaded mask must be: a grid within the limits, legend codes only, prescribed
// values of the legend (an inlet's speed at most the velocity, along one axis), or with node
// values carried in the file finite ones within the loader's bounds.
void checkGeometry(const GeoMatrix& g, const char* call, bool carried) {
    const int nx = g.SizeX();
    const int ny = g.SizeY();
    STRELO_FUZZ_CHECK(Target,
                      nx >= 3 && ny >= 3 && nx <= strelo_sim::MaxMaskSide && ny <= strelo_sim::MaxMaskSide &&
                          static_cast<long long>(nx) * ny <= strelo_sim::MaxMaskNodes,
                      std::string(call) + " gave a grid of " + std::to_string(nx) + " x " + std::to_string(ny));
    const auto m = g.Matrix();
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const double code = m.Get(x, y, lb::CodeLayer);
            const double rho = m.Get(x, y, lb::DensityLayer);
            const double ux = m.Get(x, y, lb::VelocityXLayer);
            const double uy = m.Get(x, y, lb::VelocityYLayer);
            const std::string at = std::string(call) + " node " + std::to_string(x) + "," + std::to_string(y);
            STRELO_FUZZ_CHECK(Target, isCode(code), at + " has code " + std::to_string(code));
            STRELO_FUZZ_CHECK(Target, std::isfinite(rho) && std::isfinite(ux) && std::isfinite(uy),
                              at + " has a value that is not finite");
            if (carried) {
                STRELO_FUZZ_CHECK(Target, rho >= 0.0 && std::fabs(ux) <= 1.0 && std::fabs(uy) <= 1.0,
                                  at + " has a carried value beyond the loader's bounds");
                continue;
            }
            if (code == lb::DensityCode)
                STRELO_FUZZ_CHECK(Target, rho == Density, at + ": an outlet without the density");
            STRELO_FUZZ_CHECK(Target,
                              (ux == 0.0 || uy == 0.0) && std::fabs(ux) <= Velocity && std::fabs(uy) <= Velocity,
                              at + " has a velocity beyond the inlet's");
            if (code != lb::VelocityCode)
                STRELO_FUZZ_CHECK(Target, ux == 0.0 && uy == 0.0, at + ": moves without being an inlet");
        }
    }
}

// Whether the bytes hold a text chunk with the node-values keyword (whole or not).
bool mayCarryValues(const std::vector<std::uint8_t>& bytes) {
    const std::string keyword = "tEXt" + std::string(strelo_sim::NodeValuesKeyword);
    return std::search(bytes.begin(), bytes.end(), keyword.begin(), keyword.end()) != bytes.end();
}

void tryFile(const std::filesystem::path& file, bool carried) {
    std::optional<strelo_sim::Mask> mask;
    for (strelo_sim::InletProfile profile : {strelo_sim::InletProfile::Uniform, strelo_sim::InletProfile::Parabolic}) {
        try {
            strelo_sim::Mask m = strelo_sim::loadMask(file, 1.0, Velocity, Density, profile);
            checkGeometry(m.geometry, "loadMask", carried);
            if (m.outputNode) {
                STRELO_FUZZ_CHECK(Target,
                                  m.outputNode->x >= 0 && m.outputNode->x < m.geometry.SizeX() &&
                                      m.outputNode->y >= 0 && m.outputNode->y < m.geometry.SizeY(),
                                  "the output node lies outside the grid");
                STRELO_FUZZ_CHECK(
                    Target, m.geometry.Matrix().Get(m.outputNode->x, m.outputNode->y, lb::CodeLayer) == lb::FluidCode,
                    "the output node is not a fluid node");
            }
            if (mask) {
                STRELO_FUZZ_CHECK(
                    Target,
                    mask->geometry.SizeX() == m.geometry.SizeX() && mask->geometry.SizeY() == m.geometry.SizeY(),
                    "the profile changed the grid size");
            }
            mask = std::move(m);
        } catch (const strelo_sim::UsageError& e) {
            checkRefusal(e, file, "loadMask");
            STRELO_FUZZ_CHECK(Target, !mask, "the file loads with one inlet profile and not with the other");
            return;
        } catch (...) {
            unexpected("loadMask");
        }
    }
    // An edit of a grid of the same size with the same picture gives the same codes.
    try {
        GeoMatrix blank(mask->geometry.SizeX(), mask->geometry.SizeY());
        const GeoMatrix edited = strelo_sim::editWithMask(blank, file, Velocity, Density);
        checkGeometry(edited, "editWithMask", carried);
        for (int x = 0; x < edited.SizeX(); ++x)
            for (int y = 0; y < edited.SizeY(); ++y)
                STRELO_FUZZ_CHECK(
                    Target,
                    edited.Matrix().Get(x, y, lb::CodeLayer) == mask->geometry.Matrix().Get(x, y, lb::CodeLayer),
                    "editWithMask and loadMask disagree on a code");
    } catch (const strelo_sim::UsageError& e) {
        strelo_fuzz::fail(Target, std::string("editWithMask refused a mask that loads: ") + e.what());
    } catch (...) {
        unexpected("editWithMask");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& file = scratchFile();
    write(file, data, size);
    const std::vector<std::uint8_t> bytes(data, data + size);
    tryFile(file, mayCarryValues(bytes));
    const std::vector<std::uint8_t> repaired = withChecksums(data, size);
    if (repaired != bytes) {
        write(file, repaired.data(), repaired.size());
        tryFile(file, mayCarryValues(repaired));
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
