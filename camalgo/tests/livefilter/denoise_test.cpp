// Noise analysis, the skin-smoothing effect and the flattest-block search.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mdenoise.h"
#include "photo.h"

using namespace livefilter_test;

namespace {

// Owns one engine with a single effect, the same format and size on both sides, and destroys it
// when the test leaves the scope. Tests check created before they use h. A copy would hold the
// same handle and destroy it a second time, so objects of this type are not to be copied.
struct Smoother {
    MHandle h = nullptr;
    MRESULT created;
    Smoother(MDWord format, MLong w, MLong hgt, MIP_DENOISE_PARAM p)
    {
        // The effect points at the constructor's own copy of p, and the list points at the effect.
        // Both exist only until the constructor returns.
        MIP_EFFECT e{0x5700, &p, sizeof p};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{format, w, hgt};
        created = MIPCreate(&info, &info, &list, &h);
    }
    ~Smoother() { MIPDestroy(h); }
    // Gives the parameter words of the first effect as they stand inside the engine, so a test can
    // see what an update changed.
    MLong* words() const { return static_cast<MIP_HANDLE>(h)[0]->param; }
};

// A photograph with a fixed pseudo-random noise added, as 0x16000777 bytes.
std::vector<uint8_t> NoisyPhoto(int w, int h, int amplitude)
{
    std::vector<uint8_t> px = ToBgr(Fit(LoadPhoto("astronaut.png"), w, h));
    // The seed is fixed and unsigned arithmetic wraps by definition, so every run adds the same
    // noise.
    uint32_t r = 99;
    for (auto& v : px) {
        r = r * 1664525u + 1013904223u;
        // The top eight bits are reduced to 0 to 2 x amplitude and then centred. With an amplitude
        // of 20 the remainder is 0 to 40, so each byte moves by -20 to 20 before it is limited.
        v = uint8_t(std::clamp(int(v) + int((r >> 24) % (2 * amplitude + 1)) - amplitude, 0, 255));
    }
    return px;
}

// Sums the differences between each byte and the same channel of the pixel to its left, which is
// why x starts at 3. The sum is not divided by the area, so only pictures of equal size can be
// compared.
double Roughness(const std::vector<uint8_t>& px, int w, int h)
{
    double e = 0;
    for (int y = 1; y < h; ++y)
        for (int x = 3; x < w * 3; ++x)
            e += std::abs(px[size_t(y) * w * 3 + x] - px[size_t(y) * w * 3 + x - 3]);
    return e;
}

TEST(DenoiseTest, VersionAndLevelUpdates)
{
    MLong major = 0, minor = 0, build = 0;
    char text[9];
    // The text needs eight characters and a terminator. With nine bytes it is written; with eight
    // the call still returns 0 but leaves the buffer as it was.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(ImageProcessGetVersionInfo(&major, &minor, &build, text, 9), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(build, 8);
    EXPECT_STREQ(text, "07272010");
    char small[8];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(ImageProcessGetVersionInfo(&major, &minor, &build, small, 8), 0);
    EXPECT_EQ(small[0], 'x');

    Smoother s(0x16000777, 64, 64, MIP_DENOISE_PARAM{0, 0, 0, 40, 40, 40, 50});
    ASSERT_EQ(s.created, 0);
    // The level rises from 50 to 60, so the stored 40 becomes 40 + 10 - 28 = 22.
    ASSERT_EQ(DenoiseUpdate(s.h, 0, 0, 0, 60), 0);
    EXPECT_EQ(s.words()[3], 22); // 10 - 28
    EXPECT_EQ(s.words()[6], 60);
    Smoother t(0x16000777, 64, 64, MIP_DENOISE_PARAM{0, 0, 0, 20, 20, 20, 53});
    // Here the sum is 20 - 53 + 28 = -5, which is below the lower limit and is raised to 10.
    ASSERT_EQ(DenoiseUpdate(t.h, 0, 0, 0, 0), 0);
    EXPECT_EQ(t.words()[4], 10); // -53 + 28, limited
}

TEST(DenoiseTest, AnalysisSeesNoise)
{
    const int W = 96, H = 96;
    std::vector<uint8_t> flat(W * H * 3, 128);
    MBITMAP img{};
    img.dwPixelArrayFormat = 0x16000777;
    img.lWidth = W;
    img.lHeight = H;
    img.lPitch[0] = 3 * W;
    img.pPlane[0] = flat.data();
    Smoother s(0x16000777, W, H, MIP_DENOISE_PARAM{});
    ASSERT_EQ(s.created, 0);
    // Starting from -1 shows that the level 0 was really written.
    MLong result[4] = {-1, -1, -1, -1};
    ASSERT_EQ(DenoiseAnalyse(s.h, &img, result), 0);
    EXPECT_EQ(result[3], 0); // no noise: level 0
    // Fine grain on grey: flat pixels everywhere, their Laplacians give the noise.
    std::vector<uint8_t> noisy(W * H * 3);
    uint32_t r = 7;
    for (auto& v : noisy) {
        r = r * 1664525u + 1013904223u;
        // The grain covers 125 to 131, three steps either side of the grey 128.
        v = uint8_t(125 + (r >> 24) % 7);
    }
    img.pPlane[0] = noisy.data();
    ASSERT_EQ(DenoiseAnalyse(s.h, &img, result), 0);
    EXPECT_GT(result[3], 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(result[k], 5);
        EXPECT_LE(result[k], 75);
        EXPECT_EQ(result[k] % 5, 0);
    }
    // Scene values that say "do not smooth much": A / B above 2.
    Smoother scene(0x16000777, W, H, MIP_DENOISE_PARAM{3000, 1000, 100, 40, 40, 40, 50});
    // The scene's first two values give 3000 / 1000 = 3, so the same noisy picture now gets level
    // 1.
    ASSERT_EQ(DenoiseAnalyse(scene.h, &img, result), 0);
    EXPECT_EQ(result[3], 1);
    MBITMAP yuv = img;
    yuv.dwPixelArrayFormat = 0x50000811;
    EXPECT_EQ(DenoiseAnalyse(s.h, &yuv, result), 2);
}

TEST(DenoiseTest, SkinSmoothingSmoothsAndLevelZeroCopies)
{
    const int W = 160, H = 120;
    const std::vector<uint8_t> noisy = NoisyPhoto(W, H, 20);
    for (MLong level : {0, 40, 60}) {
        SCOPED_TRACE(level);
        Smoother s(0x16000777, W, H, MIP_DENOISE_PARAM{0, 0, 0, 60, 60, 60, level});
        ASSERT_EQ(s.created, 0);
        std::vector<uint8_t> out(noisy.size());
        // The plane structure takes a writable pointer, hence the cast. The source is shared by
        // all three levels and must stay unchanged for the comparisons to hold.
        MIP_PLANES src{{const_cast<uint8_t*>(noisy.data()), nullptr, nullptr}, {3 * W, 0, 0}};
        MIP_PLANES dst{{out.data(), nullptr, nullptr}, {3 * W, 0, 0}};
        ASSERT_EQ(MIPProcess(s.h, &dst, &src, nullptr), 0);
        if (level == 0)
            EXPECT_EQ(out, noisy);
        else
            EXPECT_LT(Roughness(out, W, H), Roughness(noisy, W, H) * 0.8);
    }
    // Three full planes are smoothed; subsampled chroma has no kernel and is refused.
    Smoother planar(0x50000800, 32, 32, MIP_DENOISE_PARAM{0, 0, 0, 60, 60, 60, 40});
    ASSERT_EQ(planar.created, 0);
    std::vector<uint8_t> y(32 * 32), u(32 * 32, 128), v(32 * 32, 128), oy(32 * 32), ou(32 * 32),
        ov(32 * 32);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = uint8_t(100 + (i * 7919) % 21);
    MIP_PLANES ps{{y.data(), u.data(), v.data()}, {32, 32, 32}},
        pd{{oy.data(), ou.data(), ov.data()}, {32, 32, 32}};
    ASSERT_EQ(MIPProcess(planar.h, &pd, &ps, nullptr), 0);
    EXPECT_NE(oy, y);
    Smoother subsampled(0x50000811, 32, 32, MIP_DENOISE_PARAM{0, 0, 0, 60, 60, 60, 40});
    ASSERT_EQ(subsampled.created, 0);
    // Half-width chroma needs a pitch of 16. The full-size buffers are reused, being larger than
    // needed. Creation succeeds for this format, and the refusal comes only when processing.
    ps.lPitch[1] = ps.lPitch[2] = pd.lPitch[1] = pd.lPitch[2] = 16;
    EXPECT_EQ(MIPProcess(subsampled.h, &pd, &ps, nullptr), 3);
}

TEST(DenoiseTest, FlattestBlockIsFound)
{
    // 640 x 480 engine, 320 x 240 analysis image: 12 x 12 image blocks. Noise everywhere but a
    // flat grey patch whose block lands at image (120, 96).
    Smoother s(0x16000777, 640, 480, MIP_DENOISE_PARAM{});
    ASSERT_EQ(s.created, 0);
    std::vector<uint8_t> img = NoisyPhoto(320, 240, 40);
    // The patch covers 2 x 2 blocks of 12 pixels, starting at block column 10 and row 8.
    for (int y = 96; y < 96 + 24; ++y)
        for (int x = 120; x < 120 + 24; ++x)
            std::memset(&img[(size_t(y) * 320 + x) * 3], 128, 3);
    MBITMAP b{};
    b.dwPixelArrayFormat = 0x16000777;
    b.lWidth = 320;
    b.lHeight = 240;
    b.lPitch[0] = 960;
    b.pPlane[0] = img.data();
    MRECT rect{};
    ASSERT_EQ(GetDenoiseRt(s.h, &b, &rect), 0);
    // The rectangle is in engine coordinates, twice those of the image. A 12-pixel block is 24
    // wide, and the patch spans 240 to 288 across and 192 to 240 down, so any of its four blocks
    // is accepted.
    EXPECT_EQ(rect.right - rect.left, 24);
    EXPECT_GE(rect.left, 240);
    EXPECT_LE(rect.right, 288);
    EXPECT_GE(rect.top, 192);
    EXPECT_LE(rect.bottom, 240);
}

} // namespace
