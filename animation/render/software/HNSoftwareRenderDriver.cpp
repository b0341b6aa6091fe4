// The software render driver: each item of the display's walk becomes edges and fill styles
// handed to the raster (a node's own edges, its opaque background, its bitmap cache, the alpha
// of two caches, masks as coverage styles, scroll rectangles as rectangle masks), the frame's
// background and focus rectangle, and the passes into bitmap pixels. A canvas of the GL format
// is the GL driver's, which this one holds and hands the surface, its frames and the GL work
// of the bitmap services to.
#include "HNSoftwareRenderDriver.h"

#include <new>

#include "HNBitmapFill.h"
#include "HNCore.h"
#include "HNGLRenderDriver.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "YLElementBase.h"

namespace {

constexpr YLRect kEmptyRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};

bool meets(const YLRect* a, const YLRect* b)
{
    return !HNRect_isEmpty(a) && !HNRect_isEmpty(b) && a->xmin < b->xmax && b->xmin < a->xmax
        && a->ymin < b->ymax && b->ymin < a->ymax;
}

// A mask of this driver is the fill style its coverage is drawn into.
HNFillStyle* styleOf(YLRenderMask* mask) { return reinterpret_cast<HNFillStyle*>(mask); }
YLRenderMask* maskOf(HNFillStyle* style) { return reinterpret_cast<YLRenderMask*>(style); }

// Every edge of a mask pass paints coverage into the pass's mask style, by the winding rule,
// so all shapes of the mask add up to one area.
void redirectToMask(HNEdge* edges, HNFillStyle* mask)
{
    for (HNEdge* e = edges; e != nullptr; e = e->next) {
        const bool both = e->fill0 != 0 && e->fill1 != 0;
        if (e->fill0 == 0 && e->fill1 != 0) {
            // Keep the filled side first.
            e->fill0 = uint16_t(mask->slot);
            e->fill1 = 0;
            e->direction = int8_t(-e->direction);
        } else {
            e->fill0 = uint16_t(mask->slot);
            e->fill1 = both ? uint16_t(mask->slot) : 0;
        }
        e->fillRule = kHNFillRuleNonZero;
    }
}

void freeEdgesAndStyles(HNEdge** edges, HNFillStyle** styles)
{
    if (*edges != nullptr)
        HNEdgeList_free(edges);
    if (*styles != nullptr)
        HNFillStyleList_free(styles);
}

// Hands the screen or bitmap-target edges of a subtree to the raster again, after a flush
// consumed them.
void readdSubtreeEdges(YLDisplayNode* top, bool bitmapTarget)
{
    YLDisplayNode* stack[32];
    int level = 0;
    stack[0] = top;
    YLDisplayNode* n = top;
    for (;;) {
        HNEdge* e = bitmapTarget ? n->bdEdges : n->edges;
        if (e != nullptr)
            HNRaster_addEdges(top->display->raster, e);
        if (n->firstChild != nullptr && level + 1 < 32) {
            stack[++level] = n->firstChild;
            n = n->firstChild;
            continue;
        }
        while (level > 0 && stack[level]->nextSibling == nullptr)
            --level;
        if (level == 0)
            return;
        stack[level] = stack[level]->nextSibling;
        n = stack[level];
    }
}

// After a flush the masks that clip what is drawn next have lost their coverage: the scroll
// rectangles and script masks of the node and its ancestors hand theirs to the raster again.
// A mask's coverage edges are its `edges` in screen and bitmap passes alike.
void readdClips(YLDisplayNode* n, bool bitmapTarget)
{
    HNRaster* raster = n->display->raster;
    for (YLDisplayNode* a = n; a != nullptr; a = a->parent) {
        const YLDisplayNodeSupplement* sup = a->supplement;
        HNEdge* scroll = sup == nullptr ? nullptr
            : bitmapTarget              ? sup->bdScrollEdges
                                        : sup->scrollEdges;
        if ((a->transformFlags & kHNNodeScrollRect) && scroll != nullptr)
            HNRaster_addEdges(raster, scroll);
        if (a->maskNode != nullptr)
            readdSubtreeEdges(a->maskNode, false);
    }
}

class HNSoftwareRenderDriver final : public YLRenderDriver {
public:
    HNSoftwareRenderDriver(YLDisplay* owner, YLRenderDriver* glDriver) : d(owner), gl(glDriver) { }
    ~HNSoftwareRenderDriver() override
    {
        freeEdgesAndStyles(&focusEdges, &focusStyles);
        HNFillStyleList_free(&passStyles);
        if (gl != nullptr) {
            gl->~YLRenderDriver();
            YLMemoryManager::free(gl);
        }
    }

    int32_t resetCanvas() override
    {
        HNRaster* raster = d->raster;
        if (d->canvas.pixelFormat != kHNPixelFormatGL && raster != nullptr
            && raster->pixelFormat != d->canvas.pixelFormat && d->root != nullptr)
            // The nodes' fill styles hold the span writers of the format they were made for:
            // a canvas of another format has them made again.
            d->root->resetRenderData(1);
        if (d->canvas.pixelFormat != kHNPixelFormatGL || raster == nullptr)
            return 1;
        return gl != nullptr ? gl->resetCanvas() : 0;
    }

    void terminate(bool terminate) override
    {
        if (gl != nullptr)
            gl->terminate(terminate);
    }

    int32_t resumeSurface() override
    {
        if (d->canvas.pixelFormat != kHNPixelFormatGL)
            return 1;
        return gl != nullptr ? gl->resumeSurface() : 0;
    }

    bool beginFrame(const YLRect* pixelRect, YLRect* clip) override
    {
        HNRaster* raster = d->raster;
        if (d->canvas.pixelFormat == kHNPixelFormatGL) {
            surfaceFrame = gl != nullptr && gl->beginFrame(pixelRect, clip);
            return surfaceFrame;
        }
        if (raster == nullptr || d->canvas.pixels == nullptr || d->canvas.width == 0
            || d->canvas.height == 0)
            return false;
        HNRaster_resetCanvas(raster, &d->canvas);
        HNRaster_begin(raster, &d->canvas, pixelRect, 0);
        if (raster->clipXMin >= raster->clipXMax || raster->clipYMin >= raster->clipYMax)
            return false;
        *clip = YLRect{raster->clipXMin, raster->clipYMin, raster->clipXMax, raster->clipYMax};
        return true;
    }

    void clear(const HNColor& background) override
    {
        if (surfaceFrame) {
            gl->clear(background);
            return;
        }
        HNRaster* raster = d->raster;
        const uint8_t s = d->rasterShift();
        const YLRect pixels{raster->clipXMin >> s, raster->clipYMin >> s, raster->clipXMax >> s,
            raster->clipYMax >> s};
        raster->ops->fillRect(&d->canvas, &pixels, &background, 1);
    }

    void setScissor(const YLRect* pixelRect) override
    {
        if (surfaceFrame)
            gl->setScissor(pixelRect);
    }

    int32_t endFrame() override
    {
        if (surfaceFrame) {
            surfaceFrame = false;
            return gl->endFrame();
        }
        HNRaster_end(d->raster);
        freeEdgesAndStyles(&focusEdges, &focusStyles);
        endPass();
        return 1;
    }

    bool beginBitmapTarget(HNCanvas* target) override
    {
        HNRaster* raster = d->raster;
        if (raster == nullptr || inBitmapTarget)
            return false;
        inBitmapTarget = true;
        savedOps = raster->ops;
        savedFormat = raster->pixelFormat;
        HNRaster_setPixelFormat(raster, target->pixelFormat);
        HNRaster_begin(raster, target, nullptr, 1);
        return true;
    }

    void endBitmapTarget() override
    {
        HNRaster* raster = d->raster;
        HNRaster_end(raster);
        endPass();
        raster->ops = savedOps;
        raster->pixelFormat = savedFormat;
        raster->canvas = nullptr;
        inBitmapTarget = false;
    }

    bool drawItem(const YLRenderItem& item) override
    {
        if (onSurface())
            return gl->drawItem(item);
        if (item.flags & kHNRenderBitmap)
            drawForBitmap(item);
        else
            drawOnScreen(item);
        return true;
    }

    bool drawCachedBitmap(const YLRenderItem& item) override
    {
        if (onSurface())
            return gl->drawCachedBitmap(item);
        YLDisplayNode* n = item.node;
        HNRaster* raster = d->raster;
        HNNodeCache* cache = n->bitmapCache;
        if (cache->edges == nullptr) {
            // One cache pixel per canvas pixel, on whole pixels: the render translation less
            // the cache's own (kept in quarter pixels).
            const uint8_t s = d->rasterShift();
            const int32_t whole = ~((1 << s) - 1);
            const int32_t tx = (n->renderMatrix.tx - (n->cacheMatrix.tx >> (2 - s))) & whole;
            const int32_t ty = (n->renderMatrix.ty - (n->cacheMatrix.ty >> (2 - s))) & whole;
            const YLMatrix shape{0x10000 << s, 0, 0, 0x10000 << s, tx, ty};
            const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
            HNFillStyle* style = HNFillStyleList_addFillStyle(&cache->styles, d->heap, raster, 1);
            if (style != nullptr) {
                HNFillStyle_makeBitmap(
                    style, kHNBitmapFillClipHard, &cache->bitmap, &identity, &shape, nullptr);
                const YLRect box{0, 0, cache->bitmap.decoded.width, cache->bitmap.decoded.height};
                HNEdgeList_addRect(&cache->edges, &box, &shape, style, d->heap);
            }
        }
        if (cache->edges == nullptr)
            return false;
        HNRaster_addEdgesStyles(raster, cache->edges, cache->styles, styleOf(item.mask));
        return true;
    }

    // A node and its script mask that both show through 32-bit caches: the node's cache with
    // its alpha multiplied by the mask cache's, where they overlap, drawn one pixel per pixel
    // at the node's bounds.
    bool renderAlpha(const YLRenderItem& item, YLDisplayNode* m) override
    {
        if (onSurface())
            return gl->renderAlpha(item, m);
        YLDisplayNode* n = item.node;
        HNNodeCache* own = n->bitmapCache;
        HNNodeCache* by = m->bitmapCache;
        auto is32 = [](const HNNodeCache* c) {
            return c != nullptr && c->pixels != nullptr && c->bitmap.decoded.decodedData != nullptr
                && (c->bitmapType == kHNNodeCacheOpaque || c->bitmapType == kHNNodeCacheAlpha);
        };
        if (!is32(own) || !is32(by) || HNRect_isEmpty(&n->bounds) || HNRect_isEmpty(&m->bounds))
            return false;
        if (item.clip != nullptr && !meets(&n->bounds, item.clip))
            return true;
        const uint8_t s = d->rasterShift();
        const YLRect ownRect{
            n->bounds.xmin >> s, n->bounds.ymin >> s, n->bounds.xmax >> s, n->bounds.ymax >> s};
        const YLRect maskRect{
            m->bounds.xmin >> s, m->bounds.ymin >> s, m->bounds.xmax >> s, m->bounds.ymax >> s};
        freeEdgesAndStyles(&own->maskedEdges, &own->maskedStyles);
        HNBitmapPixels& out = own->masked;
        out.bitmapType = own->bitmapType;
        out.encodedData = own->pixels;
        out.encodedLength = own->byteLength;
        out.decoded.width = own->bitmap.decoded.width;
        out.decoded.height = own->bitmap.decoded.height;
        if (HNBitmapPixels_decodeAlphaMasking(
                &out, &by->bitmap, &ownRect, &maskRect, &n->worldCxform, &m->worldCxform, d->heap)
            == 0)
            return false;
        const YLMatrix shape{
            0x10000 << s, 0, 0, 0x10000 << s, ownRect.xmin << s, ownRect.ymin << s};
        const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
        HNFillStyle* style
            = HNFillStyleList_addFillStyle(&own->maskedStyles, d->heap, d->raster, 1);
        if (style == nullptr)
            return false;
        HNFillStyle_makeBitmap(style, kHNBitmapFillClipHard, &out, &identity, &shape, nullptr);
        const YLRect box{0, 0, out.decoded.width, out.decoded.height};
        HNEdgeList_addRect(&own->maskedEdges, &box, &shape, style, d->heap);
        if (own->maskedEdges == nullptr)
            return false;
        HNRaster_addEdgesStyles(d->raster, own->maskedEdges, own->maskedStyles, styleOf(item.mask));
        return true;
    }

    // A frame three pixels thick around the bounds, freed when the frame ends.
    void drawFocusRect(const YLRect* bounds, const uint8_t colour[4]) override
    {
        if (onSurface()) {
            gl->drawFocusRect(bounds, colour);
            return;
        }
        HNFillStyle* style = HNFillStyleList_addFillStyle(&focusStyles, d->heap, d->raster, 1);
        if (style == nullptr)
            return;
        style->colour = HNColor2{colour[0], colour[1], colour[2], colour[3]};
        HNFillStyle_makeSolid(style, nullptr);
        const int32_t p = 1 << d->rasterShift();
        const YLRect& b = *bounds;
        const YLRect sides[4] = {{b.xmin - 2 * p, b.ymin - 2 * p, b.xmax + p, b.ymin + p},
            {b.xmin - 2 * p, b.ymax - 2 * p, b.xmax + p, b.ymax + p},
            {b.xmin - 2 * p, b.ymin + p, b.xmin + p, b.ymax - 2 * p},
            {b.xmax - 2 * p, b.ymin + p, b.xmax + p, b.ymax - 2 * p}};
        for (const YLRect& side : sides)
            HNEdgeList_addRect(&focusEdges, &side, nullptr, style, d->heap);
        HNRaster_addEdgesStyles(d->raster, focusEdges, focusStyles, nullptr);
    }

    // The pass's one coverage style, clipped by the outer mask; owned by the driver until the
    // pass ends.
    YLRenderMask* maskSet(YLRenderMask* outer) override
    {
        if (onSurface())
            return gl->maskSet(outer);
        HNFillStyle* one = nullptr;
        HNFillStyle* mask = HNFillStyleList_addMaskFillStyle(&one, d->heap, d->raster);
        if (mask == nullptr)
            return nullptr;
        HNRaster_addEdgesStyles(d->raster, nullptr, mask, styleOf(outer));
        mask->next = passStyles;
        passStyles = mask;
        return maskOf(mask);
    }

    void drawMaskItem(const YLRenderItem& item, YLRenderMask* mask) override
    {
        if (onSurface()) {
            gl->drawMaskItem(item, mask);
            return;
        }
        YLDisplayNode* n = item.node;
        if (item.flags & kHNRenderBitmap) {
            freeEdgesAndStyles(&n->edges, &n->fillStyles);
            n->makeEdges(&n->bdRenderMatrix, &n->bdCxform, 1, 1);
        } else if (n->edges == nullptr) {
            n->makeEdges(&n->renderMatrix, &n->worldCxform, 1, 0);
        }
        if (n->edges == nullptr)
            return;
        redirectToMask(n->edges, styleOf(mask));
        HNRaster_addEdges(d->raster, n->edges);
        if (!(n->stateFlags & kHNStateOnPassMasks)) {
            n->stateFlags |= kHNStateOnPassMasks;
            n->maskPassNext = passMaskNodes;
            passMaskNodes = n;
        }
    }

    // The coverage stays in the raster for the whole pass: nothing to begin, take back or end
    // (the GL surface's stencil has all four steps).
    void maskBegin(YLRenderMask* mask) override
    {
        if (onSurface())
            gl->maskBegin(mask);
    }
    bool maskUnset(YLRenderMask* mask) override { return onSurface() && gl->maskUnset(mask); }
    void maskEnd(YLRenderMask* mask) override
    {
        if (onSurface())
            gl->maskEnd(mask);
    }

    // On screen the scroll rectangle's mask is kept with the node; a bitmap target builds its
    // own under the bitmap matrix each time.
    YLRenderMask* clipSet(const YLRenderItem& item) override
    {
        if (onSurface())
            return gl->clipSet(item);
        YLDisplayNode* n = item.node;
        const bool bitmapPass = (item.flags & kHNRenderBitmap) != 0;
        YLDisplayNodeSupplement* sup = n->supplement;
        HNEdge** scrollEdges = bitmapPass ? &sup->bdScrollEdges : &sup->scrollEdges;
        HNFillStyle** scrollStyles = bitmapPass ? &sup->bdScrollStyles : &sup->scrollStyles;
        if (bitmapPass)
            freeEdgesAndStyles(scrollEdges, scrollStyles);
        if (*scrollEdges == nullptr) {
            HNFillStyle* style = HNFillStyleList_addMaskFillStyle(scrollStyles, d->heap, d->raster);
            if (style != nullptr)
                HNEdgeList_addRect(scrollEdges, &sup->scrollRect,
                    bitmapPass ? &n->bdRenderMatrix : &n->renderMatrix, style, d->heap);
        }
        HNFillStyle* scrollMask = *scrollStyles;
        if (scrollMask == nullptr)
            return nullptr;
        HNRaster_addEdgesStyles(d->raster, *scrollEdges, *scrollStyles, styleOf(item.mask));
        return maskOf(scrollMask);
    }

    void clipEnd(YLRenderMask* clip) override
    {
        if (onSurface())
            gl->clipEnd(clip);
    }

    // The GL work of the bitmap services is the GL driver's.
    bool glIsCurrent() override { return gl != nullptr && gl->glIsCurrent(); }
    int32_t glMakeCurrent() override { return gl != nullptr ? gl->glMakeCurrent() : 0; }
    void glEndProcess() override
    {
        if (gl != nullptr)
            gl->glEndProcess();
    }
    int32_t makeBitmapTexture(YLElementBitmap* bitmap) override
    {
        return gl != nullptr ? gl->makeBitmapTexture(bitmap) : 0;
    }
    void freeBitmapTexture(YLElementBitmap* bitmap) override
    {
        if (gl != nullptr)
            gl->freeBitmapTexture(bitmap);
    }
    int32_t renderBitmapGL(YLElementBitmap* bitmap) override
    {
        return gl != nullptr ? gl->renderBitmapGL(bitmap) : 0;
    }

    bool readSurfaceRow(int32_t x, int32_t row, int32_t width, uint8_t* rgba) override
    {
        return gl != nullptr && gl->readSurfaceRow(x, row, width, rgba);
    }
    void textureSizeChanged() override
    {
        if (gl != nullptr)
            gl->textureSizeChanged();
    }

private:
    // Items of a frame on the GL surface (a bitmap target inside it is this driver's).
    bool onSurface() const { return surfaceFrame && !inBitmapTarget; }

    // A node of a bitmap-target pass: its edges built fresh under the bitmap matrix, the
    // screen's kept aside; host-drawn text written into the target's pixels.
    void drawForBitmap(const YLRenderItem& item)
    {
        YLDisplayNode* n = item.node;
        HNRaster* raster = d->raster;
        freeEdgesAndStyles(&n->bdEdges, &n->bdFillStyles);
        HNEdge* screenEdges = n->edges;
        HNFillStyle* screenStyles = n->fillStyles;
        n->edges = nullptr;
        n->fillStyles = nullptr;
        n->makeEdges(&n->bdRenderMatrix, &n->bdCxform, 0, 1);
        n->bdEdges = n->edges;
        n->bdFillStyles = n->fillStyles;
        n->edges = screenEdges;
        n->fillStyles = screenStyles;
        if (n->bdEdges != nullptr)
            HNRaster_addEdgesStyles(raster, n->bdEdges, n->bdFillStyles, styleOf(item.mask));
        if (n->drawsHostText() && !(item.flags & kHNRenderMasked)) {
            // The host writes the text into the target's pixels over what lies below.
            HNRaster_flush(raster);
            const YLRect whole{
                raster->clipXMin, raster->clipYMin, raster->clipXMax, raster->clipYMax};
            n->drawHostText(&whole, 1);
            readdClips(n, true);
        }
    }

    // A node on screen: its opaque background, then its own edges; text the host draws lands
    // over what lies below it.
    void drawOnScreen(const YLRenderItem& item)
    {
        YLDisplayNode* n = item.node;
        HNRaster* raster = d->raster;
        HNFillStyle* mask = styleOf(item.mask);
        if ((n->transformFlags & kHNNodeOpaqueBackground) && n->supplement != nullptr
            && n->supplement->backgroundEdges == nullptr) {
            YLDisplayNodeSupplement* sup = n->supplement;
            HNFillStyle* style
                = HNFillStyleList_addFillStyle(&sup->backgroundStyles, d->heap, raster, 1);
            if (style != nullptr) {
                const uint32_t c = sup->backgroundColour;
                style->colour = HNColor2{
                    uint16_t((c >> 16) & 0xFF), uint16_t((c >> 8) & 0xFF), uint16_t(c & 0xFF), 255};
                HNFillStyle_makeSolid(style, nullptr);
                YLRect box;
                if (n->transformFlags & kHNNodeScrollRect)
                    box = sup->scrollRect;
                else if (n->element != nullptr)
                    n->element->getBoundary(&box, n);
                else
                    box = kEmptyRect;
                if (!HNRect_isEmpty(&box))
                    HNEdgeList_addRect(
                        &sup->backgroundEdges, &box, &n->renderMatrix, style, d->heap);
            }
        }
        if (n->supplement != nullptr && n->supplement->backgroundEdges != nullptr)
            HNRaster_addEdgesStyles(
                raster, n->supplement->backgroundEdges, n->supplement->backgroundStyles, mask);
        // Under a mask only outlines are clipped; host-drawn text would land unmasked. The field
        // the host's own editor shows is left to it.
        const bool hostEdited
            = d->core != nullptr && d->core->hostEditsText && d->core->focus.inputField == n;
        if (hostEdited || (n->drawsHostText() && (item.flags & kHNRenderMasked)))
            return;
        // A minimal-refresh drawing adds its new segments to the edges it keeps.
        if (n->edges == nullptr || n->drawsMinimally())
            n->makeEdges(&n->renderMatrix, &n->worldCxform, 0, 0);
        if (n->edges != nullptr)
            HNRaster_addEdgesStyles(raster, n->edges, n->fillStyles, n->clipOwnEdges(mask));
        if (n->drawsHostText()) {
            // What lies below lands first; the host's text goes on top of it.
            HNRaster_flush(raster);
            const YLRect all{-0x40000000, -0x40000000, 0x3FFFFFFF, 0x3FFFFFFF};
            n->drawHostText(item.clip != nullptr ? item.clip : &all, 0);
            readdClips(n, false);
        }
    }

    // Frees the pass's mask styles, and the edges that point at them.
    void endPass()
    {
        while (passMaskNodes != nullptr) {
            YLDisplayNode* n = passMaskNodes;
            passMaskNodes = n->maskPassNext;
            n->maskPassNext = nullptr;
            n->stateFlags &= uint8_t(~kHNStateOnPassMasks);
            freeEdgesAndStyles(&n->edges, &n->fillStyles);
        }
        HNFillStyleList_free(&passStyles);
    }

    YLDisplay* d;
    // The driver of a GL canvas (null when it could not be made: a GL canvas then shows
    // nothing).
    YLRenderDriver* gl;
    // Mask styles made during a pass, and the nodes whose edges point at them.
    HNFillStyle* passStyles = nullptr;
    YLDisplayNode* passMaskNodes = nullptr;
    HNEdge* focusEdges = nullptr;
    HNFillStyle* focusStyles = nullptr;
    // The raster's pixel operations while a bitmap target borrows it.
    const HNRasterOps* savedOps = nullptr;
    uint8_t savedFormat = 0;
    bool inBitmapTarget = false;
    bool surfaceFrame = false;
};

YLRenderDriver* makeSoftwareDriver(YLDisplay* display)
{
    void* memory = YLMemoryManager::allocClear(display->heap, sizeof(HNSoftwareRenderDriver));
    if (memory == nullptr)
        return nullptr;
    return new (memory) HNSoftwareRenderDriver(display, HNGLRenderDriver_new(display));
}

} // namespace

void HNSoftwareRenderDriver_install() { YLDisplay_installRenderDriver(makeSoftwareDriver); }
