// The beautifier's primitives and blocks beside plain computations: box filter, integral
// tables, selection, thresholds, gains, the mirror fill, pixel access of every layout, the
// channel transfers and the raster iterator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "fb_block.h"

namespace {

using Arena = imagingtest::Arena<400000>;

// Mirror about the edge sample, as the box filter's padding does.
int Mirror(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

} // namespace

TEST(FaceBeautyBaseTest, BoxFilterMatchesMirroredBoxMeans)
{
    Arena arena;
    std::mt19937 rng(11);
    // Odd sides leave a remainder after whole groups of samples, and unequal ones expose a swapped
    // width and height.
    const int w = 37, h = 23;
    std::vector<MByte> src(w * h);
    for (MByte& v : src)
        v = MByte(rng() & 0xff);
    for (int k : {3, 4, 5}) {
        SCOPED_TRACE(k);
        std::vector<MByte> out(w * h, 0);
        ASSERT_EQ(
            fb15SmoothBlock(arena.get(), src.data(), w, FB_U8, out.data(), w, FB_U8, w, h, k), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The box starts k / 2 before the pixel, so for k = 4 it spans offsets -2 to 1.
                // Mirror does not repeat the edge sample: column -1 reads 1, and column 37 reads 2
                // * 36 - 37 = 35.
                int s = 0;
                for (int dy = 0; dy < k; ++dy)
                    for (int dx = 0; dx < k; ++dx)
                        s += src[Mirror(y - k / 2 + dy, h) * w + Mirror(x - k / 2 + dx, w)];
                // Size 4 truncates while the odd sizes round to nearest: a sum of 31 gives 31 >> 4
                // = 1 for k = 4, but 14 gives (14 + 4) / 9 = 2 for k = 3.
                const int want = k == 4 ? s >> 4 : (s + k * k / 2) / (k * k);
                ASSERT_EQ(out[y * w + x], want) << x << "," << y;
            }
    }
    // A single 255 among zeros: the sixteen boxes that cover it give 15.
    std::vector<MByte> dot(16 * 16, 0), out(16 * 16, 9);
    // 255 / 16 is 15.9 and truncates to 15. The dot lies far enough from the border that no
    // mirrored copy of it enters a box, and the 9s in out reveal a pixel left unwritten.
    dot[8 * 16 + 8] = 255;
    ASSERT_EQ(
        fb15SmoothBlock(arena.get(), dot.data(), 16, FB_U8, out.data(), 16, FB_U8, 16, 16, 4), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 15), 16);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 16 * 16 - 16);
    // A box wider than the block does nothing.
    std::vector<MByte> keep(4 * 4, 7);
    // The call still returns 0, so the result does not tell a caller that nothing was smoothed.
    ASSERT_EQ(
        fb15SmoothBlock(arena.get(), dot.data(), 16, FB_U8, keep.data(), 4, FB_U8, 4, 4, 5), 0);
    EXPECT_EQ(std::count(keep.begin(), keep.end(), 7), 16);
    Arena tiny(64);
    EXPECT_EQ(fb15SmoothBlock(tiny.get(), src.data(), w, FB_U8, out.data(), w, FB_U8, w, h, 4),
        FB_ERR_MEMORY);
}

TEST(FaceBeautyBaseTest, IntegralTablesHoldBoxSumsModulo16Bits)
{
    const int w = 70, h = 40, L = 72;
    std::vector<MByte> src(w * h, 255);
    src[5] = 3;
    // The tables have one row and one column more than the picture. An entry sums the pixels above
    // and to the left of it, so L must be at least w + 1 = 71.
    std::vector<MWord> s((h + 1) * L);
    std::vector<MDWord> q((h + 1) * L), s32((h + 1) * L);
    fb15Integral(src.data(), w, FB_U8, s.data(), q.data(), L, w, h);
    // The table of squares may be left out: null asks for the sums alone.
    fb15Integral_UINT32(src.data(), w, FB_U8, s32.data(), nullptr, L, w, h);
    uint64_t sum = 0, squares = 0;
    for (MByte v : src) {
        sum += v;
        squares += v * v;
    }
    EXPECT_EQ(s32[h * L + w], sum);
    // The total, 2799 * 255 + 3 = 713748, does not fit 16 bits and wraps to 58388.
    EXPECT_EQ(s[h * L + w], sum & 0xffff);
    EXPECT_EQ(q[h * L + w], MDWord(squares));
    // A 16 x 16 box: 65280 at most, exact by corner arithmetic modulo 2^16.
    const MWord box = MWord(s[30 * L + 50] - s[14 * L + 50] - s[30 * L + 34] + s[14 * L + 34]);
    // The corners enclose columns 34 to 49 and rows 14 to 29. Wrapped entries still give the right
    // box while its true sum stays below 65536; a 17 x 17 box of 255s, 73695, would not.
    EXPECT_EQ(box, 16 * 16 * 255);
}

TEST(FaceBeautyBaseTest, SelectionThresholdsAndGains)
{
    MByte four[4] = {3, 1, 2, 4};
    // With an even count the upper of the two middle values is returned: index 4 / 2 of 1, 2, 3, 4
    // holds 3.
    EXPECT_EQ(fb15FindMidian(four, 4, FB_U8), 3);
    EXPECT_EQ(fb15FindMidian(four, 4, 64), -1);
    std::mt19937 rng(5);
    for (int n : {1, 2, 7, 64, 255}) {
        std::vector<MWord> a(n);
        for (MWord& v : a)
            v = MWord(rng() % 40);
        // The reference is copied before the call, so it holds even if the selection reorders its
        // input. Values below 40 make repeats certain at 64 and 255 samples.
        std::vector<MWord> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(fb15FindMidian(a.data(), n, FB_U16), sorted[n / 2]) << n;
    }
    const MWord hist[6] = {1, 5, 2, 7, 7, 0};
    // The maximum 7 stands at 3 and 4, and the first index is reported.
    EXPECT_EQ(fb15FindMaxIndex(hist, 6, FB_U16), 3);
    EXPECT_EQ(fb15FindMax(hist, 6, FB_U16), 7);
    EXPECT_EQ(fb15FindMax(hist, 6, FB_U8), -1);

    struct Case {
        MLong kind;
        MByte at10, at11;
    } cases[] = {{1, 255, 0}, {2, 0, 11}, {3, 10, 0}, {4, 10, 255}, {5, 255, 11}, {0, 0, 255}};
    // Samples 10 and 11 straddle the limit 10, which itself counts as not above. Kind 0 gives 0 or
    // 255 and kind 1 the reverse; 2 and 3 keep one side and clear the other; 4 and 5 keep one side
    // and set the other to 255.
    for (const Case& c : cases) {
        const MByte in[2] = {10, 11};
        MByte out[2];
        fb15ImgThresh(in, 2, out, 2, 2, 1, 10, c.kind);
        EXPECT_EQ(out[0], c.at10) << c.kind;
        EXPECT_EQ(out[1], c.at11) << c.kind;
    }
    EXPECT_EQ(fb15ImgAlign(FB_Y8C44, 9), 16);
    EXPECT_EQ(fb15ImgAlign(FB_YUV3, 9), 12);
    EXPECT_EQ(fb15ImgAlign(FB_YUYV, 9), 10);
    EXPECT_EQ(fb15ImgAlign(FB_YUYV, -1), 0);

    // Signed band gain, add and subtract saturate per sample.
    const MByte a[5] = {0, 100, 200, 255, 128};
    const MByte b[5] = {MByte(-128), MByte(-1), 100, 127, 0};
    MByte out[5];
    // The second operand is read as signed: 0 - 128 stops at 0, 100 - 1 is 99, and 200 + 100 stops
    // at 255.
    ASSERT_EQ(fb15ImgAdd(a, 5, FB_U8, b, 5, FB_I8, out, 5, FB_U8, 5, 1), 0);
    EXPECT_EQ(std::vector<MByte>(out, out + 5), (std::vector<MByte>{0, 99, 255, 255, 128}));
    // Now b is read as unsigned, so its first two bytes are 128 and 255, and 100 - 255 = -155
    // stops at -128.
    ASSERT_EQ(fb15ImgSubtract(a, 5, FB_U8, b, 5, FB_U8, out, 5, FB_I8, 5, 1), 0);
    EXPECT_EQ(std::vector<int>({int8_t(out[0]), int8_t(out[1]), int8_t(out[2])}),
        (std::vector<int>{-128, -128, 100}));
    EXPECT_EQ(fb15ImgAdd(a, 5, FB_U8, b, 5, FB_U8, out, 5, FB_U8, 5, 1), FB_ERR_SAMPLE_TYPE);
    MByte band[3] = {MByte(100), MByte(-100), 3}, copy[3] = {1, 2, 3};
    // The gain counts in 256ths, 320 being 1.25, and the result is rounded: 3 * 1.25 = 3.75 gives
    // 4. Source and destination are one buffer, so the call must work in place.
    ASSERT_EQ(fb15ImgMulti(band, 3, FB_I8, band, 3, FB_I8, 3, 1, 320), 0);
    EXPECT_EQ(int8_t(band[0]), 125);
    EXPECT_EQ(int8_t(band[1]), -125);
    EXPECT_EQ(int8_t(band[2]), 4);
    ASSERT_EQ(fb15ImgMulti(band, 3, FB_I8, copy, 3, FB_I8, 3, 1, 256), 0);
    EXPECT_EQ(copy[0], 1) << "gain 256 copies nothing";
    EXPECT_EQ(fb15ImgMulti(band, 3, FB_I8, copy, 3, FB_U8, 3, 1, 300), FB_ERR_SAMPLE_TYPE);
}

TEST(FaceBeautyBaseTest, MirrorFillReflectsAboutTheEdgeSamplesAndStaysInTheBuffer)
{
    // 12 x 6 buffer, valid area columns 2..5, rows 1..3.
    const int W = 12, H = 6;
    std::vector<MByte> buf(W * H, 0);
    // Each valid sample gets a value of its own, such as 23 at column 3 of row 2, so a match below
    // points to one source cell.
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 6; ++x)
            buf[y * W + x] = MByte(10 * y + x);
    // Right and bottom are exclusive, so the last valid column is 5 and the last valid row 3.
    const fb15MarginRect r = {2, 1, 6, 4};
    fb15MirrorFill(buf.data(), W, H, W, 0x10, &r);
    auto at = [&](int x, int y) { return buf[y * W + x]; };
    EXPECT_EQ(at(0, 2), at(4, 2)); // left: row[i] = row[2l - i]
    EXPECT_EQ(at(1, 2), at(3, 2));
    EXPECT_EQ(at(6, 2), at(4, 2)); // right: row[x] = row[2(r - 1) - x]
    // Column 9 mirrors to 2 * 5 - 9 = 1, itself a margin cell filled from column 3, so the left
    // side has to be filled before the right.
    EXPECT_EQ(at(9, 2), at(1, 2));
    EXPECT_EQ(at(10, 2), 0) << "the right fill stops at 2r - l";
    EXPECT_EQ(at(3, 0), at(3, 2)); // top
    EXPECT_EQ(at(3, 4), at(3, 2)); // bottom
    // Row 0 copies row 2 together with its margins, so the columns must be filled before the rows.
    EXPECT_EQ(at(0, 0), at(4, 2)); // corners take the mirrored margins
    // A rectangle that is the whole buffer changes nothing.
    std::vector<MByte> copy = buf;
    const fb15MarginRect all = {0, 0, W, H};
    fb15MirrorFill(buf.data(), W, H, W, 0x10, &all);
    EXPECT_EQ(buf, copy);
    // With no margin on the left or top, the farthest mirrored column and row would lie before
    // the buffer; the fill stops short of them (an exact-size buffer catches a stray read).
    std::vector<MByte> exact(4 * 4, 1);
    exact[0] = 9;
    const fb15MarginRect corner = {0, 0, 2, 2};
    fb15MirrorFill(exact.data(), 4, 4, 4, 0x10, &corner);
    // Column 2 takes 2 * 1 - 2 = 0, but column 3 would take -1 and so keeps its 1.
    EXPECT_EQ(exact[2], 9);
    EXPECT_EQ(exact[8], 9);
    EXPECT_EQ(exact[3], 1);
    // Two-byte samples are not filled.
    std::vector<MByte> wide(W * H, 0);
    fb15MirrorFill(wide.data(), W, H, W, 0x20, &r);
    EXPECT_EQ(std::count(wide.begin(), wide.end(), 0), W * H);
}

TEST(FaceBeautyBaseTest, PixelAccessOfEveryLayoutFindsItsBytes)
{
    Arena arena;
    struct Case {
        MDWord format;
        bool writes;
    } cases[] = {{FB_YUV3, true}, {FB_YUYV, true}, {FB_UYVY, true}, {FB_Y8C44, true},
        {FB_Y2C11, false}, {FB_Y1VY0U, true}, {FB_YUV422P, true}, {FB_YUV420P, true},
        {FB_NV12, true}, {FB_NV21, true}, {FB_GRAY, true}, {FB_YUV444P, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        fb15Image img{};
        ASSERT_EQ(fb15ImgCreate(arena.get(), &img, c.format, 16, 6), 0);
        // Zeroing first makes a write that the layout does not support read back as 0.
        ASSERT_EQ(fb15ImgSet(&img, 0), 0);
        const MDWord colour = fbChannels(c.format) == 1 ? 0x5a0000u : 0x5a3c96u;
        fb15ImgSetPixel(&img, 10, 3, colour);
        EXPECT_EQ(fb15ImgGetPixel(&img, 10, 3), c.writes ? colour : 0u);
        // Rows 2 and 3 share their chroma in the 4:2:0 layouts, so just the luminance, in bits 16
        // to 23, can be expected to stay 0.
        if (c.writes)
            EXPECT_EQ(fb15ImgGetPixel(&img, 10, 2) >> 16, 0u) << "another row's luminance";
        fb15ImgRelease(arena.get(), &img);
        EXPECT_EQ(img.px.packed.buffer, nullptr);
    }
    fb15Image bad{};
    EXPECT_EQ(fb15ImgCreate(arena.get(), &bad, 0x7000013, 4, 4), FB_ERR_FORMAT);
    // The 4:2:0 buffer of 9 x 5: J(9) x 5 + 2 J(4) x 2 = 76 bytes, planes at 0, 60 and 68.
    fb15Image i420{};
    ASSERT_EQ(fb15ImgCreate(arena.get(), &i420, FB_YUV420P, 9, 5), 0);
    // The conversion rewrites the record it is given, so it gets a copy; i420 keeps the form it
    // was created with for the release.
    fb15Image planes = i420;
    ASSERT_EQ(fb15ImgChunky2Plannar(&planes), 0);
    EXPECT_EQ(planes.px.planar.plane[1] - planes.px.planar.plane[0], 60);
    EXPECT_EQ(planes.px.planar.plane[2] - planes.px.planar.plane[1], 8);
    // The chroma width rounds down: 9 / 2 = 4.
    EXPECT_EQ(planes.px.planar.pitch[1], 4);
    fb15ImgRelease(arena.get(), &i420);
}

TEST(FaceBeautyBaseTest, ChannelTransferLoadsAndStoresOnlyItsSamples)
{
    // UYVY rows: the luminance is every second byte from byte 1.
    const int w = 12, h = 3, L = 2 * w + 4;
    // Four spare bytes end each line, so code that takes the width for the line length reads the
    // wrong samples.
    std::vector<MByte> img(L * h);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = MByte(i);
    fb15Block b{};
    ASSERT_EQ(fb15B_Init(&b, 0x10, 5, 2), 0);
    // The last argument picks the direction: 1 loads from the picture, 0 stores into it. The first
    // sample comes from byte 1 * 28 + 2 * 3 + 1 = 35.
    ASSERT_EQ(fb15B_UpdateBlock(&b, img.data(), L, 0x10, 2, 1, 3, 1, 1), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(b.data[y * b.lineLength + x], img[(1 + y) * L + 2 * (3 + x) + 1]);
    std::vector<MByte> before = img;
    // The picture holds values 0 to 83, so each stored 0xee counts as a change: 5 * 2 = 10
    // samples.
    std::fill(b.data, b.data + b.lineLength * 2, MByte(0xee));
    ASSERT_EQ(fb15B_UpdateBlock(&b, img.data(), L, 0x10, 2, 1, 3, 1, 0), 0);
    int changed = 0;
    for (size_t i = 0; i < img.size(); ++i)
        if (img[i] != before[i]) {
            ++changed;
            EXPECT_EQ(img[i], 0xee);
            EXPECT_EQ(i % 2, 1u) << "only luminance bytes";
        }
    EXPECT_EQ(changed, 10);
    // A block that has a buffer keeps it: a new size allocates nothing.
    MByte* kept = b.data;
    ASSERT_EQ(fb15B_Init(&b, 0x10, 3, 1), 0);
    EXPECT_EQ(b.data, kept);
    EXPECT_EQ(b.width, 3);
    fb15B_Release(nullptr, &b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(
        fb15AccessChannel(img.data(), L, img.data(), L, 1, 1, 2, 0, 0x30, 1), FB_ERR_SAMPLE_TYPE);
    // The 8-Y layout moves whole groups: the last width mod 8 pixels are not read.
    std::vector<MByte> y8(2 * 16, 0);
    for (int i = 0; i < 32; ++i)
        y8[i] = MByte(i + 1);
    MByte plane[12] = {};
    fb15AccessLuminChannel_Y8C44(y8.data(), 32, plane, 12, 12, 1, 1);
    // The source bytes start at 1, so a 0 in plane marks a pixel not reached: of a width of 12,
    // one group of 8 is moved.
    EXPECT_EQ(plane[7], 8);
    EXPECT_EQ(plane[8], 0);
}

TEST(FaceBeautyBaseTest, RasterIteratorWrapsToTheRectangleLeft)
{
    const fb15MarginRect r = {2, 0, 20, 16};
    fb15LoopPos p = {2, 0};
    const fb15LoopPos step = {8, 8};
    std::vector<std::pair<int, int>> seen = {{2, 0}};
    // The iterator moves before it reports, so the caller handles the start position itself. From
    // 18, x would become 26, past the right edge 20, so it returns to 2 and y grows to 8; the walk
    // ends when y would reach 16.
    while (fb15LoopNext(&p, &step, &r) != 0)
        seen.push_back({p.x, p.y});
    EXPECT_EQ(seen,
        (std::vector<std::pair<int, int>>{{2, 0}, {10, 0}, {18, 0}, {2, 8}, {10, 8}, {18, 8}}));
    EXPECT_EQ(p.x, 26) << "past the bottom x stays beyond the right edge";
}
