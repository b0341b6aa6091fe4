// The raster record, quality levels, canvas formats and the pass frame.
#include <cstring>

#include "HNRaster.h"

// The record is allocated cleared, so just the fields that must not start at zero are set. ops is
// null until a software pixel format is chosen, which has to happen before anything is drawn
// through it. Returns null when memory runs out.
HNRaster* HNRaster_new(
    YLMemoryManager* heap, void* display, void* player, HNRasterAbortFn isAborted)
{
    auto* raster = static_cast<HNRaster*>(YLMemoryManager::allocClear(heap, sizeof(HNRaster)));
    if (!raster)
        return nullptr;
    raster->display = display;
    raster->player = player;
    raster->isAborted = isAborted;
    raster->heap = heap;
    raster->bitmapDrawQuality = -1;
    raster->clearThinLine = 0;
    raster->configuredTextureSize = 256;
    raster->minTextureSize = 1;
    // The gradient cache grows its list from this heap, so it must be set before the first
    // gradient is made.
    raster->fillStyleCache.heap = heap;
    raster->gradientCache.heap = heap;
    for (int i = 0; i < 256; ++i)
        raster->squares[i] = uint16_t(i * i);
    // 256 squared is 65536, one more than 16 bits hold, so the table ends saturated.
    raster->squares[256] = 65535;
    raster->squares[257] = 65535;
    raster->glScissor = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    return raster;
}

// Accepts null. Just the list of the gradient cache is freed, not the records in it: gradient
// styles must be released earlier, while the raster they refer to still exists.
void HNRaster_delete(HNRaster* raster)
{
    if (!raster)
        return;
    if (raster->buckets)
        YLMemoryManager::free(raster->buckets);
    if (raster->fillStyleCache.slots)
        YLMemoryManager::free(raster->fillStyleCache.slots);
    if (raster->gradientCache.items)
        YLMemoryManager::free(raster->gradientCache.items);
    if (raster->gradientBuf)
        YLMemoryManager::free(raster->gradientBuf);
    if (raster->tempTextureBuf)
        YLMemoryManager::free(raster->tempTextureBuf);
    // Needs the raster itself, so it comes before the record is freed.
    HNStyleOrder_free(raster);
    YLMemoryManager::free(raster);
}

// Returns a scratch buffer of at least length bytes, or null when GL is not active. The raster
// owns it, and it grows but never shrinks. A larger request may replace it, which invalidates
// earlier pointers and does not carry the contents over.
uint8_t* HNRaster_getGradientBuf(HNRaster* raster, int32_t length)
{
    if (!raster->glActive)
        return nullptr;
    if (raster->gradientBuf && raster->gradientBufLength >= length)
        return raster->gradientBuf;
    auto* grown = static_cast<uint8_t*>(
        YLMemoryManager::alloc(raster->heap, length > 0 ? uint32_t(length) : 1u));
    // The old buffer and its length are left untouched on failure, so a later smaller request can
    // still be met.
    if (!grown) {
        if (raster->stopPlayer)
            raster->stopPlayer(raster->player, -13);
        return nullptr;
    }
    if (raster->gradientBuf)
        YLMemoryManager::free(raster->gradientBuf);
    raster->gradientBuf = grown;
    raster->gradientBufLength = length;
    return grown;
}

// A level below high is itself the sub-pixel shift; high and above use 2, which is 4 x 4
// sub-pixels per pixel. Gradient inverses already computed include the earlier shift and need
// HNFillStyle_updateMatrix.
void HNRaster_setQuality(HNRaster* raster, int8_t level)
{
    if (level < 0)
        level = 0;
    raster->qualityShift = int8_t(level >= kHNQualityHigh ? 2 : level);
    raster->bestQuality = level >= kHNQualityBest ? 1 : 0;
    raster->bitmapTextureFilter = level == 0 ? kHNGLNearest : kHNGLLinear;
}

void HNRaster_setPixelFormat(HNRaster* raster, uint8_t format)
{
    switch (format) {
    case kHNPixelFormatA8R8G8B8:
        raster->ops = &HNRasterOps_A8R8G8B8;
        break;
    case kHNPixelFormatR8G8B8A8BE:
        raster->ops = &HNRasterOps_R8G8B8A8BE;
        break;
    case kHNPixelFormatGL:
        // GL rendering keeps the software table as it is.
        return;
    // Any other format is drawn with the R5G6B5 table, though the value stored below is the one
    // passed in.
    default:
        raster->ops = &HNRasterOps_R5G6B5;
        break;
    }
    raster->pixelFormat = format;
}

void HNRaster_resetCanvas(HNRaster* raster, const HNCanvas* canvas)
{
    HNRaster_setPixelFormat(raster, canvas->pixelFormat);
}

namespace {

void clearBuckets(HNRaster* raster)
{
    if (raster->buckets)
        std::memset(raster->buckets, 0, size_t(raster->bucketCount) * sizeof(void*));
}

// Forgets the lists without freeing them, so the segments of an earlier pass must already have
// been freed, as HNRaster_end does.
void resetPassState(HNRaster* raster)
{
    raster->layerCounter = 0;
    raster->activeSegments = nullptr;
    raster->styleStack = nullptr;
    raster->hasEdges = 0;
}

} // namespace

// Starts a pass on a canvas: sets the clip in sub-pixels and empties the row buckets. A null clip
// means the whole canvas. Quality must be set before this, since the clip is scaled by its shift.
void HNRaster_begin(HNRaster* raster, HNCanvas* canvas, const YLRect* clip, int32_t)
{
    raster->canvas = canvas;
    YLRect r{0, 0, canvas->width, canvas->height};
    if (clip) {
        YLRect both;
        HNRect_intersection(&r, clip, &both);
        r = both;
    }
    int q = raster->qualityShift;
    // Edges, segments and span entries hold sub-pixel columns and rows in 16 bits: the part of
    // a very large canvas beyond them is not drawn (a wrapped column would land outside the
    // canvas row).
    const int32_t reach = 32767 >> q;
    if (r.xmax > reach)
        r.xmax = reach;
    if (r.ymax > reach)
        r.ymax = reach;
    // An empty clip becomes all zeros, so the row loops run no times.
    if (HNRect_isEmpty(&r) || r.xmin >= r.xmax || r.ymin >= r.ymax)
        r = YLRect{0, 0, 0, 0};
    raster->clipXMin = r.xmin << q;
    raster->clipYMin = r.ymin << q;
    raster->clipXMax = r.xmax << q;
    raster->clipYMax = r.ymax << q;

    // Buckets are indexed by the absolute sub-pixel row, not from the top of the clip, so the
    // count follows clipYMax.
    int32_t need = raster->clipYMax + 1;
    if (raster->bucketCount < need) {
        if (raster->buckets)
            YLMemoryManager::free(raster->buckets);
        raster->buckets = static_cast<HNEdge**>(
            YLMemoryManager::alloc(raster->heap, uint32_t(need) * sizeof(void*)));
        // After a failed allocation the count is 0 and buckets is null, which makes HNRaster_end
        // return without drawing.
        raster->bucketCount = raster->buckets ? need : 0;
    }
    clearBuckets(raster);
    resetPassState(raster);
}

// Keeps the row number and its pixel pointer in step. The canvas must be set; gradient runs read
// pixelRow to find their place.
void HNRaster_setRow(HNRaster* raster, int32_t pixelRow)
{
    raster->pixelRow = pixelRow;
    raster->rowPtr = static_cast<uint8_t*>(raster->canvas->pixels)
        + ptrdiff_t(pixelRow) * raster->canvas->stride;
}

namespace {

// Without a callback a pass is never aborted.
bool aborted(HNRaster* raster) { return raster->isAborted && raster->isAborted(raster->player); }

// Turns the edges of a row's bucket into segments placed by x in the active list.
void insertBucket(HNRaster* raster, int32_t row, bool exact)
{
    // The search for the next edge's place starts at the segment just inserted and goes left or
    // right from there, not from the head each time.
    HNSegment* last = nullptr;
    for (HNEdge* e = raster->buckets[row]; e; e = e->bucketNext) {
        HNSegment* s = HNSegment_new(e, row, exact, raster);
        // When a segment can't be made, the remaining edges of this row are left out.
        if (!s)
            return;
        HNSegment* cur = last ? last : raster->activeSegments;
        if (!cur) {
            raster->activeSegments = s;
        } else if (s->x < cur->x) {
            // Stops at the first segment to the left whose x is not greater. With 10, 20, 30 in
            // the list and a new 5, cur runs off the front and the segment becomes the head.
            while (cur && s->x < cur->x)
                cur = cur->prev;
            // Insert after cur, or at the head.
            s->prev = cur;
            s->next = cur ? cur->next : raster->activeSegments;
            if (s->next)
                s->next->prev = s;
            if (cur)
                cur->next = s;
            else
                raster->activeSegments = s;
        } else {
            // Stops before a segment with an equal x, so the new one goes in front of it.
            while (cur->next && cur->next->x < s->x)
                cur = cur->next;
            s->prev = cur;
            s->next = cur->next;
            if (s->next)
                s->next->prev = s;
            cur->next = s;
        }
        last = s;
    }
}

HNScanline* newRowEntry(HNRaster* raster)
{
    HNScanline* e = HNScanline_take(raster);
    if (!e)
        return nullptr;
    // The entry is wiped, so nothing from an earlier use carries over, and then made to span the
    // whole clip. The clip limit set in HNRaster_begin keeps both columns within 16 bits.
    std::memset(static_cast<void*>(e), 0, sizeof(HNScanline));
    e->x0 = int16_t(raster->clipXMin);
    e->x1 = int16_t(raster->clipXMax);
    e->uniform = 1;
    return e;
}

void freePassState(HNRaster* raster)
{
    for (HNSegment* s = raster->activeSegments; s;) {
        // The link is read before the node is freed; the two loops below do the same.
        HNSegment* next = s->next;
        YLMemoryManager::free(s);
        s = next;
    }
    raster->activeSegments = nullptr;
    for (HNScanline* e = raster->firstScanline; e;) {
        HNScanline* next = e->next;
        YLMemoryManager::free(e);
        e = next;
    }
    raster->firstScanline = nullptr;
    raster->currentScanline = nullptr;
    for (HNScanline* e = raster->spareScanlines; e;) {
        HNScanline* next = e->next;
        YLMemoryManager::free(e);
        e = next;
    }
    raster->spareScanlines = nullptr;
}

void nextPixelRow(HNRaster* raster)
{
    raster->pixelRow += 1;
    raster->rowPtr += raster->canvas->stride;
}

// Without sub-pixels each row is drawn directly. Otherwise the sub-rows of a pixel row are
// gathered in one scanline list and then drawn together. An abort just returns, leaving the lists
// for HNRaster_end to free.
void runRows(HNRaster* raster)
{
    const int q = raster->qualityShift;
    if (q == 0) {
        for (int32_t y = raster->clipYMin; y < raster->clipYMax; ++y) {
            raster->currentRow = y;
            // New segments must be in the active list before the row is drawn, or edges starting
            // on this row would be missed.
            insertBucket(raster, y, true);
            if (aborted(raster))
                return;
            HNRaster_drawSegments(raster);
            if (aborted(raster))
                return;
            nextPixelRow(raster);
        }
        return;
    }
    const int32_t full = 1 << q;
    // clipYMin is a multiple of full, so groups line up with pixel rows: with a shift of 2, y = 8
    // covers sub-rows 8 to 11.
    for (int32_t y = raster->clipYMin; y < raster->clipYMax; y += full) {
        raster->currentRow = y;
        insertBucket(raster, y, false);
        if (aborted(raster))
            return;
        raster->firstScanline = raster->currentScanline = newRowEntry(raster);
        HNRaster_drawSegments(raster);
        if (aborted(raster))
            return;
        for (int32_t k = 1; k < full && y + k < raster->clipYMax; ++k) {
            // Back to the head of the list, so that every sub-row adds to the same pixel row's
            // entries from the left.
            raster->currentScanline = raster->firstScanline;
            raster->currentRow = y + k;
            insertBucket(raster, y + k, false);
            if (aborted(raster))
                return;
            HNRaster_drawSegments(raster);
            if (aborted(raster))
                return;
        }
        HNRaster_drawScanlineAA(raster);
        if (aborted(raster))
            return;
        // Moves once per group, not per sub-row, because pixelRow and rowPtr count whole pixels.
        nextPixelRow(raster);
    }
}

} // namespace

void HNRaster_end(HNRaster* raster)
{
    if (!raster->buckets || !raster->canvas)
        return;
    // The row has to be placed before the loops start, as they only step it forward from there.
    HNRaster_setRow(raster, raster->clipYMin >> raster->qualityShift);
    HNStyleOrder_build(raster);
    runRows(raster);
    // Reached after an abort too, so the style order and the pass lists are released either way.
    HNStyleOrder_release(raster);
    freePassState(raster);
}

// Draws the edges gathered so far and empties the buckets, so that more can be added in the same
// pass with the same canvas and clip. Without clearing, the next flush would draw the old edges
// again.
void HNRaster_flush(HNRaster* raster)
{
    if (!raster->hasEdges)
        return;
    HNRaster_end(raster);
    clearBuckets(raster);
    resetPassState(raster);
}
