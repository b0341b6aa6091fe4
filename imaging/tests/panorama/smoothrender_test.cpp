// Seam smoothing of two overlap blocks: the cut follows the valley of the difference image, the
// pyramid steps keep constants and ramps, identical blocks come back unchanged and a hard step
// between two flat blocks becomes a gradual one that keeps both sides' levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pas_smoothrender.h"
#include "stitch_test_util.h"

namespace {

// The pyramid levels come from the engine's arena: a test arena over a heap block.
class SmoothRender : public stitchtest::ArenaTest {
protected:
    SmoothRender() : ArenaTest(8 << 20) { }
};

std::vector<MByte> texture(MLong w, MLong h, int seed)
{
    std::vector<MByte> p(size_t(w) * h);
    for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < w; ++x) {
            p[size_t(y) * w + x] = MByte((x * 7 + y * 3 + seed) % 97 + ((x / 5 + y / 4) % 2) * 100);
        }
    }
    return p;
}

TEST_F(SmoothRender, TooSmallBlocksAreRefusedUnchanged)
{
    std::vector<MByte> a(8 * 20, 10), b(8 * 20, 200);
    EXPECT_EQ(
        KPS360_PASSmoothRender(a.data(), nullptr, nullptr, 8, b.data(), nullptr, nullptr, 8, 8, 20),
        1);
    EXPECT_EQ(a, std::vector<MByte>(8 * 20, 10));
    EXPECT_EQ(KPS360_PASSmoothRender(
                  a.data(), nullptr, nullptr, 20, b.data(), nullptr, nullptr, 20, 20, 8),
        1);
}

TEST_F(SmoothRender, IdenticalBlocksComeBackUnchanged)
{
    const MLong w = 41, h = 30;
    std::vector<MByte> a = texture(w, h, 1);
    const std::vector<MByte> b = a;
    ASSERT_EQ(
        KPS360_PASSmoothRender(a.data(), nullptr, nullptr, w, b.data(), nullptr, nullptr, w, w, h),
        0);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1) << i;
    }
}

TEST_F(SmoothRender, AHardStepBecomesGradualAndKeepsBothLevels)
{
    // Flat 60 and flat 180 that agree only on column 20: the cut runs down that column, its
    // neighbours differ by more than the flag limit, so the weights jump at the cut and only
    // the pyramid softens the join. Width 40 is worked as 39.
    const MLong w = 40, h = 24;
    std::vector<MByte> a(size_t(w) * h, 60);
    std::vector<MByte> b(size_t(w) * h, 180);
    for (MLong y = 0; y < h; ++y) {
        a[size_t(y) * w + 20] = b[size_t(y) * w + 20] = 120;
    }
    ASSERT_EQ(
        KPS360_PASSmoothRender(a.data(), nullptr, nullptr, w, b.data(), nullptr, nullptr, w, w, h),
        0);
    for (MLong y = 0; y < h; ++y) {
        const MByte* row = &a[size_t(y) * w];
        EXPECT_NEAR(row[0], 60, 2) << y;
        EXPECT_NEAR(row[38], 180, 2) << y;
        EXPECT_EQ(row[39], 60) << "the column past the odd width is left alone";
        // The cut column keeps its own detail (a dip in both blocks); around it the step of 120
        // is spread over several columns on each side.
        int largest_step = 0;
        for (MLong x = 1; x < 39; ++x) {
            if (x != 20 && x != 21) {
                largest_step = std::max(largest_step, std::abs(row[x] - row[x - 1]));
            }
        }
        EXPECT_LT(largest_step, 12) << y;
        EXPECT_LT(row[21] - row[19], 60) << "the step of 120 was not spread, row " << y;
        EXPECT_GT(row[19], 80) << y;
        EXPECT_LT(row[21], 160) << y;
    }
}

TEST_F(SmoothRender, SeamFollowsTheValleyOfTheDifference)
{
    const MLong w = 21, h = 16;
    std::vector<MByte> diff(size_t(w) * h, 90);
    for (MLong y = 0; y < h; ++y) {
        diff[size_t(y) * w + 5 + y / 2] = 0; // a valley drifting right one column every two rows
    }
    std::vector<MLong> seam(h, -1);
    ASSERT_EQ(KPS360_PASNFindPath(diff.data(), w, h, seam.data()), 0);
    for (MLong y = 0; y < h; ++y) {
        EXPECT_EQ(seam[y], 5 + y / 2) << y;
    }
    // Flat costs: the first minimum, and the first step's tie goes right only from column 0.
    std::vector<MByte> flat(size_t(w) * h, 3);
    ASSERT_EQ(KPS360_PASNFindPath(flat.data(), w, h, seam.data()), 0);
    EXPECT_EQ(seam[h - 1], 0);
}

TEST_F(SmoothRender, WeightsRampOnlyWhereTheBlocksAgree)
{
    const MLong w = 9, h = 2;
    // Row 0: agreement everywhere; row 1: the seam pixel differs by 16 (no ramp).
    std::vector<MByte> diff(size_t(w) * h, 0);
    diff[w + 4] = 16;
    const std::vector<MLong> seam = {4, 4};
    std::vector<MLong> flags(size_t(w) * h), runs(2 * h), weights(size_t(w) * h);
    KPS360_SetWeightedFlags(diff.data(), w, h, flags.data(), runs.data(), seam.data());
    EXPECT_EQ(runs[0], 4);
    EXPECT_EQ(runs[1], 4);
    EXPECT_EQ(runs[2], 0);
    EXPECT_EQ(runs[3], 0);
    KPS360_SetWeightedCoefficients(weights.data(), flags.data(), runs.data(), seam.data(), w, h);
    // Ramp with d = 1/9 per column: 0.5 + d, 0.5 + 2d ... to the left, 0.5 - d ... to the right.
    const MLong row0[9] = {MLong((0.5 + 4 / 9.0) * 4096), MLong((0.5 + 3 / 9.0) * 4096),
        MLong((0.5 + 2 / 9.0) * 4096), MLong((0.5 + 1 / 9.0) * 4096), 0,
        MLong((0.5 - 1 / 9.0) * 4096), MLong((0.5 - 2 / 9.0) * 4096), MLong((0.5 - 3 / 9.0) * 4096),
        MLong((0.5 - 4 / 9.0) * 4096)};
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(weights[x], row0[x]) << x;
    }
    const MLong row1[9] = {4096, 4096, 4096, 4096, 0, 0, 0, 0, 0};
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(weights[w + x], row1[x]) << x;
    }
}

TEST_F(SmoothRender, PyramidStepsKeepConstantsAndRamps)
{
    const MLong w = 24, h = 20;
    std::vector<MShort> flat(size_t(w) * h, 77), half(size_t(w / 2) * (h / 2), 0);
    ASSERT_EQ(KPS360_Reduce2DShort(flat.data(), w, h, half.data(), g_KPS360_ReduceKernel), 0);
    for (MShort v : half) {
        ASSERT_EQ(v, 77);
    }
    // A horizontal ramp reduces to its values at the even columns (interior).
    std::vector<MLong> ramp(size_t(w) * h), reduced(size_t(w / 2) * (h / 2));
    for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < w; ++x) {
            ramp[size_t(y) * w + x] = 1000 * x;
        }
    }
    ASSERT_EQ(KPS360_Reduce2Dlong(ramp.data(), w, h, reduced.data(), g_KPS360_ReduceKernel), 0);
    for (MLong y = 0; y < h / 2; ++y) {
        for (MLong x = 1; x < w / 2 - 1; ++x) {
            ASSERT_EQ(reduced[size_t(y) * (w / 2) + x], 1000 * 2 * x) << x << "," << y;
        }
    }
    // Expanding a constant adds it to every touched sample; an odd last column is not touched.
    const MLong fw = 25, fh = 21;
    std::vector<MLong> coarse(size_t(fw / 2) * (fh / 2), 50), fine(size_t(fw) * fh, 0);
    ASSERT_EQ(
        KPS360_Expand2Dlong(coarse.data(), fw, fh, fine.data(), 5, g_KPS360_ExpandKernel, MTrue),
        0);
    for (MLong y = 0; y < fh; ++y) {
        for (MLong x = 0; x < fw; ++x) {
            const bool touched = x < 24 && y < 20;
            ASSERT_EQ(fine[size_t(y) * fw + x], touched ? 50 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(KPS360_Reduce2DShort(nullptr, w, h, half.data(), g_KPS360_ReduceKernel), 1);
    // Collapse clipping: -5 becomes 0, 4095 x 256 becomes 255.
    const MLong level[2] = {-5, 4095 * 256};
    MByte out[2] = {9, 9};
    KPS360_ReplaceWithLaplaceHorz(level, out, 2, 1, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
}

TEST_F(SmoothRender, ChromaSidesMeetHalfwayAtTheSeam)
{
    const MLong c = 32, r = 8;
    std::vector<MByte> au(size_t(c) * r, 100), av(size_t(c) * r, 150);
    const std::vector<MByte> bu(size_t(c) * r, 108), bv(size_t(c) * r, 144);
    const std::vector<MLong> seam(2 * r, 32); // luma column 32: chroma column 16
    ASSERT_EQ(
        KPS360_PASBlendUV(au.data(), av.data(), c, bu.data(), bv.data(), c, c, r, seam.data()), 0);
    for (MLong k = 0; k < r; ++k) {
        const MByte* u = &au[size_t(k) * c];
        const MByte* v = &av[size_t(k) * c];
        EXPECT_EQ(u[0], 100);
        EXPECT_EQ(u[c - 1], 108);
        EXPECT_EQ(u[15], 104) << "A's side at the seam: halfway";
        EXPECT_EQ(u[16], 104) << "B's side at the seam: halfway";
        EXPECT_EQ(v[15], 147);
        EXPECT_EQ(v[16], 147);
        for (MLong x = 1; x < c; ++x) {
            ASSERT_GE(u[x], u[x - 1]);
            ASSERT_LE(v[x], v[x - 1]);
        }
    }
}

} // namespace
