// A busy test scene: rounded blobs of quadratic curves with translucent solid, linear and
// radial gradient fills, described once so that the rasterizer and a reference drawing
// library can draw the same shapes.
#pragma once

#include <cstdint>
#include <vector>

#include "HNRaster.h"

struct SceneShape {
    int32_t cx, cy, rx, ry; // pixels
    uint8_t fill;           // 0 solid, 1 linear gradient, 2 radial gradient
    HNColor a, b;           // solid colour, or the gradient's two records
};

inline std::vector<SceneShape> makeScene(int count, int width, int height, uint32_t seed)
{
    std::vector<SceneShape> shapes;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < count; ++i) {
        SceneShape s;
        s.rx = int32_t(8 + next(uint32_t(width / 5)));
        s.ry = int32_t(8 + next(uint32_t(height / 5)));
        s.cx = int32_t(next(uint32_t(width)));
        s.cy = int32_t(next(uint32_t(height)));
        s.fill = uint8_t(next(3));
        s.a = HNColor{uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)),
            uint8_t(i % 3 == 0 ? 255 : 96 + next(160))};
        s.b = HNColor{uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), 255};
        shapes.push_back(s);
    }
    return shapes;
}

// The outline of a blob: four quadratic pieces through the ends of its axes, with control
// points at the corners of its box.
inline void blobCurves(const SceneShape& s, int q, HNCurve out[4])
{
    const int32_t k = 1 << q;
    HNPoint pts[4] = {{(s.cx + s.rx) * k, s.cy * k}, {s.cx * k, (s.cy + s.ry) * k},
        {(s.cx - s.rx) * k, s.cy * k}, {s.cx * k, (s.cy - s.ry) * k}};
    HNPoint ctl[4]
        = {{(s.cx + s.rx) * k, (s.cy + s.ry) * k}, {(s.cx - s.rx) * k, (s.cy + s.ry) * k},
            {(s.cx - s.rx) * k, (s.cy - s.ry) * k}, {(s.cx + s.rx) * k, (s.cy - s.ry) * k}};
    for (int i = 0; i < 4; ++i)
        HNCurve_initialize(&out[i], &pts[i], &ctl[i], &pts[(i + 1) & 3]);
}

// Edges and fill styles of every shape, ready to be handed to passes in order.
struct RasterScene {
    YLMemoryManager* heap = nullptr;
    std::vector<HNEdge*> edges;
    std::vector<HNFillStyle*> styles;

    void build(HNRaster* raster, YLMemoryManager* h, const std::vector<SceneShape>& shapes)
    {
        heap = h;
        const int q = raster->qualityShift;
        for (const SceneShape& s : shapes) {
            HNFillStyle* list = nullptr;
            HNFillStyle* style = HNFillStyleList_addFillStyle(&list, heap, raster, 1);
            if (s.fill == 0) {
                style->colour = HNColor2{s.a.red, s.a.green, s.a.blue, s.a.alpha};
                HNFillStyle_makeSolid(style, nullptr);
            } else {
                auto* d = static_cast<HNFillStyleDataGradient*>(
                    YLMemoryManager::allocClear(heap, sizeof(HNFillStyleDataGradient)));
                d->gradient.colours[0] = s.a;
                d->gradient.colours[1] = s.b;
                d->gradient.ratios[0] = 0;
                d->gradient.ratios[1] = 255;
                d->gradient.count = 2;
                style->translucent = s.a.alpha < 255;
                // The gradient square spans the blob's box; shapes are laid out in pixels.
                YLMatrix gm{s.rx * 4, 0, 0, s.ry * 4, s.cx, s.cy};
                YLMatrix shape{0x10000 << q, 0, 0, 0x10000 << q, 0, 0};
                HNFillStyle_makeGradient(style, s.fill == 1 ? kHNGradientLinear : kHNGradientRadial,
                    d, &gm, &shape, nullptr);
            }
            HNEdge* list_edges = nullptr;
            HNEdgeMaker maker;
            HNEdgeMaker_initialize(&maker, heap, &list_edges, kHNFillRuleEvenOdd);
            maker.fill0 = style;
            HNCurve c[4];
            blobCurves(s, q, c);
            for (const HNCurve& piece : c)
                HNEdgeMaker_addCurve(&maker, &piece);
            edges.push_back(list_edges);
            styles.push_back(list);
        }
    }
    void draw(HNRaster* raster, HNCanvas* canvas)
    {
        HNRaster_begin(raster, canvas, nullptr, 0);
        YLRect all{0, 0, canvas->width, canvas->height};
        HNColor white{255, 255, 255, 255};
        raster->ops->fillRect(canvas, &all, &white, 0);
        for (size_t i = 0; i < edges.size(); ++i)
            HNRaster_addEdgesStyles(raster, edges[i], styles[i], nullptr);
        HNRaster_end(raster);
    }
    void free()
    {
        for (HNEdge*& e : edges)
            HNEdgeList_free(&e);
        for (HNFillStyle*& s : styles)
            HNFillStyleList_free(&s);
        edges.clear();
        styles.clear();
    }
};
