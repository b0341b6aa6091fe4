// Overlap rectangles, panorama width and common band, and the drift of a closed row spread as
// one-row steps: the geometry worked out by hand for small rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pas_overlap.h"
#include "stitch_test_util.h"

namespace {

class PanoramaOverlap : public stitchtest::ArenaTest {
protected:
    PanoramaOverlap() : ArenaTest(1 << 20) { }
};

TEST_F(PanoramaOverlap, OpenRows)
{
    const MLong W = 640, H = 480;
    {
        KPS_OVERLAP rc[1];
        const MLong dx[] = {W / 2}, dy[] = {0};
        MLong w = W, h = H;
        ASSERT_EQ(KPS360_PASSetOverRc(rc, dx, dy, 2, &w, &h, 0), KPS_OK);
        EXPECT_EQ(w, 3 * W / 2);
        EXPECT_EQ(h, H);
        const KPS_OVERLAP want{W / 2, 0, W, H, 0, 0, W / 2, H};
        EXPECT_EQ(0, std::memcmp(&rc[0], &want, sizeof(want)));
    }
    {
        KPS_OVERLAP rc[2];
        const MLong dx[] = {500, 450}, dy[] = {10, -25};
        MLong w = W, h = H;
        ASSERT_EQ(KPS360_PASSetOverRc(rc, dx, dy, 3, &w, &h, 0), KPS_OK);
        EXPECT_EQ(h, H - 25);
        EXPECT_EQ(w, W + 500 + 450);
        EXPECT_EQ(rc[0].lFirstTop, 15);
        EXPECT_EQ(rc[0].lFirstBottom, H - 10);
        EXPECT_EQ(rc[0].lSecondTop, 25) << "frame 1 sees the band 10 rows lower";
        EXPECT_EQ(rc[1].lFirstTop, 25);
        EXPECT_EQ(rc[1].lSecondTop, 0);
    }
    {
        // Frames that share no band, and a single frame.
        KPS_OVERLAP rc[1];
        const MLong dx[] = {300}, dy[] = {500};
        MLong w = W, h = H;
        EXPECT_EQ(KPS360_PASSetOverRc(rc, dx, dy, 2, &w, &h, 0), KPS_ERR_TRACK);
        w = W;
        h = H;
        EXPECT_EQ(KPS360_PASSetOverRc(rc, dx, dy, 1, &w, &h, 0), KPS_OK);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
    }
}

TEST_F(PanoramaOverlap, ClosedRowsSpreadTheirDrift)
{
    const MLong W = 400, H = 300;
    {
        // Drift 0: no steps; the band is the intersection of the per-pair bands.
        KPS_OVERLAP rc[3];
        MLong adj[3] = {9, 9, 9};
        const MLong dx[] = {300, 300, 300}, dy[] = {5, -8, 3};
        MLong w = W, h = H;
        ASSERT_EQ(KPS360_PASSetOverRc_and_AdjustY_Improve(rc, dx, dy, 3, &w, &h, adj), KPS_OK);
        EXPECT_EQ(w, 900);
        for (MLong a : adj) {
            EXPECT_EQ(a, 0);
        }
        // Working bands in frame 0's rows: frame 0 [0, 295], frame 1 [3, 295], frame 2 [3, 300];
        // the common band is [3, 295].
        EXPECT_EQ(h, 292);
        EXPECT_EQ(rc[0].lFirstTop, 3);
        EXPECT_EQ(rc[0].lFirstBottom, 295);
    }
    {
        // Drift +3 over an own length of 4 x 400 - 2 x 4 x 50 = 1200: step 400.
        KPS_OVERLAP rc[4];
        MLong adj[4] = {};
        const MLong dx[] = {350, 350, 350, 350}, dy[] = {1, 1, 1, 0};
        MLong w = W, h = H;
        ASSERT_EQ(KPS360_PASSetOverRc_and_AdjustY_Improve(rc, dx, dy, 4, &w, &h, adj), KPS_OK);
        MLong total = 0;
        for (MLong a : adj) {
            EXPECT_LE(a, 0);
            total += a;
        }
        EXPECT_EQ(total, -3) << "every step of the drift is given to some frame";
        EXPECT_GT(h, 0);
        EXPECT_LE(h, H - 1);
    }
    {
        // Temp-file row with |drift| above 120: an open row with zero corrections.
        KPS_OVERLAP rc[3];
        MLong adj[3] = {4, 4, 4};
        const MLong dx[] = {300, 300, 300}, dy[] = {41, 40, 40};
        MLong w = W, h = H;
        ASSERT_EQ(
            KPS360_PASSetOverRc_and_AdjustY_Improve_Temp_File(rc, dx, dy, 3, &w, &h, adj), KPS_OK);
        for (MLong a : adj) {
            EXPECT_EQ(a, 0);
        }
        MLong ow = W, oh = H;
        KPS_OVERLAP open[3];
        ASSERT_EQ(KPS360_PASSetOverRc(open, dx, dy, 3, &ow, &oh, 0), KPS_OK);
        EXPECT_EQ(w, ow);
        EXPECT_EQ(h, oh);
    }
}

TEST_F(PanoramaOverlap, ThreeWayOverlapsGiveUpTheirCommonStrip)
{
    KPS_OVERLAP rc[3] = {{100, 0, 400, 300, 0, 0, 300, 300}, {250, 0, 400, 300, 0, 0, 150, 300},
        {200, 0, 400, 300, 0, 0, 200, 300}};
    ASSERT_EQ(KPS360_AdjustRCfor3Overlap(rc, 3, 0), KPS_OK);
    // Pair 0 reaches column 300 of frame 1, where pair 1 starts at 250: 50 columns each way.
    EXPECT_EQ(rc[0].lSecondRight, 250);
    EXPECT_EQ(rc[0].lFirstRight, 350);
    EXPECT_EQ(rc[1].lFirstLeft, 300);
    EXPECT_EQ(rc[1].lSecondLeft, 50);
    KPS_OVERLAP two[2] = {rc[0], rc[1]};
    const KPS_OVERLAP before = two[0];
    ASSERT_EQ(KPS360_AdjustRCfor3Overlap(two, 2, 1), KPS_OK);
    EXPECT_EQ(0, std::memcmp(&two[0], &before, sizeof(before)));
}

} // namespace
