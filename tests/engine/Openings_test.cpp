// The regularized openings: which Velocity and Density nodes lie on a straight edge and take
// the rule, and which keep the equilibrium reset (corners of the grid or of Outside nodes, an
// Outside node on a diagonal facing inward); and the rule's own balance of mass and momentum.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LatticeFixture.h"

namespace {

using namespace strelo_test;
using Strelo::LB::MC::Collision;
using Strelo::LB::MC::Openings;

// y 4 at the top: a row of Velocity nodes, Velocity down the left edge, Density down the
// right one, a Density node against an Outside node inside, walls along the bottom and
// beside the right edge.
const std::vector<std::string> Picture{
    "VVVVVVV",
    "V....xD",
    "V.Dx..D",
    "V....#D",
    "#######",
};

struct Node {
    int x, y;
    bool regularized;
    const char* why;
};

const Node Cases[] = {
    {0, 4, false, "corner of the grid"},
    {1, 4, true, "top edge"},
    {3, 4, true, "top edge"},
    {4, 4, false, "an Outside node on an inner diagonal"},
    {5, 4, false, "Outside below and the grid above: two sides"},
    {6, 4, false, "corner of the grid"},
    {0, 3, true, "left edge, a Velocity node on an inner diagonal"},
    {0, 2, true, "left edge"},
    {0, 1, true, "left edge, a wall on an inner diagonal (its bounce-back is known)"},
    {6, 3, false, "the grid to the right, Outside to the left: two sides"},
    {6, 2, false, "an Outside node on an inner diagonal"},
    {6, 1, true, "right edge, a wall beside it and on an inner diagonal"},
    {2, 2, true, "against the Outside node to its right"},
};

TEST(RegularizedOpenings, TakeTheRuleOnStraightEdgesAndKeepTheResetAtCorners) {
    for (const Collision collision : {Collision::LBGK, Collision::MRT}) {
        auto reset = makeStartedEngine(Picture, 0.1, {0.04, 0.01, 1.0});
        auto regularized = makeStartedEngine(Picture, 0.1, {0.04, 0.01, 1.0});
        regularized->SetOpenings(Openings::Regularized);
        std::mt19937_64 rng(7);
        for (int x = 0; x < 7; ++x)
            for (int y = 0; y < 5; ++y) {
                const Block b = randomBlock(rng);
                setPopulations(*reset, x, y, b);
                setPopulations(*regularized, x, y, b);
            }
        Access::collide(*reset, collision);
        Access::collide(*regularized, collision);
        for (const Node& n : Cases) {
            SCOPED_TRACE(std::to_string(n.x) + "," + std::to_string(n.y) + ": " + n.why);
            const Block a = populations(*regularized, n.x, n.y);
            const Block b = populations(*reset, n.x, n.y);
            bool same = true;
            for (int q = 0; q < 9; ++q) same = same && sameBits(a[q], b[q]);
            EXPECT_EQ(!same, n.regularized);
        }
        // Fluid nodes are the operator's alike.
        expectBlockBitEq(populations(*regularized, 2, 3), populations(*reset, 2, 3));
    }
}

// At a Velocity node of the left edge the rebuilt, collided populations carry the prescribed
// velocity and the density the known populations give (LBGK keeps both moments); at a Density
// node of the right edge the prescribed density, no velocity along the edge, and the normal
// velocity that the known populations give.
TEST(RegularizedOpenings, KeepThePrescribedValuesAndTheBalanceOfTheKnownPopulations) {
    auto e = makeStartedEngine(Picture, 0.1, {0.04, 0.01, 1.02});
    e->SetOpenings(Openings::Regularized);
    std::mt19937_64 rng(11);
    for (int x = 0; x < 7; ++x)
        for (int y = 0; y < 5; ++y) setPopulations(*e, x, y, randomBlock(rng));
    const Block in = populations(*e, 0, 2);     // left edge: 1, 5 and 8 are unknown
    const Block out = populations(*e, 6, 1);    // right edge: 3, 6 and 7 are unknown
    Access::collide(*e, Collision::LBGK);

    const double rhoIn = (in[0] + in[2] + in[4] + 2.0 * (in[3] + in[6] + in[7])) + 0.04;
    const Moments m = moments(populations(*e, 0, 2));
    EXPECT_NEAR(Access::rho(*e)[0][2], rhoIn, 1e-15);
    EXPECT_NEAR(m.density, rhoIn, 1e-14);
    EXPECT_NEAR(m.ux, 0.04, 1e-14);
    EXPECT_NEAR(m.uy, 0.01, 1e-14);

    const double normal = (out[0] + out[2] + out[4] + 2.0 * (out[1] + out[5] + out[8])) - 1.02;
    const Moments o = moments(populations(*e, 6, 1));
    EXPECT_NEAR(Access::ux(*e)[6][1], normal, 1e-15);
    EXPECT_EQ(Access::uy(*e)[6][1], 0.0);
    EXPECT_NEAR(o.density, 1.02, 1e-14);
    EXPECT_NEAR(o.ux, normal, 1e-14);
    EXPECT_NEAR(o.uy, 0.0, 1e-14);
}

}  // namespace
