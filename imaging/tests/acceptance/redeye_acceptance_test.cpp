// Acceptance of the red-eye engine's routines that the installed libpixmora_camera_func offers
// beside its entry points: each looked up by its plain name and run on a small fixture whose
// result is worked out by hand from the routine's rule. The work pools are laid out here as the
// engine lays them out (usable size, live block count, block offsets, blocks cut from the end;
// the reciprocal tables as the first block where a routine reads them).
#include "rer_aux.h"
#include "rer_base.h"
#include "rer_label.h"
#include "rer_pair.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"
#include "installed_pixmora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using RedeyeRoutines = InstalledPixmora;

// A work pool of `bytes` (a multiple of 4): word 0 the usable size, word 1 the live blocks, then
// their offsets. With `tables` its first block is the four reciprocal tables at the end of the
// buffer: 2^22 / (i + 1), 255 x 2^15 / (i + 1), 100 x 2^16 / i and 60 x 2^16 / i.
struct Pool {
    std::vector<uint32_t> words;
    Pool(size_t bytes, bool tables) : words(bytes / 4, 0)
    {
        words[0] = uint32_t(bytes);
        if (!tables)
            return;
        words[1] = 1;
        words[2] = uint32_t(bytes - 4096);
        auto* t = reinterpret_cast<int32_t*>(&words[(bytes - 4096) / 4]);
        for (int i = 0; i < 256; ++i) {
            t[i] = 4194304 / (i + 1);
            t[256 + i] = 8355840 / (i + 1);
            t[512 + i] = i == 0 ? 0 : 6553600 / i;
            t[768 + i] = i == 0 ? 0 : 3932160 / i;
        }
    }
    void* get() { return words.data(); }
    uint32_t blocks() const { return words[1]; }
};

// A packed UYVY picture (U, Y0, V, Y1 per pixel pair).
struct Uyvy {
    int w, h;
    std::vector<MByte> px;
    OFFSCREEN rec{};
    Uyvy(int width, int height) : w(width), h(height), px(size_t(2) * width * height, 128)
    {
        rec.i32Width = w;
        rec.i32Height = h;
        rec.u32PixelArrayFormat = 14;
        rec.pixelArray.chunky.lLineBytes = 2 * w;
        rec.pixelArray.chunky.pPixel = px.data();
    }
    // Luma of pixel (x, y) and the chroma of its pair.
    void set(int x, int y, int Y, int U, int V)
    {
        MByte* m = &px[size_t(y) * 2 * w + size_t(x / 2) * 4];
        m[0] = MByte(U);
        m[1 + 2 * (x & 1)] = MByte(Y);
        m[2] = MByte(V);
    }
};

TRedEyeRegion Box(int x0, int y0, int x1, int y1, int inner, int outer, int state)
{
    TRedEyeRegion r{};
    r.x0 = x0, r.y0 = y0, r.x1 = x1, r.y1 = y1;
    r.inner = int16_t(inner), r.outer = int16_t(outer), r.state = int16_t(state);
    return r;
}

TEST_F(RedeyeRoutines, DuplicateSeedsAndDottedOutlines)
{
    ZJX_INSTALLED_SYM(*lib_, isDuplicatSeed);
    ZJX_INSTALLED_SYM(*lib_, DEBUG_DrawRect);
    ASSERT_TRUE(isDuplicatSeed && DEBUG_DrawRect);
    // The entry (10, 10)-(19, 19) and the candidate (12, 12)-(21, 21) overlap by 8 x 8 pixels;
    // 80 x 200 is not below 200 x 64, but their centres lie 2 apart, closer than 10 + 10.
    const TRedEyeRegion candidate = Box(12, 12, 21, 21, 80, 20, 0);
    struct Case {
        const char* what;
        std::vector<TRedEyeRegion> list;
        TRedEyeRegion candidate;
        MLong result;
    } cases[] = {
        {"weaker entry", {Box(10, 10, 19, 19, 50, 20, 0)}, candidate, 1},
        {"stronger entry", {Box(10, 10, 19, 19, 90, 20, 0)}, candidate, -1},
        {"confirmed eye", {Box(10, 10, 19, 19, 50, 20, 1)}, candidate, -1},
        {"second entry", {Box(50, 50, 59, 59, 0, 0, 0), Box(10, 10, 19, 19, 50, 20, 0)}, candidate,
            2},
        // An overlap of 3 pixels is not enough.
        {"three pixels", {Box(10, 10, 19, 19, 50, 20, 0)}, Box(17, 17, 26, 26, 80, 20, 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDuplicatSeed(c.list.data(), MLong(c.list.size()), &c.candidate), c.result)
            << c.what;

    // 16 x 8 pixels of 2 bytes; the outline from (2, 1) to (10, 5): every second pixel of rows 1
    // and 5, every row of columns 2 and 10, each dot the bytes a, b, a, c.
    std::vector<MByte> pixels(32 * 8, 0), expected = pixels;
    auto dot = [&](int x, int y) {
        MByte* p = &expected[size_t(y) * 32 + size_t(x) * 2];
        p[0] = 7, p[1] = 8, p[2] = 7, p[3] = 9;
    };
    for (int x = 2; x <= 10; x += 2)
        dot(x, 1), dot(x, 5);
    for (int y = 1; y <= 5; ++y)
        dot(2, y), dot(10, y);
    DEBUG_DrawRect(pixels.data(), 16, 8, 32, 2, 10, 1, 5, 2, 7, 8, 9);
    EXPECT_EQ(pixels, expected);
}

TEST_F(RedeyeRoutines, HalfSizeMaskOperationsOfTheCoarseStage)
{
    ZJX_INSTALLED_SYM(*lib_, TRedEyeCoarseDetect_FillHoles_Single);
    ZJX_INSTALLED_SYM(*lib_, TRedEyeCoarseDetect_Shrink);
    ZJX_INSTALLED_SYM(*lib_, TRedEyeCoarseDetect_Expand);
    ASSERT_TRUE(TRedEyeCoarseDetect_FillHoles_Single && TRedEyeCoarseDetect_Shrink
        && TRedEyeCoarseDetect_Expand);
    // A detector of 16 x 16 works on an 8 x 8 mask.
    TRedEyeCoarseDetect detector{};
    detector.width = 16;
    detector.height = 16;
    Pool pool(1 << 20, true);
    using Mask = std::vector<MByte>;
    auto mask = [](MByte fill, std::initializer_list<std::pair<int, int>> at, MByte value) {
        Mask m(64, fill);
        for (const auto& p : at)
            m[size_t(p.second) * 8 + p.first] = value;
        return m;
    };
    // Holes: the 0 region inside is filled; the one touching the border stays.
    Mask holes = mask(255, {{3, 3}, {4, 3}, {3, 4}, {4, 4}, {0, 5}, {0, 6}}, 0);
    TRedEyeCoarseDetect_FillHoles_Single(pool.get(), &detector, holes.data());
    EXPECT_EQ(holes, mask(255, {{0, 5}, {0, 6}}, 0));
    EXPECT_EQ(pool.blocks(), 1u) << "the work is returned to the pool";

    // Shrink by 1: the 0 at (4, 4) between 255s clears the square (3..5, 3..5); the 2 x 2 block
    // of 0s at (1, 1) has no pixel between two 255s and stays as it is.
    Mask shrink = mask(255, {{4, 4}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}, 0);
    ASSERT_EQ(TRedEyeCoarseDetect_Shrink(pool.get(), &detector, shrink.data(), 1), 0);
    Mask shrunk(64, 255);
    for (int y = 3; y <= 5; ++y)
        for (int x = 3; x <= 5; ++x)
            shrunk[size_t(y) * 8 + x] = 0;
    for (int i : {9, 10, 17, 18})
        shrunk[size_t(i)] = 0;
    EXPECT_EQ(shrink, shrunk);

    // Expand by 1: the horizontal pair (3, 4), (4, 4) sets the squares about both (x 2..5,
    // y 3..5); the lone 255 at (6, 1) is cleared.
    Mask expand = mask(0, {{3, 4}, {4, 4}, {6, 1}}, 255);
    ASSERT_EQ(TRedEyeCoarseDetect_Expand(pool.get(), &detector, expand.data(), 1), 0);
    Mask grown(64, 0);
    for (int y = 3; y <= 5; ++y)
        for (int x = 2; x <= 5; ++x)
            grown[size_t(y) * 8 + x] = 255;
    EXPECT_EQ(expand, grown);
    EXPECT_EQ(pool.blocks(), 1u);
}

TEST_F(RedeyeRoutines, EyeRectanglesSizesAndTheOlderPairingRule)
{
    ZJX_INSTALLED_SYM(*lib_, EyePose_GetEyeRectEx);
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_getEyeSize);
    ZJX_INSTALLED_SYM(*lib_, EyePair_resolveConflict);
    ZJX_INSTALLED_SYM(*lib_, MateFeatureMap_GetLeye);
    ZJX_INSTALLED_SYM(*lib_, MateFeatureMap_GetLwin);
    ASSERT_TRUE(EyePose_GetEyeRectEx && EyeMatch_getEyeSize && EyePair_resolveConflict
        && MateFeatureMap_GetLeye && MateFeatureMap_GetLwin);
    // 3r about the centre, left and top clipped to 0 and made even, right and bottom clipped to
    // the picture and made odd.
    struct Rect {
        MLong x, y, r, l, t, rt, b;
    } rects[] = {{21, 10, 3, 12, 0, 31, 19}, {38, 28, 3, 28, 18, 39, 29}};
    for (const Rect& c : rects) {
        MLong l = -1, t = -1, rt = -1, b = -1;
        EXPECT_EQ(EyePose_GetEyeRectEx(c.x, c.y, c.r, 40, 30, &l, &t, &rt, &b), 0);
        EXPECT_EQ(std::vector<MLong>({l, t, rt, b}), std::vector<MLong>({c.l, c.t, c.rt, c.b}))
            << c.x;
    }
    // The direction (3, 4) of length 5 leaves a 30 x 20 rectangle through its top or bottom
    // side: 5 x 20 / 4; (4, 0) through a side: 4 x 10 / 4.
    EXPECT_EQ(EyeMatch_getEyeSize(3, 4, 30, 20), 25);
    EXPECT_EQ(EyeMatch_getEyeSize(4, 0, 10, 6), 10);
    EXPECT_EQ(EyeMatch_getEyeSize(0, 0, 10, 6), 0);

    // Pixel sizes of the template and window beside the reduced ones.
    MateFeatureMap map{};
    map.eyeWidth = 4, map.eyeHeight = 3, map.windowWidth = 12, map.windowHeight = 9;
    map.eyePixelsX = 33, map.eyePixelsY = 25, map.windowPixelsX = 99, map.windowPixelsY = 71;
    MLong w = 0, h = 0;
    MateFeatureMap_GetLeye(&map, &w, &h);
    EXPECT_EQ(std::vector<MLong>({w, h}), std::vector<MLong>({33, 25}));
    MateFeatureMap_GetLwin(&map, &w, &h);
    EXPECT_EQ(std::vector<MLong>({w, h}), std::vector<MLong>({99, 71}));

    // Eye 0 shares a pair with eye 1 and one with eye 2. The picture is flat grey except right of
    // column 40, where the luma alternates 60 and 140: with it, eye 2's surroundings differ from
    // eye 0's and the pair (0, 1) wins on texture; without it the textures tie and the pair whose
    // inner rednesses differ less, (0, 2) with 10 against 50, wins.
    for (bool textured : {true, false}) {
        SCOPED_TRACE(textured);
        Uyvy picture(64, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                picture.set(x, y, textured && x >= 40 ? (x % 2 ? 140 : 60) : 100, 128, 128);
        TRedEyeRegion eyes[3] = {Box(12, 12, 2, 0, 100, 0, 1), Box(30, 12, 2, 0, 150, 0, 1),
            Box(50, 12, 2, 0, 110, 0, 1)};
        EyePairEntry table[3] = {{1, 0, 1}, {1, 0, 2}, {0, 0, 0}};
        EyePairFinder finder{table, 3, &picture.rec, 1, eyes, 3, nullptr};
        ASSERT_EQ(EyePair_resolveConflict(&finder), 0);
        EXPECT_EQ(table[0].active, textured ? 1 : 0);
        EXPECT_EQ(table[1].active, textured ? 0 : 1);
    }
}

TEST_F(RedeyeRoutines, WideSearchWindowsBesideTheEyeRectangle)
{
    ZJX_INSTALLED_SYM(*lib_, EyeMatchEx_Init);
    ZJX_INSTALLED_SYM(*lib_, EyeMatchEx_Release);
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_getSearchWindowEx);
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_GetHorizonSearchWindowEx);
    ASSERT_TRUE(EyeMatchEx_Init && EyeMatchEx_Release && EyeMatch_getSearchWindowEx
        && EyeMatch_GetHorizonSearchWindowEx);
    Uyvy picture(200, 100);
    Pool pool(64 * 1024, false);
    // The eye (100, 50), radius 3, rectangle (90, 40)-(109, 59): a = 20. Each window runs from
    // the centre plus the rectangle's half width (10) to 1.5 a further, and 0.75 a above and below
    // the centre; it is widened by half the rectangle on every side, stops at the rectangle's
    // near edge, and its left edge is rounded up to even, its right edge made odd.
    const RerRect eye = {90, 40, 109, 59};
    for (auto* windows : {EyeMatch_getSearchWindowEx, EyeMatch_GetHorizonSearchWindowEx}) {
        EyeMatch* m = EyeMatchEx_Init(
            pool.get(), nullptr, 0, 0, &picture.rec, 1, 100, 50, 3, 0, 1, &eye, 120, 60);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->x, 100);
        EXPECT_EQ(m->eye.right, 109);
        EXPECT_GT(pool.blocks(), 0u);
        ASSERT_EQ(windows(m), 2);
        const RerRect& right = m->windows[0];
        const RerRect& left = m->windows[1];
        EXPECT_EQ(std::vector<int32_t>({right.left, right.top, right.right, right.bottom}),
            std::vector<int32_t>({110, 25, 151, 75}));
        EXPECT_EQ(std::vector<int32_t>({left.left, left.top, left.right, left.bottom}),
            std::vector<int32_t>({50, 25, 91, 75}));
        EyeMatchEx_Release(m);
        EXPECT_EQ(pool.blocks(), 0u) << "released to the pool";
    }
}

TEST_F(RedeyeRoutines, CorrelationMatchAndRedMaps)
{
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_MatchByCorrelation);
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_GetRedMapImage);
    ZJX_INSTALLED_SYM(*lib_, EyeMatch_GetRedMapImageCBYCRY);
    ASSERT_TRUE(
        EyeMatch_MatchByCorrelation && EyeMatch_GetRedMapImage && EyeMatch_GetRedMapImageCBYCRY);
    // A 12 x 12 template cut from a 30 x 30 area of varied luma at (10, 6): the copy correlates
    // perfectly, every other even position less.
    std::vector<MByte> area(900), tpl(144);
    uint32_t seed = 12345;
    for (auto& b : area) {
        seed = seed * 1103515245u + 12345u;
        b = MByte(seed >> 24);
    }
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i)
            tpl[size_t(j) * 12 + i] = area[size_t(6 + j) * 30 + 10 + i];
    MLong x = -1, y = -1;
    ASSERT_EQ(EyeMatch_MatchByCorrelation(tpl.data(), 12, 12, area.data(), 30, 30, &x, &y), 1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(EyeMatch_MatchByCorrelation(area.data(), 30, 30, tpl.data(), 12, 12, &x, &y), 0);

    // Map-scale redness 128 + 128 Cr' / (Y + 1) through the tables: Y 100 and V 160 give
    // 128 + (32 x 41527 >> 15) = 168, V 128 gives 128. A 16 x 8 picture red in its left half,
    // resampled into 4 x 2 from (0, 0)-(15, 7): columns 0, 4, 8 and 12.
    Uyvy picture(16, 8);
    for (int yy = 0; yy < 8; ++yy)
        for (int xx = 0; xx < 16; ++xx)
            picture.set(xx, yy, 100, 128, xx < 8 ? 160 : 128);
    Pool pool(16 * 1024, true);
    const std::vector<MByte> red = {168, 168, 128, 128, 168, 168, 128, 128};
    std::vector<MByte> out(8, 0);
    ASSERT_EQ(
        EyeMatch_GetRedMapImage(pool.get(), &picture.rec, 1, 0, 0, 15, 7, out.data(), 4, 2), 0);
    EXPECT_EQ(out, red);
    std::fill(out.begin(), out.end(), 0);
    EyeMatch_GetRedMapImageCBYCRY(pool.get(), &picture.rec, 0, 0, 15, 7, out.data(), 4, 2);
    EXPECT_EQ(out, red);
    // Another format: no redness anywhere, and -1.
    EXPECT_EQ(
        EyeMatch_GetRedMapImage(pool.get(), &picture.rec, 0, 0, 0, 15, 7, out.data(), 4, 2), -1);
    EXPECT_EQ(out, std::vector<MByte>(8, 128));
}

TEST_F(RedeyeRoutines, ColourConversions)
{
    ZJX_INSTALLED_SYM(*lib_, rgb2hsv);
    ZJX_INSTALLED_SYM(*lib_, rgb2h);
    ZJX_INSTALLED_SYM(*lib_, rgb2sv);
    ZJX_INSTALLED_SYM(*lib_, sRGB2HSV);
    ZJX_INSTALLED_SYM(*lib_, ycbcr2rgb);
    ASSERT_TRUE(rgb2hsv && rgb2h && rgb2sv && sRGB2HSV && ycbcr2rgb);
    // Hue in degrees, saturation 100 (max - min) / max, value 100 max / 255; grey has no hue.
    struct Hsv {
        MLong r, g, b, h, s, v;
    } hsv[] = {
        {255, 0, 0, 0, 100, 100},
        {0, 255, 0, 120, 100, 100},
        {0, 0, 255, 240, 100, 100},
        {255, 128, 0, 30, 100, 100}, // 60 x 128 / 255
        {100, 50, 200, 260, 75, 78}, // 240 + 60 x 50 / 150
        {50, 50, 50, 0, 0, 19},
    };
    std::vector<MByte> rgb;
    for (const Hsv& c : hsv) {
        MLong h = -1, s = -1, v = -1;
        rgb2hsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(std::vector<MLong>({h, s, v}), std::vector<MLong>({c.h, c.s, c.v})) << c.r;
        EXPECT_EQ(rgb2h(c.r, c.g, c.b), c.h);
        s = v = -1;
        rgb2sv(c.r, c.g, c.b, &s, &v);
        EXPECT_EQ(std::vector<MLong>({s, v}), std::vector<MLong>({c.s, c.v}));
        rgb.insert(rgb.end(), {MByte(c.r), MByte(c.g), MByte(c.b)});
    }
    std::vector<MShort> triples(3 * std::size(hsv), -1);
    sRGB2HSV(rgb.data(), triples.data(), MLong(std::size(hsv)));
    for (size_t i = 0; i < std::size(hsv); ++i)
        EXPECT_EQ(std::vector<MShort>(triples.begin() + 3 * i, triples.begin() + 3 * i + 3),
            std::vector<MShort>({MShort(hsv[i].h), MShort(hsv[i].s), MShort(hsv[i].v)}));

    // R = (256 Y + 358 Cr') / 256, G = (256 Y - 183 Cr' - 87 Cb') / 256, B = (256 Y + 454 Cb') /
    // 256, clamped.
    struct Rgb {
        MLong y, cr, cb, r, g, b;
    } conv[] = {
        {100, 50, -20, 43500 / 256, 18190 / 256, 16520 / 256},
        {250, 100, 100, 255, 37000 / 256, 255},
        {10, 0, -50, 10, 6910 / 256, 0},
    };
    for (const Rgb& c : conv) {
        MLong r = -1, g = -1, b = -1;
        ycbcr2rgb(c.y, c.cr, c.cb, &r, &g, &b);
        EXPECT_EQ(std::vector<MLong>({r, g, b}), std::vector<MLong>({c.r, c.g, c.b})) << c.y;
    }
}

TEST_F(RedeyeRoutines, ImageDifferencesResizingGradientsAndIntegrals)
{
    ZJX_INSTALLED_SYM(*lib_, imminus_gray);
    ZJX_INSTALLED_SYM(*lib_, imresize);
    ZJX_INSTALLED_SYM(*lib_, imresizes);
    ZJX_INSTALLED_SYM(*lib_, imresize_rgb_s);
    ZJX_INSTALLED_SYM(*lib_, sobel_dir);
    ZJX_INSTALLED_SYM(*lib_, IntegralTwoImage);
    ASSERT_TRUE(
        imminus_gray && imresize && imresizes && imresize_rgb_s && sobel_dir && IntegralTwoImage);
    const MByte a[4] = {10, 20, 30, 40}, b[4] = {13, 17, 30, 50};
    EXPECT_EQ(imminus_gray(a, b, 2, 2), (3 + 3 + 0 + 10) / 4);
    EXPECT_EQ(imminus_gray(nullptr, b, 2, 2), 255);

    // Nearest neighbour: destination (x, y) takes source (x sw / dw, y sh / dh).
    const MByte grey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MByte down[2] = {};
    imresize(grey, 4, 2, down, 2, 1);
    EXPECT_EQ(std::vector<MByte>(down, down + 2), std::vector<MByte>({1, 3}));
    const MShort s16[4] = {1000, -5, 300, 7};
    MShort up[9] = {};
    imresizes(s16, 2, 2, up, 3, 3);
    EXPECT_EQ(std::vector<MShort>(up, up + 9),
        std::vector<MShort>({1000, 1000, -5, 1000, 1000, -5, 300, 300, 7}));
    const MShort rgb[6] = {1, 2, 3, 4, 5, 6};
    MShort wide[12] = {};
    imresize_rgb_s(rgb, 2, 1, wide, 4, 1);
    EXPECT_EQ(std::vector<MShort>(wide, wide + 12),
        std::vector<MShort>({1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));

    // Sobel on 5 x 4 ramps of 10 a pixel: 4 x 20 = 80 inside along the ramp, 0 across it and on
    // the border.
    std::vector<MByte> ramp(20), rampY(20);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            ramp[size_t(y) * 5 + x] = MByte(10 * x);
            rampY[size_t(y) * 5 + x] = MByte(10 * y);
        }
    auto inner = [](MShort value) {
        std::vector<MShort> v(20, 0);
        for (int y = 1; y <= 2; ++y)
            for (int x = 1; x <= 3; ++x)
                v[size_t(y) * 5 + x] = value;
        return v;
    };
    std::vector<MShort> out(20, -1);
    sobel_dir(ramp.data(), 5, 4, out.data(), 'H');
    EXPECT_EQ(out, inner(80));
    sobel_dir(ramp.data(), 5, 4, out.data(), 'v');
    EXPECT_EQ(out, inner(0));
    sobel_dir(rampY.data(), 5, 4, out.data(), 'V');
    EXPECT_EQ(out, inner(80));

    // Inclusive integral image and running row sums of squares.
    const MByte img[6] = {1, 2, 3, 4, 5, 6};
    int32_t integral[6] = {};
    uint32_t squares[6] = {};
    IntegralTwoImage(img, 3, 2, integral, squares);
    EXPECT_EQ(
        std::vector<int32_t>(integral, integral + 6), std::vector<int32_t>({1, 3, 6, 5, 12, 21}));
    EXPECT_EQ(
        std::vector<uint32_t>(squares, squares + 6), std::vector<uint32_t>({1, 5, 14, 16, 41, 77}));
}

TEST_F(RedeyeRoutines, LumaGridsThumbnailsAndPitch)
{
    ZJX_INSTALLED_SYM(*lib_, sobel_for_match);
    ZJX_INSTALLED_SYM(*lib_, laplace_ycbycr);
    ZJX_INSTALLED_SYM(*lib_, CropThumbImage_CBYCRY);
    ZJX_INSTALLED_SYM(*lib_, IsValidPitch);
    ZJX_INSTALLED_SYM(*lib_, IsValidPitch_CBYCRY);
    ASSERT_TRUE(sobel_for_match && laplace_ycbycr && CropThumbImage_CBYCRY && IsValidPitch
        && IsValidPitch_CBYCRY);
    // Luma 8x on a 16 x 8 picture; on the grid of 2 pixels it is 16 per sample, so the Sobel
    // magnitude inside is 4 x 32 + 0; the Laplace grid copies the samples, row and column 0 cleared.
    Uyvy picture(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            picture.set(x, y, 8 * x, 128, 128);
    std::vector<MByte> sobel(32, 9);
    sobel_for_match(&picture.rec, 1, sobel.data(), 8, 4);
    std::vector<MShort> grid(32, -1);
    laplace_ycbycr(&picture.rec, 1, grid.data(), 8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x <= 6 && y >= 1 && y <= 2;
            EXPECT_EQ(sobel[size_t(y) * 8 + x], inside ? 128 : 0) << x << "," << y;
            EXPECT_EQ(grid[size_t(y) * 8 + x], x == 0 || y == 0 ? 0 : 16 * x) << x << "," << y;
        }

    // A 64 x 32 picture into a 16 x 16 thumbnail: the 10-bit scale is the smaller of
    // 16 x 1024 / 64 and 16 x 1024 / 32, 256, so the thumbnail is 16 x 8 and its pixel pair
    // (x, y) is the picture's pair at (4x, 4y); the rest stays grey.
    Uyvy big(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; x += 2) {
            MByte* m = &big.px[size_t(y) * 128 + size_t(x) * 2];
            m[0] = MByte(x), m[1] = MByte(y), m[2] = 200, m[3] = MByte(100 + y);
        }
    std::vector<MByte> thumb(360000, 0);
    MLong tw = 0, th = 0;
    ASSERT_EQ(CropThumbImage_CBYCRY(&big.rec, thumb.data(), 16, 16, &tw, &th), 0);
    EXPECT_EQ(tw, 16);
    EXPECT_EQ(th, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2) {
            const MByte* t = &thumb[(size_t(y) * 16 + x) * 2];
            const std::vector<MByte> want = y < 8
                ? std::vector<MByte>({MByte(4 * x), MByte(4 * y), 200, MByte(100 + 4 * y)})
                : std::vector<MByte>({128, 128, 128, 128});
            EXPECT_EQ(std::vector<MByte>(t, t + 4), want) << x << "," << y;
        }

    // Line bytes of at least twice the width, for the engine's UYVY id 1 only.
    EXPECT_EQ(IsValidPitch(&picture.rec, 1), 1);
    EXPECT_EQ(IsValidPitch(&picture.rec, 0), 0);
    EXPECT_EQ(IsValidPitch_CBYCRY(&picture.rec), 1);
    picture.rec.pixelArray.chunky.lLineBytes = 31;
    EXPECT_EQ(IsValidPitch(&picture.rec, 1), 0);
    EXPECT_EQ(IsValidPitch_CBYCRY(&picture.rec), 0);
}

TEST_F(RedeyeRoutines, PoolReleaseAndRemovalOfTheWeakestRegions)
{
    ZJX_INSTALLED_SYM(*lib_, MemPoolUninit);
    ZJX_INSTALLED_SYM(*lib_, TRegionLabel_RemoveWorst);
    ASSERT_TRUE(MemPoolUninit && TRegionLabel_RemoveWorst);
    // Every block at once: the live count goes to 0, the size stays.
    Pool held(4096, false);
    held.words[1] = 2;
    held.words[2] = 4000;
    held.words[3] = 3900;
    MemPoolUninit(held.get());
    EXPECT_EQ(held.words[0], 4096u);
    EXPECT_EQ(held.blocks(), 0u);

    // The spare field's largest value m decides: entries at most (7 m) >> 4 go, the rest move up
    // in order with new positions, and the label map follows.
    struct Case {
        std::vector<int16_t> spare;
        std::vector<int32_t> keptAreas, map;
    } cases[] = {
        // m = 16: 7 and 3 are at most 7.
        {{16, 7, 8, 3, 10}, {100, 102, 104}, {1, 0, 2, 0, 3}},
        // m = -4: (7 x -4) >> 4 = -2 takes every entry, the largest too.
        {{-16, -4, -8}, {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const int n = int(c.spare.size());
        std::vector<TRedEyeRegion> regions(static_cast<size_t>(n));
        std::vector<int32_t> map(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            regions[size_t(i)] = Box(i, 0, i, 0, 0, 0, 0);
            regions[size_t(i)].area = 100 + i;
            regions[size_t(i)].index = i;
            regions[size_t(i)].spare = c.spare[size_t(i)];
            map[size_t(i)] = i + 1;
        }
        TRegionLabel list{};
        list.regions = regions.data();
        list.map = map.data();
        list.width = n;
        list.height = 1;
        list.rowLength = n;
        list.imageHeight = 1;
        list.count = n;
        list.capacity = n;
        Pool pool(4096, false);
        EXPECT_EQ(TRegionLabel_RemoveWorst(pool.get(), &list), MLong(c.keptAreas.size()));
        ASSERT_EQ(list.count, int32_t(c.keptAreas.size()));
        for (int i = 0; i < list.count; ++i) {
            EXPECT_EQ(regions[size_t(i)].area, c.keptAreas[size_t(i)]) << i;
            EXPECT_EQ(regions[size_t(i)].index, i);
        }
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(pool.blocks(), 0u);
    }
}

} // namespace
