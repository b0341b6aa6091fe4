// Bitmap fill styles: set-up, the device-to-bitmap mapping, and the clipped and repeated runs.
#include "HNBitmapFill.h"

#include <algorithm>
#include <cstring>

#include "HNBitmapPixels.h"

namespace {

constexpr int32_t kRun = 256;

HNFillStyleDataBitmap* dataOf(const HNFillStyle* style)
{
    return static_cast<HNFillStyleDataBitmap*>(style->data);
}

// A solid opaque blue that shows a bitmap fill which could not be made.
void fallback(HNFillStyle* style)
{
    style->ownsData = 0;
    style->kind = kHNFillSolid;
    style->data = nullptr;
    style->colour = HNColor2{0, 0, 255, 255};
    HNFillStyle_makeSolid(style, nullptr);
}

void freeData(HNFillStyleDataBitmap* d)
{
    if (d->colourMap)
        YLMemoryManager::free(d->colourMap);
    YLMemoryManager::free(d);
}

// Run operations do nothing without data or pixels.
bool usable(const HNFillStyleDataBitmap* d)
{
    return d && d->bitmap && d->bitmap->decoded.decodedData && d->blitter.width
        && d->blitter.height;
}

const HNBlitFn kNearest[3] = {HNBlitter_blit1B, HNBlitter_blit2B, HNBlitter_blit4B};
const HNBlitFn kSmooth[3]
    = {HNBlitter_blit1BSmooth, HNBlitter_blit2BSmooth, HNBlitter_blit4BSmooth};
const HNBlitFn kSmoothBest[3]
    = {HNBlitter_blit1BSmoothBest, HNBlitter_blit2BSmoothBest, HNBlitter_blit4BSmoothBest};
// The 16-bit layout has no premultiplied alpha to filter: its opaque members serve translucent
// fills too (the colour map then lowers the alpha).
const HNBlitFn kSmoothAlpha[3]
    = {HNBlitter_blit1BSmoothAlpha, HNBlitter_blit2BSmooth, HNBlitter_blit4BSmoothAlpha};
const HNBlitFn kSmoothAlphaBest[3] = {
    HNBlitter_blit1BSmoothAlphaBest, HNBlitter_blit2BSmoothBest, HNBlitter_blit4BSmoothAlphaBest};

// Position of device pixel (x, y) in the bitmap, 16.16, without wrapping.
inline void position(const YLMatrix& m, int32_t x, int32_t y, int64_t* u, int64_t* v)
{
    *u = int64_t(m.a) * x + int64_t(m.c) * y + m.tx;
    *v = int64_t(m.b) * x + int64_t(m.d) * y + m.ty;
}

inline int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// One pixel of a clipped fill at a position that may lie outside: the edge pixels extend.
HNColor2 singlePixel(const HNFillStyleDataBitmap* d, int64_t u, int64_t v)
{
    HNColor2 c{0, 0, 0, 0};
    if (d->smooth)
        HNBitmap_getSmoothPixel(d->bitmap, clamp32(u), clamp32(v), &c);
    else // transparent without pixels
        (void)HNBitmapPixels_getPixel(d->bitmap, clamp32(u >> 16), clamp32(v >> 16), &c);
    if (d->colourMap)
        HNColorMap_apply(d->colourMap, &c);
    return c;
}

inline int64_t floorMod(int64_t p, int64_t s)
{
    int64_t r = p % s;
    return r < 0 ? r + s : r;
}

// Walks pixels x0 .. x1 - 1 of the current row: `single` gets each pixel that must be sampled
// alone (clipped fills, outside the bitmap), `run` each piece that lies inside, with its start
// position.
template <class Single, class Run>
void walk(const HNFillStyleDataBitmap* d, int32_t x0, int32_t x1, Single single, Run run)
{
    const int32_t y = d->raster->pixelRow;
    const int64_t sx = d->blitter.stepX, sy = d->blitter.stepY;
    int64_t u, v;
    position(d->inverse, x0, y, &u, &v);
    if (d->fillType & 1) {
        const int64_t w = int64_t(d->blitter.width) - d->smooth;
        const int64_t h = int64_t(d->blitter.height) - d->smooth;
        auto outside = [w, h](int64_t pu, int64_t pv) {
            return pu < 0 || pv < 0 || (pu >> 16) >= w || (pv >> 16) >= h;
        };
        int32_t first = x0, last = x1 - 1;
        while (first <= last && outside(u, v)) {
            single(first, u, v);
            ++first, u += sx, v += sy;
        }
        while (last >= first) {
            int64_t lu = u + (last - first) * sx, lv = v + (last - first) * sy;
            if (!outside(lu, lv))
                break;
            single(last, lu, lv);
            --last;
        }
        for (int32_t x = first; x <= last;) {
            int32_t n = std::min(last + 1 - x, kRun);
            HNPoint p{int32_t(u), int32_t(v)};
            run(x, n, p);
            x += n, u += n * sx, v += n * sy;
        }
        return;
    }
    const int64_t W = int64_t(d->blitter.width) << 16, H = int64_t(d->blitter.height) << 16;
    u = floorMod(u, W);
    v = floorMod(v, H);
    for (int32_t x = x0; x < x1;) {
        int64_t n = std::min(x1 - x, kRun);
        auto limit = [&n](int64_t p, int64_t s, int64_t size) {
            if (s > 0)
                n = std::min(n, (size - p + s - 1) / s);
            else if (s < 0)
                n = std::min(n, p / -s + 1);
        };
        limit(u, sx, W);
        limit(v, sy, H);
        HNPoint p{int32_t(u), int32_t(v)};
        run(x, int32_t(n), p);
        x += int32_t(n);
        u = floorMod(u + n * sx, W);
        v = floorMod(v + n * sy, H);
    }
}

} // namespace

void HNFillStyleDataBitmap_makeInverse(
    HNFillStyleDataBitmap* d, const HNRaster* raster, const YLMatrix* shapeMatrix)
{
    YLMatrix m;
    HNMatrix_multiply(&d->matrix, shapeMatrix, &m);
    m.tx = int32_t(uint32_t(m.tx) << 16);
    m.ty = int32_t(uint32_t(m.ty) << 16);
    if (raster->qualityShift > 0)
        HNMatrix_scale(&m, 0x10000 >> raster->qualityShift, &m);
    if (m.b != 0 || m.c != 0) {
        HNMatrix_inverse(&m, &d->inverse);
        return;
    }
    d->inverse.b = d->inverse.c = 0;
    auto axis = [](int32_t coefficient, int32_t translation, int32_t* inv, int32_t* invT) {
        if (std::abs(int64_t(coefficient) - 0x10000) > 64) {
            *inv = YLFixed1_div(0x10000, coefficient);
            *invT = int32_t(0u - uint32_t(FixMul(*inv, translation)));
        } else {
            *inv = 0x10000;
            *invT = int32_t(0u - uint32_t(translation));
        }
    };
    axis(m.a, m.tx, &d->inverse.a, &d->inverse.tx);
    axis(m.d, m.ty, &d->inverse.d, &d->inverse.ty);
}

void HNFillStyle_makeBitmap(HNFillStyle* style, uint8_t fillType, HNBitmapPixels* bitmap,
    const YLMatrix* bitmapMatrix, const YLMatrix* shapeMatrix, const YLCxform* cx)
{
    if (!bitmap
        || (bitmapMatrix->a == 0 && bitmapMatrix->b == 0 && bitmapMatrix->c == 0
            && bitmapMatrix->d == 0))
        return fallback(style);
    HNRaster* raster = style->raster;
    style->kind = kHNFillBitmap;
    style->ownsData = 1;
    style->lastKey = -1;
    style->colour = HNColor2{255, 255, 255, 255};
    auto* d = static_cast<HNFillStyleDataBitmap*>(
        YLMemoryManager::allocClear(raster->heap, sizeof(HNFillStyleDataBitmap)));
    if (!d)
        return fallback(style);
    style->data = d;
    d->fillType = fillType;
    d->matrix = *bitmapMatrix;
    HNCxform_initialize(&d->cxform);
    if (cx)
        d->cxform = *cx;
    if (!bitmap->decoded.decodedData && bitmap->decodeHook)
        bitmap->decodeHook(bitmap);
    const HNDecodedBitmap& px = bitmap->decoded;
    // Positions inside the bitmap must fit 16.16 words and rows the sampler's 16-bit stride.
    if (!px.decodedData || px.width >= 0x8000 || px.height >= 0x8000 || px.rowBytes > 0xFFFF
        || px.pixelFormat > kHNBitmap32
        || (px.pixelFormat == kHNBitmapIndexed8 && !px.colorTable)) {
        freeData(d);
        return fallback(style);
    }
    d->bitmap = bitmap;
    d->raster = raster;
    HNFillStyleDataBitmap_makeInverse(d, raster, shapeMatrix);

    const bool transformed = cx && cx->kind != 0;
    style->translucent
        = px.hasAlpha || (transformed && (cx->multAlpha <= 255 || cx->addAlpha < 0)) ? 1 : 0;
    style->mixLineBuf
        = style->translucent ? HNFillStyle_mixLineBufBitmap : HNFillStyle_fillLineBufBitmap;
    style->updateRGB = HNFillStyle_updateRGBBitmap;
    style->drawLine = HNFillStyle_drawLineBitmap;
    d->blitter = HNBlitter{d->inverse.a, d->inverse.b, px.decodedData, px.colorTable,
        uint16_t(px.rowBytes), px.width, px.height};

    if (transformed) {
        uint16_t mapKind;
        const bool alphaOnly = cx->multRed == 256 && cx->multGreen == 256 && cx->multBlue == 256
            && cx->addRed == 0 && cx->addGreen == 0 && cx->addBlue == 0;
        if (cx->multAlpha <= 255 && cx->addAlpha != 0) {
            mapKind = kHNColorMapGeneral;
        } else if (cx->multAlpha <= 255 && alphaOnly) {
            if (cx->multAlpha <= 0) {
                // Nothing of the bitmap can show.
                freeData(d);
                style->data = nullptr;
                style->colour = HNColor2{0, 0, 0, 0};
                HNFillStyle_makeSolid(style, nullptr);
                style->ownsData = 0;
                style->translucent = 0;
                return;
            }
            mapKind = kHNColorMapAlpha;
        } else if (cx->multAlpha <= 255) {
            mapKind = kHNColorMapGeneral;
        } else {
            mapKind
                = cx->addAlpha < 0 || style->translucent ? kHNColorMapGeneral : kHNColorMapOpaque;
        }
        d->colourMap
            = static_cast<HNColorMap*>(YLMemoryManager::alloc(raster->heap, sizeof(HNColorMap)));
        if (!d->colourMap) {
            freeData(d);
            return fallback(style);
        }
        d->colourMap->mapKind = mapKind;
        HNColorMap_build(d->colourMap, cx);
    }

    const int layout = px.pixelFormat;
    const YLMatrix& inv = d->inverse;
    const bool unitScale = inv.b == 0 && inv.c == 0 && std::abs(int64_t(inv.a)) >= 0xFFF1
        && std::abs(int64_t(inv.a)) <= 0x10010;
    d->smooth = 0;
    d->fastSampler = nullptr;
    if ((fillType & 2) || raster->qualityShift == 0 || unitScale) {
        d->sampler = kNearest[layout];
        if (!d->colourMap && raster->ops) {
            const HNBlitFastFn fast[3]
                = {raster->ops->blit1BFast, raster->ops->blit2BFast, raster->ops->blit4BFast};
            d->fastSampler = fast[layout];
        }
    } else {
        d->smooth = 1;
        const bool best = raster->bestQuality != 0;
        if (style->translucent)
            d->sampler = best ? kSmoothAlphaBest[layout] : kSmoothAlpha[layout];
        else
            d->sampler = best ? kSmoothBest[layout] : kSmooth[layout];
    }
    HNBitmapPixels_addRef(bitmap);
    if (raster->canvas && raster->canvas->pixelFormat == kHNPixelFormatR5G6B5 && d->fastSampler
        && layout == kHNBitmapRGB565 && (fillType & 1) && inv.a == 0x10000 && inv.b == 0
        && inv.c == 0 && inv.d == 0x10000)
        style->drawLine = HNFillStyle_drawLineFastBitmap;
}

void HNFillStyle_releaseBitmap(HNFillStyle* style)
{
    HNFillStyleDataBitmap* d = dataOf(style);
    if (!d)
        return;
    if (d->bitmap)
        HNBitmapPixels_release(d->bitmap);
    freeData(d);
    style->data = nullptr;
}

void HNFillStyle_fillLineBufBitmap(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer)
{
    const HNFillStyleDataBitmap* d = dataOf(style);
    if (!usable(d) || x1 <= x0)
        return;
    walk(
        d, x0, x1, [&](int32_t x, int64_t u, int64_t v) { buffer[x - x0] = singlePixel(d, u, v); },
        [&](int32_t x, int32_t n, HNPoint p) {
            d->sampler(&d->blitter, &p, n, buffer + (x - x0));
            if (d->colourMap)
                HNColorMap_applyArray(d->colourMap, buffer + (x - x0), n);
        });
}

void HNFillStyle_mixLineBufBitmap(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer)
{
    if (!usable(dataOf(style)))
        return;
    HNColor2 local[kRun];
    for (int32_t a = x0; a < x1; a += kRun) {
        int32_t b = std::min(x1, a + kRun);
        HNFillStyle_fillLineBufBitmap(style, a, b, local);
        HNColor2_mixArray(buffer + (a - x0), local, b - a);
    }
}

void HNFillStyle_drawLineBitmap(HNFillStyle* style, int32_t x0, int32_t x1)
{
    const HNFillStyleDataBitmap* d = dataOf(style);
    if (!usable(d) || x1 <= x0)
        return;
    HNRaster* raster = d->raster;
    walk(
        d, x0, x1,
        [&](int32_t x, int64_t u, int64_t v) {
            HNColor2 c = singlePixel(d, u, v);
            raster->ops->drawLineBuf(raster, x, x + 1, &c);
        },
        [&](int32_t x, int32_t n, HNPoint p) {
            if (d->fastSampler) {
                d->fastSampler(&d->blitter, &p, n, raster->rowPtr, x);
                return;
            }
            HNColor2 local[kRun];
            d->sampler(&d->blitter, &p, n, local);
            if (d->colourMap)
                HNColorMap_applyArray(d->colourMap, local, n);
            raster->ops->drawLineBuf(raster, x, x + n, local);
        });
}

void HNFillStyle_drawLineFastBitmap(HNFillStyle* style, int32_t x0, int32_t x1)
{
    const HNFillStyleDataBitmap* d = dataOf(style);
    if (!usable(d) || x1 <= x0)
        return;
    HNRaster* raster = d->raster;
    const int32_t w = d->blitter.width, h = d->blitter.height;
    const int32_t sy = std::clamp(raster->pixelRow + (d->inverse.ty >> 16), 0, h - 1);
    const int32_t shift = d->inverse.tx >> 16;
    const uint8_t* src = d->blitter.pixels + size_t(sy) * d->blitter.rowBytes;
    int32_t x = x0;
    auto edge = [&](int32_t column) {
        HNColor2 c{};
        (void)HNBitmapPixels_getPixel(d->bitmap, column, sy, &c); // transparent without pixels
        raster->ops->drawLineBuf(raster, x, x + 1, &c);
    };
    for (; x < x1 && x + shift < 0; ++x)
        edge(0);
    int32_t end = std::min(x1, w - shift);
    if (x < end) {
        uint8_t* out = raster->rowPtr + size_t(x) * 2;
        const uint8_t* in = src + size_t(x + shift) * 2;
        int32_t n = end - x;
        if (reinterpret_cast<uintptr_t>(out) & 3) {
            std::memcpy(out, in, 2);
            out += 2, in += 2, --n;
        }
        for (; n >= 2; n -= 2, out += 4, in += 4)
            std::memcpy(out, in, 4); // a pixel pair as one aligned word
        if (n)
            std::memcpy(out, in, 2);
        x = end;
    }
    for (; x < x1; ++x)
        edge(w - 1);
}

void HNFillStyle_updateRGBBitmap(HNFillStyle* style, int32_t x, int32_t y)
{
    const HNFillStyleDataBitmap* d = dataOf(style);
    if (!usable(d))
        return;
    int64_t u, v;
    position(d->inverse, x, y, &u, &v);
    if (d->fillType & 1) {
        style->colour = singlePixel(d, u, v);
        return;
    }
    HNPoint p{int32_t(floorMod(u, int64_t(d->blitter.width) << 16)),
        int32_t(floorMod(v, int64_t(d->blitter.height) << 16))};
    HNColor2 c{};
    d->sampler(&d->blitter, &p, 1, &c);
    if (d->colourMap)
        HNColorMap_apply(d->colourMap, &c);
    style->colour = c;
}
