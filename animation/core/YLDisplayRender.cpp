// The display's side of drawing: one frame over a dirty rectangle (background, the display
// tree, the focus rectangle), the paint-order walk that hands each visible node, each mask by
// clip depth or by script, each scroll rectangle and each bitmap cache to the render driver,
// drawing a subtree into bitmap pixels, the per-node edge building and the freeing of the
// render data nodes keep. What the items become is the driver's (YLRenderDriver.h).
#include <cstring>

#include "HNBitmapPixels.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "HNDrawCmdSet.h"
#include "YLElementBase.h"
#include "vzHAL.h"

namespace {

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

// Opens a mask under `outer` with the subtree of `n` as its coverage; null when the driver
// could not open one (what follows is then drawn under `outer` alone).
YLRenderMask* openMask(YLDisplayNode* n, const YLRect* clip, uint32_t flags, YLRenderMask* outer)
{
    YLRenderDriver* driver = n->display->driver;
    YLRenderMask* mask = driver->maskSet(outer);
    if (mask == nullptr)
        return nullptr;
    n->render(clip, flags | kHNRenderMask, mask);
    driver->maskBegin(mask);
    return mask;
}

// Closes a mask opened by openMask once its content is drawn.
void closeMask(YLDisplayNode* n, const YLRect* clip, uint32_t flags, YLRenderMask* mask)
{
    if (mask == nullptr)
        return;
    YLRenderDriver* driver = n->display->driver;
    if (driver->maskUnset(mask))
        n->render(clip, flags | kHNRenderMask, mask);
    driver->maskEnd(mask);
}

// Draws one node of a pass that is neither a mask nor masked: for a bitmap target its content,
// on screen its cache or else its content where it meets the clip. Returns whether its
// children are walked.
bool drawNode(YLDisplayNode* n, const YLRect* clip, YLRenderMask* mask, uint32_t flags)
{
    YLRenderDriver* driver = n->display->driver;
    const YLRenderItem item{n, clip, flags, mask};
    if (flags & kHNRenderBitmap)
        return driver->drawItem(item);
    if (n->bitmapCache != nullptr && n->bitmapCache->bitmap.decoded.decodedData != nullptr
        && driver->drawCachedBitmap(item)) {
        n->treeFlags |= kHNTreeDrawn;
        return false;
    }
    // A drawn 3D scene comes before the bounds test: an empty container clip still shows it.
    const bool scene = n->supplement != nullptr
        && (n->supplement->display3D != nullptr || n->supplement->renderData3D != nullptr);
    if (clip != nullptr && !scene && !meets(&n->drawnArea(), clip))
        return true;
    const bool children = driver->drawItem(item);
    n->treeFlags |= kHNTreeDrawn;
    return children;
}

} // namespace

uint8_t YLDisplayNode::makeEdges(
    const YLMatrix* m, const YLCxform* cx, uint8_t maskFlag, uint8_t bitmapTarget)
{
    if (supplement != nullptr && supplement->drawCmds != nullptr
        && supplement->drawCmds->count != 0) {
        // What scripts drew lies under the node's children; the element of a clip draws
        // nothing of its own.
        const YLRect* drawGrid
            = (transformFlags & kHNNodeScale9) ? &supplement->scale9Grid : nullptr;
        return HNDrawCmdSet_makeEdges(
            supplement->drawCmds, m, cx, maskFlag, drawGrid, bitmapTarget);
    }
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

void YLDisplayNode::render(const YLRect* clip, uint32_t flags, YLRenderMask* mask)
{
    YLDisplay* d = display;
    YLRenderDriver* driver = d->driver;
    if (driver == nullptr)
        return;
    const bool maskPass = (flags & kHNRenderMask) != 0;
    const bool bitmapPass = (flags & kHNRenderBitmap) != 0;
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
                    const YLRect* maskClip = bitmapPass ? nullptr : &within;
                    YLRenderMask* layer = openMask(n, maskClip, flags, mask);
                    after = processClipDepth(n->nextSibling, n->clipDepth, clip, flags, layer);
                    closeMask(n, maskClip, flags, layer);
                }
            } else if (n->maskedNode != nullptr && n->maskNode == nullptr) {
                // Only a script mask: drawn through the node it masks.
            } else if (n->maskNode != nullptr && n->visible) {
                YLDisplayNode* m = n->maskNode;
                if (!bitmapPass && driver->renderAlpha(YLRenderItem{n, clip, flags, mask}, m)) {
                    // Both drawn from their caches, combined.
                    n->treeFlags |= kHNTreeDrawn;
                } else {
                    const YLRect within = reduce(clip, &m->bounds);
                    const YLRect* maskClip = bitmapPass ? nullptr : &within;
                    YLRenderMask* scriptMask = openMask(m, maskClip, flags, mask);
                    n->render(maskClip, flags & ~kHNRenderMask, scriptMask);
                    closeMask(m, maskClip, flags, scriptMask);
                }
            } else if (n->visible) {
                // A scroll rectangle: the node drawn inside it.
                YLRenderMask* scroll = driver->clipSet(YLRenderItem{n, clip, flags, mask});
                if (scroll != nullptr) {
                    const YLRect within = reduce(clip, &n->bounds);
                    n->render(bitmapPass ? nullptr : &within, flags & ~kHNRenderMask, scroll);
                    driver->clipEnd(scroll);
                } else {
                    n->render(clip, flags & ~kHNRenderMask, mask);
                }
            }
        } else if (n->visible || maskPass) {
            if (maskPass) {
                n->stateFlags |= kHNStateMaskPass;
                driver->drawMaskItem(YLRenderItem{n, clip, flags, mask}, mask);
                n->treeFlags |= kHNTreeDrawn;
                walkChildren = true;
            } else {
                if (n->stateFlags & kHNStateMaskPass) {
                    // What it built as mask coverage is built again as colour.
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
}

YLDisplayNode* YLDisplayNode::processClipDepth(YLDisplayNode* first, uint32_t clipDepthLimit,
    const YLRect* clip, uint32_t flags, YLRenderMask* mask)
{
    YLDisplayNode* s = first;
    const bool bitmapPass = (flags & kHNRenderBitmap) != 0;
    const uint32_t content = (flags & ~kHNRenderMask) | kHNRenderMasked;
    while (s != nullptr && s->depth <= clipDepthLimit) {
        if (s->clipDepth != 0) {
            const YLRect within = reduce(clip, &s->bounds);
            const YLRect* maskClip = bitmapPass ? nullptr : &within;
            YLRenderMask* inner = openMask(s, maskClip, flags | kHNRenderMasked, mask);
            YLDisplayNode* beyond
                = processClipDepth(s->nextSibling, s->clipDepth, maskClip, flags, inner);
            closeMask(s, maskClip, flags | kHNRenderMasked, inner);
            s = beyond;
            continue;
        }
        if (s->maskNode != nullptr) {
            const YLRect within = reduce(clip, &s->maskNode->bounds);
            const YLRect* maskClip = bitmapPass ? nullptr : &within;
            YLRenderMask* scriptMask = openMask(s->maskNode, maskClip, flags, mask);
            s->render(clip, content, scriptMask);
            closeMask(s->maskNode, maskClip, flags, scriptMask);
        } else if (s->maskedNode == nullptr) {
            s->render(clip, content, mask);
        }
        s = s->nextSibling;
    }
    return s;
}

void YLDisplay::render(const YLRect* pixelRect)
{
    if (root == nullptr || driver == nullptr || canvas.pixelFormat == kHNPixelFormatGL)
        return;
    YLRect clip;
    if (!driver->beginFrame(pixelRect, &clip))
        return;
    HNPlayer* player = core != nullptr ? core->player : nullptr;
    const bool keep = core != nullptr && core->keepCanvas;
    if (!keep && (player == nullptr || !(player->config & 0x2))) {
        // The host may fill the clip itself; else the background colour paints it.
        const uint8_t s = rasterShift();
        const YLRect pixels{clip.xmin >> s, clip.ymin >> s, clip.xmax >> s, clip.ymax >> s};
        if (player == nullptr || hncb_CanvasDrawBackground(player, &pixels) == 0)
            driver->clear(HNColor{backgroundRed, backgroundGreen, backgroundBlue, 255});
    }
    root->render(&clip, 0, nullptr);
    // The focus rectangle around the focused node.
    YLDisplayNode* focus = core != nullptr ? core->focus.focus : nullptr;
    if (focus != nullptr && core->focus.focusMark == 1 && focus != core->focus.inputField
        && !focus->marksFocusItself() && meets(&focus->bounds, &clip))
        driver->drawFocusRect(&focus->bounds, focusColour);
    (void)driver->endFrame();
}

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
    if (bitmap == nullptr)
        return;
    // The raw types (a script's bitmap buffer) are drawn into their rows themselves, any other
    // into its decoded pixels.
    const uint8_t type = bitmap->bitmapType;
    const bool raw = type == kHNBitmapTypeRaw565 || type == kHNBitmapTypeOpaque32
        || type == kHNBitmapTypeAlpha32;
    uint8_t* pixels = raw && bitmap->encodedData != nullptr
        ? const_cast<uint8_t*>(bitmap->encodedData)
        : bitmap->decoded.decodedData;
    if (pixels == nullptr)
        return;
    const bool sixteen = type == kHNBitmapTypeRaw565;
    HNCanvas canvas{};
    canvas.width = bitmap->decoded.width;
    canvas.height = bitmap->decoded.height;
    canvas.pixels = pixels;
    canvas.stride = static_cast<uint16_t>(canvas.width * (sixteen ? 2 : 4));
    canvas.pixelFormat = sixteen ? kHNPixelFormatR5G6B5 : kHNPixelFormatR8G8B8A8BE;
    canvas.logicalWidth = canvas.logicalHeight = 0xFFFF;
    drawInto(&canvas, m, cx);
}

void YLDisplayNode::drawInto(HNCanvas* target, const YLMatrix* m, const YLCxform* cx)
{
    YLRenderDriver* driver = display != nullptr ? display->driver : nullptr;
    if (driver == nullptr || target->pixels == nullptr)
        return;
    checkModified();
    calcBDRenderMatrix(m, cx);
    if (!driver->beginBitmapTarget(target))
        return;
    render(nullptr, kHNRenderBitmap, nullptr);
    driver->endBitmapTarget();
}
