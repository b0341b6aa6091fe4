// Acceptance of the installed libpixmora_camera_func's routines offered beside its engines,
// each looked up by its plain name and run on a small fixture whose result is worked out by
// hand from the routine's rule: the face tracker's histogram of one I420 buffer, the face
// beautifier's seed sampling over 4 x 4 means, and the anti-shaking toolkit's line sums and
// per-line denoise rules.
#include "denoise.h"
#include "face_meanshift.h"
#include "fb_skin.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"
#include "installed_pixmora.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using PixmoraRoutines = InstalledPixmora;

TEST_F(PixmoraRoutines, FineScaleHistogramCountsTheRectangleOfOneI420Buffer)
{
    ZJX_INSTALLED_SYM(*lib_, fpaf_afGetRectHistogram_FineScale);
    ASSERT_TRUE(fpaf_afGetRectHistogram_FineScale);
    // 8 x 4 pixels in one buffer: Y = 24x (bin x), then U (4 x 2) = 24 cx (bin cx), then V = 120 cy
    // (bin 5 cy). A pixel's bin is 121 x + 11 (x >> 1) + 5 (y >> 1).
    std::vector<MByte> buffer(32 + 8 + 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            buffer[size_t(y) * 8 + x] = MByte(24 * x);
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 4; ++cx) {
            buffer[32 + cy * 4 + cx] = MByte(24 * cx);
            buffer[40 + cy * 4 + cx] = MByte(120 * cy);
        }
    afImage image = {AF_IMAGE_HEADER_MARK, 8, 4, AF_DEPTH_8U, 1, 8, buffer.data()};
    const FaceRect rect = {1, 0, 6, 3};
    std::vector<MLong> histogram(1331, 0);
    // Fine: every pixel of columns 1 to 6; each bin holds the two rows of one chroma row.
    fpaf_afGetRectHistogram_FineScale(&rect, histogram.data(), &image, 1);
    // Coarse, added: columns 1, 3, 5 of rows 0 and 2.
    fpaf_afGetRectHistogram_FineScale(&rect, histogram.data(), &image, 0);
    std::map<int, MLong> expected;
    for (int x = 1; x <= 6; ++x)
        for (int cy = 0; cy < 2; ++cy)
            expected[121 * x + 11 * (x >> 1) + 5 * cy] = x % 2 == 1 ? 3 : 2;
    std::map<int, MLong> got;
    for (int b = 0; b < 1331; ++b)
        if (histogram[size_t(b)] != 0)
            got[b] = histogram[size_t(b)];
    EXPECT_EQ(got, expected);
}

TEST_F(PixmoraRoutines, SeedsComeFromSkinColouredMeansOfFourByFourBlocks)
{
    ZJX_INSTALLED_SYM(*lib_, fb15GenerateSeeds);
    ASSERT_TRUE(fb15GenerateSeeds);
    // A 40 x 40 three-byte image of a colour outside the skin box (V below 128) with 4 x 4
    // skin-coloured blocks (x - 2 .. x + 1, y - 2 .. y + 1) placed on grid points. The face
    // (0, 0, 39, 39) gives steps of 3, grid points 3, 6, ..., 36 and the ellipse about (19, 19)
    // with half axes 20: (x - 19)^2 + (y - 19)^2 at most 400.
    const int W = 40, H = 40;
    std::vector<MByte> px(size_t(W) * H * 3);
    auto set = [&](int x, int y, MByte Y, MByte U, MByte V) {
        MByte* p = &px[(size_t(y) * W + x) * 3];
        p[0] = Y, p[1] = U, p[2] = V;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            set(x, y, 100, 128, 100);
    auto block = [&](int gx, int gy) {
        for (int y = gy - 2; y <= gy + 1; ++y)
            for (int x = gx - 2; x <= gx + 1; ++x)
                set(x, y, 160, 110, 150);
    };
    block(9, 6);  // inside the ellipse (269)
    block(21, 9); // inside (104); its own pixel is not skin, its mean is
    set(21, 9, 160, 110, 100);
    block(36, 18);              // inside (290)
    block(3, 3);                // skin but outside the ellipse (512)
    set(15, 24, 160, 110, 150); // a skin pixel whose block mean is not skin
    fb15Image image{};
    image.width = W;
    image.height = H;
    image.format = 0x13;
    image.px.packed.lineBytes = 3 * W;
    image.px.packed.buffer = px.data();
    std::vector<fb15SeedPoint> points(256);
    std::vector<MDWord> colours(256);
    fb15SeedList list{points.data(), colours.data(), 0};
    const fb15Rect face = {0, 0, 39, 39};
    ASSERT_EQ(fb15GenerateSeeds(&image, &face, &list, 0), 0);
    ASSERT_EQ(list.count, 3);
    // Rows outer, columns inner; the stored colour is the mean, (sum + 8) >> 4 a channel: V of
    // the second block is (15 x 150 + 100 + 8) >> 4 = 147.
    EXPECT_EQ(points[0].x, 9);
    EXPECT_EQ(points[0].y, 6);
    EXPECT_EQ(colours[0], MDWord(160 << 16 | 110 << 8 | 150));
    EXPECT_EQ(points[1].x, 21);
    EXPECT_EQ(points[1].y, 9);
    EXPECT_EQ(colours[1], MDWord(160 << 16 | 110 << 8 | ((15 * 150 + 100 + 8) >> 4)));
    EXPECT_EQ(points[2].x, 36);
    EXPECT_EQ(points[2].y, 18);
    EXPECT_EQ(colours[2], MDWord(160 << 16 | 110 << 8 | 150));
    // No skin-coloured mean on the grid: -1001.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            set(x, y, 100, 128, 100);
    EXPECT_EQ(fb15GenerateSeeds(&image, &face, &list, 0), -1001);
    EXPECT_EQ(list.count, 0);
}

TEST_F(PixmoraRoutines, LineSumsAreSixteenBitLanes)
{
    ZJX_INSTALLED_SYM(*lib_, calcSumH4H8Y);
    ZJX_INSTALLED_SYM(*lib_, CalcSumH4Y);
    ZJX_INSTALLED_SYM(*lib_, CalcSumH8Y);
    ZJX_INSTALLED_SYM(*lib_, CalcSum20LP);
    ZJX_INSTALLED_SYM(*lib_, CalcSum420Planar_CbCr);
    ASSERT_TRUE(calcSumH4H8Y && CalcSumH4Y && CalcSumH8Y && CalcSum20LP && CalcSum420Planar_CbCr);
    // Byte i of the line is 10 i; a sentinel 0xFFFF follows the lanes each sum writes.
    MByte line[16];
    for (int i = 0; i < 16; ++i)
        line[i] = MByte(10 * i);
    using Lanes = std::vector<MWord>;
    // H4: 10 (16k + 6); H8 (w / 4 - 1 of them): 2 b0 + b2 + b4, then b4k-2 + b4k + b4k+2 + b4k+4.
    Lanes h4(5, 0xFFFF), h8(4, 0xFFFF), h4only(5, 0xFFFF), h8only(4, 0xFFFF);
    calcSumH4H8Y(h4.data(), h8.data(), line, 16);
    EXPECT_EQ(h4, (Lanes{60, 220, 380, 540, 0xFFFF}));
    EXPECT_EQ(h8, (Lanes{60, 200, 360, 0xFFFF}));
    CalcSumH4Y(h4only.data(), line, 16);
    EXPECT_EQ(h4only, h4);
    CalcSumH8Y(h8only.data(), line, 16);
    EXPECT_EQ(h8only, h8);
    // Planar chroma of luma width 16 (samples 0 to 7): samples 2t - 2 .. 2t + 1, sample 0 twice
    // before the line.
    Lanes planar(5, 0xFFFF);
    CalcSum420Planar_CbCr(planar.data(), line, 16);
    EXPECT_EQ(planar, (Lanes{0 + 0 + 0 + 10, 60, 140, 220, 0xFFFF}));
    // Interleaved: three words, even bytes in the low lane, two copies of the first pair before.
    Lanes lp(7, 0xFFFF);
    CalcSum20LP(lp.data(), line, 16);
    EXPECT_EQ(lp, (Lanes{0 + 0 + 0 + 20, 10 + 10 + 10 + 30, 120, 160, 280, 320, 0xFFFF}));
}

TEST_F(PixmoraRoutines, LumaLineRulesMoveFlatGroupsTowardsTheLargeMean)
{
    ZJX_INSTALLED_SYM(*lib_, DenoiseYChannel_Oneline);
    ZJX_INSTALLED_SYM(*lib_, DenoiseY420_LP_Oneline);
    ZJX_INSTALLED_SYM(*lib_, DenoiseY420_LP_Twoline);
    ASSERT_TRUE(DenoiseYChannel_Oneline && DenoiseY420_LP_Oneline && DenoiseY420_LP_Twoline);
    using Row = std::vector<MByte>;
    auto row = [](MByte first, MByte middle, MByte last) {
        Row r(12, middle);
        std::fill_n(r.begin(), 4, first);
        std::fill_n(r.begin() + 8, 4, last);
        return r;
    };
    // 12 bytes, group 1 only. Pair rule: S = 1200 and B = 1600 differ by no level (d = 0), so
    // both lines go halfway to m = 100; groups 0 and 2 stay.
    const MWord small[3] = {1200, 1200, 1200}, large[3] = {1600, 1600, 1600};
    Row above(12, 120), line(12, 60);
    DenoiseYChannel_Oneline(above.data(), line.data(), small, large, 12);
    EXPECT_EQ(above, row(120, 110, 120));
    EXPECT_EQ(line, row(60, 80, 60));
    // Single 4:2:0 line with B = 1760: m = 110, d = |2400 - 880 - 1760| = 240, weight
    // (240 + 0 + 110) >> 1 = 175.
    const MWord large2[3] = {1600, 1760, 1600};
    Row one(12, 60);
    DenoiseY420_LP_Oneline(one.data(), small, large2, 12);
    EXPECT_EQ(one, row(60, (60 * 175 + 110 * 81) >> 8, 60));
    // 4:2:0 pair at strength 100 (weights down to 56): group 0 from group 1's sums (weight
    // 100 >> 1 = 50 towards 100); group 1 weight max(56, 128 >> 1) = 64 towards 100; the last
    // group keeps the last weight and mean.
    Row a(12, 200), b(12, 200);
    DenoiseY420_LP_Twoline(a.data(), b.data(), small, large, 12, 100);
    const Row pair = row(
        (200 * 50 + 100 * 206) >> 8, (200 * 64 + 100 * 192) >> 8, (200 * 64 + 100 * 192) >> 8);
    EXPECT_EQ(a, pair);
    EXPECT_EQ(b, pair);
}

TEST_F(PixmoraRoutines, ChromaLineRulesFilterThreeLinesByTheirWindows)
{
    ZJX_INSTALLED_SYM(*lib_, DenoiseCbCrChannel_Oneline);
    ZJX_INSTALLED_SYM(*lib_, DenoiseCbCr420_LP_OneLine);
    ZJX_INSTALLED_SYM(*lib_, DenoiseCbCr420_Planar_OneLine);
    ASSERT_TRUE(
        DenoiseCbCrChannel_Oneline && DenoiseCbCr420_LP_OneLine && DenoiseCbCr420_Planar_OneLine);
    // Channel, three 12-byte lines (3 words apart), group 1: equal windows, m = 2000 x 51 >> 10 =
    // 99, so 121 becomes 110.
    std::vector<MByte> channel(36, 121);
    const MWord window[3] = {2000, 2000, 2000};
    DenoiseCbCrChannel_Oneline(channel.data(), 3, window, 12);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(channel[size_t(i)], i % 12 >= 4 && i % 12 < 8 ? 110 : 121) << i;
    // Interleaved, width 12 (word 0): channel 0 has equal sums and no variation, towards
    // 1000 x 51 >> 10 = 49; channel 1's sums differ by 100: kept.
    std::vector<MWord> block(48, 0);
    block[0] = block[2] = 1000;
    block[1] = 1000;
    block[3] = 1100;
    std::vector<MByte> lp(36, 100);
    DenoiseCbCr420_LP_OneLine(lp.data(), 3, 12, block.data());
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(lp[size_t(i)], i % 12 == 0 || i % 12 == 2 ? (100 + 49) >> 1 : 100) << i;
    // Planar, luma width 12 (pair 0 of a 6-sample line), lines 3 units apart: towards
    // 500 x 51 >> 10 = 24.
    std::vector<MByte> planar(18, 100);
    const MWord planarWindow[3] = {500, 500, 500};
    DenoiseCbCr420_Planar_OneLine(planar.data(), 3, 12, planarWindow);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(planar[size_t(i)], i % 6 < 2 ? (100 + 24) >> 1 : 100) << i;
}

} // namespace
