// The C++ side of the module's bitwise tests: runs the engine through its public API on a
// geometry written by the test, optionally replaces the geometry (a resize) between two
// steps from the engine's own handler, and writes the fields and the wall force.
//
// strelo_py_reference GEOMETRY NU lbgk|mrt|mrt:RATE|trt|trt:MAGIC[@EDGES][+FX,FY] STEPS THREADS OUT [GEOMETRY2 STEPS2]
//
// mrt:RATE fixes the MRT operator's energy-flux rate at RATE, trt:MAGIC the TRT operator's
// magic parameter at MAGIC; @EDGES makes those edges periodic (x, y or xy); +FX,FY sets the
// body force.
//
// Geometry file: int32 nx, ny; float64 spacing, origin x, origin y; then the layers code,
// density, x velocity, y velocity, each nx * ny float64 in x-major order. Output: int32 nx,
// ny; density, x velocity, y velocity as above; float64 fx, fy; int32 1 when the force is set.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hwy/targets.h>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/Lattice.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::LBComputationMCUnsafe;
namespace lattice = Strelo::LB::MC;

template <class T>
T readValue(std::istream& in) {
    T value{};
    if (!in.read(reinterpret_cast<char*>(&value), sizeof value)) throw std::runtime_error("geometry file too short");
    return value;
}

GeoMatrix readGeometry(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file);
    const int nx = readValue<std::int32_t>(in);
    const int ny = readValue<std::int32_t>(in);
    const double spacing = readValue<double>(in);
    const double ox = readValue<double>(in);
    const double oy = readValue<double>(in);
    GeoMatrix g(nx, ny, ox, oy, spacing);
    for (const int layer : {lattice::CodeLayer, lattice::DensityLayer, lattice::VelocityXLayer, lattice::VelocityYLayer}) {
        for (int x = 0; x < nx; ++x) {
            for (int y = 0; y < ny; ++y) g.Set(x, y, layer, readValue<double>(in));
        }
    }
    return g;
}

template <class T>
void writeValue(std::ostream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 7 && argc != 9) {
            std::cerr << "usage: " << argv[0]
                      << " GEOMETRY NU lbgk|mrt|mrt:RATE|trt|trt:MAGIC STEPS THREADS OUT [GEOMETRY2 STEPS2]\n";
            return 2;
        }
        if (const char* simd = std::getenv("STRELO_TEST_SIMD"); simd != nullptr && std::string_view(simd) == "off") {
            hwy::DisableTargets(~std::int64_t{0});
        }
        const GeoMatrix first = readGeometry(argv[1]);
        const double nu = std::stod(argv[2]);
        // The operator's spelling, and after a colon the MRT energy-flux rate or the TRT magic parameter.
        const std::string_view whole = argv[3];
        const std::size_t plus = whole.find('+');
        const std::string_view argument = whole.substr(0, plus);
        std::pair<double, double> bodyForce{0.0, 0.0};
        if (plus != std::string_view::npos) {
            const std::string force(whole.substr(plus + 1));
            const std::size_t comma = force.find(',');
            bodyForce = {std::stod(force.substr(0, comma)), std::stod(force.substr(comma + 1))};
        }
        const std::size_t at = argument.find('@');
        const std::string_view operatorArgument = argument.substr(0, at);
        const std::optional<Strelo::LB::MC::PeriodicEdges> periodic =
            at == std::string_view::npos ? Strelo::LB::MC::PeriodicEdges{}
                                         : Strelo::LB::MC::ParsePeriodicEdges(argument.substr(at + 1));
        if (!periodic) {
            std::cerr << "unknown periodic edges in \"" << argument << "\"; expected x, y or xy after @\n";
            return 2;
        }
        const std::size_t colon = operatorArgument.find(':');
        const std::optional<Strelo::LB::MC::Collision> collision =
            Strelo::LB::MC::ParseCollision(operatorArgument.substr(0, colon));
        if (!collision) {
            std::cerr << "unknown operator \"" << operatorArgument << "\"; expected "
                      << Strelo::LB::MC::CollisionSpellings() << ", with :RATE after mrt or :MAGIC after trt\n";
            return 2;
        }
        std::optional<double> mrtFluxRate;
        double trtMagic = Strelo::LB::MC::DefaultTrtMagic;
        if (colon != std::string_view::npos) {
            const double value = std::stod(std::string(operatorArgument.substr(colon + 1)));
            if (*collision == Strelo::LB::MC::Collision::TRT) {
                trtMagic = value;
            } else {
                mrtFluxRate = value;
            }
        }
        const long steps1 = std::stol(argv[4]);
        const int threads = std::stoi(argv[5]);
        const std::string outFile = argv[6];
        const bool resize = argc == 9;
        const GeoMatrix second = resize ? readGeometry(argv[7]) : first;
        const long steps2 = resize ? std::stol(argv[8]) : 0;
        const long total = steps1 + steps2;
        // Another reporting interval than the module's, so that the worker's passes differ.
        const int interval = static_cast<int>(resize ? std::gcd(steps1, steps2) : steps1);

        LBComputationMCUnsafe engine(first, nu, interval, -1, -1);
        engine.SetThreads(threads);
        engine.SetMrtFluxRate(mrtFluxRate);
        engine.SetTrtMagic(trtMagic);
        engine.SetPeriodicEdges(*periodic);
        engine.SetBodyForce(bodyForce.first, bodyForce.second);
        Strelo::LB::MC::LBFieldSnapshot fields;
        LBComputationMCUnsafe::WallForce force{};
        bool hasForce = false;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        long reported = 0;
        const Strelo::LB::Core::TimeStepsCalculatedEventHandler handler(
            [&](Strelo::LB::Core::ILBComputation&, const Strelo::LB::Core::EventArgs&) {
                reported += interval;
                if (resize && reported == steps1) engine.UpdateMatrices(second, first);
                if (reported < total) return;
                engine.CopyFields(fields);
                hasForce = engine.Force(force);
                engine.Stop();
                const std::lock_guard<std::mutex> guard(mutex);
                done = true;
                changed.notify_all();
            });
        engine.add_TimeStepsCalculated(handler);
        engine.Run(*collision);
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!changed.wait_for(lock, std::chrono::milliseconds(100), [&done] { return done; })) {
                if (!engine.Running()) throw std::runtime_error("the engine ended the run by itself");
                if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no result within 120 s");
            }
        }
        engine.Stop();

        std::ofstream out(outFile, std::ios::binary);
        writeValue<std::int32_t>(out, fields.SizeX());
        writeValue<std::int32_t>(out, fields.SizeY());
        for (const auto* grid : {fields.Rho(), fields.Ux(), fields.Uy()}) {
            for (int x = 0; x < fields.SizeX(); ++x) {
                out.write(reinterpret_cast<const char*>(grid[x]), static_cast<std::streamsize>(sizeof(double)) * fields.SizeY());
            }
        }
        writeValue(out, force.fx);
        writeValue(out, force.fy);
        writeValue<std::int32_t>(out, hasForce ? 1 : 0);
        if (!out) throw std::runtime_error("cannot write " + outFile);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
}
