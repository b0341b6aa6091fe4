// Tone and colour matching: the fitted tone line against known exposure changes, the chroma
// shift limits, and a row of frames brought to one tone (overlap means computed here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pas_tone.h"
#include "stitch_test_util.h"

namespace {

// A textured frame with an exposure offset and flat chroma.
struct Frame : stitchtest::Picture420 {
    Frame(MLong w, MLong h, int seed, int luma_offset, int u, int v)
        : Picture420(
            w, h,
            [seed, luma_offset](MLong x, MLong y) {
                return MByte(
                    std::clamp(int(60 + (x * 3 + seed) % 80 + (y % 7) * 5 + luma_offset), 0, 255));
            },
            MByte(u), MByte(v))
    { }
    double mean(int plane, MLong l, MLong t, MLong r, MLong b) const
    {
        const auto& p = rec.u.planar;
        double s = 0;
        for (MLong y = t; y < b; ++y) {
            for (MLong x = l; x < r; ++x) {
                s += p.pPlane[plane][y * p.i32LineBytes[plane] + x];
            }
        }
        return s / double((r - l) * (b - t));
    }
};

class PanoramaTone : public stitchtest::ArenaTest {
protected:
    PanoramaTone() : ArenaTest(4 << 20) { }
};

TEST_F(PanoramaTone, ToneLineOfKnownExposureChanges)
{
    MLong a[KPS_HIST_BINS] = {}, b[KPS_HIST_BINS] = {};
    for (int i = 50; i < 150; ++i) {
        a[i] = b[i] = 10;
    }
    MLong intercept = -1, slope = -1;
    ASSERT_TRUE(KPS360_FitToneLine(a, b, 1000, false, &intercept, &slope));
    EXPECT_EQ(intercept, 0);
    EXPECT_EQ(slope, 65536);
    // The kept side 30 levels brighter.
    MLong c[KPS_HIST_BINS] = {};
    for (int i = 80; i < 180; ++i) {
        c[i] = 10;
    }
    ASSERT_TRUE(KPS360_FitToneLine(c, b, 1000, true, &intercept, &slope));
    EXPECT_EQ(intercept, 30);
    EXPECT_NEAR(slope, 65536, 2);
    MByte table[KPS_HIST_BINS];
    KPS360_ToneTable(30, 65536, table);
    EXPECT_EQ(table[0], 30);
    EXPECT_EQ(table[100], 130);
    EXPECT_EQ(table[240], 255) << "saturates";
    // A single tone: no line.
    MLong one[KPS_HIST_BINS] = {};
    one[0] = 1000;
    EXPECT_FALSE(KPS360_FitToneLine(one, one, 1000, false, &intercept, &slope));
}

TEST_F(PanoramaTone, TargetTakesTheReferencesToneAndSmallChromaShifts)
{
    const MLong w = 64, h = 48;
    Frame ref(w, h, 3, 30, 132, 124);
    Frame tgt(w, h, 3, 0, 128, 130); // 30 darker, U 4 lower, V 6 higher
    const __tag_rect rect{0, 0, w, h};
    ASSERT_EQ(KPS360_PASColorChange(&ref.rec, &tgt.rec, &rect, 0, 0), KPS_OK);
    EXPECT_NEAR(tgt.mean(0, 0, 0, w, h), ref.mean(0, 0, 0, w, h), 1.0);
    EXPECT_EQ(tgt.rec.u.planar.pPlane[1][0], 132) << "a shift of 4 is applied";
    EXPECT_EQ(tgt.rec.u.planar.pPlane[2][0], 130) << "a shift of 6 is not";
    // Identical overlaps leave the target as it was.
    Frame same(w, h, 3, 30, 132, 124);
    const std::vector<MByte> before = same.px;
    ASSERT_EQ(KPS360_PASColorChange(&ref.rec, &same.rec, &rect, 0, 0), KPS_OK);
    EXPECT_EQ(same.px, before);
}

TEST_F(PanoramaTone, RowOfFramesEndsInOneTone)
{
    // Three frames of a row whose exposures differ; each overlaps the next by 32 columns.
    const MLong w = 96, h = 40;
    Frame f0(w, h, 0, -20, 128, 128), f1(w, h, 64, 0, 128, 128), f2(w, h, 128, 25, 128, 128);
    KPS_OFFSCREEN* frames[3] = {&f0.rec, &f1.rec, &f2.rec};
    const KPS_OVERLAP ov[2] = {{64, 0, 96, 40, 0, 0, 32, 40}, {64, 0, 96, 40, 0, 0, 32, 40}};
    // The test scene: the overlap columns of neighbours show the same content.
    for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < 32; ++x) {
            f1.px[y * w + x] = MByte(std::clamp(f0.px[y * w + 64 + x] + 20, 0, 255));
            f2.px[y * w + x] = MByte(std::clamp(f1.px[y * w + 64 + x] + 25, 0, 255));
        }
    }
    const double step_before = std::fabs(f0.mean(0, 64, 0, 96, h) - f1.mean(0, 0, 0, 32, h));
    ASSERT_GT(step_before, 15);
    ASSERT_EQ(KPS360_PASColorAdjust(frames, ov, 3, 0), KPS_OK);
    EXPECT_NEAR(f0.mean(0, 64, 0, 96, h), f1.mean(0, 0, 0, 32, h), 2.0);
    EXPECT_NEAR(f1.mean(0, 64, 0, 96, h), f2.mean(0, 0, 0, 32, h), 2.0);
}

TEST_F(PanoramaTone, ReferenceAvoidsClippingAndBestSpreadWins)
{
    // Frame 0 nearly black: as the reference it would push its neighbours under 10.
    MLong dark[KPS_HIST_BINS] = {}, mid[KPS_HIST_BINS] = {}, bright[KPS_HIST_BINS] = {};
    for (int i = 0; i < 40; ++i) {
        dark[2 + i / 4] += 10;
        mid[100 + i] += 10;
        bright[140 + i] += 10;
    }
    MLong* pairs[4] = {dark, mid, mid, bright};
    MLong* frames[3] = {dark, mid, bright};
    MLong r = -1;
    KPS360_GetMinChangeHist(pairs, frames, 3, &r);
    EXPECT_NE(r, 0);
    // The spread choice: with three or more frames the second pass, which leaves out the first
    // winner (frame 2) and its neighbour (frame 1), gives the result; with two, the first pass.
    MLong narrow[KPS_HIST_BINS] = {}, medium[KPS_HIST_BINS] = {}, wide[KPS_HIST_BINS] = {};
    narrow[100] = narrow[110] = 5;
    medium[60] = medium[160] = 5;
    wide[20] = wide[220] = 5;
    MLong* hs[4] = {narrow, medium, wide, medium};
    MLong best = -1;
    KPS360_GetBestHist(hs, 4, &best);
    EXPECT_EQ(best, 3);
    MLong* two[2] = {narrow, wide};
    KPS360_GetBestHist(two, 2, &best);
    EXPECT_EQ(best, 1);
}

} // namespace
