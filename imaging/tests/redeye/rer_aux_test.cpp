// The red-eye engine's auxiliary routines: colour conversions against known colours, image
// helpers on small fixtures, the coarse stage's mask operations and the duplicate-seed test.
#include <gtest/gtest.h>

#include <vector>

#include "rer_aux.h"
#include "rer_base.h"
#include "rer_classifier.h"

namespace {

// Hue comes out in whole degrees from 0 to 359, saturation and value in per cent. For (200, 150,
// 100) the value is 200 / 255, cut to 78, the saturation (200 - 100) / 200 = 50, and the hue 60 *
// (150 - 100) / 100 = 30.
TEST(RedEyeAuxTest, ColourConversions)
{
    // The case (255, 0, 128) covers a negative hue: 60 * (0 - 128) / 255 is about -30, which wraps
    // round to 330. Greys have no hue and report 0, and black must get past a division by its zero
    // maximum.
    struct Case {
        int r, g, b, h, s, v;
    } cases[] = {{255, 0, 0, 0, 100, 100}, {0, 255, 0, 120, 100, 100}, {0, 0, 255, 240, 100, 100},
        {255, 0, 128, 330, 100, 100}, {128, 128, 128, 0, 0, 50}, {0, 0, 0, 0, 0, 0},
        {200, 150, 100, 30, 50, 78}};
    for (const Case& c : cases) {
        MLong h, s, v;
        rgb2hsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.s) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v, c.v) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(rgb2h(c.r, c.g, c.b), c.h);
    }
    MLong r, g, b;
    // The chroma arguments are centred on 0, not on 128, and Cr comes before Cb.
    ycbcr2rgb(100, 0, 0, &r, &g, &b); // grey stays grey
    EXPECT_EQ(r, 100);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 100);
    // Red works out as R = 76 + 1.402 * 127 = 254, while G and B cancel to about 0. The tolerance
    // of 2 leaves room for integer rounding.
    ycbcr2rgb(76, 127, -43, &r, &g, &b); // BT.601 red
    EXPECT_NEAR(r, 255, 2);
    EXPECT_NEAR(g, 0, 2);
    EXPECT_NEAR(b, 0, 2);
}

TEST(RedEyeAuxTest, ImageHelpers)
{
    // The absolute differences are 2, 2, 0 and 8, whose mean is 3; signed differences would cancel
    // to -2. A null second picture counts as the greatest difference, 255.
    const MByte a[4] = {10, 20, 30, 40}, b[4] = {12, 18, 30, 48};
    EXPECT_EQ(imminus_gray(a, b, 2, 2), 3);
    EXPECT_EQ(imminus_gray(a, nullptr, 2, 2), 255);
    MByte big[16];
    // Only corners are checked: each must keep the value of the matching corner of the 2 x 2
    // source.
    imresize(a, 2, 2, big, 4, 4);
    EXPECT_EQ(big[0], 10);
    EXPECT_EQ(big[3], 20);
    EXPECT_EQ(big[15], 40);
    // A horizontal ramp of slope 1: the horizontal Sobel gives 8 inside, the vertical one 0.
    std::vector<MByte> ramp(8 * 6);
    for (int i = 0; i < 48; ++i)
        ramp[i] = MByte(i % 8);
    // Two columns apart the ramp differs by 2, and the Sobel weights 1 + 2 + 1 multiply that to 8.
    // At the border, where the 3 x 3 neighbourhood is incomplete, the gradient must read 0.
    std::vector<MShort> gx(48), gy(48);
    sobel_dir(ramp.data(), 8, 6, gx.data(), 'H');
    sobel_dir(ramp.data(), 8, 6, gy.data(), 'v');
    EXPECT_EQ(gx[2 * 8 + 3], 8);
    EXPECT_EQ(gy[2 * 8 + 3], 0);
    EXPECT_EQ(gx[0], 0);
    // Both tables include the pixel itself and have no extra zero row or column. Entry 47
    // therefore sums the whole picture, six rows of 0 + 1 + ... + 7 = 28, and entry 7 sums the
    // squares of the first row, 140.
    std::vector<int32_t> integral(48);
    std::vector<uint32_t> squares(48);
    IntegralTwoImage(ramp.data(), 8, 6, integral.data(), squares.data());
    EXPECT_EQ(integral[47], 6 * 28);
    EXPECT_EQ(squares[7], 140u);
}

TEST(RedEyeAuxTest, MaskHolesShrinkAndExpand)
{
    std::vector<uint32_t> mem(1 << 16);
    void* pool = mem.data();
    ASSERT_EQ(MemPoolInit(pool, MLong(mem.size() * 4)), 0);
    TRedEyeCoarseDetect d{};
    d.width = 20;
    d.height = 16; // the mask is 10 x 8
    // A ring with a hole inside, and a notch open to the border.
    const char* rows[8] = {"..........", ".#####....", ".#...#....", ".#####....", "..........",
        "......####", "......#...", "......####"};
    std::vector<MByte> mask(80);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            mask[y * 10 + x] = rows[y][x] == '#' ? 255 : 0;
    // Background that can be reached from the mask's edge is not a hole. The ring's inside is cut
    // off from it, but the notch at row 6 runs out through column 9 and has to stay 0.
    EXPECT_GT(TRedEyeCoarseDetect_FillHoles_Single(pool, &d, mask.data()), 0);
    EXPECT_EQ(mask[2 * 10 + 3], 255); // the enclosed hole
    EXPECT_EQ(mask[6 * 10 + 8], 0);   // open to the border
    // A lone pixel disappears when expanding; a thin line grows.
    std::vector<MByte> m2(80, 0);
    // The pixel at (3, 3) has no marked neighbour and is dropped as noise, while the pair at (5,
    // 5) and (6, 5) support each other and spread to row 4.
    m2[3 * 10 + 3] = 255;
    m2[5 * 10 + 5] = m2[5 * 10 + 6] = 255;
    ASSERT_EQ(TRedEyeCoarseDetect_Expand(pool, &d, m2.data(), 1), 0);
    EXPECT_EQ(m2[3 * 10 + 3], 0);
    EXPECT_EQ(m2[4 * 10 + 5], 255);
    // A gap between two marked pixels clears its neighbourhood when shrinking.
    std::vector<MByte> m3(80, 255);
    m3[4 * 10 + 4] = 0;
    ASSERT_EQ(TRedEyeCoarseDetect_Shrink(pool, &d, m3.data(), 1), 0);
    EXPECT_EQ(m3[3 * 10 + 3], 0);
    EXPECT_EQ(m3[5 * 10 + 5], 0);
    EXPECT_EQ(m3[1 * 10 + 1], 255);
    // The room is back at its value right after MemPoolInit, so all three operations returned
    // their scratch blocks. The pool ignores a free of any block but the latest, so releasing them
    // in the wrong order would also fail here.
    EXPECT_EQ(MemPoolAvail(pool), MLong(mem.size() * 4) - 4096 - 4 - 12);
}

TEST(RedEyeAuxTest, DuplicateSeeds)
{
    auto box = [](int x0, int y0, int x1, int y1, int inner, int outer, int state) {
        TRedEyeRegion r{};
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x1;
        r.y1 = y1;
        r.inner = int16_t(inner);
        r.outer = int16_t(outer);
        r.state = int16_t(state);
        return r;
    };
    // Inner minus outer is 50 in the first box and 100 in the second, which also has state 1.
    const TRedEyeRegion list[2] = {box(0, 0, 9, 9, 200, 150, 0), box(50, 50, 59, 59, 230, 130, 1)};
    // Overlapping the first box, a candidate with a difference of 80 gives 1 and one with 10 gives
    // -1. Over the state 1 box even 150 gives -1, and a box that overlaps neither gives 0. The
    // cast lets the address of a temporary be taken; it lives until the call's full expression
    // ends.
    EXPECT_EQ(isDuplicatSeed(list, 2, &(const TRedEyeRegion&)box(1, 1, 10, 10, 220, 140, 0)), 1);
    EXPECT_EQ(isDuplicatSeed(list, 2, &(const TRedEyeRegion&)box(1, 1, 10, 10, 160, 150, 0)), -1);
    EXPECT_EQ(isDuplicatSeed(list, 2, &(const TRedEyeRegion&)box(51, 51, 60, 60, 250, 100, 0)), -1);
    EXPECT_EQ(isDuplicatSeed(list, 2, &(const TRedEyeRegion&)box(20, 20, 29, 29, 250, 100, 0)), 0);
}

TEST(RedEyeAuxTest, EngineEntryHelpers)
{
    struct Format {
        MLong code, id;
    } formats[] = {{14, 1}, {1, 0}, {0, 0}, {8, 0}, {15, 0}};
    for (const Format& f : formats)
        EXPECT_EQ(GetPixelFormat(f.code), f.id) << f.code;

    std::vector<MByte> px(2 * 32 * 16, 0);
    auto record = [&](MLong w, MLong h, MLong format, MLong line, bool pixels) {
        OFFSCREEN o{};
        o.i32Width = w;
        o.i32Height = h;
        o.u32PixelArrayFormat = format;
        o.pixelArray.chunky.lLineBytes = line;
        o.pixelArray.chunky.pPixel = pixels ? px.data() : nullptr;
        return o;
    };
    // Each failing record spoils one field of the first, valid one. A row of 32 pixels needs 64
    // bytes, so 63 is refused.
    struct Valid {
        OFFSCREEN o;
        MLong want;
    } valid[] = {{record(32, 16, 14, 64, true), 1}, {record(32, 16, 14, 63, true), 0},
        {record(32, 16, 14, 64, false), 0}, {record(0, 16, 14, 64, true), 0},
        {record(32, 0, 14, 64, true), 0}, {record(32, 16, 8, 64, true), 0}};
    for (const Valid& v : valid)
        EXPECT_EQ(isValidOffscreen(&v.o), v.want);
    EXPECT_EQ(isValidOffscreen(nullptr), 0);

    const KRER_VERSION* version = KRER_GetVersion();
    // The returned pointer is the address of the global record itself, so callers must not free
    // it.
    EXPECT_EQ(version, &gPmr_RER_version);
    EXPECT_EQ(version->lCodebase, 2);
    EXPECT_STREQ(version->Version, "2.6.0.59");
}

TEST(RedEyeAuxTest, DebugRectangleOutlines)
{
    std::vector<MByte> px(2 * 32 * 16);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 2 ? 100 : 128; // Y 100 on grey
    OFFSCREEN o{};
    o.i32Width = 32;
    o.i32Height = 16;
    o.u32PixelArrayFormat = 14;
    o.pixelArray.chunky.lLineBytes = 64;
    o.pixelArray.chunky.pPixel = px.data();
    // Returns Y, U, V of one pixel. Two pixels share a four-byte macropixel U Y V Y: for (13, 9)
    // it starts at byte 9 * 64 + 24 = 600, and the odd pixel's luma is at 603.
    auto yuv = [&](int x, int y) {
        const MByte* m = &px[size_t(y) * 64 + 2 * (x & ~1)];
        return std::vector<int>{m[1 + 2 * (x & 1)], m[0], m[2]};
    };
    const std::vector<int> grey = {100, 128, 128};
    const std::vector<MByte> before = px;
    Debug_DrawRectangle(&o, 0, 4, 2, 13, 9, 1); // not the engine's format: nothing
    EXPECT_EQ(px, before);
    struct Case {
        MLong code;
        std::vector<int> colour;
    } cases[] = {{1, {76, 85, 255}}, {2, {150, 44, 21}}, {3, {29, 255, 107}}, {7, {226, 1, 149}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The assignment keeps the size, so px reuses its buffer and the pixel pointer in the
        // record stays valid.
        px = before;
        // Both corners are inclusive: column 13 and row 9 are drawn, row 10 is not.
        Debug_DrawRectangle(&o, 1, 4, 2, 13, 9, c.code);
        EXPECT_EQ(yuv(4, 2), c.colour);
        EXPECT_EQ(yuv(5, 2), c.colour); // whole macropixels
        EXPECT_EQ(yuv(13, 9), c.colour);
        EXPECT_EQ(yuv(12, 5), c.colour); // the right side's macropixel, both pixels
        EXPECT_EQ(yuv(4, 6), c.colour);
        EXPECT_EQ(yuv(8, 5), grey); // inside
        EXPECT_EQ(yuv(2, 2), grey); // outside
        EXPECT_EQ(yuv(8, 10), grey);
    }
    px = before;
    o.pixelArray.chunky.lLineBytes = 62; // shorter than the row: nothing is drawn
    Debug_DrawRectangle(&o, 1, 4, 2, 13, 9, 1);
    EXPECT_EQ(px, before);
}

} // namespace

// The trained cascade carries the rows stated for it: features 1, 2, 3 and the last one (with
// their response bins, and feature 1's weights), 94 features on Y and 86 on Cr, 76 of type 0,
// 76 of type 1 and 28 of type 4.
TEST(RedEyeAuxTest, EyeCascadeHoldsItsStatedRows)
{
    // Indices count from 0, the messages from 1. The six bytes are the channel (0 for luma), the
    // type, x, y, width and height.
    struct Row {
        int index;
        uint8_t f[6];
        int16_t left, width;
    } rows[] = {{0, {0, 1, 9, 1, 7, 14}, -666, 93}, {1, {2, 0, 11, 9, 8, 6}, -752, 138},
        {2, {2, 1, 5, 1, 4, 12}, -822, 110}, {179, {0, 1, 11, 17, 8, 4}, -806, 111}};
    for (const Row& r : rows) {
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(rer::cFType[6 * r.index + k], r.f[k]) << "feature " << r.index + 1;
        EXPECT_EQ(rer::fLeftAndBin[2 * r.index], r.left) << "feature " << r.index + 1;
        EXPECT_EQ(rer::fLeftAndBin[2 * r.index + 1], r.width) << "feature " << r.index + 1;
    }
    const int16_t first[16]
        = {-1005, -382, -582, -584, -489, -548, -464, -302, -153, -2, 106, 234, 368, 503, 609, 445};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(rer::fHVals[k], first[k]) << "bin " << k;
    int luma = 0, types[5] = {};
    for (int i = 0; i < rer::kEyeFeatures; ++i) {
        luma += rer::cFType[6 * i] == 0;
        // This must be an assertion that stops the test, because the type indexes the five
        // counters on the next line.
        ASSERT_LE(rer::cFType[6 * i + 1], 4);
        ++types[rer::cFType[6 * i + 1]];
        const int x = rer::cFType[6 * i + 2], y = rer::cFType[6 * i + 3];
        EXPECT_TRUE(x >= 1 && x <= 21 && y >= 1 && y <= 21) << "feature " << i + 1;
        // The box must end by 23 on both axes; the last feature, at (11, 17) and 8 x 4 in size,
        // ends at 19 and 21.
        EXPECT_LE(x + rer::cFType[6 * i + 4], 23) << "feature " << i + 1;
        EXPECT_LE(y + rer::cFType[6 * i + 5], 23) << "feature " << i + 1;
    }
    EXPECT_EQ(luma, 94);
    // The three counts add up to 180, the whole cascade, which leaves no feature of type 2 or 3.
    EXPECT_EQ(types[0], 76);
    EXPECT_EQ(types[1], 76);
    EXPECT_EQ(types[4], 28);
}
