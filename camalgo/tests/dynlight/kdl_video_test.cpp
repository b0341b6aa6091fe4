// Video dynamic lighting: the temporal range filter (first frame, static scene, a step beyond
// its range, sigma 0), filter creation and release by the frame parameters, the automatic mode,
// and the frame rate on 640 x 480 beside a plain floating-point retinex.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "kdl.h"
#include "engine_arena.h"
#include "mmem.h"
#include "photo.h"

namespace {

struct Arena : engine_test::Arena {
    explicit Arena(size_t bytes = 8000000) : engine_test::Arena(bytes) { }
};

OFFSCREEN Frame(std::vector<uint8_t>& px, int w, int h)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = KDL_FORMAT_UYVY;
    o.pixelArray.chunky.lLineBytes = 2 * w;
    o.pixelArray.chunky.pPixel = px.data();
    return o;
}

// The filter's output for one frame of a single value per byte, run through the filter.
std::vector<uint8_t> Filter(
    KDL_TempFilter* f, std::vector<uint8_t> in, int w, int h, MLong sigma = 9)
{
    std::vector<uint8_t> out(in.size());
    OFFSCREEN s = Frame(in, w, h), d = Frame(out, w, h);
    EXPECT_EQ(KDL_DoTempFiltering(f, &s, &d, sigma), MOK);
    return out;
}

TEST(KdlTempFilter, FirstFrameStaticSceneAndAStepBeyondItsRange)
{
    Arena arena;
    KDL_TempFilter* f = nullptr;
    EXPECT_EQ(KDL_InitTempFiltering(arena.handle, &f, 8, 4, 16), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_InitTempFiltering(arena.handle, &f, 7, 4, 4), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_InitTempFiltering(arena.handle, nullptr, 8, 4, 4), MERR_INVALID_PARAM);
    ASSERT_EQ(KDL_InitTempFiltering(arena.handle, &f, 8, 4, 4), MOK);
    EXPECT_EQ(KDL_DoTempFiltering(nullptr, nullptr, nullptr, 9), MERR_INVALID_PARAM);

    std::vector<uint8_t> a(64), b(64);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(20 + 3 * i);
        b[i] = uint8_t(a[i] + 40); // beyond the weights' reach of 28
    }
    EXPECT_EQ(Filter(f, a, 8, 4), a); // first frame: copied, all four slots hold it
    EXPECT_EQ(f->weights[255], 64);
    EXPECT_EQ(f->weights[255 + 28], 1);
    EXPECT_EQ(f->weights[255 - 29], 0);
    EXPECT_EQ(Filter(f, a, 8, 4), a); // static scene: unchanged
    // The output runs two frames behind: the step shows in the second frame after it. With
    // three slots alike the reciprocal of the weight sum (192) truncates by one.
    const auto near = [](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs(x[i] - y[i]) > 1)
                return false;
        return true;
    };
    EXPECT_TRUE(near(Filter(f, b, 8, 4), a));
    EXPECT_TRUE(near(Filter(f, b, 8, 4), a));
    EXPECT_TRUE(near(Filter(f, b, 8, 4), b));
    // Sigma 0 changes nothing, not even the slot.
    const MLong slot = f->slot;
    std::vector<uint8_t> c(64, 7), out(64, 0xAA);
    OFFSCREEN s = Frame(c, 8, 4), d = Frame(out, 8, 4);
    EXPECT_EQ(KDL_DoTempFiltering(f, &s, &d, 0), MOK);
    EXPECT_EQ(f->slot, slot);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA));
    // After a reset the next frame refills the history.
    ASSERT_EQ(KDL_ResetTempFiltering(f), MOK);
    EXPECT_EQ(Filter(f, c, 8, 4), c);
    EXPECT_EQ(KDL_ResetTempFiltering(nullptr), MERR_INVALID_PARAM);
    KDL_UninitTempFiltering(&f);
    EXPECT_EQ(f, nullptr);
    KDL_UninitTempFiltering(&f);
}

TEST(KdlTempFilter, NearValuesAverageByTheirGaussianWeights)
{
    Arena arena;
    KDL_TempFilter* f = nullptr;
    ASSERT_EQ(KDL_InitTempFiltering(arena.handle, &f, 2, 2, 4), MOK);
    const int frames[4] = {100, 110, 104, 96};
    for (int v : frames) {
        (void)Filter(f, std::vector<uint8_t>(8, uint8_t(100)), 2, 2);
        (void)v;
    }
    // History now 100 in all slots; feed 110, 104, 96: the last output centres on the frame
    // two before it (110) with the others weighted by exp(-d^2 / 162).
    (void)Filter(f, std::vector<uint8_t>(8, 110), 2, 2);
    (void)Filter(f, std::vector<uint8_t>(8, 104), 2, 2);
    const std::vector<uint8_t> out = Filter(f, std::vector<uint8_t>(8, 96), 2, 2);
    const auto w = [](int d) { return int(64 * std::exp(-d * d / 162.0) + 0.5); };
    const int wsum = 64 + w(100 - 110) + w(104 - 110) + w(96 - 110);
    const int expect
        = ((110 * 64 + 100 * w(-10) + 104 * w(-6) + 96 * w(-14)) * (32768 / wsum)) >> 15;
    EXPECT_EQ(out[0], expect);
    EXPECT_NEAR(out[0], (110 * 64 + 100 * w(-10) + 104 * w(-6) + 96 * w(-14)) / double(wsum), 1.0);
    KDL_UninitTempFiltering(&f);
}

TEST(KdlVideo, ParametersDriveTheFilterAndTheAutomaticMode)
{
    Arena arena;
    KDL_Engine* e = nullptr;
    ASSERT_EQ(KDL_InitDynamiclight(arena.handle, &e, 64, 48, 4), MOK);
    auto photo = livefilter_test::Fit(livefilter_test::LoadPhoto("chelsea.png"), 64, 48);
    ASSERT_GT(photo.w, 0) << "needs chelsea.png from the Debian package python3-skimage";
    std::vector<uint8_t> px = livefilter_test::ToUyvy(photo);
    OFFSCREEN img = Frame(px, 64, 48);
    EXPECT_EQ(
        KDL_VideoDynamiclight(arena.handle, nullptr, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(
        KDL_VideoDynamiclight(arena.handle, e, nullptr, nullptr, nullptr), MERR_INVALID_PARAM);

    KDL_VideoParam p;
    ASSERT_EQ(KDL_GetVideoDefaultParam(&p), MOK);
    p.tempFilter = 1;
    ASSERT_EQ(KDL_VideoDynamiclight(arena.handle, e, &img, nullptr, &p), MOK);
    ASSERT_NE(e->tempFilter, nullptr);
    EXPECT_EQ(e->tempFilter->slot, 1);
    EXPECT_EQ(e->keptContrast, -128);
    // A frame of another size gets a filter of its own size (its history is read per pixel);
    // the handle's work buffer, made for the smaller frames, then refuses the frame.
    std::vector<uint8_t> big(size_t(2) * 128 * 48, 90);
    OFFSCREEN wide = Frame(big, 128, 48);
    EXPECT_EQ(KDL_VideoDynamiclight(arena.handle, e, &wide, nullptr, &p), MERR_NO_MEMORY);
    EXPECT_EQ(e->tempWidth, 128);
    EXPECT_EQ(e->tempFilter->first, 0);
    p.tempFilter = 0;
    ASSERT_EQ(KDL_VideoDynamiclight(arena.handle, e, &img, nullptr, &p), MOK);
    EXPECT_EQ(e->tempFilter, nullptr);

    // Automatic mode: only the brightness is the caller's; the contrast comes from the scene.
    p.autoContrast = 1;
    p.base.brightness = 70;
    p.base.sharpness = 20;
    p.base.saturation = 40;
    p.base.contrast = 50;
    ASSERT_EQ(KDL_VideoDynamiclight(arena.handle, e, &img, nullptr, &p), MOK);
    EXPECT_EQ(e->param.base.brightness, 70);
    EXPECT_EQ(e->param.base.sharpness, 75);
    EXPECT_EQ(e->param.base.saturation, 32);
    EXPECT_EQ(e->param.base.contrast, 0);
    EXPECT_NE(e->param.autoContrast, 0);
    EXPECT_GE(e->keptContrast, 128);
    EXPECT_LE(e->keptContrast, 192);
    // Without parameters: the defaults, the automatic contrast forgotten.
    ASSERT_EQ(KDL_VideoDynamiclight(arena.handle, e, &img, nullptr, nullptr), MOK);
    EXPECT_EQ(e->param.base.brightness, 60);
    EXPECT_EQ(e->keptContrast, -128);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

// A plain retinex for comparison: log luma, a separable box blur of radius 16 for the
// illumination, a gain of exp(0.5 (reference - illumination)) per pixel in floating point.
void PlainRetinex(std::vector<uint8_t>& px, int w, int h)
{
    std::vector<float> l(size_t(w) * h), t(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = std::log(1.0f + px[2 * i + 1]);
    const int r = 16;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -r; k <= r; ++k)
                s += l[size_t(y) * w + std::clamp(x + k, 0, w - 1)];
            t[size_t(y) * w + x] = s / (2 * r + 1);
        }
    const float ref = std::log(1.0f + 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -r; k <= r; ++k)
                s += t[size_t(std::clamp(y + k, 0, h - 1)) * w + x];
            const float g = std::exp(0.5f * std::max(0.0f, ref - s / (2 * r + 1)));
            uint8_t& Y = px[(size_t(y) * w + x) * 2 + 1];
            Y = uint8_t(std::min(255.0f, Y * g));
        }
}

TEST(KdlVideo, FrameRateAt640x480)
{
    Arena arena;
    auto photo = livefilter_test::Fit(livefilter_test::LoadPhoto("astronaut.png"), 640, 480);
    ASSERT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
    const std::vector<uint8_t> src = livefilter_test::ToUyvy(photo);
    KDL_Engine* e = nullptr;
    ASSERT_EQ(KDL_InitDynamiclight(arena.handle, &e, 640, 480, 4), MOK);
    KDL_VideoParam p;
    ASSERT_EQ(KDL_GetVideoDefaultParam(&p), MOK);
    p.tempFilter = 1;
    const int frames = 6;
    std::vector<uint8_t> px = src;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        px = src;
        OFFSCREEN img = Frame(px, 640, 480);
        ASSERT_EQ(KDL_VideoDynamiclight(arena.handle, e, &img, nullptr, &p), MOK);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const int plainFrames = 2;
    for (int i = 0; i < plainFrames; ++i) {
        px = src;
        PlainRetinex(px, 640, 480);
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double engine = frames / std::chrono::duration<double>(t1 - t0).count();
    const double plain = plainFrames / std::chrono::duration<double>(t2 - t1).count();
    std::printf("640x480 video dynamic lighting with temporal filter: %.1f frames/s; plain "
                "floating-point retinex: %.1f frames/s\n",
        engine, plain);
    RecordProperty("engine_fps", std::to_string(engine));
    RecordProperty("plain_fps", std::to_string(plain));
    EXPECT_GT(engine, plain);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

} // namespace
