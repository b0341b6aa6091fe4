// Motion blur of the soft focus background: every direction on a random picture beside a direct
// sum over each ray written here (rays that leave the picture repeat their last pixel), in place
// as the compositor uses it; the window lengths and overlaps of the record; and the effect on a
// still through the exported operations (the subject kept, the background smeared).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "ksf_box.h"
#include "ksf_internal.h"

namespace {

using Arena = imagingtest::Arena<4000000>;
using Bytes = std::vector<MByte>;

const int kDx[9] = {0, 1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

MByte Direct(const Bytes& s, int w, int h, int ch, int x, int y, int c, int dir, int len)
{
    unsigned sum = 0;
    int px = x, py = y;
    for (int t = 0; t < len; ++t) {
        sum += s[(size_t(py) * w + px) * ch + c];
        const int nx = px + kDx[dir], ny = py + kDy[dir];
        if (nx >= 0 && ny >= 0 && nx < w && ny < h) {
            px = nx;
            py = ny;
        }
    }
    return MByte(((16384u / unsigned(len)) * sum) >> 14);
}

} // namespace

TEST(SoftFocusMotionTest, EveryDirectionMatchesDirectRaySums)
{
    Arena arena;
    std::mt19937 rng(3);
    for (const int ch : {1, 3})
        for (int dir = 1; dir <= 8; ++dir)
            for (const int len : {1, 4, 6, 30}) {
                const int w = 23, h = 17;
                Bytes src(size_t(w) * h * ch);
                for (auto& v : src)
                    v = MByte(rng());
                Bytes img = src;
                ASSERT_EQ(ksfbox::MotionPass(arena.get(), img.data(), w * ch, w, h, ch, dir, len,
                              [&](MLong y, const MByte* e, const MByte* orig) {
                                  ASSERT_TRUE(std::equal(
                                      orig, orig + w * ch, src.begin() + ptrdiff_t(y) * w * ch));
                                  std::copy(e, e + w * ch, img.begin() + ptrdiff_t(y) * w * ch);
                              }),
                    0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < ch; ++c)
                            ASSERT_EQ(img[(size_t(y) * w + x) * ch + c],
                                Direct(src, w, h, ch, x, y, c, dir, len))
                                << "direction " << dir << " length " << len << " at " << x << ","
                                << y << " channels " << ch;
            }
}

TEST(SoftFocusMotionTest, RecordLengthsAndOverlaps)
{
    Arena arena;
    struct Case {
        int w, h, format, dir, strength, result, length, overlap;
    } cases[] = {
        {640, 480, 1, 3, 30, 0, 30, 30},
        {640, 480, 1, 3, 31, 0, 32, 32},
        {100, 40, 1, 2, 120, 0, 20, 20},
        {3000, 2000, 5, 6, 0, 0, 32, 32},
        {100, 40, 7, 1, 0, 0, 16, 0},
        {100, 40, 7, 5, 50, 0, 20, 0},
        {20, 20, 1, 3, 30, 2, 0, 0},
        {64, 64, 1, 9, 30, 2, 0, 0},
    };
    for (const Case& c : cases) {
        MBlur* m = nullptr;
        MLong overlap = -1;
        ASSERT_EQ(MB_BlurInitial(arena.get(), &m, c.w, c.h, c.format, c.dir, c.strength, &overlap),
            c.result)
            << c.w << "x" << c.h << " strength " << c.strength;
        if (c.result != 0)
            continue;
        EXPECT_EQ(m->length, c.length) << c.w << "x" << c.h << " strength " << c.strength;
        EXPECT_EQ(overlap, c.overlap);
        if (c.w == 640)
            EXPECT_EQ(m->carryLineBytes, 1920);
        MB_BlurRelease(arena.get(), m);
    }
}

TEST(SoftFocusMotionTest, StillThroughTheEngine)
{
    // Vertical stripes, blurred along the rows (direction 1) around a centred disc: the disc's
    // centre keeps its stripes, the corners are smoothed; UYVY stills are refused with 3.
    const int w = 160, h = 120;
    Bytes bgr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(size_t(y) * w + x) * 3 + c] = (x / 2) % 2 ? 220 : 30;
    const Bytes original = bgr;
    Arena arena;
    MPOINTARRAY rim{nullptr, 110, 60};
    KSFREGION region{};
    region.lType = 2;
    region.u.stPoints = {&rim, 80, 60};
    MHandle e = nullptr;
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), w, h, KSF_FORMAT_BGR24, nullptr, &region, &e), 0);
    KSFEFFECT fx{KSF_EFFECT_MOTION, 20, 1};
    MLong overlap = -1;
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    EXPECT_EQ(overlap, 0);
    KSF_OFFSCREEN img{};
    img.lWidth = w;
    img.lHeight = h;
    img.u32PixelArrayFormat = KSF_FORMAT_BGR24;
    img.pixelArray.chunky.lLineBytes = 3 * w;
    img.pixelArray.chunky.pPixel = bgr.data();
    ASSERT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 0);
    for (int x = 70; x < 90; ++x)
        EXPECT_EQ(bgr[(size_t(60) * w + x) * 3], original[(size_t(60) * w + x) * 3]) << x;
    for (int x = 0; x < 20; ++x) {
        const MByte v = bgr[(size_t(5) * w + x) * 3];
        EXPECT_GT(v, 100) << x;
        EXPECT_LT(v, 150) << x;
    }
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);

    Bytes uyvy(size_t(w) * h * 2, 128);
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), w, h, KSF_FORMAT_UYVY, nullptr, &region, &e), 0);
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    img.u32PixelArrayFormat = KSF_FORMAT_UYVY;
    img.pixelArray.chunky.lLineBytes = 2 * w;
    img.pixelArray.chunky.pPixel = uyvy.data();
    EXPECT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 3);
    EXPECT_EQ(uyvy, Bytes(uyvy.size(), 128));
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
}

// Half-resolution motion blur: every second sample of the travel line from a window of taps two
// apart (values worked by hand: 2 taps, r = 8192, the last sample standing in from position
// N - 2n on), the gaps filled from their neighbours, odd rows the mean of the rows around them.
TEST(MotionBlurHalfTest, HalfResolutionRaysAndTheirFillers)
{
    const MByte line[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    Bytes src(16), dst(16, 0);
    std::copy(line, line + 8, src.begin());
    std::copy(line, line + 8, src.begin() + 8);
    ASSERT_EQ(MB_MBlur_Zero_YUV420_SP(src.data(), 8, 2, 8, dst.data(), 1, 4, 1), 0);
    const Bytes right{20, 30, 40, 52, 65, 72, 80, 80};
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), right);
    EXPECT_EQ(Bytes(dst.begin() + 8, dst.end()), right) << "an even height repeats the row above";
    // Towards the left the line is walked from its right end.
    ASSERT_EQ(MB_MBlur_Zero_YUV420_SP(src.data(), 8, 1, 8, dst.data(), 5, 3, 1), 0);
    const Bytes left{10, 10, 17, 25, 37, 50, 60, 70};
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), left);
    EXPECT_EQ(MB_MBlur_Zero_YUV420_SP(src.data(), 8, 1, 8, dst.data(), 1, 0, 1), 2);

    // Downwards on a column of 8 rows: only the rows at even distance from the top, only every
    // second column.
    Bytes col(8 * 4, 0), out(8 * 4, 7);
    for (int y = 0; y < 8; ++y)
        col[size_t(y) * 4] = col[size_t(y) * 4 + 1] = line[y];
    ASSERT_EQ(MB_MBlur_Nighty_YUV420_SP(col.data(), 4, 8, 4, out.data(), 3, 4, 1), 0);
    const MByte down[4] = {20, 40, 65, 80};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out[size_t(2 * k) * 4], down[k]) << "row " << 2 * k;
        EXPECT_EQ(out[size_t(2 * k + 1) * 4], 7) << "row " << 2 * k + 1 << " is not written";
        EXPECT_EQ(out[size_t(2 * k) * 4 + 1], 7) << "odd columns are not written";
    }

    MByte row8[5] = {10, 0, 30, 0, 50}, row8e[4] = {10, 0, 30, 0};
    MB_FillRow8(row8, 5);
    MB_FillRow8(row8e, 4);
    EXPECT_EQ(Bytes(row8, row8 + 5), (Bytes{10, 20, 30, 40, 50}));
    EXPECT_EQ(Bytes(row8e, row8e + 4), (Bytes{10, 20, 30, 30}));
    MByte row16[6] = {10, 100, 0, 0, 30, 50};
    MB_FillRow16(row16, 3);
    EXPECT_EQ(Bytes(row16, row16 + 6), (Bytes{10, 100, 20, 75, 30, 50}));
    Bytes img{10, 0, 30, 0, 0, 0, 50, 0, 70, 0, 0, 0};
    ASSERT_EQ(MB_MotionBlurA_Fill(3, 4, 3, 1, img.data(), 1), 0);
    EXPECT_EQ(img, (Bytes{10, 20, 30, 30, 40, 50, 50, 60, 70, 50, 60, 70}));
    EXPECT_EQ(MB_MotionBlurA_Fill(3, 4, 3, 7, img.data(), 1), 3);
}
