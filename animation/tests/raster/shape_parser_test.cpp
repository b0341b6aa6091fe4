// Shape records to edges: records written here bit by bit in the published SWF shape layout,
// parsed onto a small node-like target, and checked through the edges, the styles and drawn
// pixels: style arrays and their escapes, gradients, lines, clip layers, style indices, morphs
// and truncated data.
#include <algorithm>
#include <string>
#include <vector>

#include "HNBitmapFill.h"
#include "HNBitmapPixels.h"
#include "HNShapeParser.h"
#include "raster_fixture.h"
#include "swf_writer.h"

namespace {

std::vector<uint8_t> solidStyles(std::vector<uint32_t> colours, int lines = 0)
{
    SwfWriter w;
    w.u8(uint8_t(colours.size()));
    for (uint32_t c : colours) {
        w.u8(0x00);
        w.rgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    }
    w.u8(uint8_t(lines));
    return w.bytes;
}

} // namespace

class ShapeParser : public RasterFixture {
protected:
    void SetUp() override
    {
        RasterFixture::SetUp();
        target.raster = raster;
        target.heap = heap;
        target.edges = &edges;
        target.fillStyles = &styles;
        target.bounds = &bounds;
        target.context = this;
        target.abort = [](void* c, int32_t code) { static_cast<ShapeParser*>(c)->aborted = code; };
        target.lookupBitmap = [](void* c, uint16_t id, uint8_t* version) -> HNBitmapPixels* {
            auto* self = static_cast<ShapeParser*>(c);
            *version = self->swfVersion;
            return id == 7 ? &self->bitmap : nullptr;
        };
    }
    void TearDown() override
    {
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
        RasterFixture::TearDown();
    }
    // Parses `data` as a shape with styles (readStyles) with the identity matrix.
    int32_t parse(const std::vector<uint8_t>& data, bool maskMode = false, bool styles2 = false,
        bool alpha = false, YLMatrix m = {kOne, 0, 0, kOne, 0, 0})
    {
        HNShapeParser p;
        HNShapeParser_initialize(&p, data.data(), uint32_t(data.size()), &m, &target);
        p.styles2 = styles2 ? 1 : 0;
        p.colorsHaveAlpha = alpha ? 1 : 0;
        int32_t r = HNShapeParser_makeEdges(&p, true, maskMode, nullptr);
        lastStyleBase = p.styleBase;
        HNShapeParser_finalize(&p);
        return r;
    }
    HNFillStyle* styleOf(uint16_t slot)
    {
        return HNFillStyleCache_get(&raster->fillStyleCache, slot);
    }
    int countStyles() const
    {
        int n = 0;
        for (HNFillStyle* s = styles; s; s = s->next)
            ++n;
        return n;
    }
    std::vector<const HNEdge*> edgeList() const
    {
        std::vector<const HNEdge*> out;
        for (const HNEdge* e = edges; e; e = e->next)
            out.push_back(e);
        return out;
    }
    // Draws the edges into a 32-bit canvas; the red byte of each pixel of row y.
    std::string row(int y, int w = 24)
    {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, uint16_t(w), 24, kHNPixelFormatA8R8G8B8);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        std::string out;
        for (int x = 0; x < w; ++x)
            out += px[size_t((y * w + x) * 4 + 2)] ? '#' : '.';
        return out;
    }

    HNEdge* edges = nullptr;
    HNFillStyle* styles = nullptr;
    YLRect bounds{0, 0, 0, 0};
    HNShapeTarget target{};
    int32_t aborted = 0;
    int32_t lastStyleBase = 0;
    uint8_t swfVersion = 8;
    HNBitmapPixels bitmap{};
};

TEST_F(ShapeParser, OneSidedRectangleFillsItsInside)
{
    SwfWriter w;
    w.bytes = solidStyles({0xFF0000});
    w.styleBits(2, 2);
    w.change(0x05, 4, 2, 0, 1, 0); // fill1 only
    w.line(10, 0);
    w.line(0, 6);
    w.line(-10, 0);
    w.line(0, -6);
    w.end();
    ASSERT_EQ(parse(w.bytes), 1);
    EXPECT_EQ(aborted, 0);
    ASSERT_EQ(countStyles(), 1);
    EXPECT_EQ(styles->colour.red, 255);
    EXPECT_EQ(styles->key, 1u);
    auto list = edgeList();
    ASSERT_EQ(list.size(), 2u); // the horizontal edges make none
    for (const HNEdge* e : list) {
        EXPECT_EQ(styleOf(e->fill0), styles);
        EXPECT_EQ(e->fill1, 0);
        EXPECT_EQ(e->fillRule, kHNFillRuleEvenOdd);
        EXPECT_EQ(e->y0, 2);
        EXPECT_EQ(e->y1, 8);
    }
    EXPECT_EQ(row(1), "........................");
    EXPECT_EQ(row(2), "....##########..........");
    EXPECT_EQ(row(7), "....##########..........");
    EXPECT_EQ(row(8), "........................");
}

TEST_F(ShapeParser, CurvesAndTheMatrixCarryPointsToRasterUnits)
{
    // Twips to raster units at 1/20 scale, moved by (40, 0): a curve's control and anchor
    // points and a straight edge's midpoint as control.
    SwfWriter w;
    w.bytes = solidStyles({0x00FF00});
    w.styleBits(2, 2);
    w.change(0x03, 0, 0, 1, 0, 0);
    w.curve(200, 0, 0, 200); // control (200, 0), anchor (200, 200)
    w.line(-200, -200);      // general line back to the start
    w.end();
    YLMatrix m{kOne / 20, 0, 0, kOne / 20, 40, 0};
    ASSERT_EQ(parse(w.bytes, false, false, false, m), 1);
    auto list = edgeList();
    ASSERT_FALSE(list.empty());
    bool sawCurve = false, sawLine = false;
    for (const HNEdge* e : list) {
        if (!e->isLine && e->y0 == 0 && e->y1 == 10) {
            EXPECT_EQ(e->x0, 40);
            EXPECT_EQ(e->cx, 50);
            EXPECT_EQ(e->cy, 0);
            EXPECT_EQ(e->x1, 50);
            sawCurve = true;
        }
        if (e->isLine) {
            EXPECT_EQ(e->x0, 40);
            EXPECT_EQ(e->x1, 50);
            EXPECT_EQ(e->cx, 45);
            sawLine = true;
        }
    }
    EXPECT_TRUE(sawCurve);
    EXPECT_TRUE(sawLine);
}

TEST_F(ShapeParser, StyleArraysEscapesAndGradientRecords)
{
    // 255 escapes to a 16-bit count: 256 solid styles (DefineShape form), all made.
    SwfWriter w;
    w.u8(255);
    w.u16(256);
    for (int i = 0; i < 256; ++i) {
        w.u8(0);
        w.rgb(uint8_t(i), 0, 0);
    }
    w.u8(0);
    w.styleBits(9, 0);
    w.change(0x02, 0, 0, 256, 0, 0, 9, 0);
    w.end();
    ASSERT_EQ(parse(w.bytes), 1);
    EXPECT_EQ(countStyles(), 256);
    EXPECT_EQ(styles->colour.red, 255); // the last one is at the head
    EXPECT_EQ(styles->key, 256u);
    HNFillStyleList_free(&styles);

    // A linear gradient of 15 records in the fourth form (reflect spread, linear-RGB
    // interpolation in the top bits); the solid style after it reads from the right place.
    SwfWriter g;
    g.u8(2);
    g.u8(0x10);
    g.matrix();
    g.u8(0x5F);
    for (int i = 0; i < 15; ++i) {
        g.u8(uint8_t(i * 16));
        g.rgb(uint8_t(i), 0, 0);
    }
    g.u8(0x00);
    g.rgb(1, 2, 3);
    g.u8(0);
    g.styleBits(2, 0);
    g.end();
    ASSERT_EQ(parse(g.bytes, false, true), 1);
    ASSERT_EQ(countStyles(), 2);
    HNFillStyle* solid = styles;
    HNFillStyle* gradient = styles->next;
    EXPECT_EQ(solid->kind, kHNFillSolid);
    EXPECT_EQ(solid->colour.red, 1);
    EXPECT_EQ(solid->colour.green, 2);
    EXPECT_EQ(solid->colour.blue, 3);
    ASSERT_EQ(gradient->kind, kHNFillGradient);
    auto* d = static_cast<HNFillStyleDataGradient*>(gradient->data);
    EXPECT_EQ(d->gradient.count, 15);
    EXPECT_EQ(d->gradient.spreadMode, kHNSpreadReflect);
    EXPECT_EQ(d->gradient.interpolationMode, 1);
    EXPECT_EQ(d->gradient.colours[14].red, 14);
    EXPECT_EQ(d->gradient.ratios[14], 224);
}

TEST_F(ShapeParser, StyleIndexBeyondTheArrayEndsTheShape)
{
    SwfWriter w;
    w.bytes = solidStyles({0xFF0000, 0x0000FF});
    w.styleBits(2, 2);
    w.change(0x03, 0, 0, 1, 0, 0);
    w.line(0, 10);
    w.change(0x02, 0, 0, 3, 0, 0); // fill 3 of 2
    w.line(0, 10);
    w.line(5, 0);
    ASSERT_EQ(parse(w.bytes), 1);
    ASSERT_EQ(edgeList().size(), 1u);
    EXPECT_EQ(edgeList()[0]->y1, 10);
}

TEST_F(ShapeParser, LineStylesStrokeAndHairlinesGetOnePixel)
{
    // Width 0 (hairline), solid red, around a rectangle with no fill: stroke edges only.
    SwfWriter w;
    w.u8(0);
    w.u8(1);
    w.u16(0);
    w.rgb(255, 0, 0);
    w.styleBits(0, 1);
    w.change(0x09, 4, 4, 0, 0, 1, 0, 1);
    w.line(10, 0);
    w.line(0, 10);
    w.line(-10, 0);
    w.line(0, -10);
    w.end();
    ASSERT_EQ(parse(w.bytes), 1);
    ASSERT_EQ(countStyles(), 1);
    EXPECT_EQ(styles->key, 1u); // styleBase + fillCount + 1
    ASSERT_FALSE(edgeList().empty());
    for (const HNEdge* e : edgeList())
        EXPECT_EQ(e->fillRule, kHNFillRuleNonZero);
    EXPECT_EQ(row(8), "....#.........#.........");
}

TEST_F(ShapeParser, WideLinesGrowTheBoundsInTheFourthForm)
{
    // LINESTYLE2 of 200 twips under a matrix scaling by 4: thickness beyond width / 20.
    SwfWriter w;
    w.u8(0);
    w.u8(1);
    w.u16(200);
    w.u16(0x0020); // miter join, limit follows
    w.u16(0x0300); // 3.0
    w.rgb(0, 0, 255);
    w.styleBits(0, 1);
    w.change(0x09, 0, 0, 0, 0, 1, 0, 1);
    w.line(100, 0);
    w.end();
    bounds = YLRect{0, 0, 10, 10};
    YLMatrix m{4 * kOne, 0, 0, 4 * kOne, 0, 0};
    ASSERT_EQ(parse(w.bytes, false, true, false, m), 1);
    const HNStrokerStyle style{0, 0, &m, 200};
    int32_t thickness = HNStroker_makeThickness(&style, 0);
    int32_t excess = thickness - 10;
    ASSERT_GT(excess, 0);
    EXPECT_EQ(bounds.xmin, -excess);
    EXPECT_EQ(bounds.xmax, 10 + excess);
}

TEST_F(ShapeParser, ClipLayersUseTheMaskStyleAndDropLines)
{
    SwfWriter w;
    w.u8(2);
    for (int k = 0; k < 2; ++k) {
        w.u8(0x12);
        w.matrix(kOne * 2, 5, 5);
        w.u8(2);
        w.u8(0);
        w.rgb(1, 2, 3);
        w.u8(255);
        w.rgb(4, 5, 6);
    }
    w.u8(1);
    w.u16(40);
    w.rgb(9, 9, 9);
    w.styleBits(2, 1);
    w.rect(0, 0, 10, 10, 1, 2, 1);
    w.end();
    ASSERT_EQ(parse(w.bytes, true), 1);
    ASSERT_EQ(countStyles(), 1);
    EXPECT_EQ(styles->kind, kHNFillMask);
    auto list = edgeList();
    ASSERT_EQ(list.size(), 2u); // two vertical sides, no stroke
    for (const HNEdge* e : list) {
        EXPECT_EQ(styleOf(e->fill0), styles);
        EXPECT_EQ(styleOf(e->fill1), styles);
    }
}

TEST_F(ShapeParser, BitmapFillSmoothingFollowsTheContentVersion)
{
    std::vector<uint8_t> pixels(4 * 4, 255);
    bitmap.bitmapType = kHNBitmapTypeOpaque32;
    bitmap.decoded = HNDecodedBitmap{2, 2, kHNBitmap32, 8, 0, nullptr, pixels.data()};
    SwfWriter w;
    w.u8(2);
    w.u8(0x41);
    w.u16(7);
    w.matrix(kOne * 3);
    w.u8(0x41);
    w.u16(99); // no such bitmap: paints nothing
    w.matrix();
    w.u8(0);
    w.styleBits(2, 0);
    w.end();
    auto smooth = [](HNFillStyle* s) {
        return s->kind == kHNFillBitmap ? static_cast<HNFillStyleDataBitmap*>(s->data)->smooth : 9;
    };
    struct Case {
        uint8_t version;
        bool force;
        uint8_t want;
    };
    HNRaster_setQuality(raster, kHNQualityHigh);
    for (Case c : {Case{6, false, 0}, Case{6, true, 1}, Case{8, false, 1}}) {
        swfVersion = c.version;
        HNShapeParser p;
        YLMatrix m{kOne, 0, 0, kOne, 0, 0};
        HNShapeParser_initialize(&p, w.bytes.data(), uint32_t(w.bytes.size()), &m, &target);
        p.forceSmoothing = c.force ? 1 : 0;
        EXPECT_EQ(HNShapeParser_makeEdges(&p, true, false, nullptr), 1);
        HNShapeParser_finalize(&p);
        ASSERT_EQ(countStyles(), 2);
        EXPECT_EQ(smooth(styles->next), c.want) << int(c.version) << c.force;
        EXPECT_FALSE(HNFillStyle_contributes(styles)); // the missing bitmap
        HNFillStyleList_free(&styles);
    }
    EXPECT_EQ(bitmap.refCount, 0);
}

TEST_F(ShapeParser, TruncatedDataFailsCleanly)
{
    SwfWriter w;
    w.bytes = solidStyles({0xFF0000});
    w.styleBits(2, 2);
    w.change(0x03, 0, 0, 1, 0, 0);
    w.line(0, 10);
    std::vector<uint8_t> noEnd = w.bytes; // runs out without an end record
    EXPECT_EQ(parse(noEnd), 0);
    EXPECT_EQ(aborted, 0);
    HNEdgeList_free(&edges);
    HNFillStyleList_free(&styles);
    // Style records cut inside the first fill style: the player stops with -8.
    std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.begin() + 3);
    EXPECT_EQ(parse(cut), 0);
    EXPECT_EQ(aborted, -8);
    EXPECT_EQ(countStyles(), 1); // pushed before it failed, owned by the node
}

TEST_F(ShapeParser, NewStylesNumberAboveTheEarlierOnes)
{
    SwfWriter w;
    w.bytes = solidStyles({0xFF0000, 0x00FF00}, 0);
    w.styleBits(2, 0);
    w.change(0x02, 0, 0, 1, 0, 0, 2, 0);
    w.line(0, 10);
    w.ub(0, 1);
    w.ub(0x12, 5); // new styles, fill0
    auto more = solidStyles({0x0000FF});
    w.bytes.insert(w.bytes.end(), more.begin(), more.end());
    w.styleBits(1, 0);
    w.ub(1, 1); // fill0 = 1 of the new array (after the new fill bits)
    w.line(0, 5);
    w.end();
    ASSERT_EQ(parse(w.bytes), 1);
    EXPECT_EQ(lastStyleBase, 2);
    EXPECT_EQ(styles->key, 3u);
    EXPECT_EQ(styles->colour.blue, 255);
}

class MorphShapes : public ShapeParser {
protected:
    // A morph body: end-edges offset, styles (one solid fill, no lines), start and end shapes.
    std::vector<uint8_t> body(bool endCurved, int fillFlag)
    {
        SwfWriter start;
        start.u8(1);
        start.u8(0x00);
        start.rgb(255, 0, 0);
        start.u8(255);
        start.rgb(0, 0, 255);
        start.u8(255);
        start.u8(0);
        start.styleBits(1, 0);
        start.change(0x01 | fillFlag, 0, 0, 1, 1, 0, 1, 0);
        start.line(0, 100);
        start.end();
        SwfWriter end;
        end.styleBits(0, 0);
        end.change(0x01, 50, 0, 0, 0, 0, 0, 0);
        if (endCurved)
            end.curve(20, 50, 0, 50);
        else
            end.line(10, 200);
        end.end();
        SwfWriter out;
        uint32_t offset = uint32_t(start.bytes.size());
        out.u32(offset);
        out.bytes.insert(out.bytes.end(), start.bytes.begin(), start.bytes.end());
        out.bytes.insert(out.bytes.end(), end.bytes.begin(), end.bytes.end());
        return out.bytes;
    }
    int32_t morph(const std::vector<uint8_t>& data, int32_t ratio)
    {
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
        HNShapeParser p;
        YLMatrix m{kOne, 0, 0, kOne, 0, 0};
        HNShapeParser_initialize(&p, data.data(), uint32_t(data.size()), &m, &target);
        p.colorsHaveAlpha = 1;
        p.ratio = ratio;
        int32_t r = HNShapeParser_makeMorphEdges(&p, false);
        HNShapeParser_finalize(&p);
        return r;
    }
};

TEST_F(MorphShapes, RatiosInterpolateEveryPoint)
{
    auto data = body(false, 0x02);
    ASSERT_EQ(morph(data, 0), 1);
    ASSERT_EQ(edgeList().size(), 1u);
    const HNEdge* e = edgeList()[0];
    EXPECT_EQ(e->x0, 0);
    EXPECT_EQ(e->y1, 100);
    EXPECT_EQ(e->x1, 0);
    // 65535: start + (end - start) * 65535 / 65536 rounded; (0,0)-(0,100) to (50,0)-(60,200).
    ASSERT_EQ(morph(data, 65535), 1);
    e = edgeList()[0];
    EXPECT_EQ(e->x0, 50);  // 50 * 65535 / 65536 = 49.9992
    EXPECT_EQ(e->x1, 60);  // 59.9991
    EXPECT_EQ(e->y1, 200); // 100 + 99.998
    ASSERT_EQ(morph(data, 0x8000), 1);
    e = edgeList()[0];
    EXPECT_EQ(e->x0, 25);
    EXPECT_EQ(e->x1, 30);
    EXPECT_EQ(e->y1, 150);
    // The fill colour is interpolated too (red to blue, RGBA records).
    EXPECT_EQ(styles->colour.alpha, 255);
    EXPECT_NEAR(styles->colour.red, 128, 1);
}

TEST_F(MorphShapes, CurvedEndMakesACurveAndOneSidedFillIsTwoSided)
{
    ASSERT_EQ(morph(body(true, 0x04), 0x8000), 1); // fill1 only
    bool curved = false;
    for (const HNEdge* e : edgeList()) {
        curved = curved || !e->isLine;
        EXPECT_EQ(e->fillRule, kHNFillRuleTwoSided);
        EXPECT_EQ(e->fill0, 0);
        EXPECT_EQ(styleOf(e->fill1), styles);
    }
    EXPECT_TRUE(curved);
}

TEST_F(ShapeParser, ScaleNineGridsPlacePointsAndFillMatrices)
{
    // Points right of x = 50 twips take a matrix twice as wide. A bitmap-filled square inside
    // the middle cell takes the middle column's and row's scales; a second one spanning two
    // columns keeps its matrix.
    std::vector<uint8_t> pixels(4 * 4 * 4, 255);
    bitmap.bitmapType = kHNBitmapTypeOpaque32;
    bitmap.decoded = HNDecodedBitmap{2, 2, kHNBitmap32, 8, 0, nullptr, pixels.data()};
    auto twoBitmapStyles = [](SwfWriter& out) {
        out.u8(2);
        for (int k = 0; k < 2; ++k) {
            out.u8(0x41);
            out.u16(7);
            out.matrix();
        }
        out.u8(0);
        out.styleBits(2, 0);
    };
    SwfWriter w;
    twoBitmapStyles(w);
    w.change(0x03, 20, 20, 1, 0, 0, 2, 0);
    w.line(20, 0);
    w.line(0, 20);
    w.line(-20, 0);
    w.line(0, -20);
    w.ub(0, 1);
    w.ub(0x10, 5); // new styles (none), so the first square's fill is decided here
    w.u8(0);
    w.u8(0);
    w.styleBits(2, 0);
    w.end();
    HNShapeScale9 grid{};
    grid.left = 10, grid.right = 45, grid.top = 10, grid.bottom = 45;
    for (int i = 0; i < 3; ++i) {
        grid.xScale[i] = kOne * (i + 1);
        grid.yScale[i] = kOne * (i + 3);
    }
    grid.pointMatrix = [](void*, const HNPoint* p, YLMatrix* m) {
        if (p->x > 50)
            m->a *= 2;
    };
    HNShapeParser p;
    YLMatrix m{kOne, 0, 0, kOne, 0, 0};
    HNShapeParser_initialize(&p, w.bytes.data(), uint32_t(w.bytes.size()), &m, &target);
    ASSERT_EQ(HNShapeParser_makeEdges(&p, true, false, &grid), 1);
    HNShapeParser_finalize(&p);
    ASSERT_EQ(countStyles(), 2);
    auto* d = static_cast<HNFillStyleDataBitmap*>(styles->next->data); // fill style 1
    EXPECT_EQ(d->inverse.a, kOne / 2);
    EXPECT_EQ(d->inverse.d, YLFixed1_div(kOne, 4 * kOne));
    for (const HNEdge* e : edgeList())
        EXPECT_TRUE(e->x0 == 20 || e->x0 == 40) << e->x0;

    // The same square moved right over the boundary at 45: its points past x = 50 double,
    // and its box spans two columns, so its fill keeps the plain matrix.
    HNEdgeList_free(&edges);
    HNFillStyleList_free(&styles);
    SwfWriter v;
    twoBitmapStyles(v);
    v.change(0x03, 40, 20, 1, 0, 0, 2, 0);
    v.line(20, 0);
    v.line(0, 20);
    v.line(-20, 0);
    v.line(0, -20);
    v.end();
    HNShapeParser_initialize(&p, v.bytes.data(), uint32_t(v.bytes.size()), &m, &target);
    ASSERT_EQ(HNShapeParser_makeEdges(&p, true, false, &grid), 1);
    HNShapeParser_finalize(&p);
    ASSERT_EQ(countStyles(), 2);
    d = static_cast<HNFillStyleDataBitmap*>(styles->next->data);
    EXPECT_EQ(d->inverse.a, kOne);
    std::vector<int> xs;
    for (const HNEdge* e : edgeList())
        xs.push_back(e->x0);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<int>{40, 120}));
}

TEST_F(ShapeParser, GlyphShapesUseTheCallersFillAndWindingRule)
{
    // A glyph outline (SHAPE, no style arrays): fill 1 is the text's style, one-sided edges
    // use the non-zero rule.
    HNFillStyle* text = HNFillStyleList_addFillStyle(&styles, heap, raster, 5);
    text->colour = HNColor2{0, 0, 0, 255};
    HNFillStyle_makeSolid(text, nullptr);
    SwfWriter w;
    w.styleBits(1, 0);
    w.change(0x03, 0, 0, 1, 0, 0, 1, 0);
    w.line(0, 10);
    w.line(10, 0);
    w.line(-10, -10);
    w.end();
    HNShapeParser p;
    YLMatrix m{kOne, 0, 0, kOne, 0, 0};
    HNShapeParser_initialize(&p, w.bytes.data(), uint32_t(w.bytes.size()), &m, &target);
    p.windingFill = 1;
    p.fillCount = 1;
    p.fills[1] = text;
    ASSERT_EQ(HNShapeParser_makeEdges(&p, false, false, nullptr), 1);
    HNShapeParser_finalize(&p);
    ASSERT_EQ(edgeList().size(), 2u);
    for (const HNEdge* e : edgeList()) {
        EXPECT_EQ(styleOf(e->fill0), text);
        EXPECT_EQ(e->fillRule, kHNFillRuleNonZero);
    }
    EXPECT_EQ(countStyles(), 1);
}
