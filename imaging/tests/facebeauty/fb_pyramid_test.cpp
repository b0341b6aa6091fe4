// Block pyramids and the nonlinear filter: the reduce kernel beside a plain binomial with
// mirrored edges, decompose and rebuild of a photograph's luminance (exact where no band
// saturates), the edge rules of the band kernels, and the filter's weights, mask and
// pre-filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "fb_clean.h"
#include "fb_nlfilter.h"
#include "fb_photo.h"
#include "fb_pyramid.h"

using namespace fbtest;

namespace {

using Arena = imagingtest::Arena<4000000>;

// Reflects about the edge sample without repeating it: -1 becomes 1, and n becomes n - 2. It folds
// only once, so i may lie at most n - 1 samples outside either end.
int Mirror(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

} // namespace

TEST(FaceBeautyPyramidTest, ReduceIsTheMirroredBinomial)
{
    std::mt19937 rng(4);
    // One odd and one even width. Both give 9 output columns, but only at 17 does the last output
    // column reach past the source on the right; the height 11 does the same at the bottom.
    for (int sw : {17, 18}) {
        const int sh = 11;
        std::vector<MByte> s(sw * sh);
        for (MByte& v : s)
            v = MByte(rng());
        const int ow = (sw + 1) / 2, oh = (sh + 1) / 2;
        std::vector<MByte> o(ow * oh, 0);
        ASSERT_EQ(fb15ReduceBlock(s.data(), sw, sw, sh, o.data(), ow, 0, 0, ow, oh, 0x10), 0);
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                int sum = 0;
                const int w[3] = {1, 2, 1};
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        // A missing right column or lower row takes the one on the other side.
                        int xx = 2 * x + i, yy = 2 * y + j;
                        xx = xx >= sw ? 2 * x - 1 : Mirror(xx, sw);
                        yy = yy >= sh ? 2 * y - 1 : Mirror(yy, sh);
                        sum += w[i + 1] * w[j + 1] * s[yy * sw + xx];
                    }
                // The 1 2 1 weights in both directions add up to 16, so adding 8 and shifting by 4
                // is a rounded division.
                ASSERT_EQ(o[y * ow + x], (sum + 8) >> 4) << sw << ": " << x << "," << y;
            }
    }
    // The unknown format still returns 0; only the untouched output, which would otherwise become
    // nonzero from a sample of 7, shows that nothing was done.
    MByte one = 7, out = 0;
    EXPECT_EQ(fb15ReduceBlock(&one, 1, 1, 1, &out, 1, 0, 0, 1, 1, 0x110), 0);
    EXPECT_EQ(out, 0) << "other formats are not processed";
}

TEST(FaceBeautyPyramidTest, PhotographRebuildsFromItsBandsWhereNoBandSaturates)
{
    const Uyvy photo = LoadUyvy("coffee");
    ASSERT_GT(photo.w, 0) << "needs " << PhotoPath("coffee") << " from python3-skimage";
    Arena arena;
    // photo stays as the reference, while img points at the bytes of copy, which are loaded from,
    // cleared and written back to.
    Uyvy copy = photo;
    fb15Image img{};
    img.width = photo.w;
    img.height = photo.h;
    img.format = FB_UYVY;
    img.px.packed.lineBytes = 2 * photo.w;
    img.px.packed.buffer = copy.bytes.data();
    for (MLong levels : {1, 3, 4}) {
        SCOPED_TRACE(levels);
        fb15ImagePyramid pyr{};
        fb15MarginRect outer, inner;
        // Each level halves the margin, so the outer one starts large enough to leave 8 samples at
        // the coarsest level: with 4 levels it is 64, then 32, 16 and 8.
        fb15SetRectExt(&outer, 8 << (levels - 1));
        fb15SetRectExt(&inner, 8);
        // Restores the picture after the previous round. img keeps the pointer taken before the
        // loop, so the assignment must reuse the same storage; the sizes are equal, so no growth
        // is needed.
        copy = photo;
        const int x0 = 96, y0 = 200, w = 320, h = 250; // a region reaching over the bottom edge
        const fb15Size size = {w, h};
        ASSERT_EQ(fb15IPB_Create(arena.get(), &pyr, FB_UYVY, photo.w, photo.h, &size, &outer,
                      &inner, levels, 0, 1),
            0);
        fb15IPB_SetPosEx(&pyr, x0, y0, w, h, photo.w, photo.h);
        ASSERT_EQ(fb15IPB_UpdateBlock(&pyr, &img, 1), 0);
        const fb15CoordBlock& l0 = pyr.pyramids[0].level[0];
        // Takes picture coordinates. A block's x and y are the picture position of its region, and
        // that region starts left and top samples into the stored data, so coordinates in the
        // margins work as well.
        auto at = [&](const fb15CoordBlock& b, int X, int Y) {
            return b.data[(Y - b.y + b.top) * b.lineLength + (X - b.x + b.left)];
        };
        // Loaded: the region and its margins inside the picture, mirrored outside it.
        EXPECT_EQ(at(l0, x0 - 3, y0 + 5), photo.Y(x0 - 3, y0 + 5));
        // Mirroring about the last row without repeating it: 2 * (h - 1) - (h + 2) = h - 4.
        EXPECT_EQ(at(l0, x0 + 10, photo.h + 2), photo.Y(x0 + 10, photo.h - 4));
        ASSERT_EQ(fb15IPB_Analysis(arena.get(), &pyr, nullptr), 0);
        // Count the band samples that saturated: the rebuild may differ there only.
        int saturated = 0;
        // There is one band fewer than levels. With a single level the loop does not run,
        // saturated stays 0, and the rebuild has to be exact.
        for (MLong i = 0; i + 1 < levels; ++i) {
            const fb15CoordBlock& b = pyr.pyramids[0].band[i];
            // Block sizes include the margins, so they are taken off again, and rows below the
            // picture are left out.
            for (int Y = b.y; Y < std::min(b.imageHeight, b.y + b.height - b.top - b.bottom); ++Y)
                for (int X = b.x; X < b.x + b.width - b.left - b.right; ++X) {
                    // Band samples are signed values kept in unsigned bytes. A genuine 127 or -128
                    // looks the same as a clipped one and is counted too, so the count can only be
                    // too high.
                    const int v = int8_t(at(b, X, Y));
                    saturated += v == 127 || v == -128;
                }
        }
        ASSERT_EQ(fb15PB_Synthesis(arena.get(), &pyr.pyramids[0]), 0);
        // Cleared before the store, so that every nonzero luma found afterwards must come from the
        // pyramid and not from the loaded picture.
        std::fill(copy.bytes.begin(), copy.bytes.end(), 0);
        ASSERT_EQ(fb15IPB_UpdateBlock(&pyr, &img, 0), 0);
        int wrong = 0, written = 0;
        for (int y = 0; y < photo.h; ++y)
            for (int x = 0; x < photo.w; ++x) {
                const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                if (!inside) {
                    ASSERT_EQ(copy.Y(x, y), 0) << "only the region is stored";
                    continue;
                }
                ++written;
                wrong += copy.Y(x, y) != photo.Y(x, y);
            }
        // Confirms that the region fits the picture's width and does run to its last row;
        // otherwise the comparison would have covered fewer cells than intended.
        EXPECT_EQ(written, w * (photo.h - y0));
        EXPECT_LE(wrong, saturated);
        fb15IPB_Release(arena.get(), &pyr);
        EXPECT_EQ(pyr.pyramids, nullptr);
    }
}

TEST(FaceBeautyPyramidTest, BandKernelsKeepTheLastColumnAndCopyTheLastRowAtTheCoarseEdge)
{
    // A 4 x 4 region over a 2 x 2 coarse buffer: it ends at exactly twice the coarse size.
    std::vector<MByte> fine(16), coarse = {10, 20, 30, 40};
    for (int i = 0; i < 16; ++i)
        fine[i] = MByte(50 + 3 * i);
    const std::vector<MByte> original = fine;
    ASSERT_EQ(fb15AnalysisBlock(fine.data(), 4, coarse.data(), 2, 0, 0, 4, 4, 2, 2, 0x10), 0);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(fine[y * 4 + 3], original[y * 4 + 3]) << "column 3 is not a band";
    // Even positions subtract the coarse sample itself and odd ones the mean of their neighbours.
    // Column 3 would need a third coarse column for that mean, which a 2 x 2 buffer does not have.
    EXPECT_EQ(int8_t(fine[0]), 50 - 10);
    EXPECT_EQ(int8_t(fine[1]), 53 - 15); // (10 + 20) >> 1
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(fine[12 + x], fine[8 + x]) << "row 3 copies the band row above";
    // Runs on the bands left in fine and adds the same prediction back, so row 0 returns exactly.
    // Row 3 was overwritten by the analysis and can only repeat row 2 again.
    ASSERT_EQ(fb15SynthesisBlock(fine.data(), 4, coarse.data(), 2, 0, 0, 4, 4, 2, 2, 0x10), 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(fine[x], original[x]);
        EXPECT_EQ(fine[12 + x], fine[8 + x]);
    }
    EXPECT_EQ(fine[3], original[3]);
}

TEST(FaceBeautyFilterTest, WeightsMaskAndPreFilter)
{
    // The sampled entries agree with floor(16 * exp(-i / 16) + 0.5), the formula the block filter
    // test uses for its own table. Entry 55 is the last nonzero one: 0.51 + 0.5 just reaches 1,
    // and entry 56 falls short.
    EXPECT_EQ(g_fb15NLWeights[0], 16);
    EXPECT_EQ(g_fb15NLWeights[4], 12);
    EXPECT_EQ(g_fb15NLWeights[5], 12);
    EXPECT_EQ(g_fb15NLWeights[16], 6);
    EXPECT_EQ(g_fb15NLWeights[32], 2);
    EXPECT_EQ(g_fb15NLWeights[38], 1);
    EXPECT_EQ(g_fb15NLWeights[55], 1);
    EXPECT_EQ(g_fb15NLWeights[56], 0);

    // A level of 32 x 16 with 12 samples of margin: a noisy left half and a flat right half.
    Arena arena;
    fb15CoordBlock level{};
    fb15MarginRect m;
    fb15SetRectExt(&m, 12);
    ASSERT_EQ(fb15CB_Create(arena.get(), &level, 0x10, &m, 32, 16, 32, 16), 0);
    std::mt19937 rng(9);
    // x counts stored columns, so the 12 margin columns come first and the noise ends at sample
    // column 16. Noisy values are 120..128, with mean 124.
    for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x)
            level.data[y * level.lineLength + x] = MByte(x < 12 + 16 ? 120 + rng() % 9 : 140);
    // The filter below writes into its own source, so the comparison needs this snapshot.
    const std::vector<MByte> before(level.data, level.data + level.lineLength * level.height);
    // Mask cells, one per sample: zero over the top rows.
    std::vector<MByte> cells((32 + 8) * (16 + 8), 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            cells[y * 40 + x] = 0;
    // The cells form a 40 x 24 grid with 4 cells of margin on every side, so grid row 0 is sample
    // row -4 and the eight zeroed rows cover samples -4..3.
    fb15MaskBlock mask = {cells.data(), 0, 40, 24, 40, 4, 4, 4, 4, 1, 1};
    fb15NLParam p = {0, 1, 8, 0, 1, 0, nullptr};
    ASSERT_EQ(fb15FLT_NL(arena.get(), &level, &mask, &p, &level), 0);
    auto sample = [&](const MByte* d, int x, int y) {
        return d[(y + level.top) * level.lineLength + x + level.left];
    };
    // 16 rows, remainder 0: the grid starts 4 rows up, the blocks of rows -4 .. 3 have mask 0.
    for (int y = -4; y < 4; ++y)
        for (int x = -4; x < 32; ++x)
            ASSERT_EQ(sample(level.data, x, y), sample(before.data(), x, y)) << x << "," << y;
    double varBefore = 0, varAfter = 0;
    // This window keeps clear of both the unfiltered top rows and the flat half, so the drop in
    // spread about 124 comes from smoothing the noise alone.
    for (int y = 6; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            varBefore += std::pow(sample(before.data(), x, y) - 124.0, 2);
            varAfter += std::pow(sample(level.data, x, y) - 124.0, 2);
        }
    EXPECT_LT(varAfter, 0.3 * varBefore) << "the noisy half is smoothed";

    // Identical neighbours weigh 16 each: a flat block comes out as it was.
    for (int x = 28; x < 32; ++x)
        EXPECT_EQ(sample(level.data, x, 8), 140);
    // The pre-filter blends a flat block toward its mean; a textured one is left.
    MByte flat[64], textured[64];
    for (int i = 0; i < 64; ++i) {
        flat[i] = MByte(100 + (i & 1));
        textured[i] = MByte((i * 37) & 0xff);
    }
    // Source and destination are the same array. The result tells whether the block was changed: 1
    // for the flat one, 0 for the textured one.
    EXPECT_EQ(fb15PreFilter(flat, 8, flat, 8, 8, nullptr, 0, 0, FB_U8, 1), 1);
    for (MByte v : flat)
        EXPECT_EQ(v, 101); // mean (6432 + 32) >> 6
    EXPECT_EQ(fb15PreFilter(textured, 8, textured, 8, 8, nullptr, 0, 0, FB_U8, 1), 0);
    fb15CB_Release(arena.get(), &level);
}

TEST(FaceBeautyFilterTest, CleanParametersAndTheNoiseEstimate)
{
    fb15CleanParam p{};
    fb15SetDefaultCleanParam(&p, 3, 50, 0, 0);
    EXPECT_EQ(p.word[12], 0x202100);
    EXPECT_EQ(p.word[9], 256);
    EXPECT_EQ(p.word[10], 320);
    EXPECT_EQ(p.word[5], 128);
    EXPECT_EQ(p.word[6], 512);
    // Going from 50 to 70 shows up in the low byte of word 12, while going from 3 to 4 below
    // changes its 0x20 byte to 0x21.
    fb15SetDefaultCleanParam(&p, 3, 70, 0, 0);
    EXPECT_EQ(p.word[12], 0x202125);
    fb15SetDefaultCleanParam(&p, 4, 50, 0, 0);
    EXPECT_EQ(p.word[12], 0x212100);
    EXPECT_EQ(p.word[9], 256);
    // A flag byte with another high nibble is refused.
    Arena arena;
    fb15ExtBlock none{};
    fb15MaskBlock mask{};
    const fb15FilterRecord bad = {0, 0, 0, 1, 0x30, nullptr, 0};
    EXPECT_EQ(fb15Flt_Block(arena.get(), &none, &mask, &bad, &none), FB_ERR_FILTER_FLAGS);
    // Differs from the refused record only in the first value. With 256 there the call succeeds
    // although the flag byte is the same, and the empty blocks mean it has no samples to work on.
    const fb15FilterRecord keep = {256, 0, 0, 1, 0x30, nullptr, 0};
    EXPECT_EQ(fb15Flt_Block(arena.get(), &none, &mask, &keep, &none), 0);

    fb15CoordBlock level{};
    fb15MarginRect m;
    fb15SetRectExt(&m, 8);
    ASSERT_EQ(fb15CB_Create(arena.get(), &level, 0x10, &m, 24, 20, 24, 20), 0);
    std::fill(level.data, level.data + level.lineLength * level.height, MByte(77));
    MDWord hist[256] = {};
    // Starts at a wrong value, so the 0 expected below must have been written by the estimate.
    MByte peak = 9;
    EXPECT_EQ(fb15EstConstVarFromImg(arena.get(), &level, nullptr, 0, &peak, hist), 0);
    EXPECT_EQ(peak, 0);
    // A constant level has no variation, so every count lands in bin 0; the 240 counts are half of
    // the 24 x 20 samples.
    EXPECT_EQ(hist[0], 24u * 20 / 2);
    fb15CB_Release(arena.get(), &level);
    // The first term is (100 + 128) * (10 + 128). The second is a plane with 8 more samples each
    // way, its row length rounded up to a multiple of 4: 108 * 18.
    EXPECT_EQ(_FltMemBytes(100, 10, 1, 0, 1, 0, 0, 0x20, 0, FB_UYVY),
        228 * 138 + ((100 + 8 + 3) & ~3) * 18);
}

TEST(FaceBeautyFilterTest, BlockFilterIsTheWeightedMeanOfItsShiftedBlocks)
{
    // A 24 x 24 patch, the block at (8, 8); every shift by one sample weighs by its distance.
    std::mt19937 rng(21);
    std::vector<MByte> src(24 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            src[y * 24 + x] = MByte(100 + (x * 5 + y * 3) % 17 + rng() % 6);
    const MByte* block = &src[8 * 24 + 8];
    const MLong J = 64, F = 2, K = 1;
    MByte work[4096];
    MByte table[64];
    for (int i = 0; i < 64; ++i)
        table[i] = MByte(std::floor(16 * std::exp(-i / 16.0) + 0.5));
    for (int radius : {1, 2}) {
        SCOPED_TRACE(radius);
        std::vector<MByte> out(src);
        fb15NL_OneBlock(block, 24, &out[8 * 24 + 8], 24, FB_U8, 8, 0, radius, J, F, K, table, work);
        // Here E = (256 + 1) / 2 = 128. A difference sum of 64, one grey level per sample, gives
        // 4096 >> 6 = 64, then (64 * 128 + 8192) >> 14 = 1, hence weight 15.
        const uint64_t E = ((K << 8) + F / 2) / F;
        std::vector<std::pair<int, int>> offsets;
        std::vector<int> weight;
        int total = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                long sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += std::abs(block[y * 24 + x] - block[(y + dy) * 24 + x + dx]);
                const uint64_t idx = ((uint64_t(sum * sum) >> 6) * E + 8192) >> 14;
                // Shifts without weight must not enter the list, because its length decides below
                // which arithmetic is expected. The zero shift always has sum 0 and weight 16, so
                // total is never 0.
                if (idx >= 64 || table[idx] == 0)
                    continue;
                offsets.push_back({dx, dy});
                weight.push_back(table[idx]);
                total += table[idx];
            }
        // Up to 16 entries: 16-bit sums and the reciprocal 65535 / total; beyond, 32-bit sums
        // and (2^32 - 1) / total.
        const bool wide = offsets.size() > 16;
        // Radius 1 offers at most 9 shifts and radius 2 up to 25, so the two rounds cover both
        // forms; this check fails if the patch stops giving more than 16 usable shifts.
        EXPECT_EQ(wide, radius == 2) << offsets.size();
        int changed = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint64_t acc = 0;
                for (size_t k = 0; k < offsets.size(); ++k)
                    acc += weight[k] * block[(y + offsets[k].second) * 24 + x + offsets[k].first];
                // The reciprocal is truncated before the multiplication, so the result can differ
                // from a true division. The reference must keep this order of steps to match bit
                // for bit.
                const uint64_t sum = acc + total / 2;
                const int a = wide ? int((sum * (0xffffffffu / total)) >> 32)
                                   : int((sum * (65535u / total)) >> 16);
                const int in = block[y * 24 + x];
                // J is the share of the input kept, out of 256. With J = 64, an input of 110 and a
                // mean of 106 give (256 + 27136 + 128) >> 8 = 107, a quarter of the way back from
                // the mean.
                const int want = std::clamp((int(J) * (in - a) + 256 * a + 128) >> 8, 0, 255);
                ASSERT_EQ(out[(8 + y) * 24 + 8 + x], want) << x << "," << y;
                changed += want != in;
            }
        EXPECT_GT(changed, 16);
    }
    // Synthesis saturates: a band of 127 over a prediction of 200 gives 255.
    MByte fine[4] = {127, 0, 0, 0};
    const MByte coarse[4] = {200, 200, 200, 200};
    // The region is a single sample, so only fine[0] is rebuilt: 127 + 200 = 327 is clipped to 255
    // instead of wrapping to 71.
    ASSERT_EQ(fb15SynthesisBlock(fine, 2, coarse, 2, 0, 0, 1, 1, 2, 2, 0x10), 0);
    EXPECT_EQ(fine[0], 255);
}

TEST(FaceBeautyPyramidTest, CoordinateBlockReduceAndExpandMeetOverTheirCommonArea)
{
    Arena arena;
    // A 16 x 8 image as a fine block and its 8 x 4 half as a coarse block, no margins.
    fb15CoordBlock fine{}, coarse{};
    ASSERT_EQ(fb15CB_Create(arena.get(), &fine, 0x10, nullptr, 16, 8, 16, 8), 0);
    ASSERT_EQ(fb15CB_Create(arena.get(), &coarse, 0x10, nullptr, 8, 4, 8, 4), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            fine.data[y * fine.lineLength + x] = MByte(10 * x + y);
    // Neither block has margins and both start at the origin, so their common area is the whole
    // image and the result must equal a direct call of the reduce kernel.
    ASSERT_EQ(fb15CB_Reduce(arena.get(), &coarse, &fine, 0), 0);
    std::vector<MByte> want(8 * 4);
    ASSERT_EQ(
        fb15ReduceBlock(fine.data, fine.lineLength, 16, 8, want.data(), 8, 0, 0, 8, 4, 0x10), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(coarse.data[y * coarse.lineLength + x], want[y * 8 + x]);
    // Expanding back: even samples are the coarse ones, odd ones the rounded means.
    ASSERT_EQ(fb15CB_Expand(&fine, &coarse, 0), 0);
    const MByte* c = coarse.data;
    EXPECT_EQ(fine.data[0], c[0]);
    EXPECT_EQ(fine.data[1], (c[0] + c[1] + 1) >> 1);
    EXPECT_EQ(fine.data[fine.lineLength + 1],
        (c[0] + c[1] + c[coarse.lineLength] + c[coarse.lineLength + 1] + 2) >> 2);
    fb15CB_Release(arena.get(), &fine);
    fb15CB_Release(arena.get(), &coarse);
}
