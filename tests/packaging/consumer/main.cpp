// A host's first steps with the installed library: paint a running channel flow to a PNG.

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBVisComputationMCUnsafe.h"
#include "platform/CairoGraphics.h"

using namespace Strelo;

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "speed.png";
    constexpr int nx = 120, ny = 40;
    Geometries::GeoMatrix geo(nx, ny);  // world origin 0, node spacing 1
    for (int x = 0; x < nx; ++x) { geo.SetCode(x, 0, 1); geo.SetCode(x, ny - 1, 1); }           // walls
    for (int y = 1; y < ny - 1; ++y) { geo.SetCode(0, y, 2); geo.SetVelocity(0, y, 0.05, 0); }  // inlet
    for (int y = 1; y < ny - 1; ++y) { geo.SetCode(nx - 1, y, 3); geo.SetDensity(nx - 1, y, 1); }  // outlet
    for (int x = 30; x < 36; ++x) for (int y = 14; y < 20; ++y) geo.SetCode(x, y, 1);       // obstacle

    LB::MC::LBComputationMCUnsafe engine(geo, /*nue*/ 0.1, /*report every*/ 1000, -1, -1);
    LB::MC::LBVisComputationMCUnsafe painter(engine);
    Platform::CairoRasterGraphics picture(4 * nx, 4 * ny);
    const Geometries::GeoTransformMatrix toPanel(4, 0, 0, -4, 2, 4 * ny - 2);  // world -> pixels, y up
    engine.add_TimeStepsCalculated(LB::Core::TimeStepsCalculatedEventHandler(
        [&](LB::Core::ILBComputation& sender, const LB::Core::EventArgs&) {  // on the worker
            painter.PaintField(0, nx, 0, ny, LB::Core::SimTypeFlags::Speed, geo, picture, toPanel);
            picture.WritePng(file);
            sender.Stop();  // from a handler, Stop returns at once; the run ends after it
        }));
    engine.RunLBGK();  // returns at once; the run goes on on the worker
    while (engine.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << "Tau " << engine.Tau() << "\nwrote " << file << '\n';
}
