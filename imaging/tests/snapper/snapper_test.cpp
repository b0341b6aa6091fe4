// The snapper: shots of every layout composed into the grid, the grid's geometry, the rescale
// and quick view, and the finished file read back by exiftool and djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mmem.h"
#include "pixmora/snapper.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using zjx::testing::tool_output;

// A picture in 4:2:0 truth: luma, and chroma at half size both ways.
struct Truth {
    int w, h;
    std::vector<MByte> y, u, v;
    // Width and height must be even, since each chroma plane gets exactly a quarter of the luma
    // count.
    Truth(int w_, int h_, int seed) : w(w_), h(h_), y(w_ * h_), u(w_ * h_ / 4), v(w_ * h_ / 4)
    {
        // With width 64 the i * 7 term alone repeats every four rows; the row term breaks that.
        // For seed 1, column 0 is 31 in row 0 but 43 in row 4.
        for (int i = 0; i < w * h; ++i) {
            y[i] = MByte((i * 7 + seed * 31 + (i / w) * 3) & 0xFF);
        }
        // U and V use different factors and offsets, so swapped planes show: for seed 1 they start
        // at 17 and 53.
        for (int i = 0; i < w * h / 4; ++i) {
            u[i] = MByte((i * 5 + seed * 17) & 0xFF);
            v[i] = MByte((i * 11 + seed * 13 + 40) & 0xFF);
        }
    }
};

// The truth laid out as a shot of the given format (line bytes padded by 8).
struct Shot {
    // rec points into data, so a copied Shot would still refer to the first one's buffer, and rec
    // is valid only while its Shot lives.
    KPS_OFFSCREEN rec{};
    std::vector<MByte> data;
    Shot(const Truth& t, MDWord format)
    {
        rec.u32PixelArrayFormat = format;
        const int w = t.w;
        const int h = t.h;
        // Relies on the order of the format codes: those from KPS_FMT_YUYV up are laid out as
        // packed 4:2:2, those below it as planar.
        if (format >= KPS_FMT_YUYV) {
            // The padding makes a reader that takes 2 * w as its row step drift: for width 64 the
            // true step is 136, not 128.
            const int lb = 2 * w + 8;
            data.assign(size_t(lb) * h, 0);
            // 4:2:2 rows of a row pair carry the same chroma, so their mean is the truth.
            const int at_u = format == KPS_FMT_YUYV ? 1
                : format == KPS_FMT_YVYU            ? 3
                : format == KPS_FMT_UYVY            ? 0
                                                    : 2;
            // V sits two bytes away from U in each of the four orders, so swapping U and V leaves
            // the luma bytes where they are.
            const int at_v = format == KPS_FMT_YUYV ? 3
                : format == KPS_FMT_YVYU            ? 1
                : format == KPS_FMT_UYVY            ? 2
                                                    : 0;
            // Luma takes bytes 0 and 2 of a group in the first two packed codes, bytes 1 and 3 in
            // the others.
            const int at_y = format <= KPS_FMT_YVYU ? 0 : 1;
            for (int r = 0; r < h; ++r) {
                // A group of four bytes holds two pixels, hence the step of 2 and the offset 2 *
                // x: pixel 6 starts at byte 12.
                for (int x = 0; x < w; x += 2) {
                    MByte* g = &data[size_t(r) * lb + 2 * x];
                    g[at_y] = t.y[r * w + x];
                    g[at_y + 2] = t.y[r * w + x + 1];
                    g[at_u] = t.u[(r / 2) * (w / 2) + x / 2];
                    g[at_v] = t.v[(r / 2) * (w / 2) + x / 2];
                }
            }
            rec.u.packed = {w, h, lb, data.data()};
            return;
        }
        auto& p = rec.u.planar;
        const int lb = w + 8;
        // Twice the luma size is more than enough, since 4:2:0 chroma adds half of it in either
        // planar arrangement.
        data.assign(size_t(lb) * h * 2, 0);
        p.i32Width[0] = w;
        p.i32Height[0] = h;
        p.i32LineBytes[0] = lb;
        p.pPlane[0] = data.data();
        for (int r = 0; r < h; ++r) {
            std::memcpy(&data[size_t(r) * lb], &t.y[r * w], size_t(w));
        }
        // Chroma follows the padded luma rows, so the offset is lb * h and not w * h.
        MByte* c = data.data() + size_t(lb) * h;
        if (format == KPS_FMT_I420 || format == KPS_FMT_YV12) {
            // Half the luma step keeps padding in the chroma rows too: for width 64 it is 36 bytes
            // for 32 samples.
            const int clb = lb / 2;
            MByte* second = c;
            MByte* third = c + size_t(clb) * (h / 2);
            // The planes keep their memory order, so for YV12 plane 1 holds V and plane 2 holds U.
            const bool swapped = format == KPS_FMT_YV12;
            for (int r = 0; r < h / 2; ++r) {
                std::memcpy(
                    second + r * clb, (swapped ? t.v : t.u).data() + r * (w / 2), size_t(w / 2));
                std::memcpy(
                    third + r * clb, (swapped ? t.u : t.v).data() + r * (w / 2), size_t(w / 2));
            }
            for (int k = 1; k < 3; ++k) {
                p.i32Width[k] = w / 2;
                p.i32Height[k] = h / 2;
                p.i32LineBytes[k] = clb;
            }
            p.pPlane[1] = second;
            p.pPlane[2] = third;
        } else {
            // The semi-planar layouts share one chroma plane of byte pairs, V first for NV21 and U
            // first otherwise.
            for (int r = 0; r < h / 2; ++r) {
                for (int x = 0; x < w / 2; ++x) {
                    const bool v_first = format == KPS_FMT_NV21;
                    c[r * lb + 2 * x] = (v_first ? t.v : t.u)[r * (w / 2) + x];
                    c[r * lb + 2 * x + 1] = (v_first ? t.u : t.v)[r * (w / 2) + x];
                }
            }
            // The width counts bytes here: w / 2 pairs of two make w, while the height is halved.
            p.i32Width[1] = w;
            p.i32Height[1] = h / 2;
            p.i32LineBytes[1] = lb;
            p.pPlane[1] = c;
        }
    }
};

// Owns the memory and the path that KSS_PARAM refers to by raw pointer, so they last as long as
// the test's engines. param() refills the buffer and the path, so an engine from an earlier call
// must not be used after it.
class Snapper : public ::testing::Test {
protected:
    KSS_PARAM param(int shot_w, int shot_h, int columns, int count)
    {
        // Two bytes per shot pixel plus a fixed part: five shots of 64 x 32 give 20480 + 684416 =
        // 704896 bytes.
        buffer_.assign(size_t(count) * shot_w * shot_h * 2 + 684416, 0);
        KSS_PARAM p{};
        p.pBuffer = buffer_.data();
        p.lBufferSize = MLong(buffer_.size());
        p.lShotWidth = shot_w;
        p.lShotHeight = shot_h;
        path_ = dir_.file("grid.jpg");
        p.pszResultPath = path_.c_str();
        p.lThumbWidth = 640;
        p.lThumbHeight = 480;
        // The camera-algorithm library's crop: the central half of the width.
        p.rcCrop = {shot_w / 4, 0, 3 * (shot_w / 4), shot_h};
        p.lColumns = columns;
        p.lCount = count;
        return p;
    }
    MHandle arena()
    {
        // One buffer serves every arena of a test, and this wipes it. An earlier arena must be
        // finished with before the next is made, which is why the tests destroy theirs first.
        arena_buffer_.assign(16 << 20, 0);
        return MMemMgrCreate(arena_buffer_.data(), MLong(arena_buffer_.size()));
    }
    std::vector<MByte> buffer_;
    std::vector<MByte> arena_buffer_;
    std::string path_;
    zjx::testing::ScratchDir dir_{"snapper"};
};

TEST_F(Snapper, EveryShotLayoutLandsInItsCell)
{
    // Five shots of 64 x 32 in two columns: 32 x 32 cells, three rows, the sixth cell empty.
    KSS_PARAM p = param(64, 32, 2, 5);
    MHandle engine = nullptr;
    ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
    // The handle is the engine's context itself, which lets the tests look at the grid before any
    // file is written.
    auto* ctx = static_cast<KSS_CONTEXT*>(engine);
    const KPS_OFFSCREEN& grid = *ctx->pResult;
    // Two columns of 32 make 64, and five shots in pairs need three rows of 32, so 96.
    ASSERT_EQ(grid.u.planar.i32Width[0], 64);
    ASSERT_EQ(grid.u.planar.i32Height[0], 96);
    const MDWord formats[5]
        = {KPS_FMT_I420, KPS_FMT_YV12, KPS_FMT_NV21, KPS_FMT_UYVY, KPS_FMT_YVYU};
    std::vector<Truth> truths;
    for (int k = 0; k < 5; ++k) {
        // Each shot has its own seed and its truth is kept until the end, so a later shot that
        // spilled into an earlier cell would be noticed.
        truths.emplace_back(64, 32, k + 1);
        // The Shot and its pixels die at the end of each turn, so KSSAddImage must have taken what
        // it needs before it returns.
        Shot shot(truths.back(), formats[k]);
        ASSERT_EQ(KSSAddImage(engine, &shot.rec), KSS_OK);
    }
    const auto& g = grid.u.planar;
    for (int k = 0; k < 6; ++k) {
        // Cells fill row by row: k = 3 lands at column 32, row 32.
        const int cx = (k % 2) * 32;
        const int cy = (k / 2) * 32;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The crop starts a quarter of the way in, at column 16 of 64, so cell column x
                // shows shot column 16 + x.
                const MByte want = k < 5 ? truths[k].y[y * 64 + 16 + x] : 0;
                ASSERT_EQ(g.pPlane[0][(cy + y) * g.i32LineBytes[0] + cx + x], want)
                    << "shot " << k << " luma " << x << "," << y;
            }
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Everything halves for chroma: the cell's origin, its size and, in the expected
                // values, the crop's left edge, which becomes 8.
                const int at = (cy / 2 + y) * g.i32LineBytes[1] + cx / 2 + x;
                ASSERT_EQ(g.pPlane[1][at], k < 5 ? truths[k].u[y * 32 + 8 + x] : 0) << "U " << k;
                ASSERT_EQ(g.pPlane[2][at], k < 5 ? truths[k].v[y * 32 + 8 + x] : 0) << "V " << k;
            }
        }
    }
    // The sixth cell still takes a shot; past the last cell a shot is refused.
    Shot extra(truths[0], KPS_FMT_I420);
    EXPECT_EQ(KSSAddImage(engine, &extra.rec), KSS_OK);
    // The sixth cell starts at column 32, row 64; the pixel checked is 3 in and 3 down.
    EXPECT_EQ(g.pPlane[0][(64 + 3) * g.i32LineBytes[0] + 32 + 3], truths[0].y[3 * 64 + 16 + 3]);
    // The limit is the grid's 2 x 3 cells and not the announced count of 5, so the seventh shot is
    // the first refused.
    EXPECT_EQ(KSSAddImage(engine, &extra.rec), KSS_ERR_PARAM);
}

TEST_F(Snapper, UnsupportedOrShortShotLeavesItsCellEmpty)
{
    KSS_PARAM p = param(64, 32, 2, 4);
    MHandle engine = nullptr;
    ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
    auto* ctx = static_cast<KSS_CONTEXT*>(engine);
    Truth t(64, 32, 3);
    Shot rgb(t, KPS_FMT_UYVY);
    // The record is otherwise well formed, so the format code alone keeps the cell empty.
    rgb.rec.u32PixelArrayFormat = KSS_FMT_RGB565;
    // A shot that cannot be copied still returns KSS_OK and uses up its cell, so later shots keep
    // their places.
    EXPECT_EQ(KSSAddImage(engine, &rgb.rec), KSS_OK);
    // A shot smaller than the announced size would be read past its end: not copied.
    Truth small_truth(32, 16, 4);
    Shot small(small_truth, KPS_FMT_I420);
    EXPECT_EQ(KSSAddImage(engine, &small.rec), KSS_OK);
    Shot good(t, KPS_FMT_NV12);
    EXPECT_EQ(KSSAddImage(engine, &good.rec), KSS_OK);
    const auto& g = ctx->pResult->u.planar;
    // Cells 0 and 1 stay at 0, while the third shot sits in cell 2, one row down, with its crop
    // offset of 16.
    EXPECT_EQ(g.pPlane[0][5 * g.i32LineBytes[0] + 5], 0);
    EXPECT_EQ(g.pPlane[0][5 * g.i32LineBytes[0] + 32 + 5], 0);
    EXPECT_EQ(g.pPlane[0][(32 + 5) * g.i32LineBytes[0] + 5], t.y[5 * 64 + 16 + 5]);
    // Three shots are in, so the next is cell 3, in row 1.
    EXPECT_EQ(ctx->lNextRow, 1);
    EXPECT_EQ(KSSAddImage(nullptr, &good.rec), KSS_ERR_PARAM);
}

TEST_F(Snapper, GridGeometry)
{
    struct Case {
        // These go into KSS_PARAM; the fields after rc are the expected geometry and are compared
        // only when the start succeeds.
        int shot_w, shot_h, columns, count;
        __tag_rect crop;
        MRESULT rc;
        int cell_w, grid_w, grid_h, line_bytes;
    };
    // Luma line bytes round up to a multiple of 16: 1000 becomes 1008 and 100 becomes 112. In the
    // third row the crop 150 to 260 ends at 200, leaving cells 50 wide, and its top of -10 becomes
    // 0, leaving 90 rows. The last row's crop has no width.
    const Case cases[] = {
        {1280, 960, 2, 4, {320, 0, 960, 960}, KSS_OK, 640, 1280, 1920, 1280},
        {1000, 100, 1, 2, {0, 0, 1000, 50}, KSS_OK, 1000, 1000, 100, 1008},
        // A crop past the shot is clamped to it.
        {200, 100, 2, 2, {150, -10, 260, 90}, KSS_OK, 50, 100, 90, 112},
        {64, 32, 2, 0, {0, 0, 64, 32}, KSS_ERR_PARAM, 0, 0, 0, 0},
        {64, 32, 0, 4, {0, 0, 64, 32}, KSS_ERR_PARAM, 0, 0, 0, 0},
        {64, 32, 2, 4, {40, 0, 40, 32}, KSS_ERR_PARAM, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The buffer is sized for at least one shot, then the case's own count and crop are put
        // in, so a count of 0 still reaches KSSInitial.
        KSS_PARAM p = param(c.shot_w, c.shot_h, c.columns, c.count > 0 ? c.count : 1);
        p.lCount = c.count;
        p.rcCrop = c.crop;
        MHandle engine = nullptr;
        ASSERT_EQ(KSSInitial(&p, &engine), c.rc) << c.shot_w << " " << c.count;
        if (c.rc != KSS_OK) {
            // A refused start must leave the handle null, and there is no context to look at, so
            // the loop moves on.
            EXPECT_EQ(engine, nullptr);
            continue;
        }
        auto* ctx = static_cast<KSS_CONTEXT*>(engine);
        const auto& g = ctx->pResult->u.planar;
        EXPECT_EQ(ctx->lCellWidth, c.cell_w);
        EXPECT_EQ(g.i32Width[0], c.grid_w);
        EXPECT_EQ(g.i32Height[0], c.grid_h);
        EXPECT_EQ(g.i32LineBytes[0], c.line_bytes);
        EXPECT_EQ(g.i32LineBytes[1], c.line_bytes / 2);
        // The U plane follows the luma without a gap: 112 * 90 = 10080 bytes in the third case.
        EXPECT_EQ(g.pPlane[1] - g.pPlane[0], c.line_bytes * c.grid_h);
    }
    EXPECT_EQ(KSSInitial(nullptr, nullptr), KSS_ERR_PARAM);
}

TEST_F(Snapper, ThumbnailSizes)
{
    MHandle a = arena();
    struct Case {
        int gw, gh, tw, th;
    };
    // The tighter side of the 640 x 480 box sets the scale: 1920 rows into 480 is a quarter, so
    // 1280 becomes 320. For 3000 x 1000 the width decides, and 213 rows drop to 212. A grid that
    // fits already is not enlarged, though its width of 300 still drops to 288.
    const Case cases[] = {{1280, 1920, 320, 480}, {3000, 1000, 640, 212}, {300, 200, 288, 200},
        {1000, 200, 640, 128}};
    for (const Case& c : cases) {
        KPS_OFFSCREEN grid{};
        ASSERT_EQ(KSSInitialImage(&grid, KPS_FMT_I420, c.gw, c.gh, c.gw, 0, a), KSS_OK);
        KPS_OFFSCREEN thumb{};
        ASSERT_EQ(KSSInitialThumbnailImage(&grid, &thumb, 640, 480, a), KSS_OK);
        EXPECT_EQ(thumb.u.planar.i32Width[0], c.tw) << c.gw << "x" << c.gh;
        EXPECT_EQ(thumb.u.planar.i32Height[0], c.th) << c.gw << "x" << c.gh;
        // Handing back the first plane lets one arena serve all the cases.
        MMemFree(a, thumb.u.planar.pPlane[0]);
    }
    MMemMgrDestroy(a);
}

TEST_F(Snapper, AreaRescaleBoxesAndTail)
{
    // 1280 x 16 into 320 x 4: 4 x 4 means, then boxes of 5, 5, 5 and 1 column at the tail.
    MHandle a = arena();
    KPS_OFFSCREEN src{};
    KPS_OFFSCREEN dst{};
    ASSERT_EQ(KSSInitialImage(&src, KPS_FMT_I420, 1280, 16, 1280, 1, a), KSS_OK);
    ASSERT_EQ(KSSInitialImage(&dst, KPS_FMT_I420, 320, 4, 320, 1, a), KSS_OK);
    // The x * x term keeps the columns from rising evenly, so a box one column too wide or
    // misplaced gives another mean.
    auto sy = [](int x, int y) { return MByte((x * 37 + y * 101 + (x * x) % 13) & 0xFF); };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 1280; ++x) {
            src.u.planar.pPlane[0][y * 1280 + x] = sy(x, y);
        }
    }
    ASSERT_EQ(KSSZoom_YUV420PToYUV420P_Double(&src, &dst, a), KSS_OK);
    // Bounds are half open and the mean is cut down, not rounded, to match the exact comparison
    // below.
    auto box = [&](int x0, int x1, int y0, int y1) {
        int sum = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                sum += sy(x, y);
            }
        }
        return sum / ((x1 - x0) * (y1 - y0));
    };
    for (int j = 0; j < 4; ++j) {
        // Checks every fifth column before the tail, which takes the last four, 316 to 319.
        for (int i = 0; i < 316; i += 5) {
            ASSERT_EQ(dst.u.planar.pPlane[0][j * 320 + i], box(4 * i, 4 * i + 4, 4 * j, 4 * j + 4))
                << i;
        }
        // A plain factor of 4 would start column 317 at 1268; the tail starts it at 1269, and the
        // last column is left with source column 1279 alone.
        const int starts[5] = {1264, 1269, 1274, 1279, 1280};
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(dst.u.planar.pPlane[0][j * 320 + 316 + t],
                box(starts[t], starts[t + 1], 4 * j, 4 * j + 4))
                << "tail column " << 316 + t;
        }
    }
    // A null source is refused even though the destination and the arena are valid.
    EXPECT_EQ(KSSZoom_YUV420PToYUV420P_Double(nullptr, &dst, a), KSS_ERR_PARAM);

    // An odd width: 8 x 4 into 3 x 2. The column map 0, 2, 5 gets its tail (n = 3) to 0, 3, 7;
    // the one chroma column is the last, so its box runs from 0 to vw / 2 = 4, all four chroma
    // columns of the source: (10 + 20 + 30 + 90) / 4 = 37 in U, (200 + 100 + 50 + 2) / 4 = 88
    // in V.
    KPS_OFFSCREEN odd_src{};
    KPS_OFFSCREEN odd_dst{};
    ASSERT_EQ(KSSInitialImage(&odd_src, KPS_FMT_I420, 8, 4, 8, 1, a), KSS_OK);
    ASSERT_EQ(KSSInitialImage(&odd_dst, KPS_FMT_I420, 3, 2, 3, 1, a), KSS_OK);
    const MByte us[4] = {10, 20, 30, 90};
    const MByte vs[4] = {200, 100, 50, 2};
    // Both chroma rows are alike, so the averaging down the rows changes nothing and only the
    // column box decides the result.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            odd_src.u.planar.pPlane[1][y * 4 + x] = us[x];
            odd_src.u.planar.pPlane[2][y * 4 + x] = vs[x];
        }
    }
    ASSERT_EQ(KSSZoom_YUV420PToYUV420P_Double(&odd_src, &odd_dst, a), KSS_OK);
    EXPECT_EQ(odd_dst.u.planar.pPlane[1][0], 37);
    EXPECT_EQ(odd_dst.u.planar.pPlane[2][0], 88);
    MMemMgrDestroy(a);
}

TEST_F(Snapper, QuickViewLetterboxed)
{
    // A mid-grey 1280 x 1920 grid into 320 x 240 views: 160 x 240 drawn from column 80.
    struct Case {
        MDWord code;
        MRESULT rc;
    };
    const Case cases[] = {{KSS_FMT_RGB565, KSS_OK}, {KPS_FMT_UYVY, KSS_OK}, {49, KSS_ERR_FORMAT}};
    for (const Case& c : cases) {
        // A new arena for each case, since the call allocates the view and releases the grid.
        MHandle a = arena();
        KPS_OFFSCREEN grid{};
        ASSERT_EQ(KSSInitialImage(&grid, KPS_FMT_I420, 1280, 1920, 1280, 1, a), KSS_OK);
        // The planes lie one after another with no padding, so a single fill of 1.5 bytes a pixel
        // covers luma and chroma.
        std::memset(grid.u.planar.pPlane[0], 128, 1280 * 1920 * 3 / 2);
        // Luma 200 in the grid's right half shows in the view's right half only.
        for (int y = 0; y < 1920; ++y) {
            std::memset(grid.u.planar.pPlane[0] + y * 1280 + 640, 200, 640);
        }
        // The caller sets only the code and the size; the pixels are supplied by the call.
        KPS_OFFSCREEN qv{};
        qv.u32PixelArrayFormat = c.code;
        qv.u.packed.i32Width = 320;
        qv.u.packed.i32Height = 240;
        ASSERT_EQ(KSSGetQuickViewImage(&grid, &qv, a), c.rc) << c.code;
        // Checked before the formats part ways, so it holds for the refused code as well: the grid
        // cannot be used after this call, whatever it returned.
        EXPECT_EQ(grid.u.planar.pPlane[0], nullptr) << "the grid is released";
        if (c.code == KSS_FMT_RGB565) {
            const auto* px = reinterpret_cast<const MWord*>(qv.u.packed.pPixel);
            // First, middle and last row: the drawn part fills the full height, with borders only
            // at the sides.
            for (int y : {0, 120, 239}) {
                EXPECT_EQ(px[y * 320 + 79], 0);
                // Grey 128 in 5-6-5 is 16 << 11 | 32 << 5 | 16, which is 0x8410.
                EXPECT_EQ(px[y * 320 + 80], 0x8410);
                // View column 159 comes from grid columns 632 to 639, the last eight of the darker
                // half.
                EXPECT_EQ(px[y * 320 + 159], 0x8410);
                // Y 200, U = V = 128: grey 200 in 5-6-5.
                EXPECT_EQ(px[y * 320 + 160], ((200 >> 3) << 11) | ((200 >> 2) << 5) | (200 >> 3));
                EXPECT_EQ(px[y * 320 + 240], 0);
            }
        } else if (c.code == KPS_FMT_UYVY) {
            // Row 100 at two bytes a pixel; pixel n has its luma at byte 2 * n + 1.
            const MByte* row = qv.u.packed.pPixel + 100 * 640;
            // Luma of pixel 79, just left of the picture: the border is mid grey in this format,
            // where the 5-6-5 view has 0.
            EXPECT_EQ(row[159], 128);
            EXPECT_EQ(row[160], 128); // U
            EXPECT_EQ(row[161], 128); // Y of pixel 80
            // Byte 321 is the luma of pixel 160, the first from the brighter half.
            EXPECT_EQ(row[160 + 161], 200);
            // Pixel 240 is the first past the picture, so both of its bytes are border again.
            EXPECT_EQ(row[480], 128);
            EXPECT_EQ(row[481], 128);
        }
        MMemMgrDestroy(a);
    }
}

TEST_F(Snapper, FinishedFileReadsBackInExiftoolAndDjpeg)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiv2, "exiv2", "exiv2");
    // Four UYVY stills of 1280 x 960 as the camera-algorithm library passes them: a 1280 x 1920
    // grid of 640 x 960 cells, each shot a flat luma of its own.
    KSS_PARAM p = param(1280, 960, 2, 4);
    KPS_OFFSCREEN qv{};
    qv.u32PixelArrayFormat = KSS_FMT_RGB565;
    qv.u.packed.i32Width = 320;
    qv.u.packed.i32Height = 240;
    // Set before KSSInitial, and qv has to live until KSSGetResult has filled it.
    p.pQuickView = &qv;
    MHandle engine = nullptr;
    ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
    const MByte lumas[4] = {40, 90, 160, 220};
    // The one buffer is repainted for each shot, so a cell would show the wrong luma if the engine
    // kept a pointer instead of copying.
    std::vector<MByte> still(1280 * 960 * 2);
    for (MByte luma : lumas) {
        // In UYVY the even bytes are chroma, neutral at 128, and the odd ones are luma.
        for (size_t i = 0; i < still.size(); i += 2) {
            still[i] = 128;
            still[i + 1] = luma;
        }
        KPS_OFFSCREEN shot{};
        shot.u32PixelArrayFormat = KPS_FMT_UYVY;
        shot.u.packed = {1280, 960, 2560, still.data()};
        ASSERT_EQ(KSSAddImage(engine, &shot), KSS_OK);
    }
    // No caller's record here, so the tags read back below are the engine's own.
    ASSERT_EQ(KSSGetResult(engine, nullptr, 0), KSS_OK);
    ASSERT_NE(qv.u.packed.pPixel, nullptr);

    const std::string tags = tool_output(exiftool
        + " -S -ImageDescription -FNumber -XResolution -YResolution -ExifVersion -ImageWidth "
          "-ImageHeight "
        + path_);
    EXPECT_NE(tags.find("ImageDescription: Add Exif tag"), std::string::npos) << tags;
    EXPECT_NE(tags.find("FNumber: 3.0"), std::string::npos) << tags;
    // The resolution tags carry the grid's width and height in pixels.
    EXPECT_NE(tags.find("XResolution: 1280"), std::string::npos) << tags;
    EXPECT_NE(tags.find("YResolution: 1920"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ImageWidth: 1280"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ImageHeight: 1920"), std::string::npos) << tags;
    // The file as outside readers check it: IFD entries in ascending tag order and the tags a
    // compressed EXIF image needs.
    const std::string checked
        = tool_output(exiftool + " -validate -warning -error -a -S " + path_ + " 2>&1");
    std::istringstream lines(checked);
    for (std::string line; std::getline(lines, line);) {
        // Odd value offsets follow from the block's fixed layout (minor for every reader).
        if (line.rfind("Warning", 0) == 0)
            EXPECT_NE(line.find("[minor] Odd offset"), std::string::npos) << checked;
    }
    const std::string read = tool_output(exiv2 + " -pa " + path_ + " 2>&1");
    EXPECT_NE(read.find("Exif.Photo.PixelXDimension"), std::string::npos) << read;
    EXPECT_NE(read.find("Exif.Image.ImageDescription"), std::string::npos) << read;
    // The first letter is left off so that both the capitalised and the lower-case word match; the
    // next line does the same.
    EXPECT_EQ(read.find("rror"), std::string::npos) << read;
    EXPECT_EQ(read.find("arning"), std::string::npos) << read;
    const std::string comment = tool_output(exiftool + " -b -UserComment " + path_);
    // Seven characters of text and six words of four bytes make 31; the check keeps the reads
    // below inside the string.
    ASSERT_GE(comment.size(), 31u) << comment;
    EXPECT_EQ(comment.substr(0, 7), "Qelvorn");
    const MDWord words[6] = {0xFFFFFFFF, 0xFFFFFAFF, ~1920u, 0xFFFFFD7F, ~960u, 0xFFFFFFFB};
    for (int i = 0; i < 6; ++i) {
        MDWord w = 0;
        for (int b = 0; b < 4; ++b) {
            // The words are little-endian and joined byte by byte, so the host's order does not
            // matter. The cast to MByte keeps a negative char from spreading its sign over the
            // higher bytes.
            w |= MDWord(MByte(comment[7 + 4 * i + b])) << (8 * b);
        }
        EXPECT_EQ(w, words[i]) << "word " << i;
    }
    // The thumbnail: 320 x 480, its quadrants the shots' lumas.
    const std::string thumb = dir_.file("thumb.jpg");
    tool_output(exiftool + " -b -ThumbnailImage " + path_ + " > " + thumb);
    const std::string tpgm = tool_output(djpeg + " -grayscale -pnm " + thumb);
    ASSERT_EQ(tpgm.substr(0, 12), "P5\n320 480\n2") << "thumbnail size";
    // The header's length, 15 bytes, is where the pixels begin; the size check after it keeps the
    // later indexing inside the string.
    const size_t th = std::string("P5\n320 480\n255\n").size();
    ASSERT_GE(tpgm.size(), th + 320 * 480);
    // The grid itself: each cell's centre carries its shot's luma.
    const std::string pgm = tool_output(djpeg + " -grayscale -pnm " + path_);
    const size_t gh = std::string("P5\n1280 1920\n255\n").size();
    ASSERT_EQ(pgm.substr(0, 14), "P5\n1280 1920\n2");
    ASSERT_GE(pgm.size(), gh + 1280 * 1920);
    for (int k = 0; k < 4; ++k) {
        // The centre of cell k in the grid: k = 3 gives 960, 1440, and a quarter of that, 240,
        // 360, in the thumbnail.
        const int x = (k % 2) * 640 + 320;
        const int y = (k / 2) * 960 + 480;
        // JPEG is lossy, so values only have to come close; the reduced thumbnail gets one step
        // more.
        EXPECT_NEAR(MByte(pgm[gh + size_t(y) * 1280 + x]), lumas[k], 2) << "cell " << k;
        EXPECT_NEAR(MByte(tpgm[th + size_t(y / 4) * 320 + x / 4]), lumas[k], 3) << "thumb " << k;
    }
    // The quick view: 160 x 240 from column 80, grey of the top-left cell at its corner.
    const auto* px = reinterpret_cast<const MWord*>(qv.u.packed.pPixel);
    // Column 79 is the last of the left border. Luma 40 five columns into the picture is 5 << 11 |
    // 10 << 5 | 5, which is 0x2945.
    EXPECT_EQ(px[10 * 320 + 79], 0);
    EXPECT_EQ(px[10 * 320 + 85], ((40 >> 3) << 11) | ((40 >> 2) << 5) | (40 >> 3));
}

TEST_F(Snapper, CallersRecordAndNoThumbnailBox)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    // The camera-algorithm library's record has no user-comment buffer: no grid comment.
    {
        KSS_PARAM p = param(64, 32, 2, 2);
        MHandle engine = nullptr;
        ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
        EXIFINFO info{};
        info.dwKind = EXIF_RECORD_KIND_FULL;
        // Exactly four characters, with no terminating zero.
        std::memcpy(info.ExifVersion, "0220", 4);
        // The record holds a pointer to this array, so it has to live until KSSGetResult returns.
        char make[] = "Camvolt";
        info.Make = make;
        // The record's size goes with it; the calls without a record pass null and 0. No shot was
        // added, so an empty grid can be finished too.
        ASSERT_EQ(KSSGetResult(engine, &info, MLong(sizeof(info))), KSS_OK);
        const std::string tags
            = tool_output(exiftool + " -S -Make -UserComment -ImageDescription " + path_);
        EXPECT_NE(tags.find("Make: Camvolt"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("Qelvorn"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("Add Exif tag"), std::string::npos) << tags;
    }
    // A 0 x 0 box: the grid file without any EXIF block.
    {
        KSS_PARAM p = param(64, 32, 2, 2);
        p.lThumbWidth = 0;
        p.lThumbHeight = 0;
        MHandle engine = nullptr;
        ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
        ASSERT_EQ(KSSGetResult(engine, nullptr, 0), KSS_OK);
        const std::string tags = tool_output(exiftool + " -S -ExifVersion -ImageWidth " + path_);
        // The width is two cells of 32, the central half of a 64-pixel shot.
        EXPECT_NE(tags.find("ImageWidth: 64"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("ExifVersion"), std::string::npos) << tags;
    }
    // A result path that cannot be opened.
    {
        KSS_PARAM p = param(64, 32, 2, 2);
        // The directories in this path are not created, and the string must outlive the engine's
        // use of the pointer.
        const std::string bad = dir_.file("missing/dir/grid.jpg");
        p.pszResultPath = bad.c_str();
        MHandle engine = nullptr;
        // The start still succeeds with this path; the failure appears only when the result is
        // asked for.
        ASSERT_EQ(KSSInitial(&p, &engine), KSS_OK);
        EXPECT_EQ(KSSGetResult(engine, nullptr, 0), KSS_ERR_PARAM);
    }
}

} // namespace
