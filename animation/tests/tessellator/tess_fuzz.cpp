// Fuzz entry for the tessellator: any bytes become contours of points (a first byte for the
// fill rule, then pairs of 16-bit coordinates, a pair starting with 0x8000 closing a contour),
// and both output forms must end with triangles inside the points' bounding box, indices below
// the vertex count and the same area in both forms, and the triangles must cover what the
// fill rule takes by the winding number: once at grid points and triangle centres away from
// the outline, nowhere else (TESS_FUZZ_COVERAGE=0 in the environment leaves the cover out).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DTTess.h"
#include "YLMemoryManager.h"
#include "tess_coverage.h"

namespace {

struct Box {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

double triArea(const float* a, const float* b, const float* c)
{
    return 0.5
        * std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(c[0] - a[0]) * (b[1] - a[1]));
}

void build(DTTessData* tess, const uint8_t* data, size_t size, Box* box, Path* path)
{
    path->assign(1, Contour{});
    for (size_t i = 1; i + 4 <= size; i += 4) {
        const uint16_t ux = uint16_t(data[i] | data[i + 1] << 8);
        const uint16_t uy = uint16_t(data[i + 2] | data[i + 3] << 8);
        if (ux == 0x8000) {
            dt_mesh_end_pt(tess);
            path->emplace_back();
            continue;
        }
        // Quarter units, so points meet on and off the integer grid.
        const float x = float(int16_t(ux)) * 0.25f;
        const float y = float(int16_t(uy)) * 0.25f;
        box->x0 = std::fmin(box->x0, x);
        box->y0 = std::fmin(box->y0, y);
        box->x1 = std::fmax(box->x1, x);
        box->y1 = std::fmax(box->y1, y);
        dt_mesh_add_pt(tess, x, y);
        path->back().push_back(Pt{x, y});
    }
    dt_mesh_end_pt(tess);
    dt_tess_seed_events(tess);
}

// Sample points (a grid over the box and the first triangles' centres) farther from the outline
// than the float rounding of crossing points can move an edge: each must be covered once where
// the fill rule takes its winding number, else not at all.
void checkCoverage(const Path& path, const Box& b, bool evenOdd, const std::vector<Tri>& tris)
{
    const double extent = std::fmax(b.x1 - b.x0, b.y1 - b.y0);
    const double reach = std::fmax(
        std::fmax(std::fabs(b.x0), std::fabs(b.x1)), std::fmax(std::fabs(b.y0), std::fabs(b.y1)));
    const double band = 1e-5 * (1 + reach);
    auto expect = [&](double x, double y) {
        if (boundaryDistance(path, Pt{x, y}) <= band)
            return;
        const int w = windingNumber(path, x, y);
        check(coverCount(tris, x, y) == (evenOdd ? (w & 1) : (w != 0 ? 1 : 0)));
    };
    constexpr int kGrid = 24;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            expect(b.x0 + (b.x1 - b.x0) * (i + 0.5123) / kGrid,
                b.y0 + (b.y1 - b.y0) * (j + 0.4871) / kGrid);
    for (const Pt& c : triangleCentres(tris, std::fmax(band, 1e-6 * (1 + extent)), 48))
        expect(c.x, c.y);
}

bool inside(const Box& b, float x, float y)
{
    const float slack = 1e-3f * (1 + std::fmax(b.x1 - b.x0, b.y1 - b.y0));
    return x >= b.x0 - slack && x <= b.x1 + slack && y >= b.y0 - slack && y <= b.y1 + slack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static std::vector<uint8_t> buffer(16u << 20);
    YLMemoryManager* heap = YLMemoryManager::create(buffer.data(), uint32_t(buffer.size()));
    const VZGLFillRule rule = data[0] & 1 ? kVZGLFillRuleEvenOdd : 1;
    Box box;
    Path path;
    double flatArea = 0;
    {
        DTTessData tess;
        dt_tess_init(heap, &tess);
        build(&tess, data, size, &box, &path);
        uint32_t corners = 0;
        float* out = dt_tess_tessellate(&tess, rule, &corners);
        std::vector<Tri> tris;
        if (out != nullptr) {
            check(corners % 3 == 0);
            for (uint32_t i = 0; i < corners; ++i)
                check(inside(box, out[2 * i], out[2 * i + 1]));
            for (uint32_t i = 0; i + 2 < corners; i += 3) {
                flatArea += triArea(out + 2 * i, out + 2 * i + 2, out + 2 * i + 4);
                tris.push_back(Tri{{out[2 * i], out[2 * i + 1]}, {out[2 * i + 2], out[2 * i + 3]},
                    {out[2 * i + 4], out[2 * i + 5]}});
            }
            YLMemoryManager::free(out);
        }
        // A sweep that gave up (an exhausted heap) leaves nothing to check.
        static const bool coverage = [] {
            const char* on = std::getenv("TESS_FUZZ_COVERAGE");
            return on == nullptr || on[0] != '0';
        }();
        if (coverage && !tess.outOfMemory && box.x0 <= box.x1)
            checkCoverage(path, box, rule == kVZGLFillRuleEvenOdd, tris);
        dt_tess_clear(&tess);
    }
    {
        DTTessData tess;
        dt_tess_init(heap, &tess);
        Box again;
        Path pathAgain;
        build(&tess, data, size, &again, &pathAgain);
        uint16_t nv = 0;
        uint32_t ni = 0;
        float* v = nullptr;
        uint16_t* idx = nullptr;
        dt_tess_tessellate_withIndex(&tess, rule, &nv, &ni, &v, &idx, data[0] & 2);
        double area = 0;
        if (v != nullptr) {
            const uint32_t stride = data[0] & 2 ? 4 : 2;
            check(ni % 3 == 0);
            for (uint32_t i = 0; i < ni; ++i)
                check(idx[i] < nv);
            for (uint32_t i = 0; i + 2 < ni; i += 3)
                area += triArea(
                    v + stride * idx[i], v + stride * idx[i + 1], v + stride * idx[i + 2]);
            YLMemoryManager::free(v);
            YLMemoryManager::free(idx);
        }
        // Both forms run the same sweep.
        check(std::fabs(area - flatArea) <= 1e-6 * (1 + flatArea));
        dt_tess_clear(&tess);
    }
    YLMemoryManager::destroy(heap);
    return 0;
}
