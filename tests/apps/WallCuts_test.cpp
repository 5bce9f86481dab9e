// The cuts of the wall links: a disc's against the circle's hand values, the cylinder
// scenarios', a grey mask's, and what edits leave of them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <limits>
#include <vector>

#include "SimProcess.h"
#include "TempFolder.h"
#include "apps/host/MaskLoader.h"
#include "apps/host/Scenarios.h"
#include "apps/host/WallCuts.h"
#include "Strelo.LB.MC/Lattice.h"

namespace {

using Strelo::Geometries::GeoMatrix;
using Strelo::LB::MC::CodeLayer;
using Strelo::LB::MC::Directions;
using Strelo::LB::MC::FluidCode;
using Strelo::LB::MC::WallCode;
using strelo_sim::Disc;
using strelo_sim::WallCut;

// A 9 x 9 grid walled at its border, with the wall nodes of `disc` inside.
GeoMatrix discInABox(const Disc& disc) {
    GeoMatrix g(9, 9);
    for (int x = 0; x < 9; ++x)
        for (int y = 0; y < 9; ++y) {
            const double dx = x - disc.x, dy = y - disc.y;
            const bool border = x == 0 || y == 0 || x == 8 || y == 8;
            g.SetCode(x, y, border || dx * dx + dy * dy <= disc.radius * disc.radius ? WallCode : FluidCode);
        }
    return g;
}

const WallCut* findCut(const std::vector<WallCut>& cuts, int x, int y, int direction) {
    for (const WallCut& c : cuts)
        if (c.x == x && c.y == y && c.direction == direction) return &c;
    return nullptr;
}

// Every cut leads from a fluid node to a wall node, once, in order, with q in (0, 1].
void expectCutsOnWallLinks(const GeoMatrix& g, const std::vector<WallCut>& cuts) {
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const WallCut& c = cuts[i];
        SCOPED_TRACE(testing::Message() << "cut " << c.x << "," << c.y << " direction " << c.direction);
        EXPECT_EQ(g.Matrix().Get(c.x, c.y, CodeLayer), FluidCode);
        EXPECT_EQ(g.Matrix().Get(c.x + Directions[c.direction].ex, c.y + Directions[c.direction].ey, CodeLayer),
                  WallCode);
        EXPECT_GT(c.q, 0.0);
        EXPECT_LE(c.q, 1.0);
        if (i > 0) {
            const WallCut& p = cuts[i - 1];
            EXPECT_TRUE(std::tie(p.x, p.y, p.direction) < std::tie(c.x, c.y, c.direction));
        }
    }
}

// The disc of radius 2.5 about (4, 4): each link's q is where it enters the circle, worked out
// by hand along the axis or the diagonal.
TEST(DiscCuts, EachLinkIsCutWhereItEntersTheCircle) {
    const Disc disc{4.0, 4.0, 2.5};
    const GeoMatrix g = discInABox(disc);
    const std::vector<WallCut> cuts = strelo_sim::discCuts(g, disc);
    expectCutsOnWallLinks(g, cuts);
    struct Case {
        int x, y, direction;
        double q;
    };
    for (const Case& c : {
             Case{7, 4, 3, 0.5},                               // west onto the circle's point (6.5, 4)
             Case{7, 5, 3, 3.0 - std::sqrt(5.25)},             // west: (x - 4)^2 + 1 = 6.25
             Case{7, 5, 7, (8.0 - std::sqrt(34.0)) / 4.0},     // south-west: (3 - t)^2 + (1 - t)^2 = 6.25
             Case{6, 6, 7, 2.0 - 2.5 / std::sqrt(2.0)},        // south-west along the diagonal
             Case{4, 7, 4, 0.5},                               // south onto (4, 6.5)
             Case{1, 3, 1, 3.0 - std::sqrt(5.25)},             // east: (x - 4)^2 + 1 = 6.25 from x = 1
         }) {
        SCOPED_TRACE(testing::Message() << "link " << c.x << "," << c.y << " direction " << c.direction);
        const WallCut* cut = findCut(cuts, c.x, c.y, c.direction);
        ASSERT_NE(cut, nullptr);
        EXPECT_NEAR(cut->q, c.q, 1e-14);
    }
    // The border's walls take no cut; every link into the disc does.
    int links = 0;
    for (int x = 1; x < 8; ++x)
        for (int y = 1; y < 8; ++y)
            for (int k = 1; k < 9; ++k) {
                const int wx = x + Directions[k].ex, wy = y + Directions[k].ey;
                const bool intoDisc = g.Matrix().Get(x, y, CodeLayer) == FluidCode && wx > 0 && wy > 0 && wx < 8 &&
                                      wy < 8 && g.Matrix().Get(wx, wy, CodeLayer) == WallCode;
                links += intoDisc;
                EXPECT_EQ(findCut(cuts, x, y, k) != nullptr, intoDisc) << x << "," << y << " direction " << k;
            }
    EXPECT_EQ(static_cast<int>(cuts.size()), links);
}

TEST(DiscCuts, ALinkStartingInsideOrMissingTheCircleIsClampedIntoTheLink) {
    const Disc disc{4.0, 4.0, 2.5};
    EXPECT_EQ(strelo_sim::circleCut(disc, 5, 4, 1), std::numeric_limits<double>::min());  // starts inside
    EXPECT_EQ(strelo_sim::circleCut(disc, 7, 7, 5), 1.0);                                // leads away from it
    EXPECT_EQ(strelo_sim::circleCut(disc, 0, 7, 1), 1.0);                                // passes above it
    EXPECT_EQ(strelo_sim::circleCut(Disc{0.0, 0.0, 1.0}, 2, 0, 3), 1.0);                 // reaches the rim at t = 1
}

// The cylinders' cuts: at resolution 4 the circle of radius 2 about node (8.5, 8.5); the
// straight-walled scenarios have none.
TEST(ScenarioCuts, TheCylindersCutTheirCircleAndTheStraightScenariosNothing) {
    for (const char* name : {"cylinder", "cylinder-benchmark"}) {
        SCOPED_TRACE(name);
        const strelo_sim::Scenario& s = *strelo_sim::findScenario(name);
        const GeoMatrix g = s.build(4, 0.1, 1.0);
        const std::vector<WallCut> cuts = strelo_sim::scenarioCuts(s, g, 4);
        expectCutsOnWallLinks(g, cuts);
        const WallCut* east = findCut(cuts, 11, 8, 3);  // (x - 8.5)^2 + 0.25 = 4 from x = 11
        ASSERT_NE(east, nullptr);
        EXPECT_NEAR(east->q, 11.0 - 8.5 - std::sqrt(3.75), 1e-14);
        for (const WallCut& c : cuts) {
            const double dx = c.x + Directions[c.direction].ex - 8.5, dy = c.y + Directions[c.direction].ey - 8.5;
            EXPECT_LE(dx * dx + dy * dy, 4.0) << "a channel wall took a cut: " << c.x << "," << c.y;
        }
        EXPECT_GT(cuts.size(), 20u);
    }
    for (const char* name : {"cavity", "channel", "step"}) {
        const strelo_sim::Scenario& s = *strelo_sim::findScenario(name);
        EXPECT_TRUE(strelo_sim::scenarioCuts(s, s.build(s.minResolution, 0.1, 1.0), s.minResolution).empty()) << name;
    }
}

class GreyMask : public strelo_sim_test::TempFolder {};

constexpr std::uint32_t W = 0xFFFFFF, K = 0x000000;

// Two greys between walls: 0x404040 (coverage 191/255, a wall node) and 0xC0C0C0 (63/255, a
// fluid node). The links into the first from white take q = 1/2 / (191/255); those from the
// second into black q = (1/2 - 63/255) / (1 - 63/255); white to black stays halfway, no cut.
TEST_F(GreyMask, GreysAreTheWallsCoverageAndPlaceItAlongEachLink) {
    strelo_sim_test::writeMaskPng(dir / "grey.png", {{K, K, K, K, K},
                                                     {W, W, W, W, W},
                                                     {W, 0x404040, W, 0xC0C0C0, W},
                                                     {K, K, K, K, K}});
    const strelo_sim::Mask mask = strelo_sim::loadMask(dir / "grey.png", 1.0, 0.1, 1.0);
    const GeoMatrix& g = mask.geometry;
    EXPECT_EQ(g.Matrix().Get(1, 1, CodeLayer), WallCode);
    EXPECT_EQ(g.Matrix().Get(3, 1, CodeLayer), FluidCode);
    const double intoGrey = 0.5 / (191.0 / 255.0);
    const double fromGrey = (0.5 - 63.0 / 255.0) / (1.0 - 63.0 / 255.0);
    const std::vector<WallCut> expected{{0, 1, 1, intoGrey}, {0, 2, 8, intoGrey}, {1, 2, 4, intoGrey},
                                        {2, 1, 3, intoGrey}, {2, 2, 7, intoGrey}, {3, 1, 4, fromGrey},
                                        {3, 1, 7, fromGrey}, {3, 1, 8, fromGrey}};
    ASSERT_EQ(mask.cuts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mask.cuts[i].x, expected[i].x);
        EXPECT_EQ(mask.cuts[i].y, expected[i].y);
        EXPECT_EQ(mask.cuts[i].direction, expected[i].direction);
        EXPECT_NEAR(mask.cuts[i].q, expected[i].q, 1e-15);
    }
    // An edit of the black and white mask with the grey one gives the same geometry and cuts.
    strelo_sim_test::writeMaskPng(dir / "plain.png", {{K, K, K, K, K}, {W, W, W, W, W}, {W, K, W, W, W}, {K, K, K, K, K}});
    const strelo_sim::Mask plain = strelo_sim::loadMask(dir / "plain.png", 1.0, 0.1, 1.0);
    EXPECT_TRUE(plain.cuts.empty()) << "a black and white mask gives no cut";
    const strelo_sim::MaskEdit edit = strelo_sim::editMask(plain.geometry, dir / "grey.png", 0.1, 1.0);
    EXPECT_EQ(edit.cuts, mask.cuts);
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(edit.geometry.Matrix().Get(x, y, CodeLayer), g.Matrix().Get(x, y, CodeLayer));
}

// The legend's grey #808080 stays the outside colour; a grey with unequal channels is refused.
TEST_F(GreyMask, TheOutsideGreyStaysOutsideAndATintIsRefused) {
    strelo_sim_test::writeMaskPng(dir / "outside.png", {{K, K, K}, {W, 0x808080, W}, {K, K, K}});
    const strelo_sim::Mask mask = strelo_sim::loadMask(dir / "outside.png", 1.0, 0.1, 1.0);
    EXPECT_EQ(mask.geometry.Matrix().Get(1, 1, CodeLayer), Strelo::LB::MC::OutsideCode);
    EXPECT_TRUE(mask.cuts.empty());
    strelo_sim_test::writeMaskPng(dir / "tint.png", {{K, K, K}, {W, 0x404041, W}, {K, K, K}});
    try {
        strelo_sim::loadMask(dir / "tint.png", 1.0, 0.1, 1.0);
        FAIL() << "a tinted pixel was taken";
    } catch (const strelo_sim::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("pixel (1, 1) has the colour #404041, which is not in the mask legend"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("or a grey (equal red, green and blue)"), std::string::npos) << e.what();
    }
}

// A geometry edit drops the cuts whose link changed a code; a later shape's cuts replace those
// of the same link; a grid's own links keep theirs.
TEST(CutEdits, AnEditDropsTheCutsOfTheLinksItChanged) {
    const Disc disc{4.0, 4.0, 2.5};
    const GeoMatrix before = discInABox(disc);
    const std::vector<WallCut> cuts = strelo_sim::discCuts(before, disc);
    GeoMatrix after(before);
    after.SetCode(7, 5, WallCode);   // a fluid node of three cut links becomes a wall
    after.SetCode(5, 6, FluidCode);  // a wall node of the disc becomes fluid
    const std::vector<WallCut> kept = strelo_sim::cutsAfterEdit(before, after, cuts);
    for (const WallCut& c : cuts) {
        const int wx = c.x + Directions[c.direction].ex, wy = c.y + Directions[c.direction].ey;
        const bool touched = (c.x == 7 && c.y == 5) || (wx == 7 && wy == 5) || (c.x == 5 && c.y == 6) ||
                             (wx == 5 && wy == 6);
        EXPECT_EQ(findCut(kept, c.x, c.y, c.direction) != nullptr, !touched) << c.x << "," << c.y << " " << c.direction;
    }
    EXPECT_LT(kept.size(), cuts.size());
    EXPECT_EQ(strelo_sim::cutsOnWallLinks(after, kept), kept) << "what an edit keeps still leads to a wall";
    EXPECT_LT(strelo_sim::cutsOnWallLinks(after, cuts).size(), cuts.size());

    const std::vector<WallCut> over =
        strelo_sim::overlaidCuts(kept, {WallCut{7, 4, 3, 0.25}, WallCut{1, 1, 5, 0.75}});
    ASSERT_NE(findCut(over, 7, 4, 3), nullptr);
    EXPECT_EQ(findCut(over, 7, 4, 3)->q, 0.25);
    EXPECT_EQ(findCut(over, 1, 1, 5)->q, 0.75);
    EXPECT_EQ(over.size(), kept.size() + 1);
    expectCutsOnWallLinks(before, std::vector<WallCut>(over.begin() + 1, over.end()));  // (1, 1) leads to fluid: kept, unused
}

}  // namespace
