// Colour conversions and radial gradient maps of the chin and cheek refinement, on pixels and
// gradients whose results are known by hand.
#include <gtest/gtest.h>

#include <vector>

#include "ff_contour.h"
#include "mmem.h"
#include "../common/test_arena.h"

using namespace facefeature;

namespace {

using Arena = imagingtest::Arena<100000>;

} // namespace

TEST(FeatureContourTest, ColourConversions)
{
    Arena arena;
    afMemManager* work = afCreateMemManager(4096, arena.get());
    ASSERT_NE(work, nullptr);
    // BGR bytes: grey keeps its level with neutral chroma; pure red and blue move Cr and Cb.
    const MByte bgr[12] = {100, 100, 100, 0, 0, 255, 255, 0, 0, 0, 0, 0};
    const MByte* out = rgb2YCbCr(bgr, 4, 1, 24, nullptr, work);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 128);
    EXPECT_EQ(out[2], 128);
    EXPECT_EQ(out[3], (306 * 255 + 512) >> 10);                          // Y of red
    EXPECT_EQ(out[4], std::min(255, ((255 - 76) * 730 + 131584) >> 10)); // Cr of red
    EXPECT_EQ(out[8], std::min(255, ((255 - 29) * 578 + 131584) >> 10)); // Cb of blue
    EXPECT_EQ(rgb2YCbCr(bgr, 4, 1, 32, nullptr, work), nullptr);
    // Y0 Cb Y1 Cr pairs: a rectangle starting at an odd column takes its pair's chroma.
    const MByte pairs[8] = {10, 20, 11, 30, 12, 40, 13, 50};
    const MLong rect[4] = {1, 0, 2, 0};
    const MByte* roi = GetYCbCrROI(pairs, 4, 1, 16, rect, work);
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ((std::vector<MByte>(roi, roi + 6)), (std::vector<MByte>{11, 20, 30, 12, 40, 50}));
    EXPECT_EQ(GetYCbCrROI(pairs, 4, 1, 24, rect, work), nullptr);
    afDestroyMemManager(&work);
}

TEST(FeatureContourTest, RadialGradientMaps)
{
    Arena arena;
    afMemManager* work = afCreateMemManager(4096, arena.get());
    // A 5 x 5 map with the centre at (2, 2); each case puts one gradient at one pixel.
    struct Case {
        const char* what;
        MLong x, y, gx, gy, pointing, expected;
    } cases[] = {
        {"towards the centre", 0, 2, 8, 0, 1, 8},
        {"away from the centre, pointing", 0, 2, -8, 0, 1, 0},
        {"away from the centre, either way", 0, 2, -8, 0, 0, 8},
        {"perpendicular", 0, 2, 0, 8, 0, 0},
        {"at the centre", 2, 2, 8, 8, 0, 0},
        {"diagonal, 3-4-5", 4, 5, -6, -8, 1, 10},
        {"20 degrees off the line", 0, 2, 94, 34, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MLong w = 5, h = 6;
        std::vector<MShort> gx(w * h), gy(w * h), out(w * h, 77), zero(w * h);
        gx[c.y * w + c.x] = MShort(c.gx);
        gy[c.y * w + c.x] = MShort(c.gy);
        const MLong cy = c.what[0] == 'd' ? 1 : 2, cx = c.what[0] == 'd' ? 1 : 2;
        // Pointing: the second pair alone; otherwise the second pair on the first's scale.
        afGradientFilter(arena.get(), zero.data(), zero.data(), gx.data(), gy.data(), out.data(),
            cx, cy, w, h, c.pointing, work);
        EXPECT_EQ(out[c.y * w + c.x], c.expected);
        afRewindMemManager(work);
    }
    afDestroyMemManager(&work);
}
