// The inflow ramp's update of a running engine: a same-size geometry update that changes only
// the inlet's velocity values leaves every population and every other node as it was.

#include "CylinderBenchmark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBRunDriver.h"
#include "Strelo.LB.MC/LBState.h"
#include "Strelo.LB.MC/Lattice.h"

namespace strelo_validate {
namespace {

using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBRunDriver;
using Strelo::LB::MC::LBState;
using Strelo::LB::MC::Openings;

// For each treatment of the openings, the engine is stepped 50 times and parked, its state is
// copied, the inlet is changed and the state is copied again. No step runs between the two copies,
// so a difference between them can come only from the update.
TEST(CylinderRamp, AnInletUpdateChangesOnlyTheVelocityNodesPrescribedVelocity) {
    for (const Openings openings : {Openings::Equilibrium, Openings::Regularized}) {
        SCOPED_TRACE(Strelo::LB::MC::OpeningsSpelling(openings));
        const CylinderGrid grid = cylinderGrid(4);
        Strelo::Geometries::GeoMatrix geo = buildCylinderChannel(grid, 0.05);
        LBComputationMCUnsafe engine(geo, 0.02, 1, -1, -1);
        engine.SetThreads(1);
        engine.SetOpenings(openings);
        LBRunDriver driver(engine);
        ASSERT_TRUE(driver.Start(Collision::TRT, LBRunDriver::Begin::Parked));
        ASSERT_TRUE(driver.Step(50));
        LBState before;
        ASSERT_TRUE(engine.CopyState(before));

        // At 3 s the fraction is sin(3 pi / 8), about 0.924, so the inlet's mean falls from 0.05
        // to about 0.046.
        setInletParabola(geo, grid, 0.05 * rampFraction(3.0));
        engine.UpdateMatrices(geo, geo);
        LBState after;
        ASSERT_TRUE(engine.CopyState(after));
        driver.Stop();

        EXPECT_EQ(after.populations, before.populations);
        EXPECT_EQ(after.codes, before.codes);
        EXPECT_EQ(after.rho, before.rho);
        int changed = 0;
        for (int x = 0; x < grid.nx; ++x) {
            for (int y = 0; y < grid.ny; ++y) {
                // The state arrays hold column after column: node (1, 0) follows (0, ny - 1) and
                // has index ny.
                const std::size_t n = static_cast<std::size_t>(x) * static_cast<std::size_t>(grid.ny) +
                                      static_cast<std::size_t>(y);
                // The two corner nodes of column 0 belong to the channel's walls, so they must
                // keep their velocity like the rest.
                const bool inlet = x == 0 && y > 0 && y < grid.ny - 1;
                if (!inlet) {
                    ASSERT_EQ(after.ux[n], before.ux[n]) << x << ", " << y;
                    ASSERT_EQ(after.uy[n], before.uy[n]) << x << ", " << y;
                    continue;
                }
                EXPECT_EQ(after.ux[n], geo.Matrix().Get(0, y, Strelo::LB::MC::VelocityXLayer)) << y;
                EXPECT_EQ(after.uy[n], 0.0) << y;
                // The comparison adds 0 or 1. The parabola is above zero on all ny - 2 fluid rows,
                // so scaling it must change each one.
                changed += after.ux[n] != before.ux[n];
            }
        }
        EXPECT_EQ(changed, grid.ny - 2) << "every inlet node takes the ramp's smaller velocity";
    }
}

}  // namespace
}  // namespace strelo_validate
