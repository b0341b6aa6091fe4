// The raster record, quality levels, canvas formats and the pass frame.
#include <cstring>

#include "HNRaster.h"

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
    raster->fillStyleCache.heap = heap;
    for (int i = 0; i < 256; ++i)
        raster->squares[i] = uint16_t(i * i);
    raster->squares[256] = 65535;
    raster->squares[257] = 65535;
    raster->glScissor = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    return raster;
}

void HNRaster_delete(HNRaster* raster)
{
    if (!raster)
        return;
    if (raster->buckets)
        YLMemoryManager::free(raster->buckets);
    if (raster->fillStyleCache.slots)
        YLMemoryManager::free(raster->fillStyleCache.slots);
    YLMemoryManager::free(raster);
}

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

void resetPassState(HNRaster* raster)
{
    raster->layerCounter = 0;
    raster->activeSegments = nullptr;
    raster->styleStack = nullptr;
    raster->hasEdges = 0;
}

} // namespace

void HNRaster_begin(HNRaster* raster, HNCanvas* canvas, const YLRect* clip, int32_t)
{
    raster->canvas = canvas;
    YLRect r{0, 0, canvas->width, canvas->height};
    if (clip) {
        YLRect both;
        HNRect_intersection(&r, clip, &both);
        r = both;
    }
    if (HNRect_isEmpty(&r) || r.xmin >= r.xmax || r.ymin >= r.ymax)
        r = YLRect{0, 0, 0, 0};
    int q = raster->qualityShift;
    raster->clipXMin = r.xmin << q;
    raster->clipYMin = r.ymin << q;
    raster->clipXMax = r.xmax << q;
    raster->clipYMax = r.ymax << q;

    int32_t need = raster->clipYMax + 1;
    if (raster->bucketCount < need) {
        if (raster->buckets)
            YLMemoryManager::free(raster->buckets);
        raster->buckets = static_cast<void**>(
            YLMemoryManager::alloc(raster->heap, uint32_t(need) * sizeof(void*)));
        raster->bucketCount = raster->buckets ? need : 0;
    }
    clearBuckets(raster);
    resetPassState(raster);
}

void HNRaster_setRow(HNRaster* raster, int32_t pixelRow)
{
    raster->pixelRow = pixelRow;
    raster->rowPtr = static_cast<uint8_t*>(raster->canvas->pixels)
        + ptrdiff_t(pixelRow) * raster->canvas->stride;
}

void HNRaster_end(HNRaster* raster)
{
    if (!raster->buckets || !raster->canvas)
        return;
    HNRaster_setRow(raster, raster->clipYMin >> raster->qualityShift);
    // Rows are scan-converted here once edges reach the pass; until then a pass draws
    // nothing and leaves no temporary structures behind.
    raster->activeSegments = nullptr;
    raster->firstScanline = nullptr;
    raster->currentScanline = nullptr;
}

void HNRaster_flush(HNRaster* raster)
{
    if (!raster->hasEdges)
        return;
    HNRaster_end(raster);
    clearBuckets(raster);
    resetPassState(raster);
}
