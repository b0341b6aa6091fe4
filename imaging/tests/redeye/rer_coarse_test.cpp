// Coarse red-eye detection: the scan grid of pictures of several sizes, and the check chains on
// reduced windows of skin with red and golden pupils, red bands and grey.
#include <gtest/gtest.h>

#include <vector>

#include "rer_base.h"
#include "rer_coarse.h"

namespace {

// Builds small synthetic pictures, runs the coarse red-eye stage on them and compares windows,
// boxes and return codes with values worked out by hand. The grid test hands UYVY stills to the
// block setup, while the chain tests draw on already reduced (Cb, Cr, Y) pictures and go through
// Chain, which sets up a fresh pool, detector and label list for each run. A positive result from
// a chain is the number of boxes kept, and a negative one is a refusal code. The drawing helpers
// do no clipping, so shapes have to lie inside the picture.
struct Reduced {
    int w, h;
    std::vector<MByte> px;
    Reduced(int width, int height, int cb, int cr, int y) : w(width), h(height)
    {
        px.resize(size_t(w) * h * 3);
        Rect(0, 0, w - 1, h - 1, cb, cr, y);
    }
    // Both corners are included: Rect(10, 30, 40, 33, ...) paints 31 x 4 = 124 pixels.
    void Rect(int x0, int y0, int x1, int y1, int cb, int cr, int y)
    {
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i)
                Set(i, j, cb, cr, y);
    }
    // Paints the pixels whose squared distance from the centre is at most r * r. Radius 3 gives 29
    // pixels in a 7 x 7 box, the area and box the red pupil test expects; radius 1 gives 5.
    void Disc(int cx, int cy, int r, int cb, int cr, int y)
    {
        for (int j = cy - r; j <= cy + r; ++j)
            for (int i = cx - r; i <= cx + r; ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r)
                    Set(i, j, cb, cr, y);
    }
    void Set(int i, int j, int cb, int cr, int y)
    {
        MByte* s = &px[(size_t(j) * w + i) * 3];
        s[0] = MByte(cb);
        s[1] = MByte(cr);
        s[2] = MByte(y);
    }
};

constexpr int kSkinCb = 110, kSkinCr = 150, kSkinY = 150;

enum Which { kRun, kMinRun, kGoldenRun };

// Runs one chain; the surviving boxes go to *boxes.
MLong Chain(const Reduced& r, Which which, std::vector<TRedEyeRegion>* boxes = nullptr)
{
    // The pool is carved out of this vector, so the vector has to outlive both Clear calls below.
    // It holds 4 * 2^18 = 1048576 bytes.
    std::vector<uint32_t> mem(1 << 18);
    void* pool = mem.data();
    EXPECT_EQ(MemPoolInit(pool, MLong(mem.size() * 4)), 0);
    TRedEyeCoarseDetect d;
    EXPECT_EQ(TRedEyeCoarseDetect_Init(pool, &d, r.px.data(), r.w, r.h), 0);
    EXPECT_EQ(TRegionLabel_Init(pool, &d.label, 0, 0, r.w, r.h, r.w, r.h, 1500), 0);
    const MLong n = which == kRun ? TRedEyeCoarseDetect_Run(pool, &d)
        : which == kMinRun        ? TRedEyeCoarseDetect_Min_Run(pool, &d)
                                  : TGoldenEyeCoarseDetect_Run(pool, &d);
    // The copy has to come before TRegionLabel_Clear gives up the list. On a refusal *boxes is
    // left as it was, so a caller that reuses a vector must check the result before reading it.
    if (boxes != nullptr && n > 0)
        boxes->assign(d.label.regions, d.label.regions + n);
    TRegionLabel_Clear(pool, &d.label);
    TRedEyeCoarseDetect_Clear(pool, &d);
    // A block that either Clear failed to give back would lower the free count, so each chain run
    // also checks for leaks, including runs that end in a refusal.
    EXPECT_EQ(MemPoolAvail(pool), MLong(mem.size() * 4) - 4096 - 4 - 12); // all returned
    return n;
}

TEST(RedEyeCoarseTest, ConstantTableHoldsTheDocumentedValues)
{
    struct Entry {
        const char* name;
        int32_t value, want;
    } table[] = {
        {"Coarse_RegionShape", g_nThre_Coarse_RegionShape, 6},
        {"Coarse_RegionColor", g_nThre_Coarse_RegionColor, 12},
        {"Coarse_NearRegion", g_nThre_Coarse_NearRegion, 6},
        {"Coarse_RedPoint_Ratio", g_nThre_Coarse_RedPoint_Ratio, 67},
        {"Coarse_RedPoint_Ratio1", g_nThre_Coarse_RedPoint_Ratio1, 150},
        {"Coarse_BluePoint_Ratio", g_nThre_Coarse_BluePoint_Ratio, 40},
        {"Coarse_SkinColor_Ratio", g_nThre_Coarse_SkinColor_Ratio, 56},
        {"Fine_MinArea", g_nThre_Fine_MinArea, 4},
        {"Fine_MEANGAP_INF", g_nThre_Fine_MEANGAP_INF, 10},
        {"Fine_PupilBall", g_nThre_Fine_PupilBall, 250},
        {"Label_CheckRegion", g_nThre_Label_CheckRegion, 24},
        {"Label_RegionSize_MaxArea", g_nThre_Label_RegionSize_MaxArea, 128},
        {"Label_RegionSize_MinArea", g_nThre_Label_RegionSize_MinArea, 0},
        {"Label_RegionSize_Size", g_nThre_Label_RegionSize_Size, 15},
        {"Label_RegionRefine_MaxArea", g_nThre_Label_RegionRefine_MaxArea, 200},
        {"Label_RegionRefine_MinArea", g_nThre_Label_RegionRefine_MinArea, 0},
        {"Label_RegionRefine_Size", g_nThre_Label_RegionRefine_Size, 16},
        {"Label_RegionRefine_GrowUV", g_nThre_Label_RegionRefine_GrowUV, 32},
        {"Label_RegionRefine1_GrowY", g_nThre_Label_RegionRefine1_GrowY, 12},
    };
    for (const Entry& e : table)
        EXPECT_EQ(e.value, e.want) << e.name;
    // Read as five rows of five, the largest weight, 3497, is at index 7, which is row 1, column
    // 2: the window the grid test expects first on a picture of skin.
    const int32_t weights[25] = {38, 218, 237, 85, 95, 332, 1810, 3497, 1450, 625, 445, 1848, 2843,
        1355, 322, 171, 265, 341, 199, 57, 47, 19, 38, 19, 28};
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(g_nDistributing[i], weights[i]) << i;
}

TEST(RedEyeCoarseTest, GridFactorsAndScores)
{
    // 500 x 375 and 501 x 376 pin the point where the factor goes from 1 to 2. The largest case
    // gives 14 = 5600 / 400 = 4200 / 300.
    struct Case {
        int w, h, factor;
    } cases[] = {{16, 16, 1}, {500, 375, 1}, {501, 376, 2}, {640, 480, 2}, {2048, 1536, 5},
        {5600, 4200, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        std::vector<MByte> px(size_t(2) * c.w * c.h);
        // Four bytes (Cb, Y, Cr, Y) cover two pixels, so the buffer size must be a multiple of 4
        // or the last step would write past the end. 501 x 376 gives 376752 bytes, which fits.
        for (size_t i = 0; i < px.size(); i += 4) { // skin everywhere
            px[i] = kSkinCb;
            px[i + 1] = kSkinY;
            px[i + 2] = kSkinCr;
            px[i + 3] = kSkinY;
        }
        OFFSCREEN p{};
        p.i32Width = c.w;
        p.i32Height = c.h;
        p.u32PixelArrayFormat = kRerApiFormatUyvy;
        p.pixelArray.chunky.lLineBytes = 2 * c.w;
        p.pixelArray.chunky.pPixel = px.data();
        TRedEyeBlock blocks[25];
        MLong factor = 0;
        ASSERT_EQ(
            TRedEyeCoarseDetect_InitBlock(blocks, &p, kRerFormatUyvy, 400, 300, 6, 5, 5, &factor),
            0);
        EXPECT_EQ(factor, c.factor);
        for (int k = 0; k + 1 < 25; ++k)
            EXPECT_GE(blocks[k].score, blocks[k + 1].score);
        for (const TRedEyeBlock& b : blocks) {
            // Unused windows carry score 0 and may have no size, so the geometry checks below
            // apply to scored ones only.
            if (b.score == 0)
                continue;
            // Every scored window lies in the picture, in whole steps of 2 x factor.
            EXPECT_GE(b.x, 0);
            EXPECT_LE(b.x + b.width, c.w);
            EXPECT_LE(b.y + b.height, c.h);
            EXPECT_EQ(b.width % (2 * factor), 0);
            EXPECT_EQ(b.reducedWidth, b.width / factor);
            // 86 x 66 is also the size of the pictures the chain tests draw, so those run at the
            // largest reduced window allowed here. At factor 14 such a window spans up to 1204
            // source columns.
            EXPECT_LE(b.reducedWidth, 86);
            EXPECT_LE(b.reducedHeight, 66);
        }
        // The best-weighted window (row 1, column 2) leads on a picture of skin.
        if (c.w >= 500) {
            // The 16 x 16 picture is left out because some windows fall outside it, so the weights
            // alone do not settle the order there.
            EXPECT_EQ(blocks[0].row, 1);
            EXPECT_EQ(blocks[0].column, 2);
        }
    }
    // A 16 x 16 picture leaves the windows that fall outside it at score 0, sorted last.
    std::vector<MByte> grey(2 * 16 * 16, 128);
    OFFSCREEN p{16, 16, kRerApiFormatUyvy, {}};
    p.pixelArray.chunky.lLineBytes = 32;
    p.pixelArray.chunky.pPixel = grey.data();
    TRedEyeBlock blocks[25];
    MLong factor = 0;
    ASSERT_EQ(
        TRedEyeCoarseDetect_InitBlock(blocks, &p, kRerFormatUyvy, 400, 300, 6, 5, 5, &factor), 0);
    EXPECT_EQ(blocks[24].score, 0u);
    EXPECT_EQ(blocks[24].width, 0);
}

TEST(RedEyeCoarseTest, ChainsKeepPupilsAndDropOtherRedShapes)
{
    // Skin with a red pupil of radius 3 at (20, 15) and a golden one at (60, 15).
    Reduced skin(86, 66, kSkinCb, kSkinCr, kSkinY);
    skin.Disc(20, 15, 3, 120, 200, 70);
    std::vector<TRedEyeRegion> found;
    // ASSERT rather than EXPECT, because found[0] does not exist if the chain refuses the picture.
    ASSERT_EQ(Chain(skin, kRun, &found), 1);
    EXPECT_EQ(found[0].x0, 17);
    EXPECT_EQ(found[0].x1, 23);
    EXPECT_EQ(found[0].y0, 12);
    EXPECT_EQ(found[0].y1, 18);
    EXPECT_EQ(found[0].area, 29);
    EXPECT_GT(found[0].inner, found[0].outer + 50);
    EXPECT_EQ(Chain(skin, kMinRun), 1);

    Reduced gold(86, 66, kSkinCb, kSkinCr, kSkinY);
    gold.Disc(60, 15, 3, 100, 160, 180);
    // found still holds the red pupil from the run above; stopping here on failure keeps that
    // stale box from being compared.
    ASSERT_EQ(Chain(gold, kGoldenRun, &found), 1);
    EXPECT_EQ(found[0].x0, 57);
    EXPECT_LT(Chain(gold, kRun), 0); // golden is not red

    // Each picture has to fail with its own code, so one that is turned away by a different check
    // fails the test even though it is still refused.
    struct Case {
        const char* what;
        Reduced picture;
        MLong code; // of the red chain
    } cases[] = {
        {"grey: nothing marked", Reduced(86, 66, 128, 128, 120), -1},
        {"a long red band", Reduced(86, 66, kSkinCb, kSkinCr, kSkinY), -3},
        {"a 5 x 5 blob inside a flat red area", Reduced(86, 66, kSkinCb, kSkinCr, kSkinY), -4},
    };
    // The shapes are drawn by index after the table is built, so reordering the cases means
    // changing these indices. The band's 124 pixels stay under the 128 of
    // Label_RegionSize_MaxArea, but its extent of 30 is twice Label_RegionSize_Size.
    cases[1].picture.Rect(10, 30, 40, 33, 120, 200, 70);
    // The blob is just red enough to be marked; the area around it, unmarked, differs from it
    // by less than the expansion's colour limits.
    cases[2].picture.Rect(10, 10, 60, 50, 126, 137, 33);
    // Only Cr differs from the surroundings, 142 against 137. As 255 * (Cr - 128) / (Y + 1) that
    // is 105 against 67.
    cases[2].picture.Rect(30, 30, 34, 34, 126, 142, 33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Chain(c.picture, kRun), c.code);
    }
    // Many pupils: the golden chain keeps at most 50.
    Reduced many(86, 66, kSkinCb, kSkinCr, kSkinY);
    // Draws 80 separate discs, well over the limit of 50. Centres 8 apart leave 5 columns of skin
    // between neighbours, and the last disc ends at (77, 61), inside the picture.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 10; ++i)
            many.Disc(4 + 8 * i, 4 + 8 * j, 1, 100, 160, 180);
    EXPECT_LE(Chain(many, kGoldenRun), 50);
}

} // namespace
