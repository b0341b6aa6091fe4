// Gradient fills: making the fill, the shared ramp cache and painting by type and spread.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "HNBitmapFill.h"
#include "HNRaster.h"

namespace {

// The ramp has 257 entries, 0 to 256 inclusive, so 256 is a valid index and not one past the end.
inline int32_t clampEntry(int32_t p) { return p < 0 ? 0 : (p > 256 ? 256 : p); }

// Clamping here lets callers pass positions outside the ramp, as the padding branch of the linear
// fill does for everything past the end.
inline HNColor2 rampColour(const HNGradientRamp* ramp, int32_t i)
{
    return ramp->colours[clampEntry(i)];
}

inline int32_t positiveMod(int32_t p, int32_t period)
{
    // The C++ remainder takes the sign of the dividend, so -1 % 512 is -1 and is lifted to 511.
    int32_t r = p % period;
    return r < 0 ? r + period : r;
}

// Reduces p into (0, period] when above it, and a negative p by the mask.
inline int32_t wrapInto(int32_t p, int32_t period)
{
    // The mask equals a modulo only when period is a power of two, which holds for all callers
    // here. With period 512, -1 becomes 511 and -512 becomes 0.
    if (p < 0)
        return p & (period - 1);
    // The shift by one keeps period itself instead of folding it to 0: with period 256, 256 stays
    // 256 and 257 becomes 1. Repeating fills can therefore show the last ramp entry.
    if (p > period)
        return (p - 1) % period + 1;
    return p;
}

// The cast is unchecked, so the style must be a gradient style. The result may be null, and
// callers test for it.
HNFillStyleDataGradient* dataOf(const HNFillStyle* style)
{
    return static_cast<HNFillStyleDataGradient*>(style->data);
}

// Builds the matrix from device pixels back to gradient space. It reads the gradient matrix
// already stored in the data and the raster's current quality shift, so it has to run again when
// either the shape matrix or the quality changes.
void computeInverse(HNFillStyle* style, const YLMatrix* shapeMatrix)
{
    HNFillStyleDataGradient* d = dataOf(style);
    int q = style->raster->qualityShift;
    YLMatrix shape = *shapeMatrix;
    // At a quality shift of q the shape matrix is scaled by 1/2^q, so that the inverse takes whole
    // pixels, which is what mapPixel feeds it, and not sub-pixels.
    if (q > 0)
        HNMatrix_scale(&shape, 0x10000 >> q, &shape);
    // Translations gain 8 fraction bits to match the x * 256 and y * 256 that mapPixel multiplies
    // in. The shift goes through uint32_t because left-shifting a negative signed value is not
    // defined in older C++ standards.
    shape.tx = int32_t(uint32_t(shape.tx) << 8);
    shape.ty = int32_t(uint32_t(shape.ty) << 8);
    YLMatrix g = d->gradientMatrix;
    g.tx = int32_t(uint32_t(g.tx) << 8);
    g.ty = int32_t(uint32_t(g.ty) << 8);
    YLMatrix product;
    HNMatrix_multiply(&g, &shape, &product);
    HNMatrix_inverse(&product, &d->inverse);
}

// Turns the style into a solid fill when no gradient can be made. It drops the data pointer
// without freeing it, so a caller that still holds a record must free it first.
void fallback(HNFillStyle* style)
{
    style->ownsData = 0;
    style->kind = kHNFillSolid;
    style->data = nullptr;
    style->colour = HNColor2{0, 0, 255, 255};
    HNFillStyle_makeSolid(style, nullptr);
}

// 16.16 product rounded to nearest, kept here in line for the per-pixel colour.
inline int32_t mulRound(int32_t a, int32_t b) { return int32_t((int64_t(a) * b + 0x8000) >> 16); }

// Gradient coordinates of device pixel (x, y), in gradient units x 256.
inline void mapPixel(const YLMatrix& m, int32_t x, int32_t y, int32_t* u, int32_t* v)
{
    // The factor 256 gives the result 8 fraction bits. With m.a = 0x10000 one pixel to the right
    // adds 256 to u, which is the m.a >> 8 step the run fills use.
    int32_t X = x * 256, Y = y * 256;
    *u = mulRound(m.a, X) + (m.c ? mulRound(m.c, Y) : 0) + m.tx;
    *v = (m.b ? mulRound(m.b, X) : 0) + mulRound(m.d, Y) + m.ty;
}

// The data of a gradient run and the gradient position of its first pixel on the current
// row; null when the run paints nothing (empty, or no data or ramp).
const HNFillStyleDataGradient* startRun(
    const HNFillStyle* style, int32_t x0, int32_t x1, int32_t* u, int32_t* v)
{
    const HNFillStyleDataGradient* d = dataOf(style);
    // On this path u and v are left unset, so a caller must return before reading them.
    if (!d || !d->ramp || x1 <= x0)
        return nullptr;
    // The row comes from the raster and not from a parameter, so pixelRow has to be current before
    // a run is filled.
    mapPixel(d->inverse, x0, style->raster->pixelRow, u, v);
    return d;
}

// Folds an unbounded position into a ramp entry. With reflect, 300 gives 512 - 300 = 212 and -10
// gives 502, then 10. With repeat the result stays in 0 to 255, so 256 starts again at 0.
inline int32_t focalEntry(int32_t p, uint8_t spread)
{
    if (spread == kHNSpreadReflect) {
        int32_t r = positiveMod(p, 512);
        return r < 256 ? r : 512 - r;
    }
    if (spread == kHNSpreadRepeat)
        return positiveMod(p, 256);
    return clampEntry(p);
}

} // namespace

void HNCxform_applyGradient(const YLCxform* cx, HNGradient* gradient)
{
    // The record count is limited even when the transform changes nothing, as this comes before
    // the early return.
    if (gradient->count > kHNGradientMaxRecords)
        gradient->count = kHNGradientMaxRecords;
    if (cx->kind == 0)
        return;
    for (int i = 0; i < gradient->count; ++i) {
        // The transformed colour comes back packed in 32 bits and is unpacked from the lowest byte
        // up, in the member order of HNColor.
        uint32_t p = HNCxform_apply(cx, &gradient->colours[i]);
        gradient->colours[i]
            = HNColor{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    }
}

// Expands the colour records into 257 premultiplied colours, written to both entries and colours.
// Ratios are expected in ascending order, because the record index k only moves forward as i
// grows.
void HNGradient_buildRamp(const HNGradient* g, HNGradientRamp* ramp)
{
    const int n = g->count > kHNGradientMaxRecords ? kHNGradientMaxRecords : g->count;
    // Without records there is no first or last colour to extend, so the ramp becomes fully
    // transparent.
    if (n == 0) {
        std::memset(ramp->entries, 0, sizeof(ramp->entries));
        std::memset(static_cast<void*>(ramp->colours), 0, sizeof(ramp->colours));
        return;
    }
    const bool linear = g->interpolationMode == 1;
    uint8_t c[kHNGradientMaxRecords][4];
    for (int k = 0; k < n; ++k) {
        const HNColor& s = g->colours[k];
        // In linear mode the colour channels are blended in linear light and converted back
        // afterwards. Alpha is never converted.
        c[k][0] = linear ? HN_COLOR_S_TO_L[s.red] : s.red;
        c[k][1] = linear ? HN_COLOR_S_TO_L[s.green] : s.green;
        c[k][2] = linear ? HN_COLOR_S_TO_L[s.blue] : s.blue;
        c[k][3] = s.alpha;
    }
    int k = 0;
    for (int i = 0; i <= 256; ++i) {
        uint8_t* e = ramp->entries[i];
        // Moves to the pair of records around i. With ratios 0, 100, 100, 255, entry 100 still
        // ends the first blend, while entry 101 skips to the third record, so equal ratios make a
        // hard edge.
        while (k < n - 1 && i > g->ratios[k + 1])
            ++k;
        // Before the first ratio and after the last one the end colours are extended. A single
        // record also lands here, since k >= n - 1 holds at once, so k + 1 is not read beyond the
        // records.
        if (i <= g->ratios[0] || i > g->ratios[n - 1] || k >= n - 1) {
            const uint8_t* src = i <= g->ratios[0] ? c[0] : c[n - 1];
            std::memcpy(e, src, 4);
        } else {
            int32_t r0 = g->ratios[k], r1 = g->ratios[k + 1];
            // Equal ratios would divide by zero below. Equal colours need no blend, as it would
            // return the same value.
            if (r1 == r0 || std::memcmp(c[k], c[k + 1], 4) == 0) {
                std::memcpy(e, c[k], 4);
            } else {
                // Weighted by distance to the two ratios. From 100 at ratio 0 to 200 at ratio 200,
                // entry 50 gives (100 * 150 + 200 * 50) / 200 = 125.
                for (int ch = 0; ch < 4; ++ch)
                    e[ch] = uint8_t((c[k][ch] * (r1 - i) + c[k + 1][ch] * (i - r0)) / (r1 - r0));
            }
        }
        if (linear)
            for (int ch = 0; ch < 3; ++ch)
                e[ch] = HN_COLOR_L_TO_S[e[ch]];
        // Premultiplying has to come last: the tables convert plain channels, and alpha must
        // already be blended for this entry.
        for (int ch = 0; ch < 3; ++ch)
            e[ch] = uint8_t(HNColor_premulChannel(e[ch], e[3]));
        ramp->colours[i] = HNColor2{e[0], e[1], e[2], e[3]};
    }
}

// Looks for a record whose ramp would be identical. Type, spread, focal point and matrices are
// left out of the comparison because HNGradient_buildRamp does not read them, so a radial and a
// linear fill can share one ramp.
HNFillStyleDataGradient* HNFillStyleDataGradientCache_find(
    const HNFillStyleDataGradientCache* c, const HNFillStyleDataGradient* record)
{
    const HNGradient& g = record->gradient;
    for (int32_t i = 0; i < c->count; ++i) {
        const HNGradient& h = c->items[i]->gradient;
        if (h.interpolationMode != g.interpolationMode || h.count != g.count)
            continue;
        bool same = true;
        for (int k = g.count - 1; k >= 0 && same; --k)
            same = h.ratios[k] == g.ratios[k]
                && std::memcmp(&h.colours[k], &g.colours[k], sizeof(HNColor)) == 0;
        if (same)
            return c->items[i];
    }
    return nullptr;
}

// Stores a bare pointer; the record stays owned by its style, which must take it out again before
// freeing it.
void HNFillStyleDataGradientCache_add(
    HNFillStyleDataGradientCache* c, HNFillStyleDataGradient* record)
{
    if (c->count == c->capacity) {
        auto* items = static_cast<HNFillStyleDataGradient**>(YLMemoryManager::realloc(
            c->heap, c->items, uint32_t(c->capacity + 16) * sizeof(HNFillStyleDataGradient*)));
        // If the list cannot grow it stays as it was and the record is not listed. The fill still
        // works, but later gradients can't find its ramp here.
        if (!items)
            return;
        c->items = items;
        c->capacity += 16;
    }
    c->items[c->count++] = record;
}

// A record that was never listed, such as one that borrowed its ramp, is not found and nothing
// changes.
void HNFillStyleDataGradientCache_remove(
    HNFillStyleDataGradientCache* c, HNFillStyleDataGradient* record)
{
    for (int32_t i = 0; i < c->count; ++i)
        if (c->items[i] == record) {
            std::memmove(&c->items[i], &c->items[i + 1],
                size_t(c->count - i - 1) * sizeof(HNFillStyleDataGradient*));
            c->count -= 1;
            return;
        }
}

// Sets up a style as a gradient fill and takes over data, which is freed here if the ramp can't be
// allocated. A null data keeps the record the style already has. style->raster must be set
// beforehand, as the inverse, the ramp cache and the heap are reached through it.
void HNFillStyle_makeGradient(HNFillStyle* style, uint8_t type, HNFillStyleDataGradient* data,
    const YLMatrix* gradientMatrix, const YLMatrix* shapeMatrix, const YLCxform* cx)
{
    style->ownsData = 1;
    style->lastKey = -1;
    style->kind = kHNFillGradient;
    style->colour = HNColor2{255, 255, 255, 255};
    if (data) {
        style->data = data;
        data->type = type;
        data->gradientMatrix = *gradientMatrix;
        // A record passed in counts as new: a ramp pointer already in it would be dropped here
        // without lowering its reference count.
        data->ramp = nullptr;
        computeInverse(style, shapeMatrix);
        // The transform changes the colour records themselves, so it must run before the cache
        // search, which compares those colours.
        if (cx && cx->kind != 0) {
            HNCxform_applyGradient(cx, &data->gradient);
            // A transform that can lower alpha makes the fill translucent. The flag is set but not
            // cleared here, so a value set earlier by the caller stands.
            if (cx->multAlpha < 256 || cx->addAlpha < 0)
                style->translucent = 1;
        }
    }
    HNFillStyleDataGradient* d = dataOf(style);
    if (!d) {
        fallback(style);
        return;
    }
    // An opaque gradient has nothing to blend with, so mixing becomes a plain overwrite of the
    // buffer.
    style->mixLineBuf
        = style->translucent ? HNFillStyle_mixLineBufGradient : HNFillStyle_fillLineBufGradient;
    style->updateRGB = HNFillStyle_updateRGBGradient;
    style->drawLine = HNFillStyle_drawLineGradient;
    // A record kept from an earlier call still has its ramp and needs no second reference.
    if (d->ramp)
        return;
    HNFillStyleDataGradientCache* cache = &style->raster->gradientCache;
    HNFillStyleDataGradient* found = HNFillStyleDataGradientCache_find(cache, d);
    // The borrower takes a reference but isn't added to the cache. Once the listed record is
    // released the ramp lives on for its borrowers, while a later equal gradient builds a new one.
    if (found && found->ramp) {
        found->ramp->refCount += 1;
        d->ramp = found->ramp;
        return;
    }
    auto* ramp = static_cast<HNGradientRamp*>(
        YLMemoryManager::alloc(style->raster->heap, sizeof(HNGradientRamp)));
    if (!ramp) {
        // The record has not been added to the cache yet, so it can be freed without removing it
        // there.
        YLMemoryManager::free(d);
        fallback(style);
        return;
    }
    ramp->refCount = 1;
    d->ramp = ramp;
    HNFillStyleDataGradientCache_add(cache, d);
    HNGradient_buildRamp(&d->gradient, ramp);
}

void HNFillStyle_updateMatrix(HNFillStyle* style, const YLMatrix* shapeMatrix)
{
    if (style->kind == kHNFillGradient && style->data)
        computeInverse(style, shapeMatrix);
    if (style->kind == kHNFillBitmap && style->data) {
        auto* d = static_cast<HNFillStyleDataBitmap*>(style->data);
        HNFillStyleDataBitmap_makeInverse(d, style->raster, shapeMatrix);
        // The blitter keeps its own copy of the steps, so they must be refreshed from the new
        // inverse or the bitmap would be walked with the old ones.
        d->blitter.stepX = d->inverse.a;
        d->blitter.stepY = d->inverse.b;
    }
}

// Drops the style's share of the ramp and frees the record. The raster must still exist, because
// its cache is updated here. A second call finds null data and does nothing.
void HNFillStyle_releaseGradient(HNFillStyle* style)
{
    HNFillStyleDataGradient* d = dataOf(style);
    if (!d)
        return;
    if (d->ramp && --d->ramp->refCount == 0)
        YLMemoryManager::free(d->ramp);
    // Must come before the free, or the cache would keep a dangling pointer that the next search
    // reads.
    HNFillStyleDataGradientCache_remove(&style->raster->gradientCache, d);
    YLMemoryManager::free(d);
    style->data = nullptr;
}

void HNFillStyle_fillLineBufGradientLinear(
    HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* out)
{
    int32_t u, v;
    const HNFillStyleDataGradient* d = startRun(style, x0, x1, &u, &v);
    if (!d)
        return;
    const YLMatrix& m = d->inverse;
    const int32_t n = x1 - x0;
    const uint8_t spread = d->gradient.spreadMode;
    // Here the step m.a >> 8 is 0, so the whole run has one colour. The unsigned compare keeps
    // negative values out, since even -1 >> 8 is -1 and still moves.
    if (uint32_t(m.a) < 256) {
        // Adding 0x400000 moves the gradient's centre to the middle of the ramp, and >> 15 turns
        // the span 0 to 0x800000 into 0 to 256. A u of 0 gives entry 128.
        int32_t p = (u + 0x400000) >> 15, e;
        if (spread == kHNSpreadReflect) {
            int32_t t = p & 511;
            e = t <= 256 ? t : 512 - t;
        } else if (spread == kHNSpreadRepeat) {
            e = p & 255;
        } else {
            e = clampEntry(p);
        }
        HNColor2 c = rampColour(d->ramp, e);
        for (int32_t i = 0; i < n; ++i)
            out[i] = c;
        return;
    }
    int32_t U = u + 0x400000;
    const int32_t s = m.a >> 8;
    if (spread == kHNSpreadReflect) {
        // In this fixed point one reflect cycle, 512 entries, is 512 << 15 = 0x1000000. The start
        // is wrapped once so the loop need only correct by one period.
        U = wrapInto(U, 0x1000000);
        for (int32_t i = 0; i < n; ++i) {
            // One correction per pixel is enough: a 32-bit value shifted right by 8 is at most
            // 0x800000 in size, no more than either period.
            if (s < 0 && U < 0)
                U += 0x1000000;
            else if (s >= 0 && U > 0x1000000)
                U -= 0x1000000;
            int32_t t = U >> 15;
            out[i] = rampColour(d->ramp, t <= 256 ? t : 512 - t);
            U += s;
        }
    } else if (spread == kHNSpreadRepeat) {
        U = wrapInto(U, 0x800000);
        for (int32_t i = 0; i < n; ++i) {
            if (s < 0 && U < 0)
                U += 0x800000;
            else if (s >= 0 && U > 0x800000)
                U -= 0x800000;
            out[i] = rampColour(d->ramp, U >> 15);
            U += s;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            // Negative positions take the first entry here, and positions past the end are clamped
            // in rampColour.
            out[i] = rampColour(d->ramp, U < 0 ? 0 : U >> 15);
            U += s;
        }
    }
}

void HNFillStyle_fillLineBufGradientRadial(
    HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* out)
{
    int32_t u, v;
    const HNFillStyleDataGradient* d = startRun(style, x0, x1, &u, &v);
    if (!d)
        return;
    const YLMatrix& m = d->inverse;
    const int32_t n = x1 - x0;
    // One pixel to the right changes u by m.a / 256 and v by m.b / 256, in the same units as
    // mapPixel.
    const int32_t su = m.a >> 8, sv = m.b >> 8;
    const uint8_t spread = d->gradient.spreadMode;
    if (spread == kHNSpreadReflect || spread == kHNSpreadRepeat) {
        int32_t period = spread == kHNSpreadReflect ? 512 : 256;
        for (int32_t i = 0; i < n; ++i) {
            // The shift is 14 and not the 15 of the linear fill because the ramp spans the radius,
            // 0x400000, and not the full width: 0x400000 >> 14 = 256.
            int32_t r = positiveMod(HNPoint_lengthXY(u, v) >> 14, period);
            if (spread == kHNSpreadReflect && r > 256)
                r = 512 - r;
            out[i] = rampColour(d->ramp, r);
            u += su;
            v += sv;
        }
        return;
    }
    const bool constantV = uint32_t(m.b) < 256;
    const int32_t svStep = constantV ? 0 : sv;
    // The entry of each pixel is the square table searched from a guess carried along the
    // run (the first pixel's length, then the last two entries extrapolated). The search
    // ends on the integer root of the clamped square w whatever the guess, except where w is
    // an exact square (one lower when met from below) or saturates (the last entry may
    // stay). So a block takes every pixel's root first, then walks only those pixels in
    // order, with the entries before them already known.
    const HNColor2* colours = d->ramp->colours;
    // Pixel i of the block is at entry[i + 2], so the two predecessors of any pixel are at i and i
    // + 1, even for the first pixel of a block.
    int32_t entry[258]; // two entries before the block, then the block's own
    // Bit 0 marks an exact square and bit 1 a saturated one. Zero means the root is final and the
    // later walk can pass over it.
    uint8_t guessed[256];
    entry[0] = entry[1] = 0;
    for (int32_t i0 = 0; i0 < n; i0 += 256) {
        const int32_t count = n - i0 < 256 ? n - i0 : 256;
        int32_t uu = u, vv = v;
        int32_t any = 0;
        int32_t i = 0;
#if defined(__SSE2__)
        // Four pixels at a time, in floats: a coordinate clamped to 256 saturates the square
        // all the same, so every square and sum stays an exact integer and the root is the
        // same float root as below.
        {
            auto lanes = [](int32_t start, int32_t step) {
                // Unsigned arithmetic lets the lanes ahead of the current pixel wrap without
                // signed overflow.
                const uint32_t s0 = uint32_t(start), d = uint32_t(step);
                return _mm_set_epi32(
                    int32_t(s0 + 3 * d), int32_t(s0 + 2 * d), int32_t(s0 + d), int32_t(s0));
            };
            __m128i ux = lanes(uu, su), vx = lanes(vv, svStep);
            const __m128i uStep = _mm_set1_epi32(int32_t(4 * uint32_t(su)));
            const __m128i vStep = _mm_set1_epi32(int32_t(4 * uint32_t(svStep)));
            // 256 squared is 65536, already above the limit of 65535. The largest sum is 131072,
            // well inside the 2^24 up to which a float holds every integer.
            const __m128 low = _mm_set1_ps(-256.0f), high = _mm_set1_ps(256.0f);
            const __m128 top = _mm_set1_ps(65535.0f);
            // Up to three pixels remain for the plain loop below, which starts from the same i.
            for (; i + 4 <= count; i += 4) {
                const __m128 a
                    = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(_mm_srai_epi32(ux, 14)), low), high);
                const __m128 b
                    = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps(_mm_srai_epi32(vx, 14)), low), high);
                const __m128 w = _mm_min_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), top);
                const __m128i j = _mm_cvttps_epi32(_mm_sqrt_ps(w));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + i + 2), j);
                const __m128 jf = _mm_cvtepi32_ps(j);
                const int exact = _mm_movemask_ps(_mm_cmpeq_ps(w, _mm_mul_ps(jf, jf)));
                const int full = _mm_movemask_ps(_mm_cmpeq_ps(w, top));
                if ((exact | full) == 0) {
                    std::memset(guessed + i, 0, 4);
                } else {
                    for (int k = 0; k < 4; ++k)
                        guessed[i + k] = uint8_t(((exact >> k) & 1) | ((full >> k) & 1) << 1);
                    any = 1;
                }
                ux = _mm_add_epi32(ux, uStep);
                vx = _mm_add_epi32(vx, vStep);
            }
            // Moves the scalar position past the pixels done in lanes.
            uu = int32_t(uint32_t(uu) + uint32_t(i) * uint32_t(su));
            vv = int32_t(uint32_t(vv) + uint32_t(i) * uint32_t(svStep));
        }
#endif
        for (; i < count; ++i) {
            const int64_t a = uu >> 14, b = vv >> 14;
            // In 64 bits because a coordinate after the shift can still be near 2^17, whose square
            // does not fit in 32.
            const int64_t w64 = a * a + b * b;
            const int32_t wi = w64 > 65535 ? 65535 : int32_t(w64);
            const int32_t j = int32_t(std::sqrt(float(wi)));
            entry[i + 2] = j;
            guessed[i] = uint8_t(int(wi == j * j) | int(wi == 65535) << 1);
            any |= guessed[i];
            uu += su;
            vv += svStep;
        }
        if (i0 == 0) {
            guessed[0] |= 4;
            any = 1;
        }
        for (int32_t i = 0; any && i < count; ++i) {
            if (!guessed[i]) {
                // Four at a time past a run of plain roots.
                uint32_t four;
                // Testing i + 4 <= count first keeps the read inside the flags written for this
                // block.
                while (i + 4 <= count && (std::memcpy(&four, guessed + i, 4), four == 0))
                    i += 4;
                if (i >= count || !guessed[i])
                    continue;
            }
            const int32_t at = i0 + i;
            int32_t k;
            // u and v still hold the start of the block, as the root pass advanced uu and vv
            // instead.
            if (at == 0)
                k = clampEntry(HNPoint_lengthXY(u, v) >> 14);
            else if (at == 1)
                k = entry[i + 1];
            else
                k = clampEntry(2 * entry[i + 1] - entry[i]);
            // A saturated square has root 255, so entry 256 is reached through the guess: after
            // 254 and 255 the guess is 2 * 255 - 254 = 256 and stays there. For the exact square
            // 100, a guess of 8 gives 9, while a guess of 10 or more keeps 10.
            const int32_t j = entry[i + 2];
            if (k == 256)
                entry[i + 2] = guessed[i] & 2 ? 256 : j;
            else if (k < j && guessed[i] & 1)
                entry[i + 2] = j - 1;
        }
        for (int32_t i = 0; i < count; ++i)
            out[i0 + i] = colours[entry[i + 2]];
        // The last two corrected entries become the predecessors of the next block, so its guesses
        // continue without a break.
        entry[0] = entry[count];
        entry[1] = entry[count + 1];
        u = uu;
        v = vv;
    }
}

// Each pixel's position solves a quadratic for the ray from the focal point to the circle. Its
// terms are stepped by differences along the run, leaving one square root and one division per
// pixel.
void HNFillStyle_fillLineBufGradientFocal(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* out)
{
    int32_t u, v;
    const HNFillStyleDataGradient* d = startRun(style, x0, x1, &u, &v);
    if (!d)
        return;
    const YLMatrix& m = d->inverse;
    const float scale = 1.0f / 16384.0f;
    const float fp = float(d->gradient.focalPoint);
    const float gx = float(u) * scale, gy = float(v) * scale;
    const float dx = gx - fp;
    // This is the divisor of the position, so focalPoint must lie strictly between -256 and 256.
    // With fp = 128 and a pixel on the edge at gx = 256, t is 49152, q is 16384 + 32768 = 49152
    // and the entry is 256.
    const float t = 65536.0f - fp * fp;
    const float A = float(m.a >> 8) * scale, E = float(m.b >> 8) * scale;
    float fdx = fp * dx;
    const float fdxStep = fp * A;
    float disc = 65536.0f * dx * dx + t * gy * gy;
    // The change of disc from the pixel before to the first one. Since disc is quadratic along the
    // row, d2 is the constant change of that change.
    float d1 = 65536.0f * (dx * dx - (dx - A) * (dx - A)) + t * (gy * gy - (gy - E) * (gy - E));
    const float d2 = 2.0f * (65536.0f * A * A + t * E * E);
    for (int32_t i = 0; i < x1 - x0; ++i) {
        // Stepping in floats can round a discriminant near zero to below it, where the square root
        // would give NaN.
        float q = disc >= 0 ? fdx + std::sqrt(disc) : fdx;
        out[i] = rampColour(d->ramp, focalEntry(int32_t(q * 256.0f / t), d->gradient.spreadMode));
        fdx += fdxStep;
        // d1 must take d2 before it is added to disc, because it still holds the previous pixel's
        // difference.
        d1 += d2;
        disc += d1;
    }
}

void HNFillStyle_fillLineBufGradient(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer)
{
    const HNFillStyleDataGradient* d = dataOf(style);
    if (!d)
        return;
    switch (d->type) {
    case kHNGradientRadial:
        HNFillStyle_fillLineBufGradientRadial(style, x0, x1, buffer);
        break;
    case kHNGradientFocal:
        HNFillStyle_fillLineBufGradientFocal(style, x0, x1, buffer);
        break;
    default:
        HNFillStyle_fillLineBufGradientLinear(style, x0, x1, buffer);
        break;
    }
}

void HNFillStyle_mixLineBufGradient(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer)
{
    const HNFillStyleDataGradient* d = dataOf(style);
    // The same conditions as in startRun: without this test the fill could return without writing,
    // and uninitialised colours would be mixed in.
    if (!d || !d->ramp || x1 <= x0)
        return;
    HNColor2 local[256];
    for (int32_t a = x0; a < x1; a += 256) {
        // A run of 600 pixels becomes blocks of 256, 256 and 88. Each is a fresh run to the fill,
        // mapped anew from its own first pixel, so the radial guesses restart too.
        int32_t b = x1 - a > 256 ? a + 256 : x1;
        HNFillStyle_fillLineBufGradient(style, a, b, local);
        // The buffer begins at column x0, not at column 0, hence the offset.
        HNColor2_mixArray(buffer + (a - x0), local, b - a);
    }
}

void HNFillStyle_drawLineGradient(HNFillStyle* style, int32_t x0, int32_t x1)
{
    const HNFillStyleDataGradient* d = dataOf(style);
    if (!d || !d->ramp)
        return;
    HNColor2 local[256];
    for (int32_t a = x0; a < x1; a += 256) {
        int32_t b = x1 - a > 256 ? a + 256 : x1;
        HNFillStyle_fillLineBufGradient(style, a, b, local);
        style->raster->ops->drawLineBuf(style->raster, a, b, local);
    }
}

// Puts the gradient's colour at one pixel into style->colour. The row is passed in, so unlike the
// run fills it does not depend on the raster's current row.
void HNFillStyle_updateRGBGradient(HNFillStyle* style, int32_t x, int32_t y)
{
    const HNFillStyleDataGradient* d = dataOf(style);
    if (!d || !d->ramp)
        return;
    int32_t u, v;
    mapPixel(d->inverse, x, y, &u, &v);
    int32_t p;
    if (d->type == kHNGradientRadial) {
        // Takes the length directly, without the guesses of the radial run, so at exact squares
        // and at the last entry the result can differ by one from the filled run.
        p = HNPoint_lengthXY(u, v) >> 14;
    } else if (d->type == kHNGradientFocal) {
        const float fp = float(d->gradient.focalPoint);
        const float gx = float(u) / 16384.0f, gy = float(v) / 16384.0f;
        const float dx = gx - fp, t = 65536.0f - fp * fp;
        float disc = 65536.0f * dx * dx + t * gy * gy;
        float q = disc >= 0 ? std::sqrt(disc) + fp * dx : fp * dx;
        p = int32_t(q * 256.0f / t);
    } else {
        // The same as (u + 0x400000) >> 15 in the linear run, since 0x400000 >> 15 is 128.
        p = (u >> 15) + 128;
    }
    int32_t e;
    switch (d->gradient.spreadMode) {
    case kHNSpreadReflect:
        p = wrapInto(p, 512);
        e = p <= 256 ? p : 512 - p;
        break;
    case kHNSpreadRepeat:
        e = wrapInto(p, 256);
        break;
    default:
        e = clampEntry(p);
        break;
    }
    style->colour = rampColour(d->ramp, e);
}
