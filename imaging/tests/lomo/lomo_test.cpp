// The LOMO engine: colour conversions against BT.601, the vignette template for a strength, the
// template blur against a plain clipped mean, the looks on fixed frames, every layout giving
// the same picture, the refusals, the template's life in the engine, and a real photograph.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lomo.h"
#include "mmem.h"
#include "../common/test_arena.h"

namespace {

// The quarter of the template known at these rows and columns (corner at 0, 0).
const int kGrid[9] = {0, 16, 32, 48, 64, 80, 96, 112, 127};
// Indexed [row][column] in the order of kGrid, so kQuarter[4][2] = 193 is the sample at row 64,
// column 32. The table is symmetric about its diagonal. It is not monotonic along the outer edge:
// row 0 rises to 129 at column 112 and falls back to 123 at column 127.
const int kQuarter[9][9] = {
    {18, 30, 49, 75, 97, 114, 126, 129, 123},
    {30, 51, 80, 111, 138, 158, 169, 172, 168},
    {49, 80, 128, 165, 193, 210, 218, 221, 217},
    {75, 111, 165, 210, 230, 238, 242, 243, 242},
    {97, 138, 193, 230, 245, 248, 249, 250, 249},
    {114, 158, 210, 238, 248, 251, 252, 253, 252},
    {126, 169, 218, 242, 249, 252, 254, 254, 254},
    {129, 172, 221, 243, 250, 253, 254, 254, 254},
    {123, 168, 217, 242, 249, 252, 254, 254, 254},
};

using Arena = imagingtest::Arena<1000000>;

// Ties an engine to a scope. The arena handle is kept because Uninit needs it, so the Arena must
// be declared before the Engine: destruction then runs in reverse and the record is released while
// its arena still exists.
class Engine {
public:
    // EXPECT and not ASSERT, since gtest's ASSERT macros return from the function and cannot be
    // used in a constructor or destructor. A failed Init therefore leaves h_ null and the test
    // carries on.
    explicit Engine(MHandle arena) : arena_(arena) { EXPECT_EQ(KLE_LOMO_Init(arena, &h_), 0); }
    ~Engine() { EXPECT_EQ(KLE_LOMO_Uninit(arena_, h_), 0); }
    MHandle get() const { return h_; }
    // Views the opaque handle as the engine's record, which lets tests read the template, the
    // strength and the colour filter directly.
    LOMO_ENGINE* rec() const { return static_cast<LOMO_ENGINE*>(h_); }

private:
    MHandle arena_;
    MHandle h_ = nullptr;
};

// A picture in one of the engine's layouts, with padded rows, and its samples by pixel.
struct Image {
    MLong format = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> plane[3];
    // Holds raw pointers into plane[]. Moving an Image keeps them valid because the vectors hand
    // over their storage, but a copy's record would still point at the original's buffers.
    OFFSCREEN o{};

    // Byte offsets of Y0, Y1, U, V in a packed 4:2:2 group, by format 7..11.
    static const int* GroupOrder(MLong f)
    {
        // Each row gives the positions of Y0, Y1, U and V, not the byte order itself: {1, 3, 0, 2}
        // for format 11 means the bytes run U Y0 V Y1. The index is f - 7, so a format outside
        // 7..11 reads past the table.
        static const int k[5][4]
            = {{0, 2, 1, 3}, {2, 3, 1, 0}, {0, 1, 2, 3}, {0, 2, 3, 1}, {1, 3, 0, 2}};
        return k[f - 7];
    }
    int stride(int p) const
    {
        // Packed layouts have one line-bytes value and ignore p; the others keep one for each
        // plane.
        return format <= 2 || format >= 7 ? o.pixelArray.chunky.lLineBytes
                                          : o.pixelArray.planar.lLinebytesArray[p];
    }
    // comp 0 luma, 1 U, 2 V.
    uint8_t* at(int comp, int x, int y)
    {
        // Returns the byte that holds a component for pixel (x, y), so tests can compare layouts
        // without knowing them. Where chroma is shared, neighbouring pixels get the same address,
        // and a write through one changes the other.
        switch (format) {
        case 1:
        case 2:
            return &plane[0][size_t(y) * stride(0) + 3 * x + comp];
        case 3:
        case 6: {
            if (comp == 0)
                return &plane[0][size_t(y) * stride(0) + x];
            // Format 3 halves the chroma rows and format 6 keeps them; both halve the columns. U
            // is plane 1 and V is plane 2, which is why comp serves as the plane index.
            const int row = format == 3 ? y / 2 : y;
            return &plane[comp][size_t(row) * stride(comp) + x / 2];
        }
        case 4:
        case 5: {
            if (comp == 0)
                return &plane[0][size_t(y) * stride(0) + x];
            // U comes first in format 4 and V in format 5. For x = 5, x & ~1 is 4, so in format 5
            // V is at byte 4 of the chroma row and U at byte 5.
            const int uOff = format == 4 ? 0 : 1;
            const int off = comp == 1 ? uOff : 1 - uOff;
            return &plane[1][size_t(y / 2) * stride(1) + (x & ~1) + off];
        }
        default: {
            const int* g = GroupOrder(format);
            // Two pixels share four bytes, so the group starts at 2 * (x & ~1). In format 11, x =
            // 5 gives group start 8: its luma is g[1] = 3, byte 11, and its U is g[2] = 0, byte 8.
            const int off = comp == 0 ? g[x & 1] : g[comp + 1];
            return &plane[0][size_t(y) * stride(0) + 2 * (x & ~1) + off];
        }
        }
    }
};

// A picture of the given layout whose chroma is shared by 2 x 2 pixels in every layout.
Image Make(MLong format, int w, int h, const std::vector<uint8_t>& Y, const std::vector<uint8_t>& U,
    const std::vector<uint8_t>& V)
{
    Image m;
    m.format = format;
    m.w = w;
    m.h = h;
    m.o.i32Width = w;
    m.o.i32Height = h;
    m.o.u32PixelArrayFormat = format;
    // Rows are longer than their pixels, so code that steps by width instead of line bytes lands
    // on the wrong samples and the comparisons show it.
    const int pad = 8;
    if (format <= 2 || format >= 7) {
        const int lb = (format <= 2 ? 3 : 2) * w + pad;
        m.plane[0].assign(size_t(lb) * h, 0);
        m.o.pixelArray.chunky.lLineBytes = lb;
        m.o.pixelArray.chunky.pPixel = m.plane[0].data();
    } else {
        const int planes = format == 4 || format == 5 ? 2 : 3;
        for (int p = 0; p < planes; ++p) {
            // With two planes the chroma row interleaves w / 2 pairs, which is again w bytes; with
            // three planes each chroma row is w / 2 bytes. For w = 40 the line bytes are 48 and
            // 28.
            const int lb = (p == 0 || planes == 2 ? w : w / 2) + pad;
            const int rows = p == 0 || format == 6 ? h : h / 2;
            m.plane[p].assign(size_t(lb) * rows, 0);
            m.o.pixelArray.planar.lLinebytesArray[p] = lb;
            m.o.pixelArray.planar.pPixelArray[p] = m.plane[p].data();
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Chroma comes from a (w / 2) x (h / 2) grid, so w and h must be even. With w = 40,
            // pixel (5, 3) takes sample 1 * 20 + 2 = 22. Layouts with finer chroma store the same
            // value several times, which makes pictures comparable across layouts.
            const size_t c = size_t(y / 2) * (w / 2) + x / 2;
            *m.at(0, x, y) = Y[size_t(y) * w + x];
            *m.at(1, x, y) = U[c];
            *m.at(2, x, y) = V[c];
        }
    return m;
}

// Layout-free picture: Y has w x h samples, U and V have (w / 2) x (h / 2) each. Make spreads it
// into a given format.
struct Canon {
    std::vector<uint8_t> Y, U, V;
};

Canon RandomCanon(int w, int h, unsigned seed)
{
    // The standard fixes the output sequence of mt19937, and taking % 256 avoids the
    // library-dependent distributions, so a seed gives the same picture everywhere.
    std::mt19937 rng(seed);
    Canon c;
    c.Y.resize(size_t(w) * h);
    c.U.resize(size_t(w / 2) * (h / 2));
    c.V.resize(c.U.size());
    for (auto& v : c.Y)
        v = uint8_t(rng() % 256);
    for (size_t i = 0; i < c.U.size(); ++i) {
        c.U[i] = uint8_t(rng() % 256);
        c.V[i] = uint8_t(rng() % 256);
    }
    return c;
}

MRESULT Apply(MHandle arena, MHandle engine, Image& m, MLong type, MLong strength)
{
    // Source and destination are the same record, so the effect runs in place.
    return KLE_RunLomoEffectImage(arena, engine, &m.o, &m.o, type, strength, 0, 0);
}

// The template value at (x, y) of a w x h image, from a template in memory (16.16 positions,
// bilinear between samples).
int TemplateAt(const uint8_t* t, int w, int h, int x, int y)
{
    // The step is 255 / w in 16.16, so for x < w the position stays below 255 and reading column
    // ix + 1 stays inside the 256 columns. With w = 256 the step is 65280, and x = 255 lands at
    // 254 + 1/256, not on the last column.
    const int64_t X = int64_t(x) * ((255 << 16) / w), Y = int64_t(y) * ((255 << 16) / h);
    const int ix = int(X >> 16), iy = int(Y >> 16);
    // Only the top 8 bits of the 16-bit fraction count, so the weights are multiples of 1/256.
    const double fx = double((X & 0xFFFF) >> 8) / 256, fy = double((Y & 0xFFFF) >> 8) / 256;
    auto T = [&](int r, int c) { return double(t[r * 256 + c]); };
    const double top = T(iy, ix) + fx * (T(iy, ix + 1) - T(iy, ix));
    const double bot = T(iy + 1, ix) + fx * (T(iy + 1, ix + 1) - T(iy + 1, ix));
    return int(std::floor(top + fy * (bot - top) + 1e-9));
}

} // namespace

TEST(LomoConversionTest, ThreeBytePixelsFollowBt601AndComeBack)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> px(3 * 50 * 4 + 30); // 50 x 4 with 10 bytes of padding a row... below
    // lb is 157, which is not a multiple of 3, so a loop that ran across row ends would fall out
    // of step with the pixels.
    const int w = 50, h = 4, lb = 3 * w + 7;
    px.assign(size_t(lb) * h, 0);
    // The padding gets random bytes too; otherwise a stray write of zero there would go unnoticed.
    for (auto& v : px)
        v = uint8_t(rng() % 256);
    const std::vector<uint8_t> orig = px;
    LOMO_RGB2YUV(px.data(), w, h, lb);
    int worstFwd = 0, worstBack = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are stored B, G, R before the conversion and Y, Cb, Cr after it, in the same
            // three bytes.
            const uint8_t* s = &orig[size_t(y) * lb + 3 * x];
            const uint8_t* d = &px[size_t(y) * lb + 3 * x];
            const double B = s[0], G = s[1], R = s[2];
            const double Y = 0.114 * B + 0.587 * G + 0.299 * R;
            const double Cb = std::clamp(128 + 0.564 * (B - Y), 0.0, 255.0);
            const double Cr = std::clamp(128 + 0.713 * (R - Y), 0.0, 255.0);
            // Differences are rounded before the maximum is taken, so a limit of 1 accepts any
            // error below 1.5.
            worstFwd = std::max({worstFwd, int(std::lround(std::fabs(d[0] - Y))),
                int(std::lround(std::fabs(d[1] - Cb))), int(std::lround(std::fabs(d[2] - Cr)))});
        }
    EXPECT_LE(worstFwd, 1);
    // Padding bytes are not touched.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(&px[size_t(y) * lb + 3 * w], &orig[size_t(y) * lb + 3 * w], 7), 0);
    LOMO_YUV2RGB(px.data(), w, h, lb);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i) {
            const size_t k = size_t(y) * lb + i;
            // Colours whose chroma was clamped cannot come back; the others come back closely.
            worstBack = std::max(worstBack, std::abs(int(px[k]) - int(orig[k])));
        }
    // The limit covers clamped samples as well. The clamp takes off less than half a step: pure
    // blue has Y = 29.07 and Cb = 128 + 0.564 * 225.93 = 255.4, cut to 255.
    EXPECT_LE(worstBack, 3);
    // Black, white and pure blue in B, G, R order. For blue, Y is 0.114 * 255 = 29.07, Cb is cut
    // to 255, and Cr is 128 - 0.713 * 29.07 = 107.3, giving 29, 255, 107.
    uint8_t fixed[9] = {0, 0, 0, 255, 255, 255, 255, 0, 0};
    LOMO_RGB2YUV(fixed, 3, 1, 9);
    const uint8_t want[9] = {0, 128, 128, 255, 128, 128, 29, 255, 107};
    EXPECT_EQ(std::memcmp(fixed, want, 9), 0);
    LOMO_RGB2YUV(fixed, 0, 1, 9); // nothing for an empty extent
    EXPECT_EQ(std::memcmp(fixed, want, 9), 0);
}

TEST(LomoTemplateTest, StrengthSetsTheTemplate)
{
    Arena arena;
    // Starts zeroed, with no pixel block, and is then passed to each call below so that the block
    // can be reused. The four equal arguments are v = 100 - strength, so 50 stands for itself
    // while 100 means strength 0.
    LOMO_MASK mask{};
    // Strength 50: the stored quarter, mirrored into all four corners, unchanged.
    ASSERT_EQ(lomo_get_template_mask(arena.get(), 0, &mask, 50, 50, 50, 50), 0);
    ASSERT_NE(mask.pData, nullptr);
    EXPECT_EQ(mask.lWidth, 256);
    EXPECT_EQ(mask.lFormat, 3);
    for (int gy = 0; gy < 9; ++gy)
        for (int gx = 0; gx < 9; ++gx) {
            // The mirror of index i is 255 - i, so row or column 127 has its twin at 128 and the
            // two middle lines are equal.
            const int y = kGrid[gy], x = kGrid[gx], want = kQuarter[gy][gx];
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(mask.pData[y * 256 + x], want);
            EXPECT_EQ(mask.pData[y * 256 + 255 - x], want);
            EXPECT_EQ(mask.pData[(255 - y) * 256 + x], want);
            EXPECT_EQ(mask.pData[(255 - y) * 256 + 255 - x], want);
        }
    // The grid samples reach 254 at most, so this scan over the whole template is what checks the
    // single brightest entry and its mirroring.
    int brightest = 0, ones = 0;
    for (int i = 0; i < 65536; ++i) {
        brightest = std::max<int>(brightest, mask.pData[i]);
        ones += mask.pData[i] == 255;
    }
    EXPECT_EQ(brightest, 255);
    EXPECT_EQ(ones, 4); // one stored entry, mirrored into four quarters
    MByte* block = mask.pData;

    // Strength 0 (v = 100): lifted from 150, so 18 becomes 157 and 254, 255 become 255; no blur.
    ASSERT_EQ(lomo_get_template_mask(arena.get(), 0, &mask, 100, 100, 100, 100), 0);
    EXPECT_EQ(mask.pData, block) << "the pixel block is reused";
    // 18 * 105 / 255 + 150.5 = 157.9, truncated to 157. At the centre 254 gives 255.09, which
    // becomes 255.
    EXPECT_EQ(mask.pData[0], 157);
    EXPECT_EQ(mask.pData[127 * 256 + 127], 255);
    EXPECT_EQ(mask.pData[64 * 256 + 32], uint8_t(193 * 105 / 255.0 + 150.5));

    // Strength 100 (v = 0): squared, then blurred: the corner stays darkest, the centre bright.
    ASSERT_EQ(lomo_get_template_mask(arena.get(), 0, &mask, 0, 0, 0, 0), 0);
    // Squaring alone takes 18 to 18 * 18 / 255 = 1.27, so 1; the blur then mixes in brighter
    // neighbours, hence a limit and not an exact value.
    EXPECT_LE(mask.pData[0], 3);
    EXPECT_GE(mask.pData[128 * 256 + 128], 245);
    lomo_release_template_mask(arena.get(), &mask);
    EXPECT_EQ(mask.pData, nullptr);
    EXPECT_EQ(mask.lWidth, 0);

    // The luminance tables: ramps for v > 49, powers for v <= 49 (exponent strength / 50).
    struct Case {
        // The ramp cases start at 3 * (v - 50): 0, 30 and 150 for v = 50, 60 and 100. The power
        // cases are 255 * (index / 255) ^ ((100 - v) / 50), truncated: v = 25 has exponent 1.5,
        // and index 128 gives 90.7, so 90.
        int v, index, want;
    } cases[] = {{50, 77, 77}, {100, 0, 150}, {100, 18, 157}, {100, 255, 255}, {60, 0, 30},
        {0, 128, 64}, {0, 255, 255}, {0, 18, 1}, {49, 128, 126}, {25, 128, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " index " << c.index);
        MByte table[256];
        lomo_init_lum_table(table, 256, c.v);
        EXPECT_EQ(table[c.index], c.want);
    }
}

namespace {

// Mean of the samples in the clipped window, the plain way.
std::vector<double> BoxMean(
    const std::vector<uint8_t>& in, int w, int h, int l, int t, int r, int b)
{
    // The extents l, t, r, b are counted from the pixel, which is itself included, so a full
    // window is (l + 1 + r) x (t + 1 + b). Near a border the sum is divided by the samples really
    // present, and n is never zero as long as the extents are not negative.
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            int n = 0;
            for (int yy = std::max(0, y - t); yy <= std::min(h - 1, y + b); ++yy)
                for (int xx = std::max(0, x - l); xx <= std::min(w - 1, x + r); ++xx, ++n)
                    sum += in[size_t(yy) * w + xx];
            out[size_t(y) * w + x] = sum / n;
        }
    return out;
}

} // namespace

TEST(LomoBlurTest, BoxPassesAreClippedMeans)
{
    Arena arena;
    std::mt19937 rng(3);
    // The extents are mostly uneven so that swapped sides show up. The third image is 6 wide under
    // a window of 19 and the fourth 5 high under one of 17, so both ends are clipped at the same
    // time.
    struct Case {
        int w, h, l, t, r, b;
    } cases[] = {{40, 30, 2, 3, 4, 1}, {37, 21, 5, 5, 5, 5}, {6, 25, 9, 2, 9, 2},
        {30, 5, 1, 8, 0, 8}, {16, 16, 0, 1, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.l << c.t << c.r << c.b);
        std::vector<uint8_t> in(size_t(c.w) * c.h);
        for (auto& v : in)
            v = uint8_t(rng() % 256);
        // same starts as a copy of the input and serves as both source and destination, which
        // would expose a pass that reads samples it has already overwritten.
        std::vector<uint8_t> out(in.size(), 0), same = in;
        LOMO_BLURIMG src{3, c.w, c.h, c.w, in.data()}, dst{3, c.w, c.h, c.w, out.data()},
            inPlace{3, c.w, c.h, c.w, same.data()};
        // The blur functions return 1 for success and 0 for a refusal, the reverse of the KLE
        // entry points, where 0 is success.
        ASSERT_EQ(lomo_BoxBlurA(arena.get(), &src, &dst, c.l, c.t, c.r, c.b), 1);
        ASSERT_EQ(lomo_BoxBlurA(arena.get(), &inPlace, &inPlace, c.l, c.t, c.r, c.b), 1);
        EXPECT_EQ(same, out) << "in place gives the same as two planes";
        const std::vector<double> ref = BoxMean(in, c.w, c.h, c.l, c.t, c.r, c.b);
        for (size_t i = 0; i < in.size(); ++i) {
            // The result may fall up to one step below the true mean because fractions are
            // dropped, but it may not exceed it.
            EXPECT_LE(out[i], ref[i] + 1e-9) << i;
            EXPECT_GE(out[i], ref[i] - 1.0 - 1e-9) << i;
        }
    }
    // A flat plane comes out flat, border samples included: v or v - 1.
    std::vector<uint8_t> flat(50 * 20, 201);
    LOMO_BLURIMG f{3, 50, 20, 50, flat.data()};
    ASSERT_EQ(lomo_BoxBlurA(arena.get(), &f, &f, 5, 5, 5, 5), 1);
    for (uint8_t v : flat)
        ASSERT_TRUE(v == 201 || v == 200) << int(v);
}

TEST(LomoBlurTest, RefusalsWriteNothingAndSmallRadiiCopy)
{
    Arena arena;
    std::vector<uint8_t> a(64, 9), b(64, 0);
    LOMO_BLURIMG src{3, 8, 8, 8, a.data()}, dst{3, 8, 8, 8, b.data()};
    struct Case {
        // The last two cases have no extent along one axis, l + r = 0 and then t + b = 0, and are
        // refused even though the other axis is valid.
        MLong srcFormat, dstWidth, l, t, r, b;
    } cases[] = {{1, 8, 1, 1, 1, 1}, {3, 7, 1, 1, 1, 1}, {3, 8, -1, 1, 1, 1}, {3, 8, 0, 1, 0, 1},
        {3, 8, 1, 0, 1, 0}};
    for (const Case& c : cases) {
        LOMO_BLURIMG s = src, d = dst;
        s.lFormat = c.srcFormat;
        // Both planes get the same wrong format, so the first case tests the format itself and not
        // a mismatch between the planes.
        d.lFormat = c.srcFormat;
        d.lWidth = c.dstWidth;
        EXPECT_EQ(lomo_BoxBlurA(arena.get(), &s, &d, c.l, c.t, c.r, c.b), 0);
        EXPECT_EQ(b, std::vector<uint8_t>(64, 0));
    }
    EXPECT_EQ(lomo_BoxBlurA(arena.get(), nullptr, &dst, 1, 1, 1, 1), 0);
    // An arena too small for the scratch memory: refused, nothing written.
    Arena tiny(200);
    // The arena itself must exist; otherwise the refusal below could come from a null handle and
    // not from the lack of scratch memory.
    ASSERT_NE(tiny.get(), nullptr);
    std::vector<uint8_t> longIn(256, 9), longOut(256, 0);
    LOMO_BLURIMG ls{3, 128, 2, 128, longIn.data()}, ld{3, 128, 2, 128, longOut.data()};
    EXPECT_EQ(lomo_BoxBlurA(tiny.get(), &ls, &ld, 1, 1, 1, 1), 0);
    EXPECT_EQ(longOut, std::vector<uint8_t>(256, 0));
    for (MLong radius : {0, 1}) {
        // Cleared before each radius, so equality with a proves that this very call wrote the
        // copy.
        std::fill(b.begin(), b.end(), 0);
        EXPECT_EQ(lomo_GaussianBlurA(arena.get(), &src, &dst, radius), 1);
        EXPECT_EQ(a, b);
    }
    LOMO_BLURIMG wide{1, 8, 8, 8, b.data()};
    EXPECT_EQ(lomo_GaussianBlurA(arena.get(), &src, &wide, 3), 0);
}

TEST(LomoBlurTest, TemplateRadiusIsThreeBoxesOfTenTenEleven)
{
    Arena arena;
    std::mt19937 rng(11);
    const int w = 60, h = 45;
    std::vector<uint8_t> in(size_t(w) * h);
    for (auto& v : in)
        v = uint8_t(rng() % 256);
    std::vector<uint8_t> out(in.size());
    LOMO_BLURIMG s{3, w, h, w, in.data()}, d{3, w, h, w, out.data()};
    ASSERT_EQ(lomo_GaussianBlurA(arena.get(), &s, &d, 10), 1);
    // Reference: the three clipped means in floating point (windows 5+4, 4+5, 5+5 around).
    std::vector<uint8_t> cur = in;
    std::vector<double> ref;
    // Columns are l, t, r, b as BoxMean takes them, which makes the windows 10, 10 and 11 samples
    // wide. The two even windows lean in opposite directions, so their half-sample shifts cancel
    // and the result stays centred.
    const int ext[3][4] = {{5, 5, 4, 4}, {4, 4, 5, 5}, {5, 5, 5, 5}};
    for (int pass = 0; pass < 3; ++pass) {
        ref = BoxMean(cur, w, h, ext[pass][0], ext[pass][1], ext[pass][2], ext[pass][3]);
        // Each pass works on bytes, so the reference is floored between passes too. The tolerance
        // of 3 below leaves one step of rounding for each pass.
        for (size_t i = 0; i < cur.size(); ++i)
            cur[i] = uint8_t(std::floor(ref[i]));
    }
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], ref[i], 3.0) << i;
}

TEST(LomoEngineTest, FlatFrameVignetteAndLooks)
{
    Arena arena;
    Engine engine(arena.get());
    const int w = 256, h = 256;
    Canon flat;
    flat.Y.assign(size_t(w) * h, 200);
    flat.U.assign(size_t(w / 2) * (h / 2), 90);
    flat.V.assign(flat.U.size(), 170);
    // Vignette, strength 50, the camera's layout: corners at 18/256 of the luma, the centre at
    // 254/256, chroma unchanged.
    Image m = Make(LOMO_UYVY, w, h, flat.Y, flat.U, flat.V);
    ASSERT_EQ(Apply(arena.get(), engine.get(), m, 0, 50), 0);
    // 200 * 18 / 256 = 14.06, so 14. The centre pixel falls at template position 127.5, between
    // two mirrored samples of 254, and gives 198.
    EXPECT_EQ(*m.at(0, 0, 0), 200 * 18 / 256);
    EXPECT_EQ(*m.at(0, 128, 128), 200 * 254 / 256);
    // The last pixel maps to 254 + 1/256 and not to 255, so its value is interpolated and cannot
    // be taken as exactly 18.
    EXPECT_EQ(
        *m.at(0, 255, 255), 200 * TemplateAt(engine.rec()->stMask.pData, w, h, 255, 255) / 256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            ASSERT_EQ(*m.at(1, x, y), 90);
            ASSERT_EQ(*m.at(2, x, y), 170);
            ASSERT_EQ(
                *m.at(0, x, y), 200 * TemplateAt(engine.rec()->stMask.pData, w, h, x, y) / 256);
        }

    // Warm and cold on a grey frame of luma 130 (band 8): one look-up a 4 x 4 block; the anchor
    // takes the blended value and every other chroma sample moves by the anchor's change.
    struct Case {
        // colorFilter is the weight of the look's colour, from 0 for none to 256 for full.
        MLong type, colorFilter;
        int anchorU, anchorV, otherU, otherV;
    } cases[] = {
        {LOMO_EFFECT_WARM, 256, 117, 120, 100 - 11, 150 - 8},
        {LOMO_EFFECT_COLD, 256, 142, 112, 100 + 14, 150 - 16},
        {LOMO_EFFECT_COLD, 0, 142, 112, 100 + 14, 150 - 16}, // cold always blends with 128
        {LOMO_EFFECT_WARM, 0, 128, 128, 100, 150},           // no colour: chroma unchanged
        {LOMO_EFFECT_BLACK_WHITE, 256, 128, 128, 128, 128},
        {0x100 | LOMO_EFFECT_WARM, 256, 117, 120, 100 - 11, 150 - 8}, // only the low byte counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " blend " << c.colorFilter);
        Canon grey;
        grey.Y.assign(16 * 8, 130);
        grey.U.assign(8 * 4, 100);
        grey.V.assign(8 * 4, 150);
        for (int by = 0; by < 4; by += 2) // each 4 x 4 block's anchor is neutral
            for (int bx = 0; bx < 8; bx += 2) {
                // Indices are in chroma samples, 8 to a row: a 4 x 4 pixel block is 2 x 2 samples,
                // and its top-left one is the anchor. The other three keep 100 and 150, so a shift
                // copied from the anchor can be told from a look-up of their own.
                grey.U[by * 8 + bx] = 128;
                grey.V[by * 8 + bx] = 128;
            }
        Image g = Make(LOMO_YCBCR24, 16, 8, grey.Y, grey.U, grey.V);
        // The setting stays in the engine between runs, so every case sets it again, those with
        // the full weight included.
        ASSERT_EQ(KLE_SetColorFilter(arena.get(), engine.get(), c.colorFilter), 0);
        ASSERT_EQ(Apply(arena.get(), engine.get(), g, c.type, 50), 0);
        EXPECT_EQ(*g.at(1, 4, 4), c.anchorU);
        EXPECT_EQ(*g.at(2, 4, 4), c.anchorV);
        EXPECT_EQ(*g.at(1, 5, 5), c.anchorU) << "same 2 x 2 chroma as the anchor";
        // Pixel (6, 4) belongs to the same block as the anchor (4, 4) but to another chroma
        // sample. Warm takes the anchor from 128 to 117, a change of -11, so this sample goes from
        // 100 to 89.
        EXPECT_EQ(*g.at(1, 6, 4), c.otherU);
        EXPECT_EQ(*g.at(2, 7, 7), c.otherV);
    }
    EXPECT_EQ(KLE_SetColorFilter(arena.get(), nullptr, 10), KLE_ERR_INVALID);
}

TEST(LomoEngineTest, EveryLayoutGivesTheSamePicture)
{
    const int w = 40, h = 24;
    const Canon c = RandomCanon(w, h, 5);
    const MLong formats[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (MLong type : {0, 1, 2, 3})
        for (MLong strength : {30, 50, 80}) {
            // A fresh arena and engine for each type and strength; within one pair the formats
            // share the template that the reference run built.
            Arena arena;
            Engine engine(arena.get());
            Image ref = Make(LOMO_YCBCR24, w, h, c.Y, c.U, c.V);
            ASSERT_EQ(Apply(arena.get(), engine.get(), ref, type, strength), 0);
            for (MLong f : formats) {
                SCOPED_TRACE(testing::Message()
                    << "type " << type << " strength " << strength << " format " << f);
                Image m = Make(f, w, h, c.Y, c.U, c.V);
                Image out = Make(f, w, h, c.Y, c.U, c.V); // separate destination record
                std::fill(out.plane[0].begin(), out.plane[0].end(), 0);
                ASSERT_EQ(KLE_RunLomoEffectImage(
                              arena.get(), engine.get(), &m.o, &out.o, type, strength, 0, 0),
                    0);
                // Layouts 8 and 9 take one template value per pair for the vignette.
                const bool perPair = type == 0 && (f == 8 || f == 9);
                // In these two layouts the second pixel of a pair uses the first one's template
                // value, so odd columns may differ from the reference and their luma is skipped.
                // Even columns and the chroma must still match exactly.
                int diff = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int comp = 0; comp < 3; ++comp) {
                            if (perPair && comp == 0 && (x & 1))
                                continue;
                            diff += *out.at(comp, x, y) != *ref.at(comp, x, y);
                        }
                EXPECT_EQ(diff, 0);
            }
        }
}

TEST(LomoEngineTest, ThreeByteBgrComesBackAsBgr)
{
    Arena arena;
    Engine engine(arena.get());
    const int w = 32, h = 16;
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 60; // a blue-poor orange
        bgr[i + 1] = 140;
        bgr[i + 2] = 220;
    }
    const std::vector<uint8_t> orig = bgr;
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = LOMO_BGR24;
    o.pixelArray.chunky.lLineBytes = 3 * w;
    // The record points straight into bgr, so the vector must not be reallocated while o is in
    // use; the later restore from orig has the same size.
    o.pixelArray.chunky.pPixel = bgr.data();
    // Black and white: grey pixels, B = G = R within rounding.
    ASSERT_EQ(KLE_RunLomoEffectImage(arena.get(), engine.get(), &o, &o, 3, 20, 0, 0), 0);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        ASSERT_LE(std::abs(bgr[i] - bgr[i + 1]), 1);
        ASSERT_LE(std::abs(bgr[i + 2] - bgr[i + 1]), 1);
    }
    // Null engine: converted to Y, Cb, Cr and back, -2.
    bgr = orig;
    // The call reports an error yet has already rewritten the pixels through the conversion and
    // back, so the check allows 2 steps of rounding and does not ask for equality.
    EXPECT_EQ(KLE_RunLomoEffectImage(arena.get(), nullptr, &o, &o, 1, 50, 0, 0), KLE_ERR_INVALID);
    for (size_t i = 0; i < bgr.size(); ++i)
        ASSERT_LE(std::abs(bgr[i] - orig[i]), 2);
    EXPECT_EQ(KLE_RunLomoEffectSubImage(), 0);
    LOMO_VERSION v{};
    EXPECT_EQ(KLE_GetVersion(&v), &v);
    EXPECT_EQ(v.lBuild, 1430);
    EXPECT_STREQ(v.Version, "1.0.1430.8");
    EXPECT_STREQ(v.BuildDate, "06/29/2009");
}

TEST(LomoEngineTest, BadRecordsAreRefusedBeforeAnythingIsWritten)
{
    Arena arena;
    Engine engine(arena.get());
    const Canon c = RandomCanon(16, 8, 1);
    struct Case {
        const char* what;
        MLong srcFormat, dstFormat, srcW, dstW, h;
        // A 16-pixel row in format 11 needs 32 bytes and Make gives it 40, so a cut of 12 leaves
        // 28, too few. A cut of 8 or less would merely remove the padding.
        int lineBytesCut; // bytes taken off the destination's line bytes
        MRESULT want;
    } cases[] = {
        {"format 0", 0, 0, 16, 16, 8, 0, KLE_ERR_FORMAT},
        {"format 12", 12, 12, 16, 16, 8, 0, KLE_ERR_FORMAT},
        {"formats differ", 11, 7, 16, 16, 8, 0, KLE_ERR_INVALID},
        {"widths differ", 11, 11, 16, 14, 8, 0, KLE_ERR_SIZE},
        {"odd 4:2:2 width", 11, 11, 15, 15, 8, 0, KLE_ERR_INVALID},
        {"odd 4:2:0 height", 3, 3, 16, 16, 7, 0, KLE_ERR_INVALID},
        {"zero height", 1, 1, 16, 16, 0, 0, KLE_ERR_INVALID},
        {"short rows", 11, 11, 16, 16, 8, 12, KLE_ERR_INVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Make needs a real layout, since format 0 or 12 would index outside GroupOrder's table.
        // The buffers are therefore built as format 1 and the bad number is written into the
        // record afterwards.
        const MLong fmt = k.srcFormat >= 1 && k.srcFormat <= 11 ? k.srcFormat : 1;
        Image s = Make(fmt, 16, 8, c.Y, c.U, c.V);
        Image d
            = Make(k.dstFormat >= 1 && k.dstFormat <= 11 ? k.dstFormat : 1, 16, 8, c.Y, c.U, c.V);
        // Marks the whole destination, padding included, so that any write before the refusal is
        // visible.
        for (auto& p : d.plane)
            std::fill(p.begin(), p.end(), 7);
        s.o.u32PixelArrayFormat = k.srcFormat;
        d.o.u32PixelArrayFormat = k.dstFormat;
        s.o.i32Width = k.srcW;
        d.o.i32Width = k.dstW;
        // Only the records change here; the buffers remain those of a 16 x 8 image.
        s.o.i32Height = d.o.i32Height = k.h;
        if (k.lineBytesCut > 0)
            d.o.pixelArray.chunky.lLineBytes -= k.lineBytesCut;
        EXPECT_EQ(
            KLE_RunLomoEffectImage(arena.get(), engine.get(), &s.o, &d.o, 1, 50, 0, 0), k.want);
        for (auto& p : d.plane)
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 7; }));
    }
    Image s = Make(11, 16, 8, c.Y, c.U, c.V);
    EXPECT_EQ(KLE_RunLomoEffectImage(arena.get(), engine.get(), nullptr, &s.o, 1, 50, 0, 0),
        KLE_ERR_INVALID);
    EXPECT_EQ(KLE_RunLomoEffectImage(arena.get(), engine.get(), &s.o, nullptr, 1, 50, 0, 0),
        KLE_ERR_INVALID);
}

TEST(LomoEngineTest, TemplateIsKeptPerStrengthAndItsFailuresReported)
{
    Arena arena;
    Engine engine(arena.get());
    LOMO_ENGINE* rec = engine.rec();
    // No template has been built yet. 0 is a valid strength, so -1 is what keeps the first run
    // from matching.
    EXPECT_EQ(rec->lStrength, -1);
    EXPECT_EQ(rec->lColorFilter, 256);
    const Canon c = RandomCanon(64, 32, 2);
    Image m = Make(LOMO_UYVY, 64, 32, c.Y, c.U, c.V);
    ASSERT_EQ(Apply(arena.get(), engine.get(), m, 0, 50), 0);
    MByte* block = rec->stMask.pData;
    ASSERT_NE(block, nullptr);
    // Same strength: the template is used as it is (a mark in the corner shows it is not rebuilt).
    block[0] = 255;
    Image again = Make(LOMO_UYVY, 64, 32, c.Y, c.U, c.V);
    ASSERT_EQ(Apply(arena.get(), engine.get(), again, 0, 50), 0);
    // With the mark in place the corner keeps 255/256 of its light; a rebuilt template would have
    // brought back 18/256.
    EXPECT_EQ(*again.at(0, 0, 0), c.Y[0] * 255 / 256);
    // Another strength rebuilds it in the same block.
    ASSERT_EQ(Apply(arena.get(), engine.get(), again, 0, 60), 0);
    EXPECT_EQ(rec->stMask.pData, block);
    EXPECT_EQ(rec->lStrength, 60);
    EXPECT_NE(block[0], 255);

    // An arena without room for the template: -201 once, then -2 for the same strength; the
    // destination holds the copied source.
    Arena small(4000);
    // 4000 bytes hold the engine record, as the constructor checks, but not the 256 x 256 = 65536
    // bytes of the template.
    Engine poor(small.get());
    Image s = Make(LOMO_UYVY, 16, 8, c.Y, c.U, c.V);
    Image d = Make(LOMO_UYVY, 16, 8, c.Y, c.U, c.V);
    std::fill(d.plane[0].begin(), d.plane[0].end(), 0);
    EXPECT_EQ(
        KLE_RunLomoEffectImage(small.get(), poor.get(), &s.o, &d.o, 0, 50, 0, 0), KLE_ERR_TEMPLATE);
    EXPECT_EQ(
        KLE_RunLomoEffectImage(small.get(), poor.get(), &s.o, &d.o, 0, 50, 0, 0), KLE_ERR_INVALID);
    // d was zeroed beforehand, so equality shows that the source is copied before the template is
    // asked for, and that the failure leaves that copy undarkened.
    EXPECT_EQ(s.plane[0], d.plane[0]);
    // No room for the engine record at all.
    Arena none(32);
    ASSERT_NE(none.get(), nullptr);
    // A handle holding its own address is a non-null value that no allocation could return, so
    // finding it unchanged proves that a failed Init does not write its output.
    MHandle h = &h;
    EXPECT_EQ(KLE_LOMO_Init(none.get(), &h), KLE_ERR_TEMPLATE);
    EXPECT_EQ(h, &h);
    EXPECT_EQ(KLE_LOMO_Uninit(arena.get(), nullptr), 0);
}

namespace {

// Rows are packed R, G, B without padding. A width of 0 means the file could not be read.
struct Photo {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
};

Photo LoadPhoto(const char* path)
{
    Photo p;
    // libpng requires the structure to be zeroed and its version set before the first call. The
    // format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        p.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
            // The size is filled in after the last step has succeeded, so a failure at any stage
            // leaves w at 0, which is what the caller tests.
            p.w = int(image.width);
            p.h = int(image.height);
        }
    }
    return p;
}

double MeanLuma(Image& m, int x0, int y0, int side)
{
    double s = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            s += *m.at(0, x, y);
    return s / (side * side);
}

} // namespace

TEST(LomoPhotoTest, RealPhotographDarkensAtTheCornersAndShiftsColour)
{
    const char* kPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const Photo p = LoadPhoto(kPath);
    ASSERT_GT(p.w, 0) << "needs " << kPath << " from the Debian package python3-skimage";
    Canon c;
    c.Y.resize(size_t(p.w) * p.h);
    c.U.resize(size_t(p.w / 2) * (p.h / 2));
    c.V.resize(c.U.size());
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = &p.rgb[(size_t(y) * p.w + x) * 3];
            c.Y[size_t(y) * p.w + x] = uint8_t(0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2] + 0.5);
            // x | y is even only when both are even, so chroma is taken from the top-left pixel of
            // each 2 x 2 group and not averaged. The PNG order is R, G, B, so s[2] is blue here.
            if ((x | y) % 2 == 0) {
                const double Y = 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
                c.U[size_t(y / 2) * (p.w / 2) + x / 2]
                    = uint8_t(std::clamp(128 + 0.564 * (s[2] - Y), 0.0, 255.0));
                c.V[size_t(y / 2) * (p.w / 2) + x / 2]
                    = uint8_t(std::clamp(128 + 0.713 * (s[0] - Y), 0.0, 255.0));
            }
        }
    Arena arena;
    Engine engine(arena.get());
    Image before = Make(LOMO_UYVY, p.w, p.h, c.Y, c.U, c.V);
    Image vig = Make(LOMO_UYVY, p.w, p.h, c.Y, c.U, c.V);
    ASSERT_EQ(Apply(arena.get(), engine.get(), vig, 0, 50), 0);
    // Corners (8 x 8) keep 18/256 to about 23/256 of their light, the centre all but 1 %.
    const int corners[4][2] = {{0, 0}, {p.w - 8, 0}, {0, p.h - 8}, {p.w - 8, p.h - 8}};
    for (const auto& k : corners) {
        const double was = MeanLuma(before, k[0], k[1], 8), now = MeanLuma(vig, k[0], k[1], 8);
        // At luma 20 the corner would be 20 * 18 / 256 = 1.4, stored as 1, a ratio of 0.05:
        // truncation alone would break the lower limit.
        if (was < 20)
            continue; // too dark to measure a ratio
        // The expected ratios run from 18/256 = 0.070 to 23/256 = 0.090; the limits leave room for
        // the truncated luma.
        EXPECT_GT(now / was, 0.06) << k[0] << "," << k[1];
        EXPECT_LT(now / was, 0.10) << k[0] << "," << k[1];
    }
    const double centre = MeanLuma(vig, p.w / 2 - 8, p.h / 2 - 8, 16)
        / MeanLuma(before, p.w / 2 - 8, p.h / 2 - 8, 16);
    // 254/256 is 0.992, and dropping the fraction can cost up to one more step a pixel, hence
    // 0.97. The template never exceeds 255/256, so a ratio above 1 would mean a wrong result.
    EXPECT_GT(centre, 0.97);
    EXPECT_LE(centre, 1.0);

    // The looks tint the photograph's near-grey pixels: warm lowers the blue difference, cold
    // raises it and lowers the red one.
    Image warm = Make(LOMO_UYVY, p.w, p.h, c.Y, c.U, c.V);
    Image cold = Make(LOMO_UYVY, p.w, p.h, c.Y, c.U, c.V);
    ASSERT_EQ(Apply(arena.get(), engine.get(), warm, 1, 50), 0);
    ASSERT_EQ(Apply(arena.get(), engine.get(), cold, 2, 50), 0);
    // First index is the picture (before, warm, cold), second is U or V. The row for the untouched
    // picture stays at zero.
    double shift[3][2] = {};
    int grey = 0;
    Image* looks[3] = {&before, &warm, &cold};
    // Steps of two visit each shared chroma sample once.
    for (int y = 0; y < p.h; y += 2)
        for (int x = 0; x < p.w; x += 2) {
            const int u = *before.at(1, x, y), v = *before.at(2, x, y);
            // Neutrality is judged on the untouched picture, so the same pixels are averaged for
            // every look.
            const bool neutral = std::abs(u - 128) < 10 && std::abs(v - 128) < 10;
            grey += neutral;
            for (int k = 0; k < 3; ++k) {
                if (neutral) {
                    shift[k][0] += *looks[k]->at(1, x, y) - u;
                    shift[k][1] += *looks[k]->at(2, x, y) - v;
                }
            }
        }
    // Guards the divisions below and makes sure the averages rest on enough pixels to mean
    // something.
    ASSERT_GT(grey, 1000);
    EXPECT_LT(shift[1][0] / grey, -3);
    EXPECT_GT(shift[2][0] / grey, 3);
    EXPECT_LT(shift[2][1] / grey, -3);
}
