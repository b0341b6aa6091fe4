// The auto-fix analysis: the chain's records and clamps, each step's figures on flat pictures
// and ramps, and the corrections chosen for under- and over-exposed and colour-cast photographs,
// compared with a plain Python computation of the same formulas.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mautofix.h"
#include "photo.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

using namespace livefilter_test;

namespace {

// The returned picture only points into bgr, so the vector must outlive it and must not be resized
// while it is in use. Rows are packed without padding, which makes the pitch exactly 3 x w bytes.
MBITMAP Rgb24(std::vector<uint8_t>& bgr, int w, int h, MDWord format = 0x16000777)
{
    MBITMAP b{};
    b.dwPixelArrayFormat = format;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch[0] = 3 * w;
    b.pPlane[0] = bgr.data();
    return b;
}

// Every pixel gets the same three bytes in the order blue, green, red, so a corrected or measured
// value can be worked out by hand.
std::vector<uint8_t> FlatBgr(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
    }
    return px;
}

TEST(AutoFixTest, RecordsClampsAndRefusals)
{
    auto px = FlatBgr(16, 16, 90, 90, 90);
    MBITMAP b = Rgb24(px, 16, 16);
    MIP_AUTOFIX_PARAM req{};
    // Each of the three requested values lies outside its range, so the results show the limits:
    // 600 comes back as 511, -300 as -256 and -5 as 0. Further down, a sharpness of 250 comes back
    // as 100.
    req.lWord[kFixContrastHigh] = 600;
    req.lWord[kFixContrastLow] = -300;
    req.lWord[kFixSharpnessValue] = -5;
    MIP_AUTOFIX_RESULT res{};
    // The result is filled with recognisable values first. A word that still reads 1000 + k
    // afterwards was left alone by the call, which a zeroed structure could not show.
    for (int k = 0; k < 28; ++k)
        res.lWord[k] = 1000 + k;
    ASSERT_EQ(MIP_GetAutoFixPara(&b, &req, &res), 0);
    EXPECT_EQ(res.lWord[0], 0);
    EXPECT_EQ(res.lWord[3], 0);
    EXPECT_EQ(res.lWord[5], 511);
    EXPECT_EQ(res.lWord[6], -256);
    EXPECT_EQ(res.lWord[7], 1007); // not written
    EXPECT_EQ(res.lWord[8], 0);
    EXPECT_EQ(res.lWord[9], 1009); // no auto level asked
    EXPECT_EQ(res.lWord[21], 1021);
    for (int k = 22; k < 28; ++k)
        EXPECT_EQ(res.lWord[k], 0) << k;
    req.lWord[kFixSharpnessValue] = 250;
    ASSERT_EQ(MIP_GetAutoFixPara(&b, &req, &res), 0);
    EXPECT_EQ(res.lWord[8], 100);

    // Auto level on a planar picture: no effect, words 9-20 untouched.
    std::vector<uint8_t> yuv(16 * 15 + 2 * 8 * 8, 100);
    MBITMAP p{};
    p.dwPixelArrayFormat = 0x50000811;
    p.lWidth = 16;
    p.lHeight = 15; // odd: the last row's chroma row is inside the copy
    p.lPitch[0] = 16;
    p.lPitch[1] = p.lPitch[2] = 8;
    p.pPlane[0] = yuv.data();
    p.pPlane[1] = yuv.data() + 16 * 15;
    // The first chroma plane takes 8 x 8 = 64 bytes because 15 luma rows need 8 chroma rows, the
    // odd one rounded up. The buffer therefore holds 240 + 64 + 64 bytes.
    p.pPlane[2] = p.pPlane[1] + 64;
    MIP_AUTOFIX_PARAM all{};
    for (int k : {kFixAutoLevel, kFixBalance, kFixSaturation, kFixBrightness, kFixContrast,
             kFixSharpness, kFixShadow})
        all.lWord[k] = 1;
    // The earlier calls have overwritten some words, so the marks are set again before checking
    // what this request leaves alone.
    for (int k = 0; k < 28; ++k)
        res.lWord[k] = 1000 + k;
    ASSERT_EQ(MIP_GetAutoFixPara(&p, &all, &res), 0);
    for (int k = 9; k <= 20; ++k)
        EXPECT_EQ(res.lWord[k], 1000 + k) << k;
    EXPECT_EQ(res.lWord[27], 1);
    EXPECT_EQ(res.lWord[4], 6); // mean luma 100

    EXPECT_EQ(MIP_GetAutoFixPara(nullptr, &req, &res), 2);
    EXPECT_EQ(MIP_GetAutoFixPara(&b, nullptr, &res), 2);
    // Only the descriptor is copied. It still points at the pixels of b, so the format alone
    // accounts for the different return code: 3 here, against 2 for a missing argument.
    MBITMAP bad = b;
    bad.dwPixelArrayFormat = 0x50000410;
    EXPECT_EQ(MIP_GetAutoFixPara(&bad, &req, &res), 3);
}

TEST(AutoFixTest, BrightnessValuesAndGamma)
{
    // The values mirror at the ends, 83 for black and -83 for white, and are zero at 128 and 150.
    // A mean of 110 already gives -1, so the sign does not simply change at the middle of the
    // range.
    const struct {
        double mean;
        MLong value;
    } cases[] = {{0, 83}, {100, 6}, {110, -1}, {128, 0}, {150, 0}, {200, -37}, {255, -83}};
    for (const auto& c : cases)
        EXPECT_EQ(mfix_BrightnessOfMean(c.mean), c.value) << c.mean;
    MByte gamma[256];
    // The table is indexed by the input byte. A value of 50 lifts 64 to 101 but keeps white at
    // 255, while -100 pushes even 200 down to 0.
    mfix_GammaTable(50, gamma);
    EXPECT_EQ(gamma[64], 101);
    EXPECT_EQ(gamma[255], 255);
    mfix_GammaTable(-100, gamma);
    EXPECT_EQ(gamma[200], 0);

    // The black and white pictures repeat the table's cases for means 0 and 255, this time through
    // the public call that measures the picture itself.
    auto black = FlatBgr(8, 8, 0, 0, 0);
    MBITMAP b = Rgb24(black, 8, 8);
    MLong v = 0;
    ASSERT_EQ(MIP_GetAutoBrightnessPara(&b, &v), 0);
    EXPECT_EQ(v, 83);
    auto white = FlatBgr(8, 8, 255, 255, 255);
    MBITMAP wb = Rgb24(white, 8, 8);
    ASSERT_EQ(MIP_GetAutoBrightnessPara(&wb, &v), 0);
    EXPECT_EQ(v, -83);
    // 5-6-5 white weighs to luma 250, which gives -79.
    std::vector<uint8_t> white565(8 * 8 * 2, 0xFF);
    MBITMAP w{};
    w.dwPixelArrayFormat = 0x15000454;
    w.lWidth = w.lHeight = 8;
    // Two bytes per pixel make 16 bytes for a row of 8 pixels.
    w.lPitch[0] = 16;
    w.pPlane[0] = white565.data();
    ASSERT_EQ(MIP_GetAutoBrightnessPara(&w, &v), 0);
    EXPECT_EQ(v, -79);
    EXPECT_EQ(MIP_GetAutoBrightnessPara(&b, nullptr), 2);
    MBITMAP nv21 = b;
    nv21.dwPixelArrayFormat = 0x70000002;
    EXPECT_EQ(MIP_GetAutoBrightnessPara(&nv21, &v), 3);
}

TEST(AutoFixTest, CorrectionsOnRamps)
{
    // Pixel i holds the value i in all three bytes, so work[3 * i] below reads directly as the
    // output for input i.
    std::vector<uint8_t> ramp(256 * 3);
    for (int i = 0; i < 256; ++i)
        ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = uint8_t(i);
    MBITMAP b = Rgb24(ramp, 256, 1);
    // This is a saturation table for values from -256 to 511: value v is found at clip[v + 256],
    // so -256 to 0 give 0 and 255 to 511 give 255. The RGB steps below receive the start of the
    // table, whereas the YUV steps receive clip + 256, where index 0 stands for value 0. Mixing up
    // the two conventions would shift each lookup by 256.
    uint8_t clip[768];
    for (int k = 0; k < 768; ++k)
        clip[k] = uint8_t(std::clamp(k - 256, 0, 255));
    // Contrast stretch of [30, 140].
    {
        std::vector<uint8_t> work = ramp;
        MIP_AUTOFIX_PARAM req{};
        req.lWord[kFixContrastLow] = 30;
        req.lWord[kFixContrastHigh] = 140;
        // The correction is read back from work. Input 85 is the middle of the range: (85 - 30) x
        // 255 / 110 = 127.5, cut to 127. The upper bound 140 lands on 254 here, and 141 is the
        // first value shown to reach 255.
        ASSERT_EQ(AutoContrastProcess(&b, work.data(), &req, clip), 0);
        EXPECT_EQ(work[3 * 30], 0);
        EXPECT_EQ(work[3 * 85], 127);
        EXPECT_EQ(work[3 * 140], 254);
        EXPECT_EQ(work[3 * 141], 255);
    }
    // A blue shift of 100 doubles byte 0 only.
    {
        std::vector<uint8_t> work = ramp;
        MIP_AUTOFIX_PARAM req{};
        req.lWord[kFixBlue] = 100;
        ASSERT_EQ(AutoColorBalanceProcess(&b, work.data(), &req, clip), 0);
        // Doubling 200 gives 400, which saturates at 255, while 100 becomes 200 without reaching
        // the limit. The green byte of the same pixel stays at 100.
        EXPECT_EQ(work[3 * 200], 255);
        EXPECT_EQ(work[3 * 100], 200);
        EXPECT_EQ(work[3 * 100 + 1], 100);
    }
    // Saturation -100 turns every pixel grey at its lightness.
    {
        // Here the picture and the work buffer are the same memory. Lightness is the mean of the
        // largest and smallest channel, (220 + 40) / 2 = 130, so the green value of 100 has no
        // influence on the grey.
        std::vector<uint8_t> colour = FlatBgr(4, 1, 40, 100, 220);
        MBITMAP c = Rgb24(colour, 4, 1);
        MIP_AUTOFIX_PARAM req{};
        req.lWord[kFixSaturationValue] = -100;
        ASSERT_EQ(AutoSaturationProcess(&c, colour.data(), &req, clip), 0);
        EXPECT_EQ(colour[0], (220 + 40) / 2);
        EXPECT_EQ(colour[1], colour[0]);
        EXPECT_EQ(colour[2], colour[0]);
    }
    // YUV: contrast maps 140 to 255 (rounded); brightness 50 lifts a U of 167 to 177.
    {
        std::vector<uint8_t> y = {140, 30, 85, 85}, u = {167}, v = {127};
        MBITMAP p{};
        p.dwPixelArrayFormat = 0x50000811;
        p.lWidth = p.lHeight = 2;
        p.lPitch[0] = 2;
        p.lPitch[1] = p.lPitch[2] = 1;
        p.pPlane[0] = y.data();
        p.pPlane[1] = u.data();
        p.pPlane[2] = v.data();
        MIP_AUTOFIX_PARAM req{};
        req.lWord[kFixContrastLow] = 30;
        req.lWord[kFixContrastHigh] = 140;
        // No work buffer is passed for YUV, and the result is read from the planes of the picture
        // itself.
        ASSERT_EQ(ContrastAdjust(&p, nullptr, &req, clip + 256), 0);
        EXPECT_EQ(y[0], 255);
        EXPECT_EQ(y[1], 0);
        // U is set again so that the brightness check does not depend on what the contrast step
        // left in the plane.
        u[0] = 167;
        MIP_AUTOFIX_PARAM bri{};
        bri.lWord[kFixBrightnessValue] = 50;
        // One pixel is enough for the chroma check, and the pitches can stay because only the
        // first sample of each plane is in the picture.
        p.lWidth = p.lHeight = 1;
        ASSERT_EQ(BrightnessAdjust(&p, nullptr, &bri, clip + 256), 0);
        EXPECT_EQ(u[0], 177);
    }
}

TEST(AutoFixTest, NeutralAndFlatPicturesNeedNoFix)
{
    // Both three-byte formats must give the same answers. On grey, their channel order makes no
    // difference to the pixels.
    for (MDWord format : {0x16000777u, 0x16001777u}) {
        auto grey = FlatBgr(128, 128, 200, 200, 200);
        MBITMAP b = Rgb24(grey, 128, 128, format);
        MIP_AUTOFIX_PARAM req{};
        for (int k : {kFixBalance, kFixSaturation, kFixContrast, kFixSharpness})
            req.lWord[k] = 1;
        MIP_AUTOFIX_RESULT res{};
        ASSERT_EQ(MIP_GetAutoFixPara(&b, &req, &res), 0);
        EXPECT_EQ(res.lWord[0], 0);
        EXPECT_EQ(res.lWord[1], 0);
        EXPECT_EQ(res.lWord[2], 0);
        EXPECT_EQ(res.lWord[3], 0); // no colour at all
        // A flat picture has no range to stretch, so the bounds come back as the full 0 to 255,
        // which means no change.
        EXPECT_EQ(res.lWord[5], 255);
        EXPECT_EQ(res.lWord[6], 0);
        EXPECT_EQ(res.lWord[8], 0);                        // flat: no detail, no sharpening asked
        EXPECT_EQ(grey, FlatBgr(128, 128, 200, 200, 200)); // the caller's picture is untouched
    }
}

// The fields stand in the order in which the script prints its figures, and the extraction in
// PythonReference relies on that order.
struct Reference {
    int red, green, blue, brightness, low, high;
};

Reference PythonReference(const std::string& python, const std::string& file, int w, int h)
{
    const std::string script = std::string(LIVEFILTER_SCRIPTS) + "/autofix_reference.py";
    const std::string cmd
        = python + " " + script + " " + file + " " + std::to_string(w) + " " + std::to_string(h);
    // The value -999 marks figures that were never read. If the process cannot be started or
    // prints no line, the comparison then fails instead of passing as a correction of zero.
    Reference r{-999, -999, -999, -999, -999, -999};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char line[256] = {};
    if (fgets(line, sizeof line, p) != nullptr)
        std::istringstream(line) >> r.red >> r.green >> r.blue >> r.brightness >> r.low >> r.high;
    pclose(p);
    return r;
}

TEST(AutoFixTest, PhotographsGetTheCorrectionsOfTheFormulas)
{
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    zjx::testing::ScratchDir dir;
    const int W = 192, H = 128;
    const Rgb astronaut = Fit(LoadPhoto("astronaut.png"), W, H);
    const Rgb coffee = Fit(LoadPhoto("coffee.png"), W, H);
    // The file given to the script is raw bytes without a header, so W and H must be the true size
    // of the fitted photograph.
    ASSERT_EQ(astronaut.w, W);
    // The photo is taken by value, so the variants made from one photograph do not affect each
    // other. Each channel is multiplied, cut to an integer, shifted and then limited: in the
    // over-exposed case 100 becomes 130 + 70 = 200, and 200 becomes 330, limited to 255.
    auto scaled = [](Rgb p, double r, double g, double b, int add) {
        for (size_t i = 0; i < p.px.size(); i += 3) {
            const double k[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                p.px[i + c] = uint8_t(std::clamp(int(p.px[i + c] * k[c]) + add, 0, 255));
        }
        return p;
    };
    struct Case {
        const char* name;
        Rgb photo;
        int brightnessSign; // the direction the fix must go (2: only the reference)
    } cases[] = {
        {"under-exposed", scaled(astronaut, 0.35, 0.35, 0.35, 0), 1},
        {"over-exposed", scaled(astronaut, 1.3, 1.3, 1.3, 70), -1},
        {"blue-cast", scaled(astronaut, 0.85, 0.95, 1.0, 12), 0},
        {"warm-coffee", scaled(coffee, 1.0, 1.0, 1.0, 0), 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bgr = ToBgr(c.photo);
        const std::string file
            = dir.write(std::string(c.name) + ".bgr", std::string(bgr.begin(), bgr.end()));
        const Reference ref = PythonReference(python, file, W, H);
        MBITMAP b = Rgb24(bgr, W, H);
        MIP_AUTOFIX_PARAM req{};
        for (int k : {kFixBalance, kFixBrightness, kFixContrast})
            req.lWord[k] = 1;
        MIP_AUTOFIX_RESULT res{};
        ASSERT_EQ(MIP_GetAutoFixPara(&b, &req, &res), 0);
        // The balance words run blue, green, red from word 0, the reverse of the order in
        // Reference.
        EXPECT_EQ(res.lWord[2], ref.red);
        EXPECT_EQ(res.lWord[1], ref.green);
        EXPECT_EQ(res.lWord[0], ref.blue);
        // The reference figure may go beyond the range of the result word, so it is limited to
        // -100 to 100 before comparing.
        EXPECT_EQ(res.lWord[4], std::clamp(ref.brightness, -100, 100));
        EXPECT_EQ(res.lWord[6], ref.low);
        EXPECT_EQ(res.lWord[5], ref.high);
        // The direction is tested apart from the reference, since a mistake shared by both
        // computations would still match. The value 2 enters none of the branches.
        if (c.brightnessSign > 0) {
            EXPECT_GT(res.lWord[4], 20);
        } else if (c.brightnessSign < 0) {
            EXPECT_LT(res.lWord[4], -10);
        } else if (c.brightnessSign == 0) { // the bluish picture gets red raised against blue
            EXPECT_GT(res.lWord[2] - res.lWord[0], 0);
        }
    }
}

} // namespace

// The sharpness worker row by row, as its callers drive it: on a 128 x 64 checkerboard of 100 and
// 104 every measured pixel differs from its 3 x 3 mean by 2 (at 104) or 1 (at 100), and each
// block holds 63 measured columns, so a block's mean is (32 x 94 + 32 x 95) / 4096.
TEST(AutoFixTest, SharpnessWorkerMeasuresRowByRow)
{
    const int W = 128, H = 64;
    for (MDWord format : {MDWord(0x50000811), MDWord(0x16000777)}) {
        const int bpp = format == 0x16000777 ? 3 : 1;
        std::vector<uint8_t> pixels(size_t(W) * H * bpp);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * bpp; ++x)
                pixels[size_t(y) * W * bpp + x] = (x / bpp + y) % 2 == 0 ? 104 : 100;
        MBITMAP picture{};
        picture.dwPixelArrayFormat = format;
        picture.lWidth = W;
        picture.lHeight = H;
        picture.lPitch[0] = W * bpp;
        picture.pPlane[0] = pixels.data();
        // Rows outside the picture are mirrored about the edge row without repeating it: -1
        // becomes 1, and 64 becomes 2 x 64 - 2 - 64 = 62. The first and last rows thus also have a
        // full window of three.
        const auto row = [&](int y) {
            y = std::abs(y);
            return pixels.data() + size_t(y >= H ? 2 * H - 2 - y : y) * W * bpp;
        };
        // One maximum is passed through all the rows and checked only after the last, when the
        // blocks of 64 rows are complete.
        double maximum = 0;
        for (int y = 0; y < H; ++y) {
            const MByte* window[3] = {row(y - 1), row(y), row(y + 1)};
            getSharpness(row(y), &picture, window, 64, y, &maximum);
        }
        EXPECT_DOUBLE_EQ(maximum, 6048.0 / 4096) << std::hex << format;
        // A larger running maximum stays.
        double larger = 7.5;
        for (int y = 0; y < H; ++y) {
            const MByte* window[3] = {row(y - 1), row(y), row(y + 1)};
            getSharpness(row(y), &picture, window, 64, y, &larger);
        }
        EXPECT_EQ(larger, 7.5);
        // 2.4 - 0.242 x 1.4765625 = 2.0427: sharpness (2.0427 - 1) x 20 = 20.
        MIP_AUTOFIX_PARAM request{};
        request.lWord[kFixSharpness] = 1;
        if (format == 0x16000777)
            EXPECT_EQ(GetAutoSharpPara(&picture, pixels.data(), &request, nullptr), 0);
        else
            EXPECT_EQ(AutoSharpPara(&picture, nullptr, &request, nullptr), 0);
        // The full figure is 1.0427 x 20 = 20.85, which is cut to 20, not rounded. It is written
        // into the request itself, which is why no result structure is needed.
        EXPECT_EQ(request.lWord[kFixSharpnessValue], 20);
    }
}
