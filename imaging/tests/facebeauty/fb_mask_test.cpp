// Masks and the skin masks beside plain references: erosion and dilation, connected
// components against a breadth-first labelling, ranges, union and difference, the seed grid's
// ellipse, and the skin mask's clean-up of stray components.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "fb_skin.h"

namespace {

using Arena = imagingtest::Arena<2000000>;

// Ties a mask to the arena it was created from, so the destructor can hand the cells back. An
// instance must therefore be declared after its Arena and die before it. It starts with zeroed
// cells and a rectangle over the whole mask, right and bottom exclusive; tests that need a
// narrower rectangle set it themselves.
struct OwnedMask {
    MHandle arena;
    fb15Mask m{};
    OwnedMask(MHandle a, int w, int h) : arena(a)
    {
        // EXPECT rather than ASSERT, because gtest's fatal macros return from the enclosing
        // function and cannot be used in a constructor. A failed create is reported, but the lines
        // below still run.
        EXPECT_EQ(fb15MaskCreate(a, &m, w, h), 0);
        fb15MaskSet(&m, 0);
        m.left = m.top = 0;
        m.right = w;
        m.bottom = h;
    }
    ~OwnedMask() { fb15MaskRelease(arena, &m); }
    // Steps by lineBytes, not by width, since a row may be longer than its visible cells. There is
    // no bounds check, so callers must keep x and y inside the mask.
    MByte& at(int x, int y) { return m.data[y * m.lineBytes + x]; }
};

} // namespace

TEST(FaceBeautyMaskTest, ErosionAndDilationMatchAPlainWindowReference)
{
    Arena arena;
    std::mt19937 rng(3);
    const int w = 29, h = 17;
    OwnedMask src(arena.get(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.at(x, y) = MByte(rng() % 4 == 0 ? 0 : 40 + rng() % 200);
    for (int k : {3, 5}) {
        for (bool erode : {true, false}) {
            SCOPED_TRACE(testing::Message() << k << (erode ? " erode" : " dilate"));
            OwnedMask dst(arena.get(), w, h);
            ASSERT_EQ(erode ? fb15MaskErode(arena.get(), &src.m, &dst.m, k)
                            : fb15MaskDilate(arena.get(), &src.m, &dst.m, k),
                0);
            const int s = k / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int want = src.at(x, y);
                    // Cells outside this range are expected to be copied. The border is one cell
                    // wider on the right and bottom: with w = 29 and k = 5, s is 2 and columns
                    // 2..25 are filtered, while 0, 1 and 26..28 keep their source value.
                    if (y >= s && y <= h - s - 2 && x >= s && x <= w - s - 2) {
                        // Neutral starting values: 255 cannot lower a minimum and 0 cannot raise a
                        // maximum, so the window alone decides.
                        want = erode ? 255 : 0;
                        for (int dy = -s; dy <= s; ++dy)
                            for (int dx = -s; dx <= s; ++dx)
                                want = erode ? std::min(want, int(src.at(x + dx, y + dy)))
                                             : std::max(want, int(src.at(x + dx, y + dy)));
                    }
                    ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
                }
            // In place gives the same cells.
            OwnedMask same(arena.get(), w, h);
            ASSERT_EQ(fb15MaskCpy(&src.m, &same.m), 0);
            ASSERT_EQ(erode ? fb15MaskErode(arena.get(), &same.m, &same.m, k)
                            : fb15MaskDilate(arena.get(), &same.m, &same.m, k),
                0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(same.at(x, y), dst.at(x, y));
        }
    }
}

TEST(FaceBeautyMaskTest, ComponentsComeOnceEachInScanOrderAsABreadthFirstLabellingFindsThem)
{
    Arena arena;
    std::mt19937 rng(8);
    const int w = 40, h = 30;
    OwnedMask m(arena.get(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at(x, y) = MByte(rng() % 3 == 0 ? 2 * (32 + rng() % 100) : 0);
    // Reference: 4-connected components of nonzero cells, numbered in scan order.
    std::vector<int> label(w * h, 0), sizes = {0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (m.at(x, y) == 0 || label[y * w + x] != 0)
                continue;
            const int id = int(sizes.size());
            sizes.push_back(0);
            std::deque<std::pair<int, int>> q = {{x, y}};
            // Labelled when queued, not when taken out; otherwise two neighbours could queue the
            // same cell and it would be counted twice. The push below follows the same rule.
            label[y * w + x] = id;
            while (!q.empty()) {
                auto [cx, cy] = q.front();
                q.pop_front();
                ++sizes[id];
                // Side neighbours only: cells that touch just at a corner belong to different
                // components.
                const int nb[4][2] = {{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}};
                for (const auto& n : nb)
                    if (n[0] >= 0 && n[1] >= 0 && n[0] < w && n[1] < h && m.at(n[0], n[1]) != 0
                        && label[n[1] * w + n[0]] == 0) {
                        label[n[1] * w + n[0]] = id;
                        q.push_back({n[0], n[1]});
                    }
            }
        }
    // Each component alone in the component mask, whether the whole mask is cleared before each
    // one or only where the one before lay.
    OwnedMask c(arena.get(), w, h);
    for (const bool carried : {false, true}) {
        SCOPED_TRACE(carried ? "cleared where the last one lay" : "cleared whole");
        // Both passes walk the same m, so this runs before each of them.
        fb15ClearMaskFlag(&m.m);
        // Starts as the whole mask because c still holds the last component of the first pass. It
        // lives outside the lambda so that each call receives the rectangle as the call before
        // left it.
        fb15Rect dirty{0, 0, w, h};
        auto next = [&](MLong* row, MLong* sum) {
            return carried ? fb15CatchNextComponent(arena.get(), &m.m, &c.m, row, sum, &dirty)
                           : fb15CatchEachConnectedMask(arena.get(), &m.m, &c.m, row, sum);
        };
        // row is carried from call to call and must not be reset inside the loop: it lets the
        // search continue, so the components arrive in the order of the reference ids.
        MLong row = 0, sum = 0;
        for (size_t id = 1; id < sizes.size(); ++id) {
            const MLong n = next(&row, &sum);
            ASSERT_EQ(n, sizes[id]) << id;
            // The component mask holds exactly the reference component's cells.
            MLong s = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool mine = label[y * w + x] == int(id);
                    ASSERT_EQ(c.at(x, y) != 0, mine) << x << "," << y;
                    if (mine)
                        s += c.at(x, y);
                }
            // s is added up from the component mask itself, so this ties the reported sum to the
            // cells actually written there.
            EXPECT_EQ(sum, s);
        }
        // With every component taken, a further call returns 0. It also passes a null sum.
        EXPECT_EQ(next(&row, nullptr), 0);
    }
}

TEST(FaceBeautyMaskTest, RangesUnionDifferenceAndCentre)
{
    Arena arena;
    OwnedMask a(arena.get(), 8, 6), b(arena.get(), 8, 6);
    a.at(7, 2) = 100;
    a.at(3, 1) = 50;
    // The set cells are (7, 2) and (3, 1). An exclusive right edge would be 8, but it stops at 7;
    // the bottom edge is the usual last row plus one, 2 + 1 = 3.
    fb15MaskRange(&a.m);
    EXPECT_EQ(a.m.left, 3);
    EXPECT_EQ(a.m.top, 1);
    EXPECT_EQ(a.m.right, 7) << "limited to width - 1";
    EXPECT_EQ(a.m.bottom, 3);
    const MByte row[6] = {0, 10, 70, 64, 3, 0};
    // The low half is the first index that reaches the threshold and the high half is one past the
    // last. Here 70 at index 2 and 64 at index 3 qualify, so a value equal to the threshold
    // counts.
    EXPECT_EQ(fb15MaskLineRange(row, 6, 64), (4u << 16) | 2u);
    // When nothing reaches the threshold, the first index is the length, 6, and the end is 0, so
    // an empty range shows as first > end.
    EXPECT_EQ(fb15MaskLineRange(row, 6, 200), 6u);
    // Union: the larger value over the operand's rectangle, rectangles joined.
    b.at(3, 1) = 90;
    b.at(0, 5) = 20;
    b.m.left = 0;
    b.m.top = 1;
    b.m.right = 4;
    b.m.bottom = 6;
    // a is both operand and destination. At (3, 1) the larger of 50 and 90 wins, and a's rectangle
    // grows from left 3, bottom 3 to left 0, bottom 6.
    fb15MaskUnion(&b.m, &a.m, &a.m);
    EXPECT_EQ(a.at(3, 1), 90);
    EXPECT_EQ(a.at(0, 5), 20);
    EXPECT_EQ(a.m.left, 0);
    EXPECT_EQ(a.m.bottom, 6);
    // Difference: a - b where b is nonzero and smaller, else 0.
    OwnedMask d(arena.get(), 8, 6);
    // At (3, 1) both masks hold 90, so b is not smaller and the result is 0. At (7, 2) b is 0 and
    // the cell lies outside b's rectangle; a's 100 comes through unchanged.
    fb15MaskSub(&a.m, &b.m, &d.m);
    EXPECT_EQ(d.at(3, 1), 0);
    EXPECT_EQ(d.at(7, 2), 100);
    OwnedMask e(arena.get(), 4, 4);
    e.at(1, 1) = 10;
    e.at(3, 3) = 30;
    EXPECT_EQ(fb15MaskCenter(&e.m), (2u << 16) | 2u);
    OwnedMask other(arena.get(), 5, 4);
    // Widths 4 and 5 differ, and a copy between masks of different size is refused with -1.
    EXPECT_EQ(fb15MaskCpy(&e.m, &other.m), -1);
}

TEST(FaceBeautySkinTest, SeedGridTakesTheEllipseBoundaryAndSkinColoursOnly)
{
    Arena arena;
    fb15Image img{};
    ASSERT_EQ(fb15ImgCreate(arena.get(), &img, FB_YUV3, 64, 64), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            fb15ImgSetPixel(&img, x, y, 0xa06ea0u); // Y 160, U 110, V 160: skin
    // A 32 x 32 box sampled every 2 cells has 16 x 16 = 256 nodes, so the arrays hold even a full
    // grid. The list is initialised with pointers and a count only, so the caller has to provide
    // enough room.
    fb15SeedPoint points[256];
    MDWord colours[256];
    fb15SeedList list = {points, colours, 0};
    // Face 0..32 with margin 0: steps 2, centre 16, half axes 16; the grid samples every other
    // cell of the box and keeps those of the ellipse, the edge ones included.
    const fb15Rect face = {0, 0, 32, 32};
    ASSERT_EQ(_GenerateSeeds(&img, &face, &list, 0), 0);
    int expected = 0;
    bool edge = false;
    for (int y = 0; y < 32; y += 2)
        for (int x = 0; x < 32; x += 2) {
            // Fixed point with 1.0 as 2^30. The squared half axis is 256, which divides it
            // exactly, so v == one is an exact test: at (16, 0), 2^22 * 256 = 2^30.
            const int64_t one = int64_t(1) << 30, i = one / 256;
            const int64_t v = i * (y - 16) * (y - 16) + i * (x - 16) * (x - 16);
            expected += v <= one;
            edge |= v == one;
        }
    // Makes sure the reference really has a node on the boundary; without one the count could not
    // tell <= from <.
    EXPECT_TRUE(edge);
    EXPECT_EQ(list.count, expected);
    EXPECT_EQ(points[0].y, 0);
    EXPECT_EQ(points[0].x, 16) << "the top of the ellipse, exactly on its boundary";
    EXPECT_EQ(colours[0], 0xa06ea0u);
    // No skin colour in the grid: -1001; a face of width 0: an empty list and 0.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            fb15ImgSetPixel(&img, x, y, 0xa09670u); // U 150 above V 112
    EXPECT_EQ(_GenerateSeeds(&img, &face, &list, 2), FB_ERR_NO_SKIN);
    const fb15Rect thin = {10, 0, 10, 32};
    EXPECT_EQ(_GenerateSeeds(&img, &thin, &list, 2), 0);
    EXPECT_EQ(list.count, 0);
    fb15ImgRelease(arena.get(), &img);
    MByte hue = 0;
    fb15YUV2Hue(0, 128, 0, &hue);
    EXPECT_EQ(hue, 255) << "R = 0";
    fb15YUV2Hue(128, 128, 128, &hue);
    EXPECT_EQ(hue, 255) << "R <= G";
    // Entries are truncated reciprocals scaled by 2^25, so a division can be done as a
    // multiplication and a shift.
    EXPECT_EQ(g_pi32DivTable[3], (1 << 25) / 3);
}

TEST(FaceBeautySkinTest, SkinMaskKeepsTheFaceAndDropsAStrayLine)
{
    Arena arena;
    fb15Image img{};
    const int w = 160, h = 120;
    ASSERT_EQ(fb15ImgCreate(arena.get(), &img, FB_YUV3, w, h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Centre (50, 55) with half axes 25 and 30, so the face rectangle passed below, 25..75
            // by 25..85, is exactly this ellipse's bounding box.
            const double ex = (x - 50) / 25.0, ey = (y - 55) / 30.0;
            MDWord c = 0x609670u; // background: not skin
            if (ex * ex + ey * ey <= 1)
                c = MDWord(150 + (x + y) % 5) << 16 | 0x6ea0u;
            // The line shares the ellipse's chroma and has luma 150, one of its values. Being to
            // the right of column 75 and below row 85, it touches the ellipse nowhere, so colour
            // alone cannot reject it.
            if (y == 100 && x >= 100 && x < 150)
                c = 0x966ea0u; // a skin-coloured line, one cell high
            fb15ImgSetPixel(&img, x, y, c);
        }
    OwnedMask m(arena.get(), w, h);
    const fb15Rect face = {25, 25, 75, 85};
    ASSERT_EQ(fb15SkinMaskFromFaceRect(arena.get(), &img, &face, 1, 1, 1, &m.m), 0);
    EXPECT_GE(m.at(50, 55), 64);
    int faceCells = 0;
    for (int y = 30; y < 80; ++y)
        for (int x = 30; x < 70; ++x)
            faceCells += m.at(x, y) >= 64;
    // The box has 40 x 50 = 2000 cells and only 600 are demanded, a loose bound that does not pin
    // the exact outline.
    EXPECT_GT(faceCells, 30 * 40 / 2);
    for (int x = 100; x < 150; ++x)
        ASSERT_LT(m.at(x, 100), 64) << x;
    EXPECT_EQ(m.m.right, w);
    EXPECT_EQ(m.m.bottom, h);
    fb15ImgRelease(arena.get(), &img);
}

TEST(FaceBeautySkinTest, ColourDistanceAndGrowthWithItsFallOffBeyondTheFaceRadius)
{
    // The expected distances follow dy * dy / 32 + 2 * du * du + 4 * dv * dv against the packed
    // colour Y 100, U 100, V 150. A luma step of 8 gives 64 / 32 = 2, while a V step of 3 already
    // gives 36.
    struct Dist {
        MLong y, u, v;
        MDWord c;
        MLong d;
    } dists[] = {{100, 100, 150, 0x646496u, 0}, {108, 100, 150, 0x646496u, 2},
        {100, 103, 150, 0x646496u, 18}, {100, 100, 147, 0x646496u, 36},
        {132, 90, 160, 0x646496u, 2 * 100 + 32 + 4 * 100}};
    for (const Dist& d : dists)
        EXPECT_EQ(_GetDist(d.y, d.u, d.v, d.c), d.d) << d.y << " " << d.u << " " << d.v;

    // A uniform skin picture grown from one seed of its own colour: confidence 255 within the
    // radius term R, then (R 255 / 4) / (r2 - 3R / 4), kept while above 63.
    Arena arena;
    const int n = 64, R = 200, cx = 32, cy = 30;
    fb15Image img{};
    ASSERT_EQ(fb15ImgCreate(arena.get(), &img, FB_YUV3, n, n), 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            fb15ImgSetPixel(&img, x, y, 0xa06ea0u);
    OwnedMask out(arena.get(), n, n);
    // Shrinks the rectangle to the seed cell before growing, unlike the full rectangle OwnedMask
    // sets.
    out.m.left = out.m.right = cx;
    out.m.top = out.m.bottom = cy;
    fb15SeedPoint point = {MShort(cx), MShort(cy)};
    MDWord colour = 0xa06ea0u;
    const fb15SeedList seeds = {&point, &colour, 1};
    ASSERT_EQ(_FaceMask(arena.get(), &img, &out.m, &seeds, 32 * 32, cx, cy, colour, R, R, 1), 0);
    int grown = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            // With R = 200 this is 12750 / (r2 - 150). The divisor is at least 51 in this branch,
            // so it never reaches 0. At r2 = 201 the result is 250; the last kept distance is r2 =
            // 349, with 12750 / 199 = 64.
            int conf = r2 <= R ? 255 : ((R * 255) / 4) / (r2 - (3 * R) / 4);
            // The low bit is cleared in the stored confidence, so cells within the radius read
            // 254, not 255.
            const int want = conf > 63 ? (conf & ~1) : 0;
            grown += want != 0;
            ASSERT_EQ(out.at(x, y), want) << x << "," << y;
        }
    EXPECT_GT(grown, 32 * 32 / 2);
    fb15ImgRelease(arena.get(), &img);
}
