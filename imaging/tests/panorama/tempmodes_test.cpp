// Temp-file mode through the engine interface beside the truth and beside the in-memory mode.
// Vertical sweeps: a camera turned a quarter sweeps the scene vertically, its preview frames
// track the sweep, and every confirmed frame's full-resolution picture is composited as it
// comes, kept as an in-memory JPEG strip with the compositor's pending lines beyond its written
// part, and stacked into the result. One horizontal sweep goes through both the temp-file mode
// and the in-memory (preview) mode, which then capture the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pano_sweep.h"
#include "pas_context.h"
#include "pas_match.h"
#include "pas_quickview.h"
#include "pas_tempdrive.h"
#include "pas_tempmatch.h"
#include "pas_wtz.h"
#include "sweep_score.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using sweepscore::Grey;

using sweepscore::kLens;
using sweepscore::TempFileParam;

// Preview frames of the 320 x 240 camera (focal length 378) over `scene`, turning `step`
// degrees a frame from yaw `start`, until the engine has enough or `capture` answers false; it gets
// the count of confirmed frames and the full-resolution picture of each one (the camera of the
// same yaw at 640 x 480, in `format`). The yaw of each captured frame goes into `yaws` when given.
template <typename Capture>
void Track(MHandle h, const panotest::Scene& scene, const panotest::Scene& pictures, bool turned,
    double step, MDWord format, Capture&& capture, double start = 0,
    std::vector<double>* yaws = nullptr)
{
    panotest::Camera preview;
    preview.width = 320;
    preview.height = 240;
    preview.focal = 378;
    preview.noise = 1.0;
    preview.turned = turned;
    preview.yaw = start * panotest::kDeg;
    MLong count = 0, enough = 0;
    for (int k = 0; k < 400 && !enough; ++k) {
        const panotest::Frame f = panotest::Render(scene, preview, KPS_FMT_UYVY);
        MLong captured = 0, guide[2] = {0, 0};
        KPS_DIRECTION d{};
        ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
        if (captured) {
            const MLong frames = KPSConformSelect(h);
            panotest::Camera full;
            full.yaw = preview.yaw;
            full.noise = 1.0;
            full.turned = turned;
            if (yaws != nullptr)
                yaws->push_back(full.yaw);
            if (!capture(frames, panotest::Render(pictures, full, format)))
                return;
        }
        preview.yaw += step * panotest::kDeg;
    }
}

// The arena's high-water mark: the work buffer was filled with 0xA5, which the engine leaves
// wherever it never wrote (its end mark lies in the last bytes).
size_t ArenaPeak(const std::vector<uint8_t>& work)
{
    size_t peak = work.size() - 256;
    while (peak > 0 && work[peak - 1] == 0xA5)
        --peak;
    return peak;
}

// The names of the files in a folder (the sweeps leave none but their result).
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// A temp-file engine of the sweeps over a 12 MiB arena filled with 0xA5 (the engine leaves the
// pattern wherever it never wrote), writing pano.jpg in a scratch folder.
struct TempEngine {
    zjx::testing::ScratchDir dir;
    std::string path;
    std::vector<uint8_t> work;
    MHandle h = nullptr;
    explicit TempEngine(const char* name)
        : dir(name), path(dir.file("pano.jpg")), work(size_t(12) << 20, 0xA5)
    { }
    MRESULT Configure()
    {
        KPS_PARAM param = TempFileParam(work, path);
        return KPSConfigure(&param, &kLens, &h);
    }
    // The result written and the engine released: the arena's high-water mark in `peak`, and
    // the result the only file left.
    void Finish(size_t* peak)
    {
        ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
        (void)KPSUninitial(h);
        *peak = ArenaPeak(work);
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pano.jpg"});
    }
    // The result's luminance, read by djpeg.
    Grey Luma(const std::string& djpeg) const
    {
        return sweepscore::parse_pgm(zjx::testing::tool_output(djpeg + " -grayscale -pnm " + path));
    }
};

// The colour planes of a result at the place its luminance matches the truth: the PSNR of each
// against the scene's, `turned` results turned back upright first.
void ColourPlanes(const std::string& djpeg, const std::string& path, const panotest::Scene& scene,
    const sweepscore::Place& at, bool turned, int width, double planes[3])
{
    const std::vector<Grey> colour
        = sweepscore::parse_ppm(zjx::testing::tool_output(djpeg + " -pnm " + path));
    const Grey truth = sweepscore::scene_luma(scene);
    for (int c = 0; c < 3; ++c) {
        planes[c] = 0;
        ASSERT_EQ(colour[c].w, width);
        Grey plane = truth;
        for (size_t i = 0; i < plane.px.size(); ++i)
            plane.px[i] = scene.rgb[3 * i + size_t(c)];
        const double mse = sweepscore::mse_at(
            turned ? sweepscore::turn_back(colour[c]) : colour[c], plane, at.x, at.y, 2);
        planes[c] = 10 * std::log10(255.0 * 255.0 / mse);
    }
}

struct VertSweep {
    double step;   // degrees a preview frame: the turned camera's view moves up or down
    bool dropLast; // the last confirmed frame's picture never comes
};

void PrintTo(const VertSweep& v, std::ostream* os)
{
    *os << v.step << " degrees a frame" << (v.dropLast ? ", last picture missing" : "");
}

class PanoramaTempVertSweep : public ::testing::TestWithParam<VertSweep> { };

// The sweep down also loses its last picture: the result then ends with the lines the
// compositor held beyond the last picture's written part.
INSTANTIATE_TEST_SUITE_P(BothWays, PanoramaTempVertSweep,
    ::testing::Values(VertSweep{3.0, false}, VertSweep{-3.0, true}));

TEST_P(PanoramaTempVertSweep, PicturesStackIntoTheTurnedCylindricalPanorama)
{
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const double step = GetParam().step;
    const bool dropLast = GetParam().dropLast;
    TempEngine engine("panorama-tempvert");
    ASSERT_EQ(engine.Configure(), 0);
    const MHandle h = engine.h;
    const std::string& path = engine.path;
    const auto* ctx = static_cast<const KPS_CONTEXT*>(h);
    MLong frames = 0, composited = 0;
    std::vector<MLong> edges; // lines written beyond each picture's part
    Track(h, scene, scene, true, step, KPS_FMT_I420, [&](MLong confirmed, panotest::Frame pic) {
        frames = confirmed;
        if (dropLast && frames == 4)
            return false;
        const MRESULT rc = KPSGetOverlapInfo(h, &pic.rec, frames - 1);
        EXPECT_TRUE(rc == 0 || rc == KPS_ERR_CANCEL) << "frame " << frames << ": " << rc;
        // Vertical pictures are composited here: the second call has nothing to do.
        EXPECT_EQ(KPSGetTempFile(h, &pic.rec), 0);
        composited = frames;
        if (frames >= 2)
            edges.push_back(ctx->lEdgeBandCount);
        return frames < 4;
    });
    ASSERT_GE(frames, 3);
    EXPECT_EQ(ctx->lDirection, step > 0 ? KPS_DIR_UP : KPS_DIR_DOWN);
    EXPECT_EQ(ctx->lFramesComposited, composited) << "every picture composited at once";
    EXPECT_EQ(ctx->lStripCount, composited);
    MLong written = 0;
    for (MLong i = 0; i < composited; ++i)
        written += ctx->pWrittenRects[i][3] - ctx->pWrittenRects[i][1];
    const MLong edge = ctx->lEdgeBandCount;
    EXPECT_STREQ(ctx->pTempNames, "temp00.jpg");
    // Each picture carries the band's 16 pending lines and the overlap's whole blocks beyond it.
    for (MLong e : edges) {
        EXPECT_GT(e, 16);
        EXPECT_EQ(e % 16, 0);
    }
    const MLong band = ctx->lWtzBandWidth;
    MLong top = 0, bottom = 0;
    KPS360_GetEdge(const_cast<KPS_CONTEXT*>(ctx), &top, &bottom);
    size_t peak = 0;
    engine.Finish(&peak);
    ASSERT_FALSE(HasFatalFailure());

    const Grey turned = engine.Luma(djpeg);
    // The result is as wide as the common band and longer than one picture along the sweep.
    EXPECT_EQ(turned.w, bottom - top);
    EXPECT_LE(turned.w, band);
    ASSERT_GT(turned.h, 480) << "the sweep stitches longer than one picture";
    // The written parts, and the last picture's edge band when a picture is missing.
    EXPECT_EQ(turned.h, written + (dropLast ? edge : 0));
    const Grey pano = sweepscore::turn_back(turned);
    const Grey truth = sweepscore::scene_luma(scene);
    const sweepscore::Place at = sweepscore::best_place(pano, truth);
    sweepscore::Score sk;
    std::string out;
    ASSERT_TRUE(
        sweepscore::skimage_score(PANORAMA_PYTHON, engine.dir.path(), pano, truth, at, &sk, &out))
        << "no score from scikit-image (Debian package python3-skimage): " << out;
    // The colour planes at the same place against the scene's.
    double planes[3] = {0, 0, 0};
    ColourPlanes(djpeg, path, scene, at, true, turned.w, planes);
    std::printf("temp-file vertical sweep (%+.0f degrees a frame) of %d pictures: %dx%d, PSNR %.1f "
                "dB against the true panorama (scikit-image: %.2f dB, SSIM %.3f), arena peak %zu "
                "KiB, colour planes %.1f, %.1f and %.1f dB\n",
        step, int(composited), turned.w, turned.h, at.psnr, sk.psnr, sk.ssim, peak >> 10, planes[0],
        planes[1], planes[2]);
    EXPECT_LT(peak, size_t(2048) << 10);
    EXPECT_GT(at.psnr, 26.0);
    EXPECT_GT(sk.psnr, 26.0);
    EXPECT_GT(sk.ssim, 0.75);
    for (double p : planes)
        EXPECT_GT(p, 26.0);
}

// Pictures in semi-planar 4:2:0 with U, V pairs (code 18), semi-planar 4:2:2 (code 40) and
// units of eight Y, four U and four V (code 64) through the whole horizontal temp-file path: the first picture kept, the overlap strips cut and warped, every picture
// composited with the band output writing its finished part back into it, its strip encoded,
// the strips joined. Three pictures, scored against the true panorama, its colours too (a U, V
// order read wrongly shows there first).
class PanoramaTempCodes : public testing::TestWithParam<MDWord> { };

TEST_P(PanoramaTempCodes, PicturesSweepIntoTheTruePanorama)
{
    const MDWord code = GetParam();
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    TempEngine engine("panorama-tempcodes");
    ASSERT_EQ(engine.Configure(), 0);
    const MHandle h = engine.h;
    const std::string& path = engine.path;
    std::vector<panotest::Frame> pictures;
    MLong frames = 0;
    Track(h, scene, scene, false, 3.0, code, [&](MLong confirmed, panotest::Frame pic) {
        frames = confirmed;
        pictures.push_back(std::move(pic));
        EXPECT_EQ(KPSGetOverlapInfo(h, &pictures.back().rec, frames - 1), 0) << "frame " << frames;
        return frames < 3;
    });
    ASSERT_EQ(frames, 3);
    for (panotest::Frame& pic : pictures)
        ASSERT_EQ(KPSGetTempFile(h, &pic.rec), 0);
    size_t peak = 0;
    engine.Finish(&peak);
    ASSERT_FALSE(HasFatalFailure());

    const Grey pano = engine.Luma(djpeg);
    ASSERT_GT(pano.w, 1000) << "three pictures stitch longer than two";
    const Grey truth = sweepscore::scene_luma(scene);
    const sweepscore::Place at = sweepscore::best_place(pano, truth);
    sweepscore::Score sk;
    std::string out;
    ASSERT_TRUE(
        sweepscore::skimage_score(PANORAMA_PYTHON, engine.dir.path(), pano, truth, at, &sk, &out))
        << "no score from scikit-image (Debian package python3-skimage): " << out;
    double planes[3];
    ColourPlanes(djpeg, path, scene, at, false, pano.w, planes);
    std::printf("temp-file sweep of 3 pictures in code %u: %dx%d, PSNR %.1f dB against the true "
                "panorama (scikit-image: %.2f dB, SSIM %.3f), colour planes %.1f, %.1f and %.1f "
                "dB, arena peak %zu KiB\n",
        unsigned(code), pano.w, pano.h, at.psnr, sk.psnr, sk.ssim, planes[0], planes[1], planes[2],
        peak >> 10);
    EXPECT_LT(peak, size_t(2048) << 10);
    EXPECT_GT(at.psnr, 26.0);
    EXPECT_GT(sk.psnr, 26.0);
    EXPECT_GT(sk.ssim, 0.75);
    for (double p : planes)
        EXPECT_GT(p, 26.0);
}

INSTANTIATE_TEST_SUITE_P(Codes, PanoramaTempCodes,
    testing::Values(MDWord(KPS_FMT_NV12), MDWord(KPS_FMT_NV16), MDWord(KPS_FMT_BLOCK422)));

// One sweep of three 640 x 480 frames at 3 degrees a frame, turning right, in a mode whose preview
// frames are the pictures themselves: both modes capture the same frames.
struct ModeRun {
    Grey pano;
    std::vector<Grey> colour; // red, green, blue
    MLong frames = 0;
    std::vector<double> yaws;
    size_t peak = 0; // the arena's high-water mark
};

void RunSweep(MLong mode, const std::string& path, ModeRun* run)
{
    std::vector<uint8_t> work(size_t(16) << 20, 0xA5);
    KPS_PARAM param = TempFileParam(work, path);
    param.lMode = mode;
    param.lPreviewWidth = 640;
    param.lPreviewHeight = 480;
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &kLens, &h), 0);
    panotest::Camera cam;
    cam.noise = 1.0;
    MLong count = 0, enough = 0;
    for (int k = 0; k < 200 && !enough && run->frames < 3; ++k) {
        panotest::Frame f = panotest::Render(panotest::TheScene(), cam, KPS_FMT_I420);
        MLong captured = 0, guide[2] = {0, 0};
        KPS_DIRECTION d{};
        ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
        if (captured) {
            run->frames = KPSConformSelect(h);
            run->yaws.push_back(cam.yaw);
            if (mode == KPS_MODE_TEMPFILE) {
                ASSERT_EQ(KPSGetOverlapInfo(h, &f.rec, run->frames - 1), 0);
            }
        }
        cam.yaw += 3.0 * panotest::kDeg;
    }
    ASSERT_GE(run->frames, 3);
    if (mode == KPS_MODE_TEMPFILE) {
        for (double yaw : run->yaws) {
            panotest::Camera full;
            full.yaw = yaw;
            full.noise = 1.0;
            panotest::Frame pic = panotest::Render(panotest::TheScene(), full, KPS_FMT_I420);
            ASSERT_EQ(KPSGetTempFile(h, &pic.rec), 0);
        }
    }
    ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
    (void)KPSUninitial(h);
    run->peak = ArenaPeak(work);
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    run->pano
        = sweepscore::parse_pgm(zjx::testing::tool_output(djpeg + " -grayscale -pnm " + path));
    run->colour = sweepscore::parse_ppm(zjx::testing::tool_output(djpeg + " -pnm " + path));
}

// Strip mode over the same camera: twelve 640 x 480 pictures turning right by the strip
// rectangle's 80 columns at the focal length (756 pixels), each picture's central 80 x 400
// pixels pasted beside the previous ones. The pictures are the caller's only for the call:
// each is rendered into a buffer that is overwritten by the next one.
void RunStrip(const std::string& path, ModeRun* run)
{
    std::vector<uint8_t> work(size_t(8) << 20, 0xA5);
    KPS_PARAM param = TempFileParam(work, path);
    param.lMode = KPS_MODE_STRIP;
    param.lPreviewWidth = 640;
    param.lPreviewHeight = 480;
    param.rcStrip = {280, 40, 360, 440};
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &kLens, &h), 0);
    panotest::Frame pic;
    for (int k = 0; k < 12; ++k) {
        panotest::Camera cam;
        cam.yaw = k * 80.0 / 756.0;
        cam.noise = 1.0;
        run->yaws.push_back(cam.yaw);
        panotest::Frame next = panotest::Render(panotest::TheScene(), cam, KPS_FMT_I420);
        if (pic.pixels.empty()) {
            pic = std::move(next); // the record keeps pointing into the moved pixels
        } else {
            std::copy(next.pixels.begin(), next.pixels.end(), pic.pixels.begin());
        }
        ASSERT_EQ(KPSGetTempFile(h, &pic.rec), 0);
        run->frames = k + 1;
    }
    ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
    (void)KPSUninitial(h);
    run->peak = ArenaPeak(work);
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    run->pano
        = sweepscore::parse_pgm(zjx::testing::tool_output(djpeg + " -grayscale -pnm " + path));
    run->colour = sweepscore::parse_ppm(zjx::testing::tool_output(djpeg + " -pnm " + path));
}

// Two results placed in the truth, then compared with each other over the scene part they
// share: the luminance PSNR, the largest difference and the least PSNR of the colour planes.
struct Agreement {
    double psnr = 0, worst = 0, colour = 1e9;
    int w = 0, h = 0;
};

Agreement Compare(const ModeRun& mem, const sweepscore::Place& pm, const ModeRun& other,
    const sweepscore::Place& po, int width)
{
    Agreement a;
    int sx = po.x - pm.x; // column of the other panorama's corner in the in-memory one
    if (sx > width / 2)
        sx -= width;
    if (sx < -width / 2)
        sx += width;
    const int sy = po.y - pm.y;
    const int x0 = std::max(0, sx), x1 = std::min(mem.pano.w, sx + other.pano.w);
    const int y0 = std::max(0, sy), y1 = std::min(mem.pano.h, sy + other.pano.h);
    a.w = x1 - x0;
    a.h = y1 - y0;
    if (a.w <= 0 || a.h <= 0)
        return a;
    const auto compare = [&](const Grey& p, const Grey& q, double* worst) {
        double se = 0;
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double d = p.at(x - sx, y - sy) - q.at(x, y);
                se += d * d;
                ++n;
                *worst = std::max(*worst, std::fabs(d));
            }
        return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
    };
    a.psnr = compare(other.pano, mem.pano, &a.worst);
    double ignored = 0;
    for (int c = 0; c < 3; ++c)
        a.colour = std::min(a.colour, compare(other.colour[c], mem.colour[c], &ignored));
    return a;
}

TEST(PanoramaTempModes, TempFileAndStripResultsMatchTheInMemoryResultOfTheSameSweep)
{
    ASSERT_GT(panotest::TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    zjx::testing::ScratchDir dir("panorama-tempmodes");
    ModeRun mem, temp, strip;
    RunSweep(KPS_MODE_PREVIEW, dir.file("memory.jpg"), &mem);
    RunSweep(KPS_MODE_TEMPFILE, dir.file("temp.jpg"), &temp);
    RunStrip(dir.file("strip.jpg"), &strip);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(temp.yaws, mem.yaws) << "both modes capture the same frames";
    ASSERT_GT(mem.pano.w, 640);
    ASSERT_GT(temp.pano.w, 640);
    ASSERT_EQ(strip.pano.w, 12 * 80) << "twelve cuts side by side";
    ASSERT_EQ(strip.pano.h, 400);
    for (const ModeRun* r : {&mem, &temp, &strip})
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(r->colour[c].w, r->pano.w);
    const Grey truth = sweepscore::scene_luma(panotest::TheScene());
    const sweepscore::Place pm = sweepscore::best_place(mem.pano, truth);
    const sweepscore::Place pt = sweepscore::best_place(temp.pano, truth);
    const sweepscore::Place ps = sweepscore::best_place(strip.pano, truth);
    const Agreement t = Compare(mem, pm, temp, pt, truth.w);
    const Agreement s = Compare(mem, pm, strip, ps, truth.w);
    ASSERT_GT(t.w, temp.pano.w * 3 / 4) << "the two panoramas cover the same scene";
    ASSERT_GT(t.h, temp.pano.h * 3 / 4);
    ASSERT_GT(s.w, strip.pano.w * 3 / 4);
    ASSERT_GT(s.h, strip.pano.h * 3 / 4);
    std::printf("one sweep of %d frames through both modes: in memory %dx%d (%.1f dB against the "
                "truth, arena peak %zu KiB), temp file %dx%d (%.1f dB, arena peak %zu KiB); temp "
                "file against in memory over %dx%d: PSNR %.1f dB, largest difference %.0f levels, "
                "colour planes at least %.1f dB\n",
        int(mem.frames), mem.pano.w, mem.pano.h, pm.psnr, mem.peak >> 10, temp.pano.w, temp.pano.h,
        pt.psnr, temp.peak >> 10, t.w, t.h, t.psnr, t.worst, t.colour);
    std::printf("strip mode, 12 cuts: %dx%d (%.1f dB against the truth), against in memory over "
                "%dx%d: PSNR %.1f dB, largest difference %.0f levels, colour planes at least %.1f "
                "dB, arena peak %zu KiB\n",
        strip.pano.w, strip.pano.h, ps.psnr, s.w, s.h, s.psnr, s.worst, s.colour, strip.peak >> 10);
    // Measured 42.6 dB (38.0 dB in the colour planes): the two modes differ by their joins
    // (cross-fade and seam smoothing) and the temp-file strips' JPEG quantisation, not by where
    // they put the frames.
    EXPECT_GT(t.psnr, 38.0);
    EXPECT_GT(t.colour, 34.0);
    // The in-memory mode keeps every frame; the temp-file mode its compositor's band, a picture's
    // warp scratch and the encoded strips.
    EXPECT_LT(temp.peak, mem.peak);
    // Strip mode places its cuts by the turn of the camera alone: against the truth and the
    // in-memory result it differs by the cuts' perspective (a third of a pixel at their
    // corners) and the JPEG.
    EXPECT_GT(ps.psnr, 30.0);
    EXPECT_GT(s.psnr, 30.0);
    EXPECT_GT(s.colour, 28.0);
    // Twelve 640 x 480 copies (5400 KiB) and the pasted picture (563 KiB): measured 6080 KiB.
    EXPECT_LT(strip.peak, size_t(6400) << 10);
}

// The scene the preview frames of a whole turn are tracked on: the photographs with a fixed
// speckle of 12-pixel cells over them. The photographs hold stretches without corners (the
// rocket's sky), where the tracker measures nothing and a whole turn would lose frames; the
// pictures still show the photographs alone at the yaws captured.
const panotest::Scene& TrackingScene()
{
    static const panotest::Scene s = [] {
        panotest::Scene t = panotest::TheScene();
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                uint32_t k = uint32_t(x / 12) * 2654435761u ^ uint32_t(y / 12) * 40503u;
                k ^= k >> 15;
                k *= 2246822519u;
                k ^= k >> 13;
                const int offset = int(k % 61) - 30;
                uint8_t* p = &t.rgb[(size_t(y) * t.width + x) * 3];
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(std::clamp(int(p[c]) + offset, 0, 255));
            }
        return t;
    }();
    return s;
}

// A whole turn in temp-file mode: the sweep captures its twelve frames, the strip matching
// recognises the closed circle and finds the closing frame against the first picture, and the
// compositor joins the last picture to the first one's leading part: the result is one
// circumference of the scene long and matches the truth across the closing seam. Turning right,
// then left (the pictures then go to the compositor from the last confirmed frame, the stored
// strips and histograms are turned round into left-to-right order, and the closing pair is
// found against the leftmost picture).
//
// The left turn starts 9 degrees on: the strip matcher's coarse search scores an offset by the
// mean edge correlation over its overlap, and over the launch towers against the evening sky
// (scene columns 2600 to 2900) a pair whose true overlap is 20 of its 24 coarse columns
// scores best at 7 columns; that pair is then placed 41 half-size columns short and the turn
// closes about 80 columns early. Which sweeps put a pair's overlap there depends on the start,
// not on the direction: turning right from 9 or 20 degrees meets it as well, turning left from
// 0 or -9 degrees too, and from 9 and 20 degrees turning left or from 0 and -9 turning right every
// pair is placed within a column of the truth.
struct Circle {
    double step;  // degrees a preview frame
    double start; // yaw of the first frame, degrees
};

void PrintTo(const Circle& c, std::ostream* os)
{
    *os << c.step << " degrees a frame from " << c.start;
}

class PanoramaTempCircle : public ::testing::TestWithParam<Circle> { };

INSTANTIATE_TEST_SUITE_P(
    BothWays, PanoramaTempCircle, ::testing::Values(Circle{3.0, 0.0}, Circle{-3.0, 9.0}));

TEST_P(PanoramaTempCircle, WholeTurnClosesOnTheFirstPicture)
{
    const double step = GetParam().step;
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    TempEngine engine("panorama-tempcircle");
    ASSERT_EQ(engine.Configure(), 0);
    const MHandle h = engine.h;
    const std::string& path = engine.path;
    const auto* ctx = static_cast<const KPS_CONTEXT*>(h);
    std::vector<panotest::Frame> pictures;
    MLong frames = 0;
    // The pictures in semi-planar 4:2:0 (V, U pairs), the layout of the phone's still pictures.
    Track(
        h, TrackingScene(), scene, false, step, KPS_FMT_NV21,
        [&](MLong confirmed, panotest::Frame pic) {
            frames = confirmed;
            pictures.push_back(std::move(pic));
            panotest::Frame& kept = pictures.back();
            // The record points into the kept pixels.
            EXPECT_EQ(KPSGetOverlapInfo(h, &kept.rec, frames - 1), 0);
            return true;
        },
        GetParam().start);
    ASSERT_GE(frames, 10);
    if (step < 0)
        std::reverse(pictures.begin(), pictures.end());
    for (panotest::Frame& pic : pictures)
        ASSERT_EQ(KPSGetTempFile(h, &pic.rec), 0);
    EXPECT_EQ(ctx->bFullCircle, 1);
    const MLong closing = ctx->lFrameCount;
    EXPECT_GE(closing, 10);
    EXPECT_LE(closing, frames);
    size_t peak = 0;
    engine.Finish(&peak);
    ASSERT_FALSE(HasFatalFailure());
    const Grey pano = engine.Luma(djpeg);
    const Grey truth = sweepscore::scene_luma(scene);
    // Placed in the truth by its first 500 columns (the search over the whole turn costs more
    // than the sweep).
    Grey head = pano;
    head.w = std::min(pano.w, 500);
    head.px.clear();
    for (int y = 0; y < pano.h; ++y)
        for (int x = 0; x < head.w; ++x)
            head.px.push_back(pano.at(x, y));
    const sweepscore::Place at = sweepscore::best_place(head, truth);
    // The colours of those columns (the pictures' V, U pairs kept apart).
    const std::vector<Grey> colour
        = sweepscore::parse_ppm(zjx::testing::tool_output(djpeg + " -pnm " + path));
    double planes = 1e9;
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(colour[c].w, pano.w);
        Grey part = head, plane = truth;
        for (int y = 0; y < pano.h; ++y)
            for (int x = 0; x < head.w; ++x)
                part.px[size_t(y) * head.w + x] = colour[c].at(x, y);
        for (size_t i = 0; i < plane.px.size(); ++i)
            plane.px[i] = scene.rgb[3 * i + size_t(c)];
        planes = std::min(planes,
            10 * std::log10(255.0 * 255.0 / sweepscore::mse_at(part, plane, at.x, at.y, 2)));
    }
    // The frames are placed by offsets matched at half size, so the turn may stretch or shrink
    // by a few columns; each window of 250 columns is scored where it matches best near the
    // global place. Its shift grows slowly along the turn, never jumps (no seam out of
    // register), and the last window continues into the first one a circumference on (the
    // closing seam in register).
    std::vector<int> shifts;
    double worst = 1e9;
    for (int x0 = 0; x0 + 250 <= pano.w; x0 += 250) {
        int shift = 0;
        const double best = sweepscore::window_mse(pano, truth, at, x0, 250, &shift);
        shifts.push_back(shift);
        worst = std::min(worst, 10 * std::log10(255.0 * 255.0 / best));
    }
    ASSERT_FALSE(shifts.empty());
    int jump = 0;
    for (size_t i = 1; i < shifts.size(); ++i)
        jump = std::max(jump, std::abs(shifts[i] - shifts[i - 1]));
    // Columns the panorama's end lies from its start, one turn on, by the truth.
    const int last = int(shifts.size() - 1) * 250;
    const int closure = last + shifts.back() + (pano.w - last) - shifts.front();
    std::printf(
        "temp-file whole turn (%+.0f degrees a frame): %d frames captured, closed on frame %d, "
        "%dx%d (the "
        "circumference is %d), windows of 250 "
        "columns at least %.1f dB with shifts %d to %d, the end %d columns on from the "
        "start, colour planes at least %.1f dB over its first 500 columns, arena peak %zu KiB\n",
        step, int(frames), int(closing), pano.w, pano.h, truth.w, worst,
        *std::min_element(shifts.begin(), shifts.end()),
        *std::max_element(shifts.begin(), shifts.end()), closure, planes, peak >> 10);
    EXPECT_NEAR(pano.w, truth.w, truth.w / 100) << "one turn long";
    EXPECT_GT(planes, 26.0);
    EXPECT_NEAR(closure, truth.w, 4) << "the closing seam out of register";
    EXPECT_LE(jump, 2) << "frames join out of register";
    EXPECT_GT(worst, 26.0);
    EXPECT_LT(peak, size_t(3072) << 10);
}

// Pictures whose planes cannot hold the configured size in their layout are refused before
// anything is read or kept.
TEST(PanoramaTempPictureChecks, PicturesThatCannotHoldTheirSizeAreRefused)
{
    zjx::testing::ScratchDir dir("panorama-tempchecks");
    const std::string path = dir.file("pano.jpg");
    std::vector<uint8_t> work(size_t(8) << 20);
    KPS_PARAM param = TempFileParam(work, path);
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &kLens, &h), 0);
    auto* ctx = static_cast<KPS_CONTEXT*>(h);
    ctx->lFrameCount = 1;
    struct Case {
        const char* what;
        MDWord format;
        void (*damage)(KPS_OFFSCREEN*);
    };
    const Case cases[] = {
        {"a chroma plane a row short", KPS_FMT_I420,
            [](KPS_OFFSCREEN* r) { r->u.planar.i32Height[2] -= 1; }},
        {"chroma lines too short", KPS_FMT_NV21,
            [](KPS_OFFSCREEN* r) { r->u.planar.i32LineBytes[1] -= 2; }},
        {"packed lines too short", KPS_FMT_YUYV,
            [](KPS_OFFSCREEN* r) { r->u.packed.i32LineBytes -= 2; }},
        {"not the configured width", KPS_FMT_I420,
            [](KPS_OFFSCREEN* r) { r->u.planar.i32Width[0] += 2; }},
        {"not the configured height", KPS_FMT_UYVY,
            [](KPS_OFFSCREEN* r) { r->u.packed.i32Height -= 2; }},
    };
    for (const Case& c : cases) {
        panotest::Frame pic = panotest::Flat(640, 480, c.format, 90);
        c.damage(&pic.rec);
        EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 0), KPS_ERR_PARAM) << c.what;
        EXPECT_EQ(ctx->pFirstPicture, nullptr) << c.what;
    }
    panotest::Frame pic = panotest::Flat(640, 480, KPS_FMT_NV21, 90);
    EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 0), 0);
    EXPECT_NE(ctx->pFirstPicture, nullptr);
    (void)KPSUninitial(h);

    // Strip mode copies each picture into its frame store: one it cannot copy or that has not
    // the configured size is refused, and so is a thirteenth.
    param.lMode = KPS_MODE_STRIP;
    param.rcStrip = {280, 40, 360, 440};
    ASSERT_EQ(KPSConfigure(&param, &kLens, &h), 0);
    ctx = static_cast<KPS_CONTEXT*>(h);
    panotest::Frame units = panotest::Flat(640, 480, KPS_FMT_BLOCK422, 90);
    EXPECT_EQ(KPSGetTempFile(h, &units.rec), KPS_ERR_PARAM) << "code 64";
    panotest::Frame small = panotest::Flat(320, 240, KPS_FMT_I420, 90);
    EXPECT_EQ(KPSGetTempFile(h, &small.rec), KPS_ERR_PARAM) << "not the configured size";
    EXPECT_EQ(ctx->lFrameCount, 0);
    panotest::Frame planar = panotest::Flat(640, 480, KPS_FMT_I420, 90);
    for (int k = 0; k < 12; ++k)
        ASSERT_EQ(KPSGetTempFile(h, &planar.rec), 0) << k;
    EXPECT_EQ(KPSGetTempFile(h, &planar.rec), KPS_ERR_PARAM) << "a thirteenth picture";
    EXPECT_EQ(ctx->lFrameCount, 12);
    (void)KPSUninitial(h);
}

// The second picture of either orientation is taken in semi-planar 4:2:2 (code 40) and in
// units of eight Y, four U and four V (64), as every step of the stitch reads them; 24-bit
// pictures (49), which no step of the temp-file stitch reads, are refused there and leave no
// file behind.
TEST(PanoramaTempPictureChecks, SecondPicturesOfEveryReadLayoutAreTakenAndOthersRefused)
{
    for (const MDWord format :
        {MDWord(KPS_FMT_NV16), MDWord(KPS_FMT_BLOCK422), MDWord(KPS_FMT_BGR24)}) {
        for (const MLong direction : {MLong(KPS_DIR_LEFT), MLong(KPS_DIR_UP)}) {
            SCOPED_TRACE(testing::Message() << "code " << format << ", direction " << direction);
            const bool read = format != KPS_FMT_BGR24;
            zjx::testing::ScratchDir dir("panorama-templayouts");
            const std::string path = dir.file("pano.jpg");
            std::vector<uint8_t> work(size_t(8) << 20);
            KPS_PARAM param = TempFileParam(work, path);
            MHandle h = nullptr;
            ASSERT_EQ(KPSConfigure(&param, &kLens, &h), 0);
            auto* ctx = static_cast<KPS_CONTEXT*>(h);
            panotest::Frame pic = panotest::Flat(640, 480, format, 90);
            ctx->lFrameCount = 1;
            EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 0), 0);
            EXPECT_EQ(KPSGetTempFile(h, &pic.rec), 0);
            ctx->lFrameCount = 2;
            ctx->lDirection = direction;
            EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 1), read ? 0 : KPS_ERR_PARAM);
            if (!read) {
                EXPECT_EQ(ctx->lFramesComposited, 0);
                EXPECT_EQ(ctx->lStripCount, 0);
                EXPECT_NE(KPSGetResultFile(h, nullptr, 0), 0);
            }
            (void)KPSUninitial(h);
            if (!read)
                EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        }
    }
}

} // namespace

// The strip matcher over the launch towers: a right turn from 9 degrees captures frames 6 to 8
// 36 degrees apart (the others 33), and each stored strip pair is placed against the offset the
// camera really turned (378 half-size columns a radian). The coarse search works on strips
// reduced by 3 (24 x 80): a 36-degree pair's true offset falls half a coarse column off the grid
// (2.5 coarse columns, where the 33-degree pairs fall within 0.17 of a column), where the towers'
// fine structure scores below zero on both neighbouring columns. Pair 6 overlaps sky at its
// ends, where the only edges are the block warp's white fill beyond the cylinder's lines: a
// 7-column overlap of the strips' outer ends scored high over its fill rows and placed the pair
// about 60 half-size columns short. The matcher leaves the fill out of its scores and also
// searches the later strip's coarse grid moved by one and two strip columns.
TEST(PanoramaTempTowers, StripPairsOverTheTowersLandOnTheCamerasTurn)
{
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    TempEngine engine("panorama-towers");
    ASSERT_EQ(engine.Configure(), 0);
    const MHandle h = engine.h;
    auto* ctx = static_cast<KPS_CONTEXT*>(h);
    std::vector<panotest::Frame> pictures;
    std::vector<double> yaws;
    Track(
        h, TrackingScene(), scene, false, 3.0, KPS_FMT_NV21,
        [&](MLong confirmed, panotest::Frame pic) {
            pictures.push_back(std::move(pic));
            EXPECT_EQ(KPSGetOverlapInfo(h, &pictures.back().rec, confirmed - 1), 0);
            return true;
        },
        9.0, &yaws);
    ASSERT_EQ(yaws.size(), size_t(12));
    ASSERT_EQ(ctx->lFrameCount, 12);
    // Pair i is the trailing strip of frame i and the leading strip of frame i + 1 (the stitch
    // parameters put them in that order for a right turn).
    auto** strips = static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
    std::rotate(strips, strips + 1, strips + 2 * 12);
    const MLong d = strips[0]->u.planar.i32Width[0], sh = strips[0]->u.planar.i32Height[0];
    const MLong f = KPS360_ReduceFactor(d, sh, 80);
    const MLong cw = d / f, ch = sh / f;
    ASSERT_EQ(f, 3);
    ASSERT_EQ(cw, 24);
    const MLong u = ctx->lStripPlacement - d;
    const MLong jA = 2 * ctx->lWtzHalf - 2 * d; // the trailing strip's first output line
    std::vector<double> truth;
    for (size_t i = 0; i + 1 < yaws.size(); ++i)
        truth.push_back(378 * (yaws[i + 1] - yaws[i]));

    // The fill the matcher leaves out is the warp's own: every run of white (255) from either
    // end of a strip column lies in pixels it leaves out, and it leaves out nothing farther than
    // one coarse pixel from such a run (the coarse pixel holding the run's mixed edge and its
    // 3 x 3 neighbourhood).
    std::vector<MByte> skipA(size_t(cw * ch)), skipB(size_t(cw * ch));
    KPS360_WarpFillSkip(ctx, jA, 2 * f, 2 * sh, cw, ch, skipA.data());
    KPS360_WarpFillSkip(ctx, 0, 2 * f, 2 * sh, cw, ch, skipB.data());
    for (int side = 0; side < 2; ++side) {
        const auto& q = strips[2 * 6 + side]->u.planar;
        const std::vector<MByte>& skip = side == 0 ? skipA : skipB;
        MLong most = 0;
        for (MLong x = 0; x < cw * f; ++x) {
            MLong run = 0;
            while (run < sh && q.pPlane[0][run * q.i32LineBytes[0] + x] == 255
                && q.pPlane[0][(sh - 1 - run) * q.i32LineBytes[0] + x] == 255)
                ++run;
            most = std::max(most, run);
            ASSERT_GT(run, 0) << "side " << side << ", column " << x
                              << ": the warp fills every end";
            const MLong X = x / f;
            for (MLong y = 0; y < run; ++y) {
                EXPECT_NE(skip[size_t((y / f) * cw + X)], 0) << side << ": " << x << ", " << y;
                EXPECT_NE(skip[size_t(((sh - 1 - y) / f) * cw + X)], 0) << side << ": " << x;
            }
            // At most the coarse rows of the run, the one holding its edge and one beyond.
            const MLong rows = (run + f - 1) / f + 2;
            EXPECT_EQ(skip[size_t(std::min(rows + 1, ch / 2) * cw + X)], 0) << side << ": " << x;
        }
        EXPECT_EQ(most, 9) << "side " << side << ": 9 half-size rows of fill at the outer end";
    }

    // The coarse score of pair i at coarse column x (row offset 0) with and without the fill.
    struct Coarse {
        std::vector<MByte> pa, pb, ga, gb;
        std::vector<MShort> ca, cb;
    };
    std::vector<Coarse> coarse(11);
    for (size_t i = 0; i < 11; ++i) {
        Coarse& c = coarse[i];
        c.pa.resize(size_t(cw * ch * 2));
        c.pb.resize(c.pa.size());
        c.ga.resize(size_t(cw * ch));
        c.gb.resize(c.ga.size());
        c.ca.resize(c.ga.size());
        c.cb.resize(c.ga.size());
        KPS_OFFSCREEN A{}, B{};
        KPS360_SetPlanar420(&A, cw, ch, cw, c.pa.data());
        KPS360_SetPlanar420(&B, cw, ch, cw, c.pb.data());
        KPS360_GetZoomData(strips[2 * i], &A);
        KPS360_GetZoomData(strips[2 * i + 1], &B);
        KPS360_GetGradImage(&A, c.ga.data());
        KPS360_GetGradImage(&B, c.gb.data());
        KPS360_GetCorrelImage(&A, c.ca.data());
        KPS360_GetCorrelImage(&B, c.cb.data());
    }
    const auto score = [&](size_t i, MLong x, bool fill) {
        const Coarse& c = coarse[i];
        return KPS360_GetImageCorrel(c.ga.data(), c.gb.data(), c.ca.data(), c.cb.data(), cw, ch, cw,
            ch, x, 0, fill ? nullptr : skipA.data(), fill ? nullptr : skipB.data());
    };
    // Pair 6's outer ends (coarse column -17) score high on the fill alone, and nothing above
    // zero with the fill left out.
    EXPECT_GT(score(6, -17, true), 100000);
    EXPECT_LE(score(6, -17, false), 0);
    // The 36-degree pairs' true offset lies half a coarse column off the grid, where neither
    // neighbouring column scores above zero; the 33-degree pairs' true column scores high.
    for (size_t i : {size_t(5), size_t(6)}) {
        const double xt = (truth[i] - double(u)) / double(f);
        EXPECT_NEAR(xt - std::floor(xt), 0.5, 0.1) << "pair " << i;
        EXPECT_LT(score(i, MLong(std::floor(xt)), false), 0) << "pair " << i;
        EXPECT_LT(score(i, MLong(std::floor(xt)) + 1, false), 0) << "pair " << i;
    }
    EXPECT_GT(score(0, -4, false), 100000);

    std::vector<MLong> dx(24, 0), dy(24, 0);
    ASSERT_EQ(
        KPS360_InitMatch_PanoramaMode_Temp_File(ctx, &pictures[0].rec, dx.data(), dy.data(), 0),
        KPS_OK);
    // Frame 11 shows what frame 0 shows, 9 degrees on: the circle closes on frame 11 with the
    // closing pair 10 to 0, turned 24 degrees.
    EXPECT_EQ(ctx->bFullCircle, 1);
    ASSERT_EQ(ctx->lFrameCount, 11);
    truth[10] = 378 * (yaws[0] + 2 * M_PI - yaws[10]);
    for (size_t i = 0; i < 11; ++i) {
        std::printf("pair %zu: turned %.1f half-size columns, placed at %d, %d rows\n", i, truth[i],
            int(dx[i]), int(dy[i]));
        EXPECT_NEAR(double(dx[i]), truth[i], 0.6) << "pair " << i;
        EXPECT_NEAR(double(dy[i]), 0, 1) << "pair " << i;
        // The 33-degree pairs, which were placed right before, stay where they were.
        if (i != 5 && i != 6 && i != 10)
            EXPECT_EQ(dx[i], 218) << "pair " << i;
    }
    (void)KPSUninitial(h);
}
