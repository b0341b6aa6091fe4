// Shape records to edges and fill styles: style arrays (fill, gradient, bitmap and line
// styles, skipped for clip layers), the edge and style-change records, scale-9 grids and morph
// shapes interpolated at a ratio.
#include "HNShapeParser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "HNBitmapFill.h"
#include "HNBitmapPixels.h"
#include "HNGradient.h"

namespace {

// Turns a bit-packed shape into curves for an edge list and a stroker, in device coordinates. A
// caller runs HNShapeParser_initialize, sets the option fields, then calls HNShapeParser_makeEdges
// or HNShapeParser_makeMorphEdges and finally HNShapeParser_finalize. Both builders load the style
// arrays, then loop over HNShapeParser_getShapeRecord, which moves the pen and updates the style
// indexes that the loop uses to choose fills and strokes. Byte-level style reading reports
// exhausted data through the target's abort callback, while bit-level reading sets the overrun
// flag, which ends the loops. Fill styles are created in the target's list and the parser's arrays
// hold pointers to them.
constexpr int32_t kBadData = -8;
constexpr int kCurveBuffer = 256;

void abortPlayer(HNShapeParser* p)
{
    // The callback is optional. Without it the failure still reaches the caller through the return
    // value of the function that called this.
    if (p->target.abort)
        p->target.abort(p->target.context, kBadData);
}

bool atEnd(const HNShapeParser* p) { return p->reader.cur >= p->reader.end; }

// Real bits still unread; a read beyond them marks the parser overrun (the reader gives zeros).
uint64_t available(const HNShapeParser* p)
{
    const YLSWFParser& r = p->reader;
    // The reader has already moved cur past the byte it is taking bits from, so that byte's
    // remaining bits are added separately: 2 whole bytes and 3 bits left give 19.
    return uint64_t(r.cur < r.end ? r.end - r.cur : 0) * 8 + r.bitsLeft;
}
uint32_t bits(HNShapeParser* p, uint32_t n)
{
    // The test must come before the read, because the read itself changes the number of bits left.
    if (available(p) < n)
        p->overrun = 1;
    return p->reader.getBits(n);
}
int32_t sbits(HNShapeParser* p, uint32_t n)
{
    if (available(p) < n)
        p->overrun = 1;
    return p->reader.getSbits(n);
}

void skipBytes(HNShapeParser* p, uint32_t n)
{
    YLSWFParser& r = p->reader;
    // Stops at the end instead of passing it, so a later atEnd test still catches a skip that was
    // too long. Needs cur <= end, or the unsigned difference would wrap.
    r.cur = uint32_t(r.end - r.cur) > n ? r.cur + n : r.end;
}

// start + (end - start) * ratio, rounded to nearest, ratio in 16.16.
inline int32_t lerp(int32_t a, int32_t b, int32_t ratio)
{
    // The product is 64-bit because a coordinate difference times a 16.16 ratio does not fit in
    // 32. From 10 to 21 at ratio 0x8000, 11 * 32768 + 32768 is 393216, which shifts down to 6 and
    // gives 16. The sum is unsigned so that extreme coordinates wrap instead of overflowing a
    // signed integer.
    int64_t d = (int64_t(b) - a) * ratio;
    return int32_t(uint32_t(a) + uint32_t(int32_t((d + 0x8000) >> 16)));
}

// A style array count: one byte, 255 escaping to a 16-bit count.
uint32_t readCount(HNShapeParser* p)
{
    uint32_t n = p->reader.getU8();
    if (n == 255)
        n = p->reader.getU16();
    return n;
}

void readMatrix(HNShapeParser* p, bool morph, YLMatrix* m)
{
    p->reader.getMatrix(m);
    // A morph stores the end matrix directly after the start matrix, so both must be read here to
    // leave the reader at the next field.
    if (morph) {
        YLMatrix end;
        p->reader.getMatrix(&end);
        HNMatrix_interpolate(m, &end, p->ratio, m);
    }
}

HNPoint transform(const HNShapeParser* p, const HNPoint& pen, const HNShapeScale9* grid)
{
    HNPoint out;
    if (grid && grid->pointMatrix) {
        // The callback adjusts a copy, so p->matrix stays the same for the next point.
        YLMatrix m = p->matrix;
        grid->pointMatrix(grid->context, &pen, &m);
        HNMatrix_transformPoint(&m, &pen, &out);
    } else {
        HNMatrix_transformPoint(&p->matrix, &pen, &out);
    }
    return out;
}

void readColour2(HNShapeParser* p, bool morph, HNColor2* out)
{
    p->reader.getColor2(out, p->colorsHaveAlpha);
    if (morph) {
        HNColor2 end;
        p->reader.getColor2(&end, p->colorsHaveAlpha);
        HNColor2_interpolate(out, &end, p->ratio, out);
    }
}

} // namespace

HNFillStyle* HNShapeParser_getFillStyle(HNShapeParser* p, int32_t n, bool morph)
{
    HNShapeTarget& t = p->target;
    // The key is styleBase + n, so styles from a later array in the same shape do not collide with
    // earlier ones. The entry is added before its record is read and stays in the list if reading
    // then fails.
    HNFillStyle* style
        = HNFillStyleList_addFillStyle(t.fillStyles, t.heap, t.raster, uint32_t(p->styleBase + n));
    if (!style)
        return nullptr;
    uint8_t type = p->reader.getU8();
    // Bit 0x10 selects a gradient, 0x40 a bitmap, and neither a solid colour. The gradient bit is
    // tested first, here and in skipFillStyle, so both take the same path for the same byte.
    if (type & 0x10) {
        auto* d = static_cast<HNFillStyleDataGradient*>(
            YLMemoryManager::allocClear(t.heap, sizeof(HNFillStyleDataGradient)));
        if (!d)
            return nullptr;
        YLMatrix gm;
        readMatrix(p, morph, &gm);
        uint8_t g = p->reader.getU8();
        uint32_t count = g & 15;
        // The low four bits hold the stop count, the next two the interpolation and the top two
        // the spread: 0x53 means 3 stops, interpolation 1, spread 1. Without styles2 the upper
        // bits are ignored and both modes stay 0 from the cleared allocation.
        if (p->styles2) {
            d->gradient.spreadMode = uint8_t(g >> 6);
            d->gradient.interpolationMode = uint8_t((g >> 4) & 3);
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t ratio = p->reader.getU8();
            HNColor colour;
            p->reader.getColor(&colour, p->colorsHaveAlpha);
            bool translucent = colour.alpha != 255;
            if (morph) {
                uint8_t endRatio = p->reader.getU8();
                HNColor endColour;
                p->reader.getColor(&endColour, p->colorsHaveAlpha);
                // A morph counts as translucent if either end colour is, whatever the ratio.
                translucent = translucent || endColour.alpha != 255;
                ratio = uint8_t(lerp(ratio, endRatio, p->ratio));
                HNColor_interpolate(&colour, &endColour, p->ratio, &colour);
            }
            // The test comes after the reads so the stream position stays right for what follows.
            // A dropped stop does not affect translucency either.
            if (i >= uint32_t(kHNGradientMaxRecords))
                continue; // read and dropped
            d->gradient.ratios[i] = ratio;
            d->gradient.colours[i] = colour;
            if (translucent)
                style->translucent = 1;
        }
        d->gradient.count = uint8_t(std::min<uint32_t>(count, kHNGradientMaxRecords));
        if (type == kHNGradientFocal) {
            d->gradient.focalPoint = int16_t(p->reader.getU16());
            if (morph)
                p->reader.getU16();
        }
        // Shape records must follow the styles, so using up the last byte here already counts as
        // bad data. The gradient has not been attached to the style yet, so it has to be freed
        // here.
        if (atEnd(p)) {
            YLMemoryManager::free(d);
            abortPlayer(p);
            return nullptr;
        }
        HNFillStyle_makeGradient(style, type, d, &gm, &p->matrix, &p->cxform);
        return style;
    }
    if (type & 0x40) {
        uint16_t id = p->reader.getU16();
        uint8_t version = 0;
        HNBitmapPixels* bitmap = t.lookupBitmap ? t.lookupBitmap(t.context, id, &version) : nullptr;
        YLMatrix bm;
        readMatrix(p, morph, &bm);
        if (bitmap) {
            // Bit 2 of the type turns smoothing off. For versions up to 7 the raster's quality
            // decides it and the stored bit is overridden: 0x40 becomes 0x42 unless bestQuality is
            // set. forceSmoothing is applied afterwards, so it wins and gives 0x40 again.
            if (version <= 7)
                type = t.raster->bestQuality ? uint8_t(type & ~2) : uint8_t(type | 2);
            if (p->forceSmoothing)
                type = uint8_t(type & ~2);
            HNFillStyle_makeBitmap(style, type, bitmap, &bm, &p->matrix, &p->cxform);
        } else {
            // No bitmap behind the id: a style that paints nothing.
            style->colour = HNColor2{0, 0, 0, 0};
            HNFillStyle_makeSolid(style, nullptr);
        }
    } else {
        readColour2(p, morph, &style->colour);
        HNFillStyle_makeSolid(style, &p->cxform);
    }
    if (atEnd(p)) {
        abortPlayer(p);
        return nullptr;
    }
    return style;
}

int32_t HNShapeParser_getLineStyle(HNShapeParser* p, HNLineStyle* line, int32_t n, bool morph)
{
    HNShapeTarget& t = p->target;
    const int32_t q = t.raster->qualityShift;
    int32_t width = p->reader.getU16();
    if (morph)
        width = uint16_t(lerp(width, p->reader.getU16(), p->ratio));
    uint16_t flags = p->styles2 ? p->reader.getU16() : 0;
    // The style keeps a pointer to the parser's matrix, so a line style, or a copy of it, can be
    // used only while the parser exists.
    line->style = HNStrokerStyle{flags, 0, &p->matrix, width};
    line->thickness = HNStroker_makeThickness(&line->style, q);
    if (p->styles2 && t.bounds) {
        // Grows the bounds by the amount the real thickness exceeds the whole-pixel width, in
        // subpixels. With width 30 and q 2 the nominal part is (30 / 20) << 2 = 4, so a thickness
        // of 6 expands the rectangle by 2.
        int32_t excess = line->thickness - ((width / 20) << q);
        if (excess > 0)
            HNRect_expand(t.bounds, excess);
    }
    // The miter limit is 8.8 fixed point and just its whole part is kept: 0x0380 gives 3. Without
    // styles2 flags is 0, so neither this field nor the fill branch below is read.
    if (flags & 0x20)
        line->style.miterLimit = p->reader.getU16() >> 8;
    HNFillStyle* fill;
    if (p->styles2 && (flags & 0x08)) {
        fill = HNShapeParser_getFillStyle(p, n, morph);
    } else {
        fill = HNFillStyleList_addFillStyle(
            t.fillStyles, t.heap, t.raster, uint32_t(p->styleBase + n));
        HNColor2 colour;
        // The colour is read even if the style could not be created. The null fill then makes the
        // function return 0.
        readColour2(p, morph, &colour);
        if (fill) {
            fill->colour = colour;
            HNFillStyle_makeSolid(fill, &p->cxform);
        }
    }
    line->fill = fill;
    if (atEnd(p)) {
        abortPlayer(p);
        return 0;
    }
    return fill ? 1 : 0;
}

namespace {

// Clip layers: style records are skipped, not made.
void skipFillStyle(HNShapeParser* p, bool morph)
{
    uint8_t type = p->reader.getU8();
    YLMatrix m;
    const uint32_t colour = p->colorsHaveAlpha ? 4 : 3;
    if (type & 0x10) {
        // A matrix has a variable bit length, so it has to be parsed to find where it ends.
        readMatrix(p, morph, &m);
        uint32_t count = p->reader.getU8() & 15;
        // Each stop is a ratio byte and a colour, doubled for a morph: 3 stops with alpha in a
        // morph take 3 * 5 * 2 = 30 bytes.
        skipBytes(p, count * (1 + colour) * (morph ? 2 : 1));
        if (type == kHNGradientFocal)
            skipBytes(p, morph ? 4 : 2);
    } else if (type & 0x40) {
        skipBytes(p, 2);
        readMatrix(p, morph, &m);
    } else {
        skipBytes(p, colour * (morph ? 2 : 1));
    }
}

bool skipLineStyle(HNShapeParser* p, bool morph)
{
    const uint32_t colour = (p->colorsHaveAlpha ? 4 : 3) * (morph ? 2 : 1);
    // Has to consume the same fields in the same order as HNShapeParser_getLineStyle: width,
    // flags, miter limit, then fill or colour. A field added to one must be added to the other.
    skipBytes(p, morph ? 4 : 2);
    if (p->styles2) {
        uint16_t flags = p->reader.getU16();
        if (flags & 0x20)
            skipBytes(p, 2);
        if (flags & 0x08)
            skipFillStyle(p, morph);
        else
            skipBytes(p, colour);
    } else {
        skipBytes(p, colour);
    }
    if (atEnd(p)) {
        abortPlayer(p);
        return false;
    }
    return true;
}

// Makes room for `count` entries after entry 0; the old contents are not kept.
template <class T>
bool reserve(HNShapeParser* p, T** array, uint16_t* capacity, T* inlineStore, uint32_t count)
{
    // Slot 0 stands for "no style", so n styles need n + 1 slots.
    if (*capacity >= count + 1)
        return true;
    auto* grown = static_cast<T*>(YLMemoryManager::alloc(p->target.heap, (count + 1) * sizeof(T)));
    if (!grown)
        return false;
    // The inline store is part of the parser and must not be freed. The old array is released
    // after the new one exists, so a failed allocation leaves the parser as it was. A count of
    // 65535 needs 65536 slots, which is recorded as 65535; the same count then allocates again
    // next time.
    if (*array != inlineStore)
        YLMemoryManager::free(*array);
    *array = grown;
    *capacity = uint16_t(std::min<uint32_t>(count + 1, 0xFFFF));
    return true;
}

} // namespace

// Reads the fill array, then the line array, replacing the parser's current ones. Returns 0 when
// memory or data runs out, and the arrays may then be partly filled.
int32_t HNShapeParser_getStyles(HNShapeParser* p, bool morph, bool maskMode)
{
    uint32_t fillCount = readCount(p);
    if (!reserve(p, &p->fills, &p->fillCapacity, p->fillStore, fillCount))
        return 0;
    // Index 0 in a shape record means no fill, so the null entry lets callers look up an index
    // without testing for 0.
    p->fills[0] = nullptr;
    p->fillCount = int32_t(fillCount);
    for (uint32_t i = 1; i <= fillCount; ++i) {
        if (maskMode) {
            skipFillStyle(p, morph);
            continue;
        }
        p->fills[i] = HNShapeParser_getFillStyle(p, int32_t(i), morph);
        if (!p->fills[i])
            return 0;
    }
    uint32_t lineCount = readCount(p);
    if (!reserve(p, &p->lines, &p->lineCapacity, p->lineStore, lineCount))
        return 0;
    // The cleared entry has a null fill, which the edge loops take as no stroke.
    std::memset(static_cast<void*>(&p->lines[0]), 0, sizeof(HNLineStyle));
    p->lineCount = int32_t(lineCount);
    for (uint32_t j = 1; j <= lineCount; ++j) {
        if (maskMode) {
            if (!skipLineStyle(p, morph))
                return 0;
            continue;
        }
        std::memset(static_cast<void*>(&p->lines[j]), 0, sizeof(HNLineStyle));
        if (!HNShapeParser_getLineStyle(p, &p->lines[j], int32_t(fillCount + j), morph))
            return 0;
    }
    if (maskMode) {
        HNShapeTarget& t = p->target;
        // A clip layer needs coverage, not colours, so one mask fill serves for each fill index.
        // An existing head of the list is reused, which lets later style arrays share the same
        // mask.
        HNFillStyle* mask = *t.fillStyles;
        if (!mask)
            mask = HNFillStyleList_addMaskFillStyle(t.fillStyles, t.heap, t.raster);
        for (uint32_t i = 1; i <= fillCount; ++i)
            p->fills[i] = mask;
        // Cleared line styles have no fill, so strokes add nothing to a mask.
        for (uint32_t j = 1; j <= lineCount; ++j)
            std::memset(static_cast<void*>(&p->lines[j]), 0, sizeof(HNLineStyle));
    }
    return 1;
}

// 0 for an edge (in `curve`), the five flags of a style-change record, -1 at the end.
int32_t HNShapeParser_getShapeRecord(
    HNShapeParser* p, HNCurve* curve, bool maskMode, const HNShapeScale9* grid)
{
    if (bits(p, 1)) {
        // The curve starts at the transformed end of the previous one, so neighbouring edges share
        // exactly the same point and leave no gap.
        curve->x0 = p->last.x;
        curve->y0 = p->last.y;
        const bool straight = bits(p, 1) != 0;
        // Four bits plus 2 give delta widths from 2 to 17 bits.
        const uint32_t n = bits(p, 4) + 2;
        auto move = [p](int32_t dx, int32_t dy) {
            // The pen stays in shape space, while last is in device space. Unsigned addition makes
            // extreme deltas wrap instead of overflowing.
            p->pen.x = int32_t(uint32_t(p->pen.x) + uint32_t(dx));
            p->pen.y = int32_t(uint32_t(p->pen.y) + uint32_t(dy));
        };
        HNPoint end;
        if (straight) {
            int32_t dx = 0, dy = 0;
            // One bit says both deltas are present. If it is 0, a second bit picks a vertical line
            // (1) or a horizontal one (0).
            if (bits(p, 1)) {
                dx = sbits(p, n);
                dy = sbits(p, n);
            } else if (bits(p, 1)) {
                dy = sbits(p, n);
            } else {
                dx = sbits(p, n);
            }
            move(dx, dy);
            end = transform(p, p->pen, grid);
            // A straight edge gets its midpoint as control point, so it can be treated as a curve,
            // which makes mixing it with a real curve in a morph work. The 64-bit sum avoids
            // overflow.
            curve->cx = int32_t((int64_t(curve->x0) + end.x) / 2);
            curve->cy = int32_t((int64_t(curve->y0) + end.y) / 2);
        } else {
            // Separate declarators are evaluated left to right, so x is read before y. Passing
            // both reads as arguments of one call would lose that order.
            int32_t cdx = sbits(p, n), cdy = sbits(p, n);
            move(cdx, cdy);
            HNPoint control = transform(p, p->pen, grid);
            curve->cx = control.x;
            curve->cy = control.y;
            // The anchor deltas are relative to the control point, which is why the pen was moved
            // there first.
            int32_t adx = sbits(p, n), ady = sbits(p, n);
            move(adx, ady);
            end = transform(p, p->pen, grid);
        }
        curve->x1 = end.x;
        curve->y1 = end.y;
        curve->straight = straight ? 1 : 0;
        p->last = end;
        return 0;
    }
    // The fields follow in the order of the tests below: move, fill 0, fill 1, line, new styles.
    // Changing that order would misread the stream.
    const int32_t flags = int32_t(bits(p, 5));
    if (flags == 0)
        return -1;
    if (flags & 0x01) {
        const uint32_t m = bits(p, 5);
        const int32_t x = sbits(p, m), y = sbits(p, m);
        // A move is absolute in shape space, not relative to the pen.
        p->pen = HNPoint{x, y};
        p->last = transform(p, p->pen, grid);
    }
    if (flags & 0x02)
        p->fill0Index = int32_t(bits(p, p->fillBits));
    if (flags & 0x04)
        p->fill1Index = int32_t(bits(p, p->fillBits));
    if (flags & 0x08)
        p->lineIndex = int32_t(bits(p, p->lineBits));
    if (flags & 0x10) {
        // Must run before the counts are replaced. After 3 fills and 2 lines the base rises by 5,
        // so the next fill 1 gets key 6, just past keys 1 to 5.
        p->styleBase += p->fillCount + p->lineCount;
        if (!HNShapeParser_getStyles(p, false, maskMode))
            return -1;
        p->reader.alignByte();
        // The indexes above were read with the old widths. The new widths apply from the next
        // record on.
        p->fillBits = uint8_t(bits(p, 4));
        p->lineBits = uint8_t(bits(p, 4));
    }
    // Indexes are checked against the newest arrays, including ones kept from earlier records.
    // Four index bits can say 15 when there are 3 styles; such a record ends the shape with the
    // indexes set to 0, so callers can index the arrays without a check.
    if (p->fill0Index <= p->fillCount && p->fill1Index <= p->fillCount
        && p->lineIndex <= p->lineCount)
        return flags;
    p->fill0Index = p->fill1Index = p->lineIndex = 0;
    return -1;
}

namespace {

// A stroke under a scale-9 grid keeps its unscaled width.
void unscaledThickness(HNStroker* s, const HNLineStyle& line, int32_t q)
{
    // Widths are in twentieths of a pixel, so 20 >> q is the width of one subpixel. With q 2 that
    // is 5, and a width of 40 gives (40 * 13107 + 32768) >> 16 = 8 subpixels. If q is large enough
    // to make the divisor 0, the width is used as it is.
    const int32_t div = 20 >> q;
    const int32_t quotient = div > 0 ? 65536 / div : 65536;
    int32_t t = int32_t((int64_t(line.style.width) * quotient + 0x8000) >> 16);
    if (t == 0)
        t = 1;
    s->thickness = std::max<int32_t>(t, s->unit);
    s->thick = s->thickness > 3 ? 1 : 0;
}

// Holds the outline collected since the last fill decision under a scale-9 grid. Because count
// goes back to 0 after 256 curves, any is needed to tell a full buffer from an empty one.
struct CurveBuffer {
    HNCurve curves[kCurveBuffer];
    uint8_t count = 0; // wraps at 256
    bool any = false;
};

// Under a scale-9 grid a non-solid fill follows the scale of the grid cell that holds the
// outline it painted since the last decision.
void adjustFillMatrix(HNShapeParser* p, CurveBuffer* buffer, const HNShapeScale9* grid)
{
    HNFillStyle* fill = p->maker.fill0;
    if (!fill || fill->kind == kHNFillSolid)
        return;
    YLRect box{0, 0, 0, 0};
    if (buffer->any) {
        const int n = buffer->count == 0 ? kCurveBuffer : buffer->count;
        box = YLRect{
            buffer->curves[0].x0, buffer->curves[0].y0, buffer->curves[0].x0, buffer->curves[0].y0};
        for (int i = 0; i < n; ++i) {
            HNPoint e{buffer->curves[i].x1, buffer->curves[i].y1};
            box.xmin = std::min(box.xmin, e.x), box.xmax = std::max(box.xmax, e.x);
            box.ymin = std::min(box.ymin, e.y), box.ymax = std::max(box.ymax, e.y);
        }
    }
    // Gives the cell index on one axis, or -1 when the span crosses a grid line. With lines at 100
    // and 200, the span 20..90 is 0, 120..180 is 1, 210..260 is 2 and 90..120 is -1.
    auto cell = [](int32_t lo, int32_t hi, int32_t first, int32_t second) {
        if (hi <= first)
            return 0;
        if (lo >= first && hi <= second)
            return 1;
        if (lo >= second)
            return 2;
        return -1;
    };
    const int col = cell(box.xmin, box.xmax, grid->left, grid->right);
    const int row = cell(box.ymin, box.ymax, grid->top, grid->bottom);
    // An outline that crosses cells has no single scale, so its fill keeps the matrix it has.
    if (col >= 0 && row >= 0) {
        YLMatrix m{grid->xScale[col], 0, 0, grid->yScale[row],
            int32_t(uint32_t(p->matrix.tx) + uint32_t(grid->xOffset[col])),
            int32_t(uint32_t(p->matrix.ty) + uint32_t(grid->yOffset[row]))};
        HNFillStyle_updateMatrix(fill, &m);
    }
    buffer->count = 0;
    buffer->any = false;
}

void setFills(HNShapeParser* p, HNFillStyle* f0, HNFillStyle* f1)
{
    const uint8_t oneSided
        = p->windingFill ? uint8_t(kHNFillRuleNonZero) : uint8_t(kHNFillRuleEvenOdd);
    // Two fills separate their areas by the side of each edge. A single fill goes into fill0
    // whichever side it came from, and the winding or even-odd rule decides what is inside.
    if (f0 && f1) {
        p->maker.fill0 = f0;
        p->maker.fill1 = f1;
        p->maker.fillRule = kHNFillRuleTwoSided;
    } else {
        p->maker.fill0 = f0 ? f0 : f1;
        p->maker.fill1 = nullptr;
        p->maker.fillRule = oneSided;
    }
}

} // namespace

void HNShapeParser_initialize(HNShapeParser* parser, const uint8_t* data, uint32_t length,
    const YLMatrix* matrix, const HNShapeTarget* target)
{
    // Zeroing also sets the options, ratio, indexes and overrun flag to 0, so callers must set the
    // options after this call.
    std::memset(static_cast<void*>(parser), 0, sizeof(*parser));
    parser->reader.init(data, length);
    parser->reader.tagEnd = data + length;
    parser->matrix = *matrix;
    parser->target = *target;
    HNEdgeMaker_initialize(&parser->maker, target->heap, nullptr, kHNFillRuleTwoSided);
    HNCxform_initialize(&parser->cxform);
    // These pointers lead into the parser itself, so a plain copy of the struct would still refer
    // to the original's stores.
    parser->fills = parser->fillStore;
    parser->lines = parser->lineStore;
    parser->fillCapacity = kHNShapeInlineStyles;
    parser->lineCapacity = kHNShapeInlineStyles;
    // The pen starts at the shape's origin, which the matrix maps to its translation.
    parser->last = HNPoint{matrix->tx, matrix->ty};
}

int32_t HNShapeParser_makeEdges(
    HNShapeParser* p, bool readStyles, bool maskMode, const HNShapeScale9* grid)
{
    HNRaster* raster = p->target.raster;
    const int32_t q = raster->qualityShift;
    CurveBuffer* buffer = nullptr;
    if (grid) {
        // The allocation is raw memory, so the placement new below is needed to give count and any
        // their start values.
        buffer = static_cast<CurveBuffer*>(
            YLMemoryManager::alloc(p->target.heap, sizeof(CurveBuffer)));
        if (!buffer)
            grid = nullptr; // built without the grid
        else
            new (buffer) CurveBuffer();
    }
    // Frees the buffer on each return path, including the early one when styles fail. A null
    // buffer is ignored.
    struct Release {
        CurveBuffer* b;
        ~Release()
        {
            if (b)
                YLMemoryManager::free(b);
        }
    } release{buffer};
    p->maker.list = p->target.edges;
    HNStroker stroker;
    HNStroker_initialize(&stroker, p->target.heap, p->target.edges, q, raster->clearThinLine);
    if (readStyles && !HNShapeParser_getStyles(p, false, maskMode))
        return 0;
    p->reader.alignByte();
    p->fillBits = uint8_t(bits(p, 4));
    p->lineBits = uint8_t(bits(p, 4));
    p->maker.fill0 = p->maker.fill1 = nullptr;
    bool fillActive = false, strokeActive = false;
    HNLineStyle line{}; // the current line style (the array may move on new styles)
    while (!p->overrun) {
        HNCurve curve{};
        const int32_t r = HNShapeParser_getShapeRecord(p, &curve, maskMode, grid);
        // A record that ran past the data was partly made of zeros, so it is dropped instead of
        // drawn.
        if (p->overrun)
            break;
        if (r == 0) {
            if (fillActive)
                HNEdgeMaker_addCurve(&p->maker, &curve);
            if (strokeActive) {
                if (grid)
                    unscaledThickness(&stroker, line, q);
                HNStroker_addCurve(&stroker, &curve);
            }
            if (grid && fillActive) {
                buffer->curves[buffer->count++] = curve;
                buffer->any = true;
            }
            continue;
        }
        // Has to run before setFills. The record may already have replaced p->fills, but
        // maker.fill0 still points to the fill that painted the buffered curves.
        if (grid && (r == -1 || (r & 0x10)))
            adjustFillMatrix(p, buffer, grid);
        if (r == -1) {
            if (strokeActive)
                HNStroker_end(&stroker);
            return 1;
        }
        if (r & 0x06) {
            HNFillStyle* f0 = p->fills[p->fill0Index];
            HNFillStyle* f1 = p->fills[p->fill1Index];
            setFills(p, f0, f1);
            fillActive = f0 || f1;
        }
        // A move (0x01) starts a new contour, so the stroke is ended and begun again even if the
        // line style is the same. Otherwise separate contours would be joined.
        if (r & 0x09) {
            if (strokeActive)
                HNStroker_end(&stroker);
            line = p->lines[p->lineIndex];
            strokeActive = line.fill != nullptr;
            if (strokeActive) {
                HNStroker_begin(&stroker, &line.style, line.fill);
                if (grid)
                    unscaledThickness(&stroker, line, q);
            }
        }
    }
    // Reached when the data ran out before an end record. Edges added so far stay in the target's
    // list.
    return 0;
}

int32_t HNShapeParser_makeMorphEdges(HNShapeParser* p, bool maskMode)
{
    HNRaster* raster = p->target.raster;
    const int32_t q = raster->qualityShift;
    p->maker.list = p->target.edges;
    HNStroker stroker;
    HNStroker_initialize(&stroker, p->target.heap, p->target.edges, q, raster->clearThinLine);
    const uint32_t offset = p->reader.getU32();
    // The offset counts from just after its own field, and at least one byte has to remain for the
    // end shape.
    if (uint64_t(p->reader.end - p->reader.cur) <= offset)
        return 0;
    const uint8_t* endShape = p->reader.cur + offset;
    // A second parser walks the end shape in step with the first. It has no styles of its own,
    // since the style arrays before the start shape already hold both ends of each value.
    HNShapeParser second;
    HNShapeParser_initialize(
        &second, endShape, uint32_t(p->reader.end - endShape), &p->matrix, &p->target);
    second.windingFill = p->windingFill;
    second.forceSmoothing = p->forceSmoothing;
    second.styles2 = p->styles2;
    second.colorsHaveAlpha = p->colorsHaveAlpha;
    second.reader.alignByte();
    second.fillBits = uint8_t(bits(&second, 4));
    second.lineBits = uint8_t(bits(&second, 4));

    int32_t result = 0;
    if (HNShapeParser_getStyles(p, true, maskMode)) {
        p->reader.alignByte();
        p->fillBits = uint8_t(bits(p, 4));
        p->lineBits = uint8_t(bits(p, 4));
        p->maker.fill0 = p->maker.fill1 = nullptr;
        bool fillActive = false, strokeActive = false;
        const uint8_t oneSided
            = p->windingFill ? uint8_t(kHNFillRuleNonZero) : uint8_t(kHNFillRuleEvenOdd);
        while (true) {
            HNCurve curve{};
            const int32_t r = HNShapeParser_getShapeRecord(p, &curve, maskMode, nullptr);
            if (p->overrun)
                break;
            if (r == -1) {
                if (strokeActive)
                    HNStroker_end(&stroker);
                result = 1;
                break;
            }
            if (r == 0) {
                // The end shape may have a style-change record, such as a move, before its
                // matching edge, so one non-edge record is skipped. If there is still no edge,
                // target keeps the copied start curve and the edge does not morph.
                HNCurve target = curve;
                int32_t r2 = HNShapeParser_getShapeRecord(&second, &target, maskMode, nullptr);
                if (r2 != 0)
                    r2 = HNShapeParser_getShapeRecord(&second, &target, maskMode, nullptr);
                HNCurve mixed;
                mixed.x0 = lerp(curve.x0, target.x0, p->ratio);
                mixed.y0 = lerp(curve.y0, target.y0, p->ratio);
                mixed.cx = lerp(curve.cx, target.cx, p->ratio);
                mixed.cy = lerp(curve.cy, target.cy, p->ratio);
                mixed.x1 = lerp(curve.x1, target.x1, p->ratio);
                mixed.y1 = lerp(curve.y1, target.y1, p->ratio);
                // The mix is straight when both ends are. A line paired with a curve bends
                // gradually from its midpoint control.
                mixed.straight = curve.straight && target.straight ? 1 : 0;
                if (fillActive)
                    HNEdgeMaker_addCurve(&p->maker, &mixed);
                if (strokeActive)
                    HNStroker_addCurve(&stroker, &mixed);
                continue;
            }
            if (r & 0x06) {
                HNFillStyle* f0 = p->fills[p->fill0Index];
                HNFillStyle* f1 = p->fills[p->fill1Index];
                // The same style on both sides, or none, is reduced to one fill with the one-sided
                // rule. Otherwise a fill 1 selects the two-sided rule.
                if (f0 == f1) {
                    f1 = nullptr;
                    p->maker.fillRule = oneSided;
                } else {
                    p->maker.fillRule = f1 ? uint8_t(kHNFillRuleTwoSided) : oneSided;
                }
                p->maker.fill0 = f0;
                p->maker.fill1 = f1;
                fillActive = f0 || f1;
            }
            if (r & 0x09) {
                if (strokeActive)
                    HNStroker_end(&stroker);
                const HNLineStyle& line = p->lines[p->lineIndex];
                // An interpolated width can give no thickness, and then nothing is stroked.
                strokeActive = line.fill && HNStroker_makeThickness(&line.style, q) > 0;
                if (strokeActive)
                    HNStroker_begin(&stroker, &line.style, line.fill);
            }
        }
    }
    HNShapeParser_finalize(&second);
    return result;
}

void HNShapeParser_finalize(HNShapeParser* parser)
{
    // Frees just the pointer arrays that came from the heap; the fill styles stay in the target's
    // list. Resetting the pointers below makes a second call free nothing.
    if (parser->fills != parser->fillStore)
        YLMemoryManager::free(parser->fills);
    if (parser->lines != parser->lineStore)
        YLMemoryManager::free(parser->lines);
    parser->fills = parser->fillStore;
    parser->lines = parser->lineStore;
}
