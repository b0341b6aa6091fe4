// Hit testing through the nodes' filled areas: which node lies under a point of the canvas
// (raster units), topmost first, honouring visibility, masks by clip depth, masks set by script
// and scroll rectangles; the winding of a mask at a point; the top-down order of children.
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"
#include "YLElementBase.h"
#include "YLVirtualMachine2.h"

bool YLDisplayNode::hitOwnArea(const HNPoint* p)
{
    YLRect area;
    getHitBounds(&area);
    if (HNRect_isEmpty(&area))
        return false;
    YLRect mapped;
    HNMatrix_transformRect(&renderMatrix, &area, &mapped);
    return HNRect_hasPoint(&mapped, p);
}

YLDisplayNode* YLDisplayNode::buildReverseLink()
{
    YLDisplayNode* head = nullptr;
    auto link = [&head](YLDisplayNode* n) {
        n->renderLink = head;
        head = n;
    };
    YLDisplayNode* c = firstChild;
    while (c != nullptr) {
        if (c->clipDepth != 0 && c->nextSibling != nullptr
            && c->clipDepth >= c->nextSibling->depth) {
            // A mask goes above the siblings it masks.
            YLDisplayNode* masked = c->nextSibling;
            while (masked != nullptr && masked->depth <= c->clipDepth) {
                link(masked);
                masked = masked->nextSibling;
            }
            link(c);
            c = masked;
            continue;
        }
        link(c);
        c = c->nextSibling;
    }
    return head;
}

void YLDisplayNode::hitTestMasker(const HNPoint* p, int32_t* winding)
{
    checkModified();
    if (!HNRect_hasPoint(&drawnArea(), p))
        return;
    if (edges == nullptr)
        makeEdges(&renderMatrix, &worldCxform, 1, 0);
    if (edges != nullptr && fillStyles != nullptr) {
        const HNFillStyleCache* cache = &fillStyles->raster->fillStyleCache;
        for (const HNEdge* e = edges; e != nullptr; e = e->next) {
            if (!(e->y0 <= p->y && p->y < e->y1))
                continue;
            HNCurve c{e->x0, e->y0, e->cx, e->cy, e->x1, e->y1, e->isLine};
            if (HNCurve_countXIntersect(&c, p, 0) == 0)
                continue;
            if (HNFillStyleCache_get(cache, e->fill0) != nullptr
                && HNFillStyleCache_get(cache, e->fill1) == nullptr)
                *winding += e->direction;
        }
    } else if (edges == nullptr && element != nullptr) {
        // An element that builds no edges covers its box.
        *winding += 1;
    }
    for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling)
        c->hitTestMasker(p, winding);
}

namespace {

bool insideScriptMask(YLDisplayNode* mask, const HNPoint* p)
{
    int32_t winding = 0;
    mask->hitTestMasker(p, &winding);
    return winding != 0;
}

// The point is outside the node's scroll rectangle.
bool outsideScroll(YLDisplayNode* n, const HNPoint* p)
{
    if (!(n->transformFlags & kHNNodeScrollRect) || n->supplement == nullptr)
        return false;
    YLMatrix inverse;
    HNMatrix_inverse(&n->renderMatrix, &inverse);
    const int32_t x
        = int32_t(((int64_t(inverse.a) * p->x + int64_t(inverse.c) * p->y) >> 16) + inverse.tx);
    const int32_t y
        = int32_t(((int64_t(inverse.b) * p->x + int64_t(inverse.d) * p->y) >> 16) + inverse.ty);
    const HNPoint local{x, y};
    return !HNRect_hasPoint(&n->supplement->scrollRect, &local);
}

// The node's own filled area covers the point.
bool ownAreaHit(YLDisplayNode* n, const HNPoint* p, uint8_t asMask)
{
    if (!HNRect_hasPoint(&n->drawnArea(), p) || n->element == nullptr)
        return false;
    const uint16_t kind = n->element->kind;
    if (kind == kYLElementDynamicText || kind == kYLElementStaticText)
        return true;
    if (n->edges == nullptr)
        n->makeEdges(&n->renderMatrix, &n->worldCxform, asMask, 0);
    if (n->edges == nullptr) {
        // Kinds that build no edges are hit over their box.
        YLRect own;
        n->element->getBoundary(&own, n);
        return !HNRect_isEmpty(&own);
    }
    return HNEdgeList_hitTest(n->edges, n->fillStyles, p) != 0;
}

// Children top-down: a mask layer that misses the point skips the range it masks.
template <typename Test>
YLDisplayNode* walkChildren(YLDisplayNode* parent, const HNPoint* p, Test test)
{
    for (YLDisplayNode* c = parent->buildReverseLink(); c != nullptr;) {
        if (c->clipDepth != 0) {
            int32_t winding = 0;
            c->hitTestMasker(p, &winding);
            YLDisplayNode* next = c->renderLink;
            if (winding == 0) {
                while (next != nullptr && next->depth > c->depth)
                    next = next->renderLink;
            }
            c = next;
            continue;
        }
        // A node that only masks another by script is not shown on its own.
        if (c->maskedNode == nullptr || c->maskNode != nullptr)
            if (YLDisplayNode* hit = test(c))
                return hit;
        c = c->renderLink;
    }
    return nullptr;
}

} // namespace

YLDisplayNode* YLDisplayNode::hitTest(const HNPoint* p, uint8_t ignoreVisibility, uint8_t asMask)
{
    if (!visible && !ignoreVisibility)
        return nullptr;
    if (outsideScroll(this, p))
        return nullptr;
    if (maskedNode != nullptr)
        asMask = 1;
    if (maskNode != nullptr && !insideScriptMask(maskNode, p))
        return nullptr;
    checkModified();
    if (ownAreaHit(this, p, asMask))
        return this;
    return walkChildren(
        this, p, [&](YLDisplayNode* c) { return c->hitTest(p, ignoreVisibility, asMask); });
}

namespace {

// A clip taking the pointer is hit through the clip its script set as hitArea (shown or not),
// else through its own shapes.
bool hitThroughArea(YLDisplayNode* clip, const HNPoint* p, uint8_t asMask)
{
    if (clip->program != nullptr && HNValue_isObject(clip->program->hitArea)) {
        HNObject* area = HNValue_object(clip->program->hitArea);
        if (HNObject_isProgram(area) && static_cast<HNProgram*>(area)->node != nullptr)
            return static_cast<HNProgram*>(area)->node->hitTest(p, 1, asMask) != nullptr;
    }
    return clip->hitTest(p, 0, asMask) != nullptr;
}

} // namespace

YLDisplayNode* YLDisplayNodeInteractive::hitButton(const HNPoint* p, uint8_t asMask)
{
    if (!visible)
        return nullptr;
    if (maskNode != nullptr && !insideScriptMask(maskNode, p))
        return nullptr;
    checkModified();
    YLDisplayNode* candidate = nullptr;
    if (element != nullptr && element->kind == kYLElementDynamicText)
        return HNRect_hasPoint(&bounds, p) ? this : nullptr;
    if (transformFlags & kHNNodeButton)
        return hitOwnArea(p) ? this : nullptr;
    if ((transformFlags & kHNNodeContainer)
        && static_cast<YLDisplayNodeContainer*>(this)->hasButtonEvents()
        && hitThroughArea(this, p, asMask)) {
        candidate = this;
        if (!mouseChildren())
            return this;
    }
    YLDisplayNode* hit = walkChildren(this, p, [&](YLDisplayNode* c) -> YLDisplayNode* {
        if (!c->isInteractive())
            return nullptr;
        return static_cast<YLDisplayNodeInteractive*>(c)->hitButton(p, asMask);
    });
    return hit != nullptr ? hit : candidate;
}
