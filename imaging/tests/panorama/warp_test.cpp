// Cylindrical projection against the cylinder's own formula (double precision in the test):
// a projected column shows the source column f tan(t / f) from the centre, and a projected row
// the source row scaled by 1 / cos of the column's angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "pas_warp.h"
#include "stitch_test_util.h"

namespace {

class PanoramaWarp : public stitchtest::ArenaTest {
protected:
    void SetUp() override
    {
        ArenaTest::SetUp();
        ctx_ = std::make_unique<KPS_CONTEXT>();
    }
    // A planar frame in the arena whose luma is given per pixel.
    KPS_OFFSCREEN* frame(MLong w, MLong h, MByte (*luma)(MLong, MLong))
    {
        return ArenaFrame(w, h, luma, 90, 90);
    }
    std::unique_ptr<KPS_CONTEXT> ctx_;
};

TEST_F(PanoramaWarp, TablesOfAVeryLargeRadius)
{
    KPS_WARP_TABLES t{};
    ASSERT_TRUE(KPS360_WarpTables(640, 1000000, &t));
    EXPECT_NEAR(t.n, 320, 1);
    EXPECT_EQ(t.scale[t.n], 65538);
    // 480 rows: 480 x 65536 / 65538 = 479, down to a multiple of 16.
    EXPECT_EQ((480LL * 65536 / t.scale[t.n]) / 16 * 16, 464);
    KPS360_FreeWarpTables(&t);
    EXPECT_FALSE(KPS360_WarpTables(640, 0, &t));
}

TEST_F(PanoramaWarp, ProjectionFollowsTheCylinder)
{
    const MLong w = 240, h = 160, f = 200;
    // Columns: luma = column; rows: luma = row (two frames).
    KPS_OFFSCREEN* cols = frame(w, h, [](MLong x, MLong) { return MByte(x); });
    KPS_OFFSCREEN* rows = frame(w, h, [](MLong, MLong y) { return MByte(y); });
    KPS_OFFSCREEN* frames[2] = {cols, rows};
    ASSERT_EQ(KPS360_PASWarpAllImage(frames, 2, f, arena_, ctx_.get()), KPS_OK);
    KPS_WARP_TABLES t{};
    ASSERT_TRUE(KPS360_WarpTables(w, f, &t));
    const MLong n = t.n;
    const MLong g = cols->u.planar.i32Width[0];
    const MLong e = cols->u.planar.i32Height[0];
    EXPECT_EQ(g, (2 * n) / 16 * 16);
    EXPECT_EQ(e, MLong((int64_t(h) * 65536 / t.scale[n]) / 16 * 16));
    KPS360_FreeWarpTables(&t);
    const MLong lb = cols->u.planar.i32LineBytes[0];
    double worst_col = 0;
    double worst_row = 0;
    for (MLong j = 0; j < g; j += 7) {
        const double theta = double(j - n) / f;
        const double source_col = w / 2.0 + f * std::tan(theta);
        worst_col
            = std::max(worst_col, std::fabs(cols->u.planar.pPlane[0][e / 2 * lb + j] - source_col));
        for (MLong r = 0; r < e; r += 9) {
            const double k = r + (h - e) / 2.0;
            const double source_row = h / 2.0 + (k - h / 2.0) / std::cos(theta);
            worst_row
                = std::max(worst_row, std::fabs(rows->u.planar.pPlane[0][r * lb + j] - source_row));
        }
    }
    EXPECT_LT(worst_col, 1.5) << "projected column against f tan(t/f)";
    EXPECT_LT(worst_row, 1.5) << "projected row against the 1/cos scale";
    // Chroma keeps its level inside the band.
    EXPECT_EQ(cols->u.planar.pPlane[1][(e / 4) * (g / 2) + g / 4], 90);
}

TEST_F(PanoramaWarp, CancelBeforeTheFirstFrameChangesNothing)
{
    KPS_OFFSCREEN* f0 = frame(128, 96, [](MLong x, MLong) { return MByte(x); });
    const KPS_OFFSCREEN before = *f0;
    KPS_OFFSCREEN* frames[1] = {f0};
    ctx_->fnProgress = [](MLong, MPVoid) -> MLong { return -1; };
    EXPECT_EQ(KPS360_PASWarpAllImage(frames, 1, 150, arena_, ctx_.get()), KPS_ERR_CANCEL);
    EXPECT_EQ(std::memcmp(f0, &before, sizeof(before)), 0);
    // The single-frame form keeps the frame's buffers.
    ctx_->fnProgress = nullptr;
    MByte* y = f0->u.planar.pPlane[0];
    ASSERT_EQ(KPS360_PASWarp(f0, 150, arena_), KPS_OK);
    EXPECT_EQ(f0->u.planar.pPlane[0], y);
    EXPECT_LT(f0->u.planar.i32Width[0], 128);
}

} // namespace
