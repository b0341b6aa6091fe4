// Resampling toolkit: whole-factor block reduction on fixed values, area reduction and bilinear
// interpolation against exact reference resamplers computed here in floating point (area
// means of the covered source area; bilinear on pixel centres), and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mmem.h"
#include "resample.h"

namespace {

class Arena {
public:
    explicit Arena(int bytes = 1000000) : mem_(bytes), h_(MMemMgrCreate(mem_.data(), bytes)) { }
    ~Arena() { MMemMgrDestroy(h_); }
    MHandle get() const { return h_; }

private:
    std::vector<uint8_t> mem_;
    MHandle h_;
};

// A smooth test scene with some texture, one channel.
std::vector<MByte> Scene(int w, int h, int cs, unsigned seed)
{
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
    const double x0 = double(x) * sw / dw, x1 = double(x + 1) * sw / dw;
    const double y0 = double(y) * sh / dh, y1 = double(y + 1) * sh / dh;
    double sum = 0, area = 0;
    for (int yy = int(y0); yy < std::min(sh, int(std::ceil(y1))); ++yy)
        for (int xx = int(x0); xx < std::min(sw, int(std::ceil(x1))); ++xx) {
            const double a = (std::min(x1, xx + 1.0) - std::max(x0, double(xx)))
                * (std::min(y1, yy + 1.0) - std::max(y0, double(yy)));
            sum += a * s[(size_t(yy) * sw + xx) * cs + c];
            area += a;
        }
    return sum / area;
}

RESAMPLE_OFFSCREEN Planar(MDWord format, int w, int h, std::vector<MByte>& y, std::vector<MByte>& u,
    std::vector<MByte>& v)
{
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
    EXPECT_EQ(du[0], (u[0] + u[1] + u[4] + u[5] + 3) >> 2);
    // 3:1 of a flat plane keeps its value; a 10-wide line at 3:1 ends with a 1-column block.
    std::vector<MByte> flat(9 * 10, 77), out(3 * 4, 0);
    ResampleOneLineYCbCr422Planar_Channel(
        flat.data(), out.data(), 10, 10, 3, 3, 8192 / 9, 8192 / 3, 0);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[3], 77);
    // BGR888 blocks 2 across, 3 down: the block path with reciprocal 256 / 6 = 42.
    std::vector<MByte> bgr(4 * 3 * 3, 60), small(2 * 3, 0);
    RESAMPLE_OFFSCREEN b{4, 3, RESAMPLE_BGR888, 12, bgr.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN bs{2, 1, RESAMPLE_BGR888, 6, small.data(), 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(fastImgResample(arena.get(), &b, &bs, 2, 1), 0);
    EXPECT_EQ(small[0], (360 * 42) >> 8);
    // Same size: a copy of every plane.
    RESAMPLE_OFFSCREEN same = Planar(RESAMPLE_YCBCR422P, 8, 4, dy, du, dv);
    ASSERT_EQ(ImgResampleYCbCr422Planar(arena.get(), &s, &same, 8, 4), 0);
    EXPECT_EQ(dy, y);
    EXPECT_EQ(dv, v);
}

TEST(ResampleTest, AreaReductionMatchesTheCoveredAreaMean)
{
    Arena arena;
    // The stated error: Q10 steps are truncated (positions drift by up to dw / 1024 pixels over
    // a line, which costs a few levels on textured lines near ratio 1), and the Q16 reciprocal
    // of a large cell is truncated (a 50 x 40 cell divides by 32 in place of 32.77: -2.3 %).
    struct Case {
        MDWord format;
        int sw, sh, dw, dh;
        double worst, mean;
    } cases[] = {{RESAMPLE_YCBCR422P, 160, 120, 70, 50, 2, 0.75},
        {RESAMPLE_YCBCR420P, 200, 150, 64, 90, 2, 0.75}, {RESAMPLE_YCBCR422P, 96, 64, 95, 63, 4, 1},
        {RESAMPLE_YCBCR420P, 100, 80, 2, 2, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        std::vector<MByte> y, u, v, dy, du, dv;
        RESAMPLE_OFFSCREEN s = Planar(c.format, c.sw, c.sh, y, u, v);
        y = Scene(c.sw, c.sh, 1, 1);
        s.plane0 = y.data();
        RESAMPLE_OFFSCREEN d = Planar(c.format, c.dw, c.dh, dy, du, dv);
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
        EXPECT_LE(worst, c.worst);
        EXPECT_LE(total / (c.dw * c.dh), c.mean);
    }
    // Three channels (BGR888) at a ratio that is no whole factor.
    const int sw = 90, sh = 60, dw = 40, dh = 25;
    std::vector<MByte> src = Scene(sw, sh, 3, 2), dst(size_t(dw) * dh * 3);
    RESAMPLE_OFFSCREEN s{sw, sh, RESAMPLE_BGR888, 3 * sw, src.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN d{dw, dh, RESAMPLE_BGR888, 3 * dw, dst.data(), 0, 0, 0, nullptr, nullptr};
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
                const double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
                const double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
                const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, sw - 1),
                          y1 = std::min(y0 + 1, sh - 1);
                auto S
                    = [&](int xx, int yy) { return double(src[(size_t(yy) * sw + xx) * 3 + c]); };
                const double top = S(x0, y0) + (fx - x0) * (S(x1, y0) - S(x0, y0));
                const double bot = S(x0, y1) + (fx - x0) * (S(x1, y1) - S(x0, y1));
                worst = std::max(worst,
                    std::fabs(dst[(size_t(y) * dw + x) * 3 + c] - (top + (fy - y0) * (bot - top))));
            }
    EXPECT_LE(worst, 3.0) << "Q10 steps: positions drift by up to 0.1 pixel";
}

TEST(ResampleTest, RefusalsAndExhaustion)
{
    Arena arena;
    std::vector<MByte> y, u, v, dy, du, dv;
    RESAMPLE_OFFSCREEN s = Planar(RESAMPLE_YCBCR422P, 16, 8, y, u, v);
    RESAMPLE_OFFSCREEN d = Planar(RESAMPLE_YCBCR422P, 10, 6, dy, du, dv);
    std::fill(dy.begin(), dy.end(), 9);
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &s, &d, 0, 6), 2);
    EXPECT_EQ(ImgResampleYCbCr420Planar(arena.get(), &s, &d, 10, 6), 2) << "format differs";
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), nullptr, &d, 10, 6), 2);
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &d, &s, 16, 8), 2) << "enlarging";
    RESAMPLE_OFFSCREEN noPlane = s;
    noPlane.plane0 = nullptr;
    EXPECT_EQ(ImgResampleYCbCr422Planar(arena.get(), &noPlane, &d, 10, 6), 2);
    EXPECT_EQ(DownResample(arena.get(), &s, &d, 0), 2);
    EXPECT_TRUE(std::all_of(dy.begin(), dy.end(), [](MByte b) { return b == 9; }));
    Arena tiny(64);
    EXPECT_EQ(ImgResampleYCbCr422Planar(tiny.get(), &s, &d, 10, 6), 4);
    std::vector<MByte> bgr(16 * 8 * 3), big(40 * 20 * 3);
    RESAMPLE_OFFSCREEN b{16, 8, RESAMPLE_BGR888, 48, bgr.data(), 0, 0, 0, nullptr, nullptr};
    RESAMPLE_OFFSCREEN bb{40, 20, RESAMPLE_BGR888, 120, big.data(), 0, 0, 0, nullptr, nullptr};
    EXPECT_EQ(fastImgResample(tiny.get(), &b, &bb, 40, 20), 4);
    b.format = RESAMPLE_YCBCR422P;
    EXPECT_EQ(fastImgResample(arena.get(), &b, &bb, 40, 20), 2);
}
