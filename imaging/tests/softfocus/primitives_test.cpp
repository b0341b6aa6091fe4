// The soft focus toolkit's remaining primitives: pixel writes of every format read back by the
// pixel reads (and the worked byte positions), origin moves of planar and packed images,
// decimation by whole factors, the small-region remover beside a breadth-first labelling, word
// copies at every alignment beside memcpy, the arena's statistics and the 16-bit selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

using Arena = imagingtest::Arena<4000000>;
using Bytes = std::vector<MByte>;

// The value a pixel keeps after every pixel was written with Value(x, y): chroma shared by a
// pair or block holds the last write in it.
MDWord Value(MLong x, MLong y)
{
    return (MDWord(10 + x + 16 * y) << 16) | (MDWord(x) << 8) | MDWord(y);
}

} // namespace

TEST(SoftFocusToolkitTest, PixelWritesOfEveryFormatReadBack)
{
    Arena arena;
    struct {
        MDWord code;
        MLong shareX, shareY; // chroma shared over this many columns and lines
    } formats[] = {{0x00000013, 1, 1}, {0x00500013, 1, 1}, {0x10000013, 1, 1}, {0x30000013, 2, 1},
        {0x50000013, 2, 2}, {0x20000013, 2, 1}, {0x21000013, 2, 1}, {0x22000013, 2, 1},
        {0x51000013, 2, 2}, {0x51800013, 2, 2}};
    const MLong w = 16, h = 4;
    for (const auto& f : formats) {
        KSF_OFFSCREEN img{};
        ASSERT_EQ(ksfImgCreate(arena.get(), &img, f.code, w, h), 0) << std::hex << f.code;
        ASSERT_EQ(ksfImgSet(&img, 0), 0);
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x)
                ksfImgSetPixel(&img, x, y, Value(x, y));
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x) {
                const MLong lx = x | (f.shareX - 1), ly = y | (f.shareY - 1);
                const MDWord want = (Value(x, y) & 0xFF0000u) | (Value(lx, ly) & 0xFFFFu);
                ASSERT_EQ(ksfImgGetPixel(&img, x, y), want)
                    << std::hex << f.code << std::dec << " at " << x << "," << y;
            }
        ksfImgRelease(arena.get(), &img);
    }
    // Packed U Y0 V Y1 at x = 3: Y to byte 7, U to byte 4, V to byte 6; the gray plane keeps
    // bits 16-23; 0x10200013 is not written.
    MByte line[8] = {};
    KSF_OFFSCREEN uyvy{};
    uyvy.lWidth = 4;
    uyvy.lHeight = 1;
    uyvy.u32PixelArrayFormat = 0x21000013;
    uyvy.pixelArray.chunky = {8, line};
    ksfImgSetPixel(&uyvy, 3, 0, 0xA0B0C0);
    EXPECT_EQ(line[7], 0xA0);
    EXPECT_EQ(line[4], 0xB0);
    EXPECT_EQ(line[6], 0xC0);
    KSF_OFFSCREEN grey = uyvy;
    grey.u32PixelArrayFormat = 0x10000011;
    ksfImgSetPixel(&grey, 1, 0, 0x112233);
    EXPECT_EQ(line[1], 0x11);
    KSF_OFFSCREEN other = uyvy;
    other.u32PixelArrayFormat = 0x10200013;
    std::memset(line, 0, sizeof line);
    ksfImgSetPixel(&other, 0, 0, 0xFFFFFF);
    EXPECT_EQ(std::count(line, line + 8, 0), 8);
}

TEST(SoftFocusToolkitTest, OffsetMovesTheOriginAndZoomTakesBlockCentres)
{
    Arena arena;
    for (MDWord code : {0x50000013u, 0x30000013u, 0x51000013u, 0x20000013u, 0x00500013u}) {
        KSF_OFFSCREEN img{};
        ASSERT_EQ(ksfImgCreate(arena.get(), &img, code, 16, 8), 0);
        for (MLong y = 0; y < 8; ++y)
            for (MLong x = 0; x < 16; ++x)
                ksfImgSetPixel(&img, x, y, Value(x, y));
        KSF_OFFSCREEN moved = img;
        ASSERT_EQ(ksfImgOffset(&moved, 4, 2), 0);
        for (MLong y = 0; y < 6; ++y)
            for (MLong x = 0; x < 12; ++x)
                ASSERT_EQ(ksfImgGetPixel(&moved, x, y), ksfImgGetPixel(&img, x + 4, y + 2))
                    << std::hex << code << std::dec << " " << x << "," << y;
        ksfImgRelease(arena.get(), &img);
    }
    // Factor 3: each output pixel is the centre of its 3 x 3 block.
    KSF_OFFSCREEN src{}, dst{};
    ASSERT_EQ(ksfImgCreate(arena.get(), &src, 0x00500013, 12, 9), 0);
    ASSERT_EQ(ksfImgCreate(arena.get(), &dst, 0x00500013, 4, 3), 0);
    for (MLong y = 0; y < 9; ++y)
        for (MLong x = 0; x < 12; ++x)
            ksfImgSetPixel(&src, x, y, Value(x, y));
    ASSERT_EQ(ksfImgZoom(&src, &dst), 0);
    for (MLong j = 0; j < 3; ++j)
        for (MLong i = 0; i < 4; ++i)
            EXPECT_EQ(ksfImgGetPixel(&dst, i, j), Value(3 * i + 1, 3 * j + 1));
    KSF_OFFSCREEN tall = dst;
    tall.lHeight = 2; // 9 / 2 = 4, not 3
    EXPECT_EQ(ksfImgZoom(&src, &tall), -103);
    KSF_OFFSCREEN planar{};
    ASSERT_EQ(ksfImgCreate(arena.get(), &planar, 0x10000013, 4, 3), 0);
    EXPECT_EQ(ksfImgZoom(&src, &planar), -101);
    for (KSF_OFFSCREEN* k : {&src, &dst, &planar})
        ksfImgRelease(arena.get(), k);
}

TEST(SoftFocusToolkitTest, RemoveHoleClearsSmallComponentsLikeABreadthFirstLabelling)
{
    std::mt19937 rng(5);
    const MLong W = 60, H = 40, line = 64;
    for (int round = 0; round < 20; ++round) {
        Bytes data(size_t(line) * H, 0);
        for (auto& b : data)
            b = (rng() % 100) < 45 ? 200 : MByte(rng() % 3);
        KSF_MASK m{data.data(), line, W, H, {3, 2, 55, 37}};
        const MLong minSize = 1 + MLong(rng() % 12);
        // Reference: 4-connected components of 200 inside the rectangle.
        Bytes want = data;
        std::vector<int> seen(data.size(), 0);
        const __tag_rect r = m.rtBound;
        for (MLong y = r.top; y < r.bottom; ++y)
            for (MLong x = r.left; x < r.right; ++x) {
                if (data[y * line + x] != 200 || seen[y * line + x])
                    continue;
                std::vector<MLong> comp;
                std::queue<MLong> q;
                q.push(y * line + x);
                seen[y * line + x] = 1;
                while (!q.empty()) {
                    const MLong p = q.front();
                    q.pop();
                    comp.push_back(p);
                    const MLong px = p % line, py = p / line;
                    const MLong nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                    for (const auto& n : nb) {
                        if (n[0] < r.left || n[0] >= r.right || n[1] < r.top || n[1] >= r.bottom)
                            continue;
                        const MLong k = n[1] * line + n[0];
                        if (data[k] == 200 && !seen[k]) {
                            seen[k] = 1;
                            q.push(k);
                        }
                    }
                }
                if (MLong(comp.size()) < minSize)
                    for (MLong p : comp)
                        want[p] = 0;
            }
        std::vector<uint8_t> work(2 * 52 * 35 + 4 * 2000);
        ksfMask_RemoveHole(&m, 200, minSize, work.data(), MLong(work.size()));
        ASSERT_EQ(data, want) << "round " << round << " minimum " << minSize;
    }
    // A table of one entry: the first component is labelled (and, being small, cleared); the
    // second gets no label and stays.
    Bytes two(16 * 2, 0);
    two[0] = two[5] = 9;
    KSF_MASK m{two.data(), 16, 16, 2, {0, 0, 16, 2}};
    std::vector<uint8_t> work(2 * 32 + 4);
    ksfMask_RemoveHole(&m, 9, 5, work.data(), MLong(work.size()));
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[5], 9);
}

TEST(SoftFocusToolkitTest, CopiesArenaFiguresAndSelections)
{
    std::mt19937 rng(9);
    Bytes src(300), dst(300);
    for (auto& b : src)
        b = MByte(rng());
    for (int so = 0; so < 4; ++so)
        for (int dOff = 0; dOff < 4; ++dOff)
            for (int n : {0, 1, 3, 4, 5, 17, 250}) {
                std::fill(dst.begin(), dst.end(), 0xEE);
                Bytes want = dst;
                std::memcpy(want.data() + dOff, src.data() + so, size_t(n));
                ksfJMemCpy(dst.data() + dOff, src.data() + so, n);
                ASSERT_EQ(dst, want) << so << " " << dOff << " " << n;
            }
    std::fill(dst.begin(), dst.end(), 0);
    ksfJImgMemCpy(dst.data() + 1, 20, src.data(), 30, 7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(dst[size_t(1 + y * 20 + x)], x < 7 ? src[size_t(y * 30 + x)] : 0);

    // The arena: 8-byte headers, the end header and the used payload; the total is the arena.
    std::vector<uint8_t> block(4096);
    MHandle arena = MMemMgrCreate(block.data(), 4096);
    ASSERT_NE(arena, nullptr);
    MLong total = 0, used = 0;
    ksfMMemInfoStatic(arena, &total, &used);
    EXPECT_EQ(used, 16); // one free cell's header and the end header
    const MLong whole = total;
    EXPECT_GE(whole, 4080);
    EXPECT_LE(whole, 4096);
    void* a = MMemAlloc(arena, 100);
    void* b = MMemAlloc(arena, 200);
    ksfMMemInfoStatic(arena, &total, &used);
    EXPECT_EQ(total, whole);
    EXPECT_EQ(used, 8 + 3 * 8 + 104 + 200); // payloads rounded to 8 bytes
    MMemFree(arena, a);
    MMemFree(arena, b);
    ksfMMemInfoStatic(nullptr, &total, &used); // nothing written
    EXPECT_EQ(total, whole);
    MMemMgrDestroy(arena);

    std::vector<MWord> v(101);
    for (auto& x : v)
        x = MWord(rng() % 500);
    v[77] = 900;
    v[90] = 900;
    EXPECT_EQ(ksfFindMax(v.data(), 101, 32), 900);
    EXPECT_EQ(ksfFindMaxIndex(v.data(), 101, 32), 77);
    EXPECT_EQ(ksfFindMax(v.data(), 101, 16), -1);
    EXPECT_EQ(ksfFindMaxIndex(v.data(), 101, 16), -1);
    std::vector<MWord> p = v;
    const MLong at = Partition_U16(p.data(), 0, 100);
    const MWord pivot = v[100];
    EXPECT_EQ(p[size_t(at)], pivot);
    for (MLong k = 0; k < 101; ++k)
        ASSERT_TRUE(k < at ? p[size_t(k)] < pivot : p[size_t(k)] >= pivot) << k;
    std::sort(p.begin(), p.end());
    std::vector<MWord> s = v;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(p, s) << "the same values, reordered";
}
