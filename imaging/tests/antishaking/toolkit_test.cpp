// The anti-shaking toolkit and deblur statistics: square root against the exact root, gamma
// levels against their curves, 2-D arrays in an arena, colour conversions beside BT.601, the
// layout conversions' round trips, the sampling grid, the chroma table's blend and the channel
// maps on fixed histograms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "antishaking.h"
#include "antishaking_tables.h"
#include "mmem.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<200000>;

uint32_t ExactRoot(uint64_t x)
{
    uint64_t r = uint64_t(std::sqrt(double(x)));
    while (r * r > x)
        --r;
    while ((r + 1) * (r + 1) <= x)
        ++r;
    return uint32_t(r);
}

} // namespace

TEST(AntishakingToolkitTest, SquareRootIsTheFloorRoot)
{
    const uint32_t edges[][2] = {{0, 0}, {255, 15}, {256, 16}, {65535, 255}, {65536, 256},
        {16777215, 4095}, {16777216, 4096}, {4294967295u, 65535}};
    for (const auto& e : edges)
        EXPECT_EQ(xxgluSqrtFx(e[0]), e[1]) << e[0];
    std::mt19937 rng(1);
    for (int i = 0; i < 200000; ++i) {
        // Every magnitude, and the squares and their neighbours where a guess goes wrong first.
        const uint32_t x = i % 3 == 0 ? rng() >> (rng() % 32)
            : i % 3 == 1              ? uint32_t(i) * uint32_t(i)
                                      : uint32_t(i) * uint32_t(i) - 1;
        ASSERT_EQ(xxgluSqrtFx(x), ExactRoot(x)) << x;
    }
}

TEST(AntishakingToolkitTest, GammaLevelsSelectTheirCurves)
{
    struct Case {
        MLong level;
        double gamma; // 0: identity
    } cases[] = {
        {0, 0}, {105, 0}, {106, 1.1}, {114, 1.1}, {115, 1.2}, {200, 2.0}, {254, 2.5}, {1000, 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        MByte t[256];
        EXPECT_EQ(GetGammaTable(t, c.level), t);
        for (int i = 0; i < 256; ++i) {
            const int want
                = c.gamma == 0 ? i : int(std::floor(255 * std::pow(i / 255.0, 1 / c.gamma) + 0.5));
            ASSERT_NEAR(t[i], want, c.gamma == 0 ? 0 : 1) << i; // the curve, not its rounding
        }
        if (c.gamma != 0) {
            EXPECT_EQ(t[0], 0);
            EXPECT_EQ(t[255], 255);
            EXPECT_GT(t[64], 64);
        }
    }
}

TEST(AntishakingToolkitTest, TwoDimensionalArraysLiveInTwoArenaBlocks)
{
    Arena arena;
    MLong** a = alloc_long(arena.get(), 100, 15);
    ASSERT_NE(a, nullptr);
    for (int r = 1; r < 15; ++r)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(a[r]) - reinterpret_cast<uint8_t*>(a[r - 1]), 400);
    a[14][99] = 7; // the last element is inside the block
    free_long(arena.get(), a);
    free_long(arena.get(), nullptr);
    // Both blocks came back: the whole arena is one free cell again.
    void* big = MMemAlloc(arena.get(), 190000);
    EXPECT_NE(big, nullptr);
    MMemFree(arena.get(), big);
    // A block that does not fit: null, and the row table went back too.
    Arena small(3000);
    EXPECT_EQ(alloc_word(small.get(), 1000, 2), nullptr);
    void* all = MMemAlloc(small.get(), 2900);
    EXPECT_NE(all, nullptr);
    MByte** b = alloc_byte(arena.get(), 3, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[1] - b[0], 3);
    free_byte(arena.get(), b);
}

TEST(AntishakingToolkitTest, ColourConversionsFollowBt601)
{
    const MByte grey422[4] = {128, 128, 128, 128};
    MByte bgr[6];
    YCbCr422ToBGR(grey422, 2, 1, bgr, 4, 6);
    for (MByte v : bgr)
        EXPECT_EQ(v, 128);
    const MByte white[6] = {255, 255, 255, 255, 255, 255};
    MByte out[4];
    BGRToYCbCr422(white, 2, 1, out, 4, 6);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[2], 128);

    // Random pixel pairs of one colour: B,G,R -> 4:2:2 -> B,G,R comes back within 2, and
    // 4:4:4 from B,G,R matches the float BT.601 values within 1 (Cr, Cb, Y order).
    std::mt19937 rng(4);
    const int w = 16, h = 4;
    std::vector<MByte> src(w * h * 3), packed(w * h * 2), back(w * h * 3), yuv(w * h * 3);
    for (int i = 0; i < w * h; i += 2)
        for (int c = 0; c < 3; ++c)
            src[3 * i + c] = src[3 * i + 3 + c] = MByte(40 + rng() % 176);
    BGRToYCbCr422(src.data(), w, h, packed.data(), 2 * w, 3 * w);
    YCbCr422ToBGR(packed.data(), w, h, back.data(), 2 * w, 3 * w);
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_LE(std::abs(src[i] - back[i]), 2) << i;
    BGR888ToYCbCr444(src.data(), w, h, yuv.data(), 3 * w, 3 * w);
    for (int i = 0; i < w * h; ++i) {
        const double B = src[3 * i], G = src[3 * i + 1], R = src[3 * i + 2];
        const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
        EXPECT_NEAR(yuv[3 * i + 2], Y, 1.0);
        EXPECT_NEAR(yuv[3 * i + 1], 128 + 0.564 * (B - Y), 1.0);
        EXPECT_NEAR(yuv[3 * i], 128 + 0.713 * (R - Y), 1.0);
    }
    // 4:4:4 -> 4:2:2 (packed and planar) and back to 4:4:4 in place in one buffer.
    std::vector<MByte> p422(w * h * 2), buf(w * h * 3);
    YCbCr444ToYCbCr422(yuv.data(), w, h, 3 * w, p422.data(), 2 * w);
    std::memcpy(buf.data(), p422.data(), p422.size());
    YCbCr422ToYCbCr444(buf.data(), w, h, buf.data(), 2 * w, 3 * w);
    EXPECT_EQ(buf, yuv) << "pairs of one colour come back exactly";
    std::vector<MByte> Y(w * h), cb(w * h / 2), cr(w * h / 2);
    YCbCr444ToYCbCr422Planar(
        yuv.data(), w, h, 3 * w, Y.data(), cb.data(), cr.data(), w, w / 2, w / 2);
    EXPECT_EQ(Y[5], yuv[3 * 5 + 2]);
    EXPECT_EQ(cb[2], yuv[3 * 4 + 1]);
    EXPECT_EQ(cr[2], yuv[3 * 4]);
}

TEST(AntishakingLayoutTest, PlanarAndPackedRoundTrips)
{
    std::mt19937 rng(9);
    const int w = 10, h = 6, pad = 3;
    auto fill = [&](std::vector<MByte>& v) {
        for (auto& b : v)
            b = MByte(rng());
    };
    const MLong lb[3] = {w + pad, w / 2 + pad, w / 2 + 1};
    std::vector<MByte> y(lb[0] * h), u(lb[1] * h), v(lb[2] * h);
    fill(y);
    fill(u);
    fill(v);
    MByte* planes[3] = {y.data(), u.data(), v.data()};
    std::vector<MByte> packed((2 * w + 4) * h, 0);
    // 4:2:2 planar -> packed -> planar: the same samples.
    YCbCr422PToYCbCr422(planes, lb, w, h, packed.data(), 2 * w + 4);
    EXPECT_EQ(packed[(2 * w + 4) * 3 + 4 * 2], u[lb[1] * 3 + 2]);
    EXPECT_EQ(packed[(2 * w + 4) * 3 + 4 * 2 + 3], y[lb[0] * 3 + 5]);
    std::vector<MByte> y2(y.size(), 0), u2(u.size(), 0), v2(v.size(), 0);
    MByte* planes2[3] = {y2.data(), u2.data(), v2.data()};
    YCbCr422ToYCbCr422P(packed.data(), 2 * w + 4, w, h, planes2, lb);
    for (int r = 0; r < h; ++r) {
        EXPECT_EQ(std::memcmp(&y[r * lb[0]], &y2[r * lb[0]], w), 0);
        EXPECT_EQ(std::memcmp(&u[r * lb[1]], &u2[r * lb[1]], w / 2), 0);
        EXPECT_EQ(std::memcmp(&v[r * lb[2]], &v2[r * lb[2]], w / 2), 0);
    }
    // 4:2:0: chroma lines repeat into the packed rows and average back to themselves.
    YCbCr420PToYCbCr422(planes, lb, w, h, packed.data(), 2 * w + 4);
    EXPECT_EQ(packed[(2 * w + 4) * 5 + 4], u[lb[1] * 2 + 1]);
    YCbCr422ToYCbCr420P(packed.data(), 2 * w + 4, w, h, planes2, lb);
    for (int r = 0; r < h / 2; ++r)
        EXPECT_EQ(std::memcmp(&u[r * lb[1]], &u2[r * lb[1]], w / 2), 0);
    // Packed -> 4:2:0 floors the average of the two lines' chroma.
    std::vector<MByte> two = {10, 1, 21, 2, 0, 0, 0, 0, 13, 3, 30, 4, 0, 0, 0, 0};
    MByte oy[4], ou[1], ov[1];
    MByte* op[3] = {oy, ou, ov};
    const MLong olb[3] = {2, 1, 1};
    YCbCr422ToYCbCr420P(two.data(), 8, 2, 2, op, olb);
    EXPECT_EQ(ou[0], 11);
    EXPECT_EQ(ov[0], 25);
    EXPECT_EQ(oy[2], 3);
    // Semi-planar: pairs (U, V) per chroma line, both ways.
    MByte sy[4], suv[2];
    YCbCr422ToYCbCr420LP(two.data(), 8, 2, 2, sy, 2, suv, 2);
    EXPECT_EQ(suv[0], 11);
    EXPECT_EQ(suv[1], 25);
    std::vector<MByte> again(16, 0);
    YCbCr420LPToYCbCr422(sy, 2, suv, 2, 2, 2, again.data(), 8);
    EXPECT_EQ(again[8], 11);
    EXPECT_EQ(again[11], 4);
    // An odd row count leaves the last row of the destination alone.
    std::vector<MByte> dst((2 * w + 4) * h, 0xAB);
    YCbCr422PToYCbCr422(planes, lb, w, 5, dst.data(), 2 * w + 4);
    EXPECT_TRUE(
        std::all_of(dst.begin() + (2 * w + 4) * 4, dst.end(), [](MByte b) { return b == 0xAB; }));
}

TEST(AntishakingStatsTest, SamplingGridMeansAndHistograms)
{
    struct Case {
        int w, h, samples;
    } cases[] = {{320, 3, 320 * 3}, {640, 4, 320 * 2}, {962, 7, 321 * 3}, {2, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // UYVY with luma = column parity marker: sampled columns are the multiples of the step.
        const int step = c.w > 320 ? c.w / 320 : 1;
        std::vector<MByte> img(size_t(2 * c.w) * c.h);
        for (int r = 0; r < c.h; ++r)
            for (int x = 0; x < c.w; ++x) {
                img[size_t(r) * 2 * c.w + 2 * x + 1]
                    = MByte(x % step == 0 && r % step == 0 ? 200 : 0);
                img[size_t(r) * 2 * c.w + 4 * (x / 2) + (x & 1 ? 2 : 0)] = MByte(x & 1 ? 90 : 60);
            }
        std::vector<MLong> counters(768, 0);
        EXPECT_EQ(kslCreateHistogram_UYVY(
                      img.data(), c.w, c.h, 2 * c.w, counters.data(), nullptr, nullptr),
            200);
        EXPECT_EQ(kslCalcMeanLum_UYVY(img.data(), c.w, c.h, 2 * c.w), 200);
        EXPECT_EQ(counters[200], c.samples);
        EXPECT_EQ(counters[256 + 60], c.samples);
        EXPECT_EQ(counters[512 + 90], c.samples);
    }
    // Through the tables: luma at lumaTable[Y], chroma at chromaTable[Y x 256 + C].
    std::vector<MByte> luma(256), chroma(65536);
    for (int i = 0; i < 256; ++i)
        luma[i] = MByte(255 - i);
    for (int i = 0; i < 65536; ++i)
        chroma[i] = MByte((i >> 8) == 100 ? 7 : 0);
    const MByte yuyv[8] = {100, 50, 100, 60, 100, 50, 100, 60};
    std::vector<MLong> counters(768, 0);
    EXPECT_EQ(
        kslCreateHistogram_YUYV(yuyv, 4, 1, 8, counters.data(), luma.data(), chroma.data()), 0);
    EXPECT_EQ(counters[155], 4);
    EXPECT_EQ(counters[256 + 7], 4);
    EXPECT_EQ(counters[512 + 7], 4);
    // Planar layouts: 4:2:0 chroma at row / 2, 4:2:2 at the same row.
    const MByte y[4] = {10, 20, 30, 40}, u[2] = {1, 2}, v[2] = {3, 4};
    std::fill(counters.begin(), counters.end(), 0);
    EXPECT_EQ(
        kslCreateHistogram_YUV420P(y, 2, 2, 2, u, 1, v, 1, counters.data(), nullptr, nullptr), 25);
    EXPECT_EQ(counters[256 + 1], 4);
    std::fill(counters.begin(), counters.end(), 0);
    kslCreateHistogram_YUV422P(y, 2, 2, 2, u, 1, v, 1, counters.data(), nullptr, nullptr);
    EXPECT_EQ(counters[256 + 1], 2);
    EXPECT_EQ(counters[512 + 4], 2);
    EXPECT_EQ(kslCalcMeanLum_YUVPlanar(y, 2, 2, 2), 25);
}

TEST(AntishakingStatsTest, ChromaTableBlendsTowardsTheColourMap)
{
    // The colour map's known entries.
    const int known[][3] = {{0, 0, 0}, {1, 0, 10}, {1, 255, 246}, {6, 0, 57}, {6, 255, 203},
        {16, 96, 52}, {128, 128, 130}, {255, 0, 32}, {255, 255, 226}, {224, 120, 128}};
    for (const auto& k : known)
        EXPECT_EQ(ColorMapTbl[k[0] * 256 + k[1]], k[2]) << k[0] << "," << k[1];
    for (int y = 0; y < 256; ++y)
        ASSERT_EQ(ColorMapTbl[y * 256 + 128], y < 2 ? 128 : y < 5 ? 129 : 130) << y;
    std::vector<MByte> t(65536);
    for (MLong d : {0, -40}) {
        SetColorTbl(t.data(), ColorMapTbl, d);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(t[i], i & 255) << "difference " << d;
    }
    for (MLong d : {64, 200}) {
        SetColorTbl(t.data(), ColorMapTbl, d);
        EXPECT_EQ(std::memcmp(t.data(), ColorMapTbl, 65536), 0);
    }
    SetColorTbl(t.data(), ColorMapTbl, 32); // half way, rounding down
    EXPECT_EQ(t[6 * 256 + 0], 28);          // 0 + (32 x 57) >> 6
    EXPECT_EQ(t[255 * 256 + 255], 240);     // 255 + (32 x -29) >> 6 = 255 - 15
}

TEST(AntishakingStatsTest, ChannelMapsMoveTheImageOntoTheReference)
{
    // One value each: the image all at 100, the reference all at 150, on every channel.
    std::vector<MLong> img(768, 0), ref(768, 0);
    for (int c = 0; c < 3; ++c) {
        img[256 * c + 100] = 1000;
        ref[256 * c + 150] = 1000;
    }
    std::vector<MByte> map(768);
    BuildYCbCrMap(img.data(), ref.data(), map.data());
    // Spreads 0: ratio 8 x 256 / 9 = 227. Luma: upper curve from 100 on, lower curve below.
    EXPECT_EQ(map[100], 161);       // 150 + ((10 x 227 x 306 / 256) + 128) >> 8
    EXPECT_EQ(map[99], 154);        // 160 + ((-6 x 227 x 265 / 256) + 128) >> 8
    EXPECT_EQ(map[256 + 100], 152); // 150 + 1 + ((227 x 240 / 180) + 128) >> 8
    EXPECT_EQ(map[512 + 100], 150);

    // Two broad humps: a dark, narrow image and a brighter, wider reference. The image's
    // half means land near the reference's and its spread widens.
    std::fill(img.begin(), img.end(), 0);
    std::fill(ref.begin(), ref.end(), 0);
    for (int i = 0; i < 256; ++i) {
        img[i]
            = std::max(0, 400 - 40 * std::abs(i - 70)) + std::max(0, 400 - 40 * std::abs(i - 110));
        ref[i]
            = std::max(0, 300 - 10 * std::abs(i - 100)) + std::max(0, 300 - 10 * std::abs(i - 180));
    }
    BuildYCbCrMap(img.data(), ref.data(), map.data());
    EXPECT_NEAR(map[70], 100 + 10, 15) << "lower mean onto the reference's, lifted by 10";
    EXPECT_GE(map[110], 180) << "upper mean onto the reference's, or past it";
    EXPECT_GT(map[110] - map[70], 2 * (110 - 70)) << "the spread widens with the reference's";
    for (int i = 1; i < 256; ++i)
        ASSERT_GE(map[i], map[i - 1]) << "the map keeps the order of values, at " << i;
}

TEST(AntishakingToolkitTest, PlanarLabHslAnd565Conversions)
{
    // 4:4:4 (Cr, Cb, Y) -> planar and semi-planar 4:2:0 -> 4:4:4: luma exact, chroma the floor
    // means of each 2 x 2 block.
    const int w = 4, h = 2;
    std::vector<MByte> src(3 * w * h);
    for (int i = 0; i < w * h; ++i) {
        src[3 * i] = MByte(100 + i);        // Cr
        src[3 * i + 1] = MByte(50 + 2 * i); // Cb
        src[3 * i + 2] = MByte(10 * i);     // Y
    }
    std::vector<MByte> y(w * h), cr(w / 2), cb(w / 2), back(3 * w * h);
    YCbCr444ToYCbCr420Planar(
        src.data(), w, h, 3 * w, y.data(), cr.data(), cb.data(), w, w / 2, w / 2);
    EXPECT_EQ(cr[0], (100 + 101 + 104 + 105) >> 2);
    EXPECT_EQ(cb[1], (54 + 56 + 62 + 64) >> 2);
    MByte* planes[3] = {y.data(), cr.data(), cb.data()};
    const MLong lb[2] = {w, w / 2};
    YCbCr420PlanarToYCbCr444(planes, lb, w, h, back.data(), 3 * w);
    for (int i = 0; i < w * h; ++i)
        EXPECT_EQ(back[3 * i + 2], src[3 * i + 2]);
    EXPECT_EQ(back[3 * 5], cr[0]) << "pixel (1, 1) shares block 0's Cr";
    std::vector<MByte> uv(w), y2(w * h), back2(12 * h);
    YCbCr444ToYCbCr420LP(src.data(), w, h, 3 * w, y2.data(), w, uv.data(), w);
    EXPECT_EQ(uv[0], cr[0]);
    EXPECT_EQ(uv[1], cb[0]);
    YCbCr420LPToYCbCr444(y2.data(), w, uv.data(), w, w, h, back2.data());
    EXPECT_EQ(back2, back);
    // Grey through every route to BGR and 5-6-5.
    std::vector<MByte> grey(3 * w * h, 128), bgr(3 * w * h);
    MByte* gp[3] = {grey.data(), grey.data(), grey.data()};
    const MLong glb[3] = {w, w / 2, w / 2};
    YCbCr422PlanarToBGR(gp, glb, w, h, bgr.data(), 3 * w);
    EXPECT_TRUE(std::all_of(bgr.begin(), bgr.end(), [](MByte v) { return v == 128; }));
    YCbCr420LPToBGR(grey.data(), w, grey.data(), w, w, h, bgr.data());
    EXPECT_TRUE(std::all_of(bgr.begin(), bgr.end(), [](MByte v) { return v == 128; }));
    std::vector<MWord> w565(w * h);
    YCbCr444ToBGR565(grey.data(), w, h, 3 * w, w565.data(), 2 * w);
    EXPECT_EQ(w565[0], 0x8410);
    const MWord red = 0xF800;
    MByte out[3];
    RGB565ToBGR888(&red, 1, 1, 2, out, 3);
    EXPECT_EQ(out[0], 0xF8);
    EXPECT_EQ(out[2], 0);
    BGR565ToBGR888(&red, 1, 1, 2, out, 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0xF8);

    // Lab: white and black are neutral at the ends of L; red has a* > 0, blue b* < 0.
    MByte L, a, b;
    fastRgbToLab(255, 255, 255, &L, &a, &b);
    EXPECT_EQ(L, 255);
    EXPECT_EQ(a, 128);
    EXPECT_EQ(b, 128);
    fastRgbToLab(0, 0, 0, &L, &a, &b);
    EXPECT_EQ(L, 0);
    EXPECT_EQ(a, 128);
    fastRgbToLab(255, 0, 0, &L, &a, &b);
    EXPECT_GT(a, 128 + 40);
    fastRgbToLab(0, 0, 255, &L, &a, &b);
    EXPECT_LT(b, 128 - 40);

    // HSL: grey, and a colour there and back.
    std::vector<MWord> rec(511);
    for (int k = 1; k < 511; ++k)
        rec[k] = MWord(std::min(65535, 65536 / k));
    KSL_HSL hsl{};
    RgbToHsl(100, 100, 100, &hsl, rec.data());
    EXPECT_EQ(hsl.h, 170);
    EXPECT_EQ(hsl.s, 0);
    EXPECT_EQ(hsl.l, 100);
    MLong r, g, bb;
    HslToRgb(37, 0, 90, &r, &g, &bb);
    EXPECT_EQ(r, 90);
    EXPECT_EQ(bb, 90);
    for (const auto& c : {std::array<int, 3>{200, 50, 50}, {40, 160, 90}, {30, 60, 220}}) {
        RgbToHsl(c[0], c[1], c[2], &hsl, rec.data());
        HslToRgb(hsl.h, hsl.s, hsl.l, &r, &g, &bb);
        EXPECT_NEAR(r, c[0], 6);
        EXPECT_NEAR(g, c[1], 6);
        EXPECT_NEAR(bb, c[2], 6);
    }
    // Luma pick-up: byte 0 of each 3-byte pixel and the totals.
    const MByte i1[6] = {1, 9, 9, 2, 9, 9}, i2[6] = {10, 0, 0, 20, 0, 0};
    MByte o1[2], o2[2];
    MLong t1 = 0, t2 = 0;
    GetMeanAndPickupY(i1, i2, o1, o2, 1, 2, 6, &t1, &t2);
    EXPECT_EQ(t1, 3);
    EXPECT_EQ(t2, 30);
    EXPECT_EQ(o2[1], 20);
}
