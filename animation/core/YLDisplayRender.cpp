// The software render driver: one pass of the display over a dirty rectangle of the host
// canvas (background, the display tree, the focus rectangle), the tree walk that hands each
// visible node's edges to the raster with masks by clip depth, masks set by script and scroll
// rectangles, the per-node edge building, the freeing of the render data nodes keep, and the
// display's OpenGL surface through the host's EGL entries.
#include <cstring>

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNBitmapFill.h"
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

YLRect reduce(const YLRect* clip, const YLRect* by)
{
    if (clip == nullptr)
        return *by;
    if (HNRect_isEmpty(clip))
        return *clip;
    YLRect out;
    HNRect_intersection(clip, by, &out);
    return out;
}

// A mask style owned by the display until the pass ends.
HNFillStyle* newPassMask(YLDisplay* d)
{
    HNFillStyle* one = nullptr;
    HNFillStyle* mask = HNFillStyleList_addMaskFillStyle(&one, d->heap, d->raster);
    return mask;
}

void keepPassStyle(YLDisplay* d, HNFillStyle* style)
{
    style->next = d->passStyles;
    d->passStyles = style;
}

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

bool isSpecial(const YLDisplayNode* n)
{
    return n->clipDepth != 0 || n->maskNode != nullptr || n->maskedNode != nullptr
        || ((n->transformFlags & kHNNodeScrollRect) && n->supplement != nullptr);
}

void freeEdgesAndStyles(HNEdge** edges, HNFillStyle** styles)
{
    if (*edges != nullptr)
        HNEdgeList_free(edges);
    if (*styles != nullptr)
        HNFillStyleList_free(styles);
}

} // namespace

uint8_t YLDisplayNode::makeEdges(
    const YLMatrix* m, const YLCxform* cx, uint8_t maskFlag, uint8_t bitmapTarget)
{
    (void)bitmapTarget;
    if (element == nullptr)
        return 0;
    const YLRect* grid = nullptr;
    if (element->kind == kYLElementShape && !maskFlag && parent != nullptr
        && (parent->transformFlags & kHNNodeScale9) && parent->supplement != nullptr)
        grid = &parent->supplement->scale9Grid;
    return element->makeEdges(m, cx, this, maskFlag, grid);
}

void YLDisplayNode::resetRenderData(uint8_t descendants)
{
    if (supplement != nullptr) {
        freeEdgesAndStyles(&supplement->scrollEdges, &supplement->scrollStyles);
        freeEdgesAndStyles(&supplement->bdScrollEdges, &supplement->bdScrollStyles);
        freeEdgesAndStyles(&supplement->backgroundEdges, &supplement->backgroundStyles);
    }
    freeEdgesAndStyles(&edges, &fillStyles);
    freeEdgesAndStyles(&bdEdges, &bdFillStyles);
    if (bitmapCache != nullptr) {
        freeEdgesAndStyles(&bitmapCache->edges, &bitmapCache->styles);
        freeEdgesAndStyles(&bitmapCache->maskedEdges, &bitmapCache->maskedStyles);
    }
    if (descendants)
        for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling)
            c->resetRenderData(1);
}

namespace {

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
            a->maskNode->readdEdges();
    }
}

// Draws one node of a screen pass that is neither a mask nor masked: its cache, its opaque
// background and its own edges. Returns whether its children are walked.
bool drawNode(YLDisplayNode* n, const YLRect* clip, HNFillStyle* mask, uint32_t flags)
{
    YLDisplay* d = n->display;
    HNRaster* raster = d->raster;
    if (flags & kHNRenderBitmap) {
        // Built fresh for the bitmap, the screen's edges kept aside.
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
            HNRaster_addEdgesStyles(raster, n->bdEdges, n->bdFillStyles, mask);
        if (n->drawsHostText() && !(flags & kHNRenderMasked)) {
            // The host writes the text into the target's pixels over what lies below.
            HNRaster_flush(raster);
            const YLRect whole{
                raster->clipXMin, raster->clipYMin, raster->clipXMax, raster->clipYMax};
            n->drawHostText(&whole, 1);
            readdClips(n, true);
        }
        return true;
    }
    if (n->bitmapCache != nullptr && n->bitmapCache->bitmap.decoded.decodedData != nullptr) {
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
        if (cache->edges != nullptr) {
            HNRaster_addEdgesStyles(raster, cache->edges, cache->styles, mask);
            n->treeFlags |= kHNTreeDrawn;
            return false;
        }
    }
    if (clip != nullptr && !meets(&n->bounds, clip))
        return true;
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
                HNEdgeList_addRect(&sup->backgroundEdges, &box, &n->renderMatrix, style, d->heap);
        }
    }
    if (n->supplement != nullptr && n->supplement->backgroundEdges != nullptr)
        HNRaster_addEdgesStyles(
            raster, n->supplement->backgroundEdges, n->supplement->backgroundStyles, mask);
    // Under a mask only outlines are clipped; host-drawn text would land unmasked. The field
    // the host's own editor shows is left to it.
    const bool hostEdited
        = d->core != nullptr && d->core->hostEditsText && d->core->focus.inputField == n;
    if (!hostEdited && !(n->drawsHostText() && (flags & kHNRenderMasked))) {
        if (n->edges == nullptr)
            n->makeEdges(&n->renderMatrix, &n->worldCxform, 0, 0);
        if (n->edges != nullptr)
            HNRaster_addEdgesStyles(raster, n->edges, n->fillStyles, n->clipOwnEdges(mask));
        if (n->drawsHostText()) {
            // What lies below lands first; the host's text goes on top of it.
            HNRaster_flush(raster);
            const YLRect all{-0x40000000, -0x40000000, 0x3FFFFFFF, 0x3FFFFFFF};
            n->drawHostText(clip != nullptr ? clip : &all, 0);
            readdClips(n, false);
        }
    }
    n->treeFlags |= kHNTreeDrawn;
    return true;
}

// A node and its script mask that both show through 32-bit caches: the node's cache with its
// alpha multiplied by the mask cache's, where they overlap, drawn one pixel per pixel at the
// node's bounds. False when either has no such cache (the mask is then drawn as coverage).
bool drawMaskedCache(YLDisplayNode* n, YLDisplayNode* m, const YLRect* clip, HNFillStyle* mask)
{
    HNNodeCache* own = n->bitmapCache;
    HNNodeCache* by = m->bitmapCache;
    auto is32 = [](const HNNodeCache* c) {
        return c != nullptr && c->pixels != nullptr && c->bitmap.decoded.decodedData != nullptr
            && (c->bitmapType == kHNNodeCacheOpaque || c->bitmapType == kHNNodeCacheAlpha);
    };
    if (!is32(own) || !is32(by) || HNRect_isEmpty(&n->bounds) || HNRect_isEmpty(&m->bounds))
        return false;
    YLDisplay* d = n->display;
    if (clip != nullptr && !meets(&n->bounds, clip)) {
        n->treeFlags |= kHNTreeDrawn;
        return true;
    }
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
    const YLMatrix shape{0x10000 << s, 0, 0, 0x10000 << s, ownRect.xmin << s, ownRect.ymin << s};
    const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
    HNFillStyle* style = HNFillStyleList_addFillStyle(&own->maskedStyles, d->heap, d->raster, 1);
    if (style == nullptr)
        return false;
    HNFillStyle_makeBitmap(style, kHNBitmapFillClipHard, &out, &identity, &shape, nullptr);
    const YLRect box{0, 0, out.decoded.width, out.decoded.height};
    HNEdgeList_addRect(&own->maskedEdges, &box, &shape, style, d->heap);
    if (own->maskedEdges == nullptr)
        return false;
    HNRaster_addEdgesStyles(d->raster, own->maskedEdges, own->maskedStyles, mask);
    n->treeFlags |= kHNTreeDrawn;
    return true;
}

} // namespace

HNFillStyle* YLDisplayNode::render(const YLRect* clip, uint32_t flags, HNFillStyle* mask)
{
    YLDisplay* d = display;
    HNRaster* raster = d->raster;
    const bool maskPass = (flags & kHNRenderMask) != 0;
    const bool bitmapPass = (flags & kHNRenderBitmap) != 0;
    HNFillStyle* passMask = nullptr;
    if (maskPass) {
        // The pass's one coverage style, clipped by the outer mask.
        passMask = newPassMask(d);
        if (passMask == nullptr)
            return nullptr;
        HNRaster_addEdgesStyles(raster, nullptr, passMask, mask);
        keepPassStyle(d, passMask);
    }
    YLDisplayNode* stack[32];
    int level = 1;
    stack[1] = this;
    YLDisplayNode* n = this;
    while (n != nullptr) {
        bool walkChildren = false;
        YLDisplayNode* after = n->nextSibling;
        if (!maskPass && n != this && isSpecial(n)) {
            if (n->clipDepth != 0) {
                // A mask layer: its coverage masks the siblings up to its clip depth, drawn
                // or not.
                if (n->nextSibling != nullptr) {
                    const YLRect within = reduce(clip, &n->bounds);
                    HNFillStyle* layer
                        = n->render(bitmapPass ? nullptr : &within, flags | kHNRenderMask, mask);
                    after = processClipDepth(n->nextSibling, n->clipDepth, clip, flags, layer);
                }
            } else if (n->maskedNode != nullptr && n->maskNode == nullptr) {
                // Only a script mask: drawn through the node it masks.
            } else if (n->maskNode != nullptr && n->visible) {
                YLDisplayNode* m = n->maskNode;
                if (!bitmapPass && drawMaskedCache(n, m, clip, mask)) {
                    // Both drawn from their caches, combined.
                } else {
                    const YLRect within = reduce(clip, &m->bounds);
                    HNFillStyle* scriptMask
                        = m->render(bitmapPass ? nullptr : &within, flags | kHNRenderMask, mask);
                    n->render(bitmapPass ? nullptr : &within, flags & ~kHNRenderMask, scriptMask);
                }
            } else if (n->visible) {
                // A scroll rectangle: the node drawn inside a rectangle mask of it.
                // On screen the mask is kept with the node; a bitmap target builds its own
                // under the bitmap matrix each time.
                YLDisplayNodeSupplement* sup = n->supplement;
                HNEdge** scrollEdges = bitmapPass ? &sup->bdScrollEdges : &sup->scrollEdges;
                HNFillStyle** scrollStyles = bitmapPass ? &sup->bdScrollStyles : &sup->scrollStyles;
                if (bitmapPass)
                    freeEdgesAndStyles(scrollEdges, scrollStyles);
                if (*scrollEdges == nullptr) {
                    HNFillStyle* style
                        = HNFillStyleList_addMaskFillStyle(scrollStyles, d->heap, raster);
                    if (style != nullptr)
                        HNEdgeList_addRect(scrollEdges, &sup->scrollRect,
                            bitmapPass ? &n->bdRenderMatrix : &n->renderMatrix, style, d->heap);
                }
                HNFillStyle* scrollMask = *scrollStyles;
                if (scrollMask != nullptr) {
                    HNRaster_addEdgesStyles(raster, *scrollEdges, *scrollStyles, mask);
                    const YLRect within = reduce(clip, &n->bounds);
                    n->render(bitmapPass ? nullptr : &within, flags & ~kHNRenderMask, scrollMask);
                } else {
                    n->render(clip, flags & ~kHNRenderMask, mask);
                }
            }
        } else if (n->visible || maskPass) {
            if (maskPass) {
                n->stateFlags |= kHNStateMaskPass;
                if (flags & kHNRenderBitmap) {
                    freeEdgesAndStyles(&n->edges, &n->fillStyles);
                    n->makeEdges(&n->bdRenderMatrix, &n->bdCxform, 1, 1);
                } else if (n->edges == nullptr) {
                    n->makeEdges(&n->renderMatrix, &n->worldCxform, 1, 0);
                }
                if (n->edges != nullptr) {
                    redirectToMask(n->edges, passMask);
                    HNRaster_addEdges(raster, n->edges);
                    if (!(n->stateFlags & kHNStateOnPassMasks)) {
                        n->stateFlags |= kHNStateOnPassMasks;
                        n->maskPassNext = d->passMaskNodes;
                        d->passMaskNodes = n;
                    }
                }
                n->treeFlags |= kHNTreeDrawn;
                walkChildren = true;
            } else {
                if (n->stateFlags & kHNStateMaskPass) {
                    // Its edges were turned into mask coverage: built again as colour.
                    n->resetRenderData(0);
                    n->stateFlags &= uint8_t(~kHNStateMaskPass);
                }
                walkChildren = drawNode(n, clip, mask, flags);
            }
        }
        if (walkChildren && n->firstChild != nullptr) {
            if (level + 1 > 31) {
                if (d->core != nullptr)
                    hn_player_abort(d->core->player, -1);
                break;
            }
            stack[++level] = n->firstChild;
            n = n->firstChild;
            continue;
        }
        if (n == this)
            break;
        // Climb to the next sibling, or up until a level has one.
        while (after == nullptr) {
            --level;
            if (level <= 1)
                break;
            after = stack[level]->nextSibling;
        }
        if (level <= 1)
            break;
        stack[level] = after;
        n = after;
    }
    return passMask;
}

YLDisplayNode* YLDisplayNode::processClipDepth(YLDisplayNode* first, uint32_t clipDepthLimit,
    const YLRect* clip, uint32_t flags, HNFillStyle* mask)
{
    YLDisplayNode* s = first;
    const bool bitmapPass = (flags & kHNRenderBitmap) != 0;
    const uint32_t content = (flags & ~kHNRenderMask) | kHNRenderMasked;
    while (s != nullptr && s->depth <= clipDepthLimit) {
        if (s->clipDepth != 0) {
            const YLRect within = reduce(clip, &s->bounds);
            HNFillStyle* inner = s->render(
                bitmapPass ? nullptr : &within, flags | kHNRenderMask | kHNRenderMasked, mask);
            s = processClipDepth(
                s->nextSibling, s->clipDepth, bitmapPass ? nullptr : &within, flags, inner);
            continue;
        }
        if (s->maskNode != nullptr) {
            const YLRect within = reduce(clip, &s->maskNode->bounds);
            HNFillStyle* scriptMask
                = s->maskNode->render(bitmapPass ? nullptr : &within, flags | kHNRenderMask, mask);
            s->render(clip, content, scriptMask);
        } else if (s->maskedNode == nullptr) {
            s->render(clip, content, mask);
        }
        s = s->nextSibling;
    }
    return s;
}

void YLDisplay::render(const YLRect* pixelRect)
{
    if (root == nullptr || raster == nullptr || canvas.pixels == nullptr
        || canvas.pixelFormat == kHNPixelFormatGL || canvas.width == 0 || canvas.height == 0)
        return;
    HNRaster_resetCanvas(raster, &canvas);
    HNRaster_begin(raster, &canvas, pixelRect, 0);
    if (raster->clipXMin >= raster->clipXMax || raster->clipYMin >= raster->clipYMax)
        return;
    const uint8_t s = rasterShift();
    const YLRect pixels{
        raster->clipXMin >> s, raster->clipYMin >> s, raster->clipXMax >> s, raster->clipYMax >> s};
    pixelsDrawn += uint64_t(pixels.xmax - pixels.xmin) * uint64_t(pixels.ymax - pixels.ymin);
    HNPlayer* player = core != nullptr ? core->player : nullptr;
    if (player == nullptr || !(player->config & 0x2)) {
        const HNColor background{backgroundRed, backgroundGreen, backgroundBlue, 255};
        raster->ops->fillRect(&canvas, &pixels, &background, 1);
    }
    const YLRect clip{raster->clipXMin, raster->clipYMin, raster->clipXMax, raster->clipYMax};
    root->render(&clip, 0, nullptr);

    // The focus rectangle: a frame three pixels thick around the focused node.
    HNEdge* focusEdges = nullptr;
    HNFillStyle* focusStyles = nullptr;
    YLDisplayNode* focus = core != nullptr ? core->focus.focus : nullptr;
    if (focus != nullptr && core->focus.focusMark == 1 && focus != core->focus.inputField
        && !focus->marksFocusItself() && meets(&focus->bounds, &clip)) {
        HNFillStyle* style = HNFillStyleList_addFillStyle(&focusStyles, heap, raster, 1);
        if (style != nullptr) {
            style->colour
                = HNColor2{focusColour[0], focusColour[1], focusColour[2], focusColour[3]};
            HNFillStyle_makeSolid(style, nullptr);
            const int32_t p = 1 << s;
            const YLRect& b = focus->bounds;
            const YLRect sides[4] = {{b.xmin - 2 * p, b.ymin - 2 * p, b.xmax + p, b.ymin + p},
                {b.xmin - 2 * p, b.ymax - 2 * p, b.xmax + p, b.ymax + p},
                {b.xmin - 2 * p, b.ymin + p, b.xmin + p, b.ymax - 2 * p},
                {b.xmax - 2 * p, b.ymin + p, b.xmax + p, b.ymax - 2 * p}};
            for (const YLRect& side : sides)
                HNEdgeList_addRect(&focusEdges, &side, nullptr, style, heap);
            HNRaster_addEdgesStyles(raster, focusEdges, focusStyles, nullptr);
        }
    }
    HNRaster_end(raster);
    freeEdgesAndStyles(&focusEdges, &focusStyles);
    endPass();
}

void YLDisplay::endPass()
{
    // Edges that point at the pass's mask styles go with them.
    while (passMaskNodes != nullptr) {
        YLDisplayNode* n = passMaskNodes;
        passMaskNodes = n->maskPassNext;
        n->maskPassNext = nullptr;
        n->stateFlags &= uint8_t(~kHNStateOnPassMasks);
        freeEdgesAndStyles(&n->edges, &n->fillStyles);
    }
    HNFillStyleList_free(&passStyles);
}

namespace {

// Hands the screen or bitmap-target edges of a subtree to the raster again.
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

} // namespace

void YLDisplayNode::readdEdges() { readdSubtreeEdges(this, false); }

void YLDisplayNode::readdEdgesBD() { readdSubtreeEdges(this, true); }

void YLDisplayNode::calcBDRenderMatrix(const YLMatrix* m, const YLCxform* cx)
{
    struct Level {
        YLDisplayNode* node;
    };
    Level stack[32];
    int level = 1;
    stack[1].node = this;
    YLDisplayNode* n = this;
    for (;;) {
        if (n == this) {
            n->bdRenderMatrix = *m;
            n->bdCxform = *cx;
        } else {
            YLDisplayNode* p = stack[level - 1].node;
            YLMatrix local = n->matrix;
            if ((n->transformFlags & kHNNodeScrollRect) && n->supplement != nullptr
                && !n->cacheAsBitmap()) {
                YLMatrix shift;
                HNMatrix_makeIdentity(&shift);
                shift.tx = -n->supplement->scrollRect.xmin;
                shift.ty = -n->supplement->scrollRect.ymin;
                HNMatrix_multiply(&shift, &n->matrix, &local);
            }
            HNMatrix_multiply(&local, &p->bdRenderMatrix, &n->bdRenderMatrix);
            HNCxform_combine(&p->bdCxform, &n->cxform, &n->bdCxform);
        }
        if (n->firstChild != nullptr) {
            if (level + 1 > 31) {
                if (display->core != nullptr)
                    hn_player_abort(display->core->player, -1);
                return;
            }
            stack[++level].node = n->firstChild;
            n = n->firstChild;
            continue;
        }
        for (;;) {
            if (level <= 1)
                return;
            if (n->nextSibling != nullptr) {
                n = n->nextSibling;
                stack[level].node = n;
                break;
            }
            --level;
            n = stack[level].node;
        }
    }
}

void YLDisplayNode::draw(YLElement* target, const YLMatrix* m, const YLCxform* cx)
{
    HNBitmapPixels* bitmap = target != nullptr ? target->drawTarget() : nullptr;
    if (bitmap == nullptr || bitmap->decoded.decodedData == nullptr)
        return;
    const bool sixteen = bitmap->bitmapType == 18;
    HNCanvas canvas{};
    canvas.width = bitmap->decoded.width;
    canvas.height = bitmap->decoded.height;
    canvas.pixels = bitmap->decoded.decodedData;
    canvas.stride = static_cast<uint16_t>(canvas.width * (sixteen ? 2 : 4));
    canvas.pixelFormat = sixteen ? kHNPixelFormatR5G6B5 : kHNPixelFormatR8G8B8A8BE;
    canvas.logicalWidth = canvas.logicalHeight = 0xFFFF;
    drawInto(&canvas, m, cx);
}

void YLDisplayNode::drawInto(HNCanvas* target, const YLMatrix* m, const YLCxform* cx)
{
    YLDisplay* d = display;
    HNRaster* raster = d != nullptr ? d->raster : nullptr;
    if (raster == nullptr || target->pixels == nullptr)
        return;
    checkModified();
    calcBDRenderMatrix(m, cx);
    const HNRasterOps* ops = raster->ops;
    const uint8_t format = raster->pixelFormat;
    HNRaster_setPixelFormat(raster, target->pixelFormat);
    HNRaster_begin(raster, target, nullptr, 1);
    render(nullptr, kHNRenderBitmap, nullptr);
    HNRaster_end(raster);
    d->endPass();
    raster->ops = ops;
    raster->pixelFormat = format;
    raster->canvas = nullptr;
}

// ---- the OpenGL surface ----

namespace {

YLDisplay* displayOf(HNRaster* raster) { return static_cast<YLDisplay*>(raster->display); }
HNPlayer* playerOf(HNRaster* raster) { return static_cast<HNPlayer*>(raster->player); }

void readSurfaceSize(YLDisplay* d, HNPlayer* p)
{
    hncb_EGLGetSurfaceSize(p, &d->surfaceWidth, &d->surfaceHeight);
}

// What the context tells about itself once current.
void initGLConfig(YLDisplay* d)
{
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    d->stencilLimit = bits > 0 ? (1 << bits) : 0;
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    d->maxTextureSize = size;
    d->redrawAll = 1;
}

} // namespace

int32_t HNRaster_EGLMakeCurrent(HNRaster* raster)
{
    if (!raster->glActive)
        return 0;
    if (raster->glCurrent)
        return 1;
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    const int32_t done = hncb_EGLMakeCurrent(p, d->eglSurface, d->eglContext);
    if (done == 0) {
        hn_player_abort(p, -40001);
        return 0;
    }
    raster->glCurrent = 1;
    return done;
}

int32_t HNRaster_EGLInit(HNRaster* raster, uint8_t format, uint8_t makeCurrentNow)
{
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    if (raster->glActive && makeCurrentNow && HNRaster_EGLMakeCurrent(raster)) {
        if (format == kHNPixelFormatGL)
            initGLConfig(d);
        return 1;
    }
    if (format != kHNPixelFormatGL)
        return 0;
    if (!hncb_EGLInitialize(p, 2, &d->eglDisplay, &d->eglSurface, &d->eglContext)) {
        hn_player_abort(p, -40000);
        return 0;
    }
    raster->glActive = 1;
    raster->glCurrent = 0;
    if (makeCurrentNow) {
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
    }
    initGLConfig(d);
    return 1;
}

int32_t HNRaster_EGLSwapBuffers(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    const int32_t done = hncb_EGLSwapBuffers(p, 0);
    if (done == 0)
        hn_player_abort(p, -40003);
    HNRaster_EGLEndProcess(raster);
    return done;
}

void HNRaster_EGLEndProcess(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    if (raster->glActive && !(p->config & 0x80000))
        raster->glCurrent = 0;
}

int32_t HNRaster_EGLResetSurface(HNRaster* raster)
{
    if (!raster->glActive)
        return 0;
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    if (hncb_EGLResetSurface(p, &d->eglSurface) != 0 && d->eglSurface != nullptr) {
        raster->glCurrent = 0;
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
        d->redrawAll = 1;
        return 1;
    }
    raster->glActive = 0;
    hn_player_abort(p, -40004);
    return 0;
}

int32_t HNRaster_EGLTerm(HNRaster* raster, uint8_t terminate, uint8_t)
{
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    if (!HNRaster_EGLMakeCurrent(raster))
        return 0;
    // The GL objects of nodes and elements go with the context.
    d->uncacheAllInCachedChain();
    if (d->root != nullptr)
        d->root->resetRenderData(1);
    if (!terminate)
        return 1;
    const int32_t done = hncb_EGLTerminate(p);
    if (done == 0) {
        hn_player_abort(p, -40002);
        return 0;
    }
    raster->glActive = 0;
    raster->glCurrent = 0;
    d->eglDisplay = d->eglSurface = d->eglContext = nullptr;
    return done;
}

int YLDisplay::renderGL(bool)
{
    if (raster == nullptr || !raster->glActive || core == nullptr)
        return 0;
    HNPlayer* p = core->player;
    if (!hncb_EGLLockSurface(p))
        return 0;
    int drawn = 0;
    if (HNRaster_EGLMakeCurrent(raster)) {
        // The shape, bitmap and text renderers of the GL path are not part of this runtime
        // yet: a GL frame shows the background colour.
        glViewport(0, 0, surfaceWidth, surfaceHeight);
        glClearColor(float(backgroundRed) / 255.0f, float(backgroundGreen) / 255.0f,
            float(backgroundBlue) / 255.0f, 1.0f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawn = HNRaster_EGLSwapBuffers(raster) != 0 ? 1 : 0;
    }
    hncb_EGLUnlockSurface(p);
    return drawn;
}
