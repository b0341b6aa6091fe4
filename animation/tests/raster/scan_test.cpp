// Scan conversion at every quality against hand-computed pixels and a coverage model of
// axis-aligned rectangles that knows nothing of span entries.
#include <algorithm>
#include <vector>

#include "raster_fixture.h"

namespace {

uint32_t pixel32(const std::vector<uint8_t>& px, int32_t width, int32_t x, int32_t y)
{
    const uint8_t* p = px.data() + (size_t(y) * width + x) * 4;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

class Scan : public RasterFixture {
protected:
    // A solid style in `list` with the given straight colour and index.
    HNFillStyle* solid(HNFillStyle** list, uint32_t index, HNColor2 colour)
    {
        HNFillStyle* s = HNFillStyleList_addFillStyle(list, heap, raster, index);
        EXPECT_NE(s, nullptr);
        s->colour = colour;
        HNFillStyle_makeSolid(s, nullptr);
        return s;
    }
    // A rectangle in sub-pixels as non-zero edges of `style`.
    void rect(HNEdge** edges, int32_t x0, int32_t y0, int32_t x1, int32_t y1, HNFillStyle* style)
    {
        YLRect r{x0, y0, x1, y1};
        HNEdgeList_addRect(edges, &r, nullptr, style, heap);
    }
    void fill(std::vector<uint8_t>& px, uint32_t word)
    {
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            for (int k = 0; k < 4; ++k)
                px[i + k] = uint8_t(word >> (8 * k));
    }
};

TEST_F(Scan, OpaqueRectanglesAtLowQualityAreExact)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 10, 6, kHNPixelFormatA8R8G8B8);
    HNRaster_setQuality(raster, 0);
    HNFillStyle* styles = nullptr;
    HNFillStyle* red = solid(&styles, 1, {255, 0, 0, 255});
    HNFillStyle* blue = solid(&styles, 2, {0, 0, 255, 255});
    HNEdge* edges = nullptr;
    rect(&edges, 2, 1, 6, 4, red);
    rect(&edges, 4, 2, 8, 5, blue); // larger index: above red in the same call
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
    HNRaster_end(raster);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            uint32_t want = 0;
            if (x >= 2 && x < 6 && y >= 1 && y < 4)
                want = 0xFFFF0000;
            if (x >= 4 && x < 8 && y >= 2 && y < 5)
                want = 0xFF0000FF;
            ASSERT_EQ(pixel32(px, 10, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(raster->activeSegments, nullptr);

    // The same shapes in two calls stack by call order: red handed in last is on top.
    std::fill(px.begin(), px.end(), 0);
    HNFillStyle* blueOnly = nullptr;
    HNFillStyle* b2 = solid(&blueOnly, 9, {0, 0, 255, 255});
    HNFillStyle* redOnly = nullptr;
    HNFillStyle* r2 = solid(&redOnly, 1, {255, 0, 0, 255});
    HNEdge* be = nullptr;
    HNEdge* re = nullptr;
    rect(&be, 4, 2, 8, 5, b2);
    rect(&re, 2, 1, 6, 4, r2);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, be, blueOnly, nullptr);
    HNRaster_addEdgesStyles(raster, re, redOnly, nullptr);
    HNRaster_end(raster);
    EXPECT_EQ(pixel32(px, 10, 5, 3), 0xFFFF0000u);
    EXPECT_EQ(pixel32(px, 10, 6, 3), 0xFF0000FFu);

    // A clip rectangle limits the pass.
    std::fill(px.begin(), px.end(), 0);
    YLRect clip{0, 0, 5, 2};
    HNRaster_begin(raster, &canvas, &clip, 0);
    HNRaster_addEdgesStyles(raster, re, redOnly, nullptr);
    HNRaster_end(raster);
    EXPECT_EQ(pixel32(px, 10, 4, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel32(px, 10, 5, 1), 0u);
    EXPECT_EQ(pixel32(px, 10, 4, 2), 0u);

    for (HNEdge** e : {&edges, &be, &re})
        HNEdgeList_free(e);
    for (HNFillStyle** s : {&styles, &blueOnly, &redOnly})
        HNFillStyleList_free(s);
}

TEST_F(Scan, FillRulesAndMasks)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 12, 1, kHNPixelFormatA8R8G8B8);
    HNRaster_setQuality(raster, 0);
    HNFillStyle* styles = nullptr;
    HNFillStyle* s = solid(&styles, 1, {0, 255, 0, 255});
    struct Case {
        const char* name;
        uint8_t rule;
        int8_t innerDirection;
        uint32_t between, inner;
    } cases[] = {
        {"non-zero same direction", kHNFillRuleNonZero, 1, 0xFF00FF00, 0xFF00FF00},
        {"non-zero opposite", kHNFillRuleNonZero, -1, 0xFF00FF00, 0},
        {"even-odd", kHNFillRuleEvenOdd, 1, 0xFF00FF00, 0},
    };
    for (const Case& c : cases) {
        std::fill(px.begin(), px.end(), 0);
        HNEdge* edges = nullptr;
        HNEdgeMaker maker;
        HNEdgeMaker_initialize(&maker, heap, &edges, c.rule);
        maker.fill0 = s;
        // Outer pair at columns 1 and 11, inner pair at 4 and 7.
        HNPoint o0{1, 0}, o1{1, 1}, o2{11, 0}, o3{11, 1};
        HNEdgeMaker_addLine(&maker, &o0, &o1);
        HNEdgeMaker_addLine(&maker, &o3, &o2);
        HNPoint i0{4, 0}, i1{4, 1}, i2{7, 0}, i3{7, 1};
        if (c.innerDirection > 0) {
            HNEdgeMaker_addLine(&maker, &i0, &i1);
            HNEdgeMaker_addLine(&maker, &i3, &i2);
        } else {
            HNEdgeMaker_addLine(&maker, &i1, &i0);
            HNEdgeMaker_addLine(&maker, &i2, &i3);
        }
        HNRaster_begin(raster, &canvas, nullptr, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        EXPECT_EQ(pixel32(px, 12, 0, 0), 0u) << c.name;
        EXPECT_EQ(pixel32(px, 12, 2, 0), c.between) << c.name;
        EXPECT_EQ(pixel32(px, 12, 5, 0), c.inner) << c.name;
        EXPECT_EQ(pixel32(px, 12, 8, 0), c.between) << c.name;
        EXPECT_EQ(pixel32(px, 12, 11, 0), 0u) << c.name;
        HNEdgeList_free(&edges);
    }

    // A mask is never painted; a style clipped by it shows only between the mask's edges.
    std::fill(px.begin(), px.end(), 0);
    HNFillStyle* maskList = nullptr;
    HNFillStyle* mask = HNFillStyleList_addMaskFillStyle(&maskList, heap, raster);
    HNEdge* maskEdges = nullptr;
    HNEdge* shapeEdges = nullptr;
    rect(&maskEdges, 3, 0, 6, 1, mask);
    rect(&shapeEdges, 0, 0, 10, 1, s);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, maskEdges, maskList, nullptr);
    HNRaster_addEdgesStyles(raster, shapeEdges, styles, mask);
    HNRaster_end(raster);
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(pixel32(px, 12, x, 0), x >= 3 && x < 6 ? 0xFF00FF00u : 0u) << x;
    HNEdgeList_free(&maskEdges);
    HNEdgeList_free(&shapeEdges);
    HNFillStyleList_free(&maskList);
    HNFillStyleList_free(&styles);
}

TEST_F(Scan, TranslucentFillsBlendOverWhatIsBelow)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 700, 1, kHNPixelFormatA8R8G8B8);
    fill(px, 0xFF0000FF); // opaque blue canvas
    HNRaster_setQuality(raster, 0);
    HNFillStyle* styles = nullptr;
    HNFillStyle* opaque = solid(&styles, 1, {255, 255, 255, 255});
    HNFillStyle* glass = solid(&styles, 2, {255, 0, 0, 128}); // premultiplied (128, 0, 0, 128)
    HNEdge* edges = nullptr;
    rect(&edges, 0, 0, 10, 1, opaque);
    rect(&edges, 5, 0, 690, 1, glass); // 685 pixels: chunks of 256, 256, 173
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
    HNRaster_end(raster);
    // Over white: red 128 + 255 * 128 >> 8 = 255, green and blue 127.
    EXPECT_EQ(pixel32(px, 700, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixel32(px, 700, 7, 0), 0xFFFF7F7Fu);
    // Over the blue canvas: red 128, green 0, blue 127.
    for (int x : {10, 260, 266, 520, 689})
        EXPECT_EQ(pixel32(px, 700, x, 0), 0xFF80007Fu) << x;
    EXPECT_EQ(pixel32(px, 700, 690, 0), 0xFF0000FFu);
    HNEdgeList_free(&edges);
    HNFillStyleList_free(&styles);
}

TEST_F(Scan, CurvesAtLowQualityFollowTheirRows)
{
    // A curve edge against a vertical line: every row's left column follows the curve's x at
    // the top of that row.
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 40, 32, kHNPixelFormatA8R8G8B8);
    HNRaster_setQuality(raster, 0);
    HNFillStyle* styles = nullptr;
    HNFillStyle* s = solid(&styles, 1, {255, 255, 255, 255});
    HNEdge* edges = nullptr;
    HNEdgeMaker maker;
    HNEdgeMaker_initialize(&maker, heap, &edges, kHNFillRuleEvenOdd);
    maker.fill0 = s;
    HNCurve c;
    HNPoint p0{2, 0}, pc{30, 16}, p1{2, 32};
    HNCurve_initialize(&c, &p0, &pc, &p1);
    HNEdgeMaker_addCurve(&maker, &c);
    HNPoint l0{36, 0}, l1{36, 32};
    HNEdgeMaker_addLine(&maker, &l0, &l1);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
    HNRaster_end(raster);
    for (int y = 0; y < 32; ++y) {
        double t = y / 32.0; // y(t) = 32t for this control point
        double x = (1 - t) * (1 - t) * 2 + 2 * t * (1 - t) * 30 + t * t * 2;
        int left = 0;
        while (left < 40 && pixel32(px, 40, left, y) == 0)
            ++left;
        // The forward differences leave out the t^2 term of the first step, which drifts x by
        // up to 56 / 64 of a column here; rounding adds half a column.
        EXPECT_NEAR(left, x, 1.4) << "row " << y;
        EXPECT_EQ(pixel32(px, 40, 35, y), 0xFFFFFFFFu);
        EXPECT_EQ(pixel32(px, 40, 36, y), 0u);
    }
    HNEdgeList_free(&edges);
    HNFillStyleList_free(&styles);
}

namespace {

// Coverage model: a rectangle in sub-pixels painted in one opaque colour over an opaque
// canvas colour, averaged over the 2^q x 2^q samples of each pixel.
uint32_t modelPixel(
    int q, const YLRect& r, int32_t px, int32_t py, const HNColor2& c, uint32_t background)
{
    const int32_t full = 1 << q;
    auto overlap = [&](int32_t lo, int32_t hi, int32_t p) {
        int32_t a = std::max(lo, p * full), b = std::min(hi, (p + 1) * full);
        return b > a ? b - a : 0;
    };
    int32_t rows = overlap(r.ymin, r.ymax, py), cols = overlap(r.xmin, r.xmax, px);
    if (rows == 0 || cols == 0)
        return background;
    auto avg = [&](uint32_t v) { return (v * uint32_t(rows * cols)) >> (2 * q); };
    uint32_t sa = avg(c.alpha);
    uint32_t bg[4] = {
        (background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF, background >> 24};
    uint32_t src[4] = {avg(c.red), avg(c.green), avg(c.blue), sa};
    uint32_t out[4];
    for (int i = 0; i < 4; ++i)
        out[i] = (src[i] + ((bg[i] * (256 - sa)) >> 8)) & 0xFF;
    uint32_t a = out[3];
    if (a == 0)
        return 0;
    if (a != 255)
        for (int i = 0; i < 3; ++i)
            out[i] = std::min(255u, out[i] * 256 / a);
    return a << 24 | out[0] << 16 | out[1] << 8 | out[2];
}

} // namespace

TEST_F(Scan, AntiAliasedRectanglesMatchTheCoverageModel)
{
    const YLRect rects[]
        = {{2, 0, 10, 16}, {1, 1, 3, 2}, {5, 3, 27, 14}, {0, 7, 40, 9}, {13, 2, 14, 31}};
    const HNColor2 colour{200, 40, 10, 255};
    for (int q : {1, 2})
        for (const YLRect& r : rects) {
            std::vector<uint8_t> px;
            HNCanvas canvas = bind(px, 12, 9, kHNPixelFormatA8R8G8B8);
            fill(px, 0xFF204060);
            HNRaster_setQuality(raster, int8_t(q));
            HNFillStyle* styles = nullptr;
            HNFillStyle* s = solid(&styles, 1, colour);
            HNEdge* edges = nullptr;
            rect(&edges, r.xmin, r.ymin, r.xmax, r.ymax, s);
            HNRaster_begin(raster, &canvas, nullptr, 0);
            HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
            HNRaster_end(raster);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 12; ++x)
                    ASSERT_EQ(pixel32(px, 12, x, y), modelPixel(q, r, x, y, colour, 0xFF204060))
                        << "q " << q << " rect " << r.xmin << "," << r.ymin << " at " << x << ","
                        << y;
            EXPECT_EQ(raster->firstScanline, nullptr);
            HNEdgeList_free(&edges);
            HNFillStyleList_free(&styles);
        }
}

TEST_F(Scan, AntiAliasedEdgesOnATransparentCanvas)
{
    // Quality 2, columns 2 to 10 over all four sub-rows: pixel 0 and 2 half covered, pixel 1
    // painted whole.
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 4, 1, kHNPixelFormatA8R8G8B8);
    HNRaster_setQuality(raster, 2);
    HNFillStyle* styles = nullptr;
    HNFillStyle* s = solid(&styles, 1, {255, 0, 0, 255});
    HNEdge* edges = nullptr;
    rect(&edges, 2, 0, 10, 4, s);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
    HNRaster_end(raster);
    // 255 x 4 rows x 2 columns >> 4 = 127 at alpha 127, stored straight as 255.
    EXPECT_EQ(pixel32(px, 4, 0, 0), 0x7FFF0000u);
    EXPECT_EQ(pixel32(px, 4, 1, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel32(px, 4, 2, 0), 0x7FFF0000u);
    EXPECT_EQ(pixel32(px, 4, 3, 0), 0u);

    // A fully transparent style leaves pixels untouched, even partly covered ones.
    std::fill(px.begin(), px.end(), 0x11);
    HNFillStyle* clearList = nullptr;
    HNFillStyle* clear = solid(&clearList, 1, {9, 9, 9, 0});
    HNEdge* ce = nullptr;
    rect(&ce, 1, 0, 11, 4, clear);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, ce, clearList, nullptr);
    HNRaster_end(raster);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(pixel32(px, 4, x, 0), 0x11111111u);
    HNEdgeList_free(&edges);
    HNEdgeList_free(&ce);
    HNFillStyleList_free(&styles);
    HNFillStyleList_free(&clearList);
}

TEST_F(Scan, CanvasesBeyondTheSixteenBitSubPixelRangeDrawOnlyWhatFits)
{
    // A 9000-pixel-wide canvas at quality 2: columns from 8192 on have sub-pixel positions
    // past 32767, which edges and span entries cannot hold. A pass clipped there draws
    // nothing (and writes nothing outside the canvas); one on the left part draws as usual.
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 9000, 3, kHNPixelFormatA8R8G8B8);
    HNRaster_setQuality(raster, 2);
    HNFillStyle* styles = nullptr;
    HNFillStyle* white = solid(&styles, 1, HNColor2{255, 255, 255, 255});
    HNEdge* far = nullptr;
    rect(&far, 34000, 0, 34400, 12, white); // pixels 8500 to 8600, wrapped in 16 bits
    HNEdge* near = nullptr;
    rect(&near, 40, 0, 80, 12, white); // pixels 10 to 20

    YLRect right{8400, 0, 8700, 3};
    HNRaster_begin(raster, &canvas, &right, 0);
    EXPECT_LE(raster->clipXMax, 32767);
    HNRaster_addEdgesStyles(raster, far, styles, nullptr);
    HNRaster_end(raster);
    for (uint8_t b : px)
        ASSERT_EQ(b, 0);

    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, near, styles, nullptr);
    HNRaster_end(raster);
    for (int32_t x = 0; x < 30; ++x)
        ASSERT_EQ(pixel32(px, 9000, x, 1), (x >= 10 && x < 20) ? 0xFFFFFFFFu : 0u) << x;
    HNEdgeList_free(&far);
    HNEdgeList_free(&near);
    HNFillStyleList_free(&styles);
}

namespace {

// A rectangle of the stacking scene: pixels [x0, x1) x [y0, y1), its colour and its place.
struct StackedRect {
    int32_t x0, y0, x1, y1;
    HNColor2 colour; // straight
    uint8_t rule;
    int layer;      // the call that handed it in: later calls lie above
    uint32_t index; // within the call: larger lies above; equal indices share a key
};

} // namespace

TEST_F(Scan, DeepStacksOfOverlappingFillsKeepTheirOrder)
{
    // Hundreds to thousands of overlapping rectangles (a pass of a few hundred styles walks its
    // stack, a larger one keeps it in ranked sets), opaque and translucent, under both fill
    // rules, some pairs sharing a key. Each pixel is the blend, bottom up, of the rectangles
    // over it from the top one down to the first opaque one, over the white canvas: the top is
    // the last call, the larger index within a call, and of two styles with one key the one
    // whose left side the row met first. Pixel edges only, so quality 2 gives the same pixels.
    constexpr int kW = 96, kH = 40;
    const struct {
        int rects, quality;
    } cases[] = {{200, 0}, {300, 0}, {300, 2}, {5000, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, kW, kH, kHNPixelFormatA8R8G8B8);
        fill(px, 0xFFFFFFFF);
        HNRaster_setQuality(raster, int8_t(c.quality));
        const int32_t k = 1 << c.quality;
        uint32_t seed = 7;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        std::vector<StackedRect> rects;
        std::vector<HNFillStyle*> lists;
        std::vector<HNEdge*> edgeLists;
        std::vector<HNFillStyle*> styleOf;
        for (int layer = 0; int(rects.size()) < c.rects; ++layer) {
            HNFillStyle* list = nullptr;
            HNEdge* edges = nullptr;
            // One call in five hands in two styles of one index, placed apart.
            const int inCall = layer % 5 == 0 ? 2 : 1;
            int32_t lastX0 = -1;
            for (int i = 0; i < inCall; ++i) {
                StackedRect r;
                do
                    r.x0 = int32_t(next(kW - 4));
                while (r.x0 == lastX0);
                lastX0 = r.x0;
                r.y0 = int32_t(next(kH - 2));
                r.x1 = r.x0 + 1 + int32_t(next(uint32_t(kW - r.x0)));
                r.y1 = r.y0 + 1 + int32_t(next(uint32_t(kH - r.y0)));
                const bool opaque = next(4) == 0;
                r.colour = HNColor2{uint16_t(next(256)), uint16_t(next(256)), uint16_t(next(256)),
                    uint16_t(opaque ? 255 : 40 + next(200))};
                r.rule = next(2) ? kHNFillRuleEvenOdd : kHNFillRuleNonZero;
                r.layer = layer;
                r.index = inCall == 2 ? 3 : 1 + next(4);
                HNFillStyle* s = solid(&list, r.index, r.colour);
                HNEdgeMaker maker;
                HNEdgeMaker_initialize(&maker, heap, &edges, r.rule);
                maker.fill0 = s;
                const HNPoint a{r.x0 * k, r.y0 * k}, b{r.x0 * k, r.y1 * k}, d{r.x1 * k, r.y0 * k},
                    e{r.x1 * k, r.y1 * k};
                HNEdgeMaker_addLine(&maker, &a, &b);
                HNEdgeMaker_addLine(&maker, &e, &d);
                rects.push_back(r);
                styleOf.push_back(s);
            }
            lists.push_back(list);
            edgeLists.push_back(edges);
        }
        HNRaster_begin(raster, &canvas, nullptr, 0);
        for (size_t i = 0; i < lists.size(); ++i)
            HNRaster_addEdgesStyles(raster, edgeLists[i], lists[i], nullptr);
        HNRaster_end(raster);

        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                std::vector<size_t> over;
                for (size_t i = 0; i < rects.size(); ++i)
                    if (x >= rects[i].x0 && x < rects[i].x1 && y >= rects[i].y0 && y < rects[i].y1)
                        over.push_back(i);
                std::sort(over.begin(), over.end(), [&](size_t p, size_t q) {
                    const StackedRect &a = rects[p], &b = rects[q];
                    if (a.layer != b.layer)
                        return a.layer > b.layer;
                    if (a.index != b.index)
                        return a.index > b.index;
                    return a.x0 < b.x0;
                });
                size_t n = 0;
                while (n < over.size() && rects[over[n]].colour.alpha < 255)
                    ++n;
                HNColor2 out{255, 255, 255, 255};
                if (n < over.size())
                    out = styleOf[over[n]]->colour;
                for (size_t i = std::min(n, over.size()); i-- > 0;)
                    out = HNColor2_blend(styleOf[over[i]]->colour, out);
                const uint32_t want = 0xFF000000u | uint32_t(out.red) << 16
                    | uint32_t(out.green) << 8 | uint32_t(out.blue);
                if (pixel32(px, kW, x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << c.rects << " rectangles at quality " << c.quality << ", (" << x
                                  << ", " << y << "): " << std::hex << pixel32(px, kW, x, y)
                                  << " not " << want << std::dec << " (" << over.size()
                                  << " over it)";
            }
        EXPECT_EQ(wrong, 0) << c.rects << " rectangles at quality " << c.quality;
        EXPECT_EQ(raster->styleStack, nullptr);
        for (HNEdge*& e : edgeLists)
            HNEdgeList_free(&e);
        for (HNFillStyle*& s : lists)
            HNFillStyleList_free(&s);
    }
}
