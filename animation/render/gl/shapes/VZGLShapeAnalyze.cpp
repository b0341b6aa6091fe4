// Shape and morph-shape records analysed into a set of GL style objects: every edge routed to
// the fill and line styles that use it, the set organized and packed, and the set drawn.
#include <GLES2/gl2.h>

#include "HNRaster.h"
#include "VZGLShape.h"

namespace {

// Reads while data is left: a bit reader that has fetched its last byte and used all its
// bits has nothing more to give.
bool exhausted(const YLSWFParser& r) { return r.cur >= r.end && r.bitsLeft == 0; }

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

float lerpTwips(float s, float e, int32_t ratio)
{
    const int64_t a = twips(s), b = twips(e);
    return float(a + (((b - a) * ratio + 0x8000) >> 16));
}

void bind(const VZGLShapeListSet* set, GLuint v, GLuint i)
{
    if (set->vertexBuffer != 0 || set->indexBuffer != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, v);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, i);
    }
}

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

int32_t VZGLShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster, bool parseStyles)
{
    if (set->analyzed)
        return 1;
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
        const int32_t r = VZGLShapeParser_getShapeRecord(&p, set, &c, &fillBase, &lineBase);
        if (r == 0) {
            route(set, p, c);
        } else if (r < 0) {
            if (p.overrun)
                return 0;
            set->organize(raster);
            return 1;
        }
    }
    return 0;
}

int32_t VZGLMorphShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster)
{
    if (source->records == nullptr || source->length < 4)
        return 0;
    const uint8_t* d = source->records;
    const uint32_t offset
        = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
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
        m.straight = s.straight && e.straight ? 1 : 0;
        route(set, sp, m);
    }
    return 0;
}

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
