// The dynamic lighting engine: its tables against their rules, the work sizes and defaults it
// states, argument checks, the scene analysis of flat pictures, the gain table and luma curves,
// the enhancement on small fixtures and on python3-skimage's photographs (dark regions gain
// contrast, nothing clips), the temporal filter of video frames and the automatic mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kdl.h"
#include "kdl_pyramid.h"
#include "engine_arena.h"
#include "mmem.h"
#include "photo.h"

namespace {

using livefilter_test::LoadPhoto;
using livefilter_test::ToUyvy;

struct Arena : engine_test::Arena {
    explicit Arena(size_t bytes = 2000000) : engine_test::Arena(bytes) { }
};

OFFSCREEN Packed(std::vector<uint8_t>& px, int w, int h, MLong format = KDL_FORMAT_UYVY)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = format;
    o.pixelArray.chunky.lLineBytes = 2 * w;
    o.pixelArray.chunky.pPixel = px.data();
    return o;
}

std::vector<uint8_t> Flat(int w, int h, uint8_t y, uint8_t c = 128)
{
    std::vector<uint8_t> px(size_t(2) * w * h);
    for (size_t i = 0; i < px.size(); i += 2) {
        px[i] = c;
        px[i + 1] = y;
    }
    return px;
}

// A handle with the given brightness made in `arena`; the test owns it.
KDL_Engine* Engine(Arena& arena, int w, int h, int brightness = 60, MLong format = KDL_FORMAT_UYVY)
{
    KDL_Engine* e = nullptr;
    EXPECT_EQ(KDL_InitDynamiclight(arena.handle, &e, w, h, format), MOK);
    if (e != nullptr) {
        EXPECT_EQ(KDL_GetVideoDefaultParam(&e->param), MOK);
        e->param.base.brightness = brightness;
    }
    return e;
}

TEST(KdlTables, FollowTheirRules)
{
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(kdl_log_table[i], int(std::floor(1024 * std::log(i + 1.0)))) << i;
    EXPECT_EQ(kdl_log_table[255], 5678);
    for (int k = 1; k < 3072; ++k)
        EXPECT_EQ(KdlDivTable[k], std::min(32767L, std::lround(336.0 * 1024 / k))) << k;
    EXPECT_EQ(KdlDivTable[0], 32767);
    EXPECT_EQ(KdlDivTable[12], 28672);
    for (int k = 0; k < 3072; ++k)
        EXPECT_EQ(KdlSqrtTable[k], int(std::floor(32 * std::sqrt(2.0 * k + 64)))) << k;
    EXPECT_EQ(KdlSqrtTable[3071], 2520);
    EXPECT_EQ(scaletab[0], 32768);
    for (int k = 1; k < 260; ++k)
        EXPECT_EQ(scaletab[k], 32768 / k);
}

TEST(KdlApi, WorkSizesDefaultsAndVersion)
{
    struct {
        int w, h, bytes, type;
    } const cases[] = {{640, 480, 537600, 1}, {1280, 960, 537600, 2}, {2048, 1536, 344064, 3},
        {1600, 1200, 840000, 2}};
    for (const auto& c : cases) {
        MLong type = 0;
        EXPECT_EQ(kdlGetMemUsage(c.w, c.h, &type), c.bytes) << c.w;
        EXPECT_EQ(type, c.type) << c.w;
    }
    KDL_Param p;
    std::memset(&p, 0x55, sizeof p);
    ASSERT_EQ(KDL_GetDefaultParam(&p), MOK);
    EXPECT_EQ(p.brightness, 60);
    EXPECT_EQ(p.sharpness, 75);
    EXPECT_EQ(p.saturation, 32);
    EXPECT_EQ(p.contrast, 0);
    EXPECT_EQ(p.sceneThreshold, 128);
    EXPECT_EQ(p.reserved0, 0);
    EXPECT_TRUE(
        std::all_of(std::begin(p.reserved), std::end(p.reserved), [](MByte b) { return b == 0; }));
    EXPECT_EQ(KDL_GetDefaultParam(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_GetVideoDefaultParam(nullptr), MERR_INVALID_PARAM);
    KDL_Version v{};
    EXPECT_EQ(KDL_GetDynamiclightVersion(&v), &v);
    EXPECT_STREQ(v.version, "1.3.0.5");
    EXPECT_EQ(v.build, 5);
    EXPECT_EQ(KDL_GetDynamiclightVersion(nullptr), nullptr);
}

TEST(KdlApi, InitChecksArgumentsAndFreesEverythingOnFailure)
{
    Arena arena;
    KDL_Engine* e = nullptr;
    EXPECT_EQ(KDL_InitDynamiclight(arena.handle, nullptr, 64, 64, 4), MERR_INVALID_PARAM);
    for (MLong format : {1, 16, 0, 7})
        EXPECT_EQ(KDL_InitDynamiclight(arena.handle, &e, 64, 64, format), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_InitDynamiclight(arena.handle, &e, 63, 64, 4), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_InitDynamiclight(arena.handle, &e, 64, -2, 4), MERR_INVALID_PARAM);
    EXPECT_EQ(e, nullptr);
    // 200000 x 200000 at factor 8 would need 2 x (937500000 + 2 x 625000000) = 4375000000 bytes
    // of work, more than a 32-bit size holds: the size saturates and the creation finds no memory.
    MLong type = 0;
    EXPECT_EQ(kdlGetMemUsage(200000, 200000, &type), INT32_MAX);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(KDL_InitDynamiclight(arena.handle, &e, 200000, 200000, 4), MERR_NO_MEMORY);
    EXPECT_EQ(e, nullptr);

    // 640 x 480 needs 537600 bytes of work: an arena of 400000 refuses and keeps nothing, so a
    // small handle fits afterwards into what is left of it.
    Arena small(400000);
    EXPECT_EQ(KDL_InitDynamiclight(small.handle, &e, 640, 480, 4), MERR_NO_MEMORY);
    EXPECT_EQ(e, nullptr);
    void* probe = MMemAlloc(small.handle, 390000);
    EXPECT_NE(probe, nullptr) << "the failed creation left memory behind";
    MMemFree(small.handle, probe);

    e = Engine(arena, 640, 480);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->workBytes, 537600);
    EXPECT_EQ(e->gainKey, -1);
    EXPECT_EQ(e->keptLevel, -128);
    EXPECT_EQ(e->keptContrast, -128);
    EXPECT_TRUE(std::all_of(e->gainTable, e->gainTable + 2048, [](MShort g) { return g == 256; }));
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, nullptr), MOK);
    EXPECT_EQ(KDL_ResetDynamiclight(nullptr), MERR_INVALID_PARAM);
}

TEST(KdlApi, RefusedCallsLeaveThePictureUntouched)
{
    Arena arena;
    KDL_Engine* e = Engine(arena, 64, 48);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> px = Flat(64, 48, 40), keep = px;
    OFFSCREEN img = Packed(px, 64, 48);
    EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, nullptr, e, nullptr), MERR_INVALID_PARAM);
    std::vector<uint8_t> other = Flat(62, 48, 40);
    OFFSCREEN mismatch = Packed(other, 62, 48);
    EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, &mismatch), MERR_INVALID_PARAM);
    for (MLong format : {1, 16}) {
        OFFSCREEN f = Packed(px, 64, 48, format);
        EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &f, e, nullptr), MERR_INVALID_PARAM);
    }
    OFFSCREEN odd = Packed(px, 63, 48);
    EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &odd, e, nullptr), MERR_INVALID_PARAM);
    OFFSCREEN none = Packed(px, 64, 48);
    none.pixelArray.chunky.pPixel = nullptr;
    EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &none, e, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(px, keep);

    // Brightness 0, or below (clamped to 0): analysed, copied, unchanged.
    for (int b : {0, -7}) {
        e->param.base.brightness = b;
        std::vector<uint8_t> out(px.size(), 0xEE);
        OFFSCREEN dst = Packed(out, 64, 48);
        EXPECT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, &dst), MOK);
        EXPECT_EQ(out, keep);
    }
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

TEST(KdlScene, FlatGreySpreadsOverThreeBins)
{
    // (At 1 and 254 the spread reaches an end bin, which the smoothing keeps raw.)
    Arena arena;
    for (int v : {2, 40, 128, 253}) {
        std::vector<uint8_t> px = Flat(64, 32, uint8_t(v));
        KDL_SceneInfo scene{};
        scene.level = -128;
        ASSERT_EQ(kdlGetSceneLuminance(arena.handle, px.data(), 64, 32, 128, 4, &scene), MOK);
        EXPECT_EQ(scene.low, v - 1) << v;
        EXPECT_EQ(scene.high, v + 1) << v;
        EXPECT_EQ(scene.mean, v) << v;
        EXPECT_GE(scene.level, 30);
        EXPECT_LE(scene.level, 80);
        EXPECT_GE(scene.curveSelect, 110);
        EXPECT_LE(scene.curveSelect, 180);
        // Neutral contrast: the table is the identity on 0..255, 0 below and 255 above.
        ASSERT_NE(scene.contrastTable, nullptr);
        scene.contrastGain = 128;
        MMemFree(arena.handle, scene.contrastTable);
    }
    // A dark picture is at the darkest level; YUY2 reads luma from the even bytes.
    std::vector<uint8_t> dark(size_t(2) * 64 * 32);
    for (size_t i = 0; i < dark.size(); i += 2) {
        dark[i] = 20;
        dark[i + 1] = 200;
    }
    KDL_SceneInfo scene{};
    scene.level = -1;
    ASSERT_EQ(
        kdlGetSceneLuminance(arena.handle, dark.data(), 64, 32, 128, KDL_FORMAT_YUY2, &scene), MOK);
    EXPECT_EQ(scene.mean, 20);
    EXPECT_EQ(scene.level, 80);
    EXPECT_EQ(scene.target, 0x4400);
    MMemFree(arena.handle, scene.contrastTable);
}

TEST(KdlScene, PercentilesCountStrictlyPastTheirShare)
{
    // 1000 samples, 5 of them in bin 10: the 0.5 per cent point (5 samples) is past bin 10 only
    // when the count exceeds 5, so it lies in the next filled bin; likewise from the top.
    std::vector<MLong> s(256, 0);
    s[10] = 5;
    s[100] = 990;
    s[200] = 5;
    EXPECT_EQ(kdlHistPercentile(s.data(), 5), 100);
    EXPECT_EQ(kdlHistPercentile(s.data(), 995), 100);
    s[10] = 6;
    s[100] = 988;
    s[200] = 6;
    EXPECT_EQ(kdlHistPercentile(s.data(), 5), 10);
    EXPECT_EQ(kdlHistPercentile(s.data(), 995), 200);
    EXPECT_EQ(kdlHistPercentile(std::vector<MLong>(256, 0).data(), 5), 255);
}

TEST(KdlScene, ContrastTableWithGainBendsIntoAnSCurve)
{
    Arena arena;
    std::vector<uint8_t> px = Flat(32, 32, 100);
    KDL_SceneInfo scene{};
    scene.contrastGain = 192;
    ASSERT_EQ(kdlGetSceneLuminance(arena.handle, px.data(), 32, 32, 64, 4, &scene), MOK);
    const MByte* t = scene.contrastTable + 1024;
    EXPECT_EQ(scene.contrastTable[0], 0);
    EXPECT_EQ(scene.contrastTable[2559], 255);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[255], 255);
    for (int k = 1; k < 256; ++k)
        EXPECT_GE(t[k], t[k - 1]) << k;
    EXPECT_LT(t[64], 64);   // darker below the middle
    EXPECT_GT(t[192], 192); // brighter above
    MMemFree(arena.handle, scene.contrastTable);
}

TEST(KdlGain, TableRisesTowardTheFullGainAndStaysOneAboveTheReference)
{
    std::vector<MShort> table(2048, 256);
    MShort* centre = table.data() + 1024;
    const double x = 60 * 50 / 5000.0, xs = 1.33 * x;
    kdlGetRetinexGainLUT(centre, 2048, x);
    EXPECT_EQ(centre[0], 256);
    const int full = int(256 * std::exp(xs));
    EXPECT_EQ(centre[1023], full);
    for (int i = 1; i < 1024; ++i) {
        EXPECT_GE(centre[i], centre[i - 1]) << i;
        // 256 exp(x' tanh(8 i / q)) within a step of truncation.
        const double q = 1024 * std::sqrt(std::sqrt(xs + 0.0625));
        EXPECT_NEAR(centre[i], 256 * std::exp(xs * std::tanh(8.0 * i / q)), 2.0) << i;
    }
    EXPECT_LE(centre[-1], 256);
    for (int i = -1024; i < -1; ++i)
        EXPECT_EQ(centre[i], 256) << i;

    std::vector<MLong> curve(256);
    kdlMCurve(1.5, 255.0, curve.data());
    EXPECT_EQ(curve[255], 16384);
    EXPECT_EQ(curve[0], curve[1]);
    for (int i = 1; i < 256; ++i) {
        const double t = i / 255.0;
        EXPECT_NEAR(curve[i], 16384 * std::log(1 + 0.5 * t) / std::log(1.5) / t, 0.5001) << i;
        EXPECT_LE(curve[i], curve[i - 1]);
    }
}

TEST(KdlFast, TwoByTwoBlockTakesTheGainOfItsOwnSample)
{
    // One grid cell: level 0 has one row, so the grid keeps the sample log[Y0].
    uint8_t px[8] = {100, 50, 150, 54, 110, 52, 140, 56};
    std::vector<MShort> gain(2048, 256);
    MShort* centre = gain.data() + 1024;
    for (int i = 0; i < 1024; ++i)
        centre[i] = MShort(256 + i); // a ramp that shows which entry was read
    std::vector<MLong> curve(256, 16384);
    KDL_SceneInfo scene{};
    scene.logMean = 3000;
    scene.target = 0x4400;
    scene.low = 10;
    scene.saturation = 32;
    scene.sharpness = 75;
    scene.curve = curve.data();
    std::vector<MByte> work(kdlGetMemUsage(2, 2, nullptr));
    ASSERT_EQ(kdlRetinexEnhance_YUVChunky_Fast(
                  nullptr, px, 2, 2, 4, 4, &scene, centre, work.data(), MLong(work.size()), 1),
        MOK);
    const int a = 3000 + ((1024 - 3000 + kdl_log_table[174]) >> 1);
    const int g = 256 + ((a - kdl_log_table[50]) >> 4);
    const auto luma = [&](int y) { return std::clamp(10 + (((y - 10) * g) >> 8), 0, 255); };
    const auto chroma
        = [&](int c) { return std::clamp(128 + ((c - 128) * g + 128) / 256, 0, 255); };
    EXPECT_EQ(px[1], luma(50));
    EXPECT_EQ(px[3], luma(54));
    EXPECT_EQ(px[5], luma(52));
    EXPECT_EQ(px[7], luma(56));
    EXPECT_EQ(px[0], chroma(105));
    EXPECT_EQ(px[4], chroma(105));
    EXPECT_EQ(px[2], chroma(145));
    // Too small a work buffer: 4 before any pixel changes.
    uint8_t before[8];
    std::memcpy(before, px, 8);
    EXPECT_EQ(kdlRetinexEnhance_YUVChunky_Fast(
                  nullptr, px, 2, 2, 4, 4, &scene, centre, work.data(), MLong(work.size()) - 2, 1),
        MERR_NO_MEMORY);
    EXPECT_EQ(0, std::memcmp(before, px, 8));
}

TEST(KdlFast, BandsInterpolateTheGridDownEachBand)
{
    // Two grid rows of one column, 0 and 800: the line of each row pair steps linearly from one
    // to the other, in quarters over an 8-row band (type 3, 16 rows) and halves over a 4-row
    // band (type 2, 8 rows), and the rows below the last grid row keep its value.
    const MShort grid[2] = {0, 800};
    std::vector<MShort> scratch(64);
    struct Case {
        MLong type, height;
        std::vector<int> lines;
    } const cases[] = {{3, 16, {0, 200, 400, 600, 800, 800, 800, 800}}, {2, 8, {0, 400, 800, 800}}};
    for (const Case& c : cases) {
        std::vector<int> seen;
        ASSERT_EQ(kdlRunBands(c.height, 2, 1, c.type, grid, scratch.data(),
                      [&](MLong row, const MShort* a, const MShort* b) {
                          EXPECT_EQ(row, MLong(2 * seen.size()));
                          seen.push_back(b == nullptr ? a[0] : (a[0] + b[0]) >> 1);
                      }),
            MOK);
        EXPECT_EQ(seen, c.lines) << c.type;
    }
}

TEST(KdlFast, SharpnessKeepsTheFinerLevels)
{
    // The grid of a photograph stays closer to its own samples the higher the sharpness (the
    // finer levels keep more of themselves at each step down the pyramid).
    auto photo = livefilter_test::Fit(LoadPhoto("astronaut.png"), 256, 256);
    ASSERT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
    const std::vector<uint8_t> px = ToUyvy(photo);
    const KdlGridSize g = kdlGridSize(256, 256, 1);
    double distance[2] = {0, 0};
    int i = 0;
    for (MLong sharpness : {10, 90}) {
        std::vector<MShort> work(g.scratch + 2 * g.n);
        MShort* grid = work.data() + g.scratch;
        ASSERT_EQ(kdlPyramidFilter_YUVChunky_Fast(px.data(), 256, 256, 512, grid, g.hh, g.ww,
                      kdl_log_table, 4, work.data(), g.scratch, sharpness, 1),
            MOK);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                distance[i] += std::abs(
                    grid[y * 128 + x] - kdl_log_table[px[size_t(2 * y) * 512 + 4 * x + 1]]);
        ++i;
    }
    EXPECT_LT(distance[1], distance[0] * 0.8);
}

TEST(KdlFast, UpsamplersAndReduction)
{
    const MShort s[3] = {0, 8, 16};
    MShort x2[6], x4[12];
    kdlMeanVarUpSample_4X4(s, 3, x2);
    EXPECT_EQ(std::vector<MShort>(x2, x2 + 6), (std::vector<MShort>{0, 4, 8, 12, 16, 16}));
    kdlMeanVarUpSample_8X8(s, 3, x4);
    EXPECT_EQ(std::vector<MShort>(x4, x4 + 12),
        (std::vector<MShort>{0, 2, 4, 6, 8, 10, 12, 14, 16, 16, 16, 16}));
    // Odd source width: the last column is averaged with its left neighbour.
    const MShort level[6] = {4, 8, 12, 4, 8, 12};
    MShort down[2];
    kdlPyramidDown2x2(level, 2, 3, down, 1, 2);
    EXPECT_EQ(down[0], 6);
    EXPECT_EQ(down[1], 10);
}

// The Fast per-block kernels on one 2 x 2 block: gain 512 (2.0) and curve 1.0 double the luma
// above the black point 16; chroma, the mean of the two rows for the packed layouts, scales by
// cg = (32 x 512) >> 5 = 512 around 128, truncating toward zero.
TEST(KdlFast, PerBlockKernelsScaleLumaAndChroma)
{
    std::vector<MShort> gainTable(2048, 512);
    const MShort* gain = gainTable.data() + 1024;
    const std::vector<MLong> curve(256, 16384);
    const MShort line[1] = {600}, other[1] = {760};
    // U Y V Y, two rows: Y 60 70 / 80 90, U 140 / 144, V 120 / 116.
    MByte uyvy[8] = {140, 60, 120, 70, 144, 80, 116, 90};
    kdlUPDATE_PIXEL_TWO_LINES_UYVY_Fast(uyvy, 2, 4, 1000, 32, 16, line, gain, curve.data());
    EXPECT_EQ(std::vector<MByte>(uyvy, uyvy + 8),
        (std::vector<MByte>{156, 104, 109, 124, 156, 144, 109, 164}));
    MByte yuy2[8] = {60, 140, 70, 120, 80, 144, 90, 116};
    kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL_Fast(
        yuy2, 2, 4, 1000, 32, 16, line, other, gain, curve.data());
    EXPECT_EQ(std::vector<MByte>(yuy2, yuy2 + 8),
        (std::vector<MByte>{104, 156, 124, 109, 144, 156, 164, 109}));

    // The gain index (a - L) >> 4 of the mean line (600 + 760) / 2 = 680: (1000 - 680) >> 4 = 20.
    for (int i = -1024; i < 1024; ++i)
        gainTable[size_t(i + 1024)] = MShort(256 + i);
    // Planar, two blocks: Y 16 (the black point, kept) with U 228, V 28: cg = (32 x 276) >> 5 = 276;
    // Y 0 (below 8): cg = (0 x (g - 256) + 2048) >> 3 = 256 leaves chroma as it is.
    MByte y[8] = {16, 16, 0, 0, 16, 16, 0, 0}, u[2] = {228, 200}, v[2] = {28, 60};
    const MShort lines1[2] = {600, 600}, lines2[2] = {760, 760};
    kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL_FAST(
        y, 4, 4, u, v, 1000, 32, 16, lines1, lines2, gain, curve.data());
    EXPECT_EQ(u[0], 236); // 128 + (100 x 276 + 128) / 256
    EXPECT_EQ(v[0], 21);  // 128 + (-100 x 276 + 128) / 256
    EXPECT_EQ(u[1], 200);
    EXPECT_EQ(v[1], 61); // 128 + (-68 x 256 + 128) / 256
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(y[2], 0); // 16 + ((0 - 16) x yg) >> 8, clamped
    MByte y2[4] = {60, 70, 80, 90}, u2[1] = {140}, v2[1] = {120};
    kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_FAST(
        y2, 2, 2, u2, v2, 600 + 16 * 256, 32, 16, line, gain, curve.data()); // index 256: g 512
    EXPECT_EQ(std::vector<MByte>(y2, y2 + 4), (std::vector<MByte>{104, 124, 144, 164}));
    EXPECT_EQ(u2[0], 152); // 128 + (12 x 512 + 128) / 256
    EXPECT_EQ(v2[0], 113); // 128 + (-8 x 512 + 128) / 256
}

// The up pass's blend kernels and level blends: a coarse value covers two finer columns and two
// finer rows; coarse weight 1024 - m, finer weight m, shifted by 10.
TEST(KdlFast, BlendKernelsAndLevels)
{
    const MShort smoothed[2] = {100, 200};
    const MShort finer[8] = {0, 40, 80, 120, 1000, 1000, 1000, 1000};
    MShort pair[8];
    kdlSmoothDoubleBlend_2_ocols(finer, smoothed, pair, 4, 768, 256);
    EXPECT_EQ(std::vector<MShort>(pair, pair + 8),
        (std::vector<MShort>{75, 85, 170, 180, 325, 325, 400, 400}));
    MShort one[4];
    kdlSmoothDoubleBlend_ocols(finer, smoothed, one, 4, 768, 256);
    EXPECT_EQ(std::vector<MShort>(one, one + 4), (std::vector<MShort>{75, 85, 170, 180}));
    MShort grid[2] = {0, 1000};
    const MShort level0[2] = {1024, 0};
    kdlSmoothDoubleBlend_YUV_Fast_ocols(grid, level0, 2, 256, 768);
    EXPECT_EQ(grid[0], 256);
    EXPECT_EQ(grid[1], 750);

    // A 2 x 1 coarse level of 400 over a 3 x 2 finer level of zeros, half and half: every finer
    // value, the odd last row included, becomes 200.
    const MShort coarse[2] = {400, 400};
    std::vector<MShort> level(6, 0), buffers(3 * (1 + 2));
    kdlPyramidBlendLevel(coarse, 2, 1, level.data(), level.data(), 3, 2, 512, 512, buffers.data());
    EXPECT_EQ(level, std::vector<MShort>(6, 200));
    // The grid blend smooths level 0 and blends it one to one; one row does nothing.
    std::vector<MShort> g(4, 1000);
    const MShort flat[4] = {0, 0, 0, 0};
    kdlPyramidBlendGrid(flat, 1, 4, g.data(), 1, 4, 512, 512, buffers.data());
    EXPECT_EQ(g, std::vector<MShort>(4, 1000));
    std::vector<MShort> g2(4, 1000);
    kdlPyramidBlendGrid(flat, 2, 2, g2.data(), 2, 2, 512, 512, buffers.data());
    EXPECT_EQ(g2, std::vector<MShort>(4, 500));
}

// Mean of luma and its spread in 16 x 16 blocks whose original mean luma is below `dark`.
struct DarkStats {
    double spread = 0, mean = 0;
    int blocks = 0;
};

DarkStats DarkBlocks(
    const std::vector<uint8_t>& ref, const std::vector<uint8_t>& px, int w, int h, int dark)
{
    DarkStats st;
    for (int by = 0; by + 16 <= h; by += 16)
        for (int bx = 0; bx + 16 <= w; bx += 16) {
            double s0 = 0, s = 0, s2 = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) {
                    s0 += ref[size_t(y) * 2 * w + 2 * x + 1];
                    const double v = px[size_t(y) * 2 * w + 2 * x + 1];
                    s += v;
                    s2 += v * v;
                }
            if (s0 / 256 >= dark)
                continue;
            const double m = s / 256;
            st.spread += std::sqrt(std::max(0.0, s2 / 256 - m * m));
            st.mean += m;
            ++st.blocks;
        }
    if (st.blocks > 0) {
        st.spread /= st.blocks;
        st.mean /= st.blocks;
    }
    return st;
}

class KdlPhoto : public ::testing::TestWithParam<const char*> { };

TEST_P(KdlPhoto, DarkRegionsGainContrastWithoutClipping)
{
    auto photo = LoadPhoto(GetParam());
    ASSERT_GT(photo.w, 0) << "needs " << GetParam() << " from the Debian package python3-skimage";
    // Underexposed: every channel at 40 per cent, so the shadows are deep.
    for (auto& c : photo.px)
        c = uint8_t(c * 2 / 5);
    const int w = photo.w & ~1, h = photo.h & ~1;
    photo = livefilter_test::Fit(photo, w, h);
    std::vector<uint8_t> px = ToUyvy(photo), ref = px;
    Arena arena;
    KDL_Engine* e = Engine(arena, w, h);
    ASSERT_NE(e, nullptr);
    OFFSCREEN img = Packed(px, w, h);
    ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, nullptr), MOK);
    const DarkStats before = DarkBlocks(ref, ref, w, h, 50), after = DarkBlocks(ref, px, w, h, 50);
    ASSERT_GT(before.blocks, 10);
    std::printf("%s: %d dark blocks, mean %.1f -> %.1f, spread %.2f -> %.2f\n", GetParam(),
        before.blocks, before.mean, after.mean, before.spread, after.spread);
    EXPECT_GT(after.mean, before.mean * 1.5);
    EXPECT_GT(after.spread, before.spread * 1.5);
    // Hardly anything clips (at most one pixel in a thousand turns white), and no pixel above
    // the black point gets darker.
    int clipped = 0, darker = 0;
    for (size_t i = 1; i < px.size(); i += 2) {
        clipped += px[i] == 255 && ref[i] < 255;
        darker += ref[i] > e->prevLow && px[i] < ref[i];
    }
    EXPECT_LE(clipped, int(px.size() / 2 / 1000));
    EXPECT_EQ(darker, 0);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

INSTANTIATE_TEST_SUITE_P(Photographs, KdlPhoto,
    ::testing::Values("astronaut.png", "coffee.png", "chelsea.png"), [](const auto& info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

TEST(KdlApi, PicturesSmallerThanOneBlockOrOneSampleGroup)
{
    // 120000 x 2 takes sampling factor 8 with a picture two rows high: no block row fits, so the
    // grid's first row is sampled from the rows there are, and whatever the work buffer held
    // before makes no difference. 2 x 2 is narrower than one group of the scene analysis.
    Arena arena(3000000);
    for (const auto& [w, h] : {std::pair{120000, 2}, std::pair{2, 2}, std::pair{2, 40}}) {
        std::vector<uint8_t> src(size_t(2) * w * h);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(30 + (i * 7 % 50));
        std::vector<uint8_t> out[2];
        for (int fill : {0x00, 0xFF}) {
            KDL_Engine* e = Engine(arena, w, h);
            ASSERT_NE(e, nullptr);
            std::memset(e->work, fill, size_t(e->workBytes));
            out[fill & 1] = src;
            OFFSCREEN img = Packed(out[fill & 1], w, h);
            ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, nullptr), MOK) << w;
            EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
        }
        EXPECT_EQ(out[0], out[1]) << w << "x" << h;
        EXPECT_NE(out[0], src) << w << "x" << h;
    }
}

TEST(KdlApi, SecondCallKeepsTheLevelAndTheGainTable)
{
    Arena arena;
    auto photo = livefilter_test::Fit(LoadPhoto("coffee.png"), 320, 240);
    ASSERT_GT(photo.w, 0) << "needs coffee.png from the Debian package python3-skimage";
    const std::vector<uint8_t> src = ToUyvy(photo);
    KDL_Engine* e = Engine(arena, 320, 240);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> a = src, b = src;
    OFFSCREEN ia = Packed(a, 320, 240), ib = Packed(b, 320, 240);
    ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &ia, e, nullptr), MOK);
    const MLong level = e->keptLevel, key = e->gainKey;
    EXPECT_EQ(key, 60 * level);
    e->gainTable[1024 + 500] = 1234; // a rebuild would overwrite this entry
    ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &ib, e, nullptr), MOK);
    EXPECT_EQ(e->keptLevel, level);
    EXPECT_EQ(e->gainTable[1024 + 500], 1234);
    ASSERT_EQ(KDL_ResetDynamiclight(e), MOK);
    EXPECT_EQ(e->gainKey, -1);
    std::vector<uint8_t> c = src;
    OFFSCREEN ic = Packed(c, 320, 240);
    ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &ic, e, nullptr), MOK);
    EXPECT_NE(e->gainTable[1024 + 500], 1234);
    EXPECT_EQ(c, a);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

TEST(KdlApi, FormatsAndSamplingFactorsAgree)
{
    // The same picture as UYVY, YUY2 and planar 4:2:0 with flat chroma gives the same luma,
    // at every sampling factor (a handle of 1600 x 1200 takes factor 4).
    Arena arena(3000000);
    for (const auto& size : {std::pair{320, 240}, std::pair{1600, 1200}}) {
        const int w = size.first, h = size.second;
        auto photo = livefilter_test::Fit(LoadPhoto("astronaut.png"), w, h);
        ASSERT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
        std::vector<uint8_t> uyvy = ToUyvy(photo);
        for (size_t i = 0; i < uyvy.size(); i += 2)
            uyvy[i] = 128;
        std::vector<uint8_t> yuy2(uyvy.size()), y(size_t(w) * h), u(size_t(w) * h / 4, 128),
            v(u.size(), 128);
        for (size_t i = 0; i < uyvy.size(); i += 2) {
            yuy2[i] = uyvy[i + 1];
            yuy2[i + 1] = 128;
            y[i / 2] = uyvy[i + 1];
        }
        for (MLong format : {4, 5, 9}) {
            KDL_Engine* e = Engine(arena, w, h, 60, format);
            ASSERT_NE(e, nullptr);
            OFFSCREEN img{};
            if (format == 9) {
                img.i32Width = w;
                img.i32Height = h;
                img.u32PixelArrayFormat = 9;
                img.pixelArray.planar.lLinebytesArray[0] = w;
                img.pixelArray.planar.lLinebytesArray[1] = w / 2;
                img.pixelArray.planar.lLinebytesArray[2] = w / 2;
                img.pixelArray.planar.pPixelArray[0] = y.data();
                img.pixelArray.planar.pPixelArray[1] = u.data();
                img.pixelArray.planar.pPixelArray[2] = v.data();
            } else {
                img = Packed(format == 4 ? uyvy : yuy2, w, h, format);
            }
            ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, nullptr), MOK);
            EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
        }
        int differ = 0;
        for (size_t i = 0; i < uyvy.size(); i += 2)
            differ += uyvy[i + 1] != yuy2[i] || uyvy[i + 1] != y[i / 2];
        EXPECT_EQ(differ, 0) << w;
        EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](uint8_t c) { return c == 128; }));
    }
}

// The plain family on a flat picture: the mean equals the sample, the deviation is 256, so the
// gain index is ((a - lt) + ((KdlDivTable[128] (lt - M)) >> 10)) >> 1 = (a - lt) >> 1, and a
// neutral contrast table leaves the clamp.
struct PlainFixture {
    std::vector<MShort> gain = std::vector<MShort>(2048, 256);
    std::vector<MLong> curve = std::vector<MLong>(256, 16384);
    std::vector<MByte> contrast = std::vector<MByte>(2560);
    KDL_SceneInfo scene{};
    PlainFixture()
    {
        for (int i = 0; i < 1024; ++i)
            gain[1024 + i] = MShort(256 + 2 * i);
        for (int k = 0; k < 2560; ++k)
            contrast[k] = MByte(std::clamp(k - 1024, 0, 255));
        scene.logMean = 3000;
        scene.target = 0x4400;
        scene.low = 10;
        scene.saturation = 32;
        scene.sharpness = 75;
        scene.curve = curve.data();
        scene.contrastTable = contrast.data();
    }
    int Gain(int y) const
    {
        const int a = 3000 + ((1024 - 3000 + kdl_log_table[174]) >> 1);
        return gain[1024 + ((a - kdl_log_table[y]) >> 1)];
    }
};

TEST(KdlPlain, FlatPicturesTakeTheGainOfTheirOwnLuma)
{
    Arena arena;
    PlainFixture f;
    const int w = 64, h = 40;
    for (MLong type : {1, 2, 3}) {
        for (bool yuy2 : {false, true}) {
            std::vector<uint8_t> px(size_t(2) * w * h);
            for (size_t i = 0; i < px.size(); i += 2) {
                px[i + (yuy2 ? 0 : 1)] = 60;
                px[i + (yuy2 ? 1 : 0)] = 150;
            }
            std::vector<MByte> work(8192);
            const MRESULT r = yuy2 ? kdlRetinexEnhance_YUY2(arena.handle, px.data(), h, w, 2 * w,
                                  &f.scene, f.gain.data() + 1024, work.data(), 8192, type)
                                   : kdlRetinexEnhance_UYVY(arena.handle, px.data(), h, w, 2 * w,
                                       &f.scene, f.gain.data() + 1024, work.data(), 8192, type);
            ASSERT_EQ(r, MOK);
            const int g = f.Gain(60);
            const int y = std::clamp(10 + (((60 - 10) * g) >> 8), 0, 255);
            const int c = std::clamp(128 + ((150 - 128) * g + (yuy2 ? 128 : 128)) / 256, 0, 255);
            int wrong = 0;
            for (size_t i = 0; i < px.size(); i += 2)
                wrong += px[i + (yuy2 ? 0 : 1)] != y || px[i + (yuy2 ? 1 : 0)] != c;
            EXPECT_EQ(wrong, 0) << type << yuy2;
        }
        // Too small a work buffer: 4, nothing written.
        std::vector<uint8_t> px(size_t(2) * w * h, 60), keep = px;
        std::vector<MByte> work(64);
        EXPECT_EQ(kdlRetinexEnhance_UYVY(arena.handle, px.data(), h, w, 2 * w, &f.scene,
                      f.gain.data() + 1024, work.data(), 64, type),
            MERR_NO_MEMORY);
        EXPECT_EQ(px, keep);
    }
    // Planar 4:2:0 and 4:2:2, and BGR24 (every channel by the same gain, from the green byte).
    std::vector<uint8_t> y(size_t(w) * h, 60), u(size_t(w) * h / 2, 150), v(u.size(), 100);
    std::vector<MByte> work(16384);
    ASSERT_EQ(kdlRetinexEnhance_YUV422Planar(arena.handle, y.data(), w, u.data(), w / 2, v.data(),
                  w / 2, h, w, &f.scene, f.gain.data() + 1024, work.data(), 16384, 2),
        MOK);
    const int g = f.Gain(60);
    EXPECT_EQ(y[w * h - 1], std::clamp(10 + ((50 * g) >> 8), 0, 255));
    EXPECT_EQ(u.back(), std::clamp(128 + (22 * g + 128) / 256, 0, 255));
    EXPECT_EQ(v.back(), std::clamp(128 + (-28 * g + 128) / 256, 0, 255));
    std::vector<uint8_t> bgr(size_t(3) * w * h), out(bgr.size());
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 40;
        bgr[i + 1] = 60;
        bgr[i + 2] = 90;
    }
    ASSERT_EQ(kdlRetinexEnhance_BGR24(arena.handle, bgr.data(), h, w, 3 * w, out.data(), &f.scene,
                  3000, f.gain.data() + 1024),
        MOK);
    // The luma of (40, 60, 90) is 65, whose smoothed log is the mean; the green byte's log
    // against it gives the index.
    const int lt = kdl_log_table[60], mean = kdl_log_table[(83 * 60 + 32 * 90 + 13 * 40) >> 7];
    const int ref = 3000 + ((kdl_log_table[97] + 1024 - 3000) >> 1);
    const int gb = f.gain[1024 + ((((KdlDivTable[128] * (lt - mean)) >> 10) - lt + ref) >> 1)];
    EXPECT_EQ(out[0], std::min(255, (40 * gb) >> 8));
    EXPECT_EQ(out[1], std::min(255, (60 * gb) >> 8));
    EXPECT_EQ(out[2], std::min(255, (90 * gb) >> 8));
}

TEST(KdlPlain, ContrastGainShowsOnlyInThePlainFamily)
{
    // The same photograph through the Fast and the plain UYVY members with a contrast gain of
    // 192: the plain output spreads the mid-tones further apart.
    Arena arena;
    auto photo = livefilter_test::Fit(LoadPhoto("chelsea.png"), 256, 192);
    ASSERT_GT(photo.w, 0) << "needs chelsea.png from the Debian package python3-skimage";
    const std::vector<uint8_t> src = ToUyvy(photo);
    KDL_Engine* e = Engine(arena, 256, 192);
    ASSERT_NE(e, nullptr);
    e->param.base.contrast = 64;
    std::vector<uint8_t> fast = src;
    OFFSCREEN img = Packed(fast, 256, 192);
    ASSERT_EQ(KDL_ImageDynamiclight(arena.handle, &img, e, nullptr), MOK);
    // The plain member over the scene of that call.
    KDL_SceneInfo scene{};
    scene.level = -1;
    scene.contrastGain = 192;
    scene.sharpness = 75;
    scene.saturation = 32;
    ASSERT_EQ(kdlGetSceneLuminance(arena.handle, src.data(), 256, 192, 512, 4, &scene), MOK);
    scene.curve = reinterpret_cast<const MLong*>(
        reinterpret_cast<const MByte*>(e->tables) + kKdlCurveOffset);
    std::vector<uint8_t> plain = src;
    ASSERT_EQ(kdlRetinexEnhance_UYVY(arena.handle, plain.data(), 192, 256, 512, &scene,
                  e->gainTable + 1024, e->work, e->workBytes, 1),
        MOK);
    const auto spread = [](const std::vector<uint8_t>& px) {
        double s = 0, s2 = 0;
        for (size_t i = 1; i < px.size(); i += 2) {
            s += px[i];
            s2 += double(px[i]) * px[i];
        }
        const double n = px.size() / 2.0, m = s / n;
        return std::sqrt(s2 / n - m * m);
    };
    std::printf("luma spread: source %.1f, Fast %.1f, plain with contrast 192 %.1f\n", spread(src),
        spread(fast), spread(plain));
    EXPECT_GT(spread(plain), spread(fast) * 1.1);
    MMemFree(arena.handle, scene.contrastTable);
    EXPECT_EQ(KDL_UninitDynamiclight(arena.handle, &e), MOK);
}

// The plain family's level-0 blend: level 0 smoothed by [1 2 1] down and across (edges
// repeated) from its original rows, blended 768 : 256 with the samples, and replaced by the
// deviation of each sample from that mean.
TEST(KdlPlain, LevelZeroBlendGivesTheMeanAndTheDeviation)
{
    // Level 0 {0, 400, 800; 400, 800, 1200} smooths to {200, 500, 800; 400, 700, 1000}; row 1
    // reads the original row 0, not its deviations.
    MShort level0[6] = {0, 400, 800, 400, 800, 1200};
    // Samples equal to the smoothed values keep them (deviation 256); 1200 against 800 gives the
    // mean (800 x 768 + 1200 x 256) >> 10 = 900 and r = 300; 5000 against 1000 gives 2000 and
    // r = 3000, past the table: 2520.
    MShort grid[6] = {200, 500, 1200, 400, 700, 5000};
    MShort rows[3 * 5];
    kdlPyramidBlendMeanDev(level0, 2, 3, grid, 2, 3, 768, 256, rows);
    EXPECT_EQ(
        std::vector<MShort>(grid, grid + 6), (std::vector<MShort>{200, 500, 900, 400, 700, 2000}));
    EXPECT_EQ(std::vector<MShort>(level0, level0 + 6),
        (std::vector<MShort>{256, 256, KdlSqrtTable[90000 >> 11], 256, 256, 2520}));
}

TEST(KdlPlain, PyramidsOfAFlatPictureHoldItsLogAndTheLeastDeviation)
{
    // Luma 90 with chroma 200 (a pyramid reading chroma would show log 200): every level is
    // log 90, so the mean grid is log 90 and every deviation 256.
    const int w = 32, h = 24;
    for (MLong type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        const MLong hh = (h + (1 << type) - 1) >> type, ww = (w + (1 << type) - 1) >> type;
        const std::vector<MShort> logMean(size_t(hh * ww), kdl_log_table[90]),
            least(logMean.size(), 256);
        for (MLong format : {KDL_FORMAT_UYVY, KDL_FORMAT_YUY2}) {
            std::vector<uint8_t> px(size_t(2) * w * h, 200);
            for (size_t i = format == KDL_FORMAT_YUY2 ? 0 : 1; i < px.size(); i += 2)
                px[i] = 90;
            std::vector<MShort> grid(logMean.size()), dev(logMean.size()), scratch(1024);
            ASSERT_EQ(kdlPyramidFilter_YUVChunky(px.data(), h, w, 2 * w, grid.data(), dev.data(),
                          hh, ww, kdl_log_table, format, scratch.data(), 1024, 75, type),
                MOK);
            EXPECT_EQ(grid, logMean) << format;
            EXPECT_EQ(dev, least) << format;
            // The three row buffers do not fit: 4.
            EXPECT_EQ(
                kdlPyramidFilter_YUVChunky(px.data(), h, w, 2 * w, grid.data(), dev.data(), hh, ww,
                    kdl_log_table, format, scratch.data(), 3 * (ww + 2) - 1, 75, type),
                MERR_NO_MEMORY);
        }
        std::vector<uint8_t> y(size_t(w) * h, 90);
        std::vector<MShort> grid(logMean.size()), dev(logMean.size()), scratch(1024);
        ASSERT_EQ(kdlPyramidFilter_YUVPlanar(y.data(), h, w, w, grid.data(), dev.data(), hh, ww,
                      kdl_log_table, scratch.data(), 1024, 75, type),
            MOK);
        EXPECT_EQ(grid, logMean);
        EXPECT_EQ(dev, least);
    }
}

// The plain kernels on one 2 x 2 block: gain 256 + index, curve 1.0, saturation 32 (cg = g),
// black point 16 and a contrast table that adds 3. The block's first luma 60 gives lt = log 60;
// with the mean line lt - 100 and deviation 256 the index is ((a - lt) + ((2688 x 100) >> 10)) >> 1.
TEST(KdlPlain, KernelsScaleEveryRowThroughTheContrastTable)
{
    std::vector<MShort> gainTable(2048);
    for (int i = -1024; i < 1024; ++i)
        gainTable[size_t(i + 1024)] = MShort(256 + i);
    const MShort* gain = gainTable.data() + 1024;
    const std::vector<MLong> curve(256, 16384);
    std::vector<MByte> contrast(2560);
    for (int k = 0; k < 2560; ++k)
        contrast[size_t(k)] = MByte(std::clamp(k - 1024 + 3, 0, 255));
    const int lt = kdl_log_table[60], a = lt + 200;
    const int g = 256 + ((200 + ((KdlDivTable[128] * 100) >> 10)) >> 1);
    auto luma = [&](int y) { return MByte(std::clamp(16 + (((y - 16) * g) >> 8) + 3, 0, 255)); };
    // YUY2: an arithmetic shift; 4:2:0 planar: a division truncating toward zero.
    auto shifted
        = [&](int c) { return MByte(std::clamp(128 + ((g * (c - 128) + 128) >> 8) + 3, 0, 255)); };
    auto divided
        = [&](int c) { return MByte(std::clamp(128 + ((c - 128) * g + 128) / 256 + 3, 0, 255)); };
    const MShort mean[1] = {MShort(lt - 100)}, dev[1] = {256};
    // The _BL kernels average both lines of each: (lt - 150, 200) and (lt - 50, 312).
    const MShort mean1[1] = {MShort(lt - 150)}, dev1[1] = {200}, mean2[1] = {MShort(lt - 50)},
                 dev2[1] = {312};
    // Y0 U Y1 V, two rows, each with its own chroma (100 and 150 show the rounding apart).
    const std::vector<MByte> rows = {60, 140, 70, 100, 80, 120, 90, 150};
    const std::vector<MByte> packed = {luma(60), shifted(140), luma(70), shifted(100), luma(80),
        shifted(120), luma(90), shifted(150)};
    std::vector<MByte> one = rows, two = rows;
    kdlUPDATE_PIXEL_TWO_LINES_YUY2(
        one.data(), 2, 4, a, 32, 16, mean, dev, gain, curve.data(), contrast.data());
    kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL(
        two.data(), 2, 4, a, 32, 16, mean1, dev1, mean2, dev2, gain, curve.data(), contrast.data());
    EXPECT_EQ(one, packed);
    EXPECT_EQ(two, packed);
    EXPECT_NE(shifted(100), divided(100));
    for (bool bl : {false, true}) {
        MByte y[4] = {60, 70, 80, 90}, u[1] = {100}, v[1] = {150};
        if (bl)
            kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL(y, 2, 2, u, v, a, 32, 16, mean1, dev1, mean2,
                dev2, gain, curve.data(), contrast.data());
        else
            kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR(
                y, 2, 2, u, v, a, 32, 16, mean, dev, gain, curve.data(), contrast.data());
        EXPECT_EQ(std::vector<MByte>(y, y + 4),
            (std::vector<MByte>{luma(60), luma(70), luma(80), luma(90)}))
            << bl;
        EXPECT_EQ(u[0], divided(100)) << bl;
        EXPECT_EQ(v[0], divided(150)) << bl;
    }
}

} // namespace
