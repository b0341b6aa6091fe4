// Resampling toolkit: whole-factor block reduction on fixed values, area reduction and bilinear
// interpolation against exact reference resamplers computed here in floating point (area
// means of the covered source area; bilinear on pixel centres), the packed 4:2:2 and
// semi-planar 4:2:0 reductions of a photograph against OpenCV's area resampling, and the
// refusals.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mmem.h"
#include "resample.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<1000000>;

// A smooth test scene with some texture, one channel.
std::vector<MByte> Scene(int w, int h, int cs, unsigned seed)
{
    // The standard fixes the mt19937 sequence, so one seed gives the same scene on every run. A
    // single draw per sample is taken in line, column, channel order, so changing the loop order
    // changes the picture. Sine and noise together stay within 38 to 218, which keeps the samples
    // away from 0 and 255, where clamping would hide an error.
    std::mt19937 rng(seed);
    std::vector<MByte> p(size_t(w) * h * cs);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < cs; ++c)
                p[(size_t(y) * w + x) * cs + c] = MByte(std::clamp(
                    int(128 + 80 * std::sin(x / (7.0 + c) + y / 11.0) + int(rng() % 21) - 10), 0,
                    255));
    return p;
}

// Mean of the source area that a destination pixel covers.
double AreaRef(
    const std::vector<MByte>& s, int sw, int sh, int cs, int c, int dw, int dh, int x, int y)
{
    // Edges of the destination pixel in source coordinates. Multiplying before dividing makes the
    // last right edge exactly sw. With 160 source columns and 70 destination columns, pixel 1
    // covers 2.286 to 4.571.
    const double x0 = double(x) * sw / dw, x1 = double(x + 1) * sw / dw;
    const double y0 = double(y) * sh / dh, y1 = double(y + 1) * sh / dh;
    double sum = 0, area = 0;
    // The coordinates are not negative, so the cast rounds down to the first source pixel touched,
    // and ceil gives the exclusive end. For 2.286 to 4.571 that is columns 2, 3 and 4.
    for (int yy = int(y0); yy < std::min(sh, int(std::ceil(y1))); ++yy)
        for (int xx = int(x0); xx < std::min(sw, int(std::ceil(x1))); ++xx) {
            // Overlap of source pixel (xx, yy) with the covered rectangle, as width times height.
            // In the example above the column weights are 0.714, 1 and 0.571, which add up to the
            // ratio 2.286.
            const double a = (std::min(x1, xx + 1.0) - std::max(x0, double(xx)))
                * (std::min(y1, yy + 1.0) - std::max(y0, double(yy)));
            sum += a * s[(size_t(yy) * sw + xx) * cs + c];
            area += a;
        }
    // Dividing by the area actually summed makes the weights add up to one, so a flat source gives
    // exactly its own value apart from floating-point rounding.
    return sum / area;
}

// Sizes the three vectors for a planar image and returns a record that points into them. The
// vectors own the pixels: they must outlive the record, and whoever reallocates or replaces one
// must set the plane pointer again. Samples already in a vector survive up to the new size,
// because resize does not clear them.
RESAMPLE_OFFSCREEN Planar(MDWord format, int w, int h, std::vector<MByte>& y, std::vector<MByte>& u,
    std::vector<MByte>& v)
{
    // Chroma is halved in width for both formats but in height for 4:2:0 alone. Odd sizes round
    // down: a 95 x 63 image in 4:2:2 gets chroma lines of 47 samples, 63 of them.
    const int ch = format == RESAMPLE_YCBCR420P ? h / 2 : h;
    y.resize(size_t(w) * h);
    u.resize(size_t(w / 2) * ch);
    v.resize(u.size());
    RESAMPLE_OFFSCREEN o{};
    o.width = w;
    o.height = h;
    o.format = format;
    o.pitch0 = w;
    o.plane0 = y.data();
    o.pitch1 = o.pitch2 = w / 2;
    o.plane1 = u.data();
    o.plane2 = v.data();
    return o;
}

} // namespace

TEST(ResampleTest, WholeFactorBlocks)
{
    Arena arena;
    // 2:1 of planar 4:2:2: each sample (a + b + c + d + 3) >> 2, chroma planes likewise.
    std::vector<MByte> y, u, v, dy, du, dv;
    RESAMPLE_OFFSCREEN s = Planar(RESAMPLE_YCBCR422P, 8, 4, y, u, v);
    std::mt19937 rng(3);
    // Noise in all three planes makes a sample taken from the wrong column, line or plane very
    // likely to change a result.
    for (auto* p : {&y, &u, &v})
        for (auto& b : *p)
            b = MByte(rng());
    RESAMPLE_OFFSCREEN d = Planar(RESAMPLE_YCBCR422P, 4, 2, dy, du, dv);
    ASSERT_EQ(ImgResampleYCbCr422Planar(arena.get(), &s, &d, 4, 2), 0);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dy[r * 4 + x],
                (y[2 * r * 8 + 2 * x] + y[2 * r * 8 + 2 * x + 1] + y[(2 * r + 1) * 8 + 2 * x]
                    + y[(2 * r + 1) * 8 + 2 * x + 1] + 3)
                    >> 2);
    // Chroma lines of the 8-wide source hold 4 samples, so u[4] and u[5] lie directly below u[0]
    // and u[1]. Adding 3 before the shift rounds every fraction up: a sum of 5 gives 2.
    EXPECT_EQ(du[0], (u[0] + u[1] + u[4] + u[5] + 3) >> 2);
    // 3:1 of a flat plane keeps its value; a 10-wide line at 3:1 ends with a 1-column block.
    std::vector<MByte> flat(9 * 10, 77), out(3 * 4, 0);
    // The two reciprocals are 8192 / 9 = 910 for a full block and 8192 / 3 = 2730 for the tail
    // block of one column and 3 lines. Both cases come to the same product, 693 x 910 = 231 x 2730
    // = 630630, or 76.98 in units of 8192, so the expected 77 needs rounding and truncation would
    // give 76.
    ResampleOneLineYCbCr422Planar_Channel(
        flat.data(), out.data(), 10, 10, 3, 3, 8192 / 9, 8192 / 3, 0);
    // The first output is a full 3 x 3 block, the fourth is the tail that starts at column 9.
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[3], 77);
    // BGR888 blocks 2 across, 3 down: the block path with reciprocal 256 / 6 = 42.
    std::vector<MByte> bgr(4 * 3 * 3, 60), small(2 * 3, 0);
    RESAMPLE_OFFSCREEN b{4, 3, RESAMPLE_BGR888, 12, bgr.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN bs{2, 1, RESAMPLE_BGR888, 6, small.data(), 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(fastImgResample(arena.get(), &b, &bs, 2, 1), 0);
    // Six samples of 60 sum to 360, and 360 x 42 = 15120, which shifted by 8 is 59. The expected
    // value is one below the flat input because the reciprocal is 42 instead of 42.67 and the
    // shift truncates.
    EXPECT_EQ(small[0], (360 * 42) >> 8);
    // Same size: a copy of every plane.
    RESAMPLE_OFFSCREEN same = Planar(RESAMPLE_YCBCR422P, 8, 4, dy, du, dv);
    // Building this record enlarged dy, du and dv, which moved their storage, so the record d of
    // the 2:1 step must not be used from here on.
    ASSERT_EQ(ImgResampleYCbCr422Planar(arena.get(), &s, &same, 8, 4), 0);
    EXPECT_EQ(dy, y);
    EXPECT_EQ(dv, v);
}

TEST(ResampleTest, AreaReductionMatchesTheCoveredAreaMean)
{
    Arena arena;
    // The stated error: pixels are split at Q10 fractions of their boundaries, and the Q16
    // reciprocal of a large cell is truncated (a 50 x 40 cell divides by 32 in place of 32.77:
    // -2.3 %).
    struct Case {
        MDWord format;
        int sw, sh, dw, dh;
        // Largest allowed error of a single luma sample and largest allowed mean error, both in
        // levels of 0 to 255.
        double worst, mean;
    } cases[] = {{RESAMPLE_YCBCR422P, 160, 120, 70, 50, 2, 0.75},
        {RESAMPLE_YCBCR420P, 200, 150, 64, 90, 2, 0.75}, {RESAMPLE_YCBCR422P, 96, 64, 95, 63, 4, 1},
        {RESAMPLE_YCBCR420P, 100, 80, 2, 2, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        std::vector<MByte> y, u, v, dy, du, dv;
        RESAMPLE_OFFSCREEN s = Planar(c.format, c.sw, c.sh, y, u, v);
        // Assigning the scene replaces the vector's storage, so plane0 has to be set again on the
        // next line, or the record would still point at the old buffer. The chroma planes stay
        // zero, since this loop measures luma alone.
        y = Scene(c.sw, c.sh, 1, 1);
        s.plane0 = y.data();
        RESAMPLE_OFFSCREEN d = Planar(c.format, c.dw, c.dh, dy, du, dv);
        // The format picks the driver that accepts it. The assertion stops the test on a failed
        // call, whose output would be meaningless to measure.
        ASSERT_EQ(c.format == RESAMPLE_YCBCR422P
                ? ImgResampleYCbCr422Planar(arena.get(), &s, &d, c.dw, c.dh)
                : ImgResampleYCbCr420Planar(arena.get(), &s, &d, c.dw, c.dh),
            0);
        double worst = 0, total = 0;
        for (int yy = 0; yy < c.dh; ++yy)
            for (int x = 0; x < c.dw; ++x) {
                const double err = std::fabs(
                    dy[size_t(yy) * c.dw + x] - AreaRef(y, c.sw, c.sh, 1, 0, c.dw, c.dh, x, yy));
                worst = std::max(worst, err);
                total += err;
            }
        // The worst error exposes a single misplaced sample, the mean exposes a bias spread over
        // the image. The 2 x 2 case has the widest bounds because losing 2.3 % of a mean near 128
        // already costs about 3 levels.
        EXPECT_LE(worst, c.worst);
        EXPECT_LE(total / (c.dw * c.dh), c.mean);
    }
    // Three channels (BGR888) at a ratio that is no whole factor.
    const int sw = 90, sh = 60, dw = 40, dh = 25;
    std::vector<MByte> src = Scene(sw, sh, 3, 2), dst(size_t(dw) * dh * 3);
    RESAMPLE_OFFSCREEN s{sw, sh, RESAMPLE_BGR888, 3 * sw, src.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN d{dw, dh, RESAMPLE_BGR888, 3 * dw, dst.data(), 0, 0, 0, nullptr, nullptr};
    // The ratios are 90 / 40 = 2.25 across and 60 / 25 = 2.4 down, so pixel boundaries fall inside
    // source pixels in both directions.
    ASSERT_EQ(fastImgResample(arena.get(), &s, &d, dw, dh), 0);
    double worst = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw - 1; ++x) // the last column counts its tail as copies of one sample
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst,
                    std::fabs(dst[(size_t(y) * dw + x) * 3 + c]
                        - AreaRef(src, sw, sh, 3, c, dw, dh, x, y)));
    EXPECT_LE(worst, 2.0);
}

TEST(ResampleTest, BilinearMatchesPixelCentreInterpolation)
{
    Arena arena;
    // 2 pixels to 4: positions -256, 256, 768, 1280 (Q10): pixel 0, fractions 0, 256, 768, then
    // the last pixel.
    std::vector<MByte> two = {0, 0, 0, 100, 100, 100}, four(12);
    RESAMPLE_OFFSCREEN s{2, 1, RESAMPLE_BGR888, 6, two.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN d{4, 1, RESAMPLE_BGR888, 12, four.data(), 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(fastImgResample(arena.get(), &s, &d, 4, 1), 0);
    EXPECT_EQ(four[0], 0);
    // Fraction 256 of 1024 gives 100 x 256 / 1024 = 25, and fraction 768 gives 75. The indices
    // step by 3 because a pixel has three bytes, here all equal.
    EXPECT_EQ(four[3], 25);
    EXPECT_EQ(four[6], 75);
    EXPECT_EQ(four[9], 100);
    // Enlarging a scene: within 3 levels of bilinear on pixel centres, edges clamped.
    const int sw = 37, sh = 23, dw = 100, dh = 61;
    std::vector<MByte> src = Scene(sw, sh, 3, 5), dst(size_t(dw) * dh * 3);
    RESAMPLE_OFFSCREEN a{sw, sh, RESAMPLE_BGR888, 3 * sw, src.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN b{dw, dh, RESAMPLE_BGR888, 3 * dw, dst.data(), 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(fastImgResample(arena.get(), &a, &b, dw, dh), 0);
    double worst = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                // Maps the centre of a destination pixel to source pixel positions. Column 0 lands
                // at 0.5 x 0.37 - 0.5 = -0.315 and column 99 at 36.315; clamping to 0 and 36
                // repeats the edge pixel. The clamp must come before the fraction is taken,
                // otherwise the border would be extrapolated.
                const double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
                const double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
                // At the far edge x0 is already the last column, so its right neighbour is held
                // there too. The fraction is then 0, and the limit serves to keep the index inside
                // the image.
                const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, sw - 1),
                          y1 = std::min(y0 + 1, sh - 1);
                auto S
                    = [&](int xx, int yy) { return double(src[(size_t(yy) * sw + xx) * 3 + c]); };
                // Interpolates along the upper and the lower source line first, then between the
                // two results by the vertical fraction.
                const double top = S(x0, y0) + (fx - x0) * (S(x1, y0) - S(x0, y0));
                const double bot = S(x0, y1) + (fx - x0) * (S(x1, y1) - S(x0, y1));
                worst = std::max(worst,
                    std::fabs(dst[(size_t(y) * dw + x) * 3 + c] - (top + (fy - y0) * (bot - top))));
            }
    // The horizontal step is 37 x 1024 / 100 = 378.88. Cut to 378 it loses 0.88 / 1024 of a pixel
    // per column, about 0.085 pixel by the last one, which matters most where the scene is steep.
    EXPECT_LE(worst, 3.0) << "Q10 steps: positions drift by up to 0.1 pixel";
}

TEST(ResampleTest, RefusalsAndExhaustion)
{
    Arena arena;
    std::vector<MByte> y, u, v, dy, du, dv;
    RESAMPLE_OFFSCREEN s = Planar(RESAMPLE_YCBCR422P, 16, 8, y, u, v);
    RESAMPLE_OFFSCREEN d = Planar(RESAMPLE_YCBCR422P, 10, 6, dy, du, dv);
    // The value 9 marks the destination luma, so that the check after the refused calls can tell
    // whether any of them wrote to it.
    std::fill(dy.begin(), dy.end(), 9);
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &s, &d, 0, 6), 2);
    EXPECT_EQ(ImgResampleYCbCr420Planar(arena.get(), &s, &d, 10, 6), 2) << "format differs";
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), nullptr, &d, 10, 6), 2);
    // Source and destination swap roles here, so a 10 x 6 image is asked to grow to 16 x 8.
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &d, &s, 16, 8), 2) << "enlarging";
    // A copy of the record, so that clearing its pointer leaves s usable for the out-of-memory
    // call further down.
    RESAMPLE_OFFSCREEN noPlane = s;
    noPlane.plane0 = nullptr;
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &noPlane, &d, 10, 6), 2);
    EXPECT_EQ(DownResample(arena.get(), &s, &d, 0), 2);
    EXPECT_TRUE(std::all_of(dy.begin(), dy.end(), [](MByte b) { return b == 9; }));
    Arena tiny(64);
    // The arguments are valid and 16 x 8 to 10 x 6 is no whole factor, so the small arena is the
    // reason for failure. Code 4 means no memory, as distinct from 2 for bad arguments.
    EXPECT_EQ(ImgResampleYCbCr422Planar(tiny.get(), &s, &d, 10, 6), 4);
    std::vector<MByte> bgr(16 * 8 * 3), big(40 * 20 * 3);
    RESAMPLE_OFFSCREEN b{16, 8, RESAMPLE_BGR888, 48, bgr.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN bb{40, 20, RESAMPLE_BGR888, 120, big.data(), 0, 0, 0, nullptr, nullptr};
    // Enlarging needs working memory as well, so it reports the same code 4.
    EXPECT_EQ(fastImgResample(tiny.get(), &b, &bb, 40, 20), 4);
    // Now the source claims planar 4:2:2 while the destination stays BGR888. The large arena is
    // used again so that a memory failure cannot be mistaken for this refusal.
    b.format = RESAMPLE_YCBCR422P;
    EXPECT_EQ(fastImgResample(arena.get(), &b, &bb, 40, 20), 2);
}

namespace {

// Packed 4:2:2 (Cb Y0 Cr Y1) or semi-planar 4:2:0 (luma plane, pairs Cr Cb) built from a luma
// plane and two chroma planes at the layout's chroma resolution.
struct PackedImage {
    // The vectors own the pixels and rec points into them. Returning or moving the struct keeps
    // the vectors' storage and so the pointers; a copy would have a rec that still points into the
    // original's planes.
    std::vector<MByte> plane0, plane1;
    RESAMPLE_OFFSCREEN rec{};
};

PackedImage MakePacked(MDWord format, int w, int h, const std::vector<MByte>& y,
    const std::vector<MByte>& cb, const std::vector<MByte>& cr)
{
    PackedImage p;
    p.rec.width = w;
    p.rec.height = h;
    p.rec.format = format;
    // The caller supplies chroma planes of w / 2 samples a line, with h lines for packed 4:2:2 and
    // h / 2 for the other branch. The width must be even, or the last column has no group to go
    // into.
    if (format == RESAMPLE_YCBCR422) {
        p.plane0.resize(size_t(2) * w * h);
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w / 2; ++k) {
                MByte* g = &p.plane0[size_t(r) * 2 * w + 4 * k];
                g[0] = cb[size_t(r) * (w / 2) + k];
                g[1] = y[size_t(r) * w + 2 * k];
                g[2] = cr[size_t(r) * (w / 2) + k];
                g[3] = y[size_t(r) * w + 2 * k + 1];
            }
        p.rec.pitch0 = 2 * w;
    } else {
        p.plane0 = y;
        p.plane1.resize(size_t(w) * (h / 2));
        for (int r = 0; r < h / 2; ++r)
            for (int k = 0; k < w / 2; ++k) {
                // The pairs hold Cr first, the reverse of the packed group order, so a reduction
                // that mixes up the two layouts swaps the colours visibly.
                p.plane1[size_t(r) * w + 2 * k] = cr[size_t(r) * (w / 2) + k];
                p.plane1[size_t(r) * w + 2 * k + 1] = cb[size_t(r) * (w / 2) + k];
            }
        p.rec.pitch0 = p.rec.pitch1 = w;
        p.rec.plane1 = p.plane1.data();
    }
    // Taken after the branches because both resize or assign plane0, which changes where its
    // storage lies.
    p.rec.plane0 = p.plane0.data();
    return p;
}

// Zeroes the buffer and wraps it as tightly packed lines of 2 x w bytes. A record made earlier
// over the same buffer is stale afterwards: its size no longer matches, and growing the vector
// moves the storage.
RESAMPLE_OFFSCREEN PackedDestination(std::vector<MByte>& buf, int w, int h)
{
    buf.assign(size_t(2) * w * h, 0);
    return RESAMPLE_OFFSCREEN{
        w, h, RESAMPLE_YCBCR422, 2 * w, buf.data(), 0, 0, 0, nullptr, nullptr};
}

// Collects every step-th byte starting at lane. For packed 4:2:2 without line padding, (1, 2)
// gives luma, (0, 4) gives Cb and (2, 4) gives Cr.
std::vector<MByte> Lane(const std::vector<MByte>& packed, int lane, int step)
{
    std::vector<MByte> out;
    for (size_t i = lane; i < packed.size(); i += step)
        out.push_back(packed[i]);
    return out;
}

// Returns tightly packed 8-bit RGB, or an empty vector when the file cannot be opened or decoded.
// If opening fails, w and h keep the caller's values.
std::vector<MByte> LoadRgb(const char* path, int* w, int* h)
{
    // The simplified libpng interface requires the struct to be zeroed and its version set before
    // reading begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<MByte> px;
    if (png_image_begin_read_from_file(&image, path)) {
        // The output format has to be chosen before PNG_IMAGE_SIZE, which derives the byte count
        // from it.
        image.format = PNG_FORMAT_RGB;
        px.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
            px.clear();
        *w = int(image.width);
        *h = int(image.height);
    }
    return px;
}

// Writes an 8-bit binary greymap: a text header, then w x h bytes with no padding. The vector must
// hold at least that many samples, and binary mode keeps sample bytes equal to a newline from
// being translated.
void WritePgm(const std::string& path, const std::vector<MByte>& p, int w, int h)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(size_t(w) * h));
}

} // namespace

TEST(ResamplePackedTest, WholeFactorBlocksOnFixedValues)
{
    Arena arena;
    std::mt19937 rng(9);
    // Packed 4:2:2 at 2:1: each group holds (2048 x sum + 4096) >> 13 of its block's 4 Cb, first
    // 2 x 2 lumas, 4 Cr and second 2 x 2 lumas; the last group of the last line included.
    const int w = 8, h = 4;
    std::vector<MByte> src(size_t(2) * w * h);
    for (auto& b : src)
        b = MByte(rng());
    RESAMPLE_OFFSCREEN s{w, h, RESAMPLE_YCBCR422, 2 * w, src.data(), 0, 0, 0, nullptr, nullptr};
    std::vector<MByte> dst;
    RESAMPLE_OFFSCREEN d = PackedDestination(dst, 4, 2);
    ASSERT_EQ(ImgResampleYCbCr422(arena.get(), &s, &d, 4, 2), 0);
    auto S = [&](int r, int byte) { return int(src[size_t(r) * 2 * w + byte]); };
    for (int r = 0; r < 2; ++r)
        for (int g = 0; g < 2; ++g) {
            SCOPED_TRACE(testing::Message() << "group " << g << " of line " << r);
            const int b = 8 * g, r0 = 2 * r, r1 = 2 * r + 1;
            // 2048 / 8192 is a quarter and 4096 adds a half, so this is the mean of four rounded
            // to nearest, with halves going up.
            auto avg = [](int sum) { return (2048 * sum + 4096) >> 13; };
            const MByte* o = &dst[size_t(r) * 8 + 4 * g];
            EXPECT_EQ(o[0], avg(S(r0, b) + S(r0, b + 4) + S(r1, b) + S(r1, b + 4)));
            // Lumas sit at the odd bytes. Bytes 1 and 3 belong to the first 2 x 2 block, 5 and 7
            // to the second, while each chroma value averages across both source groups.
            EXPECT_EQ(o[1], avg(S(r0, b + 1) + S(r0, b + 3) + S(r1, b + 1) + S(r1, b + 3)));
            EXPECT_EQ(o[2], avg(S(r0, b + 2) + S(r0, b + 6) + S(r1, b + 2) + S(r1, b + 6)));
            EXPECT_EQ(o[3], avg(S(r0, b + 5) + S(r0, b + 7) + S(r1, b + 5) + S(r1, b + 7)));
        }
    // Semi-planar 4:2:0 at 2:1: luma truncating, Cb from the pairs' second byte into byte 0, Cr
    // from the first byte into byte 2, destination line r from chroma line r.
    std::vector<MByte> y(size_t(w) * h), uv(size_t(w) * h / 2);
    for (auto* p : {&y, &uv})
        for (auto& b : *p)
            b = MByte(rng());
    RESAMPLE_OFFSCREEN lp{w, h, RESAMPLE_YCBCR420LP, w, y.data(), w, 0, 0, uv.data(), nullptr};
    ASSERT_EQ(ImgResampleYCbCr420LPToYCbCr422(arena.get(), &lp, &d, 4, 2), 0);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) {
            const int sum = y[size_t(2 * r) * w + 2 * x] + y[size_t(2 * r) * w + 2 * x + 1]
                + y[size_t(2 * r + 1) * w + 2 * x] + y[size_t(2 * r + 1) * w + 2 * x + 1];
            // A plain shift, so a sum of 7 gives 1 where the packed path above would round to 2.
            EXPECT_EQ(dst[size_t(r) * 8 + 2 * x + 1], sum >> 2);
        }
    for (int r = 0; r < 2; ++r) {
        const MByte* c = &uv[size_t(r) * w];
        // The source has 4 / 2 = 2 chroma lines, already as many as the destination, so chroma is
        // averaged across two neighbouring pairs and not between lines.
        EXPECT_EQ(dst[size_t(r) * 8 + 0], (c[1] + c[3]) >> 1) << "Cb, line " << r;
        EXPECT_EQ(dst[size_t(r) * 8 + 2], (c[0] + c[2]) >> 1) << "Cr, line " << r;
    }
    // Sizes that are no multiple of the factor: a 10-wide packed line at 2:1 gives 6 pixels, the
    // last group from the last pair alone (both lumas its rounded mean: 422 / 4 = 105.5 gives
    // 106); a 10-wide semi-planar image at
    // 4:1 gives 3 blocks and a fourth luma repeating the third.
    std::vector<MByte> ten(size_t(20) * 2, 0);
    // Bytes 16 to 19 are the fifth and last group of a 10-wide line. Everything before it is zero,
    // so any share taken from a neighbouring group would pull the results down.
    for (int r = 0; r < 2; ++r) {
        ten[size_t(r) * 20 + 16] = 40; // Cb of the last pair
        ten[size_t(r) * 20 + 17] = MByte(100 + r);
        ten[size_t(r) * 20 + 18] = 60;
        ten[size_t(r) * 20 + 19] = MByte(110 + r);
    }
    RESAMPLE_OFFSCREEN t{10, 2, RESAMPLE_YCBCR422, 20, ten.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN td = PackedDestination(dst, 6, 1);
    ASSERT_EQ(DownResample(arena.get(), &t, &td, 2), 0);
    // Six output pixels make three groups, and the last one starts at byte 8.
    EXPECT_EQ(dst[8], 40);
    EXPECT_EQ(dst[9], 106);
    EXPECT_EQ(dst[10], 60);
    EXPECT_EQ(dst[11], 106);
    std::vector<MByte> ly(40), luv(20, 128);
    for (int i = 0; i < 40; ++i)
        ly[i] = MByte(10 * (i % 10));
    RESAMPLE_OFFSCREEN l10{
        10, 4, RESAMPLE_YCBCR420LP, 10, ly.data(), 10, 0, 0, luv.data(), nullptr};
    RESAMPLE_OFFSCREEN l10d = PackedDestination(dst, 4, 1);
    ASSERT_EQ(DownResample(arena.get(), &l10, &l10d, 4), 0);
    // Each line is the ramp 0, 10, ... 90. Columns 0 to 3 average 15, columns 4 to 7 average 55,
    // and the two left over, 80 and 90, average 85, which also fills the fourth luma so that the
    // width is even.
    EXPECT_EQ(dst[1], 15);
    EXPECT_EQ(dst[3], 55);
    EXPECT_EQ(dst[5], 85);
    EXPECT_EQ(dst[7], 85);
}

TEST(ResamplePackedTest, PhotoMatchesOpenCvAreaResampling)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    const char* kPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    int pw = 0, ph = 0;
    const std::vector<MByte> rgb = LoadRgb(kPath, &pw, &ph);
    ASSERT_FALSE(rgb.empty()) << "needs " << kPath << " from the Debian package python3-skimage";
    // BT.601 full-range planes of the photograph.
    std::vector<MByte> Y(size_t(pw) * ph), Cb(Y.size()), Cr(Y.size());
    for (size_t i = 0; i < Y.size(); ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
        Y[i] = MByte(std::lround(yy));
        Cb[i] = MByte(std::clamp<long>(std::lround(128 + 0.564 * (b - yy)), 0, 255));
        Cr[i] = MByte(std::clamp<long>(std::lround(128 + 0.713 * (r - yy)), 0, 255));
    }
    // The stated errors, in levels against OpenCV's area resampling in floating point: packed
    // 4:2:2 rounds (whole factors: the Q13 reciprocal 8192 / 9 = 910 loses 0.1 %), semi-planar
    // 4:2:0 truncates (up to -1 level, mean about -0.5), and the prefix-sum area path splits
    // pixels at Q10 fractions with a truncated Q16 reciprocal. The bounds leave 0.05 for the
    // reference's own single-precision sums.
    struct Case {
        MDWord format;
        int sw, sh, dw, dh;
        double worst, mean;
    } cases[] = {
        {RESAMPLE_YCBCR422, 512, 512, 200, 150, 1.05, 0.3},
        {RESAMPLE_YCBCR422, 512, 512, 128, 128, 0.65, 0.25},
        {RESAMPLE_YCBCR422, 510, 510, 170, 170, 0.65, 0.25},
        {RESAMPLE_YCBCR420LP, 512, 512, 256, 256, 1.05, 0.65},
        {RESAMPLE_YCBCR420LP, 512, 512, 300, 200, 1.5, 0.45},
        {RESAMPLE_YCBCR420LP, 510, 510, 170, 170, 1.05, 0.65},
    };
    zjx::testing::ScratchDir dir;
    std::string list;
    Arena arena(4000000);
    int n = 0;
    for (const Case& c : cases) {
        const bool lp = c.format == RESAMPLE_YCBCR420LP;
        const int cw = c.sw / 2, ch = lp ? c.sh / 2 : c.sh;
        std::vector<MByte> y(size_t(c.sw) * c.sh), cb(size_t(cw) * ch), cr(cb.size());
        // Cuts the top left corner out of the photograph, so it must be at least 512 pixels each
        // way. The crop to 510 makes the size divisible by 3 for the 3:1 cases.
        for (int r = 0; r < c.sh; ++r)
            for (int x = 0; x < c.sw; ++x)
                y[size_t(r) * c.sw + x] = Y[size_t(r) * pw + x];
        for (int r = 0; r < ch; ++r)
            for (int k = 0; k < cw; ++k) {
                // Source chroma is the mean of 2 pixels for 4:2:2 and of 2 x 2 for 4:2:0.
                const int rows = lp ? 2 : 1;
                int sb = 0, sr = 0;
                for (int rr = 0; rr < rows; ++rr)
                    for (int xx = 0; xx < 2; ++xx) {
                        sb += Cb[size_t(r * rows + rr) * pw + 2 * k + xx];
                        sr += Cr[size_t(r * rows + rr) * pw + 2 * k + xx];
                    }
                // Adding rows, half of the divisor 2 x rows, rounds to nearest: (sum + 1) / 2 for
                // 4:2:2 and (sum + 2) / 4 for 4:2:0.
                cb[size_t(r) * cw + k] = MByte((sb + rows) / (2 * rows));
                cr[size_t(r) * cw + k] = MByte((sr + rows) / (2 * rows));
            }
        PackedImage s = MakePacked(c.format, c.sw, c.sh, y, cb, cr);
        std::vector<MByte> out;
        RESAMPLE_OFFSCREEN d = PackedDestination(out, c.dw, c.dh);
        ASSERT_EQ(lp ? ImgResampleYCbCr420LPToYCbCr422(arena.get(), &s.rec, &d, c.dw, c.dh)
                     : ImgResampleYCbCr422(arena.get(), &s.rec, &d, c.dw, c.dh),
            0);
        // The case number prefixes its six files, s for source and d for result, then y, b or r
        // for the plane. The script rebuilds these names from the prefix, so both sides must
        // change together.
        const std::string tag = std::to_string(n++);
        WritePgm(dir.file(tag + "sy.pgm"), y, c.sw, c.sh);
        WritePgm(dir.file(tag + "sb.pgm"), cb, cw, ch);
        WritePgm(dir.file(tag + "sr.pgm"), cr, cw, ch);
        WritePgm(dir.file(tag + "dy.pgm"), Lane(out, 1, 2), c.dw, c.dh);
        WritePgm(dir.file(tag + "db.pgm"), Lane(out, 0, 4), c.dw / 2, c.dh);
        WritePgm(dir.file(tag + "dr.pgm"), Lane(out, 2, 4), c.dw / 2, c.dh);
        list += " " + dir.file(tag);
    }
    // Per case and plane (Y, Cb, Cr): the worst and the mean absolute difference.
    const std::string script
        = "import sys, cv2, numpy as np\n"
          "for t in sys.argv[1:]:\n"
          "  for p in \"ybr\":\n"
          "    s = cv2.imread(t + \"s\" + p + \".pgm\", cv2.IMREAD_UNCHANGED).astype(np.float64)\n"
          "    d = cv2.imread(t + \"d\" + p + \".pgm\", cv2.IMREAD_UNCHANGED).astype(np.float64)\n"
          "    r = cv2.resize(s, (d.shape[1], d.shape[0]), interpolation=cv2.INTER_AREA)\n"
          "    e = np.abs(d - r)\n"
          "    print(e.max(), e.mean())\n";
    // The script stands in single quotes for the shell, so it may contain double quotes but no
    // single one. The file prefixes are passed unquoted, separated by spaces.
    FILE* pipe = popen((python + " -c '" + script + "'" + list).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<double> figures;
    double a = 0, b = 0;
    // Reads the pairs until the output ends or a line is not numeric. The stream has to be drained
    // before pclose, which waits for Python and returns its status.
    while (fscanf(pipe, "%lf %lf", &a, &b) == 2) {
        figures.push_back(a);
        figures.push_back(b);
    }
    ASSERT_EQ(pclose(pipe), 0) << "needs python3-opencv and python3-numpy";
    // Three planes with two figures each per case. Without this count the indexing below could run
    // past the end.
    ASSERT_EQ(figures.size(), size_t(6) * n);
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p) {
            const Case& c = cases[i];
            const double worst = figures[6 * i + 2 * p], mean = figures[6 * i + 2 * p + 1];
            std::printf("format %u %dx%d -> %dx%d plane %c: worst %.2f mean %.3f\n", c.format, c.sw,
                c.sh, c.dw, c.dh, "ybr"[p], worst, mean);
            EXPECT_LE(worst, c.worst) << "case " << i << " plane "
                                      << "ybr"[p];
            EXPECT_LE(mean, c.mean) << "case " << i << " plane "
                                    << "ybr"[p];
        }
}

TEST(ResamplePackedTest, PrefixSumLayouts)
{
    // An interleaved chroma line of 4 pairs (Cr, Cb) for 2 columns, step 2 pairs (2048): column
    // 0 holds the Cb and Cr sums before pair 2, then through it; the last column the totals.
    const MByte pairs[8] = {1, 10, 2, 20, 3, 30, 4, 40};
    // Each column takes two Cb and Cr entries, and the totals take the last one. Cb is 10 + 20 =
    // 30 before pair 2, 60 through it and 100 in all; Cr is 3, 6 and 10. Cb comes first in the
    // sums although Cr comes first in the pairs.
    MLong sums[8] = {};
    SumOneLineCbCr2(pairs, 8, sums, 2, 2048);
    EXPECT_EQ((std::vector<MLong>(sums, sums + 6)), (std::vector<MLong>{30, 3, 60, 6, 100, 10}));
    // The array is deliberately not cleared: the Cb total of 100 from the first call is still
    // there, and adding the same line again makes 200.
    SumOneLineCbCr(pairs, 8, sums, 2, 2048);
    EXPECT_EQ(sums[4], 200) << "the plain form adds";
    // Three channels of 3 pixels into 2 columns, step 1.5 pixels (1536): befores of pixel 1 then
    // throughs; the last column counts its tail as copies of the first sample after the boundary.
    const MByte bgr[9] = {1, 2, 3, 10, 20, 30, 100, 200, 50};
    MLong three[12] = {};
    // The boundary at 1.5 falls inside pixel 1, so the first channel has 1 before it and 1 + 10 =
    // 11 through it. After the boundary pixel just pixel 2 remains, so the last column is 11 + 100
    // = 111.
    SumOneLine2(bgr, 3, three, 2, 1536);
    EXPECT_EQ((std::vector<MLong>(three, three + 9)),
        (std::vector<MLong>{1, 2, 3, 11, 22, 33, 111, 222, 83}));
}

TEST(ResamplePackedTest, BadSizesAreRefusedWithNothingWritten)
{
    Arena arena;
    std::vector<MByte> src(size_t(2) * 16 * 8, 50), y(16 * 8, 50), uv(16 * 4, 50), out;
    RESAMPLE_OFFSCREEN s{16, 8, RESAMPLE_YCBCR422, 32, src.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN lp{16, 8, RESAMPLE_YCBCR420LP, 16, y.data(), 16, 0, 0, uv.data(), nullptr};
    RESAMPLE_OFFSCREEN d = PackedDestination(out, 32, 16);
    std::fill(out.begin(), out.end(), 9);
    struct Case {
        const char* what;
        RESAMPLE_OFFSCREEN src;
        int dw, dh;
        bool semiPlanar;
    };
    // The record is taken by value, so each case alters its own copy while s and lp stay valid for
    // the later calls.
    auto with = [](RESAMPLE_OFFSCREEN r, auto change) {
        change(r);
        return r;
    };
    // The shortened pitches are just below what a line needs: 30 bytes against 2 x 16 = 32 for
    // packed lines, and 8 against 16 for chroma pairs.
    const Case cases[] = {
        {"zero width", s, 0, 4, false},
        {"odd destination width", s, 5, 4, false},
        {"enlarging", s, 32, 4, false},
        {"taller", s, 8, 16, false},
        {"odd source width", with(s, [](auto& r) { r.width = 15; }), 6, 4, false},
        {"short source lines", with(s, [](auto& r) { r.pitch0 = 30; }), 6, 4, false},
        {"wrong format", with(s, [](auto& r) { r.format = RESAMPLE_YCBCR422P; }), 6, 4, false},
        {"no pixels", with(s, [](auto& r) { r.plane0 = nullptr; }), 6, 4, false},
        {"odd 4:2:0 height", with(lp, [](auto& r) { r.height = 7; }), 6, 4, true},
        {"no chroma plane", with(lp, [](auto& r) { r.plane1 = nullptr; }), 6, 4, true},
        {"short chroma lines", with(lp, [](auto& r) { r.pitch1 = 8; }), 6, 4, true},
        {"packed given to the 4:2:0 driver", s, 6, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.semiPlanar
                ? ImgResampleYCbCr420LPToYCbCr422(arena.get(), &c.src, &d, c.dw, c.dh)
                : ImgResampleYCbCr422(arena.get(), &c.src, &d, c.dw, c.dh),
            2);
    }
    // Whole-factor reductions take only the destination size they produce.
    RESAMPLE_OFFSCREEN wrong = PackedDestination(out, 6, 4);
    std::fill(out.begin(), out.end(), 9);
    // Factor 2 turns 16 x 8 into 8 x 4, so a 6-wide destination does not fit the factor.
    EXPECT_EQ(DownResample(arena.get(), &s, &wrong, 2), 2) << "8 x 4 expected";
    EXPECT_EQ(DownResample(arena.get(), &lp, &wrong, 2), 2);
    // 2 x 1 is what factor 17 would give, one block across rounded up to an even width. The size
    // is therefore right, and the refusal comes from 17 x 17 = 289 samples exceeding 256.
    RESAMPLE_OFFSCREEN one = PackedDestination(out, 2, 1);
    std::fill(out.begin(), out.end(), 9);
    EXPECT_EQ(DownResample(arena.get(), &s, &one, 17), 2) << "blocks above 256 samples";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](MByte b) { return b == 9; }));
    // No memory for the area paths: 4.
    Arena tiny(64);
    // 16 to 6 and 8 to 3 are not whole factors, so both drivers must use the path that needs
    // working memory.
    RESAMPLE_OFFSCREEN small = PackedDestination(out, 6, 3);
    EXPECT_EQ(ImgResampleYCbCr422(tiny.get(), &s, &small, 6, 3), 4);
    EXPECT_EQ(ImgResampleYCbCr420LPToYCbCr422(tiny.get(), &lp, &small, 6, 3), 4);
}
