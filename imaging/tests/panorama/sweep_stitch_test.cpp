// A whole sweep through the engine interface, from preview frames to the panorama JPEG, against
// the true cylindrical panorama: the simulated camera's scene (at the preview's radius).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pano_sweep.h"
#include "pas_compose.h"
#include "pas_context.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "mmem.h"
#include "pas_mem.h"
#include "stitch_test_util.h"
#include "sweep_score.h"

namespace {

using panotest::Camera;
using panotest::Scene;

constexpr double kDeg = M_PI / 180.0;

const Scene& TheScene()
{
    static const Scene s = Scene::Load(PANORAMA_SCENE);
    return s;
}

using sweepscore::Grey;
using sweepscore::mse_at;
using sweepscore::parse_pgm;

// The scene's luminance reduced by an integer factor (box average): the true panorama at the
// radius of a camera whose focal length is the scene's radius over that factor.
Grey scene_luma(const Scene& s, int factor)
{
    Grey g;
    g.w = s.width / factor;
    g.h = s.height / factor;
    g.px.assign(size_t(g.w) * g.h, 0);
    for (int y = 0; y < g.h * factor; ++y) {
        for (int x = 0; x < g.w * factor; ++x) {
            const uint8_t* p = &s.rgb[(size_t(y) * s.width + x) * 3];
            g.px[size_t(y / factor) * g.w + x / factor]
                += (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / (factor * factor);
        }
    }
    return g;
}

TEST(PanoramaSweepStitch, PreviewSweepStitchesIntoTheCylindricalPanorama)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    zjx::testing::ScratchDir dir("panorama-sweep");
    const std::string path = dir.file("pano.jpg");
    // The engine over the camera-algorithm library's work buffer (w x h x 30 bytes).
    std::vector<uint8_t> work(size_t(320) * 240 * 30);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_PREVIEW;
    param.lPreviewWidth = param.lPictureWidth = 320;
    param.lPreviewHeight = param.lPictureHeight = 240;
    param.pszResultPath = path.c_str();
    param.lThumbWidth = 160;
    param.lThumbHeight = 120;
    const KPS_LENS lens{560, 4740};
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
    // A 320 x 240 camera, focal length 378 (half the scene's radius of 756), 3 degrees a frame.
    Camera cam;
    cam.width = 320;
    cam.height = 240;
    cam.focal = 378;
    cam.noise = 1.0;
    MLong count = 0, enough = 0;
    int frames = 0;
    for (int k = 0; k < 200 && !enough; ++k) {
        const panotest::Frame f = panotest::Render(TheScene(), cam, KPS_FMT_UYVY);
        MLong captured = 0, guide[2] = {0, 0};
        KPS_DIRECTION d{};
        ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
        if (captured)
            frames = KPSConformSelect(h);
        cam.yaw += 3.0 * kDeg;
        cam.gain = 1.0 + 0.06 * std::sin(k * 0.3);
        cam.seed = uint32_t(k + 2);
        if (frames >= 6)
            break;
    }
    ASSERT_GE(frames, 6);
    ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
    const auto* ctx = static_cast<const KPS_CONTEXT*>(h);
    EXPECT_EQ(ctx->lQuickViewDimension > 0, true);
    (void)KPSUninitial(h);

    const Grey pano = parse_pgm(stitchtest::RunTool(djpeg + " -grayscale -pnm " + path));
    ASSERT_GT(pano.w, 320 * 2) << "six frames stitch wider than two";
    const Grey truth = scene_luma(TheScene(), 2);
    // Where the panorama lies in the scene: the best match, coarse then fine.
    double best = 1e18;
    int bx = 0, by = 0;
    for (int oy = -24; oy <= 24; oy += 4)
        for (int ox = 0; ox < truth.w; ox += 4) {
            const double e = mse_at(pano, truth, ox, oy + (truth.h - pano.h) / 2, 6);
            if (e < best)
                best = e, bx = ox, by = oy + (truth.h - pano.h) / 2;
        }
    for (int oy = by - 4; oy <= by + 4; ++oy)
        for (int ox = std::max(0, bx - 4); ox <= bx + 4; ++ox) {
            const double e = mse_at(pano, truth, ox, oy, 2);
            if (e < best)
                best = e, bx = ox, by = oy;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / mse_at(pano, truth, bx, by, 1));
    std::printf("stitched %d frames into %dx%d; against the true panorama: PSNR %.1f dB\n", frames,
        pano.w, pano.h, psnr);
    EXPECT_GT(psnr, 26.0);
    // The same comparison by scikit-image: the middle rows of the panorama and of the truth at
    // the place found, as PGM files, scored by its PSNR and structural similarity.
    {
        const std::string python = PANORAMA_PYTHON;
        const int y0 = pano.h / 8, y1 = pano.h * 7 / 8;
        const auto write_pgm = [&](const std::string& file, auto&& sample) {
            std::string data
                = "P5\n" + std::to_string(pano.w) + " " + std::to_string(y1 - y0) + "\n255\n";
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < pano.w; ++x)
                    data += char(std::lround(std::clamp(sample(x, y), 0.0, 255.0)));
            std::FILE* f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        };
        const std::string mine = dir.file("mine.pgm"), theirs = dir.file("truth.pgm");
        write_pgm(mine, [&](int x, int y) { return pano.at(x, y); });
        write_pgm(theirs, [&](int x, int y) {
            const int ty = std::clamp(y + by, 0, truth.h - 1);
            return truth.at((x + bx) % truth.w, ty);
        });
        const std::string script = "import sys\n"
                                   "from skimage import io, metrics\n"
                                   "a = io.imread(sys.argv[1]); b = io.imread(sys.argv[2])\n"
                                   "print('%.2f %.3f' % (metrics.peak_signal_noise_ratio(b, a), "
                                   "metrics.structural_similarity(b, a)))\n";
        const std::string py = dir.file("score.py");
        std::FILE* f = std::fopen(py.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script.c_str(), f);
        std::fclose(f);
        const std::string out = stitchtest::RunTool(python + " " + py + " " + mine + " " + theirs);
        double sk_psnr = 0, sk_ssim = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &sk_psnr, &sk_ssim), 2)
            << "no score from scikit-image (Debian package python3-skimage): " << out;
        std::printf("scikit-image: PSNR %.2f dB, SSIM %.3f\n", sk_psnr, sk_ssim);
        EXPECT_GT(sk_psnr, 26.0);
        EXPECT_GT(sk_ssim, 0.80);
    }
    // No seam: where two frames join out of register the panorama's local position against the
    // truth jumps. The local offset of every 48-column window (best match within 4 columns,
    // refined to a fraction by a parabola) may drift slowly along the row, but not jump.
    std::vector<double> offsets;
    for (int x0 = 0; x0 + 48 <= pano.w; x0 += 16) {
        double err[9];
        for (int d = -4; d <= 4; ++d) {
            double sum = 0;
            int n = 0;
            for (int y = pano.h / 8; y < pano.h * 7 / 8; y += 2) {
                const int ty = y + by;
                for (int x = x0; x < x0 + 48; ++x) {
                    const int tx = x + bx + d;
                    if (ty < 0 || ty >= truth.h || tx < 0)
                        continue;
                    const double e = pano.at(x, y) - truth.at(tx % truth.w, ty);
                    sum += e * e;
                    ++n;
                }
            }
            err[d + 4] = sum / std::max(n, 1);
        }
        int m = 0;
        for (int i = 1; i < 9; ++i)
            if (err[i] < err[m])
                m = i;
        double sub = m - 4;
        if (m > 0 && m < 8) {
            const double den = err[m - 1] - 2 * err[m] + err[m + 1];
            if (den > 0)
                sub += 0.5 * (err[m - 1] - err[m + 1]) / den;
        }
        offsets.push_back(sub);
    }
    double jump = 0;
    for (size_t i = 1; i < offsets.size(); ++i)
        jump = std::max(jump, std::fabs(offsets[i] - offsets[i - 1]));
    std::printf(
        "local register against the truth: largest jump %.2f columns between windows\n", jump);
    EXPECT_LT(jump, 1.5) << "frames join out of register";
    // The file carries the panorama's user comment and a thumbnail.
    const std::string comment = stitchtest::RunTool(exiftool + " -b -UserComment " + path);
    EXPECT_EQ(comment.substr(0, 11), "Panorama   ");
    EXPECT_NE(
        stitchtest::RunTool(exiftool + " -S -ThumbnailLength " + path).find("ThumbnailLength"),
        std::string::npos);
}

TEST(PanoramaSweepStitch, RowOfCylindricalFramesInEitherOrder)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    std::vector<uint8_t> arena_buf(16 << 20);
    MHandle arena = MMemMgrCreate(arena_buf.data(), MLong(arena_buf.size()));
    KPS360_MemAllocInit(arena);
    // Three frames already on the cylinder, 30 degrees apart: plain shifts of 396 columns (the
    // spacing at which the engine captures).
    Camera cam;
    cam.width = 640;
    cam.height = 480;
    cam.focal = 756;
    cam.cylindrical = true;
    std::vector<panotest::Frame> frames;
    for (int i = 0; i < 3; ++i) {
        cam.yaw = 40 * kDeg + i * 30 * kDeg;
        frames.push_back(panotest::Render(TheScene(), cam, KPS_FMT_I420));
    }
    const double shift = 756 * 30 * kDeg;
    KPS_OFFSCREEN* forward[3] = {&frames[0].rec, &frames[1].rec, &frames[2].rec};
    KPS_OVERLAP ov[2] = {};
    KPS_OFFSCREEN row{};
    ASSERT_EQ(KPS360_PASGetRowData(forward, 3, ov, &row, 0), 0);
    for (const auto& o : ov) {
        EXPECT_NEAR(o.lFirstLeft, shift, 4) << "frame i+1 starts where the scene moved";
        EXPECT_EQ(o.lFirstRight - o.lFirstLeft, o.lSecondRight - o.lSecondLeft);
    }
    EXPECT_NEAR(row.u.planar.i32Width[0], 640 + 2 * shift, 8);
    EXPECT_EQ(row.u.planar.i32LineBytes[0] % 16, 0);
    // A row swept the other way, with the reverse flag: matched in the engine's order, and the
    // records describe the pairs in the order given (pair 0 = frames 2 and 1 of the first row).
    KPS_OFFSCREEN* backward[3] = {&frames[2].rec, &frames[1].rec, &frames[0].rec};
    KPS_OVERLAP rev[2] = {};
    KPS_OFFSCREEN row2{};
    ASSERT_EQ(KPS360_PASGetRowData(backward, 3, rev, &row2, 1), 0);
    EXPECT_EQ(rev[0].lFirstLeft, ov[1].lSecondLeft);
    EXPECT_EQ(rev[0].lSecondLeft, ov[1].lFirstLeft);
    EXPECT_EQ(rev[1].lSecondRight, ov[0].lFirstRight);
    EXPECT_EQ(row2.u.planar.i32Width[0], row.u.planar.i32Width[0]);
    // Two frames matched across rows: one overlap whose two rectangles have one size.
    KPS_OVERLAP across{};
    KPS360_PASGetRowOver(forward, &across, 2);
    EXPECT_EQ(across.lFirstRight - across.lFirstLeft, across.lSecondRight - across.lSecondLeft);
    EXPECT_EQ(across.lFirstBottom - across.lFirstTop, across.lSecondBottom - across.lSecondTop);
    KPS360_MemAllocInit(nullptr);
    MMemMgrDestroy(arena);
}

} // namespace

namespace {

MLong StopAtOnce(MLong, MPVoid user)
{
    ++*static_cast<int*>(user);
    return -1;
}

} // namespace

// The result of a preview panorama of a single frame is that frame, stitched as a horizontal
// row; a progress callback that stops at the result's first check gives -1 and no file.
TEST(PanoramaSweepStitch, OneFramePanoramaAndAStoppedResult)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "one frame");
        zjx::testing::ScratchDir dir("panorama-oneframe");
        const std::string path = dir.file("pano.jpg");
        std::vector<uint8_t> work(size_t(320) * 240 * 30);
        KPS_PARAM param{};
        param.pWorkBuffer = work.data();
        param.lWorkBufferSize = MLong(work.size());
        param.lMode = KPS_MODE_PREVIEW;
        param.lPreviewWidth = param.lPictureWidth = 320;
        param.lPreviewHeight = param.lPictureHeight = 240;
        param.pszResultPath = path.c_str();
        const KPS_LENS lens{560, 4740};
        MHandle h = nullptr;
        ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
        Camera cam;
        cam.width = 320, cam.height = 240, cam.focal = 378, cam.yaw = 40 * kDeg;
        const panotest::Frame f = panotest::Render(TheScene(), cam, KPS_FMT_UYVY);
        MLong captured = 0, guide[2] = {0, 0}, count = 0, enough = 0;
        KPS_DIRECTION d{};
        ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
        ASSERT_EQ(captured, 1);
        ASSERT_EQ(KPSConformSelect(h), 1);
        auto* ctx = static_cast<KPS_CONTEXT*>(h);
        EXPECT_EQ(ctx->lDirection, KPS_DIR_UNDECIDED);
        int calls = 0;
        if (stop) {
            ctx->fnProgress = StopAtOnce;
            ctx->pUserData = &calls;
        }
        const MRESULT rc = KPSGetResultFile(h, nullptr, 0);
        (void)KPSUninitial(h);
        if (stop) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(std::ifstream(path).good()) << "no file";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ctx->lDirection, 0);
        // The frame itself: its luminance beside the preview's, within JPEG's loss.
        const Grey pano = parse_pgm(stitchtest::RunTool(djpeg + " -grayscale -pnm " + path));
        ASSERT_EQ(pano.w, 320);
        ASSERT_EQ(pano.h, 240);
        double se = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const double e = double(pano.px[size_t(y) * 320 + x]) - f.Y(x, y);
                se += e * e;
            }
        EXPECT_GT(10 * std::log10(255.0 * 255.0 / (se / (320 * 240))), 35.0);
    }
}
