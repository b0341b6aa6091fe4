// Bitmap caches of display nodes and scale-9 grids: the display's chain of cached nodes (inner
// caches before the caches that hold them), dropping caches, redraw requests, and the per-cell
// scales and offsets that shape edges take under a scale-9 grid.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

void YLDisplay::addToCachedChain(YLDisplayNode* node)
{
    if (node->flags0 & kHNStateOnCachedChain)
        return;
    node->flags0 |= kHNStateOnCachedChain;
    YLDisplayNode* ancestor = node->parent;
    while (ancestor != nullptr && !(ancestor->flags0 & kHNStateOnCachedChain))
        ancestor = ancestor->parent;
    // Just before the nearest cached ancestor, so that inner caches are refreshed first.
    YLDisplayNode** link = &cachedChain;
    while (*link != nullptr && *link != ancestor)
        link = &(*link)->nextCached;
    node->nextCached = *link;
    *link = node;
}

void YLDisplay::removeFromCachedChain(YLDisplayNode* node)
{
    for (YLDisplayNode** link = &cachedChain; *link != nullptr; link = &(*link)->nextCached) {
        if (*link == node) {
            node->uncache();
            node->flags0 &= uint8_t(~kHNStateOnCachedChain);
            *link = node->nextCached;
            node->nextCached = nullptr;
            return;
        }
    }
}

void YLDisplay::processCachedChain()
{
    for (YLDisplayNode** link = &cachedChain; *link != nullptr;) {
        YLDisplayNode* node = *link;
        if (node->flags0 & kHNStateCacheAsBitmap) {
            node->makeCache();
            link = &node->nextCached;
            continue;
        }
        node->uncache();
        node->flags0 &= uint8_t(~kHNStateOnCachedChain);
        *link = node->nextCached;
        node->nextCached = nullptr;
    }
}

void YLDisplay::uncacheAllInCachedChain()
{
    for (YLDisplayNode* node = cachedChain; node != nullptr; node = node->nextCached)
        node->uncache();
}

void YLDisplayNode::uncache()
{
    if (bitmapCache == nullptr)
        return;
    resetRenderData(0);
    if (bitmapCache->edges != nullptr)
        HNEdgeList_free(&bitmapCache->edges);
    if (bitmapCache->styles != nullptr)
        HNFillStyleList_free(&bitmapCache->styles);
    if (bitmapCache->pixels != nullptr)
        YLMemoryManager::free(bitmapCache->pixels);
    YLMemoryManager::free(bitmapCache);
    bitmapCache = nullptr;
}

void YLDisplayNode::invalidateBitmapCacheRecurse()
{
    if (bitmapCache != nullptr)
        bitmapCache->bitmapType = kHNNodeCacheRedraw;
    if (maskedNode != nullptr && maskedNode->bitmapCache != nullptr)
        maskedNode->bitmapCache->bitmapType = kHNNodeCacheRedraw;
    for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling)
        c->invalidateBitmapCacheRecurse();
}

void YLDisplayNode::makeCache()
{
    if (flags0 & kHNStateCacheBuilding)
        return;
    // Cached pixels are shown through a bitmap fill of the raster; until the raster draws
    // bitmap fills a cache cannot be shown, so the node keeps drawing as vectors (the same
    // fallback as a cache that gets no memory).
    uncache();
    flags0 &= uint8_t(~kHNStateCacheAsBitmap);
}

namespace {

int32_t mul16(int32_t a, int32_t b) { return int32_t((int64_t(a) * b + 0x8000) >> 16); }

// Scales and offsets of the three columns (or rows) of a grid: fixed outer cells, a stretched
// middle, or shrunk outer cells and no middle when the node is shown narrower than them.
void gridAxis(int32_t gridMin, int32_t gridSize, int32_t shapeSize, int32_t shown, int32_t k,
    int32_t scale[3], int32_t offset[3])
{
    const float centre
        = gridSize != 0 ? float(gridSize - shapeSize + shown) / float(gridSize) : 1.0f;
    if (centre >= 0) {
        const int32_t middle = mul16(int32_t(centre * 65536.0f), k);
        scale[0] = scale[2] = k;
        scale[1] = middle;
        offset[0] = 0;
        offset[1] = mul16(gridMin, k - middle);
        offset[2] = mul16(gridSize, middle - k);
    } else {
        const int32_t edge = shapeSize - gridSize;
        const float ratio = edge != 0 ? float(shown) / float(edge) : 0.0f;
        const int32_t side = mul16(int32_t(ratio * 65536.0f), k);
        scale[0] = scale[2] = side;
        scale[1] = 0;
        offset[0] = 0;
        offset[1] = mul16(gridMin, side);
        offset[2] = -mul16(gridSize, side);
    }
}

} // namespace

int YLDisplayNode::makeScale9Grid(const YLRect* grid, HNScale9Grid* out)
{
    const YLMatrix& m = renderMatrix;
    if (m.b != 0 || m.c != 0)
        return 0;
    const uint8_t s = display->rasterShift();
    const int32_t k = 0x10000 / (20 >> s);
    YLRect r;
    if (element != nullptr)
        element->getRect(&r, this);
    else
        HNRect_setEmpty(&r);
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
    out->xOrigin = int32_t(float(r.xmin) * float(mul16(mx, k) - k) / 65536.0f);
    out->yOrigin = int32_t(float(r.ymin) * float(mul16(my, k) - k) / 65536.0f);
    out->cellFlags = 0;
    return 1;
}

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
    g->cellFlags = (1u << column) | (0x10u << row);
}
