// Shared pieces of the tessellator tests: a runtime heap, running the tessellator over
// contours in both output forms, and the software scan converter's coverage of the same path.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "DTTess.h"
#include "HNEdge.h"
#include "HNRaster.h"
#include "YLMemoryManager.h"
#include "tess_coverage.h"

class HeapFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        heapBuffer.resize(heapBytes());
        heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override { YLMemoryManager::destroy(heap); }
    virtual size_t heapBytes() const { return 48u << 20; }

    std::vector<uint8_t> heapBuffer;
    YLMemoryManager* heap = nullptr;
};

// Signed shoelace area of one contour.
inline double shoelace(const Contour& c)
{
    double s = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const Pt& p = c[i];
        const Pt& q = c[(i + 1) % c.size()];
        s += p.x * q.y - q.x * p.y;
    }
    return 0.5 * s;
}

struct TessResult {
    bool output = false;
    std::vector<Tri> tris;
    uint32_t vertexCount = 0; // indexed form
    bool indicesInRange = true;
};

// Runs one tessellation; the indexed form when `indexed` (with the texture slot when asked).
inline TessResult tessellate(YLMemoryManager* heap, const Path& path, VZGLFillRule rule,
    bool indexed = false, bool textureSlot = false)
{
    TessResult r;
    DTTessData tess;
    dt_tess_init(heap, &tess);
    for (const Contour& c : path) {
        for (const Pt& p : c)
            dt_mesh_add_pt(&tess, float(p.x), float(p.y));
        dt_mesh_end_pt(&tess);
    }
    dt_tess_seed_events(&tess);
    if (!indexed) {
        uint32_t corners = 0xDEAD;
        float* out = dt_tess_tessellate(&tess, rule, &corners);
        if (out != nullptr) {
            r.output = true;
            for (uint32_t i = 0; i + 2 < corners; i += 3)
                r.tris.push_back(Tri{{out[2 * i], out[2 * i + 1]}, {out[2 * i + 2], out[2 * i + 3]},
                    {out[2 * i + 4], out[2 * i + 5]}});
            EXPECT_EQ(corners % 3, 0u);
            YLMemoryManager::free(out);
        } else {
            EXPECT_EQ(corners, 0xDEADu) << "the count is left alone without output";
        }
    } else {
        uint16_t nv = 0xBEEF;
        uint32_t ni = 0xDEAD;
        float* v = nullptr;
        uint16_t* idx = nullptr;
        dt_tess_tessellate_withIndex(&tess, rule, &nv, &ni, &v, &idx, textureSlot ? 1 : 0);
        if (v != nullptr) {
            r.output = true;
            r.vertexCount = nv;
            const uint32_t stride = textureSlot ? 4 : 2;
            EXPECT_EQ(ni % 3, 0u);
            for (uint32_t i = 0; i + 2 < ni; i += 3) {
                Pt p[3];
                for (int k = 0; k < 3; ++k) {
                    if (idx[i + k] >= nv) {
                        r.indicesInRange = false;
                        p[k] = {0, 0};
                    } else {
                        p[k] = {v[stride * idx[i + k]], v[stride * idx[i + k] + 1]};
                    }
                }
                r.tris.push_back(Tri{p[0], p[1], p[2]});
            }
            YLMemoryManager::free(v);
            YLMemoryManager::free(idx);
        } else {
            EXPECT_EQ(nv, 0xBEEF);
            EXPECT_EQ(ni, 0xDEADu);
        }
    }
    dt_tess_clear(&tess);
    return r;
}

inline double totalArea(const std::vector<Tri>& tris)
{
    double s = 0;
    for (const Tri& t : tris)
        s += std::fabs(t.signedArea());
    return s;
}

// The software rasterizer's pixels (alpha not 0) for the edges that `build` (raster, fill
// style, edge list) makes, at quality 0 where raster units are pixels.
template <typename Build>
std::vector<uint8_t> softwareCoverage(YLMemoryManager* heap, int width, int height, Build build)
{
    std::vector<uint8_t> px(size_t(width) * height * 4, 0);
    std::vector<uint8_t> cover(size_t(width) * height, 0);
    HNRaster* raster = HNRaster_new(heap, nullptr, nullptr, nullptr);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr)
        return cover;
    HNCanvas canvas{uint16_t(width), uint16_t(height), px.data(), uint16_t(width * 4),
        kHNPixelFormatA8R8G8B8, 0, 0xFFFF, 0xFFFF};
    HNRaster_resetCanvas(raster, &canvas);
    HNRaster_setQuality(raster, 0);
    HNFillStyle* styles = nullptr;
    HNFillStyle* s = HNFillStyleList_addFillStyle(&styles, heap, raster, 1);
    s->colour = HNColor2{255, 255, 255, 255};
    HNFillStyle_makeSolid(s, nullptr);
    HNEdge* edges = nullptr;
    build(s, &edges);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
    HNRaster_end(raster);
    for (size_t i = 0; i < cover.size(); ++i)
        cover[i] = px[4 * i + 3] != 0 ? 1 : 0;
    HNEdgeList_free(&edges);
    HNFillStyleList_free(&styles);
    HNRaster_delete(raster);
    return cover;
}

// The scan converter's pixels for the path (points rounded to whole pixels).
inline std::vector<uint8_t> scanCoverage(
    YLMemoryManager* heap, const Path& path, bool evenOdd, int width, int height)
{
    return softwareCoverage(heap, width, height, [&](HNFillStyle* fill, HNEdge** edges) {
        HNEdgeMaker maker;
        HNEdgeMaker_initialize(
            &maker, heap, edges, evenOdd ? kHNFillRuleEvenOdd : kHNFillRuleNonZero);
        maker.fill0 = fill;
        for (const Contour& c : path)
            for (size_t i = 0; i < c.size(); ++i) {
                HNPoint a{int32_t(std::lround(c[i].x)), int32_t(std::lround(c[i].y))};
                const Pt& q = c[(i + 1) % c.size()];
                HNPoint b{int32_t(std::lround(q.x)), int32_t(std::lround(q.y))};
                if (a.x != b.x || a.y != b.y)
                    HNEdgeMaker_addLine(&maker, &a, &b);
            }
    });
}

// Sample points (a grid over the path's box and the triangles' centres) whose cover by the
// triangles differs from the fill rule applied to the winding number (each point must be
// covered exactly once or not); points within `band` of the outline are skipped.
inline int windingMismatches(
    const Path& path, bool evenOdd, const std::vector<Tri>& tris, int grid = 120, double band = 0)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const Contour& c : path)
        for (const Pt& p : c) {
            x0 = std::fmin(x0, p.x), y0 = std::fmin(y0, p.y);
            x1 = std::fmax(x1, p.x), y1 = std::fmax(y1, p.y);
        }
    int bad = 0;
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j) {
            const double x = x0 + (x1 - x0) * (i + 0.5123) / grid;
            const double y = y0 + (y1 - y0) * (j + 0.4871) / grid;
            if (band > 0 && boundaryDistance(path, Pt{x, y}) <= band)
                continue;
            const int w = windingNumber(path, x, y);
            const int want = evenOdd ? (w & 1) : (w != 0);
            bad += coverCount(tris, x, y) != want;
        }
    const double sliver = std::fmax(band, 1e-6 * (1 + std::fmax(x1 - x0, y1 - y0)));
    for (const Pt& c : triangleCentres(tris, sliver, tris.size())) {
        if (band > 0 && boundaryDistance(path, c) <= band)
            continue;
        const int w = windingNumber(path, c.x, c.y);
        bad += coverCount(tris, c.x, c.y) != (evenOdd ? (w & 1) : (w != 0));
    }
    return bad;
}

struct CoverageDiff {
    int interiorMismatches = 0; // pixels farther than the band from every edge
    int bandMismatches = 0;
    int overlaps = 0; // pixel centres inside two triangles
    int filled = 0;   // pixels the scan converter fills
};

// Compares the triangles' pixel centres with the scan converter's pixels. Pixels whose centre
// lies within `band` of the outline are sampled differently by the two and only counted.
inline CoverageDiff compareCoverage(YLMemoryManager* heap, const Path& path, bool evenOdd,
    const std::vector<Tri>& tris, int width, int height, double band = 1.0)
{
    CoverageDiff d;
    std::vector<uint8_t> ref = scanCoverage(heap, path, evenOdd, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Off-centre samples keep clear of diagonals through pixel centres.
            const Pt c{x + 0.5 + 1.0 / 1024, y + 0.5 + 1.0 / 4096};
            const int n = coverCount(tris, c.x, c.y);
            if (n > 1)
                ++d.overlaps;
            const bool want = ref[size_t(y) * width + x] != 0;
            d.filled += want ? 1 : 0;
            if ((n > 0) != want) {
                if (boundaryDistance(path, c) <= band)
                    ++d.bandMismatches;
                else
                    ++d.interiorMismatches;
            }
        }
    return d;
}
