// Pupil detection and repair on UYVY pictures of skin with drawn pupils.
#include <gtest/gtest.h>

#include <vector>

#include "rer_base.h"
#include "rer_fine.h"
#include "uyvy_picture.h"

namespace {

// Draws pupils on skin-coloured UYVY pictures and checks the fine stage: finding a pupil's centre
// and radius in a window, splitting the redness histogram, choosing a region and repainting the
// pupil. Detection tests go through Find, which builds a pool and detector per call and hands back
// a copy of the detector. The threshold, region and weight tests call single steps directly with
// hand-made input, so a failure there points at one step. Colours are passed as Y, U, V here, not
// in the Cb, Cr, Y order of the coarse tests.
constexpr int kSkinY = 150, kSkinU = 110, kSkinV = 150;

// p points into mem, so mem must stay declared before p, and a copied Pool would still point at
// the storage of the one it was copied from.
struct Pool {
    std::vector<uint32_t> mem = std::vector<uint32_t>(1 << 17);
    void* p = mem.data();
    Pool() { EXPECT_EQ(MemPoolInit(p, MLong(mem.size() * 4)), 0); }
};

// The fine detector over the window; true and the detector's findings when a pupil is found.
bool Find(UyvyPicture& pic, int left, int top, int right, int bottom, int step, int hi, int lo,
    TRedEyeFineDetect* out)
{
    Pool pool;
    TRedEyeFineDetect d;
    EXPECT_EQ(TRedEyeFineDetect_Init(
                  pool.p, &d, &pic.rec, kRerFormatUyvy, left, top, right, bottom, step),
        0);
    // Only a result of exactly 1 counts as found. The detector is copied out before Clear so that
    // its findings survive, but the pool dies with this call: callers may read plain values such
    // as cx or radius from the copy, not follow pointers in it.
    const bool found = TRedEyeFineDetect_InitMask_Fast(pool.p, &d, hi, lo) == 1;
    *out = d;
    TRedEyeFineDetect_Clear(pool.p, &d);
    return found;
}

TEST(RedEyeFineTest, FindsTheCentreAndRadiusOfARedPupil)
{
    struct Case {
        int radius, step;
    } cases[] = {{3, 1}, {6, 1}, {12, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        UyvyPicture pic(200, 160, kSkinY, kSkinU, kSkinV);
        const int cx = 100, cy = 80;
        pic.Disc(cx, cy, c.radius, 70, 120, 200);
        // The window is 6 * e wide and centred on the pupil, so the disc fits in its middle third.
        // For radius 12, e is 26 and the window runs over columns 22 to 177 and rows 2 to 157,
        // still inside the 200 x 160 picture.
        const int e = 2 * c.radius + 2;
        TRedEyeFineDetect d;
        ASSERT_TRUE(Find(
            pic, cx - 3 * e, cy - 3 * e, cx + 3 * e - 1, cy + 3 * e - 1, c.step, 250, 140, &d));
        // cx, cy and radius count samples of the stepped grid, so they are multiplied by step to
        // get pixels. With x0 = 22 and step 2, picture column 100 is sample 39.
        const int fx = d.x0 + c.step * d.cx, fy = d.y0 + c.step * d.cy;
        EXPECT_NEAR(fx, cx, c.step + 1);
        EXPECT_NEAR(fy, cy, c.step + 1);
        // The radius the repair takes reaches past the red edge but stays within twice it.
        EXPECT_GE(c.step * d.radius, c.radius);
        // For radius 12 at step 2 the accepted range is 12 to 26 pixels, or 6 to 13 samples.
        EXPECT_LE(c.step * d.radius, 2 * c.radius + c.step);
        EXPECT_GT(d.inner, d.outer + 10);
    }
}

TEST(RedEyeFineTest, RefusesWindowsWithoutOneClearPupil)
{
    struct Case {
        const char* what;
        void (*draw)(UyvyPicture&);
    } cases[] = {
        {"nothing red in the middle third",
            [](UyvyPicture& p) { p.Disc(64, 62, 3, 70, 120, 200); }},
        {"two equal red halves",
            [](UyvyPicture& p) {
                // The two discs lie evenly about column 100, over columns 91 to 97 and 103 to 109.
                // Both are in the window's middle third, 90 to 109, so neither position nor size
                // favours one.
                p.Disc(94, 80, 3, 70, 120, 200);
                p.Disc(106, 80, 3, 70, 120, 200);
            }},
        {"a red speck of three samples",
            [](UyvyPicture& p) {
                p.At(100, 80)[2] = 200;
                p.At(100, 80)[1] = p.At(100, 80)[3] = 70;
                p.At(100, 81)[2] = 200;
                // Only one luma is lowered in this row. V is shared by the pair, so pixel 101 gets
                // the red chroma but keeps the skin's brightness, which leaves three dark red
                // samples.
                p.At(100, 81)[1] = 70;
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UyvyPicture pic(200, 160, kSkinY, kSkinU, kSkinV);
        c.draw(pic);
        TRedEyeFineDetect d;
        EXPECT_FALSE(Find(pic, 70, 50, 129, 109, 1, 250, 140, &d));
        EXPECT_EQ(d.valid, 0);
    }
}

TEST(RedEyeFineTest, ThresholdSplitsTheHistogramWhereTheMeansDifferMost)
{
    // 100 samples of redness 50 and 20 of 200.
    std::vector<MLong> hist(256, 0);
    // The split's own bin counts on neither side. Below 50 the gap is just the overall mean, (100
    // * 50 + 20 * 200) / 120 = 75; at 50 it is 200 - 0; from 51 to 199 it is 200 - 50 = 150.
    hist[50] = 100;
    hist[200] = 20;
    struct Case {
        MLong hi, lo, want;
    } cases[] = {
        {255, 0, 50},  // nothing below 50: L = 0, U = 200, the largest gap (first of it)
        {100, 60, 61}, // every split of 61..98 gives 200 - 50: the first wins
        {0, 0, 0},     // no split to try: (hi + lo) / 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRedEyeFineDetect_InitMask_getThreshold(hist.data(), c.hi, c.lo), c.want)
            << c.hi << "," << c.lo;
}

TEST(RedEyeFineTest, RegionChoiceDropsTheBorderRegionAndNearTies)
{
    // Fields not set here stay zero. That includes index, where a negative value would mark a
    // removed region.
    auto region = [](int x0, int y0, int x1, int y1, int area) {
        TRedEyeRegion r{};
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x1;
        r.y1 = y1;
        r.area = area;
        return r;
    };
    // Regions are listed largest first. In a window 100 wide, x0 = 5 already counts as touching
    // the border. For the tie rule 0.9 * 30 = 27, so a second area of 28 is refused and 27 is
    // accepted.
    struct Case {
        const char* what;
        std::vector<TRedEyeRegion> regions;
        MLong want;
    } cases[] = {
        {"the first region touches the border: the second, smaller one is chosen",
            {region(5, 40, 20, 60, 50), region(40, 40, 60, 60, 30)}, 1},
        {"a first region inside the window stays", {region(40, 40, 60, 60, 30)}, 0},
        {"a second region of more than 0.9 times the area",
            {region(40, 40, 60, 60, 30), region(30, 30, 45, 45, 28)}, -1},
        {"0.9 times exactly is no tie", {region(40, 40, 60, 60, 30), region(30, 30, 45, 45, 27)},
            0},
        {"too small", {region(40, 40, 41, 41, 3)}, -1},
        {"nothing labelled", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TRedEyeRegion> regions = c.regions;
        TRegionLabel l{};
        // The list borrows the local vector's storage and never went through TRegionLabel_Init, so
        // there is nothing to clear.
        l.regions = regions.data();
        l.count = int32_t(regions.size());
        TRedEyeFineDetect d{};
        d.width = d.height = 100;
        EXPECT_EQ(TRedEyeFineDetect_InitMask_initRegion(&d, &l, l.count), c.want);
        if (c.want >= 0) {
            EXPECT_EQ(d.boxX0, regions[size_t(c.want)].x0);
            EXPECT_EQ(d.boxY1, regions[size_t(c.want)].y1);
        }
    }
}

TEST(RedEyeRepairTest, PupilTurnsDarkKeepsItsHighlightAndNothingFarChanges)
{
    UyvyPicture pic(200, 160, kSkinY, kSkinU, kSkinV);
    const int cx = 100, cy = 80, r = 6;
    pic.Disc(cx, cy, r, 80, 120, 210);
    pic.Disc(cx + 2, cy - 2, 1.2, 235, 128, 132); // the flash's highlight
    const UyvyPicture before = pic;
    Pool pool;
    ASSERT_EQ(FixRedeye(pool.p, &pic.rec, kRerFormatUyvy, cx, cy, r, 250, 140, nullptr), 0);
    // The pupil: dark and nearly grey.
    for (int y = cy - r + 2; y <= cy + r - 2; ++y)
        for (int x = cx - r + 2; x <= cx; ++x) {
            // The loop stops at cx because the highlight lies to the right of it. Staying 2 pixels
            // inside the radius keeps even the corner (96, 76) in the disc: 16 + 16 = 32 is below
            // 36.
            EXPECT_LT(pic.Y(x, y), 70) << x << "," << y; // from 80
            EXPECT_LT(std::abs(pic.V(x, y) - 128), 20) << x << "," << y;
        }
    EXPECT_GT(pic.Y(cx + 2, cy - 2), 180); // the highlight stays bright
    // Skin around keeps its colour; nothing beyond the repaint's reach changes.
    EXPECT_EQ(pic.V(cx + 3 * r, cy), kSkinV);
    // With r = 6, brightness may change only in rows 65 to 95 and columns 88 to 112. Differences
    // are counted so that a failure gives one number instead of a message per pixel.
    int changed = 0;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x)
            if (std::abs(y - cy) >= r + 10 || std::abs(x - cx) >= r + 7)
                changed += pic.Y(x, y) != before.Y(x, y);
    EXPECT_EQ(changed, 0);

    struct Refusal {
        const char* what;
        MLong inner, outer, format;
        MLong result;
    } refusals[] = {{"equal rednesses", 200, 200, kRerFormatUyvy, -2},
        {"outer above inner", 150, 200, kRerFormatUyvy, -2}, {"another format", 250, 140, 0, 0}};
    // A result of 0 does not prove a repair: an unknown format also returns 0. The byte comparison
    // is what shows that the picture was left alone.
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        UyvyPicture p2 = before;
        EXPECT_EQ(
            FixRedeye(pool.p, &p2.rec, c.format, cx, cy, r, c.inner, c.outer, nullptr), c.result);
        EXPECT_EQ(p2.bytes, before.bytes);
    }
}

TEST(RedEyeRepairTest, DistanceWeightsFallOffInRings)
{
    // The width of the fall-off depends on r, not just on the distance past it. One pixel beyond
    // the radius the weight is 225 for r = 3, 235 for r = 10 and 255 for r = 20, and it reaches 0
    // at r + 7, r + 8 and r + 11.
    struct Case {
        int dx, dy, r, weight;
    } cases[] = {{0, 0, 3, 255}, {4, 0, 3, 225}, {5, 0, 3, 154}, {9, 0, 3, 2}, {10, 0, 3, 0},
        {0, 11, 10, 235}, {0, 12, 10, 185}, {0, 17, 10, 2}, {0, 18, 10, 0}, {16, 0, 15, 255},
        {19, 0, 15, 154}, {21, 0, 15, 34}, {21, 0, 20, 255}, {22, 0, 20, 225}, {25, 0, 20, 154},
        {30, 0, 20, 2}, {31, 0, 20, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(get_mask_dist(c.dx, c.dy, c.r), c.weight) << c.dx << "," << c.dy << " r " << c.r;
}

} // namespace
