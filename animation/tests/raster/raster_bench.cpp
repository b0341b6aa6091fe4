// A busy frame at 480 x 800: many blobs with solid, linear and radial gradient fills, drawn
// by the rasterizer at each quality and by cairo with the same shapes, in frames per second.
// After the benchmarks, interleaved rounds (CPU time, medians) give cairo's time over ours
// beside the goal, without anti-aliasing (quality 0 against cairo's none) and with it
// (quality 2, 4 x 4 samples, against cairo's default), at 50 to 3200 blobs with the growth of
// our cost per fourfold count, and our frame is checked to be cairo's picture of the scene by a
// check that each run shows refusing wrong frames.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "picture_difference.h"
#include "scene.h"

namespace {

constexpr int kWidth = 480, kHeight = 800;
// Blobs in a frame: each count four times the one before, from a light frame to a crowd.
constexpr int kCounts[] = {50, 200, 800, 3200};

// The scene drawn by the rasterizer at one quality.
struct OurDrawer {
    OurDrawer(int quality, int shapes) : heapBuffer(64u << 20), px(size_t(kWidth) * kHeight * 4)
    {
        heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
        raster = HNRaster_new(heap, nullptr, nullptr, nullptr);
        canvas = HNCanvas{
            kWidth, kHeight, px.data(), kWidth * 4, kHNPixelFormatA8R8G8B8, 0, 0xFFFF, 0xFFFF};
        HNRaster_resetCanvas(raster, &canvas);
        HNRaster_setQuality(raster, int8_t(quality));
        scene.build(raster, heap, makeScene(shapes, kWidth, kHeight, 11));
    }
    ~OurDrawer()
    {
        scene.free();
        HNRaster_delete(raster);
        YLMemoryManager::destroy(heap);
    }
    OurDrawer(const OurDrawer&) = delete;
    OurDrawer& operator=(const OurDrawer&) = delete;
    void draw()
    {
        scene.draw(raster, &canvas);
        benchmark::DoNotOptimize(px.data());
    }
    // The frame as 0xRRGGBB, top row first.
    std::vector<uint32_t> image() const
    {
        std::vector<uint32_t> out(size_t(kWidth) * kHeight);
        for (size_t i = 0; i < out.size(); ++i) // B, G, R, A
            out[i] = uint32_t(px[i * 4]) | uint32_t(px[i * 4 + 1]) << 8
                | uint32_t(px[i * 4 + 2]) << 16;
        return out;
    }
    std::vector<uint8_t> heapBuffer;
    std::vector<uint8_t> px;
    YLMemoryManager* heap = nullptr;
    HNRaster* raster = nullptr;
    HNCanvas canvas{};
    RasterScene scene;
};

void BM_Rasterizer(benchmark::State& state)
{
    OurDrawer ours(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        ours.draw();
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

cairo_pattern_t* patternOf(const SceneShape& s)
{
    auto add = [](cairo_pattern_t* p, double at, const HNColor& c) {
        cairo_pattern_add_color_stop_rgba(
            p, at, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
    };
    cairo_pattern_t* p;
    if (s.fill == 0)
        return cairo_pattern_create_rgba(
            s.a.red / 255.0, s.a.green / 255.0, s.a.blue / 255.0, s.a.alpha / 255.0);
    if (s.fill == 1)
        p = cairo_pattern_create_linear(s.cx - s.rx, 0, s.cx + s.rx, 0);
    else
        p = cairo_pattern_create_radial(s.cx, s.cy, 0, s.cx, s.cy, s.rx);
    add(p, 0, s.a);
    add(p, 1, s.b);
    if (s.fill == 2 && s.ry != s.rx) {
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, s.cx, s.cy);
        cairo_matrix_scale(&m, 1.0, double(s.ry) / s.rx);
        cairo_matrix_translate(&m, -s.cx, -s.cy);
        cairo_matrix_invert(&m);
        cairo_pattern_set_matrix(p, &m);
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    return p;
}

// The same shapes drawn by cairo, without anti-aliasing or at its default.
struct CairoDrawer {
    CairoDrawer(bool antialias, int count) : shapes(makeScene(count, kWidth, kHeight, 11))
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        for (const SceneShape& s : shapes)
            patterns.push_back(patternOf(s));
    }
    ~CairoDrawer()
    {
        for (cairo_pattern_t* p : patterns)
            cairo_pattern_destroy(p);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    CairoDrawer(const CairoDrawer&) = delete;
    CairoDrawer& operator=(const CairoDrawer&) = delete;
    void draw()
    {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (size_t i = 0; i < shapes.size(); ++i) {
            HNCurve c[4];
            blobCurves(shapes[i], 0, c);
            cairo_move_to(cr, c[0].x0, c[0].y0);
            for (const HNCurve& q : c) // quadratic pieces as cubics
                cairo_curve_to(cr, q.x0 + 2.0 / 3 * (q.cx - q.x0), q.y0 + 2.0 / 3 * (q.cy - q.y0),
                    q.x1 + 2.0 / 3 * (q.cx - q.x1), q.y1 + 2.0 / 3 * (q.cy - q.y1), q.x1, q.y1);
            cairo_close_path(cr);
            cairo_set_source(cr, patterns[i]);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    // The frame as 0xRRGGBB, top row first (premultiplied; the frame is opaque, so the same as
    // plain).
    std::vector<uint32_t> image()
    {
        std::vector<uint32_t> out(size_t(kWidth) * kHeight);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        const size_t stride = size_t(cairo_image_surface_get_stride(surface));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint32_t v;
                memcpy(&v, data + size_t(y) * stride + size_t(x) * 4, 4);
                out[size_t(y) * kWidth + size_t(x)] = v & 0xFFFFFF;
            }
        return out;
    }
    std::vector<SceneShape> shapes;
    std::vector<cairo_pattern_t*> patterns;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

void BM_Cairo(benchmark::State& state)
{
    CairoDrawer cairo(state.range(0) != 0, int(state.range(1)));
    for (auto _ : state)
        cairo.draw();
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The stated difference between our frame and cairo's: a mean difference of at most 2 a channel
// and at most 0.7 % of pixels astray (picture_difference.h). Measured: our frames stray 0.006 to
// 0.016 % without anti-aliasing and 0.17 to 0.37 % with it (cairo's coverage is finer); the
// wrong frames each run checks stray 1.26 % (the scene without its topmost blob, 800 blobs) to
// 8.2 %, and the mean alone could not tell a frame of the other quality (1.3 to 1.8).
constexpr double kMostMean = 2.0, kMostStrayShare = 0.7;

bool samePicture(const PictureDifference& d)
{
    return d.mean <= kMostMean && d.strayShare <= kMostStrayShare;
}

// A frame moved by (dx, dy), its edge pixels repeated.
std::vector<uint32_t> moved(const std::vector<uint32_t>& frame, int dx, int dy)
{
    std::vector<uint32_t> out(frame.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            out[size_t(y) * kWidth + size_t(x)]
                = frame[size_t(std::clamp(y - dy, 0, kHeight - 1)) * kWidth
                    + size_t(std::clamp(x - dx, 0, kWidth - 1))];
    return out;
}

// One frame's CPU time, ours and cairo's: medians of interleaved rounds of a few frames each.
struct Timing {
    double ours = 0, cairo = 0;
};

Timing timeFrames(OurDrawer& ours, CairoDrawer& cairo, int count)
{
    constexpr int kRounds = 7;
    const int frames = std::clamp(1600 / count, 1, 5);
    std::vector<double> tOurs, tCairo;
    for (int round = 0; round < kRounds; ++round) {
        double start = cpu_seconds();
        for (int f = 0; f < frames; ++f)
            ours.draw();
        tOurs.push_back((cpu_seconds() - start) / frames);
        start = cpu_seconds();
        for (int f = 0; f < frames; ++f)
            cairo.draw();
        tCairo.push_back((cpu_seconds() - start) / frames);
    }
    std::sort(tOurs.begin(), tOurs.end());
    std::sort(tCairo.begin(), tCairo.end());
    return Timing{tOurs[kRounds / 2], tCairo[kRounds / 2]};
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// At each quality and blob count: cairo's time over ours beside the goal, how our cost grows
// with each fourfold count beside linear, and our frame against cairo's. False when our frame is
// not cairo's picture or the check takes a wrong frame for it.
bool compare_with_cairo()
{
    constexpr double kGoal = 2.0, kMostGrowth = 1.5 * 4;
    std::printf("\nCPU time of a frame, medians of 7 interleaved rounds; cairo's time over ours "
                "(goal >= %.1fx at every count); our cost at each count over the count before "
                "(four times the blobs; goal at most %.1fx, 1.5 times linear); our frame is "
                "cairo's picture within a mean difference of %.1f a channel and %.1f %% of pixels "
                "astray, and wrong frames are refused:\n",
        kGoal, kMostGrowth, kMostMean, kMostStrayShare);
    bool pictures = true, checkFails = false;
    for (int quality : {0, 2}) {
        std::printf("  %s:\n",
            quality == 0 ? "without anti-aliasing (quality 0, cairo none)"
                         : "with anti-aliasing (quality 2, cairo default)");
        double before = 0;
        bool ratios = true, growth = true;
        for (int count : kCounts) {
            OurDrawer ours(quality, count);
            CairoDrawer cairo(quality != 0, count);
            const Timing t = timeFrames(ours, cairo, count);
            const std::vector<uint32_t> reference = cairo.image();
            const PictureDifference d = pictureDifference(reference, ours.image(), kWidth, kHeight);
            pictures = pictures && samePicture(d);
            const double ratio = t.cairo / t.ours;
            ratios = ratios && ratio >= kGoal;
            std::printf("    %4d blobs: ours %.2f ms, cairo %.2f ms: %.2fx", count, t.ours * 1e3,
                t.cairo * 1e3, ratio);
            if (before > 0) {
                const double grew = t.ours / before;
                growth = growth && grew <= kMostGrowth;
                std::printf("; cost %.2fx the count before", grew);
            }
            std::printf("; mean difference %.2f, %.3f %% of pixels astray (%.2f %% more than 32 "
                        "apart in place): %s\n",
                d.mean, d.strayShare, d.farShare,
                samePicture(d) ? "the same picture" : "NOT the same picture");
            before = t.ours;
            // The check must refuse wrong frames: ours at the other quality, moved two pixels
            // right and down, and without the topmost blob.
            OurDrawer other(2 - quality, count), fewer(quality, count - 1);
            other.draw();
            fewer.draw();
            const std::vector<uint32_t> frame = ours.image();
            const struct {
                const char* what;
                std::vector<uint32_t> image;
            } wrongs[] = {
                {"at the other quality", other.image()},
                {"moved 2 pixels right", moved(frame, 2, 0)},
                {"moved 2 pixels down", moved(frame, 0, 2)},
                {"without its topmost blob", fewer.image()},
            };
            for (const auto& w : wrongs) {
                const PictureDifference wd = pictureDifference(reference, w.image, kWidth, kHeight);
                const bool refused = !samePicture(wd);
                checkFails = checkFails || !refused;
                std::printf("      our frame %s: mean difference %.2f, %.3f %% astray: %s\n",
                    w.what, wd.mean, wd.strayShare,
                    refused ? "refused" : "TAKEN for the same picture");
            }
        }
        std::printf("    goal: at least %.1fx cairo at every count: %s\n", kGoal, verdict(ratios));
        std::printf(
            "    goal: cost at most %.1fx per fourfold count: %s\n", kMostGrowth, verdict(growth));
    }
    if (checkFails)
        std::printf(
            "  the picture check cannot fail: it takes a wrong frame for cairo's picture\n");
    return pictures && !checkFails;
}

} // namespace

// Argument: quality 0 (no anti-aliasing) or 2 (4 x 4 samples); cairo without and with
// anti-aliasing.
BENCHMARK(BM_Rasterizer)
    ->ArgsProduct({{0, 2}, {50, 200, 800, 3200}})
    ->ArgNames({"quality", "blobs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cairo)
    ->ArgsProduct({{0, 2}, {50, 200, 800, 3200}})
    ->ArgNames({"quality", "blobs"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A filtered run times what it names and leaves the comparison out.
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!filtered && !compare_with_cairo()) {
        std::fprintf(stderr,
            "a frame is not cairo's picture of the scene, or the picture check "
            "takes a wrong frame for it\n");
        return 1;
    }
    return 0;
}
