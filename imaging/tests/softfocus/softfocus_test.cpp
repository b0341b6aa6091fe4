// Soft focus engine: box blurs against OpenCV's box sums, the blur record's box sizes, region
// geometry and fills (a large maze region against a breadth-first reference), mask
// enlargement, the interface's checks and working scale, and a photograph soft-focused in
// place through the exported operations.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "../common/test_arena.h"
#include "ksf_internal.h"
#include "mmem.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using Arena = imagingtest::Arena<4000000>;
using Bytes = std::vector<MByte>;

Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = MByte(rng());
    return b;
}

void WriteFile(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes ReadFile(const std::string& path, size_t n)
{
    Bytes b(n);
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
    if (size_t(f.gcount()) != n)
        b.clear();
    return b;
}

} // namespace

// Each case: image of w x h with ch channels, reaches left, up, right, down. The reference is
// OpenCV's unnormalised box filter (window sums with zeros outside) divided by the window's
// clipped area, through the reciprocal 2^23 / area truncated, as the engine's means are.
TEST(SoftFocusBlurTest, BoxPassMatchesOpenCvSums)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    struct Case {
        int w, h, ch, l, u, r, d;
    } cases[] = {{37, 23, 1, 2, 3, 1, 2}, {40, 17, 3, 4, 4, 4, 4}, {5, 9, 1, 2, 2, 2, 2},
        {64, 48, 3, 0, 1, 5, 0}, {13, 31, 1, 6, 0, 0, 6}};
    zjx::testing::ScratchDir dir;
    Arena arena;
    std::vector<Bytes> results;
    std::string args;
    int n = 0;
    for (const Case& c : cases) {
        const int lb = c.w * c.ch + 3;
        Bytes src = Random(size_t(lb) * c.h, 7 + n);
        Bytes dst(src.size(), 0);
        ASSERT_EQ(GB_BoxBlurA(arena.get(), src.data(), c.w, c.h, lb, c.ch == 3 ? 1 : 0, dst.data(),
                      c.l, c.u, c.r, c.d),
            0);
        Bytes same = src;
        ASSERT_EQ(GB_BoxBlurA(arena.get(), same.data(), c.w, c.h, lb, c.ch == 3 ? 1 : 0,
                      same.data(), c.l, c.u, c.r, c.d),
            0);
        Bytes packed, got, inPlace;
        for (int y = 0; y < c.h; ++y) {
            packed.insert(packed.end(), src.begin() + y * lb, src.begin() + y * lb + c.w * c.ch);
            got.insert(got.end(), dst.begin() + y * lb, dst.begin() + y * lb + c.w * c.ch);
            inPlace.insert(
                inPlace.end(), same.begin() + y * lb, same.begin() + y * lb + c.w * c.ch);
            EXPECT_TRUE(std::equal(same.begin() + y * lb + c.w * c.ch, same.begin() + (y + 1) * lb,
                src.begin() + y * lb + c.w * c.ch))
                << "bytes past the row are left alone, case " << n;
        }
        EXPECT_EQ(inPlace, got) << "in place and out of place agree, case " << n;
        const std::string tag = std::to_string(n);
        WriteFile(dir.file("in" + tag), packed);
        args += " " + dir.file("in" + tag) + " " + dir.file("ref" + tag);
        for (const int v : {c.w, c.h, c.ch, c.l, c.u, c.r, c.d})
            args += " " + std::to_string(v);
        results.push_back(got);
        ++n;
    }
    // One interpreter for every case: per case the input, the output and the seven numbers.
    const std::string script
        = "import sys, cv2, numpy as np\n"
          "a=sys.argv[1:]\n"
          "for i in range(0,len(a),9):\n"
          "  w,h,ch,l,u,r,d=map(int,a[i+2:i+9])\n"
          "  x=np.fromfile(a[i],np.uint8).reshape(h,w,ch).astype(np.float64)\n"
          "  k=(l+r+1,u+d+1); at=(l,u)\n"
          "  s=cv2.boxFilter(x,-1,k,anchor=at,normalize=False,borderType=cv2.BORDER_CONSTANT)\n"
          "  s=s.reshape(h,w,ch)\n"
          "  "
          "o=cv2.boxFilter(np.ones((h,w)),-1,k,anchor=at,normalize=False,borderType=cv2.BORDER_"
          "CONSTANT)\n"
          "  rec=np.floor(8388608/np.rint(o))[:,:,None]\n"
          "  np.floor(np.rint(s)*rec/8388608).astype(np.uint8).tofile(a[i+1])\n";
    ASSERT_EQ(std::system((python + " -c '" + script + "'" + args).c_str()), 0)
        << "needs python3-opencv and python3-numpy";
    for (int k = 0; k < n; ++k) {
        const Bytes ref = ReadFile(dir.file("ref" + std::to_string(k)), results[size_t(k)].size());
        ASSERT_EQ(ref.size(), results[size_t(k)].size());
        EXPECT_EQ(results[size_t(k)], ref) << "case " << k;
    }
}

TEST(SoftFocusBlurTest, TruncatedReciprocalsAndRefusals)
{
    Arena arena;
    // A flat 255 area: 3 x 3 windows give 254, windows of area 4 keep 255.
    Bytes flat(10 * 10, 255), out(flat.size());
    ASSERT_EQ(GB_BoxBlurA(arena.get(), flat.data(), 10, 10, 10, 0, out.data(), 1, 1, 1, 1), 0);
    EXPECT_EQ(out[5 * 10 + 5], 254);
    EXPECT_EQ(out[0], 255) << "the corner window covers 2 x 2";
    EXPECT_EQ(GB_BoxBlurA(arena.get(), flat.data(), 10, 10, 10, 0, out.data(), 0, 1, 0, 1), 2);
    EXPECT_EQ(GB_BoxBlurA(arena.get(), flat.data(), 10, 10, 10, 0, out.data(), 1, -1, 1, 1), 2);
    EXPECT_EQ(GB_BoxBlurA(arena.get(), nullptr, 10, 10, 10, 0, out.data(), 1, 1, 1, 1), 2);
    // Too narrow for the gaussian's box: nothing written.
    Bytes narrow(4 * 6, 9), untouched(narrow.size(), 1);
    ASSERT_EQ(GB_GaussianBlurA(arena.get(), narrow.data(), 4, 6, 4, 0, untouched.data(), 5), 0);
    EXPECT_EQ(untouched, Bytes(narrow.size(), 1));
    // A row exactly as wide as the box: column 3 of width 5 averages columns 1 to 4.
    const MByte row[5] = {0, 10, 20, 30, 40};
    MByte res[5];
    ASSERT_EQ(GB_BoxBlurA(arena.get(), row, 5, 1, 5, 0, res, 2, 0, 2, 1), 0);
    EXPECT_EQ(res[3], 25);
    EXPECT_EQ(res[0], 9) << "30 / 3 through the truncated reciprocal";
}

TEST(SoftFocusBlurTest, RecordBoxSizeFollowsStrengthAndSize)
{
    Arena arena;
    struct Case {
        int w, h, format, strength, result, box, overlap;
    } cases[] = {
        {2048, 1536, 2, 30, 0, 21, 22},
        {2048, 1536, 2, 40, 0, 25, 26},
        {2048, 1536, 2, 50, 0, 29, 30},
        {2048, 1536, 1, 0, 0, 9, 9},
        {20, 40, 2, 100, 0, 13, 14},
        {31, 31, 2, 30, 2, 0, 0},
        {31, 32, 1, 5, 0, 5, 5},
        {2592, 1944, 2, 100, 0, 53, 54},
    };
    for (const Case& c : cases) {
        GauBlur* g = nullptr;
        MLong overlap = -1;
        ASSERT_EQ(
            GB_BlurInitial(arena.get(), &g, c.w, c.h, c.format, c.strength, &overlap), c.result)
            << c.w << "x" << c.h << " strength " << c.strength;
        if (c.result != 0)
            continue;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->boxSize, c.box) << c.w << "x" << c.h << " strength " << c.strength;
        EXPECT_EQ(overlap, c.overlap);
        EXPECT_EQ(g->pieceState, 2);
        GB_BlurRelease(arena.get(), g);
    }
    __tag_point range{};
    GB_BoxBlurGetModLengthRange(&range, 2, 2, 10);
    EXPECT_EQ(range.x, 3);
    EXPECT_EQ(range.y, 6);
}

TEST(SoftFocusGeometryTest, CircleDrawsClippedDiscsAndOutlines)
{
    const MByte one = 1;
    Bytes m(16 * 12, 0);
    ASSERT_EQ(ksfCircle(m.data(), 16, 12, 16, 1, {5, 5}, 0, &one, -1), 0);
    EXPECT_EQ(std::count(m.begin(), m.end(), 1), 1);
    EXPECT_EQ(m[5 * 16 + 5], 1);
    std::fill(m.begin(), m.end(), 0);
    // Centre left of the picture: only pixels inside are written (the padding stays untouched).
    Bytes padded(20 * 12, 0);
    ASSERT_EQ(ksfCircle(padded.data(), 16, 12, 20, 1, {-5, 3}, 4, &one, -1), 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 16; x < 20; ++x)
            EXPECT_EQ(padded[size_t(y) * 20 + x], 0);
    EXPECT_EQ(std::count(padded.begin(), padded.end(), 1), 0)
        << "radius 4 from x = -5 never reaches 0";
    ASSERT_EQ(ksfCircle(padded.data(), 16, 12, 20, 1, {-2, 3}, 4, &one, -1), 0);
    EXPECT_EQ(padded[3 * 20 + 2], 1);
    EXPECT_EQ(padded[3 * 20 + 3], 0);
    EXPECT_EQ(ksfCircle(m.data(), 16, 12, 16, 1, {8, 6}, 3, &one, 256), 2);
    EXPECT_EQ(ksfCircle(m.data(), 16, 12, 16, 1, {8, 6}, -1, &one, -1), 2);
    ASSERT_EQ(ksfCircle(m.data(), 16, 12, 16, 1, {8, 6}, 3, &one, 255), 0);
    EXPECT_EQ(m[6 * 16 + 8], 0) << "an outline leaves the centre";
    EXPECT_EQ(m[6 * 16 + 11], 1);
}

TEST(SoftFocusGeometryTest, SeedFillQueueAndLargeMazeWithoutRecursion)
{
    std::vector<KSFFFILLSEGMENT> q(64);
    Bytes m(20 * 16, 0);
    KSFCONNECTEDCOMP comp{};
    ASSERT_EQ(ksfSeedFill(m.data(), 20, 16, 20, {3, 3}, 9, &comp, q.data(), 1), 0);
    EXPECT_EQ(std::count(m.begin(), m.end(), 9), 20) << "one run only";
    EXPECT_EQ(comp.area, 0);
    std::fill(m.begin(), m.end(), 0);
    ASSERT_EQ(ksfSeedFill(m.data(), 20, 16, 20, {3, 3}, 9, &comp, q.data(), 4), 0);
    EXPECT_EQ(comp.area, 320);
    EXPECT_EQ(comp.rect.left, 0);
    EXPECT_EQ(comp.rect.top, 0);
    EXPECT_EQ(comp.rect.right, 19);
    EXPECT_EQ(comp.rect.bottom, 15);
    EXPECT_EQ(ksfSeedFill(m.data(), 20, 16, 20, {3, 3}, 9, &comp, q.data(), 4), 2);
    EXPECT_EQ(ksfSeedFill(m.data(), 20, 16, 20, {20, 3}, 1, &comp, q.data(), 4), 2);

    // A serpentine maze of 1000 x 1000: one corridor winding through the whole picture, whose
    // fill turns back on itself at every bend. The engine's queue (2 x the longer side) holds it
    // and the result matches a breadth-first reference.
    const int w = 1000, h = 1000;
    Bytes maze(size_t(w) * h, 0);
    for (int y = 1; y < h; y += 2) {
        for (int x = 0; x < w; ++x)
            maze[size_t(y) * w + x] = 1;
        maze[size_t(y) * w + ((y / 2) % 2 == 0 ? w - 1 : 0)] = 0; // the gap at alternate ends
    }
    Bytes ref = maze;
    {
        std::queue<std::pair<int, int>> bfs;
        ref[0] = 7;
        bfs.push({0, 0});
        while (!bfs.empty()) {
            const auto [x, y] = bfs.front();
            bfs.pop();
            const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& s : d) {
                const int nx = x + s[0], ny = y + s[1];
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && ref[size_t(ny) * w + nx] == 0) {
                    ref[size_t(ny) * w + nx] = 7;
                    bfs.push({nx, ny});
                }
            }
        }
    }
    std::vector<KSFFFILLSEGMENT> big(2 * w);
    ASSERT_EQ(
        ksfSeedFill(maze.data(), w, h, w, {0, 0}, 7, &comp, big.data(), MLong(big.size())), 0);
    EXPECT_EQ(maze, ref);
    EXPECT_EQ(comp.area, MLong(std::count(ref.begin(), ref.end(), 7)));
}

TEST(SoftFocusGeometryTest, PolygonFillAndSubjectHoles)
{
    Bytes m(20 * 20, 0);
    const __tag_point sq[4] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const __tag_rect clip{0, 0, 20, 20};
    MLong xs[8];
    m[5 * 20 + 5] = 255;
    ASSERT_EQ(ksfPolyFill(m.data(), 20, &clip, sq, 4, xs, 210, 255), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool in = x >= 2 && x <= 7 && y >= 3 && y <= 8;
            const MByte want = (x == 5 && y == 5) ? 255 : in ? 210 : 0;
            ASSERT_EQ(m[size_t(y) * 20 + x], want) << x << "," << y;
        }

    // A 40 x 40 subject with a 10 x 10 hole (kept), a 101-pixel hole (opened) and a separate
    // blob (dropped).
    Arena arena;
    const int w = 80, h = 60;
    Bytes mask(size_t(w) * h, 0);
    auto rect = [&](int x0, int y0, int x1, int y1, MByte v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                mask[size_t(y) * w + x] = v;
    };
    rect(5, 5, 45, 45, 255);
    rect(10, 10, 20, 20, 0); // 100 pixels
    rect(25, 25, 26, 26, 0); // 1 + 100 below: 101 pixels
    rect(25, 26, 35, 36, 0);
    rect(60, 10, 70, 20, 255); // another blob
    KSFPARAM p{};
    p.pMask = mask.data();
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = w;
    ASSERT_EQ(ksfFillMask(arena.get(), &p, {6, 6}), 0);
    EXPECT_EQ(mask[15 * w + 15], 255) << "a hole of 100 pixels is filled";
    EXPECT_EQ(mask[30 * w + 30], 0) << "a hole of 101 pixels stays open";
    EXPECT_EQ(mask[15 * w + 65], 0) << "the unconnected blob is dropped";
    EXPECT_EQ(mask[40 * w + 40], 255);
}

TEST(SoftFocusGeometryTest, MaskRegionAndSeedSearch)
{
    Bytes m(40 * 30, 0);
    KSFPARAM p{};
    p.pMask = m.data();
    p.lWorkWidth = 40;
    p.lWorkHeight = 30;
    p.lMaskLineBytes = 40;
    p.fScale = 0.5f;
    p.rcSubject = {1, 2, 3, 4};
    for (int y = 5; y < 8; ++y)
        m[size_t(y) * 40 + 12] = 9;
    ksfMaskRegion(&p);
    EXPECT_EQ(p.rcSubject.right, 3) << "one column: unchanged";
    for (int x = 10; x <= 20; ++x)
        m[6 * 40 + x] = 9;
    ksfMaskRegion(&p);
    EXPECT_EQ(p.rcSubject.left, 20);
    EXPECT_EQ(p.rcSubject.right, 42);
    EXPECT_EQ(p.rcSubject.top, 10);
    EXPECT_EQ(p.rcSubject.bottom, 16);

    Bytes s(20 * 16, 0);
    __tag_point at{};
    s[8 * 20 + 9] = 5;
    EXPECT_EQ(FindSeed(s.data(), 20, 16, 20, &at, 5), 0);
    EXPECT_EQ(at.x, 9);
    EXPECT_EQ(at.y, 8);
    s[8 * 20 + 9] = 0;
    s[8 * 20 + 11] = 5;
    s[9 * 20 + 10] = 5;
    EXPECT_EQ(FindSeed(s.data(), 20, 16, 20, &at, 5), 1);
    const MByte a[3] = {10, 200, 30}, b[3] = {15, 190, 31}, c[3] = {10, 0, 30};
    EXPECT_EQ(ksfDist(a, b), 10);
    EXPECT_EQ(ksfDist2px(a, b, c), 200);
}

TEST(SoftFocusResizeTest, MaskEnlargementBandsAndEdges)
{
    // 4 x 3 mask with 255 at the top-left corner, enlarged to 32 x 24.
    const int mw = 4, mh = 3, fw = 32, fh = 24;
    Bytes mask(size_t(mw) * mh, 0);
    mask[0] = 255;
    mask[mw - 1] = 100;
    Bytes work(size_t(3 * fw + fh) * 4), band(size_t(fw) * fh, 77);
    MLong rebuild = 1;
    const __tag_rect all{0, 0, fw, fh};
    ASSERT_EQ(ksfImageResize_BL_Piece(work.data(), &rebuild, mask.data(), mw, mh, mw, band.data(),
                  fw, fh, fw, 0, fh, all),
        0);
    EXPECT_EQ(rebuild, 0);
    EXPECT_EQ(band[0], 255) << "coordinates before the first sample take it whole";
    EXPECT_EQ(band[fw - 1], 100) << "the last columns repeat the last sample";
    EXPECT_GT(band[5], 0);
    EXPECT_LT(band[5], 255);
    // A later band builds nothing and gives the same rows.
    Bytes second(size_t(fw) * 4, 77);
    ASSERT_EQ(ksfImageResize_BL_Piece(work.data(), &rebuild, mask.data(), mw, mh, mw, second.data(),
                  fw, fh, fw, 2, 6, all),
        0);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), band.begin() + 2 * fw));
    // A band outside the rectangle is zeros; a one-column rectangle gives one column.
    ASSERT_EQ(ksfImageResize_BL_Piece(work.data(), &rebuild, mask.data(), mw, mh, mw, second.data(),
                  fw, fh, fw, 10, 14, __tag_rect{0, 0, fw, 5}),
        0);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0), MLong(second.size()));
    std::fill(band.begin(), band.end(), 0);
    Bytes full(size_t(fw) * fh, 255);
    ASSERT_EQ(ksfImageResize_BL_Piece(work.data(), &rebuild, full.data(), fw, fh, fw, band.data(),
                  fw, fh, fw, 0, fh, __tag_rect{3, 0, 4, fh}),
        0);
    EXPECT_EQ(std::count(band.begin(), band.end(), 255), MLong(band.size()))
        << "equal sizes copy, outside the rectangle too";
    EXPECT_EQ(ksfImageResize_BL_Piece(
                  nullptr, &rebuild, mask.data(), mw, mh, mw, band.data(), fw, fh, fw, 0, fh, all),
        4);

    // 2 x 2 enlarged to 4 x 4: taps (0, 0), (0, 32), (0, 96), then the last sample across; rows
    // (0, 0), (0, 32), (0, 96), (1, 32) with no row below the last. Values worked out by hand
    // from (a * 128 + (b - a) * w) >> 7, horizontally and then vertically.
    const Bytes small{0, 128, 128, 255};
    const Bytes expected{0, 32, 96, 128, 32, 63, 127, 159, 96, 127, 191, 223, 128, 159, 223, 255};
    Bytes four(16, 77);
    rebuild = 1;
    ASSERT_EQ(ksfImageResize_BL_Piece(work.data(), &rebuild, small.data(), 2, 2, 2, four.data(), 4,
                  4, 4, 0, 4, __tag_rect{0, 0, 4, 4}),
        0);
    EXPECT_EQ(four, expected);
}

// Known values of the 14-bit BT.601 conversions, every layout giving the same pixels.
TEST(SoftFocusConversionTest, KnownValuesInEveryLayout)
{
    struct Case {
        MByte y, u, v, b, g, r;
    } cases[]
        = {{255, 128, 128, 255, 255, 255}, {0, 0, 128, 0, 44, 0}, {255, 255, 128, 255, 211, 255},
            {128, 255, 128, 255, 84, 128}, {128, 128, 128, 128, 128, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
        const MByte want[3] = {c.b, c.g, c.r};
        // 4 x 2 pixels in each layout; line bytes with padding.
        const MByte uyvy[2][12] = {{c.u, c.y, c.v, c.y, c.u, c.y, c.v, c.y, 9, 9, 9, 9},
            {c.u, c.y, c.v, c.y, c.u, c.y, c.v, c.y, 9, 9, 9, 9}};
        const MByte yuy2[2][12] = {{c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v, 9, 9, 9, 9},
            {c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v, 9, 9, 9, 9}};
        const MByte luma[2][6] = {{c.y, c.y, c.y, c.y, 9, 9}, {c.y, c.y, c.y, c.y, 9, 9}};
        const MByte vu[4] = {c.v, c.u, c.v, c.u};
        const MByte u[2] = {c.u, c.u}, v[2] = {c.v, c.v};
        MByte out[4][2 * 16];
        ksfUYVYToBGR24(uyvy[0], 4, 2, out[0], 12, 16);
        ksfYUY2ToBGR24(yuy2[0], 4, 2, out[1], 12, 16);
        ksfYUV420LPToBGR24(luma[0], 6, vu, 4, 4, 2, out[2], 16);
        ksfYUV420PlanarToBGR24(luma[0], 6, u, v, 2, 4, 2, out[3], 16);
        for (int k = 0; k < 4; ++k)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(Bytes(out[k] + y * 16 + 3 * x, out[k] + y * 16 + 3 * x + 3),
                        Bytes(want, want + 3))
                        << "layout " << k << " at " << x << "," << y;
    }
}

TEST(SoftFocusResizeTest, QuarterTurnsFacesAndOneByteResize)
{
    // 5 x 3 turned clockwise: (0, 0) lands at (2, 0) and (4, 2) at (0, 4); counter-clockwise
    // back gives the source.
    Bytes src(15), cw(15), back(15);
    for (int i = 0; i < 15; ++i)
        src[size_t(i)] = MByte(i + 1);
    ksfRotate_Gray(5, 3, src.data(), 5, cw.data(), 3, 2);
    EXPECT_EQ(cw[0 * 3 + 2], src[0]);
    EXPECT_EQ(cw[4 * 3 + 0], src[2 * 5 + 4]);
    ksfRotate_Gray(3, 5, cw.data(), 3, back.data(), 5, 3);
    EXPECT_EQ(back, src);
    Bytes rgb(2 * 1 * 3), turned(6);
    rgb = {1, 2, 3, 4, 5, 6};
    ksfRotate_BGR24(2, 1, rgb.data(), 6, turned.data(), 3, 2);
    EXPECT_EQ(turned, (Bytes{1, 2, 3, 4, 5, 6})) << "a row becomes a column";
    __tag_rect faces[2] = {{10, 20, 30, 50}, {10, 20, 30, 50}};
    KSFPARAM p{};
    p.prcFace = faces;
    p.lFaceNum = 1;
    p.lOrient = 2;
    ksfRotate_Face(&p, 100, 80);
    EXPECT_EQ(faces[0].left, 30);
    EXPECT_EQ(faces[0].top, 10);
    EXPECT_EQ(faces[0].right, 60);
    EXPECT_EQ(faces[0].bottom, 30);
    p.prcFace = &faces[1];
    p.lOrient = 3;
    ksfRotate_Face(&p, 100, 80);
    EXPECT_EQ(faces[1].left, 20);
    EXPECT_EQ(faces[1].top, 70);
    EXPECT_EQ(faces[1].right, 50);
    EXPECT_EQ(faces[1].bottom, 90);

    // 40 x 30 to 20 x 15: the rounded mean of each 2 x 2 block; equal sizes write nothing.
    Arena arena;
    Bytes big = Random(40 * 30, 11), half(20 * 15, 0);
    ASSERT_EQ(
        ksfImageResize_BL_C1(arena.get(), big.data(), 40, 30, 40, half.data(), 20, 15, 20), 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) {
            const int sum = big[size_t(2 * y) * 40 + 2 * x] + big[size_t(2 * y) * 40 + 2 * x + 1]
                + big[size_t(2 * y + 1) * 40 + 2 * x] + big[size_t(2 * y + 1) * 40 + 2 * x + 1];
            ASSERT_EQ(half[size_t(y) * 20 + x], (sum + 2) >> 2) << x << "," << y;
        }
    Bytes same(half.size(), 3);
    ASSERT_EQ(
        ksfImageResize_BL_C1(arena.get(), half.data(), 20, 15, 20, same.data(), 20, 15, 20), 0);
    EXPECT_EQ(same, Bytes(half.size(), 3));
    Bytes up(40 * 30);
    ASSERT_EQ(ksfImageResize_BL_C1(arena.get(), half.data(), 20, 15, 20, up.data(), 40, 30, 40), 0);
    EXPECT_EQ(up[0], half[0]) << "coordinates before the first sample take it whole";
    EXPECT_EQ(up[39], half[19]);
    const MDWord taps[2] = {0u | (128u << 16), 1u};
    const MByte row[3] = {10, 50, 90};
    MByte out[2];
    ksfResize_Bilinear_Piece_X(taps, row, out, 2);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 50);
    Bytes nn(4 * 2, 0);
    ASSERT_EQ(ksfImageResize_NN(arena.get(), big.data(), 40, 40, 30, nn.data(), 4, 4, 2, 2), 0);
    EXPECT_EQ(nn, Bytes(8, 0)) << "two bytes a pixel write nothing";
}

// The background blur of a packed UYVY still with an empty mask (pure effect), beside a
// reference made with OpenCV: box sums over the pairs of the even rows (luma of the first pixel,
// U, V), the truncated reciprocal of each window's area, the second luma the mean of two
// neighbouring firsts, odd rows the mean of the rows around them.
TEST(SoftFocusBlurTest, PackedStillEffectMatchesOpenCvReference)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    const int w = 96, h = 70;
    Arena arena;
    GauBlur* g = nullptr;
    MLong overlap = 0;
    ASSERT_EQ(GB_BlurInitial(arena.get(), &g, w, h, KSF_FORMAT_UYVY, 40, &overlap), 0);
    const int reach = (g->boxSize + 1) / 4;
    Bytes still = Random(size_t(w) * h * 2, 21), original = still;
    Bytes mask(size_t(w) * h, 0);
    KSFPARAM p{};
    p.lEffect = KSF_EFFECT_BLUR;
    p.pMask = mask.data();
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = w;
    p.fScale = 1.0f;
    KSF_OFFSCREEN img{};
    img.lWidth = w;
    img.lHeight = h;
    img.u32PixelArrayFormat = KSF_FORMAT_UYVY;
    img.pixelArray.chunky.lLineBytes = 2 * w;
    img.pixelArray.chunky.pPixel = still.data();
    ASSERT_EQ(ksfSoftFocus_GB_Piece_Full(arena.get(), g, &img, &img, &p), 0);
    MMemFree(arena.get(), p.pWork);
    GB_BlurRelease(arena.get(), g);
    zjx::testing::ScratchDir dir;
    WriteFile(dir.file("in"), original);
    const std::string script
        = "import sys, cv2, numpy as np\n"
          "w,h,r=map(int,sys.argv[3:6])\n"
          "a=np.fromfile(sys.argv[1],np.uint8).reshape(h,w//2,4).astype(np.float64)\n"
          "e=a[0::2]\n"
          "pl=np.stack([e[:,:,1],e[:,:,0],e[:,:,2]],axis=2)\n"
          "k=(2*r+1,2*r+1)\n"
          "s=cv2.boxFilter(pl,-1,k,normalize=False,borderType=cv2.BORDER_CONSTANT)\n"
          "o=cv2.boxFilter(np.ones(pl.shape[:2]),-1,k,normalize=False,borderType=cv2.BORDER_"
          "CONSTANT)\n"
          "m=np.floor(np.rint(s)*np.floor(8388608/np.rint(o))[:,:,None]/8388608).astype(np.int64)\n"
          "y0=m[:,:,0]; nxt=np.concatenate([y0[:,1:],y0[:,-1:]],axis=1)\n"
          "ev=np.stack([m[:,:,1],y0,m[:,:,2],(y0+nxt)//2],axis=2).reshape(m.shape[0],-1)\n"
          "out=np.zeros((h,2*w),np.int64); out[0::2]=ev\n"
          "for y in range(1,h,2):\n"
          "  out[y]=(out[y-1]+out[y+1])//2 if y+1<h else out[y-1]\n"
          "out.astype(np.uint8).tofile(sys.argv[2])\n";
    const std::string cmd = python + " -c '" + script + "' " + dir.file("in") + " "
        + dir.file("ref") + " " + std::to_string(w) + " " + std::to_string(h) + " "
        + std::to_string(reach);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "needs python3-opencv and python3-numpy";
    const Bytes ref = ReadFile(dir.file("ref"), still.size());
    ASSERT_EQ(ref.size(), still.size());
    const auto diff = std::mismatch(still.begin(), still.end(), ref.begin());
    EXPECT_EQ(diff.first, still.end())
        << "first difference at byte " << (diff.first - still.begin());
}

TEST(SoftFocusPrimitivesTest, ImagesMasksAndSelection)
{
    Arena arena;
    KSF_OFFSCREEN img{};
    EXPECT_EQ(ksfImgCreate(arena.get(), &img, 0x50000013, 6, 4), -103) << "chroma width 3";
    ASSERT_EQ(ksfImgCreate(arena.get(), &img, 0x50000013, 8, 4), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img.pixelArray.chunky.pPixel) % 16, 0u);
    ASSERT_EQ(ksfImgSet(&img, 0x1234), 0);
    KSF_OFFSCREEN planes = img;
    ASSERT_EQ(ksfImgChunky2Plannar(&planes), 0);
    EXPECT_EQ(planes.pixelArray.planar.pPlane[1], img.pixelArray.chunky.pPixel + 32);
    EXPECT_EQ(planes.pixelArray.planar.pPlane[2], img.pixelArray.chunky.pPixel + 40);
    EXPECT_EQ(planes.pixelArray.planar.lLineBytes[1], 4);
    KSF_OFFSCREEN again = planes;
    again.pixelArray.planar.lLineBytes[0] = 99;
    ASSERT_EQ(ksfImgChunky2Plannar(&again), 0);
    EXPECT_EQ(again.pixelArray.planar.lLineBytes[0], 99) << "an existing planar view stays";
    EXPECT_EQ(ksfImgGetPixel(&img, 7, 3), 0x343434u);
    KSF_OFFSCREEN copy{};
    ASSERT_EQ(ksfImgCreate(arena.get(), &copy, 0x50000013, 8, 4), 0);
    ASSERT_EQ(ksfImgCpy(&img, &copy), 0);
    EXPECT_EQ(ksfImgGetPixel(&copy, 5, 1), 0x343434u);
    KSF_OFFSCREEN other{};
    ASSERT_EQ(ksfImgCreate(arena.get(), &other, 0x20000013, 8, 4), 0);
    EXPECT_EQ(ksfImgCpy(&img, &other), -101);
    // UYVY at x = 3: U at byte 4, Y at byte 7, V at byte 6.
    MByte line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    KSF_OFFSCREEN uyvy{};
    uyvy.lWidth = 4;
    uyvy.lHeight = 1;
    uyvy.u32PixelArrayFormat = 0x21000013;
    uyvy.pixelArray.chunky.lLineBytes = 8;
    uyvy.pixelArray.chunky.pPixel = line;
    EXPECT_EQ(ksfImgGetPixel(&uyvy, 3, 0), (8u << 16) | (5u << 8) | 7u);
    KSF_MASK m{};
    ASSERT_EQ(ksfMaskCreate(arena.get(), &m, 20, 3), 0);
    EXPECT_EQ(m.lLineBytes, 32);
    ksfMaskSet(&m, 7);
    KSF_MASK n{};
    ASSERT_EQ(ksfMaskCreate(arena.get(), &n, 20, 3), 0);
    m.rtBound = {1, 2, 3, 4};
    ASSERT_EQ(ksfMaskCpy(&m, &n), 0);
    EXPECT_EQ(n.pData[2 * 32 + 19], 7);
    EXPECT_EQ(n.rtBound.bottom, 4);
    KSF_MASK small{};
    ASSERT_EQ(ksfMaskCreate(arena.get(), &small, 19, 3), 0);
    EXPECT_EQ(ksfMaskCpy(&m, &small), -1);
    KSF_OFFSCREEN grey{};
    ksfMask2Img(&m, &grey);
    KSF_MASK back{};
    ksfImg2Mask(&grey, &back);
    EXPECT_EQ(back.pData, m.pData);
    EXPECT_EQ(back.lLineBytes, 32);
    EXPECT_EQ(ksfJMemAlloc_Aligned(arena.get(), 10, 12), nullptr);
    for (KSF_MASK* k : {&m, &n, &small})
        ksfMaskRelease(arena.get(), k);
    for (KSF_OFFSCREEN* k : {&img, &copy, &other})
        ksfImgRelease(arena.get(), k);
    void* all = MMemAlloc(arena.get(), 3990000);
    EXPECT_NE(all, nullptr) << "everything went back to the arena";
    MMemFree(arena.get(), all);

    MByte values[4] = {1, 5, 3, 9};
    EXPECT_EQ(ksfFindMidian(values, 4, 16), 5);
    MByte many[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(ksfFindMidian(many, 9, 16), 5);
    EXPECT_EQ(ksfFindMidian(many, 9, 17), -1);
    const MWord h1[4] = {4, 0, 0, 4}, h2[4] = {1, 1, 1, 1}, h3[5] = {10, 0, 0, 0, 0}, h4[1] = {3};
    EXPECT_EQ(ksfFindHistMidian(h1, 4), 1);
    EXPECT_EQ(ksfFindHistMidian(h2, 4), 1);
    EXPECT_EQ(ksfFindHistMidian(h3, 5), 0);
    EXPECT_EQ(ksfFindHistMidian(h4, 1), 0);
}

TEST(SoftFocusPrimitivesTest, FormatTranslationKnownValues)
{
    auto rec = [](MDWord f, MLong w, MLong h, MLong lb, MByte* p) {
        KSF_OFFSCREEN o{};
        o.lWidth = w;
        o.lHeight = h;
        o.u32PixelArrayFormat = f;
        o.pixelArray.chunky.lLineBytes = lb;
        o.pixelArray.chunky.pPixel = p;
        return o;
    };
    struct Case {
        MByte b, g, r, y, u, v, b2, g2, r2;
    } cases[] = {{255, 255, 255, 255, 128, 128, 255, 255, 255}, {0, 0, 0, 0, 128, 128, 0, 0, 0},
        {128, 128, 128, 128, 128, 128, 128, 128, 128}, {0, 0, 255, 76, 85, 255, 0, 0, 254},
        {255, 0, 0, 29, 255, 107, 254, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.b) << "," << int(c.g) << "," << int(c.r));
        MByte bgr[3] = {c.b, c.g, c.r}, yuv[3] = {}, back[3] = {};
        KSF_OFFSCREEN s = rec(0x00500013, 1, 1, 3, bgr), d = rec(0x00000013, 1, 1, 3, yuv);
        ASSERT_EQ(ksfImgFmtTrans(&s, &d), 0);
        EXPECT_EQ(Bytes(yuv, yuv + 3), (Bytes{c.y, c.u, c.v}));
        KSF_OFFSCREEN b = rec(0x00500013, 1, 1, 3, back);
        ASSERT_EQ(ksfImgFmtTrans(&d, &b), 0);
        EXPECT_EQ(Bytes(back, back + 3), (Bytes{c.b2, c.g2, c.r2}));
    }
    // A red pixel next to a blue one share U 170 and V 181, in pairs and in 8-pixel blocks; a
    // width of 7 leaves the seventh pixel alone.
    MByte row[7 * 3] = {0, 0, 255, 255, 0, 0};
    MByte yuyv[16];
    std::memset(yuyv, 0xEE, sizeof(yuyv));
    KSF_OFFSCREEN s = rec(0x00500013, 7, 1, 21, row), d = rec(0x20000013, 7, 1, 16, yuyv);
    ASSERT_EQ(ksfImgFmtTrans(&s, &d), 0);
    EXPECT_EQ((Bytes(yuyv, yuyv + 4)), (Bytes{76, 170, 29, 181}));
    EXPECT_EQ(yuyv[12], 0xEE) << "the seventh pixel is left out";
    MByte blocks[16] = {};
    MByte eight[8 * 3] = {0, 0, 255, 255, 0, 0};
    KSF_OFFSCREEN s8 = rec(0x00500013, 8, 1, 24, eight), d8 = rec(0x22000013, 8, 1, 16, blocks);
    ASSERT_EQ(ksfImgFmtTrans(&s8, &d8), 0);
    EXPECT_EQ(blocks[8], 170);
    EXPECT_EQ(blocks[12], 181);
    MByte grey = 0;
    KSF_OFFSCREEN g = rec(0x10000011, 1, 1, 1, &grey), red = rec(0x00500013, 1, 1, 3, row);
    ASSERT_EQ(ksfImgFmtTrans(&red, &g), 0);
    EXPECT_EQ(grey, 76);
    MByte untouched[3] = {1, 2, 3};
    KSF_OFFSCREEN u = rec(0x00500013, 1, 1, 3, untouched);
    EXPECT_EQ(ksfImgFmtTrans(&g, &u), -101);
    EXPECT_EQ(Bytes(untouched, untouched + 3), (Bytes{1, 2, 3}));
}

// A skin-coloured face (an ellipse) with a darker skin patch on a background of another colour,
// as packed Y0 U Y1 V: both modes mark the face and leave the background.
TEST(SoftFocusFaceMaskTest, SkinOfFacesMarkedInBothModes)
{
    const int w = 64, h = 48;
    Bytes yuyv(size_t(w) * h * 2);
    auto inFace = [](int x, int y) { // whole pixel pairs, which share their chroma
        x &= ~1;
        return (x - 32) * (x - 32) * 4 / 9 + (y - 24) * (y - 24) < 196; // rx 21, ry 14
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            MByte* p = &yuyv[(size_t(y) * w + x) * 2];
            const bool face = inFace(x, y);
            p[0] = MByte(face ? 150 + (x + y) % 3 : 90);
            p[1] = MByte(
                x % 2 == 0 ? (face ? 110 : 160) : (face ? 150 : 100)); // U at even, V at odd
        }
    Arena arena;
    KSF_OFFSCREEN img{};
    img.lWidth = w;
    img.lHeight = h;
    img.u32PixelArrayFormat = 0x20000013;
    img.pixelArray.chunky.lLineBytes = 2 * w;
    img.pixelArray.chunky.pPixel = yuyv.data();
    const __tag_rect face{8, 6, 56, 42};
    for (const MLong mode : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        KSF_MASK m{};
        ASSERT_EQ(ksfMaskCreate(arena.get(), &m, w, h), 0);
        const KSF_FACEMASKPARAM prm{mode, 1, 1};
        ASSERT_EQ(ksfFaceMaskFromFaceRect(arena.get(), &img, &face, 1, &prm, &m), 0);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const MByte v = m.pData[size_t(y) * m.lLineBytes + x];
                wrong += (v >= 200) != inFace(x, y);
            }
        EXPECT_LE(wrong, 8);
        EXPECT_EQ(ksfFaceMaskFromFaceRect(arena.get(), &img, &face, 0, &prm, &m), 0);
        EXPECT_EQ(std::count(m.pData, m.pData + m.lLineBytes * h, 0), m.lLineBytes * h)
            << "no face: an empty mask";
        ksfMaskRelease(arena.get(), &m);
    }
    KSF_MASK m{};
    ASSERT_EQ(ksfMaskCreate(arena.get(), &m, w, h), 0);
    const KSF_FACEMASKPARAM noStep{1, 0, 1};
    EXPECT_EQ(ksfFaceMaskFromFaceRect(arena.get(), &img, &face, 1, &noStep, &m), -1);
    const __tag_rect background{0, 0, 10, 10};
    const KSF_FACEMASKPARAM one{1, 1, 1};
    EXPECT_EQ(ksfFaceMaskFromFaceRect(arena.get(), &img, &background, 1, &one, &m), -1001)
        << "no skin seeds";
    ksfMaskRelease(arena.get(), &m);
    // Distances: twice the squared U difference, four times the squared V one, Y squared / 32.
    EXPECT_EQ(_GetDist(0x000000u, 0x0000000Au), 400);
    EXPECT_EQ(255 - _GetDist(0x0u, (0u << 16) | (9u << 8) | 1u), 255 - 166);
}

TEST(SoftFocusHeadBodyTest, PolygonsFromFeaturePointsAndTheirLabels)
{
    __tag_point v[32];
    MLong n = 0;
    const __tag_rect line{10, 20, 10, 40};
    ksfBodyRegionPoly(&line, 50, v, &n);
    ASSERT_EQ(n, 3) << "a body rectangle of zero width";
    EXPECT_EQ(v[1].x, 10);
    EXPECT_EQ(v[1].y, 50);
    const __tag_rect wide{0, 0, 16, 10};
    ksfBodyRegionPoly(&wide, 30, v, &n);
    EXPECT_EQ(v[2].x - v[1].x, 2) << "width 16: a vertex every second column";
    EXPECT_EQ(v[n - 2].y, 30);
    EXPECT_EQ(v[n - 1].x, 0);
    for (MLong k = 1; k + 2 < n; ++k)
        EXPECT_LE(v[k].y, v[0].y) << "the upper half of the ellipse";

    // A face of width L = 40 around (80, 60) in a 160 x 160 working image: points as the feature
    // step leaves them (15 from the detector, 11 derived).
    Arena arena;
    const int W = 160, H = 160;
    Bytes mask(size_t(W) * H, 0);
    KSFPARAM p{};
    p.pMask = mask.data();
    p.lWorkWidth = W;
    p.lWorkHeight = H;
    p.lMaskLineBytes = W;
    __tag_point P[26] = {{62, 55}, {66, 53}, {70, 53}, {74, 55}, {86, 55}, {90, 53}, {94, 53},
        {98, 55}, {70, 75}, {80, 73}, {90, 75}, {80, 78}, {58, 62}, {102, 62}, {80, 90}, {56, 55},
        {104, 55}, {66, 70}, {94, 70}, {56, 48}, {104, 48}, {58, 42}, {102, 42}, {80, 35}, {80, 53},
        {80, 96}};
    KSFHEADREG head{};
    KSFBODYREG body{};
    ASSERT_EQ(ksfHeadBodyDefine(arena.get(), &p, 40, 50, P, &head, &body), 0);
    EXPECT_EQ(head.poly[0].lPointNum, 6);
    EXPECT_EQ(head.poly[1].lPointNum, 12);
    EXPECT_LE(head.poly[3].rcBound.bottom, P[14].y) << "head polygon 3 stops at the neck row";
    ASSERT_EQ(ksfHeadBodyFill(arena.get(), &p, &head, &body), 0);
    EXPECT_EQ(mask[size_t(60) * W + 80], 255) << "inside the face outline";
    EXPECT_EQ(mask[size_t(40) * W + 80], 210) << "the head around it";
    EXPECT_EQ(mask[size_t(120) * W + 80], 255) << "the body's core";
    EXPECT_EQ(mask[size_t(5) * W + 5], 0);
    EXPECT_EQ(mask[size_t(150) * W + 2], 35) << "the outer body polygon";
    MMemFree(arena.get(), head.poly[0].pPoints);
    const MByte run[8] = {0, 0, 1, 1, 1, 0, 1, 1};
    EXPECT_EQ(ksfFineSkinEdge(run, 8, 8, 3, 0, 1), 4);
    EXPECT_EQ(ksfFineSkinEdge(run, 8, 8, 3, 0, 0), 2);
    EXPECT_EQ(ksfFineSkinEdge(run, 8, 8, 6, 0, 1), 7) << "a run reaching the last column";
    EXPECT_EQ(ksfFineSkinEdge(run, 8, 8, 1, 0, 1), -1);
    EXPECT_EQ(ksfFineSkinEdge(run, 8, 8, 5, 0, 0), 6);
}

// The toolkit's sample arithmetic: saturation by type, the type checks, and scaling.
TEST(SoftFocusToolkitTest, SampleArithmeticSaturatesByType)
{
    const MByte u1[4] = {200, 10, 0, 255}, u2[4] = {10, 200, 0, 0};
    const int8_t s1[4] = {100, -100, 5, -128}, s2[4] = {100, -100, -10, 1};
    int8_t d8[4]{};
    ASSERT_EQ(ksfImgSubtract(u1, 4, 0x10, u2, 4, 0x10, d8, 4, 0x110, 4, 1), 0);
    EXPECT_EQ(std::vector<int>(d8, d8 + 4), (std::vector<int>{127, -128, 0, 127}));
    ASSERT_EQ(ksfImgSubtract(s1, 4, 0x110, s2, 4, 0x110, d8, 4, 0x110, 4, 1), 0);
    EXPECT_EQ(std::vector<int>(d8, d8 + 4), (std::vector<int>{0, 0, 15, -128}));
    MByte du[4]{};
    EXPECT_EQ(ksfImgSubtract(u1, 4, 0x10, u2, 4, 0x10, du, 4, 0x10, 4, 1), -701);
    ASSERT_EQ(ksfImgAdd(u1, 4, 0x10, s2, 4, 0x110, du, 4, 0x10, 4, 1), 0);
    EXPECT_EQ(Bytes(du, du + 4), (Bytes{255, 0, 0, 255}));
    ASSERT_EQ(ksfImgAdd(s1, 4, 0x110, s2, 4, 0x110, d8, 4, 0x110, 4, 1), 0);
    EXPECT_EQ(std::vector<int>(d8, d8 + 4), (std::vector<int>{127, -128, -5, -127}));
    EXPECT_EQ(ksfImgAdd(u1, 4, 0x10, u2, 4, 0x10, du, 4, 0x10, 4, 1), -701);
    // Scaling about an offset, about 0, and the unchanged gain of 256.
    ASSERT_EQ(ksfImgMulti(u1, 4, 0x10, du, 4, 0x10, 4, 1, 100, 512), 0);
    EXPECT_EQ(Bytes(du, du + 4), (Bytes{255, 0, 0, 255}));
    ASSERT_EQ(ksfImgMulti(u1, 4, 0x10, du, 4, 0x10, 4, 1, 0, 128), 0);
    EXPECT_EQ(Bytes(du, du + 4), (Bytes{100, 5, 0, 128}));
    ASSERT_EQ(ksfImgMulti(s1, 4, 0x110, d8, 4, 0x110, 4, 1, 0, 384), 0);
    EXPECT_EQ(std::vector<int>(d8, d8 + 4), (std::vector<int>{127, -128, 8, -128}));
    EXPECT_EQ(ksfImgMulti(u1, 4, 0x10, d8, 4, 0x110, 4, 1, 5, 300), -701);
    // Type conversion: 8-bit samples widened to 16 bits after offset and gain.
    int16_t d16[4]{};
    ASSERT_EQ(ksfImgTune(s1, 4, 0x110, d16, 4, 0x120, 4, 1, -28, 512), 0);
    EXPECT_EQ(std::vector<int>(d16, d16 + 4), (std::vector<int>{144, -256, -46, -312}));
    ASSERT_EQ(ksfImgTune(u1, 4, 0x10, du, 4, 0x10, 4, 1, 0, 256), 0);
    EXPECT_EQ(Bytes(du, du + 4), Bytes(u1, u1 + 4)) << "same type, no offset, unit gain: a copy";
}

// A blurred strip put into a packed Y0 U Y1 V image in place: rows outside the subject box
// take the strip, pairs inside are kept, blended or replaced by their mask bytes, and the
// overlap rows are left for the next strip.
TEST(SoftFocusCompositeTest, StripIntoPackedImageThroughMask)
{
    const MLong W = 8, lb = 16;
    Bytes image(size_t(lb) * 6, 200), strip(size_t(lb) * 4, 100), mask(size_t(8) * 4, 0);
    KSFPARAM p{};
    p.rcSubject = {2, 2, 5, 5}; // pairs 2..5 (right 5 rounds up to 6) on rows 2..4
    for (MLong y = 0; y < 4; ++y) {
        mask[size_t(y) * 8 + 2] = 255;
        mask[size_t(y) * 8 + 3] = 255;
        mask[size_t(y) * 8 + 4] = 128;
        mask[size_t(y) * 8 + 5] = 0;
    }
    CaculateYuy2(strip.data(), 1, 5, &p, image.data(), lb, mask.data(), 8, 1, W);
    auto px = [&](MLong x, MLong y, int k) { return int(image[size_t(y) * lb + 2 * x + k]); };
    EXPECT_EQ(px(0, 0, 0), 200) << "row 0 is not in the strip";
    EXPECT_EQ(px(3, 1, 0), 100) << "row 1 lies above the subject: the strip's row";
    EXPECT_EQ(px(0, 2, 0), 100) << "left of the subject";
    EXPECT_EQ(px(7, 3, 1), 100) << "right of the subject";
    EXPECT_EQ(px(2, 2, 0), 200) << "a pair of subject keeps the image";
    EXPECT_EQ(px(3, 3, 1), 200);
    // Mask 128 and 0: Y0 with 128, U and V with 64, Y1 with 0.
    EXPECT_EQ(px(4, 2, 0), (100 * 256 + 100 * 128) >> 8);
    EXPECT_EQ(px(4, 2, 1), (100 * 256 + 100 * 64) >> 8);
    EXPECT_EQ(px(5, 2, 0), 100);
    EXPECT_EQ(px(4, 4, 0), 200) << "row 4 is an overlap row, left to the next strip";
    EXPECT_EQ(px(0, 5, 0), 200);
}

// Background replacement of a whole YUY2 still: the input's bytes go over the caller's
// background where the subject is (Y by its own pixel's weight, U and V by the pair's mean,
// each above 63); another effect in the record is refused with 2 and writes nothing.
TEST(SoftFocusCompositeTest, BackgroundReplacementCopiesTheSubjectsBytes)
{
    Arena arena;
    const MLong W = 8, H = 4, lb = 2 * W;
    Bytes input(size_t(lb) * H), output(size_t(lb) * H, 7), mask(size_t(W) * H, 0);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = MByte(100 + i);
    for (MLong y = 0; y < H; ++y) {
        mask[size_t(y) * W + 2] = 255;
        mask[size_t(y) * W + 3] = 255;
        mask[size_t(y) * W + 4] = 255; // its partner 5 is background: U, V by (255 + 0) / 2
    }
    KSFPARAM p{};
    p.pMask = mask.data();
    p.lWorkWidth = W;
    p.lWorkHeight = H;
    p.lMaskLineBytes = W;
    p.fScale = 1.0f;
    KSF_OFFSCREEN in{}, out{};
    in.lWidth = out.lWidth = W;
    in.lHeight = out.lHeight = H;
    in.u32PixelArrayFormat = out.u32PixelArrayFormat = KSF_FORMAT_YUY2;
    in.pixelArray.chunky.lLineBytes = out.pixelArray.chunky.lLineBytes = lb;
    in.pixelArray.chunky.pPixel = input.data();
    out.pixelArray.chunky.pPixel = output.data();
    p.lEffect = KSF_EFFECT_BLUR;
    EXPECT_EQ(ksfChangeBG_Piece_Full(arena.get(), &in, &out, &p), 2);
    EXPECT_EQ(std::count(output.begin(), output.end(), 7), MLong(output.size()));
    p.lEffect = KSF_EFFECT_REPLACE;
    ASSERT_EQ(ksfChangeBG_Piece_Full(arena.get(), &in, &out, &p), 0);
    for (MLong y = 0; y < H; ++y)
        for (MLong b = 0; b < lb; ++b) {
            const MLong x = b / 2; // the pixel of a luma byte, or the pair's first pixel
            const bool luma = (b & 1) == 0;
            const bool copied = luma ? (x >= 2 && x <= 4) : (b >= 4 && b < 12);
            const size_t at = size_t(y * lb + b);
            EXPECT_EQ(output[at], copied ? input[at] : 7) << "row " << y << " byte " << b;
        }
    KSF_OFFSCREEN uyvy = in;
    uyvy.u32PixelArrayFormat = KSF_FORMAT_UYVY;
    EXPECT_EQ(ksfSoftFocus_Blur(arena.get(), nullptr, &uyvy, &out, &p), 3);
    MMemFree(arena.get(), p.pWork);
}

// A still handed in strips (each starting the record's overlap rows above the end of the one
// before) gives the same bytes as the whole still at once: box state and carried rows join the
// strips without a seam, and the subject is put back through the mask strip by strip. Steps of
// one row, odd and even steps, a longer last strip, BGR24 with odd sizes and 4:2:0; the gaussian
// blur and the motion blur in every direction (rows left for the next strip going down, rows
// carried from the strip before going up).
TEST(SoftFocusBlurTest, StillInStripsEqualsWholeStill)
{
    struct Case {
        MLong effect, direction;
        MDWord format;
        int w, h, strength;
        std::vector<int> steps; // rows each strip moves on; the last strip takes the rest
    };
    std::vector<Case> cases = {
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_BGR24, 61, 97, 30, {1, 1, 1}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_BGR24, 61, 97, 30, {7, 1, 13, 5}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_BGR24, 64, 90, 10, {40}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_BGR24, 45, 77, 50, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_NV21, 64, 96, 30, {2, 2, 6}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_NV21, 64, 96, 10, {10, 24, 14}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_UYVY, 62, 96, 30, {2, 2, 6}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_YUY2, 64, 90, 10, {12, 24, 14}},
        {KSF_EFFECT_BLUR, 0, KSF_FORMAT_YUY2, 64, 90, 30, {40}},
    };
    for (MLong d = 1; d <= 8; ++d) {
        cases.push_back({KSF_EFFECT_MOTION, d, KSF_FORMAT_BGR24, 61, 97, 9, {1, 5, 17, 3}});
        cases.push_back({KSF_EFFECT_MOTION, d, KSF_FORMAT_NV21, 64, 96, 8, {2, 12, 30}});
        cases.push_back({KSF_EFFECT_MOTION, d, KSF_FORMAT_I420, 64, 96, 12, {4, 2, 26}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
            << "effect " << c.effect << " direction " << c.direction << " format " << c.format
            << " " << c.w << "x" << c.h << " strength " << c.strength);
        Arena arena;
        // One-plane layouts (BGR24, packed 4:2:2) are handled as "bgr" below.
        const bool bgr = c.format == KSF_FORMAT_BGR24 || c.format == KSF_FORMAT_UYVY
            || c.format == KSF_FORMAT_YUY2;
        const int lb = c.format == KSF_FORMAT_BGR24 ? 3 * c.w : bgr ? 2 * c.w : c.w;
        const size_t bytes = bgr ? size_t(lb) * c.h : size_t(lb) * c.h * 3 / 2;
        const Bytes still = Random(bytes, unsigned(c.w + c.h));
        // A feathered disc at half size: the resizer enlarges it strip by strip.
        const int mw = c.w / 2, mh = c.h / 2, mlb = (mw + 3) & ~3;
        Bytes mask(size_t(mlb) * mh, 0);
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x) {
                const int d2 = (x - mw / 2) * (x - mw / 2) + (y - mh / 2) * (y - mh / 2);
                const int r2 = (mw / 4) * (mw / 4);
                mask[size_t(y) * mlb + x] = d2 < r2 ? 255 : d2 < 2 * r2 ? MByte(100) : 0;
            }
        auto param = [&] {
            KSFPARAM p{};
            p.lEffect = c.effect;
            p.pMask = mask.data();
            p.lWorkWidth = mw;
            p.lWorkHeight = mh;
            p.lMaskLineBytes = mlb;
            p.fScale = float(mw) / float(c.w);
            return p;
        };
        auto image = [&](MByte* base, int first, int rows) {
            KSF_OFFSCREEN img{};
            img.lWidth = c.w;
            img.lHeight = rows;
            img.u32PixelArrayFormat = c.format;
            if (bgr) {
                img.pixelArray.chunky.lLineBytes = lb;
                img.pixelArray.chunky.pPixel = base + size_t(first) * lb;
            } else {
                img.pixelArray.planar.lLineBytes[0] = img.pixelArray.planar.lLineBytes[1] = lb;
                img.pixelArray.planar.pPlane[0] = base + size_t(first) * lb;
                img.pixelArray.planar.pPlane[1] = base + size_t(c.h) * lb + size_t(first / 2) * lb;
                if (c.format == KSF_FORMAT_I420) {
                    const size_t half = size_t(lb / 2);
                    img.pixelArray.planar.lLineBytes[1] = MLong(half);
                    img.pixelArray.planar.pPlane[1]
                        = base + size_t(c.h) * lb + size_t(first / 2) * half;
                    img.pixelArray.planar.pPlane[2] = base + size_t(c.h) * lb
                        + size_t(c.h / 2) * half + size_t(first / 2) * half;
                }
            }
            return img;
        };
        MLong overlap = 0;
        void* g = nullptr;
        auto create = [&] {
            if (c.effect == KSF_EFFECT_BLUR)
                return GB_BlurInitial(arena.get(), reinterpret_cast<GauBlur**>(&g), c.w, c.h,
                    MLong(c.format), c.strength, &overlap);
            return MB_BlurInitial(arena.get(), reinterpret_cast<MBlur**>(&g), c.w, c.h,
                MLong(c.format), c.direction, c.strength, &overlap);
        };
        auto release = [&] {
            if (c.effect == KSF_EFFECT_BLUR)
                GB_BlurRelease(arena.get(), static_cast<GauBlur*>(g));
            else
                MB_BlurRelease(arena.get(), static_cast<MBlur*>(g));
        };
        ASSERT_EQ(create(), 0);
        Bytes whole = still, input = still;
        KSFPARAM pw = param();
        KSF_OFFSCREEN wi = image(input.data(), 0, c.h), wo = image(whole.data(), 0, c.h);
        ASSERT_EQ(ksfSoftFocus_Blur(arena.get(), g, &wi, &wo, &pw), 0);
        MMemFree(arena.get(), pw.pWork);
        release();
        g = nullptr;
        ASSERT_EQ(create(), 0);
        // Every output strip is a fresh buffer, as for a caller that never holds the whole
        // still; the rows a strip finishes (all but the overlap, all in the last) are kept.
        Bytes strips(bytes, 0xEE);
        KSFPARAM ps = param();
        int first = 0;
        for (size_t i = 0; i <= c.steps.size(); ++i) {
            const bool last = i == c.steps.size();
            const int rows = last ? c.h - first : c.steps[i] + int(overlap);
            Bytes fresh(bytes, 0x11);
            KSF_OFFSCREEN si = image(input.data(), first, rows);
            KSF_OFFSCREEN so = image(fresh.data(), first, rows);
            ASSERT_EQ(ksfSoftFocus_Blur(arena.get(), g, &si, &so, &ps), 0) << "strip " << i;
            const int done = last ? rows : rows - int(overlap);
            for (int y = first; y < first + done; ++y)
                std::copy_n(
                    fresh.begin() + ptrdiff_t(y) * lb, lb, strips.begin() + ptrdiff_t(y) * lb);
            // Chroma rows: one line of pairs (4:2:0 semi-planar) or a U and a V line.
            const ptrdiff_t chromaLine = c.format == KSF_FORMAT_I420 ? lb / 2 : lb;
            const ptrdiff_t planeBytes = ptrdiff_t(c.h / 2) * chromaLine;
            for (int y = first / 2; !bgr && y < (first + done) / 2; ++y)
                for (ptrdiff_t at = ptrdiff_t(c.h) * lb + y * chromaLine; at < ptrdiff_t(bytes);
                     at += planeBytes)
                    std::copy_n(fresh.begin() + at, chromaLine, strips.begin() + at);
            first += done;
        }
        EXPECT_EQ(c.effect == KSF_EFFECT_BLUR ? static_cast<GauBlur*>(g)->pieceState
                                              : static_cast<MBlur*>(g)->pieceState,
            4);
        EXPECT_EQ(input, still); // the input strips are read only
        const auto diff = std::mismatch(strips.begin(), strips.end(), whole.begin());
        EXPECT_EQ(diff.first, strips.end())
            << "first difference at byte " << (diff.first - strips.begin());
        // The subject's centre is the input, the background the blur.
        const size_t centre = size_t(c.h / 2) * lb + size_t(lb / 2);
        EXPECT_EQ(strips[centre], still[centre]);
        const auto left = ptrdiff_t(centre) - ptrdiff_t(lb / 2);
        EXPECT_NE(Bytes(strips.begin() + left, strips.begin() + left + lb / 8),
            Bytes(still.begin() + left, still.begin() + left + lb / 8));
        MMemFree(arena.get(), ps.pWork);
        release();
    }
}

// Strips that cannot continue the pass are refused with 2 and leave the record's place alone:
// another width, a strip no longer than the overlap, a strip running past the image, anything
// after the last strip; the same buffer as input and output is refused by the strip pass.
TEST(SoftFocusBlurTest, StripsThatCannotContinueAreRefused)
{
    Arena arena;
    const int w = 40, h = 60;
    GauBlur* g = nullptr;
    MLong overlap = 0;
    ASSERT_EQ(GB_BlurInitial(arena.get(), &g, w, h, KSF_FORMAT_BGR24, 10, &overlap), 0);
    Bytes input = Random(size_t(3 * w) * h, 5), output(input.size());
    Bytes mask(size_t(w) * h, 0);
    KSFPARAM p{};
    p.lEffect = KSF_EFFECT_BLUR;
    p.pMask = mask.data();
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = w;
    p.fScale = 1.0f;
    auto strip = [&](MByte* base, int first, int rows, int width) {
        KSF_OFFSCREEN img{};
        img.lWidth = width;
        img.lHeight = rows;
        img.u32PixelArrayFormat = KSF_FORMAT_BGR24;
        img.pixelArray.chunky.lLineBytes = 3 * w;
        img.pixelArray.chunky.pPixel = base + size_t(first) * 3 * w;
        return img;
    };
    struct Bad {
        int first, rows, width;
    };
    for (const Bad b : {Bad{0, 20, w - 2}, Bad{0, int(overlap), w}}) {
        KSF_OFFSCREEN i = strip(input.data(), b.first, b.rows, b.width);
        KSF_OFFSCREEN o = strip(output.data(), b.first, b.rows, b.width);
        EXPECT_EQ(ksfSoftFocus_Blur(arena.get(), g, &i, &o, &p), 2) << b.rows << " " << b.width;
        EXPECT_EQ(g->doneRows, 0);
    }
    KSF_OFFSCREEN same = strip(input.data(), 0, 30, w);
    EXPECT_EQ(ksfSoftFocus_Blur(arena.get(), g, &same, &same, &p), 2);
    EXPECT_EQ(g->doneRows, 0);
    MMemFree(arena.get(), p.pWork);
    p.pWork = nullptr;
    GB_BlurRelease(arena.get(), g);
    g = nullptr;
    ASSERT_EQ(GB_BlurInitial(arena.get(), &g, w, h, KSF_FORMAT_BGR24, 10, &overlap), 0);
    KSF_OFFSCREEN i0 = strip(input.data(), 0, 30, w), o0 = strip(output.data(), 0, 30, w);
    ASSERT_EQ(ksfSoftFocus_Blur(arena.get(), g, &i0, &o0, &p), 0);
    const int next = 30 - int(overlap);
    KSF_OFFSCREEN past = strip(input.data(), next, h - next + 2, w);
    KSF_OFFSCREEN pastOut = strip(output.data(), next, h - next + 2, w);
    EXPECT_EQ(ksfSoftFocus_Blur(arena.get(), g, &past, &pastOut, &p), 2);
    EXPECT_EQ(g->doneRows, next);
    KSF_OFFSCREEN i1 = strip(input.data(), next, h - next, w);
    KSF_OFFSCREEN o1 = strip(output.data(), next, h - next, w);
    ASSERT_EQ(ksfSoftFocus_Blur(arena.get(), g, &i1, &o1, &p), 0);
    EXPECT_EQ(g->pieceState, 4);
    EXPECT_EQ(ksfSoftFocus_Blur(arena.get(), g, &i1, &o1, &p), 2); // the image is finished
    MMemFree(arena.get(), p.pWork);
    GB_BlurRelease(arena.get(), g);
}
