// The readers of shape records for the GL path: style blocks into GL style objects (colours,
// gradients, bitmap fills and line parameters converted for GL, morph values interpolated at
// the ratio) and single shape records into curves or style changes.
#include <cstring>

#include "HNColor.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShape.h"
#include "VZGLShapeGradient.h"
#include "YLElementBitmap.h"
#include "YLFixed.h"
#include "YLMemoryManager.h"

namespace {

// Turns packed style blocks and shape records into GL style objects and curves. Everything is read
// through the one reader inside the parser, so calls must follow the order of the data. getStyles
// reads the fills, then the lines, and appends them to the set's lists; getShapeRecord then yields
// one record per call, moving the pen and the current style indexes kept in the parser. A record
// can bring a new style block, which is numbered after the styles already there. Style readers
// report failure as 0, record readers as -1.
int32_t lerp16(int32_t s, int32_t e, int32_t ratio)
{
    // The product needs 64 bits. Halves round up: from 10 to 13 at ratio 32768 the step of 1.5
    // becomes 2, giving 12.
    const int64_t d = (int64_t(e) - s) * ratio + 0x8000;
    return int32_t(s + (d >> 16));
}

uint32_t readCount(YLSWFParser& r)
{
    // A first byte of 255 is not a count but announces a 16-bit one, so 254 takes one byte and 255
    // takes three.
    uint32_t n = r.getU8();
    if (n == 0xFF)
        n = r.getU16();
    return n;
}

void readMatrix(VZGLShapeParser* p, bool morph, YLMatrix* m)
{
    p->reader.getMatrix(m);
    if (morph) {
        YLMatrix end;
        p->reader.getMatrix(&end);
        YLMatrix start = *m;
        HNMatrix_interpolate(&start, &end, p->ratio, m);
    }
}

void readColor2(VZGLShapeParser* p, bool morph, HNColor2* c)
{
    p->reader.getColor2(c, p->colorsHaveAlpha != 0);
    if (morph) {
        HNColor2 end;
        p->reader.getColor2(&end, p->colorsHaveAlpha != 0);
        HNColor2 start = *c;
        HNColor2_interpolate(&start, &end, p->ratio, c);
    }
}

uint32_t packColour(const HNColor& c)
{
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16
        | uint32_t(c.alpha) << 24;
}

// Style data must leave the read position before the end of the records.
int32_t endCheck(VZGLShapeParser* p)
{
    if (p->reader.cur < p->reader.end)
        return 1;
    if (p->raster != nullptr && p->raster->player != nullptr)
        hn_player_abort(static_cast<HNPlayer*>(p->raster->player), -8);
    return 0;
}

void readGradient(VZGLShapeParser* p, VZGLShapeGradient* g, uint8_t type, bool morph)
{
    g->type = type;
    YLMatrix m;
    readMatrix(p, morph, &m);
    // 16.16 pixels, wrapping as 32-bit shifts do.
    m.tx = int32_t(uint32_t(m.tx / 20) << 16);
    m.ty = int32_t(uint32_t(m.ty / 20) << 16);
    HNMatrix_inverse(&m, &g->matrix);
    const uint8_t header = p->reader.getU8();
    if (p->styles2 != 0 && !morph) {
        g->spreadMode = header >> 6;
        g->interpolation = (header >> 4) & 3;
    } else {
        g->spreadMode = 0;
        g->interpolation = 0;
    }
    // Four bits hold the count, so the loop writes at most 15 entries to ratios and colours. With
    // styles2 and no morph, a header of 0x52 means spread 1, interpolation 1 and 2 stops.
    g->count = header & 0x0F;
    const bool alpha = p->colorsHaveAlpha != 0;
    for (uint8_t i = 0; i < g->count; ++i) {
        HNColor c;
        int32_t ratio = p->reader.getU8();
        p->reader.getColor(&c, alpha);
        if (morph) {
            const int32_t endRatio = p->reader.getU8();
            HNColor e;
            p->reader.getColor(&e, alpha);
            ratio = lerp16(ratio, endRatio, p->ratio);
            HNColor start = c;
            HNColor_interpolate(&start, &e, p->ratio, &c);
        }
        g->ratios[i] = uint8_t(ratio);
        g->colours[i] = packColour(c);
    }
    g->focalPoint = type == kVZGLGradientFocal ? int16_t(p->reader.getU16()) : int16_t(0);
}

void readBitmapFill(VZGLShapeParser* p, VZGLShapeBitmap* b, bool morph)
{
    const uint16_t id = p->reader.getU16();
    YLMatrix m;
    readMatrix(p, morph, &m);
    // The matrix has already been read, so the reader stands at the next style even though nothing
    // is looked up for this id.
    if (id == 0xFFFF) {
        b->kind = VZGLShape::kNoBitmap;
        return;
    }
    YLElement* e = p->lookup != nullptr ? p->lookup(p->lookupContext, id) : nullptr;
    if (e == nullptr || e->kind != kYLElementBitmap)
        return;
    auto* bitmap = static_cast<YLElementBitmap*>(e);
    bitmap->updateSize();
    b->bitmap = bitmap;
    // Twips to pixels; the translation in 16.16 pixels, worked out in 64 bits so that
    // translations beyond 1638 pixels keep their value.
    YLMatrix px;
    px.a = int32_t((int64_t(m.a) + 10) / 20);
    px.b = int32_t((int64_t(m.b) + 10) / 20);
    px.c = int32_t((int64_t(m.c) + 10) / 20);
    px.d = int32_t((int64_t(m.d) + 10) / 20);
    // Fractions of a pixel survive here, unlike in the gradient's translation: 50 twips give
    // 3276810 / 20 = 163840, which is 2.5 in 16.16.
    px.tx = int32_t((int64_t(m.tx) * 65536 + 10) / 20);
    px.ty = int32_t((int64_t(m.ty) * 65536 + 10) / 20);
    b->setBitmapMatrix(px);
}

} // namespace

void VZGLShapeParser_initialize(VZGLShapeParser* parser, const uint8_t* data, uint32_t length,
    HNRaster* raster, VZGLElementLookup lookup, void* lookupContext)
{
    // Clearing comes first, since it would wipe the reader and the pointers set below. The ratio,
    // colorsHaveAlpha, fillBits and lineBits are left at zero, so the caller sets the ones its
    // data needs before reading.
    std::memset(parser, 0, sizeof(*parser));
    parser->reader.init(data, length);
    parser->reader.tagEnd = data + length;
    parser->raster = raster;
    parser->lookup = lookup;
    parser->lookupContext = lookupContext;
    HNCxform_initialize(&parser->cxform);
    parser->styles2 = 0;
}

int32_t VZGLShapeParser_getFillStyle(
    VZGLShapeParser* parser, VZGLShapeList* order, VZGLShapeList* styles, bool morph)
{
    // Bit 0x10 is tested before 0x40, so 0x12 is a gradient, 0x41 a bitmap and 0x00 a solid
    // colour. The style joins its list before its data is read and stays there if the reading
    // fails.
    const uint8_t type = parser->reader.getU8();
    if (type & 0x10) {
        auto* g = static_cast<VZGLShapeGradient*>(
            styles->add(order, VZGLShape::kGradient, parser->raster));
        if (g == nullptr)
            return 0;
        readGradient(parser, g, type, morph);
    } else if (type & 0x40) {
        auto* b
            = static_cast<VZGLShapeBitmap*>(styles->add(order, VZGLShape::kBitmap, parser->raster));
        if (b == nullptr)
            return 0;
        readBitmapFill(parser, b, morph);
    } else {
        auto* s
            = static_cast<VZGLShapeSolid*>(styles->add(order, VZGLShape::kSolid, parser->raster));
        if (s == nullptr)
            return 0;
        readColor2(parser, morph, &s->colour);
    }
    return endCheck(parser);
}

int32_t VZGLShapeParser_getLineStyle(
    VZGLShapeParser* parser, VZGLShapeList* order, VZGLShapeList* styles, bool morph)
{
    auto* line = static_cast<VZGLShapeLine*>(styles->add(order, VZGLShape::kLine, parser->raster));
    if (line == nullptr)
        return 0;
    YLSWFParser& r = parser->reader;
    int32_t width = r.getU16();
    if (morph)
        width = lerp16(width, r.getU16(), parser->ratio) & 0xFFFF;
    // Widths up to 9 collapse to 0, while 10 is kept as it is.
    line->width = width <= 9 ? 0 : width;
    if (parser->styles2 != 0) {
        line->flags = r.getU16();
        line->miterLimit = (line->flags & 0x20) ? r.getU16() >> 8 : 0;
    }
    if (line->flags & 0x08) {
        // The fill goes into the line's own list, passed as both arguments so that it neither
        // enters the set's drawing order nor shifts the set's fill numbers.
        if (VZGLShapeParser_getFillStyle(parser, &line->fillList, &line->fillList, morph) == 0)
            return 0;
        // A solid fill gives the line its colour (it draws its own strips in it).
        if (VZGLShape* f = line->fill(); f != nullptr && f->kind == VZGLShape::kSolid)
            line->colour = static_cast<VZGLShapeSolid*>(f)->colour;
    } else {
        readColor2(parser, morph, &line->colour);
    }
    return endCheck(parser);
}

int32_t VZGLShapeParser_getStyles(VZGLShapeParser* parser, VZGLShapeListSet* set, bool morph)
{
    const uint32_t fills = readCount(parser->reader);
    // Kept for readRecord, which moves its bases by these counts when a later block arrives; each
    // block overwrites the counts of the one before.
    parser->fillCount = int32_t(fills);
    for (uint32_t i = 0; i < fills; ++i)
        if (VZGLShapeParser_getFillStyle(parser, &set->order, &set->fills, morph) == 0)
            return 0;
    const uint32_t lines = readCount(parser->reader);
    parser->lineCount = int32_t(lines);
    for (uint32_t i = 0; i < lines; ++i)
        if (VZGLShapeParser_getLineStyle(parser, &set->order, &set->lines, morph) == 0)
            return 0;
    return 1;
}

namespace {

// The reader gives zero bits past the end of the data without moving; a record is whole when
// the read position moved by every bit it read.
struct BitCounter {
    YLSWFParser& r;
    uint64_t used = 0;
    uint32_t bit()
    {
        used += 1;
        return r.getBit();
    }
    uint32_t bits(uint32_t n)
    {
        used += n;
        return r.getBits(n);
    }
    int32_t sbits(uint32_t n)
    {
        used += n;
        return r.getSbits(n);
    }
};

// The read position is already past the byte being consumed, so its unread bits are taken off: 3
// bytes in with 5 bits left is bit 19.
int64_t bitPosition(const YLSWFParser& r) { return int64_t(r.cur - r.start) * 8 - r.bitsLeft; }

// Returns 0 for an edge, the nonzero flags for a style change, and -1 for the end of the records
// or a failure. Between records last equals pen, the point where the next edge starts.
int32_t readRecord(VZGLShapeParser* parser, VZGLShapeListSet* set, VZGLCurve* curve,
    uint32_t* fillBase, uint32_t* lineBase, BitCounter& b, int64_t start)
{
    if (b.bit() != 0) {
        const uint32_t straight = b.bit();
        const uint32_t n = b.bits(4) + 2;
        curve->sx = float(parser->last.x);
        curve->sy = float(parser->last.y);
        if (straight != 0) {
            if (b.bit() != 0) {
                parser->pen.x = YLInt32_add(parser->pen.x, b.sbits(n));
                parser->pen.y = YLInt32_add(parser->pen.y, b.sbits(n));
            } else if (b.bit() != 0) {
                parser->pen.y = YLInt32_add(parser->pen.y, b.sbits(n));
            } else {
                parser->pen.x = YLInt32_add(parser->pen.x, b.sbits(n));
            }
            curve->ex = float(parser->pen.x);
            curve->ey = float(parser->pen.y);
            // With its control point at the midpoint, the line is also a valid quadratic curve.
            curve->cx = (curve->sx + curve->ex) * 0.5f;
            curve->cy = (curve->sy + curve->ey) * 0.5f;
            curve->straight = 1;
        } else {
            // The end is relative to the control point, not to the start: from (100, 100), deltas
            // (20, 0) and (0, 20) give control (120, 100) and end (120, 120).
            parser->pen.x = YLInt32_add(parser->pen.x, b.sbits(n));
            parser->pen.y = YLInt32_add(parser->pen.y, b.sbits(n));
            curve->cx = float(parser->pen.x);
            curve->cy = float(parser->pen.y);
            parser->pen.x = YLInt32_add(parser->pen.x, b.sbits(n));
            parser->pen.y = YLInt32_add(parser->pen.y, b.sbits(n));
            curve->ex = float(parser->pen.x);
            curve->ey = float(parser->pen.y);
            curve->straight = 0;
        }
        parser->last = parser->pen;
        return 0;
    }
    const int32_t flags = int32_t(b.bits(5));
    if (flags == 0)
        return -1;
    if (flags & 0x01) {
        const uint32_t n = b.bits(5);
        // A move is absolute and replaces the pen, unlike the deltas of the edges.
        parser->pen.x = b.sbits(n);
        parser->pen.y = b.sbits(n);
        parser->last = parser->pen;
    }
    if (flags & 0x02) {
        const uint32_t v = b.bits(parser->fillBits);
        // Index 0 means no fill and must not be offset; with a base of 3, a stored 2 becomes 5.
        parser->fill0Index = v != 0 ? int32_t(v + *fillBase) : 0;
    }
    if (flags & 0x04) {
        const uint32_t v = b.bits(parser->fillBits);
        parser->fill1Index = v != 0 ? int32_t(v + *fillBase) : 0;
    }
    if (flags & 0x08) {
        const uint32_t v = b.bits(parser->lineBits);
        parser->lineIndex = v != 0 ? int32_t(v + *lineBase) : 0;
    }
    // The bases move by the old block's counts before getStyles overwrites them: after a first
    // block of 3 fills, fill 1 of the new block is number 4 in the set.
    if (flags & 0x10) {
        *fillBase += uint32_t(parser->fillCount);
        *lineBase += uint32_t(parser->lineCount);
        YLSWFParser& r = parser->reader;
        if (bitPosition(r) - start != int64_t(b.used)) {
            parser->overrun = 1; // the flags themselves ran past the data
            return -1;
        }
        if (VZGLShapeParser_getStyles(parser, set, false) == 0)
            return -1;
        r.alignByte();
        parser->fill0Index = parser->fill1Index = parser->lineIndex = 0;
        // The style block moved the reader by bits that b did not count, so counting restarts from
        // a fresh position for the two widths.
        b.used = 0;
        const int64_t before = bitPosition(r);
        parser->fillBits = uint8_t(b.bits(4));
        parser->lineBits = uint8_t(b.bits(4));
        if (bitPosition(r) - before != int64_t(b.used))
            parser->overrun = 1;
        // Zero makes getShapeRecord skip its own check, which measures from the start of the
        // record and would not match.
        b.used = 0;
    }
    return flags;
}

} // namespace

// Once overrun is set, each later call returns -1 at once. The widths fillBits and lineBits must
// be set before the first record, as getStyles does not read them.
int32_t VZGLShapeParser_getShapeRecord(VZGLShapeParser* parser, VZGLShapeListSet* set,
    VZGLCurve* curve, uint32_t* fillBase, uint32_t* lineBase)
{
    if (parser->overrun)
        return -1;
    BitCounter b{parser->reader};
    const int64_t before = bitPosition(parser->reader);
    int32_t rc = readRecord(parser, set, curve, fillBase, lineBase, b, before);
    // A record asking for 20 bits with 12 left moves the reader by fewer than 20, and the mismatch
    // marks the data as cut short.
    if (b.used != 0 && bitPosition(parser->reader) - before != int64_t(b.used))
        parser->overrun = 1;
    if (parser->overrun)
        rc = -1;
    return rc;
}
