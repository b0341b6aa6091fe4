// Luma lightening: the level pair's strength and look-ahead, luma bytes mapped and chroma kept in
// every layout, and the small 4:4:4 image's luma.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "antishaking.h"
#include "lighten.h"
#include "meanimage.h"
#include "mmem.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<100000>;

MDWord Levels(int l1, int l2)
{
    return MDWord(uint16_t(int16_t(l1))) | (MDWord(uint16_t(int16_t(l2))) << 16);
}

} // namespace

TEST(LightenTest, LevelPairsChooseCurveAndLookAhead)
{
    struct Case {
        int g;          // (L1 >> 5) - (L2 >> 5)
        MLong strength; // the gamma table it reads
        int shift;
    } cases[] = {{-3, 100, 0}, {0, 100, 0}, {9, 109, 0}, {10, 110, 0}, {16, 116, 1}, {32, 132, 2},
        {48, 148, 3}, {60, 160, 3}, {200, 160, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        MByte table[256], scratch[256], base[256];
        // L1 = 32 (g + 40), L2 = 32 x 40: the difference of the two shifted levels is g.
        GetGammaTableYCbCr422Planar(table, Levels(32 * (c.g + 40) + 7, 32 * 40 + 31), scratch);
        GetGammaTable(base, c.strength);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table[i], base[std::min(i + c.shift, 255)]) << i;
        if (c.shift == 3) {
            EXPECT_EQ(table[253], base[255]);
            EXPECT_EQ(table[255], base[255]);
        }
    }
}

TEST(LightenTest, OnlyLumaBytesAreMapped)
{
    std::vector<MByte> buffer(512);
    // Packed 4:2:2, 2 groups a line plus one padding group, 2 lines.
    std::vector<MByte> packed
        = {50, 60, 70, 80, 50, 60, 70, 80, 1, 2, 3, 4, 50, 60, 70, 80, 50, 60, 70, 80, 1, 2, 3, 4};
    std::vector<MByte> small = {128, 128, 60, 128, 128, 200};
    RESAMPLE_OFFSCREEN img{4, 2, RESAMPLE_YCBCR422, 12, packed.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN sm{2, 1, 0, 6, small.data(), 0, 0, 0, nullptr, nullptr};
    LightenImagesYCbCr422(&img, &sm, Levels(32 * 60, 0), buffer.data());
    const MByte* t = buffer.data();
    EXPECT_GT(t[60], 60);
    EXPECT_EQ(packed[0], 50);
    EXPECT_EQ(packed[2], 70);
    EXPECT_EQ(packed[1], t[60]);
    EXPECT_EQ(packed[3], t[80]);
    EXPECT_EQ(packed[9], t[2]) << "groups up to the line bytes are mapped";
    EXPECT_EQ(small[2], t[60]);
    EXPECT_EQ(small[0], 128);
    EXPECT_EQ(small[5], t[200]);
    // Identity for g <= 0: unchanged.
    std::vector<MByte> before = packed;
    LightenImagesYCbCr422(&img, nullptr, Levels(0, 32 * 5), buffer.data());
    EXPECT_EQ(packed, before);
    // Luma plane by strength: width bytes of each line only.
    std::vector<MByte> plane = {40, 40, 40, 9, 40, 40, 40, 9};
    RESAMPLE_OFFSCREEN y{3, 2, RESAMPLE_YCBCR420LP, 4, plane.data(), 0, 0, 0, nullptr, nullptr};
    LightenImagesYCbCr420LP(&y, nullptr, 140, buffer.data());
    MByte base[256];
    GetGammaTable(base, 140);
    EXPECT_EQ(plane[0], base[40 + 2]);
    EXPECT_EQ(plane[3], 9);
    // One line mapped in place and copied out.
    std::vector<MByte> line = {10, 20, 30}, copy(3);
    LightenOneImageYCbCr422Planar_OneLine(line.data(), copy.data(), 3, base);
    EXPECT_EQ(line, copy);
    EXPECT_EQ(line[1], base[20]);
}

TEST(MeanImageTest, BoxMeansOfAFourFourFourImage)
{
    Arena arena;
    const int w = 10, h = 7;
    std::vector<MByte> src(3 * w * h), dst(2 * w * h);
    std::mt19937 rng(6);
    for (auto& b : src)
        b = MByte(rng());
    RESAMPLE_OFFSCREEN s{w, h, 0, 3 * w, src.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN d{w, h, RESAMPLE_YCBCR422, 2 * w, dst.data(), 0, 0, 0, nullptr, nullptr};
    calcMeanImage(arena.get(), &s, &d);
    auto S = [&](int x, int y, int c) {
        return double(src[(size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 3 + c]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double my = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    my += S(x + dx, y + dy, 2);
            ASSERT_NEAR(dst[size_t(y) * 2 * w + 2 * x + 1], my / 9, 1.0) << x << "," << y;
            if (x % 2 == 0) {
                double mcb = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 2;
                         ++dx) // both pixels' windows: x-1, x, x, x+1, x+1, x+2
                        mcb += S(x + dx, y + dy, 1) * ((dx == 0 || dx == 1) ? 2 : 1);
                ASSERT_NEAR(dst[size_t(y) * 2 * w + 2 * x], mcb / 18, 1.5)
                    /* 57 / 1024 for 1 / 18, floors taken apart */ << x << "," << y;
            }
        }
    // White stays white (286 - 31 = 255); a one-line source gives its row's horizontal mean.
    std::vector<MByte> white(3 * w, 255), one(2 * w);
    RESAMPLE_OFFSCREEN ws{w, 1, 0, 3 * w, white.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN wd{w, 1, RESAMPLE_YCBCR422, 2 * w, one.data(), 0, 0, 0, nullptr, nullptr};
    calcMeanImage(arena.get(), &ws, &wd);
    EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](MByte v) { return v == 255; }));
    // Chroma lines both ways.
    const MByte cb[3] = {1, 2, 3}, cr[3] = {7, 8, 9};
    MByte line[6], cb2[3], cr2[3];
    YCbCr420Planar2PackedUV_OneLine(6, line, cb, cr);
    EXPECT_EQ(line[2], 2);
    EXPECT_EQ(line[3], 8);
    YCbCr420Packed2PlanarUV_OneLine(6, line, cb2, cr2);
    EXPECT_TRUE(std::equal(cb, cb + 3, cb2));
    EXPECT_TRUE(std::equal(cr, cr + 3, cr2));
}
