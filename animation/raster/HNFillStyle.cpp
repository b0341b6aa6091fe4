// Fill styles: the record, the solid and mask kinds, owner lists and the raster's slot cache.
#include <cstring>

#include "HNBitmapFill.h"
#include "HNRaster.h"

namespace {

// A free entry holds the next free index with its low bit set; styles are aligned, so a used
// entry's low bit is clear.
inline uintptr_t freeEntry(uint32_t next) { return uintptr_t{next} << 1 | 1; }
// Reverses freeEntry: index 5 is stored as 11, and 11 >> 1 is 5 again.
inline uint32_t nextFree(uintptr_t entry) { return uint32_t(entry >> 1); }
static_assert(alignof(HNFillStyle) >= 2);

} // namespace

// Gives the style a slot from the chain of free entries, growing the table when the chain is
// empty. If it can't grow, the style keeps the slot it had, 0 after HNFillStyle_initialize, and
// HNFillStyleCache_get won't find it.
void HNFillStyleCache_add(HNFillStyleCache* cache, HNFillStyle* style)
{
    if (cache->freeCount == 0) {
        uint32_t old = cache->capacity;
        uint32_t grown = old + 256;
        // Capacity is a 16-bit number, and edges store slots in 16 bits too, so growth ends at
        // 65280 entries.
        if (grown <= 0xFFFF) {
            auto* slots = static_cast<uintptr_t*>(
                YLMemoryManager::alloc(cache->heap, grown * sizeof(uintptr_t)));
            if (slots) {
                uint32_t first;
                if (cache->slots) {
                    std::memcpy(slots, cache->slots, old * sizeof(uintptr_t));
                    YLMemoryManager::free(cache->slots);
                    first = old;
                    cache->freeCount = 256;
                } else {
                    // Index 0 stands for no style and is never put on the chain, so the first 256
                    // entries offer 255 slots.
                    slots[0] = 0;
                    first = 1;
                    cache->freeCount = 255;
                }
                // Chains the new entries in rising order; the last one links to 0. The old chain
                // is empty at this point, so nothing is lost when freeHead is replaced.
                for (uint32_t k = first; k < grown; ++k)
                    slots[k] = freeEntry(k + 1 < grown ? k + 1 : 0);
                cache->freeHead = first;
                cache->slots = slots;
                cache->capacity = uint16_t(grown);
            }
        }
        if (cache->freeCount == 0)
            return;
    }
    uint32_t slot = cache->freeHead;
    cache->freeHead = nextFree(cache->slots[slot]);
    cache->slots[slot] = reinterpret_cast<uintptr_t>(style);
    cache->freeCount -= 1;
    style->slot = slot;
}

// The freed slot goes to the head of the chain and is the next one handed out, so an edge that
// still carries it would then find another style. Clearing style->slot makes a second removal
// harmless.
void HNFillStyleCache_remove(HNFillStyleCache* cache, HNFillStyle* style)
{
    if (style->slot == 0)
        return;
    cache->slots[style->slot] = freeEntry(cache->freeHead);
    cache->freeHead = style->slot;
    cache->freeCount += 1;
    style->slot = 0;
}

HNFillStyle* HNFillStyleCache_get(const HNFillStyleCache* cache, uint32_t slot)
{
    // An entry with its low bit set is a chain link and must not be returned as a pointer.
    if (slot == 0 || slot >= cache->capacity || (cache->slots[slot] & 1))
        return nullptr;
    return reinterpret_cast<HNFillStyle*>(cache->slots[slot]);
}

// The record is cleared before it is registered, since the cache writes the slot into it. The
// raster must outlive the style, which goes back to it in HNFillStyle_finalize.
void HNFillStyle_initialize(HNFillStyle* style, HNRaster* raster, uint32_t key)
{
    std::memset(style, 0, sizeof(*style));
    style->raster = raster;
    style->key = key;
    HNFillStyleCache_add(&raster->fillStyleCache, style);
}

// Takes the style out of the cache and releases what its kind owns, but not the record itself.
// Clearing ownsData keeps a repeated call from releasing the data twice.
void HNFillStyle_finalize(HNFillStyle* style)
{
    HNFillStyleCache_remove(&style->raster->fillStyleCache, style);
    if (style->ownsData && style->kind == kHNFillGradient)
        HNFillStyle_releaseGradient(style);
    if (style->ownsData && style->kind == kHNFillBitmap)
        HNFillStyle_releaseBitmap(style);
    style->ownsData = 0;
}

// buffer[0] belongs to pixel x0, and x1 is not included.
void HNFillStyle_mixLineBufSolid(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer)
{
    HNColor2_blendOverArray(style->colour, buffer, x1 - x0);
}

// Expects a straight colour in style->colour and leaves it premultiplied, so it should run once
// per colour. The transform comes first because it works on straight channels.
void HNFillStyle_makeSolid(HNFillStyle* style, const YLCxform* cx)
{
    style->lastKey = -1;
    style->ownsData = 1;
    if (cx && cx->kind != 0)
        HNCxform_applyColor2Array(cx, &style->colour, 1);
    HNColor2& c = style->colour;
    c.red = uint16_t(HNColor_premulChannel(c.red, c.alpha));
    c.green = uint16_t(HNColor_premulChannel(c.green, c.alpha));
    c.blue = uint16_t(HNColor_premulChannel(c.blue, c.alpha));
    style->translucent = c.alpha < 255 ? 1 : 0;
    style->mixLineBuf = HNFillStyle_mixLineBufSolid;
    style->kind = kHNFillSolid;
    // Without ops the drawLine and pattern fields stay as they were.
    const HNRasterOps* ops = style->raster->ops;
    if (ops) {
        style->drawLine = ops->drawLineSolid;
        style->pattern = ops->makeSolidPattern(&c);
    }
}

void HNFillStyle_makeMask(HNFillStyle* style)
{
    style->translucent = 1;
    style->lastKey = -1;
    style->kind = kHNFillMask;
    style->ownsData = 1;
}

// Plain allocation is enough because HNFillStyle_initialize clears the record. New styles go to
// the head of the list, so the newest comes first.
HNFillStyle* HNFillStyleList_addFillStyle(
    HNFillStyle** list, YLMemoryManager* heap, HNRaster* raster, uint32_t key)
{
    auto* style = static_cast<HNFillStyle*>(YLMemoryManager::alloc(heap, sizeof(HNFillStyle)));
    if (!style)
        return nullptr;
    HNFillStyle_initialize(style, raster, key);
    style->next = *list;
    *list = style;
    return style;
}

HNFillStyle* HNFillStyleList_addMaskFillStyle(
    HNFillStyle** list, YLMemoryManager* heap, HNRaster* raster)
{
    HNFillStyle* style = HNFillStyleList_addFillStyle(list, heap, raster, 0);
    if (style)
        HNFillStyle_makeMask(style);
    return style;
}

// reach-kept: fill-style service with no caller in the runtime
HNFillStyle* HNFillStyleList_findOrAdd(
    HNFillStyle** list, const HNColor* colour, YLMemoryManager* heap, HNRaster* raster)
{
    uint32_t largest = 0;
    for (HNFillStyle* s = *list; s; s = s->next) {
        if (s->colour.red == colour->red && s->colour.green == colour->green
            && s->colour.blue == colour->blue && s->colour.alpha == colour->alpha)
            return s;
        // Tracks the largest key so that a new style gets one not yet in the list; in an empty
        // list it is 1.
        if (s->key > largest)
            largest = s->key;
    }
    HNFillStyle* style = HNFillStyleList_addFillStyle(list, heap, raster, largest + 1);
    if (!style)
        return nullptr;
    style->colour = HNColor2{colour->red, colour->green, colour->blue, colour->alpha};
    HNFillStyle_makeSolid(style, nullptr);
    return style;
}

void HNFillStyleList_free(HNFillStyle** list)
{
    HNFillStyle* s = *list;
    while (s) {
        HNFillStyle* next = s->next;
        // Finalizing has to come before the free, as it still reads the slot, the kind and the
        // raster from the record.
        HNFillStyle_finalize(s);
        YLMemoryManager::free(s);
        s = next;
    }
    *list = nullptr;
}
