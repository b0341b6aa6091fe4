// Histograms, the auto process formula of the automatic table effects, and the dynamic-light
// tone curve.
#include <gtest/gtest.h>

#include <vector>

#include "mhistogram.h"
#include "photo.h"

using namespace livefilter_test;

namespace {

MBITMAP Picture(std::vector<uint8_t>& px, MDWord format, int w, int h, int bytes)
{
    MBITMAP b{};
    b.dwPixelArrayFormat = format;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch[0] = bytes * w;
    b.pPlane[0] = px.data();
    return b;
}

TEST(HistogramTest, CountsAndScaling)
{
    // 100 x 100 grey with 10 pixels at level 7: the scaled bin reads 10 x 655.
    std::vector<uint8_t> grey(100 * 100, 200);
    for (int i = 0; i < 10; ++i)
        grey[i] = 7;
    MBITMAP g = Picture(grey, 0x64000000, 100, 100, 1);
    std::vector<MDWord> t(4 * 256, 0);
    MIP_HISTOGRAM h{{&t[0], &t[256], &t[512], &t[768]}};
    ASSERT_EQ(MIP_GetCommonHistogram(&g, 3, &h), 0);
    EXPECT_EQ(t[768 + 7], 6550u);
    EXPECT_EQ(t[768 + 200], 9990u * 655u);
    EXPECT_EQ(t[7], 6550u); // grey copied into the channel tables
    std::vector<MDWord> untouched(4 * 256, 0);
    MIP_HISTOGRAM u{{&untouched[0], &untouched[256], &untouched[512], &untouched[768]}};
    EXPECT_EQ(MIP_GetCommonHistogram(&g, 0, &u), 0);
    EXPECT_EQ(untouched, std::vector<MDWord>(4 * 256, 0));
    MBITMAP nv = g;
    nv.dwPixelArrayFormat = 0x70000002;
    EXPECT_EQ(MIP_GetCommonHistogram(&nv, 3, &u), 3);
    EXPECT_EQ(MIP_GetHistogramRGB(&g, &u), 3);

    // The formula histograms: 0x1600 per channel, 0x4500 all in table 0, 0x4700 raw and linear.
    std::vector<uint8_t> rgb(4 * 3, 0);
    for (int i = 0; i < 4; ++i) {
        rgb[3 * i] = 10;      // blue
        rgb[3 * i + 1] = 128; // green
        rgb[3 * i + 2] = 255; // red
    }
    MBITMAP b = Picture(rgb, 0x16000777, 4, 1, 3);
    std::vector<MDWord> hist(1024, 0);
    ASSERT_EQ(MIP_GetHistogram(&b, 0x1600, hist.data()), 0);
    EXPECT_EQ(hist[255], 4u);       // channel 0 is red
    EXPECT_EQ(hist[256 + 128], 4u); // green
    EXPECT_EQ(hist[512 + 10], 4u);  // blue
    std::fill(hist.begin(), hist.end(), 0);
    ASSERT_EQ(MIP_GetHistogram(&b, 0x4500, hist.data()), 0);
    EXPECT_EQ(hist[255] + hist[128] + hist[10], 12u);
    std::fill(hist.begin(), hist.end(), 0);
    ASSERT_EQ(MIP_GetHistogram(&b, 0x4700, hist.data()), 0);
    EXPECT_EQ(hist[255], 8u); // raw and linear 255 agree
    EXPECT_EQ(hist[256 + 128], 4u);
    EXPECT_EQ(hist[256 + 55], 4u); // linear 128 is 55
    EXPECT_EQ(MIP_GetHistogram(&g, 0x4700, hist.data()), 3);
    EXPECT_EQ(MIP_GetHistogram(&b, 0x1700, hist.data()), 2);
}

TEST(AutoProcessFormulaTest, StretchesAndExposureGain)
{
    std::vector<MDWord> hist(1024, 0);
    MIP_FORMULA f{};
    ASSERT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x1600, &f), 0);
    EXPECT_EQ(f.lWord[0], 256);
    EXPECT_EQ(f.lWord[3], 0);
    EXPECT_EQ(f.lWord[10], 256);
    // One populated bin: gain 256, offset left as it was.
    hist[100] = 50;
    MIP_FORMULA one{};
    one.lWord[3] = 77;
    ASSERT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x1600, &one), 0);
    EXPECT_EQ(one.lWord[0], 256);
    EXPECT_EQ(one.lWord[3], 77);
    // A body between 50 and 150 with thin tails: the clip crosses at the body's edges and
    // the points are the last occupied bins outside them, 49 and 151.
    std::fill(hist.begin(), hist.end(), 0);
    for (int i = 50; i <= 150; ++i)
        hist[i] = 1000;
    for (int i = 45; i < 50; ++i)
        hist[i] = hist[i + 106] = 2;
    MIP_FORMULA s{};
    ASSERT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x1600, &s), 0);
    const float g = 255.0f / 102;
    EXPECT_EQ(s.lWord[0], int(g * 256 + 0.5));
    EXPECT_EQ(s.lWord[3], int(-49 * g * 256 + 0.5));
    // Without tails the crossing bins have nothing beyond them: the full range, gain 1.0.
    std::fill(hist.begin(), hist.end(), 0);
    for (int i = 50; i <= 150; ++i)
        hist[i] = 1000;
    ASSERT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x1600, &s), 0);
    EXPECT_EQ(s.lWord[0], 256);
    // Exposure: the brightest high point at 255 with low points at most 2 gives 157.
    std::fill(hist.begin(), hist.end(), 0);
    for (int t = 0; t < 4; ++t)
        for (int i = 2; i <= 255; ++i)
            hist[256 * t + i] = t == 0 ? 100 : 0;
    for (int t = 1; t < 4; ++t)
        hist[256 * t + 1] = hist[256 * t + 2] = 5;
    MIP_FORMULA e{};
    ASSERT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x4700, &e), 0);
    EXPECT_EQ(e.lWord[0], 157);
    EXPECT_EQ(MIP_GetAutoProcessFormula(nullptr, 0x4700, &e), 2);
    EXPECT_EQ(MIP_GetAutoProcessFormula(hist.data(), 0x1300, &e), 2);
}

TEST(DynamicLightTest, CurvesLiftDarkPictures)
{
    std::vector<uint8_t> curve(256, 9);
    std::vector<uint8_t> px(64 * 64, 0);
    MBITMAP black = Picture(px, 0x64000000, 64, 64, 1);
    EXPECT_EQ(MIP_GetDLightPara(&black, -1, 50, curve.data()), 2);
    EXPECT_EQ(MIP_GetDLightPara(&black, 50, 101, curve.data()), 2);
    EXPECT_EQ(curve, std::vector<uint8_t>(256, 9)); // untouched
    MBITMAP nv21 = black;
    nv21.dwPixelArrayFormat = 0x70000002;
    EXPECT_EQ(MIP_GetDLightPara(&nv21, 50, 50, curve.data()), 3);
    EXPECT_EQ(curve, std::vector<uint8_t>(256, 0)); // zeroed

    // A dark photograph: the curve lifts its shadows more the stronger it is asked to.
    const Rgb photo = Fit(LoadPhoto("astronaut.png"), 128, 128);
    std::vector<uint8_t> dark = ToBgr(photo);
    for (auto& v : dark)
        v = uint8_t(v / 3);
    MBITMAP d = Picture(dark, 0x16000777, 128, 128, 3);
    std::vector<uint8_t> weak(256), strong(256);
    ASSERT_EQ(MIP_GetDLightPara(&d, 50, 10, weak.data()), 0);
    ASSERT_EQ(MIP_GetDLightPara(&d, 50, 100, strong.data()), 0);
    EXPECT_GT(strong[40], 40);
    EXPECT_GE(strong[40], weak[40]);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(strong[i] + 1, strong[i - 1]) << i; // rises (up to rounding)
}

} // namespace
