// Anti-shaking through the facade, as the HAL drives it: the preview frames it sees, the
// "anti-shaking" key, and a shaken, dark, noisy still of the astronaut photograph of
// python3-skimage corrected against the last preview frame, measured with scikit-image's PSNR
// and SSIM against the sharp photograph.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

using namespace android;

namespace {

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Pixels are row-major and tightly packed, so a sample sits at y * w + x. An empty px means the
// photograph could not be loaded, and the size then stays 0 x 0.
struct Luma {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
};

Luma LoadLuma()
{
    Luma l;
    // libpng's simplified reader needs a zeroed structure with the version filled in before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, kPhoto)) {
        // The output format must be chosen before PNG_IMAGE_SIZE, which computes the buffer from
        // it: one grey byte per pixel here, whatever colours the file holds.
        image.format = PNG_FORMAT_GRAY;
        l.px.resize(PNG_IMAGE_SIZE(image));
        // A row stride of 0 asks for rows without padding, which the y * w + x indexing depends
        // on.
        if (png_image_finish_read(&image, nullptr, l.px.data(), 0, nullptr)) {
            l.w = int(image.width);
            l.h = int(image.height);
        } else {
            // A failed decode drops the half-filled buffer, so that callers need to test only for
            // an empty px.
            l.px.clear();
        }
    }
    return l;
}

// Grey packed UYVY of w x h with the luma of f(x, y).
template <typename F> std::vector<uint8_t> Uyvy(int w, int h, F f)
{
    std::vector<uint8_t> out(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel takes two bytes, chroma first and luma second; a chroma of 128 is
            // neutral, which keeps the picture grey.
            out[size_t(y) * 2 * w + 2 * x] = 128;
            out[size_t(y) * 2 * w + 2 * x + 1] = f(x, y);
        }
    return out;
}

void WritePgm(const std::string& path, const std::vector<uint8_t>& luma, int w, int h)
{
    std::ofstream f(path, std::ios::binary);
    // The raster starts right after the single newline behind 255, and the stream is binary so
    // that no pixel byte is translated.
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(luma.data()), std::streamsize(luma.size()));
}

std::vector<uint8_t> LumaOf(const std::vector<uint8_t>& uyvy)
{
    std::vector<uint8_t> l(uyvy.size() / 2);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = uyvy[2 * i + 1];
    return l;
}

} // namespace

TEST(AntishakingHalTest, KeyGatesTheCorrectionAndNeedsAPreviewFrame)
{
    const int W = 64, H = 48;
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    // A dark still and a bright preview frame: any correction brightens the still.
    auto dark = Uyvy(W, H, [](int x, int y) { return uint8_t(30 + (x + y) % 20); });
    // Luma runs from 150 to 209 here and from 30 to 49 in the dark still, so the two are at least
    // 101 levels apart at every pixel.
    auto bright = Uyvy(W, H, [](int x, int y) { return uint8_t(150 + (x * y) % 60); });

    CameraParameters p;
    p.setPreviewSize(W, H);
    p.setPictureSize(W, H);
    p.set("anti-shaking", 1);
    ASSERT_EQ(a.setParameters(p), 0);
    CameraParameters back;
    ASSERT_EQ(a.getParameters(back), 0);
    EXPECT_EQ(back.getInt("anti-shaking"), 1);

    // No preview frame seen yet: the still stays as it is.
    auto still = dark;
    ASSERT_EQ(a.processStill(still.data(), W, H), 0);
    EXPECT_EQ(still, dark);

    // This one frame serves all four cases below: the last one corrects again without a new frame,
    // so the stored frame has to outlive both setParameters and a spell with the key off.
    ASSERT_EQ(a.detectVideo(bright.data()), 0);
    // The rows depend on their order, because they share one algo: the first relies on the key set
    // to 1 above, the third on the 0 of the second.
    struct Case {
        const char* what;
        int key; // -1: absent
        bool corrected;
    } cases[] = {
        {"key absent keeps it on", -1, true},
        {"0 turns it off", 0, false},
        {"absent again keeps it off", -1, false},
        {"on again", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case makes an absent key really absent instead of left over from
        // the row before.
        CameraParameters q;
        q.setPreviewSize(W, H);
        q.setPictureSize(W, H);
        if (c.key >= 0)
            q.set("anti-shaking", c.key);
        ASSERT_EQ(a.setParameters(q), 0);
        // The correction works in place, so each case starts again from the uncorrected still.
        still = dark;
        ASSERT_EQ(a.processStill(still.data(), W, H), 0);
        long before = 0, after = 0;
        // Starting at 1 in steps of 2 sums the luma bytes and skips the chroma.
        for (size_t i = 1; i < still.size(); i += 2) {
            before += dark[i];
            after += still[i];
        }
        // A correction must lift the mean luma by more than 20 levels, 64 x 48 x 20 = 61440 in the
        // sum; with the key off not one byte may differ.
        if (c.corrected)
            EXPECT_GT(after, before + long(W) * H * 20);
        else
            EXPECT_EQ(still, dark);
    }
}

TEST(AntishakingHalTest, ShakenDarkNoisyStillComesCloserToTheSharpPhotograph)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    const Luma sharp = LoadLuma();
    ASSERT_FALSE(sharp.px.empty())
        << "needs " << kPhoto << " from the Debian package python3-skimage";
    const int w = sharp.w, h = sharp.h;
    auto at = [&](int x, int y) { return int(sharp.px[size_t(y) * w + x]); };
    // Shaken: a 5-pixel horizontal motion, two thirds of the light, sensor noise of sigma 5.
    std::mt19937 rng(7);
    // The fixed seed repeats the same noise on each run, though another standard library may draw
    // other values from it.
    std::normal_distribution<double> noise(0, 5);
    std::vector<uint8_t> shakenLuma(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            // Columns beyond the border repeat the edge pixel. A flat area of luma 150 sums to
            // 750, averages to 150 and is dimmed to 100 before the noise.
            for (int d = -2; d <= 2; ++d)
                s += at(std::clamp(x + d, 0, w - 1), y);
            // The clamp comes before the narrowing: noise that takes a black pixel to -3 would
            // otherwise wrap to 253.
            shakenLuma[size_t(y) * w + x]
                = uint8_t(std::clamp(int(std::lround(s / 5.0 * 2 / 3 + noise(rng))), 0, 255));
        }
    auto still = Uyvy(w, h, [&](int x, int y) { return shakenLuma[size_t(y) * w + x]; });
    // The preview runs at a quarter of the still's size and sees the scene sharp.
    const int pw = w / 4, ph = h / 4;
    // Every fourth pixel is taken without averaging; the last column read is 4 * (pw - 1), at most
    // w - 4, so the lookup stays inside the photograph.
    auto preview = Uyvy(pw, ph, [&](int x, int y) { return uint8_t(at(4 * x, 4 * y)); });

    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    CameraParameters p;
    p.setPreviewSize(pw, ph);
    p.setPictureSize(w, h);
    p.set("anti-shaking", 1);
    ASSERT_EQ(a.setParameters(p), 0);
    ASSERT_EQ(a.startVideo(), 0);
    // The preview frame has to arrive before the still, which would otherwise come back unchanged,
    // as the test above shows.
    ASSERT_EQ(a.detectVideo(preview.data()), 0);
    ASSERT_EQ(a.processVideo(preview.data()), 0);
    ASSERT_EQ(a.detectStill(still.data(), w, h), 0);
    ASSERT_EQ(a.processStill(still.data(), w, h), 0);
    ASSERT_EQ(a.stopVideo(), 0);

    zjx::testing::ScratchDir dir;
    WritePgm(dir.file("sharp.pgm"), sharp.px, w, h);
    WritePgm(dir.file("shaken.pgm"), shakenLuma, w, h);
    WritePgm(dir.file("restored.pgm"), LumaOf(still), w, h);
    // With -c, argv[0] is the option itself, so the three files are arguments 1 to 3. The shell
    // command wraps the script in single quotes, so it must contain none. The print order matches
    // the fscanf below.
    const std::string script
        = "import sys\n"
          "from skimage import io\n"
          "from skimage.metrics import peak_signal_noise_ratio as p, structural_similarity as s\n"
          "a, b, c = (io.imread(sys.argv[k]) for k in (1, 2, 3))\n"
          "print(p(a, b), p(a, c), s(a, b), s(a, c))\n";
    const std::string cmd = python + " -c '" + script + "' " + dir.file("sharp.pgm") + " "
        + dir.file("shaken.pgm") + " " + dir.file("restored.pgm");
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    double psnrBefore = 0, psnrAfter = 0, ssimBefore = 0, ssimAfter = 0;
    const int got
        = fscanf(pipe, "%lf %lf %lf %lf", &psnrBefore, &psnrAfter, &ssimBefore, &ssimAfter);
    // The exit status is checked before the number of values, so a failed import is reported with
    // the package hint.
    ASSERT_EQ(pclose(pipe), 0) << "needs python3-skimage";
    ASSERT_EQ(got, 4);
    RecordProperty("psnr_before", std::to_string(psnrBefore));
    RecordProperty("psnr_after", std::to_string(psnrAfter));
    std::printf(
        "PSNR %.2f -> %.2f dB, SSIM %.3f -> %.3f\n", psnrBefore, psnrAfter, ssimBefore, ssimAfter);
    // A gain of 3 dB means that the mean squared error is about halved; for SSIM any rise is
    // enough.
    EXPECT_GT(psnrAfter, psnrBefore + 3.0);
    EXPECT_GT(ssimAfter, ssimBefore);
}
