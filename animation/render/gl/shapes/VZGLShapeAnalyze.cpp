// Shape and morph-shape records analysed into a set of GL style objects: every edge routed to
// the fill and line styles that use it, the set organized and packed, and the set drawn.
#include <GLES2/gl2.h>

#include <cstdint>
#include <new>

#include "HNRaster.h"
#include "VZGLShape.h"
#include "VZGLShapeGradient.h"
#include "VZGLText.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"
#include "zjx/base/byte_order.h"

namespace {

// Reads while data is left: a bit reader that has fetched its last byte and used all its
// bits has nothing more to give.
bool exhausted(const YLSWFParser& r) { return r.cur >= r.end && r.bitsLeft == 0; }

// One edge can bound two fills and carry a line, so it goes to up to three lists, picked by the
// parser's current style indexes. An index of 0 means no style on that side. A straight edge is
// passed as its two ends, a curve with its control point too.
void route(VZGLShapeListSet* set, const VZGLShapeParser& p, const VZGLCurve& c)
{
    const VZGLPoint s{c.sx, c.sy}, e{c.ex, c.ey};
    if (c.straight) {
        if (p.fill0Index != 0)
            set->fills.addVertexList(p.fill0Index, s, e);
        if (p.fill1Index != 0)
            set->fills.addVertexList(p.fill1Index, s, e);
        if (p.lineIndex != 0)
            set->lines.addVertexList(p.lineIndex, s, e);
    } else {
        if (p.fill0Index != 0)
            set->fills.addCurveList(p.fill0Index, &c);
        if (p.fill1Index != 0)
            set->fills.addCurveList(p.fill1Index, &c);
        if (p.lineIndex != 0)
            set->lines.addCurveList(p.lineIndex, &c);
    }
}

// Whole twips (the pen is a 32-bit integer, so every value is in range).
int64_t twips(float v) { return v > -2147483648.0f && v < 2147483648.0f ? int64_t(v) : 0; }

// Blends in whole twips with a 16.16 ratio, 0 giving the start and 0x10000 the end. Adding 0x8000
// before the shift rounds to nearest, halves upward: from 0 to 3 at 0x8000 is 1.5 and gives 2,
// from 0 to -3 gives -1. The 64-bit product keeps large spans from overflowing.
float lerpTwips(float s, float e, int32_t ratio)
{
    const int64_t a = twips(s), b = twips(e);
    return float(a + (((b - a) * ratio + 0x8000) >> 16));
}

// The test looks at the set's own buffers, not at v and i, so the closing call with zeros unbinds
// just where the opening call bound. A set without buffers leaves the GL bindings alone.
void bind(const VZGLShapeListSet* set, GLuint v, GLuint i)
{
    if (set->vertexBuffer != 0 || set->indexBuffer != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, v);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, i);
    }
}

// Draws the set's shapes in list order, which is their painting order. With a run in the node,
// fills that the run accepted may still be waiting in it on return, and the caller has to flush
// it.
void drawSet(VZGLShapeListSet* set, const VZGLRenderNode& node, const float* view)
{
    float copy[16];
    for (int k = 0; k < 16; ++k)
        copy[k] = view[k];
    if (node.run != nullptr) {
        // Plain fills join the run; anything else draws the run first, then itself.
        VZGLRenderNode now = node;
        now.run = nullptr;
        for (VZGLShape* s = set->order.head; s != nullptr; s = s->next) {
            if (node.run->add(s, set, node, copy))
                continue;
            // Fills already collected lie under this shape, so they must reach the screen first.
            // The set's buffers are bound after the flush, so bindings made by the flush cannot
            // replace them.
            node.run->flush();
            bind(set, set->vertexBuffer, set->indexBuffer);
            s->render(now, copy, set);
            bind(set, 0, 0);
        }
        return;
    }
    bind(set, set->vertexBuffer, set->indexBuffer);
    for (VZGLShape* s = set->order.head; s != nullptr; s = s->next)
        s->render(node, copy, set);
    bind(set, 0, 0);
}

} // namespace

namespace {

// A shape under its parent clip's scale-9 grid: every point placed in the clip by the shape's
// own matrix, then by the matrix of the clip's cell there (raster units), as the software
// renderer places them.
struct GridPlacement {
    // Must be set, with cells, own and render, before the first edge is placed.
    YLDisplayNode* clip;
    HNScale9Grid cells;
    YLMatrix own;    // the shape's matrix in the clip
    YLMatrix render; // the shape's render matrix
    // Per fill style (1-based, the first 255): the box of its outline's placed ends.
    struct Box {
        // Starts inverted, so the first end sets all four sides, and x0 > x1 still marks a style
        // that no edge has used.
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    } boxes[256];

    // The clip position is needed just to choose the cell; the result comes from the original
    // point through own and cell in one product, which avoids rounding twice. The cell is chosen
    // for each point, so the ends of one edge can fall in different cells and the edge stretches
    // between them.
    HNPoint place(float x, float y)
    {
        const HNPoint p{int32_t(x), int32_t(y)};
        HNPoint inClip, out;
        HNMatrix_transformPoint(&own, &p, &inClip);
        YLMatrix cell = clip->renderMatrix;
        clip->getScale9GridMatrix(&inClip, &cells, &cell);
        YLMatrix m;
        HNMatrix_multiply(&own, &cell, &m);
        HNMatrix_transformPoint(&m, &p, &out);
        return out;
    }
    // Places the three points of an edge and grows the boxes of the fills on both sides. The
    // control point stays out of the boxes, so a curve may bulge past the box of its fill.
    VZGLCurve place(const VZGLCurve& c, int32_t fill0, int32_t fill1)
    {
        const HNPoint s = place(c.sx, c.sy), k = place(c.cx, c.cy), e = place(c.ex, c.ey);
        for (int32_t f : {fill0, fill1})
            if (f > 0 && f < 256) {
                Box& b = boxes[f];
                for (const HNPoint& q : {s, e}) {
                    b.x0 = q.x < b.x0 ? q.x : b.x0, b.x1 = q.x > b.x1 ? q.x : b.x1;
                    b.y0 = q.y < b.y0 ? q.y : b.y0, b.y1 = q.y > b.y1 ? q.y : b.y1;
                }
            }
        return VZGLCurve{
            float(s.x), float(s.y), float(k.x), float(k.y), float(e.x), float(e.y), c.straight};
    }
    // The matrix a gradient or bitmap fill is placed by (twips to raster units): the scale of
    // the grid cell that holds its whole outline, else the shape's render matrix.
    YLMatrix fillMatrix(int32_t style) const
    {
        if (style <= 0 || style >= 256 || boxes[style].x0 > boxes[style].x1)
            return render;
        const Box& b = boxes[style];
        const YLRect& g = cells.transformedGrid;
        // Gives 0, 1 or 2 for a range wholly before, between or after the two grid lines, and -1
        // for one that crosses a line. With lines at 100 and 300, 20 to 90 gives 0, 120 to 280
        // gives 1, and 50 to 150 gives -1. Touching a line does not count as crossing it.
        auto cell = [](int32_t lo, int32_t hi, int32_t first, int32_t second) {
            if (hi <= first)
                return 0;
            if (lo >= first && hi <= second)
                return 1;
            if (lo >= second)
                return 2;
            return -1;
        };
        const int col = cell(b.x0, b.x1, g.xmin, g.xmax), row = cell(b.y0, b.y1, g.ymin, g.ymax);
        if (col < 0 || row < 0)
            return render;
        // Column and row are independent, so the matrix has scales on its diagonal and no rotation
        // or skew. The offsets are added as unsigned because signed overflow would be undefined.
        return YLMatrix{cells.xScale[col], 0, 0, cells.yScale[row],
            int32_t(uint32_t(render.tx) + uint32_t(cells.xOffset[col])),
            int32_t(uint32_t(render.ty) + uint32_t(cells.yOffset[row]))};
    }
    // Before the set is organized: fills' matrices over the placed points (which the GL
    // objects read as twips, so a pixel of theirs is 20 raster units) and lines at 1:1.
    void adjust(VZGLShapeListSet* set, HNRaster* raster) const
    {
        // Turns the translation from raster units into 16.16 pixels: 40 units become 40 * 65536 /
        // 20 = 131072, which is 2.0. The scale terms stay as they are.
        auto over20 = [](const YLMatrix& m) {
            YLMatrix out = m;
            out.tx = int32_t(int64_t(m.tx) * 65536 / 20);
            out.ty = int32_t(int64_t(m.ty) * 65536 / 20);
            return out;
        };
        for (uint32_t i = 0; i < set->fills.count; ++i) {
            VZGLShape* s = set->fills.styles[i];
            if (s == nullptr)
                continue;
            const YLMatrix f = over20(fillMatrix(int32_t(i + 1)));
            if (s->kind == VZGLShape::kGradient) {
                auto* g = static_cast<VZGLShapeGradient*>(s);
                YLMatrix inverse, m;
                // A gradient matrix takes shape points to gradient space, but the points are now
                // already placed. The inverse first takes them back to the shape, then the old
                // matrix applies.
                HNMatrix_inverse(&f, &inverse);
                HNMatrix_multiply(&inverse, &g->matrix, &m);
                g->matrix = m;
            } else if (s->kind == VZGLShape::kBitmap) {
                auto* b = static_cast<VZGLShapeBitmap*>(s);
                YLMatrix px, m;
                // Bitmaps go the other way: the inverted texture matrix leads from bitmap to
                // shape, and f then leads on to the placed points.
                HNMatrix_inverse(&b->textureMatrix, &px);
                HNMatrix_multiply(&px, &f, &m);
                b->setBitmapMatrix(m);
                b->wholeBitmap = 0;
            }
        }
        for (uint32_t i = 0; i < set->lines.count; ++i) {
            auto* l = static_cast<VZGLShapeLine*>(set->lines.styles[i]);
            // Twips to raster units, rounded: a width of 40 at a quality shift of 2 is (160 + 10)
            // / 20 = 8. Widths of 0 or less are left unchanged.
            if (l != nullptr && l->width > 0)
                l->width
                    = int32_t((int64_t(l->width) * (int64_t(1) << raster->qualityShift) + 10) / 20);
        }
    }
};

// Returns 1 once the end record is reached and the set organized, or at once for a set already
// analysed. An overrun, unreadable styles or data that stops without an end record give 0, and the
// set is then not organized.
int32_t analyzeShape(const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster,
    bool parseStyles, GridPlacement* grid)
{
    if (set->analyzed)
        return 1;
    // Set before parsing, so a shape that fails is not parsed again while the flag stands.
    set->analyzed = 1;
    VZGLShapeParser p;
    VZGLShapeParser_initialize(
        &p, source->records, source->length, raster, source->lookup, source->lookupContext);
    p.colorsHaveAlpha = source->alphaColours;
    p.styles2 = source->lineStyle2;
    uint32_t fillBase = 0, lineBase = 0;
    if (parseStyles && VZGLShapeParser_getStyles(&p, set, false) == 0)
        return 0;
    p.reader.alignByte();
    p.fillBits = uint8_t(p.reader.getBits(4));
    p.lineBits = uint8_t(p.reader.getBits(4));
    p.pen = p.last = HNPoint{0, 0};
    while (!exhausted(p.reader)) {
        VZGLCurve c;
        // A result of 0 is an edge, a negative one is the end or an overrun, and a positive one
        // has changed parser state but has no edge to route.
        const int32_t r = VZGLShapeParser_getShapeRecord(&p, set, &c, &fillBase, &lineBase);
        if (r == 0) {
            route(set, p, grid != nullptr ? grid->place(c, p.fill0Index, p.fill1Index) : c);
        } else if (r < 0) {
            if (p.overrun)
                return 0;
            if (grid != nullptr)
                grid->adjust(set, raster);
            set->organize(raster);
            return 1;
        }
    }
    return 0;
}

} // namespace

int32_t VZGLShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster, bool parseStyles)
{
    return analyzeShape(source, set, raster, parseStyles, nullptr);
}

// Draws a shape whose parent clip has a scale-9 grid. The return value tells whether it was
// analysed and drawn; *drawn turns true as soon as the grid could be made, so it can be true
// beside a return of 0.
int32_t VZGLShape_renderScale9(
    const VZGLShapeSource* source, YLDisplayNode* shape, const VZGLRenderNode& node, bool* drawn)
{
    *drawn = false;
    YLDisplayNode* clip = shape->parent;
    if (source->records == nullptr || node.raster == nullptr || clip == nullptr
        || clip->supplement == nullptr || (clip->transformFlags & kHNNodeScale9) == 0)
        return 0;
    // Kept off the stack because the 256 boxes alone take 4 KB. The memory comes raw, hence the
    // placement new here and the explicit destructor call before the free.
    auto* grid = static_cast<GridPlacement*>(
        YLMemoryManager::alloc(node.raster->heap, uint32_t(sizeof(GridPlacement))));
    if (grid == nullptr)
        return 0;
    new (grid) GridPlacement{};
    int32_t done = 0;
    if (clip->makeScale9Grid(&clip->supplement->scale9Grid, &grid->cells)) {
        grid->clip = clip;
        grid->own = shape->matrix;
        grid->render = shape->renderMatrix;
        *drawn = true;
        // Built anew on each call, since its points hold the present placement of shape and clip.
        // The run is cleared before drawing, so no later flush depends on this local set.
        VZGLShapeListSet set;
        if (analyzeShape(source, &set, node.raster, true, grid) != 0) {
            // The set holds raster units: the identity's pixel matrix takes them to pixels.
            float view[16];
            const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
            VZGL_pixelMatrix(view, identity, uint8_t(node.raster->qualityShift));
            VZGLRenderNode now = node;
            now.run = nullptr;
            drawSet(&set, now, view);
            done = 1;
        }
    }
    grid->~GridPlacement();
    YLMemoryManager::free(grid);
    return done;
}

// Walks the start and end edges in step, blends each pair and routes the result by the start
// shape's styles. It does not test the analyzed flag, so the set must be emptied before it is
// filled again.
int32_t VZGLMorphShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster)
{
    if (source->records == nullptr || source->length < 4)
        return 0;
    const uint8_t* d = source->records;
    const uint32_t offset = zjx::load_le32(d);
    // The offset counts from just after its own four bytes. The sum is 64-bit so a huge offset
    // cannot wrap, and at least one byte must remain for the end edges: with a length of 100, 95
    // passes and 96 is refused.
    if (uint64_t(offset) + 4 >= source->length)
        return 0;
    set->analyzed = 1;
    VZGLShapeParser sp, ep;
    VZGLShapeParser_initialize(
        &sp, d + 4, source->length - 4, raster, source->lookup, source->lookupContext);
    VZGLShapeParser_initialize(&ep, d + 4 + offset, source->length - 4 - offset, raster,
        source->lookup, source->lookupContext);
    sp.ratio = ep.ratio = source->ratio;
    sp.colorsHaveAlpha = ep.colorsHaveAlpha = 1;
    sp.styles2 = ep.styles2 = source->lineStyle2;
    ep.fillBits = uint8_t(ep.reader.getBits(4));
    ep.lineBits = uint8_t(ep.reader.getBits(4));
    uint32_t fillBase = 0, lineBase = 0;
    if (VZGLShapeParser_getStyles(&sp, set, true) == 0)
        return 0;
    sp.reader.alignByte();
    sp.fillBits = uint8_t(sp.reader.getBits(4));
    sp.lineBits = uint8_t(sp.reader.getBits(4));
    const int32_t ratio = source->ratio;
    while (!exhausted(sp.reader)) {
        VZGLCurve s;
        const int32_t r = VZGLShapeParser_getShapeRecord(&sp, set, &s, &fillBase, &lineBase);
        if (r < 0) {
            if (sp.overrun)
                return 0;
            set->organize(raster);
            return 1;
        }
        if (r != 0)
            continue;
        VZGLCurve e{};
        // The end shape's next record may be a change of state instead of an edge, so one such
        // record is skipped by reading again.
        int32_t er = VZGLShapeParser_getShapeRecord(&ep, set, &e, &fillBase, &lineBase);
        if (er != 0)
            er = VZGLShapeParser_getShapeRecord(&ep, set, &e, &fillBase, &lineBase);
        if (er != 0)
            e = s; // no partner edge: the start edge stands
        VZGLCurve m;
        m.sx = lerpTwips(s.sx, e.sx, ratio);
        m.sy = lerpTwips(s.sy, e.sy, ratio);
        m.cx = lerpTwips(s.cx, e.cx, ratio);
        m.cy = lerpTwips(s.cy, e.cy, ratio);
        m.ex = lerpTwips(s.ex, e.ex, ratio);
        m.ey = lerpTwips(s.ey, e.ey, ratio);
        // A pair with one curved side has to stay a curve, or the blended control point would be
        // lost.
        m.straight = s.straight && e.straight ? 1 : 0;
        route(set, sp, m);
    }
    return 0;
}

// Returns nonzero just when this call did the analysis; a set analysed earlier is drawn and gives
// 0. The stale check comes before the flag is read, so the decision rests on the state it leaves.
int32_t VZGLShape_renderShape(const VZGLShapeSource* source, VZGLShapeListSet* set,
    const VZGLRenderNode& node, const float* view, bool parseStyles)
{
    if (source->records == nullptr)
        return 0;
    int32_t analysed = 0;
    set->forgetStale(node.raster);
    if (!set->analyzed)
        analysed = VZGLShape_analyze(source, set, node.raster, parseStyles);
    drawSet(set, node, view);
    return analysed;
}

// The blend depends on the ratio, so the set is emptied and rebuilt on each call. That happens
// before the test for records, so a source without them leaves an empty set and draws nothing.
int32_t VZGLShape_morphShape(const VZGLShapeSource* source, VZGLShapeListSet* set,
    const VZGLRenderNode& node, const float* view)
{
    set->forgetStale(node.raster);
    set->freeResources();
    if (source->records == nullptr)
        return 0;
    const int32_t analysed = VZGLMorphShape_analyze(source, set, node.raster);
    drawSet(set, node, view);
    return analysed;
}
