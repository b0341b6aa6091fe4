// Pixel format descriptions, bitmap allocation, and the white-balance estimate and matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mformat.h"
#include "mwhitebalance.h"
#include "photo.h"

using namespace livefilter_test;

namespace {

struct PixCase {
    MDWord code;
    MDWord kind;
    MLong step[3], hor[3], ver[3], planes, bpp;
};

TEST(PixelFormatTest, DescriptionsOfTheAcceptedCodes)
{
    const PixCase cases[] = {
        {0x50000811, 2, {1, 1, 1}, {1, 2, 2}, {1, 2, 2}, 3, 8},
        {0x50001811, 4, {1, 1, 1}, {1, 2, 2}, {1, 2, 2}, 3, 8},
        {0x50002800, 8, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 3, 8},
        {0x50000410, 66, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}, 1, 0}, // bits 24-27 name no depth
        {0x70020011, 48, {1, 1, 1}, {1, 2, 2}, {1, 2, 2}, 3, 0},
        {0x64000000, 32, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1, 8},
        {0x16000777, 1, {3, 0, 0}, {1, 0, 0}, {1, 0, 0}, 1, 24},
    };
    for (const PixCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        MIP_PIXINFO info{};
        ASSERT_EQ(mbf_GetPixInfo(c.code, &info), 0);
        EXPECT_EQ(info.dwKind, c.kind);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(info.lByteStep[p], c.step[p]);
            EXPECT_EQ(info.lHorSub[p], c.hor[p]);
            EXPECT_EQ(info.lVerSub[p], c.ver[p]);
        }
        EXPECT_EQ(info.lPlanes, c.planes);
        EXPECT_EQ(info.lBitsPerPixel, c.bpp);
    }
    for (MDWord refused : {0x70000002u, 0x50000610u, 0x65000000u, 0x14000000u, 0x44000000u, 0u}) {
        MIP_PIXINFO info{};
        EXPECT_EQ(mbf_GetPixInfo(refused, &info), 2) << std::hex << refused;
    }
}

TEST(PixelFormatTest, RgbChannelMasksFollowTheCodeBits)
{
    MIP_PIXINFO info{};
    ASSERT_EQ(mbf_GetPixInfo(0x15000454, &info), 0);
    EXPECT_EQ(info.dwChannelMask[0], 0xF800u);
    EXPECT_EQ(info.dwChannelMask[1], 0x07E0u);
    EXPECT_EQ(info.dwChannelMask[2], 0x001Fu);
    EXPECT_EQ(info.lChannelBits[0], 5);
    EXPECT_EQ(info.lChannelBits[1], 6);
    EXPECT_EQ(info.lChannelShift[0], 11);
    EXPECT_EQ(info.lChannelShift[1], 5);
    EXPECT_EQ(info.lChannelShift[2], 0);
    ASSERT_EQ(mbf_GetPixInfo(0x15001454, &info), 0);
    EXPECT_EQ(info.dwChannelMask[0], 0x001Fu);
    EXPECT_EQ(info.dwChannelMask[2], 0xF800u);
    ASSERT_EQ(mbf_GetPixInfo(0x17000777, &info), 0);
    EXPECT_EQ(info.dwChannelMask[0], 0xFF0000u);
    EXPECT_EQ(info.lByteStep[0], 4);
    EXPECT_EQ(mbf_GetMaskPos(0x7E0), 5);
    EXPECT_EQ(mbf_GetMaskSize(0x7E0), 6);
    EXPECT_EQ(mbf_GetMaskPos(0), 0);
    EXPECT_EQ(mbf_GetMaskSize(0), 0);
}

TEST(PixelFormatTest, ColourMatricesByRangeBits)
{
    const MIP_MATRIX34 *toYuv = nullptr, *toRgb = nullptr;
    MIP_PIXINFO info{};
    info.dwFormat = 0x50002811; // BT.709 studio
    EXPECT_EQ(mbf_GetMatrix(&toYuv, &toRgb, &info), 0);
    EXPECT_FLOAT_EQ((*toYuv)[0][1], 0.6119f);
    EXPECT_FLOAT_EQ((*toRgb)[2][3], -290.15201f);
    info.dwFormat = 0x16000777;
    EXPECT_EQ(mbf_GetMatrix(&toYuv, &toRgb, &info), 0);
    EXPECT_FLOAT_EQ((*toYuv)[0][0], 1.0f);
    EXPECT_FLOAT_EQ((*toYuv)[0][1], 0.0f);
    info.dwFormat = 0x50000410; // packed: the default pair, reported as 2
    EXPECT_EQ(mbf_GetMatrix(&toYuv, &toRgb, &info), 2);
    EXPECT_FLOAT_EQ((*toYuv)[0][0], 0.299f);
    info.dwFormat = 0x70020011;
    EXPECT_EQ(mbf_GetMatrix(&toYuv, &toRgb, &info), 3);
}

TEST(BitmapAllocTest, PitchesBlockAndPlanesPerFormat)
{
    MBITMAP b{};
    b.dwPixelArrayFormat = 0x50000811;
    b.lWidth = 100;
    b.lHeight = 50;
    ASSERT_EQ(MBitmapAlloc(&b), 0);
    EXPECT_EQ(b.lPitch[0], 112);
    EXPECT_EQ(b.lPitch[1], 56);
    EXPECT_EQ(b.lPitch[2], 56);
    EXPECT_EQ(b.pPlane[1] - b.pPlane[0], 7168);
    EXPECT_EQ(b.pPlane[2] - b.pPlane[0], 8960);
    // The whole block (10752 bytes) is zero-filled and writable.
    for (int i = 0; i < 10752; ++i)
        ASSERT_EQ(b.pPlane[0][i], 0) << i;
    EXPECT_EQ(MBitmapFree(&b), 0);
    EXPECT_EQ(b.pPlane[0], nullptr);
    EXPECT_EQ(b.lWidth, 0);

    MBITMAP u{};
    u.dwPixelArrayFormat = 0x50000410;
    u.lWidth = 101;
    u.lHeight = 3;
    ASSERT_EQ(MBitmapAlloc(&u), 0);
    EXPECT_EQ(u.lPitch[0], 204);
    EXPECT_EQ(u.pPlane[1], nullptr);
    EXPECT_EQ(MBitmapFree(&u), 0);

    MBITMAP s{};
    s.dwPixelArrayFormat = 0x70000002;
    s.lWidth = 20;
    s.lHeight = 10;
    ASSERT_EQ(MBitmapAlloc(&s), 0);
    EXPECT_EQ(s.pPlane[2] - s.pPlane[0], 32 * 16);
    EXPECT_EQ(s.pPlane[1] - s.pPlane[2], 1);
    EXPECT_EQ(MBitmapFree(&s), 0);

    for (MDWord f : {0x50000811u, 0x12345678u}) {
        MBITMAP bad{};
        bad.dwPixelArrayFormat = f;
        bad.lWidth = f == 0x50000811u ? 0 : 8;
        bad.lHeight = 8;
        EXPECT_EQ(MBitmapAlloc(&bad), 3);
        EXPECT_EQ(bad.pPlane[0], nullptr);
    }
    EXPECT_EQ(MBitmapFree(nullptr), 2);
}

// ---- white balance ----

double Linear(int i)
{
    const double x = i / 255.0;
    const double l = x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return double(int(255 * l + 0.5));
}

MBITMAP Picture(std::vector<uint8_t>& bgr, int w, int h)
{
    MBITMAP b{};
    b.dwPixelArrayFormat = 0x16000777;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch[0] = 3 * w;
    b.pPlane[0] = bgr.data();
    return b;
}

std::vector<uint8_t> Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
    }
    return px;
}

TEST(WhiteBalanceTest, TemperatureAndTintOfKnownGains)
{
    struct Case {
        MLong g[3];
        MLong temperature, tint;
    } cases[] = {
        {{1024, 1024, 1024}, 5000, 10},
        {{1400, 1024, 800}, 6650, 22},
        {{800, 1024, 1400}, 3950, 6},
    };
    for (const Case& c : cases) {
        MLong t = 0, n = 0;
        mwb_GainsToTemperatureTint(c.g, &t, &n);
        EXPECT_EQ(t, c.temperature) << c.g[0];
        EXPECT_EQ(n, c.tint) << c.g[0];
    }
}

TEST(WhiteBalanceTest, MatrixOfTemperatureAndTint)
{
    MIP_WB_MATRIX m{};
    MLong t = 5000, n = 10;
    ASSERT_EQ(SetWBTemperatureTint(&t, &n, &m), 0);
    const MLong identity[12] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024, 255, 255, 255};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(m.lWord[k], identity[k]) << k;
    // Tint 0 at 5000 K runs the whole computation: close to the identity but not it.
    n = 0;
    ASSERT_EQ(SetWBTemperatureTint(&t, &n, &m), 0);
    bool differs = false;
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(m.lWord[k], identity[k], 80) << k;
        differs |= m.lWord[k] != identity[k];
    }
    EXPECT_TRUE(differs);
    // Warm light (3000 K) needs blue raised against red: R[2][2] (word 0) above R[0][0] (word 8).
    t = 3000;
    ASSERT_EQ(SetWBTemperatureTint(&t, &n, &m), 0);
    EXPECT_GT(m.lWord[0], m.lWord[8]);
    t = 9000;
    ASSERT_EQ(SetWBTemperatureTint(&t, &n, &m), 0);
    EXPECT_LT(m.lWord[0], m.lWord[8]);
    // Below the table (1500 K) the point is extrapolated; the record stays finite.
    t = 1500;
    ASSERT_EQ(SetWBTemperatureTint(&t, &n, &m), 0);
    EXPECT_GT(m.lWord[0], 0);
}

TEST(WhiteBalanceTest, MatrixWordsAgainstWorkedValues)
{
    // Worked outside this code, step by step in double precision with the inverse of T taken by
    // Gauss-Jordan elimination (not the adjugate): isotherm interpolation and tint shift, the
    // Bradford adaptation to D50, T = C2 x CA scaled by its largest response to D50, R = C1 x
    // inverse(T), then the words truncated toward zero in reverse element order.
    struct Case {
        MLong temperature, tint;
        MLong words[12];
    };
    const Case cases[] = {
        {5500, 10, {1036, -11, -3, 2, 1149, -2, 7, 46, 1191, 255, 227, 208}},
        {3000, 0, {3492, 160, 44, -35, 1827, 25, -95, -535, 1343, 65, 140, 254}},
        {9000, 0, {1072, -73, -20, 15, 1827, -12, 45, 266, 2069, 254, 141, 102}},
        {5000, 0, {1029, -5, 0, 1, 1093, 1, 0, -27, 1067, 255, 238, 250}},
        {6500, -50, {1068, -64, -14, 16, 1832, 8, 20, -166, 1676, 254, 139, 166}},
        // Below the table: extrapolated beyond its last line.
        {1500, 0, {31067, 2373, 620, -549, 5482, 194, -1246, -4273, 1672, 0, 38, 255}},
        {2800, 150, {12721, 1026, 251, -249, 1245, 0, -457, -157, 1150, 0, 209, 255}},
        // One kelvin off the neutral pair runs the computation: a few units from the identity.
        {5001, 10, {1026, 0, 0, 0, 1024, 0, 0, 0, 1025, 254, 255, 254}},
    };
    for (const Case& c : cases) {
        MIP_WB_MATRIX m{};
        ASSERT_EQ(SetWBTemperatureTint(&c.temperature, &c.tint, &m), 0);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(m.lWord[k], c.words[k])
                << c.temperature << " K tint " << c.tint << " word " << k;
    }
}

TEST(WhiteBalanceTest, ZeroKelvinHasNoWhitePointAndGivesTheNeutralRecord)
{
    // 0 K has no reciprocal temperature, so no isotherm point: the record of neutral light
    // (the identity) comes back instead of words converted from undefined values.
    const MLong identity[12] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024, 255, 255, 255};
    for (MLong tint : {0L, 10L, -50L}) {
        MIP_WB_MATRIX m{};
        for (MLong& w : m.lWord)
            w = 7;
        const MLong t = 0;
        ASSERT_EQ(SetWBTemperatureTint(&t, &tint, &m), 0);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(m.lWord[k], identity[k]) << "tint " << tint << " word " << k;
    }
}

TEST(WhiteBalanceTest, AutoGainsOfFlatAndTintedPictures)
{
    MIP_COLORGAIN g{};
    // Grey: every block counts equally, gains 1.0. Smaller than one block: nothing counts.
    auto grey = Flat(64, 64, 120, 120, 120);
    MBITMAP b = Picture(grey, 64, 64);
    ASSERT_EQ(MIP_GetAutoColorFormula(&b, 0, &g), 0);
    EXPECT_EQ(g.lGain[0], 1024);
    EXPECT_EQ(g.lGain[2], 1024);
    auto small = Flat(31, 40, 200, 100, 50);
    b = Picture(small, 31, 40);
    ASSERT_EQ(MIP_GetAutoColorFormula(&b, 0, &g), 0);
    EXPECT_EQ(g.lGain[0], 1024);
    // Strongly tinted blocks are not counted.
    auto red = Flat(64, 64, 250, 60, 60);
    b = Picture(red, 64, 64);
    ASSERT_EQ(MIP_GetAutoColorFormula(&b, 0, &g), 0);
    EXPECT_EQ(g.lGain[1], 1024);
    // A mild cast: the gains of the grey-world rule in linear light.
    auto cast = Flat(96, 64, 200, 180, 150);
    b = Picture(cast, 96, 64);
    ASSERT_EQ(MIP_GetAutoColorFormula(&b, 0, &g), 0);
    const double l[3] = {Linear(200), Linear(180), Linear(150)};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(g.lGain[k], int(l[0] / l[k] * 1024 + 0.5)) << k;
    // Refusals leave the gains alone.
    MIP_COLORGAIN untouched{{7, 7, 7}};
    EXPECT_EQ(MIP_GetAutoColorFormula(nullptr, 0, &untouched), 2);
    MBITMAP yuv = b;
    yuv.dwPixelArrayFormat = 0x50000811;
    EXPECT_EQ(MIP_GetAutoColorFormula(&yuv, 0, &untouched), 3);
    EXPECT_EQ(untouched.lGain[0], 7);
}

TEST(WhiteBalanceTest, PhotoWithACastMovesTheTemperatureTheRightWay)
{
    const Rgb photo = Fit(LoadPhoto("coffee.png"), 384, 256);
    ASSERT_EQ(photo.w, 384);
    // The same photograph under bluish and under reddish light.
    auto castOf = [&](double r, double b) {
        Rgb c = photo;
        for (size_t i = 0; i < c.px.size(); i += 3) {
            c.px[i] = uint8_t(std::min(255.0, c.px[i] * r));
            c.px[i + 2] = uint8_t(std::min(255.0, c.px[i + 2] * b));
        }
        return ToBgr(c);
    };
    // Less red (bluish light) must raise the red gain against the blue one and the
    // temperature; less blue the opposite.
    struct Estimate {
        double ratio;
        MLong temperature;
    };
    auto estimate = [&](double r, double b) {
        auto px = castOf(r, b);
        MBITMAP pic = Picture(px, photo.w, photo.h);
        MIP_COLORGAIN g{};
        MLong t = 0, tint = 0;
        EXPECT_EQ(MIP_GetAutoColorFormula(&pic, 0, &g), 0);
        EXPECT_EQ(MIP_GetAutoWBPara(&pic, &t, &tint), 0);
        EXPECT_EQ(t % 50, 0);
        EXPECT_GE(t, 2000);
        EXPECT_LE(t, 12000);
        EXPECT_GE(tint, -150);
        EXPECT_LE(tint, 150);
        return Estimate{double(g.lGain[0]) / g.lGain[2], t};
    };
    const Estimate original = estimate(1.0, 1.0), blue = estimate(0.8, 1.0),
                   red = estimate(1.0, 0.8);
    EXPECT_GT(blue.ratio, original.ratio * 1.1);
    EXPECT_LT(red.ratio, original.ratio / 1.1);
    EXPECT_GT(blue.temperature, original.temperature);
    EXPECT_LE(
        red.temperature, original.temperature); // this warm photograph is near the table's end
}

} // namespace
