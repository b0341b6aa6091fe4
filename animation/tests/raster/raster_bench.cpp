// A busy frame at 480 x 800: many blobs with solid, linear and radial gradient fills, drawn
// by the rasterizer at each quality and by cairo with the same shapes, in frames per second.
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "scene.h"

namespace {

constexpr int kWidth = 480, kHeight = 800, kShapes = 200;

void BM_Rasterizer(benchmark::State& state)
{
    std::vector<uint8_t> heapBuffer(32u << 20);
    YLMemoryManager* heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
    HNRaster* raster = HNRaster_new(heap, nullptr, nullptr, nullptr);
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    HNCanvas canvas{
        kWidth, kHeight, px.data(), kWidth * 4, kHNPixelFormatA8R8G8B8, 0, 0xFFFF, 0xFFFF};
    HNRaster_resetCanvas(raster, &canvas);
    HNRaster_setQuality(raster, int8_t(state.range(0)));
    RasterScene scene;
    scene.build(raster, heap, makeScene(kShapes, kWidth, kHeight, 11));
    for (auto _ : state) {
        scene.draw(raster, &canvas);
        benchmark::DoNotOptimize(px.data());
    }
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    scene.free();
    HNRaster_delete(raster);
    YLMemoryManager::destroy(heap);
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

void BM_Cairo(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, state.range(0) == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    std::vector<SceneShape> shapes = makeScene(kShapes, kWidth, kHeight, 11);
    std::vector<cairo_pattern_t*> patterns;
    for (const SceneShape& s : shapes)
        patterns.push_back(patternOf(s));
    for (auto _ : state) {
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
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    for (cairo_pattern_t* p : patterns)
        cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

// Argument: quality 0 (no anti-aliasing) or 2 (4 x 4 samples); cairo without and with
// anti-aliasing.
BENCHMARK(BM_Rasterizer)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cairo)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
