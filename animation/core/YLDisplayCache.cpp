// Bitmap caches of display nodes and scale-9 grids: the display's chain of cached nodes (inner
// caches before the caches that hold them), dropping caches, redraw requests, and the per-cell
// scales and offsets that shape edges take under a scale-9 grid.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

// Keeps a linked list of nodes that want a bitmap cache and refreshes it once per pass.
// processCachedChain walks the list and either has makeCache draw a node's subtree into pixels or
// drops the node; a redraw request only marks a cache, so the drawing waits for that walk. List
// membership is mirrored in kHNStateOnCachedChain, so flag and link must change together. The grid
// half is separate: makeScale9Grid fills a grid from the node's matrix, and getScale9GridMatrix
// then picks the cell for one point.
void YLDisplay::addToCachedChain(YLDisplayNode* node)
{
    if (node->stateFlags & kHNStateOnCachedChain)
        return;
    node->stateFlags |= kHNStateOnCachedChain;
    YLDisplayNode* ancestor = node->parent;
    while (ancestor != nullptr && !(ancestor->stateFlags & kHNStateOnCachedChain))
        ancestor = ancestor->parent;
    // Just before the nearest cached ancestor, so that inner caches are refreshed first.
    YLDisplayNode** link = &cachedChain;
    // With no cached ancestor the walk runs to the end and the node is appended. That also keeps
    // the order when descendants were added earlier, because they already stand before this
    // position.
    while (*link != nullptr && *link != ancestor)
        link = &(*link)->nextCached;
    node->nextCached = *link;
    *link = node;
}

// Frees the bitmap as well as unlinking. A node that is not on the chain is left untouched, its
// cache included.
void YLDisplay::removeFromCachedChain(YLDisplayNode* node)
{
    for (YLDisplayNode** link = &cachedChain; *link != nullptr; link = &(*link)->nextCached) {
        if (*link == node) {
            node->uncache();
            node->stateFlags &= uint8_t(~kHNStateOnCachedChain);
            *link = node->nextCached;
            node->nextCached = nullptr;
            return;
        }
    }
}

// When a node is dropped, link stays where it is and already points at the follower; it advances
// only past nodes that are kept.
void YLDisplay::processCachedChain()
{
    for (YLDisplayNode** link = &cachedChain; *link != nullptr;) {
        YLDisplayNode* node = *link;
        if (node->cacheAsBitmap()) {
            node->makeCache();
            link = &node->nextCached;
            continue;
        }
        node->uncache();
        node->stateFlags &= uint8_t(~kHNStateOnCachedChain);
        *link = node->nextCached;
        node->nextCached = nullptr;
    }
}

// Marks text nodes for caching and puts them on the chain, so the next processCachedChain draws
// them. Dynamic text that the host draws is left out.
void YLDisplayNode::setCacheOfShapeText()
{
    // Children before their parent, through the parent links (no depth limit to keep).
    auto deepestFirst = [](YLDisplayNode* n) {
        while (n->firstChild != nullptr)
            n = n->firstChild;
        return n;
    };
    YLDisplayNode* n = deepestFirst(this);
    for (;;) {
        const uint16_t kind = n->element != nullptr ? n->element->kind : uint16_t{0xFFFF};
        if (kind == kYLElementStaticText
            || (kind == kYLElementDynamicText && !n->drawsHostText())) {
            n->stateFlags |= kHNStateCacheAsBitmap;
            display->addToCachedChain(n);
        }
        // Tested before the sibling step, so the walk never leaves the subtree it started from.
        if (n == this)
            return;
        n = n->nextSibling != nullptr ? deepestFirst(n->nextSibling) : n->parent;
    }
}

// Frees the bitmaps but leaves nodes and flags on the chain, so a later processCachedChain can
// build them again.
void YLDisplay::uncacheAllInCachedChain()
{
    for (YLDisplayNode* node = cachedChain; node != nullptr; node = node->nextCached)
        node->uncache();
}

namespace {

// Drops what was made from the drawn pixels: the decoded copy, the masked copy and the edges
// that show them; the drawn pixels stay.
void freeDerived(HNNodeCache* cache)
{
    if (cache->edges != nullptr)
        HNEdgeList_free(&cache->edges);
    if (cache->styles != nullptr)
        HNFillStyleList_free(&cache->styles);
    if (cache->maskedEdges != nullptr)
        HNEdgeList_free(&cache->maskedEdges);
    if (cache->maskedStyles != nullptr)
        HNFillStyleList_free(&cache->maskedStyles);
    HNBitmapPixels_freeDecoded(&cache->bitmap);
    HNBitmapPixels_freeDecoded(&cache->masked);
}

} // namespace

// Releases the edges, the derived copies, the pixels and then the record that points to them. It
// does nothing while makeCache has the cache detached, since bitmapCache is null then.
void YLDisplayNode::uncache()
{
    if (bitmapCache == nullptr)
        return;
    resetRenderData(0);
    freeDerived(bitmapCache);
    if (bitmapCache->pixels != nullptr)
        YLMemoryManager::free(bitmapCache->pixels);
    YLMemoryManager::free(bitmapCache);
    bitmapCache = nullptr;
}

// Marks caches in the whole subtree for redrawing without freeing them; the old pixels stay until
// makeCache runs. The node masked by this one is marked too.
void YLDisplayNode::invalidateBitmapCacheRecurse()
{
    if (bitmapCache != nullptr)
        bitmapCache->bitmapType = kHNNodeCacheRedraw;
    if (maskedNode != nullptr && maskedNode->bitmapCache != nullptr)
        maskedNode->bitmapCache->bitmapType = kHNNodeCacheRedraw;
    for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling)
        c->invalidateBitmapCacheRecurse();
}

namespace {

// 4 MiB: at 4 bytes a pixel a 1024 by 1024 cache just fits, and 16-bit caches may hold twice as
// many pixels.
constexpr uint32_t kCacheByteLimit = 0x400000;

} // namespace

// Redraws the cache if it is marked for it, else just puts it back on the node. On failure the
// node loses its cache and kHNStateCacheAsBitmap. The building flag turns away a nested call for
// the same node.
void YLDisplayNode::makeCache()
{
    if (stateFlags & kHNStateCacheBuilding)
        return;
    YLDisplay* d = display;
    HNPlayer* player = d->core != nullptr ? d->core->player : nullptr;
    // Off the node while it is drawn, so that drawing the node does not show its own cache.
    stateFlags |= kHNStateCacheBuilding;
    HNNodeCache* cache = bitmapCache;
    bitmapCache = nullptr;
    if (cache == nullptr) {
        cache
            = static_cast<HNNodeCache*>(YLMemoryManager::allocClear(d->heap, sizeof(HNNodeCache)));
        if (cache == nullptr) {
            stateFlags &= uint8_t(~(kHNStateCacheBuilding | kHNStateCacheAsBitmap));
            return;
        }
        cache->bitmapType = kHNNodeCacheRedraw;
    }
    if (cache->bitmapType == kHNNodeCacheRedraw) {
        // The earlier value is restored after drawing, so a value set by a caller survives.
        const uint8_t keepSuppressed = player != nullptr ? player->decodingBitmap : 0;
        if (player != nullptr)
            player->decodingBitmap = 1;
        // Drops the node's own edges, which may have been built for the screen. The detached cache
        // is not reached from here; freeDerived below clears its edges.
        resetRenderData(0);
        const uint8_t s = d->rasterShift();
        int32_t w = 0, h = 0;
        if (!HNRect_isEmpty(&bounds)) {
            w = (bounds.xmax - bounds.xmin) >> s;
            h = (bounds.ymax - bounds.ymin) >> s;
        }
        uint8_t type = kHNNodeCacheAlpha;
        // Without a forced type, opaque needs an unrotated, unskewed node: a turned background
        // would leave the corners of the bounding box uncovered.
        if (d->cacheAsBitmapType == 2)
            type = kHNNodeCache565;
        else if (d->cacheAsBitmapType == 1
            || ((transformFlags & kHNNodeOpaqueBackground) && renderMatrix.b == 0
                && renderMatrix.c == 0))
            type = kHNNodeCacheOpaque;
        // The shift above drops a partial pixel, so alpha caches get one more column and row: at
        // shift 2 a width of 402 units gives 100, then 101 pixels.
        if (type == kHNNodeCacheAlpha && w > 0 && h > 0) {
            ++w;
            ++h;
        }
        const uint32_t bpp = type == kHNNodeCache565 ? 2 : 4;
        // Widened to 64 bits before multiplying, so a huge node fails the limit test instead of
        // wrapping to a small size.
        const uint64_t bytes = uint64_t(w) * uint64_t(h) * bpp;
        freeDerived(cache);
        // A reference to the cache's own field: setting buffer to null also stops uncache from
        // freeing the pixels twice.
        uint8_t*& buffer = cache->pixels;
        // The buffer is reused when the byte count matches, even if the shape differs: 100 by 50
        // and 50 by 100 share one size.
        if (bytes == 0 || bytes > kCacheByteLimit || bytes != cache->byteLength) {
            if (buffer != nullptr)
                YLMemoryManager::free(buffer);
            buffer = nullptr;
            cache->byteLength = 0;
            if (bytes > 0 && bytes <= kCacheByteLimit) {
                buffer = static_cast<uint8_t*>(YLMemoryManager::alloc(d->heap, uint32_t(bytes)));
                cache->byteLength = buffer != nullptr ? uint32_t(bytes) : 0;
            }
        }
        if (buffer != nullptr) {
            // Moves the node's bounds to the bitmap's origin, so bounds starting at (40, 12) draw
            // from (0, 0).
            cacheMatrix = renderMatrix;
            cacheMatrix.tx -= bounds.xmin;
            cacheMatrix.ty -= bounds.ymin;
            // A reused buffer still holds the last drawing, and pixels that nothing covers must
            // read as zero.
            std::memset(buffer, 0, cache->byteLength);
            HNCanvas target{uint16_t(w), uint16_t(h), buffer, uint16_t(w * int32_t(bpp)),
                type == kHNNodeCache565 ? kHNPixelFormatR5G6B5 : kHNPixelFormatR8G8B8A8BE, 0,
                0xFFFF, 0xFFFF};
            // render skips a hidden start node, so the node is shown while it is drawn, and its
            // mask links are lifted. All three are put back straight afterwards.
            const uint8_t wasVisible = visible;
            YLDisplayNode* keepMask = maskNode;
            YLDisplayNode* keepMasked = maskedNode;
            visible = 1;
            maskNode = maskedNode = nullptr;
            // The node's own colour transform is kept out of the pixels.
            YLCxform identity;
            HNCxform_initialize(&identity);
            drawInto(&target, &cacheMatrix, &identity);
            visible = wasVisible;
            maskNode = keepMask;
            maskedNode = keepMasked;
            // Kept in quarter pixels whatever the quality.
            cacheMatrix.tx <<= 2 - s;
            cacheMatrix.ty <<= 2 - s;
            // The fills read premultiplied pixels: 16-bit and opaque caches as drawn, caches
            // with alpha through a premultiplied copy.
            HNBitmapPixels& bm = cache->bitmap;
            bm.bitmapType = type;
            bm.encodedData = buffer;
            bm.encodedLength = cache->byteLength;
            bm.decoded.width = uint16_t(w);
            bm.decoded.height = uint16_t(h);
            if (type == kHNNodeCache565) {
                // No copy is made here: the decoded pointer and the drawn buffer are the same
                // memory.
                bm.decoded.decodedData = buffer;
                bm.decoded.pixelFormat = kHNBitmapRGB565;
                bm.decoded.rowBytes = uint32_t(w) * bpp;
                bm.decoded.hasAlpha = 0;
            } else {
                const HNBitmapDecodeContext context{d->heap, nullptr, 0, nullptr, nullptr};
                (void)HNBitmapPixels_decode(&bm, &context);
            }
            // Replaces the redraw mark, so later passes reuse these pixels until they are
            // invalidated.
            cache->bitmapType = type;
            if (bm.decoded.decodedData == nullptr) {
                YLMemoryManager::free(buffer);
                buffer = nullptr;
            }
        }
        if (player != nullptr)
            player->decodingBitmap = keepSuppressed;
        const bool outOfMemory = player != nullptr && player->aborted && player->abortReason == -13;
        if (buffer == nullptr || outOfMemory) {
            // No pixels: the node is drawn as vectors from now on.
            bitmapCache = cache;
            // The cache had to be attached again first, because uncache frees only what the node
            // holds.
            uncache();
            // Running out of memory for a cache is not fatal: the abort is withdrawn and the
            // player goes on.
            if (outOfMemory) {
                player->aborted = 0;
                player->abortReason = 0;
            }
            stateFlags &= uint8_t(~(kHNStateCacheBuilding | kHNStateCacheAsBitmap));
            return;
        }
    }
    bitmapCache = cache;
    stateFlags &= uint8_t(~kHNStateCacheBuilding);
}

namespace {

// Product of 16.16 numbers, rounded with halves going up: 0x8000 times 3 is 1.5 and gives 2. The
// 64-bit step prevents overflow in between.
int32_t mul16(int32_t a, int32_t b) { return int32_t((int64_t(a) * b + 0x8000) >> 16); }

// Scales and offsets of the three columns (or rows) of a grid: fixed outer cells, a stretched
// middle, or shrunk outer cells and no middle when the node is shown narrower than them.
void gridAxis(int32_t gridMin, int32_t gridSize, int32_t shapeSize, int32_t shown, int32_t k,
    int32_t scale[3], int32_t offset[3])
{
    // The stretch of the middle cell once the outer cells keep their size. Shape 1000, grid 600,
    // shown 1400: (600 - 1000 + 1400) / 600 is about 1.67, so the middle fills 1000 and the edges
    // 400.
    const float centre
        = gridSize != 0 ? float(gridSize - shapeSize + shown) / float(gridSize) : 1.0f;
    if (centre >= 0) {
        const int32_t middle = mul16(int32_t(centre * 65536.0f), k);
        scale[0] = scale[2] = k;
        scale[1] = middle;
        offset[0] = 0;
        // The offsets make neighbouring cells meet: at gridMin both formulas give gridMin times k,
        // and the third offset does the same at the grid's far side.
        offset[1] = mul16(gridMin, k - middle);
        offset[2] = mul16(gridSize, middle - k);
    } else {
        const int32_t edge = shapeSize - gridSize;
        const float ratio = edge != 0 ? float(shown) / float(edge) : 0.0f;
        // Shape 1000, grid 600, shown 200: the edges total 400 and are halved, while the middle
        // collapses to a single position.
        const int32_t side = mul16(int32_t(ratio * 65536.0f), k);
        scale[0] = scale[2] = side;
        scale[1] = 0;
        offset[0] = 0;
        offset[1] = mul16(gridMin, side);
        offset[2] = -mul16(gridSize, side);
    }
}

} // namespace

// Returns 0, leaving out unfilled, for a rotated or skewed node or an empty area. The grid is kept
// by pointer, so it must outlive out.
int YLDisplayNode::makeScale9Grid(const YLRect* grid, HNScale9Grid* out)
{
    const YLMatrix& m = renderMatrix;
    if (m.b != 0 || m.c != 0)
        return 0;
    const uint8_t s = display->rasterShift();
    // The scale at which 20 shape units make one pixel, in raster units: 0x10000 / 5 = 13107 at
    // shift 2.
    const int32_t k = 0x10000 / (20 >> s);
    // The node's own area: its element, what scripts drew and its children, without strokes.
    YLRect r;
    getRect(&r, 0);
    if (HNRect_isEmpty(&r))
        return 0;
    const int32_t mx = (20 >> s) * m.a;
    const int32_t my = (20 >> s) * m.d;
    const int32_t rw = r.xmax - r.xmin, rh = r.ymax - r.ymin;
    const int32_t gw = grid->xmax - grid->xmin, gh = grid->ymax - grid->ymin;
    out->grid = grid;
    gridAxis(grid->xmin, gw, rw, mul16(mx, rw), k, out->xScale, out->xOffset);
    gridAxis(grid->ymin, gh, rh, mul16(my, rh), k, out->yScale, out->yOffset);
    out->yOffset[0] = 0;
    YLMatrix middle{
        out->xScale[1], 0, 0, out->yScale[1], m.tx + out->xOffset[1], m.ty + out->yOffset[1]};
    HNMatrix_transformRect(&middle, grid, &out->transformedGrid);
    // Puts the shape's left edge where the plain matrix would. At shift 2 and double size, an edge
    // at 100 belongs near 40 but scale k gives 20, so the origin adds about 20.
    out->xOrigin = int32_t(float(r.xmin) * float(mul16(mx, k) - k) / 65536.0f);
    out->yOrigin = int32_t(float(r.ymin) * float(mul16(my, k) - k) / 65536.0f);
    out->cellFlags = 0;
    return 1;
}

// Replaces the scales but adds to the translation, so m must arrive with the node's own
// translation and be fresh for each point; a second call on the same matrix would add the offsets
// twice.
void YLDisplayNode::getScale9GridMatrix(const HNPoint* p, HNScale9Grid* g, YLMatrix* m)
{
    const YLRect& grid = *g->grid;
    const int column = p->x <= grid.xmin ? 0 : (p->x < grid.xmax ? 1 : 2);
    const int row = p->y <= grid.ymin ? 0 : (p->y < grid.ymax ? 1 : 2);
    m->a = g->xScale[column];
    m->tx += g->xOffset[column];
    m->d = g->yScale[row];
    m->ty += g->yOffset[row];
    m->tx += g->xOrigin;
    m->ty += g->yOrigin;
    // One bit for the column and one for the row: column 1, row 2 gives 0x02 | 0x40 = 0x42.
    g->cellFlags = (1u << column) | (0x10u << row);
}
